// Loading the four mesh shadings: coordinates and colours decoded through Decode, the flags that
// chain triangles and patches, the elements that wait or are dropped, the bit widths refused, and
// the table of Bernstein products.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shading/shading_patch.h"
#include "shading/shading_triangle.h"
#include "tests/shading/shading_test_support.h"

namespace {

using kltest::BitWriter;
using kltest::Fx;
using kltest::Real;
using kltest::ShadingStore;

const char* kRGB8 =
    "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 255 0 255 0 1 0 1 "
    "0 1]";

// Each mesh in a store of its own, kept as long as the test runs.
class Stores {
 public:
  template <class T>
  std::unique_ptr<T> Mesh(int type, const std::string& entries, const std::string& data) {
    stores_.push_back(std::make_unique<ShadingStore>());
    ShadingStore& store = *stores_.back();
    store.AddStream(1, "/ShadingType " + std::to_string(type) + " " + entries, data);
    std::unique_ptr<CPDFShading> s = store.Shading("1 0 R");
    return std::unique_ptr<T>(static_cast<T*>(s.release()));
  }

 private:
  std::vector<std::unique_ptr<ShadingStore>> stores_;
};

TEST(MeshLoadTest, CoordinatesThroughDecode) {
  Stores stores;
  // 32-bit coordinates: the scale covers the top 16 bits, so the largest value lands one 16-bit
  // step beyond the end of the range.
  BitWriter wide;
  wide.Put(0, 8).Put(0, 32).Put(0, 32).Put(9, 8).Align();
  wide.Put(0, 8).Put(0xFFFFFFFF, 32).Put(0x80000000, 32).Put(9, 8).Align();
  wide.Put(0, 8).Put(0, 32).Put(0xFFFFFFFF, 32).Put(9, 8).Align();
  auto mesh32 = stores.Mesh<CPDFShadingFreeForm>(
      4,
      "/ColorSpace /DeviceGray /BitsPerCoordinate 32 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 1000 0 1000 0 1]",
      wide.Bytes());
  ASSERT_EQ(mesh32->triangles.Count(), 1);
  const CPDFMeshTriangle& t = mesh32->triangles[0];
  const CKLPoint a = mesh32->PointOf(mesh32->vertices[t.a]), b = mesh32->PointOf(mesh32->vertices[t.b]);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  const CKLFixed scale = CKLFixed::Div(Fx(1000), Fx(65535));
  EXPECT_EQ(b.x, (int64_t{0xFFFFFFFF} * scale) >> 16);
  EXPECT_NEAR(Real(b.x), 1000.0146, 1e-3);
  EXPECT_NEAR(Real(b.y), 500.0076, 1e-3);
  // 8-bit coordinates: shift 0, scale (max - min) / 255.
  BitWriter narrow;
  narrow.Vertex(0, 0, 255, 0, 0, 0).Vertex(0, 255, 51, 0, 0, 0).Vertex(0, 10, 20, 0, 0, 0);
  auto mesh8 = stores.Mesh<CPDFShadingFreeForm>(
      4,
      "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
      "/Decode [-10 500 100 610 0 1 0 1 0 1]",
      narrow.Bytes());
  ASSERT_EQ(mesh8->triangles.Count(), 1);
  const CKLPoint a8 = mesh8->PointOf(mesh8->vertices[mesh8->triangles[0].a]);
  const CKLPoint b8 = mesh8->PointOf(mesh8->vertices[mesh8->triangles[0].b]);
  EXPECT_EQ(a8.x, Fx(-10));
  EXPECT_NEAR(Real(a8.y), 610, 1e-5);
  EXPECT_NEAR(Real(b8.x), 500, 1e-5);
  EXPECT_NEAR(Real(b8.y), 202, 1e-5);
}

TEST(MeshLoadTest, VertexColoursFollowDecode) {
  Stores stores;
  struct Case {
    const char* entries;
    std::vector<std::pair<uint64_t, int>> colour;  // bits of one vertex colour
    uint32_t expected;
  };
  const Case cases[] = {
      // Bytes as read.
      {"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 0 1 0 1 0 1 0 1]",
       {{200, 8}, {7, 8}, {0, 8}},
       0xFFC80700},
      // The largest value of any width is the top of the range: 1 bit set is full, not half.
      {"/ColorSpace /DeviceRGB /BitsPerComponent 1 /Decode [0 1 0 1 0 1 0 1 0 1]",
       {{1, 1}, {0, 1}, {1, 1}},
       0xFFFF00FF},
      {"/ColorSpace /DeviceRGB /BitsPerComponent 16 /Decode [0 1 0 1 0 1 0 1 0 1]",
       {{0xFFFF, 16}, {0x8000, 16}, {0, 16}},
       0xFFFF8000},
      // Inverted and narrowed ranges.
      {"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 0 1 1 0 0 0.6 0 1]",
       {{255, 8}, {255, 8}, {0, 8}},
       0xFF009900},
      // A missing range stays [0 1].
      {"/ColorSpace /DeviceRGB /BitsPerComponent 4 /Decode [0 1 0 1 0 1]",
       {{15, 4}, {5, 4}, {0, 4}},
       0xFFFF5500},
      // Indexed: the decoded value is the palette index.
      {"/ColorSpace [/Indexed /DeviceRGB 2 <FF000000FF000000FF>] /BitsPerComponent 8 /Decode [0 1 "
       "0 1 0 2]",
       {{255, 8}},
       0xFF0000FF},
      // With a Function the value is t within the t range; outputs beyond 1 are clamped.
      {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /Function << "
       "/FunctionType 2 /Domain [0 1] "
       "/C0 [0] /C1 [1] /N 1 >>",
       {{255, 8}},
       0xFFFFFFFF},
      {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /Function << "
       "/FunctionType 2 /Domain [0 1] "
       "/C0 [0] /C1 [1] /N 1 >>",
       {{0, 8}},
       0xFF000000},
      {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1 0 0.4] /Function << "
       "/FunctionType 2 /Domain [0 1] "
       "/C0 [0] /C1 [1] /N 1 >>",
       {{255, 8}},
       0xFF666666},
      {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /Function << "
       "/FunctionType 2 /Domain [0 1] "
       "/C0 [0.5] /C1 [3] /N 1 >>",
       {{255, 8}},
       0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // One lattice of two rows of two vertices, all of this colour.
    BitWriter w;
    for (int v = 0; v < 4; ++v) {
      w.Put(v & 1, 8).Put(v >> 1, 8);
      for (const auto& [value, bits] : c.colour) w.Put(value, bits);
    }
    auto mesh = stores.Mesh<CPDFShadingLatticeForm>(
        5, std::string(c.entries) + " /BitsPerCoordinate 8 /VerticesPerRow 2", w.Bytes());
    ASSERT_EQ(mesh->usable, 1);
    ASSERT_EQ(mesh->triangles.Count(), 2);
    EXPECT_EQ(mesh->vertices[mesh->triangles[0].a].color, c.expected);
    EXPECT_EQ(mesh->vertices[mesh->triangles[1].c].color, c.expected);
  }
}

TEST(MeshLoadTest, FreeFormFlagsChainTriangles) {
  Stores stores;
  struct Case {
    const char* name;
    BitWriter data;
    std::vector<std::vector<int>> triangles;  // x of each vertex (the y are 0)
  };
  std::vector<Case> cases;
  cases.push_back({"0 1 2",
                   BitWriter()
                       .Vertex(0, 1, 0, 0, 0, 0)
                       .Vertex(0, 2, 0, 0, 0, 0)
                       .Vertex(0, 3, 0, 0, 0, 0)
                       .Vertex(1, 4, 0, 0, 0, 0)
                       .Vertex(2, 5, 0, 0, 0, 0),
                   {{1, 2, 3}, {2, 3, 4}, {2, 4, 5}}});
  cases.push_back({"flag byte 5 acts as 1",
                   BitWriter()
                       .Vertex(0, 1, 0, 0, 0, 0)
                       .Vertex(0, 2, 0, 0, 0, 0)
                       .Vertex(0, 3, 0, 0, 0, 0)
                       .Vertex(5, 4, 0, 0, 0, 0),
                   {{1, 2, 3}, {2, 3, 4}}});
  cases.push_back({"flag 3 between two triangles",
                   BitWriter()
                       .Vertex(0, 1, 0, 0, 0, 0)
                       .Vertex(0, 2, 0, 0, 0, 0)
                       .Vertex(0, 3, 0, 0, 0, 0)
                       .Put(3, 8)
                       .Vertex(0, 7, 0, 0, 0, 0)
                       .Vertex(0, 8, 0, 0, 0, 0)
                       .Vertex(0, 9, 0, 0, 0, 0),
                   {{1, 2, 3}, {7, 8, 9}}});
  cases.push_back({"a first flag 1 waits for a flag 0",
                   BitWriter()
                       .Vertex(1, 6, 0, 0, 0, 0)
                       .Vertex(0, 1, 0, 0, 0, 0)
                       .Vertex(0, 2, 0, 0, 0, 0)
                       .Vertex(0, 3, 0, 0, 0, 0)
                       .Vertex(2, 4, 0, 0, 0, 0),
                   {{1, 2, 3}, {1, 3, 4}}});
  cases.push_back({"data ending inside a triangle",
                   BitWriter()
                       .Vertex(0, 1, 0, 0, 0, 0)
                       .Vertex(0, 2, 0, 0, 0, 0)
                       .Vertex(0, 3, 0, 0, 0, 0)
                       .Vertex(0, 4, 0, 0, 0, 0)
                       .Vertex(0, 5, 0, 0, 0, 0)
                       .Put(0, 8)
                       .Put(6, 8),
                   {{1, 2, 3}}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh =
        stores.Mesh<CPDFShadingFreeForm>(4, std::string(kRGB8) + " /BitsPerFlag 8", c.data.Bytes());
    ASSERT_EQ(mesh->triangles.Count(), static_cast<int64_t>(c.triangles.size()));
    for (size_t i = 0; i < c.triangles.size(); ++i) {
      const CPDFMeshTriangle& t = mesh->triangles[static_cast<int64_t>(i)];
      EXPECT_EQ(mesh->PointOf(mesh->vertices[t.a]).x, Fx(c.triangles[i][0]));
      EXPECT_EQ(mesh->PointOf(mesh->vertices[t.b]).x, Fx(c.triangles[i][1]));
      EXPECT_EQ(mesh->PointOf(mesh->vertices[t.c]).x, Fx(c.triangles[i][2]));
    }
  }
}

TEST(MeshLoadTest, FlagsOfOtherWidthsAndPacking) {
  Stores stores;
  // 2-bit flags and 4-bit values: each vertex is 2 + 4 + 4 + 4 bits, then aligned.
  BitWriter w;
  for (int x : {1, 2, 3}) w.Put(0, 2).Put(x, 4).Put(0, 4).Put(15, 4).Align();
  w.Put(1, 2).Put(4, 4).Put(0, 4).Put(0, 4).Align();
  auto mesh =
      stores.Mesh<CPDFShadingFreeForm>(4,
                                       "/ColorSpace /DeviceGray /BitsPerCoordinate 4 "
                                       "/BitsPerComponent 4 /BitsPerFlag 2 /Decode [0 15 0 15 0 1]",
                                       w.Bytes());
  ASSERT_EQ(mesh->triangles.Count(), 2);
  const CPDFMeshTriangle& second = mesh->triangles[1];
  EXPECT_EQ(mesh->PointOf(mesh->vertices[second.c]).x, Fx(4));
  EXPECT_EQ(mesh->vertices[second.c].color, 0xFF000000u);
  EXPECT_EQ(mesh->vertices[second.a].color, 0xFFFFFFFFu);
}

TEST(MeshLoadTest, WidthsOutsidePdfAreRefused) {
  Stores stores;
  BitWriter w;
  for (int i = 0; i < 3; ++i) w.Vertex(0, i, i, 0, 0, 0);
  const char* cases[] = {
      "/BitsPerCoordinate 8 /BitsPerComponent 3 /BitsPerFlag 8",
      "/BitsPerCoordinate 0 /BitsPerComponent 8 /BitsPerFlag 8",
      "/BitsPerCoordinate 33 /BitsPerComponent 8 /BitsPerFlag 8",
      "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 1",
      "/BitsPerCoordinate 8 /BitsPerComponent 8",
      "/BitsPerCoordinate 8 /BitsPerComponent 32 /BitsPerFlag 8",
  };
  for (const char* entries : cases) {
    SCOPED_TRACE(entries);
    auto mesh = stores.Mesh<CPDFShadingFreeForm>(
        4, std::string("/ColorSpace /DeviceRGB /Decode [0 1 0 1 0 1 0 1 0 1] ") + entries,
        w.Bytes());
    EXPECT_EQ(mesh->usable, 0);
    EXPECT_EQ(mesh->triangles.Count(), 0);
  }
  // Without the four coordinate bounds of Decode, or without a usable Function, nothing is read.
  for (const char* entries :
       {"/ColorSpace /DeviceRGB /Decode [0 1 0]", "/ColorSpace /DeviceRGB",
        "/ColorSpace /DeviceRGB /Decode [0 1 0 1 0 1 0 1 0 1] /Function 99 0 R"}) {
    SCOPED_TRACE(entries);
    auto mesh = stores.Mesh<CPDFShadingFreeForm>(
        4, std::string(entries) + " /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8",
        w.Bytes());
    EXPECT_EQ(mesh->usable, 0);
    EXPECT_EQ(mesh->triangles.Count(), 0);
  }
}

TEST(MeshLoadTest, LatticeRows) {
  Stores stores;
  const auto grid = [](int rows, int perRow, int extraBytes) {
    BitWriter w;
    for (int r = 0; r < rows; ++r) {
      for (int j = 0; j < perRow; ++j) w.Put(j, 8).Put(r, 8).Put(r * 10 + j, 8).Put(0, 8).Put(0, 8);
    }
    for (int i = 0; i < extraBytes; ++i) w.Put(1, 8);
    return w;
  };
  struct Case {
    const char* name;
    int perRow;
    BitWriter data;
    int64_t triangles;
  };
  const Case cases[] = {
      {"3 rows of 4", 4, grid(3, 4, 0), 12},
      {"one row", 4, grid(1, 4, 0), 0},
      {"a row cut short is dropped", 4, grid(3, 4, 7), 12},
      {"VerticesPerRow 1", 1, grid(3, 1, 0), 0},
      {"VerticesPerRow 0", 0, grid(3, 1, 0), 0},
      {"VerticesPerRow beyond the data", 1000000, grid(3, 4, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = stores.Mesh<CPDFShadingLatticeForm>(
        5, std::string(kRGB8) + " /VerticesPerRow " + std::to_string(c.perRow), c.data.Bytes());
    EXPECT_EQ(mesh->triangles.Count(), c.triangles);
  }
  // Cells of the grid become (v[r][j], v[r][j+1], v[r+1][j]) and (v[r][j+1], v[r+1][j],
  // v[r+1][j+1]).
  auto mesh = stores.Mesh<CPDFShadingLatticeForm>(5, std::string(kRGB8) + " /VerticesPerRow 4",
                                                  grid(3, 4, 0).Bytes());
  const CPDFMeshTriangle& t = mesh->triangles[2 * (3 + 1) + 1];  // row 1, column 1, second triangle
  const CKLPoint a = mesh->PointOf(mesh->vertices[t.a]), b = mesh->PointOf(mesh->vertices[t.b]);
  const CKLPoint c = mesh->PointOf(mesh->vertices[t.c]);
  EXPECT_EQ(a.x, Fx(2));
  EXPECT_EQ(a.y, Fx(1));
  EXPECT_EQ(b.x, Fx(1));
  EXPECT_EQ(b.y, Fx(2));
  EXPECT_EQ(c.x, Fx(2));
  EXPECT_EQ(c.y, Fx(2));
}

// Writes one Coons patch: flag, the points (x = y = the given values), then the colours.
void PutPatch(BitWriter& w, int flag, const std::vector<int>& points,
              const std::vector<int>& colours) {
  w.Put(flag, 8);
  for (int p : points) w.Put(p, 8).Put(p, 8);
  for (int c : colours) w.Put(c, 8).Put(0, 8).Put(0, 8);
  w.Align();
}

TEST(MeshLoadTest, PatchesShareEdgesByFlag) {
  Stores stores;
  BitWriter w;
  PutPatch(w, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12, 13});
  PutPatch(w, 1, {20, 21, 22, 23, 24, 25, 26, 27}, {30, 31});
  PutPatch(w, 2, {40, 41, 42, 43, 44, 45, 46, 47}, {50, 51});
  PutPatch(w, 3, {60, 61, 62, 63, 64, 65, 66, 67}, {70, 71});
  PutPatch(w, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12});  // cut short: dropped
  auto coons = stores.Mesh<CPDFShadingCoons>(6, std::string(kRGB8) + " /BitsPerFlag 8", w.Bytes());
  ASSERT_EQ(coons->patches.Count(), 4);
  const auto xs = [](const CPDFCoonsPatch& p) {
    std::vector<int> v;
    for (const CKLPoint& q : p.points) v.push_back(static_cast<int>(Real(q.x) + 0.5));
    return v;
  };
  const auto reds = [](const CPDFCoonsPatch& p) {
    std::vector<int> v;
    for (uint32_t c : p.colors) v.push_back(static_cast<int>((c >> 16) & 255));
    return v;
  };
  // Flag 1 takes the previous right edge (points 3 to 6) and the colours of p03 and p33.
  EXPECT_EQ(xs(coons->patches[1]), (std::vector<int>{3, 4, 5, 6, 20, 21, 22, 23, 24, 25, 26, 27}));
  EXPECT_EQ(reds(coons->patches[1]), (std::vector<int>{11, 12, 30, 31}));
  // Flag 2 the bottom edge (6 to 9) and p33, p30; flag 3 the left edge (9, 10, 11, 0) and p30, p00.
  EXPECT_EQ(xs(coons->patches[2]),
            (std::vector<int>{22, 23, 24, 25, 40, 41, 42, 43, 44, 45, 46, 47}));
  EXPECT_EQ(reds(coons->patches[2]), (std::vector<int>{30, 31, 50, 51}));
  EXPECT_EQ(xs(coons->patches[3]),
            (std::vector<int>{45, 46, 47, 22, 60, 61, 62, 63, 64, 65, 66, 67}));
  EXPECT_EQ(reds(coons->patches[3]), (std::vector<int>{51, 30, 70, 71}));

  // A first patch that continues nothing waits for a flag-0 patch.
  BitWriter waiting;
  PutPatch(waiting, 2, {40, 41, 42, 43, 44, 45, 46, 47}, {50, 51});
  PutPatch(waiting, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12, 13});
  auto waited =
      stores.Mesh<CPDFShadingCoons>(6, std::string(kRGB8) + " /BitsPerFlag 8", waiting.Bytes());
  ASSERT_EQ(waited->patches.Count(), 1);
  EXPECT_EQ(xs(waited->patches[0])[0], 0);

  // A flag past 3 names no edge and ends the patches, the first one included.
  for (const int first : {0, 4}) {
    BitWriter ended;
    PutPatch(ended, first, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12, 13});
    PutPatch(ended, 68, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12, 13});
    PutPatch(ended, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12, 13});
    auto read = stores.Mesh<CPDFShadingCoons>(6, std::string(kRGB8) + " /BitsPerFlag 8", ended.Bytes());
    EXPECT_EQ(read->patches.Count(), first == 0 ? 1 : 0) << first;
  }

  // Tensor patches: the stream order lands on the grid; inner points are always read.
  BitWriter tensor;
  PutPatch(tensor, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {1, 2, 3, 4});
  PutPatch(tensor, 1, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, {5, 6});
  auto t =
      stores.Mesh<CPDFShadingTensor>(7, std::string(kRGB8) + " /BitsPerFlag 8", tensor.Bytes());
  ASSERT_EQ(t->patches.Count(), 2);
  const int grid[16] = {0,  1,  2,  3, 11, 12, 13, 4,
                        10, 15, 14, 5, 9,  8,  7,  6};  // stream index at 4i + j
  for (int k = 0; k < 16; ++k) EXPECT_EQ(t->patches[0].points[k].x, Fx(grid[k])) << k;
  // The second takes p03, p13, p23, p33 of the first as its first row.
  EXPECT_EQ(t->patches[1].points[0].x, Fx(3));
  EXPECT_EQ(t->patches[1].points[3].x, Fx(6));
  EXPECT_EQ(t->patches[1].points[5].x, Fx(28));  // p11, read
}

TEST(MeshLoadTest, BernsteinTable) {
  const CKLBernsteinTable& b = CPDFShadingTensor::InitBernstein();
  EXPECT_EQ(b[0][0][0], Fx(1));
  EXPECT_EQ(b[15][16][16], Fx(1));
  EXPECT_EQ(b[5][8][8], Fx(0.140625));
  EXPECT_EQ(b[0][16][0], 0);
  // Each column of planes sums to 1 at every grid point.
  for (int a = 0; a <= 16; a += 5) {
    for (int c = 0; c <= 16; c += 3) {
      int64_t sum = 0;
      for (int plane = 0; plane < 16; ++plane) sum += b[plane][a][c];
      EXPECT_EQ(sum, Fx(1)) << a << ", " << c;
    }
  }
}

}  // namespace
