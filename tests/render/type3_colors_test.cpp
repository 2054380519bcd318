// The colours of Type3 glyphs on whole pages: a glyph declared with d1 is a shape painted in the
// text's colours, whatever colour operators its procedure holds; one declared with d0 paints in
// its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"

namespace {

using kltest::StreamObject;

struct Rgb8 {
  uint8_t r, g, b;
};

const Rgb8 kBlue8{0, 0, 255}, kGreen8{0, 255, 0}, kRed8{255, 0, 0}, kYellow8{255, 255, 0};

std::string Describe(const kltest::RgbImage& image, int x, int y) {
  const uint8_t* p = image.At(x, y);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

std::string Expect(Rgb8 c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

// A 100 x 100 page that shows glyph A of a Type3 font (FontMatrix 0.001, 1000 units wide) at
// size 80 from (10, 10), after `before`; the glyph's procedure is `glyph`.
std::optional<kltest::RgbImage> RenderGlyph(const std::string& before, const std::string& glyph,
                                            const std::string& resources = "", const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /FirstChar 65 "
      "/LastChar 65 /Widths [1000] /Encoding << /Differences [65 /A] >> /CharProcs << /A 6 0 R >> >>",
      StreamObject("", glyph)};
  objects.insert(objects.end(), more.begin(), more.end());
  const std::string pdf = kltest::ContentPagePdf(100, 100, before + " BT /T 80 Tf 10 10 Td (A) Tj ET",
                                                 "/Font << /T 5 0 R >> " + resources, objects);
  return kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72);
}

TEST(Type3Colors, ShapeGlyphsPaintInTheTextColours) {
  // The glyph fills and strokes the square 250..750 of its space: page 30..70, the stroke 8 wide.
  const struct {
    const char* ops;  // after d0 or d1, before the square is painted
    bool shape;       // declared with d1
    Rgb8 fill, stroke;
  } cases[] = {
      {"1 0 0 rg 1 1 0 RG", true, kBlue8, kGreen8},
      {"0.5 g 0.5 G", true, kBlue8, kGreen8},
      {"0 1 1 0 k 0 0 1 0 K", true, kBlue8, kGreen8},
      {"/DeviceRGB cs 1 0 0 sc /DeviceRGB CS 1 1 0 SC", true, kBlue8, kGreen8},
      {"/DeviceRGB cs 1 0 0 scn /DeviceRGB CS 1 1 0 SCN", true, kBlue8, kGreen8},
      {"q 1 0 0 rg 1 1 0 RG Q", true, kBlue8, kGreen8},
      {"1 0 0 rg 1 1 0 RG", false, kRed8, kYellow8},
      {"", false, kBlue8, kGreen8},
  };
  for (const auto& c : cases) {
    const std::string declare = c.shape ? "1000 0 0 0 1000 1000 d1 " : "1000 0 d0 ";
    SCOPED_TRACE(declare + c.ops);
    const auto image = RenderGlyph("0 0 1 rg 0 1 0 RG", declare + c.ops + " 100 w 250 250 500 500 re B");
    ASSERT_TRUE(image);
    EXPECT_EQ(Describe(*image, 50, 50), Expect(c.fill));
    EXPECT_EQ(Describe(*image, 30, 50), Expect(c.stroke));
  }
}

// The glyph: d1, then red, over the whole glyph box, shown in blue.
TEST(Type3Colors, AShapeGlyphThatSetsRedDrawsBlueText) {
  const auto image = RenderGlyph("0 0 1 rg", "1000 0 0 0 1000 1000 d1 1 0 0 rg 0 0 1000 1000 re f");
  ASSERT_TRUE(image);
  EXPECT_EQ(Describe(*image, 50, 50), Expect(kBlue8));
  EXPECT_EQ(Describe(*image, 5, 5), "255,255,255");
}

// Text filled with a coloured tiling pattern: the shape glyph paints with the pattern, whose
// cell keeps the colours its own content sets.
TEST(Type3Colors, APatternCellKeepsItsColoursInAShapeGlyph) {
  const auto image = RenderGlyph("/Pattern cs /P scn", "1000 0 0 0 1000 1000 d1 1 0 0 rg 0 0 1000 1000 re f",
                                 "/Pattern << /P 7 0 R >>",
                                 {StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] "
                                               "/XStep 100 /YStep 100",
                                               "1 1 0 rg 0 0 100 100 re f")});
  ASSERT_TRUE(image);
  EXPECT_EQ(Describe(*image, 50, 50), Expect(kYellow8));
}

}  // namespace
