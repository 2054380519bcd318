// The fill path of every page: a path fed into the rasteriser and swept into a 300 dpi Letter
// page (2550 x 3300). Reported in Mpixel/s of the page.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/path.h"
#include "raster/bitmap.h"
#include "raster/raster.h"
#include "tests/raster/raster_test_support.h"

namespace {

constexpr int kPageW = 2550;
constexpr int kPageH = 3300;

CKLFixed Px(double v) { return static_cast<int64_t>(v * CKLFixed::kOne); }

// A closed rosette of 10,000 cubic segments spread over the page.
void CurvedPath(CKLPath& p) {
  const int n = 10000;
  const double cx = kPageW / 2.0, cy = kPageH / 2.0;
  auto at = [&](double t, double& x, double& y) {
    const double r = 1150 * (0.55 + 0.45 * std::sin(37 * t));
    x = cx + r * std::cos(t);
    y = cy + r * std::sin(t) * 1.3;
  };
  double x0, y0;
  at(0, x0, y0);
  p.MoveTo(Px(x0), Px(y0));
  for (int i = 0; i < n; ++i) {
    const double t0 = 2 * M_PI * i / n, t1 = 2 * M_PI * (i + 1) / n;
    double ax, ay, bx, by, ex, ey;
    at(t0 + (t1 - t0) / 3, ax, ay);
    at(t0 + 2 * (t1 - t0) / 3, bx, by);
    at(t1, ex, ey);
    p.CurveTo(Px(ax), Px(ay), Px(bx), Px(by), Px(ex), Px(ey));
  }
  p.ClosePath();
}

// A full page of rectangles on fractional positions, as text-heavy and tabular pages have.
void RectangleSet(CKLPath& p) {
  for (int row = 0; row < 110; ++row) {
    for (int col = 0; col < 40; ++col) {
      const double x = 10 + col * 63.5, y = 10 + row * 29.9;
      p.AddRect(CKLRect{Px(x + 0.3), Px(y + 0.6), Px(x + 60.2), Px(y + 27.1)});
    }
  }
}

void Fill(benchmark::State& state, void (*build)(CKLPath&), bool mask) {
  CKLPath path;
  build(path);
  CKLRaster raster;
  CKLBmp32 page(kPageW, kPageH);
  CKLBmp8 coverage(kPageW, kPageH);
  page.ClearPixels();
  const CKLBlendState blend = kltest::NormalBlend();
  const CKLRasterFillCtx ctx{&page, nullptr, &blend, 0, 0, 0xFF336699u, kPageW};
  for (auto _ : state) {
    raster.Clear();
    raster.Begin(0, 0, kPageH);
    raster.ClipColumns(0, kPageW);
    path.FeedRasterizer(&raster);
    if (mask) {
      raster.SweepMask(&coverage);
    } else {
      raster.Fill32MT(&ctx);
    }
    benchmark::DoNotOptimize(page.pixels);
    benchmark::DoNotOptimize(coverage.pixels);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kPageW) * kPageH * 1e-6 *
                                                      static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_FillCurved10kTo32Bit(benchmark::State& state) { Fill(state, CurvedPath, false); }
void BM_FillCurved10kToMask(benchmark::State& state) { Fill(state, CurvedPath, true); }
void BM_FillRectangleSetTo32Bit(benchmark::State& state) { Fill(state, RectangleSet, false); }
void BM_FillRectangleSetToMask(benchmark::State& state) { Fill(state, RectangleSet, true); }
BENCHMARK(BM_FillCurved10kTo32Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillCurved10kToMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRectangleSetTo32Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRectangleSetToMask)->Unit(benchmark::kMillisecond);

}  // namespace
