// CKLFileBlocks: the bytes of one open file kept in blocks (64 KiB unless the owner reads only a
// few small pieces of each file, as a font scan does), so that the regions a
// reader comes back to (object headers, cross-reference data, the objects the repair scan has
// just passed) are read from the system once. A file of up to kWholeFile bytes is kept whole; of
// a larger one the kMaxBlocks blocks used last are kept, and a read of two blocks or more copies
// what the blocks kept hold of it and reads the rest straight into the caller's buffer instead of
// pushing them out. The bytes of a kept block always come from it, so reads agree with each other.
#pragma once

#include <cstdint>
#include <cstdio>

class CKLFileBlocks {
 public:
  static constexpr int64_t kBlockSize = int64_t{1} << 16;
  static constexpr int64_t kSmallBlockSize = int64_t{1} << 12;
  static constexpr int32_t kMaxBlocks = 64;
  static constexpr int64_t kWholeFile = kBlockSize * kMaxBlocks;

  explicit CKLFileBlocks(int64_t blockSize = kBlockSize) : blockSize_(blockSize) {}
  ~CKLFileBlocks() { Clear(); }
  CKLFileBlocks(const CKLFileBlocks&) = delete;
  CKLFileBlocks& operator=(const CKLFileBlocks&) = delete;

  // Up to `count` bytes of the open file, `fileSize` bytes long, from `position`: the number
  // delivered, fewer at the end of the file or when it cannot be read. The caller has flushed
  // its own writes to the file.
  uint32_t Read(FILE* file, int64_t fileSize, int64_t position, uint8_t* out, uint32_t count);
  // As Read, for bytes read once (a copy into another file): a piece of which no block is kept
  // goes straight into `out` and takes no block.
  uint32_t ReadOnce(FILE* file, int64_t fileSize, int64_t position, uint8_t* out, uint32_t count);
  // Forgets the blocks that hold any of the `count` bytes from `position` (they were written).
  void Forget(int64_t position, int64_t count);
  // Forgets every block and frees them.
  void Clear();

 private:
  static constexpr int64_t kEmpty = -1;
  static constexpr int64_t kClaimed = -2;  // being loaded

  struct Block {
    int64_t index = kEmpty;  // the block's place in the file
    uint8_t* bytes = nullptr;
    int64_t length = 0;  // fewer than blockSize_ only for the file's last block
    uint64_t used = 0;
  };

  Block* Find(int64_t index);
  // Read's work: the bytes of the blocks kept are copied from them; a run of blocks not kept is
  // loaded when `keep`, else read straight into `out`.
  uint32_t Copy(FILE* file, int64_t fileSize, int64_t position, uint8_t* out, uint32_t count, bool keep);
  // Reads the blocks first .. first + count - 1 (none of them kept) in one call; false when no
  // block could be taken for them.
  bool Load(FILE* file, int64_t fileSize, int64_t first, int64_t count);
  // A block to load into: an empty one, else the one used least recently outside first .. last.
  Block* Take(int64_t first, int64_t last);

  const int64_t blockSize_;
  Block blocks_[kMaxBlocks];
  uint64_t clock_ = 0;
};
