// CKLFixed: the engine's number for coordinates, widths, matrix elements and PDF reals, a signed
// 64-bit integer counting units of 2^-26 (1.0 = 0x4000000). It converts to and from int64_t
// freely, so ordinary integer arithmetic and shifts apply to it; products and quotients of two
// fixed values go through Mul and Div, which pick the shift order by operand size so that no
// intermediate overflows: only a result beyond the 64-bit range wraps.
#pragma once

#include <algorithm>
#include <cstdint>

// Two's-complement wrapping forms of the integer operations. Values beyond the ranges the
// fixed-point forms are made for wrap as the hardware would, without undefined behaviour.
constexpr int64_t KLWrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t KLWrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
constexpr int64_t KLWrapNeg(int64_t a) {
  return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
}
constexpr int64_t KLWrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Saturating forms: a result beyond the 64-bit range gives the largest value of its sign.
constexpr int64_t KLSatAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
constexpr int64_t KLSatSub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}
constexpr int64_t KLWrapShl(int64_t a, int shift) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) << shift);
}

// A fixed value rounded half up to the nearest integer, without overflow for any value.
constexpr int64_t KLRoundFixed(int64_t v) { return (v >> 26) + ((v & 0x3FFFFFF) >= 0x2000000 ? 1 : 0); }

// The one rounding rule for hundredths of a point (page sizes): v x 100 / 2^26 rounded half up,
// exact and without overflow for any value.
constexpr int64_t KLHundredths(int64_t v) {
  return (v >> 26) * 100 + (((v & 0x3FFFFFF) * 100 + 0x2000000) >> 26);
}

class CKLFixed {
 public:
  static constexpr int64_t kOne = 0x4000000;
  static constexpr int64_t kMax = INT64_MAX;

  CKLFixed() = default;
  constexpr CKLFixed(int64_t raw) : v_(raw) {}
  constexpr operator int64_t() const { return v_; }

  CKLFixed& operator+=(int64_t b) { v_ += b; return *this; }
  CKLFixed& operator-=(int64_t b) { v_ -= b; return *this; }
  CKLFixed& operator>>=(int s) { v_ >>= s; return *this; }
  CKLFixed& operator<<=(int s) { v_ = KLWrapShl(v_, s); return *this; }

  // a * b. The first operand's magnitude selects the form, so Mul(a, b) and Mul(b, a) may
  // differ in their low bits; callers rely on the exact order.
  static constexpr CKLFixed Mul(CKLFixed a, CKLFixed b) {
    const int64_t x = a.v_;
    const int64_t y = b.v_;
    if (IsSmall(x)) {
      if (IsSmall(y)) return KLWrapMul(x, y) >> 26;
      // (a * (b >> 12)) >> 14, split so that the product cannot overflow before the shift.
      const int64_t bs = y >> 12;
      return KLWrapAdd(KLWrapMul(x, bs >> 14), (x * (bs & 0x3FFF)) >> 14);
    }
    if (IsMedium(x)) {
      // b from -32.0 to 4.0 keeps the finer form.
      if (static_cast<uint64_t>(y) + (uint64_t{1} << 31) <= (uint64_t{1} << 31) + (uint64_t{1} << 28))
        return KLWrapMul(x >> 12, y) >> 14;
      return KLWrapMul(x >> 12, y >> 12) >> 2;
    }
    if (IsSmall(y)) {
      // ((a >> 20) * b) >> 6, split the same way.
      const int64_t as = x >> 20;
      return KLWrapAdd(KLWrapMul(as >> 6, y), ((as & 63) * y) >> 6);
    }
    return KLWrapShl(KLWrapMul(x >> 20, y >> 12), 6);
  }

  // The most whole steps k, up to `limit`, for which Mul(a + k, b) = Mul(a, b) + k x (Mul(a + 1,
  // b) - Mul(a, b)), wrapping, for every step from 0 to k (1.0 each): a + k does not overflow
  // and keeps the form of Mul that a takes, one whose first operand enters shifted by at most 26
  // bits and whose product either cannot wrap or is not shifted after it. A run of points then
  // needs no product each.
  static constexpr int64_t EvenMulSteps(CKLFixed a, CKLFixed b, int64_t limit) {
    const int64_t x = a.v_;
    constexpr int64_t kSmall = int64_t{1} << 31, kMedium = int64_t{1} << 42;
    // The last value of a's form in the direction of the steps.
    int64_t last = INT64_MAX;
    if (IsSmall(x)) {
      last = kSmall;
    } else if (IsMedium(x)) {
      // a >> 12 is at most 2^30: with b at most 2^44 (262144.0) neither product wraps.
      if (static_cast<uint64_t>(b.v_) + (uint64_t{1} << 44) > (uint64_t{1} << 45)) return 0;
      last = x < 0 ? -kSmall - 1 : kMedium;
    } else if (x < 0) {
      last = -kMedium - 1;
    }
    return std::min((last - x) / kOne, std::max<int64_t>(limit, 0));
  }

  // As Mul, but a product whose magnitude reaches 2^62 raw units (2^36) gives the largest value
  // of its sign instead of wrapping, for callers whose operands come straight from a file.
  static constexpr CKLFixed MulSat(CKLFixed a, CKLFixed b) {
    const __int128 p = (static_cast<__int128>(a.v_) * b.v_) >> 26;
    constexpr __int128 kLimit = static_cast<__int128>(1) << 62;
    if (p >= kLimit) return INT64_MAX;
    if (p <= -kLimit) return INT64_MIN;
    return Mul(a, b);
  }

  // this = Mul(this, b).
  constexpr void MulAssign(CKLFixed b) { v_ = Mul(*this, b).v_; }

  // a / d. Division by zero gives kMax whatever the sign of a.
  static constexpr CKLFixed Div(CKLFixed a, CKLFixed d) {
    const int64_t x = a.v_;
    const int64_t y = d.v_;
    if (y == 0) return kMax;
    if (static_cast<uint64_t>(x) + (uint64_t{1} << 36) <= (uint64_t{1} << 37))
      return KLWrapShl(x, 26) / y;
    if (static_cast<uint64_t>(y) + (uint64_t{1} << 17) <= (uint64_t{1} << 18)) {
      if (y == -1 && x == INT64_MIN) return kMax;  // the one quotient that would trap
      return KLWrapShl(x / y, 26);
    }
    // (a << 10) / (d >> 16); |d| > 2^17, so d >> 16 is neither 0 nor -1. A dividend too large
    // to shift is divided first and its remainder carried, which gives the same quotient.
    const int64_t dd = y >> 16;
    if (static_cast<uint64_t>(x) + (uint64_t{1} << 53) <= (uint64_t{1} << 54))
      return KLWrapShl(x, 10) / dd;
    return KLWrapAdd(KLWrapShl(x / dd, 10), KLWrapShl(x % dd, 10) / dd);
  }

  // A single-precision value times 2^26, truncated toward zero: NaN gives 0 and values beyond
  // the 64-bit range the largest value of their sign.
  static CKLFixed FromFloat(float v) {
    const float scaled = v * 67108864.0f;
    if (scaled != scaled) return 0;
    if (scaled >= 9.2233720368547758e18f) return INT64_MAX;
    if (scaled <= -9.2233720368547758e18f) return INT64_MIN;
    return static_cast<int64_t>(scaled);
  }

  // The value in single precision: the raw count rounded once to a float, then scaled by 2^-26
  // (exact), so the result is the float nearest the value.
  static constexpr float ToFloat(CKLFixed v) { return static_cast<float>(v.v_) * (1.0f / 67108864.0f); }

  // A colour component in [0, 1] as a byte, rounded half up.
  static constexpr uint8_t ToByte(CKLFixed v) {
    if (v.v_ >= kOne) return 255;
    if (v.v_ <= 0) return 0;
    return static_cast<uint8_t>((v.v_ * 255 + 0x2000000) >> 26);
  }

 private:
  // |v| <= 32.0 and |v| <= 65536.0, bounds inclusive.
  static constexpr bool IsSmall(int64_t v) {
    return static_cast<uint64_t>(v) + (uint64_t{1} << 31) <= (uint64_t{1} << 32);
  }
  static constexpr bool IsMedium(int64_t v) {
    return static_cast<uint64_t>(v) + (uint64_t{1} << 42) <= (uint64_t{1} << 43);
  }

  int64_t v_;
};

static_assert(sizeof(CKLFixed) == 8);
