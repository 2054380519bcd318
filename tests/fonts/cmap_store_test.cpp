#include "fonts/cmap_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fonts/cmap.h"
#include "fonts/res_env.h"
#include "tests/support/test_support.h"

namespace {

const std::string kCMaps = KELVO_BINARY_DIR "/cmaps.dat";
const std::string kUMaps = KELVO_BINARY_DIR "/umaps.dat";

int32_t SlotOf(const char* name) {
  for (int32_t i = 0; i < CPDFCMapStore::kSlotCount; ++i) {
    if (std::strcmp(CPDFCMapStore::SlotName(i), name) == 0) return i;
  }
  return -1;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One "cmaps.dat" record: header, codespace ranges, singles, ranges (three words each for
// codespaces and ranges, two for singles).
std::vector<uint8_t> Record(const std::string& parent, const std::vector<std::vector<uint32_t>>& codespaces,
                            const std::vector<std::vector<uint32_t>>& singles,
                            const std::vector<std::vector<uint32_t>>& ranges) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(codespaces.size()));
  Put16(out, static_cast<uint32_t>(singles.size()));
  Put16(out, static_cast<uint32_t>(ranges.size()));
  std::string field = parent;
  field.resize(56, '\0');
  out.insert(out.end(), field.begin(), field.end());
  for (const auto* group : {&codespaces, &singles, &ranges}) {
    for (const auto& words : *group) {
      for (uint32_t w : words) Put32(out, w);
    }
  }
  return out;
}

// One "umaps.dat" record: header, codespace ranges, singles of one unit {code, unit}, ranges and
// singles of several units {code, four units}.
std::vector<uint8_t> UMapRecord(const std::vector<std::vector<uint32_t>>& codespaces,
                                const std::vector<std::vector<uint32_t>>& singles,
                                const std::vector<std::vector<uint32_t>>& ranges,
                                const std::vector<std::vector<uint32_t>>& several) {
  std::vector<uint8_t> out;
  for (const auto* group : {&codespaces, &singles, &ranges, &several}) Put16(out, static_cast<uint32_t>(group->size()));
  out.resize(64, 0);
  for (const auto* group : {&codespaces, &singles, &ranges}) {
    for (const auto& words : *group) {
      for (uint32_t w : words) Put32(out, w);
    }
  }
  for (const auto& s : several) {
    Put32(out, s[0]);
    for (size_t i = 1; i < 5; ++i) Put16(out, s[i]);
  }
  return out;
}

// A "cmaps.dat" (or, with its table size, a "umaps.dat") whose slots hold the given records
// (others at offset 0); `offsets` may override.
std::string WriteCMaps(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& records,
                       const std::vector<std::pair<int32_t, uint32_t>>& offsets = {},
                       int32_t tableSize = CPDFCMapStore::kCMapTableSize) {
  std::vector<uint8_t> file(tableSize, 0);
  for (const auto& [slot, bytes] : records) {
    const uint32_t at = static_cast<uint32_t>(file.size());
    for (int b = 0; b < 4; ++b) file[slot * 4 + b] = static_cast<uint8_t>(at >> (8 * b));
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  for (const auto& [slot, at] : offsets) {
    for (int b = 0; b < 4; ++b) file[slot * 4 + b] = static_cast<uint8_t>(at >> (8 * b));
  }
  static int serial = 0;
  const std::string path = kltest::TempDir() + "/cmaps" + std::to_string(serial++) + ".dat";
  EXPECT_TRUE(kltest::WriteFile(path, file));
  return path;
}

TEST(CMapStore, ReferencesOfPredefinedMaps) {
  CPDFCMapStore store;
  store.Open(kCMaps.c_str(), kUMaps.c_str());
  const int32_t slot = SlotOf("UniJIS-UCS2-H");
  CPDFCMap* map = store.GetCMap("UniJIS-UCS2-H");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(store.GetCMap("UniJIS-UCS2-H"), map);
  EXPECT_EQ(map->refCount, 2);
  EXPECT_EQ(map->LookupCID(0x3042), 843u);  // HIRAGANA LETTER A
  CPDFCMapStore::ReleaseCMap(map);
  CPDFCMapStore::ReleaseCMap(map);
  EXPECT_EQ(store.slots[slot].map, nullptr);
  map = store.GetCMap("UniJIS-UCS2-H");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->refCount, 1);
  CPDFCMapStore::ReleaseCMap(map);

  // A child loads its parent, which then serves its own name too.
  CPDFCMap* child = store.GetCMap("UniJIS-UCS2-HW-V");
  ASSERT_NE(child, nullptr);
  ASSERT_NE(child->parent, nullptr);
  EXPECT_EQ(child->wmode, 1);
  EXPECT_EQ(child->parent->refCount, 1);
  EXPECT_EQ(store.GetCMap("UniJIS-UCS2-H"), child->parent);
  EXPECT_EQ(child->parent->refCount, 2);
  CPDFCMapStore::ReleaseCMap(child->parent);
  CPDFCMapStore::ReleaseCMap(child);
  EXPECT_EQ(store.slots[slot].map, nullptr);

  // Names are whole and case-sensitive, and each kind has its own names.
  for (const char* name : {"unijis-ucs2-h", "UniJIS-UCS2", "Identity-H", "", "Adobe-Japan1-UCS2"}) {
    EXPECT_EQ(store.GetCMap(name), nullptr) << name;
  }
  EXPECT_EQ(store.GetCMap(nullptr), nullptr);
  EXPECT_EQ(store.GetUMap("UniJIS-UCS2-H"), nullptr);
  CPDFUMap* umap = store.GetUMap("Adobe-Japan1-UCS2");
  ASSERT_NE(umap, nullptr);
  uint16_t units[4];
  int32_t count = 0;
  EXPECT_EQ(umap->Lookup(843, units, &count), 1);
  EXPECT_EQ(units[0], 0x3042);
  CPDFCMapStore::ReleaseUMap(umap);
}

TEST(CMapStore, AMissingFileLeavesOnlyItsMapsOut) {
  CPDFCMapStore store;
  store.Open(kCMaps.c_str(), (kltest::TempDir() + "/none.dat").c_str());
  EXPECT_EQ(store.GetUMap("Adobe-GB1-UCS2"), nullptr);
  EXPECT_EQ(store.opened, 1);
  CPDFCMap* map = store.GetCMap("GBK-EUC-H");
  ASSERT_NE(map, nullptr);
  CPDFCMapStore::ReleaseCMap(map);
  CPDFCMapStore neither;
  neither.Open(nullptr, (kltest::TempDir() + "/none.dat").c_str());
  EXPECT_EQ(neither.opened, 0);
  EXPECT_EQ(neither.GetCMap("GBK-EUC-H"), nullptr);
}

// The files are opened by the first get, not by Open: a page without a predefined map reads
// neither. A file that appears between Open and the first get is used; a CMap's first get
// also opens the Unicode maps' file.
TEST(CMapStore, OpensTheFilesOnTheFirstGet) {
  const std::string dir = kltest::TempDir() + "/lazy-cmaps";
  std::filesystem::create_directories(dir);
  const std::string cmaps = dir + "/cmaps.dat", umaps = dir + "/umaps.dat";
  std::filesystem::remove(cmaps);
  std::filesystem::copy_file(kUMaps, umaps, std::filesystem::copy_options::overwrite_existing);
  CPDFCMapStore store;
  store.Open(cmaps.c_str(), umaps.c_str());
  EXPECT_STREQ(store.cmapsFile.path, cmaps.c_str());
  EXPECT_EQ(store.cmapsFile.file, nullptr);
  EXPECT_EQ(store.umapsFile.file, nullptr);
  EXPECT_EQ(store.opened, 0);
  std::filesystem::copy_file(kCMaps, cmaps);
  CPDFCMap* map = store.GetCMap("GBK-EUC-H");
  ASSERT_NE(map, nullptr);
  EXPECT_NE(store.umapsFile.file, nullptr);
  CPDFUMap* umap = store.GetUMap("Adobe-GB1-UCS2");
  EXPECT_NE(umap, nullptr);
  CPDFCMapStore::ReleaseCMap(map);
  CPDFCMapStore::ReleaseUMap(umap);
}

// A map still held when its store goes stays usable and is freed by its last release.
TEST(CMapStore, MapsOutliveTheirStore) {
  CPDFCMap* map = nullptr;
  {
    CPDFCMapStore store;
    store.Open(kCMaps.c_str(), kUMaps.c_str());
    map = store.GetCMap("ETenms-B5-V");  // a chain of three
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->parent, nullptr);
    ASSERT_NE(map->parent->parent, nullptr);
  }
  EXPECT_EQ(map->store, nullptr);
  int32_t length = 0;
  const uint8_t bytes[] = {0xA4, 0x40};
  EXPECT_NE(map->DecodeCID(bytes, 2, &length), 0u);
  EXPECT_EQ(length, 2);
  CPDFCMap::Release(map);
}

TEST(CMapStore, BadRecordsGiveNoMap) {
  const std::vector<std::vector<uint32_t>> cs = {{0, 0xFF, 1}};
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
  } cases[] = {
      {"singles out of order", Record("", cs, {{5, 1}, {4, 2}}, {})},
      {"repeated single", Record("", cs, {{5, 1}, {5, 2}}, {})},
      {"overlapping ranges", Record("", cs, {}, {{0, 9, 1}, {9, 12, 20}})},
      {"range with low above high", Record("", cs, {}, {{9, 0, 1}})},
      {"codespace of 0 bytes", Record("", {{0, 0xFF, 0}}, {}, {})},
      {"codespace of 5 bytes", Record("", {{0, 0xFF, 5}}, {}, {})},
  };
  for (const Case& c : cases) {
    CPDFCMapStore store;
    store.Open(WriteCMaps({{0, c.record}}).c_str(), nullptr);
    EXPECT_EQ(store.GetCMap("GB-EUC-H"), nullptr) << c.what;
  }
  // Counts that run past the end of the file, a header cut short, a parent name that does not
  // end, offsets into the table and beyond the file.
  std::vector<uint8_t> truncated = Record("", cs, {{1, 1}, {2, 2}}, {});
  truncated.resize(truncated.size() - 1);
  std::vector<uint8_t> unterminated = Record("", cs, {}, {});
  std::fill(unterminated.begin() + 8, unterminated.begin() + 64, 'A');
  for (const auto& file : {WriteCMaps({{0, truncated}}), WriteCMaps({{0, unterminated}}),
                           WriteCMaps({}, {{0, 4}}), WriteCMaps({}, {{0, 0xFFFFFFF0u}}),
                           WriteCMaps({{0, std::vector<uint8_t>(30, 1)}})}) {
    CPDFCMapStore store;
    store.Open(file.c_str(), nullptr);
    EXPECT_EQ(store.GetCMap("GB-EUC-H"), nullptr) << file;
  }
}

// Destinations of several units come in a block of their own, merged with the others by code.
TEST(CMapStore, UnicodeRecordsWithDestinationsOfSeveralUnits) {
  const std::vector<std::vector<uint32_t>> cs = {{0, 0xFFFF, 2}};
  const std::vector<std::vector<uint32_t>> several = {{0x10, 0xD842, 0xDFB7, 0, 0}, {0x30, 0x80E1, 0x99FF, 0xD855, 0xDD5B}};
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    bool loads;
  } cases[] = {
      {"merged", UMapRecord(cs, {{0x05, 0x41}, {0x20, 0x42}}, {{0x40, 0x4F, 0x61}}, several), true},
      {"several out of order", UMapRecord(cs, {}, {}, {several[1], several[0]}), false},
      {"a code in both blocks", UMapRecord(cs, {{0x10, 0x41}}, {}, several), false},
  };
  for (const Case& c : cases) {
    CPDFCMapStore store;
    store.Open(nullptr, WriteCMaps({{0, c.record}}, {}, CPDFCMapStore::kUMapTableSize).c_str());
    CPDFUMap* map = store.GetUMap("Adobe-GB1-UCS2");
    ASSERT_EQ(map != nullptr, c.loads) << c.what;
    if (!map) continue;
    uint16_t units[CPDFUMap::kMaxUnits] = {};
    int32_t count = 0;
    const std::vector<std::pair<uint32_t, std::vector<uint16_t>>> expected = {
        {0x05, {0x41}}, {0x10, {0xD842, 0xDFB7}}, {0x20, {0x42}}, {0x30, {0x80E1, 0x99FF, 0xD855, 0xDD5B}}, {0x41, {0x62}}};
    for (const auto& [code, want] : expected) {
      EXPECT_EQ(map->Lookup(code, units, &count), 1) << std::hex << code;
      EXPECT_EQ(std::vector<uint16_t>(units, units + count), want) << std::hex << code;
    }
    CPDFCMapStore::ReleaseUMap(map);
  }
}

// Parents that lead back to the map are cut, so lookups and releases end.
TEST(CMapStore, ParentLoopsAreCut) {
  const std::vector<std::vector<uint32_t>> cs = {{0, 0xFF, 1}};
  const std::string file =
      WriteCMaps({{0, Record("GB-EUC-V", cs, {{1, 10}}, {})},  // GB-EUC-H -> GB-EUC-V -> GB-EUC-H
                  {1, Record("GB-EUC-H", cs, {{2, 20}}, {})},
                  {2, Record("GBpc-EUC-H", cs, {{3, 30}}, {})},  // names itself
                  {3, Record("NotAMap", cs, {}, {})}});
  CPDFCMapStore store;
  store.Open(file.c_str(), nullptr);
  CPDFCMap* a = store.GetCMap("GB-EUC-H");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->parent, nullptr);
  EXPECT_EQ(a->LookupCID(2), 0u);
  CPDFCMap* self = store.GetCMap("GBpc-EUC-H");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parent, nullptr);
  CPDFCMap* unknown = store.GetCMap("GBpc-EUC-V");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->parent, nullptr);
  EXPECT_EQ(self->refCount, 1);
  for (CPDFCMap* m : {a, self, unknown}) CPDFCMapStore::ReleaseCMap(m);
  for (const auto& slot : store.slots) EXPECT_EQ(slot.map, nullptr);
}

// Each document's environment opens the same files itself and loads its own maps.
TEST(CMapStore, DocumentCopiesOpenTheFilesThemselves) {
  CPDFResEnv process;
  process.SetResourceDir(KELVO_BINARY_DIR);
  ASSERT_NE(process.cmapStore, nullptr);
  CPDFResEnv* copies[2] = {CPDFResEnv::CopyOf(&process), CPDFResEnv::CopyOf(&process)};
  ASSERT_NE(copies[0], nullptr);
  ASSERT_NE(copies[1], nullptr);
  CPDFCMap* a = copies[0]->cmapStore->GetCMap("H");
  CPDFCMap* b = copies[1]->cmapStore->GetCMap("H");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  ASSERT_NE(copies[0]->cmapStore->cmapsFile.file, nullptr);
  EXPECT_NE(copies[0]->cmapStore->cmapsFile.file, copies[1]->cmapStore->cmapsFile.file);
  EXPECT_EQ(process.cmapStore->cmapsFile.file, nullptr);  // the template itself reads no map
  CPDFCMapStore::ReleaseCMap(a);
  CPDFCMapStore::ReleaseCMap(b);
  delete copies[0];
  delete copies[1];
}

}  // namespace
