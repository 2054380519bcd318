// A page rendered in parts, each through the whole render's matrix moved by whole pixels into a
// bitmap of its own size, equals the whole render pixel for pixel: what the parts draw may not
// depend on where the bitmap's edges cut the page, annotations included (a Multiply highlight
// filling its BBox and strokes reaching past theirs), nor shadings, scaled images, transparency
// groups or Type 3 bitmap glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;
// 100 x 40 points at 2.5 pixels a point: annotation edges fall inside pixels.
constexpr int kSplitWidth = 250, kSplitHeight = 100;

std::string AnnotatedPage() {
  const std::string highlight = "1 1 0.6 rg /M gs 10.3 10.1 m 10.3 30.9 l 70.7 30.9 l 70.7 10.1 l h f";
  const std::string ink = "1 w 0 0 1 RG 30.6 20 m 50 40 70 0 90.2 20 c S 31 6 m 89 34 l S";
  return kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 40] /Contents 4 0 R /Annots [5 0 R 7 0 R] >>",
       kltest::StreamObject("", "0.2 0.6 0.3 rg 0 18 100 4.3 re f"),
       "<< /Type /Annot /Subtype /Highlight /Rect [10.3 10.1 70.7 30.9] /AP << /N 6 0 R >> >>",
       kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [10.3 10.1 70.7 30.9] "
                            "/Resources << /ExtGState << /M << /BM /Multiply >> >> >>",
                            highlight),
       "<< /Type /Annot /Subtype /Ink /Rect [30.6 6 90.2 34] /AP << /N 8 0 R >> >>",
       kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [30.6 6 90.2 34]", ink)});
}

// A 100 x 40 page drawing `content` with `resources`; objects from 5 on are `more`.
std::string SplitPage(const std::string& content, const std::string& resources,
                 const std::vector<std::string>& more) {
  return kltest::ContentPagePdf(100, 40, content, resources, more);
}

std::string FunctionShadingPage() {
  return SplitPage(
      "/S sh", "/Shading << /S 5 0 R >>",
      {"<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 40 0 0] /Function 6 0 R >>",
       kltest::StreamObject("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                            "{ 2 copy mul 3 mul 1 exch sub }")});
}

// Circles about one centre.
std::string RadialShadingPage() {
  return SplitPage("/S sh", "/Shading << /S 5 0 R >>",
              {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50.3 19.7 2.1 50.3 19.7 37.3] "
               "/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.1 0] /C1 "
               "[0 0.3 1] /N 1 >> >>"});
}

// Circles about two centres, the larger reaching past the page: the pieces between circles
// cross the bands' edges at shallow angles.
std::string TwoCentreRadialShadingPage() {
  return SplitPage("/S sh", "/Shading << /S 5 0 R >>",
              {"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [20.3 12.7 4.1 71.6 25.2 31.4] "
               "/Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.1 0] /C1 "
               "[0 0.3 1] /N 1 >> >>"});
}

// One Coons patch with bulging sides over most of the page, reaching past its top and bottom: its
// grid quads' edges cross the bands' edges.
std::string CoonsPatchPage() {
  // Points on the 0..255 grid of the Decode ranges below; stream order of a Coons patch.
  const int points[12][2] = {{10, 250}, {60, 10},  {120, 255}, {200, 180}, {230, 150}, {250, 90},
                             {240, 5},  {170, 60}, {90, 0},    {20, 20},   {40, 90},   {5, 170}};
  std::string hex = "00";
  const auto put = [&hex](int v) {
    hex += "0123456789ABCDEF"[(v >> 4) & 15];
    hex += "0123456789ABCDEF"[v & 15];
  };
  for (const auto& q : points) put(q[0]), put(q[1]);
  for (int c : {0xFF2000, 0x10E040, 0x2040FF, 0xF0E010}) put(c >> 16), put(c >> 8), put(c);
  return SplitPage(
      "/S sh", "/Shading << /S 5 0 R >>",
      {kltest::StreamObject("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                            "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 -4 45 0 1 0 1 0 1] "
                            "/Filter /ASCIIHexDecode",
                            hex + ">")});
}

std::string AxialShadingPage() {
  return SplitPage("/S sh", "/Shading << /S 5 0 R >>",
              {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [3.3 1.7 96.1 38.2] "
               "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0.5 0] /C1 [1 0 1] /N 1 >> >>"});
}

// Bits of a size x size 1-bit image: a ring, in hex.
std::string RingMask(int size) {
  std::string hex;
  const int c = size / 2;
  for (int y = 0; y < size; ++y) {
    for (int byte = 0; byte < (size + 7) / 8; ++byte) {
      int bits = 0;
      for (int i = 0; i < 8; ++i) {
        const int x = byte * 8 + i, d = (x - c) * (x - c) + (y - c) * (y - c);
        if (x < size && d < c * c && d > c * c / 4) bits |= 0x80 >> i;
      }
      hex += "0123456789ABCDEF"[bits >> 4];
      hex += "0123456789ABCDEF"[bits & 15];
    }
  }
  return hex + ">";
}

// A 3 x 2 image blown up and a 48 x 48 one shrunk, neither on pixel boundaries.
std::string ScaledImagesPage() {
  std::string big;
  for (int i = 0; i < 48 * 48; ++i)
    big += "0123456789ABCDEF"[(i * 7) % 16], big += "0123456789ABCDEF"[(i * 5) % 16];
  return SplitPage(
      "q 47.3 0 0 31.7 2.2 4.1 cm /A Do Q q 11.3 0 0 9.9 61.7 6.3 cm /B Do Q "
      "q 7.1 0 0 6.7 80.3 23.3 cm /B Do Q",
      "/XObject << /A 5 0 R /B 6 0 R >>",
      {kltest::StreamObject(
           "/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB "
           "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
           "FF0000 00FF00 0000FF 808000 008080 FFFFFF>"),
       kltest::StreamObject(
           "/Type /XObject /Subtype /Image /Width 48 /Height 48 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
           big + ">")});
}

// A 3 x 2 image and a 7 x 10 inline ring mask painted in a colour, both turned by angles that are
// no multiple of 90 degrees.
std::string RotatedImagesPage() {
  return SplitPage(
      "q 30.1 17.3 -11.9 20.6 20.3 3.7 cm /A Do Q "
      "0.8 0.1 0.3 rg q 3.3 -5.9 8.2 4.6 61.7 24.9 cm "
      "BI /W 7 /H 10 /IM true /BPC 1 /D [1 0] /F /AHx ID 387CEEC6C6C6C6EE7C38> EI Q",
      "/XObject << /A 5 0 R >>",
      {kltest::StreamObject(
          "/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB "
          "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
          "FF0000 00FF00 0000FF 808000 008080 FFFFFF>")});
}

// An isolated knockout-free group of overlapping translucent rectangles, drawn at half opacity.
std::string TransparencyGroupPage() {
  return SplitPage("0 0 1 rg 0 0 50 40 re f /H gs /G Do",
              "/XObject << /G 5 0 R >> /ExtGState << /H << /ca 0.5 >> >>",
              {kltest::StreamObject(
                  "/Type /XObject /Subtype /Form /BBox [7.3 3.1 93.7 36.9] "
                  "/Group << /S /Transparency /I true >> /Resources << /ExtGState << /Q << /ca 0.6 "
                  "/BM /Multiply >> >> >>",
                  "1 0 0 rg 10.3 5.2 50.1 20.3 re f /Q gs 0 1 0 rg 30.7 15.1 60.2 20.6 re f")});
}

// Type 3 glyphs drawn as 39 x 39 image masks, enlarged and shrunk.
std::string Type3BitmapGlyphPage() {
  return SplitPage(
      "BT /F 33 Tf 2.3 3.7 Td (a) Tj /F 6.1 Tf 37.1 3.3 Td (aaaaaaaaa) Tj 0.3 1.7 Td (aaaaaaaaa) "
      "Tj "
      "0.2 1.9 Td (aaaaaaaaa) Tj ET",
      "/Font << /F 5 0 R >>",
      {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0] "
       "/CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
       "/Widths [110] /Resources << /XObject << /M 7 0 R >> >> >>",
       kltest::StreamObject("", "110 0 0 0 100 100 d1 100 0 0 100 0 0 cm /M Do"),
       kltest::StreamObject("/Type /XObject /Subtype /Image /Width 39 /Height 39 /ImageMask true "
                            "/BitsPerComponent 1 /Decode [1 0] /Filter /ASCIIHexDecode",
                            RingMask(39))});
}

struct Doc {
  explicit Doc(std::string pdf)
      : bytes(std::move(pdf)),
        stream(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())) {
    ok = doc.Open(&stream, nullptr, 0) == CPDFDoc::KLERR_OK && doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK;
  }
  std::string bytes;
  CKLStreamMemFix stream;
  CPDFDoc doc;
  bool ok = false;
};

// Where the page lies on the pixel grid: its top-left corner moved right and down by a fraction
// of a pixel.
struct Shift {
  int64_t x, y;
};
constexpr Shift kOnGrid{0, 0};
constexpr Shift kOffGrid{0x1234567, 0x2ABCDEF};

// The part of the page from pixel (x, y), width x height pixels, over white.
CKLBmp32 RenderPart(CPDFDoc& doc, int x, int y, int width, int height, Shift shift = kOnGrid) {
  CKLBmp32 out(width, height);
  for (int row = 0; row < height; ++row) std::fill_n(reinterpret_cast<uint32_t*>(out.Row(row)), width, 0xFFFFFFFFu);
  CPDFPageDevice device(&out, 0xFFFFFFFFu);
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);
  CPDFPage* page = doc.GetPage(0);
  int32_t cancel = 0;
  if (page && doc.LoadPageContent(page, &cancel)) {
    const CKLMatrix m{5 * kOne / 2, 0, 0, -5 * kOne / 2, -int64_t{x} * kOne + shift.x,
                      int64_t{kSplitHeight - y} * kOne + shift.y};
    doc.RenderPage(page, &target, m, 1, &cancel);
    doc.UnloadPageContent(page);
  }
  doc.ReleasePage(page);
  return out;
}

uint32_t At(const CKLBmp32& b, int x, int y) { return reinterpret_cast<const uint32_t*>(b.Row(y))[x]; }

// Renders the page in parts of several sizes and expects every pixel to equal the whole render.
void ExpectPartsEqualWhole(CPDFDoc& doc, const CKLBmp32& whole, Shift shift = kOnGrid) {
  // Part sizes: cut across the highlight and the curves, down the stripe, and both at once.
  struct Split {
    int w, h;
  };
  for (const Split split :
       {Split{128, kSplitHeight}, Split{kSplitWidth, 48}, Split{kSplitWidth, 17}, Split{64, 32}, Split{77, 51}}) {
    SCOPED_TRACE(std::to_string(split.w) + " x " + std::to_string(split.h));
    int differing = 0;
    std::string first;
    for (int y0 = 0; y0 < kSplitHeight; y0 += split.h) {
      for (int x0 = 0; x0 < kSplitWidth; x0 += split.w) {
        const int w = std::min(split.w, kSplitWidth - x0), h = std::min(split.h, kSplitHeight - y0);
        const CKLBmp32 part = RenderPart(doc, x0, y0, w, h, shift);
        ASSERT_TRUE(part.IsUsable());
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (At(part, x, y) != At(whole, x0 + x, y0 + y) && differing++ == 0)
              first = std::to_string(x0 + x) + "," + std::to_string(y0 + y);
      }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
  }
}

TEST(SplitRender, AnnotatedPartsEqualTheWholeRender) {
  Doc d(AnnotatedPage());
  ASSERT_TRUE(d.ok);
  const CKLBmp32 whole = RenderPart(d.doc, 0, 0, kSplitWidth, kSplitHeight);
  ASSERT_TRUE(whole.IsUsable());
  // The highlight is blue-free yellow multiplied over white, the stripe green: both show.
  EXPECT_EQ(At(whole, 60, 35), 0xFFFFFF99u);
  ExpectPartsEqualWhole(d.doc, whole);
}

TEST(SplitRender, DrawingKindsPartsEqualTheWholeRender) {
  struct Kind {
    const char* name;
    std::string pdf;
  };
  const Kind kinds[] = {{"function shading", FunctionShadingPage()},
                        {"concentric radial shading", RadialShadingPage()},
                        {"two-centre radial shading", TwoCentreRadialShadingPage()},
                        {"Coons patch mesh", CoonsPatchPage()},
                        {"axial shading", AxialShadingPage()},
                        {"scaled images", ScaledImagesPage()},
                        {"rotated image", RotatedImagesPage()},
                        {"transparency group", TransparencyGroupPage()},
                        {"Type 3 bitmap glyphs", Type3BitmapGlyphPage()}};
  for (const Kind& kind : kinds) {
    Doc d(kind.pdf);
    ASSERT_TRUE(d.ok);
    // The page on whole pixels, and off them: parts then share the translation's fraction.
    for (const Shift shift : {kOnGrid, kOffGrid}) {
      SCOPED_TRACE(std::string(kind.name) + (shift.x ? ", off the pixel grid" : ""));
      const CKLBmp32 whole = RenderPart(d.doc, 0, 0, kSplitWidth, kSplitHeight, shift);
      ASSERT_TRUE(whole.IsUsable());
      // Something was drawn: the page is not all white.
      bool drawn = false;
      for (int y = 0; y < kSplitHeight && !drawn; ++y)
        for (int x = 0; x < kSplitWidth && !drawn; ++x) drawn = At(whole, x, y) != 0xFFFFFFFFu;
      EXPECT_TRUE(drawn);
      ExpectPartsEqualWhole(d.doc, whole, shift);
    }
  }
}

}  // namespace
