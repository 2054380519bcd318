// The document object: opening from bytes (header anywhere, old versions, missing parts), the
// catalog and its AcroForm changes, and the page list with its counted references and sizes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "annots/acroform.h"
#include "content/page.h"
#include "core/buf_reader.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "tests/support/test_support.h"

namespace {

// A file of the given objects ("N 0 obj ... endobj") with a classic cross-reference table whose
// positions are right; `prefix` comes before the header and is not counted by the positions.
std::string MakePdf(const std::string& header, const std::vector<std::string>& objects,
                    const std::string& trailer, const std::string& prefix = "") {
  std::string body = header;
  std::vector<size_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(body.size());
    body += o + "\n";
  }
  const size_t xref = body.size();
  body += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char row[32];
    std::snprintf(row, sizeof(row), "%010zu 00000 n \n", off);
    body += row;
  }
  body += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer + " >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return prefix + body;
}

const std::vector<std::string> kOnePage = {
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj",
    "2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj",
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj",
};

struct OpenedDoc {
  explicit OpenedDoc(const std::string& bytes)
      : data(bytes.begin(), bytes.end()),
        stream(data.data(), static_cast<int32_t>(data.size())) {}
  std::vector<uint8_t> data;
  CKLStreamMemFix stream;
  CPDFDoc doc;
};

TEST(PdfDocOpen, HeaderAfterJunkCountsPositionsFromThePercent) {
  std::string junk(1000, 'x');
  for (size_t i = 0; i < junk.size(); i += 37) junk[i] = '\n';
  OpenedDoc d(MakePdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", kOnePage, "/Root 1 0 R", junk));
  ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
  EXPECT_EQ(d.stream.baseOffset, 1000);
  EXPECT_STREQ(d.doc.version, "1.7");
  EXPECT_EQ(d.doc.store.repairedCount, 0);
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(d.doc.GetPageCount(), 1);
  EXPECT_EQ(d.doc.GetPageWidth(0), 61200);
  EXPECT_EQ(d.doc.GetPageHeight(0), 79200);
}

TEST(PdfDocOpen, HeaderCommentDecidesTheNoBinaryFlag) {
  struct Case {
    const char* header;
    int32_t flag;
    bool scanFirst;  // rebuilt by the scan before the table is tried
  } cases[] = {
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 0, false},        // binary comment
      {"%PDF-1.4\n%plain ascii text\n", 1, true},             // ASCII comment on an old version
      {"%PDF-1.7\n1 0 obj\n<<>>\nendobj\n", 0, false},      // ASCII without '%' on a newer version
      {"%PDF-1.7\n%ascii comment\n", 1, false},               // ASCII with '%' on a newer version
      // The known producer comments.
      {"%PDF-1.4\n%Kelvo document\n", 0, false},
      {"%PDF-1.5\n%Kelvo file\n", 0, false},
      {"%PDF-1.6\n%Kelvo\n", 0, false},
      // The same texts under another version do not count.
      {"%PDF-1.6\n%Kelvo file\n", 1, false},
      {"%PDF-1.5\n%Kelvo\n", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    OpenedDoc d(MakePdf(c.header, kOnePage, "/Root 1 0 R"));
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.doc.noBinaryComment, c.flag);
    EXPECT_EQ(d.doc.store.repairedCount > 0, c.scanFirst);
    EXPECT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.doc.GetPageCount(), 1);
  }
}

TEST(PdfDocOpen, OldVersionIsRebuiltByScanningFirst) {
  // Every table position is wrong; the scan finds the objects where they are.
  std::string bytes = MakePdf("%PDF-1.2\n%\xE2\xE3\xCF\xD3\n", kOnePage, "/Root 1 0 R");
  const size_t table = bytes.find("xref\n0 4\n");
  ASSERT_NE(table, std::string::npos);
  for (size_t p = bytes.find(" 00000 n", table); p != std::string::npos; p = bytes.find(" 00000 n", p + 1)) {
    bytes.replace(p - 10, 10, "0000000003");
  }
  OpenedDoc d(bytes);
  ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
  EXPECT_GT(d.doc.store.repairedCount, 0);
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(d.doc.GetPageCount(), 1);
  EXPECT_EQ(d.doc.GetPageWidth(0), 61200);
}

TEST(PdfDocOpen, OldVersionWithCrossReferenceStreamBecomes15) {
  // Objects, then a cross-reference stream with rows {type, 4-byte position, 2-byte generation}.
  std::string body = "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (const std::string& o : kOnePage) {
    offsets.push_back(body.size());
    body += o + "\n";
  }
  const size_t xref = body.size();
  offsets.push_back(xref);
  std::string rows(7, '\0');
  rows[5] = '\xFF', rows[6] = '\xFF';
  for (size_t off : offsets) {
    const char row[7] = {1, static_cast<char>(off >> 24), static_cast<char>(off >> 16),
                         static_cast<char>(off >> 8), static_cast<char>(off), 0, 0};
    rows.append(row, 7);
  }
  body += "4 0 obj\n<< /Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
          " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  OpenedDoc d(body);
  ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
  EXPECT_STREQ(d.doc.version, "1.5");
  EXPECT_STREQ(d.doc.store.version, "1.3");
  EXPECT_EQ(d.doc.store.repairedCount, 0);
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(d.doc.GetPageCount(), 1);
}

TEST(PdfDocOpen, PagesThatLoadOnlyAfterTheScan) {
  // The table sends object 2 past its place, where no header of it follows.
  std::string bytes = MakePdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", kOnePage, "/Root 1 0 R");
  const size_t third = bytes.find("3 0 obj");
  const size_t table = bytes.find("xref\n0 4\n");
  const size_t row2 = table + std::strlen("xref\n0 4\n") + 2 * 20;
  char pos[11];
  std::snprintf(pos, sizeof(pos), "%010zu", third);
  bytes.replace(row2, 10, pos);
  OpenedDoc d(bytes);
  ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
  EXPECT_EQ(d.doc.store.repairedCount, 0);
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_GT(d.doc.store.repairedCount, 0);
  EXPECT_EQ(d.doc.GetPageCount(), 1);
  EXPECT_EQ(d.doc.GetPageWidth(0), 61200);
}

// Without "%PDF-" the trailer and then the repair scan are tried, positions counting from the
// first byte; text that holds no objects is still no PDF.
TEST(PdfDocOpen, AFileWithoutAHeaderIsReadThroughItsTrailerOrTheScan) {
  const struct {
    const char* name;
    std::string bytes;
    bool scanned;
  } cases[] = {
      {"no header", MakePdf("", kOnePage, "/Root 1 0 R"), false},
      {"a line of other text first", MakePdf("garbage\n", kOnePage, "/Root 1 0 R"), false},
      {"positions that miss", MakePdf("", kOnePage, "/Root 1 0 R", "shifted\n"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedDoc d(c.bytes);
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.stream.baseOffset, 0);
    EXPECT_EQ(d.doc.store.repairedCount > 0, c.scanned);
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.doc.GetPageCount(), 1);
    EXPECT_EQ(d.doc.GetPageWidth(0), 61200);
  }
}

TEST(PdfDocOpen, FailuresGiveTheirCodes) {
  {
    OpenedDoc d("no header in here at all, only text\n");
    EXPECT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_BAD_FORMAT);
  }
  {
    // An Encrypt entry and no handler: the password step refuses.
    std::vector<std::string> objects = kOnePage;
    objects.push_back("4 0 obj\n<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>\nendobj");
    OpenedDoc d(MakePdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", objects, "/Root 1 0 R /Encrypt 4 0 R"));
    EXPECT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_ENCRYPT);
  }
  {
    // Root is not a dictionary and no scan finds a catalog.
    OpenedDoc d(MakePdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", {"1 0 obj\n42\nendobj"}, "/Root 1 0 R"));
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_NO_PAGES);
  }
  {
    OpenedDoc d(MakePdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", {"1 0 obj\n<< /Type /Catalog >>\nendobj"},
                        "/Root 1 0 R"));
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_NO_PAGES);
  }
}

// A document whose objects are held in memory, loaded without a source.
class MemDocTest : public ::testing::Test {
 protected:
  void Put(int32_t num, const std::string& text) {
    CPDFObj value;
    Parse(value, text);
    doc.store.SetObj(num, 0, value);
    if (num >= doc.store.nextObjNum) doc.store.nextObjNum = num + 1;
  }
  static void Parse(CPDFObj& value, const std::string& text) {
    CKLBufReader reader;
    reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    value.Parse(&reader, nullptr);
  }
  const CPDFObj* Fetch(int32_t num) {
    fetched.Clear();
    doc.store.FetchObject(fetched, CPDFRef{num, 0});
    return &fetched;
  }
  // Three pages: A4 turned by 90, letter, and a small one.
  int32_t LoadThreePages() {
    Put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    Put(2, "<< /Type /Pages /Count 3 /Kids [3 0 R 4 0 R 5 0 R] >>");
    Put(3, "<< /Type /Page /Rotate 90 >>");
    Put(4, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    Put(5, "<< /Type /Page /MediaBox [0 0 100 900] >>");
    doc.store.root.SetRef(1, 0);
    return doc.LoadCatalog(nullptr);
  }
  // Loads a one-page document whose catalog (object 1) is `catalog`: the count of in-memory
  // objects before the load, -1 when it fails.
  int64_t LoadOnePage(const std::string& catalog) {
    Put(1, catalog);
    Put(2, "<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
    Put(3, "<< /Type /Page >>");
    doc.store.root.SetRef(1, 0);
    const int64_t before = doc.store.newObjs.Count();
    return doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK ? before : -1;
  }

  CPDFDoc doc;
  CPDFObj fetched;
};

TEST_F(MemDocTest, PageListLookupsAndSizes) {
  ASSERT_EQ(LoadThreePages(), CPDFDoc::KLERR_OK);
  EXPECT_EQ(doc.GetPageCount(), 3);
  EXPECT_EQ(doc.GetPage(3), nullptr);
  EXPECT_EQ(doc.GetPage(-1), nullptr);
  EXPECT_EQ(doc.PeekPageLocked(3), nullptr);
  EXPECT_EQ(doc.GetPageWidth(3), 0);
  EXPECT_EQ(doc.GetPageHeight(-1), 0);
  EXPECT_EQ(doc.GetPageWidth(0), 84189);
  EXPECT_EQ(doc.GetPageHeight(0), 59528);
  EXPECT_EQ(doc.pageList.entries[0].width, 84189);

  CKLFixed w, h;
  CPDFDoc::GetPageSize(doc.PeekPage(1), w, h);
  EXPECT_EQ(static_cast<int64_t>(w), int64_t{612} << 26);
  CPDFDoc::GetPageSize(nullptr, w, h);
  EXPECT_EQ(static_cast<int64_t>(w), 0);
  int32_t w100, h100;
  CPDFDoc::GetPageSize100(nullptr, w100, h100);
  EXPECT_EQ(w100 | h100, 0);

  int32_t maxW = 0, maxH = 0;
  doc.GetMaxPageSize(&maxW, &maxH);
  EXPECT_EQ(maxW, 84189);
  EXPECT_EQ(maxH, 90000);
  EXPECT_EQ(doc.pageList.entries[2].objNum, 5);
  EXPECT_EQ(doc.pageList.entries[2].height, 90000);
}

TEST_F(MemDocTest, ReferencesAreCountedAndTheDocumentKeepsItsOwn) {
  ASSERT_EQ(LoadThreePages(), CPDFDoc::KLERR_OK);
  CPDFPage* page = doc.GetPage(1);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(doc.GetPage(1), page);
  EXPECT_EQ(page->refCount, 3);
  doc.ReleasePage(page);
  doc.ReleasePage(page);
  EXPECT_EQ(page->refCount, 1);
  // A release without a matching get leaves the page to the tree.
  doc.ReleasePage(page);
  doc.ReleasePage(nullptr);
  EXPECT_EQ(page->refCount, 1);
  EXPECT_EQ(doc.PeekPage(1), page);
  EXPECT_EQ(doc.GetPageWidth(1), 61200);
}

TEST_F(MemDocTest, TwoThreadsGetAndReleasePagesOfOneDocument) {
  ASSERT_EQ(LoadThreePages(), CPDFDoc::KLERR_OK);
  ASSERT_EQ(doc.GetPageCount(), 3);
  auto work = [this](int32_t index) {
    for (int i = 0; i < 20000; ++i) doc.ReleasePage(doc.GetPage(index + (i & 1)));
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(doc.PeekPage(i)->refCount, 1);
}

TEST_F(MemDocTest, EmptyPageTreeHasNoPages) {
  Put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  Put(2, "<< /Type /Pages /Kids [] >>");
  doc.store.root.SetRef(1, 0);
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(doc.GetPageCount(), 0);
  EXPECT_EQ(doc.PeekPage(0), nullptr);
  EXPECT_EQ(doc.GetPage(0), nullptr);
  EXPECT_EQ(doc.GetPageWidth(0), 0);
  int32_t maxW = -1, maxH = -1;
  doc.GetMaxPageSize(&maxW, &maxH);
  EXPECT_EQ(maxW, 0);
  EXPECT_EQ(maxH, 0);
}

// An open document is changed by nothing: the AcroForm is made only when something is added to
// it, here the default resources an appearance needs.
TEST_F(MemDocTest, CatalogWithoutAcroFormGetsOneOnlyWhenTheFormChanges) {
  const int64_t before = LoadOnePage("<< /Type /Catalog /Pages 2 0 R >>");
  ASSERT_GE(before, 0);
  CPDFAcroForm* form = doc.GetAcroForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(doc.GetAcroForm(), form);
  EXPECT_EQ(form->Fields().Count(), 0);
  EXPECT_EQ(form->DefaultResources(), nullptr);
  EXPECT_EQ(doc.store.newObjs.Count(), before);
  EXPECT_EQ(Fetch(1)->dict->Find("AcroForm"), nullptr);

  ASSERT_NE(form->GetDefaultResources(&doc.store), nullptr);
  EXPECT_EQ(form->ref.num, 4);
  const CPDFObj* acro = Fetch(1)->dict->Find("AcroForm");
  ASSERT_NE(acro, nullptr);
  ASSERT_EQ(acro->tag, PDFOBJ_REF);
  EXPECT_EQ(acro->ref.num, 4);
  const CPDFObj* object = Fetch(4);
  ASSERT_EQ(object->tag, PDFOBJ_DICT);
  const CPDFObj* fields = object->dict->Find("Fields");
  ASSERT_NE(fields, nullptr);
  ASSERT_EQ(fields->tag, PDFOBJ_ARRAY);
  EXPECT_EQ(fields->array->count, 0);
  ASSERT_NE(object->dict->Find("DR"), nullptr);
  EXPECT_EQ(object->dict->Find("DR")->tag, PDFOBJ_REF);
}

TEST_F(MemDocTest, DirectAcroFormMovesToAnObjectOfItsOwnWhenItChanges) {
  const int64_t before =
      LoadOnePage("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /NeedAppearances true >> >>");
  ASSERT_GE(before, 0);
  ASSERT_NE(doc.acroForm, nullptr);
  EXPECT_TRUE(doc.acroForm->NeedsAppearances());
  EXPECT_EQ(doc.acroForm->ref.num, 0);
  EXPECT_EQ(doc.store.newObjs.Count(), before);
  EXPECT_EQ(Fetch(1)->dict->Find("AcroForm")->tag, PDFOBJ_DICT);

  ASSERT_NE(doc.acroForm->GetDefaultResources(&doc.store), nullptr);
  EXPECT_EQ(doc.acroForm->ref.num, 4);
  const CPDFObj* acro = Fetch(1)->dict->Find("AcroForm");
  ASSERT_EQ(acro->tag, PDFOBJ_REF);
  EXPECT_EQ(acro->ref.num, 4);
  const CPDFObj* moved = Fetch(4);
  ASSERT_EQ(moved->tag, PDFOBJ_DICT);
  EXPECT_NE(moved->dict->Find("NeedAppearances"), nullptr);
}

TEST_F(MemDocTest, IndirectAcroFormLeavesTheCatalogAlone) {
  Put(4, "<< /Fields [] >>");
  const int64_t before = LoadOnePage("<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
  ASSERT_GE(before, 0);
  ASSERT_NE(doc.acroForm->GetDefaultResources(&doc.store), nullptr);
  EXPECT_EQ(doc.acroForm->ref.num, 4);
  // DR made: one new object (DR), the AcroForm changed in place, the catalog as it was.
  EXPECT_EQ(doc.store.newObjs.Count(), before + 1);
  EXPECT_EQ(Fetch(1)->dict->Find("AcroForm")->ref.num, 4);
}

TEST_F(MemDocTest, DirectRootGetsAnObjectNumberForItsChanges) {
  Put(2, "<< /Type /Pages /Kids [3 0 R] >>");
  Put(3, "<< /Type /Page >>");
  Parse(doc.store.root, "<< /Type /Catalog /Pages 2 0 R >>");
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(doc.store.root.tag, PDFOBJ_DICT);  // unchanged until the form is
  ASSERT_NE(doc.GetAcroForm()->GetDefaultResources(&doc.store), nullptr);
  ASSERT_EQ(doc.store.root.tag, PDFOBJ_REF);
  const int32_t rootNum = doc.store.root.ref.num;
  EXPECT_GT(rootNum, 0);
  EXPECT_NE(rootNum, doc.acroForm->ref.num);
  const CPDFObj* catalog = Fetch(rootNum);
  ASSERT_EQ(catalog->tag, PDFOBJ_DICT);
  EXPECT_NE(catalog->dict->Find("Pages"), nullptr);
  EXPECT_NE(catalog->dict->Find("AcroForm"), nullptr);
  EXPECT_EQ(doc.GetPageCount(), 1);
}

TEST_F(MemDocTest, CatalogProblemsGiveNoPages) {
  struct Case {
    const char* root;
    const char* pages;
  } cases[] = {
      {"[1 2 3]", "<< /Type /Pages /Kids [] >>"},               // Root not a dictionary
      {"<< /Type /Catalog >>", "<< /Type /Pages /Kids [] >>"},  // no Pages
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 >>"},  // no Kids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    CPDFDoc fresh;
    CPDFObj value;
    Parse(value, c.root);
    fresh.store.SetObj(1, 0, value);
    Parse(value, c.pages);
    fresh.store.SetObj(2, 0, value);
    fresh.store.nextObjNum = 3;
    fresh.store.root.SetRef(1, 0);
    EXPECT_EQ(fresh.LoadCatalog(nullptr), CPDFDoc::KLERR_NO_PAGES);
  }
}

TEST_F(MemDocTest, ExtensionsSetTheStoreFlag) {
  Put(1, "<< /Type /Catalog /Pages 2 0 R /Extensions << >> >>");
  Put(2, "<< /Type /Pages /Kids [] >>");
  doc.store.root.SetRef(1, 0);
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_NE(doc.store.flags & CPDFParser::kFlagExtensions, 0);
}

TEST_F(MemDocTest, LinearizedListFillsAsPagesAppear) {
  ASSERT_EQ(LoadThreePages(), CPDFDoc::KLERR_OK);
  // As the linearized reader leaves it: sized in advance, nothing collected yet.
  doc.loadState = CPDFDoc::kLoadLinearSized;
  KLAllocPageList(&doc.pageList, 3);
  CPDFPage* page = doc.PeekPage(2);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->objNum, 5);
  EXPECT_EQ(doc.pageList.entries[0].page->objNum, 3);
}

TEST(PdfDocPages, ACountBeyondTheLeavesShrinksToThem) {
  // 375 bytes claiming 8,000,000 pages: reported as such, every page 0 x 0, 314 MB. And a Count
  // the file could hold but its tree does not.
  for (const char* count : {"8000000", "1000"}) {
    SCOPED_TRACE(count);
    const std::string bytes =
        MakePdf("%PDF-1.4\n",
                {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj",
                 std::string("2 0 obj\n<< /Type /Pages /Count ") + count + " /Kids [3 0 R] >>\nendobj",
                 "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj"},
                "/Root 1 0 R");
    kltest::SaveFuzzSeed("document", std::string("count-") + count, "\x00" + bytes);
    OpenedDoc d(bytes);
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, 0), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    EXPECT_EQ(d.doc.GetPageCount(), 1);
    EXPECT_EQ(d.doc.GetPageWidth(0), 61200);
    EXPECT_EQ(d.doc.PeekPage(1), nullptr);
  }
}

// A node whose Kids give none of the pages its Count holds keeps their places: each is an empty
// page of the size the root hands down, which a page asked for is, as the count says.
TEST(PdfDocPages, ANodeWhoseKidsGiveNoneOfItsCountHoldsEmptyPages) {
  const std::string bytes =
      MakePdf("%PDF-1.4\n",
              {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj",
               "2 0 obj\n<< /Type /Pages /Count 4 /Kids [4 0 R 3 0 R] /MediaBox [0 0 300 200] >>\nendobj",
               "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj",
               "4 0 obj\n<< /Type /Pages /Parent 2 0 R /Count 3 /Kids 9 0 R >>\nendobj"},
              "/Root 1 0 R");
  OpenedDoc d(bytes);
  ASSERT_EQ(d.doc.Open(&d.stream, nullptr, 0), CPDFDoc::KLERR_OK);
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  ASSERT_EQ(d.doc.GetPageCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    CPDFPage* page = d.doc.GetPage(i);
    ASSERT_NE(page, nullptr) << i;
    EXPECT_EQ(d.doc.GetPageWidth(i), i < 3 ? 30000 : 61200) << i;
    EXPECT_EQ(d.doc.PeekPage(i), page) << i;
    d.doc.ReleasePage(page);
  }
  EXPECT_EQ(d.doc.PeekPage(4), nullptr);
}

TEST(PdfDocPages, TheCatalogAndOtherTypedDictionariesAreNoPages) {
  // Kids naming the catalog, a font and an annotation (which has a Contents string) besides
  // two pages: only the pages count.
  const std::string bytes =
      MakePdf("%PDF-1.4\n",
              {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj",
               "2 0 obj\n<< /Type /Pages /Kids [1 0 R 3 0 R 4 0 R 5 0 R 6 0 R] >>\nendobj",
               "3 0 obj\n<< /Type /Page /MediaBox [0 0 612 792] >>\nendobj",
               "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj",
               "5 0 obj\n<< /Type /Annot /Subtype /Text /Contents (note) >>\nendobj",
               "6 0 obj\n<< /Contents 7 0 R /MediaBox [0 0 100 200] >>\nendobj"},
              "/Root 1 0 R");
  kltest::SaveFuzzSeed("document", "typed-kids", "\x00" + bytes);
  OpenedDoc d(bytes);
  ASSERT_EQ(d.doc.Open(&d.stream, nullptr, 0), CPDFDoc::KLERR_OK);
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  ASSERT_EQ(d.doc.GetPageCount(), 2);
  EXPECT_EQ(d.doc.PeekPage(0)->objNum, 3);
  EXPECT_EQ(d.doc.PeekPage(1)->objNum, 6);
}

TEST(PdfDocPages, PagesNamingAPageLoadsTheTreeAboveIt) {
  // Pages names the second page, two levels below the root; the page's own rotation must not
  // pass to the root's other page. A page without Parent is the one page; Parent links in a loop
  // leave no pages.
  const std::string root = "2 0 obj\n<< /Type /Pages /Count 2 /Kids [3 0 R 5 0 R] >>\nendobj";
  const std::string first = "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>\nendobj";
  const std::string node = "5 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] >>\nendobj";
  struct Case {
    const char* name;
    std::string pageFour;
    int32_t code;
    int32_t pages;
  } cases[] = {
      {"nested page", "4 0 obj\n<< /Type /Page /Parent 5 0 R /MediaBox [0 0 612 792] /Rotate 90 >>\nendobj",
       CPDFDoc::KLERR_OK, 2},
      {"no parent", "4 0 obj\n<< /Type /Page /MediaBox [0 0 612 792] >>\nendobj", CPDFDoc::KLERR_OK, 1},
      {"parent loop", "4 0 obj\n<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>\nendobj",
       CPDFDoc::KLERR_NO_PAGES, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = MakePdf("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n",
                                      {"1 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj", root, first,
                                       c.pageFour, node},
                                      "/Root 1 0 R");
    OpenedDoc d(bytes);
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), c.code);
    if (c.code != CPDFDoc::KLERR_OK) continue;
    ASSERT_EQ(d.doc.GetPageCount(), c.pages);
    if (c.pages == 1) {
      EXPECT_EQ(d.doc.PeekPage(0)->objNum, 4);
      continue;
    }
    EXPECT_EQ(d.doc.PeekPage(0)->objNum, 3);
    EXPECT_EQ(d.doc.GetPageWidth(0), 20000);
    EXPECT_EQ(d.doc.GetPageHeight(0), 30000);
    EXPECT_EQ(d.doc.PeekPage(1)->objNum, 4);
    EXPECT_EQ(d.doc.GetPageWidth(1), 79200);
  }
}

TEST(PdfDocPages, DamagedDictionariesKeepTheEntriesAfterTheDamage) {
  // A stray token in the catalog, Kids without its '[' and a page whose Type key and MediaBox
  // are garbled, and a page that lost its ">>": each costs only what is damaged, and the page
  // is found, as other readers find it.
  const std::string pages = "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj";
  const std::string page = "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>\nendobj";
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    int32_t width;
  } cases[] = {
      {"stray reference in the catalog",
       {"1 0 obj\n<< /X 1 0 R 0 R /Pages 2 0 R /Type /Catalog >>\nendobj", pages, page}, 20000},
      {"garbled kids and page",
       {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj",
        std::string("2 0 obj\n<< /Type /Pages /Kids ") + '\0' + "3 0 R] /Count 1 >>\nendobj",
        "3 0 obj\n<< /T\xECpe /Page /Parent 2 0 R /MediaBox [0 0L209.7 297.6; /Contents 4 0 R\n"
        "/Resources << /Pattern << /P2 6 0\xFER >> >> >>\nendobj",
        "4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj"},
       -1},
      {"page without its end",
       {"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj", pages,
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300]\nendobj"},
       20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = MakePdf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", c.objects, "/Root 1 0 R");
    kltest::SaveFuzzSeed("document", std::string("damaged-dictionary-") + c.name, "\x00" + bytes);
    OpenedDoc d(bytes);
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.GetPageCount(), 1);
    EXPECT_EQ(d.doc.PeekPage(0)->objNum, 3);
    if (c.width > 0) {
      EXPECT_EQ(d.doc.GetPageWidth(0), c.width);
    }
  }
}

TEST(PdfDocOpen, AFileWithoutCrossReferencesOrTrailerFindsItsPage) {
  // The scan alone finds the catalog: after a dictionary that lost its ">>" (which once hid the
  // next objects' types from the scan), and when it is longer than the scan reads of each
  // dictionary before its Type.
  std::string dests;
  for (int i = 0; i < 6000; ++i) dests += "/d" + std::to_string(i) + " [3 0 R /XYZ 0 0 0]\n";
  const std::string rest =
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>\nendobj\n";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"after a damaged dictionary",
       "5 0 obj\n<< /Title << >>\nendobj\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n" + rest},
      {"long catalog", "1 0 obj\n<< /Dests << " + dests + ">> /Pages 2 0 R /Type /Catalog >>\nendobj\n" + rest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedDoc d("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n" + c.body);
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.GetPageCount(), 1);
    EXPECT_EQ(d.doc.GetPageWidth(0), 20000);
  }
}

// A linearized one-page file whose linearization data fails as `damage` says, padded so that its
// N of 1000 pages is one the file could hold.
std::string BadlyLinearized(const std::string& hints, const std::string& firstSection) {
  std::string head = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  const std::string lin = "1 0 obj\n<< /Linearized 1 /L LLLLLLLLLL /H " + hints +
                          " /O 4 /E 0 /N 1000 /T 0 >>\nendobj\n";
  std::string text = head + lin + firstSection;
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 3 0 R >>",
                                            "<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
                                            "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 300] >>"};
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 2) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  text += "%" + std::string(40000, 'x') + "\n";
  const size_t xref = text.size();
  text += "xref\n0 5\n0000000000 65535 f \n";
  char row[32];
  std::snprintf(row, sizeof row, "%010zu 00000 n \n", head.size());
  text += row;
  for (size_t off : offsets) {
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", off);
    text += row;
  }
  text += "trailer\n<< /Size 5 /Root 2 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  char length[16];
  std::snprintf(length, sizeof length, "%010zu", text.size());
  text.replace(text.find("LLLLLLLLLL"), 10, length);
  return text;
}

TEST(PdfDocPages, AnAbandonedLinearizedPathLeavesThePagesToTheTree) {
  // H[0] = 0, and a first-page section that cannot be read: the list used to keep N's 1000
  // entries, "Pages: 1000" with every page 0 x 0.
  const std::vector<std::string> files = {
      BadlyLinearized("[0 0]", "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 5 >>\n"),
      BadlyLinearized("[100 0]", "garbage where the first-page section belongs\n"),
  };
  for (const std::string& bytes : files) {
    kltest::SaveFuzzSeed("document", "abandoned-linearized-" + std::to_string(&bytes - files.data()),
                         "\x06" + bytes);
    OpenedDoc d(bytes);
    ASSERT_EQ(d.doc.Open(&d.stream, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    EXPECT_NE(d.doc.loadState, CPDFDoc::kLoadLinearHints);
    EXPECT_EQ(d.doc.GetPageCount(), 1);
    EXPECT_EQ(d.doc.GetPageWidth(0), 20000);
    EXPECT_EQ(d.doc.GetPageHeight(0), 30000);
  }
}

TEST_F(MemDocTest, ThreadsThatFindTheCountFindItsPages) {
  // The count used to be stored before the pages were collected: a thread that saw it could
  // read a page the list did not hold yet.
  std::string kids;
  for (int32_t n = 3; n < 3003; ++n) {
    Put(n, "<< /Type /Page /MediaBox [0 0 10 10] >>");
    kids += std::to_string(n) + " 0 R ";
  }
  Put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  Put(2, "<< /Type /Pages /Count 3000 /Kids [" + kids + "] >>");
  doc.store.root.SetRef(1, 0);
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  std::atomic<int> missing{0};
  auto reader = [&] {
    for (int i = 0; i < 200; ++i) {
      if (!doc.PeekPage(2999)) ++missing;
    }
  };
  std::thread a(reader), b(reader), c(reader);
  reader();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(doc.GetPageCount(), 3000);
}

TEST_F(MemDocTest, CloseReleasesEverythingAndCanRunTwice) {
  ASSERT_EQ(LoadThreePages(), CPDFDoc::KLERR_OK);
  ASSERT_NE(doc.GetPage(0), nullptr);
  doc.Close();
  EXPECT_EQ(doc.pageList.count, 0);
  EXPECT_EQ(doc.acroForm, nullptr);
  EXPECT_TRUE(doc.catalog.IsNull());
  EXPECT_EQ(doc.pageTree.expanded.load(), 0);
  doc.Close();
}

}  // namespace
