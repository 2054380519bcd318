// What a save into a document's own stream relies on: the stream is still as the document last
// saw it (after the open, or after its own last update), and a save that fails leaves it byte
// for byte as it was before.
#pragma once

#include <cstdint>

class CKLStream;

class CPDFUpdateGuard {
 public:
  // Outcomes of Begin and End.
  enum : int32_t { kSaved = 0, kWriteFailed = 1, kChanged = 2, kNoMemory = 3 };
  // The end of the stream compared, enough for its last cross-reference end block.
  static constexpr int32_t kTailBytes = 1024;

  CPDFUpdateGuard() = default;
  CPDFUpdateGuard(const CPDFUpdateGuard&) = delete;
  CPDFUpdateGuard& operator=(const CPDFUpdateGuard&) = delete;
  ~CPDFUpdateGuard() { Drop(); }

  // Records the stream's size and last bytes as they are now.
  void Mark(CKLStream* s);
  // Before a save that writes from `updateStart`, which nothing below changes: kSaved when the
  // stream is as last marked, the bytes from updateStart on (an earlier update of this document,
  // which the save writes over) then kept; kChanged or kNoMemory, and nothing to undo, otherwise.
  int32_t Begin(CKLStream* s, int64_t updateStart);
  // After the save begun: when `written`, marks the stream anew and answers kSaved; otherwise
  // writes the kept bytes back, cuts the stream to its size before and answers kWriteFailed.
  int32_t End(CKLStream* s, bool written);

 private:
  // The stream's size and its last (up to kTailBytes) bytes into `tail`; false when unreadable.
  static bool ReadTail(CKLStream* s, int64_t* size, uint8_t* tail, int32_t* length);
  void Drop();

  int64_t size_ = -1;  // -1: never marked, or unreadable then
  int32_t tailLength_ = 0;
  uint8_t tail_[kTailBytes] = {};
  int64_t updateStart_ = 0;
  uint8_t* kept_ = nullptr;
  int64_t keptLength_ = 0;
};
