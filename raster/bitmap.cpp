/*
 * Holds the pixel blocks of the 8-bit coverage, two-byte gray and four-byte bitmaps, and rotates,
 * fades, masks and clips them in memory. The constructors go through Allocate, which reports
 * failure only by leaving the bitmap empty, so code that makes a bitmap must test IsUsable before
 * using it. Most work is done by templates that take the bytes per pixel and the place of the
 * alpha byte (0, 1 or 3), and the class methods just choose those numbers. Masks are 8-bit bitmaps
 * placed by the position of their first pixel; what lies outside the overlap is zeroed.
 */
#include "raster/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/limits.h"
#include "platform/large_pages.h"

// ---- Construction ----

CKLBmp::~CKLBmp() { FreePixels(); }

// The block's size is worked out from stride and height, so these must still describe the block
// here and may be reset only afterwards.
void CKLBmp::FreePixels() {
  // A page-sized block is kept for the next bitmap of its size.
  KLFreeLargePages(pixels, static_cast<size_t>(stride) * static_cast<size_t>(height));
  pixels = nullptr;
  width = height = stride = 0;
}

// On any failure the bitmap stays empty, with null pixels and zero sizes; the sizes are set only
// once the memory is there. Existing pixels are released first in either case.
void CKLBmp::Allocate(int64_t w, int64_t h, int64_t rowBytes, int64_t minRowBytes, bool zero) {
  FreePixels();
  if (w <= 0 || h <= 0 || rowBytes < minRowBytes || rowBytes > INT32_MAX) return;
  // Dividing the limit avoids a product that could overflow. The constructors pass a minimum row
  // size of at least w, so rowBytes is above zero here.
  if (h > kl_limits::kMaxBitmapBytes / rowBytes) return;
  const size_t bytes = static_cast<size_t>(rowBytes * h);
  // A zeroed block is touched for the first time by drawing, a part at a time.
  pixels = static_cast<uint8_t*>(zero ? KLCallocLargePages(bytes) : KLAllocLargePages(bytes));
  if (pixels == nullptr) return;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  stride = static_cast<int32_t>(rowBytes);
}

// `other` must be a different bitmap, as this one's block is freed first; the move assignments
// test for that. Emptying `other` keeps its destructor from freeing the same block again.
void CKLBmp::TakeFrom(CKLBmp& other) {
  FreePixels();
  pixels = other.pixels;
  width = other.width;
  height = other.height;
  stride = other.stride;
  other.pixels = nullptr;
  other.width = other.height = other.stride = 0;
}

void CKLBmp::ClearPixels() {
  if (pixels != nullptr) std::memset(pixels, 0, static_cast<size_t>(stride) * static_cast<size_t>(height));
}

bool CKLBmp::SaveBMP(CKLFile*, bool) const { return false; }

CKLBmp8::CKLBmp8(int32_t w, int32_t h) : CKLBmp(kFormat8) {
  // Rows are rounded up to a multiple of four bytes, so a width of 5 gives a stride of 8. The
  // pixels are not zeroed, so the caller has to write them before reading.
  Allocate(w, h, (int64_t{w} + 3) & ~int64_t{3}, w, false);
}

CKLBmp8::CKLBmp8(int32_t w, int32_t h, int32_t rowStride) : CKLBmp(kFormat8) {
  // Here the caller sets the stride, which must hold at least w bytes or the bitmap stays empty,
  // and the pixels start at zero.
  Allocate(w, h, rowStride, w, true);
}

CKLBmp8& CKLBmp8::operator=(CKLBmp8&& other) noexcept {
  if (this != &other) TakeFrom(other);
  return *this;
}

// Joins two coverages as d + s - d * s / 255, with the division rounded by adds and shifts. For
// 128 and 128: 16384 + 128 = 16512, plus 64 is 16576, shifted by 8 is 64, so the result is 192. If
// either is 255, the result is 255.
void CKLBmp8::UniteRow(uint8_t* dst, const uint8_t* src, int32_t n) {
  int32_t i = 0;
#ifdef __SSE2__
  // Sixteen and then eight coverages at a time, on 16-bit lanes where d s + 128 and its
  // rounding fit.
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const auto unite = [&](__m128i d, __m128i s) {
    const __m128i both = _mm_add_epi16(_mm_mullo_epi16(d, s), half);
    // The sums reach 65407, beyond the signed 16-bit range, so the shifts must be the logical
    // ones.
    const __m128i rounded = _mm_srli_epi16(_mm_add_epi16(both, _mm_srli_epi16(both, 8)), 8);
    return _mm_sub_epi16(_mm_add_epi16(d, s), rounded);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = unite(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i hi = unite(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
  }
  // Fewer than sixteen pixels are left, so this step runs at most once; it loads and stores just
  // eight bytes and so stays within n.
  if (i + 8 <= n) {
    const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    const __m128i lo = unite(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, zero));
    i += 8;
  }
#endif
  // The same formula as the vector code, so a result does not depend on which loop reached the
  // pixel.
  for (; i < n; ++i) {
    // A zero coverage leaves the other as it is.
    if (src[i] == 0) continue;
    const uint32_t d = dst[i], s = src[i], both = d * s + 128;
    dst[i] = static_cast<uint8_t>(d + s - ((both + (both >> 8)) >> 8));
  }
}

CKLBmpGray::CKLBmpGray(int32_t w, int32_t h) : CKLBmp(kFormatGray) {
  // The row size 2 * w is even, so adding 2 is enough to round up to a multiple of four: widths 3
  // and 4 both give 8.
  Allocate(w, h, (2 * int64_t{w} + 2) & ~int64_t{3}, 2 * int64_t{w}, false);
}

CKLBmpGray& CKLBmpGray::operator=(CKLBmpGray&& other) noexcept {
  if (this != &other) TakeFrom(other);
  return *this;
}

// The count is in pixels of two bytes; zero or a negative count does nothing.
void CKLBmpGray::ClearRun(uint8_t* pixel, int32_t count) {
  if (count > 0) std::memset(pixel, 0, static_cast<size_t>(count) * 2);
}

CKLBmp32::CKLBmp32(int32_t w, int32_t h) : CKLBmp(kFormat32) {
  Allocate(w, h, 4 * int64_t{w}, 4 * int64_t{w}, false);
}

CKLBmp32::CKLBmp32(int32_t w, int32_t h, int32_t rowStride) : CKLBmp(kFormat32) {
  Allocate(w, h, rowStride, 4 * int64_t{w}, true);
}

CKLBmp32& CKLBmp32::operator=(CKLBmp32&& other) noexcept {
  if (this != &other) TakeFrom(other);
  return *this;
}

namespace {

// ---- Rotate90 ----

template <typename Bmp, int kBpp>
CKLBmp* Rotate(const Bmp& src) {
  // The caller owns the result; null means an unusable source or no memory.
  if (!src.IsUsable()) return nullptr;
  auto* out = new (std::nothrow) Bmp(src.height, src.width);
  if (out == nullptr) return nullptr;
  // The pixel block can fail even when the object itself was made, so both are tested.
  if (!out->IsUsable()) {
    delete out;
    return nullptr;
  }
  const int32_t last = src.height - 1;
  for (int32_t y = 0; y < out->height; ++y) {
    uint8_t* dst = out->Row(y);
    const uint8_t* column = src.pixels + static_cast<ptrdiff_t>(y) * kBpp;
    for (int32_t x = 0; x < out->width; ++x) {
      // Pixel (x, y) comes from column y, row last - x, a quarter turn clockwise with row 0 on
      // top. For a source two rows high, the new first row starts with the bottom left pixel,
      // followed by the top left one.
      std::memcpy(dst + static_cast<ptrdiff_t>(x) * kBpp, column + static_cast<ptrdiff_t>(last - x) * src.stride, kBpp);
    }
  }
  return out;
}

// ---- Fade ----

struct FadeTable {
  uint8_t v[256];
  explicit FadeTable(uint32_t alpha) {
    // The factor alpha + 1 lets a shift replace the division: with alpha 127, a value of 200
    // becomes (200 * 128) >> 8 = 100.
    for (uint32_t i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>((i * (alpha + 1)) >> 8);
  }
};

// The byte at `offset` of every pixel through the table (or to 0 when table is null).
template <int kBpp>
void FadeChannel(CKLBmp& b, int offset, const FadeTable* table) {
  for (int32_t y = 0; y < b.height; ++y) {
    uint8_t* p = b.Row(y) + offset;
    for (int32_t x = 0; x < b.width; ++x, p += kBpp) *p = table != nullptr ? table->v[*p] : 0;
  }
}

// ---- Masks ----

// The overlap of a mask placed with its (0, 0) at (x, y), in this bitmap's pixels.
struct Overlap {
  int64_t x0, y0;  // first overlapping column and row of the bitmap
  int64_t mx, my;  // the mask's column and row there
  int64_t w, h;
};

// A mask 10 wide placed at x = -3 over a bitmap 8 wide gives x0 = 0, mx = 3 and w = min(7, 8) = 7.
// Without an overlap w or h is zero or negative. The arithmetic is 64-bit, so even the smallest
// int32 position can be negated.
Overlap OverlapOf(const CKLBmp& b, const CKLBmp8& m, int32_t x, int32_t y) {
  Overlap o;
  o.x0 = std::max<int64_t>(x, 0);
  o.y0 = std::max<int64_t>(y, 0);
  o.mx = std::max<int64_t>(-int64_t{x}, 0);
  o.my = std::max<int64_t>(-int64_t{y}, 0);
  o.w = std::min<int64_t>(m.width - o.mx, b.width - o.x0);
  o.h = std::min<int64_t>(m.height - o.my, b.height - o.y0);
  return o;
}

// Zeroes everything outside the overlap and calls pixelOp(row pointer at the first overlapping
// pixel, mask row, count) for each overlap row. 0 (and cleared) without an overlap.
template <int kBpp, typename RowOp>
int32_t ApplyMask(CKLBmp& b, const CKLBmp8* mask, int32_t x, int32_t y, RowOp rowOp) {
  // A missing or unusable mask also returns 0 but leaves the pixels as they are, unlike a mask
  // that lies wholly beside the bitmap.
  if (mask == nullptr || !mask->IsUsable()) return 0;
  if (!b.IsUsable()) return 0;
  const Overlap o = OverlapOf(b, *mask, x, y);
  if (o.w <= 0 || o.h <= 0) {
    b.ClearPixels();
    return 0;
  }
  const size_t rowBytes = static_cast<size_t>(b.width) * kBpp;
  for (int32_t r = 0; r < b.height; ++r) {
    uint8_t* row = b.Row(r);
    if (r < o.y0 || r >= o.y0 + o.h) {
      std::memset(row, 0, rowBytes);
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(o.x0) * kBpp);
    const size_t end = static_cast<size_t>(o.x0 + o.w) * kBpp;
    std::memset(row + end, 0, rowBytes - end);
    rowOp(row + o.x0 * kBpp, mask->Row(static_cast<int32_t>(r - o.y0 + o.my)) + o.mx, static_cast<int32_t>(o.w));
  }
  return 1;
}

// Lowers the alpha byte to the mask's value where that is smaller. Inside the overlap the colour
// bytes stay as they are, while outside it ApplyMask zeroes whole pixels.
template <int kBpp, int kOffset>
int32_t MaskMinOf(CKLBmp& b, const CKLBmp8* mask, int32_t x, int32_t y) {
  return ApplyMask<kBpp>(b, mask, x, y, [](uint8_t* p, const uint8_t* m, int32_t n) {
    int32_t i = 0;
#ifdef __SSE2__
    // Only the 8-bit format has its coverages side by side; in the others a byte-wise minimum
    // would change the colours too.
    if constexpr (kBpp == 1) {  // a coverage limited by a clip: sixteen bytes at once
      for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_min_epu8(v, limit));
      }
    }
#endif
    for (; i < n; ++i) {
      uint8_t& v = p[i * kBpp + kOffset];
      if (m[i] < v) v = m[i];
    }
  });
}

// Scales the alpha byte by (mask + 1) / 256, rounded down: mask 255 keeps it, mask 0 gives 0, and
// mask 127 turns 200 into (128 * 200) >> 8 = 100.
template <int kBpp, int kOffset>
int32_t MaskMulOf(CKLBmp& b, const CKLBmp8* mask, int32_t x, int32_t y) {
  return ApplyMask<kBpp>(b, mask, x, y, [](uint8_t* p, const uint8_t* m, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      uint8_t& v = p[i * kBpp + kOffset];
      v = static_cast<uint8_t>(((m[i] + 1) * v) >> 8);
    }
  });
}

// ---- ClipRect, weights on the 0..256 scale (gray and 32-bit) ----

// Keeps device coordinates where the differences below cannot overflow.
CKLFixed ClampCoordinate(CKLFixed v) {
  // An int32 offset in fixed point reaches 2^57, so with coordinates held to 2^56 each difference
  // stays well inside 64 bits.
  constexpr int64_t kLimit = int64_t{1} << 56;
  return v < -kLimit ? -kLimit : v > kLimit ? kLimit : static_cast<int64_t>(v);
}

// Multiplies the alpha byte by the share of the pixel that the rectangle covers and zeroes whole
// pixels outside it. (ox, oy) is the device position of the bitmap's first pixel. Since it
// multiplies, clipping twice with the same rectangle thins a partial edge twice.
template <int kBpp, int kAlpha>
int32_t ClipWeighted(CKLBmp& b, const CKLRect& rect, int32_t ox, int32_t oy) {
  if (!b.IsUsable()) return 1;
  const int64_t one = CKLFixed::kOne;
  const int64_t W = b.width, H = b.height;
  int64_t left = ClampCoordinate(rect.x0) - int64_t{ox} * one;
  int64_t top = ClampCoordinate(rect.y0) - int64_t{oy} * one;
  int64_t right = ClampCoordinate(rect.x1) - int64_t{ox} * one;
  int64_t bottom = ClampCoordinate(rect.y1) - int64_t{oy} * one;
  // The rectangle covers the whole bitmap, so no pixel changes.
  if (left <= 0 && top <= 0 && right >= W * one && bottom >= H * one) return 1;
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min(right, W * one);
  bottom = std::min(bottom, H * one);
  if (left >= right || top >= bottom) {
    b.ClearPixels();
    return 1;
  }
  // First whole column and the partial one before it, with its weight.
  auto leading = [](int64_t edge, int64_t& first, int64_t& weight) {
    // An edge at 2.25 gives first = 3 and weight 192, the three quarters of column 2 that are
    // inside. An edge at exactly 3 also gives 3, with weight 0 for column 2.
    first = (edge + one - 1) >> 26;
    weight = ((first << 26) - edge) >> 18;
    // An edge at 0 has no column before it, so column 0 takes the partial column's place at full
    // weight. This keeps first - 1 a valid index.
    if (first == 0) {
      first = 1;
      weight = 256;
    }
  };
  auto trailing = [](int64_t edge, int64_t size, int64_t& last, int64_t& weight) {
    // The mirror case: an edge at 5.75 gives last = 5 with weight 192. An edge at the far border
    // would name a column past the end, so the last real one is used at full weight.
    last = edge >> 26;
    weight = (edge - (last << 26)) >> 18;
    if (last == size) {
      last = size - 1;
      weight = 256;
    }
  };
  int64_t cL, wL, cT, wT, cR, wR, rB, wB;
  leading(left, cL, wL);
  leading(top, cT, wT);
  trailing(right, W, cR, wR);
  trailing(bottom, H, rB, wB);
  if (cR < cL || rB < cT) {
    b.ClearPixels();
    return 1;
  }
  const size_t rowBytes = static_cast<size_t>(W) * kBpp;
  for (int64_t r = 0; r < H; ++r) {
    uint8_t* row = b.Row(static_cast<int32_t>(r));
    if (r < cT - 1 || r > rB) {
      std::memset(row, 0, rowBytes);
      continue;
    }
    // cL is at least 1 and cR at most W - 1, so neither length can go negative.
    std::memset(row, 0, static_cast<size_t>(cL - 1) * kBpp);
    std::memset(row + (cR + 1) * kBpp, 0, rowBytes - static_cast<size_t>(cR + 1) * kBpp);
    uint8_t* a = row + kAlpha;
    auto scale = [a](int64_t col, int64_t weight, int shift) {
      uint8_t& v = a[col * kBpp];
      v = static_cast<uint8_t>((v * weight) >> shift);
    };
    const bool edgeRow = r == cT - 1 || r == rB;
    // cL - 1 and cR are different columns by now, so no pixel is scaled twice. Inner rows need
    // only these two, as the columns between them are fully covered.
    if (!edgeRow) {
      scale(cL - 1, wL, 8);
      scale(cR, wR, 8);
      continue;
    }
    const int64_t wRow = r == rB ? wB : wT;
    // A corner takes both weights, each on the 0 to 256 scale, hence the shift by 16: for 192 and
    // 128, an alpha of 200 becomes (200 * 24576) >> 16 = 75.
    scale(cL - 1, wRow * wL, 16);
    for (int64_t c = cL; c < cR; ++c) scale(c, wRow, 8);
    scale(cR, wR * wRow, 16);
  }
  return 1;
}

}  // namespace

// ---- The three classes ----

CKLBmp* CKLBmp8::Rotate90() const { return Rotate<CKLBmp8, 1>(*this); }
CKLBmp* CKLBmpGray::Rotate90() const { return Rotate<CKLBmpGray, 2>(*this); }
CKLBmp* CKLBmp32::Rotate90() const { return Rotate<CKLBmp32, 4>(*this); }

int32_t CKLBmp8::Fade(uint32_t alpha) {
  // An alpha above 252 counts as opaque and changes nothing; 2 or less counts as fully
  // transparent.
  if (alpha > 252 || pixels == nullptr) return 1;
  if (alpha <= 2) {
    ClearPixels();
    return 1;
  }
  const FadeTable t(alpha);
  MapBytes(t.v);
  return 1;
}

// Replaces each byte by its table entry in place. It runs over the block as one stretch, row
// padding included, so it needs no loop over rows.
void CKLBmp8::MapBytes(const uint8_t* table) {
  if (pixels == nullptr) return;
  const size_t n = static_cast<size_t>(stride) * static_cast<size_t>(height);
  size_t i = 0;
#ifdef __SSE2__
  // Masks hold long runs of one byte (a backdrop, a filled inside): sixteen bytes equal to the
  // first of them take its entry at once.
  for (; i + 16 <= n; i += 16) {
    uint8_t* p = pixels + i;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // All sixteen comparison bits are set only if every byte equals the first.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(p[0])))) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_set1_epi8(static_cast<char>(table[p[0]])));
      continue;
    }
    for (int k = 0; k < 16; ++k) p[k] = table[p[k]];
  }
#endif
  for (; i < n; ++i) pixels[i] = table[pixels[i]];
}

int32_t CKLBmpGray::Fade(uint32_t alpha) {
  if (alpha > 252 || pixels == nullptr) return 1;
  if (alpha <= 2) {
    ClearPixels();
    return 1;
  }
  const FadeTable t(alpha);
  FadeChannel<2>(*this, 1, &t);
  return 1;
}

int32_t CKLBmp32::Fade(uint32_t alpha) {
  if (alpha > 252 || pixels == nullptr) return 1;
  if (alpha <= 2) {
    // Only the alpha goes to 0 and the colour bytes stay, whereas the gray bitmap clears both of
    // its channels.
    FadeChannel<4>(*this, 3, nullptr);
    return 1;
  }
  const FadeTable t(alpha);
  FadeChannel<4>(*this, 3, &t);
  return 1;
}

int32_t CKLBmp8::MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) { return MaskMinOf<1, 0>(*this, mask, x, y); }
int32_t CKLBmpGray::MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) { return MaskMinOf<2, 1>(*this, mask, x, y); }
int32_t CKLBmp32::MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) { return MaskMinOf<4, 3>(*this, mask, x, y); }
int32_t CKLBmp8::MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) { return MaskMulOf<1, 0>(*this, mask, x, y); }
int32_t CKLBmpGray::MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) { return MaskMulOf<2, 1>(*this, mask, x, y); }
int32_t CKLBmp32::MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) { return MaskMulOf<4, 3>(*this, mask, x, y); }

// Takes a matte colour back out of pixels that were blended over it, c' = m + (c - m) * 255 / t,
// and then scales alpha by the mask. The low byte of `matte` belongs to the pixel's first byte.
int32_t CKLBmp32::MaskMatte(const CKLBmp8* mask, uint32_t matte, int32_t x, int32_t y) {
  // q = 65280 / t per mask byte, so that no pixel divides.
  int32_t q[256];
  q[0] = q[1] = 0;
  for (int32_t t = 2; t < 256; ++t) q[t] = 65280 / t;
  const int32_t m[3] = {static_cast<int32_t>(matte & 0xFF), static_cast<int32_t>((matte >> 8) & 0xFF),
                        static_cast<int32_t>((matte >> 16) & 0xFF)};
  return ApplyMask<4>(*this, mask, x, y, [&](uint8_t* p, const uint8_t* mk, int32_t n) {
    for (int32_t i = 0; i < n; ++i, p += 4) {
      const int32_t t = mk[i];
      // With next to no coverage the colour cannot be recovered, so the whole pixel is zeroed;
      // this is also why q[0] and q[1] are never used.
      if (t < 2) {
        std::memset(p, 0, 4);
        continue;
      }
      const int32_t k = q[t];
      // With a black matte the formula loses its m terms and cannot go below zero, so only the
      // upper bound is needed. For t = 128, q is 510 and a byte of 100 becomes (100 * 510) >> 8 =
      // 199.
      if (matte == 0xFF000000u) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, (p[c] * k) >> 8));
      } else {
        for (int c = 0; c < 3; ++c) {
          // With m = 50, t = 128 and a byte of 100 this gives 50 + ((510 * 50) >> 8) = 149. The
          // clamp is needed because a byte that does not fit its mask value lands outside 0 to
          // 255.
          const int32_t v = m[c] + ((k * (p[c] - m[c])) >> 8);
          p[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
      p[3] = static_cast<uint8_t>(((t + 1) * p[3]) >> 8);
    }
  });
}

int32_t CKLBmpGray::ClipRect(const CKLRect& rect, int32_t ox, int32_t oy) { return ClipWeighted<2, 1>(*this, rect, ox, oy); }
int32_t CKLBmp32::ClipRect(const CKLRect& rect, int32_t ox, int32_t oy) { return ClipWeighted<4, 3>(*this, rect, ox, oy); }

// Limits each coverage to the rectangle's share of the pixel instead of multiplying, so clipping
// again with the same rectangle changes nothing more.
int32_t CKLBmp8::ClipRect(const CKLRect& rect, int32_t ox, int32_t oy) {
  if (!IsUsable()) return 1;
  const int64_t one = CKLFixed::kOne;
  const int64_t W = width, H = height;
  const int64_t x0 = ClampCoordinate(rect.x0), y0 = ClampCoordinate(rect.y0);
  const int64_t x1 = ClampCoordinate(rect.x1), y1 = ClampCoordinate(rect.y1);
  const int64_t oxF = int64_t{ox} * one, oyF = int64_t{oy} * one;
  if (x0 < oxF + one && y0 < oyF + one && x1 > oxF + (W - 1) * one && y1 > oyF + (H - 1) * one) return 1;
  // First and last columns and rows the rectangle reaches, counted from the bitmap's own corner;
  // the shift rounds down for negative coordinates as well.
  int64_t L = (x0 >> 26) - ox, T = (y0 >> 26) - oy, R = (x1 >> 26) - ox, B = (y1 >> 26) - oy;
  if (x0 >= x1 || y0 >= y1 || L >= W || T >= H || R < 0 || B < 0) {
    ClearPixels();
    return 1;
  }
  const int64_t fraction = one - 1;
  int32_t cl = 255 - CKLFixed::ToByte(x0 & fraction), ct = 255 - CKLFixed::ToByte(y0 & fraction);
  int32_t cr = CKLFixed::ToByte(x1 & fraction), cb = CKLFixed::ToByte(y1 & fraction);
  // An edge outside the bitmap moves to the border, where the pixel counts as fully covered from
  // that side.
  if (L < 0) L = 0, cl = 255;
  if (T < 0) T = 0, ct = 255;
  if (R >= W) R = W - 1, cr = 255;
  if (B >= H) B = H - 1, cb = 255;
  // Both edges in one column (row): the rectangle's share of it.
  const int32_t cOnly = std::max(0, cl + cr - 255), rOnly = std::max(0, ct + cb - 255);
  for (int64_t r = 0; r < H; ++r) {
    uint8_t* row = Row(static_cast<int32_t>(r));
    if (r < T || r > B) {
      std::memset(row, 0, static_cast<size_t>(W));
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(L));
    std::memset(row + R + 1, 0, static_cast<size_t>(W - R - 1));
    // The row's own share: a single row holding both edges, the top row, the bottom row, or a full
    // row between them.
    const int32_t rc = T == B ? rOnly : r == T ? ct : r == B ? cb : 255;
    auto limit = [row](int64_t c, int32_t v) {
      if (v < row[c]) row[c] = static_cast<uint8_t>(v);
    };
    // Both edges lie in one column: with cl and cr at 191 each, cOnly is 191 + 191 - 255 = 127,
    // about half the pixel.
    if (L == R) {
      limit(L, rc * cOnly / 255);
      continue;
    }
    limit(L, rc * cl / 255);
    if (rc < 255) {
      for (int64_t c = L + 1; c < R; ++c) limit(c, rc);
    }
    limit(R, rc * cr / 255);
  }
  return 1;
}

// The zoom path is taken only for a source below 1024 pixels each way that the matrix enlarges
// along both axes. Doubling both ways qualifies; doubling the width alone goes to DrawAffine. A
// destination of another format is refused with 0.
int32_t CKLBmp::DrawTransformed(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const {
  if (dest == nullptr || dest->format != format || !dest->IsUsable()) return 0;
  const bool zoom = width < 1024 && height < 1024 && KLVectorLength(m.a, m.b) > CKLFixed::kOne &&
                    KLVectorLength(m.c, m.d) > CKLFixed::kOne;
  return zoom ? DrawAffineZoom(m, originX, originY, dest) : DrawAffine(m, originX, originY, dest);
}

void CKLBmp8::FillOpaque() {
  if (pixels != nullptr) std::memset(pixels, 255, static_cast<size_t>(stride) * static_cast<size_t>(height));
}

bool CKLBmp8::IsSmallOpaque() const {
  // The size limit comes first, so at most 256 pixels are ever looked at.
  if (!IsUsable() || width > 16 || height > 16) return false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = Row(y);
    for (int32_t x = 0; x < width; ++x)
      if (row[x] != 255) return false;
  }
  return true;
}

namespace {

// Copies one byte of each gray pixel, 0 for gray or 1 for alpha, into a new 8-bit bitmap that the
// caller owns; null without memory or a usable layer.
CKLBmp8* FromChannel(const CKLBmpGray& layer, int32_t channel) {
  if (!layer.IsUsable()) return nullptr;
  CKLBmp8* out = new (std::nothrow) CKLBmp8(layer.width, layer.height);
  if (out != nullptr && !out->IsUsable()) {
    delete out;
    return nullptr;
  }
  for (int32_t y = 0; out != nullptr && y < layer.height; ++y) {
    const uint8_t* src = layer.Row(y);
    uint8_t* dst = out->Row(y);
    int32_t x = 0;
#ifdef __SSE2__
    // Sixteen pixels at once: the channel is the low or the high byte of each pixel's word.
    const __m128i low = _mm_set1_epi16(0xFF);
    // A pixel word 0x80FF gives 0xFF for channel 0 and 0x80 for channel 1. Either way the value
    // fits a byte, so the packing below saturates nothing.
    const auto take = [&](__m128i words) {
      return channel == 0 ? _mm_and_si128(words, low) : _mm_srli_epi16(words, 8);
    };
    for (; x + 16 <= layer.width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(take(a), take(b)));
    }
#endif
    for (; x < layer.width; ++x) dst[x] = src[2 * x + channel];
  }
  return out;
}

}  // namespace

CKLBmp8* CKLBmp8::FromGrayChannel(const CKLBmpGray& layer) { return FromChannel(layer, 0); }
CKLBmp8* CKLBmp8::FromAlphaChannel(const CKLBmpGray& layer) { return FromChannel(layer, 1); }
