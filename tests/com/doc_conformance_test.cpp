// Every corpus file opened through COM, as a host would: KelvoDoc created from a private
// registry answers with the code of the engine's own open, and the page count and every page size
// that pdfinfo reports. Encrypted files open with the passwords their test suites list and refuse
// a wrong one. Each file runs in a child process with a time limit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "com/kelvo_idl.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "core/text_convert.h"
#include "platform/codepage.h"
#include "platform/com_activation.h"
#include "security/sec_hand_std.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

constexpr int kSecondsPerFile = 30;
constexpr const char* kWrongPassword = "not-the-password-9f3c";

struct Result {
  bool finished = false;
  int engineCode = -1;  // CPDFDoc::Open, then LoadCatalog
  int comCode = -1;     // IKelvoDoc::OpenPath
  int lateAgrees = 0;   // 1 when late-bound calls answered as early-bound ones
  int pages = 0;
  std::vector<std::pair<int, int>> sizes;  // hundredths of a point
};

// The engine's own open of the file, with the password in the ANSI code page as the COM layer
// hands it over.
int EngineOpen(const std::string& path, const std::string* password) {
  CKLStreamFile stream;
  if (stream.CKLFile::Open(path.c_str()) != CKLFile::kOpened) return CPDFDoc::KLERR_BAD_FORMAT;
  std::string ansi(password ? 4 * password->size() + 3 : 1, '\0');
  if (password) KLUTF16ToANSI(Utf16(*password).c_str(), ansi.data(), static_cast<int32_t>(ansi.size()));
  CPDFSecHandStd handler(password ? reinterpret_cast<const uint8_t*>(ansi.c_str()) : nullptr,
                         password ? static_cast<int32_t>(std::strlen(ansi.c_str())) : 0);
  CPDFDoc doc;
  int code = doc.Open(&stream, &handler, CPDFDoc::kOpenLinearized);
  if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(nullptr);
  return code;
}

void ChildReport(FILE* out, const std::string& path, const std::string* password) {
  std::fprintf(out, "%d\n", EngineOpen(path, password));
  if (CoInitialize(nullptr) != S_OK) return;
  IKelvoDoc* doc = nullptr;
  if (CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc,
                       reinterpret_cast<void**>(&doc)) != S_OK) {
    return;
  }
  BSTR p = SysAllocString(Utf16(path).c_str());
  // The password reaches the server as UTF-16, as a host's text does.
  BSTR pw = password ? SysAllocString(Utf16(*password).c_str()) : nullptr;
  KELVO_ERROR code = KLERR_RENDER_CANCEL;
  doc->OpenPath(p, pw, &code);
  std::fprintf(out, "%d\n", static_cast<int>(code));
  LONG pages = 0;
  doc->get_PageCount(&pages);
  // Late-bound calls through the registered library give the same answers.
  VARIANT result, arg;
  VariantInit(&result);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  bool lateAgrees = doc->Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr) == S_OK &&
                    result.vt == VT_I4 && result.lVal == pages;
  std::vector<std::pair<long, long>> sizes;
  for (LONG i = 0; i < pages; ++i) {
    FLOAT w = 0, h = 0;
    doc->GetPageWidth(i, &w);
    doc->GetPageHeight(i, &h);
    sizes.emplace_back(std::lround(w * 100.0), std::lround(h * 100.0));
    arg.vt = VT_I4;
    arg.lVal = i;
    DISPPARAMS one = {&arg, nullptr, 1, 0};
    for (DISPID id : {5, 6}) {
      lateAgrees = lateAgrees &&
                   doc->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr) == S_OK &&
                   result.vt == VT_R4 && result.fltVal == (id == 5 ? w : h);
    }
  }
  std::fprintf(out, "%d\n%d\n", lateAgrees ? 1 : 0, static_cast<int>(pages));
  for (const auto& [w, h] : sizes) std::fprintf(out, "%ld %ld\n", w, h);
  SysFreeString(p);
  SysFreeString(pw);
  doc->Release();
  CoUninitialize();
}

Result OpenInChild(const std::string& path, const std::string* password) {
  const ChildResult child = RunInChild([&](FILE* out) { ChildReport(out, path, password); }, kSecondsPerFile);
  Result r;
  std::istringstream in(child.out);
  r.finished = child.finished && (in >> r.engineCode >> r.comCode >> r.lateAgrees >> r.pages);
  int w, h;
  while (in >> w >> h) r.sizes.emplace_back(w, h);
  return r;
}

// What is wrong with the child's answers before pdfinfo is asked, or empty.
std::string ChildProblem(const Result& ours) {
  if (!ours.finished) return "crashed or ran out of time";
  if (ours.comCode != ours.engineCode) {
    return "OpenPath " + std::to_string(ours.comCode) + ", engine " + std::to_string(ours.engineCode);
  }
  if (!ours.lateAgrees) return "late-bound calls answer otherwise";
  return {};
}

// What differs from pdfinfo, or empty.
std::string CompareWithOracle(const Result& ours, const PdfinfoPages& o) {
  if (ours.comCode != KLERR_OK) return "code " + std::to_string(ours.comCode) + ", pdfinfo opens it";
  if (ours.pages != o.pages) {
    return "pages " + std::to_string(ours.pages) + ", pdfinfo " + std::to_string(o.pages);
  }
  for (size_t i = 0; i < static_cast<size_t>(o.pages); ++i) {
    if (i >= ours.sizes.size()) return "page sizes missing";
    // A page pdfinfo gives no CropBox for is taken as empty.
    const auto size = o.sizes.find(static_cast<int>(i + 1));
    const std::pair<int, int> want = size == o.sizes.end() ? std::pair<int, int>() : size->second;
    if (std::abs(ours.sizes[i].first - want.first) > 1 || std::abs(ours.sizes[i].second - want.second) > 1) {
      return "page " + std::to_string(i + 1) + " " + std::to_string(ours.sizes[i].first) + "x" +
             std::to_string(ours.sizes[i].second) + ", pdfinfo " + std::to_string(want.first) + "x" +
             std::to_string(want.second);
    }
  }
  return {};
}

// Files where the engine's own answer differs from pdfinfo's for a reason it keeps, besides the
// shared ones; through COM the answer is the engine's.
const std::map<std::string, std::string> kEngineExceptions = {
    {"qpdf/issue-202.pdf", "trailer nested too deeply and no other trailer: nothing names the catalog"},
};

bool Excepted(const std::string& name) {
  return kEngineExceptions.count(name) || PdfinfoPageDifferences().count(name);
}

class DocConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registry_ = new std::string(TempDir() + "/conformance-registry");
    std::filesystem::create_directories(*registry_);
    setenv("KELVO_REGISTRY_DIR", registry_->c_str(), 1);
    // Registered once, by a child, so that registration's own calls leave nothing in this process.
    const pid_t pid = fork();
    if (pid == 0) {
      CoInitialize(nullptr);
      const std::u16string module = Utf16(KELVO_MODULE_PATH);
      HRESULT hr = E_FAIL;
      if (CoLoadLibrary(module.c_str(), TRUE)) {
        void* handle = dlopen(KELVO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
        auto reg = handle ? reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(dlsym(handle, "DllRegisterServer"))
                          : nullptr;
        if (reg) hr = reg();
      }
      _exit(hr == S_OK ? 0 : 1);
    }
    int status = 1;
    waitpid(pid, &status, 0);
    registered_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Loaded here, before any document, so that each file's child starts from the module as a
    // host that loaded it has it, without linking and initialising it again (most of a child's
    // time).
    if (registered_) module_ = dlopen(KELVO_MODULE_PATH, RTLD_NOW);
  }
  static void TearDownTestSuite() {
    delete registry_;
    registry_ = nullptr;
  }

  void SetUp() override {
    if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus";
    if (!HaveTool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";
    ASSERT_TRUE(registered_);
  }

  static inline std::string* registry_ = nullptr;
  static inline bool registered_ = false;
  static inline void* module_ = nullptr;
};

TEST_F(DocConformance, OpenPathAnswersAsTheEngineAndPdfinfo) {
  int agree = 0, refused = 0, noOracle = 0;
  std::vector<std::string> unexpected;
  const std::vector<std::string> files = CorpusFiles();
  for (const std::string& path : files) {
    const std::string name = CorpusName(path);
    const Result ours = OpenInChild(path, nullptr);
    if (const std::string problem = ChildProblem(ours); !problem.empty()) {
      unexpected.push_back(name + ": " + problem);
      continue;
    }
    if (ours.comCode != KLERR_OK) {
      ++refused;
      if (ours.pages != 0) unexpected.push_back(name + ": pages after a failed open");
      continue;
    }
    const PdfinfoPages o = RunPdfinfo(path, nullptr);
    if (!o.opened) {
      ++noOracle;
      continue;
    }
    const std::string problem = CompareWithOracle(ours, o);
    if (problem.empty()) {
      ++agree;
    } else if (!Excepted(name)) {
      unexpected.push_back(name + ": " + problem);
    }
  }
  std::printf("%d files agree with pdfinfo, %d refused as the engine refuses them, %d without an oracle\n",
              agree, refused, noOracle);
  std::string all;
  for (const std::string& u : unexpected) all += "  " + u + "\n";
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " files differ:\n" << all;
}

TEST_F(DocConformance, EncryptedFilesOpenWithTheirPasswords) {
  const auto listed = ListedPasswords(CorpusDir());
  ASSERT_FALSE(listed.empty());
  int opened = 0;
  std::vector<std::string> unexpected;
  for (const auto& [path, password] : listed) {
    const std::string label = CorpusName(path) + " with '" + password + "'";
    const Result ours = OpenInChild(path, &password);
    if (const std::string problem = ChildProblem(ours); !problem.empty()) {
      unexpected.push_back(label + ": " + problem);
      continue;
    }
    const PdfinfoPages o = RunPdfinfo(path, &password);
    if (!o.opened) continue;
    const std::string problem = CompareWithOracle(ours, o);
    if (!problem.empty()) {
      unexpected.push_back(label + ": " + problem);
      continue;
    }
    ++opened;
    // A file that needs its password refuses a wrong one.
    const Result none = OpenInChild(path, nullptr);
    if (none.comCode != KLERR_ENCRYPT) continue;
    const std::string wrongPassword = kWrongPassword;
    const Result wrong = OpenInChild(path, &wrongPassword);
    if (wrong.comCode != KLERR_ENCRYPT || wrong.pages != 0) {
      unexpected.push_back(CorpusName(path) + ": a wrong password gives " + std::to_string(wrong.comCode));
    }
  }
  std::printf("%d of %zu listed passwords open their files as pdfinfo does\n", opened, listed.size());
  std::string all;
  for (const std::string& u : unexpected) all += "  " + u + "\n";
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " differ:\n" << all;
}

}  // namespace
}  // namespace kltest
