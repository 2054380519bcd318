// The bytes of one incremental update, gathered in memory before any of them reaches the file,
// and then written there at once: one write call (continued by the system layer after a short
// one) and a sync. A process killed between two calls leaves either none of the update in the
// file or all of it, never a part that readers would take for a revision.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/stream.h"

class CPDFUpdateBuffer : public CKLStream {
 public:
  // Positions count as in the file the update goes into, from `base`, its end.
  explicit CPDFUpdateBuffer(int64_t base);
  ~CPDFUpdateBuffer() override { Destroy(); }

  // True when a write found no memory for its bytes (then it took none).
  bool OutOfMemory() const { return outOfMemory_; }
  // Writes the bytes at base into `file` with one Write (CKLStreamFile::WriteThroughTo) and
  // flushes it; true when every byte was taken and is kept.
  bool WriteInto(CKLStream* file);

 private:
  static int64_t OpGetSize(CKLStream* s);
  static int64_t OpTell(CKLStream* s);
  static int32_t OpSeek(CKLStream* s, int32_t origin, int64_t offset);
  static uint32_t OpRead(CKLStream* s, void* buffer, uint32_t count);
  static uint32_t OpWrite(CKLStream* s, const void* bytes, uint32_t count);
  static int32_t OpClose(CKLStream* s);
  static int32_t OpFlush(CKLStream* s);

  CKLArray<uint8_t> bytes_;
  int64_t base_;
  int64_t position_ = 0;  // into bytes_
  bool outOfMemory_ = false;
};
