// The compositing kernels of the PDF blend modes, in integer arithmetic on bytes, for 32-bit
// B, G, R, A pixels and 16-bit gray-and-alpha pixels (straight alpha in both). Each kind of
// kernel has a table indexed by the blend index: 0 (unset, same as Normal), 1 Normal,
// 2 Multiply, 3 Screen, 4 Overlay, 5 Darken, 6 Lighten, 7 ColorDodge, 8 ColorBurn, 9 HardLight,
// 10 SoftLight, 11 Difference, 12 Exclusion, 13 Hue, 14 Saturation, 15 Color, 16 Luminosity;
// entry 17 is null.
//
// Per pixel, with source alpha as and backdrop alpha ab, every kernel takes the result alpha
// ar = U[as][ab] and the source's share s = D[as][ar] (0..256) from the tables of
// raster_tables.h. Normal mixes Cr = (Cb * 256 + (Cs - Cb) * s) >> 8; every other mode mixes
// its blend value B(Cb, Cs) as
//   Cr = (Cb * (65536 - 256 s) + s * ab * B + s * (256 - ab) * Cs) >> 16.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "raster/blend_state.h"
#include "raster/raster_tables.h"

inline constexpr int kKLBlendModeCount = 17;  // indices 0..16
inline constexpr int32_t kKLBlendNormal = 1;
inline constexpr int32_t kKLBlendDarken = 5;

// The kernel signatures are those of blend_state.h. Beyond them:
// - the gray pixel kernel of Normal returns the backdrop for a source alpha of 0;
// - the Normal gray fill writes nothing for a source alpha of 0 and takes the alpha union
//   backdrop first, U[ab][as]; every other kernel takes it source first, U[as][ab];
// - a transparent backdrop pixel takes the source pixel (or colour) as it is, in every kernel;
// - outside Normal, a transparent source pixel of a row leaves its out pixel unwritten;
// - the mask and gray row kernels work in place and leave a pixel whose source alpha is 0 as it
//   is, in every kernel.
extern const KLBlendPixelGrayFn KLBlendPixelGray[kKLBlendModeCount + 1];
extern const KLBlendFillGrayFn KLBlendFillGray[kKLBlendModeCount + 1];
extern const KLBlendRowGrayFn KLBlendRowGray[kKLBlendModeCount + 1];
extern const KLBlendPixel32Fn KLBlendPixel32[kKLBlendModeCount + 1];
extern const KLBlendRow32Fn KLBlendRow32[kKLBlendModeCount + 1];
extern const KLBlendFill32Fn KLBlendFill32[kKLBlendModeCount + 1];
extern const KLBlendMask32Fn KLBlendMask32[kKLBlendModeCount + 1];

// Normal's mix of one channel by the source's share s (0..256); never negative.
inline int KLMixNormal(int cs, int cb, int s) { return (cb * 256 + (cs - cb) * s) >> 8; }

// The Normal pixel kernel, inline for loops that meet it one pixel at a time (the edge pixels of
// a fill), with the union and share tables passed in. A transparent backdrop takes the source as
// it is, so no colour comes from the undefined share of two transparent pixels.
inline void KLNormalPixel(uint8_t* out, const uint8_t* src, const uint8_t* dst, const uint8_t (*unionTable)[256],
                          const uint16_t (*shareTable)[256]) {
  const int as = src[3], ab = dst[3];
  if (ab == 0 || as == 255) {
    std::memcpy(out, src, 4);
    return;
  }
  const int ar = unionTable[as][ab];
  const int s = shareTable[as][ar];
  const uint32_t word = static_cast<uint32_t>(KLMixNormal(src[0], dst[0], s) | KLMixNormal(src[1], dst[1], s) << 8 |
                                              KLMixNormal(src[2], dst[2], s) << 16 | ar << 24);
  std::memcpy(out, &word, 4);
}

// round(sqrt(255 * i)): the square root of SoftLight on the byte scale.
extern const std::array<uint8_t, 256> KLSoftLightSqrt;

// Largest minus smallest of the B, G, R bytes of a pixel.
int KLBlendSat(const uint8_t* pixel);
// Gives the B, G, R bytes of `pixel` the saturation s, keeping their order: the largest becomes
// s, the smallest 0 and the middle one scales between them; three equal bytes become 0.
void KLBlendSetSat(uint8_t* pixel, int s);
// (306 R + 601 G + 117 B) >> 10, the engine's gray of a colour.
inline int KLBlendLum(int b, int g, int r) { return (306 * r + 601 * g + 117 * b) >> 10; }
// The SoftLight blend value of one channel.
int KLBlendSoftLight(int cs, int cb);

// Sets the state's blend index and every kernel from the tables at that index. An index
// outside 0..16 changes nothing.
void KLSelectBlend(CKLBlendState* state, int32_t index);
