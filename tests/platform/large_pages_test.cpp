#include "platform/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A zero-filled block is zeros wherever it comes from: once a large block has been freed the
// heap hands out blocks of these sizes from memory it has used (each written all over before
// it is freed), and a block below one large page is plain calloc memory.
TEST(LargePages, ZeroFilledBlocksAreZerosEvenWhenTheHeapReusesMemory) {
  // Freeing a block this large makes the heap keep blocks up to its size rather than return them.
  void* large = std::malloc(size_t{24} << 20);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xCD, size_t{24} << 20);
  std::free(large);
  for (const size_t bytes : {size_t{3} << 20, (size_t{5} << 20) + 12345, size_t{100000}}) {
    for (int round = 0; round < 4; ++round) {
      auto* block = static_cast<uint8_t*>(KLCallocLargePages(bytes));
      ASSERT_NE(block, nullptr);
      if (bytes >= (size_t{2} << 20)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t{1} << 21), 0u);
      }
      for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], 0) << bytes << " round " << round << " at " << i;
      ASSERT_EQ(block[bytes - 1], 0);
      std::memset(block, 0xAB, bytes);
      std::free(block);
    }
  }
}

}  // namespace
