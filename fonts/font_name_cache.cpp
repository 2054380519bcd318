#include "fonts/font_name_cache.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/big_endian.h"
#include "core/limits.h"
#include "core/stream.h"
#include "fonts/font_directory.h"
#include "platform/codepage.h"
#include "platform/file_open.h"
#include "platform/file_update.h"
#include "platform/system_info.h"

namespace {

// "KLFN", then the layout's version.
constexpr uint8_t kMagic[8] = {'K', 'L', 'F', 'N', 0, 0, 0, 1};
// Far beyond the names of thousands of installed fonts.
constexpr int64_t kMaxCacheBytes = int64_t{64} << 20;

bool ReadFromFile(const std::string& path, KLScannedFile* out) {
  // The directory and the name tables are a few small pieces of each file.
  CKLStreamFile stream(CKLFileBlocks::kSmallBlockSize);
  if (stream.Open(path.c_str()) != CKLFile::kOpened) return false;
  CKLFontDirectory directory;
  directory.Read(&stream);
  out->path = path;
  out->faceCount = static_cast<int32_t>(directory.faceCount);
  out->names.Clear();
  for (int32_t f = out->faceCount - 1; f >= 0; --f) {
    CKLFontDirectory::NameTable table;
    directory.ReadNameTable(f, &table);
    for (int32_t r = static_cast<int32_t>(table.records.Count()) - 1; r >= 0; --r) {
      KLScannedName name{f, {}};
      if (directory.ReadName(r, f, table, &name.text) != 0 || name.text.empty()) continue;
      out->names.Append(std::move(name));
    }
  }
  return true;
}

// The cache's bytes, each read bounded by what is left; any read past the end fails them all.
class Reader {
 public:
  Reader(const uint8_t* data, int64_t size) : p_(data), left_(size) {}
  uint32_t U32() {
    if (left_ < 4) return Fail(), 0;
    const uint32_t v = KLBigEndian32(p_);
    p_ += 4;
    left_ -= 4;
    return v;
  }
  uint64_t U64() {
    const uint64_t high = U32();
    return high << 32 | U32();
  }
  // A text of a 32-bit length: not empty, no NUL in it.
  bool Text(std::string* out) {
    const uint32_t n = U32();
    if (!ok_ || n == 0 || n > left_ || std::memchr(p_, 0, n)) return Fail(), false;
    out->assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool ok() const { return ok_; }
  bool done() const { return ok_ && left_ == 0; }

 private:
  void Fail() {
    ok_ = false;
    left_ = 0;
  }
  const uint8_t* p_;
  int64_t left_;
  bool ok_ = true;
};

void PutU32(CKLArray<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  KLPutBigEndian(b, v, 4);
  out.AppendRange(b, 4);
}

void PutU64(CKLArray<uint8_t>& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}

void PutText(CKLArray<uint8_t>& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.AppendRange(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()));
}

uint32_t Checksum(const uint8_t* data, int64_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

}  // namespace

CKLFontNameCache::CKLFontNameCache(const char16_t* path) {
  if (!path || !*path) return;
  path_ = path;
  Read();
}

std::u16string CKLFontNameCache::DefaultPath() {
  const std::string dir = KLUserCacheDirectory();
  if (dir.empty()) return u"";
  const std::string file = dir + "/font-names";
  std::u16string wide(file.size() + 1, u'\0');
  const int n = KLNameToUtf16(file.c_str(), wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(n));
  return wide;
}

void CKLFontNameCache::Read() {
  FILE* f = KLOpenRegularFile(path_.c_str(), u"rb");
  if (!f) return;
  CKLArray<uint8_t> bytes;
  const int64_t size = KLFileSystemSize(f);
  const bool whole = size >= static_cast<int64_t>(sizeof kMagic) + 8 && size <= kMaxCacheBytes &&
                     bytes.Resize(size) && std::fread(bytes.Data(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  std::fclose(f);
  if (!whole || std::memcmp(bytes.Data(), kMagic, sizeof kMagic) != 0 ||
      Checksum(bytes.Data(), size - 4) != KLBigEndian32(bytes.Data() + size - 4)) {
    return;
  }
  Reader in(bytes.Data() + sizeof kMagic, size - static_cast<int64_t>(sizeof kMagic) - 4);
  CKLArray<Entry> entries;
  for (uint32_t count = in.U32(); in.ok() && count > 0; --count) {
    Entry e;
    in.Text(&e.file.path);
    const uint64_t fileSize = in.U64(), seconds = in.U64();
    const uint32_t nanoseconds = in.U32();
    const uint32_t faces = in.U32();
    if (!in.ok() || fileSize > INT64_MAX || seconds > INT64_MAX || nanoseconds >= 1000000000 ||
        faces > kl_limits::kMaxCollectionFaces) {
      return;
    }
    e.size = static_cast<int64_t>(fileSize);
    e.modified[0] = static_cast<int64_t>(seconds);
    e.modified[1] = nanoseconds;
    e.file.faceCount = static_cast<int32_t>(faces);
    for (uint32_t names = in.U32(); in.ok() && names > 0; --names) {
      KLScannedName name;
      const uint32_t face = in.U32();
      if (!in.Text(&name.text) || face >= faces) return;
      name.face = static_cast<int32_t>(face);
      if (!e.file.names.Append(std::move(name))) return;
    }
    if (!in.ok() || !entries.Append(std::move(e))) return;
  }
  if (!in.done()) return;
  Entry* first = entries.Data();
  Entry* last = first + entries.Count();
  std::sort(first, last, [](const Entry& a, const Entry& b) { return a.file.path < b.file.path; });
  if (std::adjacent_find(first, last, [](const Entry& a, const Entry& b) { return a.file.path == b.file.path; }) != last)
    return;
  read_ = std::move(entries);
}

const CKLFontNameCache::Entry* CKLFontNameCache::Find(const std::string& path) const {
  const Entry* first = read_.Data();
  const Entry* last = first + read_.Count();
  const Entry* at = std::lower_bound(first, last, path, [](const Entry& e, const std::string& p) { return e.file.path < p; });
  return at != last && at->file.path == path ? at : nullptr;
}

bool CKLFontNameCache::Scan(const std::string& path, KLScannedFile* out) {
  KLFileStamp stamp;
  if (path_.empty() || !KLGetPathStamp(KLWiden(CP_ACP, path).c_str(), &stamp)) return ReadFromFile(path, out);
  const Entry* hit = Find(path);
  if (hit && hit->size == stamp.size && hit->modified[0] == stamp.modified[0] && hit->modified[1] == stamp.modified[1]) {
    out->path = path;
    out->faceCount = hit->file.faceCount;
    out->names.Clear();
    for (const KLScannedName& name : hit->file.names) out->names.Append(name);
  } else {
    // The stamp taken before the read: a change while reading shows as a change next time.
    if (!ReadFromFile(path, out)) return false;
    changed_ = true;
  }
  Entry e{{out->path, out->faceCount, {}}, stamp.size, {stamp.modified[0], stamp.modified[1]}};
  for (const KLScannedName& name : out->names) e.file.names.Append(name);
  scanned_.Append(std::move(e));
  return true;
}

void CKLFontNameCache::Save() {
  if (path_.empty()) return;
  // A file the registry names twice is kept once.
  Entry* first = scanned_.Data();
  Entry* last = first + scanned_.Count();
  std::stable_sort(first, last, [](const Entry& a, const Entry& b) { return a.file.path < b.file.path; });
  last = std::unique(first, last, [](const Entry& a, const Entry& b) { return a.file.path == b.file.path; });
  scanned_.Resize(last - first);
  if (!changed_ && scanned_.Count() == read_.Count()) return;
  CKLArray<uint8_t> out;
  out.AppendRange(kMagic, sizeof kMagic);
  PutU32(out, static_cast<uint32_t>(scanned_.Count()));
  for (const Entry& e : scanned_) {
    PutText(out, e.file.path);
    PutU64(out, static_cast<uint64_t>(e.size));
    PutU64(out, static_cast<uint64_t>(e.modified[0]));
    PutU32(out, static_cast<uint32_t>(e.modified[1]));
    PutU32(out, static_cast<uint32_t>(e.file.faceCount));
    PutU32(out, static_cast<uint32_t>(e.file.names.Count()));
    for (const KLScannedName& name : e.file.names) {
      PutU32(out, static_cast<uint32_t>(name.face));
      PutText(out, name.text);
    }
  }
  PutU32(out, Checksum(out.Data(), out.Count()));
  if (out.Count() > kMaxCacheBytes) return;
  // Another process writing it at the same time: one of the two whole files stays.
  CKLFileReplace replace;
  if (replace.Begin(path_.c_str(), 0) != 0) return;
  if (std::fwrite(out.Data(), 1, static_cast<size_t>(out.Count()), replace.File()) != static_cast<size_t>(out.Count()))
    return;
  replace.Commit();
}
