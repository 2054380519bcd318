/*
 * Applies, inverts, combines and rotates affine matrices in fixed point, and supplies the sine,
 * arc tangent and vector length that go with them. Angles become one of 2048 table steps, so
 * SetRotation, Rotate, KLSin and KLCos agree on the step for an angle. Axis-aligned matrices take
 * shorter paths without the terms in b and c. Matrix sums wrap and zero divisors give the largest
 * value, neither of them reported.
 */
#include "core/matrix.h"

#include <bit>
#include <cmath>

#include "raster/raster_tables.h"  // KLSineTable

namespace {

constexpr int64_t kTwoPow52 = int64_t{1} << 52;

// 2^52 / v: the reciprocal of a CKLFixed as a CKLFixed; the largest value for 0.
inline int64_t Reciprocal(int64_t v) { return v == 0 ? CKLFixed::kMax : kTwoPow52 / v; }

// v / det as a CKLFixed, v a CKLFixed and det in units of 2^-52, saturating; the largest value
// for det 0.
int64_t Quotient(int64_t v, __int128 det) {
  if (det == 0) return CKLFixed::kMax;
  // The 128-bit product cannot overflow, as |v| is at most 2^63 and the product at most 2^115.
  // With v = 3.0 and det = 1.5, raw 3 * 2^26 and 1.5 * 2^52, the quotient is 2 * 2^26, or 2.0.
  const __int128 q = static_cast<__int128>(v) * kTwoPow52 / det;
  return q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : static_cast<int64_t>(q);
}

}  // namespace

void CKLMatrix::TransformRect(CKLRect& r) const {
  if (!IsAxisAligned()) {
    CKLFixed xs[4] = {r.x0, r.x0, r.x1, r.x1};
    CKLFixed ys[4] = {r.y0, r.y1, r.y0, r.y1};
    for (int i = 0; i < 4; ++i) TransformXY(xs[i], ys[i]);
    r.x0 = r.x1 = xs[0];
    r.y0 = r.y1 = ys[0];
    for (int i = 1; i < 4; ++i) {
      if (xs[i] < r.x0) r.x0 = xs[i];
      if (xs[i] > r.x1) r.x1 = xs[i];
      if (ys[i] < r.y0) r.y0 = ys[i];
      if (ys[i] > r.y1) r.y1 = ys[i];
    }
    return;
  }
  if (a > 0) {
    r.x0 = CKLFixed::Mul(r.x0, a);
    r.x1 = CKLFixed::Mul(r.x1, a);
  } else {
    // A negative scale swaps the ends, so x1 gives the new x0: 1..3 under a = -2 becomes -6..-2.
    // The old x0 is saved because its field is written first.
    const CKLFixed oldX0 = r.x0;
    r.x0 = CKLFixed::Mul(r.x1, a);
    r.x1 = CKLFixed::Mul(oldX0, a);
  }
  if (d > 0) {
    r.y0 = CKLFixed::Mul(r.y0, d);
    r.y1 = CKLFixed::Mul(r.y1, d);
  } else {
    const CKLFixed oldY0 = r.y0;
    r.y0 = CKLFixed::Mul(r.y1, d);
    r.y1 = CKLFixed::Mul(oldY0, d);
  }
  r.x0 = KLWrapAdd(r.x0, e);
  r.x1 = KLWrapAdd(r.x1, e);
  r.y0 = KLWrapAdd(r.y0, f);
  r.y1 = KLWrapAdd(r.y1, f);
  // A box that came in unsorted, or whose sums wrapped, still leaves with x0 <= x1.
  if (r.x1 < r.x0) {
    const CKLFixed t = r.x0;
    r.x0 = r.x1;
    r.x1 = t;
  }
  if (r.y1 < r.y0) {
    const CKLFixed t = r.y0;
    r.y0 = r.y1;
    r.y1 = t;
  }
}

void CKLMatrix::Invert() {
  if (IsAxisAligned()) {
    // From x' = a x + e follows x = x' / a - e / a, so e is negated and then multiplied by the new
    // a: a = 2, e = 6 become 0.5 and -3.
    e = KLWrapNeg(e);
    f = KLWrapNeg(f);
    if (a != CKLFixed::kOne) {
      a = Reciprocal(a);
      e = CKLFixed::Mul(e, a);
    }
    if (d != CKLFixed::kOne) {
      d = Reciprocal(d);
      f = CKLFixed::Mul(f, d);
    }
    return;
  }
  const int64_t det = KLWrapSub(CKLFixed::Mul(a, d), CKLFixed::Mul(b, c));
  const CKLFixed cof[6] = {
      d,
      KLWrapNeg(b),
      KLWrapNeg(c),
      a,
      KLWrapSub(CKLFixed::Mul(c, f), CKLFixed::Mul(d, e)),
      KLWrapSub(CKLFixed::Mul(b, e), CKLFixed::Mul(a, f)),
  };
  CKLFixed out[6];
  constexpr int64_t kLimit = int64_t{1} << 42;  // 65536.0
  // Below 2^-10 the products truncated lose the determinant's digits, all of them for entries
  // far below 1: there it is taken exactly.
  constexpr int64_t kSmall = int64_t{1} << 16;
  if (det > -kSmall && det < kSmall) {
    const __int128 exact = Determinant();
    for (int i = 0; i < 6; ++i) out[i] = Quotient(cof[i], exact);
  } else if (det > -kLimit && det < kLimit) {
    const CKLFixed r = Reciprocal(det);
    for (int i = 0; i < 6; ++i) out[i] = CKLFixed::Mul(cof[i], r);
  } else {
    // Scaled down so that the reciprocal keeps its precision; |det >> 16| >= 2^26.
    const CKLFixed r = kTwoPow52 / (det >> 16);
    // r is 2^16 times the reciprocal, which the shift takes back. For det = 131072.0, raw 2^43,
    // the plain reciprocal would be only 512; r is 2^25, and a cofactor of 1.0 gives 2^25 >> 16 =
    // 512.
    for (int i = 0; i < 6; ++i) out[i] = CKLFixed::Mul(cof[i], r) >> 16;
  }
  a = out[0];
  b = out[1];
  c = out[2];
  d = out[3];
  e = out[4];
  f = out[5];
}

void CKLMatrix::Concat(const CKLMatrix& o) {
  using F = CKLFixed;
  // o must be a different object from this one: its fields are still read after a has been
  // written.
  if (o.IsAxisAligned()) {
    a = F::Mul(a, o.a);
    c = F::Mul(c, o.a);
    e = KLWrapAdd(F::Mul(e, o.a), o.e);
    b = F::Mul(b, o.d);
    d = F::Mul(d, o.d);
    f = KLWrapAdd(F::Mul(f, o.d), o.f);
    return;
  }
  const CKLMatrix m = *this;
  a = KLWrapAdd(F::Mul(m.a, o.a), F::Mul(m.b, o.c));
  b = KLWrapAdd(F::Mul(m.a, o.b), F::Mul(m.b, o.d));
  c = KLWrapAdd(F::Mul(m.c, o.a), F::Mul(m.d, o.c));
  d = KLWrapAdd(F::Mul(m.c, o.b), F::Mul(m.d, o.d));
  e = KLWrapAdd(KLWrapAdd(F::Mul(m.e, o.a), F::Mul(m.f, o.c)), o.e);
  f = KLWrapAdd(KLWrapAdd(F::Mul(m.e, o.b), F::Mul(m.f, o.d)), o.f);
}

void CKLMatrix::SetRotation(float radians) {
  const int32_t i = KLAngleIndex(radians);
  const CKLFixed s = KLSinIndex(i);
  const CKLFixed k = KLCosIndex(i);
  a = k;
  b = s;
  c = KLWrapNeg(s);
  d = k;
  e = 0;
  f = 0;
}

void CKLMatrix::Rotate(float radians) {
  using F = CKLFixed;
  const int32_t i = KLAngleIndex(radians);
  const CKLFixed s = KLSinIndex(i);
  const CKLFixed k = KLCosIndex(i);
  const CKLMatrix m = *this;
  // Equals Concat with a pure rotation, except that e and f stay: the axes turn while the image of
  // the origin keeps its place.
  a = KLWrapSub(F::Mul(k, m.a), F::Mul(s, m.b));
  b = KLWrapAdd(F::Mul(k, m.b), F::Mul(s, m.a));
  c = KLWrapSub(F::Mul(k, m.c), F::Mul(s, m.d));
  d = KLWrapAdd(F::Mul(k, m.d), F::Mul(s, m.c));
}

int32_t KLAngleIndex(float radians) {
  constexpr float kStepsPerRadian = static_cast<float>(1024.0 / 3.14159265358979323846);
  const float steps = radians * kStepsPerRadian;
  // Outside the 32-bit range (and NaN) the conversion has no value; such angles take step 0.
  if (!(std::fabs(steps) < 2147483648.0f)) return 0;
  // The mask folds negative steps into the turn as well: -1 becomes 2047, and -512 becomes 1536,
  // three quarters of a turn.
  return static_cast<int32_t>(steps) & 2047;
}

CKLFixed KLSinIndex(int32_t i) {
  const CKLFixed* t = KLSineTable;
  // i >> 9 is the quadrant, and the table covers the first one with both ends, since step 512
  // reads t[512]. Step 600 mirrors to t[424], step 1100 negates t[76] and step 1600 negates
  // t[448].
  switch (i >> 9) {
    case 0: return t[i];
    case 1: return t[1024 - i];
    case 2: return -t[i - 1024];
    default: return -t[2048 - i];
  }
}

CKLFixed KLCosIndex(int32_t i) {
  const CKLFixed* t = KLSineTable;
  switch (i >> 9) {
    case 0: return t[512 - i];
    case 1: return -t[i - 512];
    case 2: return -t[1536 - i];
    default: return t[i - 1536];
  }
}

CKLFixed KLSin(float radians) { return KLSinIndex(KLAngleIndex(radians)); }
CKLFixed KLCos(float radians) { return KLCosIndex(KLAngleIndex(radians)); }

float KLAtan2(CKLFixed y, CKLFixed x) {
  constexpr float kPi = static_cast<float>(3.14159265358979323846);
  constexpr float kHalfPi = static_cast<float>(3.14159265358979323846 / 2);
  constexpr float kThreeHalfPi = static_cast<float>(3.14159265358979323846 * 1.5);
  constexpr float kTwoPi = static_cast<float>(3.14159265358979323846 * 2);
  // The zero vector gives pi / 2. Past this point x is not 0, so large is at least 1 and can be
  // divided by.
  if (x == 0) return y < 0 ? kThreeHalfPi : kHalfPi;

  // Magnitudes; the most negative value saturates to the largest positive one.
  const auto magnitude = [](int64_t v) -> uint64_t {
    if (v == INT64_MIN) return INT64_MAX;
    return static_cast<uint64_t>(v < 0 ? -v : v);
  };
  const uint64_t mx = magnitude(x);
  const uint64_t my = magnitude(y);
  const bool steep = my > mx;
  uint64_t small = steep ? mx : my;
  uint64_t large = steep ? my : mx;
  // small << 26 must stay within 63 bits: scale both down first, which keeps the ratio.
  constexpr uint64_t kShiftLimit = uint64_t{1} << 37;
  if (small >= kShiftLimit) {
    // Leaves small 37 bits wide: 2^40 has 41 bits, so drop is 4 and 2^36 remains.
    const int drop = 64 - std::countl_zero(small) - 37;
    small >>= drop;
    large >>= drop;
  }
  const int64_t t = static_cast<int64_t>((small << 26) / large);  // 0 .. 1.0

  const int64_t dd = (t * t) >> 26;
  // With dd = t^2, e is t + t^3 (-0.3276 + 0.1593 t^2 - 0.0465 t^4). At t = 1 that is about
  // 0.7852, against pi / 4 = 0.7854.
  const int64_t poly = ((((10691396 - ((dd * 3120325) >> 26)) * dd) >> 26) - 21986391);
  const int64_t e = t + ((poly * ((t * dd) >> 26)) >> 26);
  const float ef = CKLFixed::ToFloat(e);

  // ef is the angle from the nearest axis, so each octant adds it to or takes it from that axis's
  // angle: (1, -2) is steep, and 3 pi / 2 + 0.464 gives 5.176.
  if (x >= 0) {
    if (y >= 0) return steep ? kHalfPi - ef : ef;
    if (steep) return kThreeHalfPi + ef;
    // Within half a float step below a full turn the difference rounds to 2 pi: that is 0.
    const float r = kTwoPi - ef;
    return r < kTwoPi ? r : 0.0f;
  }
  if (y >= 0) return steep ? kHalfPi + ef : kPi - ef;
  return steep ? kThreeHalfPi - ef : kPi + ef;
}

namespace {

int64_t DivideOrMax(int64_t v, int32_t by) { return by == 0 ? INT64_MAX : v / by; }

}  // namespace

CKLFixed KLVectorLength(CKLFixed x, CKLFixed y) {
  if (x == 0) return y < 0 ? KLWrapNeg(y) : int64_t{y};
  if (y == 0) return x < 0 ? KLWrapNeg(x) : int64_t{x};
  const float h = std::hypot(CKLFixed::ToFloat(x), CKLFixed::ToFloat(y));
  // Truncated, and held at the largest value where the length cannot be.
  const double raw = static_cast<double>(h) * static_cast<double>(CKLFixed::kOne);
  // 9.2e18 lies just under 2^63, beyond which the conversion to a 64-bit integer is undefined.
  return raw >= 9.2e18 ? CKLFixed(CKLFixed::kMax) : CKLFixed(static_cast<int64_t>(raw));
}

void CKLMatrix::DivideRows(int32_t width, int32_t height) {
  a = DivideOrMax(a, width);
  b = DivideOrMax(b, width);
  c = DivideOrMax(c, height);
  d = DivideOrMax(d, height);
}

void CKLMatrix::MapImageCorners(CKLRect& out, int32_t width, int32_t height, int32_t originX, int32_t originY) const {
  CKLFixed x0 = 0, y0 = 0;
  CKLFixed x1 = int64_t{width} * CKLFixed::kOne, y1 = int64_t{height} * CKLFixed::kOne;
  TransformXY(x0, y0);
  TransformXY(x1, y1);
  const int64_t ox = int64_t{originX} * CKLFixed::kOne, oy = int64_t{originY} * CKLFixed::kOne;
  out = CKLRect{KLWrapSub(x0, ox), KLWrapSub(y0, oy), KLWrapSub(x1, ox), KLWrapSub(y1, oy)};
}
