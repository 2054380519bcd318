/*
 * Counts set bits in a range of packed samples by handling single bits up to a byte boundary, then
 * 64-bit words, then bytes, then leftover bits. The one inlined body is built twice, and
 * KLCountBits picks a build once from the processor's features and keeps it for later calls.
 */
#include "core/bit_count.h"

#include <cstring>

#include "core/cpu_features.h"

namespace {

// Inlined into both versions below, so that each counts words with its own instructions.
__attribute__((always_inline)) inline uint32_t CountBits(const uint8_t* row, int64_t begin, int64_t end) {
  uint32_t ones = 0;
  while (begin < end && (begin & 7)) {
    ones += (row[begin >> 3] >> (7 - (begin & 7))) & 1;
    ++begin;
  }
  for (; begin + 64 <= end; begin += 64) {
    uint64_t word;
    // The copy allows a row at an address not aligned for 64-bit loads. Byte order doesn't matter
    // to a count.
    std::memcpy(&word, row + (begin >> 3), 8);
    ones += static_cast<uint32_t>(__builtin_popcountll(word));
  }
  for (; begin + 8 <= end; begin += 8) ones += static_cast<uint32_t>(__builtin_popcount(row[begin >> 3]));
  for (; begin < end; ++begin) ones += (row[begin >> 3] >> (7 - (begin & 7))) & 1;
  return ones;
}

uint32_t CountBitsPortable(const uint8_t* row, int64_t begin, int64_t end) { return CountBits(row, begin, end); }

KL_TARGET_POPCNT uint32_t CountBitsPopcnt(const uint8_t* row, int64_t begin, int64_t end) {
  return CountBits(row, begin, end);
}

using CountFn = uint32_t (*)(const uint8_t*, int64_t, int64_t);

}  // namespace

uint32_t KLCountBits(const uint8_t* row, int64_t begin, int64_t end) {
  static const CountFn count = KLCpuHasPOPCNT() ? CountBitsPopcnt : CountBitsPortable;
  return count(row, begin, end);
}
