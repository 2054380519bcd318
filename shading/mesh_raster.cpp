#include "shading/mesh_raster.h"

#include <algorithm>

#include "core/limits.h"
#include "raster/bitmap.h"
#include "raster/raster.h"

namespace {

constexpr int kShifts[4] = {0, 8, 16, 24};

inline int32_t ChannelOf(uint32_t c, int shift) { return static_cast<int32_t>((c >> shift) & 255); }

// c0 x g + c1 x (4096 - g), per channel, in 1/4096.
inline uint32_t Mix(uint32_t c0, uint32_t c1, int64_t g) {
  return KLMixChannels(c0, c1, static_cast<uint32_t>(std::clamp<int64_t>(g, 0, 4096)), 12);
}

// c + ((g x d) >> 12) per channel, d the channel differences, each result taken as a byte.
inline uint32_t Step(uint32_t c, const int32_t* d, int64_t g) {
  if (g == 0 || (d[0] | d[1] | d[2] | d[3]) == 0) return c;
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t change = (g * d[i]) >> 12;
    const int64_t v = ChannelOf(c, kShifts[i]) + change;
    out |= static_cast<uint32_t>(v & 255) << kShifts[i];
  }
  return out;
}

inline void Differences(uint32_t from, uint32_t to, int32_t* d) {
  for (int i = 0; i < 4; ++i) d[i] = ChannelOf(to, kShifts[i]) - ChannelOf(from, kShifts[i]);
}

// (c0 + c1) >> 1 per channel: the halves without their low bits, and the carry of two low bits.
inline uint32_t Average(uint32_t c0, uint32_t c1) {
  return ((c0 & 0xFEFEFEFEu) >> 1) + ((c1 & 0xFEFEFEFEu) >> 1) + (c0 & c1 & 0x01010101u);
}

inline void AddCell(CKLRasterRow* row, int32_t column, int32_t cover, int32_t area,
                    uint32_t color) {
  row->AddCellValue(column, cover, area, static_cast<int32_t>(color));
}

}  // namespace

// ---- Cells of one row ----

void CPDFMeshRaster::AddEdgeRow(CKLRasterRow* row, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                uint32_t c0, uint32_t c1, int32_t columns) {
  const int32_t dy = y1 - y0;
  if ((x0 >> 7) == (x1 >> 7)) {
    const int64_t right = (int64_t{x0} + 128) & ~int64_t{127};
    AddCell(row, x0 >> 7, dy, static_cast<int32_t>((2 * right - x0 - x1) * dy), Average(c0, c1));
    return;
  }
  const int64_t span = int64_t{x1} - x0;
  const int64_t slope = int64_t{dy} * 32768 / span;  // y per column, in 1/256 subpixel
  const auto colorAt = [&](int64_t x) { return Mix(c0, c1, (int64_t{x1} - x) * 4096 / span); };
  // Each crossed column gets its height and the colour where the edge enters it; only the
  // last one carries an area.
  if (std::min(x0, x1) >= 0 && std::max(x0, x1) < int64_t{columns} * 128) {
    // Wholly inside the columns: every one, from boundary to boundary.
    int64_t entryX = x0, entryY = y0, column = x0 >> 7;
    if (x1 > x0) {
      int64_t b = (int64_t{x0} + 128) & ~int64_t{127};
      for (int64_t acc = ((b - x0) * slope) >> 7; b < x1; b += 128, acc += slope, ++column) {
        const int64_t y = y0 + (acc >> 8);
        AddCell(row, static_cast<int32_t>(column), static_cast<int32_t>(y - entryY), 0, colorAt(entryX));
        entryX = b;
        entryY = y;
      }
    } else {
      int64_t b = x0 & ~int64_t{127};
      for (int64_t acc = ((b - x0) * slope) >> 7; b > x1; b -= 128, acc -= slope, --column) {
        const int64_t y = y0 + (acc >> 8);
        AddCell(row, static_cast<int32_t>(column), static_cast<int32_t>(y - entryY), 0, colorAt(entryX));
        entryX = b;
        entryY = y;
      }
    }
    AddCell(row, static_cast<int32_t>(column), static_cast<int32_t>(y1 - entryY),
            static_cast<int32_t>((2 * (column + 1) * 128 - entryX - x1) * (y1 - entryY)), c1);
    return;
  }
  AddEdgeRowBeyond(row, x0, y0, x1, y1, c0, c1, columns);
}

void CPDFMeshRaster::AddEdgeRowBeyond(CKLRasterRow* row, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                      uint32_t c0, uint32_t c1, int32_t columns) {
  const int32_t dy = y1 - y0;
  const int64_t span = int64_t{x1} - x0;
  const int64_t slope = int64_t{dy} * 32768 / span;
  const auto colorAt = [&](int64_t x) { return Mix(c0, c1, (int64_t{x1} - x) * 4096 / span); };
  // The boundaries crossed: n of them from b, 128 apart.
  const bool right = x1 > x0;
  const int64_t b = right ? (int64_t{x0} + 128) & ~int64_t{127} : x0 & ~int64_t{127};
  const int64_t n = right ? (x1 - b + 127) >> 7 : (b > x1 ? ((b - x1 - 1) >> 7) + 1 : 0);
  const int32_t dir = right ? 1 : -1;
  const int64_t start = ((b - x0) * slope) >> 7, step = right ? slope : -slope;
  const int64_t column = x0 >> 7, last = column + dir * n;
  const auto add = [&](KLPieceCell kind, int64_t col, int64_t height) {
    if (kind == KLPieceCell::kFirst) {
      AddCell(row, static_cast<int32_t>(col), static_cast<int32_t>(height), 0, c0);
    } else if (kind == KLPieceCell::kMiddle) {
      AddCell(row, static_cast<int32_t>(col), static_cast<int32_t>(height), 0,
              colorAt(right ? col * 128 : (col + 1) * 128));
    } else {
      const int64_t entryX = n > 0 ? b + dir * 128 * (n - 1) : x0;
      AddCell(row, static_cast<int32_t>(col), static_cast<int32_t>(height),
              static_cast<int32_t>((2 * (col + 1) * 128 - entryX - x1) * height), c1);
    }
  };
  if (n == 0) {
    add(KLPieceCell::kLast, column, dy);
    return;
  }
  KLAddPieceCells(column, column + dir, last, dir, n - 1, start, step, dy, columns, add);
}

// ---- Polygons ----

bool CPDFMeshRaster::Begin(int32_t x, int32_t y, int32_t columns, int32_t rows) {
  shade.Begin(x * 128, y * 128, rows);
  shade.columns = columns;
  return rows > 0 && shade.rowCount == rows;
}

void CPDFMeshRaster::MoveTo(int32_t x, int32_t y, uint32_t color) {
  startX = curX = x;
  startY = curY = y;
  startColor = curColor = color;
}

void CPDFMeshRaster::LineTo(int32_t x, int32_t y, uint32_t color) {
  const int64_t xs = curX, ys = curY, xt = x, yt = y;
  const uint32_t cs = curColor, ct = color;
  curX = x;
  curY = y;
  curColor = color;
  if (ys == yt || shade.rowCount <= 0) return;
  // Every piece, and where the edge crosses each row boundary, comes from the whole edge: the
  // rows a destination keeps get the cells any other destination gives them.
  const int64_t limit = int64_t{shade.rowCount} * 128;
  if (std::max(ys, yt) <= 0 || std::min(ys, yt) >= limit) return;
  CKLRasterRow* rows = shade.rows;
  if ((ys >> 7) == (yt >> 7)) {
    AddEdgeRow(&rows[ys >> 7], static_cast<int32_t>(xs), static_cast<int32_t>(ys),
               static_cast<int32_t>(xt), static_cast<int32_t>(yt), cs, ct, shade.columns);
    return;
  }
  int32_t d[4];
  Differences(cs, ct, d);
  const int64_t dx = xt - xs, dy = yt - ys;
  const int64_t slope = dx * 32768 / dy;  // x per row, in 1/256 subpixel
  const auto xAt = [&](int64_t boundary) { return xs + ((((boundary - ys) * slope) >> 7) >> 8); };
  const auto colorAt = [&](int64_t boundary) { return Step(cs, d, (boundary - ys) * 4096 / dy); };
  // The boundaries the edge crosses, from the first one whose row below (going down) or above
  // (going up) the destination has; the last is where the edge's own last row starts.
  const bool down = dy > 0;
  int64_t b, last;
  if (down) {
    b = std::max<int64_t>((ys + 128) & ~int64_t{127}, 128);
    last = std::min<int64_t>(yt & ~int64_t{127}, limit);
  } else {
    b = std::min<int64_t>(ys & ~int64_t{127}, limit - 128);
    last = std::max<int64_t>(((yt >> 7) + 1) * 128, 0);
  }
  int64_t px = xs, py = ys;
  uint32_t pc = cs;
  if (down ? ys < b - 128 : ys > b + 128) {
    py = down ? b - 128 : b + 128;
    px = xAt(py);
    pc = colorAt(py);
  }
  for (; down ? b <= last : b >= last; b += down ? 128 : -128) {
    const int64_t bx = xAt(b);
    const uint32_t bc = colorAt(b);
    const int64_t row = down ? (b >> 7) - 1 : b >> 7;
    AddEdgeRow(&rows[row], static_cast<int32_t>(px), static_cast<int32_t>(py),
               static_cast<int32_t>(bx), static_cast<int32_t>(b), pc, bc, shade.columns);
    px = bx;
    py = b;
    pc = bc;
  }
  const int64_t endRow = yt >> 7;
  if (endRow >= 0 && endRow < shade.rowCount)
    AddEdgeRow(&rows[endRow], static_cast<int32_t>(px), static_cast<int32_t>(py),
               static_cast<int32_t>(xt), static_cast<int32_t>(yt), pc, ct, shade.columns);
}

void CPDFMeshRaster::EmptyRows(int32_t first, int32_t end) {
  first = std::max(first, 0);
  end = std::min(end, shade.rowCount);
  for (int32_t r = first; r < end; ++r) {
    shade.rows[r].count = 0;
    shade.rows[r].sorted = 0;
  }
}

void CPDFMeshRaster::Paint(CKLBmp32* dest, int32_t first, int32_t end) {
  shade.Fill32(dest, first, end);
  EmptyRows(first, end);
}

void CPDFMeshRaster::Paint(CKLBmpGray* dest, int32_t first, int32_t end) {
  shade.FillGray(dest, first, end);
  EmptyRows(first, end);
}

// ---- The painter of a mesh fill ----

namespace {

// Far beyond any destination, and small enough that subpixels and their products stay in range.
constexpr int64_t kDeviceLimit = int64_t{1} << 49;  // 2^23 pixels
constexpr int32_t kMaxWidth = 1 << 22;

int64_t ClampDevice(int64_t v) { return std::clamp<int64_t>(v, -kDeviceLimit, kDeviceLimit); }
// A corner in subpixels relative to the destination, with its colour.
struct Vertex {
  int64_t x, y;
  uint32_t value;
};

// Subpixels relative to the destination.
int64_t ClampRelative(int64_t v) {
  return std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30);
}

}  // namespace

template <class Dest>
CPDFMeshPainter<Dest>::CPDFMeshPainter(Dest* dest, const CKLBmp8* coverage, int32_t originX, int32_t originY,
                                       Rounding rounding, int64_t elements)
    : dest_(dest), originX_(originX), originY_(originY), rounding_(rounding) {
  // Subpixels of the widest destination stay far inside 32 bits.
  ready_ = dest->IsUsable() && dest->width <= kMaxWidth && raster_.Begin(0, 0, dest->width, dest->height);
  workLimit_ = kl_limits::kMaxMeshFillWorkPerElement * std::max<int64_t>(elements, 0) +
               kl_limits::kMaxMeshFillWorkPerPixel *
                   std::max(int64_t{dest->width} * int64_t{dest->height}, kl_limits::kMinMeshFillPixels);
  if (!ready_) return;
  if (coverage && (coverage->width != dest->width || coverage->height != dest->height || !coverage->IsUsable()))
    return;
  if (!coveredFirst_.Reserve(dest->height) || !coveredLast_.Reserve(dest->height)) return;
  for (int32_t y = 0; y < dest->height; ++y) {
    int32_t first = 0, last = dest->width - 1;
    const uint8_t* row = coverage ? coverage->Row(y) : nullptr;
    while (row && first <= last && row[first] == 0) ++first;
    while (row && last >= first && row[last] == 0) --last;
    coveredFirst_.Append(first);
    coveredLast_.Append(last);
  }
}

template <class Dest>
bool CPDFMeshPainter<Dest>::Covered(int64_t first, int64_t end, int64_t left, int64_t right) const {
  if (coveredFirst_.Count() != dest_->height) return true;
  for (int64_t y = first; y < end; ++y) {
    if (coveredFirst_[y] <= right && coveredLast_[y] >= left) return true;
  }
  return false;
}

template <class Dest>
bool CPDFMeshPainter<Dest>::Touches(const CKLRect& box) const {
  const int64_t x0 = (ClampDevice(box.x0) >> 26) - originX_,
                x1 = (ClampDevice(box.x1) >> 26) - originX_;
  const int64_t y0 = (ClampDevice(box.y0) >> 26) - originY_,
                y1 = (ClampDevice(box.y1) >> 26) - originY_;
  return x1 >= -1 && x0 <= dest_->width && y1 >= -1 && y0 <= dest_->height;
}

template <class Dest>
void CPDFMeshPainter<Dest>::Polygon(const CPDFMeshCorner* corners, int32_t n) {
  if (!CanPaint() || n < 3 || n > 4) return;
  Vertex points[4];
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  const int64_t round = rounding_ == Rounding::kNearest ? 0x40000 : 0;
  for (int32_t i = 0; i < n; ++i) {
    points[i].x = ClampRelative(((ClampDevice(corners[i].x) + round) >> 19) - originX_ * 128);
    points[i].y = ClampRelative(((ClampDevice(corners[i].y) + round) >> 19) - originY_ * 128);
    points[i].value = corners[i].color | 0xFF000000u;
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
  }
  const int64_t width = dest_->width, height = dest_->height;
  if (maxX < -128 || minX > (width + 1) * 128 || maxY < 0 || minY >= height * 128) return;
  const int64_t first = std::max<int64_t>(minY >> 7, 0);
  const int64_t end = std::min<int64_t>((maxY + 127) >> 7, height);
  const int64_t left = std::max<int64_t>(minX >> 7, 0);
  const int64_t right = std::min<int64_t>((maxX + 127) >> 7, width);
  // A polygon whose box lies where the coverage keeps nothing would be masked away. Looking
  // costs a unit per row, so that many tall polygons left out still end the fill.
  work_ += end - first;
  if (!Covered(first, end, left, right)) return;
  work_ += kPolygonCost + (end - first) * std::max<int64_t>(right - left, 0);

  raster_.MoveTo(static_cast<int32_t>(points[0].x), static_cast<int32_t>(points[0].y), points[0].value);
  for (int32_t i = 1; i < n; ++i)
    raster_.LineTo(static_cast<int32_t>(points[i].x), static_cast<int32_t>(points[i].y), points[i].value);
  raster_.Close();
  raster_.Paint(dest_, static_cast<int32_t>(first), static_cast<int32_t>(end));
}

template class CPDFMeshPainter<CKLBmp32>;
template class CPDFMeshPainter<CKLBmpGray>;
