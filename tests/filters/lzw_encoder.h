// A PDF LZW encoder, the reference for the LZW stage's tests and benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kltest {

// PDF LZW encoder: MSB-first codes of 9 to 12 bits, a clear code first and whenever the table
// is full, the end code last.
inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& in, int earlyChange) {
  std::vector<uint8_t> out;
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
