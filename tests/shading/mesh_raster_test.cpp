// The mesh scan converter: the cells of edges within a row and across rows and columns, the
// colour each cell carries, and the clipping to the rows.
#include "shading/mesh_raster.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster/raster.h"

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
  ASSERT_TRUE(raster.Begin(0, 0, 1));
  CKLRasterRow* row = &raster.shade.rows[0];
  // From x = 0 to x = 512: one cell per column, coloured where the edge enters it; only the last
  // carries an area.
  CPDFMeshRaster::AddEdgeRow(row, 0, 0, 512, 64, kRed, kBlue);
  EXPECT_EQ(CellsOf(*row), (std::vector<Cell>{{0, 16, 0, kRed},
                                              {1, 16, 0, 0xFFBF003F},  // three quarters red
                                              {2, 16, 0, 0xFF7F007F},  // half and half
                                              {3, 16, 128 * 16, kBlue}}));
  row->count = 0;
  // Inside one column: the mean colour and the area right of the edge.
  CPDFMeshRaster::AddEdgeRow(row, 10, 0, 10, 100, kRed, kBlue);
  EXPECT_EQ(CellsOf(*row), (std::vector<Cell>{{0, 100, (2 * 128 - 20) * 100, 0xFF7F007F}}));
  row->count = 0;
  // Moving left from a column boundary: the column right of it gets no cell of cover 0.
  CPDFMeshRaster::AddEdgeRow(row, 256, 0, 200, 50, kRed, kRed);
  EXPECT_EQ(CellsOf(*row), (std::vector<Cell>{{1, 50, (256 - 200) * 50, kRed}}));
  row->count = 0;
  // A piece without height adds nothing.
  CPDFMeshRaster::AddEdgeRow(row, 0, 5, 300, 5, kRed, kBlue);
  EXPECT_EQ(row->count, 0);
}

TEST(MeshRasterTest, EdgesAreCutAtRowsAndClipped) {
  CPDFMeshRaster raster;
  ASSERT_TRUE(raster.Begin(0, 0, 2));
  // A vertical edge past the last row stops at y = 255: covers 128 and 127.
  raster.MoveTo(10, 0, kRed);
  raster.LineTo(10, 300, kRed);
  EXPECT_EQ(CellsOf(raster.shade.rows[0]), (std::vector<Cell>{{0, 128, 236 * 128, kRed}}));
  EXPECT_EQ(CellsOf(raster.shade.rows[1]), (std::vector<Cell>{{0, 127, 236 * 127, kRed}}));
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
            (std::vector<Cell>{{3, 127, 2 * (512 - 500) * 127, kRed}}));
}

// Every cell of a polygon whose corners share one colour has that colour, and the covers of
// each row sum to zero (the polygon is closed).
TEST(MeshRasterTest, OneColourPolygon) {
  CPDFMeshRaster raster;
  ASSERT_TRUE(raster.Begin(0, 0, 8));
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

}  // namespace
