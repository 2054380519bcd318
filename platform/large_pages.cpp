#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uintptr_t kLargePage = uintptr_t{1} << 21;  // 2 MiB, the x86-64 and arm64 size

// `bytes` rounded up to whole large pages (into *rounded), from a large-page boundary; null when
// that cannot be had.
void* AlignedBlock(size_t bytes, size_t* rounded) {
  *rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  return *rounded < bytes ? nullptr : std::aligned_alloc(kLargePage, *rounded);
}

}  // namespace

void KLAdviseLargePages(void* block, size_t bytes) {
  if (block == nullptr) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kLargePage - 1);
  if (end <= start) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* KLCallocLargePages(size_t bytes) {
  if (bytes < kLargePage) return std::calloc(bytes, 1);
  size_t rounded = 0;
  void* block = AlignedBlock(bytes, &rounded);
  if (block == nullptr) return nullptr;
  // Whole pages of the caller's own block: dropped, they read as zeros.
  if (madvise(block, rounded, MADV_DONTNEED) != 0) std::memset(block, 0, rounded);
  // The large pages that the block fills; a short rest in small pages, so that its first touch
  // does not clear a whole large page.
  madvise(block, bytes & ~(kLargePage - 1), MADV_HUGEPAGE);
  return block;
}

void* KLAllocLargePages(size_t bytes) {
  if (bytes < kLargePage) return std::malloc(bytes);
  size_t rounded = 0;
  void* block = AlignedBlock(bytes, &rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}
