// Values stored most significant byte first, as font files, JPEG 2000 boxes and cross-reference
// stream rows hold them.
#pragma once

#include <cstdint>

#include "core/byte_order.h"

inline uint16_t KLBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// v in the n bytes at p, most significant first.
inline void KLPutBigEndian(uint8_t* p, uint64_t v, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// A four-character tag (a font table's, a box's) as the big-endian number it is stored as.
constexpr uint32_t KLTag(const char* t) {
  return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
         uint32_t{static_cast<uint8_t>(t[2])} << 8 | static_cast<uint8_t>(t[3]);
}
