/*
 * Backs the CKLStream operations with a C runtime file, a caller's fixed block or a growing heap
 * block. Each operation receives the base stream and casts it to the class whose constructor
 * installed it. The file operations other than close start with Bind, which takes up whatever
 * handle the owner has stored; reads then go through the block cache and writes through the C
 * runtime, so both sides share position_, stdioPosition_, size_ and unflushed_. Pending writes
 * must be flushed before the cache or the file size is consulted. The memory streams copy directly
 * at their position within size.
 */
#include "core/stream.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/fixed.h"
#include "core/memory.h"
#include "platform/codepage.h"
#include "platform/file_open.h"
#include "platform/file_update.h"

static_assert(sizeof(long) == 8, "file positions are taken as long");

namespace {

// a + b clamped to the int64 range.
int64_t AddSat(int64_t a, int64_t b) {
  // Testing the sign of b first keeps the subtraction itself from overflowing.
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// Unchecked casts: each fits only a stream built by that class's constructor.
CKLStreamFile* AsFile(CKLStream* s) { return static_cast<CKLStreamFile*>(s); }
CKLStreamMemFix* AsFix(CKLStream* s) { return static_cast<CKLStreamMemFix*>(s); }
CKLStreamMem* AsMem(CKLStream* s) { return static_cast<CKLStreamMem*>(s); }

}  // namespace

// ---- CKLFile ----

bool CKLFile::SetPath(const char* ansiPath) {
  char* copy = nullptr;
  if (ansiPath) {
    const size_t n = std::strlen(ansiPath);
    // The limit lets Open hold the length plus the NUL in an int.
    copy = n < INT_MAX / 2 ? static_cast<char*>(KLAlloc(n + 1)) : nullptr;
    if (copy) std::memcpy(copy, ansiPath, n + 1);
  }
  KLFree(path);  // after the copy: `ansiPath` may be this path
  path = copy;
  return copy || !ansiPath;
}

int32_t CKLFile::Open(const char* ansiPath) {
  if (file) return kAlreadyOpen;
  // A null name passes SetPath as "no path", so the path itself is tested too.
  if (!SetPath(ansiPath) || !path) return kCannotOpen;
  // The ANSI name goes through UTF-16 to the file system's UTF-8 name.
  const int units = static_cast<int>(std::strlen(path)) + 1;
  // One unit per ANSI byte, plus the NUL, is enough: no character takes more UTF-16 units than it
  // has bytes.
  WCHAR* wide = static_cast<WCHAR*>(KLAlloc(sizeof(WCHAR) * static_cast<size_t>(units)));
  if (!wide) return kCannotOpen;
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, units) > 0) file = KLOpenRegularFile(wide, u"rb");
  KLFree(wide);
  return file ? kOpened : kCannotOpen;
}

// Measures by moving the runtime's position to the end and back; the seek also writes out pending
// bytes, so they are counted.
int64_t CKLFile::GetSize() {
  if (!file) return 0;
  const long saved = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fseek(file, saved, SEEK_SET);
  // ftell gives -1 on failure, which is reported as an empty file.
  return size < 0 ? 0 : size;
}

void CKLFile::CloseFile() {
  if (file) std::fclose(file);
  file = nullptr;
  KLFree(path);
  path = nullptr;
}

// ---- CKLStreamFile ----

CKLStreamFile::CKLStreamFile(int64_t blockSize)
    : CKLStream(OpGetSize, OpTell, OpSeek, OpRead, OpWrite, OpClose, OpFlush, OpSetSize),
      blocks_(blockSize) {}

int32_t CKLStreamFile::Open(const char* ansiPath) {
  const int32_t result = CKLFile::Open(ansiPath);
  // Only a fresh open drops the cache. After kAlreadyOpen the old file is still in use and its
  // blocks and position must stay.
  if (result == kOpened) Unbind();
  return result;
}

void CKLStreamFile::CloseFile() {
  CKLFile::CloseFile();
  Unbind();
}

// Bind compares handles only, and the runtime may give a new file the address of a closed one.
// With bound_ null the next handle is taken up afresh even then.
void CKLStreamFile::Unbind() {
  blocks_.Clear();
  bound_ = nullptr;
}

// Adopts a changed handle: the old file's blocks go, and the stream starts where the owner left
// the runtime's position.
void CKLStreamFile::Bind() {
  if (file == bound_) return;
  blocks_.Clear();
  bound_ = file;
  const long at = file ? std::ftell(file) : 0;
  position_ = at < 0 ? 0 : at;
  // When ftell fails the stream starts at 0, but the runtime's position stays unknown, so the
  // first write seeks.
  stdioPosition_ = at < 0 ? -1 : at;
  size_ = -1;
  unflushed_ = false;
  flushFailed_ = false;
}

void CKLStreamFile::FlushWrites() {
  if (!unflushed_) return;
  // The C runtime drops what it could not write; the owner's Flush reports it, and the next
  // write seeks, since the runtime's position no longer follows the bytes taken.
  if (std::fflush(file) != 0) {
    lastError = errno;
    flushFailed_ = true;
    stdioPosition_ = -1;
  }
  // Cleared after a failure too, so later reads do not retry it; flushFailed_ carries the failure
  // on to OpFlush.
  unflushed_ = false;
  size_ = -1;
}

// Absolute size, not reduced by baseOffset. It is kept until a write, flush or size change resets
// it; a failed query leaves it negative, so the next call asks again.
int64_t CKLStreamFile::FileSize() {
  Bind();
  if (!file) return 0;
  FlushWrites();
  if (size_ < 0) size_ = KLFileSystemSize(file);
  return size_ < 0 ? 0 : size_;
}

// With baseOffset 16 a file of 1000 bytes reports 984.
int64_t CKLStreamFile::OpGetSize(CKLStream* s) { return KLWrapSub(AsFile(s)->FileSize(), s->baseOffset); }

int64_t CKLStreamFile::OpTell(CKLStream* s) {
  CKLStreamFile* f = AsFile(s);
  f->Bind();
  return KLWrapSub(f->file ? f->position_ : 0, s->baseOffset);
}

// Moves position_ alone; the runtime is repositioned by the next write that needs it. Only
// kSeekSet adds baseOffset, since the other origins are absolute already: with baseOffset 16,
// seeking to 100 sets position_ to 116 and Tell gives 100. Unlike in the memory streams, a target
// past the end is accepted.
int32_t CKLStreamFile::OpSeek(CKLStream* s, int32_t origin, int64_t offset) {
  CKLStreamFile* f = AsFile(s);
  f->Bind();
  if (!f->file) return 1;
  int64_t target;
  switch (origin) {
    case kSeekSet: target = AddSat(s->baseOffset, offset); break;
    case kSeekCur: target = AddSat(f->position_, offset); break;
    case kSeekEnd: target = AddSat(f->FileSize(), offset); break;
    default: return 1;
  }
  // As a C runtime seek: a position before the start is refused and nothing moves.
  if (target >= 0) f->position_ = target;
  return 1;
}

uint32_t CKLStreamFile::OpRead(CKLStream* s, void* buffer, uint32_t count) {
  return AsFile(s)->ReadAt(buffer, count, false);
}

uint32_t CKLStreamFile::ReadAt(void* buffer, uint32_t count, bool once) {
  Bind();
  if (!file || !buffer || count == 0) return 0;
  // Must come before the block read: FileSize also flushes pending writes, without which the cache
  // could load blocks that lack bytes still in the runtime's buffer.
  const int64_t size = FileSize();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t n = once ? blocks_.ReadOnce(file, size, position_, out, count)
                          : blocks_.Read(file, size, position_, out, count);
  position_ += n;
  return n;
}

uint32_t CKLStreamFile::OpWrite(CKLStream* s, const void* bytes, uint32_t count) {
  CKLStreamFile* f = AsFile(s);
  f->Bind();
  if (!f->file || !bytes || count == 0) return 0;
  // Reads and seeks move position_ without telling the runtime. Consecutive writes find the two
  // equal and skip the seek, which would empty the runtime's buffer each time.
  if (f->stdioPosition_ != f->position_ && std::fseek(f->file, f->position_, SEEK_SET) != 0) {
    f->lastError = errno;
    return 0;
  }
  const size_t n = std::fwrite(bytes, 1, count, f->file);
  if (n != count) f->lastError = errno;
  // Cached blocks under the bytes taken are stale now and must be loaded again.
  f->blocks_.Forget(f->position_, static_cast<int64_t>(n));
  f->position_ += static_cast<int64_t>(n);
  // After 100 bytes at 500 both positions are 600. After a short write the runtime's position is
  // not relied on, and -1 makes the next write seek.
  f->stdioPosition_ = n == count ? f->position_ : -1;
  f->unflushed_ = true;
  f->size_ = -1;
  return static_cast<uint32_t>(n);
}

uint32_t CKLStreamFile::WriteThrough(const void* bytes, uint32_t count) {
  Bind();
  if (!file || !bytes || count == 0) return 0;
  // Older buffered writes go out first; left in the buffer they could later land on top of these
  // bytes.
  FlushWrites();
  size_t written = 0;
  // An error can follow a partial write, so the position moves by what was written either way.
  if (const int error = KLWriteAt(file, position_, bytes, count, &written)) lastError = error;
  blocks_.Forget(position_, static_cast<int64_t>(written));
  position_ += static_cast<int64_t>(written);
  // The runtime's position is not where the stream stands now.
  stdioPosition_ = -1;
  size_ = -1;
  return static_cast<uint32_t>(written);
}

// CloseFile leaves null members, so the CKLFile destructor that runs later finds nothing to
// release. baseOffset is reset because it belonged to the closed file.
int32_t CKLStreamFile::OpClose(CKLStream* s) {
  AsFile(s)->CloseFile();
  s->baseOffset = 0;
  return 0;
}

int32_t CKLStreamFile::OpFlush(CKLStream* s) {
  CKLStreamFile* f = AsFile(s);
  f->Bind();
  if (!f->file) return 0;
  f->unflushed_ = false;
  f->size_ = -1;
  f->blocks_.Clear();
  // A failed flush during an earlier read or size query is reported here, even when this sync
  // succeeds, and then forgotten, so it is reported once.
  const bool failedBefore = f->flushFailed_;
  f->flushFailed_ = false;
  const int error = KLSyncFile(f->file);
  if (error) {
    f->lastError = error;
    f->stdioPosition_ = -1;
  }
  return failedBefore || error ? EOF : 0;
}

int32_t CKLStreamFile::OpSetSize(CKLStream* s, int64_t size) {
  CKLStreamFile* f = AsFile(s);
  f->Bind();
  if (!f->file) return 0;
  // With baseOffset 16 a size of 1000 makes the file 1016 bytes long. position_ is not moved, so
  // it may stand past a shortened end.
  const int error = KLSetFileSize(f->file, AddSat(s->baseOffset, size));
  // The runtime's buffer and position were given up, and the blocks past the end are gone.
  f->blocks_.Clear();
  f->stdioPosition_ = -1;
  f->unflushed_ = false;
  f->flushFailed_ = false;
  f->size_ = -1;
  if (error) f->lastError = error;
  return error ? 0 : 1;
}

// ---- CKLStreamMemFix ----

CKLStreamMemFix::CKLStreamMemFix(void* block, int32_t blockSize)
    : CKLStream(OpGetSize, OpTell, OpSeek, OpRead, OpWrite, OpClose, OpFlush),
      size(block && blockSize > 0 ? blockSize : 0),
      data(static_cast<uint8_t*>(block)) {}

// The block's size is fixed, so this changes only with baseOffset or on close.
int64_t CKLStreamMemFix::OpGetSize(CKLStream* s) { return KLWrapSub(AsFix(s)->size, s->baseOffset); }

int64_t CKLStreamMemFix::OpTell(CKLStream* s) { return KLWrapSub(AsFix(s)->position, s->baseOffset); }

int32_t CKLStreamMemFix::OpSeek(CKLStream* s, int32_t origin, int64_t offset) {
  CKLStreamMemFix* m = AsFix(s);
  int64_t target;
  switch (origin) {
    case kSeekSet: target = AddSat(s->baseOffset, offset); break;
    case kSeekCur: target = AddSat(m->position, offset); break;
    case kSeekEnd: target = AddSat(m->size, offset); break;
    default: return 1;
  }
  // Clamped at both ends, where the file stream refuses a negative target: from position 40 an
  // offset of -50 lands at 0. Saturated addition keeps a huge offset at the proper end, and the
  // result fits 32 bits.
  if (target < 0) target = 0;
  if (target > m->size) target = m->size;
  m->position = static_cast<int32_t>(target);
  return 1;
}

uint32_t CKLStreamMemFix::OpRead(CKLStream* s, void* buffer, uint32_t count) {
  CKLStreamMemFix* m = AsFix(s);
  // Seeks and copies keep position within size, so the difference is not negative. At position 90
  // of 100 a request for 20 gives 10.
  const uint32_t left = static_cast<uint32_t>(m->size - m->position);
  const uint32_t n = count < left ? count : left;
  if (n == 0 || !buffer) return 0;
  std::memcpy(buffer, m->data + m->position, n);
  m->position += static_cast<int32_t>(n);
  return n;
}

uint32_t CKLStreamMemFix::OpWrite(CKLStream* s, const void* bytes, uint32_t count) {
  CKLStreamMemFix* m = AsFix(s);
  const uint32_t left = static_cast<uint32_t>(m->size - m->position);
  // A full block shows only as a short count; CKLStreamSink, for one, takes that as failure.
  const uint32_t n = count < left ? count : left;
  if (n == 0 || !bytes) return 0;
  std::memcpy(m->data + m->position, bytes, n);
  m->position += static_cast<int32_t>(n);
  return n;
}

int32_t CKLStreamMemFix::OpClose(CKLStream* s) {
  CKLStreamMemFix* m = AsFix(s);
  // With size and position 0, later reads and writes return 0 before they touch the null data.
  m->size = 0;
  m->position = 0;
  m->data = nullptr;  // the caller's block
  s->baseOffset = 0;
  return 0;
}

// Writes land in the block at once, so nothing is pending.
int32_t CKLStreamMemFix::OpFlush(CKLStream*) { return 0; }

// ---- CKLStreamMem ----

CKLStreamMem::CKLStreamMem()
    : CKLStream(OpGetSize, OpTell, OpSeek, OpRead, OpWrite, OpClose, OpFlush, OpSetSize) {}

int64_t CKLStreamMem::OpGetSize(CKLStream* s) { return KLWrapSub(AsMem(s)->size, s->baseOffset); }

int64_t CKLStreamMem::OpTell(CKLStream* s) { return KLWrapSub(AsMem(s)->position, s->baseOffset); }

// Any origin other than kSeekSet and kSeekEnd counts from the current position, whereas the other
// two streams ignore unknown origins.
int32_t CKLStreamMem::OpSeek(CKLStream* s, int32_t origin, int64_t offset) {
  CKLStreamMem* m = AsMem(s);
  int64_t target;
  switch (origin) {
    case kSeekSet: target = KLWrapAdd(s->baseOffset, offset); break;
    case kSeekEnd: target = KLWrapAdd(m->size, offset); break;
    default: target = KLWrapAdd(m->position, offset); break;
  }
  // Compared as unsigned: a negative target lands at the end, like one past it.
  if (static_cast<uint64_t>(target) > static_cast<uint64_t>(m->size)) target = m->size;
  m->position = static_cast<int32_t>(target);
  return 1;
}

uint32_t CKLStreamMem::OpRead(CKLStream* s, void* buffer, uint32_t count) {
  CKLStreamMem* m = AsMem(s);
  // OpSetSize can shorten the data below position; without this test the unsigned difference below
  // would become huge.
  if (count == 0 || m->position >= m->size || !buffer) return 0;
  const uint32_t left = static_cast<uint32_t>(m->size - m->position);
  const uint32_t n = count < left ? count : left;
  std::memcpy(buffer, m->data + m->position, n);
  m->position += static_cast<int32_t>(n);
  return n;
}

// Takes exactly n bytes, not rounded to kStep, and leaves size and position alone. Failure is
// silent and keeps the old block, so a caller that needs the room must check capacity.
void CKLStreamMem::Reserve(int64_t n) {
  if (n <= capacity || n > INT32_MAX) return;
  if (uint8_t* block = static_cast<uint8_t*>(KLRealloc(data, static_cast<size_t>(n)))) {
    data = block;
    capacity = static_cast<int32_t>(n);
  }
}

uint32_t CKLStreamMem::OpWrite(CKLStream* s, const void* bytes, uint32_t count) {
  CKLStreamMem* m = AsMem(s);
  if (count == 0 || !bytes) return 0;
  // Added in 64 bits, since position plus a 32-bit count can exceed int32.
  const int64_t end = int64_t{m->position} + count;
  if (end > m->size) {
    if (end > m->capacity) {
      // Rounds up to whole steps: an end of 8192 stays 8192, 8193 becomes 16384. Sizes are int32,
      // so an end above 2147475456 rounds past the limit and is refused.
      const int64_t grown = (end + kStep - 1) / kStep * kStep;
      uint8_t* block = grown <= INT32_MAX
                           ? static_cast<uint8_t*>(KLRealloc(m->data, static_cast<size_t>(grown)))
                           : nullptr;
      if (!block) {
        OpClose(s);
        return 0;
      }
      m->data = block;
      m->capacity = static_cast<int32_t>(grown);
    }
    m->size = static_cast<int32_t>(end);
  }
  std::memcpy(m->data + m->position, bytes, count);
  m->position = static_cast<int32_t>(end);
  return count;
}

// Resets every field, so the stream can be written again from empty. OpWrite calls it directly
// rather than through Close, which an owner may have replaced.
int32_t CKLStreamMem::OpClose(CKLStream* s) {
  CKLStreamMem* m = AsMem(s);
  KLFree(m->data);
  m->data = nullptr;
  m->position = 0;
  m->size = 0;
  m->capacity = 0;
  s->baseOffset = 0;
  return 0;
}

int32_t CKLStreamMem::OpFlush(CKLStream*) { return 0; }

int32_t CKLStreamMem::OpSetSize(CKLStream* s, int64_t size) {
  CKLStreamMem* m = AsMem(s);
  const int64_t end = KLWrapAdd(s->baseOffset, size);
  if (end < 0 || end > INT32_MAX) return 0;
  if (end > m->size) {
    m->Reserve(end);
    // Reserve reports nothing, so capacity shows whether the room was obtained.
    if (end > m->capacity) return 0;
    // Reused capacity may still hold bytes from before a shortening; the added part must read as
    // zeros.
    std::memset(m->data + m->size, 0, static_cast<size_t>(end - m->size));
  }
  // Shortening keeps the block and its capacity, and position is not moved.
  m->size = static_cast<int32_t>(end);
  return 1;
}
