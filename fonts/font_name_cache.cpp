/*
 * Supplies the face count and names of a font file, from a saved list when the file's stamp still
 * matches and otherwise by reading the file. The constructor loads the saved list into read_, Scan
 * answers from it and records its results in scanned_, and Save writes scanned_ out as the new
 * list. Save therefore has to follow the scans: a file not scanned in this run drops out of the
 * list. Nothing here calls Save by itself.
 */
#include "fonts/font_name_cache.h"

#include <algorithm>

#include "core/limits.h"
#include "core/stream.h"
#include "fonts/cache_file.h"
#include "fonts/font_directory.h"
#include "platform/codepage.h"
#include "platform/file_update.h"

namespace {

// "KLFN", then the layout's version.
constexpr uint8_t kMagic[8] = {'K', 'L', 'F', 'N', 0, 0, 0, 1};

// Only a file that does not open gives false. One that yields no names still succeeds with an
// empty list, so it can be cached too and need not be read again while it is unchanged.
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
      // A name that cannot be read or is empty is passed over, and the rest of the file still
      // counts.
      if (directory.ReadName(r, f, table, &name.text) != 0 || name.text.empty()) continue;
      out->names.Append(std::move(name));
    }
  }
  return true;
}

}  // namespace

CKLFontNameCache::CKLFontNameCache(const char16_t* path) {
  if (!path || !*path) return;
  path_ = path;
  Read();
}

std::u16string CKLFontNameCache::DefaultPath() { return KLCacheFilePath("font-names"); }

// Entries gather in a local array and move to read_ only after the last check, so an early return
// leaves read_ empty and not half filled.
void CKLFontNameCache::Read() {
  CKLCacheReader in(path_, kMagic);
  CKLArray<Entry> entries;
  for (uint32_t count = in.U32(); in.ok() && count > 0; --count) {
    Entry e;
    in.Text(&e.file.path);
    const uint64_t fileSize = in.U64(), seconds = in.U64();
    const uint32_t nanoseconds = in.U32();
    const uint32_t faces = in.U32();
    // Tested before the casts below: a size or time above INT64_MAX would turn negative as
    // int64_t.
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
      // With two faces, only the indexes 0 and 1 pass; one bad index rejects the whole list.
      if (!in.Text(&name.text) || face >= faces) return;
      name.face = static_cast<int32_t>(face);
      if (!e.file.names.Append(std::move(name))) return;
    }
    if (!in.ok() || !entries.Append(std::move(e))) return;
  }
  if (!in.done()) return;
  Entry* first = entries.Data();
  Entry* last = first + entries.Count();
  // Find's binary search needs this order. Sorting also puts equal paths side by side, so the next
  // test finds any duplicate, which rejects the list.
  std::sort(first, last, [](const Entry& a, const Entry& b) { return a.file.path < b.file.path; });
  if (std::adjacent_find(first, last, [](const Entry& a, const Entry& b) { return a.file.path == b.file.path; }) != last)
    return;
  read_ = std::move(entries);
}

const CKLFontNameCache::Entry* CKLFontNameCache::Find(const std::string& path) const {
  const Entry* first = read_.Data();
  const Entry* last = first + read_.Count();
  const Entry* at = std::lower_bound(first, last, path, [](const Entry& e, const std::string& p) { return e.file.path < p; });
  // The search stops at the first path not less than the one asked for, which may be a different
  // path, hence the comparison.
  return at != last && at->file.path == path ? at : nullptr;
}

bool CKLFontNameCache::Scan(const std::string& path, KLScannedFile* out) {
  KLFileStamp stamp;
  // Without a cache path or a stamp the file is read directly and left out of scanned_, so Save
  // does not write it.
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
  // Hits are recorded as well as fresh reads, since Save writes from scanned_ alone. The names are
  // copied because the caller keeps its own in out.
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
  // The stable sort keeps scans of one path in the order they were made, so unique retains the
  // earliest.
  std::stable_sort(first, last, [](const Entry& a, const Entry& b) { return a.file.path < b.file.path; });
  last = std::unique(first, last, [](const Entry& a, const Entry& b) { return a.file.path == b.file.path; });
  scanned_.Resize(last - first);
  // With changed_ false, each scanned entry came from read_, and paths are distinct on both sides,
  // so equal counts mean equal lists. The duplicates must be gone first: ten cached files with one
  // asked for twice would count as eleven.
  if (!changed_ && scanned_.Count() == read_.Count()) return;
  CKLCacheWriter out(kMagic);
  out.U32(static_cast<uint32_t>(scanned_.Count()));
  for (const Entry& e : scanned_) {
    out.Text(e.file.path);
    out.U64(static_cast<uint64_t>(e.size));
    out.U64(static_cast<uint64_t>(e.modified[0]));
    out.U32(static_cast<uint32_t>(e.modified[1]));
    out.U32(static_cast<uint32_t>(e.file.faceCount));
    out.U32(static_cast<uint32_t>(e.file.names.Count()));
    for (const KLScannedName& name : e.file.names) {
      out.U32(static_cast<uint32_t>(name.face));
      out.Text(name.text);
    }
  }
  out.Save(path_);
}
