// Radial shadings: the 256-entry tables, concentric circles painted pixel by pixel from the
// distance to the centre, and circles with two centres cut into quadrilaterals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "shading/pixel_fill.h"
#include "shading/shading_radial.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::Coverage;
using kltest::Dest32;
using kltest::DestGray;
using kltest::Fx;
using kltest::Pixel;
using kltest::ShadingStore;
using kltest::WithAlpha;

const std::string kGrayRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

std::unique_ptr<CPDFShadingRadial> Radial(
    ShadingStore& store, const std::string& entries, const std::string& space = "/DeviceRGB",
    const std::string& function =
        "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>") {
  std::unique_ptr<CPDFShading> s = store.Shading("<< /ShadingType 3 /ColorSpace " + space +
                                                 " /Function " + function + " " + entries + " >>");
  return std::unique_ptr<CPDFShadingRadial>(static_cast<CPDFShadingRadial*>(s.release()));
}

TEST(RadialTest, TableRunsThroughTheDomain) {
  ShadingStore store;
  std::unique_ptr<CPDFShadingRadial> r = Radial(store, "/Coords [0 0 0 0 0 10]");
  EXPECT_EQ(r->table[0], 0xFFFF0000u);
  EXPECT_EQ(r->table[255], 0xFF0000FFu);
  EXPECT_EQ(r->table[128], 0xFF7F0080u);
}

// Circle 0 of radius 0 and circle 1 of radius 100 around one centre, one unit a pixel.
TEST(RadialTest, ConcentricCirclesByDistance) {
  ShadingStore store;
  struct Case {
    const char* extend;
    int32_t beyond;  // entry at distance 120, -1: transparent
  };
  for (const Case& c : {Case{"", -1}, Case{"/Extend [false true]", 255}}) {
    SCOPED_TRACE(c.extend);
    std::unique_ptr<CPDFShadingRadial> r =
        Radial(store, std::string("/Coords [0 0 0 0 0 100] ") + c.extend, "/DeviceGray", kGrayRamp);
    // Pixels along the row through the centre: distance = x.
    const CKLBmp8 coverage = Coverage(121, 1);
    CKLBmp32 dest = Dest32(121, 1);
    ASSERT_EQ(r->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
    // The truncated 1 / (r1 - r0) puts distance 50 just below 0.5.
    EXPECT_EQ(Pixel(dest, 50, 0), WithAlpha(r->table[127], 255));
    EXPECT_EQ(Pixel(dest, 25, 0), WithAlpha(r->table[64], 255));
    EXPECT_EQ(Pixel(dest, 100, 0), WithAlpha(r->table[255], 255));
    EXPECT_EQ(Pixel(dest, 0, 0), WithAlpha(r->table[0], 255));
    EXPECT_EQ(Pixel(dest, 120, 0), c.beyond < 0 ? 0u : WithAlpha(r->table[c.beyond], 255));

    // Off the axes the distance is the hypotenuse: (30, 40) lies at 50, like (50, 0).
    const CKLBmp8 one = Coverage(1, 1);
    CKLBmp32 pixel = Dest32(1, 1);
    r->FillBGRA(kltest::Scale(1, 1), 30, 40, one, &pixel);
    EXPECT_EQ(Pixel(pixel, 0, 0), Pixel(dest, 50, 0));

    // The gray fill honours Extend in the concentric case too.
    CKLBmpGray gray = DestGray(121, 1);
    r->FillGray(kltest::Scale(1, 1), 0, 0, coverage, &gray);
    EXPECT_EQ(gray.Row(0)[2 * 120 + 1], c.beyond < 0 ? 0 : 255);
    EXPECT_EQ(gray.Row(0)[2 * 50], kltest::GrayOf(r->table[127]));
  }
}

TEST(RadialTest, ConcentricEdgeCases) {
  ShadingStore store;
  // Equal radii: nothing to paint, but the fill counts as done.
  std::unique_ptr<CPDFShadingRadial> flat =
      Radial(store, "/Coords [5 5 10 5 5 10] /Extend [true true]");
  const CKLBmp8 coverage = Coverage(16, 16);
  CKLBmp32 dest = Dest32(16, 16, 0x44);
  EXPECT_EQ(flat->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  EXPECT_EQ(Pixel(dest, 5, 5), 0x44444444u);

  // Inside circle 0 (s < 0): Background when given, transparent otherwise, entry 0 with Extend.
  struct Case {
    const char* entries;
    uint32_t inside;
  };
  std::unique_ptr<CPDFShadingRadial> ring = Radial(store, "/Coords [0 0 10 0 0 20]");
  for (const Case& c :
       {Case{"/Coords [0 0 10 0 0 20]", 0u},
        Case{"/Coords [0 0 10 0 0 20] /Background [0 1 0]", WithAlpha(0xFF00FF00u, 255)},
        Case{"/Coords [0 0 10 0 0 20] /Extend [true false]", WithAlpha(ring->table[0], 255)}}) {
    SCOPED_TRACE(c.entries);
    std::unique_ptr<CPDFShadingRadial> r = Radial(store, c.entries);
    CKLBmp32 out = Dest32(1, 1);
    r->FillBGRA(kltest::Scale(1, 1), 3, 4, Coverage(1, 1), &out);
    EXPECT_EQ(Pixel(out, 0, 0), c.inside);
  }
}

// Circles below the fixed-point unit, or reaching far beyond the page, paint what their geometry
// gives. Radii of 1e-9 and 2e-9 read as 0: the circles, whose centres lie 1e-6 apart, enclose
// nothing, and nothing is painted, extended or not. Circle 1 of radius 1e9 around the page's
// centre leaves every pixel of the page next to circle 0, in the first entry (C0), not the last.
TEST(RadialTest, CirclesBelowTheUnitOrFarBeyondThePage) {
  ShadingStore store;
  std::unique_ptr<CPDFShadingRadial> tiny =
      Radial(store, "/Coords [100 100 0.000000001 100.000001 100 0.000000002] /Extend [true true]");
  std::unique_ptr<CPDFShadingRadial> huge =
      Radial(store, "/Coords [100 100 0 100 100 1000000000] /Extend [true true]");
  const CKLBmp8 coverage = Coverage(200, 200);
  CKLBmp32 colour = Dest32(200, 200);
  CKLBmpGray gray = DestGray(200, 200);
  tiny->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &colour);
  tiny->FillGray(kltest::Scale(1, 1), 0, 0, coverage, &gray);
  int32_t painted = 0;
  for (int32_t y = 0; y < 200; ++y) {
    for (int32_t x = 0; x < 200; ++x) painted += Pixel(colour, x, y) != 0 || gray.Row(y)[2 * x + 1] != 0;
  }
  EXPECT_EQ(painted, 0);

  huge->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &colour);
  int32_t other = 0;
  for (int32_t y = 0; y < 200; ++y) {
    for (int32_t x = 0; x < 200; ++x) other += Pixel(colour, x, y) >> 24 == 0 || WithAlpha(Pixel(colour, x, y), 255) != WithAlpha(huge->table[0], 255);
  }
  EXPECT_EQ(other, 0);
}

// Concentric colours of whole runs of points must be ColorAt's, point for point: circles
// growing and shrinking, radii from a hundredth to a million units, spans so short that the
// parameter's product leaves every usual form, each Extend, a Background; points near and far,
// on the axes, where the distance less r0 reaches the bounds of the product's forms, and at
// every angle right next to the distances where the colour changes, where one rounding of the
// distance or the parameter more or less shows.
TEST(RadialTest, ConcentricRowsMatchPointByPoint) {
  ShadingStore store;
  const char* const coords[] = {
      "/Coords [0 0 0 0 0 100]",    "/Coords [0 0 0.5 0 0 0.25]", "/Coords [3 4 10 3 4 2]",
      "/Coords [0 0 -5 0 0 7]",     "/Coords [0 0 0 0 0 1e-5]",   "/Coords [0 0 1e6 0 0 2e6]",
      "/Coords [0 0 0 0 0 0.125]",  "/Coords [0 0 0 0 0 16]",     "/Coords [0 0 0 0 0 8]",
      "/Coords [0 0 40 0 0 10]",    "/Coords [0 0 0 0 0 200000]", "/Coords [0 0 0.01 0 0 0.02]",
  };
  const char* const extras[] = {"", "/Extend [true false]", "/Extend [false true] /Background [0.5]",
                                "/Extend [true true]"};
  uint64_t seed = 12345;
  const auto next = [&] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>(seed >> 1);
  };
  // A gray ramp: every table entry differs, the blue byte is the index. One colour throughout
  // as well: the circles' colour everywhere with both ends extended, else not outside them.
  const std::string oneGray = "<< /FunctionType 2 /Domain [0 1] /C0 [0.25] /C1 [0.25] /N 1 >>";
  for (const char* c : coords) {
    for (const char* e : extras) {
      for (const std::string& function : {kGrayRamp, oneGray}) {
        SCOPED_TRACE(std::string(c) + " " + e + " " + function);
        std::unique_ptr<CPDFShadingRadial> r = Radial(store, std::string(c) + " " + e, "/DeviceGray", function);
        std::vector<CKLFixed> points;
        const auto add = [&](int64_t x, int64_t y) {
          points.push_back(x);
          points.push_back(y);
        };
        // Distances less r0 at the bounds of 32.0 and 65536.0, either side.
        for (const int64_t bound : {int64_t{1} << 31, int64_t{1} << 42}) {
          for (const int64_t offset : {-1, 0, 1}) {
            for (const int64_t edge : {bound + offset, -bound + offset}) {
              const int64_t d = KLWrapAdd(r->r0, edge);
              if (d >= 0) add(d, 0);
              if (d >= 0) add(0, -d);
            }
          }
        }
        for (const int64_t v : {int64_t{0}, int64_t{1} << 50, (int64_t{1} << 50) - 1, INT64_MIN, INT64_MAX}) {
          add(v, 0);
          add(0, v);
          add(v, v);
        }
        // Points of every magnitude, some on an axis, in no order.
        for (int32_t i = 0; i < 600; ++i) {
          const int bits = 20 + static_cast<int>(next() % 44);
          int64_t x = next() >> (63 - bits), y = next() >> (63 - bits);
          if (next() & 1) x = -x;
          if (next() & 1) y = -y;
          if (i % 17 == 0) x = 0;
          if (i % 19 == 0) y = 0;
          add(x, y);
        }
        // The first distance along the x axis whose entry reaches k, between the radii, and
        // points at that distance and a few roundings of it either side, at several angles.
        const int64_t near = std::max<int64_t>(0, std::min(r->r0, r->r1)), far = std::max(r->r0, r->r1);
        const auto entry = [&](int64_t d) {
          uint8_t bgra[4];
          r->ColorAt(d, 0, bgra);
          return r->r1 > r->r0 ? bgra[0] : 255 - bgra[0];
        };
        for (int32_t k = 1; k < 256; k += 3) {
          int64_t lo = near, hi = far;
          if (entry(hi) < k) continue;
          while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (entry(mid) >= k) hi = mid;
            else lo = mid + 1;
          }
          const int64_t step = std::max<int64_t>(1, lo >> 23);
          for (int32_t a = 0; a < 5; ++a) {
            const double angle = 0.3 + 1.3 * a;
            for (int64_t delta = -3; delta <= 3; ++delta) {
              const double d = static_cast<double>(lo + delta * step);
              add(std::llround(d * std::cos(angle)), std::llround(d * std::sin(angle)));
            }
          }
        }
        const int32_t total = static_cast<int32_t>(points.size() / 2);
        for (int32_t start = 0; start < total;) {
          // Runs of every length up to the most ColorRow takes.
          const int32_t n = std::min(total - start, 1 + start % CPDFShadingRadial::kRowPoints);
          uint8_t row[4 * CPDFShadingRadial::kRowPoints];
          r->ColorRow(points.data() + 2 * start, n, row);
          for (int32_t i = 0; i < n; ++i) {
            const CKLFixed x = points[2 * (start + i)], y = points[2 * (start + i) + 1];
            uint8_t one[4];
            r->ColorAt(x, y, one);
            ASSERT_EQ(kltest::Pack(row + 4 * i), kltest::Pack(one)) << static_cast<int64_t>(x) << ", " << static_cast<int64_t>(y);
          }
          start += n;
        }
      }
    }
  }
}

// Concentric fills on both kinds of destination give every pixel what painting it point by
// point through ColorAt gives: rotated and scaled, at device offsets that cut the circles
// anywhere, under a clip with holes and partial values, over a destination that held something.
TEST(RadialTest, ConcentricFillsMatchPointByPoint) {
  ShadingStore store;
  struct PointByPoint {
    const CPDFShadingRadial* shading;
    void ColorAt(CKLFixed x, CKLFixed y, uint8_t bgra[4]) const { shading->ColorAt(x, y, bgra); }
  };
  struct Placement {
    CKLMatrix ctm;
    int32_t originX, originY, width, height;
  };
  const Placement placements[] = {
      {kltest::Scale(1, 1), -60, -60, 121, 119},
      {CKLMatrix{kltest::Fx(0.9), kltest::Fx(0.5), kltest::Fx(-0.45), kltest::Fx(1.1), kltest::Fx(41.3), kltest::Fx(-7.9)}, -11, -53, 131, 117},
      {kltest::Scale(2.0833333, -2.0833333, 0.25, 1650), 33, 1500, 213, 151},
      {kltest::Scale(1e-3, 1e-3, 7.5, 9.5), 0, 0, 17, 19},
      {kltest::Scale(150, 150, 400, 300), 250, 150, 301, 299},
  };
  // Ramps, and one colour throughout, which with both ends extended is every pixel's.
  const std::string rgbRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  const std::string orange = "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.65 0] /C1 [1 0.65 0] /N 1 >>";
  const std::pair<const char*, std::string> cases[] = {
      {"/Coords [0 0 0 0 0 50]", rgbRamp},
      {"/Coords [20 -10 45 20 -10 5] /Extend [true false]", rgbRamp},
      {"/Coords [0 0 3 0 0 90] /Extend [false true] /Background [0 0 1]", rgbRamp},
      {"/Coords [0.5 0.5 0 0.5 0.5 0.7] /Extend [true true]", rgbRamp},
      {"/Coords [0.5 0.5 0 0.5 0.5 0.7] /Extend [true true]", orange},
      {"/Coords [0 0 3 0 0 90] /Extend [true false]", orange},
  };
  for (const auto& [entries, function] : cases) {
    std::unique_ptr<CPDFShadingRadial> r = Radial(store, entries, "/DeviceRGB", function);
    const CKLMatrix toCentre{CKLFixed::kOne, 0, 0, CKLFixed::kOne, KLWrapNeg(r->x0), KLWrapNeg(r->y0)};
    for (const Placement& p : placements) {
      SCOPED_TRACE(std::string(entries) + " " + function + " at " + std::to_string(p.originX) + ", " + std::to_string(p.originY));
      CKLBmp8 clip = Coverage(p.width, p.height);
      for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
          if ((x / 5 + y / 3) % 4 == 0) clip.Row(y)[x] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
          if ((x + 2 * y) % 13 == 0) clip.Row(y)[x] = 0;  // single holes between whole pixels
        }
      }
      CKLBmp32 rows = Dest32(p.width, p.height, 0x5A), points = Dest32(p.width, p.height, 0x5A);
      CKLBmpGray grayRows = DestGray(p.width, p.height, 0x5A), grayPoints = DestGray(p.width, p.height, 0x5A);
      ASSERT_EQ(r->FillBGRA(p.ctm, p.originX, p.originY, clip, &rows), 1);
      ASSERT_EQ(r->FillGray(p.ctm, p.originX, p.originY, clip, &grayRows), 1);
      const PointByPoint shader{r.get()};
      kl_shading::PixelFill<kl_shading::PointMode::kSummed>(shader, p.ctm, toCentre, p.originX, p.originY, clip, &points);
      kl_shading::PixelFill<kl_shading::PointMode::kSummed>(shader, p.ctm, toCentre, p.originX, p.originY, clip, &grayPoints);
      for (int32_t y = 0; y < p.height; ++y) {
        ASSERT_EQ(std::memcmp(rows.Row(y), points.Row(y), static_cast<size_t>(4 * p.width)), 0) << "row " << y;
        ASSERT_EQ(std::memcmp(grayRows.Row(y), grayPoints.Row(y), static_cast<size_t>(2 * p.width)), 0) << "row " << y;
      }
    }
  }
}

TEST(RadialTest, TwoCentreStepCounts) {
  ShadingStore store;
  // The circles' box is 11 x 6 device pixels, then 2200 x 1200 and 110 x 60.
  std::unique_ptr<CPDFShadingRadial> r = Radial(store, "/Coords [2 5 3 8 5 2]");
  EXPECT_EQ(r->StepCount(kltest::Scale(1, 1)), 32);
  EXPECT_EQ(r->StepCount(kltest::Scale(200, 200)), 512);
  EXPECT_EQ(r->StepCount(kltest::Scale(10, 10)), 85);
}

// Circle 0 about (40, 50) of radius 5 inside the cone to circle 1 about (80, 50) of radius 25:
// the apex lies at x = 30. Pixels along the row y = 50.
TEST(RadialTest, TwoCentresWithExtensions) {
  ShadingStore store;
  struct Case {
    const char* extend;
    int32_t nearApex;  // entry at x = 32 (-1: transparent)
    int32_t beyond;    // entry at x = 110
  };
  for (const Case& c :
       {Case{"", -1, -1}, Case{"/Extend [true false]", 0, -1},
        Case{"/Extend [false true]", -1, 255}, Case{"/Extend [true true]", 0, 255}}) {
    SCOPED_TRACE(c.extend);
    std::unique_ptr<CPDFShadingRadial> r =
        Radial(store, std::string("/Coords [40 50 5 80 50 25] ") + c.extend);
    const CKLBmp8 coverage = Coverage(120, 100);
    CKLBmp32 dest = Dest32(120, 100);
    ASSERT_EQ(r->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
    // Unpainted pixels have alpha 0 (the sweeps may leave colour bytes there).
    EXPECT_EQ(c.nearApex < 0 ? Pixel(dest, 32, 50) >> 24 : Pixel(dest, 32, 50),
              c.nearApex < 0 ? 0u : r->table[0]);
    EXPECT_EQ(c.beyond < 0 ? Pixel(dest, 110, 50) >> 24 : Pixel(dest, 110, 50),
              c.beyond < 0 ? 0u : r->table[255]);
    EXPECT_EQ(Pixel(dest, 10, 50) >> 24, 0u);  // behind the apex
    // Inside: opaque at full coverage (the minimum of 255 and the coverage).
    EXPECT_EQ(Pixel(dest, 80, 50) >> 24, 255u);
    EXPECT_EQ(Pixel(dest, 104, 50), r->table[255]);
    // The gray fill gives the gray of the same pixels, extensions included and without seams
    // between the quadrilaterals. A gray fill of its own, blending each quadrilateral by its
    // coverage and leaving Extend out, would lose the extensions of a soft mask's gradient that
    // both peers keep (fixture "luminosity mask of an extended two-centre radial" of the
    // shading conformance test).
    CKLBmpGray gray = DestGray(120, 100);
    ASSERT_EQ(r->FillGray(kltest::Scale(1, 1), 0, 0, coverage, &gray), 1);
    for (int32_t y = 30; y < 70; y += 3) {
      for (int32_t x = 0; x < 120; x += 2) {
        const uint32_t p = Pixel(dest, x, y);
        ASSERT_EQ(gray.Row(y)[2 * x + 1], p >> 24) << x << ", " << y;
        if (p >> 24) {
          ASSERT_EQ(gray.Row(y)[2 * x], kltest::GrayOf(p)) << x << ", " << y;
        }
      }
    }
  }
}

// Circles whose radius runs from 7 to -296624 between centres about 200 units apart: the strips
// between them, carried past the destination, fold over themselves after the cuts, which leave
// more vertices than a convex piece would. Only circles next to circle 0 pass through the
// destination, which takes its colour. These are the numbers the file that found it was drawn
// with while an exponent read as three tokens (its "-1e7 65 189 -296624 1077025127 83" as -1, a
// keyword and 7, ...); read as written, its circles lie ten million units to the left and a
// billion up, and nothing reaches the destination, as both peers draw it.
TEST(RadialTest, TwoCentresFarApartFoldTheirStrips) {
  ShadingStore store;
  const CKLBmp8 coverage = Coverage(130, 130);
  std::unique_ptr<CPDFShadingRadial> r = Radial(store, "/Coords [-1 0 7 65 189 -296624]");
  CKLBmp32 dest = Dest32(130, 130);
  ASSERT_EQ(r->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  for (int32_t y = 0; y < 130; ++y) {
    for (int32_t x = 0; x < 130; ++x) ASSERT_EQ(Pixel(dest, x, y), r->table[0]) << x << ", " << y;
  }

  std::unique_ptr<CPDFShadingRadial> written = Radial(store, "/Coords [-1e7 65 189 -296624 1077025127 83]");
  CKLBmp32 far = Dest32(130, 130);
  ASSERT_EQ(written->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &far), 1);
  for (int32_t y = 0; y < 130; ++y) {
    for (int32_t x = 0; x < 130; ++x) ASSERT_EQ(Pixel(far, x, y), 0u) << x << ", " << y;
  }
}

// Circles of one radius sweep a tube; Extend carries it on along the axis both ways.
TEST(RadialTest, TwoCentresOfEqualRadius) {
  ShadingStore store;
  struct Case {
    const char* extend;
    int32_t behind, beyond;  // entries at x = 10 and x = 90 on the axis (-1: transparent)
  };
  for (const Case& c : {Case{"", -1, -1}, Case{"/Extend [true false]", 0, -1}, Case{"/Extend [true true]", 0, 255}}) {
    SCOPED_TRACE(c.extend);
    std::unique_ptr<CPDFShadingRadial> tube =
        Radial(store, std::string("/Coords [30 50 10 70 50 10] ") + c.extend, "/DeviceGray", kGrayRamp);
    const CKLBmp8 coverage = Coverage(100, 100);
    CKLBmp32 dest = Dest32(100, 100);
    ASSERT_EQ(tube->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
    EXPECT_EQ(c.behind < 0 ? Pixel(dest, 10, 50) >> 24 : Pixel(dest, 10, 50),
              c.behind < 0 ? 0u : tube->table[c.behind]);
    EXPECT_EQ(c.beyond < 0 ? Pixel(dest, 90, 50) >> 24 : Pixel(dest, 90, 50),
              c.beyond < 0 ? 0u : tube->table[c.beyond]);
    EXPECT_EQ(Pixel(dest, 50, 55) >> 24, 255u);
    EXPECT_EQ(Pixel(dest, 10, 70) >> 24, 0u);  // beside the tube
    EXPECT_EQ(Pixel(dest, 90, 35) >> 24, 0u);
  }
}

// A pixel takes the largest parameter of the circles through its centre. With circles of radius
// 10 about (30 + 40 t, 50), the centre of pixel (65, 50) lies on the circles t = 0.64 and
// t = 1.14: the first without Extend, the extension's entry 255 with it. With circle 0 a point
// on circle 1 (the apex there), the inside of circle 1 keeps its gradient while the extension
// fills the half-plane round it: pixel (40, 50) lies on t = 0.49, (20, 50) on t = 0.74, (10, 10)
// on t = 1.16, and nothing right of the apex is painted.
TEST(RadialTest, TwoCentresPaintTheLargestParameterOnTop) {
  ShadingStore store;
  struct Case {
    const char* entries;
    int x, y;
    int gray;  // -1: transparent
  };
  for (const Case& c : {Case{"/Coords [30 50 10 70 50 10]", 65, 50, 163},
                        Case{"/Coords [30 50 10 70 50 10] /Extend [false true]", 65, 50, 255},
                        Case{"/Coords [80 50 0 40 50 40] /Extend [true true]", 40, 50, 126},
                        Case{"/Coords [80 50 0 40 50 40] /Extend [true true]", 20, 50, 190},
                        Case{"/Coords [80 50 0 40 50 40] /Extend [true true]", 10, 10, 255},
                        Case{"/Coords [80 50 0 40 50 40] /Extend [true true]", 95, 50, -1}}) {
    SCOPED_TRACE(std::string(c.entries) + " at " + std::to_string(c.x) + ", " + std::to_string(c.y));
    std::unique_ptr<CPDFShadingRadial> r = Radial(store, c.entries, "/DeviceGray", kGrayRamp);
    const CKLBmp8 coverage = Coverage(100, 100);
    CKLBmp32 dest = Dest32(100, 100);
    ASSERT_EQ(r->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
    const uint32_t p = Pixel(dest, c.x, c.y);
    if (c.gray < 0) {
      EXPECT_EQ(p >> 24, 0u);
    } else {
      EXPECT_EQ(p >> 24, 255u);
      EXPECT_NEAR(static_cast<int>(p & 0xFF), c.gray, 3);
    }
  }
}

TEST(RadialTest, TwoCentresOverABackground) {
  ShadingStore store;
  // What the circles leave gets the Background; the coverage still limits the alpha.
  std::unique_ptr<CPDFShadingRadial> backed =
      Radial(store, "/Coords [30 50 10 70 50 10] /Background [0 1 0]");
  CKLBmp8 half = Coverage(100, 100, 200);
  CKLBmp32 out = Dest32(100, 100);
  ASSERT_EQ(backed->FillBGRA(kltest::Scale(1, 1), 0, 0, half, &out), 1);
  EXPECT_EQ(Pixel(out, 5, 5), 0xC800FF00u);
  EXPECT_EQ(Pixel(out, 50, 50) >> 24, 200u);
  EXPECT_NE(Pixel(out, 50, 50) & 0xFFFFFF, 0x00FF00u);
}

// Two-centre fills leave out the rows of a piece whose pixels later pieces all paint opaque:
// every byte must be what painting each piece in order gives. Circles concentric-like (centres a
// hair apart), touching, one inside the other, disjoint and of one radius, each with and without
// Extend, under a clip mask with holes and partial values, through scaled, rotated and skewed
// matrices at odd device offsets, over a destination that held something.
TEST(RadialTest, TwoCentresSkipNothingVisible) {
  ShadingStore store;
  // Black and white bands, 32 of them: neighbouring pieces differ, so that a blend or a piece
  // misplaced shows.
  store.AddStream(1, "/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ 32 mul cvi 2 mod }");
  struct Placement {
    CKLMatrix ctm;
    int32_t originX, originY, width, height;
  };
  const auto check = [&](const std::string& entries, const Placement& p) {
    SCOPED_TRACE(entries + " at " + std::to_string(p.originX) + ", " + std::to_string(p.originY));
    std::unique_ptr<CPDFShadingRadial> r = Radial(store, entries, "/DeviceGray", "1 0 R");
    ASSERT_NE(r->table[0], r->table[8]);
    // A clip with holes and partly covered pixels.
    CKLBmp8 clip = Coverage(p.width, p.height);
    for (int32_t y = 0; y < p.height; ++y) {
      for (int32_t x = 0; x < p.width; ++x) {
        if ((x / 9 + y / 7) % 5 == 0) clip.Row(y)[x] = static_cast<uint8_t>((x * 37 + y * 11) & 254);
      }
    }
    CKLBmp32 every = Dest32(p.width, p.height, 0x5A), skipping = Dest32(p.width, p.height, 0x5A);
    ASSERT_EQ(r->FillBGRA(p.ctm, p.originX, p.originY, clip, &every, false), 1);
    ASSERT_EQ(r->FillBGRA(p.ctm, p.originX, p.originY, clip, &skipping, true), 1);
    for (int32_t y = 0; y < p.height; ++y) {
      ASSERT_EQ(std::memcmp(every.Row(y), skipping.Row(y), static_cast<size_t>(4 * p.width)), 0) << "row " << y;
    }
  };
  const char* const coords[] = {
      "/Coords [50 50 10 50.01 50 40]",  // centres a hair apart
      "/Coords [40 50 10 60 50 30]",     // circle 0 touches circle 1 from inside
      "/Coords [45 52 8 55 48 35]",      // one inside the other
      "/Coords [30 50 12 70 45 20]",     // disjoint
      "/Coords [30 40 15 70 60 15]",     // one radius
      "/Coords [35 50 20 65 50 20]",     // one radius along a row
      "/Coords [70 50 30 40 55 5]",      // shrinking
      "/Coords [40 50 0 60 50 30]",      // circle 0 a point
  };
  const char* const extends[] = {"", "/Extend [true false]", "/Extend [false true]", "/Extend [true true]"};
  const Placement placements[] = {
      {kltest::Scale(1, 1), 0, 0, 100, 100},
      {kltest::Scale(1.37, -1.37, 3.3, 141.7), 7, 13, 97, 83},
      {CKLMatrix{kltest::Fx(0.9), kltest::Fx(0.5), kltest::Fx(-0.45), kltest::Fx(1.1), kltest::Fx(41.3), kltest::Fx(-7.9)}, -11, 5, 121, 117},
      {kltest::Scale(2.0833333, 2.0833333, -0.5, 0.25), 33, 41, 149, 151},
  };
  for (const char* c : coords) {
    for (const char* e : extends) {
      for (const Placement& p : placements) check(std::string(c) + " " + e, p);
    }
  }
  // A tube of circles along a row at 150 dpi: its flattest pieces, near the top and bottom of the
  // circles, cross rows by a subpixel and blend, some over pixels no later piece paints opaque.
  // (The scale of 150 dpi as a single-precision number.)
  const double dpi150 = 2.0833332538604736;
  check("/Coords [395 237 65 475 237 65] /Extend [true true]", {kltest::Scale(dpi150, dpi150), 658, 131, 517, 454});
  check("/Coords [375 637 40 505 637 40] /Extend [true true]", {kltest::Scale(dpi150, dpi150, 0, -1170), 658, 0, 517, 453});
}

}  // namespace
