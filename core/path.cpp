/*
 * Builds vector paths in one growing array, moves and scales them, flattens or smooths their
 * curves, and writes them as PDF content text. A curve takes several consecutive elements: one
 * quadratic or two cubic control points, then its end point stored as a kLineTo. Loops over the
 * array must therefore step over a curve as a unit when they need its shape, and must skip the
 * coordinates of kClose, which are just zeros. The box is kept alongside the array and takes in
 * control points too, so it can be larger than the drawn curve. When growth fails the path loses
 * its elements, so code that appends must reserve first and recheck count afterwards.
 */
#include "core/path.h"

#include <climits>

#include "core/array.h"
#include "core/memory.h"
#include "core/obj_writer.h"

namespace {

CKLFixed Half(CKLFixed a, CKLFixed b) { return KLWrapAdd(a, b) >> 1; }

// Controls and closes don't match, whatever their coordinates: a close stores 0,0 and would
// otherwise pass for a point at the origin.
bool IsPointAt(const CKLPathElement& e, CKLFixed x, CKLFixed y) {
  return (e.op == CKLPath::kMoveTo || e.op == CKLPath::kLineTo) && e.x == x && e.y == y;
}

// The capacity after one growth step from `capacity`; 0 when no larger array can be counted.
int64_t NextCapacity(int64_t capacity) {
  int64_t next;
  // Small arrays grow by 256, middle ones double, large ones grow by 1048576: 1792 gives 2048,
  // 2048 gives 4096, 1048576 gives 2097152.
  if (capacity < 2048) {
    next = capacity + 256;
  } else if (capacity < 1048576) {
    next = capacity * 2;
  } else {
    next = capacity + 1048576;
  }
  return next <= INT32_MAX ? next : 0;
}

// Reallocates `path`'s array to `n` elements; on failure the path is emptied as a failed growth.
bool ResizeArray(CKLPath* path, int64_t n) {
  // Asking for 0 elements takes the failure branch on purpose, which is how Reserve empties a path
  // that can't grow. On success count is left as it was, and the box isn't touched either way.
  void* block = n > 0 ? KLRealloc(path->elements, static_cast<size_t>(n) * sizeof(CKLPathElement)) : nullptr;
  if (block == nullptr) {
    KLFree(path->elements);
    path->elements = nullptr;
    path->count = path->capacity = 0;
    return false;
  }
  path->elements = static_cast<CKLPathElement*>(block);
  path->capacity = static_cast<int32_t>(n);
  return true;
}

}  // namespace

void CKLPath::Reset() {
  if (elements == nullptr) return;
  KLFree(elements);
  elements = nullptr;
  count = capacity = 0;
  box.SetEmpty();
}

// Makes one growth step at most, so n must not exceed 256, the smallest step. The callers here ask
// for 3 at most. Growth can move or free the array, so pointers into elements don't survive this
// call.
bool CKLPath::Reserve(int32_t n) {
  if (elements != nullptr && static_cast<int64_t>(count) + n <= capacity) return true;
  const int64_t next = elements == nullptr ? 256 : NextCapacity(capacity);
  if (next == 0) {
    ResizeArray(this, 0);
    return false;
  }
  if (elements == nullptr) count = capacity = 0;
  return ResizeArray(this, next);
}

// Stores the element without growing the box; callers that add a new extent include it themselves.
void CKLPath::AddPoint(int32_t op, CKLFixed x, CKLFixed y) {
  if (Reserve(1)) Append(op, x, y);
}

void CKLPath::MoveTo(CKLFixed x, CKLFixed y) {
  Include(x, y);
  AddPoint(kMoveTo, x, y);
}

void CKLPath::LineTo(CKLFixed x, CKLFixed y) {
  Include(x, y);
  // Drops a line of zero length. The end of a curve is a kLineTo as well, so a line to that same
  // point is dropped too, but after a close the line is kept.
  if (count > 0 && IsPointAt(elements[count - 1], x, y)) return;
  AddPoint(kLineTo, x, y);
}

void CKLPath::LineToKeepingZeroLength(CKLFixed x, CKLFixed y) {
  // Keeps a zero-length line just when it directly follows a move, so a one-point subpath still
  // has a segment to stroke. Repeating the call adds nothing more, since the last element is then
  // a kLineTo and LineTo drops the duplicate.
  if (count > 0 && elements[count - 1].op == kMoveTo && IsPointAt(elements[count - 1], x, y)) {
    AddPoint(kLineTo, x, y);
    return;
  }
  LineTo(x, y);
}

void CKLPath::ConicTo(CKLFixed cx, CKLFixed cy, CKLFixed x, CKLFixed y) {
  GrowBBox2(cx, cy, x, y);
  // Room for the whole curve is taken before its first element is stored, so a control point can't
  // end up without its end point.
  if (!Reserve(2)) return;
  Append(kQuadControl, cx, cy);
  Append(kLineTo, x, y);
}

void CKLPath::CurveTo(CKLFixed c1x, CKLFixed c1y, CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y) {
  GrowBBox3(c1x, c1y, c2x, c2y, x, y);
  if (!Reserve(3)) return;
  Append(kCubicControl, c1x, c1y);
  Append(kCubicControl, c2x, c2y);
  Append(kLineTo, x, y);
}

void CKLPath::CurveToV(CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y) {
  GrowBBox2(c2x, c2y, x, y);
  // The first control point is the current point. With no current point to be found, it falls back
  // to the second control point.
  CKLFixed c1x = c2x, c1y = c2y;
  if (count > 0) {
    int32_t i = count - 1;
    // After a close the pen is back at the subpath's start.
    if (elements[i].op == kClose) {
      while (i >= 0 && elements[i].op != kMoveTo) --i;
    }
    if (i >= 0) {
      c1x = elements[i].x;
      c1y = elements[i].y;
    }
  }
  // The current point was copied out before this call because growing may move the array.
  if (!Reserve(3)) return;
  Append(kCubicControl, c1x, c1y);
  Append(kCubicControl, c2x, c2y);
  Append(kLineTo, x, y);
}

void CKLPath::ClosePath() {
  // The count is that of the whole path, not of the last subpath: a lone move and line stay open,
  // and a second close in a row is ignored.
  if (elements == nullptr || count < 3 || elements[count - 1].op == kClose) return;
  AddPoint(kClose, 0, 0);
}

// Goes through LineTo, so sides of zero length vanish. On an empty path, a rectangle of zero
// height leaves a move and one line, which ClosePath then leaves open; one of zero width keeps
// three elements and is closed.
void CKLPath::AddRect(const CKLRect& r) {
  MoveTo(r.x0, r.y1);
  LineTo(r.x0, r.y0);
  LineTo(r.x1, r.y0);
  LineTo(r.x1, r.y1);
  ClosePath();
}

void CKLPath::Translate(CKLFixed dx, CKLFixed dy) {
  if (dx == 0 && dy == 0) return;
  box.x0 = KLWrapAdd(box.x0, dx);
  box.x1 = KLWrapAdd(box.x1, dx);
  box.y0 = KLWrapAdd(box.y0, dy);
  box.y1 = KLWrapAdd(box.y1, dy);
  for (int32_t i = 0; i < count; ++i) {
    CKLPathElement& e = elements[i];
    if (e.op == kClose) continue;
    e.x = KLWrapAdd(e.x, dx);
    e.y = KLWrapAdd(e.y, dy);
  }
}

namespace {

void ScaleSides(CKLFixed& lo, CKLFixed& hi, CKLFixed s) {
  if (s > 0) {
    lo = CKLFixed::Mul(lo, s);
    hi = CKLFixed::Mul(hi, s);
    return;
  }
  // A negative factor swaps the sides so that lo stays the smaller: 1 and 3 scaled by -2 become -6
  // and -2. The old lo is saved because it is overwritten before hi needs it.
  const CKLFixed oldLo = lo;
  lo = CKLFixed::Mul(hi, s);
  hi = CKLFixed::Mul(oldLo, s);
}

}  // namespace

void CKLPath::Scale(CKLFixed sx, CKLFixed sy) {
  if (sx == CKLFixed::kOne && sy == CKLFixed::kOne) return;
  ScaleSides(box.x0, box.x1, sx);
  ScaleSides(box.y0, box.y1, sy);
  for (int32_t i = 0; i < count; ++i) {
    CKLPathElement& e = elements[i];
    if (e.op == kClose) continue;
    e.x = CKLFixed::Mul(e.x, sx);
    e.y = CKLFixed::Mul(e.y, sy);
  }
}

void CKLPath::ApplyMatrix(const CKLMatrix& m) {
  // With rotation or skew the old box can't be mapped side by side, so it is gathered again from
  // the transformed points.
  if (m.b != 0 || m.c != 0) {
    box.SetEmpty();
    for (int32_t i = 0; i < count; ++i) {
      CKLPathElement& e = elements[i];
      if (e.op == kClose) continue;
      m.TransformXY(e.x, e.y);
      Include(e.x, e.y);
    }
    return;
  }
  if (m.a == CKLFixed::kOne && m.d == CKLFixed::kOne) {
    Translate(m.e, m.f);
    return;
  }
  if (m.e == 0 && m.f == 0) {
    Scale(m.a, m.d);
    return;
  }
  // Scaling comes before the offset, for the box and the points alike: sides 1 and 3 with a = -2
  // and e = 10 become 4 and 8.
  ScaleSides(box.x0, box.x1, m.a);
  ScaleSides(box.y0, box.y1, m.d);
  box.x0 = KLWrapAdd(box.x0, m.e);
  box.x1 = KLWrapAdd(box.x1, m.e);
  box.y0 = KLWrapAdd(box.y0, m.f);
  box.y1 = KLWrapAdd(box.y1, m.f);
  for (int32_t i = 0; i < count; ++i) {
    CKLPathElement& e = elements[i];
    if (e.op == kClose) continue;
    e.x = KLWrapAdd(CKLFixed::Mul(e.x, m.a), m.e);
    e.y = KLWrapAdd(CKLFixed::Mul(e.y, m.d), m.f);
  }
}

void CKLPath::RecomputeBox() {
  box.SetEmpty();
  for (int32_t i = 0; i < count; ++i) {
    if (elements[i].op != kClose) Include(elements[i].x, elements[i].y);
  }
}

void CKLPath::CopyTo(CKLPath* dest) const {
  if (dest == this) return;
  // An array that is large enough is reused. Otherwise it is freed rather than resized, as its old
  // contents aren't needed, and dest stays empty if the new one can't be made.
  if (dest->elements == nullptr || dest->capacity < count) {
    KLFree(dest->elements);
    dest->elements = nullptr;
    dest->count = dest->capacity = 0;
    dest->box.SetEmpty();
    if (count > 0) {
      // Rounds up to a multiple of 256: 300 elements get room for 512.
      const int64_t rounded = (static_cast<int64_t>(count) + 255) & ~int64_t{255};
      if (!ResizeArray(dest, rounded)) return;
    }
  }
  if (dest->elements == nullptr) return;
  dest->box = box;
  dest->count = count;
  KLMemCpy(dest->elements, elements, static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(CKLPathElement)));
  // Trailing moves draw nothing and are left out of the copy, so move, line, move, move becomes
  // move, line. A first element is kept even when it is a move. The box is then recomputed, since
  // the dropped points may have stretched it.
  if (count == 0 || elements[count - 1].op != kMoveTo) return;
  while (dest->count > 1 && dest->elements[dest->count - 1].op == kMoveTo) --dest->count;
  dest->RecomputeBox();
}

void CKLPath::FlattenTo(CKLPath* dest) const {
  if (dest == this) return;
  dest->count = 0;
  dest->box = box;
  // The source's capacity is enough for the result: at level 1 a quadratic's two elements become
  // two lines, and a cubic's three become two.
  if (dest->capacity < capacity) ResizeArray(dest, capacity);
  CKLPoint current{0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const CKLPathElement& e = elements[i];
    if (e.op == kMoveTo || e.op == kLineTo) {
      // AddPoint rather than LineTo, so zero-length lines survive and the box copied from the
      // source stays as it is.
      dest->AddPoint(e.op, e.x, e.y);
      current = CKLPoint{e.x, e.y};
    } else if (e.op == kQuadControl && i + 1 < count) {
      const CKLPoint end{elements[i + 1].x, elements[i + 1].y};
      FlattenQuad(current, CKLPoint{e.x, e.y}, end, dest, 1);
      current = end;
      i += 1;
    } else if (e.op == kCubicControl && i + 2 < count) {
      const CKLPoint end{elements[i + 2].x, elements[i + 2].y};
      FlattenCubic(current, CKLPoint{e.x, e.y}, CKLPoint{elements[i + 1].x, elements[i + 1].y}, end, dest, 1);
      current = end;
      i += 2;
    } else if (e.op == kClose) {
      dest->ClosePath();
    }
  }
}

// Writes 2^level lines and leaves out p0, which the caller has already stored.
void CKLPath::FlattenQuad(const CKLPoint& p0, const CKLPoint& p1, const CKLPoint& p2, CKLPath* dest,
                          int32_t level) {
  if (level <= 0) {
    dest->AddPoint(kLineTo, p2.x, p2.y);
    return;
  }
  // The curve's point at its middle, (p0 + 2*p1 + p2) / 4: for 0, 8, 8 the inner half is 4 and the
  // result 6.
  const CKLPoint m{Half(p1.x, Half(p0.x, p2.x)), Half(p1.y, Half(p0.y, p2.y))};
  if (level == 1) {
    dest->AddPoint(kLineTo, m.x, m.y);
    dest->AddPoint(kLineTo, p2.x, p2.y);
    return;
  }
  // Splits the curve at m into two quadratics that trace the same shape. The half starting at p0
  // must go first, because the points are appended in drawing order.
  FlattenQuad(p0, CKLPoint{Half(p0.x, p1.x), Half(p0.y, p1.y)}, m, dest, level - 1);
  FlattenQuad(m, CKLPoint{Half(p1.x, p2.x), Half(p1.y, p2.y)}, p2, dest, level - 1);
}

void CKLPath::FlattenCubic(const CKLPoint& p0, const CKLPoint& p1, const CKLPoint& p2, const CKLPoint& p3,
                           CKLPath* dest, int32_t level) {
  if (level <= 0) {
    dest->AddPoint(kLineTo, p3.x, p3.y);
    return;
  }
  auto mid = [](CKLFixed a, CKLFixed b, CKLFixed c, CKLFixed d) {
    // The middle of the cubic, (a + 3b + 3c + d) / 8, as a quarter of the inner pair plus an
    // eighth of all four: 0, 8, 16, 8 gives 6 + 4 = 10.
    return KLWrapAdd(KLWrapAdd(b, c) >> 2, KLWrapAdd(KLWrapAdd(a, b), KLWrapAdd(c, d)) >> 3);
  };
  const CKLPoint m{mid(p0.x, p1.x, p2.x, p3.x), mid(p0.y, p1.y, p2.y, p3.y)};
  if (level == 1) {
    dest->AddPoint(kLineTo, m.x, m.y);
    dest->AddPoint(kLineTo, p3.x, p3.y);
    return;
  }
  FlattenCubic(p0, CKLPoint{Half(p0.x, p1.x), Half(p0.y, p1.y)},
               CKLPoint{Half(p1.x, Half(p0.x, p2.x)), Half(p1.y, Half(p0.y, p2.y))}, m, dest, level - 1);
  FlattenCubic(m, CKLPoint{Half(p2.x, Half(p1.x, p3.x)), Half(p2.y, Half(p1.y, p3.y))},
               CKLPoint{Half(p2.x, p3.x), Half(p2.y, p3.y)}, p3, dest, level - 1);
}

void CKLPath::SmoothTail() {
  const int32_t n = count;
  if (n < 3) return;
  const CKLPathElement e0 = elements[n - 3], e1 = elements[n - 2], e2 = elements[n - 1];
  if ((e0.op != kMoveTo && e0.op != kLineTo) || e1.op != kLineTo || e2.op != kLineTo) return;
  // Drops the last two points but keeps e0. Their values were copied above because the appends
  // below overwrite their slots.
  count = n - 2;
  // Just the first corner needs a line to the midpoint; later on, e0 is already the midpoint where
  // the previous quadratic ended.
  if (e0.op == kMoveTo) {
    const CKLFixed mx = Half(e0.x, e1.x), my = Half(e0.y, e1.y);
    Include(mx, my);
    if (!(count > 0 && IsPointAt(elements[count - 1], mx, my))) AddPoint(kLineTo, mx, my);
  }
  const CKLFixed qx = Half(e1.x, e2.x), qy = Half(e1.y, e2.y);
  GrowBBox2(e1.x, e1.y, qx, qy);
  if (Reserve(2)) {
    Append(kQuadControl, e1.x, e1.y);
    Append(kLineTo, qx, qy);
  }
  Include(e2.x, e2.y);
  // The count is tested again because a failed growth above empties the path.
  if (!(count > 0 && IsPointAt(elements[count - 1], e2.x, e2.y))) AddPoint(kLineTo, e2.x, e2.y);
}

void CKLPath::MoveFrom(CKLPath& source) {
  // Without this test the path would free the array it is about to take over.
  if (&source == this) return;
  KLFree(elements);
  box = source.box;
  count = source.count;
  capacity = source.capacity;
  elements = source.elements;
  // The array now belongs to this path, so the source must let go of it or it would be freed
  // twice.
  source.elements = nullptr;
  source.count = source.capacity = 0;
  source.box.SetEmpty();
}

// ---- Content-stream text ----

namespace {

// Gathers content text piece by piece. The first failed append makes later ones do nothing and
// Take return null, so callers check just the final result.
class ContentText {
 public:
  void Put(const char* s) {
    while (*s) ok_ = ok_ && text_.Append(*s++);
  }
  void Number(float v) {
    char buffer[64];
    KLFormatNumber(buffer, v);
    Put(buffer);
  }
  // Fixed values carry 26 fraction bits, and 67108864 is 2^26: a raw 100663296 is written as 1.5.
  void Fixed(CKLFixed v) { Number(static_cast<float>(static_cast<double>(static_cast<int64_t>(v)) / 67108864.0)); }
  void Point(CKLFixed x, CKLFixed y) {
    Fixed(x);
    Put(" ");
    Fixed(y);
  }
  // Red first; the bytes are blue, green, red.
  void Colour(const uint8_t* bgr, const char* op) {
    Number(bgr[2] / 255.0f);
    Put(" ");
    Number(bgr[1] / 255.0f);
    Put(" ");
    Number(bgr[0] / 255.0f);
    Put(op);
  }
  // A quadratic is written as the cubic that traces the same curve: its controls lie two
  // thirds of the way from each end to the quadratic's control point.
  void Path(const CKLPath& path) {
    double cx = 0, cy = 0;  // the current point, for quadratics
    auto real = [](CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / 67108864.0; };
    for (int32_t i = 0; i < path.count; ++i) {
      const CKLPathElement& e = path.elements[i];
      if (e.op == CKLPath::kMoveTo || e.op == CKLPath::kLineTo) {
        Point(e.x, e.y);
        Put(e.op == CKLPath::kMoveTo ? " m\r\n" : " l\r\n");
        cx = real(e.x);
        cy = real(e.y);
      } else if (e.op == CKLPath::kQuadControl && i + 1 < path.count) {
        const CKLPathElement& end = path.elements[i + 1];
        const double qx = real(e.x), qy = real(e.y), ex = real(end.x), ey = real(end.y);
        // PDF has no quadratic operator. For a start of 0, control of 3 and end of 6, the cubic's
        // controls come out at 2 and 4.
        Number(static_cast<float>((cx + 2 * qx) / 3));
        Put(" ");
        Number(static_cast<float>((cy + 2 * qy) / 3));
        Put(" ");
        Number(static_cast<float>((ex + 2 * qx) / 3));
        Put(" ");
        Number(static_cast<float>((ey + 2 * qy) / 3));
        Put(" ");
        Point(end.x, end.y);
        Put(" c\r\n");
        cx = ex;
        cy = ey;
        i += 1;
      } else if (e.op == CKLPath::kCubicControl && i + 2 < path.count) {
        for (int k = 0; k < 3; ++k) {
          if (k > 0) Put(" ");
          Point(path.elements[i + k].x, path.elements[i + k].y);
        }
        Put(" c\r\n");
        cx = real(path.elements[i + 2].x);
        cy = real(path.elements[i + 2].y);
        i += 2;
      } else {
        Put("h\r\n");
      }
    }
  }
  // The text in a new KLAlloc block, or null.
  char* Take() {
    if (!ok_) return nullptr;
    char* out = static_cast<char*>(KLAlloc(static_cast<size_t>(text_.Count()) + 1));
    if (out == nullptr) return nullptr;
    KLMemCpy(out, text_.Data(), text_.Count());
    out[text_.Count()] = 0;
    return out;
  }

 private:
  CKLArray<char> text_;
  bool ok_ = true;
};

// Caps and joins are written as one digit; anything outside the three defined styles would
// make the operator invalid, so it is held to them.
char StyleDigit(int32_t v) { return static_cast<char>('0' + (v < 0 ? 0 : v > 2 ? 2 : v)); }

}  // namespace

// Gives the path construction operators alone, with no painting operator. The caller owns the
// returned block; null means an empty path or a failed allocation.
char* CKLPath::ToContent() const {
  if (count == 0) return nullptr;
  ContentText t;
  t.Path(*this);
  return t.Take();
}

char* CKLPath::ToFillContent(const uint8_t* colour, const char* gsName) const {
  if (count == 0) return nullptr;
  ContentText t;
  // The q and Q pair keeps the colour and graphics state set here from reaching the content that
  // follows.
  t.Put("q\r\n");
  if (gsName != nullptr) {
    t.Put("/");
    t.Put(gsName);
    t.Put(" gs\r\n");
  }
  if (colour != nullptr) t.Colour(colour, " rg\r\n");
  // The path comes after the state operators, since PDF doesn't allow those between a path's
  // construction and its painting.
  t.Path(*this);
  t.Put("f\r\nQ\r\n");
  return t.Take();
}

char* CKLPath::ToStrokeContent(CKLFixed lineWidth, const uint8_t* colour, const char* gsName, int32_t cap,
                               int32_t join) const {
  if (count == 0) return nullptr;
  ContentText t;
  t.Put("q\r\n");
  if (colour != nullptr) t.Colour(colour, " RG\r\n");
  t.Fixed(lineWidth);
  t.Put(" w\r\n");
  const char joinText[] = {StyleDigit(join), ' ', 'j', '\r', '\n', 0};
  t.Put(joinText);
  const char capText[] = {StyleDigit(cap), ' ', 'J', '\r', '\n', 0};
  t.Put(capText);
  // Placed after width, join and cap, so any of these that the named graphics state sets itself
  // takes precedence.
  if (gsName != nullptr) {
    t.Put("/");
    t.Put(gsName);
    t.Put(" gs\r\n");
  }
  t.Path(*this);
  t.Put("S\r\nQ\r\n");
  return t.Take();
}

// Adds a closed subpath of four cubics, starting and ending at the leftmost point. Direction
// matters under the nonzero fill rule: a circle inside another leaves a hole when the two run
// opposite ways.
void CKLPath::AddCircle(CKLFixed x, CKLFixed y, CKLFixed r, bool clockwise) {
  // A quarter circle's control points lie this fraction of the radius from its ends.
  constexpr float kCircleControl = 0.551784f;
  // Scaling the raw fixed value by a plain fraction keeps it in fixed units: a radius of 100 gives
  // about 55.18.
  const CKLFixed k = static_cast<int64_t>(static_cast<float>(static_cast<int64_t>(r)) * kCircleControl);
  const CKLFixed left = KLSatSub(x, r), right = KLSatAdd(x, r);
  // The first and third quarters' far ends: the top then the bottom, or the other way round.
  const CKLFixed first = clockwise ? KLSatAdd(y, r) : KLSatSub(y, r);
  const CKLFixed third = clockwise ? KLSatSub(y, r) : KLSatAdd(y, r);
  const CKLFixed towardsFirst = clockwise ? KLSatAdd(y, k) : KLSatSub(y, k);
  const CKLFixed towardsThird = clockwise ? KLSatSub(y, k) : KLSatAdd(y, k);
  const CKLFixed xl = KLSatSub(x, k), xr = KLSatAdd(x, k);
  MoveTo(left, y);
  CurveTo(left, towardsFirst, xl, first, x, first);
  CurveTo(xr, first, right, towardsFirst, right, y);
  CurveTo(right, towardsThird, xr, third, x, third);
  CurveTo(xl, third, left, towardsThird, left, y);
  ClosePath();
}
