/*
 * Wraps the C runtime heap and provides byte and 32-bit word copies, fills and inversion; the byte
 * helpers check their pointers and counts, the word copy and inversion only the count.
 */
#include "core/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/gdi_object.h"

void* KLAlloc(size_t size) { return std::malloc(size); }
// On failure the result is null and the old block stays allocated, so the caller must keep its
// pointer until the result is checked.
void* KLRealloc(void* block, size_t size) { return std::realloc(block, size); }
void* KLCalloc(size_t count, size_t size) { return std::calloc(count, size); }
void KLFree(void* block) { std::free(block); }

void KLMemCpy(void* dst, const void* src, int64_t n) {
  if (!dst || !src || n <= 0) return;
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const size_t len = static_cast<size_t>(n);
  // Only a destination that starts inside the source range sees bytes it wrote itself.
  if (d > s && d < s + len) {
    // With d = s + 1 and n = 3, the bytes ABCD become AAAA.
    for (size_t i = 0; i < len; ++i) d[i] = s[i];
    return;
  }
  std::memmove(d, s, len);
}

void KLMemSet(void* dst, uint8_t value, int64_t n) {
  if (!dst || n <= 0) return;
  std::memset(dst, value, static_cast<size_t>(n));
}

void KLMemCpy32(uint32_t* dst, const uint32_t* src, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = src[i];
}

void KLMemSet32(uint32_t* dst, uint32_t value, int64_t count) {
  if (dst) KLFillPixels(dst, count, value);
}

void KLMemInvert32(uint32_t* words, int64_t count) {
  for (int64_t i = 0; i < count; ++i) words[i] = ~words[i];
}
