// The generated resource files against the text CMaps they come from: every code of every
// codespace of the 75 predefined maps looks up the same CID or Unicode through the text parse
// and through "cmaps.dat" and "umaps.dat", parents included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "tests/support/test_support.h"

namespace {

// Two tests walk the slots of one store, CID maps below kCMapCount and Unicode maps from there on.
// For each slot, TextMaps parses the source of that name and links its parents, while the store
// loads the binary map. The text side's codespaces, gathered by ChainCodespaces, drive
// ForEachCode, so both maps are asked about the same codes. Mismatches are counted per map rather
// than stopping the walk.
const char* const kCollections[] = {"Adobe-GB1", "Adobe-CNS1", "Adobe-Japan1", "Adobe-Korea1"};

std::string TextPath(const std::string& name) {
  for (const char* c : kCollections) {
    const std::string path = std::string(KELVO_CMAP_SOURCE) + "/" + c + "/" + name;
    // The read serves only as an existence test; the first collection that has the name wins.
    if (kltest::ReadFile(path)) return path;
  }
  return "";
}

// Text maps parsed with their parents, each parsed once; the holder releases its references.
template <class Map>
class TextMaps {
 public:
  ~TextMaps() {
    for (auto& [name, map] : maps_) Map::Release(map);
  }
  // A cached map is returned whatever the depth; otherwise the limit lets a chain parse at most
  // nine maps, depths 0 to 8.
  Map* Get(const std::string& name, int depth = 0) {
    if (auto it = maps_.find(name); it != maps_.end()) return it->second;
    const auto text = kltest::ReadFile(TextPath(name));
    if (!text || depth > 8) return nullptr;
    Map* map = new Map;
    maps_[name] = map;
    CKLBufReader reader;
    reader.InitMemory(text->data(), static_cast<int32_t>(text->size()));
    map->Parse(reader);
    // Parse fills parentName, so the parent can only be fetched after it.
    if (map->parentName[0]) {
      map->parent = Get(map->parentName, depth + 1);
      // The parent needs a reference for this child besides the one the holder keeps, because
      // releasing a child also releases its parent.
      if (map->parent) ++map->parent->refCount;
    }
    return map;
  }

 private:
  std::map<std::string, Map*> maps_;
};

// The codes of a codespace range, byte by byte within the bounds of each byte.
template <class F>
void ForEachCode(const CPDFCodespaceRange& r, F f) {
  const int n = static_cast<int>(r.bytes);
  uint32_t lo[4], hi[4];
  for (int i = 0; i < n; ++i) {
    // Bytes are taken high first: for a low of 0x8140 in two bytes, lo becomes 0x81, 0x40.
    lo[i] = r.low >> (8 * (n - 1 - i)) & 0xFF;
    hi[i] = r.high >> (8 * (n - 1 - i)) & 0xFF;
    if (lo[i] > hi[i]) return;
  }
  uint32_t at[4];
  for (int i = 0; i < n; ++i) at[i] = lo[i];
  for (;;) {
    uint32_t code = 0;
    for (int i = 0; i < n; ++i) code = code << 8 | at[i];
    f(code);
    int i = n - 1;
    // Counts like an odometer with its own bounds per byte: in <8140> to <9FFC>, 0x81FC is
    // followed by 0x8240, so 0x8200 to 0x823F are skipped.
    while (i >= 0 && at[i] == hi[i]) {
      at[i] = lo[i];
      --i;
    }
    if (i < 0) return;
    ++at[i];
  }
}

// A map's own ranges come first, then its parents'. Ranges that overlap are kept, so a code can be
// compared more than once.
template <class Map>
std::vector<CPDFCodespaceRange> ChainCodespaces(const Map* map) {
  std::vector<CPDFCodespaceRange> out;
  for (; map; map = map->parent) out.insert(out.end(), map->codespaces.begin(), map->codespaces.end());
  return out;
}

// On the stack: the tests look up millions of codes.
std::array<uint8_t, 4> CodeBytes(uint32_t code, uint32_t n) {
  // Bytes past the code stay zero: 0x8140 with n = 2 gives 81 40 00 00.
  std::array<uint8_t, 4> bytes{};
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(code >> (8 * (n - 1 - i)));
  return bytes;
}

class CMapData : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.Open(KELVO_BINARY_DIR "/cmaps.dat", KELVO_BINARY_DIR "/umaps.dat");
    CPDFCMapStore::ReleaseCMap(store_.GetCMap("H"));  // opens both files
    // A fatal failure here keeps the test body from running without its files.
    ASSERT_NE(store_.cmapsFile.file, nullptr);
    ASSERT_NE(store_.umapsFile.file, nullptr);
  }
  CPDFCMapStore store_;
};

TEST_F(CMapData, EveryCidCMapAgreesWithItsText) {
  TextMaps<CPDFCMap> texts;
  for (int32_t slot = 0; slot < CPDFCMapStore::kCMapCount; ++slot) {
    const char* name = CPDFCMapStore::SlotName(slot);
    SCOPED_TRACE(name);
    const CPDFCMap* text = texts.Get(name);
    ASSERT_NE(text, nullptr);
    CPDFCMap* binary = store_.GetCMap(name);
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->wmode, text->wmode);
    EXPECT_STREQ(binary->parentName, text->parentName);
    EXPECT_EQ(binary->parent != nullptr, text->parent != nullptr);
    int64_t compared = 0, mapped = 0, differing = 0;
    for (const CPDFCodespaceRange& r : ChainCodespaces(text)) {
      ForEachCode(r, [&](uint32_t code) {
        const uint32_t expected = text->LookupCID(code);
        const std::array<uint8_t, 4> bytes = CodeBytes(code, r.bytes);
        int32_t textLength = 0, binaryLength = 0;
        // All four bytes are offered even for a shorter code, so the codespaces must settle the
        // length: 0x41 in one byte arrives as 41 00 00 00.
        const uint32_t textDecoded = text->DecodeCID(bytes.data(), 4, &textLength);
        const uint32_t binaryDecoded = binary->DecodeCID(bytes.data(), 4, &binaryLength);
        if (binary->LookupCID(code) != expected || textDecoded != binaryDecoded ||
            textLength != binaryLength) {
          // Only the first three codes are reported for a map, but the count goes on.
          if (++differing <= 3) ADD_FAILURE() << std::hex << "code " << code;
        }
        ++compared;
        mapped += expected != 0;
      });
    }
    // Without these two checks, a map with no codespaces or no mappings would pass with nothing
    // compared.
    EXPECT_GT(compared, 0);
    EXPECT_GT(mapped, 0);
    EXPECT_EQ(differing, 0);
    CPDFCMapStore::ReleaseCMap(binary);
  }
}

TEST_F(CMapData, EveryUnicodeMapAgreesWithItsText) {
  TextMaps<CPDFUMap> texts;
  for (int32_t slot = CPDFCMapStore::kCMapCount; slot < CPDFCMapStore::kSlotCount; ++slot) {
    const char* name = CPDFCMapStore::SlotName(slot);
    SCOPED_TRACE(name);
    const CPDFUMap* text = texts.Get(name);
    ASSERT_NE(text, nullptr);
    CPDFUMap* binary = store_.GetUMap(name);
    ASSERT_NE(binary, nullptr);
    EXPECT_STREQ(binary->parentName, text->parentName);
    EXPECT_EQ(binary->parent != nullptr, text->parent != nullptr);
    int64_t compared = 0, mapped = 0, severalUnits = 0, differing = 0;
    for (const CPDFCodespaceRange& r : ChainCodespaces(text)) {
      ForEachCode(r, [&](uint32_t code) {
        uint16_t textUnits[4], binaryUnits[4];
        int32_t textCount = 0, binaryCount = 0;
        const int32_t textResult = text->Lookup(code, textUnits, &textCount);
        const int32_t binaryResult = binary->Lookup(code, binaryUnits, &binaryCount);
        // The counts are compared first, so the units are read only as far as both lookups filled
        // them.
        if (textResult != binaryResult || binaryCount != textCount ||
            !std::equal(textUnits, textUnits + textCount, binaryUnits)) {
          if (++differing <= 3) ADD_FAILURE() << std::hex << "code " << code;
        }
        ++compared;
        // Lookup returns 0 for an unmapped code although it still yields the code itself as a
        // unit, so the result is what counts mappings.
        mapped += textResult;
        severalUnits += textCount > 1;
      });
    }
    EXPECT_GT(compared, 0);
    EXPECT_GT(mapped, 0);
    EXPECT_EQ(differing, 0);
    // Agreement alone would not show both sides losing the extra units of long destinations, so
    // this map must have plenty of them.
    if (std::string(name) == "Adobe-Japan1-UCS2") {
      EXPECT_GT(severalUnits, 1000);
    }
    CPDFCMapStore::ReleaseUMap(binary);
  }
}

}  // namespace
