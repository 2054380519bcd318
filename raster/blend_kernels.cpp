#include "raster/blend_kernels.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "core/memory.h"
#include "raster/raster_tables.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int IntSqrtRounded(int v) {
  int r = 0;
  while ((r + 1) * (r + 1) <= v) ++r;
  return v - r * r > r ? r + 1 : r;  // (r + 1/2)^2 = r^2 + r + 1/4
}

constexpr std::array<uint8_t, 256> MakeSoftLightSqrt() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(IntSqrtRounded(255 * i));
  return t;
}

inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The two compositing tables, read into locals once per call: stores through the out row may
// alias any global, so the compiler would otherwise reload the table pointers per pixel.
struct Tables {
  const uint8_t (*u)[256] = KLAlphaUnion;
  const uint16_t (*d)[256] = KLAlphaDivide;
};

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// ---- Blend values of the separable modes, one channel: B(Cb, Cs) ----

struct Multiply {
  static int Value(int cs, int cb, const Tables&) { return KLDivRound255(cs * cb); }  // white over white stays white
};
struct Screen {
  static int Value(int cs, int cb, const Tables& t) { return t.u[cs][cb]; }
};
struct Overlay {
  static int Value(int cs, int cb, const Tables& t) { return cb < 128 ? 2 * cs * cb / 255 : t.u[cs][2 * cb - 255]; }
};
struct Darken {
  static int Value(int cs, int cb, const Tables&) { return Min(cs, cb); }
};
struct Lighten {
  static int Value(int cs, int cb, const Tables&) { return Max(cs, cb); }
};
struct ColorDodge {
  static int Value(int cs, int cb, const Tables& t) { return cs == 255 ? 255 : Min(255, t.d[cb][255 - cs]); }
};
struct ColorBurn {
  static int Value(int cs, int cb, const Tables& t) {
    if (cs == 0) return 0;
    const int q = t.d[255 - cb][cs];
    return q < 255 ? 255 - q : 0;
  }
};
struct HardLight {
  static int Value(int cs, int cb, const Tables& t) { return cs < 128 ? 2 * cs * cb / 255 : t.u[2 * cs - 255][cb]; }
};
struct SoftLight {
  static int Value(int cs, int cb, const Tables&) { return KLBlendSoftLight(cs, cb); }
};
struct Difference {
  static int Value(int cs, int cb, const Tables&) { return cs > cb ? cs - cb : cb - cs; }
};
struct Exclusion {
  static int Value(int cs, int cb, const Tables&) { return cb + cs - ((cb * cs) >> 7); }
};

// A separable mode over the three colour bytes.
template <class Mode>
struct Separable {
  using Channel = Mode;
  static void Values(const uint8_t* src, const uint8_t* dst, int* bv, const Tables& t) {
    bv[0] = Mode::Value(src[0], dst[0], t);
    bv[1] = Mode::Value(src[1], dst[1], t);
    bv[2] = Mode::Value(src[2], dst[2], t);
  }
};

// ---- The non-separable modes ----

// Luminosity in 1/1024 of a byte step, unrounded.
inline int Lum1024(int b, int g, int r) { return 306 * r + 601 * g + 117 * b; }

// Gives the colour t (B, G, R bytes) the luminosity of the pixel `lumOf`. A colour that leaves
// the byte range on the way is drawn back towards that luminosity, keeping its hue, rather than
// cut channel by channel (which would change both hue and luminosity). Worked in 1/1024 steps:
// the scaling back magnifies any rounding of the luminosity, most on dark or light colours.
void SetLum(int tb, int tg, int tr, const uint8_t* lumOf, int* bv) {
  constexpr int kTop = 255 * 1024;
  const int l = Lum1024(lumOf[0], lumOf[1], lumOf[2]);
  const int shift = l - Lum1024(tb, tg, tr);
  int c[3] = {tb * 1024 + shift, tg * 1024 + shift, tr * 1024 + shift};
  const int n = Min(c[0], Min(c[1], c[2]));
  const int x = Max(c[0], Max(c[1], c[2]));
  if (n < 0) {
    for (int& v : c) v = l + static_cast<int>(int64_t{v - l} * l / (l - n));  // l >= 0 > n
  }
  if (x > kTop) {
    for (int& v : c) v = l + static_cast<int>(int64_t{v - l} * (kTop - l) / (x - l));  // x > kTop >= l
  }
  for (int i = 0; i < 3; ++i) bv[i] = Clamp255((c[i] + 512) >> 10);
}

struct Hue {
  static void Values(const uint8_t* src, const uint8_t* dst, int* bv, const Tables&) {
    uint8_t t[3] = {src[0], src[1], src[2]};
    KLBlendSetSat(t, KLBlendSat(dst));
    SetLum(t[0], t[1], t[2], dst, bv);
  }
};
struct Saturation {
  static void Values(const uint8_t* src, const uint8_t* dst, int* bv, const Tables&) {
    uint8_t t[3] = {dst[0], dst[1], dst[2]};
    KLBlendSetSat(t, KLBlendSat(src));
    SetLum(t[0], t[1], t[2], dst, bv);
  }
};
struct Color {
  static void Values(const uint8_t* src, const uint8_t* dst, int* bv, const Tables&) { SetLum(src[0], src[1], src[2], dst, bv); }
};
struct Luminosity {
  static void Values(const uint8_t* src, const uint8_t* dst, int* bv, const Tables&) { SetLum(dst[0], dst[1], dst[2], src, bv); }
};

// On one gray channel the non-separable modes keep the backdrop (Hue, Saturation, Color) or take
// the source (Luminosity).
struct GrayKeepBackdrop {
  static int Value(int, int cb, const Tables&) { return cb; }
};
struct GrayTakeSource {
  static int Value(int cs, int, const Tables&) { return cs; }
};

// ---- Mixing ----

// The blend value weighted by ab / 256, the plain source by (256 - ab) / 256, and the result by
// the source's share s / 256 over the backdrop. Never above 255 * 65536.
struct BlendMix {
  int keep;        // 65536 - 256 s
  int withBlend;   // s * ab
  int withSource;  // s * (256 - ab)
  BlendMix(int s, int ab) : keep(65536 - 256 * s), withBlend(s * ab), withSource(s * (256 - ab)) {}
  int operator()(int cs, int cb, int bv) const { return (cb * keep + withBlend * bv + withSource * cs) >> 16; }
};

// ---- 32-bit kernels ----

inline void NormalPixel(uint8_t* out, const uint8_t* src, const uint8_t* dst, const Tables& t) {
  KLNormalPixel(out, src, dst, t.u, t.d);
}

// A mode other than Normal over a backdrop pixel whose alpha is not 0.
template <class Blend>
inline void BlendPixel(uint8_t* out, const uint8_t* src, const uint8_t* dst, const Tables& t) {
  const int as = src[3], ab = dst[3];
  const int ar = t.u[as][ab];
  const int s = t.d[as][ar];
  int bv[3];
  Blend::Values(src, dst, bv, t);
  const BlendMix mix(s, ab);
  const int b = mix(src[0], dst[0], bv[0]);
  const int g = mix(src[1], dst[1], bv[1]);
  const int r = mix(src[2], dst[2], bv[2]);
  Store32(out, static_cast<uint32_t>(b | g << 8 | r << 16 | ar << 24));
}

void NormalPixel32(uint8_t* out, const uint8_t* src, const uint8_t* dst) { NormalPixel(out, src, dst, Tables()); }

#ifdef __SSE2__
inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline bool AllLanes(__m128i mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// The union alpha ar = as + ab - ((as (ab + 1)) >> 8) and the source's share floor(256 as / ar)
// of four pixels, one a 32-bit lane: the tables' own formulas. The share's quotient is at most
// 256 over a divisor below 256, so its single precision rounding never crosses a whole number
// and truncating gives the floor. Where ar is 0 (both alphas 0) the share is 0.
inline __m128i NormalShare(__m128i as, __m128i ab, __m128i& ar) {
  const __m128i one = _mm_set1_epi32(1);
  // Products below 2^16 on lanes whose upper halves are 0: a 16-bit multiply is exact.
  const __m128i product = _mm_mullo_epi16(as, _mm_add_epi32(ab, one));
  ar = _mm_sub_epi32(_mm_add_epi32(as, ab), _mm_srli_epi32(product, 8));
  const __m128 divisor = _mm_cvtepi32_ps(_mm_max_epi16(ar, one));
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(as, 8)), divisor));
}

// Normal on four pixels at once, source words over backdrop words, as NormalPixel computes each.
inline __m128i NormalFour(__m128i src, __m128i dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab = _mm_srli_epi32(dst, 24);
  __m128i ar;
  const __m128i share = NormalShare(_mm_srli_epi32(src, 24), ab, ar);
  // s and 256 - s on each 16-bit lane of a pixel: c s + b (256 - s) is KLMixNormal's sum, below 2^16.
  const __m128i share2 = _mm_or_si128(share, _mm_slli_epi32(share, 16));
  const __m128i keep2 = _mm_sub_epi16(_mm_set1_epi16(256), share2);
  const auto mix = [](__m128i c, __m128i b, __m128i s, __m128i k) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(c, s), _mm_mullo_epi16(b, k)), 8);
  };
  const __m128i low = mix(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero),
                          _mm_unpacklo_epi32(share2, share2), _mm_unpacklo_epi32(keep2, keep2));
  const __m128i high = mix(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero),
                           _mm_unpackhi_epi32(share2, share2), _mm_unpackhi_epi32(keep2, keep2));
  const __m128i mixed = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(0x00FFFFFF)),
                                     _mm_slli_epi32(ar, 24));
  return Select(_mm_cmpeq_epi32(ab, zero), src, mixed);
}

// Normal on four gray pixels, each the word alpha * 256 + gray in a 32-bit lane, as
// NormalPixelGray computes them over a backdrop that is not clear; a clear one takes the source.
inline __m128i NormalGrayFour(__m128i src, __m128i dst) {
  const __m128i ab = _mm_srli_epi32(dst, 8);
  __m128i ar;
  const __m128i share = NormalShare(_mm_srli_epi32(src, 8), ab, ar);
  const __m128i grayByte = _mm_set1_epi32(0xFF);
  const __m128i keep = _mm_sub_epi32(_mm_set1_epi32(256), share);
  const __m128i sum = _mm_add_epi32(_mm_mullo_epi16(_mm_and_si128(src, grayByte), share),
                                    _mm_mullo_epi16(_mm_and_si128(dst, grayByte), keep));
  const __m128i mixed = _mm_or_si128(_mm_srli_epi32(sum, 8), _mm_slli_epi32(ar, 8));
  return Select(_mm_cmpeq_epi32(ab, _mm_setzero_si128()), src, mixed);
}
#endif

void NormalRow32(uint8_t* out, const uint8_t* src, const uint8_t* dst, int count) {
  int i = 0;
#ifdef __SSE2__
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i s = Load128(src + 4 * i);
    const __m128i d = Load128(dst + 4 * i);
    const __m128i sourceAlpha = _mm_and_si128(s, alphaBits);
    const __m128i clearBackdrop = _mm_cmpeq_epi32(_mm_and_si128(d, alphaBits), zero);
    // Clear source over pixels that are not clear, written in place, changes nothing: a
    // stamped pattern cell is mostly such pixels.
    if (out == dst && AllLanes(_mm_cmpeq_epi32(sourceAlpha, zero)) && _mm_movemask_epi8(clearBackdrop) == 0) continue;
    if (AllLanes(_mm_or_si128(_mm_cmpeq_epi32(sourceAlpha, alphaBits), clearBackdrop))) {
      Store128(out + 4 * i, s);  // opaque source, or clear backdrop: the source as it is
      continue;
    }
    Store128(out + 4 * i, NormalFour(s, d));
  }
#endif
  const Tables t;
  for (; i < count; ++i) NormalPixel(out + 4 * i, src + 4 * i, dst + 4 * i, t);
}

// `count` pixels of an opaque backdrop under a colour whose share is s / 256 (s at most 256):
// MixNormal on each channel, and the union alpha.
void NormalFillOpaque(uint8_t* out, uint32_t colour, int s, int alpha, const uint8_t* dst, int count) {
  const int cb = colour & 0xFF, cg = (colour >> 8) & 0xFF, cr = (colour >> 16) & 0xFF;
  int i = 0;
#ifdef __SSE2__
  // c s + d (256 - s) is MixNormal's c s + d 256 - d s, below 65536 on 16-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  const __m128i keep = _mm_set1_epi16(static_cast<int16_t>(256 - s));
  const __m128i source = _mm_setr_epi16(static_cast<int16_t>(cb * s), static_cast<int16_t>(cg * s),
                                        static_cast<int16_t>(cr * s), 0, static_cast<int16_t>(cb * s),
                                        static_cast<int16_t>(cg * s), static_cast<int16_t>(cr * s), 0);
  const __m128i alphaBits = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(alpha) << 24));
  const __m128i colourBits = _mm_set1_epi32(0x00FFFFFF);
  const auto mix = [&](__m128i d) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, keep), source), 8);
  };
  for (; i + 4 <= count; i += 4) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
    const __m128i mixed = _mm_packus_epi16(mix(_mm_unpacklo_epi8(d, zero)), mix(_mm_unpackhi_epi8(d, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                     _mm_or_si128(_mm_and_si128(mixed, colourBits), alphaBits));
  }
#endif
  for (; i < count; ++i) {
    const uint8_t* d = dst + 4 * i;
    const int b = KLMixNormal(cb, d[0], s), g = KLMixNormal(cg, d[1], s), r = KLMixNormal(cr, d[2], s);
    Store32(out + 4 * i, static_cast<uint32_t>(b | g << 8 | r << 16 | alpha << 24));
  }
}

void NormalFill32(uint8_t* out, uint32_t colour, const uint8_t* dst, int count) {
  const int as = static_cast<int>(colour >> 24);
  if (as == 255) {
    KLMemSet32(reinterpret_cast<uint32_t*>(out), colour, count);  // rows of words: aligned
    return;
  }
  const Tables t;
  const uint8_t* unionRow = t.u[as];
  const uint16_t* shareRow = t.d[as];
  const int cb = colour & 0xFF, cg = (colour >> 8) & 0xFF, cr = (colour >> 16) & 0xFF;
  // Over opaque pixels every pixel takes one share: a translucent fill over painted content
  // (a form field's highlight) mixes the run without looking the tables up per pixel.
  const int opaqueAlpha = unionRow[255];
  const int opaqueShare = shareRow[opaqueAlpha];
  for (int i = 0; i < count; ++i, out += 4, dst += 4) {
    const int ab = dst[3];
    if (ab == 0) {
      Store32(out, colour);
      continue;
    }
    if (ab == 255) {
      int run = 1;
      while (i + run < count && dst[4 * run + 3] == 255) ++run;
      NormalFillOpaque(out, colour, opaqueShare, opaqueAlpha, dst, run);
      i += run - 1;
      out += 4 * (run - 1);
      dst += 4 * (run - 1);
      continue;
    }
    const int ar = unionRow[ab];
    const int s = shareRow[ar];
    const int b = KLMixNormal(cb, dst[0], s);
    const int g = KLMixNormal(cg, dst[1], s);
    const int r = KLMixNormal(cr, dst[2], s);
    Store32(out, static_cast<uint32_t>(b | g << 8 | r << 16 | ar << 24));
  }
}

template <class Blend>
void Pixel32(uint8_t* out, const uint8_t* src, const uint8_t* dst) {
  if (dst[3] == 0) {
    Store32(out, Load32(src));
    return;
  }
  BlendPixel<Blend>(out, src, dst, Tables());
}

template <class Blend>
void Row32(uint8_t* out, const uint8_t* src, const uint8_t* dst, int count) {
  const Tables t;
  for (int i = 0; i < count; ++i, out += 4, src += 4, dst += 4) {
    if (dst[3] == 0) {
      Store32(out, Load32(src));
    } else if (src[3] != 0) {
      BlendPixel<Blend>(out, src, dst, t);
    }
  }
}

template <class Blend>
void Fill32(uint8_t* out, uint32_t colour, const uint8_t* dst, int count) {
  const Tables t;
  uint8_t src[4];
  Store32(src, colour);
  for (int i = 0; i < count; ++i, out += 4, dst += 4) {
    if (dst[3] == 0) {
      Store32(out, colour);
    } else {
      BlendPixel<Blend>(out, src, dst, t);
    }
  }
}

// ---- Mask fills: one colour, its alpha scaled per pixel by a mask byte ----

struct NormalBlend {};

template <class Blend>
inline void OverPixel(uint8_t* px, const uint8_t* src, const Tables& t) {
  if constexpr (std::is_same_v<Blend, NormalBlend>) {
    NormalPixel(px, src, px, t);
  } else {
    BlendPixel<Blend>(px, src, px, t);
  }
}

// The pixel of one mask byte m: nothing at alpha 0, the colour as it is over a clear pixel.
template <class Blend>
inline void MaskPixel(uint8_t* px, int m, uint32_t rgb, int ac, const Tables& t) {
  const int as = ((m + 1) * ac) >> 8;
  if (as == 0) return;
  const uint32_t src = rgb | static_cast<uint32_t>(as) << 24;
  if (px[3] == 0) {
    Store32(px, src);
    return;
  }
  uint8_t bytes[4];
  Store32(bytes, src);
  OverPixel<Blend>(px, bytes, t);
}

#ifdef __SSE2__
// ((m + 1) * ac) >> 8 of four mask bytes, one a 32-bit lane (ac one a lane too); the product is
// below 2^16, exact in a 16-bit multiply.
inline __m128i AlphasFour(const uint8_t* m, __m128i ac) {
  int32_t bytes;
  std::memcpy(&bytes, m, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i m32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  return _mm_srli_epi32(_mm_mullo_epi16(_mm_add_epi32(m32, _mm_set1_epi32(1)), ac), 8);
}

// Four pixels under the colour (its alpha bits 0) at alphas `as`: four clear pixels take it
// together, and so do four pixels under an opaque Normal colour; Normal blends the four at once,
// the other modes pixel by pixel.
template <class Blend>
inline void MaskFour(uint8_t* p, __m128i as, __m128i colour, const Tables& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i none = _mm_cmpeq_epi32(as, zero);
  if (AllLanes(none)) return;
  const __m128i src = _mm_or_si128(colour, _mm_slli_epi32(as, 24));
  if constexpr (std::is_same_v<Blend, NormalBlend>) {
    if (AllLanes(_mm_cmpeq_epi32(as, _mm_set1_epi32(255)))) {  // a glyph's inside: opaque covers all
      Store128(p, src);
      return;
    }
  }
  const __m128i dst = Load128(p);
  if (AllLanes(_mm_cmpeq_epi32(_mm_srli_epi32(dst, 24), zero))) {
    Store128(p, Select(none, dst, src));
  } else if constexpr (std::is_same_v<Blend, NormalBlend>) {
    Store128(p, Select(none, dst, NormalFour(src, dst)));
  } else {
    uint8_t bytes[16];
    Store128(bytes, src);
    for (int k = 0; k < 16; k += 4) {
      if (bytes[k + 3] == 0) continue;
      if (p[k + 3] == 0) {
        Store32(p + k, Load32(bytes + k));
      } else {
        BlendPixel<Blend>(p + k, bytes + k, p + k, t);
      }
    }
  }
}
#endif

template <class Blend>
void Mask32(uint8_t* row, const uint8_t* mask, uint32_t colour, int count) {
  const int ac = static_cast<int>(colour >> 24);
  if (ac == 0) return;
  const uint32_t rgb = colour & 0xFFFFFF;
  const Tables t;
  int i = 0;
#ifdef __SSE2__
  // Mask bytes up to 255 / ac - 1 give alpha 0: sixteen of them are passed over at once.
  const __m128i noAlphaUpTo = _mm_set1_epi8(static_cast<char>(255 / ac - 1));
  const __m128i zero = _mm_setzero_si128();
  const __m128i colourBits = _mm_set1_epi32(static_cast<int>(rgb));
  const __m128i alpha = _mm_set1_epi32(ac);
  for (; i + 16 <= count; i += 16) {
    if (AllLanes(_mm_cmpeq_epi8(_mm_subs_epu8(Load128(mask + i), noAlphaUpTo), zero))) continue;
    for (int q = i; q < i + 16; q += 4) MaskFour<Blend>(row + 4 * q, AlphasFour(mask + q, alpha), colourBits, t);
  }
  for (; i + 4 <= count; i += 4) MaskFour<Blend>(row + 4 * i, AlphasFour(mask + i, alpha), colourBits, t);
#endif
  for (; i < count; ++i) MaskPixel<Blend>(row + 4 * i, mask[i], rgb, ac, t);
}

// ---- Gray kernels: bytes gray, alpha; the word alpha * 256 + gray ----

inline uint16_t GrayWord(int gray, int alpha) { return static_cast<uint16_t>(alpha << 8 | gray); }

uint16_t NormalPixelGray(uint8_t cs, uint8_t as, uint8_t cb, uint8_t ab) {
  if (as == 0) return GrayWord(cb, ab);
  if (ab == 0) return GrayWord(cs, as);
  const Tables t;
  const int ar = t.u[as][ab];
  return GrayWord(KLMixNormal(cs, cb, t.d[as][ar]), ar);
}

template <class Mode>
uint16_t PixelGray(uint8_t cs, uint8_t as, uint8_t cb, uint8_t ab) {
  if (ab == 0) return GrayWord(cs, as);
  const Tables t;
  const int ar = t.u[as][ab];
  const BlendMix mix(t.d[as][ar], ab);
  return GrayWord(mix(cs, cb, Mode::Value(cs, cb, t)), ar);
}

void NormalFillGray(uint8_t* out, uint8_t cs, uint8_t as, const uint8_t* dst, int count) {
  if (as == 0) return;
  const Tables t;
  const uint16_t* shareRow = t.d[as];
  for (int i = 0; i < count; ++i, out += 2, dst += 2) {
    const int cb = dst[0], ab = dst[1];
    const int ar = t.u[ab][as];  // backdrop first here
    out[0] = static_cast<uint8_t>(KLMixNormal(cs, cb, shareRow[ar]));
    out[1] = static_cast<uint8_t>(ar);
  }
}

template <class Mode>
void FillGray(uint8_t* out, uint8_t cs, uint8_t as, const uint8_t* dst, int count) {
  const Tables t;
  for (int i = 0; i < count; ++i, out += 2, dst += 2) {
    const int cb = dst[0], ab = dst[1];
    if (ab == 0) {
      out[0] = cs;
      out[1] = as;
      continue;
    }
    const int ar = t.u[as][ab];
    const BlendMix mix(t.d[as][ar], ab);
    out[0] = static_cast<uint8_t>(mix(cs, cb, Mode::Value(cs, cb, t)));
    out[1] = static_cast<uint8_t>(ar);
  }
}

// A row of gray source pixels over gray pixels in place, a pixel at a time: a clear source leaves
// its pixel as it is, a clear pixel takes the source.
template <KLBlendPixelGrayFn kPixel>
void RowGray(uint8_t* row, const uint8_t* src, int count) {
  for (int i = 0; i < count; ++i, row += 2, src += 2) {
    if (src[1] == 0) continue;
    const uint16_t word = row[1] == 0 ? GrayWord(src[0], src[1]) : kPixel(src[0], src[1], row[0], row[1]);
    row[0] = static_cast<uint8_t>(word);
    row[1] = static_cast<uint8_t>(word >> 8);
  }
}

void NormalRowGray(uint8_t* row, const uint8_t* src, int count) {
  int i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  // A pixel word of both halves sign-extended from 16 bits, so that the signed pack keeps its bits.
  const auto words = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
  for (; i + 8 <= count; i += 8) {
    const __m128i s = Load128(src + 2 * i);
    const __m128i sourceAlpha = _mm_srli_epi16(s, 8);
    const __m128i clearSource = _mm_cmpeq_epi16(sourceAlpha, zero);
    if (AllLanes(clearSource)) continue;
    const __m128i d = Load128(row + 2 * i);
    // Opaque source or clear backdrop everywhere: the source as it is, but where it is clear.
    const __m128i opaqueSource = _mm_cmpeq_epi16(sourceAlpha, _mm_set1_epi16(255));
    if (AllLanes(_mm_or_si128(opaqueSource, _mm_cmpeq_epi16(_mm_srli_epi16(d, 8), zero)))) {
      Store128(row + 2 * i, Select(clearSource, d, s));
      continue;
    }
    const __m128i low = NormalGrayFour(_mm_unpacklo_epi16(s, zero), _mm_unpacklo_epi16(d, zero));
    const __m128i high = NormalGrayFour(_mm_unpackhi_epi16(s, zero), _mm_unpackhi_epi16(d, zero));
    Store128(row + 2 * i, Select(clearSource, d, _mm_packs_epi32(words(low), words(high))));
  }
#endif
  RowGray<NormalPixelGray>(row + 2 * i, src + 2 * i, count - i);
}

}  // namespace

constinit const std::array<uint8_t, 256> KLSoftLightSqrt = MakeSoftLightSqrt();

int KLBlendSoftLight(int cs, int cb) {
  if (cs < 128) return cb - (((256 - 2 * cs) * (256 - cb) * cb) >> 16);
  const int d = cb < 64 ? (((16 * cb - 3072) * cb + 262144) * cb) >> 16 : KLSoftLightSqrt[cb];
  return cb + (((2 * cs - 255) * (d - cb)) >> 8);
}

int KLBlendSat(const uint8_t* p) {
  return Max(p[0], Max(p[1], p[2])) - Min(p[0], Min(p[1], p[2]));
}

void KLBlendSetSat(uint8_t* p, int s) {
  uint8_t& b = p[0];
  uint8_t& g = p[1];
  uint8_t& r = p[2];
  uint8_t *hi, *mid, *lo;
  if (b > r) {
    if (b > g) {
      hi = &b;
      if (g > r) {
        mid = &g;
        lo = &r;
      } else {
        mid = &r;
        lo = &g;
      }
    } else {
      hi = &g;
      mid = &b;
      lo = &r;
    }
  } else if (r > g) {
    hi = &r;
    if (b >= g) {
      mid = &b;
      lo = &g;
    } else {
      mid = &g;
      lo = &b;
    }
  } else if (g == b) {
    b = g = r = 0;  // all three equal
    return;
  } else {
    hi = &g;
    mid = &r;
    lo = &b;
  }
  const int range = *hi - *lo;
  *mid = static_cast<uint8_t>((*mid - *lo) * s / range);
  *hi = static_cast<uint8_t>(s);
  *lo = 0;
}

const KLBlendPixelGrayFn KLBlendPixelGray[kKLBlendModeCount + 1] = {
    NormalPixelGray,           NormalPixelGray,          PixelGray<Multiply>,         PixelGray<Screen>,
    PixelGray<Overlay>,        PixelGray<Darken>,        PixelGray<Lighten>,          PixelGray<ColorDodge>,
    PixelGray<ColorBurn>,      PixelGray<HardLight>,     PixelGray<SoftLight>,        PixelGray<Difference>,
    PixelGray<Exclusion>,      PixelGray<GrayKeepBackdrop>, PixelGray<GrayKeepBackdrop>, PixelGray<GrayKeepBackdrop>,
    PixelGray<GrayTakeSource>, nullptr};

const KLBlendFillGrayFn KLBlendFillGray[kKLBlendModeCount + 1] = {
    NormalFillGray,           NormalFillGray,          FillGray<Multiply>,         FillGray<Screen>,
    FillGray<Overlay>,        FillGray<Darken>,        FillGray<Lighten>,          FillGray<ColorDodge>,
    FillGray<ColorBurn>,      FillGray<HardLight>,     FillGray<SoftLight>,        FillGray<Difference>,
    FillGray<Exclusion>,      FillGray<GrayKeepBackdrop>, FillGray<GrayKeepBackdrop>, FillGray<GrayKeepBackdrop>,
    FillGray<GrayTakeSource>, nullptr};

const KLBlendPixel32Fn KLBlendPixel32[kKLBlendModeCount + 1] = {
    NormalPixel32,
    NormalPixel32,
    Pixel32<Separable<Multiply>>,
    Pixel32<Separable<Screen>>,
    Pixel32<Separable<Overlay>>,
    Pixel32<Separable<Darken>>,
    Pixel32<Separable<Lighten>>,
    Pixel32<Separable<ColorDodge>>,
    Pixel32<Separable<ColorBurn>>,
    Pixel32<Separable<HardLight>>,
    Pixel32<Separable<SoftLight>>,
    Pixel32<Separable<Difference>>,
    Pixel32<Separable<Exclusion>>,
    Pixel32<Hue>,
    Pixel32<Saturation>,
    Pixel32<Color>,
    Pixel32<Luminosity>,
    nullptr};

const KLBlendRow32Fn KLBlendRow32[kKLBlendModeCount + 1] = {
    NormalRow32,
    NormalRow32,
    Row32<Separable<Multiply>>,
    Row32<Separable<Screen>>,
    Row32<Separable<Overlay>>,
    Row32<Separable<Darken>>,
    Row32<Separable<Lighten>>,
    Row32<Separable<ColorDodge>>,
    Row32<Separable<ColorBurn>>,
    Row32<Separable<HardLight>>,
    Row32<Separable<SoftLight>>,
    Row32<Separable<Difference>>,
    Row32<Separable<Exclusion>>,
    Row32<Hue>,
    Row32<Saturation>,
    Row32<Color>,
    Row32<Luminosity>,
    nullptr};

const KLBlendRowGrayFn KLBlendRowGray[kKLBlendModeCount + 1] = {
    NormalRowGray,
    NormalRowGray,
    RowGray<PixelGray<Multiply>>,
    RowGray<PixelGray<Screen>>,
    RowGray<PixelGray<Overlay>>,
    RowGray<PixelGray<Darken>>,
    RowGray<PixelGray<Lighten>>,
    RowGray<PixelGray<ColorDodge>>,
    RowGray<PixelGray<ColorBurn>>,
    RowGray<PixelGray<HardLight>>,
    RowGray<PixelGray<SoftLight>>,
    RowGray<PixelGray<Difference>>,
    RowGray<PixelGray<Exclusion>>,
    RowGray<PixelGray<GrayKeepBackdrop>>,
    RowGray<PixelGray<GrayKeepBackdrop>>,
    RowGray<PixelGray<GrayKeepBackdrop>>,
    RowGray<PixelGray<GrayTakeSource>>,
    nullptr};

const KLBlendFill32Fn KLBlendFill32[kKLBlendModeCount + 1] = {
    NormalFill32,
    NormalFill32,
    Fill32<Separable<Multiply>>,
    Fill32<Separable<Screen>>,
    Fill32<Separable<Overlay>>,
    Fill32<Separable<Darken>>,
    Fill32<Separable<Lighten>>,
    Fill32<Separable<ColorDodge>>,
    Fill32<Separable<ColorBurn>>,
    Fill32<Separable<HardLight>>,
    Fill32<Separable<SoftLight>>,
    Fill32<Separable<Difference>>,
    Fill32<Separable<Exclusion>>,
    Fill32<Hue>,
    Fill32<Saturation>,
    Fill32<Color>,
    Fill32<Luminosity>,
    nullptr};

const KLBlendMask32Fn KLBlendMask32[kKLBlendModeCount + 1] = {
    Mask32<NormalBlend>,
    Mask32<NormalBlend>,
    Mask32<Separable<Multiply>>,
    Mask32<Separable<Screen>>,
    Mask32<Separable<Overlay>>,
    Mask32<Separable<Darken>>,
    Mask32<Separable<Lighten>>,
    Mask32<Separable<ColorDodge>>,
    Mask32<Separable<ColorBurn>>,
    Mask32<Separable<HardLight>>,
    Mask32<Separable<SoftLight>>,
    Mask32<Separable<Difference>>,
    Mask32<Separable<Exclusion>>,
    Mask32<Hue>,
    Mask32<Saturation>,
    Mask32<Color>,
    Mask32<Luminosity>,
    nullptr};

void KLSelectBlend(CKLBlendState* state, int32_t index) {
  if (index < 0 || index >= kKLBlendModeCount) return;
  state->mode = index;
  state->pixelGray = KLBlendPixelGray[index];
  state->pixel32 = KLBlendPixel32[index];
  state->row32 = KLBlendRow32[index];
  state->fill32 = KLBlendFill32[index];
  state->mask32 = KLBlendMask32[index];
  state->rowGray = KLBlendRowGray[index];
  state->fillGray = KLBlendFillGray[index];
}
