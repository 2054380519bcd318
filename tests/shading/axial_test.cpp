// Axial shadings: the colour table, the axis parameter of horizontal, vertical and oblique axes
// in fixed point, Extend and Background outside the axis, the coverage rule of the pixel fills.
#include <gtest/gtest.h>

#include "shading/shading_axial.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::Coverage;
using kltest::Dest32;
using kltest::DestGray;
using kltest::Fx;
using kltest::Pack;
using kltest::Pixel;
using kltest::ShadingStore;
using kltest::WithAlpha;

// Red at t = 0 to blue at t = 1.
const std::string kRedToBlue = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";

std::unique_ptr<CPDFShadingAxial> Axial(ShadingStore& store, const std::string& entries) {
  std::unique_ptr<CPDFShading> s = store.Shading(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function " + kRedToBlue + " " + entries + " >>");
  return std::unique_ptr<CPDFShadingAxial>(static_cast<CPDFShadingAxial*>(s.release()));
}

// The table entry the axis parameter s selects (-1 for the Background colour).
int32_t EntryAt(const CPDFShadingAxial& axial, CKLFixed s) {
  const uint8_t* c = axial.ColorAt(s);
  if (c == axial.background) return -1;
  return static_cast<int32_t>((c - axial.table[0]) / 4);
}

int32_t EntryAtPoint(const CPDFShadingAxial& axial, double x, double y) {
  return EntryAt(axial, axial.AxisParameter(Fx(x) - axial.x0, Fx(y) - axial.y0));
}

TEST(AxialTest, TableRunsThroughTheDomain) {
  ShadingStore store;
  std::unique_ptr<CPDFShadingAxial> full = Axial(store, "/Coords [0 0 100 0]");
  EXPECT_EQ(Pack(full->table[0]), 0xFFFF0000u);
  EXPECT_EQ(Pack(full->table[1024]), 0xFF0000FFu);
  EXPECT_EQ(Pack(full->table[512]), 0xFF800080u);
  // Domain [1 2] of a function over [0 2]: entry 0 is the colour at 1, halfway.
  const std::string wide =
      "/Function << /FunctionType 2 /Domain [0 2] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  std::unique_ptr<CPDFShading> whole = store.Shading(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
      "/Domain [0 2] " +
      wide + " >>");
  std::unique_ptr<CPDFShading> half = store.Shading(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
      "/Domain [1 2] " +
      wide + " >>");
  EXPECT_EQ(Pack(static_cast<CPDFShadingAxial*>(half.get())->table[0]),
            Pack(static_cast<CPDFShadingAxial*>(whole.get())->table[512]));
  // A short Domain keeps the default end.
  std::unique_ptr<CPDFShadingAxial> shortDomain = Axial(store, "/Coords [0 0 100 0] /Domain [-1]");
  EXPECT_EQ(shortDomain->t0, Fx(-1));
  EXPECT_EQ(shortDomain->t1, Fx(1));
  // Three single-output functions, one per component.
  std::unique_ptr<CPDFShading> split = store.Shading(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function ["
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] "
      "/C0 [1] /C1 [1] /N 1 >>"
      " << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >>] >>");
  EXPECT_EQ(Pack(static_cast<CPDFShadingAxial*>(split.get())->table[1024]), 0xFFFFFF00u);
  EXPECT_EQ(Pack(static_cast<CPDFShadingAxial*>(split.get())->table[0]), 0xFF00FF00u);
}

TEST(AxialTest, AxisParameterInFixedPoint) {
  ShadingStore store;
  // Horizontal: 1 / dx truncated puts x = 100 just below 1.0 and x = 50 just below 0.5.
  std::unique_ptr<CPDFShadingAxial> horizontal = Axial(store, "/Coords [0 0 100 0]");
  EXPECT_EQ(horizontal->axisKind, CPDFShadingAxial::kHorizontal);
  EXPECT_EQ(horizontal->reciprocal, (int64_t{1} << 52) / Fx(100));
  EXPECT_EQ(horizontal->AxisParameter(Fx(100), 0), Fx(1) - 64);
  EXPECT_EQ(EntryAtPoint(*horizontal, 100, 7), 1023);
  EXPECT_EQ(EntryAtPoint(*horizontal, 50, -3), 511);
  EXPECT_EQ(EntryAt(*horizontal, Fx(1)), 1024);
  EXPECT_EQ(EntryAt(*horizontal, Fx(1) - 1), 1023);
  // Vertical.
  std::unique_ptr<CPDFShadingAxial> vertical = Axial(store, "/Coords [5 10 5 30]");
  EXPECT_EQ(vertical->axisKind, CPDFShadingAxial::kVertical);
  EXPECT_EQ(vertical->AxisParameter(Fx(40), Fx(5)),
            CKLFixed::Mul(Fx(5), (int64_t{1} << 52) / Fx(20)));
  // Oblique and long: the squares are taken of the axis shifted by 8 bits.
  std::unique_ptr<CPDFShadingAxial> oblique = Axial(store, "/Coords [0 0 600 800]");
  EXPECT_EQ(oblique->axisKind, CPDFShadingAxial::kOblique);
  EXPECT_EQ(oblique->precisionShift, 8);
  EXPECT_EQ(oblique->AxisParameter(Fx(600), Fx(800)), Fx(1) - 8);
  EXPECT_EQ(EntryAtPoint(*oblique, 600, 800), 1023);
  EXPECT_EQ(EntryAtPoint(*oblique, 300, 400), 511);
  // Shifts by axis length.
  EXPECT_EQ(Axial(store, "/Coords [0 0 200 100]")->precisionShift, 0);
  EXPECT_EQ(Axial(store, "/Coords [0 0 70000 1]")->precisionShift, 16);
  EXPECT_EQ(Axial(store, "/Coords [0 0 20000000 1]")->precisionShift, 24);
  // A zero-length axis paints entry 0 everywhere.
  std::unique_ptr<CPDFShadingAxial> point = Axial(store, "/Coords [3 3 3 3]");
  EXPECT_EQ(point->axisKind, CPDFShadingAxial::kZeroLength);
  EXPECT_EQ(EntryAtPoint(*point, 500, -20), 0);
}

TEST(AxialTest, OutsideTheAxisExtendOrBackground) {
  ShadingStore store;
  struct Case {
    const char* entries;
    int32_t before, after;  // entries at x = -10 and x = 110 (-1: the Background colour)
    uint32_t background;
  };
  const Case cases[] = {
      {"/Coords [0 0 100 0]", -1, -1, 0},
      {"/Coords [0 0 100 0] /Extend [true true]", 0, 1024, 0},
      {"/Coords [0 0 100 0] /Extend [false true]", -1, 1024, 0},
      {"/Coords [0 0 100 0] /Extend [true]", 0, -1, 0},
      {"/Coords [0 0 100 0] /Background [0 1 0]", -1, -1, 0xFF00FF00},
      {"/Coords [0 0 100 0] /Background [0 1 0] /Extend [true false]", 0, -1, 0xFF00FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    std::unique_ptr<CPDFShadingAxial> axial = Axial(store, c.entries);
    EXPECT_EQ(EntryAtPoint(*axial, -10, 0), c.before);
    EXPECT_EQ(EntryAtPoint(*axial, 110, 0), c.after);
    EXPECT_EQ(Pack(axial->background), c.background);

    // Painted: a row of pixels across the axis under coverage 128 in the middle columns.
    CKLBmp8 coverage = Coverage(120, 1, 128);
    coverage.Row(0)[0] = 255;
    CKLBmp32 dest = Dest32(120, 1);
    ASSERT_EQ(axial->FillBGRA(kltest::Scale(1, 1), -10, 0, coverage, &dest), 1);
    const auto expected = [&](int32_t entry, uint32_t m) {
      const uint32_t color = entry < 0 ? c.background : Pack(axial->table[entry]);
      return WithAlpha(color, (color >> 24) * m / 255);
    };
    EXPECT_EQ(Pixel(dest, 0, 0), expected(c.before, 255));
    EXPECT_EQ(Pixel(dest, 119, 0), expected(EntryAtPoint(*axial, 109, 0), 128));
    EXPECT_EQ(Pixel(dest, 60, 0), expected(EntryAtPoint(*axial, 50, 0), 128));
  }
}

TEST(AxialTest, FillsFollowTheCoverageAndTheMatrix) {
  ShadingStore store;
  std::unique_ptr<CPDFShadingAxial> axial = Axial(store, "/Coords [0 0 100 0] /Extend [true true]");
  // Device pixels of half a unit: device x 100 is shading x 50, at the origin (20, 0).
  const CKLMatrix ctm = kltest::Scale(2, 2);
  CKLBmp8 coverage = Coverage(100, 3);
  coverage.Row(1)[80] = 0;
  CKLBmp32 dest = Dest32(100, 3, 0x33);
  ASSERT_EQ(axial->FillBGRA(ctm, 20, 0, coverage, &dest), 1);
  EXPECT_EQ(Pixel(dest, 80, 0), WithAlpha(Pack(axial->table[EntryAtPoint(*axial, 50, 0)]), 255));
  EXPECT_EQ(Pixel(dest, 80, 1), 0x33333333u);  // coverage 0: untouched
  // The gray destination gets the gray of the same colours.
  CKLBmpGray gray = DestGray(100, 3);
  ASSERT_EQ(axial->FillGray(ctm, 20, 0, coverage, &gray), 1);
  for (int32_t x : {0, 37, 80, 99}) {
    EXPECT_EQ(gray.Row(2)[2 * x], kltest::GrayOf(Pixel(dest, x, 2)));
    EXPECT_EQ(gray.Row(2)[2 * x + 1], 255);
  }
  // A CTM without scale, or bitmaps of different sizes, paint nothing.
  CKLBmp32 other = Dest32(100, 3, 0x11);
  EXPECT_EQ(axial->FillBGRA(CKLMatrix{0, 0, 0, 0, Fx(5), Fx(5)}, 0, 0, coverage, &other), 0);
  CKLBmp32 small = Dest32(99, 3, 0x11);
  EXPECT_EQ(axial->FillBGRA(ctm, 0, 0, coverage, &small), 0);
  EXPECT_EQ(Pixel(other, 5, 1), 0x11111111u);
  EXPECT_EQ(Pixel(small, 5, 1), 0x11111111u);
}

// Pixels take the colour of their own point, whatever their coverage: rows along which the axis
// parameter does not change (a horizontal axis turned upright, a vertical one upright) as well
// as rows along the axis.
TEST(AxialTest, RowsAcrossAndAlongTheAxisTakeTheirPointsColour) {
  ShadingStore store;
  struct Case {
    const char* coords;
    bool horizontal;
    CKLMatrix ctm;
    // The shading coordinate along the axis at device pixel (x, r), from the origin below.
    double (*along)(int32_t x, int32_t r);
  };
  const Case cases[] = {
      {"/Coords [0 0 100 0]", true, CKLMatrix{0, Fx(2), Fx(-2), 0, Fx(300), Fx(10)},
       [](int32_t, int32_t r) { return (r + 4 - 10) / 2.0; }},
      {"/Coords [0 0 0 100]", false, kltest::Scale(2, 2),
       [](int32_t, int32_t r) { return (r + 4) / 2.0; }},
      {"/Coords [0 0 100 0]", true, kltest::Scale(0.25, 2),
       [](int32_t x, int32_t) { return (x + 5) * 4.0; }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CPDFShadingAxial> axial =
        Axial(store, std::string(c.coords) + " /Extend [true false]");
    CKLBmp8 coverage = Coverage(40, 230);
    for (int32_t r = 0; r < 230; ++r) {
      coverage.Row(r)[r % 40] = 0;
      coverage.Row(r)[(r + 7) % 40] = 100;
    }
    CKLBmp32 dest = Dest32(40, 230, 0x33);
    CKLBmpGray gray = DestGray(40, 230);
    ASSERT_EQ(axial->FillBGRA(c.ctm, 5, 4, coverage, &dest), 1);
    ASSERT_EQ(axial->FillGray(c.ctm, 5, 4, coverage, &gray), 1);
    for (int32_t r = 0; r < 230; ++r) {
      for (int32_t x = 0; x < 40; ++x) {
        const double t = c.along(x, r);
        const int32_t entry = EntryAtPoint(*axial, c.horizontal ? t : 0, c.horizontal ? 0 : t);
        const uint32_t m = coverage.Row(r)[x];
        if (m == 0) {
          ASSERT_EQ(Pixel(dest, x, r), 0x33333333u) << c.coords << " " << x << "," << r;
          continue;
        }
        const uint32_t want = entry < 0 ? 0 : WithAlpha(Pack(axial->table[entry]), m);
        ASSERT_EQ(Pixel(dest, x, r), want) << c.coords << " " << x << "," << r;
        ASSERT_EQ(gray.Row(r)[2 * x], kltest::GrayOf(want)) << c.coords << " " << x << "," << r;
        ASSERT_EQ(gray.Row(r)[2 * x + 1], entry < 0 ? 0 : m) << c.coords << " " << x << "," << r;
      }
    }
  }
}

}  // namespace
