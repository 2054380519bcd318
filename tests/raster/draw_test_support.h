// Shared by the tests of the scaled and affine draws: bitmaps of any format filled from a
// function, pixel access by bytes, and comparison of the visible bytes of two bitmaps.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/matrix.h"
#include "raster/bitmap.h"

namespace kltest {

inline CKLFixed Fix(double v) { return static_cast<int64_t>(v * CKLFixed::kOne); }

inline CKLRect RectOf(double x0, double y0, double x1, double y1) { return CKLRect{Fix(x0), Fix(y0), Fix(x1), Fix(y1)}; }

inline CKLMatrix MatrixOf(double a, double b, double c, double d, double e, double f) {
  return CKLMatrix{Fix(a), Fix(b), Fix(c), Fix(d), Fix(e), Fix(f)};
}

inline std::unique_ptr<CKLBmp> NewBitmap(int format, int w, int h) {
  if (format == CKLBmp::kFormat8) return std::make_unique<CKLBmp8>(w, h);
  if (format == CKLBmp::kFormatGray) return std::make_unique<CKLBmpGray>(w, h);
  return std::make_unique<CKLBmp32>(w, h);
}

inline int Bpp(const CKLBmp& b) { return b.format / 8; }

inline uint8_t* PixelAt(const CKLBmp& b, int x, int y) { return b.Row(y) + x * Bpp(b); }

// Every byte of pixel (x, y) from byte(x, y, channel).
inline void FillBytes(CKLBmp& b, const std::function<uint8_t(int, int, int)>& byte) {
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < Bpp(b); ++c) PixelAt(b, x, y)[c] = byte(x, y, c);
}

inline std::unique_ptr<CKLBmp> Patterned(int format, int w, int h, uint32_t seed = 1) {
  auto b = NewBitmap(format, w, h);
  FillBytes(*b, [seed](int x, int y, int c) {
    return static_cast<uint8_t>((x * 37 + y * 91 + c * 53 + seed * 17 + ((x * y) ^ (x + c)) * 7) & 255);
  });
  return b;
}

inline std::unique_ptr<CKLBmp> Copy(const CKLBmp& b) {
  auto c = NewBitmap(b.format, b.width, b.height);
  for (int y = 0; y < b.height; ++y) std::memcpy(c->Row(y), b.Row(y), static_cast<size_t>(b.width) * Bpp(b));
  return c;
}

// Empty when the visible bytes agree, else where they first differ.
inline std::string FirstDifference(const CKLBmp& a, const CKLBmp& b) {
  if (a.width != b.width || a.height != b.height || a.format != b.format) return "sizes or formats differ";
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      for (int c = 0; c < Bpp(a); ++c)
        if (PixelAt(a, x, y)[c] != PixelAt(b, x, y)[c]) {
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") byte " + std::to_string(c) + ": " +
                 std::to_string(PixelAt(a, x, y)[c]) + " vs " + std::to_string(PixelAt(b, x, y)[c]);
        }
  return "";
}

}  // namespace kltest
