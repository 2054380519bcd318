// Helpers shared by the filter tests: running a stage over memory and reference encoders.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/pdf_stream.h"
#include "filters/stage_factory.h"

namespace kltest {

using Bytes = std::vector<uint8_t>;

// Equality of two byte vectors, reporting the sizes and the first difference.
inline ::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << i;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads a stage to its end in reads of `chunk` bytes, then destroys it.
inline Bytes Drain(CPDFStream* stage, int32_t chunk = 65536) {
  Bytes out;
  if (!stage) return out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  for (;;) {
    int32_t n = stage->pfnRead(stage, buf.data(), chunk);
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

inline Bytes Deflate(const Bytes& in, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK) return {};
  out.resize(size);
  return out;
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

// PDF LZW encoder: MSB-first codes of 9 to 12 bits, a clear code first and whenever the table
// is full, the end code last.
inline Bytes LzwEncode(const Bytes& in, int earlyChange) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  int width = 9;
  auto emit = [&](int code) {
    acc = (acc << width) | static_cast<uint32_t>(code);
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
    acc &= (1u << bits) - 1;
  };
  std::vector<int> table(4096 * 256, -1);  // (prefix, byte) -> code
  int next = 258;
  // Every emitted code makes an entry; the decoder adds it one code later, so the width for the
  // following code follows the count before this entry.
  auto emitCode = [&](int code) {
    emit(code);
    ++next;
    int d = next - 1 + earlyChange;
    if (d == 512) width = 10;
    if (d == 1024) width = 11;
    if (d == 2048) width = 12;
  };
  emit(256);
  int w = -1;
  for (uint8_t c : in) {
    if (w < 0) {
      w = c;
      continue;
    }
    int& slot = table[static_cast<size_t>(w) * 256 + c];
    if (slot >= 0) {
      w = slot;
      continue;
    }
    slot = next;
    emitCode(w);
    if (next >= 4094) {
      emit(256);
      std::fill(table.begin(), table.end(), -1);
      next = 258;
      width = 9;
    }
    w = c;
  }
  if (w >= 0) emitCode(w);
  emit(257);
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

}  // namespace kltest
