#include "content/paint_bounds.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "content/op_list.h"
#include "tests/content/op_list_dump.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

CKLRect Box(double x0, double y0, double x1, double y1) {
  return CKLRect{CKLFixed::FromFloat(static_cast<float>(x0)), CKLFixed::FromFloat(static_cast<float>(y0)),
                 CKLFixed::FromFloat(static_cast<float>(x1)), CKLFixed::FromFloat(static_cast<float>(y1))};
}

bool Empty(const CKLRect& r) { return r.x0 > r.x1 || r.y0 > r.y1; }

// Within 1/1000 of a unit: the boxes come through fixed-point transforms.
::testing::AssertionResult Near(const CKLRect& got, const CKLRect& want) {
  const int64_t slack = kOne / 1000;
  const int64_t g[4] = {got.x0, got.y0, got.x1, got.y1}, w[4] = {want.x0, want.y0, want.x1, want.y1};
  for (int i = 0; i < 4; ++i) {
    if (g[i] < w[i] - slack || g[i] > w[i] + slack)
      return ::testing::AssertionFailure() << "side " << i << " is " << CKLFixed::ToFloat(g[i]) << ", not "
                                           << CKLFixed::ToFloat(w[i]);
  }
  return ::testing::AssertionSuccess();
}

// Fills and strokes of widths the content sets are bounded under its own cm; clips, an unbalanced
// Q and painting with no path add nothing; what is not followed is refused.
TEST(PaintBounds, FollowsPathsAndRefusesWhatItCannotBound) {
  struct Case {
    const char* content;
    bool bounded;
    CKLRect box;        // fills and own strokes; empty where nothing is painted
    CKLRect inherited;  // strokes of the inherited width, not widened
  };
  CKLRect none;
  none.SetEmpty();
  const Case cases[] = {
      {"1 1 5 4 re f", true, Box(1, 1, 6, 5), none},
      {"6 5 -5 -4 re f*", true, Box(1, 1, 6, 5), none},
      {"0 0 m 5 8 8 8 10 0 c 12 -3 l h B", true, Box(0, -3, 12, 8), Box(0, -3, 12, 8)},
      {"0 0 m 5 8 10 0 c 1 1 l S", true, none, Box(0, 0, 1, 1)},  // a c short of operands draws nothing
      {"q 2 0 0 2 10 10 cm 0 0 1 1 re f Q 0 0 1 1 re f", true, Box(0, 0, 12, 12), none},
      {"0 1 -1 0 0 0 cm 1 2 3 4 re f", true, Box(-6, 1, -2, 4), none},
      {"4 w 3 M 0 0 m 10 0 l S", true, Box(-6, -6, 16, 6), none},
      {"4 w 1 M 0 0 m 10 0 l S", true, Box(-3, -3, 13, 3), none},
      {"0 0 m 10 10 l W n", true, none, none},
      {"Q Q 0 0 2 2 re f", true, Box(0, 0, 2, 2), none},
      {"f S 0 0 m", true, none, none},
      {"/G gs 0 0 3 3 re f", true, Box(0, 0, 3, 3), none},
      {"/G gs 0 0 m 3 3 l S", false, none, none},
      {"q /G gs Q 4 w 2 M 0 0 m 3 0 l S", true, Box(-4, -4, 7, 4), none},
      {"BT /F1 12 Tf (a) Tj ET", false, none, none},
      {"[(a)] TJ", false, none, none},
      {"/Im Do", false, none, none},
      {"/Sh sh", false, none, none},
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID x EI", false, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    CPDFOpList list;
    ASSERT_EQ(kltest::TokenizeText(c.content, &list), 0);
    CKLPaintBounds bounds;
    const bool bounded = KLFindPaintBounds(list, &bounds);
    EXPECT_EQ(bounded, c.bounded);
    if (!bounded) continue;
    for (const auto& [got, want] : {std::pair{bounds.box, c.box}, std::pair{bounds.inheritedStrokes, c.inherited}}) {
      if (Empty(want))
        EXPECT_TRUE(Empty(got));
      else
        EXPECT_TRUE(Near(got, want));
    }
  }
}

// A stroke of the width the content inherits is widened when the box is asked for, by the width
// and miter limit of whoever runs it, under the CTM of the stroke; a width the content sets
// itself but no limit widens by at least that width.
TEST(PaintBounds, InheritedStrokesWidenByTheRunnersWidth) {
  struct Case {
    const char* content;
    double width, miterLimit;
    CKLRect within;  // the box must hold this one
    CKLRect outside;  // and lie inside this one
  };
  const Case cases[] = {
      {"0 0 m 10 0 l S", 2, 1, Box(-1.5, -1.5, 11.5, 1.5), Box(-2.5, -2.5, 12.5, 2.5)},
      {"0 0 m 10 0 l S", 2, 10, Box(-10, -10, 20, 10), Box(-16, -16, 26, 16)},
      {"3 0 0 1 0 0 cm 0 0 m 10 0 l S", 2, 1, Box(-4.5, -1.5, 34.5, 1.5), Box(-8, -8, 38, 8)},
      {"6 w 0 0 m 10 0 l S", 2, 1, Box(-4.5, -4.5, 14.5, 4.5), Box(-7, -7, 17, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    CPDFOpList list;
    ASSERT_EQ(kltest::TokenizeText(c.content, &list), 0);
    CKLPaintBounds bounds;
    ASSERT_TRUE(KLFindPaintBounds(list, &bounds));
    const CKLRect box = KLPaintedBox(bounds, CKLFixed::FromFloat(static_cast<float>(c.width)),
                                     CKLFixed::FromFloat(static_cast<float>(c.miterLimit)));
    EXPECT_TRUE(box.x0 <= c.within.x0 && box.x1 >= c.within.x1 && box.y0 <= c.within.y0 && box.y1 >= c.within.y1)
        << CKLFixed::ToFloat(box.x0) << " " << CKLFixed::ToFloat(box.y0) << " " << CKLFixed::ToFloat(box.x1) << " "
        << CKLFixed::ToFloat(box.y1);
    EXPECT_TRUE(c.outside.ContainsRect(box, 0));
  }
}

}  // namespace
