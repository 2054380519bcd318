// Stroking: a 10,000-segment polyline over a Letter page at 300 dpi, dashed and solid, as an
// outline only and as outline plus fill through the device bitmap; dashed also with the left
// half of the page as the paint box, as the render target strokes it for a viewer's tile (the
// dashes that cannot reach it are not made).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/path.h"
#include "raster/bmp_device.h"

namespace {

constexpr double kScale = 300.0 / 72;
constexpr int kPageW = 2550;  // Letter at 300 dpi
constexpr int kPageH = 3300;

CKLFixed Fx(double v) { return static_cast<int64_t>(v * CKLFixed::kOne); }

// A wandering polyline of 10,000 segments, 4 to 20 points each, inside the page.
void Wander(CKLPath& path) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> step(4, 20), turn(-1.2, 1.2);
  double x = 306, y = 396, a = 0;
  path.MoveTo(Fx(x), Fx(y));
  for (int i = 0; i < 10000; ++i) {
    a += turn(rng);
    const double s = step(rng);
    x += s * std::cos(a);
    y += s * std::sin(a);
    if (x < 20 || x > 592) a += 3.14159, x = std::clamp(x, 20.0, 592.0);
    if (y < 20 || y > 772) a += 3.14159, y = std::clamp(y, 20.0, 772.0);
    path.LineTo(Fx(x), Fx(y));
  }
}

void Stroke(benchmark::State& state, bool dashed, bool fill, bool paintBox = false) {
  CKLPath path, outline;
  Wander(path);
  const CKLFixed dashes[2] = {Fx(6), Fx(3)};
  CKLBmpDevice device(0, 0, kPageW, kPageH);
  CKLRaster raster;
  const uint32_t colour = 0xFF204080;
  const CKLMatrix toDevice{Fx(kScale), 0, 0, Fx(-kScale), 0, Fx(kPageH)};
  const CKLRect leftHalf{0, 0, Fx(306), Fx(792)};
  int64_t elements = 0;
  for (auto _ : state) {
    if (dashed) {
      path.StrokeDashed(dashes, 2, 0, Fx(1), Fx(kScale), 1, 1, Fx(10), &outline, paintBox ? &leftHalf : nullptr);
    } else {
      path.StrokeOutline(Fx(1), Fx(kScale), 1, 1, Fx(10), &outline);
    }
    elements = outline.count;
    if (fill) {
      outline.ApplyMatrix(toDevice);
      device.fillPath(&device, &outline, &outline.box, &raster, &colour);
    }
    benchmark::DoNotOptimize(outline.elements);
  }
  state.counters["segments/s"] =
      benchmark::Counter(10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["outline elements"] = static_cast<double>(elements);
}

void BM_StrokeDashed10kOutline(benchmark::State& state) { Stroke(state, true, false); }
void BM_StrokeDashed10kFilled300dpi(benchmark::State& state) { Stroke(state, true, true); }
void BM_StrokeSolid10kOutline(benchmark::State& state) { Stroke(state, false, false); }
void BM_StrokeDashed10kHalfPageOutline(benchmark::State& state) { Stroke(state, true, false, true); }
BENCHMARK(BM_StrokeDashed10kOutline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeDashed10kHalfPageOutline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeDashed10kFilled300dpi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeSolid10kOutline)->Unit(benchmark::kMillisecond);

}  // namespace
