// Every corpus file opened as a document: its page count and page sizes against pdfinfo's, each
// file in a child process with a time limit, so a crash or a hang shows as the file's failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"

namespace {

constexpr int kSecondsPerFile = 30;

struct Result {
  bool finished = false;  // the child ended normally within its time
  int code = -1;          // Open's code, or LoadCatalog's after a successful Open
  int password = -1;      // index of the password that opened the file
  int pages = 0;
  std::vector<std::pair<int, int>> sizes;  // hundredths of a point
};

// Opens the file in a child process, trying each password (UTF-8) while the handler refuses,
// and reads what it reports.
Result OpenInChild(const std::string& path, const std::vector<std::string>& passwords) {
  const kltest::ChildResult child = kltest::RunInChild(
      [&](FILE* out) {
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
          const std::u16string pw = kltest::Utf16(passwords[k]);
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
      },
      kSecondsPerFile);
  Result r;
  r.finished = child.finished;
  std::istringstream in(child.out);
  if (!(in >> r.code >> r.password)) r.finished = false;
  if (r.code == CPDFDoc::KLERR_OK) {
    in >> r.pages;
    int w, h;
    while (in >> w >> h) r.sizes.emplace_back(w, h);
  }
  return r;
}

// Files where our answer differs from pdfinfo's for a reason we keep, besides the shared ones.
const std::map<std::string, std::string> kExceptions = {
    {"pdfjs/issue19484_1.pdf", "the decrypted Pages is unreadable: pdfinfo reports the same fault and falls back to one page"},
    {"pdfjs/issue19484_2.pdf", "the decrypted Pages is unreadable: pdfinfo reports the same fault and falls back to one page"},
};

bool Excepted(const std::string& name) {
  return kExceptions.count(name) || kltest::PdfinfoPageDifferences().count(name);
}

// Whether qpdf finds an Encrypt dictionary (pdfinfo opens some encrypted files as if plain).
bool QpdfSeesEncryption(const std::string& path) {
  const kltest::ToolResult t = kltest::RunPeer({"qpdf", "--show-encryption", path}, 60);
  return t.out.find("File is not encrypted") == std::string::npos;
}

// The empty password first, then the file's own, then the rest: pdf.js's for the file, those its
// name carries in U= and O=, and the others of qpdf's script.
std::vector<std::string> PasswordsFor(const kltest::CorpusPasswords& passwords, const std::string& name) {
  std::vector<std::string> list = {""};
  const std::string base = name.substr(name.rfind('/') + 1);
  for (auto it = passwords.manifest.rbegin(); it != passwords.manifest.rend(); ++it) {
    if (it->first == base) {
      list.push_back(it->second);
      break;
    }
  }
  for (const kltest::RegexGroups& m : kltest::RegexFindAll(base, R"re([UO]=([^,.]+))re")) list.push_back(m[1]);
  list.insert(list.end(), passwords.qpdfOthers.begin(), passwords.qpdfOthers.end());
  return list;
}

TEST(PdfDocConformance, PageCountsAndSizesMatchPdfinfo) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";

  const kltest::CorpusPasswords passwords(kltest::CorpusDir());
  int compared = 0, encrypted = 0, decrypted = 0, noOracle = 0;
  std::vector<std::string> unexpected;
  for (const std::string& path : files) {
    const std::string name = kltest::CorpusName(path);
    const std::vector<std::string> candidates = PasswordsFor(passwords, name);
    const Result ours = OpenInChild(path, candidates);
    if (!ours.finished) {
      unexpected.push_back(name + ": crashed or ran out of time");
      continue;
    }
    if (ours.code < 0 || ours.code > CPDFDoc::KLERR_NO_PAGES) {
      unexpected.push_back(name + ": code " + std::to_string(ours.code));
      continue;
    }
    const std::string* password = ours.password > 0 && !candidates[ours.password].empty()
                                      ? &candidates[ours.password]
                                      : nullptr;
    const kltest::PdfinfoPages o = kltest::RunPdfinfo(path, password);
    if (!o.opened) {
      ++noOracle;
      continue;
    }
    std::string problem;
    if (ours.code == CPDFDoc::KLERR_ENCRYPT && (o.encrypted || QpdfSeesEncryption(path))) {
      // No password we know opens it: refusing is the answer.
      ++encrypted;
      std::printf("refused as encrypted: %s\n", name.c_str());
      continue;
    }
    const bool wasEncrypted = ours.password > 0 || o.encrypted;
    if (ours.code != CPDFDoc::KLERR_OK) {
      problem = "code " + std::to_string(ours.code) + ", pdfinfo opens it";
    } else if (ours.pages != o.pages) {
      problem = "pages " + std::to_string(ours.pages) + ", pdfinfo " + std::to_string(o.pages);
    } else {
      for (int i = 0; i < ours.pages && i < static_cast<int>(ours.sizes.size()) && problem.empty(); ++i) {
        const auto size = o.sizes.find(i + 1);
        if (size == o.sizes.end()) continue;
        const auto [want_w, want_h] = size->second;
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
      if (Excepted(name)) std::printf("excepted but agrees now: %s\n", name.c_str());
      continue;
    }
    if (!Excepted(name)) unexpected.push_back(name + ": " + problem);
  }
  std::printf("%d files agree with pdfinfo (%d of them decrypted), %d refused as encrypted, %d without an "
              "oracle, %zu excepted\n",
              compared, decrypted, encrypted, noOracle,
              kExceptions.size() + kltest::PdfinfoPageDifferences().size());
  std::string all;
  for (const std::string& u : unexpected) all += "  " + u + "\n";
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " files differ:\n" << all;
}

}  // namespace
