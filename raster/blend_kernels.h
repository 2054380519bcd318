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

inline constexpr int kKLBlendModeCount = 17;  // indices 0..16
inline constexpr int32_t kKLBlendNormal = 1;
inline constexpr int32_t kKLBlendDarken = 5;

// One gray-and-alpha pixel: returns the word alpha * 256 + gray. Called only when both alphas
// are non-zero, except that the Normal kernel returns the backdrop for a source alpha of 0.
using KLBlendPixelGrayFn = uint16_t (*)(uint8_t srcGray, uint8_t srcAlpha, uint8_t dstGray, uint8_t dstAlpha);
// One gray and alpha over `count` gray-and-alpha pixels (bytes gray, alpha) of `dst`, written
// to `out` (which may be `dst`). Normal with a source alpha of 0 writes nothing.
using KLBlendFillGrayFn = void (*)(uint8_t* out, uint8_t srcGray, uint8_t srcAlpha, const uint8_t* dst, int count);
// One 32-bit pixel over another. Called only when both alphas are non-zero.
using KLBlendPixel32Fn = void (*)(uint8_t* out, const uint8_t* src, const uint8_t* dst);
// A row of source pixels over a row of backdrop pixels, written to `out` (which may be `dst`).
// A transparent backdrop pixel takes the source pixel as it is; outside Normal a transparent
// source pixel leaves `out` unwritten.
using KLBlendRow32Fn = void (*)(uint8_t* out, const uint8_t* src, const uint8_t* dst, int count);
// One colour (0xAARRGGBB, the bytes B, G, R, A in memory) over a row of backdrop pixels; a
// transparent backdrop pixel takes the colour as it is.
using KLBlendFill32Fn = void (*)(uint8_t* out, uint32_t colour, const uint8_t* dst, int count);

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

// The blend index of a device and the four kernels of that index; changed only as a whole.
struct CKLBlendState {
  int32_t index = 0;
  KLBlendPixelGrayFn pixelGray = KLBlendPixelGray[0];
  KLBlendPixel32Fn pixel32 = KLBlendPixel32[0];
  KLBlendRow32Fn row32 = KLBlendRow32[0];
  KLBlendFill32Fn fill32 = KLBlendFill32[0];

  // Sets the index and its four kernels. An index outside 0..16 changes nothing.
  void Select(int32_t blendIndex) {
    if (blendIndex < 0 || blendIndex >= kKLBlendModeCount) return;
    index = blendIndex;
    pixelGray = KLBlendPixelGray[blendIndex];
    pixel32 = KLBlendPixel32[blendIndex];
    row32 = KLBlendRow32[blendIndex];
    fill32 = KLBlendFill32[blendIndex];
  }
};
