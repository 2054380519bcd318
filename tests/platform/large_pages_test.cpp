#include "platform/large_pages.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/support/test_support.h"

namespace {

// A zero-filled block is zeros wherever it comes from: once a large block has been freed the
// heap hands out blocks of these sizes from memory it has used (each written all over before
// it is freed), and a block below half a large page is plain calloc memory. From half a large
// page up (a small page's surface) a block starts on a large-page boundary.
TEST(LargePages, ZeroFilledBlocksAreZerosEvenWhenTheHeapReusesMemory) {
  // Freeing a block this large makes the heap keep blocks up to its size rather than return them.
  void* large = std::malloc(size_t{24} << 20);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xCD, size_t{24} << 20);
  std::free(large);
  for (const size_t bytes : {size_t{3} << 20, (size_t{5} << 20) + 12345, size_t{100000}, size_t{1} << 20,
                             (size_t{3} << 19) + 4321}) {
    for (int round = 0; round < 4; ++round) {
      auto* block = static_cast<uint8_t*>(KLCallocLargePages(bytes));
      ASSERT_NE(block, nullptr);
      if (bytes >= (size_t{1} << 20)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (uintptr_t{1} << 21), 0u);
      }
      for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(block[i], 0) << bytes << " round " << round << " at " << i;
      ASSERT_EQ(block[bytes - 1], 0);
      std::memset(block, 0xAB, bytes);
      std::free(block);
    }
  }
}

// A page-sized block given back serves the next block of its size in large pages, written or
// zero-filled as asked; other sizes get blocks of their own and a small block is plainly freed.
// Under AddressSanitizer every block goes back at once.
TEST(LargePages, BlocksGivenBackServeTheNextOfTheirSize) {
  if (kltest::SanitizerBuild()) GTEST_SKIP() << "blocks are not kept under the sanitizer";
  constexpr size_t kPage = size_t{3} << 20;  // rounds up to 4 MiB
  auto* first = static_cast<uint8_t*>(KLAllocLargePages(kPage));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xAB, kPage);
  KLFreeLargePages(first, kPage);
  void* same = KLAllocLargePages((size_t{4} << 20) - 100);
  EXPECT_EQ(same, first) << "the same size in large pages";
  KLFreeLargePages(same, (size_t{4} << 20) - 100);
  auto* zeroed = static_cast<uint8_t*>(KLCallocLargePages(kPage));
  ASSERT_EQ(zeroed, first);
  for (size_t i = 0; i < kPage; i += 4093) ASSERT_EQ(zeroed[i], 0) << i;
  ASSERT_EQ(zeroed[kPage - 1], 0);
  KLFreeLargePages(zeroed, kPage);
  void* other = KLAllocLargePages(size_t{6} << 20);
  EXPECT_NE(other, first);
  KLFreeLargePages(other, size_t{6} << 20);
  KLFreeLargePages(nullptr, kPage);
  void* small = KLAllocLargePages(100000);
  KLFreeLargePages(small, 100000);
  // A kept block stays mapped: clearing and writing it again costs no page fault, where pages
  // handed back to the system would fault in anew, each cleared by the system.
  auto* block = static_cast<uint8_t*>(KLAllocLargePages(kPage));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, kPage);
  KLFreeLargePages(block, kPage);
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  auto* again = static_cast<uint8_t*>(KLCallocLargePages(kPage));
  ASSERT_NE(again, nullptr);
  std::memset(again, 0xCD, kPage);
  getrusage(RUSAGE_THREAD, &after);
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 2);
  KLFreeLargePages(again, kPage);
}

// A size whose whole large pages do not fit a size_t gets no block, where a rounding that wrapped
// would hand out a small one; giving such a size back only frees the block.
TEST(LargePages, SizesBeyondWholeLargePagesGetNoBlock) {
  for (const size_t bytes : {SIZE_MAX, SIZE_MAX - (size_t{1} << 20)}) {
    EXPECT_EQ(KLAllocLargePages(bytes), nullptr) << bytes;
    EXPECT_EQ(KLCallocLargePages(bytes), nullptr) << bytes;
    KLFreeLargePages(std::malloc(64), bytes);
  }
}

}  // namespace
