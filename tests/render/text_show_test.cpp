// Text showing on the base target: positions and advances of the show slots, TJ numbers, render
// modes, word spacing, fonts whose decoder consumes no byte, and Type3 glyph procedures that
// nest, leave states behind or show their own font.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "fonts/font.h"
#include "render/render_target.h"
#include "tests/content/op_list_dump.h"
#include "tests/core/mem_store_util.h"
#include "tests/render/text_page.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

double Units(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / kOne; }

// The base show slots, with fills (their device boxes) and strokes (their user-space boxes)
// recorded and nothing painted.
class ShowTarget : public CPDFGRender {
 public:
  ShowTarget() {
    FillPathOp = [](CPDFGRender* t, const CKLPath* p, int32_t, int32_t toClip) {
      auto* self = static_cast<ShowTarget*>(t);
      CKLPath copy;
      p->CopyTo(&copy);
      copy.ApplyMatrix(self->state->ctm);
      self->fills.push_back(copy.box);
      if (toClip) self->AddToTextClip(&copy);
    };
    StrokePathOp = [](CPDFGRender* t, const CKLPath* p, int32_t) { static_cast<ShowTarget*>(t)->strokes.push_back(p->box); };
  }
  void SetSoftMask(CPDFForm*, uint8_t, const CKLFixed*, int32_t, CPDFFunction*, CPDFResources*) override {}
  int32_t DrawImage(CPDFImage*) override { return 0; }
  void DrawForm(CPDFForm*, CPDFResources*) override {}
  void ClipPath(const CKLPath* p, int32_t) override { clips.push_back(p->count); }
  std::vector<CKLRect> fills;
  std::vector<CKLRect> strokes;
  std::vector<int32_t> clips;
};

using kltest::TextPage;

const char kHelvetica[] = "/H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

TEST(TextShow, AdvancesFollowWidthsSpacingAndTJNumbers) {
  TextPage page(kHelvetica);
  struct Case {
    const char* content;
    double x;  // current x afterwards, text space
  } cases[] = {
      {"BT /H 10 Tf (AB) Tj ET", 6.67 + 6.67},
      {"BT /H 10 Tf [(A) -1000 (B)] TJ ET", 6.67 + 10 + 6.67},
      {"BT /H 10 Tf [(A) 250.5 (B) /x (B)] TJ ET", 6.67 - 2.505 + 6.67 + 6.67},
      {"BT /H 10 Tf 1 Tc (AB) Tj ET", 6.67 + 6.67 + 2},
      {"BT /H 10 Tf 5 Tw (A A) Tj ET", 6.67 + 2.78 + 5 + 6.67},
      {"BT /H 10 Tf 50 Tz 2 Tc 4 Tw (A A) Tj ET", (6.67 + 2.78 + 6.67) / 2 + 3 + 2},
      {"BT /H 10 Tf 3 Tr (AB) Tj ET", 6.67 + 6.67},
      {"BT /H 10 Tf 0 Tr () Tj ET", 0},
      {"BT (AB) Tj ET", 0},  // no font: nothing moves
  };
  for (const Case& c : cases) {
    ShowTarget t;
    page.Run(c.content, &t);
    ASSERT_NE(t.state, nullptr);
    EXPECT_NEAR(Units(t.state->curX), c.x, 1e-4) << c.content;
  }
}

const char kCompositeFonts[] =
    "/K << /Subtype /Type0 /BaseFont /K /Encoding /Identity-H /DescendantFonts [2 0 R] >> "
    "/V << /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [2 0 R] >> /C 2 0 R";
const char kDescendant[] =
    "<< /Subtype /CIDFontType2 /BaseFont /D /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> /W [1 [500 600]] "
    "/W2 [2 [-800 250 900]] >>";

// Horizontal and vertical composite text, and a bare CIDFont shown as if it were a page font:
// its decoder consumes nothing, so the show steps one byte a glyph and ends.
TEST(TextShow, CompositeFontsAdvanceByTheirMetrics) {
  TextPage page(kCompositeFonts, {{2, kDescendant}});
  struct Case {
    const char* content;
    double x, y;  // current point afterwards, text space
  } cases[] = {
      {"BT /K 10 Tf <00010002> Tj ET", 11, 0},
      {"BT /K 10 Tf <000100> Tj ET", 5 + 10, 0},  // the odd last byte is a code of its own
      {"BT /K 10 Tf 1 Tc [<0001> -500 <0003>] TJ ET", 5 + 1 + 5 + 10 + 1, 0},
      {"BT /V 10 Tf <00010002> Tj ET", 0, -10 - 8},
      {"BT /V 10 Tf 1 Tc [<0001> 500 <0002>] TJ ET", 0, -10 + 1 - 5 - 8 + 1},
      {"BT /C 10 Tf <000102> Tj ET", 30, 0},
  };
  for (const Case& c : cases) {
    ShowTarget t;
    page.Run(c.content, &t);
    ASSERT_NE(t.state, nullptr);
    EXPECT_NEAR(Units(t.state->curX), c.x, 1e-4) << c.content;
    EXPECT_NEAR(Units(t.state->curY), c.y, 1e-4) << c.content;
  }
  // Vertical glyphs stand left of and below the current point by their position vectors.
  ShowTarget t;
  page.Run("BT /V 10 Tf 100 100 Td <0002> Tj ET", &t);
  ASSERT_EQ(t.fills.size(), 1u);
  EXPECT_GE(Units(t.fills[0].x0), 100 - 2.5);
  EXPECT_LT(Units(t.fills[0].x0), 100);
  EXPECT_GE(Units(t.fills[0].y0), 100 - 9 - 1.2);
  EXPECT_LT(Units(t.fills[0].y1), 100);
}

TEST(TextShow, RenderModesPaintAsTheyShould) {
  TextPage page(kHelvetica);
  struct Case {
    int32_t mode;
    size_t fills;
    size_t strokes;
    bool clips;
  } cases[] = {{0, 1, 0, false}, {1, 0, 1, false}, {2, 1, 1, false}, {3, 0, 0, false},
               {4, 1, 0, true},  {5, 0, 1, false}, {6, 1, 1, true},  {7, 0, 0, true}, {8, 0, 0, false}};
  for (const Case& c : cases) {
    ShowTarget t;
    page.Run("BT /H 10 Tf " + std::to_string(c.mode) + " Tr (Hi) Tj ET", &t);
    EXPECT_EQ(t.fills.size(), c.fills) << c.mode;
    EXPECT_EQ(t.strokes.size(), c.strokes) << c.mode;
    EXPECT_EQ(!t.clips.empty(), c.clips) << c.mode;
  }
  // A clipping mode that shows no outline marks the text clip empty.
  ShowTarget t;
  page.Run("BT /H 10 Tf 7 Tr (   ) Tj ET", &t);
  EXPECT_TRUE(t.state->flags & CPDFGState::kEmptyTextClip);
  EXPECT_TRUE(t.clips.empty());
}

TEST(TextShow, RiseMovesFilledAndStrokedOutlinesAlike) {
  TextPage page(kHelvetica);
  ShowTarget fill, fillRisen, stroke, strokeRisen;
  page.Run("BT /H 10 Tf 1 0 0 1 20 30 Tm (H) Tj ET", &fill);
  page.Run("BT /H 10 Tf 1 0 0 1 20 30 Tm 5 Ts (H) Tj ET", &fillRisen);
  page.Run("BT /H 10 Tf 1 0 0 1 20 30 Tm 1 Tr (H) Tj ET", &stroke);
  page.Run("BT /H 10 Tf 1 0 0 1 20 30 Tm 1 Tr 5 Ts (H) Tj ET", &strokeRisen);
  ASSERT_EQ(fill.fills.size(), 1u);
  ASSERT_EQ(strokeRisen.strokes.size(), 1u);
  // Strokes are built in user space (the text matrix applied), fills in text space under the text
  // rendering matrix: with an identity CTM both land at the same place.
  EXPECT_NEAR(Units(fillRisen.fills[0].y0 - fill.fills[0].y0), 5, 1e-3);
  EXPECT_NEAR(Units(strokeRisen.strokes[0].y0 - stroke.strokes[0].y0), 5, 1e-3);
  EXPECT_NEAR(Units(stroke.strokes[0].y0 - fill.fills[0].y0), 0, 1e-3);
  EXPECT_NEAR(Units(fill.fills[0].x0), 20 + 0.79, 0.1);
}

TEST(TextShow, ShownTextIsMarkedOnlyForNonZeroBytes) {
  TextPage page(kHelvetica);
  ShowTarget zeros, text, array;
  page.Run("BT /H 10 Tf <0000> Tj ET", &zeros);
  page.Run("BT /H 10 Tf <0041> Tj ET", &text);
  page.Run("BT /H 10 Tf [(A)] TJ ET", &array);
  EXPECT_FALSE(zeros.flags & CPDFGRender::kTextShown);
  EXPECT_TRUE(text.flags & CPDFGRender::kTextShown);
  EXPECT_FALSE(array.flags & CPDFGRender::kTextShown);
  EXPECT_FALSE(text.flags & CPDFGRender::kShowing);
}

// A show longer than a batch draws in batches; glyphs outside the clip box are left out of the
// painting modes but every glyph still advances and still joins the text clip.
TEST(TextShow, LongShowsDrawInBatchesAndSkipGlyphsOutsideTheClip) {
  TextPage page(kHelvetica);
  const int64_t n = 3 * CPDFGRender::kGlyphBatch + 10;
  const std::string many = "(" + std::string(static_cast<size_t>(n), 'H') + ")";
  const double advance = 7.22;  // H at 10
  struct Case {
    const char* mode;
    bool clipped;        // a clip box of 0..100 x 0..100 (else none: nothing is left out)
    size_t fills;        // fill calls
    double right;        // right edge of the filled outlines
  } cases[] = {
      {"0 Tr", true, 1, 100 + advance},
      {"0 Tr", false, 4, n * advance},
      {"7 Tr", true, 0, 0},
  };
  for (const Case& c : cases) {
    ShowTarget t;
    if (c.clipped) {
      t.ResetStates = [](CPDFGRender* target) {
        CPDFGRender::BaseResetStates(target);
        target->state->clipBox = CKLRect{0, 0, 100 * kOne, 100 * kOne};
      };
    }
    page.Run(std::string("BT /H 10 Tf 0 50 Td ") + c.mode + " " + many + " Tj ET", &t);
    ASSERT_NE(t.state, nullptr);
    EXPECT_NEAR(Units(t.state->curX), n * advance, 0.01 * n) << c.mode;
    ASSERT_EQ(t.fills.size(), c.fills) << c.mode << c.clipped;
    double right = 0;
    for (const CKLRect& r : t.fills) right = std::max(right, Units(r.x1));
    if (c.fills) {
      EXPECT_NEAR(right, c.right, 2 * advance) << c.mode << c.clipped;
    }
  }
  // The clipping mode keeps every glyph for the clip, across batches, and a first batch of
  // spaces does not mark the text clip empty.
  ShowTarget one, clip, all;
  page.Run("BT /H 10 Tf 7 Tr (H) Tj ET", &one);
  ASSERT_EQ(one.clips.size(), 1u);
  page.Run("BT /H 10 Tf 7 Tr (" + std::string(CPDFGRender::kGlyphBatch, ' ') + "HH) Tj ET", &clip);
  EXPECT_FALSE(clip.state->flags & CPDFGState::kEmptyTextClip);
  ASSERT_EQ(clip.clips.size(), 1u);
  EXPECT_EQ(clip.clips[0], 2 * one.clips[0]);
  page.Run("BT /H 10 Tf 7 Tr " + many + " Tj ET", &all);
  ASSERT_EQ(all.clips.size(), 1u);
  EXPECT_EQ(all.clips[0], n * one.clips[0]);
}

// A font whose decoder reads codes of `width` bytes (0: it consumes nothing), each 1 em wide.
class WideCodeFont : public CPDFFont {
 public:
  explicit WideCodeFont(int32_t width) : CPDFFont(kType1), width_(width) {
    flags |= kFlagLoaded;
    DecodeCharProc = [](CPDFFont* f, const uint8_t* bytes, int64_t, int32_t* consumed, uint32_t* character, char16_t* units,
                        int32_t* count) -> uint32_t {
      *consumed = static_cast<WideCodeFont*>(f)->width_;
      *character = units[0] = bytes[0];
      *count = 1;
      return bytes[0];
    };
    CharWidthProc = [](CPDFFont*, uint32_t, CPDFGlyphWidth* w) {
      *w = CPDFGlyphWidth{kOne, 0, 0, 0};
      return 0;
    };
  }

 private:
  int32_t width_;
};

TEST(TextShow, WordSpacingOnlyForOneByteSpacesAndEveryDecoderMovesOn) {
  struct Case {
    int32_t width;
    const char* text;
    double x;
  } cases[] = {
      {2, "\x20\x20", 10},          // one two-byte code made of spaces: no word spacing
      {1, "\x20\x20", 20 + 2 * 7},  // two one-byte spaces
      {0, "abc", 30},               // consumes nothing: one byte a step, three glyphs
      {2, "abc", 20},               // the last code has one byte left
  };
  for (const Case& c : cases) {
    WideCodeFont font(c.width);
    ShowTarget t;
    t.ResetStates(&t);
    t.state->font = &font;
    t.state->fontSize = 10 * kOne;
    t.state->wordSpacing = 7 * kOne;
    CKLBytes s;
    s.Set(c.text, static_cast<int32_t>(std::string(c.text).size()));
    t.ShowText(&s);
    EXPECT_NEAR(Units(t.state->curX), c.x, 1e-6) << c.width << " " << c.text;
  }
}

const char kType3Font[] =
    "/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
    "/CharProcs << /box 2 0 R /self 3 0 R /leaky 4 0 R >> /Encoding << /Differences [65 /box /self /leaky] >> "
    "/FirstChar 65 /LastChar 67 /Widths [1000 1000 1000] /Resources << /Font << /T3 5 0 R >> >> >>";

std::string ShowStream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

TEST(TextShow, Type3GlyphsRunNestedAndEnd) {
  // The font object itself (5) shows itself from its glyph C.
  std::string font = kType3Font;
  TextPage page(font + " /U 5 0 R",
                {{2, ShowStream("1000 0 d0 0 0 1000 1000 re f")},
                 {3, ShowStream("BT /T3 1 Tf (BBB) Tj ET 0 0 50 50 re f")},
                 {4, ShowStream("q q q 0 0 500 500 re f Q")},
                 {5, std::string(kType3Font).substr(4)}});
  ShowTarget t;
  page.Run("BT /U 20 Tf 1 0 0 1 100 50 Tm (A) Tj ET", &t);
  ASSERT_EQ(t.fills.size(), 1u);
  // The glyph square is 20 units from the glyph origin at (100, 50).
  EXPECT_NEAR(Units(t.fills[0].x0), 100, 1e-3);
  EXPECT_NEAR(Units(t.fills[0].y1), 70, 1e-3);
  EXPECT_NEAR(Units(t.state->curX), 20, 1e-3);
  // B shows B inside itself: the inner show of its own font draws nothing, the rest of B does.
  ShowTarget s;
  page.Run("BT /U 20 Tf (B) Tj ET", &s);
  EXPECT_EQ(s.fills.size(), 1u);
  EXPECT_EQ(s.nestingDepth, 0);
  // q without Q inside a glyph leaves nothing behind.
  ShowTarget q;
  page.Run("BT /U 20 Tf (CC) Tj 3 Tr (C) Tj ET", &q);
  EXPECT_EQ(q.fills.size(), 2u);
  ASSERT_NE(q.state, nullptr);
  EXPECT_EQ(q.state->parent, nullptr);
  EXPECT_NEAR(Units(q.state->curX), 60, 1e-3);
}

}  // namespace
