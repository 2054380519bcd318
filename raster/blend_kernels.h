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

#include "raster/blend_state.h"

inline constexpr int kKLBlendModeCount = 17;  // indices 0..16
inline constexpr int32_t kKLBlendNormal = 1;
inline constexpr int32_t kKLBlendDarken = 5;

// The kernel signatures are those of blend_state.h. Beyond them:
// - the gray pixel kernel of Normal returns the backdrop for a source alpha of 0;
// - the Normal gray fill writes nothing for a source alpha of 0 and takes the alpha union
//   backdrop first, U[ab][as]; every other kernel takes it source first, U[as][ab];
// - a transparent backdrop pixel takes the source pixel (or colour) as it is, in every kernel;
// - outside Normal, a transparent source pixel of a row leaves its out pixel unwritten.
extern const KLBlendPixelGrayFn KLBlendPixelGray[kKLBlendModeCount + 1];
extern const KLBlendFillGrayFn KLBlendFillGray[kKLBlendModeCount + 1];
extern const KLBlendPixel32Fn KLBlendPixel32[kKLBlendModeCount + 1];
extern const KLBlendRow32Fn KLBlendRow32[kKLBlendModeCount + 1];
extern const KLBlendFill32Fn KLBlendFill32[kKLBlendModeCount + 1];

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
