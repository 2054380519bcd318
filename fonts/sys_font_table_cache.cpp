#include "fonts/sys_font_table_cache.h"

#include <cstring>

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

bool ReadRows(CKLCacheReader& in, CKLSysFontTable* table) {
  for (uint32_t count = in.U32(); in.ok() && count > 0; --count) {
    CKLSysFontTable::FileRow row;
    in.Text(&row.path);
    const uint32_t face = in.U32();
    if (!in.ok() || face >= kl_limits::kMaxCollectionFaces) return false;
    row.faceIndex = static_cast<int32_t>(face);
    if (!table->files.Append(std::move(row))) return false;
  }
  for (uint32_t count = in.U32(); in.ok() && count > 0; --count) {
    std::string name;
    in.Text(&name);
    const uint32_t file = in.U32();
    if (!in.ok() || name.size() > CKLSysFontTable::kNameLength || file >= table->files.Count()) return false;
    CKLSysFontTable::NameRow row;
    std::memcpy(row.name, name.c_str(), name.size() + 1);
    row.file = static_cast<int32_t>(file);
    if (!table->names.Append(row)) return false;
  }
  return in.done() && table->RowsInOrder();
}

}  // namespace

CKLSysFontTableCache::CKLSysFontTableCache()
    : signature_(KLInstalledFontsSignature()), path_(KLKeyedCacheFilePath("font-table", signature_)) {}

bool CKLSysFontTableCache::Fill(CKLSysFontTable* table) const {
  CKLCacheReader in(path_, kMagic);
  std::string signature;
  if (!in.Text(&signature) || signature != signature_ || !SourcesUnchanged(in)) return false;
  if (ReadRows(in, table)) return true;
  table->files.Clear();
  table->names.Clear();
  return false;
}

void CKLSysFontTableCache::StampSources() { stamps_ = KLInstalledFontsStamps(); }

void CKLSysFontTableCache::Save(const CKLSysFontTable& table) const {
  if (path_.empty()) return;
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
  out.Save(path_);
}
