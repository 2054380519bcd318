// The hot paths of the foundation: fixed-point products in a point transform, and reading a
// byte stream in the token reader's window size through its Read member.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/fixed.h"
#include "core/matrix.h"
#include "core/stream.h"

namespace {

// The fixed seed gives the same points on every call. The remainder counts 1/1024ths, and the
// shift by 16 brings it to 26 fraction bits: 1024 becomes 1 << 26, which is 1.0.
std::vector<CKLPoint> Points(size_t n) {
  std::mt19937 rng(1);
  std::vector<CKLPoint> p(n);
  for (auto& q : p) {
    q.x = static_cast<int64_t>(rng() % (2000u << 10)) << 16;  // 0 .. 2000.0
    q.y = static_cast<int64_t>(rng() % (2000u << 10)) << 16;
  }
  return p;
}

void TransformPoints(benchmark::State& state, const CKLMatrix& m) {
  auto points = Points(4096);
  for (auto _ : state) {
    for (CKLPoint& p : points) m.TransformPoint(p);
    benchmark::DoNotOptimize(points.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

void BM_TransformGeneral(benchmark::State& state) {
  // A page matrix with rotation: every point takes four products.
  TransformPoints(state, CKLMatrix{0, CKLFixed::kOne, -CKLFixed::kOne, 0, int64_t{612} << 26, 0});
}
BENCHMARK(BM_TransformGeneral);

// With both cross terms zero, each axis needs only a scale and an offset. The scale is 2 with y
// flipped, and 1584 is 2 * 792, so y = 0 goes to 1584 and y = 792 to 0.
void BM_TransformAxisAligned(benchmark::State& state) {
  TransformPoints(state, CKLMatrix{CKLFixed::kOne * 2, 0, 0, -CKLFixed::kOne * 2, 0, int64_t{1584} << 26});
}
BENCHMARK(BM_TransformAxisAligned);

void BM_StreamMemFixRead(benchmark::State& state) {
  std::vector<uint8_t> block(size_t{8} << 20, 'x');
  CKLStreamMemFix s(block.data(), static_cast<int32_t>(block.size()));
  uint8_t window[4080];
  for (auto _ : state) {
    // The last pass left the position at the end, so without this seek later passes would read
    // nothing. The 8 MiB come as 2056 full windows and one of 128 bytes.
    s.Seek(&s, CKLStream::kSeekSet, 0);
    while (s.Read(&s, window, sizeof window) > 0) benchmark::DoNotOptimize(window);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_StreamMemFixRead);

void BM_StreamMemWrite(benchmark::State& state) {
  std::vector<uint8_t> chunk(64, 'x');
  for (auto _ : state) {
    // A new stream in each pass keeps growth from empty in the measured time; 16384 chunks of 64
    // bytes make 1 MiB.
    CKLStreamMem s;
    for (int i = 0; i < 16384; ++i) s.Write(&s, chunk.data(), static_cast<uint32_t>(chunk.size()));
    benchmark::DoNotOptimize(s.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384 * 64);
}
BENCHMARK(BM_StreamMemWrite);

}  // namespace
