// CKLRasterShade: the scanline rasteriser's rows and cells with a value in every cell, for
// shadings. Radial shadings feed polygons whose vertices carry colour-table indices (Fill,
// FillBlend look them up in a table); mesh and patch shadings build rows whose cells carry
// packed colours (Fill32, FillGray interpolate them across each span). Each pair of sweeps is
// only given rows with the values it expects.
//
// Coordinates are in 1/128 pixel as in CKLRaster; values are interpolated along edges and
// across spans in 64-bit arithmetic.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "raster/raster.h"

class CKLBmpGray;
class CKLBmp32;

// Per byte of two packed colours, (a x wa + b x (2^shift - wa)) >> shift for a weight wa from 0
// to 2^shift (shift at most 12): two channels at a time in the 32-bit halves of a 64-bit word,
// where no product reaches the other half.
inline uint32_t KLMixChannels(uint32_t a, uint32_t b, uint32_t wa, int shift) {
  const uint64_t wb = (uint64_t{1} << shift) - wa;
  const auto spread = [](uint32_t c) { return (uint64_t{c} & 0xFF) | ((uint64_t{c} & 0xFF0000) << 16); };
  constexpr uint64_t kLanes = 0x000000FF000000FFull;
  const uint64_t even = ((spread(a) * wa + spread(b) * wb) >> shift) & kLanes;
  const uint64_t odd = ((spread(a >> 8) * wa + spread(b >> 8) * wb) >> shift) & kLanes;
  return static_cast<uint32_t>(even | (even >> 16)) | (static_cast<uint32_t>(odd | (odd >> 16)) << 8);
}

// The cells of an edge piece, for KLAddPieceCells.
enum class KLPieceCell { kFirst, kMiddle, kLast };

// KLAddPieceCells for a piece reaching beyond the columns.
template <class AddCell>
void KLAddPieceCellsBeyond(int64_t first, int64_t middle, int64_t last, int32_t dir, int64_t count, int64_t start,
                           int64_t step, int64_t total, int64_t columns, AddCell cell) {
  const auto height = [&](int64_t j) { return (start + j * step) >> 8; };
  const auto column = [&](int64_t j) { return middle + (j - 1) * dir; };
  const int64_t firstHeight = height(0), lastHeight = total - height(count);
  // Wholly beside the columns, with some height in its cell nearest to them: that cell alone.
  const bool leftOf = std::max(first, last) < 0, rightOf = std::min(first, last) >= columns;
  if (leftOf || rightOf) {
    const bool lastIsNearest = leftOf == (dir > 0) || first == last;
    if ((lastIsNearest ? lastHeight : firstHeight) != 0) {
      cell(lastIsNearest ? KLPieceCell::kLast : KLPieceCell::kFirst, lastIsNearest ? last : first, total);
      return;
    }
  }
  // The cell kept on the side the piece comes from (the latest there is the nearest) and on the
  // side it goes to (the first there is the nearest).
  struct Kept {
    KLPieceCell kind = KLPieceCell::kFirst;
    int64_t column = 0, height = 0;
  } from, to;
  const auto put = [&](KLPieceCell kind, int64_t col, int64_t h) {
    if (h == 0) return;
    const bool below = col < 0, above = col >= columns;
    if (dir > 0 ? below : above) {
      from = Kept{kind, col, from.height + h};
    } else if (dir > 0 ? above : below) {
      // A later cell in the same column merges with it and gives the value.
      const bool keep = to.height != 0 && to.column != col;
      to = Kept{keep ? to.kind : kind, keep ? to.column : col, to.height + h};
    } else {
      cell(kind, col, h);
    }
  };
  put(KLPieceCell::kFirst, first, firstHeight);
  // The middle cells before the columns, in the piece's own order, then those inside.
  const int64_t before = std::clamp<int64_t>(dir > 0 ? -middle : middle - columns + 1, 0, count);
  const int64_t inside = std::clamp<int64_t>(dir > 0 ? columns - middle : middle + 1, before, count);
  // Of the middle cells in (lo, hi] the one nearest to the columns: the first whose height sum
  // reaches H(hi) (`last`), or the first that leaves H(lo). H runs one way, so a bisection finds it.
  const auto collapse = [&](int64_t lo, int64_t hi, bool last) {
    const int64_t sum = height(hi) - height(lo);
    if (sum == 0) return;
    int64_t a = lo + 1, b = hi;
    while (a < b) {
      const int64_t mid = a + (b - a) / 2;
      if (last ? height(mid) == height(hi) : height(mid) != height(lo))
        b = mid;
      else
        a = mid + 1;
    }
    put(KLPieceCell::kMiddle, column(a), sum);
  };
  if (before > 0) collapse(0, before, true);
  for (int64_t j = before + 1, reached = height(before); j <= inside; ++j) {
    const int64_t h = height(j);
    if (h != reached) cell(KLPieceCell::kMiddle, column(j), h - reached);
    reached = h;
  }
  if (inside < count) collapse(inside, count, false);
  put(KLPieceCell::kLast, last, lastHeight);
  if (from.height != 0) cell(from.kind, from.column, from.height);
  if (to.height != 0) cell(to.kind, to.column, to.height);
}

// The cells of an edge piece within one row: the first cell, in column `first`, of height H(0);
// the middle cells j = 1 to count, in columns middle + (j - 1) * dir, of height H(j) - H(j - 1);
// the last cell, in column `last`, of height total - H(count); H(j) = (start + j * step) >> 8.
// `cell(kind, column, height)` adds one, giving it its value and area; cells of height 0 are left
// out (a row drops them anyway). Of the cells beyond either side of columns [0, columns) a sweep
// reads only the winding they add and the place and value of the one nearest to the columns, so
// each side gets that one alone, carrying the height of all of them there: the sweep gets what any
// wider destination gives it, and a piece wholly beside the columns costs one cell, whatever its
// length. Inlined into its callers: the call, with ten arguments and a closure, cost as much as a
// short piece's cells.
template <class AddCell>
[[gnu::always_inline]] inline void KLAddPieceCells(int64_t first, int64_t middle, int64_t last, int32_t dir,
                                                   int64_t count, int64_t start, int64_t step, int64_t total,
                                                   int64_t columns, AddCell cell) {
  if (std::min(first, last) < 0 || std::max(first, last) >= columns) {
    KLAddPieceCellsBeyond(first, middle, last, dir, count, start, step, total, columns, cell);
    return;
  }
  // Wholly inside the columns: every cell.
  int64_t reached = start >> 8;
  cell(KLPieceCell::kFirst, first, reached);
  for (int64_t j = 1, acc = start + step, col = middle; j <= count; ++j, acc += step, col += dir) {
    const int64_t h = acc >> 8;
    if (h != reached) cell(KLPieceCell::kMiddle, col, h - reached);
    reached = h;
  }
  cell(KLPieceCell::kLast, last, total - reached);
}

// Polygons that Fill paints one over another can be swept last first: a pixel ends as the last
// opaque colour painted on it with the subpixel blends painted after that one laid over it.
// FillUnder leaves the pixels `sealed` (painted opaque by a later polygon) and seals those it
// paints opaque; a blend over a pixel not sealed yet is kept, and Finish lays the blends kept
// over what the pixels end as, in painting order.
struct CKLShadeUnderlay {
  struct Blend {
    int32_t x, y;
    uint32_t colour, coverage;
  };
  // Beyond it (or without memory for more) a blend is dropped and `overflow` set: the pixels
  // sealed are then final and the others untouched, so that painting every polygon in order
  // over them gives the result.
  static constexpr int32_t kBlendLimit = 1 << 20;

  CKLShadeUnderlay() = default;
  ~CKLShadeUnderlay();
  CKLShadeUnderlay(const CKLShadeUnderlay&) = delete;
  CKLShadeUnderlay& operator=(const CKLShadeUnderlay&) = delete;

  // The bits of a bitmap `width` x `height`, none sealed; false when there is no memory for them.
  bool Reserve(int32_t width, int32_t height);
  void Keep(int32_t x, int32_t y, uint32_t colour, uint32_t coverage);
  void Finish(CKLBmp32* bitmap);

  // One bit a pixel, rows `wordsPerRow` words apart.
  uint64_t* sealed = nullptr;
  int64_t wordsPerRow = 0;
  Blend* blends = nullptr;  // in the order swept, the reverse of the painting order
  int32_t blendCount = 0, blendCapacity = 0;
  bool overflow = false;
};

class CKLRasterShade {
 public:
  static constexpr int32_t kNoPoint = INT32_MIN;

  CKLRasterShade() = default;
  ~CKLRasterShade() { Free(); }
  CKLRasterShade(const CKLRasterShade&) = delete;
  CKLRasterShade& operator=(const CKLRasterShade&) = delete;

  // Origin (subpixels) and rows, growing the row table (new rows empty); existing cells stay.
  // Rows <= 0 empties the rows in use and resets origin, points and row count instead.
  void Begin(int32_t x, int32_t y, int32_t rows);
  // Empties the rows in use; origin 0, no points, row count 0.
  void Clear();
  // Clear, then frees every row's cells and the row table.
  void Free();
  void FreeRows() { Free(); }

  // Absolute subpixels. The edge from the current point with its value to (x, y) with `value`
  // is added, clipped to the rows; (x, y, value) becomes current. Without a current point only
  // the point is set.
  void LineTo(int32_t x, int32_t y, int32_t value);

  // The sweeps paint with the raster's origin on the bitmap's (0, 0): a cell's x is the pixel
  // column, its row index the pixel row. Each sorts the rows it visits, but Fill, which sums
  // their cells per column and leaves them in the order they were added.
  // Cells hold table indices: rows [firstRow, row count) the bitmap has, colours from a table of
  // 256 packed colours (B, G, R, A), resp. 256 gray bytes composited over the gray bitmap.
  void Fill(CKLBmp32* bitmap, const uint32_t* table);
  // Fill painting under what polygons that come after it in the painting order have painted,
  // those being swept first (see CKLShadeUnderlay).
  void FillUnder(CKLBmp32* bitmap, const uint32_t* table, CKLShadeUnderlay& under);
  void FillBlend(CKLBmpGray* bitmap, const uint8_t* table);
  // Cells hold packed colours: rows [max(first, 0), min(end, row count, bitmap height)).
  void Fill32(CKLBmp32* bitmap, int32_t firstRow, int32_t endRow);
  void FillGray(CKLBmpGray* bitmap, int32_t firstRow, int32_t endRow);

  int32_t startX = kNoPoint;  // relative to the origin
  int32_t startY = kNoPoint;
  int32_t curX = kNoPoint;
  int32_t curY = kNoPoint;
  int32_t startValue = 0;
  int32_t curValue = 0;
  CKLRasterRow* rows = nullptr;
  int32_t rowCount = 0;
  // Rows above it take no cells and are not swept (a polygon known to paint nothing there).
  int32_t firstRow = 0;
  int32_t rowCapacity = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  // The destination's width: the cells of columns beyond it are cut to what the sweeps need.
  int32_t columns = INT32_MAX;

 private:
  // Fill sums a row's cells per column of the destination and sweeps them in column order, with
  // no sort: one cell and a presence bit a column, for destinations up to `sumColumns` wide.
  bool ReserveColumnSums(int32_t width);
  // Fill's walk over its rows with the painter made by paintRow(y).
  template <class PaintRow>
  void SweepIndexRows(int32_t width, int32_t height, PaintRow paintRow);

  CKLRasterCell* columnSums = nullptr;
  uint64_t* columnBits = nullptr;
  int32_t sumColumns = 0;
  void AddRowsEdge(int64_t x0, int64_t y0, int64_t v0, int64_t x1, int64_t y1, int64_t v1);
};
