#include "fonts/sys_font_table_cache.h"

#include <algorithm>

#include "core/limits.h"
#include "fonts/cache_file.h"
#include "fonts/sys_font_table.h"
#include "platform/file_update.h"

namespace {

// "KLFT", then the version of the layout and of the rows the table makes.
constexpr uint8_t kMagic[8] = {'K', 'L', 'F', 'T', 0, 0, 0, 2};

// Stamps are only compared: their bits are kept as they are.
void PutStamp(CKLCacheWriter& out, const KLFileStamp& stamp) {
  out.U64(static_cast<uint64_t>(stamp.size));
  for (const int64_t* time : {stamp.modified, stamp.changed}) {
    out.U64(static_cast<uint64_t>(time[0]));
    out.U64(static_cast<uint64_t>(time[1]));
  }
}

KLFileStamp ReadStamp(CKLCacheReader& in) {
  KLFileStamp stamp;
  stamp.size = static_cast<int64_t>(in.U64());
  for (int64_t* time : {stamp.modified, stamp.changed}) {
    time[0] = static_cast<int64_t>(in.U64());
    time[1] = static_cast<int64_t>(in.U64());
  }
  return stamp;
}

// True when every source named in the cache keeps its stamp (a missing one stays missing).
bool SourcesUnchanged(CKLCacheReader& in) {
  for (uint32_t count = in.U32(); in.ok() && count > 0; --count) {
    std::string path;
    in.Text(&path);
    const KLFileStamp cached = ReadStamp(in);
    KLFileStamp now;
    if (!in.ok()) return false;
    KLGetNameStamp(path.c_str(), &now);
    if (!(now == cached)) return false;
  }
  return in.ok();
}

// Room for `count` rows of at least `rowBytes` bytes each, as far as the bytes left can hold
// them (a count read from the file is no size to trust).
template <class Row>
bool ReserveRows(const CKLCacheReader& in, uint32_t count, int64_t rowBytes, CKLArray<Row>* rows) {
  return rows->Reserve(std::min<int64_t>(count, in.left() / rowBytes));
}

bool ReadRows(CKLCacheReader& in, CKLSysFontTable* table) {
  constexpr int64_t kRowBytes = 9;  // a length, one byte of text and a number
  uint32_t count = in.U32();
  if (!in.ok() || !ReserveRows(in, count, kRowBytes, &table->files)) return false;
  for (; in.ok() && count > 0; --count) {
    CKLSysFontTable::FileRow row;
    in.Text(&row.path);
    const uint32_t face = in.U32();
    if (!in.ok() || face >= kl_limits::kMaxCollectionFaces) return false;
    row.faceIndex = static_cast<int32_t>(face);
    if (!table->files.Append(std::move(row))) return false;
  }
  count = in.U32();
  if (!in.ok() || !ReserveRows(in, count, kRowBytes, &table->names)) return false;
  for (; in.ok() && count > 0; --count) {
    CKLSysFontTable::NameRow row;
    in.Text(row.name, sizeof row.name);
    const uint32_t file = in.U32();
    if (!in.ok() || file >= table->files.Count()) return false;
    row.file = static_cast<int32_t>(file);
    if (!table->names.Append(row)) return false;
  }
  return in.done() && table->RowsInOrder();
}

// The signature a cache file holds; empty when the file is missing or not whole.
std::string SignatureOf(CKLCacheReader& in) {
  std::string signature;
  in.Text(&signature);
  return signature;
}

}  // namespace

CKLSysFontTableCache::CKLSysFontTableCache() : signature_(KLInstalledFontsSignature()) {
  for (int32_t choice = 0; choice < 2; ++choice) paths_[choice] = KLKeyedCacheFilePath("font-table", signature_, choice);
}

bool CKLSysFontTableCache::Fill(CKLSysFontTable* table) const {
  for (const std::u16string& path : paths_) {
    CKLCacheReader in(path, kMagic);
    if (SignatureOf(in) != signature_) continue;
    if (SourcesUnchanged(in) && ReadRows(in, table)) return true;
    table->files.Clear();
    table->names.Clear();
    return false;
  }
  return false;
}

const std::u16string& CKLSysFontTableCache::FileToWrite() const {
  std::string held[2];
  for (int32_t choice = 0; choice < 2; ++choice) {
    CKLCacheReader in(paths_[choice], kMagic);
    held[choice] = SignatureOf(in);
  }
  for (const std::string& wanted : {signature_, std::string()}) {
    for (int32_t choice = 0; choice < 2; ++choice)
      if (held[choice] == wanted) return paths_[choice];
  }
  KLFileStamp stamps[2];
  for (int32_t choice = 0; choice < 2; ++choice) KLGetPathStamp(paths_[choice].c_str(), &stamps[choice]);
  const int64_t* first = stamps[0].modified;
  const int64_t* second = stamps[1].modified;
  return paths_[std::lexicographical_compare(second, second + 2, first, first + 2) ? 1 : 0];
}

void CKLSysFontTableCache::StampSources() { stamps_ = KLInstalledFontsStamps(); }

void CKLSysFontTableCache::Save(const CKLSysFontTable& table) const {
  if (paths_[0].empty()) return;
  CKLCacheWriter out(kMagic);
  out.Text(signature_);
  out.U32(static_cast<uint32_t>(stamps_.size()));
  for (const KLPathStamp& source : stamps_) {
    out.Text(source.path);
    PutStamp(out, source.stamp);
  }
  out.U32(static_cast<uint32_t>(table.files.Count()));
  for (const CKLSysFontTable::FileRow& row : table.files) {
    out.Text(row.path);
    out.U32(static_cast<uint32_t>(row.faceIndex));
  }
  out.U32(static_cast<uint32_t>(table.names.Count()));
  for (const CKLSysFontTable::NameRow& row : table.names) {
    out.Text(row.name);
    out.U32(static_cast<uint32_t>(row.file));
  }
  out.Save(FileToWrite());
}
