// The render-target base and the graphics state: the state chain under q and Q (also when memory
// runs out), masks owned and borrowed, the dash rule, marked content, nesting and the empty
// target.
#include <gtest/gtest.h>

#include <vector>

#include "content/color_space.h"
#include "content/resources.h"
#include "core/limits.h"
#include "raster/bitmap.h"
#include "render/render_target.h"
#include "tests/render/failing_alloc.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// A target whose painting operations record what reaches them.
class RecordingTarget : public CPDFGRenderEmpty {
 public:
  RecordingTarget() {
    FillPathOp = [](CPDFGRender* t, const CKLPath* p, int32_t nonzero, int32_t) {
      static_cast<RecordingTarget*>(t)->fills.push_back({p->count, nonzero});
    };
    StrokePathOp = [](CPDFGRender* t, const CKLPath* p, int32_t) {
      static_cast<RecordingTarget*>(t)->strokes.push_back(p->count);
    };
  }
  struct Fill {
    int32_t count;
    int32_t nonzero;
  };
  std::vector<Fill> fills;
  std::vector<int32_t> strokes;
};

CKLBmp8* NewMask() { return new CKLBmp8(4, 4); }

TEST(RenderTarget, DashZerosBecomeTinyOnlyFromThreeEntries) {
  RecordingTarget t;
  const CKLFixed two[] = {0, 2 * kOne};
  const CKLFixed phase = kOne;
  t.SetDash(two, 2, &phase);
  ASSERT_EQ(t.state->dashCount, 2);
  EXPECT_EQ(t.state->dash[0], 0);  // dots with round caps
  EXPECT_EQ(t.state->dashPhase, kOne);

  const CKLFixed three[] = {3 * kOne, 0, 2 * kOne};
  t.SetDash(three, 3, &phase);
  ASSERT_EQ(t.state->dashCount, 3);
  EXPECT_EQ(t.state->dash[1], 1024);

  t.SetDash(nullptr, 0, &phase);  // d with an empty array
  EXPECT_EQ(t.state->dash, nullptr);
  EXPECT_EQ(t.state->dashCount, 0);
  EXPECT_EQ(t.state->dashPhase, 0);
}

TEST(RenderTarget, PushCopiesTheDashAndBorrowsMasks) {
  RecordingTarget t;
  const CKLFixed dash[] = {kOne, 2 * kOne};
  t.SetDash(dash, 2, nullptr);
  CKLBmp8* outer = NewMask();
  t.state->softMask = CPDFGMask{outer, 0, 0, 3, 4};
  CPDFGState* root = t.state;

  t.PushState(&t);
  ASSERT_NE(t.state, root);
  EXPECT_EQ(t.state->parent, root);
  EXPECT_NE(t.state->dash, root->dash);
  EXPECT_EQ(t.state->dash[1], 2 * kOne);
  EXPECT_EQ(t.state->softMask.bitmap, outer);
  EXPECT_EQ(t.state->softMask.borrowed, 1);
  EXPECT_EQ(t.state->softMask.x, 3);

  // A mask set inside q ... Q belongs to the inner state and goes with it (the leak check of the
  // sanitizer build sees it otherwise); the outer one survives the pop.
  t.state->softMask.Release();
  t.state->softMask = CPDFGMask{NewMask(), 0, 0, 0, 0};
  EXPECT_EQ(t.PopState(&t), 1);
  ASSERT_EQ(t.state, root);
  EXPECT_EQ(root->softMask.bitmap, outer);
  EXPECT_EQ(root->softMask.borrowed, 0);
  EXPECT_EQ(outer->width, 4);
}

TEST(RenderTarget, TextPositionSurvivesQ) {
  RecordingTarget t;
  const CKLMatrix saved = t.state->textMatrix;
  t.PushState(&t);
  // BT 10 20 Td
  t.state->textMatrix = CKLMatrix{2 * kOne, 0, 0, 2 * kOne, 0, 0};
  t.state->lineStartX = t.state->curX = 10 * kOne;
  t.state->lineStartY = t.state->curY = 20 * kOne;
  t.PopState(&t);
  EXPECT_EQ(t.state->lineStartX, 10 * kOne);
  EXPECT_EQ(t.state->lineStartY, 20 * kOne);
  EXPECT_EQ(t.state->curX, 10 * kOne);
  EXPECT_EQ(t.state->curY, 20 * kOne);
  EXPECT_EQ(t.state->textMatrix.a, saved.a);
}

TEST(RenderTarget, QOnTheLastStateLetsResetStatesStartAgainAtTheBaseMatrix) {
  RecordingTarget t;
  const CKLMatrix base{2 * kOne, 0, 0, -2 * kOne, 0, 100 * kOne};
  t.SetCTM(base);
  t.state->lineWidth = 5 * kOne;
  EXPECT_EQ(t.PopState(&t), 0);
  EXPECT_EQ(t.state, nullptr);
  t.ResetStates(&t);
  ASSERT_NE(t.state, nullptr);
  EXPECT_EQ(t.state->ctm.d, -2 * kOne);
  EXPECT_EQ(t.state->ctm.f, 100 * kOne);
  EXPECT_EQ(t.state->lineWidth, kOne);
}

TEST(RenderTarget, ConcatWithoutStateStartsFromIdentity) {
  RecordingTarget t;
  t.PopState(&t);
  ASSERT_EQ(t.state, nullptr);
  t.ConcatCTM(CKLMatrix{kOne, 0, 0, kOne, 5 * kOne, 7 * kOne});
  ASSERT_NE(t.state, nullptr);
  EXPECT_EQ(t.state->ctm.e, 5 * kOne);
  EXPECT_EQ(t.state->ctm.f, 7 * kOne);
  // cm puts the new matrix in front: the translation is scaled by the old CTM.
  t.ConcatCTM(CKLMatrix{kOne, 0, 0, kOne, kOne, 0});
  t.SetCTM(CKLMatrix{2 * kOne, 0, 0, 2 * kOne, 0, 0});
  t.ConcatCTM(CKLMatrix{kOne, 0, 0, kOne, 3 * kOne, 0});
  EXPECT_EQ(t.state->ctm.e, 6 * kOne);
  EXPECT_EQ(t.baseMatrix.e, 0);
}

TEST(RenderTarget, FailedPushKeepsTheStateAndItsQIsConsumed) {
  RecordingTarget t;
  t.state->lineWidth = 3 * kOne;
  CPDFGState* root = t.state;
  {
    kltest::FailingAllocations fail;
    t.PushState(&t);  // q without memory
  }
  EXPECT_EQ(t.state, root);
  t.PushState(&t);  // a real q above the failed one
  ASSERT_NE(t.state, root);
  t.state->lineWidth = 9 * kOne;
  EXPECT_EQ(t.PopState(&t), 1);  // the real Q
  EXPECT_EQ(t.state, root);
  EXPECT_EQ(t.PopState(&t), 1);  // the Q of the failed q: the state stays
  EXPECT_EQ(t.state, root);
  EXPECT_EQ(t.state->lineWidth, 3 * kOne);
  EXPECT_EQ(t.PopState(&t), 0);  // now the root goes
}

TEST(RenderTarget, MarkedContentStackGrowsAndAStrayEmcDoesNothing) {
  RecordingTarget t;
  t.EndMarkedContent();
  EXPECT_EQ(t.markedCount, 0);
  for (int i = 0; i < 40; ++i) t.BeginMarkedContent("Span", nullptr);
  EXPECT_EQ(t.markedCount, 40);
  EXPECT_EQ(t.markedCapacity, 64);
  EXPECT_FALSE(t.IsContentHidden());
  for (int i = 0; i < 41; ++i) t.EndMarkedContent();
  EXPECT_EQ(t.markedCount, 0);
  // The stack survives the page: only the destructor frees it.
  t.ResetPage();
  t.ResetStates(&t);
  EXPECT_EQ(t.markedCapacity, 64);
}

TEST(RenderTarget, OnlyTheInnermostMarkedContentDecidesVisibility) {
  RecordingTarget t;
  CPDFProperty hidden;
  hidden.visible = 0;
  t.path.AddRect(CKLRect{0, 0, kOne, kOne});
  EXPECT_EQ(t.BeginOptionalContent(&hidden), 1);
  EXPECT_TRUE(t.IsContentHidden());
  t.FillPath(1);
  t.StrokePath();
  EXPECT_TRUE(t.fills.empty());
  EXPECT_TRUE(t.strokes.empty());
  t.BeginMarkedContent("Span", nullptr);  // BMC inside a hidden group shows its content
  EXPECT_FALSE(t.IsContentHidden());
  t.FillPath(0);
  ASSERT_EQ(t.fills.size(), 1u);
  EXPECT_EQ(t.fills[0].nonzero, 0);
  t.EndMarkedContent();
  EXPECT_TRUE(t.IsContentHidden());
  t.EndMarkedContent();
  EXPECT_FALSE(t.IsContentHidden());
}

TEST(RenderTarget, MarkedContentThatCannotGrowIsConsumedByItsEmc) {
  RecordingTarget t;
  for (int i = 0; i < 32; ++i) t.BeginMarkedContent("A", nullptr);
  {
    kltest::FailingAllocations fail;
    t.BeginMarkedContent("B", nullptr);  // the stack cannot grow
  }
  t.BeginMarkedContent("C", nullptr);  // memory is back, but C lies above B
  EXPECT_EQ(t.markedCount, 32);
  t.EndMarkedContent();  // C
  t.EndMarkedContent();  // B
  EXPECT_EQ(t.markedCount, 32);
  t.EndMarkedContent();  // the last A
  EXPECT_EQ(t.markedCount, 31);
}

TEST(RenderTarget, StrokeOfAClosedSegmentWithRoundEndsIsOneSegment) {
  struct Case {
    int32_t cap, join;
    CKLFixed endX;
    int32_t expected;
  };
  const Case cases[] = {
      {1, 1, 0, 2},       // m 0 0 l 5 5 l 0 0, round cap and join: one segment
      {0, 1, 0, 3},       // butt caps keep the path
      {1, 1, kOne, 3},    // the third point is elsewhere
  };
  for (const Case& c : cases) {
    RecordingTarget t;
    t.state->lineCap = c.cap;
    t.state->lineJoin = c.join;
    t.path.MoveTo(0, 0);
    t.path.LineTo(5 * kOne, 5 * kOne);
    t.path.LineTo(c.endX, 0);
    t.StrokePath();
    ASSERT_EQ(t.strokes.size(), 1u);
    EXPECT_EQ(t.strokes[0], c.expected) << c.cap << " " << c.join << " " << c.endX;
  }
}

TEST(RenderTarget, BlendModeZeroAndAlphasOfTheBase) {
  RecordingTarget t;
  t.SetBlendMode(2);
  t.SetBlendMode(0);  // gs without BM
  EXPECT_EQ(t.state->blendMode, 2);

  // The base multiplies fill alphas and keeps the result within a byte. Unclamped, ca 2 after
  // a full alpha would leave 510 in a state whose alphas are bytes: the empty target reports
  // it as 254, and ca 1.01 as 2.
  const CKLFixed half = kOne / 2, two = 2 * kOne;
  t.CPDFGRender::SetFillAlpha(&half);
  EXPECT_EQ(t.state->fillAlpha, 128);
  t.CPDFGRender::SetFillAlpha(&two);
  EXPECT_EQ(t.state->fillAlpha, 255);
  const CKLFixed negative = -kOne;
  t.CPDFGRender::SetStrokeAlpha(&negative);
  EXPECT_EQ(t.state->strokeAlpha, 0);
}

TEST(RenderTarget, ResetSoftMaskBorrowsTheGroupMask) {
  RecordingTarget t;
  CKLBmp8 group(2, 2);
  t.groupSoftMask = CPDFGMask{&group, 1, 0, 5, 6};
  t.state->softMask = CPDFGMask{NewMask(), 0, 0, 0, 0};
  t.ResetSoftMask();  // gs /SMask /None inside a group
  EXPECT_EQ(t.state->softMask.bitmap, &group);
  EXPECT_EQ(t.state->softMask.borrowed, 1);
  EXPECT_EQ(t.state->softMask.y, 6);
  t.state->softMask.Release();
  EXPECT_EQ(group.width, 2);  // a borrowed mask is never deleted
}

TEST(RenderTarget, NestedStateIsParentlessAndRestoredWithItsGroupMask) {
  RecordingTarget t;
  CKLBmp8* mask = NewMask();
  t.state->softMask = CPDFGMask{mask, 0, 0, 1, 2};
  t.PushState(&t);
  CPDFGState* before = t.state;
  CPDFGState* saved;
  CPDFGMask savedMask;
  ASSERT_TRUE(t.BeginNestedState(&saved, &savedMask));
  EXPECT_EQ(saved, before);
  EXPECT_EQ(t.state->parent, nullptr);
  EXPECT_EQ(t.groupSoftMask.bitmap, mask);
  t.PushState(&t);  // an unbalanced q inside the form
  t.PushState(&t);
  t.RestoreStates(saved, savedMask);
  EXPECT_EQ(t.state, before);
  EXPECT_EQ(t.groupSoftMask.bitmap, nullptr);
  EXPECT_EQ(mask->height, 4);
}

// The tests that let image drawing skip clipping.
TEST(RenderTarget, UnclippedTests) {
  struct Case {
    const char* what;
    CKLRect rect;
    int32_t blend;
    int32_t fillAlpha;
    CKLFixed shear;
    bool mask;
    int32_t unclipped, opaque;
  };
  const CKLRect inside{kOne, kOne, 9 * kOne, 9 * kOne};
  const CKLRect grazing{-kOne, -kOne, 11 * kOne, 11 * kOne};
  const CKLRect beyond{-2 * kOne, 0, 5 * kOne, 5 * kOne};
  const Case cases[] = {
      {"inside", inside, 1, 255, 0, false, 1, 1},
      {"one pixel beyond", grazing, 1, 255, 0, false, 1, 1},
      {"two pixels beyond", beyond, 1, 255, 0, false, 0, 0},
      {"multiply", inside, 2, 255, 0, false, 1, 0},
      {"translucent", inside, 1, 252, 0, false, 1, 0},
      {"sheared", inside, 1, 255, kOne, false, 1, 0},
      {"clip mask", inside, 1, 255, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    RecordingTarget t;
    CPDFGState* s = t.state;
    s->clipBox = CKLRect{0, 0, 10 * kOne, 10 * kOne};
    s->drawnClip = s->clipBox;  // as a clip to that box leaves it
    s->blendMode = c.blend;
    s->fillAlpha = c.fillAlpha;
    s->ctm.c = c.shear;
    if (c.mask) s->clipMask = CPDFGMask{NewMask(), 0, 0, 0, 0};
    EXPECT_EQ(s->IsUnclipped(c.rect, 100, 100), c.unclipped) << c.what;
    EXPECT_EQ(s->IsUnclippedOpaque(c.rect, 100, 100), c.opaque) << c.what;
  }
  // A clip box that covers the device lets anything through.
  RecordingTarget t;
  t.state->clipBox = CKLRect{0, 0, static_cast<int64_t>(99.5 * kOne), 100 * kOne};
  EXPECT_EQ(t.state->IsUnclipped(CKLRect{-50 * kOne, 0, kOne, kOne}, 100, 100), 1);
}

TEST(RenderTarget, NestingStopsAtTheLimit) {
  RecordingTarget t;
  int entered = 0;
  while (t.EnterNested() && entered < 1000) ++entered;
  EXPECT_EQ(entered, kl_limits::kMaxDrawNesting);
  t.LeaveNested();
  EXPECT_TRUE(t.EnterNested());
}

TEST(RenderTarget, EmptyTargetCountsUnbalancedSavesAtTheEndOfAPage) {
  CPDFGRenderEmpty t;
  t.SetCTM(CKLMatrix{kOne, 0, 0, kOne, 0, 0});
  t.ResetPage();
  const CKLFixed half = kOne / 2;
  t.SetFillAlpha(&half);
  t.state->flags |= CPDFGState::kClipNarrowed;
  t.PushState(&t);
  t.PushState(&t);
  t.ConcatCTM(CKLMatrix{2 * kOne, 0, 0, 2 * kOne, 0, 0});
  t.EndPage();
  EXPECT_EQ(t.unbalancedSaves, 2);
  EXPECT_EQ(t.state->parent, nullptr);
  // What the root state holds once the unbalanced q levels are gone.
  EXPECT_EQ(t.fillAlpha, 128);
  EXPECT_EQ(t.clipFlag, 1);
  EXPECT_EQ(t.finalCTM.a, kOne);
}

}  // namespace
