#include "raster/raster_shade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/bitmap.h"
#include "raster/raster_tables.h"

namespace {

std::vector<CKLRasterCell> Cells(const CKLRasterRow& row) { return {row.cells, row.cells + row.count}; }

// A closed polygon of (x, y in pixels, value) vertices, fed as the radial shading does.
struct Vertex {
  double x, y;
  int32_t value;
};

void Feed(CKLRasterShade& r, const std::vector<Vertex>& poly) {
  auto sub = [](double v) { return static_cast<int32_t>(std::lround(v * 128)); };
  r.startX = r.curX = sub(poly[0].x) - r.originX;
  r.startY = r.curY = sub(poly[0].y) - r.originY;
  r.startValue = r.curValue = poly[0].value;
  for (size_t i = 1; i < poly.size(); ++i) r.LineTo(sub(poly[i].x), sub(poly[i].y), poly[i].value);
  r.LineTo(sub(poly[0].x), sub(poly[0].y), poly[0].value);
}

TEST(RasterShade, EdgeCellsCarryTheirValues) {
  CKLRasterShade r;
  r.Begin(0, 0, 2);
  // Within one pixel column: one cell with the mean of the two values.
  r.curX = 10;
  r.curY = 0;
  r.curValue = 40;
  r.LineTo(100, 128, 90);
  ASSERT_EQ(r.rows[0].count, 1);
  EXPECT_EQ(r.rows[0].cells[0].x, 0);
  EXPECT_EQ(r.rows[0].cells[0].cover, 128);
  EXPECT_EQ(r.rows[0].cells[0].area, (256 - 110) * 128);
  EXPECT_EQ(r.rows[0].cells[0].value, 65);
  // Across columns, left to right and back: heights add up to the edge's, every pixel but the
  // last has area 0 and the value where the edge enters it, the last ends on the end value.
  struct Case {
    int32_t x0, x1;
  };
  for (const Case& c : {Case{64, 600}, Case{600, 64}, Case{128, 512}, Case{300, 900}}) {
    r.Clear();
    r.Begin(0, 0, 2);
    r.curX = c.x0;
    r.curY = 128;
    r.curValue = 0;
    r.LineTo(c.x1, 200, 2550);
    const std::vector<CKLRasterCell> cells = Cells(r.rows[1]);
    ASSERT_GE(cells.size(), 3u) << c.x0;
    int32_t height = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      height += cells[i].cover;
      const int64_t col = cells[i].x;
      if (i + 1 < cells.size()) {
        EXPECT_EQ(cells[i].area, 0);
        const int64_t entry = i == 0 ? c.x0 : c.x1 > c.x0 ? col * 128 : (col + 1) * 128;
        EXPECT_EQ(cells[i].value, 2550 * (entry - c.x0) / (c.x1 - c.x0)) << c.x0 << " cell " << i;
      } else {
        EXPECT_EQ(cells[i].value, 2550);
        EXPECT_EQ(col, (c.x1 > c.x0 ? c.x1 - 1 : c.x1) >> 7);
      }
    }
    EXPECT_EQ(height, 72) << c.x0;
  }
  // Starting left of column 0: the cells there (columns -3 to -1, heights 6, 18, 19) are one, in
  // the nearest column with its entry value, carrying their winding; those inside stay.
  r.Clear();
  r.Begin(0, 0, 2);
  r.curX = -300;
  r.curY = 128;
  r.curValue = 0;
  r.LineTo(200, 200, 2550);
  std::vector<CKLRasterCell> cells = Cells(r.rows[1]);
  std::sort(cells.begin(), cells.end(), [](const CKLRasterCell& a, const CKLRasterCell& b) { return a.x < b.x; });
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ((std::vector<int32_t>{cells[0].x, cells[0].cover, cells[0].area, cells[0].value}),
            (std::vector<int32_t>{-1, 43, 0, 2550 * 172 / 500}));
  EXPECT_EQ((std::vector<int32_t>{cells[1].x, cells[1].cover, cells[1].value}), (std::vector<int32_t>{0, 18, 1530}));
  EXPECT_EQ((std::vector<int32_t>{cells[2].x, cells[2].cover, cells[2].area, cells[2].value}),
            (std::vector<int32_t>{1, 11, (256 - 200 + 128) * 11, 2550}));
  // Cut at the top row: the value follows the edge to the cut.
  r.Clear();
  r.Begin(0, 0, 2);
  r.curX = 0;
  r.curY = -128;
  r.curValue = 0;
  r.LineTo(0, 128, 200);
  ASSERT_EQ(r.rows[0].count, 1);
  EXPECT_EQ(r.rows[0].cells[0].cover, 128);
  EXPECT_EQ(r.rows[0].cells[0].value, (100 + 200) / 2);
}

TEST(RasterShade, NarrowDestinationKeepsWhatTheSweepNeedsOfAnEdge) {
  // Shallow edge pieces within one row, crossing a destination 20 pixels wide from far off,
  // ending inside it, or passing wholly on one side, both ways: the cells inside are those of an
  // unbounded destination, and so are the winding left of it and the place and value of the
  // nearest cells on either side.
  struct Case {
    int32_t x0, y0, x1, y1;
  };
  constexpr int32_t kColumns = 20;
  const auto sorted = [](int32_t columns, const Case& c) {
    CKLRasterShade r;
    r.Begin(0, 0, 1);
    r.rows[0].AddEdgeValue(c.x0, c.y0, c.x1, c.y1, 3, 250, columns);
    r.rows[0].SortCellsKeepValue();
    return Cells(r.rows[0]);
  };
  for (const Case& c : {Case{-90000, 0, 90000, 128}, Case{90000, 128, -90000, 0}, Case{-50000, 3, 1300, 90},
                        Case{1300, 90, -50000, 3}, Case{-70000, 0, -300, 128}, Case{3000, 128, 60000, 1},
                        Case{-3000, 120, 80000, 7}, Case{6000, 0, -10, 5}}) {
    SCOPED_TRACE(std::to_string(c.x0) + " -> " + std::to_string(c.x1));
    const std::vector<CKLRasterCell> whole = sorted(INT32_MAX, c), part = sorted(kColumns, c);
    // Beside the destination, one cell on each side at most.
    EXPECT_LE(std::count_if(part.begin(), part.end(), [](const CKLRasterCell& cell) { return cell.x < 0; }), 1);
    EXPECT_LE(std::count_if(part.begin(), part.end(), [](const CKLRasterCell& cell) { return cell.x >= kColumns; }), 1);
    const auto summary = [](const std::vector<CKLRasterCell>& cells) {
      std::vector<int64_t> out;
      int64_t winding = 0;
      const CKLRasterCell* left = nullptr;
      const CKLRasterCell* right = nullptr;
      for (const CKLRasterCell& cell : cells) {
        if (cell.x < 0) winding += cell.cover, left = &cell;
        if (cell.x >= 0 && cell.x < kColumns) out.insert(out.end(), {cell.x, cell.cover, cell.area, cell.value});
        if (cell.x >= kColumns && right == nullptr) right = &cell;
      }
      out.insert(out.end(), {winding, left ? left->x : 0, left ? left->value : -1, right ? right->x : 0,
                             right ? right->value : -1});
      return out;
    };
    EXPECT_EQ(summary(part), summary(whole));
  }
}

TEST(RasterShade, RowCrossingsAreThoseOfTheWholeEdge) {
  // Edges over many rows, down and up, left and right, from negative subpixels and off the
  // whole-pixel grid, with falling, rising and constant values, some cut by the first row and
  // the row count: each row gets the piece between the edge's crossings of its boundaries,
  // x0 + floor((x1 - x0)(y - y0) / (y1 - y0)) and the value truncated along the edge.
  struct Case {
    int32_t x0, y0, v0, x1, y1, v1, firstRow;
  };
  constexpr int32_t kRows = 24;
  for (const Case& c : {Case{5, 3, 0, 1900, 2900, 255, 0}, Case{1900, 2900, 255, 5, 3, 0, 0},
                        Case{-700, -333, 17, 950, 3500, 200, 3}, Case{950, 3500, 200, -700, -333, 17, 3},
                        Case{-1, 1, 7, -1283, 2999, 7, 0}, Case{640, 2700, 90, 641, 129, 30, 5},
                        Case{-90000, 50, 255, 70000, 3000, 0, 1}, Case{300, 3071, 1, -300, 257, 254, 2}}) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0) + " -> " + std::to_string(c.x1) + "," +
                 std::to_string(c.y1));
    CKLRasterShade r;
    r.Begin(0, 0, kRows);
    r.firstRow = c.firstRow;
    r.curX = c.x0;
    r.curY = c.y0;
    r.curValue = c.v0;
    r.LineTo(c.x1, c.y1, c.v1);
    const auto crossing = [&](int64_t y, int64_t& x, int64_t& v) {
      const int64_t n = (int64_t{c.x1} - c.x0) * (y - c.y0), d = int64_t{c.y1} - c.y0;
      x = c.x0 + (n / d - ((n % d != 0 && (n < 0) != (d < 0)) ? 1 : 0));
      v = (int64_t{c.v0} * (c.y1 - y) + int64_t{c.v1} * (y - c.y0)) / d;
    };
    const int64_t top = std::max<int64_t>(std::min(c.y0, c.y1), int64_t{c.firstRow} * 128);
    const int64_t bottom = std::min<int64_t>(std::max(c.y0, c.y1), kRows * 128);
    CKLRasterShade expected;
    expected.Begin(0, 0, kRows);
    for (int64_t y = top; y < bottom; y = std::min((y + 128) & ~int64_t{127}, bottom)) {
      const int64_t next = std::min((y + 128) & ~int64_t{127}, bottom);
      int64_t xa, va, xb, vb;
      crossing(y, xa, va);
      crossing(next, xb, vb);
      if (y == c.y0 || y == c.y1) xa = y == c.y0 ? c.x0 : c.x1, va = y == c.y0 ? c.v0 : c.v1;
      if (next == c.y0 || next == c.y1) xb = next == c.y0 ? c.x0 : c.x1, vb = next == c.y0 ? c.v0 : c.v1;
      // Fed in the edge's own direction.
      if (c.y1 > c.y0)
        expected.rows[y >> 7].AddEdgeValue(static_cast<int32_t>(xa), static_cast<int32_t>(y), static_cast<int32_t>(xb),
                                           static_cast<int32_t>(next), static_cast<int32_t>(va),
                                           static_cast<int32_t>(vb), INT32_MAX);
      else
        expected.rows[y >> 7].AddEdgeValue(static_cast<int32_t>(xb), static_cast<int32_t>(next), static_cast<int32_t>(xa),
                                           static_cast<int32_t>(y), static_cast<int32_t>(vb),
                                           static_cast<int32_t>(va), INT32_MAX);
    }
    for (int32_t y = 0; y < kRows; ++y) {
      SCOPED_TRACE(y);
      r.rows[y].SortCellsKeepValue();
      expected.rows[y].SortCellsKeepValue();
      const std::vector<CKLRasterCell> got = Cells(r.rows[y]), want = Cells(expected.rows[y]);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].cover, want[i].cover);
        EXPECT_EQ(got[i].area, want[i].area);
        EXPECT_EQ(got[i].value, want[i].value);
      }
    }
  }
}

TEST(RasterShade, MergingSumsAndKeepsOneValue) {
  CKLRasterShade r;
  r.Begin(0, 0, 1);
  r.rows[0].AddCellValue(3, 20, 100, 7);
  r.rows[0].AddCellValue(1, 5, 10, 1);
  r.rows[0].AddCellValue(3, -8, 50, 9);
  r.rows[0].AddCellValue(2, 0, 99, 4);  // no cover: no cell
  r.rows[0].SortCellsKeepValue();
  ASSERT_EQ(r.rows[0].count, 2);
  EXPECT_EQ(r.rows[0].cells[0].x, 1);
  EXPECT_EQ(r.rows[0].cells[1].cover, 12);
  EXPECT_EQ(r.rows[0].cells[1].area, 150);
  EXPECT_TRUE(r.rows[0].cells[1].value == 7 || r.rows[0].cells[1].value == 9);
  // Begin without rows empties the raster; rows then hold nothing.
  r.Begin(0, 0, 0);
  EXPECT_EQ(r.rowCount, 0);
  EXPECT_EQ(r.curX, CKLRasterShade::kNoPoint);
  r.Begin(0, 0, 1);
  EXPECT_EQ(r.rows[0].count, 0);
}

// A band of an annulus: the inner arc at index 0, the outer at 255, as a radial shading feeds
// its bands. Along the radius the painted index must rise steadily.
std::vector<Vertex> RadialBand(double cx, double cy, double inner, double outer) {
  std::vector<Vertex> poly;
  const int steps = 24;
  for (int i = 0; i <= steps; ++i) {
    const double a = -0.5 + i * (1.0 / steps);
    poly.push_back({cx + inner * std::cos(a), cy + inner * std::sin(a), 0});
  }
  for (int i = steps; i >= 0; --i) {
    const double a = -0.5 + i * (1.0 / steps);
    poly.push_back({cx + outer * std::cos(a), cy + outer * std::sin(a), 255});
  }
  return poly;
}

TEST(RasterShade, RadialBandRisesAcrossTheFill) {
  uint32_t table[256];
  uint8_t grays[256];
  for (int i = 0; i < 256; ++i) {
    table[i] = 0xFF000000u | (uint32_t(i) << 16) | uint32_t(255 - i);  // red = the index
    grays[i] = static_cast<uint8_t>(i);
  }
  CKLRasterShade r;
  r.Begin(0, 0, 80);
  Feed(r, RadialBand(2, 40, 10, 70));
  CKLBmp32 colour(80, 80);
  colour.ClearPixels();
  r.Fill(&colour, table);
  CKLRasterShade g;
  g.Begin(0, 0, 80);
  Feed(g, RadialBand(2, 40, 10, 70));
  CKLBmpGray gray(80, 80);
  gray.ClearPixels();
  g.FillBlend(&gray, grays);
  for (int y : {36, 40, 44}) {
    int lastColour = -1, lastGray = -1, first = -1, last = -1;
    for (int x = 14; x < 70; ++x) {
      const uint8_t* p = colour.Row(y) + 4 * x;
      if (std::hypot(x + 0.5 - 2, y + 0.5 - 40) > 69) break;
      ASSERT_EQ(p[3], 255) << x << "," << y;
      ASSERT_EQ(p[0], 255 - p[2]) << "a table entry";
      ASSERT_GE(p[2], lastColour) << x << "," << y;
      lastColour = p[2];
      const uint8_t* q = gray.Row(y) + 2 * x;
      ASSERT_EQ(q[1], 255);
      ASSERT_GE(q[0], lastGray) << x << "," << y;
      lastGray = q[0];
      if (first < 0) first = p[2];
      last = p[2];
    }
    EXPECT_LT(first, 30) << y;
    EXPECT_GT(last, 225) << y;
  }
}

TEST(RasterShade, IndexSweepsAgainstTheirFormulas) {
  // One band from column 2 (value 0) to column 12 (value 100) over rows 0-1.
  uint32_t table[256];
  uint8_t grays[256];
  for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | uint32_t(i), grays[i] = static_cast<uint8_t>(255 - i);
  CKLRasterShade r;
  r.Begin(0, 0, 2);
  Feed(r, {{2.5, 0, 0}, {12.5, 0, 100}, {12.5, 2, 100}, {2.5, 2, 0}});
  CKLBmp32 out(16, 2);
  out.ClearPixels();
  r.Fill(&out, table);
  r.rows[0].SortCellsKeepValue();  // Fill leaves the cells in the order they were added
  const std::vector<CKLRasterCell> cells = Cells(r.rows[0]);
  ASSERT_EQ(cells.size(), 2u);
  for (int x = 3; x < 12; ++x) {
    const int d = 3, h = 12;
    const int index = ((h - x) * cells[0].value + (x - d) * cells[1].value) / (h - d);
    EXPECT_EQ(out.Row(0)[4 * x], index) << x;
    EXPECT_EQ(out.Row(0)[4 * x + 3], 255);
  }
  EXPECT_EQ(out.Row(0)[4 * 2], cells[0].value);  // the cells' own pixels
  EXPECT_EQ(out.Row(0)[4 * 12], cells[1].value);
  EXPECT_EQ(out.Row(0)[4 * 14 + 3], 0);
  // FillBlend over transparent pixels at full coverage writes the table's gray, alpha 255.
  CKLRasterShade g;
  g.Begin(0, 0, 2);
  Feed(g, {{2.5, 0, 0}, {12.5, 0, 100}, {12.5, 2, 100}, {2.5, 2, 0}});
  CKLBmpGray blend(16, 2);
  blend.ClearPixels();
  g.FillBlend(&blend, grays);
  for (int x = 3; x < 12; ++x) {
    EXPECT_EQ(blend.Row(1)[2 * x + 1], 255) << x;
    EXPECT_NEAR(blend.Row(1)[2 * x], 255 - 100 * (x - 3) / 9.0, 1.0) << x;
  }
  EXPECT_EQ(blend.Row(1)[2 * 14 + 1], 0);
}

// Pixels outside the polygon keep what they hold, colour bytes under alpha 0 included: one band
// after another paints only its own pixels.
TEST(RasterShade, IndexSweepLeavesPixelsOutsideThePolygon) {
  uint32_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | uint32_t(i);
  CKLRasterShade r;
  r.Begin(0, 0, 2);
  Feed(r, {{6.5, 0, 0}, {12.5, 0, 100}, {12.5, 2, 100}, {6.5, 2, 0}});
  CKLBmp32 out(16, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 16; ++x) reinterpret_cast<uint32_t*>(out.Row(y))[x] = x < 3 ? 0x00123456u : 0x80654321u;
  r.Fill(&out, table);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(out.Row(1))[1], 0x00123456u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(out.Row(1))[4], 0x80654321u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(out.Row(1))[14], 0x80654321u);
  EXPECT_EQ(out.Row(1)[4 * 9 + 3], 255);
  // Rows above the first row the raster keeps take no cells and are not swept.
  r.Clear();
  r.Begin(0, 0, 2);
  r.firstRow = 1;
  Feed(r, {{6.5, 0, 0}, {12.5, 0, 100}, {12.5, 2, 100}, {6.5, 2, 0}});
  EXPECT_EQ(r.rows[0].count, 0);
  EXPECT_EQ(r.rows[1].count, 2);
  CKLBmp32 below(16, 2);
  std::memset(below.Row(0), 0, 16 * 4);
  std::memset(below.Row(1), 0, 16 * 4);
  r.Fill(&below, table);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(below.Row(0))[9], 0u);
  EXPECT_EQ(below.Row(1)[4 * 9 + 3], 255);
}

// The index sweep sums a row's cells per column in the order they were added: of cells at one
// column the last gives the value, and beside the columns only the nearest cell on each side
// (the last added at its column) and the winding of all count.
TEST(RasterShade, IndexSweepMergesCellsInTheOrderAdded) {
  uint32_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | uint32_t(i);
  CKLRasterShade r;
  r.Begin(0, 0, 1);
  CKLRasterRow& row = r.rows[0];
  // x, cover, area, value; scrambled. Column 5's two cells add up to no cover.
  const CKLRasterCell cells[] = {{20, -32, 0, 150}, {5, 10, 0, 70},  {-9, 64, 0, 10}, {30, -64, 0, 200},
                                 {-4, 32, 0, 30},   {5, -10, 0, 80}, {20, -32, 0, 160}, {-4, 32, 0, 40}};
  for (const CKLRasterCell& c : cells) row.AddCellValue(c.x, c.cover, c.area, c.value);
  CKLBmp32 out(16, 1);
  out.ClearPixels();
  r.Fill(&out, table);
  // From the cell at -4 (40) to column 5 (80), then on to the cell at 20 (160).
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.Row(0)[4 * x], ((5 - x) * 40 + (x + 3) * 80) / 8) << x;
  EXPECT_EQ(out.Row(0)[4 * 5], 80);
  for (int x = 6; x < 16; ++x) EXPECT_EQ(out.Row(0)[4 * x], ((20 - x) * 80 + (x - 6) * 160) / 14) << x;
  for (int x = 0; x < 16; ++x) EXPECT_EQ(out.Row(0)[4 * x + 3], 255) << x;
}

// Polygons fed into one raster, so that their cells meet in columns, paint the same whether the
// sweep gets each row's cells as added or already sorted and merged.
TEST(RasterShade, IndexSweepOfCellsAsAddedEqualsSortedCells) {
  uint32_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | uint32_t(i * 7 % 251) << 8 | uint32_t(i);
  const std::vector<std::vector<Vertex>> shapes[] = {
      {{{2.5, 0.3, 0}, {12.7, 1.1, 255}, {11.2, 7.9, 255}, {1.4, 6.2, 0}},
       {{3.1, 2.2, 90}, {9.9, 0.4, 10}, {6.6, 7.5, 200}}},
      {{{-20.3, 0.5, 30}, {40.2, 3.7, 220}, {38.8, 4.9, 220}, {-21.1, 1.7, 30}},
       {{-5.5, 7.8, 0}, {30.5, 0.2, 0}, {31.0, 0.9, 0}}},
      {{{0.2, 0.1, 0}, {15.8, 0.2, 255}, {15.9, 7.8, 255}, {0.1, 7.9, 0}},
       {{15.8, 0.2, 255}, {0.2, 0.1, 0}, {8.0, 4.0, 128}},
       {{-3.3, 2.0, 60}, {4.4, 2.0, 60}, {4.4, 3.3, 60}, {-3.3, 3.3, 60}}},
      {{{5.5, 0.0, 10}, {5.6, 8.0, 250}, {5.9, 8.0, 250}, {5.8, 0.0, 10}},
       {{5.5, 0.0, 100}, {6.5, 8.0, 100}, {7.5, 8.0, 100}}}};
  for (const int width : {3, 9, 16, 70}) {
    for (size_t s = 0; s < std::size(shapes); ++s) {
      CKLRasterShade asAdded, sorted;
      CKLBmp32 a(width, 8), b(width, 8);
      a.ClearPixels();
      b.ClearPixels();
      for (CKLRasterShade* r : {&asAdded, &sorted}) {
        r->Begin(0, 0, 8);
        r->columns = width;
        for (const std::vector<Vertex>& poly : shapes[s]) Feed(*r, poly);
      }
      for (int y = 0; y < 8; ++y) sorted.rows[y].SortCellsKeepValue();
      asAdded.Fill(&a, table);
      sorted.Fill(&b, table);
      for (int y = 0; y < 8; ++y)
        EXPECT_EQ(std::memcmp(a.Row(y), b.Row(y), 4 * static_cast<size_t>(width)), 0)
            << "shape " << s << " width " << width << " row " << y;
    }
  }
}

// Polygons swept last first with FillUnder (then Finish) give the bytes of Fill painting them
// in order over the same bitmap: an opaque pixel hides what earlier polygons painted there, and
// a sliver one subpixel high blends, over what lies under it at the end (an earlier polygon, or
// what the bitmap held), after the colours that went under it and before those that went over.
TEST(RasterShade, SweepingUnderEqualsPaintingInOrder) {
  uint32_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = 0xFF000000u | uint32_t(i * 7 % 251) << 16 | uint32_t(255 - i) << 8 | uint32_t(i);
  const double sub = 1.0 / 128;
  const std::vector<std::vector<Vertex>> polygons = {
      {{1.2, 0.4, 0}, {13.7, 0.9, 0}, {12.6, 5.8, 0}, {0.8, 5.1, 0}},              // a quadrilateral
      {{-2.0, 2.0 + sub, 250}, {18.0, 2.0 + sub, 250}, {18.0, 2.0 + 2 * sub, 250}, {-2.0, 2.0 + 2 * sub, 250}},  // a sliver
      {{4.3, 1.0, 90}, {8.8, 1.2, 140}, {6.1, 3.7, 160}},                         // over part of both
      // A second sliver over the first: laid the other way round, blue 250 then 0 over blue 0
      // would round to 1 instead of 0.
      {{9.5, 2.0 + 3 * sub, 0}, {17.0, 2.0 + 3 * sub, 0}, {17.0, 2.0 + 4 * sub, 0}, {9.5, 2.0 + 4 * sub, 0}},
      {{10.2, -1.0, 10}, {11.9, -1.0, 10}, {11.4, 7.0, 240}, {10.6, 7.0, 240}},  // a post across them
  };
  for (const int width : {16, 11}) {
    CKLBmp32 inOrder(width, 7), under(width, 7);
    for (CKLBmp32* b : {&inOrder, &under}) {
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(b->Row(y))[x] = x % 3 == 0 ? 0u : 0x8040A0C0u;
    }
    CKLRasterShade r;
    for (const std::vector<Vertex>& poly : polygons) {
      r.Clear();
      r.Begin(0, 0, 7);
      r.columns = width;
      Feed(r, poly);
      r.Fill(&inOrder, table);
    }
    CKLShadeUnderlay underlay;
    ASSERT_TRUE(underlay.Reserve(width, 7));
    for (auto poly = polygons.rbegin(); poly != polygons.rend(); ++poly) {
      r.Clear();
      r.Begin(0, 0, 7);
      r.columns = width;
      Feed(r, *poly);
      r.FillUnder(&under, table, underlay);
    }
    EXPECT_GT(underlay.blendCount, 0);
    underlay.Finish(&under);
    for (int y = 0; y < 7; ++y)
      EXPECT_EQ(std::memcmp(inOrder.Row(y), under.Row(y), 4 * static_cast<size_t>(width)), 0) << width << " row " << y;
  }
}

// Rows of packed colours as a mesh converter builds them: a cell at column 1 of colour A and
// one at column 9 of colour B with the given cover between them.
void ColourRow(CKLRasterShade& r, int32_t cover, uint32_t a, uint32_t b) {
  r.Clear();
  r.Begin(0, 0, 8);
  for (int y = 0; y < 8; ++y) {
    r.rows[y].AddCellValue(1, cover, 128 * cover, static_cast<int32_t>(a));
    r.rows[y].AddCellValue(9, -cover, -128 * cover, static_cast<int32_t>(b));
  }
}

TEST(RasterShade, ColourSweepsInterpolateAcrossSpans) {
  const uint32_t a = 0xFF0000FFu, b = 0x80FF0000u;  // opaque blue, red at alpha 128
  CKLRasterShade r;
  ColourRow(r, 128, a, b);
  CKLBmp32 full(12, 8);
  full.ClearPixels();
  r.Fill32(&full, 0, 8);
  for (int x = 2; x < 9; ++x) {
    const uint32_t A = ((9 - x) * 1024) / (9 - 2);
    const uint8_t* p = full.Row(0) + 4 * x;
    EXPECT_EQ(p[0], (0 * (1024 - A) + 255 * A) >> 10) << x;
    EXPECT_EQ(p[2], (255 * (1024 - A) + 0 * A) >> 10) << x;
    EXPECT_EQ(p[3], (128 * (1024 - A) + 255 * A) >> 10) << x;
  }
  EXPECT_EQ(std::memcmp(full.Row(0) + 4, &a, 4), 0);  // the cells' pixels take their colours
  EXPECT_EQ(std::memcmp(full.Row(0) + 36, &b, 4), 0);
  // Partial coverage over alpha 0: the 32-bit sweep writes the full interpolated alpha, the
  // gray sweep scales it by the coverage.
  ColourRow(r, 64, a, a);
  CKLBmp32 part(12, 8);
  part.ClearPixels();
  r.Fill32(&part, 0, 8);
  EXPECT_EQ(part.Row(3)[4 * 5 + 3], 255);
  CKLBmpGray gray(12, 8);
  gray.ClearPixels();
  r.FillGray(&gray, 0, 8);
  EXPECT_EQ(gray.Row(3)[2 * 5 + 1], (255 * 64) >> 7);
  EXPECT_EQ(gray.Row(3)[2 * 5], (117 * 255) >> 10);  // the gray of blue
  // A thin span over a translucent pixel writes the full alpha too, so that a mesh paints a
  // page as it paints an empty layer.
  ColourRow(r, 8, a, a);
  CKLBmp32 over(12, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) std::memcpy(over.Row(y) + 4 * x, "\x10\x20\x30\x28", 4);
  r.Fill32(&over, 0, 8);
  EXPECT_EQ(over.Row(3)[4 * 5 + 3], 255);
  EXPECT_EQ(std::memcmp(over.Row(3) + 4 * 5, &a, 3), 0);
  // Row ranges: [5, 3) paints nothing; a negative first row starts at 0; rows past the
  // bitmap are not painted.
  ColourRow(r, 128, a, a);
  CKLBmpGray none(12, 8);
  none.ClearPixels();
  r.FillGray(&none, 5, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(none.Row(y)[x], 0);
  CKLBmpGray some(12, 4);
  some.ClearPixels();
  r.FillGray(&some, -3, 2);
  EXPECT_EQ(some.Row(0)[2 * 5 + 1], 255);
  EXPECT_EQ(some.Row(1)[2 * 5 + 1], 255);
  EXPECT_EQ(some.Row(2)[2 * 5 + 1], 0);
  CKLBmp32 tall(12, 4);
  tall.ClearPixels();
  r.Fill32(&tall, 0, 100);
  EXPECT_EQ(tall.Row(3)[4 * 5 + 3], 255);
}

TEST(RasterShade, FarCoordinatesAndLargeValuesStayInRange) {
  // Coordinates beyond 2^31 / 255 subpixels and values near the 32-bit limits: the products
  // are 64-bit, so the values along the edge stay between its ends.
  CKLRasterShade r;
  r.Begin(0, 0, 4);
  r.curX = -(1 << 28);
  r.curY = -(1 << 27);
  r.curValue = 0;
  r.LineTo(1 << 28, 1 << 27, 2000000000);
  for (int y = 0; y < 4; ++y) {
    for (const CKLRasterCell& c : Cells(r.rows[y])) {
      EXPECT_GE(c.value, 0);
      EXPECT_LE(c.value, 2000000000);
    }
  }
  uint32_t table[256] = {};
  CKLBmp32 out(8, 4);
  r.Fill(&out, table);  // indices wrap into the table
  r.Fill(nullptr, table);
  r.Fill(&out, nullptr);
}

}  // namespace
