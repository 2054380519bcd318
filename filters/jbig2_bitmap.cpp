#include "filters/jbig2_bitmap.h"

#include <algorithm>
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

// Pixels are handled 64 at a time: a word holds them most significant bit first, as the bytes do.
inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline void StoreWord(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The first n (1 to 8) bytes at p as the top of a word, and back.
inline uint64_t LoadPart(const uint8_t* p, int64_t n) {
  if (n == 8) return LoadWord(p);
  uint64_t v = 0;
  for (int64_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (56 - 8 * i);
  return v;
}

inline void StorePart(uint8_t* p, uint64_t v, int64_t n) {
  if (n == 8) {
    StoreWord(p, v);
    return;
  }
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The 64 pixels of a row from column `from` on (which may be negative); pixels before column 0
// or past the row's bytes read as 0.
inline uint64_t SourceWord(const uint8_t* row, int64_t stride, int64_t from) {
  const int64_t index = from >> 3;
  const int shift = static_cast<int>(from & 7);
  if (from >= 0 && index + 9 <= stride) {
    const uint64_t hi = LoadWord(row + index);
    return shift ? hi << shift | row[index + 8] >> (8 - shift) : hi;
  }
  // Near the row's ends: the bytes that exist of the nine the pixels span.
  uint64_t word = 0;
  const int64_t end = index + 9 < stride ? index + 9 : stride;
  for (int64_t at = index > 0 ? index : 0; at < end; ++at) {
    const int up = 56 - 8 * static_cast<int>(at - index) + shift;
    word |= up >= 0 ? uint64_t{row[at]} << up : uint64_t{row[at]} >> -up;
  }
  return word;
}

// d combined with s on the bits of mask m; the other bits of d stay.
template <int32_t Op>
inline uint64_t Combine(uint64_t d, uint64_t s, uint64_t m) {
  if constexpr (Op == JBIG2_COMPOSE_OR) return d | (s & m);
  if constexpr (Op == JBIG2_COMPOSE_AND) return d & (s | ~m);
  if constexpr (Op == JBIG2_COMPOSE_XOR) return d ^ (s & m);
  if constexpr (Op == JBIG2_COMPOSE_XNOR) return d ^ (~s & m);
  return (d & ~m) | (s & m);
}

// Composes the source pixels that fall on destination columns [x0, x1) and rows [y0, y1).
template <int32_t Op>
void ComposeRows(CKLJBig2Bitmap* dest, const CKLJBig2Bitmap* source, int64_t x, int64_t y, int64_t x0,
                 int64_t x1, int64_t y0, int64_t y1) {
  const int64_t firstByte = x0 >> 3;
  const int64_t endByte = ((x1 - 1) >> 3) + 1;
  for (int64_t dy = y0; dy < y1; ++dy) {
    uint8_t* drow = dest->Row(static_cast<int32_t>(dy));
    const uint8_t* srow = source->Row(static_cast<int32_t>(dy - y));
    // A source row of at most 64 pixels (a symbol, mostly) is one word, shifted into place.
    const bool narrow = source->stride <= 8;
    const uint64_t whole = narrow ? LoadPart(srow, source->stride) : 0;
    for (int64_t b = firstByte; b < endByte; b += 8) {
      const int64_t n = endByte - b < 8 ? endByte - b : 8;
      uint64_t mask = ~uint64_t{0};
      if (b == firstByte) mask >>= x0 & 7;
      const int64_t last = x1 - 1 - b * 8;  // the chunk's last pixel, when it lies in the chunk
      if (last < 64) mask &= ~uint64_t{0} << (63 - last);
      const int64_t from = b * 8 - x;
      uint64_t s;
      if (!narrow) {
        s = SourceWord(srow, source->stride, from);
      } else if (from >= 0) {
        s = from < 64 ? whole << from : 0;
      } else {
        s = from > -64 ? whole >> -from : 0;
      }
      // A whole word where the row has one: the bits outside the mask are written back as
      // they were.
      const int64_t span = b + 8 <= dest->stride ? 8 : n;
      StorePart(drow + b, Combine<Op>(LoadPart(drow + b, span), s, mask), span);
    }
  }
}

}  // namespace

void CKLJBig2Bitmap::CopyRow(const CKLJBig2Bitmap* bitmap, int64_t y, int64_t from, uint8_t* out,
                             int64_t bytes) {
  // A zero-width row has no buffer behind `out`.
  if (bytes <= 0) return;
  if (!bitmap || y < 0 || y >= bitmap->height) {
    std::memset(out, 0, static_cast<size_t>(bytes));
    return;
  }
  const uint8_t* row = bitmap->Row(static_cast<int32_t>(y));
  if ((from & 7) == 0) {
    // Whole bytes: zeros, then the row's bytes that the span covers, then zeros.
    const int64_t first = from >> 3;
    const int64_t lead = std::clamp<int64_t>(-first, 0, bytes);
    const int64_t end = std::clamp<int64_t>(bitmap->stride - first, lead, bytes);
    std::memset(out, 0, static_cast<size_t>(lead));
    std::memcpy(out + lead, row + first + lead, static_cast<size_t>(end - lead));
    std::memset(out + end, 0, static_cast<size_t>(bytes - end));
    return;
  }
  for (int64_t i = 0; i < bytes; i += 8) {
    const uint64_t word = SourceWord(row, bitmap->stride, from + i * 8);
    StorePart(out + i, word, bytes - i < 8 ? bytes - i : 8);
  }
}

void CKLJBig2Bitmap::ComposeWhole(CKLJBig2Bitmap* dest, const CKLJBig2Bitmap* source, int32_t op) {
  uint8_t* d = dest->Data();
  const uint8_t* s = source->Data();
  const int64_t n = dest->ByteCount();
  if (op == JBIG2_COMPOSE_REPLACE) {
    if (n > 0) std::memcpy(d, s, static_cast<size_t>(n));
    return;
  }
  // Eight bytes at a time, then the rest.
  auto combine = [op](uint64_t a, uint64_t b) {
    switch (op) {
      case JBIG2_COMPOSE_OR: return a | b;
      case JBIG2_COMPOSE_AND: return a & b;
      case JBIG2_COMPOSE_XOR: return a ^ b;
      default: return ~(a ^ b);
    }
  };
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, d + i, 8);
    std::memcpy(&b, s + i, 8);
    a = combine(a, b);
    std::memcpy(d + i, &a, 8);
  }
  for (; i < n; ++i) d[i] = static_cast<uint8_t>(combine(d[i], s[i]));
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
  switch (op) {
    case JBIG2_COMPOSE_OR: ComposeRows<JBIG2_COMPOSE_OR>(dest, source, x, y, x0, x1, y0, y1); break;
    case JBIG2_COMPOSE_AND: ComposeRows<JBIG2_COMPOSE_AND>(dest, source, x, y, x0, x1, y0, y1); break;
    case JBIG2_COMPOSE_XOR: ComposeRows<JBIG2_COMPOSE_XOR>(dest, source, x, y, x0, x1, y0, y1); break;
    case JBIG2_COMPOSE_XNOR: ComposeRows<JBIG2_COMPOSE_XNOR>(dest, source, x, y, x0, x1, y0, y1); break;
    default: ComposeRows<JBIG2_COMPOSE_REPLACE>(dest, source, x, y, x0, x1, y0, y1); break;
  }
}
