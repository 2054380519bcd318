// Blend kernels: a row of 32-bit source pixels over a row of backdrop pixels, and one colour
// over a row, per blend mode, in pixels per second; a plain copy of the same bytes is the
// ceiling a kernel could reach.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "raster/blend_kernels.h"

namespace {

constexpr int kRowPixels = 2048;

// Half-transparent page content: a third of the source pixels opaque, a tenth clear, the rest
// partial; the backdrop mostly opaque, as on a page.
struct Rows {
  std::vector<uint8_t> src, dst, out;
  Rows() : src(kRowPixels * 4), dst(kRowPixels * 4), out(kRowPixels * 4) {
    std::mt19937 rng(11);
    for (int i = 0; i < kRowPixels; ++i) {
      for (int c = 0; c < 3; ++c) {
        src[4 * i + c] = static_cast<uint8_t>(rng());
        dst[4 * i + c] = static_cast<uint8_t>(rng());
      }
      const unsigned r = rng() % 10;
      src[4 * i + 3] = r < 3 ? 255 : (r == 3 ? 0 : static_cast<uint8_t>(1 + rng() % 254));
      dst[4 * i + 3] = rng() % 8 == 0 ? static_cast<uint8_t>(rng()) : 255;
    }
  }
};

void BM_BlendRow32(benchmark::State& state) {
  Rows rows;
  const KLBlendRow32Fn kernel = KLBlendRow32[state.range(0)];
  for (auto _ : state) {
    kernel(rows.out.data(), rows.src.data(), rows.dst.data(), kRowPixels);
    benchmark::DoNotOptimize(rows.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRowPixels);
}
BENCHMARK(BM_BlendRow32)->DenseRange(1, 16);

void BM_BlendFill32(benchmark::State& state) {
  Rows rows;
  const KLBlendFill32Fn kernel = KLBlendFill32[state.range(0)];
  const uint32_t colour = 0x9A3060C0;  // alpha 0x9A: every pixel composites
  for (auto _ : state) {
    kernel(rows.out.data(), colour, rows.dst.data(), kRowPixels);
    benchmark::DoNotOptimize(rows.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRowPixels);
}
BENCHMARK(BM_BlendFill32)->DenseRange(1, 16);

void BM_BlendFillGray(benchmark::State& state) {
  Rows rows;
  const KLBlendFillGrayFn kernel = KLBlendFillGray[state.range(0)];
  for (auto _ : state) {
    kernel(rows.out.data(), 0x60, 0x9A, rows.dst.data(), kRowPixels);
    benchmark::DoNotOptimize(rows.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRowPixels);
}
BENCHMARK(BM_BlendFillGray)->Arg(1)->Arg(2)->Arg(10)->Arg(16);

// The ceiling: copying the source row over the output row.
void BM_BlendRowCeilingMemcpy(benchmark::State& state) {
  Rows rows;
  for (auto _ : state) {
    std::memcpy(rows.out.data(), rows.src.data(), kRowPixels * 4);
    benchmark::DoNotOptimize(rows.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRowPixels);
}
BENCHMARK(BM_BlendRowCeilingMemcpy);

}  // namespace
