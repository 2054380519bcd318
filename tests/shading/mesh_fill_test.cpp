// Filling the mesh shadings: Gouraud colours across triangles and patch grids, alpha from the
// coverage, the subdivision of Coons and tensor patches, and the work bound of one fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shading/shading_patch.h"
#include "shading/shading_triangle.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::BitWriter;
using kltest::Coverage;
using kltest::Dest32;
using kltest::DestGray;
using kltest::Fx;
using kltest::Pixel;
using kltest::ShadingStore;

// 8-bit coordinates over [0 255] and 8-bit RGB.
const char* kEntries =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 "
    "0 1]";

std::unique_ptr<CPDFShading> Mesh(ShadingStore& store, int type, const std::string& entries,
                                  const BitWriter& data) {
  store.AddStream(1, "/ShadingType " + std::to_string(type) + " " + kEntries + " " + entries,
                  data.Bytes());
  return store.Shading("1 0 R");
}

void Triangle(BitWriter& w, int x0, int y0, int x1, int y1, int x2, int y2, uint32_t c0,
              uint32_t c1, uint32_t c2) {
  for (const auto& [x, y, c] :
       {std::tuple{x0, y0, c0}, std::tuple{x1, y1, c1}, std::tuple{x2, y2, c2}})
    w.Put(0, 8).Put(x, 8).Put(y, 8).Put(c >> 16, 8).Put((c >> 8) & 255, 8).Put(c & 255, 8);
}

TEST(MeshFillTest, OneColourTrianglePaintsThatColourOpaque) {
  ShadingStore store;
  BitWriter w;
  Triangle(w, 2, 2, 60, 4, 10, 40, 0x336699, 0x336699, 0x336699);
  std::unique_ptr<CPDFShading> s = Mesh(store, 4, "/BitsPerFlag 8", w);
  CKLBmp8 coverage = Coverage(64, 48);
  coverage.Row(10)[12] = 100;
  CKLBmp32 dest = Dest32(64, 48);
  ASSERT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  int painted = 0;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const uint32_t p = Pixel(dest, x, y);
      if (p >> 24) {
        ++painted;
        ASSERT_EQ(p & 0xFFFFFF, 0x336699u) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(painted, 700);  // about half of 58 x 38
  // Geometry fills keep full coverage opaque and take the smaller of alpha and coverage.
  EXPECT_EQ(Pixel(dest, 10, 10), 0xFF336699u);
  EXPECT_EQ(Pixel(dest, 12, 10), 0x64336699u);
  EXPECT_EQ(Pixel(dest, 50, 40), 0u);
  // The gray destination gets the gray of the colour.
  CKLBmpGray gray = DestGray(64, 48);
  ASSERT_EQ(s->FillGray(kltest::Scale(1, 1), 0, 0, coverage, &gray), 1);
  EXPECT_EQ(gray.Row(10)[20], kltest::GrayOf(0x336699));
  EXPECT_EQ(gray.Row(10)[21], 255);
}

// Colours interpolate linearly: along the bottom edge of a red-to-blue triangle the red falls
// and the blue rises from left to right.
TEST(MeshFillTest, ColoursInterpolateAcrossTheTriangle) {
  ShadingStore store;
  BitWriter w;
  Triangle(w, 0, 0, 200, 0, 0, 200, 0xFF0000, 0x0000FF, 0xFF0000);
  std::unique_ptr<CPDFShading> s = Mesh(store, 4, "/BitsPerFlag 8", w);
  const CKLBmp8 coverage = Coverage(200, 4);
  CKLBmp32 dest = Dest32(200, 4);
  ASSERT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  int lastRed = 256;
  for (int32_t x = 0; x < 190; x += 10) {
    const uint32_t p = Pixel(dest, x, 2);
    const int red = (p >> 16) & 255, blue = p & 255;
    EXPECT_LE(red, lastRed);
    EXPECT_NEAR(red + blue, 255, 3) << x;
    EXPECT_NEAR(blue, x * 255 / 200, 4) << x;
    lastRed = red;
  }
}

TEST(MeshFillTest, EmptyMeshes) {
  ShadingStore store;
  store.AddStream(1, std::string("/ShadingType 4 /BitsPerFlag 8 ") + kEntries, "\x03\x03");
  store.AddStream(2, std::string("/ShadingType 6 /BitsPerFlag 8 ") + kEntries, "\x03");
  std::unique_ptr<CPDFShading> triangles = store.Shading("1 0 R");
  std::unique_ptr<CPDFShading> patches = store.Shading("2 0 R");
  const CKLBmp8 coverage = Coverage(8, 8);
  // No triangles: nothing written. No patches: the destination is cleared.
  CKLBmp32 a = Dest32(8, 8, 0x22), b = Dest32(8, 8, 0x22);
  EXPECT_EQ(triangles->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &a), 0);
  EXPECT_EQ(Pixel(a, 3, 3), 0x22222222u);
  EXPECT_EQ(patches->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &b), 0);
  EXPECT_EQ(Pixel(b, 3, 3), 0u);
}

// One patch with its four corners at (x0, y0), (x0, y1), (x1, y1), (x1, y0) and straight sides.
CPDFCoonsPatch SquareCoons(double x0, double y0, double x1, double y1) {
  CPDFCoonsPatch p{};
  const auto lerp = [](double a, double b, int k) { return a + (b - a) * k / 3; };
  for (int k = 0; k < 4; ++k) {
    p.points[k] = CKLPoint{Fx(x0), Fx(lerp(y0, y1, k))};             // p00 .. p03
    p.points[3 + k] = CKLPoint{Fx(lerp(x0, x1, k)), Fx(y1)};         // p03 .. p33
    p.points[6 + k] = CKLPoint{Fx(x1), Fx(lerp(y1, y0, k))};         // p33 .. p30
    p.points[(9 + k) % 12] = CKLPoint{Fx(lerp(x1, x0, k)), Fx(y0)};  // p30 .. p00
  }
  return p;
}

TEST(MeshFillTest, PatchSubdivision) {
  // Coons: one step per 4 pixels of curve box, at most 256.
  EXPECT_EQ(CPDFShadingCoons::SubdivCount(SquareCoons(0, 0, 40, 0.0001), kltest::Scale(1, 1), true),
            10);
  // The side curves (p00 to p30, p03 to p33) run along x here, the top and bottom along y.
  EXPECT_EQ(CPDFShadingCoons::SubdivCount(SquareCoons(0, 0, 30, 10), kltest::Scale(1, 1), true), 8);
  EXPECT_EQ(CPDFShadingCoons::SubdivCount(SquareCoons(0, 0, 30, 10), kltest::Scale(1, 1), false),
            3);
  EXPECT_EQ(CPDFShadingCoons::SubdivCount(SquareCoons(0, 0, 30, 10), kltest::Scale(2, 2), false),
            5);
  EXPECT_EQ(CPDFShadingCoons::SubdivCount(SquareCoons(0, 0, 2000, 1), kltest::Scale(1, 1), true),
            256);
  EXPECT_EQ(CPDFShadingCoons::SubdivCount(SquareCoons(0, 0, 0, 0), kltest::Scale(1, 1), true), 0);

  // Tensor: 1, 8 or 16 steps by the corners' device extent; 1 for an axis-parallel rectangle.
  const auto tensor = [](double w, double h, bool bulge) {
    CPDFTensorPatch p{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) p.points[4 * i + j] = CKLPoint{Fx(w * i / 3), Fx(h * j / 3)};
    if (bulge) p.points[1].x = Fx(-w / 5);  // p01 off the side: no longer a rectangle
    return p;
  };
  struct Case {
    double w, h;
    bool bulge;
    int32_t steps;
  };
  for (const Case& c : {Case{5, 0.9, true, 1}, Case{100, 30, true, 16}, Case{60, 30, true, 8},
                        Case{2000, 2000, false, 1}, Case{60, 30, false, 1}}) {
    EXPECT_EQ(CPDFShadingTensor::StepCount(tensor(c.w, c.h, c.bulge), kltest::Scale(1, 1)), c.steps)
        << c.w << " x " << c.h << (c.bulge ? " bulging" : "");
  }
}

// The boundary curves of a straight-sided patch, sampled through the CTM, lie evenly along its
// sides (within the unit the integer blend truncates) and end exactly at its corners.
TEST(MeshFillTest, CoonsEdgesAreSampledInDeviceSpace) {
  CPDFShadingCoons::Edges edges;
  CPDFShadingCoons::SampleEdges(SquareCoons(0, 0, 30, 12), 6, 3, kltest::Scale(2, 2), &edges);
  const auto expectAt = [](const CKLPoint& got, double x, double y, bool end) {
    const int64_t slack = end ? 0 : 1;
    EXPECT_NEAR(got.x, Fx(x), slack) << x << ", " << y;
    EXPECT_NEAR(got.y, Fx(y), slack) << x << ", " << y;
  };
  for (int k = 0; k <= 6; ++k) {
    const bool end = k == 0 || k == 6;
    expectAt(edges.left[k], 10 * k, 0, end);    // p00 to p30
    expectAt(edges.right[k], 10 * k, 24, end);  // p03 to p33
  }
  for (int k = 0; k <= 3; ++k) {
    const bool end = k == 0 || k == 3;
    expectAt(edges.top[k], 0, 8 * k, end);      // p00 to p03
    expectAt(edges.bottom[k], 60, 8 * k, end);  // p30 to p33
  }
}

// A patch whose corners share a colour paints that colour only, whatever its curves.
TEST(MeshFillTest, OneColourPatches) {
  for (int type : {6, 7}) {
    SCOPED_TRACE(type);
    ShadingStore store;
    BitWriter w;
    w.Put(0, 8);
    const int points[16][2] = {{10, 10},   {0, 60},    {20, 120},  {10, 170}, {60, 200}, {120, 150},
                               {170, 180}, {160, 120}, {190, 50},  {170, 5},  {110, 40}, {60, 0},
                               {60, 60},   {60, 120},  {120, 110}, {110, 60}};
    for (int k = 0; k < (type == 6 ? 12 : 16); ++k) w.Put(points[k][0], 8).Put(points[k][1], 8);
    for (int c = 0; c < 4; ++c) w.Put(0x20, 8).Put(0xA0, 8).Put(0x60, 8);
    std::unique_ptr<CPDFShading> s = Mesh(store, type, "/BitsPerFlag 8", w);
    const CKLBmp8 coverage = Coverage(200, 200);
    CKLBmp32 dest = Dest32(200, 200);
    ASSERT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
    int painted = 0;
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 200; ++x)
        if (Pixel(dest, x, y) >> 24) {
          ++painted;
          ASSERT_EQ(Pixel(dest, x, y) & 0xFFFFFF, 0x20A060u);
        }
    EXPECT_GT(painted, 15000);
    EXPECT_EQ(Pixel(dest, 90, 100), 0xFF20A060u);
  }
}

// Triangles that each cover the whole destination: painting stops once the fill's work is
// spent, a few hundred passes over the destination, so the later (blue) half never shows.
TEST(MeshFillTest, WorkBoundEndsOverlappingMeshes) {
  ShadingStore store;
  BitWriter w;
  constexpr int kTriangles = 40000;
  for (int i = 0; i < kTriangles; ++i) {
    const uint32_t c = i < kTriangles / 2 ? 0xFF0000 : 0x0000FF;
    Triangle(w, 0, 0, 255, 0, 0, 255, c, c, c);
  }
  std::unique_ptr<CPDFShading> s = Mesh(store, 4, "/BitsPerFlag 8", w);
  ASSERT_EQ(static_cast<CPDFShadingFreeForm*>(s.get())->triangles.Count(), kTriangles);
  const CKLBmp8 coverage = Coverage(64, 64);
  CKLBmp32 dest = Dest32(64, 64);
  ASSERT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  EXPECT_EQ(Pixel(dest, 2, 2), 0xFFFF0000u);
}

// A mesh of many small triangles drawn small (a thumbnail, or a clip that keeps a corner):
// triangles outside the destination or its coverage cost little work, so the one triangle that
// shows, the last of 100,000, is painted.
TEST(MeshFillTest, TrianglesLeftOutDoNotEndTheFill) {
  ShadingStore store;
  BitWriter w;
  // A strip of 99,999 triangles, each sharing an edge with the one before, in [100 255] x
  // [0 255]: to the right of the destination or over its uncovered half.
  Triangle(w, 100, 0, 100, 255, 101, 0, 0xFF0000, 0xFF0000, 0xFF0000);
  for (int i = 1; i < 99999; ++i) {
    const int x = 100 + (i + 1) / 2 % 155, y = i % 2 == 0 ? 0 : 255;
    w.Put(1, 8).Put(x, 8).Put(y, 8).Put(255, 8).Put(0, 8).Put(0, 8);
  }
  Triangle(w, 0, 0, 40, 0, 0, 40, 0x0000FF, 0x0000FF, 0x0000FF);
  std::unique_ptr<CPDFShading> s = Mesh(store, 4, "/BitsPerFlag 8", w);
  ASSERT_EQ(static_cast<CPDFShadingFreeForm*>(s.get())->triangles.Count(), 100000);
  // The destination's right half shows nothing.
  CKLBmp8 coverage = Coverage(128, 16);
  for (int32_t y = 0; y < 16; ++y) std::memset(coverage.Row(y) + 64, 0, 64);
  CKLBmp32 dest = Dest32(128, 16);
  ASSERT_EQ(s->FillBGRA(kltest::Scale(1, 1), 0, 0, coverage, &dest), 1);
  EXPECT_EQ(Pixel(dest, 2, 2), 0xFF0000FFu);
  EXPECT_EQ(Pixel(dest, 100, 2), 0u);
}

}  // namespace
