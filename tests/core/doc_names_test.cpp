// The document's name trees: named destinations through the Names tree or the catalog's own
// Dests, read without changing a direct Names dictionary or EmbeddedFiles tree, the page
// labels, pages found by reference, and a document reopened after Close.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"

namespace kltest {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

CKLBytes Key(const std::string& bytes) {
  CKLBytes key;
  key.Set(bytes.data(), static_cast<int32_t>(bytes.size()));
  return key;
}

int32_t FindDest(CPDFDoc& doc, const std::string& name) {
  CKLBytes key = Key(name);
  return doc.FindNamedDest(&key);
}

const CPDFObj* FindIn(const CPDFNameTree& tree, const std::string& name) {
  CKLBytes key = Key(name);
  return tree.Find(&key);
}

int64_t PackRef(int32_t num, int32_t gen) { return KLPackRef(CPDFRef{num, gen}); }

// Three pages, the last two below an intermediate node (object 11), with a Names tree of two
// leaves under an indirect root whose second leaf leads back to the root.
const std::vector<std::string> kThreePages = {
    "<< /Type /Catalog /Pages 2 0 R /Names 6 0 R"
    " /PageLabels << /Nums [0 << /S /r >> 2 << /S /D /St 5 /P (A-) >>] >> >>",
    "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 3 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
    "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
    "<< /Type /Page /Parent 11 0 R /MediaBox [0 0 612 792] >>",
    "<< /Dests 7 0 R /EmbeddedFiles << /Names [(f.txt) << /Type /Filespec /F (f.txt) >>] >>"
    " /JavaScript << /Names [(js) << /S /JavaScript /JS (1) >>] >> >>",
    "<< /Kids [8 0 R 9 0 R] >>",
    "<< /Limits [(a) (c)] /Names [(first) [3 0 R /Fit] (second) << /D [4 0 R /XYZ 0 0 0] >>"
    " (indirect) 10 0 R] >>",
    "<< /Kids [7 0 R] /Names [<FEFF00740068006900720064> [5 0 R /FitH 10] (seven) [7 /Fit]"
    " (notpage) [6 0 R /Fit] (empty) [] (nullv) null (scalar) 42 (dnotarray) << /D 5 >>] >>",
    "[5 0 R /Fit]",
    "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>",
};

TEST(DocNames, NamedDestinationsGiveTheirPages) {
  const std::string file = MakePdf(kThreePages);
  SaveFuzzSeed("document", "named-dests", std::string(1, '\0') + file);
  OpenedDoc d(Bytes(file));
  ASSERT_TRUE(d.IsOpen());
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  const int64_t objects = d.doc.store.newObjs.Count();
  struct Case {
    const char* name;
    int32_t page;
  } cases[] = {
      {"first", 0},     {"second", 1},     {"indirect", 2},   {"third", 2},  // UTF-16BE key
      {"seven", 7},     {"notpage", -1},   {"empty", -1},     {"nullv", -1},
      {"scalar", -1},   {"dnotarray", -1}, {"missing", -1},   {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FindDest(d.doc, c.name), c.page) << c.name;
  EXPECT_EQ(d.doc.FindNamedDest(nullptr), -1);

  // The other trees and the page labels came with the first lookup.
  ASSERT_EQ(d.doc.namesLoaded, 1);
  ASSERT_NE(FindIn(d.doc.embeddedFilesTree, "f.txt"), nullptr);
  EXPECT_EQ(FindIn(d.doc.embeddedFilesTree, "f.txt")->tag, PDFOBJ_DICT);
  EXPECT_NE(FindIn(d.doc.javaScriptTree, "js"), nullptr);
  ASSERT_EQ(d.doc.pageLabels.entries.Count(), 2);
  EXPECT_EQ(d.doc.pageLabels.entries[1].key, 2);
  ASSERT_EQ(d.doc.pageLabels.entries[1].value.tag, PDFOBJ_DICT);
  EXPECT_EQ(d.doc.pageLabels.entries[1].value.dict->Find("St")->w[0], 5);

  // Looking names up changes nothing a save writes: no object became new or changed.
  EXPECT_EQ(d.doc.catalog.dict->Find("Names")->ref.num, 6);
  EXPECT_EQ(d.doc.store.newObjs.Count(), objects);
}

TEST(DocNames, PagesFoundByReference) {
  OpenedDoc d(Bytes(MakePdf(kThreePages)));
  ASSERT_TRUE(d.IsOpen());
  ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  ASSERT_EQ(d.doc.pageList.count.load(), 0);
  // Before the page list exists the tree is walked, which wants the generation too.
  EXPECT_EQ(d.doc.GetPageIndexByRef(PackRef(5, 0)), 2);
  EXPECT_EQ(d.doc.GetPageIndexByRef(PackRef(4, 1)), -1);
  ASSERT_EQ(d.doc.GetPageCount(), 3);
  // The page list compares object numbers only.
  EXPECT_EQ(d.doc.GetPageIndexByRef(PackRef(4, 1)), 1);
  EXPECT_EQ(d.doc.GetPageIndexByRef(PackRef(3, 0)), 0);
  for (int64_t ref : {PackRef(6, 0), PackRef(11, 0), PackRef(0, 0), PackRef(-3, 0), PackRef(99, 0)}) {
    EXPECT_EQ(d.doc.GetPageIndexByRef(ref), -1) << ref;
  }
}

TEST(DocNames, DirectNamesDictionaryStaysInTheCatalogAndOldDestsAreReadBesideIt) {
  const std::string tree = "<< /Names [(new) [3 0 R /Fit]] >>";
  const std::string old = "<< /old [3 0 R /Fit] /olddict << /D [3 0 R /Fit] >> >>";
  struct Case {
    std::string catalogEntries;
    int32_t newPage;
    int32_t oldPage;
  } cases[] = {
      // Both: names in the tree and in the catalog's own Dests are found.
      {"/Names << /Dests " + tree + " >> /Dests " + old, 0, 0},
      {"/Dests " + old, -1, 0},
      {"/Dests 4 0 R", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalogEntries);
    OpenedDoc d(Bytes(MakePdf({"<< /Type /Catalog /Pages 2 0 R " + c.catalogEntries + " >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", old})));
    ASSERT_TRUE(d.IsOpen());
    ASSERT_EQ(d.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
    const int64_t objects = d.doc.store.newObjs.Count();
    EXPECT_EQ(FindDest(d.doc, "new"), c.newPage);
    EXPECT_EQ(FindDest(d.doc, "old"), c.oldPage);
    EXPECT_EQ(FindDest(d.doc, "olddict"), c.oldPage);
    // The catalog keeps its Names dictionary where it is.
    const CPDFObj* names = d.doc.catalog.dict->Find("Names");
    if (c.newPage >= 0) {
      ASSERT_TRUE(names && names->tag == PDFOBJ_DICT);
    }
    EXPECT_EQ(d.doc.store.newObjs.Count(), objects);
  }
}

TEST(DocNames, ReopeningGivesOnlyTheNewDocumentsNames) {
  std::vector<uint8_t> first = Bytes(MakePdf(kThreePages));
  // The second document has no Names, embedded files, scripts or page labels.
  std::vector<uint8_t> second = Bytes(MakePdf({"<< /Type /Catalog /Pages 2 0 R /Dests << /only [3 0 R /Fit] >> >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}));
  CKLStreamMemFix firstSource(first.data(), static_cast<int32_t>(first.size()));
  CKLStreamMemFix secondSource(second.data(), static_cast<int32_t>(second.size()));
  CPDFDoc doc;
  ASSERT_EQ(doc.Open(&firstSource, nullptr, 0), CPDFDoc::KLERR_OK);
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(FindDest(doc, "first"), 0);
  doc.Close();

  ASSERT_EQ(doc.Open(&secondSource, nullptr, 0), CPDFDoc::KLERR_OK);
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_EQ(FindDest(doc, "only"), 0);
  EXPECT_EQ(FindDest(doc, "first"), -1);
  EXPECT_EQ(FindIn(doc.embeddedFilesTree, "f.txt"), nullptr);
  EXPECT_EQ(FindIn(doc.javaScriptTree, "js"), nullptr);
  EXPECT_TRUE(doc.pageLabels.entries.Empty());
}

}  // namespace
}  // namespace kltest
