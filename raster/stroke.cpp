// Stroking and dashing: a flat path and the line parameters become an outline path that the
// render target fills with the nonzero rule. Each side of a subpath runs along the offsets at
// half the line width, with joins built at outer vertices and the meeting point of the offset
// lines at inner ones; caps close open subpaths. Angles are single-precision radians in
// [0, 2 pi); sines and cosines come from the 2048-step table.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/array.h"
#include "core/memory.h"
#include "core/path.h"
#include "raster/side_worker.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = kPi / 2;
constexpr float kThreeHalfPi = kPi * 3 / 2;
constexpr float kTwoPi = kPi * 2;
constexpr int64_t kOne = CKLFixed::kOne;
// A half circle is 1024 steps of the sine table: more segments than that repeat points.
constexpr int32_t kMaxArcSegments = 1024;

enum : int32_t { kCapButt = 0, kCapRound = 1, kCapSquare = 2 };
enum : int32_t { kJoinMiter = 0, kJoinRound = 1, kJoinBevel = 2 };

struct Pt {
  CKLFixed x, y;
};

// A fixed-point value in its units of 2^-26, as a double.
inline double Units(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)); }

inline bool Same(const Pt& a, const Pt& b) { return a.x == b.x && a.y == b.y; }
inline Pt PointOf(const CKLPathElement& e) { return Pt{e.x, e.y}; }

// Direction of the segment a -> b in [0, 2 pi); a segment without length counts as pi / 2.
inline float Direction(const Pt& a, const Pt& b) { return KLAtan2(KLWrapSub(b.y, a.y), KLWrapSub(b.x, a.x)); }

// The table step nearest to an angle: rounding rather than truncating keeps the offsets at
// quarter and eighth turns exact, so that caps meet the sides they join.
inline int32_t StepOf(float angle) {
  constexpr float kStepsPerRadian = static_cast<float>(1024.0 / 3.14159265358979323846);
  const float steps = angle * kStepsPerRadian;
  if (!(std::fabs(steps) < 2147483520.0f)) return 0;
  return static_cast<int32_t>(std::lround(steps)) & 2047;
}
inline CKLFixed Cos(float angle) { return KLCosIndex(StepOf(angle)); }
inline CKLFixed Sin(float angle) { return KLSinIndex(StepOf(angle)); }

inline Pt Offset(const Pt& p, CKLFixed distance, float angle) {
  const int32_t i = StepOf(angle);
  return Pt{KLWrapAdd(p.x, CKLFixed::Mul(distance, KLCosIndex(i))),
            KLWrapAdd(p.y, CKLFixed::Mul(distance, KLSinIndex(i)))};
}

// Appends to one side's path. Lines that repeat the last point are dropped by CKLPath::LineTo.
struct Side {
  CKLPath* out;
  CKLFixed h;

  void MoveTo(const Pt& p) { out->MoveTo(p.x, p.y); }
  void LineTo(const Pt& p) { out->LineTo(p.x, p.y); }
  void MoveToOffset(const Pt& c, float angle) { MoveTo(Offset(c, h, angle)); }
  void LineToOffset(const Pt& c, float angle) { LineTo(Offset(c, h, angle)); }

  // ---- Caps at P, direction R: from the right offset behind P round to the left offset ----
  void CapButt(const Pt& p, float r, bool begins) {
    const Pt right = Offset(p, h, r + kThreeHalfPi);
    if (begins) MoveTo(right);
    LineTo(Pt{KLWrapSub(KLWrapAdd(p.x, p.x), right.x), KLWrapSub(KLWrapAdd(p.y, p.y), right.y)});
  }
  void CapRound(const Pt& p, CKLFixed scale, float r, bool begins) {
    const int64_t pixels = KLWrapAdd(CKLFixed::Mul(h, scale), kOne >> 1) >> 26;
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(pixels < 0 ? -pixels : pixels, 3, kMaxArcSegments));
    const float a = r + kThreeHalfPi;
    if (begins) MoveToOffset(p, a);
    for (int32_t i = 1; i <= n; ++i) LineToOffset(p, a - static_cast<float>(i) * kPi / static_cast<float>(n));
  }
  void CapSquare(const Pt& p, float r, bool begins) {
    const float a = r + kThreeHalfPi, b = r + kHalfPi;
    if (begins) MoveToOffset(p, a);
    const int32_t ia = StepOf(a), ib = StepOf(b);
    const CKLFixed sa = KLSinIndex(ia), ca = KLCosIndex(ia), sb = KLSinIndex(ib), cb = KLCosIndex(ib);
    LineTo(Pt{KLWrapAdd(p.x, CKLFixed::Mul(h, KLWrapAdd(sa, ca))), KLWrapAdd(p.y, CKLFixed::Mul(h, KLWrapSub(sa, ca)))});
    LineTo(Pt{KLWrapAdd(p.x, CKLFixed::Mul(h, KLWrapSub(cb, sb))), KLWrapAdd(p.y, CKLFixed::Mul(h, KLWrapAdd(cb, sb)))});
    LineToOffset(p, b);
  }
  void Cap(int32_t cap, const Pt& p, CKLFixed scale, float r, bool begins) {
    if (cap == kCapRound) {
      CapRound(p, scale, r, begins);
    } else if (cap == kCapSquare) {
      CapSquare(p, r, begins);
    } else {
      CapButt(p, r, begins);
    }
  }

  // ---- Joins at an outer vertex P, incoming direction hi, outgoing ho ----
  void JoinRound(const Pt& p, CKLFixed scale, float hi, float ho) {
    float s = ho - hi;
    if (s > kPi) s -= kTwoPi;
    if (s < -kPi) s += kTwoPi;
    const float steps = std::fabs(CKLFixed::ToFloat(h) * CKLFixed::ToFloat(scale) * s / kPi);
    const int32_t n = steps >= static_cast<float>(kMaxArcSegments) ? kMaxArcSegments
                                                                 : std::max(3, static_cast<int32_t>(steps));
    for (int32_t i = 0; i <= n; ++i) LineToOffset(p, hi + kHalfPi + static_cast<float>(i) * s / static_cast<float>(n));
  }
  void JoinBevel(const Pt& p, float hi, float ho) {
    LineToOffset(p, hi + kHalfPi);
    LineToOffset(p, ho + kHalfPi);
  }
  void JoinMiter(const Pt& p, float hi, float ho, CKLFixed limit) {
    const CKLFixed k = Cos((hi - ho) / 2);
    const CKLFixed m = CKLFixed::Mul(k, limit);
    if (m >= kOne || m <= -kOne) {
      // A negative k (directions wrapping past 2 pi) turns the point back to the outer side.
      LineTo(Offset(p, CKLFixed::Div(h, k), (hi + ho + kPi) / 2));
    } else {
      JoinBevel(p, hi, ho);
    }
  }
  void Join(int32_t join, const Pt& p, CKLFixed scale, float hi, float ho, CKLFixed limit) {
    if (join == kJoinRound) {
      JoinRound(p, scale, hi, ho);
    } else if (join == kJoinBevel) {
      JoinBevel(p, hi, ho);
    } else {
      JoinMiter(p, hi, ho, limit);
    }
  }
};

// The vertex gets the join on this side when the path turns towards the other side.
inline bool IsOuter(float hi, float ho) {
  const float d = hi - ho;
  return (d >= 0 && d <= kPi) || d <= -kPi;
}

// Length of the segment a -> b in path units, single precision.
inline float SegmentLength(const Pt& a, const Pt& b) {
  const float dx = CKLFixed::ToFloat(KLWrapSub(b.x, a.x)), dy = CKLFixed::ToFloat(KLWrapSub(b.y, a.y));
  return std::sqrt(dx * dx + dy * dy);
}

// The meeting point of the two inner offset lines at P, when it lies on both segments: then
// it is at h / cos(c) from P along the bisector and h tan(c) from P along each segment. Null
// when the path (almost) reverses or a segment is too short to reach it.
bool KLInnerJoinPoint(CKLFixed h, float hi, float ho, const Pt& prev, const Pt& p, const Pt& next, Pt* point) {
  float c = (hi - ho) / 2;
  if (c < 0) c += kTwoPi;
  const bool reverses = (c > 1.5307964f && c < 1.6107963f) || (c > 4.672389f && c < 4.752389f);
  if (reverses) return false;
  const CKLFixed cosC = Cos(c);
  if (cosC == 0) return false;
  const float reach = std::fabs(CKLFixed::ToFloat(h) * CKLFixed::ToFloat(Sin(c)) / CKLFixed::ToFloat(cosC));
  if (reach > SegmentLength(prev, p) || reach > SegmentLength(p, next)) return false;
  CKLFixed d = CKLFixed::Div(h, cosC);
  if (d < 0) d = KLWrapNeg(d);
  *point = Offset(p, d, (hi + ho + (hi > ho ? 3 * kPi : kPi)) / 2);
  return true;
}

// The points of a flat subpath without its closes, and whether it ends with a close.
struct FlatPoints {
  const CKLPathElement* e;
  int32_t n;  // points
  bool closeElement;
};

FlatPoints PointsOf(const CKLPath& path) {
  int32_t n = path.count;
  bool closed = false;
  while (n > 0 && path.elements[n - 1].op == CKLPath::kClose) {
    --n;
    closed = true;
  }
  return FlatPoints{path.elements, n, closed};
}

// A subpath without length shows only with round caps, as a disc: the direction of any other
// cap would be unknown.
void AddDegenerate(CKLPath* out, const Pt& p, CKLFixed width, int32_t cap) {
  if (cap == kCapRound) out->AddCircle(p.x, p.y, width >> 1, true);
}

// Whether the subpath from element `start` up to `next` (-1: the path's end) has more than its
// move: segments of no length do, a lone move paints nothing at all.
bool HasSegments(const CKLPath& path, int32_t start, int32_t next) { return (next < 0 ? path.count : next) - start > 1; }

// A dash of no length on a path of known direction: a disc for round caps, a square turned
// along the path for projecting caps, nothing for butt caps.
void AddZeroDash(CKLPath* out, const Pt& p, CKLFixed width, int32_t cap, float direction) {
  if (cap == kCapRound) {
    out->AddCircle(p.x, p.y, width >> 1, true);
  } else if (cap == kCapSquare) {
    // Corners at half the width times sqrt(2) (94906266 in 2^-26) on the diagonals.
    Side corner{out, CKLFixed::Mul(width >> 1, 94906266)};
    corner.MoveToOffset(p, direction + kPi * 5 / 4);
    corner.LineToOffset(p, direction + kPi * 7 / 4);
    corner.LineToOffset(p, direction + kPi / 4);
    corner.LineToOffset(p, direction + kPi * 3 / 4);
    out->ClosePath();
  }
}

void AppendPath(CKLPath* out, const CKLPath& src) {
  for (int32_t i = 0; i < src.count; ++i) out->AddPoint(src.elements[i].op, src.elements[i].x, src.elements[i].y);
  if (src.box.x0 <= src.box.x1 && src.box.y0 <= src.box.y1) out->GrowBBox2(src.box.x0, src.box.y0, src.box.x1, src.box.y1);
}

// Drops points that repeat the point before them (closes kept).
void DropRepeats(CKLPath* path) {
  int32_t w = 0;
  for (int32_t r = 0; r < path->count; ++r) {
    const CKLPathElement& e = path->elements[r];
    if (w > 0 && e.op != CKLPath::kClose && path->elements[w - 1].op != CKLPath::kClose &&
        path->elements[w - 1].x == e.x && path->elements[w - 1].y == e.y) {
      continue;
    }
    path->elements[w++] = e;
  }
  path->count = w;
}

struct StrokeParams {
  CKLFixed width, scale;
  int32_t cap, join;
  CKLFixed miterLimit;
};

// The second side of a long subpath, built by the side worker where there is one.
struct SecondSide {
  const CKLPath* subpath;
  StrokeParams params;
  CKLPath side;
};

void StrokeSecondSide(void* argument) {
  auto* job = static_cast<SecondSide*>(argument);
  CKLPath reversed;
  job->subpath->CopyTo(&reversed);
  reversed.Reverse();
  const StrokeParams& p = job->params;
  reversed.StrokeSide(p.width >> 1, p.scale, p.cap, p.join, p.miterLimit, &job->side, false);
}

}  // namespace

// ---- Stroking ----

void CKLPath::StrokeSide(CKLFixed half, CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit, CKLPath* out,
                         bool beginsPolygon) const {
  const FlatPoints f = PointsOf(*this);
  if (f.n < 2) return;
  auto at = [&f](int32_t i) { return PointOf(f.e[i]); };
  // The end point: trailing points back at the start make the subpath closed.
  int32_t end = f.n - 1;
  while (end >= 3 && Same(at(end), at(0))) --end;
  const bool closed = f.closeElement || end < f.n - 1;
  Side side{out, half};
  const Pt first = at(0);
  const float r = Direction(first, at(1));

  // Inner points meet the offset lines; outer vertices get the join.
  auto vertex = [&](const Pt& prev, const Pt& p, const Pt& next, float hi, float ho, bool opening) {
    if (IsOuter(hi, ho)) {
      if (opening) side.MoveToOffset(p, hi + kHalfPi);
      side.Join(join, p, scale, hi, ho, miterLimit);
      return;
    }
    Pt q;
    if (KLInnerJoinPoint(half, hi, ho, prev, p, next, &q)) {
      opening ? side.MoveTo(q) : side.LineTo(q);
      return;
    }
    // Segments shorter than the meeting point is far: through the vertex itself. The loop this
    // makes turns the same way as the outline, so the nonzero fill keeps every covered part.
    opening ? side.MoveToOffset(p, hi + kHalfPi) : side.LineToOffset(p, hi + kHalfPi);
    side.LineTo(p);
    side.LineToOffset(p, ho + kHalfPi);
  };

  if (closed) {
    const float v = Direction(at(end), first);
    vertex(at(end), first, at(1), v, r, true);
    float hi = r;
    for (int32_t k = 1; k <= end; ++k) {
      const Pt p = at(k);
      const Pt next = k == end ? first : at(k + 1);
      const float ho = k == end ? v : Direction(p, next);
      vertex(at(k - 1), p, next, hi, ho, false);
      hi = ho;
    }
    out->AddPoint(kClose, 0, 0);
    return;
  }
  side.Cap(cap, first, scale, r, beginsPolygon);
  float hi = r;
  for (int32_t k = 1; k < end; ++k) {
    const Pt p = at(k);
    const Pt next = at(k + 1);
    const float ho = Direction(p, next);
    vertex(at(k - 1), p, next, hi, ho, false);
    hi = ho;
  }
  side.LineToOffset(at(end), hi + kHalfPi);
}

void CKLPath::Stroke(CKLFixed width, CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit,
                     CKLPath* out) const {
  if (elements == nullptr || count < 1) return;
  const CKLFixed half = width >> 1;
  CKLPath sub, side1, side2;
  for (int32_t start = 0; start >= 0;) {
    const int32_t first = start;
    const int32_t next = GetSubpath(start, &sub);
    start = next;
    DropRepeats(&sub);
    const FlatPoints f = PointsOf(sub);
    if (f.n < 1) continue;
    if (f.n == 1) {
      if (HasSegments(*this, first, next)) AddDegenerate(out, PointOf(sub.elements[0]), width, cap);
      continue;
    }
    if ((sub.count == 5 || sub.count == 6) && sub.IsRect() && KLWrapSub(sub.box.x1, sub.box.x0) <= width &&
        KLWrapSub(sub.box.y1, sub.box.y0) <= width) {
      // A rectangle no larger than the line: only the outer ring, else the inner one would
      // turn inside out.
      side1.count = side2.count = 0;
      side1.box.SetEmpty();
      side2.box.SetEmpty();
      sub.StrokeSide(half, scale, cap, join, miterLimit, &side1, true);
      sub.Reverse();
      sub.StrokeSide(half, scale, cap, join, miterLimit, &side2, true);
      const bool takeFirst = KLWrapSub(side2.box.x1, side2.box.x0) < KLWrapSub(side1.box.x1, side1.box.x0) ||
                             KLWrapSub(side2.box.y1, side2.box.y0) < KLWrapSub(side1.box.y1, side1.box.y0);
      AppendPath(out, takeFirst ? side1 : side2);
      continue;
    }
    if (sub.count > kStrokeSplit) {
      SecondSide job{&sub, StrokeParams{width, scale, cap, join, miterLimit}, {}};
      CKLSideTask task(StrokeSecondSide, &job);
      const bool started = task.Start();
      sub.StrokeSide(half, scale, cap, join, miterLimit, out, true);
      if (started) {
        task.Join();
      } else {
        StrokeSecondSide(&job);  // no worker: the second side is built here, never dropped
      }
      AppendPath(out, job.side);
    } else {
      sub.StrokeSide(half, scale, cap, join, miterLimit, out, true);
      sub.Reverse();
      sub.StrokeSide(half, scale, cap, join, miterLimit, out, false);
    }
    out->ClosePath();
  }
}

void CKLPath::StrokeOutline(CKLFixed width, CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit,
                            CKLPath* out) const {
  out->count = 0;
  out->box.SetEmpty();
  if (count < 1) return;
  CKLPath flat;
  FlattenScaled(&flat, &scale);
  flat.Stroke(width, scale, cap, join, miterLimit, out);
}

// ---- Dashing ----

namespace {

// A dash pattern with its phase reduced to an entry, an on/off state and the distance left in
// that entry.
struct DashPattern {
  const CKLFixed* entries;
  int32_t count;
  int32_t index = 0;
  bool on = true;
  CKLFixed left = 0;
  unsigned __int128 period = 0;  // the entries' sum, twice for an odd count

  // The phase is first reduced modulo the period, so that no phase costs more than one pass
  // over the entries.
  DashPattern(const CKLFixed* e, int32_t n, CKLFixed phase) : entries(e), count(n) {
    for (int32_t i = 0; i < n; ++i) period += static_cast<uint64_t>(static_cast<int64_t>(e[i]));
    if (n % 2 != 0) period *= 2;
    __int128 p = static_cast<int64_t>(phase);
    if (period > 0) {
      p %= static_cast<__int128>(period);
      if (p < 0) p += static_cast<__int128>(period);
    }
    MoveOn(p);
  }
  void Next() {
    index = index + 1 == count ? 0 : index + 1;
    on = !on;
  }
  void Step() {
    Next();
    left = entries[index];
  }
  // How much of the current entry lies behind.
  int64_t Done() const { return static_cast<int64_t>(entries[index]) - static_cast<int64_t>(left); }
  // On by `distance` along the path, as the walk would go, in one pass over the entries at most.
  void Advance(CKLFixed distance) {
    if (distance < left) {
      left = static_cast<int64_t>(left) - static_cast<int64_t>(distance);
      return;
    }
    __int128 rest = static_cast<int64_t>(distance) - static_cast<int64_t>(left);
    Step();
    if (period > 0) rest %= static_cast<__int128>(period);
    MoveOn(rest);
  }

 private:
  // From the start of the current entry, on by `p` below the period.
  void MoveOn(__int128 p) {
    while (period > 0 && p >= static_cast<int64_t>(entries[index])) {
      p -= static_cast<int64_t>(entries[index]);
      Next();
    }
    left = static_cast<int64_t>(static_cast<int64_t>(entries[index]) - static_cast<int64_t>(p));
  }
};

// The cursor that dashing moves along a flat subpath: its segments (the closing one included
// for a closed subpath) with their lengths.
struct CKLPathWalker {
  const CKLPathElement* e;
  int32_t n;          // points
  bool withClosing;   // the segment from the last point back to the first
  int32_t segment = 0;

  int32_t Segments() const { return n - 1 + (withClosing ? 1 : 0); }
  Pt From(int32_t s) const { return PointOf(e[s]); }
  Pt To(int32_t s) const { return PointOf(e[s + 1 < n ? s + 1 : 0]); }

  // Euclidean in single precision, exact for horizontal and vertical segments.
  static CKLFixed Length(const Pt& a, const Pt& b) {
    const int64_t dx = KLWrapSub(b.x, a.x), dy = KLWrapSub(b.y, a.y);
    auto magnitude = [](int64_t v) -> int64_t { return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v); };
    if (dx == 0) return magnitude(dy);
    if (dy == 0) return magnitude(dx);
    const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
    const float length = std::sqrt(fx * fx + fy * fy);
    return length >= 9.2e18f ? INT64_MAX : static_cast<int64_t>(length);
  }
  // The point `t` along a segment of length `len`.
  static Pt At(const Pt& a, const Pt& b, CKLFixed t, CKLFixed len) {
    if (t >= len) return b;
    const double f = static_cast<double>(static_cast<int64_t>(t)) / static_cast<double>(static_cast<int64_t>(len));
    // The step along one axis, held inside the int64 range (a wrapped difference can be 2^63).
    auto along = [f](CKLFixed from, CKLFixed to) {
      const double step = std::clamp(static_cast<double>(KLWrapSub(to, from)) * f, -9.2e18, 9.2e18);
      return KLWrapAdd(from, static_cast<int64_t>(step));
    };
    return Pt{along(a.x, b.x), along(a.y, b.y)};
  }
};

// The points of a flat subpath for dashing: trailing points equal to the first are dropped and
// make it closed, as a close element does.
CKLPathWalker WalkerOf(const CKLPath& path) {
  const FlatPoints f = PointsOf(path);
  int32_t n = f.n;
  bool closed = f.closeElement;
  while (n > 1 && Same(PointOf(f.e[n - 1]), PointOf(f.e[0]))) {
    --n;
    closed = true;
  }
  CKLPathWalker w{f.e, n, false};
  w.withClosing = closed && n > 1 && CKLPathWalker::Length(w.From(n - 1), w.To(n - 1)) > 0;
  return w;
}

// The box of the points of a flat subpath.
CKLRect BoxOf(const CKLPathWalker& w) {
  CKLRect box;
  box.SetEmpty();
  for (int32_t i = 0; i < w.n; ++i) {
    box.x0 = std::min<int64_t>(box.x0, w.e[i].x);
    box.y0 = std::min<int64_t>(box.y0, w.e[i].y);
    box.x1 = std::max<int64_t>(box.x1, w.e[i].x);
    box.y1 = std::max<int64_t>(box.y1, w.e[i].y);
  }
  return box;
}

// Stretches of a flat subpath, by length along it from its first point, sorted and apart: the
// places where dashes may reach the painted box.
struct Stretch {
  int64_t from, to;
};
using Stretches = CKLArray<Stretch>;

// What reaches beyond a stroke's centre line: half its width, and its caps beyond a dash's end.
struct StrokeReach {
  double half, cap, miterLimit;
  int32_t join;
  double pad;  // slack for the rounding of lengths and points
};

// Appends [from, to], merged with the stretches it meets (the list stays sorted: `to` lies at
// or beyond the start of every stretch before it).
bool AddStretch(Stretches* out, int64_t from, int64_t to) {
  while (!out->Empty() && from <= out->Last().to) {
    from = std::min(from, out->Last().from);
    to = std::max(to, out->Last().to);
    out->RemoveLast();
  }
  return out->Append(Stretch{from, to});
}

// The stretches of the subpath whose dashes may paint inside `box`: along each segment where
// its band of half the width (and the caps) meets the box, and a cap's reach round each vertex
// whose join may: there a dash keeps its join, and a cut through it leaves a cap no nearer the
// box than the band. False when they cannot be had; everything is then kept.
bool ReachStretches(const CKLPathWalker& w, const CKLRect& box, const StrokeReach& r, Stretches* out) {
  out->Reset();
  const double bx[2] = {Units(box.x0), Units(box.x1)}, by[2] = {Units(box.y0), Units(box.y1)};
  // Inner joins meet within 26 half widths (25 at the sharpest turn that is not a reversal);
  // outer ones within the miter where it is drawn.
  const auto vertexReaches = [&](const Pt& in, const Pt& v, const Pt& next) {
    const double x = Units(v.x), y = Units(v.y);
    const double dx = x < bx[0] ? bx[0] - x : x > bx[1] ? x - bx[1] : 0;
    const double dy = y < by[0] ? by[0] - y : y > by[1] ? y - by[1] : 0;
    const double distance = std::hypot(dx, dy) - r.cap - r.pad;
    if (distance <= 26 * r.half) return true;
    if (r.join != kJoinMiter) return false;
    const double ux = Units(KLWrapSub(v.x, in.x)), uy = Units(KLWrapSub(v.y, in.y));
    const double wx = Units(KLWrapSub(next.x, v.x)), wy = Units(KLWrapSub(next.y, v.y));
    const double lu = std::hypot(ux, uy), lw = std::hypot(wx, wy);
    if (lu == 0 || lw == 0) return false;
    // The miter's point lies h / k from the vertex, k the cosine of half the turn.
    const double k = std::sqrt(std::max(0.0, (1 + (ux * wx + uy * wy) / (lu * lw)) / 2));
    return k * r.miterLimit >= 1 && distance * k <= r.half;
  };
  // Lengths along the subpath stay below 2^62 once clamped; beyond, everything is kept.
  constexpr double kFar = 4.0e18;
  const int64_t aroundVertex = static_cast<int64_t>(std::min(r.cap + r.pad, kFar));
  int64_t start = 0;
  for (int32_t s = 0; s < w.Segments(); ++s) {
    const Pt a = w.From(s), b = w.To(s);
    const int64_t len = CKLPathWalker::Length(a, b);
    if (len > int64_t{1} << 61 || start > int64_t{1} << 61) return false;
    if (s > 0 && vertexReaches(w.From(s - 1), a, b) && !AddStretch(out, start - aroundVertex, start + aroundVertex))
      return false;
    // The box's corners along the segment (scaled to the walk's length) and across it.
    const double ax = Units(a.x), ay = Units(a.y), ux = Units(KLWrapSub(b.x, a.x)), uy = Units(KLWrapSub(b.y, a.y));
    const double norm = std::hypot(ux, uy);
    if (norm > 0 && len > 0) {
      double alongMin = kFar, alongMax = -kFar, acrossMin = kFar, acrossMax = -kFar;
      for (const double x : bx) {
        for (const double y : by) {
          const double along = ((x - ax) * ux + (y - ay) * uy) / norm, across = ((y - ay) * ux - (x - ax) * uy) / norm;
          alongMin = std::min(alongMin, along);
          alongMax = std::max(alongMax, along);
          acrossMin = std::min(acrossMin, across);
          acrossMax = std::max(acrossMax, across);
        }
      }
      const double reach = r.half + r.pad;
      if (acrossMax >= -reach && acrossMin <= reach) {
        const double scale = static_cast<double>(len) / norm, slack = r.cap + r.pad;
        const double from = std::clamp((alongMin - slack) * scale, 0.0, static_cast<double>(len));
        const double to = std::clamp((alongMax + slack) * scale, 0.0, static_cast<double>(len));
        const int64_t first = start + static_cast<int64_t>(from), last = start + static_cast<int64_t>(std::ceil(to));
        if (from <= to && !AddStretch(out, first, last)) return false;
      }
    }
    start += len;
  }
  return true;
}

// The stretches widened to whole dashes, each within the segments it touches: a dash that a
// stretch's end cuts is kept from its start, or from the vertex it passed, to its end, or the
// vertex it reaches, so that every dash made has the points, and so the outline, that dashing
// the whole subpath gives it. Sorted and apart again; false when they cannot be had.
bool SnapToDashes(const CKLPathWalker& w, const Stretches& reach, const CKLFixed* dashes, int32_t count,
                  CKLFixed phase, Stretches* out) {
  out->Reset();
  int32_t s = 0;
  int64_t segmentStart = 0, segmentEnd = w.Segments() > 0 ? int64_t{CKLPathWalker::Length(w.From(0), w.To(0))} : 0;
  // Moves the segment to the one holding `at` (its end counts as the next one's start).
  const auto seek = [&](int64_t at) {
    while (s + 1 < w.Segments() && segmentEnd <= at) {
      ++s;
      segmentStart = segmentEnd;
      segmentEnd += CKLPathWalker::Length(w.From(s), w.To(s));
    }
  };
  for (const Stretch& k : reach) {
    int64_t from = k.from, to = k.to;
    DashPattern at(dashes, count, phase);
    at.Advance(std::max<int64_t>(from, 0));
    seek(from);
    if (at.on && from > segmentStart) from -= std::min(at.Done(), from - segmentStart);
    DashPattern end(dashes, count, phase);
    end.Advance(std::max<int64_t>(to, 0));
    seek(to);
    if (end.on && to > segmentStart && to < segmentEnd) to += std::min<int64_t>(end.left, segmentEnd - to);
    if (!AddStretch(out, from, to)) return false;
  }
  return true;
}

// Walks the pattern along the subpath. At every place where a piece ends strictly before the
// walk's end, `turn(point, segment, pieceWasOn)` is called; `pass(point)` at every vertex and the
// end point passed while a piece is on. Only the `kept` stretches are walked piece by piece (all
// of the subpath without them): the pattern moves on over the rest at once, and
// `cut(point, entering)` marks where the walk leaves or enters a kept stretch inside a dash
// (entering at the first point when the pattern starts on).
template <typename Turn, typename Pass, typename Cut>
void Walk(const CKLPathWalker& w, DashPattern& pattern, const Stretches* kept, Turn turn, Pass pass, Cut cut) {
  const int32_t segments = w.Segments();
  int64_t start = 0, k = 0;
  bool dropped = true;  // the walk's place lies outside what is kept
  for (int32_t s = 0; s < segments; ++s) {
    const Pt a = w.From(s), b = w.To(s);
    const CKLFixed len = CKLPathWalker::Length(a, b);
    const bool last = s == segments - 1;
    CKLFixed t = 0;
    for (;;) {
      // What is kept of the segment from t on: [from, to].
      int64_t from = t, to = len;
      if (kept) {
        while (k < kept->Count() && (*kept)[k].to <= KLSatAdd(start, static_cast<int64_t>(t))) ++k;
        if (k == kept->Count() || (*kept)[k].from > KLSatAdd(start, static_cast<int64_t>(len))) {
          from = len;
        } else {
          from = std::max<int64_t>(t, (*kept)[k].from - start);
          to = std::min<int64_t>(len, (*kept)[k].to - start);
        }
      }
      if (from > t) {
        if (!dropped && pattern.on) cut(CKLPathWalker::At(a, b, t, len), false);
        dropped = true;
        pattern.Advance(from - t);
        t = from;
        if (t == len) break;
      }
      if (dropped && pattern.on) cut(CKLPathWalker::At(a, b, t, len), true);
      dropped = false;
      const bool toEnd = to == len;
      while (pattern.left < to - t || (pattern.left == to - t && toEnd && !last)) {
        t += pattern.left;
        turn(CKLPathWalker::At(a, b, t, len), s, pattern.on);
        pattern.Step();
      }
      pattern.left -= to - t;
      t = to;
      if (toEnd) {
        if (pattern.on) pass(b);
        break;
      }
    }
    start = KLSatAdd(start, static_cast<int64_t>(len));
  }
}

// Pieces a pattern makes along the kept stretches of a subpath (all of it without them), from
// their lengths and the period (at least the length over the period, at most one more per entry
// and stretch).
int64_t DashPieces(const CKLPathWalker& w, const Stretches* kept, const CKLFixed* dashes, int32_t count) {
  double length = 0, period = 0, stretches = 1;
  if (kept) {
    for (const Stretch& k : *kept) length += static_cast<double>(k.to - k.from);
    stretches = static_cast<double>(kept->Count());
  } else {
    for (int32_t s = 0; s < w.Segments(); ++s) {
      length += static_cast<double>(static_cast<int64_t>(CKLPathWalker::Length(w.From(s), w.To(s))));
    }
  }
  for (int32_t i = 0; i < count; ++i) period += static_cast<double>(static_cast<int64_t>(dashes[i]));
  if (period <= 0) return 0;
  const double pieces = length / period * count + count * stretches;
  return pieces > 9e18 ? INT64_MAX : static_cast<int64_t>(pieces);
}

// A pattern whose pieces lie finer than `unit` (a device pixel, in path units) merged into one
// whose pieces do not, with the same coverage along the path. Consecutive on/off pairs that fit
// in `unit` together become one pair; a period shorter than `unit` is repeated k times, k the
// most that fit. A merged pair's dash runs from its first dash's start over everything its
// pieces covered, a gap counting as covered where the caps (`reach` beyond each end) close it:
// so its dash plus caps covers what the pieces with their caps did. The result has an even
// count, so its period is the sum of its entries; an odd pattern is first taken twice. False
// when nothing merges or `merged` cannot grow.
bool MergeFinePattern(const CKLFixed* dashes, int32_t count, CKLFixed unit, CKLFixed reach,
                      CKLArray<CKLFixed>* merged) {
  const int32_t n = count % 2 != 0 ? 2 * count : count;
  auto entry = [&](int32_t i) { return static_cast<__int128>(static_cast<int64_t>(dashes[i % count])); };
  __int128 period = 0;
  for (int32_t i = 0; i < n; ++i) period += entry(i);
  if (period <= 0 || period > INT64_MAX / 4 || unit <= 0) return false;
  const __int128 closes = 2 * static_cast<__int128>(static_cast<int64_t>(reach));
  auto covered = [closes](__int128 gap) { return gap < closes ? gap : closes; };
  auto emit = [merged](__int128 on, __int128 total) {
    return merged->Append(static_cast<int64_t>(on)) && merged->Append(static_cast<int64_t>(total - on));
  };
  merged->Clear();
  if (period < unit) {
    const __int128 k = static_cast<__int128>(static_cast<int64_t>(unit)) / period;
    if (k < 2 && n == 2) return false;
    __int128 on = 0, closed = 0;
    for (int32_t i = 0; i < n; i += 2) {
      on += entry(i);
      closed += covered(entry(i + 1));
    }
    // The last gap of the k periods is the gap to the next merged dash, left open.
    return emit(k * (on + closed) - covered(entry(n - 1)), k * period);
  }
  bool any = false;
  for (int32_t i = 0; i < n;) {
    __int128 on = entry(i), total = entry(i) + entry(i + 1);
    int32_t j = i + 2;
    for (; j < n && total + entry(j) + entry(j + 1) <= unit; j += 2) {
      on += covered(entry(j - 1)) + entry(j);
      total += entry(j) + entry(j + 1);
    }
    any = any || j > i + 2;
    if (!emit(on, total)) return false;
    i = j;
  }
  return any;
}

}  // namespace

namespace {

// CKLPath::DashArray of the flat subpath `path`, walked piece by piece only along `kept` (all of
// it when null): a dash that a stretch's end cuts ends or begins there.
void DashArrayWithin(const CKLPath& path, const CKLFixed* dashes, int32_t dashCount, CKLFixed phase,
                     const Stretches* kept, CKLPath* out) {
  out->count = 0;
  out->box.SetEmpty();
  if (dashes == nullptr || dashCount < 1) {
    path.CopyTo(out);
    return;
  }
  for (int32_t i = 0; i < dashCount; ++i) {
    if (dashes[i] < 1) return;
  }
  const CKLPathWalker w = WalkerOf(path);
  if (w.n < 1) return;
  DashPattern pattern(dashes, dashCount, phase);
  const auto lineTo = [out](const Pt& p) { out->LineTo(p.x, p.y); };
  Walk(
      w, pattern, kept,
      [out](const Pt& p, int32_t, bool wasOn) { wasOn ? out->LineTo(p.x, p.y) : out->MoveTo(p.x, p.y); }, lineTo,
      [out](const Pt& p, bool entering) { entering ? out->MoveTo(p.x, p.y) : out->LineTo(p.x, p.y); });
}

// CKLPath::DashDots of the flat subpath `path`, its dots put only along `kept` (all of it when
// null).
void DashDotsWithin(const CKLPath& path, const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLFixed width,
                    int32_t cap, const Stretches* kept, CKLPath* out) {
  if (dashes == nullptr || dashCount < 2) return;
  for (int32_t i = 0; i < dashCount; ++i) {
    if (dashes[i] < 0) return;
  }
  const CKLPathWalker w = WalkerOf(path);
  if (w.n < 2 && !w.withClosing) {
    if (w.n == 1) AddDegenerate(out, w.From(0), width, cap);
    return;
  }
  DashPattern pattern(dashes, dashCount, phase);
  // A phase that lands on the zero-length entry puts a dot on the first point.
  const bool justAfterDot = pattern.index == 1 && dashes[0] == 0 && dashes[1] - pattern.left <= 0xFFFF;
  if (justAfterDot) AddZeroDash(out, w.From(0), width, cap, Direction(w.From(0), w.To(0)));
  Walk(
      w, pattern, kept,
      [&](const Pt& p, int32_t s, bool wasOn) {
        if (!wasOn) AddZeroDash(out, p, width, cap, Direction(w.From(s), w.To(s)));
      },
      [](const Pt&) {}, [](const Pt&, bool) {});
}

}  // namespace

void CKLPath::DashArray(const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLPath* out) const {
  DashArrayWithin(*this, dashes, dashCount, phase, nullptr, out);
}

void CKLPath::DashDots(const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLFixed width, int32_t cap,
                       CKLPath* out) const {
  DashDotsWithin(*this, dashes, dashCount, phase, width, cap, nullptr, out);
}

void CKLPath::StrokeDashed(const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLFixed width,
                           CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit, CKLPath* out,
                           const CKLRect* paintBox) const {
  out->count = 0;
  out->box.SetEmpty();
  if (elements == nullptr || count < 1) return;
  bool allZero = true;
  for (int32_t i = 0; i < dashCount && dashes != nullptr; ++i) allZero = allZero && dashes[i] == 0;
  if (dashes == nullptr || dashCount < 1 || allZero || (dashCount == 2 && dashes[1] == 0)) {
    StrokeOutline(width, scale, cap, join, miterLimit, out);
    return;
  }
  // Invalid patterns draw nothing; the dashing below finds them.
  const bool dots = dashCount == 2 && dashes[0] == 0;
  bool valid = true;
  for (int32_t i = 0; i < dashCount; ++i) valid = valid && dashes[i] >= (dots ? 0 : 1);
  // Outline elements a dash takes at most: two caps and the lines between them.
  const int64_t roundSegments = std::clamp<int64_t>(static_cast<int64_t>(CKLFixed::Mul(width >> 1, scale)) >> 26, 3,
                                                    kMaxArcSegments);
  const int64_t perPiece = 2 * (cap == kCapRound ? roundSegments : 3) + 8;
  int64_t budget = kMaxDashElements / perPiece;
  // Pieces finer than a device pixel are merged; a path whose pieces would still pass the
  // budget merges over two pixels, four, and so on.
  CKLFixed unit = scale > 0 ? CKLFixed::Div(kOne, scale) : CKLFixed(INT64_MAX);
  const CKLFixed reach = cap == kCapButt ? CKLFixed(0) : CKLFixed(width >> 1);
  CKLArray<CKLFixed> merged;
  const CKLFixed* pattern = dashes;
  int32_t patternCount = dashCount;
  auto merge = [&] {
    // Into a fresh array: `pattern` may point into the one that a failed merge would change.
    CKLArray<CKLFixed> next;
    if (!valid || !MergeFinePattern(dashes, dashCount, unit, reach, &next)) return;
    merged = std::move(next);
    pattern = merged.Data();
    patternCount = static_cast<int32_t>(merged.Count());
  };
  merge();
  // Dots reach as far as a square cap's corner.
  const double half = Units(width >> 1);
  StrokeReach strokeReach{half, dots ? half * 1.5 : Units(reach), Units(miterLimit) / kOne, join, 0};
  // Two device pixels, and the rounding of the products of large coordinates.
  const double pixels = scale > 0 ? 2.0 * kOne * kOne / Units(scale) : 0;
  Stretches reaching, stretches;
  CKLPath sub, flat, dashed;
  for (int32_t start = 0; start >= 0;) {
    const int32_t first = start;
    start = GetSubpath(start, &sub);
    if (sub.count == 1) {
      if (HasSegments(*this, first, start)) AddDegenerate(out, PointOf(sub.elements[0]), width, cap);
      continue;
    }
    sub.FlattenScaled(&flat, &scale);
    const CKLPathWalker walker = WalkerOf(flat);
    const Stretches* kept = nullptr;
    bool reachKnown = false;
    const CKLRect b = BoxOf(walker);
    // A subpath inside the box keeps every piece.
    const bool inside = paintBox && paintBox->ContainsRect(b, 0);
    if (paintBox && !inside && scale > 0) {
      const double extent =
          std::max({std::fabs(Units(b.x0)), std::fabs(Units(b.x1)), std::fabs(Units(b.y0)), std::fabs(Units(b.y1))});
      strokeReach.pad = pixels + extent * 1e-9 + 64;
      reachKnown = ReachStretches(walker, *paintBox, strokeReach, &reaching);
    }
    // The stretches kept follow the pattern's dashes, merged ones included.
    const auto keep = [&] {
      const bool snapped = reachKnown && SnapToDashes(walker, reaching, pattern, patternCount, phase, &stretches);
      kept = snapped ? &stretches : nullptr;
      return DashPieces(walker, kept, pattern, patternCount);
    };
    int64_t pieces = keep();
    while (valid && pieces > budget && unit < INT64_MAX / 2) {
      unit = KLWrapAdd(unit, unit);
      merge();
      pieces = keep();
    }
    if (pieces > budget) {
      // Beyond what a stroke may cost even merged: solid.
      flat.Stroke(width, scale, cap, join, miterLimit, out);
      continue;
    }
    budget -= pieces;
    // Dots merged under butt caps stay dots.
    if (patternCount == 2 && pattern[0] == 0) {
      DashDotsWithin(flat, pattern, patternCount, phase, width, cap, kept, out);
    } else {
      DashArrayWithin(flat, pattern, patternCount, phase, kept, &dashed);
      dashed.Stroke(width, scale, cap, join, miterLimit, out);
    }
  }
}
