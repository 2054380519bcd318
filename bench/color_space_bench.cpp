// Row conversions of the colour spaces that convert through something else, in pixels per second
// (the "pixels" counter; M is Mpixel/s): Indexed
// (palette converted at load), Separation through a calculator tint transform (all 256 tints
// converted at load, beside the per-pixel evaluation that the table replaces), DeviceN through a
// calculator with its four-colour cache, and Lab; and one calculator evaluation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "content/function.h"
#include "content/derived_color_space.h"
#include "tests/core/mem_store_util.h"

namespace {

constexpr int kPixels = 1 << 20;

// A tint transform of the kind spot colours carry: tint to C, M, Y, K.
const char kTintProgram[] = "{ dup 0.84 mul exch 0 exch dup 0.44 mul exch 0.21 mul }";

std::unique_ptr<CPDFCSBase> MakeSpace(const std::string& value, const std::string& functionEntries,
                                      const std::string& program) {
  kltest::MemStore mem;
  if (!program.empty()) mem.AddStream(1, functionEntries, program);
  CPDFParser& store = mem.Open();
  CPDFObj v;
  kltest::ParseValue(v, value);
  return std::unique_ptr<CPDFCSBase>(CPDFCSBase::Create(&v, &store));
}

std::vector<uint8_t> RandomRow(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> row(n);
  for (uint8_t& b : row) b = static_cast<uint8_t>(rng());
  return row;
}

// Runs of 1 to 16 equal pixels of `n` bytes, as flat areas of an image give.
std::vector<uint8_t> RunRow(size_t pixels, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> row;
  row.reserve(pixels * n);
  while (row.size() < pixels * n) {
    uint8_t pixel[16];
    for (int k = 0; k < n; ++k) pixel[k] = static_cast<uint8_t>(rng());
    for (int run = 1 + rng() % 16; run > 0 && row.size() < pixels * n; --run) row.insert(row.end(), pixel, pixel + n);
  }
  return row;
}

void ConvertRows(benchmark::State& state, const CPDFCSBase& space, const std::vector<uint8_t>& row) {
  std::vector<uint32_t> out(kPixels);
  for (auto _ : state) {
    space.RowToBGRA(&space, out.data(), row.data(), static_cast<int32_t>(row.size()));
    benchmark::DoNotOptimize(out.data());
  }
  const double pixels = static_cast<double>(row.size() / space.components);
  state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_IndexedRow(benchmark::State& state) {
  std::string palette;
  for (int i = 0; i < 256; ++i) palette += "0123456789ABCDEF"[i % 16], palette += "0123456789ABCDEF"[(i * 7) % 16],
                                   palette += "A5B6C7";
  auto space = MakeSpace("[/Indexed /DeviceRGB 255 <" + palette + ">]", "", "");
  ConvertRows(state, *space, RandomRow(kPixels, 1));
}
BENCHMARK(BM_IndexedRow)->Unit(benchmark::kMillisecond);

void BM_SeparationCalculatorRow(benchmark::State& state) {
  auto space = MakeSpace("[/Separation /Spot /DeviceCMYK 1 0 R]",
                         "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", kTintProgram);
  ConvertRows(state, *space, RandomRow(kPixels, 2));
}
BENCHMARK(BM_SeparationCalculatorRow)->Unit(benchmark::kMillisecond);

// What the table saves: the tint transform and the alternate's conversion for every pixel.
void BM_SeparationCalculatorPerPixel(benchmark::State& state) {
  auto space = MakeSpace("[/Separation /Spot /DeviceCMYK 1 0 R]",
                         "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", kTintProgram);
  const auto* sep = static_cast<const CPDFCSSeparation*>(space.get());
  const std::vector<uint8_t> row = RandomRow(kPixels / 16, 3);
  std::vector<uint8_t> out(row.size() * 4);
  for (auto _ : state) {
    for (size_t i = 0; i < row.size(); ++i) {
      CPDFColor alt;
      sep->AlternateColor(row[i], &alt);
      sep->alternate->ToBGRA(sep->alternate, &alt, &out[i * 4]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(row.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SeparationCalculatorPerPixel)->Unit(benchmark::kMillisecond);

// Four colorants to RGB through a calculator: (1 - c)(1 - k), (1 - m)(1 - k), (1 - y)(1 - k).
// Random pixels hardly repeat; runs mostly do.

void DeviceNRow(benchmark::State& state, const std::vector<uint8_t>& row) {
  auto space = MakeSpace("[/DeviceN [/C /M /Y /K] /DeviceRGB 1 0 R]",
                         "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1]",
                         "{ 1 exch sub 3 index 1 exch sub 1 index mul 3 index 1 exch sub 2 index mul "
                         "3 index 1 exch sub 3 index mul 7 3 roll pop pop pop pop }");
  ConvertRows(state, *space, row);
}
void BM_DeviceNCalculatorRowRandom(benchmark::State& state) { DeviceNRow(state, RandomRow(kPixels * 4, 4)); }
void BM_DeviceNCalculatorRowRuns(benchmark::State& state) { DeviceNRow(state, RunRow(kPixels, 4, 5)); }
BENCHMARK(BM_DeviceNCalculatorRowRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceNCalculatorRowRuns)->Unit(benchmark::kMillisecond);

void BM_LabRow(benchmark::State& state) {
  auto space = MakeSpace("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]", "", "");
  ConvertRows(state, *space, RandomRow(kPixels * 3, 6));
}
BENCHMARK(BM_LabRow)->Unit(benchmark::kMillisecond);

void BM_CalculatorEvaluate(benchmark::State& state) {
  kltest::MemStore mem;
  mem.AddStream(1, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]", kTintProgram);
  CPDFParser& store = mem.Open();
  CPDFObj ref;
  ref.SetRef(1, 0);
  std::unique_ptr<CPDFFunction> f(CPDFFunction::Create(&ref, &store));
  CKLFixed in[CPDFFunction::kMaxInputs] = {}, out[CPDFFunction::kMaxOutputs];
  int64_t x = 0;
  for (auto _ : state) {
    in[0] = x;
    x = (x + 262144) & 0x3FFFFFF;
    f->Evaluate(in, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CalculatorEvaluate);

}  // namespace
