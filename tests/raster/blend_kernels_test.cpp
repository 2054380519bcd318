#include "raster/blend_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "raster/raster_tables.h"

namespace {

enum Mode {
  kNormal = 1, kMultiply, kScreen, kOverlay, kDarken, kLighten, kColorDodge, kColorBurn,
  kHardLight, kSoftLight, kDifference, kExclusion, kHue, kSaturation, kColor, kLuminosity
};

// ---- The compositing formulas of ISO 32000-1 (11.3), in double on the 0..1 scale ----

// c: B, G, R. The engine takes its one gray conversion, (306 R + 601 G + 117 B) / 1024, for the
// luminosity instead of 0.30, 0.59, 0.11; ClipColor scales by distances from the luminosity and
// magnifies that difference several times on dark saturated colours, so the reference uses the
// engine's weights and the comparison checks the formulas themselves.
double IsoLum(const double* c) { return (306 * c[2] + 601 * c[1] + 117 * c[0]) / 1024; }

void IsoClipColor(double* c) {
  const double l = IsoLum(c);
  const double n = std::min({c[0], c[1], c[2]});
  const double x = std::max({c[0], c[1], c[2]});
  if (n < 0) for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * l / (l - n);
  if (x > 1) for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
}

void IsoSetLum(double* c, double l) {
  const double d = l - IsoLum(c);
  for (int i = 0; i < 3; ++i) c[i] += d;
  IsoClipColor(c);
}

double IsoSat(const double* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

void IsoSetSat(double* c, double s) {
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [c](int a, int b) { return c[a] < c[b]; });
  double& lo = c[order[0]];
  double& mid = c[order[1]];
  double& hi = c[order[2]];
  if (hi > lo) {
    mid = (mid - lo) * s / (hi - lo);
    hi = s;
  } else {
    mid = hi = 0;
  }
  lo = 0;
}

double IsoSeparable(int mode, double cb, double cs) {
  switch (mode) {
    case kMultiply: return cb * cs;
    case kScreen: return cb + cs - cb * cs;
    case kOverlay: return IsoSeparable(kHardLight, cs, cb);
    case kDarken: return std::min(cb, cs);
    case kLighten: return std::max(cb, cs);
    case kColorDodge: return cs < 1 ? std::min(1.0, cb / (1 - cs)) : 1;
    case kColorBurn: return cs > 0 ? 1 - std::min(1.0, (1 - cb) / cs) : 0;
    case kHardLight: return cs <= 0.5 ? cb * 2 * cs : IsoSeparable(kScreen, cb, 2 * cs - 1);
    case kSoftLight: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case kDifference: return std::fabs(cb - cs);
    case kExclusion: return cb + cs - 2 * cb * cs;
    default: return cs;  // Normal
  }
}

void IsoBlendValues(int mode, const double* cs, const double* cb, double* out) {
  double t[3];
  switch (mode) {
    case kHue:
      std::copy(cs, cs + 3, t);
      IsoSetSat(t, IsoSat(cb));
      IsoSetLum(t, IsoLum(cb));
      break;
    case kSaturation:
      std::copy(cb, cb + 3, t);
      IsoSetSat(t, IsoSat(cs));
      IsoSetLum(t, IsoLum(cb));
      break;
    case kColor:
      std::copy(cs, cs + 3, t);
      IsoSetLum(t, IsoLum(cb));
      break;
    case kLuminosity:
      std::copy(cb, cb + 3, t);
      IsoSetLum(t, IsoLum(cs));
      break;
    default:
      for (int i = 0; i < 3; ++i) t[i] = IsoSeparable(mode, cb[i], cs[i]);
  }
  std::copy(t, t + 3, out);
}

// Source over backdrop (B, G, R, A bytes), result on the byte scale.
void IsoComposite(int mode, const uint8_t* src, const uint8_t* dst, double* out) {
  double cs[3], cb[3], bv[3];
  for (int i = 0; i < 3; ++i) {
    cs[i] = src[i] / 255.0;
    cb[i] = dst[i] / 255.0;
  }
  IsoBlendValues(mode, cs, cb, bv);
  const double as = src[3] / 255.0, ab = dst[3] / 255.0;
  const double ar = ab + as - ab * as;
  for (int i = 0; i < 3; ++i) {
    const double mixed = (1 - ab) * cs[i] + ab * bv[i];
    out[i] = ar == 0 ? src[i] : 255 * ((1 - as / ar) * cb[i] + as / ar * mixed);
  }
  out[3] = 255 * ar;
}

struct Pixel {
  uint8_t b, g, r, a;
};

Pixel RandomPixel(std::mt19937& rng, bool opaque) {
  Pixel p{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
          static_cast<uint8_t>(opaque ? 255 : 1 + rng() % 255)};
  return p;
}

uint32_t Word(Pixel p) { return p.b | p.g << 8 | p.r << 16 | static_cast<uint32_t>(p.a) << 24; }

Pixel Blend32(int mode, Pixel src, Pixel dst) {
  Pixel out;
  KLBlendPixel32[mode](&out.b, &src.b, &dst.b);
  return out;
}

// The kernels' integer arithmetic (alpha union and source share in 1/256 from the tables, the
// backdrop alpha weighting the blend value by ab / 256) stays within these many byte steps of
// the exact formulas; a wrong formula, a swapped operand or a wrong switch point misses by tens.
struct Tolerance {
  int mode;
  double opaque;   // colour bytes, opaque source over an opaque backdrop
  double partial;  // alpha-weighted colour (C * A / 255), any alphas
};
constexpr Tolerance kTolerances[] = {
    {kNormal, 0.5, 2},     {kMultiply, 1, 2},     {kScreen, 2, 2.5},      {kOverlay, 2, 2},
    {kDarken, 0.5, 1.5},   {kLighten, 1.5, 2},     {kColorDodge, 2, 2},    {kColorBurn, 2, 2},
    {kHardLight, 2, 2.5},  {kSoftLight, 2.5, 2.5}, {kDifference, 1.5, 2.5}, {kExclusion, 3, 4.5},
    {kHue, 2.5, 3},        {kSaturation, 4, 2.5}, {kColor, 2, 2.5},       {kLuminosity, 2, 2.5},
};

TEST(BlendKernels, TablesHoldSeventeenKernelsAndAClosingNull) {
  for (int i = 0; i < kKLBlendModeCount; ++i) {
    EXPECT_NE(KLBlendPixelGray[i], nullptr) << i;
    EXPECT_NE(KLBlendFillGray[i], nullptr) << i;
    EXPECT_NE(KLBlendPixel32[i], nullptr) << i;
    EXPECT_NE(KLBlendRow32[i], nullptr) << i;
    EXPECT_NE(KLBlendFill32[i], nullptr) << i;
    EXPECT_NE(KLBlendMask32[i], nullptr) << i;
    EXPECT_NE(KLBlendRowGray[i], nullptr) << i;
  }
  EXPECT_EQ(KLBlendPixelGray[17], nullptr);
  EXPECT_EQ(KLBlendFillGray[17], nullptr);
  EXPECT_EQ(KLBlendPixel32[17], nullptr);
  EXPECT_EQ(KLBlendRow32[17], nullptr);
  EXPECT_EQ(KLBlendFill32[17], nullptr);
  EXPECT_EQ(KLBlendMask32[17], nullptr);
  EXPECT_EQ(KLBlendRowGray[17], nullptr);
  // Index 0 (unset) is Normal.
  EXPECT_EQ(KLBlendPixelGray[0], KLBlendPixelGray[1]);
  EXPECT_EQ(KLBlendFillGray[0], KLBlendFillGray[1]);
  EXPECT_EQ(KLBlendPixel32[0], KLBlendPixel32[1]);
  EXPECT_EQ(KLBlendRow32[0], KLBlendRow32[1]);
  EXPECT_EQ(KLBlendFill32[0], KLBlendFill32[1]);
  EXPECT_EQ(KLBlendMask32[0], KLBlendMask32[1]);
  EXPECT_EQ(KLBlendRowGray[0], KLBlendRowGray[1]);
  EXPECT_EQ(KLBlendPixelGray[kHue], KLBlendPixelGray[kSaturation]);
  EXPECT_EQ(KLBlendFillGray[kHue], KLBlendFillGray[kSaturation]);
}

TEST(BlendKernels, EveryModeAgreesWithTheIsoFormulas) {
  std::mt19937 rng(20240915);
  for (const Tolerance& t : kTolerances) {
    double worstOpaque = 0, worstPartial = 0;
    for (int k = 0; k < 40000; ++k) {
      const bool opaque = k % 2 == 0;
      const Pixel src = RandomPixel(rng, opaque);
      const Pixel dst = RandomPixel(rng, opaque || k % 3 == 0);
      const Pixel got = Blend32(t.mode, src, dst);
      double want[4];
      IsoComposite(t.mode, &src.b, &dst.b, want);
      const uint8_t* g = &got.b;
      ASSERT_LE(std::fabs(g[3] - want[3]), 1.0) << "mode " << t.mode << " alpha";
      for (int c = 0; c < 3; ++c) {
        if (opaque) {
          worstOpaque = std::max(worstOpaque, std::fabs(g[c] - want[c]));
        } else {
          worstPartial = std::max(worstPartial, std::fabs(g[c] * g[3] - want[c] * want[3]) / 255);
        }
      }
    }
    EXPECT_LE(worstOpaque, t.opaque) << "mode " << t.mode;
    EXPECT_LE(worstPartial, t.partial) << "mode " << t.mode;
  }
}

TEST(BlendKernels, NormalShares) {
  // An opaque source replaces whatever lies below it.
  for (int ab : {1, 77, 255}) {
    const Pixel got = Blend32(kNormal, {10, 20, 30, 255}, {200, 100, 50, static_cast<uint8_t>(ab)});
    EXPECT_EQ(Word(got), Word({10, 20, 30, 255})) << ab;
  }
  // Alpha 128 over an opaque backdrop: s = 128, halfway.
  const Pixel half = Blend32(kNormal, {200, 0, 100, 128}, {100, 200, 100, 255});
  EXPECT_EQ(Word(half), Word({150, 100, 100, 255}));
}

// Blend values at the points where the formulas switch or saturate; each composite is an opaque
// source over an opaque backdrop, which gives (255 B + Cs) >> 8.
TEST(BlendKernels, SwitchPointsAndSaturation) {
  struct Case {
    int mode;
    uint8_t cs, cb, want;
  } cases[] = {
      {kMultiply, 255, 255, 255},  {kMultiply, 0, 200, 0},     {kMultiply, 200, 0, 0},
      {kColorDodge, 255, 0, 255},  // a white source dodges even black to white
      {kColorBurn, 0, 255, 0},     // a black source burns even white to black
      {kColorDodge, 128, 100, 200},  // B = floor(100 * 256 / 127) = 201
      {kColorBurn, 128, 200, 144},   // B = 255 - floor(55 * 256 / 128) = 145
      {kColorBurn, 128, 100, 0},     // 155 * 256 / 128 is above 255: B = 0
      {kOverlay, 200, 127, 199},   // product: 2 * 200 * 127 / 255 = 199
      {kOverlay, 200, 128, 200},   // screen: U[200][1] = 200
      {kHardLight, 127, 200, 198}, // product: 2 * 127 * 200 / 255 = 199
      {kHardLight, 128, 200, 200}, // screen: U[1][200] = 200
      {kDifference, 10, 250, 239},
  };
  for (const Case& c : cases) {
    const Pixel got = Blend32(c.mode, {c.cs, c.cs, c.cs, 255}, {c.cb, c.cb, c.cb, 255});
    EXPECT_EQ(got.b, c.want) << "mode " << c.mode << " cs " << int(c.cs) << " cb " << int(c.cb);
    EXPECT_EQ(got.a, 255);
  }
}

TEST(BlendKernels, SoftLightSwitchesFromPolynomialToRootAt64) {
  EXPECT_EQ(KLSoftLightSqrt[0], 0);
  EXPECT_EQ(KLSoftLightSqrt[1], 16);
  EXPECT_EQ(KLSoftLightSqrt[2], 23);
  EXPECT_EQ(KLSoftLightSqrt[3], 28);
  EXPECT_EQ(KLSoftLightSqrt[4], 32);
  EXPECT_EQ(KLSoftLightSqrt[64], 128);
  EXPECT_EQ(KLSoftLightSqrt[254], 254);
  EXPECT_EQ(KLSoftLightSqrt[255], 255);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(KLSoftLightSqrt[i], std::lround(std::sqrt(255.0 * i))) << i;
  // Cb = 63 takes the polynomial, d = ((16 * 63 - 3072) * 63 + 262144) * 63 >> 16 = 126 (the
  // table would give 127); Cb = 64 the table, d = 128. B = Cb + (255 (d - Cb)) >> 8.
  EXPECT_EQ(KLBlendSoftLight(255, 63), 125);
  EXPECT_EQ(KLBlendSoftLight(255, 64), 127);
  // A dark source darkens: Cb - (256 - 2 Cs)(256 - Cb) Cb / 65536.
  EXPECT_EQ(KLBlendSoftLight(0, 128), 64);
  EXPECT_EQ(KLBlendSoftLight(128, 77), 77);  // 2 Cs - 255 = 1: next to no change
  for (int cs = 0; cs < 256; ++cs) {
    for (int cb = 0; cb < 256; ++cb) {
      const int v = KLBlendSoftLight(cs, cb);
      ASSERT_TRUE(v >= 0 && v <= 255) << cs << "," << cb;
    }
  }
}

TEST(BlendKernels, SetSatOrdersTiesAsDocumented) {
  struct Case {
    uint8_t in[3];  // B, G, R
    int s;
    uint8_t out[3];
  } cases[] = {
      {{200, 100, 50}, 100, {100, 33, 0}},  // B largest, G middle
      {{200, 50, 100}, 100, {100, 0, 33}},  // B largest, R middle
      {{200, 50, 50}, 100, {100, 0, 0}},    // B largest, G = R: R is the middle, scaled to 0
      {{100, 100, 50}, 90, {90, 90, 0}},    // G = B above R: G largest, B middle
      {{50, 50, 100}, 90, {0, 0, 90}},      // R largest, B = G: B is the middle
      {{50, 80, 100}, 100, {0, 60, 100}},   // R largest, G middle
      {{60, 60, 60}, 77, {0, 0, 0}},        // all equal
      {{50, 100, 100}, 40, {0, 40, 40}},    // G = R above B: G largest, R middle
  };
  for (const Case& c : cases) {
    uint8_t p[3] = {c.in[0], c.in[1], c.in[2]};
    KLBlendSetSat(p, c.s);
    EXPECT_EQ(p[0], c.out[0]) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
    EXPECT_EQ(p[1], c.out[1]) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
    EXPECT_EQ(p[2], c.out[2]) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
  }
  const uint8_t px[3] = {10, 250, 40};
  EXPECT_EQ(KLBlendSat(px), 240);
  EXPECT_EQ(KLBlendLum(0, 0, 255), 76);
  EXPECT_EQ(KLBlendLum(255, 255, 255), 255);
}

TEST(BlendKernels, NonSeparableModesKeepHueAndLuminosity) {
  // A gray source has no hue: Hue turns it into a gray of the backdrop's luminosity.
  const Pixel hue = Blend32(kHue, {90, 90, 90, 255}, {40, 200, 120, 255});
  const int lum = KLBlendLum(40, 200, 120);
  EXPECT_NEAR(hue.b, lum, 1);
  EXPECT_EQ(hue.b, hue.g);
  EXPECT_EQ(hue.g, hue.r);
  // Pure red given the luminosity of white cannot stay red: it is drawn towards white, not cut
  // to a pink of another luminosity.
  const Pixel color = Blend32(kColor, {0, 0, 255, 255}, {255, 255, 255, 255});
  EXPECT_GE(color.b, 254);
  EXPECT_GE(color.g, 254);
  EXPECT_EQ(color.r, 255);
  // Luminosity of black over a saturated colour: black.
  const Pixel dark = Blend32(kLuminosity, {0, 0, 0, 255}, {255, 0, 0, 255});
  EXPECT_EQ(Word(dark), Word({0, 0, 0, 255}));
  // Saturation of a gray source removes the backdrop's colour but keeps its luminosity.
  const Pixel grey = Blend32(kSaturation, {128, 128, 128, 255}, {0, 0, 255, 255});
  EXPECT_NEAR(grey.r, KLBlendLum(0, 0, 255), 1);
  EXPECT_EQ(grey.r, grey.g);
}

// An opaque colour replaces every pixel of the run, in place or not, whatever lies there, and
// nothing past the run.
TEST(BlendKernels, OpaqueNormalFillReplacesTheRunExactly) {
  constexpr uint32_t kUntouched = 0x5A5A5A5A, kColour = 0xFF102030;
  for (const int count : {1, 7, 8, 67}) {
    std::vector<uint32_t> dst(count + 1), out(count + 1, kUntouched);
    for (int i = 0; i <= count; ++i) dst[i] = static_cast<uint32_t>(i * 0x01030507u);
    const auto* under = reinterpret_cast<const uint8_t*>(dst.data());
    KLBlendFill32[kNormal](reinterpret_cast<uint8_t*>(out.data()), kColour, under, count);
    KLBlendFill32[kNormal](reinterpret_cast<uint8_t*>(dst.data()), kColour, under, count);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(out[i], kColour) << count << " @" << i;
      ASSERT_EQ(dst[i], kColour) << count << " @" << i;
    }
    EXPECT_EQ(out[count], kUntouched) << count;
    EXPECT_EQ(dst[count], static_cast<uint32_t>(count * 0x01030507u)) << count;
  }
}

TEST(BlendKernels, ZeroAlphaRulesOfTheRowAndFillKernels) {
  constexpr uint32_t kUntouched = 0x5A5A5A5A;
  const Pixel src[3] = {{10, 20, 30, 0}, {10, 20, 30, 0}, {40, 50, 60, 128}};
  const Pixel dst[3] = {{90, 80, 70, 0}, {90, 80, 70, 200}, {90, 80, 70, 0}};
  for (int mode = 0; mode < kKLBlendModeCount; ++mode) {
    uint32_t out[3] = {kUntouched, kUntouched, kUntouched};
    KLBlendRow32[mode](reinterpret_cast<uint8_t*>(out), &src[0].b, &dst[0].b, 3);
    // Both transparent: the source pixel, never colour from an undefined share.
    EXPECT_EQ(out[0], Word(src[0])) << mode;
    // A transparent source over a visible backdrop: Normal composites (the backdrop comes
    // through), the other modes leave the pixel unwritten.
    EXPECT_EQ(out[1], mode <= kNormal ? Word(dst[1]) : kUntouched) << mode;
    // A transparent backdrop takes the source as it is.
    EXPECT_EQ(out[2], Word(src[2])) << mode;

    uint32_t fill[3] = {kUntouched, kUntouched, kUntouched};
    KLBlendFill32[mode](reinterpret_cast<uint8_t*>(fill), Word(src[2]), &dst[0].b, 3);
    EXPECT_EQ(fill[0], Word(src[2])) << mode;
    EXPECT_EQ(fill[2], Word(src[2])) << mode;
    EXPECT_EQ(fill[1], Word(Blend32(mode, src[2], dst[1]))) << mode;

    // The pixel kernel, too, gives the source over a transparent backdrop.
    EXPECT_EQ(Word(Blend32(mode, src[0], dst[0])), Word(src[0])) << mode;
  }
}

TEST(BlendKernels, GrayKernelsAlphaRulesAndUnionOrder) {
  // Normal: a transparent source returns the backdrop; the fill writes nothing at all, even
  // into an out row that is not the backdrop.
  EXPECT_EQ(KLBlendPixelGray[kNormal](200, 0, 70, 90), 90 * 256 + 70);
  uint8_t backdrop[4] = {70, 90, 10, 0};
  uint8_t out[4] = {1, 2, 3, 4};
  KLBlendFillGray[kNormal](out, 200, 0, backdrop, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  // Other modes: a transparent backdrop takes the source gray and alpha.
  KLBlendFillGray[kMultiply](out, 200, 30, backdrop, 2);
  EXPECT_EQ(out[2], 200);
  EXPECT_EQ(out[3], 30);
  // The alpha union is not symmetric (U[10][245] = 246, U[245][10] = 245). The Normal gray
  // fill looks it up backdrop first, every other kernel source first.
  ASSERT_NE(KLAlphaUnion[10][245], KLAlphaUnion[245][10]);
  const uint8_t opaqueish[2] = {100, 245};
  uint8_t filled[2];
  KLBlendFillGray[kNormal](filled, 50, 10, opaqueish, 1);
  EXPECT_EQ(filled[1], KLAlphaUnion[245][10]);
  KLBlendFillGray[kMultiply](filled, 50, 10, opaqueish, 1);
  EXPECT_EQ(filled[1], KLAlphaUnion[10][245]);
  EXPECT_EQ(KLBlendPixelGray[kNormal](50, 10, 100, 245) >> 8, KLAlphaUnion[10][245]);
  EXPECT_EQ(KLBlendPixelGray[kMultiply](50, 10, 100, 245) >> 8, KLAlphaUnion[10][245]);
  // On one channel Hue, Saturation and Color keep the backdrop, Luminosity takes the source.
  for (int mode : {kHue, kSaturation, kColor}) EXPECT_EQ(KLBlendPixelGray[mode](30, 255, 180, 255) & 0xFF, 179);
  EXPECT_EQ(KLBlendPixelGray[kLuminosity](30, 255, 180, 255) & 0xFF, 30);
}

// A row blended in place that is mostly clear source (a stamped pattern cell) skips what it
// leaves as it was, and still writes what it changes: clear source over a clear backdrop, and
// the pixels around and between the clear runs.
TEST(BlendKernels, NormalRowInPlaceOverClearSourceRuns) {
  std::mt19937 rng(11);
  constexpr int kCount = 41;
  for (int clearBackdropAt : {-1, 0, 5, 17, 40}) {
    std::vector<Pixel> src(kCount), dst(kCount);
    for (int i = 0; i < kCount; ++i) {
      src[i] = (i % 13 == 6) ? RandomPixel(rng, false) : Pixel{9, 8, 7, 0};
      dst[i] = RandomPixel(rng, false);
    }
    if (clearBackdropAt >= 0) dst[clearBackdropAt] = Pixel{1, 2, 3, 0};
    std::vector<Pixel> inPlace = dst;
    KLBlendRow32[kNormal](&inPlace[0].b, &src[0].b, &inPlace[0].b, kCount);
    for (int i = 0; i < kCount; ++i)
      ASSERT_EQ(Word(inPlace[i]), Word(Blend32(kNormal, src[i], dst[i]))) << clearBackdropAt << " @" << i;
  }
}

// Runs of opaque source pixels (a shading's layer, an image) of every length around the eight
// taken at once, between translucent and clear ones, give what the pixel kernel gives, in place
// and into another row.
TEST(BlendKernels, NormalRowOverOpaqueSourceRuns) {
  std::mt19937 rng(13);
  for (int run = 1; run <= 20; ++run) {
    const int count = 3 * run + 5;
    std::vector<Pixel> src(count), dst(count), row(count);
    for (int i = 0; i < count; ++i) {
      const bool opaque = i % (run + 2) < run;
      src[i] = opaque ? RandomPixel(rng, true) : (i % 3 ? RandomPixel(rng, false) : Pixel{4, 5, 6, 0});
      dst[i] = RandomPixel(rng, i % 7 == 0);
    }
    std::vector<Pixel> inPlace = dst;
    KLBlendRow32[kNormal](&row[0].b, &src[0].b, &dst[0].b, count);
    KLBlendRow32[kNormal](&inPlace[0].b, &src[0].b, &inPlace[0].b, count);
    for (int i = 0; i < count; ++i) {
      const uint32_t want = Word(Blend32(kNormal, src[i], dst[i]));
      ASSERT_EQ(Word(row[i]), want) << run << " @" << i;
      ASSERT_EQ(Word(inPlace[i]), want) << run << " @" << i;
    }
  }
}

// Every family computes what the pixel kernel computes: the row and fill kernels on each
// pixel, the gray kernels on gray pixels (one channel).
TEST(BlendKernels, RowFillAndGrayKernelsMatchThePixelKernel) {
  std::mt19937 rng(7);
  constexpr int kCount = 67;
  for (int mode = 0; mode < kKLBlendModeCount; ++mode) {
    std::vector<Pixel> src(kCount), dst(kCount), row(kCount), fill(kCount);
    for (int i = 0; i < kCount; ++i) {
      src[i] = RandomPixel(rng, i % 5 == 0);
      dst[i] = RandomPixel(rng, i % 4 == 0);
    }
    const Pixel colour = RandomPixel(rng, false);
    KLBlendRow32[mode](&row[0].b, &src[0].b, &dst[0].b, kCount);
    KLBlendFill32[mode](&fill[0].b, Word(colour), &dst[0].b, kCount);
    std::vector<Pixel> inPlace = dst;
    KLBlendRow32[mode](&inPlace[0].b, &src[0].b, &inPlace[0].b, kCount);
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(Word(row[i]), Word(Blend32(mode, src[i], dst[i]))) << mode << " @" << i;
      ASSERT_EQ(Word(inPlace[i]), Word(row[i])) << mode << " @" << i;
      ASSERT_EQ(Word(fill[i]), Word(Blend32(mode, colour, dst[i]))) << mode << " @" << i;
    }
    // Gray: the gray pixel kernel and the non-Normal gray fill against the 32-bit kernel on
    // equal B, G, R bytes (a gray has its own value as luminosity).
    for (int k = 0; k < 2000; ++k) {
      const uint8_t gs = rng(), as = 1 + rng() % 255, gb = rng(), ab = 1 + rng() % 255;
      const Pixel want = Blend32(mode, {gs, gs, gs, as}, {gb, gb, gb, ab});
      ASSERT_EQ(KLBlendPixelGray[mode](gs, as, gb, ab), want.a * 256 + want.b) << mode;
      if (mode > kNormal) {
        uint8_t grayOut[2];
        const uint8_t grayDst[2] = {gb, ab};
        KLBlendFillGray[mode](grayOut, gs, as, grayDst, 1);
        ASSERT_EQ(grayOut[0], want.b) << mode;
        ASSERT_EQ(grayOut[1], want.a) << mode;
      }
    }
  }
}

// Colour bytes for the grids below: both ends, the middle and a random byte in turn.
uint8_t GridByte(std::mt19937& rng, int k) {
  constexpr uint8_t kBytes[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  return k % 10 == 9 ? static_cast<uint8_t>(rng()) : kBytes[k % 10];
}

// The Normal row kernel works four pixels at once from the union and share formulas. On every
// pair of source and backdrop alphas, with colour bytes from both ends, the middle and between,
// it gives the pixel kernel's bytes, out of place and in place; rows of every length modulo
// four, some with runs of clear backdrop, some shorter than four pixels.
TEST(BlendKernels, NormalRowEqualsThePixelKernelOnEveryAlphaPair) {
  std::mt19937 rng(5);
  std::vector<Pixel> src(256), dst(256), row(256);
  for (int as = 0; as < 256; ++as) {
    for (int variant = 0; variant < 8; ++variant) {
      for (int i = 0; i < 256; ++i) {
        const int ab = variant < 6 || (i / 4) % 2 == 1 ? i : 0;
        src[i] = {GridByte(rng, i + variant), GridByte(rng, 3 * i + as), static_cast<uint8_t>(rng()),
                  static_cast<uint8_t>(as)};
        dst[i] = {GridByte(rng, 7 * i + variant + as), GridByte(rng, i + 5), static_cast<uint8_t>(rng()),
                  static_cast<uint8_t>(ab)};
      }
      const int count = 256 - variant % 4;
      KLBlendRow32[kNormal](&row[0].b, &src[0].b, &dst[0].b, count);
      std::vector<Pixel> inPlace = dst;
      KLBlendRow32[kNormal](&inPlace[0].b, &src[0].b, &inPlace[0].b, count);
      for (int i = 0; i < count; ++i) {
        const uint32_t want = Word(Blend32(kNormal, src[i], dst[i]));
        ASSERT_EQ(Word(row[i]), want) << as << " over " << int{dst[i].a} << " @" << i;
        ASSERT_EQ(Word(inPlace[i]), want) << as << " over " << int{dst[i].a} << " @" << i;
      }
    }
  }
  for (int count = 1; count < 8; ++count) {
    for (int i = 0; i < count; ++i) {
      src[i] = RandomPixel(rng, false);
      dst[i] = RandomPixel(rng, false);
    }
    std::vector<Pixel> inPlace = dst;
    KLBlendRow32[kNormal](&inPlace[0].b, &src[0].b, &inPlace[0].b, count);
    for (int i = 0; i < count; ++i) ASSERT_EQ(Word(inPlace[i]), Word(Blend32(kNormal, src[i], dst[i]))) << count;
  }
}

// The gray row kernels composite in place: a clear source pixel leaves its pixel, a clear pixel
// takes the source, the others take the gray pixel kernel. Normal works eight pixels at once:
// on every pair of source and backdrop alphas, with grays from both ends and between, and rows
// of every length modulo eight; the other modes on random pixels.
TEST(BlendKernels, GrayRowKernelsFollowThePixelKernel) {
  std::mt19937 rng(13);
  const auto want = [](int mode, const uint8_t* s, const uint8_t* d) {
    if (s[1] == 0) return d[0] | d[1] << 8;
    if (d[1] == 0) return s[0] | s[1] << 8;
    return static_cast<int>(KLBlendPixelGray[mode](s[0], s[1], d[0], d[1]));
  };
  for (int mode = 0; mode < kKLBlendModeCount; ++mode) {
    const bool normal = mode <= kNormal;
    for (int as = 0; as < 256; as += normal ? 1 : 17) {
      const int count = 256 - as % 8;
      std::vector<uint8_t> src(2 * count), dst(2 * count);
      for (int i = 0; i < count; ++i) {
        src[2 * i] = GridByte(rng, i + as);
        src[2 * i + 1] = static_cast<uint8_t>(as % 5 == 4 && i % 3 == 0 ? 0 : as);
        dst[2 * i] = GridByte(rng, 7 * i + as);
        dst[2 * i + 1] = static_cast<uint8_t>(as % 4 == 1 && (i / 8) % 2 == 0 ? 0 : i);
      }
      std::vector<uint8_t> row = dst;
      KLBlendRowGray[mode](row.data(), src.data(), count);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(row[2 * i] | row[2 * i + 1] << 8, want(mode, &src[2 * i], &dst[2 * i]))
            << mode << " " << int{src[2 * i + 1]} << " over " << int{dst[2 * i + 1]} << " @" << i;
      }
    }
  }
}

// What a mask fill gives one pixel: alpha ((m + 1) a) >> 8, nothing at 0, the colour as it is
// over a clear pixel, the pixel kernel over the others.
Pixel MaskRule(int mode, int m, uint32_t colour, Pixel dst) {
  const uint32_t as = ((m + 1u) * (colour >> 24)) >> 8;
  if (as == 0) return dst;
  const uint32_t word = (colour & 0xFFFFFF) | as << 24;
  Pixel src;
  std::memcpy(&src, &word, 4);
  return dst.a == 0 ? src : Blend32(mode, src, dst);
}

// The mask kernels pass over bytes that give no alpha sixteen at a time, take four clear pixels
// at once, and blend Normal four pixels at once. Every mode gives the per-pixel rule; Normal on
// every mask byte and backdrop alpha, the others on a few backdrop alphas; runs of bytes that
// give no alpha, runs of full bytes, blocks of clear backdrop, and rows of every length modulo
// sixteen.
// Masks whose bytes change at every pixel over every backdrop alpha, and masks of runs of one
// byte (19 long, so that many blocks of sixteen lie inside one) over opaque pixels among which
// lie pixels of every alpha.
TEST(BlendKernels, MaskKernelsFollowThePixelRule) {
  std::mt19937 rng(9);
  constexpr int kLead = 21;  // mask bytes of no alpha before the grid
  for (int mode = 0; mode < kKLBlendModeCount; ++mode) {
    const bool normal = mode <= kNormal;
    for (const uint32_t alpha : {1u, 2u, 3u, 64u, 127u, 128u, 200u, 254u, 255u}) {
      for (int ab = 0; ab < 256; ab += normal ? 1 : 51) {
        for (const bool runs : {false, true}) {
          const int count = kLead + 256 - (ab % 16);
          std::vector<uint8_t> mask(count, 0);
          std::vector<Pixel> dst(count), row;
          for (int i = 0; i < count; ++i) {
            if (i >= kLead)
              mask[i] = static_cast<uint8_t>(runs ? (i - kLead) / 19 * 97
                                             : ab % 2 == 0 && i < kLead + 8 ? 255 : (i - kLead) * 167);
            // Under runs, opaque pixels with one of alpha ab now and then.
            const bool clear = ab % 3 == 1 && (i / 4) % 3 == 0;
            const bool opaque = runs && i % 23 != 0;
            dst[i] = {GridByte(rng, i + ab), static_cast<uint8_t>(rng()), GridByte(rng, 3 * i),
                      static_cast<uint8_t>(opaque ? 255 : clear ? 0 : ab)};
          }
          const uint32_t colour = alpha << 24 | GridByte(rng, ab) << 16 | static_cast<uint32_t>(rng() & 0xFF) << 8 |
                                  GridByte(rng, ab + 4);
          row = dst;
          KLBlendMask32[mode](&row[0].b, mask.data(), colour, count);
          for (int i = 0; i < count; ++i) {
            ASSERT_EQ(Word(row[i]), Word(MaskRule(mode, mask[i], colour, dst[i])))
                << mode << " alpha " << alpha << " mask " << int{mask[i]} << " over " << int{dst[i].a};
          }
        }
      }
    }
  }
}

TEST(BlendKernels, SelectingABlendSetsEveryKernelOfTheIndex) {
  CKLBlendState state;
  KLSelectBlend(&state, 0);
  EXPECT_EQ(state.mode, 0);
  EXPECT_EQ(state.row32, KLBlendRow32[kNormal]);
  KLSelectBlend(&state, kDarken);
  EXPECT_EQ(state.mode, kDarken);
  EXPECT_EQ(state.pixelGray, KLBlendPixelGray[kDarken]);
  EXPECT_EQ(state.pixel32, KLBlendPixel32[kDarken]);
  EXPECT_EQ(state.row32, KLBlendRow32[kDarken]);
  EXPECT_EQ(state.fill32, KLBlendFill32[kDarken]);
  EXPECT_EQ(state.mask32, KLBlendMask32[kDarken]);
  EXPECT_EQ(state.rowGray, KLBlendRowGray[kDarken]);
  EXPECT_EQ(state.fillGray, KLBlendFillGray[kDarken]);
  KLSelectBlend(&state, 17);
  KLSelectBlend(&state, -1);
  EXPECT_EQ(state.mode, kDarken);
  EXPECT_EQ(state.fill32, KLBlendFill32[kDarken]);
}

}  // namespace
