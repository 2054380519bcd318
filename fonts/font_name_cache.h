// The face counts and names of the installed font files, kept between processes in a file of the
// user's cache folder, so that a process that looks up an installed font reads the few files that
// changed instead of all of them. An entry serves while its file keeps the size and modification
// time it had when it was read. The cache file is outside input: one that fails any check is
// taken as empty and written anew.
#pragma once

#include <cstdint>
#include <string>

#include "core/array.h"

struct KLScannedName {
  int32_t face;
  std::string text;
};

// A font file that opened: its face count and its names, from the last face and the last name
// record of each face backwards, in the order the installed-font table takes them.
struct KLScannedFile {
  std::string path;  // ANSI code page
  int32_t faceCount = 0;
  CKLArray<KLScannedName> names;
};

class CKLFontNameCache {
 public:
  // Reads the cache file `path` (UTF-16; null: no cache, every file is read).
  explicit CKLFontNameCache(const char16_t* path);
  CKLFontNameCache(const CKLFontNameCache&) = delete;
  CKLFontNameCache& operator=(const CKLFontNameCache&) = delete;

  // The cache file of this user, "font-names" in the library's cache folder; empty when there is
  // no such folder.
  static std::u16string DefaultPath();

  // The scan of the font file: the cache's when the file is unchanged, else read from the file.
  // False when the file cannot be opened.
  bool Scan(const std::string& path, KLScannedFile* out);
  // Writes the files scanned since the cache was read, when they differ from what it held: a
  // file read anew, or one of the cache's no longer asked for.
  void Save();

 private:
  struct Entry {
    KLScannedFile file;
    int64_t size = 0;
    int64_t modified[2] = {};  // seconds, nanoseconds
  };
  void Read();
  const Entry* Find(const std::string& path) const;

  std::u16string path_;
  CKLArray<Entry> read_;     // the cache file's, sorted by path
  CKLArray<Entry> scanned_;  // this run's, in the order asked
  bool changed_ = false;
};
