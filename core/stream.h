// Byte streams. All file input and output of the engine goes through CKLStream, whose eight
// operations are function pointers held in the object, so hot loops call them without a virtual
// dispatch and an owner can replace a single operation. Every position that GetSize, Tell and
// Seek (origin 0) report or take counts from baseOffset, which the document moves to its
// "%PDF-" header.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/file_blocks.h"

class CKLStream {
 public:
  enum : int32_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

  typedef int64_t (*GetSizeOp)(CKLStream* s);
  typedef int64_t (*TellOp)(CKLStream* s);
  // Always returns 1.
  typedef int32_t (*SeekOp)(CKLStream* s, int32_t origin, int64_t offset);
  // Returns the number of bytes delivered or taken.
  typedef uint32_t (*ReadOp)(CKLStream* s, void* buffer, uint32_t count);
  typedef uint32_t (*WriteOp)(CKLStream* s, const void* bytes, uint32_t count);
  // Releases what the stream holds; returns 0.
  typedef int32_t (*CloseOp)(CKLStream* s);
  // Hands what was written to the system and waits until it is kept (0 when it is, else
  // nonzero). What the stream cached of its source is dropped, so the sizes and bytes read next
  // are those of the source as it is now, also when another program changed it.
  typedef int32_t (*FlushOp)(CKLStream* s);
  // Makes the stream `size` bytes long (counted from baseOffset), dropping writes not yet handed
  // over; 1 when done, 0 when not. A stream that cannot change its size has none.
  typedef int32_t (*SetSizeOp)(CKLStream* s, int64_t size);

  CKLStream(const CKLStream&) = delete;
  CKLStream& operator=(const CKLStream&) = delete;
  // Subclasses close in their own destructor (see Destroy); a stream made only of operations
  // is closed here.
  virtual ~CKLStream() { Destroy(); }

  GetSizeOp GetSize;
  TellOp Tell;
  SeekOp Seek;
  ReadOp Read;
  WriteOp Write;
  CloseOp Close;
  FlushOp Flush;
  SetSizeOp SetSize;
  int64_t baseOffset = 0;

 protected:
  CKLStream(GetSizeOp getSize, TellOp tell, SeekOp seek, ReadOp read, WriteOp write, CloseOp close,
            FlushOp flush, SetSizeOp setSize = nullptr)
      : GetSize(getSize), Tell(tell), Seek(seek), Read(read), Write(write), Close(close),
        Flush(flush), SetSize(setSize) {}

  // Runs the Close member once; every subclass destructor calls it while its own fields live.
  void Destroy() {
    if (Close) {
      CloseOp close = Close;
      Close = nullptr;
      close(this);
    }
  }
};

// A C runtime file and its path in the ANSI code page. An owner may open the file itself and
// store the handle and a heap copy (KLAlloc) of the path here.
class CKLFile {
 public:
  enum : int32_t { kOpened = 0, kAlreadyOpen = 1, kCannotOpen = 2 };

  CKLFile() = default;
  CKLFile(const CKLFile&) = delete;
  CKLFile& operator=(const CKLFile&) = delete;
  ~CKLFile() { CloseFile(); }

  // With a file already open: kAlreadyOpen, nothing changed. Otherwise records a copy of the
  // path (also when the open fails) and opens it read-only ("rb"), a regular file only.
  int32_t Open(const char* ansiPath);
  // Records a copy of the path (null: none), which may be `path` itself, for a later Open; false
  // when out of memory (no path then).
  bool SetPath(const char* ansiPath);
  // Size of the open file, the position kept; 0 without a file.
  int64_t GetSize();
  // Closes the file and frees the path.
  void CloseFile();

  char* path = nullptr;
  FILE* file = nullptr;
};

// Reads go through a cache of the file's blocks (CKLFileBlocks), past the C runtime's buffer, and
// the stream keeps its own position: the regions read again and again (object headers,
// cross-reference data, a repaired file's objects) come from the system once. Writes go through
// the C runtime at the stream's position and drop the blocks they touch; Flush puts them on the
// disk. An owner that stores a handle in `file` has it taken at its current position on the
// stream's next operation.
class CKLStreamFile : public CKLStream, public CKLFile {
 public:
  // The operation member; the file's own size is CKLFile::GetSize.
  using CKLStream::GetSize;

  // `blockSize`: the cache's block size (CKLFileBlocks::kSmallBlockSize for a reader that takes a
  // few small pieces of each file).
  explicit CKLStreamFile(int64_t blockSize = CKLFileBlocks::kBlockSize);
  ~CKLStreamFile() override { Destroy(); }

  // CKLFile's, with the cache of the previous file dropped.
  int32_t Open(const char* ansiPath);
  void CloseFile();

  static int64_t OpGetSize(CKLStream* s);
  static int64_t OpTell(CKLStream* s);
  static int32_t OpSeek(CKLStream* s, int32_t origin, int64_t offset);
  static uint32_t OpRead(CKLStream* s, void* buffer, uint32_t count);
  static uint32_t OpWrite(CKLStream* s, const void* bytes, uint32_t count);
  static int32_t OpClose(CKLStream* s);
  static int32_t OpFlush(CKLStream* s);
  static int32_t OpSetSize(CKLStream* s, int64_t size);

  // Read, for bytes read once: what the cache does not hold comes straight from the system.
  uint32_t ReadOnce(void* buffer, uint32_t count) { return ReadAt(buffer, count, true); }
  // ReadOnce when `s` is a file stream, else its Read.
  static uint32_t ReadOnceFrom(CKLStream* s, void* buffer, uint32_t count) {
    return s->GetSize == OpGetSize ? static_cast<CKLStreamFile*>(s)->ReadOnce(buffer, count)
                                   : s->Read(s, buffer, count);
  }
  // Write, for a block that must reach the file through as few system calls as can be: past the
  // C runtime's buffer, one call continued after a short one (KLWriteAt).
  uint32_t WriteThrough(const void* bytes, uint32_t count);
  // WriteThrough when `s` is a file stream writing with its own operation, else its Write.
  static uint32_t WriteThroughTo(CKLStream* s, const void* bytes, uint32_t count) {
    return s->Write == OpWrite ? static_cast<CKLStreamFile*>(s)->WriteThrough(bytes, count)
                               : s->Write(s, bytes, count);
  }

  // The errno of the last write, flush or size change that failed; the owner clears it.
  int32_t lastError = 0;

 private:
  // Takes up the handle in `file` when it is not the one the cache belongs to.
  void Bind();
  void Unbind();
  // Hands the C runtime's pending writes to the system before it is read past them.
  void FlushWrites();
  int64_t FileSize();
  uint32_t ReadAt(void* buffer, uint32_t count, bool once);

  CKLFileBlocks blocks_;
  FILE* bound_ = nullptr;  // the handle the blocks and positions below belong to
  int64_t position_ = 0;
  int64_t stdioPosition_ = -1;  // where the C runtime writes next, -1 when unknown
  int64_t size_ = -1;           // -1 when not known
  bool unflushed_ = false;
  bool flushFailed_ = false;  // a flush before a read or size failed since the last Flush
};

// Over a caller's fixed block, which is never grown and never freed: reads and writes stop at
// its end, seeks are clamped to it.
class CKLStreamMemFix : public CKLStream {
 public:
  CKLStreamMemFix(void* block, int32_t blockSize);
  ~CKLStreamMemFix() override { Destroy(); }

  static int64_t OpGetSize(CKLStream* s);
  static int64_t OpTell(CKLStream* s);
  static int32_t OpSeek(CKLStream* s, int32_t origin, int64_t offset);
  static uint32_t OpRead(CKLStream* s, void* buffer, uint32_t count);
  static uint32_t OpWrite(CKLStream* s, const void* bytes, uint32_t count);
  static int32_t OpClose(CKLStream* s);
  static int32_t OpFlush(CKLStream* s);

  int32_t size;
  int32_t position = 0;
  uint8_t* data;
};

// Over an owned heap block that grows in 8192-byte steps as it is written. A stream whose block
// cannot grow is closed (empty again) and the write returns 0. A quick path may recognise it by
// its GetSize member being OpGetSize and read size and data directly.
class CKLStreamMem : public CKLStream {
 public:
  static constexpr int32_t kStep = 8192;

  CKLStreamMem();
  ~CKLStreamMem() override { Destroy(); }

  static int64_t OpGetSize(CKLStream* s);
  static int64_t OpTell(CKLStream* s);
  static int32_t OpSeek(CKLStream* s, int32_t origin, int64_t offset);
  static uint32_t OpRead(CKLStream* s, void* buffer, uint32_t count);
  static uint32_t OpWrite(CKLStream* s, const void* bytes, uint32_t count);
  static int32_t OpClose(CKLStream* s);
  static int32_t OpFlush(CKLStream* s);
  static int32_t OpSetSize(CKLStream* s, int64_t size);

  // Room for `n` bytes at once, for a writer that knows its size: grown step by step a large
  // block is copied many times on the way. Without the room the stream grows as it is written.
  void Reserve(int64_t n);

  uint8_t* data = nullptr;
  int32_t position = 0;
  int32_t size = 0;  // end of the data written
  int32_t capacity = 0;
};
