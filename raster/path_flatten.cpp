// Path flattening: the rasteriser feed, flattening for the stroker, one-subpath utilities and the
// cheap tests the render targets make before they paint.
#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "core/path.h"
#include "raster/raster.h"

namespace {

// Seeded from a real point, so lox <= hix and loy <= hiy hold from the start and no empty state
// needs handling.
struct Extent {
  CKLFixed lox, hix, loy, hiy;
  explicit Extent(const CKLPoint& p) : lox(p.x), hix(p.x), loy(p.y), hiy(p.y) {}
  void Add(const CKLPoint& p) {
    lox = std::min(lox, p.x);
    hix = std::max(hix, p.x);
    loy = std::min(loy, p.y);
    hiy = std::max(hiy, p.y);
  }
  // x extent plus y extent, wrapping like the rest of the fixed-point code.
  CKLFixed Size() const { return KLWrapAdd(KLWrapSub(hix, lox), KLWrapSub(hiy, loy)); }
};

// Scales the size of the box round all four points, then adds a level for each division by four
// needed to bring it to the threshold. A product of 0x4000000F ends at level 2, and 0x40000010 at
// level 3.
int32_t CubicLevel(const CKLPoint& p0, const CKLPoint& p1, const CKLPoint& p2, const CKLPoint& p3, CKLFixed scale) {
  Extent e(p0);
  e.Add(p1);
  e.Add(p2);
  e.Add(p3);
  int64_t c = CKLFixed::Mul(e.Size(), scale);
  int32_t level = 1;
  // The cap matters because FlattenScaled reserves 1 << level points for a curve: level 10 already
  // means 1024.
  while (c > 0x10000003 && level < 10) {
    c /= 4;
    ++level;
  }
  return level;
}

CKLPoint PointOf(const CKLPathElement& e) { return CKLPoint{e.x, e.y}; }

}  // namespace

namespace {

// A device coordinate in subpixels (1/128 pixel), held inside the raster's range.
int32_t Subpixel(CKLFixed v) {
  // With 128 subpixels to a pixel, a shift of 19 makes one pixel 1 << 26 raw units: 1.5 pixels, 3
  // << 25, gives 192. The clamp works on 64 bits, before the narrowing cast could drop any.
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(v) >> 19, -CKLRaster::kCoordLimit,
                                                  CKLRaster::kCoordLimit));
}

struct SubExtent {
  int64_t lox, hix, loy, hiy;
  SubExtent(int64_t x, int64_t y) : lox(x), hix(x), loy(y), hiy(y) {}
  void Add(int64_t x, int64_t y) {
    lox = std::min(lox, x);
    hix = std::max(hix, x);
    loy = std::min(loy, y);
    hiy = std::max(hiy, y);
  }
  int64_t Size() const { return (hix - lox) + (hiy - loy); }
};

// Subdivision of the raster feed by the curve's size in subpixels: 3, 8, 20, 50, 120 and 300
// pixels; cubics go on to level 7 below 750 pixels and 8 from there.
int32_t FeedLevel(int64_t size, bool cubic) {
  // Inclusive upper bounds, each one less than a multiple of 128: 383 stays at level 1, while 384,
  // exactly 3 pixels, takes level 2.
  static constexpr int64_t kSteps[] = {383, 1023, 2559, 6399, 15359, 38399};
  int32_t level = 1;
  for (int64_t step : kSteps) {
    if (size <= step) return level;
    ++level;
  }
  if (!cubic) return 7;
  return size < 96000 ? 7 : 8;
}

}  // namespace

// Draws back to the subpath's start. A repeated call is harmless, since the second line has no
// height and adds no cells.
void CKLRasterFeed::ClosePath() {
  if (raster_->startX != CKLRaster::kNoPoint) {
    // The start is stored relative to the raster's origin, but the raster's LineTo subtracts the
    // origin itself, so it is added back here.
    raster_->LineTo(static_cast<int32_t>(int64_t{raster_->startX} + raster_->originX),
                    static_cast<int32_t>(int64_t{raster_->startY} + raster_->originY));
  }
  raster_->closed = 1;
}

// An open subpath has to be closed before startX and startY are overwritten, or its closing edge
// would be lost and the row's covers would not cancel out.
void CKLRasterFeed::MoveTo(CKLFixed x, CKLFixed y) {
  if (raster_->closed == 0) ClosePath();
  // Subtracting the origin can leave the range again, hence the second clamp. The raster's LineTo
  // clamps its end points in the same way, so both agree on where a point lies.
  raster_->curX = raster_->startX = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{Subpixel(x)} - raster_->originX, -CKLRaster::kCoordLimit, CKLRaster::kCoordLimit));
  raster_->curY = raster_->startY = static_cast<int32_t>(
      std::clamp<int64_t>(int64_t{Subpixel(y)} - raster_->originY, -CKLRaster::kCoordLimit, CKLRaster::kCoordLimit));
  raster_->closed = 0;
}

void CKLRasterFeed::LineTo(CKLFixed x, CKLFixed y) { raster_->LineTo(Subpixel(x), Subpixel(y)); }

// The extent starts from the control point because there may be no current point yet.
void CKLRasterFeed::ConicTo(CKLFixed cx, CKLFixed cy, CKLFixed x, CKLFixed y) {
  const int32_t sx = Subpixel(cx), sy = Subpixel(cy), ex = Subpixel(x), ey = Subpixel(y);
  SubExtent ext(sx, sy);
  ext.Add(ex, ey);
  // curX and curY are relative to the origin and the arguments are not; adding it brings all three
  // points into one space. Without a current point the level has no effect, as QuadTo then only
  // moves to the end point.
  if (raster_->curX != CKLRaster::kNoPoint)
    ext.Add(int64_t{raster_->curX} + raster_->originX, int64_t{raster_->curY} + raster_->originY);
  raster_->QuadTo(sx, sy, ex, ey, FeedLevel(ext.Size(), false));
}

void CKLRasterFeed::CurveTo(CKLFixed c1x, CKLFixed c1y, CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y) {
  const int32_t ax = Subpixel(c1x), ay = Subpixel(c1y), bx = Subpixel(c2x), by = Subpixel(c2y);
  const int32_t ex = Subpixel(x), ey = Subpixel(y);
  SubExtent ext(ax, ay);
  ext.Add(bx, by);
  ext.Add(ex, ey);
  if (raster_->curX != CKLRaster::kNoPoint)
    ext.Add(int64_t{raster_->curX} + raster_->originX, int64_t{raster_->curY} + raster_->originY);
  // Passing true lets a large cubic reach level 8, where a conic stops at 7.
  raster_->CubicTo(ax, ay, bx, by, ex, ey, FeedLevel(ext.Size(), true));
}

namespace {

// Feeds the elements to the raster; `at(i)` gives element i's point in device space. A curve
// without all its points, or an element of no known kind, closes the subpath.
template <class PointAt>
void Feed(const CKLPathElement* elements, int32_t count, CKLRaster* raster, PointAt at) {
  CKLRasterFeed feed(raster);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t op = elements[i].op;
    // Read before the kind is known, so `at` also runs for closing elements, whose point is then
    // ignored.
    const CKLPoint p = at(i);
    if (op == CKLPath::kMoveTo) {
      feed.MoveTo(p.x, p.y);
    } else if (op == CKLPath::kLineTo) {
      feed.LineTo(p.x, p.y);
    } else if (op == CKLPath::kQuadControl && i + 1 < count) {
      const CKLPoint e = at(i + 1);
      feed.ConicTo(p.x, p.y, e.x, e.y);
      // Steps over the end point just used; the loop's own increment then moves to the next
      // element.
      i += 1;
    } else if (op == CKLPath::kCubicControl && i + 2 < count) {
      const CKLPoint c2 = at(i + 1), e = at(i + 2);
      feed.CurveTo(p.x, p.y, c2.x, c2.y, e.x, e.y);
      i += 2;
    } else {
      feed.ClosePath();
    }
  }
  // Fills need closed outlines, so a last subpath left open is closed here.
  feed.ClosePath();
}

}  // namespace

// Takes the coordinates as they are stored, so the path must already be in device space.
void CKLPath::FeedRasterizer(CKLRaster* raster) const {
  Feed(elements, count, raster, [this](int32_t i) { return PointOf(elements[i]); });
}

// Transforms points as they are read, leaving the path unchanged and allocating no second one.
// Curve levels are therefore chosen by size on the device, not in the path.
void CKLPath::FeedRasterizer(CKLRaster* raster, const CKLMatrix& m) const {
  Feed(elements, count, raster, [this, &m](int32_t i) {
    CKLPoint p = PointOf(elements[i]);
    m.TransformPoint(p);
    return p;
  });
}

CKLRect CKLPath::TransformedBox(const CKLMatrix& m) const {
  // Moves at the end draw nothing and are left out, though one element is kept whatever its kind.
  int32_t n = count;
  while (n > 1 && elements[n - 1].op == kMoveTo) --n;
  CKLRect r = box;
  // Axes kept: the corners of the box are the extremes of the points.
  if (n == count && m.IsAxisAligned()) {
    m.TransformRect(r);
    return r;
  }
  r.SetEmpty();
  for (int32_t i = 0; i < n; ++i) {
    // FlattenScaled stores closes with the point 0, 0; counting it would stretch the box to
    // wherever the matrix puts the origin.
    if (elements[i].op == kClose) continue;
    CKLPoint p = PointOf(elements[i]);
    m.TransformPoint(p);
    r.x0 = std::min(r.x0, p.x);
    r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x);
    r.y1 = std::max(r.y1, p.y);
  }
  return r;
}

// Same breakpoints as the raster feed, here for a size multiplied by the caller's scale. The
// comparison is strict: size 10 at scale 2 gives 20, which is not below 20, so the level is 4.
int32_t KLQuadLevel(const CKLPoint& start, const CKLPoint& control, const CKLPoint& end, const CKLFixed* scale) {
  Extent e(start);
  e.Add(control);
  e.Add(end);
  const int64_t l = CKLFixed::Mul(e.Size(), *scale);
  static constexpr int64_t kSteps[] = {3, 8, 20, 50, 120, 300};
  int32_t level = 1;
  for (int64_t step : kSteps) {
    if (l < step * CKLFixed::kOne) return level;
    ++level;
  }
  return level;
}

// Walks the elements twice, first to estimate the output and then to write it. `out` must be a
// different path, because its count is cleared before this one is read.
void CKLPath::FlattenScaled(CKLPath* out, const CKLFixed* scale) const {
  out->count = 0;
  out->box.SetEmpty();
  // Large paths are flattened more coarsely.
  CKLFixed cubicScale = *scale;
  // Only cubics are coarsened; quadratic levels keep using the caller's scale.
  if (count > 65536) {
    cubicScale = cubicScale >> 2;
  } else if (count > 4096) {
    cubicScale = cubicScale >> 1;
  }
  // Reserve the whole output once.
  int64_t estimate = 0;
  CKLPoint current{0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const CKLPathElement& e = elements[i];
    if (e.op == kQuadControl && i + 1 < count) {
      estimate += int64_t{1} << KLQuadLevel(current, PointOf(e), PointOf(elements[i + 1]), scale);
      current = PointOf(elements[i + 1]);
      i += 1;
    } else if (e.op == kCubicControl && i + 2 < count) {
      estimate += int64_t{1} << CubicLevel(current, PointOf(e), PointOf(elements[i + 1]), PointOf(elements[i + 2]),
                                           cubicScale);
      current = PointOf(elements[i + 2]);
      i += 2;
    } else if (e.op == kMoveTo || e.op == kLineTo) {
      estimate += 1;
      current = PointOf(e);
    }
  }
  // Rounds up to a multiple of 256: an estimate of 300 reserves 512.
  const int64_t reserve = (estimate + 255) & ~int64_t{255};
  if (reserve > out->capacity && reserve <= INT32_MAX) {
    void* block = KLRealloc(out->elements, static_cast<size_t>(reserve) * sizeof(CKLPathElement));
    if (block == nullptr) {
      // Count is already 0, so no points are lost, and a null pointer with capacity 0 keeps the
      // fields consistent.
      KLFree(out->elements);
      out->elements = nullptr;
      out->capacity = 0;
    } else {
      out->elements = static_cast<CKLPathElement*>(block);
      out->capacity = static_cast<int32_t>(reserve);
    }
  }
  // Has to follow the same course as in the first pass, since the curve levels depend on it and
  // should match the estimate.
  current = CKLPoint{0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const CKLPathElement& e = elements[i];
    if (e.op == kMoveTo || e.op == kLineTo) {
      out->AddPoint(e.op, e.x, e.y);
      current = PointOf(e);
    } else if (e.op == kQuadControl && i + 1 < count) {
      const CKLPoint end = PointOf(elements[i + 1]);
      FlattenQuad(current, PointOf(e), end, out, KLQuadLevel(current, PointOf(e), end, scale));
      current = end;
      i += 1;
    } else if (e.op == kCubicControl && i + 2 < count) {
      const CKLPoint c2 = PointOf(elements[i + 1]), end = PointOf(elements[i + 2]);
      FlattenCubic(current, PointOf(e), c2, end, out, CubicLevel(current, PointOf(e), c2, end, cubicScale));
      current = end;
      i += 2;
    } else if (e.op == kClose) {
      // Drops a close while the output holds at most two elements, such as a lone move and line,
      // and one directly after another close.
      if (out->count > 2 && out->elements[out->count - 1].op != kClose) out->AddPoint(kClose, 0, 0);
    }
  }
}

// Copies the subpath at `start` and returns the index where the next begins, or -1 when nothing
// follows. A -1 can still come with a filled `out`, so use that before stopping. The first element
// is taken as a move whatever its kind. An index returned is always beyond `start`, so a loop over
// the results ends.
int32_t CKLPath::GetSubpath(int32_t start, CKLPath* out) const {
  out->count = 0;
  out->box.SetEmpty();
  if (start < 0 || start >= count) return -1;
  const CKLPathElement& first = elements[start];
  out->MoveTo(first.x, first.y);
  for (int32_t i = start + 1; i < count; ++i) {
    const CKLPathElement& e = elements[i];
    switch (e.op) {
      case kLineTo: {
        // A line to the point already reached is skipped. A close is not compared, as its
        // coordinates are no position.
        const bool repeat = out->count > 0 && out->elements[out->count - 1].op != kClose &&
                            out->elements[out->count - 1].x == e.x && out->elements[out->count - 1].y == e.y;
        if (!repeat) {
          out->Include(e.x, e.y);
          out->AddPoint(kLineTo, e.x, e.y);
        }
        break;
      }
      case kQuadControl:
        // A curve cut short ends the walk, and `out` keeps what was copied before it.
        if (i + 1 >= count) return -1;
        out->ConicTo(e.x, e.y, elements[i + 1].x, elements[i + 1].y);
        i += 1;
        break;
      case kCubicControl:
        if (i + 2 >= count) return -1;
        out->CurveTo(e.x, e.y, elements[i + 1].x, elements[i + 1].y, elements[i + 2].x, elements[i + 2].y);
        i += 2;
        break;
      case kClose:
        out->AddPoint(kClose, 0, 0);
        return i + 1 < count ? i + 1 : -1;
      default:
        // Not consumed: the element found here opens the next subpath.
        return i;
    }
  }
  return -1;
}

// Expects a single subpath. Closes at the end stay in place and only the points before them turn
// round: move a, line b, line c becomes move c, line b, line a.
void CKLPath::Reverse() {
  if (count < 2) return;
  int32_t n = count;
  while (n > 0 && elements[n - 1].op == kClose) --n;
  if (n <= 1) return;
  std::reverse(elements, elements + n);
  // The old first element, now last, takes over the kind of the old last one. This must come
  // before element 0 is made a move.
  elements[n - 1].op = elements[0].op;
  elements[0].op = kMoveTo;
}

// A quick estimate, not a proof: eight points along one diagonal have a box with width and height
// and pass.
bool CKLPath::HasArea() const {
  if (elements == nullptr || count <= 2 || box.x0 >= box.x1 || box.y0 >= box.y1) return false;
  if (count >= 8) return true;
  int32_t drawn = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (elements[i].op == kLineTo || elements[i].op == kQuadControl || elements[i].op == kCubicControl) ++drawn;
  }
  return drawn >= 2;
}

bool CKLPath::IsRect() const {
  if (count != 5 && count != 6) return false;
  int32_t last = count - 1;
  while (last > 0 && elements[last].op != kLineTo) --last;
  if (last < 1) return false;
  const CKLPathElement& p0 = elements[0];
  const CKLPathElement& pl = elements[last];
  const bool sameX = p0.x == pl.x, sameY = p0.y == pl.y;
  // When the last line is also the last element it must return exactly to the start. Otherwise one
  // shared coordinate is enough, because the edge back to the start is then vertical or
  // horizontal.
  if (last == count - 1 ? !(sameX && sameY) : !(sameX || sameY)) return false;
  for (int32_t i = 1; i <= last; ++i) {
    if (elements[i].op != kLineTo) return false;
  }
  // Each point has to sit on a corner of the box.
  for (int32_t i = 0; i <= last; ++i) {
    const CKLPathElement& e = elements[i];
    if ((e.x != box.x0 && e.x != box.x1) || (e.y != box.y0 && e.y != box.y1)) return false;
  }
  // Edges alternate between vertical and horizontal.
  int previous = -1;  // 0 vertical, 1 horizontal
  for (int32_t i = 1; i <= last; ++i) {
    const bool vertical = elements[i].x == elements[i - 1].x;
    const bool horizontal = elements[i].y == elements[i - 1].y;
    // Equal flags mean either a slanted edge or one of no length; neither belongs to a rectangle.
    if (vertical == horizontal) return false;
    const int kind = vertical ? 0 : 1;
    if (kind == previous) return false;
    previous = kind;
  }
  return true;
}

namespace {

// Strict comparisons: rectangles that only touch do not overlap, nor does one without width or
// height.
bool Overlaps(const CKLRect& a, const CKLRect& b) {
  return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

float Length(CKLFixed p, CKLFixed q) {
  const float a = static_cast<float>(static_cast<double>(static_cast<int64_t>(p)) / CKLFixed::kOne);
  const float b = static_cast<float>(static_cast<double>(static_cast<int64_t>(q)) / CKLFixed::kOne);
  if (a == 0) return std::fabs(b);
  if (b == 0) return std::fabs(a);
  return std::sqrt(a * a + b * b);
}

}  // namespace

// An inverted box marks an empty path and is refused before the matrix could reorder its corners.
bool CKLPath::BoundsIntersect(const CKLMatrix& m, const CKLRect& clip) const {
  if (box.x0 > box.x1 || box.y0 > box.y1) return false;
  CKLRect r = box;
  m.TransformRect(r);
  return Overlaps(r, clip);
}

// Besides testing, raises a thin *lineWidth so that it measures about half a unit after the
// matrix. The caller sees the new width even when the answer is false.
bool CKLPath::StrokeBoundsIntersect(const CKLMatrix& m, CKLFixed* lineWidth, const CKLRect& clip) const {
  if (box.x0 > box.x1 || box.y0 > box.y1) return false;
  // The longer of the two transformed axes stands for the scale, so under uneven scaling the width
  // is judged by the more stretched direction.
  const float s = std::max(Length(m.a, m.b), Length(m.c, m.d));
  const float w = static_cast<float>(static_cast<double>(static_cast<int64_t>(*lineWidth)) / CKLFixed::kOne);
  if (w * s < 0.5f) {
    if (s == 0) {
      *lineWidth = CKLFixed::kMax;
    } else {
      // Width 0.1 at scale 2 measures 0.2, so it becomes 0.5 / 2 = 0.25. The 9.0e18 limit keeps
      // the cast within 64 bits.
      const double widened = static_cast<double>(0.5f / s) * CKLFixed::kOne;
      *lineWidth = widened >= 9.0e18 ? CKLFixed(CKLFixed::kMax) : CKLFixed(static_cast<int64_t>(widened));
    }
  }
  // Taken after the widening and applied before the matrix, so the margin scales with the path. It
  // also gives a straight horizontal line, whose box is flat, a height that can overlap the clip.
  const CKLFixed half = *lineWidth >> 1;
  CKLRect r{KLWrapSub(box.x0, half), KLWrapSub(box.y0, half), KLWrapAdd(box.x1, half), KLWrapAdd(box.y1, half)};
  m.TransformRect(r);
  return Overlaps(r, clip);
}
