// The mesh scan converter: the cells of edges within a row and across rows and columns, the
// colour each cell carries, and the clipping to the rows; the painter's cut of polygons that
// reach past the destination's sides.
#include "shading/mesh_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "raster/bitmap.h"
#include "raster/raster.h"
#include "tests/shading/shading_test_support.h"

namespace {

struct Cell {
  int32_t x, cover, area;
  uint32_t color;
  bool operator==(const Cell& o) const {
    return x == o.x && cover == o.cover && area == o.area && color == o.color;
  }
};

std::ostream& operator<<(std::ostream& os, const Cell& c) {
  return os << "{" << c.x << ", " << c.cover << ", " << c.area << ", " << std::hex << c.color
            << std::dec << "}";
}

std::vector<Cell> CellsOf(const CKLRasterRow& row) {
  std::vector<Cell> cells;
  for (int32_t i = 0; i < row.count; ++i) {
    const CKLRasterCell& c = row.cells[i];
    cells.push_back(Cell{c.x, c.cover, c.area, static_cast<uint32_t>(c.value)});
  }
  return cells;
}

constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

TEST(MeshRasterTest, EdgeWithinOneRow) {
  CPDFMeshRaster raster;
  ASSERT_TRUE(raster.Begin(0, 0, 1000, 1));
  CKLRasterRow* row = &raster.shade.rows[0];
  // From x = 0 to x = 512: one cell per column, coloured where the edge enters it; only the last
  // carries an area.
  CPDFMeshRaster::AddEdgeRow(row, 0, 0, 512, 64, kRed, kBlue, 1000);
  EXPECT_EQ(CellsOf(*row), (std::vector<Cell>{{0, 16, 0, kRed},
                                              {1, 16, 0, 0xFFBF003F},  // three quarters red
                                              {2, 16, 0, 0xFF7F007F},  // half and half
                                              {3, 16, 128 * 16, kBlue}}));
  row->count = 0;
  // Inside one column: the mean colour and the area right of the edge.
  CPDFMeshRaster::AddEdgeRow(row, 10, 0, 10, 100, kRed, kBlue, 1000);
  EXPECT_EQ(CellsOf(*row), (std::vector<Cell>{{0, 100, (2 * 128 - 20) * 100, 0xFF7F007F}}));
  row->count = 0;
  // Moving left from a column boundary: the column right of it gets no cell of cover 0.
  CPDFMeshRaster::AddEdgeRow(row, 256, 0, 200, 50, kRed, kRed, 1000);
  EXPECT_EQ(CellsOf(*row), (std::vector<Cell>{{1, 50, (256 - 200) * 50, kRed}}));
  row->count = 0;
  // A piece without height adds nothing.
  CPDFMeshRaster::AddEdgeRow(row, 0, 5, 300, 5, kRed, kBlue, 1000);
  EXPECT_EQ(row->count, 0);
}

TEST(MeshRasterTest, EdgesAreCutAtRowsAndClipped) {
  CPDFMeshRaster raster;
  ASSERT_TRUE(raster.Begin(0, 0, 1000, 2));
  // A vertical edge past the last row covers it whole, as a raster with more rows would.
  raster.MoveTo(10, 0, kRed);
  raster.LineTo(10, 300, kRed);
  EXPECT_EQ(CellsOf(raster.shade.rows[0]), (std::vector<Cell>{{0, 128, 236 * 128, kRed}}));
  EXPECT_EQ(CellsOf(raster.shade.rows[1]), (std::vector<Cell>{{0, 128, 236 * 128, kRed}}));
  raster.shade.rows[0].count = raster.shade.rows[1].count = 0;

  // Above row 0 is cut off with the colour where the edge crosses y = 0.
  raster.MoveTo(10, -128, 0xFF000000);
  raster.LineTo(10, 128, 0xFFFEFEFE);
  const std::vector<Cell> top = CellsOf(raster.shade.rows[0]);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].cover, 128);
  // Cut at the half-way colour 0x7F, then the mean of 0x7F and 0xFE over the row.
  EXPECT_EQ(top[0].color, 0xFFBEBEBEu);
  EXPECT_EQ(raster.shade.rows[1].count, 0);
  raster.shade.rows[0].count = 0;

  // Going up: the same cells with the opposite cover.
  raster.MoveTo(10, 255, kRed);
  raster.LineTo(10, 0, kRed);
  EXPECT_EQ(CellsOf(raster.shade.rows[0]), (std::vector<Cell>{{0, -128, -236 * 128, kRed}}));
  EXPECT_EQ(CellsOf(raster.shade.rows[1]), (std::vector<Cell>{{0, -127, -236 * 127, kRed}}));
  raster.shade.rows[0].count = raster.shade.rows[1].count = 0;

  // Edges entirely above or below the rows and horizontal edges add nothing: only the edge from
  // (500, -300) to (500, 400) remains, cut to the two rows.
  raster.MoveTo(0, -10, kRed);
  raster.LineTo(500, -300, kRed);
  raster.LineTo(500, 400, kRed);
  raster.LineTo(0, 400, kRed);
  raster.LineTo(0, 300, kRed);
  EXPECT_EQ(CellsOf(raster.shade.rows[0]),
            (std::vector<Cell>{{3, 128, 2 * (512 - 500) * 128, kRed}}));
  EXPECT_EQ(CellsOf(raster.shade.rows[1]),
            (std::vector<Cell>{{3, 128, 2 * (512 - 500) * 128, kRed}}));
}

// Every cell of a polygon whose corners share one colour has that colour, and the covers of
// each row sum to zero (the polygon is closed).
TEST(MeshRasterTest, OneColourPolygon) {
  CPDFMeshRaster raster;
  ASSERT_TRUE(raster.Begin(0, 0, 1000, 8));
  const uint32_t color = 0xFF336699;
  raster.MoveTo(13, 5, color);
  raster.LineTo(900, 200, color);
  raster.LineTo(400, 1000, color);
  raster.LineTo(-50, 700, color);
  raster.Close();
  int32_t cells = 0;
  for (int32_t r = 0; r < 8; ++r) {
    int64_t sum = 0;
    for (const Cell& c : CellsOf(raster.shade.rows[r])) {
      EXPECT_EQ(c.color, color);
      sum += c.cover;
      ++cells;
    }
    EXPECT_EQ(sum, 0) << "row " << r;
  }
  EXPECT_GT(cells, 16);
}

// The winding number of a closed polygon about (x, y), and the distance from (x, y) to its edges.
int Winding(const std::vector<std::array<double, 2>>& p, double x, double y) {
  int w = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    const double side = (b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1]);
    if (a[1] <= y && b[1] > y && side > 0) ++w;
    if (a[1] > y && b[1] <= y && side < 0) --w;
  }
  return w;
}
double EdgeDistance(const std::vector<std::array<double, 2>>& p, double x, double y) {
  double best = 1e300;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double t = std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    best = std::min(best, std::hypot(x - a[0] - t * dx, y - a[1] - t * dy));
  }
  return best;
}

// A patch's quadrilateral may cross itself. One whose corners alternate beyond the left side
// and beyond the right side leaves six vertices after the first cut and eight after the
// second; both destinations (colour, and the gray of soft masks) paint the folded shape whole.
TEST(MeshPainterTest, AFoldedQuadReachingPastBothSides) {
  const std::vector<std::array<double, 2>> corners = {{-100, 2}, {150, 12}, {-100, 22}, {150, 37}};
  const uint32_t color = 0xFF336699;
  CPDFMeshCorner device[4];
  for (int i = 0; i < 4; ++i)
    device[i] = CPDFMeshCorner{kltest::Fx(corners[i][0]), kltest::Fx(corners[i][1]), color};
  constexpr int32_t kWidth = 50, kHeight = 40;
  const CKLBmp8 coverage = kltest::Coverage(kWidth, kHeight);
  CKLBmp32 dest = kltest::Dest32(kWidth, kHeight);
  CPDFMeshPainter<CKLBmp32> painter(&dest, &coverage, 0, 0, CPDFMeshPainter<CKLBmp32>::Rounding::kTruncate, 1);
  painter.Polygon(device, 4);
  CKLBmpGray gray = kltest::DestGray(kWidth, kHeight);
  CPDFMeshPainter<CKLBmpGray> grayPainter(&gray, &coverage, 0, 0, CPDFMeshPainter<CKLBmpGray>::Rounding::kTruncate, 1);
  grayPainter.Polygon(device, 4);

  int inside = 0, outside = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      if (EdgeDistance(corners, cx, cy) < 1.5) continue;
      const bool in = Winding(corners, cx, cy) != 0;
      (in ? inside : outside) += 1;
      // Unpainted pixels have alpha 0 (the sweeps may leave colour bytes there).
      const uint32_t p = kltest::Pixel(dest, x, y);
      ASSERT_EQ(in ? p : p >> 24, in ? color : 0u) << x << ", " << y;
      ASSERT_EQ(gray.Row(y)[2 * x + 1], in ? 255 : 0) << x << ", " << y;
      if (in) {
        ASSERT_EQ(gray.Row(y)[2 * x], kltest::GrayOf(color)) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(inside, 400);
  EXPECT_GT(outside, 400);
}

}  // namespace
