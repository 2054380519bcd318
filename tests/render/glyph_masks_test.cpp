// Glyphs drawn from coverage masks against the same glyphs filled as a path: a page shows each
// line twice, once upright (drawn from masks) and once with a shear too small to see (which
// sends it down the path route), 72 points lower, and the two bands must match pixel for pixel
// within the error of placing masks at quarter pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"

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

}  // namespace
