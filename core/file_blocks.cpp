/*
 * Serves reads of a file from a fixed number of equally sized blocks in memory, giving up the
 * least recently used one when room is needed. Read and ReadOnce differ only in whether Copy may
 * keep what it fetches: missing blocks go through Load, or straight into the caller's buffer. A
 * held block is not compared with the file again, so after the file's bytes change, Forget must
 * drop the blocks they touch.
 */
#include "core/file_blocks.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "platform/file_open.h"

CKLFileBlocks::Block* CKLFileBlocks::Find(int64_t index) {
  for (Block& b : blocks_) {
    if (b.index == index) return &b;
  }
  return nullptr;
}

CKLFileBlocks::Block* CKLFileBlocks::Take(int64_t first, int64_t last) {
  Block* victim = nullptr;
  for (Block& b : blocks_) {
    if (b.index == kEmpty) return &b;
    // Skipping claimed blocks keeps one Load from handing out the same buffer twice; skipping the
    // range keeps it from evicting blocks it is meant to provide.
    if (b.index == kClaimed || (b.index >= first && b.index <= last)) continue;
    if (!victim || b.used < victim->used) victim = &b;
  }
  return victim;
}

bool CKLFileBlocks::Load(FILE* file, int64_t fileSize, int64_t first, int64_t count) {
  Block* taken[kMaxBlocks];
  void* parts[kMaxBlocks];
  int64_t sizes[kMaxBlocks];
  int n = 0;
  for (; n < count && n < kMaxBlocks; ++n) {
    Block* b = Take(first, first + count - 1);
    if (!b) break;
    if (!b->bytes) b->bytes = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(blockSize_)));
    if (!b->bytes) break;
    b->index = kClaimed;
    b->used = ++clock_;
    taken[n] = b;
    parts[n] = b->bytes;
    // The file's last block may be partial: with blocks of 100 bytes and a file of 250, block 2
    // asks for 50.
    sizes[n] = std::min(blockSize_, fileSize - (first + n) * blockSize_);
  }
  if (n == 0) return false;
  const int64_t got = KLReadFileAt(file, first * blockSize_, parts, sizes, n);
  for (int i = 0; i < n; ++i) {
    taken[i]->index = first + i;
    // Shares a short read out in order: if 230 of those 250 bytes arrive, the lengths are 100, 100
    // and 30. A block that got nothing has length 0, which ends the loop in Copy.
    taken[i]->length = std::clamp<int64_t>(got - i * blockSize_, 0, sizes[i]);
  }
  return true;
}

uint32_t CKLFileBlocks::Read(FILE* file, int64_t fileSize, int64_t position, uint8_t* out, uint32_t count) {
  const bool longRead = std::min<int64_t>(count, fileSize - position) >= 2 * blockSize_;
  // A read of two blocks or more would push out much of what is held, so it is kept only when the
  // whole file fits in the blocks.
  return Copy(file, fileSize, position, out, count, fileSize <= blockSize_ * kMaxBlocks || !longRead);
}

uint32_t CKLFileBlocks::ReadOnce(FILE* file, int64_t fileSize, int64_t position, uint8_t* out, uint32_t count) {
  return Copy(file, fileSize, position, out, count, false);
}

uint32_t CKLFileBlocks::Copy(FILE* file, int64_t fileSize, int64_t position, uint8_t* out, uint32_t count,
                             bool keep) {
  if (!file || position < 0 || position >= fileSize || count == 0) return 0;
  const int64_t want = std::min<int64_t>(count, fileSize - position);
  const int64_t lastIndex = (position + want - 1) / blockSize_;
  int64_t done = 0;
  while (done < want) {
    const int64_t at = position + done;
    const int64_t index = at / blockSize_;
    Block* b = Find(index);
    if (!b) {
      // The blocks of the rest of this read that are missing, in one call.
      int64_t run = 1;
      while (index + run <= lastIndex && !Find(index + run)) ++run;
      // Load may bring in fewer blocks than the run; the loop then finds the next one missing and
      // asks again.
      if (keep && Load(file, fileSize, index, run)) b = Find(index);
      if (!b) {
        // Straight in up to the next block kept (also when there is no memory for blocks).
        void* part = out + done;
        // With blocks of 100, a read of 200 bytes at 250 that finds blocks 2 and 3 missing but 4
        // held takes min(400, 450) - 250 = 150 bytes here and the other 50 from block 4.
        const int64_t n = std::min((index + run) * blockSize_, position + want) - at;
        const int64_t got = KLReadFileAt(file, at, &part, &n, 1);
        done += got;
        if (got < n) break;
        continue;
      }
    }
    b->used = ++clock_;
    const int64_t offset = at - index * blockSize_;
    const int64_t n = std::min(b->length - offset, want - done);
    if (n <= 0) break;  // the file was shorter than its size said
    std::memcpy(out + done, b->bytes + offset, static_cast<size_t>(n));
    done += n;
  }
  return static_cast<uint32_t>(done);
}

void CKLFileBlocks::Forget(int64_t position, int64_t count) {
  if (count <= 0) return;
  const int64_t first = position / blockSize_, last = (position + count - 1) / blockSize_;
  for (Block& b : blocks_) {
    // The buffer stays allocated, and Take hands out empty blocks first.
    if (b.index >= first && b.index <= last) b.index = kEmpty;
  }
}

void CKLFileBlocks::Clear() {
  for (Block& b : blocks_) {
    KLFree(b.bytes);
    b = Block();
  }
  clock_ = 0;
}
