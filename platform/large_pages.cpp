#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uintptr_t kLargePage = uintptr_t{1} << 21;  // 2 MiB, the x86-64 and arm64 size

// From this size up a zero-filled block is given large pages: its last one, when the block does
// not fill it, costs less than half a large page of memory never used, and saves hundreds of
// page faults.
constexpr size_t kLargeFrom = kLargePage / 2;

// The part of a block of `bytes` that large pages back: its whole large pages, and the last
// one when the block fills at least kLargeFrom of it.
size_t LargePart(size_t bytes) { return (bytes + (kLargePage - kLargeFrom)) & ~(kLargePage - 1); }

// `bytes` in whole large pages; 0 when that does not fit a size_t.
size_t WholeLargePages(size_t bytes) {
  const size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
  return rounded < bytes ? 0 : rounded;
}

// A block of `rounded` bytes, whole large pages, from a large-page boundary; null when that cannot
// be had.
void* AlignedBlock(size_t rounded) { return std::aligned_alloc(kLargePage, rounded); }

// Blocks given back and kept, at most kKeptBlocks of at most kKeptBytes each: a page of A3 at
// 300 dpi fits. Under AddressSanitizer every block goes back at once, so that a use after its
// release is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKeptBlocks = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kKeptBlocks = 0;
#else
constexpr int kKeptBlocks = 2;
#endif
#else
constexpr int kKeptBlocks = 2;
#endif
constexpr size_t kKeptBytes = size_t{64} << 20;

struct KeptBlock {
  void* block;
  size_t rounded;
};

struct KeptBlocks {
  std::mutex lock;
  KeptBlock blocks[kKeptBlocks > 0 ? kKeptBlocks : 1] = {};  // the one kept longest first
  int count = 0;
};

KeptBlocks& Kept() {
  static KeptBlocks* kept = new KeptBlocks;  // never destroyed: blocks may be given back at exit
  return *kept;
}

// A kept block of `rounded` bytes, taken out of the list; null when none has that size.
void* TakeKept(size_t rounded) {
  KeptBlocks& k = Kept();
  std::lock_guard<std::mutex> hold(k.lock);
  for (int i = k.count - 1; i >= 0; --i) {
    if (k.blocks[i].rounded != rounded) continue;
    void* block = k.blocks[i].block;
    std::memmove(k.blocks + i, k.blocks + i + 1, sizeof(KeptBlock) * static_cast<size_t>(k.count - i - 1));
    --k.count;
    return block;
  }
  return nullptr;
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
  if (bytes < kLargeFrom) return std::calloc(bytes, 1);
  const size_t rounded = WholeLargePages(bytes);
  if (rounded == 0) return nullptr;
  if (void* kept = TakeKept(rounded)) {
    std::memset(kept, 0, bytes);
    return kept;
  }
  void* block = AlignedBlock(rounded);
  if (block == nullptr) return nullptr;
  // Whole pages of the caller's own block: dropped, they read as zeros.
  if (madvise(block, rounded, MADV_DONTNEED) != 0) std::memset(block, 0, rounded);
  // A short rest stays in small pages, so that its first touch does not clear a whole large page.
  madvise(block, LargePart(bytes), MADV_HUGEPAGE);
  return block;
}

void* KLAllocLargePages(size_t bytes) {
  if (bytes < kLargePage) return std::malloc(bytes);
  const size_t rounded = WholeLargePages(bytes);
  if (rounded == 0) return nullptr;
  if (void* kept = TakeKept(rounded)) return kept;
  void* block = AlignedBlock(rounded);
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void KLFreeLargePages(void* block, size_t bytes) {
  if (block == nullptr) return;
  const size_t rounded = WholeLargePages(bytes);
  if (kKeptBlocks == 0 || bytes < kLargePage || rounded == 0 || rounded > kKeptBytes) {
    std::free(block);
    return;
  }
  void* dropped = nullptr;
  {
    KeptBlocks& k = Kept();
    std::lock_guard<std::mutex> hold(k.lock);
    if (k.count == kKeptBlocks) {
      dropped = k.blocks[0].block;
      std::memmove(k.blocks, k.blocks + 1, sizeof(KeptBlock) * static_cast<size_t>(k.count - 1));
      --k.count;
    }
    k.blocks[k.count++] = KeptBlock{block, rounded};
  }
  std::free(dropped);
}
