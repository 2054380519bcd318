#include "raster/raster.h"

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raster/bitmap.h"
#include "raster/blend_kernels.h"
#include "tests/raster/raster_test_support.h"
#include "raster/thread_task.h"

namespace {

using kltest::ExactCoverage;
using kltest::Polygons;
using kltest::Pt;

struct Cell {
  int32_t x, cover, area;
  bool operator==(const Cell& o) const { return x == o.x && cover == o.cover && area == o.area; }
};

std::vector<Cell> RowCells(CKLRaster& r, int row) {
  r.rows[row].SortCells();
  std::vector<Cell> out;
  for (int32_t i = 0; i < r.rows[row].count; ++i) {
    const CKLRasterCell& c = r.rows[row].cells[i];
    out.push_back({c.x, c.cover, c.area});
  }
  return out;
}

void Edge(CKLRaster& r, int x0, int y0, int x1, int y1) {
  r.LineTo(x0, y0);
  r.LineTo(x1, y1);
}

TEST(Raster, EdgesBecomeCells) {
  struct Case {
    const char* name;
    int rows;
    int x0, y0, x1, y1;
    std::vector<std::vector<Cell>> want;  // per row
  };
  const std::vector<Case> cases = {
      {"vertical, two rows", 2, 0, 0, 0, 128, {{{0, 128, 32768}}, {}}},
      {"vertical cut one subpixel above the bottom", 1, 0, 0, 0, 128, {{{0, 127, 32512}}}},
      {"diagonal over two columns", 2, 64, 0, 192, 128, {{{0, 64, 4096}, {1, 64, 12288}}, {}}},
      {"vertical over two rows", 2, 0, 0, 0, 256, {{{0, 128, 32768}}, {{0, 127, 32512}}}},
      {"going up, right to left", 2, 192, 128, 64, 0, {{{0, -64, -4096}, {1, -64, -12288}}, {}}},
      {"horizontal", 2, 0, 50, 300, 50, {{}, {}}},
      {"wholly above", 2, 0, -300, 50, 0, {{}, {}}},
      {"wholly below", 2, 0, 255, 50, 900, {{}, {}}},
      {"far left", 1, -1000, 0, -1000, 64, {{{-8, 64, 64 * (256 - 2 * 24)}}}},
  };
  for (const Case& c : cases) {
    CKLRaster r;
    r.Begin(0, 0, c.rows);
    Edge(r, c.x0, c.y0, c.x1, c.y1);
    for (int row = 0; row < c.rows; ++row) EXPECT_EQ(RowCells(r, row), c.want[row]) << c.name << " row " << row;
    EXPECT_EQ(r.curX, c.x1) << c.name;
    EXPECT_EQ(r.curY, c.y1) << c.name;
  }
}

TEST(Raster, EveryEdgeCoverSumsToItsHeight) {
  // Random edges over several rows and columns: the covers of each row add up to the height
  // the edge spends in it, and the areas stay within the row's pixels.
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    CKLRaster r;
    r.Begin(0, 0, 8);
    const int x0 = static_cast<int>(rng() % 2000) - 500, x1 = static_cast<int>(rng() % 2000) - 500;
    const int y0 = static_cast<int>(rng() % 1023), y1 = static_cast<int>(rng() % 1023);
    Edge(r, x0, y0, x1, y1);
    int total = 0;
    for (int row = 0; row < 8; ++row) {
      for (const Cell& c : RowCells(r, row)) {
        total += c.cover;
        ASSERT_LE(std::abs(c.area), 256 * std::abs(c.cover) + 1) << i;
      }
    }
    ASSERT_EQ(total, y1 - y0) << x0 << "," << y0 << " " << x1 << "," << y1;
  }
}

TEST(Raster, CurvesMergingAndClearing) {
  // Level 1 is two lines through the rounded midpoint.
  CKLRaster q, l;
  q.Begin(0, 0, 4);
  l.Begin(0, 0, 4);
  q.LineTo(0, 0);
  q.QuadTo(300, 100, 10, 500, 1);
  l.LineTo(0, 0);
  l.LineTo((((10 + 0 + 1) >> 1) + 300 + 1) >> 1, (((500 + 0 + 1) >> 1) + 100 + 1) >> 1);
  l.LineTo(10, 500);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(RowCells(q, row), RowCells(l, row));

  // Cells of equal x merge; a merged cover of 0 keeps its cell.
  CKLRasterRow row{};
  row.AddCell(5, 10, 100);
  row.AddCell(2, 7, 1);
  row.AddCell(5, -10, 30);
  row.AddCell(9, 0, 55);  // cover 0 adds nothing
  row.SortCells();
  ASSERT_EQ(row.count, 2);
  EXPECT_EQ(row.cells[0].x, 2);
  EXPECT_EQ(row.cells[1].x, 5);
  EXPECT_EQ(row.cells[1].cover, 0);
  EXPECT_EQ(row.cells[1].area, 130);
  std::free(row.raw);

  // Begin with no rows clears; Clear keeps the memory but empties the rows.
  CKLRaster r;
  r.Begin(128, 256, 3);
  Edge(r, 128, 256, 200, 600);
  r.Begin(0, 0, 0);
  EXPECT_EQ(r.rowCount, 0);
  EXPECT_EQ(r.originX, 0);
  EXPECT_EQ(r.closed, 1);
  r.Begin(0, 0, 3);
  EXPECT_EQ(r.rows[0].count, 0);
  EXPECT_GT(r.rowCapacity, 0);
}

// Rows of every length and column span sort and merge alike: cells in column order, one per
// column, covers and areas summed.
TEST(Raster, LongRowsSortAndMergeLikeShortOnes) {
  struct Case {
    const char* name;
    int count;
    int lo, hi;  // columns drawn from [lo, hi]
  } cases[] = {{"a text line", 400, -40, 1300},  {"many cells on few columns", 1000, 0, 20},
               {"exactly 64 cells", 64, 5, 9000}, {"a span of 65535", 300, -30000, 35535},
               {"a span too wide for bytes", 300, -100000, 100000}, {"one column", 100, 7, 7}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    CKLRasterRow row{};
    std::map<int32_t, std::pair<int32_t, int32_t>> want;
    std::uniform_int_distribution<int32_t> column(c.lo, c.hi), amount(1, 300);
    for (int i = 0; i < c.count; ++i) {
      const int32_t x = i == 0 ? c.lo : i == 1 ? c.hi : column(random);
      const int32_t cover = (i % 3 == 0 ? -1 : 1) * amount(random), area = amount(random);
      row.AddCell(x, cover, area);
      want[x].first += cover;
      want[x].second += area;
    }
    row.SortCells();
    std::vector<Cell> got, expected;
    for (int32_t i = 0; i < row.count; ++i) got.push_back({row.cells[i].x, row.cells[i].cover, row.cells[i].area});
    for (const auto& [x, sums] : want) expected.push_back({x, sums.first, sums.second});
    EXPECT_EQ(got, expected) << c.name;
    std::free(row.raw);
  }
}

// ---- Sweeps into masks ----

std::vector<std::vector<int>> MaskRows(const CKLBmp8& m) {
  std::vector<std::vector<int>> out;
  for (int y = 0; y < m.height; ++y) out.emplace_back(m.Row(y), m.Row(y) + m.width);
  return out;
}

void Square(CKLRaster& r, int x0, int y0, int x1, int y1) {
  r.LineTo(x0, y0);
  r.LineTo(x0, y1);
  r.LineTo(x1, y1);
  r.LineTo(x1, y0);
  r.LineTo(x0, y0);
  r.curX = r.curY = CKLRaster::kNoPoint;
}

// Some 200,000 squares over 100 x 50 pixels, as a clip of many rectangles gives: each pixel's
// left half drawn once, and 20 times over in both directions. Rows that fill up merge their
// cells of one column before they grow; the pairs that cancel leave exactly the coverage of the
// one square under every rule.
TEST(RasterSweep, EdgesPiledOnFewPixelsSweepAsTheirSum) {
  constexpr int kWidth = 100, kHeight = 50;
  auto sweep = [](int rounds, int rule) {
    CKLRaster r;
    r.Begin(0, 0, kHeight);
    r.ClipColumns(0, kWidth);
    for (int k = 0; k <= 2 * rounds; ++k) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const int x0 = x * 128, x1 = x0 + 64;
          k % 2 == 0 ? Square(r, x0, y * 128, x1, y * 128 + 128) : Square(r, x1, y * 128, x0, y * 128 + 128);
        }
      }
    }
    CKLBmp8 mask(kWidth, kHeight);
    r.sweepMode = rule == 1 ? 1 : 0;
    rule == 2 ? r.SweepMaskEvenOdd(&mask) : r.SweepMask(&mask);
    return MaskRows(mask);
  };
  for (int rule : {0, 1, 2}) {
    const std::vector<std::vector<int>> once = sweep(0, rule);
    ASSERT_EQ(once[7][9], 127) << rule;
    EXPECT_EQ(sweep(20, rule), once) << rule;
  }
}

TEST(RasterSweep, MaskOfASquareAndTheBottomCut) {
  for (int rows : {4, 3}) {
    CKLRaster r;
    r.Begin(0, 0, rows);
    Square(r, 128, 128, 384, 384);
    CKLBmp8 mask(4, 4);
    std::memset(mask.pixels, 99, 16);
    r.SweepMask(&mask);
    const int last = rows == 4 ? 255 : 253;  // cut at the last subpixel line of the last row
    const std::vector<std::vector<int>> want = {{0, 0, 0, 0}, {0, 255, 255, 0}, {0, last, last, 0}, {0, 0, 0, 0}};
    EXPECT_EQ(MaskRows(mask), want) << rows;
  }
}

TEST(RasterSweep, FillRulesAndCellsLeftOfTheMask) {
  CKLRaster r;
  r.Begin(0, 0, 4);
  Square(r, 0, 0, 384, 384);
  Square(r, 128, 128, 512, 512);
  // Five turns of one square: winding 5, odd.
  for (int k = 0; k < 5; ++k) Square(r, 512, 0, 640, 128);
  CKLBmp8 nz(6, 4), eo(6, 4);
  r.sweepMode = 1;
  r.SweepMask(&nz);
  r.SweepMaskEvenOdd(&eo);
  EXPECT_EQ(nz.Row(1)[1], 255);  // overlap
  EXPECT_EQ(eo.Row(1)[1], 0);
  EXPECT_EQ(eo.Row(0)[1], 255);
  EXPECT_EQ(eo.Row(0)[4], 255);  // winding 5: odd, never above 255
  EXPECT_EQ(nz.Row(0)[4], 255);

  // A square from x = -2 to 2 pixels paints columns 0 and 1.
  CKLRaster s;
  s.Begin(0, 0, 2);
  Square(s, -256, 0, 256, 128);
  CKLBmp8 m(4, 1);
  s.SweepMask(&m);
  EXPECT_EQ(MaskRows(m), (std::vector<std::vector<int>>{{255, 255, 0, 0}}));
}

TEST(RasterSweep, ThinCrossingsKeepTheRunCoverage) {
  // A hole a quarter pixel wide, drawn the other way round inside a filled square: in its
  // pixel the covers cancel. Mode 0 keeps the run's coverage, mode 1 takes the area.
  for (int mode : {0, 1}) {
    CKLRaster r;
    r.Begin(0, 0, 2);
    Square(r, 0, 0, 1024, 128);
    // Reverse direction: up the left side at 3.25, down the right side at 3.5.
    r.LineTo(416, 0);
    r.LineTo(448, 0);
    r.LineTo(448, 128);
    r.LineTo(416, 128);
    r.LineTo(416, 0);
    r.sweepMode = mode;
    CKLBmp8 m(8, 1);
    r.SweepMask(&m);
    EXPECT_EQ(m.Row(0)[3], mode == 0 ? 255 : (255 * 24576) >> 15) << mode;
    EXPECT_EQ(m.Row(0)[2], 255);
  }
}

// ---- Coverage against the exact area ----

double Grid(std::mt19937& rng, double lo, double hi) {
  const double v = lo + (hi - lo) * (rng() / 4294967296.0);
  return std::floor(v * 128) / 128;  // on the raster's subpixel grid
}

Polygons RandomPolygons(std::mt19937& rng, int w, int h) {
  Polygons polys;
  const int count = 1 + static_cast<int>(rng() % 3);
  for (int p = 0; p < count; ++p) {
    std::vector<Pt> poly;
    const int n = 3 + static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) poly.push_back({Grid(rng, -4, w + 4), Grid(rng, -4, h + 4)});
    polys.push_back(poly);
  }
  return polys;
}

Polygons Star(double cx, double cy, double radius, int points, int step) {
  std::vector<Pt> poly;
  for (int i = 0; i < points; ++i) {
    const double a = 2 * 3.14159265358979 * ((i * step) % points) / points;
    poly.push_back({std::floor((cx + radius * std::sin(a)) * 128) / 128, std::floor((cy - radius * std::cos(a)) * 128) / 128});
  }
  return {poly};
}

// Our mask against the exact coverage of `exactPolys` (the same outline, or a fine flattening
// of its curves). Pixels of mixed windings are left out (see ExactCoverage). The x where an
// edge crosses a row, the height in each column and the coverage are each rounded down, so a
// pixel with a few edges may be off by up to 4 levels, while most are within 2. The total is
// within the rounding of the partly covered pixels (and 1 % where curves are flattened).
void CompareMask(const CKLPath& path, const Polygons& exactPolys, int w, int h, bool evenOdd, int worstAllowed,
                 const std::string& what) {
  CKLRaster r;
  r.Begin(0, 0, h + 1);  // one row more: no cut at the last subpixel line inside the mask
  r.ClipColumns(0, w);
  r.sweepMode = 1;
  path.FeedRasterizer(&r);
  CKLBmp8 mask(w, h);
  evenOdd ? r.SweepMaskEvenOdd(&mask) : r.SweepMask(&mask);
  std::vector<char> simple;
  const std::vector<double> exact = ExactCoverage(exactPolys, w, h, evenOdd, &simple);
  double ours = 0, theirs = 0;
  int partial = 0, worst = 0, beyondTwo = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t k = static_cast<size_t>(y) * w + x;
      if (!simple[k]) continue;
      const double e = exact[k];
      const int got = mask.Row(y)[x];
      const int diff = static_cast<int>(std::lround(std::abs(got - 255 * e)));
      worst = std::max(worst, diff);
      if (diff > 2) ++beyondTwo;
      ours += got / 255.0;
      theirs += e;
      if (e > 0 && e < 1) ++partial;
    }
  }
  EXPECT_LE(worst, worstAllowed) << what;
  if (worstAllowed <= 4) {
    EXPECT_LE(beyondTwo, partial / 5 + 1) << what;
  }
  EXPECT_NEAR(ours, theirs, partial * 1.5 / 255 + 0.01 * theirs * (worstAllowed > 4) + 1e-6) << what;
}

void CompareWithExact(const Polygons& polys, int w, int h, bool evenOdd, const std::string& what) {
  CKLPath path;
  kltest::AddPolygons(path, polys);
  CompareMask(path, polys, w, h, evenOdd, 4, what);
}

TEST(RasterCoverage, RandomPolygonsMatchTheExactArea) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 60; ++i) {
    const Polygons polys = RandomPolygons(rng, 40, 30);
    CompareWithExact(polys, 40, 30, false, "nonzero " + std::to_string(i));
    CompareWithExact(polys, 40, 30, true, "even-odd " + std::to_string(i));
  }
}

// A mask narrow enough to be swept from column sums gives, column for column, what a wide one
// swept from sorted cells gives: paths of many overlapping, crossing and curved edges, reaching
// left of column 0 and right of the narrow mask, under both nonzero sweeps.
TEST(RasterCoverage, NarrowMasksSweepAsWideOnes) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> coord(-20, 110);
  for (int i = 0; i < 80; ++i) {
    CKLPath path;
    for (int contour = 0; contour < 3; ++contour) {
      path.MoveTo(kltest::Fx(coord(rng)), kltest::Fx(coord(rng) * 0.4));
      for (int k = 0; k < 5; ++k) {
        if (k % 2) {
          path.CurveTo(kltest::Fx(coord(rng)), kltest::Fx(coord(rng) * 0.4), kltest::Fx(coord(rng)),
                       kltest::Fx(coord(rng) * 0.4), kltest::Fx(coord(rng)), kltest::Fx(coord(rng) * 0.4));
        } else {
          path.LineTo(kltest::Fx(coord(rng)), kltest::Fx(coord(rng) * 0.4));
        }
      }
      path.ClosePath();
    }
    for (const int32_t sweepMode : {0, 1}) {
      CKLRaster narrow, wide;
      for (CKLRaster* r : {&narrow, &wide}) {
        r->Begin(0, 0, 40);
        r->sweepMode = sweepMode;
        path.FeedRasterizer(r);
      }
      CKLBmp8 n(70, 40), w(600, 40);
      narrow.SweepMask(&n);
      wide.SweepMask(&w);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 70; ++x) ASSERT_EQ(n.Row(y)[x], w.Row(y)[x]) << i << " mode " << sweepMode << " at " << x << "," << y;
    }
  }
}

// Paths inside their own pixel box, as glyphs are drawn, give the same mask from a grid of
// sums as from the rows' cells cut to the box's columns: contours of lines, quadratic and cubic
// curves, overlapping with either winding, crossing themselves, lying along the box's edges
// (the right and bottom ones too) and degenerate; grids used one after another start clean.
TEST(RasterCoverage, GridMasksSweepAsCellRows) {
  std::mt19937 rng(5);
  CKLRaster grid, rows;
  for (int i = 0; i < 300; ++i) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    std::uniform_real_distribution<double> x(0, w), y(0, h);
    // Every fifth coordinate on an edge of the box.
    const auto px = [&](bool edge) { return kltest::Fx(edge ? (rng() % 2 ? 0.0 : w) : x(rng)); };
    const auto py = [&](bool edge) { return kltest::Fx(edge ? (rng() % 2 ? 0.0 : h) : y(rng)); };
    CKLPath path;
    const int contours = 1 + static_cast<int>(rng() % 3);
    for (int contour = 0; contour < contours; ++contour) {
      path.MoveTo(px(rng() % 5 == 0), py(rng() % 5 == 0));
      const int pieces = static_cast<int>(rng() % 6);
      for (int k = 0; k < pieces; ++k) {
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) path.LineTo(px(rng() % 5 == 0), py(rng() % 5 == 0));
        if (kind == 1) path.ConicTo(px(rng() % 5 == 0), py(rng() % 5 == 0), px(rng() % 5 == 0), py(rng() % 5 == 0));
        if (kind == 2)
          path.CurveTo(px(rng() % 5 == 0), py(rng() % 5 == 0), px(rng() % 5 == 0), py(rng() % 5 == 0),
                       px(rng() % 5 == 0), py(rng() % 5 == 0));
      }
      path.ClosePath();
    }
    const int32_t ox = static_cast<int32_t>(rng() % 7) * 128 - 384, oy = static_cast<int32_t>(rng() % 7) * 128 - 384;
    for (CKLPathElement* e = path.elements; e < path.elements + path.count; ++e) {
      e->x += int64_t{ox} << 19;
      e->y += int64_t{oy} << 19;
    }
    CKLBmp8 fromGrid(w, h), fromRows(w, h);
    ASSERT_TRUE(grid.BeginGrid(ox, oy, h, w)) << i;
    path.FeedRasterizer(&grid);
    grid.SweepGridMask(&fromGrid);
    grid.Clear();
    rows.Begin(ox, oy, h);
    rows.ClipColumns(0, w);
    rows.sweepMode = 1;
    path.FeedRasterizer(&rows);
    rows.SweepMask(&fromRows);
    rows.Clear();
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx)
        ASSERT_EQ(fromGrid.Row(yy)[xx], fromRows.Row(yy)[xx]) << i << " at " << xx << "," << yy;
    // A grid fed and never swept leaves nothing behind for the next.
    if (i % 7 == 0) {
      ASSERT_TRUE(grid.BeginGrid(ox, oy, h, w));
      path.FeedRasterizer(&grid);
      grid.Clear();
    }
  }
  // Beyond its bounds a grid is refused and the raster stays empty.
  EXPECT_FALSE(grid.BeginGrid(0, 0, 10, CKLRaster::kMaxGridColumns + 1));
  EXPECT_FALSE(grid.BeginGrid(0, 0, CKLRaster::kMaxGridCells / 100 + 1, 100));
  EXPECT_EQ(grid.rowCount, 0);
}

TEST(RasterCoverage, StarsSliversAndDegeneratePaths) {
  for (int step : {2, 3}) {
    const Polygons star = Star(20.3, 19.7, 17.5, 7, step);
    CompareWithExact(star, 40, 40, false, "star nonzero " + std::to_string(step));
    CompareWithExact(star, 40, 40, true, "star even-odd " + std::to_string(step));
  }
  // A sliver that goes out and comes back on itself covers nothing.
  CompareWithExact({{{1, 1}, {30.5, 20.25}, {1, 1}}}, 32, 32, false, "sliver");
  // A path of one point, and an empty path, paint nothing and leave the mask written.
  for (int n : {0, 1}) {
    CKLPath p;
    if (n == 1) p.MoveTo(kltest::Fx(3), kltest::Fx(3));
    CKLRaster r;
    r.Begin(0, 0, 8);
    p.FeedRasterizer(&r);
    CKLBmp8 m(8, 8);
    std::memset(m.pixels, 7, 64);
    r.SweepMask(&m);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(m.pixels[k], 0) << n;
  }
}

TEST(RasterCoverage, CurvesMatchAFineFlattening) {
  // The raster subdivides by size in coarse steps (2 to 256 lines a curve), so at sharp bends
  // its chords lie up to a tenth of a pixel inside a fine flattening (512 lines a curve); the
  // total area stays within 1 %.
  std::mt19937 rng(99);
  for (int i = 0; i < 30; ++i) {
    CKLPath path;
    std::vector<Pt> fine;
    Pt cur{Grid(rng, 2, 60), Grid(rng, 2, 60)};
    path.MoveTo(kltest::Fx(cur.x), kltest::Fx(cur.y));
    fine.push_back(cur);
    for (int s = 0; s < 3; ++s) {
      // Bulging curves without loops: controls near the chord.
      const Pt e{Grid(rng, 2, 60), Grid(rng, 2, 60)};
      const Pt c1{Grid(rng, -6, 6) + (2 * cur.x + e.x) / 3, Grid(rng, -6, 6) + (2 * cur.y + e.y) / 3};
      const Pt c2{Grid(rng, -6, 6) + (cur.x + 2 * e.x) / 3, Grid(rng, -6, 6) + (cur.y + 2 * e.y) / 3};
      const bool cubic = (s + i) % 2 == 0;
      if (cubic) {
        path.CurveTo(kltest::Fx(c1.x), kltest::Fx(c1.y), kltest::Fx(c2.x), kltest::Fx(c2.y), kltest::Fx(e.x),
                     kltest::Fx(e.y));
      } else {
        path.ConicTo(kltest::Fx(c1.x), kltest::Fx(c1.y), kltest::Fx(e.x), kltest::Fx(e.y));
      }
      for (int k = 1; k <= 512; ++k) {
        const double t = k / 512.0, u = 1 - t;
        if (cubic) {
          fine.push_back({u * u * u * cur.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x,
                          u * u * u * cur.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y});
        } else {
          fine.push_back({u * u * cur.x + 2 * u * t * c1.x + t * t * e.x, u * u * cur.y + 2 * u * t * c1.y + t * t * e.y});
        }
      }
      cur = e;
    }
    for (bool evenOdd : {false, true}) CompareMask(path, {fine}, 64, 64, evenOdd, 40, "curve " + std::to_string(i));
  }
}

TEST(RasterCoverage, HugeCoordinatesAreClampedAndCheap) {
  // A rectangle far beyond the 2^22-pixel range covers the mask; one far off covers nothing.
  CKLPath big, far;
  big.AddRect(CKLRect{kltest::Fx(-1e9), kltest::Fx(-1e9), kltest::Fx(1e9), kltest::Fx(1e9)});
  far.AddRect(CKLRect{kltest::Fx(1e9), kltest::Fx(5), kltest::Fx(2e9), kltest::Fx(50)});
  for (int k = 0; k < 2; ++k) {
    CKLRaster r;
    r.Begin(0, 0, 64);
    r.ClipColumns(0, 64);
    (k == 0 ? big : far).FeedRasterizer(&r);
    for (int row = 0; row < 64; ++row) ASSERT_LE(r.rows[row].count, 4);  // no cell per far-off pixel
    CKLBmp8 m(64, 64);
    r.SweepMask(&m);
    EXPECT_EQ(m.Row(40)[40], k == 0 ? 255 : 0);
    EXPECT_EQ(m.Row(0)[0], k == 0 ? 255 : 0);
  }
  // A long slanted edge through the columns: the clipped raster gives the same coverage inside.
  CKLPath slant;
  slant.MoveTo(kltest::Fx(-5000.25), kltest::Fx(0));
  slant.LineTo(kltest::Fx(5000.5), kltest::Fx(64));
  slant.LineTo(kltest::Fx(5000.5), kltest::Fx(0));
  CKLRaster a, b;
  a.Begin(0, 0, 64);
  b.Begin(0, 0, 64);
  b.ClipColumns(0, 64);
  slant.FeedRasterizer(&a);
  slant.FeedRasterizer(&b);
  CKLBmp8 ma(64, 64), mb(64, 64);
  a.SweepMask(&ma);
  b.SweepMask(&mb);
  for (int k = 0; k < 64 * 64; ++k) ASSERT_NEAR(ma.Row(k / 64)[k % 64], mb.Row(k / 64)[k % 64], 4) << k;
}

// ---- Fills ----

uint32_t& Px(CKLBmp32& b, int x, int y) { return reinterpret_cast<uint32_t*>(b.Row(y))[x]; }
uint8_t AlphaAt(const CKLBmp32& b, int x, int y) { return b.Row(y)[4 * x + 3]; }

TEST(RasterFill, BandsGiveIdenticalBytes) {
  CKLPath path;
  kltest::AddPolygons(path, Star(150.3, 100.1, 95, 11, 4));
  kltest::AddPolygons(path, Star(120, 80, 60, 5, 2));
  CKLRaster r;
  r.Begin(0, 0, 200);
  path.FeedRasterizer(&r);
  const CKLBlendState blend = kltest::NormalBlend();
  const int saved = g_KLWorkerCount;
  std::vector<std::vector<uint8_t>> results;
  for (bool evenOdd : {false, true}) {
    results.clear();
    // The context's width only steers the band count: 1, 2, 3 and 4 bands.
    for (int width : {300, 2500, 5000, 8000}) {
      g_KLWorkerCount = 3;
      CKLBmp32 target(300, 200);
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) Px(target, x, y) = (x * 7 + y) % 5 == 0 ? 0u : 0xFF204060u;
      const CKLRasterFillCtx ctx{&target, nullptr, &blend, 0, 0, 0xC0A08010u, width};
      evenOdd ? r.Fill32EvenOddMT(&ctx) : r.Fill32MT(&ctx);
      g_KLWorkerCount = saved;
      results.emplace_back(target.pixels, target.pixels + 300 * 200 * 4);
    }
    for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << k << " " << evenOdd;
  }
  EXPECT_EQ(g_KLWorkerCount, 2);
}

// The edge pixels of a Normal fill take the pixel kernel inline: the same bytes as through a
// pointer to it, over a backdrop of clear, translucent and opaque pixels, in both rules.
TEST(RasterFill, NormalEdgesInlineGiveThePixelKernelsBytes) {
  CKLPath path;
  kltest::AddPolygons(path, Star(60.3, 40.1, 37, 11, 4));
  CKLBlendState inlined;
  KLSelectBlend(&inlined, kKLBlendNormal);
  CKLBlendState called = inlined;
  called.pixel32 = [](uint8_t* out, const uint8_t* src, const uint8_t* dst) {
    KLBlendPixel32[kKLBlendNormal](out, src, dst);
  };
  std::mt19937 rng(3);
  CKLBmp32 backdrop(120, 80);
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 120; ++x) {
      const uint32_t alpha = (x + y) % 3 == 0 ? 0u : x % 2 ? 0xFF000000u : 0x60000000u;
      Px(backdrop, x, y) = alpha | (rng() & 0xFFFFFF);
    }
  }
  for (bool evenOdd : {false, true}) {
    for (uint32_t colour : {0xC0A08010u, 0xFF3060F0u, 0x10FFFFFFu}) {
      std::vector<uint8_t> results[2];
      for (int k = 0; k < 2; ++k) {
        CKLRaster r;
        r.Begin(0, 0, 80);
        path.FeedRasterizer(&r);
        CKLBmp32 t(120, 80);
        std::memcpy(t.pixels, backdrop.pixels, 120 * 80 * 4);
        const CKLRasterFillCtx ctx{&t, nullptr, k == 0 ? &inlined : &called, 0, 0, colour, 120};
        evenOdd ? r.Fill32EvenOddMT(&ctx) : r.Fill32MT(&ctx);
        results[k].assign(t.pixels, t.pixels + 120 * 80 * 4);
      }
      EXPECT_EQ(results[0], results[1]) << evenOdd << " " << std::hex << colour;
    }
  }
}

TEST(RasterFill, SpansOfTinyAlphaAndTheRightEdge) {
  const CKLBlendState blend = kltest::NormalBlend();
  // Alpha 2: the inner span is skipped, the span that reaches the right edge is painted.
  for (int right : {4, 9}) {
    CKLRaster r;
    r.Begin(0, 0, 1);
    Square(r, 128, 0, right * 128, 128);
    CKLBmp32 t(6, 1, 24);
    const CKLRasterFillCtx ctx{&t, nullptr, &blend, 0, 0, 0x02FFFFFFu, 6};
    r.sweepMode = 1;
    r.Fill32MT(&ctx);
    EXPECT_EQ(Px(t, 1, 0), 0x01FFFFFFu) << right;  // the cell pixel is painted (w != 0)
    EXPECT_EQ(Px(t, 2, 0), right == 4 ? 0u : 0x01FFFFFFu) << right;
    EXPECT_EQ(Px(t, 5, 0), right == 4 ? 0u : 0x01FFFFFFu) << right;
  }
}

TEST(RasterFill, ReplaceGroupAndGrayFills) {
  const CKLBlendState blend = kltest::NormalBlend();
  auto feed = [](CKLRaster& r) {
    r.Begin(0, 0, 3);
    Square(r, 64, 0, 512, 256);  // columns 0.5 to 4, two rows
  };
  // Replace: span pixels take the colour with alpha w whatever was there; cells composite.
  {
    CKLRaster r;
    feed(r);
    CKLBmp32 t(6, 2);
    CKLBmp8 shape(6, 2, 8);
    for (int x = 0; x < 6; ++x) Px(t, x, 0) = Px(t, x, 1) = 0xFF0000FFu;
    const CKLRasterFillCtx ctx{&t, &shape, &blend, 0, 0, 0x8000FF00u, 6};
    r.FillGroupReplace(&ctx);
    EXPECT_EQ(Px(t, 2, 1), 0x8000FF00u);
    EXPECT_EQ(shape.Row(1)[2], 0x80);
    EXPECT_EQ(shape.Row(1)[0], 64);   // the cell pixel's coverage: half of 128
    EXPECT_EQ(Px(t, 5, 1), 0xFF0000FFu);
    EXPECT_EQ(AlphaAt(t, 0, 0), 255);   // composited over opaque stays opaque
  }
  // Group fill: the shape accumulates the coverage with the alpha union.
  {
    CKLRaster r;
    feed(r);
    CKLBmp32 t(6, 2, 24);
    CKLBmp8 shape(6, 2, 8);
    shape.Row(0)[2] = 100;
    const CKLRasterFillCtx ctx{&t, &shape, &blend, 0, 0, 0x80102030u, 6};
    r.FillGroup(&ctx);
    EXPECT_EQ(shape.Row(0)[2], KLAlphaUnion[100][128]);
    EXPECT_EQ(shape.Row(0)[3], 128);
    EXPECT_EQ(Px(t, 3, 1), 0x80102030u);  // a transparent destination takes the colour
  }
  // Gray: (gray, alpha) pixels; the shape form accumulates; even-odd writes near-opaque spans.
  {
    CKLRaster r;
    feed(r);
    CKLBmpGray g(6, 2);
    std::memset(g.pixels, 0, static_cast<size_t>(g.stride) * 2);
    CKLBmp8 shape(6, 2, 8);
    r.FillGrayShapeEvenOdd(&g, &shape, 0, 0, (90u << 8) | 255u, &blend);
    EXPECT_EQ(g.Row(1)[4], 90);
    EXPECT_EQ(g.Row(1)[5], 255);
    EXPECT_EQ(g.Row(1)[1], 127);  // cell pixel: alpha of half coverage
    EXPECT_EQ(shape.Row(1)[2], 255);
    EXPECT_EQ(g.Row(1)[11], 0);
  }
  // Offsets: a negative dy skips raster rows, dx moves columns.
  {
    CKLRaster r;
    feed(r);
    CKLBmpGray g(6, 2);
    std::memset(g.pixels, 0, static_cast<size_t>(g.stride) * 2);
    r.FillGray(&g, 1, -1, (200u << 8) | 255u, &blend);
    EXPECT_EQ(g.Row(0)[2 * 3 + 1], 255);
    EXPECT_EQ(g.Row(1)[2 * 3 + 1], 0);
    EXPECT_EQ(g.Row(0)[2 * 5 + 1], 0);
  }
}

}  // namespace
