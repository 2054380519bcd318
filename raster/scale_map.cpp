/*
 * Works out which stretch of the source each planned destination column and row shows, and with
 * what weights. Build treats both axes alike: PlanAxis clips the sides to the destination,
 * FillAxis turns destination pixel edges into source intervals, and DeriveAxis reduces those to
 * indices and weights. Sides are held in units of 2^-26 pixel and intervals in 16.16, hence the
 * shifts by 10. The order matters: FillAxis divides by the scale, which Build has first ruled out
 * as zero by testing the counts.
 */
#include "raster/scale_map.h"

#include <algorithm>

#include "core/memory.h"
#include "raster/bitmap.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

int64_t FloorPixel(int64_t v) { return v >> 26; }
int64_t CeilPixel(int64_t v) { return (v + kOne - 1) >> 26; }
int64_t FloorFixed(int64_t v) { return v & ~(kOne - 1); }

int64_t ClampCoord(int64_t v) {
  // The limit is 2^31 * 2^26 = 2^57, so the difference of two clamped sides still fits in 64 bits.
  constexpr int64_t kLimit = CKLScaleMap::kCoordLimit * kOne;
  return std::clamp(v, -kLimit, kLimit);
}

// (step * len) >> 16 within 0..0x10000: the destination share of a source interval.
int32_t Share(int64_t step, int64_t len) {
  if (len <= 0) return 0;
  // With step 0x8000 (half size) and len 0x20000 (two source pixels) this gives 0x10000, one full
  // destination pixel.
  const __int128 v = (static_cast<__int128>(step) * len) >> 16;
  return v >= 0x10000 ? 0x10000 : static_cast<int32_t>(v);
}

// One axis of the map: the rectangle's sides `from` and `to` (to < from mirrors).
struct Axis {
  int64_t from, to;
  int64_t scale;
  int64_t clipFrom, clipTo;
  int64_t bound0, bound1;
  int64_t first, count;
};

Axis PlanAxis(int64_t from, int64_t to, int32_t sourceSize, int32_t destSize) {
  Axis a{};
  a.from = from;
  a.to = to;
  a.scale = (to - from) / sourceSize;
  const int64_t size = int64_t{destSize} * kOne;
  // Sides 1.25 and 3.5 give bounds 1 and 4, so three pixels. On a mirrored axis `from` is the
  // right side, so bound0 is the right bound and `first` comes from bound1. A rectangle off the
  // destination can give a negative count.
  if (a.scale > 0) {
    a.bound0 = from < 0 ? 0 : FloorPixel(from);
    a.bound1 = std::min<int64_t>(CeilPixel(to), destSize);
    a.clipFrom = std::max<int64_t>(from, 0);
    a.clipTo = std::min(to, size);
    a.first = a.bound0;
    a.count = a.bound1 - a.bound0;
  } else {
    a.bound0 = std::min<int64_t>(CeilPixel(from), destSize);
    a.bound1 = to < 0 ? 0 : FloorPixel(to);
    a.clipTo = std::max<int64_t>(to, 0);
    a.clipFrom = std::min(from, size);
    a.first = a.bound1;
    a.count = a.bound0 - a.bound1;
  }
  // A rectangle narrower than the source's pixel count in units of 2^-26 draws nothing.
  if (a.scale == 0) a.count = 0;
  return a;
}

// Fills a.count entries from the leftmost (topmost) destination pixel on; returns how many
// are kept (a last pixel the source does not reach is dropped).
int64_t FillAxis(const Axis& a, int32_t sourceSize, CKLScaleMapEntry* e) {
  const int64_t u = (int64_t{1} << 52) / a.scale;  // source pixels per destination pixel
  const int64_t far = int64_t{sourceSize} << 16;
  auto src = [u](int64_t d) { return static_cast<int64_t>(CKLFixed::Mul(d, u)); };
  int64_t n = a.count;
  if (a.scale > 0) {
    const int64_t pos0 = src(a.clipFrom - a.from) >> 10;
    if (n == 1) {
      e[0].pos = pos0;
      e[0].len = src(a.clipTo - a.clipFrom) >> 10;
      return 1;
    }
    // Above 65536-fold enlargement u >> 10 is zero; the minimum of 1 keeps inner entries from
    // being empty.
    const int64_t s = std::max<int64_t>(u >> 10, 1);
    int64_t b = FloorFixed(a.clipFrom) + kOne;
    e[0].pos = pos0;
    e[0].len = src(b - a.clipFrom) >> 10;
    for (int64_t i = 1; i < n - 1; ++i, b += kOne) {
      e[i].pos = src(b - a.from) >> 10;
      e[i].len = s;
    }
    CKLScaleMapEntry& last = e[n - 1];
    last.pos = src(b - a.from) >> 10;
    const int64_t end = src(a.clipTo - b);
    last.len = end >> 10;
    // The truncated scale can make u slightly too large, so the interval may overrun the source
    // and is cut at its end.
    if (last.pos + last.len > far) {
      last.len = far - last.pos;
    } else if ((end >> 10) <= 0) {
      --n;
    }
    return n;
  }
  // Mirrored: the leftmost pixel shows the source's far end; positions decrease.
  const int64_t top = src(a.clipTo - a.from) >> 10;
  if (n == 1) {
    const int64_t h = src(a.clipTo - a.clipFrom) >> 10;
    e[0].pos = top - h;
    e[0].len = top > far ? h + far - top : h;
    return 1;
  }
  const int64_t s = std::max<int64_t>((u < 0 ? -u : u) >> 10, 1);
  int64_t b = FloorFixed(a.clipTo) + kOne;
  const int64_t v = src(a.clipTo - b) >> 10;
  // `top` is the source position at the left edge, the upper end of this interval, so the length
  // is subtracted to get the lower end.
  e[0].pos = top - v;
  e[0].len = top > far ? v + far - top : v;
  for (int64_t i = 1; i < n - 1; ++i, b += kOne) {
    // Four pixels mirrored onto 4..0: at b = 1 the upper end is 3 and s is one pixel, so pos is 2.
    e[i].pos = (src(b - a.from) >> 10) - s;
    e[i].len = s;
  }
  CKLScaleMapEntry& last = e[n - 1];
  const int64_t h = src(b - a.clipFrom);
  last.len = h >> 10;
  last.pos = (src(b - a.from) >> 10) - last.len;
  if ((h >> 10) <= 0) --n;
  return n;
}

// The sample, share and covered source pixels of each entry, all within the source.
void DeriveAxis(CKLScaleMapEntry* e, int64_t n, int32_t size, int64_t step, int32_t wholeWeight) {
  for (int64_t i = 0; i < n; ++i) {
    CKLScaleMapEntry& x = e[i];
    x.sample = static_cast<int32_t>(std::clamp<int64_t>((x.pos + (x.len >> 1)) >> 16, 0, size - 1));
    x.cover = Share(step, x.len);
    const int64_t pos = std::max<int64_t>(x.pos, 0);
    const int64_t end = x.pos + x.len;
    // An end exactly on a pixel boundary belongs to the pixel before: 0x20000 gives 1, not 2.
    int64_t last = (end >> 16) - ((end & 0xFFFF) == 0 ? 1 : 0);
    bool lowered = false;
    if (last >= size) {
      last = size - 1;
      lowered = true;
    }
    x.first = static_cast<int32_t>(std::min<int64_t>(pos >> 16, size));
    x.last = static_cast<int32_t>(end <= pos ? x.first - 1 : last);
    if (x.first == x.last) {
      x.firstWeight = Share(step, end - pos);
      x.lastWeight = 0;
    } else {
      // For 1.5 to 3.5 at step 0x8000, pixels 1 and 3 weigh 0x4000 each and pixel 2 weighs 0x8000,
      // together 0x10000.
      x.firstWeight = Share(step, 0x10000 - (pos & 0xFFFF));
      x.lastWeight = lowered || (end & 0xFFFF) == 0 ? wholeWeight : Share(step, end & 0xFFFF);
    }
  }
}

}  // namespace

CKLRect CKLScaleMap::Clamped(const CKLRect& r) {
  return CKLRect{ClampCoord(r.x0), ClampCoord(r.y0), ClampCoord(r.x1), ClampCoord(r.y1)};
}

void CKLScaleMap::Free() {
  // `rows` points into the same allocation as `columns`, so it must not be freed by itself.
  KLFree(columns);
  columns = rows = nullptr;
  ncols = nrows = 0;
}

bool CKLScaleMap::Build(const CKLRect& given, const CKLBmp& source, const CKLBmp& dest) {
  Free();
  rect = clip = Clamped(given);
  if (!source.IsUsable() || !dest.IsUsable()) return true;
  const Axis ax = PlanAxis(rect.x0, rect.x1, source.width, dest.width);
  const Axis ay = PlanAxis(rect.y0, rect.y1, source.height, dest.height);
  scaleX = ax.scale;
  scaleY = ay.scale;
  boundX0 = static_cast<int32_t>(ax.bound0);
  boundX1 = static_cast<int32_t>(ax.bound1);
  boundY0 = static_cast<int32_t>(ay.bound0);
  boundY1 = static_cast<int32_t>(ay.bound1);
  clip = CKLRect{ax.clipFrom, ay.clipFrom, ax.clipTo, ay.clipTo};
  stepX = (ax.scale < 0 ? -ax.scale : ax.scale) >> 10;
  stepY = (ay.scale < 0 ? -ay.scale : ay.scale) >> 10;
  weightX = static_cast<int32_t>(std::min<int64_t>(stepX, 0x10000));
  weightY = static_cast<int32_t>(std::min<int64_t>(stepY, 0x10000));
  // This also stops a zero scale, whose count is 0, from reaching the division in FillAxis.
  if (ax.count < 1 || ay.count < 1) return true;
  columns = static_cast<CKLScaleMapEntry*>(
      KLAlloc(static_cast<size_t>(ax.count + ay.count) * sizeof(CKLScaleMapEntry)));
  if (columns == nullptr) return false;
  // Rows start after the planned column count, not ncols, since FillAxis may drop the last column
  // and leave its slot unused.
  rows = columns + ax.count;
  ncols = static_cast<int32_t>(FillAxis(ax, source.width, columns));
  nrows = static_cast<int32_t>(FillAxis(ay, source.height, rows));
  firstColumn = static_cast<int32_t>(ax.first);
  firstRow = static_cast<int32_t>(ay.first);
  DeriveAxis(columns, ncols, source.width, stepX, weightX);
  DeriveAxis(rows, nrows, source.height, stepY, weightY);
  return true;
}
