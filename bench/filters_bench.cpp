// Throughput of the hot decoder stages: Flate (beside zlib's own one-shot uncompress), Flate under
// the PNG predictor, and LZW.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "core/memory.h"
#include "filters/filter_chain.h"
#include "filters/stage_factory.h"
#include "tests/filters/lzw_encoder.h"

namespace {

// Content-stream-like text with some binary noise.
std::vector<uint8_t> Sample(size_t n) {
  // A fixed seed makes the Flate and zlib benchmarks, which each build their own sample, decode
  // the same bytes.
  std::mt19937 rng(7);
  static const char kWords[] = "BT /F1 12 Tf 72 712 Td (Hello) Tj ET q 1 0 0 1 0 0 cm Q ";
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    // About one byte in 16 is noise from a second draw. The text index follows i, so noise
    // replaces a letter without shifting the rest; the - 1 leaves out the terminating zero.
    out[i] = rng() % 16 == 0 ? static_cast<uint8_t>(rng())
                             : static_cast<uint8_t>(kWords[i % (sizeof(kWords) - 1)]);
  }
  return out;
}

// compress2 takes the capacity in size and puts the packed length there, so the buffer starts at
// the worst-case bound and is then cut to fit.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(size);
  return out;
}

// A stage is used up by reading, so each pass creates, drains and deletes its own over the same
// input, which the caller keeps. The rate counts plainSize, the decoded bytes, not the packed
// ones.
void DrainStage(benchmark::State& state, int type, std::vector<uint8_t>& input,
                const KLFilterParams& p, size_t plainSize) {
  std::vector<uint8_t> buffer(65536);
  for (auto _ : state) {
    CPDFStream* stage =
        KLCreateStage(type, input.data(), static_cast<int64_t>(input.size()), true, p);
    int64_t total = 0;
    for (int32_t n; (n = stage->pfnRead(stage, buffer.data(), 65536)) > 0;) total += n;
    benchmark::DoNotOptimize(total);
    delete stage;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plainSize));
}

void BM_FlateStage(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the sample is then built and packed only once.
  static std::vector<uint8_t> plain = Sample(16 << 20);
  static std::vector<uint8_t> packed = Deflate(plain);
  DrainStage(state, STREAM_FLATE, packed, {}, plain.size());
}
BENCHMARK(BM_FlateStage)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
  static std::vector<uint8_t> plain = Sample(16 << 20);
  static std::vector<uint8_t> packed = Deflate(plain);
  std::vector<uint8_t> out(plain.size());
  for (auto _ : state) {
    // uncompress overwrites size with the decoded length, so the capacity is set again for each
    // call.
    uLongf size = static_cast<uLongf>(out.size());
    uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

// An RGB image of 1000 columns, every row tagged Up or Paeth in turn.
void BM_FlatePngPredictor(benchmark::State& state) {
  constexpr size_t kRow = 3000, kRows = 2000;
  static std::vector<uint8_t> packed = [] {
    std::vector<uint8_t> rows = Sample((kRow + 1) * kRows);
    // Each row is 3001 bytes, a tag and then 1000 pixels of 3 bytes. Row 0 gets tag 4 (Paeth) at
    // offset 0, row 1 tag 2 (Up) at 3001.
    for (size_t r = 0; r < kRows; ++r) rows[r * (kRow + 1)] = r % 2 ? 2 : 4;
    return Deflate(rows);
  }();
  KLFilterParams p;
  // Any PNG predictor value from 10 up lets the tag of each row choose the filter, so 12 does not
  // force Up on the Paeth rows.
  p.predictor = 12;
  p.columns = 1000;
  p.colors = 3;
  DrainStage(state, STREAM_FLATE, packed, p, kRow * kRows);
}
BENCHMARK(BM_FlatePngPredictor)->Unit(benchmark::kMillisecond);

void BM_LzwStage(benchmark::State& state) {
  static std::vector<uint8_t> plain = Sample(4 << 20);
  static std::vector<uint8_t> packed = kltest::LzwEncode(plain, 1);
  DrainStage(state, STREAM_LZW, packed, {}, plain.size());
}
BENCHMARK(BM_LzwStage)->Unit(benchmark::kMillisecond);

// RunLength layers that each multiply their input by 64: the chain's stage and byte bounds keep
// the cost of any number of them at most that of decoding kMaxChainBytes.
void BM_RunLengthLayers(benchmark::State& state) {
  std::string runs;
  // A length byte of 0x81 (129) repeats the next byte 257 - 129 = 128 times, so 2 bytes become
  // 128. The output is again all 0x81, so the next layer expands it alike: 10000 bytes, 640000,
  // 40960000.
  for (int i = 0; i < 5000; ++i) runs += "\x81\x81";
  std::vector<KLFilterStep> steps(static_cast<size_t>(state.range(0)));
  for (KLFilterStep& step : steps) {
    step.name = "RunLengthDecode";
    step.nameLength = 15;
  }
  for (auto _ : state) {
    // Each pass hands KLOpenChain a fresh block from KLAlloc and does not free it here; only the
    // returned stage is deleted.
    auto* data = static_cast<uint8_t*>(KLAlloc(runs.size()));
    std::memcpy(data, runs.data(), runs.size());
    // Nothing is read from the stage, so the time is that of opening and deleting the chain.
    CPDFStream* stage = KLOpenChain(data, static_cast<int64_t>(runs.size()), steps.data(),
                                    static_cast<int32_t>(steps.size()), 0);
    benchmark::DoNotOptimize(stage);
    delete stage;
  }
}
BENCHMARK(BM_RunLengthLayers)->Arg(16)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
