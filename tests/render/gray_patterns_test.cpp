// Shadings and patterns on the gray target, which paints soft masks: the seven shading types
// under sh and through a shading pattern, tiling patterns run per tile and stamped, and stamps
// counted in a group's shape.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "content/color_space.h"
#include "content/resources.h"
#include "raster/bitmap.h"
#include "render/gray_target.h"
#include "shading/pattern.h"
#include "shading/shading.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::BitWriter;
using kltest::Fx;

constexpr int kWidth = 36, kHeight = 30;

// A gray layer and the target painting into it, user space on the pixels.
struct PatternLayer {
  explicit PatternLayer(int32_t width = kWidth, int32_t height = kHeight) : bitmap(width, height) {
    bitmap.ClearPixels();
    target.bitmap = &bitmap;
    target.ResetClip();
  }
  int Gray(int x, int y) const { return bitmap.Row(y)[x * 2]; }
  int Alpha(int x, int y) const { return bitmap.Row(y)[x * 2 + 1]; }

  CKLBmpGray bitmap;
  CPDFGRenderGray target;
};

// Mesh entries: 8-bit flags, coordinates and gray, decoded as they are.
const char kMesh[] =
    "/ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1] ";

// A vertex or point of the meshes below: gray 255 x / 36, which every interpolation keeps.
BitWriter& Point(BitWriter& w, int x, int y) { return w.Put(x, 8).Put(y, 8); }
int GrayAt(int x) { return (255 * x + 18) / 36; }

// A patch over the whole layer with straight edges: its colour is linear in x.
std::string Patch(bool tensor) {
  BitWriter w;
  w.Put(0, 8);
  const int left[][2] = {{0, 0}, {0, 10}, {0, 20}, {0, 30}, {12, 30}, {24, 30},
                         {36, 30}, {36, 20}, {36, 10}, {36, 0}, {24, 0}, {12, 0}};
  for (const auto& p : left) Point(w, p[0], p[1]);
  if (tensor) {
    const int inner[][2] = {{12, 10}, {12, 20}, {24, 20}, {24, 10}};
    for (const auto& p : inner) Point(w, p[0], p[1]);
  }
  for (int x : {0, 0, 36, 36}) w.Put(GrayAt(x), 8);
  return w.Bytes();
}

std::string Triangles() {
  BitWriter w;
  const int v[][2] = {{0, 0}, {36, 0}, {0, 30}, {36, 0}, {36, 30}, {0, 30}};
  for (const auto& p : v) Point(w.Put(0, 8), p[0], p[1]).Put(GrayAt(p[0]), 8);
  return w.Bytes();
}

std::string Lattice() {
  BitWriter w;
  const int v[][2] = {{0, 0}, {36, 0}, {0, 30}, {36, 30}};
  for (const auto& p : v) Point(w, p[0], p[1]).Put(GrayAt(p[0]), 8);
  return w.Bytes();
}

struct ShadingCase {
  const char* name;
  std::string value;    // the shading; "1 0 R" when it is the stream below
  std::string entries;  // object 1, a stream: the mesh, or the function of type 1
  std::string data;
  // Expected at a pixel's top-left corner, where the pixel-mapped types sample; the meshes'
  // own tessellation places their colours within a pixel's step.
  std::function<double(double x, double y)> gray;
  int tolerance;
};

std::vector<ShadingCase> SevenTypes() {
  const auto linear = [](double x, double) { return 255.0 * x / kWidth; };
  const auto radial = [](double x, double y) { return 255.0 * std::min(1.0, std::hypot(x, y - 15) / kWidth); };
  const std::string mesh = "1 0 R";
  return {
      {"function-based",
       "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1] /Matrix [36 0 0 30 0 0] /Function 1 0 R >>",
       "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{pop}", linear, 1},
      {"axial",
       "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 36 0] /Function << /FunctionType 2 /Domain [0 1] "
       "/C0 [0] /C1 [1] /N 1 >> >>",
       "", "", linear, 1},
      {"radial",
       "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 15 0 0 15 36] /Extend [false true] /Function << "
       "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>",
       "", "", radial, 1},
      {"free-form triangles", mesh, std::string("/ShadingType 4 /BitsPerFlag 8 ") + kMesh, Triangles(), linear, 8},
      {"lattice", mesh, std::string("/ShadingType 5 /VerticesPerRow 2 ") + kMesh, Lattice(), linear, 8},
      {"Coons patch", mesh, std::string("/ShadingType 6 /BitsPerFlag 8 ") + kMesh, Patch(false), linear, 8},
      {"tensor patch", mesh, std::string("/ShadingType 7 /BitsPerFlag 8 ") + kMesh, Patch(true), linear, 8},
  };
}

// Each type drawn by sh fills the layer with its colours, opaque; through a shading pattern it
// paints the same inside the filled path only.
TEST(GrayPatterns, SevenShadingTypesPaintTheirGrays) {
  for (const ShadingCase& c : SevenTypes()) {
    SCOPED_TRACE(c.name);
    kltest::ShadingStore store;
    if (!c.entries.empty()) store.AddStream(1, c.entries, c.data);
    std::unique_ptr<CPDFShading> shading = store.Shading(c.value);
    ASSERT_TRUE(shading);
    PatternLayer sh;
    sh.target.DrawShading(shading.get());
    for (int y : {3, 15, 26}) {
      for (int x : {2, 10, 18, 26, 33}) {
        EXPECT_NEAR(sh.Gray(x, y), c.gray(x, y), c.tolerance) << x << ", " << y;
        EXPECT_GE(sh.Alpha(x, y), 254) << x << ", " << y;
      }
    }

    std::unique_ptr<CPDFPattern> pattern = store.Pattern("<< /PatternType 2 /Shading " + c.value + " >>");
    ASSERT_TRUE(pattern);
    PatternLayer fill;
    fill.target.state->fillPattern = pattern.get();
    CKLPath square;
    square.AddRect(CKLRect{Fx(8), Fx(8), Fx(20), Fx(20)});
    fill.target.FillPathOp(&fill.target, &square, 1, 0);
    for (int x : {8, 13, 19}) {
      EXPECT_NEAR(fill.Gray(x, 10), c.gray(x, 10), c.tolerance) << x;
      EXPECT_GE(fill.Alpha(x, 10), 254) << x;
    }
    EXPECT_EQ(fill.Alpha(5, 10), 0);
    EXPECT_EQ(fill.Alpha(10, 22), 0);
  }
}

// Inside a soft mask a shading pattern's ExtGState is left out: both peers paint a mask of such a
// pattern at full alpha (fixture "shading pattern with an ExtGState in a luminosity mask" of the
// shading conformance test). The page applies it.
TEST(GrayPatterns, ShadingPatternsLeaveTheirExtGStateOut) {
  kltest::ShadingStore store;
  std::unique_ptr<CPDFPattern> pattern =
      store.Pattern("<< /PatternType 2 /ExtGState << /ca 0.5 /BM /Multiply >> /Shading << /ShadingType 2 "
                    "/ColorSpace /DeviceGray /Coords [0 0 36 0] /Function << /FunctionType 2 /Domain [0 1] "
                    "/C0 [1] /C1 [1] /N 1 >> >> >>");
  ASSERT_TRUE(pattern);
  PatternLayer layer;
  layer.target.state->fillPattern = pattern.get();
  CKLPath square;
  square.AddRect(CKLRect{Fx(8), Fx(8), Fx(20), Fx(20)});
  layer.target.FillPathOp(&layer.target, &square, 1, 0);
  EXPECT_EQ(layer.Gray(12, 12), 255);
  EXPECT_EQ(layer.Alpha(12, 12), 255);
  EXPECT_EQ(layer.target.state->fillAlpha, 255);
}

TEST(GrayPatterns, ShFadesByTheFillAlpha) {
  kltest::ShadingStore store;
  std::unique_ptr<CPDFShading> shading =
      store.Shading("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 36 0] /BBox [4 4 12 12] "
                    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> >>");
  PatternLayer layer;
  const CKLFixed half = Fx(0.5);
  layer.target.SetFillAlpha(&half);
  layer.target.DrawShading(shading.get());
  EXPECT_EQ(layer.Gray(8, 8), 255);
  EXPECT_EQ(layer.Alpha(8, 8), (129 * 255) >> 8);
  EXPECT_EQ(layer.Alpha(2, 8), 0);
  EXPECT_EQ(layer.Alpha(8, 13), 0);
}

// With overprint simulated, sh over an opaque backdrop keeps the darker gray; without, it
// replaces the backdrop.
TEST(GrayPatterns, ShDarkensUnderFillOverprint) {
  kltest::ShadingStore store;
  std::unique_ptr<CPDFShading> shading =
      store.Shading("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 36 0] /Background [0.8] "
                    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0.8] /C1 [0.8] /N 1 >> >>");
  for (bool overprint : {false, true}) {
    PatternLayer layer;
    layer.target.state->fillSpace = &g_PDFCSDeviceGray;
    const CPDFColor dark{{100, 0, 0, 0}};
    layer.target.SetFillColor(&layer.target, &dark);
    CKLPath all;
    all.AddRect(CKLRect{0, 0, Fx(kWidth), Fx(kHeight)});
    layer.target.FillPathOp(&layer.target, &all, 1, 0);
    if (overprint) {
      layer.target.flags |= CPDFGRender::kOverprintSim;
      layer.target.state->flags |= CPDFGState::kFillOverprint;
    }
    layer.target.DrawShading(shading.get());
    EXPECT_NEAR(layer.Gray(10, 10), overprint ? 100 : 204, 1) << overprint;
    EXPECT_EQ(layer.target.flags & CPDFGRenderGray::kOverprintDarken, 0u);
  }
}

// A cell that runs /G gs once per run and paints a square in the lower left of its tile.
std::string CountingCell(int paintType, int tilingType) {
  return "/PatternType 1 /PaintType " + std::to_string(paintType) + " /TilingType " +
         std::to_string(tilingType) +
         " /BBox [0 0 6 6] /XStep 6 /YStep 6 /Resources << /ExtGState << /G << /LW 1 >> >> >>";
}

int Runs(const CPDFPatTiling& p) { return p.resources->FindExtGState("G")->uses; }

// Tiling patterns run their cell per tile up to 16 tiles; beyond, a cell that stays upright is
// rendered once and stamped, whatever its TilingType. Either way the squares land with the
// cell's gray, or for an uncoloured pattern with the fill's, faded by the fill alpha. Stamps
// count in the shape of a group that keeps one.
TEST(GrayPatterns, TilingPatternsPerTileAndStamped) {
  struct Case {
    int paintType, tilingType;
    double fillAlpha;
    int top;  // of the painted area: 0 covers 6 x 5 tiles, 18 only 6 x 2
    int runs, gray, alpha;
  };
  const Case cases[] = {
      {1, 1, 1, 18, 12, 76, 255},   // per tile, red as gray
      {1, 1, 0.5, 18, 12, 76, 128}, // per tile at the fill alpha
      {1, 1, 1, 0, 1, 76, 255},     // stamped
      {1, 3, 1, 0, 1, 76, 255},
      {1, 3, 0.5, 0, 1, 76, 128},   // stamps faded by the fill alpha
      {2, 3, 1, 0, 1, 128, 255},    // uncoloured: the fill's gray
      {2, 1, 1, 18, 12, 128, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.paintType) + "/" + std::to_string(c.tilingType) + " at " +
                 std::to_string(c.fillAlpha) + " from " + std::to_string(c.top));
    kltest::ShadingStore store;
    // An uncoloured cell sets no colour of its own.
    store.AddStream(1, CountingCell(c.paintType, c.tilingType),
                    c.paintType == 1 ? "/G gs 1 0 0 rg 0 0 3 3 re f" : "/G gs 0 0 3 3 re f");
    std::unique_ptr<CPDFPattern> p = store.Pattern("1 0 R");
    ASSERT_TRUE(p && p->patternType == CPDFPattern::kTiling);
    p->Load();
    PatternLayer layer;
    CKLBmp8 shape(kWidth, kHeight, (kWidth + 3) & ~3);
    layer.target.shape = &shape;
    layer.target.state->fillSpace = &g_PDFCSDeviceGray;
    const CPDFColor gray{{128, 0, 0, 0}};
    layer.target.SetFillColor(&layer.target, &gray);
    const CKLFixed alpha = Fx(c.fillAlpha);
    layer.target.SetFillAlpha(&alpha);
    layer.target.state->fillPattern = p.get();
    CKLPath area;
    area.AddRect(CKLRect{0, Fx(c.top), Fx(36), Fx(30)});
    layer.target.FillPathOp(&layer.target, &area, 1, 0);
    EXPECT_EQ(Runs(static_cast<CPDFPatTiling&>(*p)), c.runs);
    for (int x : {1, 13, 31}) {
      EXPECT_EQ(layer.Gray(x, 25), c.gray) << x;
      EXPECT_EQ(layer.Alpha(x, 25), c.alpha) << x;
      EXPECT_EQ(shape.Row(25)[x], c.alpha) << x;
      EXPECT_EQ(layer.Alpha(x + 3, 28), 0) << x;
      EXPECT_EQ(shape.Row(28)[x + 3], 0) << x;
    }
  }
}

// A sparse cell, upright or skewed, stamped in parts around its paint: the pixels of a run per
// tile where the steps are whole pixels.
TEST(GrayPatterns, SparseCellsStampedAsRunPerTile) {
  const char* const matrices[] = {"/Matrix [1.5 0 0 1.5 2 1]", "/Matrix [2 1 0 2 0.3 0.7]"};
  for (const char* matrix : matrices) {
    SCOPED_TRACE(matrix);
    kltest::ShadingStore store;
    store.AddStream(1,
                    std::string("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [-2 -2 40 30] /XStep 10 /YStep 10 ") +
                        matrix,
                    "0.2 g 1 1 4 4 re f 0.6 g 2 9 m 9 2 l 8 1 l h f");
    std::unique_ptr<CPDFPattern> p = store.Pattern("1 0 R");
    ASSERT_TRUE(p && p->patternType == CPDFPattern::kTiling);
    p->Load();
    auto* tiling = static_cast<CPDFPatTiling*>(p.get());
    const uint8_t color[4] = {0, 0, 0, 255};
    const CKLRect area{0, 0, Fx(90), Fx(80)};
    PatternLayer stamped(90, 80), runEach(90, 80);
    stamped.target.FillPattern(tiling, area, area, color);
    runEach.target.CPDFGRender::FillPattern(tiling, area, area, color);
    // A layer's alpha composites rounded where a path's coverage does not: at most 2 apart.
    int painted = 0;
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 90; ++x) {
        ASSERT_NEAR(stamped.Gray(x, y), runEach.Gray(x, y), 2) << x << "," << y;
        ASSERT_NEAR(stamped.Alpha(x, y), runEach.Alpha(x, y), 2) << x << "," << y;
        painted += stamped.Alpha(x, y) != 0;
      }
    }
    EXPECT_GT(painted, 1000);
  }
}

}  // namespace
