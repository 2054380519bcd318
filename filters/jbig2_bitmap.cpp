#include "filters/jbig2_bitmap.h"

#include <cstring>

#include "core/limits.h"
#include "core/memory.h"

CKLJBig2Bitmap* CKLJBig2Bitmap::Create(int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  const int64_t stride = width ? ((width - 1) >> 3) + 1 : 0;
  if (height && stride > (kl_limits::kMaxFileAllocation - 16) / height) return nullptr;
  const int64_t bytes = static_cast<int64_t>(sizeof(CKLJBig2Bitmap)) + stride * height;
  auto* bitmap = static_cast<CKLJBig2Bitmap*>(KLCalloc(static_cast<size_t>(bytes), 1));
  if (!bitmap) return nullptr;
  bitmap->refCount = 1;
  bitmap->width = static_cast<int32_t>(width);
  bitmap->height = static_cast<int32_t>(height);
  bitmap->stride = static_cast<int32_t>(stride);
  return bitmap;
}

void CKLJBig2Bitmap::Release(CKLJBig2Bitmap* bitmap) {
  if (bitmap && --bitmap->refCount <= 0) KLFree(bitmap);
}

int32_t CKLJBig2Bitmap::GetPixel(const CKLJBig2Bitmap* bitmap, int64_t x, int64_t y) {
  if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
  return (bitmap->Row(static_cast<int32_t>(y))[x >> 3] >> (7 - (x & 7))) & 1;
}

namespace {

// d combined with s on the bits of mask m; the other bits of d stay.
inline uint8_t Combine(uint8_t d, uint8_t s, uint8_t m, int32_t op) {
  switch (op) {
    case JBIG2_COMPOSE_OR: return d | (s & m);
    case JBIG2_COMPOSE_AND: return d & (s | static_cast<uint8_t>(~m));
    case JBIG2_COMPOSE_XOR: return d ^ (s & m);
    case JBIG2_COMPOSE_XNOR: return d ^ (static_cast<uint8_t>(~s) & m);
    default: return static_cast<uint8_t>((d & ~m) | (s & m));
  }
}

// The eight source pixels from column `from` on (which may be negative) as one byte; pixels
// before column 0 or past the row read as 0.
inline uint8_t SourceByte(const uint8_t* row, int32_t stride, int64_t from) {
  if (from < 0) return from > -8 ? static_cast<uint8_t>(row[0] >> -from) : 0;
  const int64_t index = from >> 3;
  const int shift = static_cast<int>(from & 7);
  const uint32_t hi = index < stride ? row[index] : 0;
  if (!shift) return static_cast<uint8_t>(hi);
  const uint32_t lo = index + 1 < stride ? row[index + 1] : 0;
  return static_cast<uint8_t>((hi << shift) | (lo >> (8 - shift)));
}

}  // namespace

void CKLJBig2Bitmap::ComposeWhole(CKLJBig2Bitmap* dest, const CKLJBig2Bitmap* source, int32_t op) {
  uint8_t* d = dest->Data();
  const uint8_t* s = source->Data();
  const int64_t n = dest->ByteCount();
  switch (op) {
    case JBIG2_COMPOSE_OR: for (int64_t i = 0; i < n; ++i) d[i] |= s[i]; break;
    case JBIG2_COMPOSE_AND: for (int64_t i = 0; i < n; ++i) d[i] &= s[i]; break;
    case JBIG2_COMPOSE_XOR: for (int64_t i = 0; i < n; ++i) d[i] ^= s[i]; break;
    case JBIG2_COMPOSE_XNOR:
      for (int64_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(~(d[i] ^ s[i]));
      break;
    default: if (n > 0) std::memcpy(d, s, static_cast<size_t>(n)); break;
  }
}

void CKLJBig2Bitmap::Compose(CKLJBig2Bitmap* dest, const CKLJBig2Bitmap* source, int64_t x,
                             int64_t y, int32_t op) {
  if (!dest || !source) return;
  if (x == 0 && y == 0 && dest->width == source->width && dest->height == source->height &&
      dest->stride == source->stride) {
    ComposeWhole(dest, source, op);
    return;
  }
  // The destination rectangle that the source covers.
  const int64_t x0 = x > 0 ? x : 0;
  const int64_t y0 = y > 0 ? y : 0;
  const int64_t x1 = x + source->width < dest->width ? x + source->width : dest->width;
  const int64_t y1 = y + source->height < dest->height ? y + source->height : dest->height;
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t firstByte = x0 >> 3;
  const int64_t lastByte = (x1 - 1) >> 3;
  for (int64_t dy = y0; dy < y1; ++dy) {
    uint8_t* drow = dest->Row(static_cast<int32_t>(dy));
    const uint8_t* srow = source->Row(static_cast<int32_t>(dy - y));
    for (int64_t b = firstByte; b <= lastByte; ++b) {
      uint8_t mask = 0xFF;
      if (b == firstByte) mask &= static_cast<uint8_t>(0xFF >> (x0 & 7));
      if (b == lastByte) mask &= static_cast<uint8_t>(0xFF << (7 - ((x1 - 1) & 7)));
      drow[b] = Combine(drow[b], SourceByte(srow, source->stride, b * 8 - x), mask, op);
    }
  }
}
