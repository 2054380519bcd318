// Image draws of the render targets: a 4000 x 3000 photo reduced to 1000 x 750, drawn rotated by
// 30 degrees, a 500 x 375 image magnified 8 times to 4000 x 3000, and a 1090 x 725 photo drawn a
// third larger (a page-sized picture on screen), all 32-bit; and a one-bit scan (black strokes on
// white, as 8-bit values 0 and 255) of 399 x 400 drawn at 150 dpi over a page of its size in
// points (831 x 833: bilinear, through an opaque palette or as a mask) and magnified 8 times as a
// mask (nearest). Reported in Mpixel/s of the destination.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "core/matrix.h"
#include "raster/bitmap.h"

namespace {

CKLFixed Px(double v) { return static_cast<int64_t>(v * CKLFixed::kOne); }

// Opaque smooth content with some detail, as a photo has.
void Photo(CKLBmp32& b) {
  for (int y = 0; y < b.height; ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < b.width; ++x, p += 4) {
      p[0] = static_cast<uint8_t>(x * 255 / b.width);
      p[1] = static_cast<uint8_t>(y * 255 / b.height);
      p[2] = static_cast<uint8_t>((x ^ y) & 255);
      p[3] = 255;
    }
  }
}

void Report(benchmark::State& state, const CKLBmp& dest) {
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(dest.width) * dest.height * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

enum class Kind { kScaled, kScaledMT, kAffine, kAffineZoom };

void Draw(benchmark::State& state, int sw, int sh, int dw, int dh, double angle, Kind kind) {
  CKLBmp32 src(sw, sh), dst(dw, dh);
  Photo(src);
  dst.ClearPixels();
  const double sx = static_cast<double>(dw) / sw, sy = static_cast<double>(dh) / sh;
  const double c = std::cos(angle), s = std::sin(angle);
  // Rotated about the destination's centre when an angle is given.
  const double e = dw / 2.0 - (c * sx * sw / 2 - s * sy * sh / 2), f = dh / 2.0 - (s * sx * sw / 2 + c * sy * sh / 2);
  const CKLMatrix m{Px(c * sx), Px(s * sx), Px(-s * sy), Px(c * sy), Px(e), Px(f)};
  const CKLRect rect{0, 0, Px(dw), Px(dh)};
  for (auto _ : state) {
    switch (kind) {
      case Kind::kScaled: src.DrawScaled(rect, &dst); break;
      case Kind::kScaledMT: src.DrawScaledMT(rect, &dst); break;
      case Kind::kAffine: src.DrawAffine(m, 0, 0, &dst); break;
      case Kind::kAffineZoom: src.DrawAffineZoom(m, 0, 0, &dst); break;
    }
    benchmark::DoNotOptimize(dst.pixels);
  }
  Report(state, dst);
}

// Text-like strokes: runs of black a few pixels long on most rows, white between lines of text.
void OneBitScan(CKLBmp8& b) {
  uint32_t r = 1;
  for (int y = 0; y < b.height; ++y) {
    uint8_t* p = b.Row(y);
    const bool text = (y / 12) % 2 == 0;
    for (int x = 0; x < b.width;) {
      r = r * 1103515245u + 12345u;
      const int run = 1 + static_cast<int>((r >> 16) % 9);
      const uint8_t v = text && ((r >> 26) & 1) ? 0 : 255;
      for (int k = 0; k < run && x < b.width; ++k, ++x) p[x] = v;
    }
  }
}

enum class OneBitKind { kIndexedBilinear, kMaskBilinear, kMaskNearest };

void DrawOneBit(benchmark::State& state, int dw, int dh, OneBitKind kind) {
  CKLBmp8 src(399, 400);
  OneBitScan(src);
  // The palette of a one-bit gray image: black to white.
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i * 0x010101u;
  CKLBmp32 page(dw, dh);
  CKLBmp8 mask(dw, dh);
  page.ClearPixels();
  mask.ClearPixels();
  const CKLRect rect{0, 0, Px(dw), Px(dh)};
  for (auto _ : state) {
    switch (kind) {
      case OneBitKind::kIndexedBilinear: src.DrawIndexedMT(rect, palette, &page); break;
      case OneBitKind::kMaskBilinear: src.DrawScaledMT(rect, &mask); break;
      case OneBitKind::kMaskNearest: src.DrawScaled(rect, &mask); break;
    }
    benchmark::DoNotOptimize(page.pixels);
    benchmark::DoNotOptimize(mask.pixels);
  }
  Report(state, kind == OneBitKind::kIndexedBilinear ? static_cast<const CKLBmp&>(page) : mask);
}

constexpr double k30 = M_PI / 6;

void BM_DownscaleNearest(benchmark::State& s) { Draw(s, 4000, 3000, 1000, 750, 0, Kind::kScaled); }
void BM_DownscaleBox(benchmark::State& s) { Draw(s, 4000, 3000, 1000, 750, 0, Kind::kScaledMT); }
void BM_DownscaleSmooth(benchmark::State& s) { Draw(s, 4000, 3000, 800, 600, 0, Kind::kScaledMT); }
void BM_DownscaleArea(benchmark::State& s) { Draw(s, 4000, 3000, 1000, 750, 0, Kind::kAffine); }
void BM_Rotate30Reduced(benchmark::State& s) { Draw(s, 4000, 3000, 1000, 750, k30, Kind::kAffine); }
void BM_Rotate30FullSize(benchmark::State& s) { Draw(s, 4000, 3000, 4000, 3000, k30, Kind::kAffine); }
void BM_UpscaleThirdBox(benchmark::State& s) { Draw(s, 1090, 725, 1453, 967, 0, Kind::kScaledMT); }
void BM_Upscale8Bilinear(benchmark::State& s) { Draw(s, 500, 375, 4000, 3000, 0, Kind::kScaledMT); }
void BM_Upscale8Zoom(benchmark::State& s) { Draw(s, 500, 375, 4000, 3000, 0, Kind::kAffineZoom); }
void BM_Upscale8Rotate30Zoom(benchmark::State& s) { Draw(s, 500, 375, 4000, 3000, k30, Kind::kAffineZoom); }

void BM_OneBitIndexedBilinear(benchmark::State& s) { DrawOneBit(s, 831, 833, OneBitKind::kIndexedBilinear); }
void BM_OneBitMaskBilinear(benchmark::State& s) { DrawOneBit(s, 831, 833, OneBitKind::kMaskBilinear); }
void BM_OneBitMaskNearest8x(benchmark::State& s) { DrawOneBit(s, 3192, 3200, OneBitKind::kMaskNearest); }

BENCHMARK(BM_DownscaleNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownscaleBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownscaleSmooth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownscaleArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate30Reduced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate30FullSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpscaleThirdBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upscale8Bilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upscale8Zoom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upscale8Rotate30Zoom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneBitIndexedBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneBitMaskBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneBitMaskNearest8x)->Unit(benchmark::kMillisecond);

}  // namespace
