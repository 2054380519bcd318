// The compositing kernels a paint operation uses, chosen once per operation by blend mode.
// Pixels are byte pointers (32-bit: B, G, R, A; gray: gray, alpha); colours are 32-bit words in
// the same byte order. The out row may be the destination row.
#pragma once

#include <cstdint>

// (source gray, source alpha, destination gray, destination alpha) -> alpha << 8 | gray.
// Called only for a destination alpha that is not 0.
typedef uint16_t (*KLBlendPixelGrayFn)(uint8_t srcGray, uint8_t srcAlpha, uint8_t dstGray, uint8_t dstAlpha);
// The source pixel (its alpha the source alpha) over the destination pixel into out.
typedef void (*KLBlendPixel32Fn)(uint8_t* out, const uint8_t* src, const uint8_t* dst);
// A row of source pixels over a row of destination pixels.
typedef void (*KLBlendRow32Fn)(uint8_t* out, const uint8_t* src, const uint8_t* dst, int32_t count);
// One colour over `count` destination pixels; a destination of alpha 0 takes the colour.
typedef void (*KLBlendFill32Fn)(uint8_t* out, uint32_t colour, const uint8_t* dst, int32_t count);
// One colour over `count` pixels in place, its alpha scaled by a mask byte m per pixel to
// ((m + 1) * alpha) >> 8: a pixel whose alpha so comes to 0 is left as it is, a transparent
// pixel takes the colour at its alpha, the others blend.
typedef void (*KLBlendMask32Fn)(uint8_t* row, const uint8_t* mask, uint32_t colour, int32_t count);
// A row of gray-and-alpha source pixels over `count` pixels in place: a clear source pixel
// leaves its pixel as it is, a clear pixel takes the source pixel.
typedef void (*KLBlendRowGrayFn)(uint8_t* row, const uint8_t* src, int32_t count);
// One gray at one alpha over `count` gray-and-alpha pixels.
typedef void (*KLBlendFillGrayFn)(uint8_t* out, uint8_t gray, uint8_t alpha, const uint8_t* dst, int32_t count);

// The blend mode index (0 and 1 Normal, then the PDF blend modes in their order up to 16) and
// its kernels. Whoever changes the index sets every kernel from the tables at that index.
struct CKLBlendState {
  int32_t mode = 0;
  KLBlendPixelGrayFn pixelGray = nullptr;
  KLBlendPixel32Fn pixel32 = nullptr;
  KLBlendRow32Fn row32 = nullptr;
  KLBlendFill32Fn fill32 = nullptr;
  KLBlendMask32Fn mask32 = nullptr;
  KLBlendFillGrayFn fillGray = nullptr;  // the gray constant-fill kernel of the same index
  KLBlendRowGrayFn rowGray = nullptr;
};
