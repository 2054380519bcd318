#include "content/color_space.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_features.h"

namespace {

// Components may lie outside 0 to 255 (callers clamp first): the arithmetic is done in 64 bits
// and the low byte kept, so no value overflows.
inline uint8_t Low8(int64_t v) { return static_cast<uint8_t>(v); }

inline int64_t GrayOfRGB(int64_t r, int64_t g, int64_t b) { return (306 * r + 601 * g + 117 * b) >> 10; }

inline uint8_t GrayOfCMYK(int64_t c, int64_t m, int64_t y, int64_t k) {
  const int64_t s = ((306 * c + 601 * m + 117 * y) >> 10) + k;
  return s < 255 ? Low8(255 - s) : 0;
}

inline uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b) {
  return 0xFF000000u | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

// Every `step`-th pixel of `bytesPerPixel` bytes of the row.
template <int bytesPerPixel, int step, class Convert>
inline void ConvertRow(uint32_t* out, const uint8_t* src, int32_t length, Convert convert) {
  const int32_t pixels = length / bytesPerPixel;
  for (int32_t i = 0; i < pixels; i += step) *out++ = convert(src + i * bytesPerPixel);
}

}  // namespace

namespace kl_device_color {

// ---- DeviceGray ----

void GrayToGray(const CPDFCSBase*, const CPDFColor* color, uint8_t* gray) { *gray = Low8(color->comps[0]); }

void GrayToBGRA(const CPDFCSBase*, const CPDFColor* color, uint8_t* bgra) {
  bgra[0] = bgra[1] = bgra[2] = Low8(color->comps[0]);
  bgra[3] = 255;
}

void GrayToCMYK(const CPDFCSBase*, const CPDFColor* color, CPDFColor* cmyk) {
  const int32_t k = 255 - color->comps[0];
  cmyk->comps[0] = cmyk->comps[1] = cmyk->comps[2] = 0;
  cmyk->comps[3] = k;
}

void GrayRowToGrayAlpha(const CPDFCSBase*, uint16_t* out, const uint8_t* src, int32_t length) {
  for (int32_t i = 0; i < length; ++i) out[i] = static_cast<uint16_t>(0xFF00 | src[i]);
}

void GrayRowToBGRA(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  ConvertRow<1, 1>(out, src, length, [](const uint8_t* p) { return Pixel(p[0], p[0], p[0]); });
}
void GrayRowToBGRAHalf(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  ConvertRow<1, 2>(out, src, length, [](const uint8_t* p) { return Pixel(p[0], p[0], p[0]); });
}
void GrayRowToBGRAQuarter(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  ConvertRow<1, 4>(out, src, length, [](const uint8_t* p) { return Pixel(p[0], p[0], p[0]); });
}

// ---- DeviceRGB ----

void RGBToGray(const CPDFCSBase*, const CPDFColor* color, uint8_t* gray) {
  *gray = Low8(GrayOfRGB(color->comps[0], color->comps[1], color->comps[2]));
}

void RGBToBGRA(const CPDFCSBase*, const CPDFColor* color, uint8_t* bgra) {
  bgra[0] = Low8(color->comps[2]);
  bgra[1] = Low8(color->comps[1]);
  bgra[2] = Low8(color->comps[0]);
  bgra[3] = 255;
}

void RGBToCMYK(const CPDFCSBase*, const CPDFColor* color, CPDFColor* cmyk) {
  const int64_t c = 255 - int64_t{color->comps[0]};
  const int64_t m = 255 - int64_t{color->comps[1]};
  const int64_t y = 255 - int64_t{color->comps[2]};
  int64_t k = c < m ? c : m;
  if (y < k) k = y;
  cmyk->comps[0] = static_cast<int32_t>(c - k);
  cmyk->comps[1] = static_cast<int32_t>(m - k);
  cmyk->comps[2] = static_cast<int32_t>(y - k);
  cmyk->comps[3] = static_cast<int32_t>(k);
}

void RGBRowToGrayAlpha(const CPDFCSBase*, uint16_t* out, const uint8_t* src, int32_t length) {
  const int32_t pixels = length / 3;
  for (int32_t i = 0; i < pixels; ++i, src += 3)
    out[i] = static_cast<uint16_t>(0xFF00 | GrayOfRGB(src[0], src[1], src[2]));
}

void RGBRowToBGRA(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  ConvertRow<3, 1>(out, src, length, [](const uint8_t* p) { return Pixel(p[0], p[1], p[2]); });
}
void RGBRowToBGRAHalf(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  ConvertRow<3, 2>(out, src, length, [](const uint8_t* p) { return Pixel(p[0], p[1], p[2]); });
}
void RGBRowToBGRAQuarter(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  ConvertRow<3, 4>(out, src, length, [](const uint8_t* p) { return Pixel(p[0], p[1], p[2]); });
}

// ---- DeviceCMYK ----

// A blend of fixed colours at the sixteen corners of the CMYK cube. Each corner's weight is the
// product of its four factors (an ink full at the corner contributes its value, an empty one its
// complement; C and M against 256, Y and K against 255) shifted right by 24. Each channel sums
// the weights times its corner multipliers, shifted right by 10, plus the corners that add their
// weight whole or an eighth of it. The weights never add up past 254, so nothing wraps.
uint32_t CMYKToPixel(uint32_t c, uint32_t m, uint32_t y, uint32_t k) {
  const uint32_t c1 = c, c0 = 256 - c;
  const uint32_t m1 = m, m0 = 256 - m;
  const uint32_t y1 = y, y0 = 255 - y;
  const uint32_t k1 = k, k0 = 255 - k;
  // The products of the C and M factors and of the Y and K factors, each used by four corners.
  const uint32_t cm00 = c0 * m0, cm10 = c1 * m0, cm01 = c0 * m1, cm11 = c1 * m1;
  const uint32_t yk00 = y0 * k0, yk10 = y1 * k0, yk01 = y0 * k1, yk11 = y1 * k1;
  // Weights of the corners, named by their full inks.
  const uint32_t none = (cm00 * yk00) >> 24;
  const uint32_t wC = (cm10 * yk00) >> 24;
  const uint32_t wM = (cm01 * yk00) >> 24;
  const uint32_t wY = (cm00 * yk10) >> 24;
  const uint32_t wK = (cm00 * yk01) >> 24;
  const uint32_t wCM = (cm11 * yk00) >> 24;
  const uint32_t wCY = (cm10 * yk10) >> 24;
  const uint32_t wCK = (cm10 * yk01) >> 24;
  const uint32_t wMY = (cm01 * yk10) >> 24;
  const uint32_t wMK = (cm01 * yk01) >> 24;
  const uint32_t wYK = (cm00 * yk11) >> 24;
  const uint32_t wCMY = (cm11 * yk10) >> 24;
  const uint32_t wCYK = (cm10 * yk11) >> 24;
  const uint32_t wMYK = (cm01 * yk11) >> 24;

  const uint32_t r = ((948 * wM + 141 * wK + 185 * wCM + 952 * wMY + 145 * wMK + 111 * wYK +
                       217 * wCMY + 135 * wMYK) >> 10) + none + wY;
  const uint32_t g = ((695 * wC + 972 * wY + 197 * wCM + 667 * wCY + 60 * wCK + 112 * wMY +
                       105 * wYK + 217 * wCMY + 76 * wCYK) >> 10) + none + (wK >> 3);
  const uint32_t b = ((960 * wC + 562 * wM + 586 * wCM + 321 * wCY + 145 * wCK + 145 * wMY +
                       229 * wCMY) >> 10) + none + (wK >> 3);
  return Pixel(r, g, b);
}

void CMYKToGray(const CPDFCSBase*, const CPDFColor* color, uint8_t* gray) {
  *gray = GrayOfCMYK(color->comps[0], color->comps[1], color->comps[2], color->comps[3]);
}

void CMYKToBGRA(const CPDFCSBase*, const CPDFColor* color, uint8_t* bgra) {
  const uint32_t pixel = CMYKToPixel(static_cast<uint32_t>(color->comps[0]), static_cast<uint32_t>(color->comps[1]),
                                     static_cast<uint32_t>(color->comps[2]), static_cast<uint32_t>(color->comps[3]));
  bgra[0] = static_cast<uint8_t>(pixel);
  bgra[1] = static_cast<uint8_t>(pixel >> 8);
  bgra[2] = static_cast<uint8_t>(pixel >> 16);
  bgra[3] = 255;
}

void CMYKToCMYK(const CPDFCSBase*, const CPDFColor* color, CPDFColor* cmyk) { *cmyk = *color; }

void CMYKRowToGrayAlpha(const CPDFCSBase*, uint16_t* out, const uint8_t* src, int32_t length) {
  const int32_t pixels = length / 4;
  for (int32_t i = 0; i < pixels; ++i, src += 4)
    out[i] = static_cast<uint16_t>(0xFF00 | GrayOfCMYK(src[0], src[1], src[2], src[3]));
}

namespace {

#if defined(__x86_64__)
KL_TARGET_AVX2 inline __m256i Splat(int v) { return _mm256_set1_epi32(v); }
KL_TARGET_AVX2 inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
KL_TARGET_AVX2 inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
// A corner's weight: the product of its C and M factors and of its Y and K factors, >> 24.
KL_TARGET_AVX2 inline __m256i Weight(__m256i cm, __m256i yk) { return _mm256_srli_epi32(Mul(cm, yk), 24); }
// factor x weight summed over the terms, >> 10.
template <size_t n>
KL_TARGET_AVX2 inline __m256i Channel(const int (&factors)[n], const __m256i (&weights)[n]) {
  __m256i total = _mm256_setzero_si256();
  for (size_t t = 0; t < n; ++t) total = Add(total, Mul(Splat(factors[t]), weights[t]));
  return _mm256_srli_epi32(total, 10);
}

// CMYKToPixel of eight pixels' inks. Every product fits 32 unsigned bits (the largest,
// 256 x 256 x 255 x 255, is below 2^32), so the low half of each 32-bit product is the whole of it.
KL_TARGET_AVX2 inline __m256i CMYKPixels8(__m256i inks) {
  const __m256i byte = Splat(0xFF);
  const __m256i c1 = _mm256_and_si256(inks, byte), m1 = _mm256_and_si256(_mm256_srli_epi32(inks, 8), byte);
  const __m256i y1 = _mm256_and_si256(_mm256_srli_epi32(inks, 16), byte), k1 = _mm256_srli_epi32(inks, 24);
  const __m256i c0 = _mm256_sub_epi32(Splat(256), c1), m0 = _mm256_sub_epi32(Splat(256), m1);
  const __m256i y0 = _mm256_sub_epi32(Splat(255), y1), k0 = _mm256_sub_epi32(Splat(255), k1);
  const __m256i cm00 = Mul(c0, m0), cm10 = Mul(c1, m0), cm01 = Mul(c0, m1), cm11 = Mul(c1, m1);
  const __m256i yk00 = Mul(y0, k0), yk10 = Mul(y1, k0), yk01 = Mul(y0, k1), yk11 = Mul(y1, k1);
  const __m256i none = Weight(cm00, yk00), wC = Weight(cm10, yk00), wM = Weight(cm01, yk00);
  const __m256i wY = Weight(cm00, yk10), wK = Weight(cm00, yk01), wCM = Weight(cm11, yk00);
  const __m256i wCY = Weight(cm10, yk10), wCK = Weight(cm10, yk01), wMY = Weight(cm01, yk10);
  const __m256i wMK = Weight(cm01, yk01), wYK = Weight(cm00, yk11), wCMY = Weight(cm11, yk10);
  const __m256i wCYK = Weight(cm10, yk11), wMYK = Weight(cm01, yk11);
  const __m256i eighthK = _mm256_srli_epi32(wK, 3);
  const __m256i r = Add(Add(Channel({948, 141, 185, 952, 145, 111, 217, 135},
                                    {wM, wK, wCM, wMY, wMK, wYK, wCMY, wMYK}), none), wY);
  const __m256i g = Add(Add(Channel({695, 972, 197, 667, 60, 112, 105, 217, 76},
                                    {wC, wY, wCM, wCY, wCK, wMY, wYK, wCMY, wCYK}), none), eighthK);
  const __m256i b = Add(Add(Channel({960, 562, 586, 321, 145, 145, 229},
                                    {wC, wM, wCM, wCY, wCK, wMY, wCMY}), none), eighthK);
  const __m256i rg = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, byte), 16),
                                     _mm256_slli_epi32(_mm256_and_si256(g, byte), 8));
  return _mm256_or_si256(_mm256_or_si256(rg, _mm256_and_si256(b, byte)), Splat(static_cast<int>(0xFF000000u)));
}

// CMYKToPixel on eight pixels at a time; returns the pixels done, a multiple of eight. Images
// hold runs of one colour: eight pixels of the inks last blended take its pixel.
KL_TARGET_AVX2 int32_t CMYKRowAvx2(uint32_t* out, const uint8_t* src, int32_t pixels) {
  const __m256i lastLane = Splat(7);
  __m256i lastInks = _mm256_setzero_si256(), lastPixel = CMYKPixels8(lastInks);
  int32_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i inks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    __m256i pixel = lastPixel;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(inks, lastInks)) != -1) {
      pixel = CMYKPixels8(inks);
      lastInks = _mm256_permutevar8x32_epi32(inks, lastLane);
      lastPixel = _mm256_permutevar8x32_epi32(pixel, lastLane);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
  }
  return i;
}
#endif

// The blend costs far more than a compare, and images hold runs of one colour: a pixel equal to
// the one before takes its colour. Whole rows go eight pixels at a time where the processor has
// the 256-bit instructions.
template <int step>
void CMYKRow(uint32_t* out, const uint8_t* src, int32_t length) {
#if defined(__x86_64__)
  if (step == 1 && KLCpuHasAVX2()) {
    const int32_t done = CMYKRowAvx2(out, src, length / 4);
    out += done;
    src += 4 * done;
    length -= 4 * done;
  }
#endif
  uint32_t lastInks = 0;
  uint32_t lastPixel = CMYKToPixel(0, 0, 0, 0);
  ConvertRow<4, step>(out, src, length, [&](const uint8_t* p) {
    uint32_t inks;
    std::memcpy(&inks, p, 4);
    if (inks != lastInks) {
      lastInks = inks;
      lastPixel = CMYKToPixel(p[0], p[1], p[2], p[3]);
    }
    return lastPixel;
  });
}

}  // namespace

void CMYKRowToBGRA(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) { CMYKRow<1>(out, src, length); }
void CMYKRowToBGRAHalf(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  CMYKRow<2>(out, src, length);
}
void CMYKRowToBGRAQuarter(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length) {
  CMYKRow<4>(out, src, length);
}

}  // namespace kl_device_color

// ---- Base and initial colours ----

void CPDFCSBase::GetInitialColor(CPDFColor* color) const {
  color->comps[0] = color->comps[1] = color->comps[2] = color->comps[3] = 0;
}

void CPDFCSDeviceCMYK::GetInitialColor(CPDFColor* color) const {
  color->comps[0] = color->comps[1] = color->comps[2] = 0;
  color->comps[3] = 255;
}

// ---- Pattern ----

namespace {

inline const CPDFCSBase* Underlying(const CPDFCSBase* space) {
  return static_cast<const CPDFCSPattern*>(space)->base;
}

void PatternToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  const CPDFCSBase* base = Underlying(space);
  if (base) {
    base->ToGray(base, color, gray);
  } else {
    *gray = 0;
  }
}

void PatternToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  const CPDFCSBase* base = Underlying(space);
  if (base) {
    base->ToBGRA(base, color, bgra);
  } else {
    bgra[0] = bgra[1] = bgra[2] = bgra[3] = 0;
  }
}

void PatternToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  const CPDFCSBase* base = Underlying(space);
  if (base) {
    base->ToCMYK(base, color, cmyk);
  } else {
    cmyk->comps[0] = cmyk->comps[1] = cmyk->comps[2] = 0;
    cmyk->comps[3] = 255;
  }
}

void PatternRowToGrayAlpha(const CPDFCSBase* space, uint16_t* out, const uint8_t* src, int32_t length) {
  if (const CPDFCSBase* base = Underlying(space)) base->RowToGrayAlpha(base, out, src, length);
}

void PatternRowToBGRA(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  if (const CPDFCSBase* base = Underlying(space)) base->RowToBGRA(base, out, src, length);
}

void PatternRowToBGRAHalf(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  if (const CPDFCSBase* base = Underlying(space)) base->RowToBGRAHalf(base, out, src, length);
}

void PatternRowToBGRAQuarter(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  if (const CPDFCSBase* base = Underlying(space)) base->RowToBGRAQuarter(base, out, src, length);
}

}  // namespace

CPDFCSPattern::CPDFCSPattern(CPDFCSBase* underlying)
    : CPDFCSBase(PatternToGray, PatternToBGRA, PatternToCMYK, PatternRowToGrayAlpha, PatternRowToBGRA,
                 PatternRowToBGRAHalf, PatternRowToBGRAQuarter, 0, kPattern),
      base(underlying) {}

CPDFCSPattern::~CPDFCSPattern() { delete base; }

// ---- Shared instances ----

CPDFCSDeviceGray g_PDFCSDeviceGray;
CPDFCSDeviceRGB g_PDFCSDeviceRGB;
CPDFCSDeviceCMYK g_PDFCSDeviceCMYK;
CPDFCSPattern g_PDFCSPattern;
CPDFCSBase* const g_PDFCSCMYK = &g_PDFCSDeviceCMYK;
