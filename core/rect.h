// Points and axis-aligned boxes in CKLFixed coordinates.
#pragma once

#include "core/fixed.h"

struct CKLPoint {
  CKLFixed x;
  CKLFixed y;
};

// A box x0 <= x1, y0 <= y1. The empty box has its minimum sides at 2147483647.0 and its maximum
// sides at -2147483648.0, so the first point included sets all four.
struct CKLRect {
  static constexpr int64_t kEmptyMin = 0x1FFFFFFFC000000;                       // 2147483647.0
  static constexpr int64_t kEmptyMax = static_cast<int64_t>(0xFE00000000000000);  // -2147483648.0

  CKLFixed x0;
  CKLFixed y0;
  CKLFixed x1;
  CKLFixed y1;

  void SetEmpty() {
    x0 = y0 = kEmptyMin;
    x1 = y1 = kEmptyMax;
  }

  // 1 when both x sides of `other` lie in [x0 - t, x1 + t] and both y sides in [y0 - t, y1 + t].
  int ContainsRect(const CKLRect& other, CKLFixed t) const {
    const int64_t left = KLWrapSub(x0, t), right = KLWrapAdd(x1, t);
    const int64_t bottom = KLWrapSub(y0, t), top = KLWrapAdd(y1, t);
    return other.x0 >= left && other.x0 <= right && other.x1 >= left && other.x1 <= right &&
           other.y0 >= bottom && other.y0 <= top && other.y1 >= bottom && other.y1 <= top;
  }
};

static_assert(sizeof(CKLRect) == 32);
