// The per-document caches of font faces, predefined maps and font objects, the list of fonts to
// embed, and the document's own resource environment.
#include <cstdlib>
#include <cstring>
#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"

namespace {

constexpr int32_t kNameCacheStep = 32;
constexpr int32_t kFontCacheStep = 16;
constexpr int32_t kEmbeddedStep = 8;

int CompareBytes(const char* a, const char* b) {
  return std::strcmp(a, b);  // strcmp compares as unsigned bytes
}

// Bisection: true and the entry's index when found, else false and the insertion index.
template <class T>
bool FindCached(const CPDFNameCache<T>& cache, const char* name, int32_t* index) {
  int32_t low = 0;
  int32_t high = cache.count - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    const int c = CompareBytes(name, cache.entries[mid].name);
    if (c == 0) {
      *index = mid;
      return true;
    }
    if (c < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  *index = low;
  return false;
}

// Inserts {copy of name, object} at index; false when the cache cannot grow.
template <class T>
bool InsertCached(CPDFNameCache<T>& cache, int32_t index, const char* name, T* object) {
  if (cache.count == cache.capacity) {
    const int32_t capacity = cache.capacity + kNameCacheStep;
    void* grown = std::realloc(cache.entries, sizeof(CPDFNameCacheEntry<T>) * capacity);
    if (!grown) return false;
    cache.entries = static_cast<CPDFNameCacheEntry<T>*>(grown);
    cache.capacity = capacity;
  }
  char* copy = strdup(name);
  if (!copy) return false;
  std::memmove(cache.entries + index + 1, cache.entries + index,
               sizeof(CPDFNameCacheEntry<T>) * (cache.count - index));
  cache.entries[index] = CPDFNameCacheEntry<T>{copy, object};
  ++cache.count;
  return true;
}

// Frees every name and the array, handing each object to release first.
template <class T, class Release>
void EmptyCache(CPDFNameCache<T>& cache, Release release) {
  for (int32_t i = 0; i < cache.count; ++i) {
    release(cache.entries[i]);
    std::free(cache.entries[i].name);
  }
  std::free(cache.entries);
  cache.entries = nullptr;
  cache.count = cache.capacity = 0;
}

CPDFCMapStore* StoreOf(const CPDFResEnv* env) { return env ? env->cmapStore : nullptr; }

}  // namespace

CKLFontFace* CPDFParser::GetFontFace(const char* name) {
  if (!name) return nullptr;
  int32_t index = 0;
  if (FindCached(faceCache, name, &index)) return faceCache.entries[index].object;
  CKLSysFontTable* table = faceCache.env ? faceCache.env->fontTable : nullptr;
  CKLFontFace* face = table ? table->FaceByName(name) : nullptr;
  if (face) InsertCached(faceCache, index, name, face);
  return face;
}

CPDFCMap* CPDFParser::GetCMap(const char* name) {
  if (!name) return nullptr;
  int32_t index = 0;
  if (FindCached(cmapCache, name, &index)) {
    CPDFCMap* map = cmapCache.entries[index].object;
    ++map->refCount;
    return map;
  }
  CPDFCMapStore* store = StoreOf(cmapCache.env);
  CPDFCMap* map = store ? store->GetCMap(name) : nullptr;
  // The cache holds one reference, the caller the one the store gave.
  if (map && InsertCached(cmapCache, index, name, map)) ++map->refCount;
  return map;
}

CPDFUMap* CPDFParser::GetUMap(const char* name) {
  if (!name) return nullptr;
  int32_t index = 0;
  if (FindCached(umapCache, name, &index)) {
    CPDFUMap* map = umapCache.entries[index].object;
    ++map->refCount;
    return map;
  }
  CPDFCMapStore* store = StoreOf(umapCache.env);
  CPDFUMap* map = store ? store->GetUMap(name) : nullptr;
  if (map && InsertCached(umapCache, index, name, map)) ++map->refCount;
  return map;
}

void CPDFParser::ReleaseFontFaces() {
  EmptyCache(faceCache,
             [](const CPDFNameCacheEntry<CKLFontFace>& e) { CKLFontFace::Release(e.object); });
}

void CPDFParser::ReleaseCMaps() {
  EmptyCache(cmapCache, [](const CPDFNameCacheEntry<CPDFCMap>& e) { CPDFCMap::Release(e.object); });
}

void CPDFParser::ReleaseUMaps() {
  EmptyCache(umapCache, [](const CPDFNameCacheEntry<CPDFUMap>& e) { CPDFUMap::Release(e.object); });
}

CPDFFont* CPDFParser::FindFont(int32_t number) {
  if (number == 0) return nullptr;
  int32_t low = 0;
  int32_t high = fontCacheCount - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    CPDFFontRef& entry = fontCache[mid];
    if (entry.number == number) {
      ++entry.uses;
      return entry.font;
    }
    if (number < entry.number) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

void CPDFParser::CacheFont(CPDFFont* font) {
  if (!font || font->objNum == 0) return;
  // In front of the first entry that is not below the number.
  int32_t low = 0;
  int32_t high = fontCacheCount;
  while (low < high) {
    const int32_t mid = (low + high) >> 1;
    if (fontCache[mid].number < font->objNum) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (fontCacheCount == fontCacheCapacity) {
    const int32_t capacity = fontCacheCapacity + kFontCacheStep;
    void* grown = std::realloc(fontCache, sizeof(CPDFFontRef) * capacity);
    if (!grown) return;
    fontCache = static_cast<CPDFFontRef*>(grown);
    fontCacheCapacity = capacity;
  }
  std::memmove(fontCache + low + 1, fontCache + low, sizeof(CPDFFontRef) * (fontCacheCount - low));
  fontCache[low] = CPDFFontRef{font->objNum, 1, font};
  ++fontCacheCount;
}

int32_t CPDFParser::AddEmbeddedFont(const char* name, CPDFFont* font) {
  if (embeddedFontCount == embeddedFontCapacity) {
    const int32_t capacity = embeddedFontCapacity + kEmbeddedStep;
    void* grown = std::realloc(embeddedFonts, sizeof(CPDFEmbeddedFont) * capacity);
    if (!grown) return -1;
    embeddedFonts = static_cast<CPDFEmbeddedFont*>(grown);
    embeddedFontCapacity = capacity;
  }
  char* copy = name ? strdup(name) : nullptr;
  if (name && !copy) return -1;
  embeddedFonts[embeddedFontCount] = CPDFEmbeddedFont{font->objRef, copy, font};
  return embeddedFontCount++;
}

void CPDFParser::FlushEmbeddedFonts() {
  for (int32_t i = 0; i < embeddedFontCount; ++i) embeddedFonts[i].font->BuildEmbeddedFont(this);
}

void CPDFParser::ClearEmbeddedFonts() {
  for (int32_t i = 0; i < embeddedFontCount; ++i) {
    std::free(embeddedFonts[i].name);
    delete embeddedFonts[i].font;
  }
  std::free(embeddedFonts);
  embeddedFonts = nullptr;
  embeddedFontCount = embeddedFontCapacity = 0;
}

void CPDFParser::ReleaseCaches() {
  std::free(fontCache);
  fontCache = nullptr;
  fontCacheCount = fontCacheCapacity = 0;
  ClearObjStmCache();
  ClearEmbeddedFonts();
  ReleaseFontFaces();
  ReleaseCMaps();
  ReleaseUMaps();
}

void CPDFParser::DestroyResEnv() {
  delete resEnv;
  resEnv = nullptr;
  faceCache.env = cmapCache.env = umapCache.env = nullptr;
}

void CPDFParser::SetResEnv(const CPDFResEnv* processEnv) {
  // The caches hold references into the old environment: hand them back before it goes.
  ReleaseFontFaces();
  ReleaseCMaps();
  ReleaseUMaps();
  DestroyResEnv();
  resEnv = CPDFResEnv::CopyOf(processEnv);
  faceCache.env = cmapCache.env = umapCache.env = resEnv;
}
