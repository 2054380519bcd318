// Every corpus file opened as a document: its page count and page sizes against pdfinfo's, each
// file in a child process with a time limit, so a crash or a hang shows as the file's failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kSecondsPerFile = 30;

struct Result {
  bool finished = false;  // the child ended normally within its time
  int code = -1;          // Open's code, or LoadCatalog's after a successful Open
  int password = -1;      // index of the password that opened the file
  int pages = 0;
  std::vector<std::pair<int, int>> sizes;  // hundredths of a point
};

std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t c = static_cast<uint8_t>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Opens the file in a child process, trying each password (UTF-8) while the handler refuses,
// and reads what it reports through a pipe.
Result OpenInChild(const std::string& path, const std::vector<std::string>& passwords) {
  Result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    close(fds[0]);
    alarm(kSecondsPerFile);
    FILE* out = fdopen(fds[1], "w");
    auto data = kltest::ReadFile(path);
    if (!data || data->empty()) data = std::vector<uint8_t>(1, 0);
    CKLStreamMemFix stream(data->data(), static_cast<int32_t>(data->size()));
    CPDFDoc* doc = nullptr;
    CPDFSecHandStd* handler = nullptr;
    int code = CPDFDoc::KLERR_ENCRYPT;
    int used = -1;
    for (size_t k = 0; k < passwords.size() && code == CPDFDoc::KLERR_ENCRYPT; ++k) {
      delete doc;
      delete handler;
      const std::u16string pw = Utf16(passwords[k]);
      handler = new CPDFSecHandStd(reinterpret_cast<const WCHAR*>(pw.c_str()), static_cast<int32_t>(pw.size()));
      stream.baseOffset = 0;
      doc = new CPDFDoc;
      code = doc->Open(&stream, handler, CPDFDoc::kOpenLinearized);
      used = static_cast<int>(k);
    }
    if (code == CPDFDoc::KLERR_OK) code = doc->LoadCatalog(nullptr);
    std::fprintf(out, "%d %d\n", code, used);
    if (code == CPDFDoc::KLERR_OK) {
      const int32_t n = doc->GetPageCount();
      std::fprintf(out, "%d\n", n);
      for (int32_t i = 0; i < n; ++i) std::fprintf(out, "%d %d\n", doc->GetPageWidth(i), doc->GetPageHeight(i));
      int32_t w, h;
      doc->GetMaxPageSize(&w, &h);
    }
    delete doc;
    delete handler;
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::istringstream in(text);
  if (!(in >> r.code >> r.password)) r.finished = false;
  if (r.code == CPDFDoc::KLERR_OK) {
    in >> r.pages;
    int w, h;
    while (in >> w >> h) r.sizes.emplace_back(w, h);
  }
  return r;
}

struct Oracle {
  bool opened = false;
  bool encrypted = false;
  int pages = 0;
  std::map<int, int> rotation;
  std::map<int, std::pair<double, double>> cropSize;  // points, before rotation
};

Oracle RunPdfinfo(const std::string& path, const std::string& password) {
  Oracle o;
  std::vector<std::string> args = {"pdfinfo", "-f", "1", "-l", "1000000", "-box"};
  kltest::ToolResult t;
  if (!password.empty()) {
    // The password may be the owner's or the user's.
    std::vector<std::string> owner = args;
    owner.insert(owner.end(), {"-opw", password, path});
    t = kltest::RunTool(owner, 120);
    args.insert(args.end(), {"-upw", password});
  }
  if (t.exitCode != 0) {
    args.push_back(path);
    t = kltest::RunTool(args, 120);
  }
  if (t.exitCode != 0) return o;
  o.opened = true;
  std::istringstream in(t.out);
  std::string line;
  while (std::getline(in, line)) {
    int page;
    double x0, y0, x1, y1;
    int rot;
    char yes[8] = {};
    if (std::sscanf(line.c_str(), "Pages: %d", &o.pages) == 1) continue;
    if (std::sscanf(line.c_str(), "Encrypted: %3s", yes) == 1) {
      o.encrypted = std::string(yes) == "yes";
      continue;
    }
    if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rot) == 2) {
      o.rotation[page] = rot;
      continue;
    }
    if (std::sscanf(line.c_str(), "Page %d CropBox: %lf %lf %lf %lf", &page, &x0, &y0, &x1, &y1) == 5) {
      o.cropSize[page] = {x1 - x0, y1 - y0};
    }
  }
  return o;
}

// Files where our answer differs from pdfinfo's for a reason we keep, with that reason.
const std::map<std::string, std::string> kExceptions = {
    {"pdfjs/poppler-742-0-fuzzed.pdf", "Kids lacks its '[': not an array, so the tree has no page"},
    {"pdfjs/poppler-937-0-fuzzed.pdf", "Kids lacks its '[': not an array, so the tree has no page"},
    {"qpdf/indirect-r-arg.pdf", "the catalog entry '/X 1 0 R 0 R' ends the dictionary before Pages"},
    {"qpdf/pages-is-page.pdf", "the catalog's Pages is a page, not a node with Kids"},
    {"qpdf/issue-449.pdf", "no MediaBox anywhere: A4 here, letter there"},
    {"qpdf/page-no-content.pdf", "page 2 has no MediaBox anywhere: A4 here, letter there"},
    {"qpdf/issue-202.pdf", "trailer nested too deeply and no other trailer: nothing names the catalog"},
    {"pdfjs/issue19484_1.pdf", "the decrypted Pages is unreadable: pdfinfo reports the same fault and falls back to one page"},
    {"pdfjs/issue19484_2.pdf", "the decrypted Pages is unreadable: pdfinfo reports the same fault and falls back to one page"},
    {"qpdf/xref-range.pdf", "no number after startxref; the scan does not recover the compressed catalog"},
};

// Whether qpdf finds an Encrypt dictionary (pdfinfo opens some encrypted files as if plain).
bool QpdfSeesEncryption(const std::string& path) {
  const kltest::ToolResult t = kltest::RunTool({"qpdf", "--show-encryption", path}, 60);
  return t.out.find("File is not encrypted") == std::string::npos;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Passwords of the encrypted corpus files: pdf.js's manifest names one per file; qpdf's test
// script passes them on command lines and in its tables, and its file names carry U= and O=.
struct Passwords {
  std::map<std::string, std::string> byFile;  // base name -> password
  std::vector<std::string> common;

  explicit Passwords(const std::string& corpus) {
    const std::string manifest = ReadText(corpus + "/pdfjs-manifest.json");
    const std::regex entry(R"re("file"\s*:\s*"[^"]*/([^"/]+)"[^{}]*?"password"\s*:\s*"([^"]*)")re");
    for (std::sregex_iterator it(manifest.begin(), manifest.end(), entry), end; it != end; ++it) {
      byFile[(*it)[1]] = (*it)[2];
    }
    const std::string script = ReadText(corpus + "/qpdf-encryption.test");
    const std::regex option(R"re(--password='?([^'\s"]+))re");
    const std::regex table(R"re(\[\d+, '[^']*', '([^']+)')re");
    std::set<std::string> seen;
    for (const std::regex* re : {&option, &table}) {
      for (std::sregex_iterator it(script.begin(), script.end(), *re), end; it != end; ++it) {
        if (seen.insert((*it)[1]).second) common.push_back((*it)[1]);
      }
    }
  }

  // The empty password first, then the file's own, then the rest.
  std::vector<std::string> For(const std::string& name) const {
    std::vector<std::string> list = {""};
    const std::string base = name.substr(name.rfind('/') + 1);
    if (auto it = byFile.find(base); it != byFile.end()) list.push_back(it->second);
    const std::regex named(R"re([UO]=([^,.]+))re");
    for (std::sregex_iterator it(base.begin(), base.end(), named), end; it != end; ++it) list.push_back((*it)[1]);
    list.insert(list.end(), common.begin(), common.end());
    return list;
  }
};

TEST(PdfDocConformance, PageCountsAndSizesMatchPdfinfo) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";
  const std::string root = kltest::CorpusDir() + "/";

  const Passwords passwords(kltest::CorpusDir());
  int compared = 0, encrypted = 0, decrypted = 0, noOracle = 0;
  std::vector<std::string> unexpected;
  for (const std::string& path : files) {
    const std::string name = path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
    const std::vector<std::string> candidates = passwords.For(name);
    const Result ours = OpenInChild(path, candidates);
    if (!ours.finished) {
      unexpected.push_back(name + ": crashed or ran out of time");
      continue;
    }
    if (ours.code < 0 || ours.code > CPDFDoc::KLERR_NO_PAGES) {
      unexpected.push_back(name + ": code " + std::to_string(ours.code));
      continue;
    }
    const std::string password = ours.password > 0 ? candidates[ours.password] : "";
    const Oracle o = RunPdfinfo(path, password);
    if (!o.opened) {
      ++noOracle;
      continue;
    }
    std::string problem;
    if (ours.code == CPDFDoc::KLERR_ENCRYPT && (o.encrypted || QpdfSeesEncryption(path))) {
      // No password we know opens it: refusing is the answer.
      ++encrypted;
      continue;
    }
    const bool wasEncrypted = ours.password > 0 || o.encrypted;
    if (ours.code != CPDFDoc::KLERR_OK) {
      problem = "code " + std::to_string(ours.code) + ", pdfinfo opens it";
    } else if (ours.pages != o.pages) {
      problem = "pages " + std::to_string(ours.pages) + ", pdfinfo " + std::to_string(o.pages);
    } else {
      for (int i = 0; i < ours.pages && i < static_cast<int>(ours.sizes.size()) && problem.empty(); ++i) {
        auto crop = o.cropSize.find(i + 1);
        if (crop == o.cropSize.end()) continue;
        const auto rotation = o.rotation.find(i + 1);
        const int rot = rotation == o.rotation.end() ? 0 : rotation->second;
        const bool turned = rot == 90 || rot == 270;
        const double w = turned ? crop->second.second : crop->second.first;
        const double h = turned ? crop->second.first : crop->second.second;
        const int want_w = static_cast<int>(w * 100 + (w < 0 ? -0.5 : 0.5));
        const int want_h = static_cast<int>(h * 100 + (h < 0 ? -0.5 : 0.5));
        if (std::abs(ours.sizes[i].first - want_w) > 1 || std::abs(ours.sizes[i].second - want_h) > 1) {
          problem = "page " + std::to_string(i + 1) + " " + std::to_string(ours.sizes[i].first) + "x" +
                    std::to_string(ours.sizes[i].second) + ", pdfinfo " + std::to_string(want_w) + "x" +
                    std::to_string(want_h);
        }
      }
    }
    if (problem.empty()) {
      ++compared;
      if (wasEncrypted) ++decrypted;
      continue;
    }
    if (!kExceptions.count(name)) unexpected.push_back(name + ": " + problem);
  }
  std::printf("%d files agree with pdfinfo (%d of them decrypted), %d refused as encrypted, %d without an "
              "oracle, %zu excepted\n",
              compared, decrypted, encrypted, noOracle, kExceptions.size());
  std::string all;
  for (const std::string& u : unexpected) all += "  " + u + "\n";
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " files differ:\n" << all;
}

}  // namespace
