// Glyphs drawn from coverage masks against the same glyphs filled as a path: a page shows each
// line twice, once upright (drawn from masks) and once with a shear too small to see (which
// sends it down the path route), 72 points lower, and the two bands must match pixel for pixel
// within the error of placing masks at quarter pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "core/path.h"
#include "fonts/font_face.h"
#include "fonts/glyph_outline.h"
#include "raster/bitmap.h"
#include "raster/raster.h"
#include "render/painter_target.h"
#include "tests/support/engine_render.h"
#include "tests/support/hand_outline.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::RgbImage;

std::string Stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A 300 x 200 point page that draws `show` (text operators inside BT/ET, in `state`) with its
// text matrix at (x, y) and, 72 points below, sheared by 1/100000.
std::string TwoBands(const std::string& state, const std::string& show, double x, double y) {
  const std::string at = std::to_string(x) + " " + std::to_string(y);
  const std::string below = std::to_string(x) + " " + std::to_string(y - 72);
  const std::string content = "q " + state + " BT 1 0 0 1 " + at + " Tm " + show + " ET BT 1 0 0.00001 1 " + below +
                              " Tm " + show + " ET Q";
  return kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << "
                          "/Font << /H 5 0 R /T 6 0 R >> /ExtGState << /A << /ca 0.5 >> >> >> >>",
                          Stream(content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>"});
}

struct BandDifference {
  int maxDiff = 0;
  double meanDiff = 0;
  int64_t ink = 0;  // pixels of the upper band away from white
};

// The upper 72-point band of the page against the one below it.
BandDifference CompareBands(const RgbImage& image, int dpi) {
  BandDifference d;
  const int shift = 72 * dpi / 72;
  int64_t sum = 0, count = 0;
  for (int y = 0; y + shift < image.height && y < shift + shift / 4; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* a = image.At(x, y);
      const uint8_t* b = image.At(x, y + shift);
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(a[c] - b[c]);
        d.maxDiff = std::max(d.maxDiff, diff);
        sum += diff;
        ++count;
      }
      d.ink += std::min({a[0], a[1], a[2]}) < 200;
    }
  }
  d.meanDiff = count ? static_cast<double>(sum) / count : 0;
  return d;
}

TEST(GlyphMasks, MaskedGlyphsMatchTheirOutlinesFilled) {
  struct Case {
    const char* name;
    std::string state;
    std::string show;
  } cases[] = {
      {"plain", "", "/H 11 Tf (Hamburgefonstiv 0123 glyph masks) Tj"},
      {"italic, spacing and rise", "0.1 0.3 0.8 rg", "/T 15 Tf 0.37 Tc 0 Ts [(Wave) -333 (ry) 120 (AVA)] TJ 3 Ts (up) Tj"},
      // Overlapping glyphs under half alpha paint as one path would, once; a clip edge inside a
      // pixel cuts masks as it cuts paths.
      {"alpha, overlap and clip", "/A gs 0.8 0 0 rg 0 0 151.37 200 re W n", "/H 20 Tf -4 Tc (MMMWWWmmm) Tj"},
      {"scaled", "", "/T 9 Tf 140 Tz (squeezed and stretched) Tj"},
  };
  for (const Case& c : cases) {
    const std::string pdf = TwoBands(c.state, c.show, 10.3, 150.55);
    const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
    for (int dpi : {72, 150}) {
      const std::optional<RgbImage> page = kltest::RenderWithKelvo(bytes, 0, dpi);
      ASSERT_TRUE(page.has_value()) << c.name;
      const BandDifference d = CompareBands(*page, dpi);
      EXPECT_GT(d.ink, 50) << c.name << " at " << dpi;
      EXPECT_LE(d.maxDiff, 64) << c.name << " at " << dpi;
      EXPECT_LE(d.meanDiff, 0.5) << c.name << " at " << dpi;
    }
  }
}

// The glyph's mask as its path makes it: the path OutlineToPath appends, fed to the raster
// through the path feed within the path's pixel box and swept as a show's fill. False when the
// path reaches beyond the masks' bound (four times the largest em), as KLRasterGlyph answers.
bool MaskThroughPath(const CKLGlyphMaskKey& key, CKLBmp8* mask, int32_t* left, int32_t* top) {
  CKLGlyphPath gp;
  gp.scaleX = key.scaleX;
  gp.scaleY = key.scaleY;
  gp.originX = int64_t{key.subX} << 24;
  gp.originY = int64_t{key.subY} << 24;
  OutlineToPath(key.outline, &gp, key.lift);
  *mask = CKLBmp8();
  *left = *top = 0;
  if (gp.path.count < 2) return true;
  const CKLRect& box = gp.path.box;
  const int64_t x0 = KLFloorPixel(box.x0), x1 = KLCeilPixel(box.x1), y0 = KLFloorPixel(box.y0), y1 = KLCeilPixel(box.y1);
  const int64_t reach = 4 * CPDFGRenderPainter::kMaxMaskEm;
  if (x0 < -reach || y0 < -reach || x1 > reach || y1 > reach) return false;
  if (x0 >= x1 || y0 >= y1) return true;
  *mask = CKLBmp8(static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0));
  CKLRaster raster;
  raster.Begin(static_cast<int32_t>(x0 * 128), static_cast<int32_t>(y0 * 128), mask->height);
  raster.ClipColumns(0, mask->width);
  gp.path.FeedRasterizer(&raster);
  raster.sweepMode = 1;
  raster.SweepMask(mask);
  *left = static_cast<int32_t>(x0);
  *top = static_cast<int32_t>(y0);
  return true;
}

// Masks walk a glyph's contours straight into the raster, without its path: each must be the
// mask its path gives, pixel for pixel and in the same place, for real glyphs (quadratic and
// cubic) at every quarter-pixel offset, mirrored, raised, too wide for the summing grid, and for
// outlines that make no path or a degenerate one.
TEST(GlyphMasks, MasksAreTheirGlyphPathsSwept) {
  constexpr int32_t u = 1024;  // 1/16 em
  std::vector<kltest::HandOutline> made = {
      {{{5 * u, 5 * u}}, {1}, {0}},                                          // one point: no path
      {{{0, 0}, {9 * u, 3 * u}}, {1, 1}, {1}},                               // a lone line
      {{{0, 0}, {0, 0}, {9 * u, 0}, {9 * u, 0}, {9 * u, 9 * u}}, {1, 1, 1, 1, 1}, {4}},  // repeated points
      {{{0, 0}, {8 * u, 0}, {8 * u, 8 * u}, {0, 8 * u}}, {0, 0, 0, 0}, {3}},  // all conic
      {{{0, 0}, {8 * u, 0}, {8 * u, 8 * u}}, {1, 1, 2}, {2}},                 // lone cubic control
      // A second contour ending where the first did ends the walk; the third is never drawn.
      {{{0, 0}, {8 * u, 0}, {8 * u, 8 * u}, {u, u}, {2 * u, u}, {2 * u, 2 * u}}, {1, 1, 1, 1, 1, 1}, {2, 2, 5}},
      // Two contours, the first all conic from the midpoint of its ends, the second cubic.
      {{{0, 0}, {8 * u, 0}, {8 * u, 8 * u}, {0, 8 * u}, {2 * u, 2 * u}, {3 * u, 6 * u}, {5 * u, 6 * u}, {6 * u, 2 * u}},
       {0, 0, 0, 0, 1, 2, 2, 1},
       {3, 7}},
      // Three ems wide: past the grid's columns at the larger sizes.
      {{{-16 * u, -2 * u}, {32 * u, -2 * u}, {32 * u, 3 * u}, {-16 * u, 14 * u}}, {1, 1, 1, 1}, {3}},
      // Five ems high: beyond the masks' reach at the larger sizes.
      {{{0, 0}, {4 * u, 0}, {4 * u, 80 * u}}, {1, 1, 1}, {2}},
  };
  std::vector<CKLGlyphOutline> views;
  for (kltest::HandOutline& m : made) views.push_back(m.view());
  std::vector<const CKLGlyphOutline*> outlines;
  for (const CKLGlyphOutline& v : views) outlines.push_back(&v);
  FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  std::vector<CKLFontFace*> faces;
  for (const char* file : {kltest::kDejaVu, "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Italic.otf"}) {
    CKLFontFace* face = CKLFontFace::OpenFile(file, 0, library);
    if (!face || !face->ftFace) {
      if (face) CKLFontFace::Destroy(face);
      continue;
    }
    faces.push_back(face);
    face->SelectUnicode();
    for (const char* c = "gW@&8esc"; *c; ++c) outlines.push_back(face->GetGlyphOutline(face->CharToGlyph(static_cast<uint8_t>(*c))));
  }
  EXPECT_EQ(faces.size(), 2u) << "a font of the test is not installed";
  CKLRaster raster;
  int64_t drawn = 0, refused = 0;
  for (const CKLGlyphOutline* o : outlines) {
    for (const auto& [sx, sy, lift] : std::vector<std::tuple<double, double, int64_t>>{
             {9.7, 9.7, 0}, {20.833, 20.833, 3 * u}, {-20.833, 20.833, 0}, {13.0, -17.5, 0}, {190.0, 190.0, 0}}) {
      for (int32_t sub = 0; sub < 16; ++sub) {
        const CKLGlyphMaskKey key{o, lift, static_cast<int64_t>(sx * kltest::kOne), static_cast<int64_t>(sy * kltest::kOne),
                                  sub & 3, sub >> 2};
        CKLBmp8 mask, expected;
        int32_t left = -1, top = -1, expectedLeft = -1, expectedTop = -1;
        const bool made = KLRasterGlyph(key, raster, &mask, &left, &top);
        ASSERT_EQ(made, MaskThroughPath(key, &expected, &expectedLeft, &expectedTop)) << sx << " " << sub;
        if (!made) {
          ++refused;
          continue;
        }
        ASSERT_EQ(mask.IsUsable(), expected.IsUsable()) << sx << " " << sub;
        EXPECT_EQ(left, expectedLeft);
        EXPECT_EQ(top, expectedTop);
        if (!expected.IsUsable()) continue;
        ASSERT_EQ(mask.width, expected.width);
        ASSERT_EQ(mask.height, expected.height);
        for (int32_t y = 0; y < mask.height; ++y)
          ASSERT_EQ(0, std::memcmp(mask.Row(y), expected.Row(y), static_cast<size_t>(mask.width))) << sx << " " << sub << " row " << y;
        ++drawn;
      }
    }
  }
  EXPECT_GT(drawn, 500);
  EXPECT_GT(refused, 0);
  for (CKLFontFace* face : faces) CKLFontFace::Destroy(face);
  CKLFontFace::ReleaseLibrary(library);
}

}  // namespace
