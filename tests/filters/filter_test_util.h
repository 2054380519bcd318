// Helpers shared by the filter tests: running a stage over memory and reference encoders.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/pdf_stream.h"
#include "filters/stage_factory.h"
#include "tests/filters/lzw_encoder.h"
#include "tests/support/test_support.h"

namespace kltest {

using Bytes = std::vector<uint8_t>;

// Equality of two byte vectors, reporting the sizes and the first difference.
inline ::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads a stage to its end in reads of `chunk` bytes, then destroys it.
inline Bytes Drain(CPDFStream* stage, int32_t chunk = 65536) {
  Bytes out;
  if (!stage) return out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  for (;;) {
    int32_t n = stage->ReadBytes(buf.data(), chunk);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  delete stage;
  return out;
}

// Decodes `in` through one stage of `type`, the input left with the caller.
inline Bytes Decode(int type, Bytes in, const KLFilterParams& params = {}, int32_t chunk = 65536) {
  CPDFStream* stage = KLCreateStage(type, in.data(), static_cast<int64_t>(in.size()), true, params);
  return Drain(stage, chunk);
}

// Deterministic pseudo-random bytes with some repetition, so that they compress.
inline Bytes SampleData(size_t n, uint32_t seed = 1) {
  Bytes out(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (x >> 24) % 5 == 0 ? static_cast<uint8_t>(x >> 16) : static_cast<uint8_t>('a' + i % 7);
  }
  return out;
}

}  // namespace kltest
