#include "raster/raster_shade.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "core/memory.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"

namespace {

inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

inline int64_t ClampCoord(int64_t v) { return std::clamp<int64_t>(v, -CKLRaster::kCoordLimit, CKLRaster::kCoordLimit); }

// The value at `at` on the line from (p0, v0) to (p1, v1), truncating.
inline int64_t Interpolate(int64_t p0, int64_t v0, int64_t p1, int64_t v1, int64_t at) {
  return KLQuotient(v0 * (p1 - at) + v1 * (at - p0), p1 - p0);
}

// floor(n / d), d non-zero: the same whatever whole pixels the coordinates are moved by.
inline int64_t FloorDiv(int64_t n, int64_t d) {
  const int64_t q = n / d;
  return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
}

// trunc(N(j) / D) (Value) and floor(N(j) / D) (Floor) for N(j) = n0 + j * step, j = 0, 1, ...,
// D > 0, by a running quotient and remainder instead of a division per step.
struct SteppedQuotient {
  int64_t q, r, dq, dr, d;
  SteppedQuotient(int64_t n0, int64_t step, int64_t divisor) : d(divisor) {
    q = FloorDiv(n0, r);
    dq = FloorDiv(step, dr);
  }
  int64_t FloorDiv(int64_t n, int64_t& rem) const {
    int64_t v = n / d;
    rem = n - v * d;
    if (rem < 0) rem += d, --v;
    return v;
  }
  int64_t Value() const { return q < 0 && r != 0 ? q + 1 : q; }
  int64_t Floor() const { return q; }
  void Next() {
    q += dq;
    r += dr;
    if (r >= d) r -= d, ++q;
  }
};

// ---- Edges ----

// CKLRasterRow::AddEdgeValue, inlined into the raster's row loop: the call cost as much as a
// short piece's cells.
[[gnu::always_inline]] inline void AddEdgeCells(CKLRasterRow& row, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                                int32_t value1, int32_t value2, int32_t columns) {
  const int32_t dy = y2 - y1;
  if (dy == 0) return;
  const int32_t c = x1 >> 7;
  if ((x2 >> 7) == c) {
    const int32_t mean = static_cast<int32_t>((int64_t{value1} + value2) >> 1);
    row.AddCellValue(c, dy, (((2 * x1 + 256) & ~255) - x1 - x2) * dy, mean);
    return;
  }
  // Column by column as AddEdge; every pixel but the last gets area 0 and the value where the
  // edge enters it.
  const int64_t s = KLQuotient(int64_t{dy} * 32768, int64_t{x2} - x1);
  const bool right = x2 > x1;
  // By value: the closure goes to the out-of-line path beside the columns, and captured
  // references would keep the values in memory.
  const auto add = [&row, x1, x2, value1, value2, right](KLPieceCell kind, int64_t col, int64_t height) {
    int64_t area = 0, value;
    if (kind == KLPieceCell::kFirst) {
      value = value1;
    } else if (kind == KLPieceCell::kMiddle) {
      value = value1 == value2 ? value1 : Interpolate(x1, value1, x2, value2, right ? col * 128 : (col + 1) * 128);
    } else {
      value = value2;
      area = ((right ? ((x2 - 1) & ~127) + 128 : x2 & ~127) - x2 + 128) * height;
    }
    row.AddCellValue(static_cast<int32_t>(col), static_cast<int32_t>(height), static_cast<int32_t>(area),
                     static_cast<int32_t>(value));
  };
  if (right) {
    const int32_t b = (x1 + 127) & ~127;
    const int32_t lastColumn = (x2 - 1) >> 7;
    KLAddPieceCells(c, b >> 7, lastColumn, 1, std::max(lastColumn - (b >> 7), 0), (s * (b - x1)) >> 7, s, dy,
                    columns, add);
    return;
  }
  const int32_t lastColumn = x2 >> 7;
  KLAddPieceCells(c, c - 1, lastColumn, -1, std::max(c - 1 - lastColumn, 0), (s * ((x1 & ~127) - x1)) >> 7, -s,
                  dy, columns, add);
}

}  // namespace

void CKLRasterRow::AddEdgeValue(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value1, int32_t value2,
                                int32_t columns) {
  AddEdgeCells(*this, x1, y1, x2, y2, value1, value2, columns);
}

// ---- The raster ----

void CKLRasterShade::Begin(int32_t x, int32_t y, int32_t nrows) {
  if (nrows <= 0) {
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
}

void CKLRasterShade::Clear() {
  if (rowCount == 0) return;
  // Rows above firstRow took no cells.
  const int32_t first = std::clamp(firstRow, 0, rowCount);
  KLEmptyRasterRows(rows + first, rowCount - first);
  rowCount = firstRow = 0;
  originX = originY = 0;
  startX = startY = curX = curY = kNoPoint;
}

void CKLRasterShade::Free() {
  Clear();
  KLFreeRasterRows(rows, rowCapacity);
  KLFree(columnSums);
  KLFree(columnBits);
  columnSums = nullptr;
  columnBits = nullptr;
  sumColumns = 0;
}

bool CKLRasterShade::ReserveColumnSums(int32_t width) {
  if (width <= sumColumns) return true;
  KLFree(columnSums);
  KLFree(columnBits);
  const size_t words = (static_cast<size_t>(width) + 63) / 64;
  columnSums = static_cast<CKLRasterCell*>(KLAlloc(static_cast<size_t>(width) * sizeof(CKLRasterCell)));
  columnBits = static_cast<uint64_t*>(KLAlloc(words * sizeof(uint64_t)));
  if (columnSums == nullptr || columnBits == nullptr) {
    KLFree(columnSums);
    KLFree(columnBits);
    columnSums = nullptr;
    columnBits = nullptr;
    sumColumns = 0;
    return false;
  }
  std::memset(columnBits, 0, words * sizeof(uint64_t));
  sumColumns = width;
  return true;
}

void CKLRasterShade::LineTo(int32_t x, int32_t y, int32_t value) {
  const int64_t x1 = ClampCoord(int64_t{x} - originX);
  const int64_t y1 = ClampCoord(int64_t{y} - originY);
  const int64_t x0 = curX, y0 = curY, v0 = curValue, v1 = value;
  curX = static_cast<int32_t>(x1);
  curY = static_cast<int32_t>(y1);
  curValue = value;
  if (x0 == kNoPoint || y0 == kNoPoint || y0 == y1 || rowCount <= 0) return;
  AddRowsEdge(x0, y0, v0, x1, y1, v1);
}

void CKLRasterShade::AddRowsEdge(int64_t x0, int64_t y0, int64_t v0, int64_t x1, int64_t y1,
                                 int64_t v1) {
  // The pieces between the edge's ends and its crossings of the row boundaries, each crossing
  // from the whole edge: the rows kept get the cells whatever rows the raster has.
  const int64_t top = int64_t{firstRow} * 128, limit = int64_t{rowCount} * 128;
  const bool down = y1 > y0;
  const int64_t from = down ? std::max(y0, top) : std::min(y0, limit);
  const int64_t to = down ? std::min(y1, limit) : std::max(y1, top);
  if (down ? from >= to : from <= to) return;
  const auto at = [&](int64_t y, int64_t& x, int64_t& v) {
    if (y == y0) {
      x = x0;
      v = v0;
    } else if (y == y1) {
      x = x1;
      v = v1;
    } else {
      x = x0 + FloorDiv((x1 - x0) * (y - y0), y1 - y0);
      v = v0 == v1 ? v0 : Interpolate(y0, v0, y1, v1, y);
    }
  };
  int64_t ex, ev, ey = from;  // entry point of the current row
  at(from, ex, ev);
  // The crossings of the row boundaries between the ends, 128 subpixels apart: `at` stepped
  // without its divisions, over a positive divisor.
  const int64_t sign = down ? 1 : -1, rowStep = 128 * sign;
  const int64_t boundary = down ? (from + 128) & ~int64_t{127} : (from - 1) & ~int64_t{127};
  SteppedQuotient crossX(sign * (x1 - x0) * (boundary - y0), sign * (x1 - x0) * rowStep, sign * (y1 - y0));
  // Local copies: the members would be read again after every cell stored.
  CKLRasterRow* const rowTable = rows;
  const int32_t width = columns;
  // An edge of one value, the usual case, steps no value: a loop of its own frees the registers.
  const auto walk = [&](auto constant) {
    SteppedQuotient crossV = constant ? SteppedQuotient(0, 0, 1)
                                      : SteppedQuotient(sign * (v0 * (y1 - boundary) + v1 * (boundary - y0)),
                                                        sign * (v1 - v0) * rowStep, sign * (y1 - y0));
    while (ey != to) {
      const int64_t next =
          down ? std::min((ey + 128) & ~int64_t{127}, to) : std::max((ey - 1) & ~int64_t{127}, to);
      int64_t nx, nv;
      if (next == to) {
        at(next, nx, nv);
      } else {
        nx = x0 + crossX.Floor();
        nv = constant ? v0 : crossV.Value();
        crossX.Next();
        if (!constant) crossV.Next();
      }
      // Both ends of one value as one expression, so that the cells' values fold away.
      AddEdgeCells(rowTable[std::min(ey, next) >> 7], static_cast<int32_t>(ex), static_cast<int32_t>(ey),
                   static_cast<int32_t>(nx), static_cast<int32_t>(next), static_cast<int32_t>(constant ? v0 : ev),
                   static_cast<int32_t>(constant ? v0 : nv), width);
      ex = nx;
      ey = next;
      ev = nv;
    }
  };
  if (v0 == v1)
    walk(std::true_type{});
  else
    walk(std::false_type{});
}

// ---- Sweeps ----

namespace {

// Walks one sorted row: for each cell the span from the last painted pixel to the cell, then
// the cell's own pixel. `cover` is the running cover before the cell (the winding times 128).
// Painter: Span(first, end, cover, previous cell or null, cell), Cell(x, cover, cell).
template <typename Painter>
void WalkRow(CKLRasterRow& row, int32_t width, Painter& paint) {
  row.SortCellsKeepValue();
  int64_t i = 0, cover = 0;
  const CKLRasterCell* previous = nullptr;
  for (int32_t n = 0; n < row.count && i < width; ++n) {
    const CKLRasterCell& cell = row.cells[n];
    const int64_t end = std::min<int64_t>(cell.x, width);
    if (i < end) paint.Span(i, end, cover, previous, cell);
    if (cell.x >= 0 && cell.x < width) paint.Cell(cell.x, cover, cell);
    cover += cell.cover;
    previous = &cell;
    i = std::max<int64_t>(int64_t{cell.x} + 1, 0);
  }
}

// WalkRow without the sort, for a destination `width` wide: the row's cells summed per column
// in `sums` (their presence in `bits`, all clear, and left clear again), a merged cell keeping
// the last value added at its column. Beside the columns the sweep needs only the winding of
// the cells and the nearest cell on each side, as WalkRow would meet them.
template <typename Painter>
void WalkRowSummed(const CKLRasterRow& row, int32_t width, CKLRasterCell* sums, uint64_t* bits, Painter& paint) {
  CKLRasterCell left{}, right{};
  bool hasLeft = false, hasRight = false;
  int64_t cover = 0;
  int32_t firstWord = INT32_MAX, lastWord = -1;
  for (int32_t n = 0; n < row.count; ++n) {
    const CKLRasterCell& cell = row.cells[n];
    if (cell.x < 0) {
      cover += cell.cover;
      if (!hasLeft || cell.x >= left.x) left = cell, hasLeft = true;
    } else if (cell.x >= width) {
      if (!hasRight || cell.x <= right.x) right = cell, hasRight = true;
    } else {
      const int32_t word = cell.x >> 6;
      const uint64_t bit = uint64_t{1} << (cell.x & 63);
      CKLRasterCell& sum = sums[cell.x];
      if ((bits[word] & bit) == 0) {
        bits[word] |= bit;
        sum = cell;
        firstWord = std::min(firstWord, word);
        lastWord = std::max(lastWord, word);
      } else {
        sum.cover += cell.cover;
        sum.area += cell.area;
        sum.value = cell.value;
      }
    }
  }
  // Of the previous cell a span needs only its place and value: kept in registers, and a cell
  // made of them for the few spans.
  int64_t i = 0;
  int32_t previousX = left.x, previousValue = left.value;
  bool hasPrevious = hasLeft;
  const auto span = [&](int64_t end, const CKLRasterCell& cell) {
    const CKLRasterCell previous{previousX, 0, 0, previousValue};
    paint.Span(i, end, cover, hasPrevious ? &previous : nullptr, cell);
  };
  for (int32_t word = firstWord; word <= lastWord; ++word) {
    for (uint64_t w = bits[word]; w != 0; w &= w - 1) {
      const int32_t x = word * 64 + std::countr_zero(w);
      const CKLRasterCell& cell = sums[x];
      if (i < x && cover != 0) span(x, cell);
      paint.Cell(x, cover, cell);
      cover += cell.cover;
      previousX = x;
      previousValue = cell.value;
      hasPrevious = true;
      i = int64_t{x} + 1;
    }
    bits[word] = 0;
  }
  if (hasRight && i < width) span(width, right);
}

inline void PutWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t Channel(uint32_t v, int k) { return (v >> (8 * k)) & 255; }

inline int64_t CellCoverage(const CKLRasterCell& cell, int64_t cover) { return Abs(int64_t{cell.area} + 256 * cover); }

// A pixel blended with a table colour at a subpixel's coverage m (1 or 2).
void BlendSubpixel(uint8_t* p, uint32_t colour, uint32_t m) {
  if (p[3] == 0) {
    PutWord(p, (colour & 0xFFFFFF) | (m << 24));
    return;
  }
  const uint32_t a = p[3];
  for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((p[k] * a + Channel(colour, k) * m) / (a + m));
  p[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a + m));
}

// How Fill's painter puts its pixels: straight into the row.
struct DirectPixels {
  static void Opaque(uint8_t* p, int64_t, uint32_t colour) { PutWord(p, colour); }
  static void Blend(uint8_t* p, int64_t, uint32_t colour, uint32_t m) { BlendSubpixel(p, colour, m); }
};

// How FillUnder's painter puts them: under what later polygons painted (see CKLShadeUnderlay).
struct UnderPixels {
  CKLShadeUnderlay* under;
  uint64_t* sealed;
  int32_t y;

  void Opaque(uint8_t* p, int64_t x, uint32_t colour) const {
    const uint64_t bit = uint64_t{1} << (x & 63);
    uint64_t& word = sealed[x >> 6];
    if ((word & bit) != 0) return;
    word |= bit;
    PutWord(p, colour);
  }
  void Blend(uint8_t*, int64_t x, uint32_t colour, uint32_t m) const {
    if ((sealed[x >> 6] & (uint64_t{1} << (x & 63))) == 0) under->Keep(static_cast<int32_t>(x), y, colour, m);
  }
};

// Fill: table indices into 256 packed colours.
template <class Pixels>
struct IndexPainter {
  uint8_t* row;
  const uint32_t* table;
  Pixels pixels;

  void Span(int64_t first, int64_t end, int64_t cover, const CKLRasterCell* previous, const CKLRasterCell& cell) {
    const int64_t m = (Abs(cover) * 256) >> 7;
    // Outside the polygon nothing changes but colour bytes under alpha 0: a shading that feeds
    // many polygons would otherwise walk every row from column 0 for each of them.
    if (m == 0) return;
    // Index at pixel j: ((h - j) vp + (j - d) vc) / (h - d), d one past the previous cell.
    const int64_t h = cell.x, vc = cell.value;
    const int64_t d = previous != nullptr ? int64_t{previous->x} + 1 : h - 1;
    const int64_t vp = previous != nullptr ? previous->value : vc;
    uint8_t* p = row + first * 4;
    if (vp == vc && m > 2) {
      // One index across the span: every pixel takes its colour, opaque.
      const uint32_t colour = table[vc & 255];
      for (int64_t j = first; j < end; ++j, p += 4) pixels.Opaque(p, j, colour);
      return;
    }
    SteppedQuotient index((h - first) * vp + (first - d) * vc, vc - vp, h - d);
    // Opaque, or blended by a coverage of a subpixel: a loop for each.
    if (m > 2) {
      for (int64_t j = first; j < end; ++j, p += 4, index.Next()) pixels.Opaque(p, j, table[index.Value() & 255]);
      return;
    }
    for (int64_t j = first; j < end; ++j, p += 4, index.Next())
      pixels.Blend(p, j, table[index.Value() & 255], static_cast<uint32_t>(m));
  }

  void Cell(int64_t x, int64_t cover, const CKLRasterCell& cell) {
    if (((CellCoverage(cell, cover) * 255) >> 15) != 0) pixels.Opaque(row + x * 4, x, table[cell.value & 255]);
  }
};

// FillBlend: table indices into 256 grays, composited over gray-and-alpha pixels.
struct BlendPainter {
  uint8_t* row;
  const uint8_t* table;

  static void Over(uint8_t* p, uint32_t gray, uint32_t alpha) {
    const uint8_t a = KLAlphaUnion[alpha][p[1]];
    const int32_t share = KLAlphaDivide[alpha][a];
    p[0] = static_cast<uint8_t>((p[0] * 256 + (static_cast<int32_t>(gray) - p[0]) * share) >> 8);
    p[1] = a;
  }

  void Span(int64_t first, int64_t end, int64_t cover, const CKLRasterCell* previous, const CKLRasterCell& cell) {
    int64_t t = (Abs(cover) * 256) >> 7;
    if (t <= 2 || previous == nullptr) return;
    if (t >= 254) t = 255;
    // The index runs from the previous cell's value at the span's first column toward this
    // cell's value, in 12.20 fixed point; a span starting left of column 0 is extrapolated.
    const int64_t d = int64_t{previous->x} + 1, h = cell.x;
    const int64_t step = h > d ? ((int64_t{cell.value} - previous->value) * (int64_t{1} << 20)) / (h - d) : 0;
    int64_t index = int64_t{previous->value} * (int64_t{1} << 20) + (first - d) * step;
    uint8_t* p = row + first * 2;
    for (int64_t j = first; j < end; ++j, p += 2, index += step) {
      Over(p, table[(index >> 20) & 255], static_cast<uint32_t>(t));
    }
  }

  void Cell(int64_t x, int64_t cover, const CKLRasterCell& cell) {
    const int64_t w = std::min<int64_t>(255, (CellCoverage(cell, cover) * 255) >> 15);
    if (w != 0) Over(row + x * 2, table[cell.value & 255], static_cast<uint32_t>(w));
  }
};

// Fill32 and FillGray: packed colours interpolated across each span with 10-bit weights.
template <bool kGray>
struct ColourPainter {
  uint8_t* row;

  static uint32_t Gray(uint32_t c) { return (306 * Channel(c, 2) + 601 * Channel(c, 1) + 117 * Channel(c, 0)) >> 10; }

  void Span(int64_t first, int64_t end, int64_t cover, const CKLRasterCell* previous, const CKLRasterCell& cell) {
    const int64_t mag = Abs(cover);
    if (mag <= 2 || previous == nullptr) return;
    const uint32_t here = static_cast<uint32_t>(cell.value), before = static_cast<uint32_t>(previous->value);
    if (here == before && mag >= 127) {
      // One colour across a covered span: what the weights would give at every pixel.
      if (kGray) {
        const uint8_t pair[2] = {static_cast<uint8_t>(Gray(here)), static_cast<uint8_t>(Channel(here, 3))};
        for (uint8_t* px = row + first * 2; px < row + end * 2; px += 2) std::memcpy(px, pair, 2);
      } else {
        for (uint8_t* px = row + first * 4; px < row + end * 4; px += 4) PutWord(px, here);
      }
      return;
    }
    // Weight of the previous colour at pixel j: ((u - j) * 1024) / (u - p).
    const int64_t p0 = int64_t{previous->x} + 1, u = cell.x;
    SteppedQuotient weight((u - first) * 1024, -1024, u - p0);
    uint8_t* px = row + first * (kGray ? 2 : 4);
    for (int64_t j = first; j < end; ++j, px += kGray ? 2 : 4, weight.Next()) {
      const uint32_t A = static_cast<uint32_t>(std::clamp<int64_t>(weight.Value(), 0, 1024));
      const uint32_t mixed = KLMixChannels(here, before, 1024 - A, 10);
      const uint32_t alpha = Channel(mixed, 3);
      // A 32-bit pixel takes the colours' own alpha wherever a span reaches it, so that the
      // pixels under it never change the result: a mesh paints the same into a page as into
      // an empty layer.
      uint32_t outAlpha = alpha;
      if (kGray && mag < 127) {
        const uint32_t b = px[1];
        const uint32_t part = static_cast<uint32_t>((alpha * mag) >> 7);
        outAlpha = b == 0 ? part : std::min(alpha, b + part);
      }
      if (kGray) {
        px[0] = static_cast<uint8_t>(Channel(KLMixChannels(Gray(here), Gray(before), 1024 - A, 10), 0));
        px[1] = static_cast<uint8_t>(outAlpha);
      } else {
        PutWord(px, (mixed & 0xFFFFFF) | (outAlpha << 24));
      }
    }
  }

  void Cell(int64_t x, int64_t cover, const CKLRasterCell& cell) {
    const uint32_t colour = static_cast<uint32_t>(cell.value);
    if (!kGray) {
      PutWord(row + x * 4, colour);
      return;
    }
    uint8_t* px = row + x * 2;
    uint32_t alpha = Channel(colour, 3);
    const int64_t v = CellCoverage(cell, cover);
    if (v < 32768 && px[1] == 0) alpha = static_cast<uint32_t>((alpha * v) >> 15);
    px[0] = static_cast<uint8_t>(Gray(colour));
    px[1] = static_cast<uint8_t>(alpha);
  }
};

bool Usable(const CKLBmp* b) { return b != nullptr && b->IsUsable(); }

}  // namespace

template <class PaintRow>
void CKLRasterShade::SweepIndexRows(int32_t width, int32_t height, PaintRow paintRow) {
  const int32_t end = std::min(rowCount, height);
  const bool summed = ReserveColumnSums(width);
  for (int32_t y = std::max(firstRow, 0); y < end; ++y) {
    auto paint = paintRow(y);
    if (summed)
      WalkRowSummed(rows[y], width, columnSums, columnBits, paint);
    else
      WalkRow(rows[y], width, paint);
  }
}

void CKLRasterShade::Fill(CKLBmp32* bitmap, const uint32_t* table) {
  if (!Usable(bitmap) || table == nullptr) return;
  SweepIndexRows(bitmap->width, bitmap->height,
                 [&](int32_t y) { return IndexPainter<DirectPixels>{bitmap->Row(y), table, {}}; });
}

void CKLRasterShade::FillUnder(CKLBmp32* bitmap, const uint32_t* table, CKLShadeUnderlay& under) {
  if (!Usable(bitmap) || table == nullptr || under.sealed == nullptr) return;
  SweepIndexRows(bitmap->width, bitmap->height, [&](int32_t y) {
    return IndexPainter<UnderPixels>{bitmap->Row(y), table, {&under, under.sealed + y * under.wordsPerRow, y}};
  });
}

void CKLRasterShade::FillBlend(CKLBmpGray* bitmap, const uint8_t* table) {
  if (!Usable(bitmap) || table == nullptr) return;
  const int32_t end = std::min(rowCount, bitmap->height);
  for (int32_t y = std::max(firstRow, 0); y < end; ++y) {
    BlendPainter paint{bitmap->Row(y), table};
    WalkRow(rows[y], bitmap->width, paint);
  }
}

void CKLRasterShade::Fill32(CKLBmp32* bitmap, int32_t firstRow, int32_t endRow) {
  if (!Usable(bitmap)) return;
  const int32_t end = std::min({endRow, rowCount, bitmap->height});
  for (int32_t y = std::max(firstRow, 0); y < end; ++y) {
    ColourPainter<false> paint{bitmap->Row(y)};
    WalkRow(rows[y], bitmap->width, paint);
  }
}

void CKLRasterShade::FillGray(CKLBmpGray* bitmap, int32_t firstRow, int32_t endRow) {
  if (!Usable(bitmap)) return;
  const int32_t end = std::min({endRow, rowCount, bitmap->height});
  for (int32_t y = std::max(firstRow, 0); y < end; ++y) {
    ColourPainter<true> paint{bitmap->Row(y)};
    WalkRow(rows[y], bitmap->width, paint);
  }
}

// ---- Underlay ----

CKLShadeUnderlay::~CKLShadeUnderlay() {
  KLFree(sealed);
  KLFree(blends);
}

bool CKLShadeUnderlay::Reserve(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  wordsPerRow = (int64_t{width} + 63) / 64;
  sealed = static_cast<uint64_t*>(KLCalloc(static_cast<size_t>(wordsPerRow) * height, sizeof(uint64_t)));
  return sealed != nullptr;
}

void CKLShadeUnderlay::Keep(int32_t x, int32_t y, uint32_t colour, uint32_t coverage) {
  if (overflow) return;
  if (blendCount == blendCapacity) {
    const int32_t grown = blendCapacity == 0 ? 256 : blendCapacity * 2;
    Blend* more = grown <= kBlendLimit ? static_cast<Blend*>(KLRealloc(blends, static_cast<size_t>(grown) * sizeof(Blend)))
                                       : nullptr;
    if (more == nullptr) {
      overflow = true;
      return;
    }
    blends = more;
    blendCapacity = grown;
  }
  blends[blendCount++] = Blend{x, y, colour, coverage};
}

void CKLShadeUnderlay::Finish(CKLBmp32* bitmap) {
  for (int32_t i = blendCount - 1; i >= 0; --i) {
    const Blend& b = blends[i];
    BlendSubpixel(bitmap->Row(b.y) + int64_t{b.x} * 4, b.colour, b.coverage);
  }
  blendCount = 0;
}
