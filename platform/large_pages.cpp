#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uintptr_t kLargePage = uintptr_t{1} << 21;  // 2 MiB, the x86-64 and arm64 size

}  // namespace

void KLAdviseLargePages(void* block, size_t bytes) {
  if (block == nullptr) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLargePage - 1);
  if (end <= start) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* KLAllocLargePages(size_t bytes) {
  if (bytes < kLargePage) return std::malloc(bytes);
  // aligned_alloc wants a multiple of the alignment.
  const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  if (rounded < bytes) return nullptr;
  void* block = std::aligned_alloc(kLargePage, rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}
