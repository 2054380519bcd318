// Mesh shadings filled on the RGBA target: where the fill needs no layer they paint straight
// into the page surface, pixel for pixel as through a layer; without memory for a layer a page
// of them still paints.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "raster/bmp_device.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "shading/pattern.h"
#include "shading/shading.h"
#include "tests/render/failing_alloc.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::BitWriter;
using kltest::Fx;

constexpr int kMeshWidth = 40, kMeshHeight = 30;

// A page device whose surface holds a backdrop of every alpha, and a target painting into it.
struct MeshSurface {
  MeshSurface() : output(kMeshWidth, kMeshHeight), device(&output, 0xFFFFFFFF) {
    CKLBmp32& surface = device.device.surface;
    for (int y = 0; y < kMeshHeight; ++y) {
      for (int x = 0; x < kMeshWidth; ++x) {
        const uint32_t alpha = (x * 37 + y * 11) % 256;
        reinterpret_cast<uint32_t*>(surface.Row(y))[x] = alpha << 24 | (x * 5) << 16 | (y * 7) << 8 | 0x40;
      }
    }
    target.SetDevice(&device.device);
  }
  uint32_t At(int x, int y) const { return reinterpret_cast<const uint32_t*>(device.device.surface.Row(y))[x]; }

  CKLBmp32 output;
  CPDFPageDevice device;
  CPDFGRenderRGBA target;
};

// The page blit under another name: the target then paints every shading through a layer.
void LayerBlit(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source) { CKLBmpDevice::Blit(d, x, y, source); }

// A fully transparent pixel shows nothing, whatever its colour bytes hold.
uint32_t Shown(uint32_t pixel) { return pixel >> 24 ? pixel : 0; }

// Mesh entries: 8-bit flags, coordinates and components, DeviceRGB; the meshes end inside pixels.
const char kMeshShading[] =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [1.3 38.7 1.6 28.6 0 1 0 1 0 1] ";

BitWriter& MeshPoint(BitWriter& w, int x, int y) { return w.Put(x * 255 / 40, 8).Put(y * 255 / 30, 8); }
BitWriter& Color(BitWriter& w, int r, int g, int b) { return w.Put(r, 8).Put(g, 8).Put(b, 8); }

// Two patches side by side whose shared edge bends: the seam crosses pixels.
std::string Patches(bool tensor) {
  BitWriter w;
  const int first[][2] = {{0, 0}, {0, 10}, {0, 20}, {0, 30}, {8, 30}, {16, 30},
                          {22, 30}, {26, 20}, {14, 10}, {22, 0}, {14, 0}, {7, 0}};
  const int second[][2] = {{30, 30}, {35, 30}, {40, 30}, {40, 20}, {40, 10}, {40, 0}, {32, 0}, {28, 0}};
  w.Put(0, 8);
  for (const auto& p : first) MeshPoint(w, p[0], p[1]);
  if (tensor) {
    const int inner[][2] = {{6, 10}, {6, 20}, {14, 20}, {12, 10}};
    for (const auto& p : inner) MeshPoint(w, p[0], p[1]);
  }
  Color(Color(Color(Color(w, 255, 0, 0), 0, 255, 0), 0, 0, 255), 255, 255, 0);
  // Continues across the first patch's edge p30-p33.
  w.Put(tensor ? 0 : 2, 8);
  if (tensor) {
    // A tensor patch of its own sharing no edge, over the other half.
    const int own[][2] = {{22, 0}, {22, 10}, {22, 20}, {22, 30}, {30, 30}, {35, 30},
                          {40, 30}, {40, 20}, {40, 10}, {40, 0}, {32, 0}, {28, 0}};
    for (const auto& p : own) MeshPoint(w, p[0], p[1]);
    const int inner[][2] = {{28, 10}, {28, 20}, {34, 20}, {34, 10}};
    for (const auto& p : inner) MeshPoint(w, p[0], p[1]);
    Color(Color(w, 255, 255, 0), 0, 0, 255);
  } else {
    for (const auto& p : second) MeshPoint(w, p[0], p[1]);
  }
  Color(Color(w, 0, 255, 255), 255, 0, 255);
  return w.Bytes();
}

std::string MeshTriangles() {
  BitWriter w;
  const int v[][5] = {{0, 0, 255, 0, 0}, {40, 0, 0, 255, 0}, {3, 30, 0, 0, 255},
                      {40, 0, 0, 255, 0}, {40, 30, 255, 255, 0}, {3, 30, 0, 0, 255}};
  for (const auto& p : v) Color(MeshPoint(w.Put(0, 8), p[0], p[1]), p[2], p[3], p[4]);
  return w.Bytes();
}

std::string MeshLattice() {
  BitWriter w;
  const int v[][5] = {{0, 0, 255, 0, 0}, {17, 0, 0, 255, 0}, {40, 0, 0, 0, 255},
                      {0, 30, 0, 0, 255}, {25, 30, 255, 255, 0}, {40, 30, 255, 0, 0}};
  for (const auto& p : v) Color(MeshPoint(w, p[0], p[1]), p[2], p[3], p[4]);
  return w.Bytes();
}

struct MeshCase {
  const char* name;
  std::string entries;
  std::string data;
};

std::vector<MeshCase> FourMeshes() {
  return {
      {"free-form", std::string("/ShadingType 4 /BitsPerFlag 8 ") + kMeshShading, MeshTriangles()},
      {"lattice", std::string("/ShadingType 5 /VerticesPerRow 3 ") + kMeshShading, MeshLattice()},
      {"Coons", std::string("/ShadingType 6 /BitsPerFlag 8 ") + kMeshShading, Patches(false)},
      {"tensor", std::string("/ShadingType 7 /BitsPerFlag 8 ") + kMeshShading, Patches(true)},
  };
}

// A closed polygon of user-space points.
using Polygon = std::vector<std::pair<double, double>>;

Polygon Rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polygon Triangle() { return {{2, 1}, {38, 4.5}, {12.3, 28}}; }

void MakePath(const Polygon& points, CKLPath* path) {
  path->MoveTo(Fx(points[0].first), Fx(points[0].second));
  for (size_t i = 1; i < points.size(); ++i) path->LineTo(Fx(points[i].first), Fx(points[i].second));
  path->ClosePath();
}

// The ways a mesh is filled: sh under clips, and a shading pattern filling paths.
struct FillCase {
  const char* name;
  std::function<void(CPDFGRenderRGBA& target, CPDFShading* shading, CPDFPattern* pattern)> fill;
};

std::vector<FillCase> Fills() {
  const auto sh = [](CPDFGRenderRGBA& t, CPDFShading* shading, CPDFPattern*) { t.DrawShading(shading); };
  const auto clipped = [](const Polygon& points, int32_t nonzero) {
    return [points, nonzero](CPDFGRenderRGBA& t, CPDFShading* shading, CPDFPattern*) {
      CKLPath clip;
      MakePath(points, &clip);
      t.ClipPath(&clip, nonzero);
      t.DrawShading(shading);
    };
  };
  const auto patternFill = [](const Polygon& points) {
    return [points](CPDFGRenderRGBA& t, CPDFShading*, CPDFPattern* pattern) {
      t.state->fillPattern = pattern;
      CKLPath path;
      MakePath(points, &path);
      t.FillPathOp(&t, &path, 1, 0);
    };
  };
  return {
      {"sh over the page", sh},
      {"sh in a whole-pixel clip", clipped(Rect(4, 3, 31, 22), 1)},
      {"sh in a clip of pixel parts", clipped(Rect(4.4, 3.3, 31.6, 22.5), 1)},
      {"sh in a thin clip", clipped(Rect(4.4, 3.3, 5.2, 22.5), 1)},
      {"sh in a triangle clip", clipped(Triangle(), 1)},
      {"pattern filling the page", patternFill(Rect(0, 0, 40, 30))},
      {"pattern filling a rectangle of pixel parts", patternFill(Rect(2.5, 1.75, 37.2, 26.6))},
      {"pattern filling a two-pixel rectangle", patternFill(Rect(9.5, 9.5, 11, 20))},
      {"pattern filling a triangle", patternFill(Triangle())},
      {"sh under Multiply",
       [](CPDFGRenderRGBA& t, CPDFShading* shading, CPDFPattern*) {
         t.SetBlendMode(2);
         t.DrawShading(shading);
       }},
  };
}

// Every fill of every mesh type paints the surface exactly as through a layer, the dirty and
// painted rectangles included.
TEST(RgbaMeshFill, PaintsAsThroughALayer) {
  for (const MeshCase& mesh : FourMeshes()) {
    kltest::ShadingStore store;
    store.AddStream(1, mesh.entries, mesh.data);
    store.Add(2, "<< /PatternType 2 /Shading 1 0 R >>");
    CPDFObj ref;
    ref.SetRef(1, 0);
    std::unique_ptr<CPDFShading> shading(CPDFShading::Create(&store.Store(), &ref));
    ref.SetRef(2, 0);
    std::unique_ptr<CPDFPattern> pattern(CPDFPattern::Create(&store.Store(), &ref));
    ASSERT_TRUE(shading && pattern) << mesh.name;
    for (const FillCase& fill : Fills()) {
      SCOPED_TRACE(std::string(mesh.name) + ", " + fill.name);
      MeshSurface direct, layered;
      layered.device.device.blit = LayerBlit;
      fill.fill(direct.target, shading.get(), pattern.get());
      fill.fill(layered.target, shading.get(), pattern.get());
      int differing = 0, changed = 0;
      for (int y = 0; y < kMeshHeight; ++y) {
        for (int x = 0; x < kMeshWidth; ++x) {
          differing += Shown(direct.At(x, y)) != Shown(layered.At(x, y));
          changed += direct.At(x, y) != MeshSurface().At(x, y);
        }
      }
      EXPECT_EQ(differing, 0);
      EXPECT_GT(changed, 0);
      const CKLBmpDevice &a = direct.device.device, &b = layered.device.device;
      EXPECT_EQ(a.Painted().x0, b.Painted().x0);
      EXPECT_EQ(a.Painted().y0, b.Painted().y0);
      EXPECT_EQ(a.Painted().x1, b.Painted().x1);
      EXPECT_EQ(a.Painted().y1, b.Painted().y1);
    }
  }
}

// sh over a page takes no layer: with no memory to be had for one, it paints all the same.
TEST(RgbaMeshFill, PaintsAPageWithoutALayer) {
  for (const MeshCase& mesh : FourMeshes()) {
    SCOPED_TRACE(mesh.name);
    kltest::ShadingStore store;
    store.AddStream(1, mesh.entries, mesh.data);
    CPDFObj ref;
    ref.SetRef(1, 0);
    std::unique_ptr<CPDFShading> shading(CPDFShading::Create(&store.Store(), &ref));
    ASSERT_TRUE(shading);
    shading->Load();
    MeshSurface plenty, none;
    plenty.target.DrawShading(shading.get());
    {
      kltest::FailingAllocations fail;
      none.target.DrawShading(shading.get());
    }
    int differing = 0;
    for (int y = 0; y < kMeshHeight; ++y)
      for (int x = 0; x < kMeshWidth; ++x) differing += plenty.At(x, y) != none.At(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(none.At(20, 15) >> 24, 255u);
  }
}

}  // namespace
