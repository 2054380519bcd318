// Bounds on input never let a save write less than the file holds: a value a bound cut while it
// was read, or a reference to a number past the object number limit, refuses the copy (and an
// update that would write the cut value) with the object it concerns. New objects are numbered
// above every number the file names, so that none answers a reference that named nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"
#include "tests/writer/mem_doc.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

// One page whose catalog holds `value` under /Held, in object 4.
std::string HoldingPdf(const std::string& value) {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R /Held 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>", value});
}

// Changes object 4's dictionary in memory, as an edit of it would.
void ChangeHeld(MemDoc& doc) {
  CPDFObj held;
  doc.store().FetchObject(held, CPDFRef{4, 0});
  if (held.tag != PDFOBJ_DICT) return;
  held.dict->SetBool("Edited", 1);
  doc.store().SetDictObj(4, 0, held.dict);
}

// Nesting past the depth the parser follows, and an array of one item more than an array may
// hold (two bytes each: read whole it would take 1 GiB, so only the copy is tried, and not
// under the sanitizers).
TEST(SaveLimits, ValueCutByABoundIsNeverWrittenShort) {
  std::string deep;
  for (int i = 0; i <= kl_limits::kMaxParseDepth; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i <= kl_limits::kMaxParseDepth; ++i) deep += "]";
  {
    MemDoc doc(HoldingPdf("<< /Deep " + deep + " >>"));
    ASSERT_TRUE(doc.ok);
    EXPECT_FALSE(doc.Copy().has_value());
    EXPECT_EQ(doc.store().saveProblem, CPDFParser::kSaveCut);
    EXPECT_EQ(doc.store().saveProblemObject, 4);
    // An update that leaves the object alone loses nothing; one that would write it refuses.
    ASSERT_TRUE(doc.Save());
    const std::string saved = doc.Bytes();
    ChangeHeld(doc);
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(doc.store().saveProblem, CPDFParser::kSaveCut);
    EXPECT_EQ(doc.Bytes(), saved);
  }
  if (SanitizerBuild()) return;
  std::string huge = "<< /Items [";
  huge.reserve(static_cast<size_t>(kl_limits::kMaxContainerItems) * 2 + 64);
  for (int64_t i = 0; i <= kl_limits::kMaxContainerItems; ++i) huge += "0 ";
  huge += "] >>";
  MemDoc doc(HoldingPdf(huge));
  huge.clear();
  huge.shrink_to_fit();
  ASSERT_TRUE(doc.ok);
  EXPECT_FALSE(doc.Copy().has_value()) << "the array would be written empty";
  EXPECT_EQ(doc.store().saveProblem, CPDFParser::kSaveCut);
  EXPECT_EQ(doc.store().saveProblemObject, 4);
}

// A page whose content is an object numbered 8,388,608 (past the limit), and a reference made up
// to name a number far past it: the copy would lose the first, so both refuse it. An update
// refuses only the first, which the file defines: its section could not list it.
TEST(SaveLimits, NumbersPastTheLimitRefuseTheCopy) {
  constexpr int64_t kPast = kl_limits::kMaxObjectNumber + 1;
  std::string beyond = MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents " +
                                    std::to_string(kPast) + " 0 R >>",
                                StreamObject("", "0 0 1 rg 0 0 200 100 re f")});
  const size_t header = beyond.find("4 0 obj");
  beyond.replace(header, 1, std::to_string(kPast));
  const struct {
    const char* label;
    std::string pdf;
    int64_t number;
    bool updated;
  } cases[] = {
      {"an object numbered past the limit", beyond, kPast, false},
      {"a reference made up", HoldingPdf("<< /Far 2000000000 0 R >>"), 2000000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemDoc doc(c.pdf);
    ASSERT_TRUE(doc.ok);
    EXPECT_EQ(doc.doc.GetPageCount(), 1);
    EXPECT_FALSE(doc.Copy().has_value());
    EXPECT_EQ(doc.store().saveProblem, CPDFParser::kSaveBeyondLimit);
    EXPECT_EQ(doc.store().saveProblemObject, c.number);
    EXPECT_EQ(doc.Save(), c.updated);
    if (!c.updated) {
      EXPECT_EQ(doc.store().saveProblemObject, c.number);
    }
  }
}

// A page names XObject 8, which the file never defines (Size 8); an edit of its square annotation
// makes a new appearance stream. Numbered 8 it would be what /X names, and the page would draw it.
TEST(SaveLimits, NewObjectsNeverAnswerADanglingReference) {
  const std::string pdf = MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
       " /Resources << /XObject << /X 8 0 R >> >> /Annots [5 0 R] >>",
       StreamObject("", "q /X Do Q"), "<< /Type /Annot /Subtype /Square /Rect [20 20 180 180] /C [1 0 0] >>",
       "<< /Producer (test) >>", "<< /Unused true >>"},
      "/Info 6 0 R");
  const std::string path = TempDir() + "/dangling.pdf";
  ASSERT_TRUE(WriteFile(path, pdf));
  {
    SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    CPDFPage* page = doc.doc.GetPage(0);
    ASSERT_NE(page, nullptr);
    int32_t cancel = 0;
    ASSERT_EQ(doc.doc.LoadPageContent(page, &cancel), 1);
    ASSERT_EQ(page->annots.Count(), 1);
    EXPECT_EQ(doc.doc.SetAnnotStrokeColor(page->annots[0], 0xFF00FF00), 1);
    doc.doc.UnloadPageContent(page);
    doc.doc.ReleasePage(page);
    ASSERT_TRUE(doc.Save());
  }
  SavingDoc saved(path, "");
  ASSERT_TRUE(saved.IsOpen());
  CPDFObj eight;
  saved.doc.store.FetchObject(eight, CPDFRef{8, 0});
  EXPECT_TRUE(eight.IsNull()) << "object 8 was made by the edit";
  CPDFObj annot;
  saved.doc.store.FetchObject(annot, CPDFRef{5, 0});
  ASSERT_EQ(annot.tag, PDFOBJ_DICT);
  const CPDFObj* ap = annot.dict->Find("AP");
  ASSERT_TRUE(ap && ap->tag == PDFOBJ_DICT);
  const CPDFObj* normal = ap->dict->Find("N");
  ASSERT_TRUE(normal && normal->tag == PDFOBJ_REF);
  EXPECT_GT(normal->ref.num, 8);
  if (HaveTool("qpdf")) {
    EXPECT_EQ(RunPeer({"qpdf", "--check", path}).exitCode, 0);
  }
}

}  // namespace
}  // namespace kltest
