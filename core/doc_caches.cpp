// The per-document caches of font faces, predefined maps and font objects, the list of fonts to
// embed, and the document's own resource environment.
#include <cstdlib>
#include <cstring>
#include "core/limits.h"
#include "core/page_node.h"
#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"

namespace {

// Bisection: true and the entry's index when found, else false and the insertion index. Names
// compare as unsigned bytes, as strcmp does.
template <class T>
bool FindCached(const CPDFNameCache<T>& cache, const char* name, int64_t* index) {
  int64_t low = 0;
  int64_t high = cache.entries.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
    const int c = std::strcmp(name, cache.entries[mid].name);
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
bool InsertCached(CPDFNameCache<T>& cache, int64_t index, const char* name, T* object) {
  char* copy = strdup(name);
  if (!copy) return false;
  if (!cache.entries.Insert(index, CPDFNameCacheEntry<T>{copy, object})) {
    std::free(copy);
    return false;
  }
  return true;
}

// Frees every name and the array, handing each object to release first.
template <class T, class Release>
void EmptyCache(CPDFNameCache<T>& cache, Release release) {
  for (const CPDFNameCacheEntry<T>& e : cache.entries) {
    release(e);
    std::free(e.name);
  }
  cache.entries.Clear();
}

CPDFCMapStore* StoreOf(const CPDFResEnv* env) { return env ? env->cmapStore : nullptr; }

}  // namespace

CKLFontFace* CPDFParser::GetFontFace(const char* name) {
  if (!name) return nullptr;
  int64_t index = 0;
  if (FindCached(faceCache, name, &index)) return faceCache.entries[index].object;
  CKLSysFontTable* table = faceCache.env ? faceCache.env->fontTable : nullptr;
  CKLFontFace* face = table ? table->FaceByName(name) : nullptr;
  if (face) InsertCached(faceCache, index, name, face);
  return face;
}

CPDFCMap* CPDFParser::GetCMap(const char* name) {
  if (!name) return nullptr;
  int64_t index = 0;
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
  int64_t index = 0;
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
  int64_t low = 0;
  int64_t high = fontCache.Count() - 1;
  while (low <= high) {
    const int64_t mid = (low + high) >> 1;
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
  int64_t low = 0;
  int64_t high = fontCache.Count();
  while (low < high) {
    const int64_t mid = (low + high) >> 1;
    if (fontCache[mid].number < font->objNum) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  fontCache.Insert(low, CPDFFontRef{font->objNum, 1, font});
}

void CPDFParser::KeepUnusedFont(int64_t index) {
  CPDFFontRef& entry = fontCache[index];
  entry.lastUse = ++fontClock;
  if (entry.font->face) entry.font->face->ClearGlyphCache();
  int64_t kept = 0;
  int64_t bytes = 0;
  for (const CPDFFontRef& e : fontCache) {
    if (e.uses > 0) continue;
    ++kept;
    // The glyph masks a kept face holds count with its program.
    bytes += e.font->descriptor.programSize + (e.font->face ? e.font->face->MaskBytes() : 0);
  }
  if (kept > kl_limits::kMaxUnusedFonts || bytes > kl_limits::kMaxUnusedFontBytes) DropUnusedFonts(1);
}

void CPDFParser::DropUnusedFonts(int64_t count) {
  // Deleting a font may give back the fonts it holds (descendant fonts), which then join the
  // kept ones: the oldest is looked for afresh each time.
  for (int64_t dropped = 0; count < 0 || dropped < count; ++dropped) {
    int64_t oldest = -1;
    for (int64_t i = 0; i < fontCache.Count(); ++i) {
      if (fontCache[i].uses <= 0 && (oldest < 0 || fontCache[i].lastUse < fontCache[oldest].lastUse)) oldest = i;
    }
    if (oldest < 0) return;
    CPDFFont* font = fontCache[oldest].font;
    fontCache.RemoveAt(oldest);
    delete font;
  }
}

int32_t CPDFParser::AddEmbeddedFont(const char* name, CPDFFont* font, const char* path,
                                    int32_t faceIndex) {
  if (embeddedFonts.Count() >= INT32_MAX || !embeddedFonts.Reserve(embeddedFonts.Count() + 1)) {
    return -1;
  }
  char* copy = name ? strdup(name) : nullptr;
  char* pathCopy = path ? strdup(path) : nullptr;
  if ((name && !copy) || (path && !pathCopy)) {
    std::free(copy);
    std::free(pathCopy);
    return -1;
  }
  embeddedFonts.Append(CPDFEmbeddedFont{font->objRef, copy, font, pathCopy, faceIndex});
  return static_cast<int32_t>(embeddedFonts.Count() - 1);
}

const CPDFEmbeddedFont* CPDFParser::FindEmbeddedFont(int32_t number) const {
  for (const CPDFEmbeddedFont& e : embeddedFonts)
    if (e.ref.num == number) return &e;
  return nullptr;
}

void CPDFParser::FlushEmbeddedFonts() {
  for (CPDFEmbeddedFont& e : embeddedFonts) e.font->BuildEmbeddedFont();
  DeflateHeldStreams();
}

void CPDFParser::ClearEmbeddedFonts() {
  for (CPDFEmbeddedFont& e : embeddedFonts) {
    std::free(e.name);
    std::free(e.path);
    delete e.font;
  }
  embeddedFonts.Clear();
}

void CPDFParser::ReleaseCaches() {
  // First: the shared resources release the fonts they hold, rings of fonts included.
  KLDeleteResourceCache(resourceCache);
  resourceCache = nullptr;
  KLDeleteFormContentCache(formContentCache);
  formContentCache = nullptr;
  // After the caches that hold images.
  KLDeleteDecodedImages(decodedImages);
  decodedImages = nullptr;
  DropUnusedFonts(-1);
  fontCache.Clear();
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
  DropUnusedFonts(-1);
  ReleaseFontFaces();
  ReleaseCMaps();
  ReleaseUMaps();
  DestroyResEnv();
  resEnv = CPDFResEnv::CopyOf(processEnv);
  faceCache.env = cmapCache.env = umapCache.env = resEnv;
}
