// Affine matrices [a b c d e f] over CKLFixed, x' = a x + c y + e and y' = b x + d y + f, and the
// angle functions over the shared quarter-wave sine table (2048 steps per turn).
#pragma once

#include "core/fixed.h"
#include "core/rect.h"

struct CKLMatrix {
  CKLFixed a;
  CKLFixed b;
  CKLFixed c;
  CKLFixed d;
  CKLFixed e;
  CKLFixed f;

  // No rotation or shear: the transforms skip half the products.
  bool IsAxisAligned() const { return b == 0 && c == 0; }
  bool IsIdentity() const {
    return a == CKLFixed::kOne && b == 0 && c == 0 && d == CKLFixed::kOne && e == 0 && f == 0;
  }
  // a d - b c, exact, in units of 2^-52.
  __int128 Determinant() const {
    return static_cast<__int128>(int64_t{a}) * int64_t{d} - static_cast<__int128>(int64_t{b}) * int64_t{c};
  }
  // No inverse: the plane is flattened onto a line or a point.
  bool IsSingular() const { return Determinant() == 0; }

  // The coordinate is always the first operand of the product.
  void TransformXY(CKLFixed& x, CKLFixed& y) const {
    const CKLFixed ox = x, oy = y;
    if (IsAxisAligned()) {
      x = KLWrapAdd(CKLFixed::Mul(ox, a), e);
      y = KLWrapAdd(CKLFixed::Mul(oy, d), f);
      return;
    }
    x = KLWrapAdd(KLWrapAdd(CKLFixed::Mul(ox, a), CKLFixed::Mul(oy, c)), e);
    y = KLWrapAdd(KLWrapAdd(CKLFixed::Mul(ox, b), CKLFixed::Mul(oy, d)), f);
  }
  void TransformPoint(CKLPoint& p) const { TransformXY(p.x, p.y); }

  // The box becomes the bounding box of its transformed corners.
  void TransformRect(CKLRect& r) const;

  // In place. A zero determinant or diagonal element leaves a meaningless matrix, unreported.
  void Invert();

  // this = this x o: the transform that applies this first and o second.
  void Concat(const CKLMatrix& o);

  void SetRotation(float radians);
  void Rotate(float radians);

  // An image's unit square becomes its pixel grid: a and b divided by width, c and d by height
  // (truncating; a division by 0 gives the largest value).
  void DivideRows(int32_t width, int32_t height);
  // The device positions of the pixel corners (0, 0) and (width, height) minus the origin, as
  // x0, y0 and x1, y1 in that order, not sorted.
  void MapImageCorners(CKLRect& out, int32_t width, int32_t height, int32_t originX, int32_t originY) const;
};

static_assert(sizeof(CKLMatrix) == 48);

// The length of the vector (x, y): exact along an axis, else hypotf in single precision,
// truncated. Stroking takes it as its flattening scale and image drawing as the magnification.
CKLFixed KLVectorLength(CKLFixed x, CKLFixed y);

// Step index 0..2047 of an angle in radians: trunc(angle * (float)(1024 / pi)) & 2047, the product
// in single precision. An angle too large for a 32-bit integer (or NaN) gives 0.
int32_t KLAngleIndex(float radians);

// Sine and cosine of index * 2 pi / 2048; the index must be 0..2047.
CKLFixed KLSinIndex(int32_t index);
CKLFixed KLCosIndex(int32_t index);

CKLFixed KLSin(float radians);
CKLFixed KLCos(float radians);

// Angle of (x, y) in radians in [0, 2 pi), by a polynomial approximation of the arc tangent;
// 3 pi / 2 straight down.
float KLAtan2(CKLFixed y, CKLFixed x);
