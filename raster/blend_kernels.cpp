#include "raster/blend_kernels.h"

#include <array>
#include <cstring>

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

inline int MixNormal(int cs, int cb, int s) { return (cb * 256 + (cs - cb) * s) >> 8; }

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

// Normal over a backdrop pixel of any alpha; a transparent backdrop takes the source as it is,
// so no colour comes from the undefined share of two transparent pixels.
inline void NormalPixel(uint8_t* out, const uint8_t* src, const uint8_t* dst, const Tables& t) {
  const int as = src[3], ab = dst[3];
  if (ab == 0 || as == 255) {
    Store32(out, Load32(src));
    return;
  }
  const int ar = t.u[as][ab];
  const int s = t.d[as][ar];
  const int b = MixNormal(src[0], dst[0], s);
  const int g = MixNormal(src[1], dst[1], s);
  const int r = MixNormal(src[2], dst[2], s);
  Store32(out, static_cast<uint32_t>(b | g << 8 | r << 16 | ar << 24));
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

// Pixels from the start of a row written in place that leave it as it is: clear source over a
// backdrop that is not clear, four at a time. A stamped pattern cell is mostly such pixels.
int UnchangedPixels(const uint8_t* src, const uint8_t* dst, int count) {
  int i = 0;
#ifdef __SSE2__
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i)), alpha);
    const __m128i d = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i)), alpha);
    const int clearSource = _mm_movemask_epi8(_mm_cmpeq_epi32(s, zero));
    const int clearBackdrop = _mm_movemask_epi8(_mm_cmpeq_epi32(d, zero));
    if (clearSource != 0xFFFF || clearBackdrop != 0) break;
  }
#endif
  return i;
}

// Opaque pixels from the start of a source row, eight at a time, then one by one.
int OpaquePixels(const uint8_t* src, int count) {
  int n = 0;
  while (n + 8 <= count && KLOpaqueRun8(src + 4 * n)) n += 8;
  while (n < count && src[4 * n + 3] == 255) ++n;
  return n;
}

void NormalRow32(uint8_t* out, const uint8_t* src, const uint8_t* dst, int count) {
  const Tables t;
  for (int i = 0; i < count; ++i, out += 4, src += 4, dst += 4) {
    if (out == dst && src[3] == 0) {
      const int skip = UnchangedPixels(src, dst, count - i);
      if (skip > 0) {
        i += skip - 1;
        out += 4 * (skip - 1);
        src += 4 * (skip - 1);
        dst += 4 * (skip - 1);
        continue;
      }
    }
    const int as = src[3];
    if (as == 255) {
      // An opaque run (a shading's, an image's) replaces the backdrop whole.
      const int run = OpaquePixels(src, count - i);
      std::memmove(out, src, 4 * static_cast<size_t>(run));
      i += run - 1;
      out += 4 * (run - 1);
      src += 4 * (run - 1);
      dst += 4 * (run - 1);
    } else if (as == 0) {
      if (dst[3] == 0) {
        Store32(out, Load32(src));
      } else if (out != dst) {
        Store32(out, Load32(dst));
      }
    } else {
      NormalPixel(out, src, dst, t);
    }
  }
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
    const int b = MixNormal(cb, d[0], s), g = MixNormal(cg, d[1], s), r = MixNormal(cr, d[2], s);
    Store32(out + 4 * i, static_cast<uint32_t>(b | g << 8 | r << 16 | alpha << 24));
  }
}

void NormalFill32(uint8_t* out, uint32_t colour, const uint8_t* dst, int count) {
  const int as = static_cast<int>(colour >> 24);
  if (as == 255) {
    for (int i = 0; i < count; ++i) Store32(out + 4 * i, colour);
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
    const int b = MixNormal(cb, dst[0], s);
    const int g = MixNormal(cg, dst[1], s);
    const int r = MixNormal(cr, dst[2], s);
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

// ---- Gray kernels: bytes gray, alpha; the word alpha * 256 + gray ----

inline uint16_t GrayWord(int gray, int alpha) { return static_cast<uint16_t>(alpha << 8 | gray); }

uint16_t NormalPixelGray(uint8_t cs, uint8_t as, uint8_t cb, uint8_t ab) {
  if (as == 0) return GrayWord(cb, ab);
  if (ab == 0) return GrayWord(cs, as);
  const Tables t;
  const int ar = t.u[as][ab];
  return GrayWord(MixNormal(cs, cb, t.d[as][ar]), ar);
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
    out[0] = static_cast<uint8_t>(MixNormal(cs, cb, shareRow[ar]));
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

void KLSelectBlend(CKLBlendState* state, int32_t index) {
  if (index < 0 || index >= kKLBlendModeCount) return;
  state->mode = index;
  state->pixelGray = KLBlendPixelGray[index];
  state->pixel32 = KLBlendPixel32[index];
  state->row32 = KLBlendRow32[index];
  state->fill32 = KLBlendFill32[index];
  state->fillGray = KLBlendFillGray[index];
}
