/*
 * Compares the bit counter with a slow loop that looks at one bit at a time, over spans of three
 * 40-byte rows.
 */
#include "core/bit_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

uint32_t CountOneByOne(const std::vector<uint8_t>& row, int64_t begin, int64_t end) {
  uint32_t ones = 0;
  // Bit 0 is the top bit of the first byte, and end is excluded: i = 10 reads byte 1 shifted right
  // by 5.
  for (int64_t i = begin; i < end; ++i) ones += (row[i >> 3] >> (7 - (i & 7))) & 1;
  return ones;
}

// Every start and end across byte and word boundaries, on rows of all zeros, all ones and noise.
TEST(BitCount, CountsTheOnesOfEverySpanOfARow) {
  std::mt19937 noise(7);
  std::vector<std::vector<uint8_t>> rows = {std::vector<uint8_t>(40, 0), std::vector<uint8_t>(40, 0xFF),
                                            std::vector<uint8_t>(40)};
  for (uint8_t& b : rows[2]) b = static_cast<uint8_t>(noise());
  for (const auto& row : rows) {
    const int64_t bits = static_cast<int64_t>(row.size()) * 8;
    for (int64_t begin = 0; begin < 80; ++begin) {
      // Starting at begin includes the empty span, which must count 0.
      for (int64_t end = begin; end <= bits; ++end) {
        ASSERT_EQ(KLCountBits(row.data(), begin, end), CountOneByOne(row, begin, end))
            << "samples " << begin << " to " << end;
      }
    }
  }
}

}  // namespace
