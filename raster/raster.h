// CKLRaster: the anti-aliasing scanline rasteriser. Outlines are fed as edges in 1/128 pixel
// (subpixels); each pixel row keeps a list of cells, each recording the signed height the
// outline crosses inside one pixel (cover) and where (area). The sweeps then walk each row from
// the left, turn cells into coverage and write it into a mask or paint a colour with it.
//
// One raster serves every fill of a render target: Clear, Begin (origin and rows of the area),
// feed (CKLPath::FeedRasterizer or LineTo/QuadTo/CubicTo), one sweep, and Clear again. Memory
// stays allocated between fills until Free.
//
// Coordinates relative to the origin are clamped to +-kCoordLimit subpixels (2^22 pixels), so
// that every product below stays in 64 bits and far-off paths cost no more than near ones.
#pragma once

#include <climits>
#include <cstdint>

#include "core/fixed.h"
#include "raster/blend_state.h"

class CKLBmp8;
class CKLBmpGray;
class CKLBmp32;

// n / d truncated toward zero, by a 32-bit division when both fit in one (the usual case: it is
// the quicker).
inline int64_t KLQuotient(int64_t n, int64_t d) {
  if (n == static_cast<int32_t>(n) && d == static_cast<int32_t>(d) && d != -1)
    return static_cast<int32_t>(n) / static_cast<int32_t>(d);
  return n / d;
}

struct CKLRasterCell {
  int32_t x;      // pixel column relative to the origin
  int32_t cover;  // signed height crossed inside the pixel, subpixels; positive going down
  int32_t area;   // twice the area between the edge pieces and the pixel's right side, signed
  int32_t value;  // 0 here; interpolated values of the shading rasteriser
};
static_assert(sizeof(CKLRasterCell) == 16);

struct CKLRasterRow {
  CKLRasterCell* cells;  // 16-byte aligned
  int32_t capacity;
  int32_t count;
  int32_t sorted;  // cells in x order, one per x
  void* raw;       // the block the cells live in

  // A cell with value 0; a cover of 0 adds nothing. A full row of 1024 cells or more first
  // merges its cells of equal x, so that it holds about one cell per column whatever the number
  // of edges. When the array cannot grow the cell is dropped and the row keeps what it has.
  void AddCell(int32_t x, int32_t cover, int32_t area) { AddCellValue(x, cover, area, 0); }
  // The same carrying a value (the shading rasteriser).
  void AddCellValue(int32_t x, int32_t cover, int32_t area, int32_t value) {
    if (cover == 0) return;
    if (count < capacity) {
      cells[count++] = CKLRasterCell{x, cover, area, value};
      return;
    }
    AddCellToFullRow(x, cover, area, value);
  }
  // The cells of an edge piece lying within this row; only y2 - y1 counts.
  void AddEdge(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // The same, with the columns kept to [first, end]: a cell left of `first` or right of `end`
  // goes to that column as an edge along its left side, so the columns inside get the cells
  // AddEdge gives them and the winding stays whole.
  void AddEdgeWithin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t first, int32_t end);
  // The same with the values at its ends interpolated into its cells, for a destination
  // `columns` wide (raster_shade.cpp).
  void AddEdgeValue(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value1, int32_t value2,
                    int32_t columns);
  // Sorts by x and merges cells of equal x (covers and areas summed), once.
  void SortCells();
  // As SortCells; a merged cell keeps the value of the last cell of its run.
  void SortCellsKeepValue();
  // A larger cell array by the growth rule, the cells copied; false (nothing changed) when it
  // cannot be had.
  bool Grow();

 private:
  // AddCellValue when the array is full: merged or grown first.
  void AddCellToFullRow(int32_t x, int32_t cover, int32_t area, int32_t value);
};

// Row tables shared by CKLRaster and CKLRasterShade.
// Grows the table to at least `needed` rows, the new ones empty; false (nothing changed) when
// it cannot.
bool KLGrowRasterRows(CKLRasterRow*& rows, int32_t& capacity, int32_t needed);
// Empties the first `count` rows (count 0, unsorted); their cell arrays stay.
void KLEmptyRasterRows(CKLRasterRow* rows, int32_t count);
// Frees every row's cells and the table.
void KLFreeRasterRows(CKLRasterRow*& rows, int32_t& capacity);

// What a device operation hands to the 32-bit and group fills.
struct CKLRasterFillCtx {
  CKLBmp32* target;
  CKLBmp8* shape;  // group fills: the group's shape mask, the target's size
  const CKLBlendState* blend;
  int32_t dx;       // pixel position of the raster's origin in the target
  int32_t dy;
  uint32_t colour;  // B, G, R, A
  int32_t width;    // width of the area being filled, for the band decision only
};

// One band of rows of a threaded fill.
struct CKLRasterBand {
  const CKLRasterFillCtx* ctx;
  uint8_t* targetRow;  // first target row of the band
  int32_t stride;
  int32_t width;       // of the target
  int32_t firstRow;    // raster rows [firstRow, endRow)
  int32_t endRow;
  int32_t sweepMode;
  CKLRasterRow* rows;
};

class CKLRaster {
 public:
  static constexpr int32_t kNoPoint = INT32_MIN;
  static constexpr int32_t kCoordLimit = 1 << 29;

  CKLRaster() = default;
  ~CKLRaster() { Free(); }
  CKLRaster(const CKLRaster&) = delete;
  CKLRaster& operator=(const CKLRaster&) = delete;

  // Sets the origin (subpixels) and the number of rows, growing the row table; fewer than one
  // row clears instead. Existing cells stay: callers Clear first. Closed becomes 1.
  void Begin(int32_t x, int32_t y, int32_t rows);
  // Limits the cells to pixel columns [first, end) relative to the origin: edge pieces left of
  // `first` count at its left side (their cover still sets the winding) and pieces right of
  // `end` at its left side, so no cell lies outside and far-off edges cost nothing per pixel.
  // Inside the columns the sweeps give the same coverage, up to the rounding of the cut.
  // Cleared by Clear.
  void ClipColumns(int32_t first, int32_t end);
  // Empties the rows in use, resets origin, points and row count; closed becomes 1. Ends a grid.
  void Clear();
  // As Begin, with the cells summed straight into a grid of `columns` sums a row instead of the
  // rows' cell lists, for an outline that lies within columns [0, columns] (a glyph in its own
  // box); only SweepGridMask sweeps it. False, the raster cleared, for a grid beyond
  // kMaxGridColumns x kMaxGridCells or without memory.
  static constexpr int32_t kMaxGridColumns = 512;
  static constexpr int64_t kMaxGridCells = int64_t{1} << 18;
  bool BeginGrid(int32_t x, int32_t y, int32_t rows, int32_t columns);
  // The grid's coverage under the nonzero rule into the mask, as SweepMask of the same cells
  // with sweepMode 1 gives it, and the grid emptied for the next.
  void SweepGridMask(CKLBmp8* mask);
  // Clear, then frees every cell array and the row table.
  void Free();

  // Absolute subpixels. The edge from the current point to (x, y) is added, clipped to the rows;
  // (x, y) becomes the current point. Without a current point only the point is set.
  void LineTo(int32_t x, int32_t y);
  // 2^level edges approximating the curve from the current point (level <= 0: one line).
  void QuadTo(int32_t cx, int32_t cy, int32_t x, int32_t y, int32_t level);
  void CubicTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t x, int32_t y, int32_t level);

  // ---- Sweeps (raster_sweep.cpp). Each sorts the rows it visits. ----

  // Coverage into the mask from its row 0 and column 0; every mask pixel is written (rows past
  // the raster's and columns after the last cell become 0).
  void SweepMask(CKLBmp8* mask);
  void SweepMaskEvenOdd(CKLBmp8* mask);
  // Gray fills: `colour` holds the alpha in bits 0-7 and the gray in bits 8-15.
  void FillGray(CKLBmpGray* target, int32_t dx, int32_t dy, uint32_t colour, const CKLBlendState* blend);
  void FillGrayEvenOdd(CKLBmpGray* target, int32_t dx, int32_t dy, uint32_t colour, const CKLBlendState* blend);
  void FillGrayShape(CKLBmpGray* target, CKLBmp8* shape, int32_t dx, int32_t dy, uint32_t colour,
                     const CKLBlendState* blend);
  void FillGrayShapeEvenOdd(CKLBmpGray* target, CKLBmp8* shape, int32_t dx, int32_t dy, uint32_t colour,
                            const CKLBlendState* blend);
  // 32-bit fills, in row bands on worker threads when the worker setting allows.
  void Fill32MT(const CKLRasterFillCtx* ctx);
  void Fill32EvenOddMT(const CKLRasterFillCtx* ctx);
  static void Fill32Band(void* band);
  static void Fill32EvenOddBand(void* band);
  // Spans written without compositing; cells composited.
  void Fill32Replace(const CKLRasterFillCtx* ctx);
  void Fill32EvenOddReplace(const CKLRasterFillCtx* ctx);
  // Group fills: the coverage is also accumulated into ctx->shape.
  void FillGroup(const CKLRasterFillCtx* ctx);
  void FillGroupEvenOdd(const CKLRasterFillCtx* ctx);
  void FillGroupReplace(const CKLRasterFillCtx* ctx);
  void FillGroupEvenOddReplace(const CKLRasterFillCtx* ctx);

  int32_t originX = 0;
  int32_t originY = 0;
  int32_t startX = kNoPoint;  // relative to the origin
  int32_t startY = kNoPoint;
  int32_t curX = kNoPoint;
  int32_t curY = kNoPoint;
  int32_t closed = 0;
  int32_t sweepMode = 0;  // 0: thin-crossing nonzero sweeps; 1: plain
  int32_t rowCount = 0;
  int32_t rowCapacity = 0;
  CKLRasterRow* rows = nullptr;

 private:
  // kGrid: the pieces go to the grid, which is in use. A piece is summed inline: its call cost
  // as much as its cells.
  template <bool kGrid>
  void AddRowsEdge(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  template <bool kGrid>
  [[gnu::always_inline]] void AddRowPiece(int64_t row, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  void Quad(int64_t sx, int64_t sy, int64_t cx, int64_t cy, int64_t ex, int64_t ey, int32_t level);
  void Cubic(int64_t sx, int64_t sy, int64_t c1x, int64_t c1y, int64_t c2x, int64_t c2y, int64_t ex, int64_t ey,
             int32_t level);

  bool clipColumns_ = false;
  int64_t clipLeft_ = 0;   // subpixels relative to the origin
  int64_t clipRight_ = 0;

  // Cover and area sums a pixel, and per row what the cells outside the columns left.
  struct Grid {
    struct RowState {
      int64_t left = 0;   // covers of cells left of column 0
      int32_t last = -1;  // the last column holding a cell
      bool right = false;  // a cell lies right of the columns
    };
    int32_t* cover = nullptr;
    int32_t* area = nullptr;
    RowState* rowState = nullptr;
    int64_t capacity = 0;  // sums allocated
    int32_t rowCapacity = 0;
    int32_t columns = 0;   // 0: no grid in use
    bool Reserve(int32_t rows, int32_t columns);
    // Zeroes the sums of `rows` rows and ends the grid.
    void Empty(int32_t rows);
    void Free();
    [[gnu::always_inline]] void AddEdge(int32_t row, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  };
  Grid grid_;
};

// Path elements in device space fed to a raster, as CKLPath::FeedRasterizer feeds a path's:
// points rounded to subpixels, curves cut by their size in subpixels, a subpath closed by the
// next move and by ClosePath. Named as CKLPath's builders, so that what builds a path can feed
// a raster instead.
class CKLRasterFeed {
 public:
  explicit CKLRasterFeed(CKLRaster* raster) : raster_(raster) {}
  void MoveTo(CKLFixed x, CKLFixed y);
  void LineTo(CKLFixed x, CKLFixed y);
  void ConicTo(CKLFixed cx, CKLFixed cy, CKLFixed x, CKLFixed y);
  void CurveTo(CKLFixed c1x, CKLFixed c1y, CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y);
  // Closes the open subpath with a line back to its start; a closed one stays as it is.
  void ClosePath();

 private:
  CKLRaster* raster_;
};
