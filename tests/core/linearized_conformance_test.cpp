// Files linearized by qpdf from corpus files: the page list read from the linearization
// dictionary and the page offset hint table matches what qpdf and pdfinfo report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/page_list.h"
#include "core/pdf_doc.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/file_store_util.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"

namespace kltest {
namespace {

constexpr size_t kLargestInput = 4 << 20;
constexpr size_t kFilesWanted = 24;

struct PageFacts {
  int32_t objNum = 0;
  double width = 0, height = 0;  // crop box, turned by the rotation
};

// Object numbers from qpdf, crop boxes and rotations from pdfinfo; empty when either fails.
std::vector<PageFacts> Oracle(const std::string& path) {
  ToolResult pages = RunPeer({"qpdf", "--show-pages", path}, 30);
  if (pages.exitCode != 0 && pages.exitCode != 3) return {};
  std::vector<PageFacts> facts;
  size_t start = 0;
  while (start < pages.out.size()) {
    size_t end = pages.out.find('\n', start);
    if (end == std::string::npos) end = pages.out.size();
    const std::string line = pages.out.substr(start, end - start);
    if (auto m = RegexSearch(line, R"(^page (\d+): (\d+) 0 R)")) facts.push_back({std::stoi((*m)[2]), 0, 0});
    start = end + 1;
  }
  if (facts.empty()) return {};
  ToolResult info =
      RunPeer({"pdfinfo", "-box", "-f", "1", "-l", std::to_string(facts.size()), path}, 30);
  if (info.exitCode != 0) return {};
  std::vector<int> rotation(facts.size(), 0);
  for (const RegexGroups& m : RegexFindAll(info.out, R"(Page +(\d+) rot: +(-?\d+))")) {
    const size_t i = std::stoul(m[1]) - 1;
    if (i < facts.size()) rotation[i] = std::stoi(m[2]);
  }
  for (const RegexGroups& m : RegexFindAll(info.out, R"(Page +(\d+) CropBox: +(\S+) +(\S+) +(\S+) +(\S+))")) {
    const size_t i = std::stoul(m[1]) - 1;
    if (i >= facts.size()) continue;
    facts[i].width = std::abs(std::stod(m[4]) - std::stod(m[2]));
    facts[i].height = std::abs(std::stod(m[5]) - std::stod(m[3]));
    if (rotation[i] % 180 != 0) std::swap(facts[i].width, facts[i].height);
  }
  return facts;
}

bool SameSize(int32_t hundredths, double points) {
  return std::abs(hundredths - points * 100) <= 1.5;
}

// Linearized copies of a sample of corpus files (qpdf rewrites what it can read).
std::vector<std::string> LinearizedSample(const std::string& dir,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  int n = 0;
  for (const std::string& path : CorpusFiles()) {
    if (out.size() >= kFilesWanted) break;
    auto bytes = ReadFile(path);
    if (!bytes || bytes->size() > kLargestInput) continue;
    // Files of several pages, every third of them, so the sample spreads over the corpus.
    const ToolResult pages = RunPeer({"qpdf", "--show-npages", path}, 30);
    if ((pages.exitCode != 0 && pages.exitCode != 3) || std::atoi(pages.out.c_str()) < 2) continue;
    if (n++ % 3 != 0) continue;
    const std::string target = dir + "/lin" + std::to_string(out.size()) + ".pdf";
    std::vector<std::string> argv = {"qpdf", "--linearize"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    argv.push_back(target);
    const ToolResult made = RunTool(argv, 30);
    if (made.exitCode != 0 && made.exitCode != 3) continue;
    if (RunTool({"qpdf", "--check-linearization", target}, 30).exitCode != 0) continue;
    out.push_back(target);
  }
  return out;
}

void CheckHintedPages(const std::string& path) {
  SCOPED_TRACE(path);
  const std::vector<PageFacts> facts = Oracle(path);
  if (facts.empty()) return;  // no oracle
  const std::vector<uint8_t> bytes = *ReadFile(path);
  const bool encrypted =
      std::string(bytes.begin(), bytes.end()).find("/Encrypt") != std::string::npos;
  FileStore doc(bytes);
  const int64_t hints = doc.store.LoadLinearized(&doc.list);
  ASSERT_GT(hints, 0);
  ASSERT_EQ(doc.list.count, static_cast<int32_t>(facts.size()));
  // An encrypted file's hint stream cannot be read before its security is set up.
  if (encrypted) {
    EXPECT_EQ(doc.store.LoadHintTables(hints, &doc.list, 0), 0);
    return;
  }
  ASSERT_EQ(doc.store.LoadHintTables(hints, &doc.list, 0), 1);
  // The first page's object is its page dictionary.
  EXPECT_TRUE(SameSize(doc.list.entries[0].width, facts[0].width));
  for (size_t i = 0; i < facts.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const CPDFPageCacheEntry& e = doc.list.entries[i];
    EXPECT_EQ(e.objNum, facts[i].objNum);
    // A page whose first object is not its page dictionary stays unmeasured.
    if (e.width != 0 || e.height != 0) {
      EXPECT_TRUE(SameSize(e.width, facts[i].width)) << e.width << " vs " << facts[i].width;
      EXPECT_TRUE(SameSize(e.height, facts[i].height)) << e.height << " vs " << facts[i].height;
    }
    // Hinted positions pass their check, or fall back to the sections.
    CPDFObj page;
    doc.store.FetchObject(page, CPDFRef{e.objNum, 0});
    ASSERT_EQ(page.tag, PDFOBJ_DICT);
    CPDFObj type;
    CPDFParser::CopyResolved(&doc.store, type, page.dict->Find("Type"));
    EXPECT_TRUE(type.IsName("Page"));
  }
}

class Linearized : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
    if (!HaveTool("qpdf") || !HaveTool("pdfinfo")) GTEST_SKIP() << "peer tools missing";
  }
};

TEST_F(Linearized, HintTablesGiveThePagesOfQpdfFiles) {
  const std::string dir = TempDir();
  const std::vector<std::string> files = LinearizedSample(dir, {});
  ASSERT_GE(files.size(), 10u);
  for (const std::string& path : files) CheckHintedPages(path);
}

TEST_F(Linearized, HintTablesWithObjectStreams) {
  const std::string dir = TempDir();
  const std::vector<std::string> files = LinearizedSample(dir, {"--object-streams=generate"});
  ASSERT_GE(files.size(), 10u);
  for (const std::string& path : files) CheckHintedPages(path);
}

// qpdf's linearization of the eleven-page corpus file, with one byte string replaced.
std::vector<uint8_t> ElevenPages(const std::string& from, const std::string& to) {
  const std::string dir = TempDir();
  const std::string path = dir + "/eleven.pdf";
  const ToolResult made =
      RunTool({"qpdf", "--linearize", CorpusDir() + "/qpdf/11-pages.pdf", path}, 30);
  if (made.exitCode != 0) return {};
  std::vector<uint8_t> bytes = *ReadFile(path);
  if (from.empty()) return bytes;
  std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find(from);
  if (at == std::string::npos || from.size() != to.size()) return {};
  text.replace(at, from.size(), to);
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(Linearized, ALyingPageCountNeverReachesPastTheList) {
  for (const char* count : {"/N 05", "/N 99", "/N 12"}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> bytes = ElevenPages("/N 11", count);
    ASSERT_FALSE(bytes.empty());
    // The document fuzzer's first byte asks for the linearized path (2) and the hinted sizes (4).
    std::vector<uint8_t> seed(bytes.size() + 1, 6);
    std::copy(bytes.begin(), bytes.end(), seed.begin() + 1);
    SaveFuzzSeed("document", std::string("eleven-pages-") + (count + 4), seed);
    FileStore doc(std::move(bytes));
    const int64_t hints = doc.store.LoadLinearized(&doc.list);
    ASSERT_GT(hints, 0);
    ASSERT_EQ(doc.list.count, std::atoi(count + 3));
    // The hints of eleven pages read as fewer or more: used or refused, never beyond the list.
    doc.store.LoadHintTables(hints, &doc.list, 0);
  }
}

TEST_F(Linearized, PageCountsTheFileCannotHoldAreRefused) {
  // The same length as the text it replaces, so every offset stays right.
  std::vector<uint8_t> bytes = ElevenPages("/N 11 /T", "/N 99999");
  ASSERT_FALSE(bytes.empty());
  FileStore doc(std::move(bytes));
  EXPECT_EQ(doc.store.LoadLinearized(&doc.list), 0);
  EXPECT_EQ(doc.list.count, 0);
}

// The number of the trailer's reference `key` in the file's text.
int32_t TrailerRef(const std::string& text, const char* key) {
  const std::optional<RegexGroups> m = RegexSearch(text, std::string("/") + key + R"( (\d+) 0 R)");
  return m ? std::stoi((*m)[1]) : -1;
}

// Appends an incremental update that replaces the given objects; its trailer keeps Root and
// Info and points back at the file's last section. `xrefAt` receives the new section's position.
std::string WithUpdate(std::string text,
                       const std::vector<std::pair<int32_t, std::string>>& objects,
                       size_t* xrefAt = nullptr) {
  const int32_t info = TrailerRef(text, "Info");
  const int32_t root = TrailerRef(text, "Root");
  const long long prev = std::stoll(text.substr(text.rfind("startxref") + 9));
  std::string rows;
  for (const auto& [number, body] : objects) {
    char row[32];
    std::snprintf(row, sizeof(row), "%010zu 00000 n \n", text.size());
    rows += std::to_string(number) + " 1\n" + row;
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t at = text.size();
  if (xrefAt) *xrefAt = at;
  text += "xref\n" + rows + "trailer\n<< /Size 29 /Root " + std::to_string(root) + " 0 R /Info " +
          std::to_string(info) + " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
          std::to_string(at) + "\n%%EOF\n";
  return text;
}

TEST_F(Linearized, AnIncrementalUpdateOpensThroughItsSections) {
  const std::vector<uint8_t> original = ElevenPages("", "");
  ASSERT_FALSE(original.empty());
  const std::string before(original.begin(), original.end());
  const int32_t info = TrailerRef(before, "Info");
  ASSERT_GT(info, 0);
  size_t xrefAt = 0;
  const std::string text = WithUpdate(before, {{info, "<< /Title (updated) >>"}}, &xrefAt);
  const std::string path = TempDir() + "/updated.pdf";
  ASSERT_TRUE(WriteFile(path, text));
  const std::vector<PageFacts> facts = Oracle(path);
  ASSERT_EQ(facts.size(), 11u);

  FileStore doc(std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_EQ(doc.store.LoadLinearized(&doc.list), 0);
  EXPECT_EQ(doc.store.linearLength, static_cast<int32_t>(original.size()));
  ASSERT_EQ(doc.store.FindStartXRef(), static_cast<int64_t>(xrefAt));
  ASSERT_EQ(doc.store.LoadXRefSection(static_cast<int64_t>(xrefAt)), 1);

  CPDFObj title;
  doc.store.FetchObject(title, CPDFRef{info, 0});
  ASSERT_EQ(title.tag, PDFOBJ_DICT);
  EXPECT_NE(title.dict->Find("Title"), nullptr);
  EXPECT_EQ(doc.store.entries[info].type, kXRefBeyondLinear);
  for (const PageFacts& page : facts) {
    CPDFObj value;
    doc.store.FetchObject(value, CPDFRef{page.objNum, 0});
    ASSERT_EQ(value.tag, PDFOBJ_DICT) << page.objNum;
  }
}

// A document opened the way the server opens one, over a file held in memory.
class OpenDoc {
 public:
  explicit OpenDoc(std::vector<uint8_t> bytes, int32_t flags = CPDFDoc::kOpenLinearized)
      : data_(std::move(bytes)), source_(data_.data(), static_cast<int32_t>(data_.size())) {
    code = doc.Open(&source_, nullptr, flags);
    if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(nullptr);
  }

  int32_t code = -1;
  CPDFDoc doc;

 private:
  std::vector<uint8_t> data_;
  CKLStreamMemFix source_;
};

TEST_F(Linearized, DocumentsOpenFromTheirHintTables) {
  const std::string dir = TempDir();
  for (const std::string& path : LinearizedSample(dir, {})) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = *ReadFile(path);
    if (std::string(bytes.begin(), bytes.end()).find("/Encrypt") != std::string::npos) continue;
    const std::vector<PageFacts> facts = Oracle(path);
    if (facts.empty()) continue;  // no oracle
    OpenDoc open(bytes);
    ASSERT_EQ(open.code, CPDFDoc::KLERR_OK);
    EXPECT_EQ(open.doc.loadState, CPDFDoc::kLoadLinearHints);
    ASSERT_EQ(open.doc.GetPageCount(), static_cast<int32_t>(facts.size()));
    for (size_t i = 0; i < facts.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_NE(open.doc.PeekPage(static_cast<int32_t>(i)), nullptr);
      EXPECT_TRUE(SameSize(open.doc.GetPageWidth(static_cast<int32_t>(i)), facts[i].width));
      EXPECT_TRUE(SameSize(open.doc.GetPageHeight(static_cast<int32_t>(i)), facts[i].height));
    }
  }
}

TEST_F(Linearized, DocumentsWithALyingPageCountShowTheirTree) {
  for (const char* count : {"/N 05", "/N 99", "/N 12", "/N 01"}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> bytes = ElevenPages("/N 11", count);
    ASSERT_FALSE(bytes.empty());
    OpenDoc open(std::move(bytes));
    ASSERT_EQ(open.code, CPDFDoc::KLERR_OK);
    ASSERT_EQ(open.doc.GetPageCount(), 11);
    for (int32_t i = 0; i < 11; ++i) {
      EXPECT_NE(open.doc.PeekPage(i), nullptr) << i;
      EXPECT_EQ(open.doc.GetPageWidth(i), 61200) << i;
    }
    EXPECT_EQ(open.doc.PeekPage(11), nullptr);
  }
}

// The eleven pages with the root's Kids array cut after its fifth kid by a byte that is no token
// (the number of the sixth made unreadable): the tree holds five pages and an empty one, and
// the hint table names the objects of the five pages after them. The document shows all eleven,
// and a copy holds them as it shows them, which qpdf and pdftotext read.
TEST_F(Linearized, AKidsArrayCutShortShowsThePagesTheHintsName) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
  const std::vector<uint8_t> whole = ElevenPages("", "");
  ASSERT_FALSE(whole.empty());
  const std::string wholePath = TempDir() + "/eleven-whole.pdf";
  ASSERT_TRUE(WriteFile(wholePath, std::string(whole.begin(), whole.end())));
  const std::vector<PageFacts> facts = Oracle(wholePath);
  ASSERT_EQ(facts.size(), 11u);
  const std::string sixth = " " + std::to_string(facts[5].objNum) + " 0 R";
  std::string cut = sixth;
  cut[1] = '\xC1';
  std::vector<uint8_t> bytes = ElevenPages(sixth, cut);
  ASSERT_FALSE(bytes.empty());
  SaveFuzzSeed("document", "eleven-pages-kids-cut", bytes);

  OpenDoc open(std::move(bytes));
  ASSERT_EQ(open.code, CPDFDoc::KLERR_OK);
  ASSERT_EQ(open.doc.loadState, CPDFDoc::kLoadLinearHints);
  ASSERT_EQ(open.doc.GetPageCount(), 11);
  for (int32_t i = 0; i < 11; ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    CPDFPage* page = open.doc.GetPage(i);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(KLNodeOfPage(page)->objNum, i == 5 ? 0 : facts[static_cast<size_t>(i)].objNum);
    EXPECT_EQ(open.doc.GetPageWidth(i), 61200);
    open.doc.ReleasePage(page);
  }

  CKLStreamMem out;
  ASSERT_EQ(open.doc.SaveToStream(&out, nullptr), 1);
  const std::string copyPath = TempDir() + "/eleven-copy.pdf";
  ASSERT_TRUE(WriteFile(copyPath, std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size))));
  EXPECT_EQ(RunTool({"qpdf", "--check", copyPath}).exitCode, 0);
  const ToolResult count = RunTool({"qpdf", "--show-npages", copyPath});
  EXPECT_EQ(std::atoi(count.out.c_str()), 11);
  const ToolResult text = RunTool({"pdftotext", "-layout", copyPath, "-"});
  std::vector<std::string> pages(1);
  for (const char c : text.out) {
    if (c == '\f') {
      pages.emplace_back();
    } else if (c != '\n' && c != ' ') {
      pages.back() += c;
    }
  }
  ASSERT_GE(pages.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(pages[i], i == 5 ? "" : "Originalpage" + std::to_string(i + 1)) << "page " << i + 1;
  }
  // The empty page is of the size the document gave it.
  OpenDoc copied(std::vector<uint8_t>(out.data, out.data + out.size));
  ASSERT_EQ(copied.code, CPDFDoc::KLERR_OK);
  ASSERT_EQ(copied.doc.GetPageCount(), 11);
  for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(copied.doc.GetPageWidth(i), 61200) << i;
  // What the document itself holds is as the file has it.
  CPDFObj root;
  CPDFParser::CopyResolved(&open.doc.store, root, open.doc.catalog.dict->Find("Pages"));
  ASSERT_EQ(root.tag, PDFOBJ_DICT);
  const CPDFObj* kids = root.dict->Find("Kids");
  ASSERT_TRUE(kids && kids->tag == PDFOBJ_ARRAY);
  EXPECT_EQ(kids->array->count, 6);
}

TEST_F(Linearized, DocumentAfterAnIncrementalUpdate) {
  // The update gives the first page a new size; without its length the file could not be told
  // from a linearized one, and its hints would hide the update.
  for (const char* length : {"/L ", "/X "}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> original = ElevenPages("/L ", length);
    ASSERT_FALSE(original.empty());
    const std::string before(original.begin(), original.end());
    const int32_t info = TrailerRef(before, "Info");
    std::optional<RegexGroups> m = RegexSearch(before, R"(/O (\d+))");
    ASSERT_TRUE(m);
    const int32_t first = std::stoi((*m)[1]);
    m = RegexSearch(before, R"(/Kids \[ *(\d+) 0 R)");
    if (!m) m = RegexSearch(before, R"(/Parent (\d+) 0 R)");
    ASSERT_TRUE(m);
    const std::string text =
        WithUpdate(before, {{info, "<< /Title (updated) >>"},
                            {first, "<< /Type /Page /Parent " + (*m)[1] +
                                        " 0 R /MediaBox [0 0 300 400] >>"}});

    OpenDoc open(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(open.code, CPDFDoc::KLERR_OK);
    EXPECT_NE(open.doc.loadState, CPDFDoc::kLoadLinearHints);
    ASSERT_EQ(open.doc.GetPageCount(), 11);
    EXPECT_EQ(open.doc.GetPageWidth(0), 30000);
    EXPECT_EQ(open.doc.GetPageHeight(0), 40000);
    for (int32_t i = 1; i < 11; ++i) EXPECT_EQ(open.doc.GetPageHeight(i), 79200) << i;
    CPDFObj infoDict;
    CPDFParser::CopyResolved(&open.doc.store, infoDict, &open.doc.store.info);
    ASSERT_EQ(infoDict.tag, PDFOBJ_DICT);
    EXPECT_NE(infoDict.dict->Find("Title"), nullptr);
  }
}

}  // namespace
}  // namespace kltest
