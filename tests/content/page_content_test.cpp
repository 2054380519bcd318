// A page's content: locking and unlocking, cancellation, content arrays, annotations and their
// links, rendering with the page matrix and the annotations' appearances, and the hit test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annots/annot.h"
#include "content/color_space.h"
#include "content/op_list.h"
#include "content/page.h"
#include "content/resources.h"
#include "core/action.h"
#include "core/limits.h"
#include "core/page_tree.h"
#include "tests/content/recording_target.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::RecordingTarget;
using Lines = std::vector<std::string>;
using kltest::kOne;

// A recording target that collects text, as the text target does.
class CollectingTarget : public RecordingTarget {
 public:
  int32_t IsTextCollector() override { return 1; }
};

class PageContentTest : public ::testing::Test {
 protected:
  // Loads object 1 as the page.
  CPDFPage* LoadPage() {
    CPDFParser& store = mem.Open();
    CPDFObj ref;
    ref.SetRef(1, 0);
    page.Load(&store, nullptr, &ref);
    return &page;
  }
  // An annotation object with an appearance stream drawing a rectangle over its box.
  void Annot(int32_t num, int32_t apNum, const std::string& entries, const std::string& rect) {
    mem.Add(num, "<< /Type /Annot " + entries + " /Rect [" + rect + "] /AP << /N " + std::to_string(apNum) + " 0 R >> >>");
    mem.AddStream(apNum, "/Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
  }

  kltest::MemStore mem;
  CPDFPage page;
};

TEST_F(PageContentTest, LockingIsCountedAndCancelUndoesTheLock) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Contents [2 0 R 9 0 R 3 0 R] "
             "/Resources << /ExtGState << /G << /LW 2 >> >> >> >>");
  mem.AddStream(2, "", "0 0 m");
  mem.AddStream(3, "", "10 10 l S");
  LoadPage();

  int32_t cancel = 2;
  EXPECT_EQ(page.LockContent(&cancel), 0);
  EXPECT_EQ(page.lockCount, 0);
  EXPECT_EQ(page.ops, nullptr);
  EXPECT_EQ(page.resources, nullptr);

  cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  EXPECT_NE(page.flags & CPDFPage::kFlagContentsArray, 0);
  ASSERT_NE(page.ops, nullptr);
  EXPECT_EQ(page.ops->OpCount(), 3);  // the streams joined; the one that is no stream skipped
  ASSERT_NE(page.resources, nullptr);
  EXPECT_NE(page.resources->FindExtGState("G"), nullptr);
  const CPDFOpList* ops = page.ops;
  EXPECT_EQ(page.LockContent(&cancel), 1);
  EXPECT_EQ(page.ops, ops);
  page.UnlockContent();
  EXPECT_EQ(page.ops, ops);
  page.UnlockContent();
  EXPECT_EQ(page.ops, nullptr);
  EXPECT_EQ(page.resources, nullptr);
  page.UnlockContent();  // at 0 nothing happens
  EXPECT_EQ(page.lockCount, 0);
}

TEST_F(PageContentTest, InheritedResourcesStayLockedAfterTheLastUnlock) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Contents 2 0 R >>");
  mem.AddStream(2, "", "/G gs");
  mem.Add(3, "<< /ExtGState << /G << /LW 2 >> >> >>");
  LoadPage();
  CPDFResources inherited;
  CPDFObj ref;
  ref.SetRef(3, 0);
  inherited.Load(&mem.store, &ref);
  page.resources = &inherited;
  page.flags |= CPDFPage::kFlagInheritedResources;
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  EXPECT_EQ(page.flags & CPDFPage::kFlagContentsArray, 0);
  EXPECT_EQ(inherited.lockCount, 1);
  page.UnlockContent();
  EXPECT_EQ(page.resources, &inherited);
  EXPECT_EQ(inherited.extGStates.Count(), 1);  // still built
  page.resources = nullptr;
}

TEST_F(PageContentTest, PopupsAndRepliesAreLinked) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Annots [2 0 R 3 0 R 4 0 R 5 0 R 6 0 R] >>");
  mem.Add(2, "<< /Subtype /Text /Rect [0 0 1 1] /Popup 3 0 R >>");
  mem.Add(3, "<< /Subtype /Popup /Rect [0 0 1 1] /Parent 2 0 R >>");
  mem.Add(4, "<< /Subtype /Text /Rect [0 0 1 1] /IRT 2 0 R >>");
  mem.Add(5, "<< /Rect [0 0 1 1] >>");  // no Subtype: no annotation
  mem.Add(6, "<< /Subtype /Foo /Rect [0 0 1 1] >>");
  LoadPage();
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  ASSERT_EQ(page.annots.Count(), 5);
  CPDFAnnot* text = page.annots[0];
  EXPECT_EQ(text->type, CPDFAnnot::kText);
  EXPECT_EQ(text->popup, page.annots[1]);
  ASSERT_EQ(text->replies.Count(), 1);
  EXPECT_EQ(text->replies[0], page.annots[2]);
  EXPECT_EQ(page.annots[3], nullptr);
  EXPECT_EQ(page.annots[4]->type, CPDFAnnot::kOther);
}

// A hundred links whose actions all name one URI of 1 MiB: the page's annotations share one bound
// on what their actions hold, so the string is not copied a hundred times over.
TEST_F(PageContentTest, LinksNamingOneLargeValueShareTheActionBound) {
  std::string annots;
  for (int i = 0; i < 100; ++i) {
    annots += std::to_string(4 + i) + " 0 R ";
    mem.Add(4 + i, "<< /Subtype /Link /Rect [0 0 1 1] /A 2 0 R >>");
  }
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Annots [" + annots + "] >>");
  mem.Add(2, "<< /S /URI /URI 3 0 R >>");
  mem.Add(3, "(" + std::string(1 << 20, 'u') + ")");
  LoadPage();
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  ASSERT_EQ(page.annots.Count(), 100);
  int64_t copied = 0;
  for (const CPDFAnnot* annot : page.annots) {
    if (annot->action) copied += static_cast<const CPDFActionURI*>(annot->action)->uri.length;
  }
  EXPECT_GT(copied, 0);
  EXPECT_LE(copied, kl_limits::kMaxActionChainBytes + (1 << 20));
}

TEST_F(PageContentTest, RenderRunsThePageThenTheAnnotations) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 200 100] /Contents 2 0 R /Annots [3 0 R 5 0 R 7 0 R] >>");
  mem.AddStream(2, "", "0 0 1 1 re f");
  Annot(3, 4, "/Subtype /Square", "10 10 30 20");
  Annot(5, 6, "/Subtype /Square /F 2", "10 10 30 20");  // hidden
  Annot(7, 8, "/Subtype /FreeText", "0 0 5 5");
  LoadPage();
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);

  // The caller's matrix (zoom 2, flipped, shifted) follows the page matrix.
  RecordingTarget target;
  const CKLMatrix device{2 * kOne, 0, 0, -2 * kOne, -10 * kOne, 200 * kOne};
  EXPECT_EQ(page.Render(&target, device, 1, &cancel), 0);
  EXPECT_EQ(cancel, 1);
  ASSERT_EQ(target.events.size(), 5u);  // page fill; two visible annotations, a clip and a fill each
  EXPECT_EQ(target.events[0].ctm[4], -10);
  EXPECT_EQ(target.events[0].ctm[5], 200);
  // The square's box [0 0 10 10] is fitted into its rectangle 20 x 10: scale 2 by 1 at (10, 10).
  const kltest::TraceEvent& square = target.events[2];
  EXPECT_EQ(square.ctm[0], 4);   // 2 (fit) x 2 (zoom)
  EXPECT_EQ(square.ctm[3], -2);  // 1 (fit) x -2 (zoom)
  EXPECT_EQ(square.ctm[4], 10);  // 10 x 2 - 10
  EXPECT_EQ(square.ctm[5], 180);

  // A text collector skips the shapes but draws the free text.
  CollectingTarget collector;
  cancel = 0;
  page.Render(&collector, device, 1, &cancel);
  EXPECT_EQ(collector.events.size(), 3u);

  // Cancelled before the call: no content, the annotations still drawn, the word kept.
  RecordingTarget cancelled;
  cancel = 2;
  EXPECT_EQ(page.Render(&cancelled, device, 1, &cancel), -1);
  EXPECT_EQ(cancelled.events.size(), 4u);
  EXPECT_EQ(cancel, 2);
}

// A text collector skips a signature field's widget until the field holds a signature: a value
// that is a dictionary with an entry. The field's FT and V may sit on its Parent chain.
TEST(PageContentSignatures, CollectorsSkipSignatureWidgetsUntilSigned) {
  struct Case {
    const char* widget;  // entries of the widget (object 3); object 5 is a parent field
    const char* parent;
    bool collected;
  };
  const Case cases[] = {
      {"/FT /Sig", "", false},
      {"/FT /Sig /V << >>", "", false},
      {"/FT /Sig /V (text)", "", false},
      {"/FT /Sig /V << /Type /Sig >>", "", true},
      {"/FT /Tx", "", true},
      {"", "", true},  // no field at all
      {"/Parent 5 0 R", "<< /FT /Sig >>", false},
      {"/Parent 5 0 R", "<< /FT /Sig /V 6 0 R >>", true},           // the value by reference
      {"/Parent 5 0 R /V << >>", "<< /FT /Sig /V 6 0 R >>", false},  // the widget's own value wins
      {"/FT /Tx /Parent 5 0 R", "<< /FT /Sig >>", true},
      {"/Parent 5 0 R", "<< /Parent 5 0 R /T (loop) >>", true},  // a Parent loop ends
      {"/Parent 5 0 R", "<< /Parent 5 0 R /FT /Sig >>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.widget) + " | " + c.parent);
    kltest::MemStore mem;
    mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Annots [3 0 R] >>");
    mem.Add(3, "<< /Type /Annot /Subtype /Widget " + std::string(c.widget) + " /Rect [0 0 10 10] /AP << /N 4 0 R >> >>");
    mem.AddStream(4, "/Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
    if (*c.parent) mem.Add(5, c.parent);
    mem.Add(6, "<< /Type /Sig /Filter /Adobe.PPKLite >>");
    CPDFParser& store = mem.Open();
    CPDFPage page;
    CPDFObj ref;
    ref.SetRef(1, 0);
    page.Load(&store, nullptr, &ref);
    int32_t cancel = 0;
    ASSERT_EQ(page.LockContent(&cancel), 1);
    const CKLMatrix identity{kOne, 0, 0, kOne, 0, 0};
    CollectingTarget collector;
    page.Render(&collector, identity, 1, &cancel);
    // The appearance's two events, then the highlight every widget of a field gets.
    EXPECT_EQ(collector.events.size(), c.collected ? 3u : 0u);
    RecordingTarget painter;  // every widget paints
    page.Render(&painter, identity, 1, &cancel);
    EXPECT_EQ(painter.events.size(), 3u);
  }
}

TEST_F(PageContentTest, AppearancesAreFittedThroughTheirMatrix) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Annots [2 0 R] >>");
  mem.Add(2, "<< /Subtype /Stamp /Rect [40 40 60 50] /AP << /N 3 0 R >> >>");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 10 20] /Matrix [0 1 -1 0 0 0]", "0 0 10 20 re f");
  LoadPage();
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  RecordingTarget target;
  page.Render(&target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, 1, &cancel);
  ASSERT_EQ(target.events.size(), 2u);
  // Rotated by its matrix, the box is 20 wide and 10 high: it fills the rectangle at scale 1.
  const kltest::TraceEvent& fill = target.events[1];
  EXPECT_EQ(fill.ctm[0], 0);
  EXPECT_EQ(fill.ctm[1], 1);
  EXPECT_EQ(fill.ctm[2], -1);
  EXPECT_EQ(fill.ctm[4], 60);
  EXPECT_EQ(fill.ctm[5], 40);
}

TEST_F(PageContentTest, NoRotateAnnotationsStayUprightAtTheirRotatedCorner) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 200 100] /Rotate 90 /Annots [2 0 R] >>");
  Annot(2, 3, "/Subtype /Text /F 16", "10 70 30 90");
  LoadPage();
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  RecordingTarget target;
  page.Render(&target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, 1, &cancel);
  ASSERT_EQ(target.events.size(), 2u);
  // The top-left corner (10, 90) turns to (90, 190); the box keeps its 20 x 20, upright.
  const kltest::TraceEvent& fill = target.events[1];
  EXPECT_EQ(fill.ctm[0], 2);
  EXPECT_EQ(fill.ctm[1], 0);
  EXPECT_EQ(fill.ctm[4], 90);
  EXPECT_EQ(fill.ctm[5], 170);
  CPDFAnnot* hit = page.HitTestAnnot(100 * kOne, 180 * kOne);
  EXPECT_EQ(hit, page.annots[0]);
}

TEST_F(PageContentTest, HitTestPrefersWhatAUserMeansToClick) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Annots [2 0 R 3 0 R 4 0 R 5 0 R] >>");
  mem.Add(2, "<< /Subtype /Link /Rect [10 10 20 20] /F 1 >>");  // invisible, still clickable
  mem.Add(3, "<< /Subtype /Square /Rect [0 0 50 50] >>");
  mem.Add(4, "<< /Subtype /Popup /Rect [60 60 90 90] >>");
  mem.Add(5, "<< /Subtype /Highlight /Rect [60 60 70 70] /F 2 >>");
  LoadPage();
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  EXPECT_EQ(page.HitTestAnnot(15 * kOne, 15 * kOne), page.annots[0]);  // the link under the square
  EXPECT_EQ(page.HitTestAnnot(30 * kOne, 30 * kOne), page.annots[1]);  // the square alone
  EXPECT_EQ(page.HitTestAnnot(50 * kOne, 30 * kOne), nullptr);         // on the edge
  EXPECT_EQ(page.HitTestAnnot(65 * kOne, 65 * kOne), nullptr);         // hidden, and a popup
}

// A page given by reference keeps no copy of its dictionary and fetches it again for each first
// lock; one written inside Kids has no number to fetch by and keeps a copy. Either keeps its
// content, own resources, annotations and page actions through lock, unlock and lock again.
TEST_F(PageContentTest, PagesByReferenceAndInsideKidsKeepTheirContentThroughLocks) {
  const std::string entries = "/MediaBox [0 0 100 100] /Contents 3 0 R /Annots [4 0 R] /AA << /O 6 0 R >> "
                              "/Resources << /ExtGState << /G << /LW 2 >> >> >>";
  mem.Add(1, "<< /Type /Pages /Count 2 /Kids [2 0 R << /Type /Page " + entries +
                 " >>] /Resources << /ExtGState << /Inherited << /LW 1 >> >> >> >>");
  mem.Add(2, "<< /Type /Page /Parent 1 0 R " + entries + " >>");
  mem.AddStream(3, "", "/G gs 0 0 m 10 10 l S");
  Annot(4, 5, "/Subtype /Square", "10 10 30 20");
  mem.Add(6, "<< /S /JavaScript /JS (x) >>");
  CPDFParser& store = mem.Open();
  CPDFPageTree root;
  CPDFObj ref;
  ref.SetRef(1, 0);
  ASSERT_EQ(root.Load(&store, nullptr, &ref), 1);
  root.ExpandKids(nullptr);
  ASSERT_EQ(root.expanded.load(), 2);
  for (int32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "by reference" : "inside Kids");
    ASSERT_NE(root.children[k], nullptr);
    CPDFPage* p = KLPageOfNode(root.children[k]);
    EXPECT_EQ(p->direct != nullptr, k == 1);
    EXPECT_EQ(p->CheckConformance(), CPDFPage::kProblemPageActions);
    for (int round = 0; round < 2; ++round) {
      int32_t cancel = 0;
      ASSERT_EQ(p->LockContent(&cancel), 1);
      ASSERT_NE(p->ops, nullptr);
      EXPECT_EQ(p->ops->OpCount(), 4);
      ASSERT_NE(p->resources, nullptr);
      EXPECT_NE(p->resources->FindExtGState("G"), nullptr);
      EXPECT_EQ(p->resources->FindExtGState("Inherited"), nullptr);
      ASSERT_EQ(p->annots.Count(), 1);
      ASSERT_NE(p->annots[0], nullptr);
      EXPECT_EQ(p->annots[0]->type, CPDFAnnot::kSquare);
      p->UnlockContent();
      EXPECT_EQ(p->ops, nullptr);
      EXPECT_EQ(p->resources, nullptr);
      EXPECT_EQ(p->annots.Count(), 0);
    }
  }
}

TEST_F(PageContentTest, PageThatCannotBeFetchedAgainLocksEmpty) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Contents 2 0 R /Resources << >> /Annots [3 0 R] >>");
  mem.AddStream(2, "", "0 0 m 10 10 l S");
  Annot(3, 4, "/Subtype /Square", "10 10 30 20");
  LoadPage();
  CPDFObj replaced;
  replaced.SetInt(7);
  mem.store.SetObj(1, 0, replaced);
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  ASSERT_NE(page.ops, nullptr);
  EXPECT_EQ(page.ops->OpCount(), 0);
  EXPECT_NE(page.resources, nullptr);  // its own, empty, freed by the unlock
  EXPECT_EQ(page.annots.Count(), 0);
  page.UnlockContent();
  EXPECT_EQ(page.resources, nullptr);
}

TEST_F(PageContentTest, GroupColourSpaceIsReadWithThePage) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceCMYK >> >>");
  LoadPage();
  ASSERT_NE(page.groupSpace, nullptr);
  EXPECT_EQ(page.groupSpace->type, CPDFCSBase::kDeviceCMYK);
  EXPECT_NE(page.groupSpace, g_PDFCSCMYK);  // the page's own, deleted with it
}

}  // namespace
