// The files of the user's cache folder that keep what the installed-font scan found between
// processes: an 8-byte magic (a name and the layout's version), the body, and a CRC-32 of all
// before it. A cache file is outside input: every read is bounded by what is left, and a file
// that fails a check is taken as none, for the caller to write anew. A file is written whole to a
// temporary name and renamed into place, so that two processes writing at once leave one of the
// two whole files. A cache file is the entry of the folder itself: a link, FIFO or device in its
// place is neither read nor written through, and a write replaces it.
#pragma once

#include <cstdint>
#include <string>

#include "core/array.h"

// `name` in the library's cache folder (UTF-16); empty when there is no such folder.
std::u16string KLCacheFilePath(const char* name);
// The same for `name`, a dash and one hex digit of `key`'s checksum, sixteen files at most: each
// key has two of them to choose from (`choice` 0 or 1, never the same digit), so that two keys
// whose first choices meet can still keep a file each.
std::u16string KLKeyedCacheFilePath(const char* name, const std::string& key, int32_t choice);

// The body of a cache file, read as 32- and 64-bit big-endian numbers and texts of a 32-bit
// length; any read past the end, or a file that is not whole, fails every read.
class CKLCacheReader {
 public:
  // Reads the file `path` (empty: none) and checks its size, magic and checksum.
  CKLCacheReader(const std::u16string& path, const uint8_t (&magic)[8]);
  CKLCacheReader(const CKLCacheReader&) = delete;
  CKLCacheReader& operator=(const CKLCacheReader&) = delete;

  uint32_t U32();
  uint64_t U64();
  // A text that is not empty and holds no NUL.
  bool Text(std::string* out);
  // The same into `out` with its NUL; a text of `room` bytes or more fails the reader.
  bool Text(char* out, uint32_t room);
  // Bytes of the body not read yet: a count read from the file sizes nothing beyond them.
  int64_t left() const { return left_; }
  bool ok() const { return ok_; }
  // Every byte of the body read, and no read failed.
  bool done() const { return ok_ && left_ == 0; }

 private:
  void Fail();
  // The length of the next text, checked against what is left; 0 when it fails the reader.
  uint32_t TextLength();
  CKLArray<uint8_t> bytes_;
  const uint8_t* p_ = nullptr;
  int64_t left_ = 0;
  bool ok_ = false;
};

class CKLCacheWriter {
 public:
  explicit CKLCacheWriter(const uint8_t (&magic)[8]);
  CKLCacheWriter(const CKLCacheWriter&) = delete;
  CKLCacheWriter& operator=(const CKLCacheWriter&) = delete;

  void U32(uint32_t v);
  void U64(uint64_t v);
  void Text(const std::string& text);
  // Adds the checksum and replaces the file `path`; nothing is written when the body grew past
  // what a reader takes or memory ran out.
  void Save(const std::u16string& path);

 private:
  CKLArray<uint8_t> bytes_;
  bool ok_ = true;
};
