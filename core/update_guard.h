// What a save into a document's own stream relies on: the stream is still as the document last
// saw it (after the open, or after its own last update), and a save that fails leaves it byte
// for byte as it was before. Saves only ever append, so undoing one is cutting the stream back.
#pragma once

#include <cstdint>

class CKLStream;

class CPDFUpdateGuard {
 public:
  // Outcomes of Begin and End.
  enum : int32_t { kSaved = 0, kWriteFailed = 1, kChanged = 2 };
  // The end of the stream compared, enough for its last cross-reference end block.
  static constexpr int32_t kTailBytes = 1024;

  CPDFUpdateGuard() = default;
  CPDFUpdateGuard(const CPDFUpdateGuard&) = delete;
  CPDFUpdateGuard& operator=(const CPDFUpdateGuard&) = delete;

  // Records the stream's size and last bytes as they are now.
  void Mark(CKLStream* s);
  // Before a save that appends to the stream: syncs it, and answers kSaved when it is as last
  // marked, kChanged when not, kWriteFailed when it is but the sync failed (nothing to undo
  // after either).
  int32_t Begin(CKLStream* s);
  // After the save begun: when `written`, marks the stream anew and answers kSaved; otherwise
  // cuts the stream back to its size before and answers kWriteFailed.
  int32_t End(CKLStream* s, bool written);

 private:
  // The stream's size and its last (up to kTailBytes) bytes into `tail`; false when unreadable.
  static bool ReadTail(CKLStream* s, int64_t* size, uint8_t* tail, int32_t* length);

  int64_t size_ = -1;  // -1: never marked, or unreadable then
  int32_t tailLength_ = 0;
  uint8_t tail_[kTailBytes] = {};
};
