/*
 * Gathers written bytes in memory behind ordinary stream callbacks, while size and position are
 * reported with base_ added, as offsets in the target file. Writes land at position_, which stays
 * between 0 and the gathered count, so they can replace earlier bytes as well as extend the array.
 * WriteInto then hands the whole array to the file and flushes it.
 */
#include "writer/update_buffer.h"

#include <cstring>

namespace {

CPDFUpdateBuffer* AsBuffer(CKLStream* s) { return static_cast<CPDFUpdateBuffer*>(s); }

}  // namespace

CPDFUpdateBuffer::CPDFUpdateBuffer(int64_t base)
    : CKLStream(OpGetSize, OpTell, OpSeek, OpRead, OpWrite, OpClose, OpFlush), base_(base) {}

int64_t CPDFUpdateBuffer::OpGetSize(CKLStream* s) { return AsBuffer(s)->base_ + AsBuffer(s)->bytes_.Count(); }

int64_t CPDFUpdateBuffer::OpTell(CKLStream* s) { return AsBuffer(s)->base_ + AsBuffer(s)->position_; }

int32_t CPDFUpdateBuffer::OpSeek(CKLStream* s, int32_t origin, int64_t offset) {
  CPDFUpdateBuffer* b = AsBuffer(s);
  const int64_t from = origin == kSeekSet ? b->base_ : origin == kSeekEnd ? OpGetSize(s) : OpTell(s);
  const int64_t target = from + offset - b->base_;
  // Only the bytes gathered can be reached; a seek elsewhere leaves the position.
  if (target >= 0 && target <= b->bytes_.Count()) b->position_ = target;
  return 1;
}

uint32_t CPDFUpdateBuffer::OpRead(CKLStream*, void*, uint32_t) { return 0; }

uint32_t CPDFUpdateBuffer::OpWrite(CKLStream* s, const void* bytes, uint32_t count) {
  CPDFUpdateBuffer* b = AsBuffer(s);
  if (!bytes || count == 0) return 0;
  const int64_t inside = b->bytes_.Count() - b->position_;
  // With 10 bytes gathered and position_ at 8, writing 5 overwrites 2 and appends 3.
  const int64_t over = count < inside ? count : inside;
  // Appending comes before overwriting, so a failure leaves the gathered bytes and position_
  // unchanged.
  if (!b->bytes_.AppendRange(static_cast<const uint8_t*>(bytes) + over, count - over)) {
    b->outOfMemory_ = true;
    return 0;
  }
  std::memcpy(b->bytes_.Data() + b->position_, bytes, static_cast<size_t>(over));
  b->position_ += count;
  return count;
}

int32_t CPDFUpdateBuffer::OpClose(CKLStream* s) {
  AsBuffer(s)->bytes_.Clear();
  AsBuffer(s)->position_ = 0;
  return 0;
}

int32_t CPDFUpdateBuffer::OpFlush(CKLStream*) { return 0; }

bool CPDFUpdateBuffer::WriteInto(CKLStream* file) {
  const int64_t size = bytes_.Count();
  file->Seek(file, kSeekSet, base_);
  // Tell confirms where the seek landed, so nothing is written at another offset.
  if (file->Tell(file) != base_) return false;
  static_assert(CKLArray<uint8_t>::kMaxCount <= UINT32_MAX, "one call takes the whole update");
  const uint32_t written = CKLStreamFile::WriteThroughTo(file, bytes_.Data(), static_cast<uint32_t>(size));
  return written == size && file->Flush(file) == 0;
}
