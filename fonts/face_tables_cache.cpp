/*
 * Gives a reader the parsed tables of a face, copying them from a small process-wide ring when it
 * can and parsing the file otherwise. A key of path, face index, collection flag and file stamp is
 * built first and looked up; after a miss and a successful parse, the same key object receives the
 * tables and becomes the ring's new entry. The lock covers lookup and insertion but not parsing,
 * so threads that miss together can each parse and keep the same face.
 */
#include "fonts/face_tables_cache.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/stream.h"
#include "fonts/truetype_file.h"
#include "platform/file_update.h"
#include "platform/kernel.h"

namespace {

struct CachedFace {
  std::string path;
  int32_t faceIndex = 0;
  bool collection = false;
  KLFileStamp stamp;
  CKLTrueTypeFile tables;  // as loaded, without a source
};

// A few faces: new text uses one font and the installed faces it falls back to.
constexpr int kMaxFaces = 8;

class FaceTablesCache {
 public:
  FaceTablesCache() { InitializeCriticalSectionEx(&cs_, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }
  ~FaceTablesCache() { DeleteCriticalSection(&cs_); }

  bool CopyTo(CKLTrueTypeFile& reader, CKLStream* file, const CachedFace& key) {
    // The copy is finished before the lock is released, since Keep on another thread could destroy
    // the matched entry.
    EnterCriticalSection(&cs_);
    bool copied = false;
    for (const std::unique_ptr<CachedFace>& f : faces_) {
      if (f && Same(*f, key)) {
        copied = reader.CopyFrom(f->tables, file);
        break;
      }
    }
    LeaveCriticalSection(&cs_);
    return copied;
  }

  // Keeps `face`, over the oldest one when full.
  void Keep(std::unique_ptr<CachedFace> face) {
    EnterCriticalSection(&cs_);
    faces_[next_] = std::move(face);
    // After slot 7 the index returns to 0, where the longest-held entry sits.
    next_ = (next_ + 1) % kMaxFaces;
    LeaveCriticalSection(&cs_);
  }

 private:
  static bool Same(const CachedFace& a, const CachedFace& b) {
    return a.faceIndex == b.faceIndex && a.collection == b.collection &&
           a.stamp.SameData(b.stamp) && a.path == b.path;
  }

  CRITICAL_SECTION cs_;
  std::unique_ptr<CachedFace> faces_[kMaxFaces];
  int next_ = 0;
};

FaceTablesCache& Cache() {
  static FaceTablesCache cache;
  return cache;
}

bool ReadFace(CKLTrueTypeFile& reader, CKLStream* file, int32_t faceIndex, bool collection) {
  if (!reader.tables) reader.Reset();
  if (collection) return reader.OpenFace(file, faceIndex) == 1;
  if (reader.Load(file, 0) == CKLTrueTypeFile::kOk) return true;
  reader.Free();
  return false;
}

}  // namespace

bool KLLoadFaceTables(CKLTrueTypeFile& reader, CKLStream* file, const char* path, int32_t faceIndex,
                      bool collection) {
  if (!file || !path) {
    reader.Free();
    return false;
  }
  std::unique_ptr<CachedFace> key(new (std::nothrow) CachedFace);
  // A file whose state cannot be told is read every time.
  const bool known =
      key && KLGetNameStamp(path, &key->stamp) && key->stamp.size == file->GetSize(file);
  if (known) {
    key->path = path;
    // Face 3 asked of a file that is not a collection is keyed as 0, so it matches a request for
    // face 0.
    key->faceIndex = collection ? faceIndex : 0;
    key->collection = collection;
    if (Cache().CopyTo(reader, file, *key)) return true;
  }
  if (!ReadFace(reader, file, faceIndex, collection)) return false;
  // Failing here costs only the cache entry, as the reader is already loaded.
  if (known && key->tables.CopyFrom(reader, nullptr)) Cache().Keep(std::move(key));
  return true;
}
