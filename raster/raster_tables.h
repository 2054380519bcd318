// The compositing and angle tables: constants the compiler computes into read-only data, so
// loading the library builds nothing and any thread reads them without a lock.
#pragma once

#include <cstdint>

#include "core/fixed.h"

// x / 255 rounded to the nearest integer, exact for 0 <= x <= 255 * 255: the rounding of every
// product of two 8-bit values brought back to 8 bits, so that 255 x v gives v.
inline constexpr uint32_t KLDivRound255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// KLAlphaUnion[a][b] = a + b - ((a * (b + 1)) >> 8): the alpha of two layers of alphas a and b
// laid one over the other. [a][0] = a, [0][b] = b, [255][b] = [a][255] = 255.
extern const uint8_t (*KLAlphaUnion)[256];

// The page composite of one B, G, R, A pixel `src` over the backdrop pixel `bg` into `out`: a
// transparent source leaves `out` as it is, an opaque one replaces it, and between them the
// colour mixes by the source's alpha and the alpha is the union of both.
inline void KLCompositeOver(uint8_t* out, const uint8_t* src, const uint8_t* bg) {
  const int32_t as = src[3];
  if (as == 0) return;
  if (as == 255) {
    for (int i = 0; i < 4; ++i) out[i] = src[i];
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>((bg[i] * 256 + as * (src[i] - bg[i])) >> 8);
  out[3] = KLAlphaUnion[bg[3]][as];
}

// KLAlphaDivide[a][b] = (a * 256) / b for b >= 1 and 0xFFFF for b = 0: the share, in 1/256, of
// a source of alpha a in a result of alpha b.
extern const uint16_t (*KLAlphaDivide)[256];

// A quarter wave of the sine: KLSineTable[n] = sin(n * pi / 1024) * 2^26 truncated toward
// zero, [0] = 0, [512] = 0x4000000 (1.0). The angle code folds the other quadrants onto it.
inline constexpr int kKLSineTableSize = 513;
extern const CKLFixed* KLSineTable;
