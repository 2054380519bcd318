#include "raster/raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"

// ---- Rows and cells ----

namespace {

// A row this full is merged before it grows: however many edges cross it, it then holds about
// one cell per column they touch.
constexpr int32_t kMergeBeforeGrowing = 1024;

template <bool kKeepValue>
void SortAndMerge(CKLRasterRow& row);

}  // namespace

void CKLRasterRow::AddCellToFullRow(int32_t x, int32_t cover, int32_t area, int32_t value) {
  bool grow = true;
  if (capacity >= kMergeBeforeGrowing && !sorted) {
    // Merging sums what the sweep would sum; the cells added next leave the row unsorted.
    // The row grows only when merging freed less than half of it.
    SortAndMerge<true>(*this);
    sorted = 0;
    grow = count > capacity / 2;
  }
  if (grow && !Grow()) return;
  cells[count++] = CKLRasterCell{x, cover, area, value};
}

bool CKLRasterRow::Grow() {
  int64_t next;
  if (capacity == 0) {
    // Most rows of a fill hold a few cells: a page's worth of 256-cell arrays was 7 MB of memory
    // touched for nothing.
    next = 32;
  } else if (capacity <= 1023) {
    next = int64_t{capacity} + 256;
  } else if (capacity <= 0xFFFFF) {
    next = int64_t{capacity} * 2;
  } else {
    next = int64_t{capacity} + 0x100000;
  }
  if (next > (INT32_MAX / static_cast<int64_t>(sizeof(CKLRasterCell))) - 4) return false;
  void* block = KLAlloc(static_cast<size_t>(next + 2) * sizeof(CKLRasterCell) + 15);
  if (block == nullptr) return false;
  auto* aligned = reinterpret_cast<CKLRasterCell*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
  if (count > 0) std::memcpy(aligned, cells, static_cast<size_t>(count) * sizeof(CKLRasterCell));
  KLFree(raw);
  raw = block;
  cells = aligned;
  capacity = static_cast<int32_t>(next);
  return true;
}

namespace {

// The cells of an edge piece lying within one row, handed to add(column, cover, area); only
// y2 - y1 counts.
template <class Add>
[[gnu::always_inline]] inline void EdgeCells(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Add add) {
  const int32_t dy = y2 - y1;
  if (dy == 0) return;
  const int32_t c = x1 >> 7;
  if ((x2 >> 7) == c) {
    add(c, dy, (((2 * x1 + 256) & ~255) - x1 - x2) * dy);
    return;
  }
  // Heights run in 1/256 subpixel; s is the height of one full column.
  const int64_t s = KLQuotient(int64_t{dy} * 32768, int64_t{x2} - x1);
  int32_t reached;
  if (x2 > x1) {
    const int32_t b = (x1 + 127) & ~127;
    const int32_t d = b - x1;
    int64_t l = (s * d) >> 7;
    reached = static_cast<int32_t>(l >> 8);
    add(c, reached, reached * d);
    const int32_t lastColumn = (x2 - 1) >> 7;
    for (int32_t col = b >> 7; col < lastColumn; ++col) {
      l += s;
      const int32_t h = static_cast<int32_t>(l >> 8);
      add(col, h - reached, (h - reached) * 128);
      reached = h;
    }
    const int32_t e = ((x2 - 1) & ~127) + 128;
    add(lastColumn, dy - reached, (e - x2 + 128) * (dy - reached));
    return;
  }
  int64_t l = (s * ((x1 & ~127) - x1)) >> 7;
  reached = static_cast<int32_t>(l >> 8);
  add(c, reached, reached * (256 - (x1 & 127)));
  const int32_t lastColumn = x2 >> 7;
  for (int32_t col = c - 1; col > lastColumn; --col) {
    l -= s;
    const int32_t h = static_cast<int32_t>(l >> 8);
    add(col, h - reached, (h - reached) * 128);
    reached = h;
  }
  add(lastColumn, dy - reached, ((x2 & ~127) - x2 + 128) * (dy - reached));
}

}  // namespace

void CKLRasterRow::AddEdge(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  EdgeCells(x1, y1, x2, y2, [this](int32_t c, int32_t cover, int32_t area) { AddCell(c, cover, area); });
}

void CKLRasterRow::AddEdgeWithin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t first, int32_t end) {
  const int32_t dy = y2 - y1;
  if (dy == 0) return;
  const int32_t c = x1 >> 7;
  const int32_t c2 = x2 > x1 ? (x2 - 1) >> 7 : x2 >> 7;
  if (std::min(c, c2) >= first && std::max(c, c2) < end) {
    AddEdge(x1, y1, x2, y2);
    return;
  }
  // Outside the columns a cell lies on the nearer side; that side's column is then fully right of it.
  auto put = [&](int32_t col, int32_t h, int32_t area) {
    if (col < first)
      AddCell(first, h, 256 * h);
    else if (col >= end)
      AddCell(end, h, 256 * h);
    else
      AddCell(col, h, area);
  };
  if (x2 >> 7 == c) {
    put(c, dy, (((2 * x1 + 256) & ~255) - x1 - x2) * dy);
    return;
  }
  // The heights of AddEdge; runs of columns outside are summed in one step (l grows by s a column).
  const int64_t s = KLQuotient(int64_t{dy} * 32768, int64_t{x2} - x1);
  int32_t reached;
  auto skip = [&](int64_t& l, int64_t columns, int32_t side) {
    l += s * columns;
    const int32_t h = static_cast<int32_t>(l >> 8);
    AddCell(side, h - reached, 256 * (h - reached));
    reached = h;
  };
  if (x2 > x1) {
    const int32_t b = (x1 + 127) & ~127;
    const int32_t d = b - x1;
    int64_t l = (s * d) >> 7;
    reached = static_cast<int32_t>(l >> 8);
    put(c, reached, reached * d);
    const int32_t lastColumn = (x2 - 1) >> 7;
    int32_t col = b >> 7;
    if (col < first && col < lastColumn) {
      const int32_t n = std::min(first, lastColumn) - col;
      skip(l, n, first);
      col += n;
    }
    for (; col < lastColumn && col < end; ++col) {
      l += s;
      const int32_t h = static_cast<int32_t>(l >> 8);
      AddCell(col, h - reached, (h - reached) * 128);
      reached = h;
    }
    if (col < lastColumn) skip(l, lastColumn - col, end);
    const int32_t e = ((x2 - 1) & ~127) + 128;
    put(lastColumn, dy - reached, (e - x2 + 128) * (dy - reached));
    return;
  }
  int64_t l = (s * ((x1 & ~127) - x1)) >> 7;
  reached = static_cast<int32_t>(l >> 8);
  put(c, reached, reached * (256 - (x1 & 127)));
  const int32_t lastColumn = x2 >> 7;
  int32_t col = c - 1;
  if (col >= end && col > lastColumn) {
    const int32_t n = col - std::max(end - 1, lastColumn);
    skip(l, -int64_t{n}, end);
    col -= n;
  }
  for (; col > lastColumn && col >= first; --col) {
    l -= s;
    const int32_t h = static_cast<int32_t>(l >> 8);
    AddCell(col, h - reached, (h - reached) * 128);
    reached = h;
  }
  if (col > lastColumn) skip(l, -int64_t{col - lastColumn}, first);
  put(lastColumn, dy - reached, ((x2 & ~127) - x2 + 128) * (dy - reached));
}

namespace {

void InsertionSort(CKLRasterCell* cells, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const CKLRasterCell v = cells[i];
    int32_t j = i - 1;
    while (j >= 0 && cells[j].x > v.x) {
      cells[j + 1] = cells[j];
      --j;
    }
    cells[j + 1] = v;
  }
}

// Long rows whose columns span less than 65536 (a text line's row holds hundreds of cells) sort
// by two byte passes of a stable radix sort through a scratch block. False, nothing moved, when
// the span is wider or the block cannot be had.
bool RadixSort(CKLRasterCell* cells, int32_t n) {
  int64_t lo = cells[0].x, hi = lo;
  for (int32_t i = 1; i < n; ++i) {
    lo = std::min<int64_t>(lo, cells[i].x);
    hi = std::max<int64_t>(hi, cells[i].x);
  }
  if (hi - lo >= 65536) return false;
  auto* scratch = static_cast<CKLRasterCell*>(KLAlloc(static_cast<size_t>(n) * sizeof(CKLRasterCell)));
  if (scratch == nullptr) return false;
  int32_t low[257] = {}, high[257] = {};
  for (int32_t i = 0; i < n; ++i) {
    const auto key = static_cast<uint32_t>(cells[i].x - lo);
    ++low[(key & 255) + 1];
    ++high[(key >> 8) + 1];
  }
  for (int32_t b = 1; b < 257; ++b) {
    low[b] += low[b - 1];
    high[b] += high[b - 1];
  }
  for (int32_t i = 0; i < n; ++i) scratch[low[static_cast<uint32_t>(cells[i].x - lo) & 255]++] = cells[i];
  for (int32_t i = 0; i < n; ++i) cells[high[static_cast<uint32_t>(scratch[i].x - lo) >> 8]++] = scratch[i];
  KLFree(scratch);
  return true;
}

// Sorts by x and merges runs of equal x into their first cell, covers and areas summed; the
// merged cell takes the run's last value, in the order the cells were added, when kKeepValue.
template <bool kKeepValue>
void SortAndMerge(CKLRasterRow& row) {
  if (row.sorted) return;
  row.sorted = 1;
  CKLRasterCell* cells = row.cells;
  const int32_t count = row.count;
  if (count <= 1) return;
  if (count <= 16) {
    InsertionSort(cells, count);
  } else {
    const auto byX = [](const CKLRasterCell& a, const CKLRasterCell& b) { return a.x < b.x; };
    // Stable where values are kept: a merged cell's value is that of the last cell added at its
    // x, whatever other cells the row holds.
    if (kKeepValue)
      std::stable_sort(cells, cells + count, byX);
    else if (count < 64 || !RadixSort(cells, count))
      std::sort(cells, cells + count, byX);
  }
  int32_t out = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (cells[i].x == cells[out].x) {
      cells[out].cover += cells[i].cover;
      cells[out].area += cells[i].area;
      if (kKeepValue) cells[out].value = cells[i].value;
    } else {
      cells[++out] = cells[i];
    }
  }
  row.count = out + 1;
}

}  // namespace

void CKLRasterRow::SortCells() { SortAndMerge<false>(*this); }
void CKLRasterRow::SortCellsKeepValue() { SortAndMerge<true>(*this); }

// ---- Row tables ----

bool KLGrowRasterRows(CKLRasterRow*& rows, int32_t& capacity, int32_t needed) {
  if (needed <= capacity) return true;
  void* block = KLRealloc(rows, static_cast<size_t>(needed) * sizeof(CKLRasterRow));
  if (block == nullptr) return false;
  rows = static_cast<CKLRasterRow*>(block);
  std::memset(rows + capacity, 0, static_cast<size_t>(needed - capacity) * sizeof(CKLRasterRow));
  capacity = needed;
  return true;
}

void KLEmptyRasterRows(CKLRasterRow* rows, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    rows[i].count = 0;
    rows[i].sorted = 0;
  }
}

void KLFreeRasterRows(CKLRasterRow*& rows, int32_t& capacity) {
  for (int32_t i = 0; i < capacity; ++i) KLFree(rows[i].raw);
  KLFree(rows);
  rows = nullptr;
  capacity = 0;
}

// ---- The raster ----

void CKLRaster::Begin(int32_t x, int32_t y, int32_t nrows) {
  if (nrows < 1) {
    Clear();
    return;
  }
  if (!KLGrowRasterRows(rows, rowCapacity, nrows)) {
    Free();
    return;
  }
  originX = x;
  originY = y;
  rowCount = nrows;
  closed = 1;
}

void CKLRaster::ClipColumns(int32_t first, int32_t end) {
  clipColumns_ = true;
  clipLeft_ = std::clamp<int64_t>(int64_t{first} * 128, -kCoordLimit, kCoordLimit);
  clipRight_ = std::clamp<int64_t>(int64_t{end} * 128, clipLeft_, kCoordLimit);
}

void CKLRaster::Clear() {
  // A grid left unswept is emptied: every sum is 0 when the next one begins.
  grid_.Empty(rowCount);
  if (rowCount != 0) {
    KLEmptyRasterRows(rows, rowCount);
    originX = originY = 0;
    startX = startY = curX = curY = kNoPoint;
    rowCount = 0;
  }
  clipColumns_ = false;
  closed = 1;
}

void CKLRaster::Free() {
  Clear();
  KLFreeRasterRows(rows, rowCapacity);
  grid_.Free();
}

// ---- The grid ----

bool CKLRaster::BeginGrid(int32_t x, int32_t y, int32_t nrows, int32_t columns) {
  Clear();
  if (nrows < 1 || columns < 1 || columns > kMaxGridColumns || int64_t{nrows} * columns > kMaxGridCells) return false;
  if (!grid_.Reserve(nrows, columns)) return false;
  Begin(x, y, nrows);
  if (rowCount != nrows) return false;
  grid_.columns = columns;
  return true;
}

bool CKLRaster::Grid::Reserve(int32_t nrows, int32_t width) {
  const int64_t cells = int64_t{nrows} * width;
  if (cells > capacity) {
    KLFree(cover);
    KLFree(area);
    cover = static_cast<int32_t*>(KLCalloc(static_cast<size_t>(cells), sizeof(int32_t)));
    area = static_cast<int32_t*>(KLCalloc(static_cast<size_t>(cells), sizeof(int32_t)));
    capacity = cover && area ? cells : 0;
    if (capacity == 0) return false;
  }
  if (nrows > rowCapacity) {
    KLFree(rowState);
    rowState = static_cast<RowState*>(KLAlloc(static_cast<size_t>(nrows) * sizeof(RowState)));
    rowCapacity = rowState ? nrows : 0;
    if (!rowState) return false;
  }
  for (int32_t r = 0; r < nrows; ++r) rowState[r] = RowState{};
  return true;
}

void CKLRaster::Grid::Empty(int32_t nrows) {
  if (columns <= 0) return;
  const size_t used = static_cast<size_t>(int64_t{nrows} * columns) * sizeof(int32_t);
  std::memset(cover, 0, used);
  std::memset(area, 0, used);
  columns = 0;
}

void CKLRaster::Grid::Free() {
  KLFree(cover);
  KLFree(area);
  KLFree(rowState);
  cover = area = nullptr;
  rowState = nullptr;
  capacity = 0;
  rowCapacity = 0;
  columns = 0;
}

inline void CKLRaster::Grid::AddEdge(int32_t row, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int32_t* rowCover = cover + static_cast<int64_t>(row) * columns;
  int32_t* rowArea = area + static_cast<int64_t>(row) * columns;
  RowState& state = rowState[row];
  EdgeCells(x1, y1, x2, y2, [&](int32_t c, int32_t cellCover, int32_t cellArea) {
    // As a row's cells: a cover of 0 adds nothing; cells outside the columns count as the
    // column sweep counts them.
    if (cellCover == 0) return;
    if (c < 0) {
      state.left += cellCover;
    } else if (c >= columns) {
      state.right = true;
    } else {
      rowCover[c] += cellCover;
      rowArea[c] += cellArea;
      state.last = std::max(state.last, c);
    }
  });
}

namespace {

int64_t ClampCoord(int64_t v) { return std::clamp<int64_t>(v, -CKLRaster::kCoordLimit, CKLRaster::kCoordLimit); }

// x where the edge crosses the line y = limit, truncating.
int64_t CrossX(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t limit) {
  return x0 + (limit - y0) * (x1 - x0) / (y1 - y0);
}

}  // namespace

void CKLRaster::LineTo(int32_t x, int32_t y) {
  const int64_t x1 = ClampCoord(int64_t{x} - originX);
  const int64_t y1 = ClampCoord(int64_t{y} - originY);
  const int64_t x0 = curX, y0 = curY;
  curX = static_cast<int32_t>(x1);
  curY = static_cast<int32_t>(y1);
  if (x0 == kNoPoint || y0 == y1 || rowCount <= 0) return;
  // Rows: [0, last subpixel line of the last row].
  if (std::max(y0, y1) <= 0 || std::min(y0, y1) >= int64_t{rowCount} * 128 - 1) return;
  // A glyph's grid takes most edges of a text page: its pieces are summed without a call each.
  if (grid_.columns > 0)
    AddRowsEdge<true>(x0, y0, x1, y1);
  else
    AddRowsEdge<false>(x0, y0, x1, y1);
}

// Rows outside the raster are passed over, not cut off: the rows inside get the pieces that a
// raster over more rows would give them.
template <bool kGrid>
void CKLRaster::AddRowsEdge(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (y0 == y1) return;
  const int64_t r0 = y0 >> 7;
  if (r0 == (y1 >> 7)) {
    AddRowPiece<kGrid>(r0, x0, y0, x1, y1);
    return;
  }
  const int64_t dx = x1 - x0;
  const int64_t ady = y1 > y0 ? y1 - y0 : y0 - y1;
  const int64_t o = dx < 0 ? -KLQuotient(-dx * 32768, ady) : KLQuotient(dx * 32768, ady);
  const bool down = y1 > y0;
  int64_t boundary = down ? ((y0 + 128) & ~int64_t{127}) : (y0 & ~int64_t{127});
  int64_t u = (((down ? boundary - y0 : y0 - boundary)) * o) >> 7;
  int64_t ex = x0, ey = y0;  // entry point of the current row
  // The pieces ending on boundaries before the raster's first row entered, in one step.
  const int64_t top = int64_t{rowCount} * 128;
  const int64_t before = down ? (boundary <= 0 ? -boundary / 128 + 1 : 0) : (boundary >= top ? (boundary - top) / 128 + 1 : 0);
  if (before > 0) {
    ex = x0 + ((u + (before - 1) * o) >> 8);
    ey = boundary + (down ? 128 : -128) * (before - 1);
    boundary += (down ? 128 : -128) * before;
    u += before * o;
  }
  while (down ? boundary < y1 : boundary > y1) {
    const int64_t bx = x0 + (u >> 8);
    if (boundary != ey) {
      const int64_t row = std::min(ey, boundary) >> 7;
      if (down ? row >= rowCount : row < 0) return;
      AddRowPiece<kGrid>(row, ex, ey, bx, boundary);
    }
    ex = bx;
    ey = boundary;
    boundary += down ? 128 : -128;
    u += o;
  }
  const int64_t row = std::min(ey, y1) >> 7;
  AddRowPiece<kGrid>(row, ex, ey, x1, y1);
}

template <bool kGrid>
inline void CKLRaster::AddRowPiece(int64_t row, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (row < 0 || row >= rowCount) return;
  // The last row keeps the piece above its last subpixel line only.
  const int64_t bottom = int64_t{rowCount} * 128 - 1;
  if (y0 >= bottom && y1 >= bottom) return;
  if (y0 > bottom) x0 = CrossX(x0, y0, x1, y1, bottom), y0 = bottom;
  if (y1 > bottom) x1 = CrossX(x0, y0, x1, y1, bottom), y1 = bottom;
  const auto ax = static_cast<int32_t>(x0), ay = static_cast<int32_t>(y0);
  const auto bx = static_cast<int32_t>(x1), by = static_cast<int32_t>(y1);
  if constexpr (kGrid) {
    grid_.AddEdge(static_cast<int32_t>(row), ax, ay, bx, by);
    return;
  }
  // The columns are cut per row piece, after the rows: a piece gets the cells it would get
  // without the cut, whichever columns the raster keeps.
  if (clipColumns_)
    rows[row].AddEdgeWithin(ax, ay, bx, by, static_cast<int32_t>(clipLeft_ >> 7), static_cast<int32_t>(clipRight_ >> 7));
  else
    rows[row].AddEdge(ax, ay, bx, by);
}

void CKLRaster::QuadTo(int32_t cx, int32_t cy, int32_t x, int32_t y, int32_t level) {
  if (curX == kNoPoint) {
    LineTo(x, y);
    return;
  }
  Quad(int64_t{curX} + originX, int64_t{curY} + originY, cx, cy, x, y, level);
}

void CKLRaster::CubicTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t x, int32_t y, int32_t level) {
  if (curX == kNoPoint) {
    LineTo(x, y);
    return;
  }
  Cubic(int64_t{curX} + originX, int64_t{curY} + originY, c1x, c1y, c2x, c2y, x, y, level);
}

void CKLRaster::Quad(int64_t sx, int64_t sy, int64_t cx, int64_t cy, int64_t ex, int64_t ey, int32_t level) {
  if (level <= 0) {
    LineTo(static_cast<int32_t>(ex), static_cast<int32_t>(ey));
    return;
  }
  const int64_t mx = (((ex + sx + 1) >> 1) + cx + 1) >> 1;
  const int64_t my = (((ey + sy + 1) >> 1) + cy + 1) >> 1;
  if (level == 1) {
    LineTo(static_cast<int32_t>(mx), static_cast<int32_t>(my));
    LineTo(static_cast<int32_t>(ex), static_cast<int32_t>(ey));
    return;
  }
  Quad(sx, sy, (sx + cx + 1) >> 1, (sy + cy + 1) >> 1, mx, my, level - 1);
  Quad(mx, my, (cx + ex + 1) >> 1, (cy + ey + 1) >> 1, ex, ey, level - 1);
}

void CKLRaster::Cubic(int64_t sx, int64_t sy, int64_t c1x, int64_t c1y, int64_t c2x, int64_t c2y, int64_t ex,
                      int64_t ey, int32_t level) {
  if (level <= 0) {
    LineTo(static_cast<int32_t>(ex), static_cast<int32_t>(ey));
    return;
  }
  const int64_t mx = ((c1x + c2x + 2) >> 2) + ((sx + c1x + c2x + ex + 4) >> 3);
  const int64_t my = ((c1y + c2y + 2) >> 2) + ((sy + c1y + c2y + ey + 4) >> 3);
  if (level == 1) {
    LineTo(static_cast<int32_t>(mx), static_cast<int32_t>(my));
    LineTo(static_cast<int32_t>(ex), static_cast<int32_t>(ey));
    return;
  }
  Cubic(sx, sy, (sx + c1x + 1) >> 1, (sy + c1y + 1) >> 1, (c1x + ((sx + c2x) >> 1)) >> 1,
        (c1y + ((sy + c2y) >> 1)) >> 1, mx, my, level - 1);
  Cubic(mx, my, (c2x + ((ex + c1x) >> 1)) >> 1, (c2y + ((ey + c1y) >> 1)) >> 1, (c2x + ex + 1) >> 1,
        (c2y + ey + 1) >> 1, ex, ey, level - 1);
}
