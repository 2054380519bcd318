/*
 * Exercises what a CPDFParser caches for its document: CMaps and Unicode maps by name, fonts by
 * object number, the list of embedded fonts, and font faces reached through the document's
 * resource environment. SetResEnv has to come before a map or face lookup here, because the CMap
 * store and font table hang off resEnv. The map tests plant hand-made maps in the store's slots
 * and follow their reference counts through lookup, cache release and the holders' own releases.
 * The font tests set borrowed fonts, which Clear merely forgets, against embedded ones, which it
 * destroys.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"
#include "tests/support/test_support.h"

namespace {

// A font that reports what is done to it: a build appends its number to `built`, its destruction
// adds one to `destroyed`. Either pointer may be null to skip the record; otherwise its target has
// to outlive the font, so the embedded-font test declares both before the parser.
class TestFont : public CPDFFont {
 public:
  TestFont(int32_t number, std::vector<int32_t>* built, int* destroyed)
      : built_(built), destroyed_(destroyed) {
    objNum = number;
    objRef = CPDFRef{number, 0};
  }
  ~TestFont() override {
    if (destroyed_) ++*destroyed_;
  }
  int32_t BuildEmbeddedFont() override {
    if (built_) built_->push_back(objNum);
    return 1;
  }

 private:
  std::vector<int32_t>* built_;
  int* destroyed_;
};

// A store whose environment holds a loaded map in the slot of `name`.
int32_t SlotOf(const CPDFCMapStore& store, const char* name) {
  // The match is exact, case included. An unknown name gives -1, and several callers use the
  // result directly as an index, so their names have to be in the store's table.
  for (int32_t i = 0; i < CPDFCMapStore::kSlotCount; ++i) {
    if (std::strcmp(store.slots[i].name, name) == 0) return i;
  }
  return -1;
}

TEST(DocCaches, CMapCacheAsksTheStoreOnce) {
  CPDFParser store;
  store.SetResEnv(nullptr);
  ASSERT_NE(store.resEnv, nullptr);
  CPDFCMapStore* maps = store.resEnv->cmapStore;
  ASSERT_NE(maps, nullptr);
  EXPECT_EQ(store.GetCMap("UniJIS-UCS2-H"), nullptr);  // nothing loaded: not cached
  EXPECT_EQ(store.cmapCache.entries.Count(), 0);

  const int32_t slot = SlotOf(*maps, "UniJIS-UCS2-H");
  ASSERT_EQ(slot, 42);
  CPDFCMap* map = new CPDFCMap;  // as loaded by the store: one reference, its first getter's
  map->store = maps;
  maps->slots[slot].map = map;
  // Finds the map only because the earlier miss for this name was not remembered.
  EXPECT_EQ(store.GetCMap("UniJIS-UCS2-H"), map);
  EXPECT_EQ(map->refCount, 3);  // the first getter's, the cache's, the caller's
  EXPECT_EQ(store.GetCMap("UniJIS-UCS2-H"), map);
  EXPECT_EQ(map->refCount, 4);
  EXPECT_EQ(store.cmapCache.entries.Count(), 1);
  EXPECT_EQ(store.GetCMap("unijis-ucs2-h"), nullptr);
  EXPECT_EQ(store.GetUMap("UniJIS-UCS2-H"), nullptr);  // not a Unicode-map name

  CPDFUMap* umap = new CPDFUMap;
  umap->store = maps;
  maps->slots[SlotOf(*maps, "Adobe-Japan1-UCS2")].map = umap;
  EXPECT_EQ(store.GetUMap("Adobe-Japan1-UCS2"), umap);
  EXPECT_EQ(umap->refCount, 3);

  // The cache holds one reference however often it served the name, so the count goes from 4 to 3
  // and the map stays in its slot.
  store.ReleaseCMaps();
  EXPECT_EQ(store.cmapCache.entries.Count(), 0);
  EXPECT_EQ(map->refCount, 3);
  // The holders' releases free the map and empty its slot.
  for (int i = 0; i < 3; ++i) CPDFCMap::Release(map);
  EXPECT_EQ(maps->slots[slot].map, nullptr);
  store.ReleaseUMaps();
  CPDFUMap::Release(umap);
  CPDFUMap::Release(umap);
  EXPECT_EQ(maps->slots[SlotOf(*maps, "Adobe-Japan1-UCS2")].map, nullptr);
}

TEST(DocCaches, NameCacheStaysSorted) {
  CPDFParser store;
  store.SetResEnv(nullptr);
  CPDFCMapStore* maps = store.resEnv->cmapStore;
  // Deliberately out of order. By strcmp the cache has to end up as 90ms-RKSJ-H, B5pc-H, EUC-H, H,
  // UniKS-UTF16-V, V.
  const char* names[] = {"V", "H", "EUC-H", "UniKS-UTF16-V", "90ms-RKSJ-H", "B5pc-H"};
  for (const char* n : names) {
    CPDFCMap* map = new CPDFCMap;
    map->store = maps;
    maps->slots[SlotOf(*maps, n)].map = map;
  }
  std::vector<CPDFCMap*> got;
  for (const char* n : names) {
    got.push_back(store.GetCMap(n));
    ASSERT_NE(got.back(), nullptr) << n;
  }
  ASSERT_EQ(store.cmapCache.entries.Count(), 6);
  for (int32_t i = 1; i < store.cmapCache.entries.Count(); ++i) {
    EXPECT_LT(std::strcmp(store.cmapCache.entries[i - 1].name, store.cmapCache.entries[i].name), 0);
  }
  store.ReleaseCMaps();
  for (CPDFCMap* map : got) {
    CPDFCMap::Release(map);  // the caller's
    CPDFCMap::Release(map);  // the slot's first getter's
  }
}

TEST(DocCaches, FontCacheByNumber) {
  CPDFParser store;
  TestFont f7(7, nullptr, nullptr), f3(3, nullptr, nullptr), f5(5, nullptr, nullptr);
  TestFont f0(0, nullptr, nullptr), again(5, nullptr, nullptr);
  // Font number 0 is refused, so four calls leave three entries, sorted as 3, 5, 7 whatever the
  // order of arrival.
  for (TestFont* f : {&f7, &f3, &f5, &f0}) store.CacheFont(f);
  ASSERT_EQ(store.fontCache.Count(), 3);
  EXPECT_EQ(store.fontCache[0].number, 3);
  EXPECT_EQ(store.fontCache[1].number, 5);
  EXPECT_EQ(store.fontCache[2].number, 7);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(store.fontCache[i].uses, 1);
  EXPECT_EQ(store.FindFont(0), nullptr);
  EXPECT_EQ(store.FindFont(5), &f5);
  EXPECT_EQ(store.fontCache[1].uses, 2);
  EXPECT_EQ(store.FindFont(4), nullptr);
  store.CacheFont(&again);  // in front of the one already there
  EXPECT_EQ(store.fontCache[1].font, &again);
  EXPECT_EQ(store.fontCache[2].font, &f5);
  std::deque<TestFont> many;  // fonts are not copied or moved
  // Numbers 100 down to 61 make 40 fonts, which join the four entries already cached. Arriving in
  // descending order, they have to be put in front of one another.
  for (int32_t n = 100; n > 60; --n) many.emplace_back(n, nullptr, nullptr);
  for (TestFont& f : many) store.CacheFont(&f);
  EXPECT_EQ(store.fontCache.Count(), 44);
  for (int64_t i = 1; i < store.fontCache.Count(); ++i) {
    // Not strictly ascending: number 5 is in the cache twice.
    EXPECT_LE(store.fontCache[i - 1].number, store.fontCache[i].number);
  }
  EXPECT_EQ(store.FindFont(61), &many.back());
  EXPECT_EQ(store.FindFont(100), &many.front());
  store.Clear();  // the fonts belong to their users
  EXPECT_EQ(store.fontCache.Count(), 0);
}

TEST(DocCaches, EmbeddedFontsAreOwnedByTheList) {
  std::vector<int32_t> built;
  int destroyed = 0;
  CPDFParser store;
  for (int32_t n = 1; n <= 9; ++n) {
    EXPECT_EQ(store.AddEmbeddedFont("F", new TestFont(n * 10, &built, &destroyed)), n - 1);
  }
  EXPECT_EQ(store.embeddedFonts[2].ref.num, 30);
  store.FlushEmbeddedFonts();
  EXPECT_EQ(built, (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  store.Clear();
  EXPECT_EQ(destroyed, 9);
  EXPECT_EQ(store.embeddedFonts.Count(), 0);
}

TEST(DocCaches, DocumentsGetTheirOwnEnvironment) {
  CPDFResEnv process;
  process.cmapStore = new CPDFCMapStore;
  process.fontTable = new CKLSysFontTable;
  // Two names for one path share a single file row, which is what lets both names reach the same
  // face below.
  process.fontTable->AddName("Arial", "/fonts/a.ttf", 0);
  process.fontTable->AddName("Helvetica", "/fonts/a.ttf", 0);

  CPDFParser a, b;
  a.SetResEnv(&process);
  b.SetResEnv(&process);
  ASSERT_NE(a.resEnv, b.resEnv);
  EXPECT_NE(a.resEnv->cmapStore, b.resEnv->cmapStore);
  EXPECT_NE(a.resEnv->fontTable, b.resEnv->fontTable);
  ASSERT_EQ(a.resEnv->fontTable->names.Count(), 2);
  int32_t index = -1;
  EXPECT_EQ(a.resEnv->fontTable->FindName("HELVETICA", &index), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(a.resEnv->fontTable->FindName("Courier", &index), 0);
  // A miss leaves the index as the previous hit set it.
  EXPECT_EQ(index, 1);

  // A face opened in one document is shared within it and released with its cache.
  CKLFontFace* face = a.GetFontFace("arial");
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->refCount, 1);
  EXPECT_EQ(a.GetFontFace("arial"), face);  // from the cache, no new reference
  EXPECT_EQ(face->refCount, 1);
  EXPECT_EQ(a.GetFontFace("Helvetica"), face);  // the same file row: one more reference
  EXPECT_EQ(face->refCount, 2);
  CKLFontFace* other = b.GetFontFace("arial");
  EXPECT_NE(other, face);
  // The cache gives back both references, one for each name it holds, so `face` is dangling from
  // here on. The other document's table has its own row and keeps its face.
  a.ReleaseFontFaces();  // the last reference: the face goes and its row forgets it
  EXPECT_EQ(a.faceCache.entries.Count(), 0);
  EXPECT_EQ(a.resEnv->fontTable->files[0].face, nullptr);
  EXPECT_EQ(b.resEnv->fontTable->files[0].face, other);

  a.SetResEnv(&process);  // replaced, the old one destroyed
  EXPECT_NE(a.resEnv, nullptr);
}

}  // namespace
