#include "fonts/cmap_store.h"

#include <cstring>
#include <new>

#include "core/limits.h"
#include "fonts/cmap.h"

namespace {

const char* const kMapNames[CPDFCMapStore::kSlotCount] = {
    "GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBKp-EUC-H",
    "GBKp-EUC-V", "GBK2K-H", "GBK2K-V", "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H",
    "UniGB-UTF16-V", "B5pc-H", "B5pc-V", "HKscs-B5-H", "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V",
    "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H", "CNS-EUC-V", "UniCNS-UCS2-H", "UniCNS-UCS2-V",
    "UniCNS-UTF16-H", "UniCNS-UTF16-V", "83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H",
    "90msp-RKSJ-V", "90pv-RKSJ-H", "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H",
    "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H",
    "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V", "KSC-EUC-H", "KSC-EUC-V", "KSCms-UHC-H",
    "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V", "KSCpc-EUC-H", "UniKS-UCS2-H",
    "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V",
    // Unicode maps.
    "Adobe-GB1-UCS2", "GBK-EUC-UCS2", "GBpc-EUC-UCS2", "GBpc-EUC-UCS2C", "Adobe-CNS1-UCS2",
    "B5pc-UCS2", "B5pc-UCS2C", "ETen-B5-UCS2", "90ms-RKSJ-UCS2", "90pv-RKSJ-UCS2",
    "90pv-RKSJ-UCS2C", "Adobe-Japan1-UCS2", "Adobe-Korea1-UCS2", "KSCms-UHC-UCS2", "KSCpc-EUC-UCS2",
    "KSCpc-EUC-UCS2C"};

// Reads a table of little-endian 32-bit offsets from the start of an open file; entries beyond
// the file's end are 0.
void ReadOffsets(CKLFile& file, uint32_t* offsets, int32_t count) {
  uint8_t raw[CPDFCMapStore::kCMapTableSize] = {};
  const size_t got = std::fread(raw, 1, static_cast<size_t>(count) * 4, file.file);
  for (int32_t i = 0; i < count; ++i) {
    offsets[i] = static_cast<size_t>(i) * 4 + 4 <= got
                     ? raw[i * 4] | raw[i * 4 + 1] << 8 | raw[i * 4 + 2] << 16 |
                           static_cast<uint32_t>(raw[i * 4 + 3]) << 24
                     : 0;
  }
}

// True when `map` is on the parent chain that starts at `from`.
template <class Map>
bool OnChain(const Map* from, const Map* map) {
  for (int depth = 0; from && depth <= kl_limits::kMaxCMapChain; ++depth, from = from->parent) {
    if (from == map) return true;
  }
  return from != nullptr;  // a chain too long to follow counts as a loop
}

// Loads the slot's map from its record and links its parent. Returns the map with one
// reference, or null when the record cannot be read.
template <class Map, class GetParent>
Map* LoadSlot(CPDFCMapStore* store, CPDFCMapStore::Slot& slot, CKLFile& file, uint32_t offset,
              int64_t tableSize, int depth, GetParent getParent) {
  if (!file.file || offset < tableSize) return nullptr;
  Map* map = new (std::nothrow) Map;
  if (!map) return nullptr;
  if (!map->LoadBinary(file, offset)) {
    delete map;
    return nullptr;
  }
  map->store = store;
  slot.map = map;
  if (map->parentName[0] && depth < kl_limits::kMaxCMapChain) {
    Map* parent = getParent(map->parentName, depth + 1);
    // A parent whose chain leads back to the map would make lookups and releases circle.
    if (parent && OnChain(parent, map)) {
      Map::Release(parent);
      parent = nullptr;
    }
    map->parent = parent;
  }
  return map;
}

}  // namespace

CPDFCMapStore::CPDFCMapStore() {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    std::strncpy(slots[i].name, kMapNames[i], sizeof(slots[i].name) - 1);
    slots[i].name[sizeof(slots[i].name) - 1] = 0;
    slots[i].map = nullptr;
  }
}

CPDFCMapStore::~CPDFCMapStore() {
  // A loaded map is still held by someone (its slot empties with its last reference): it stays
  // theirs and no longer knows the store.
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (!slots[i].map) continue;
    if (i < kCMapCount) {
      static_cast<CPDFCMap*>(slots[i].map)->store = nullptr;
    } else {
      static_cast<CPDFUMap*>(slots[i].map)->store = nullptr;
    }
    slots[i].map = nullptr;
  }
  opened = 0;
  umapsFile.CloseFile();
  cmapsFile.CloseFile();
}

const char* CPDFCMapStore::SlotName(int32_t i) {
  return i >= 0 && i < kSlotCount ? kMapNames[i] : nullptr;
}

void CPDFCMapStore::Open(const char* cmapsPath, const char* umapsPath) {
  if (opened || pending_) return;
  // Most pages use no predefined map: the files are opened by the first get.
  cmapsFile.SetPath(cmapsPath);
  umapsFile.SetPath(umapsPath);
  pending_ = true;
}

void CPDFCMapStore::OpenPending() {
  if (!pending_) return;
  pending_ = false;
  if (cmapsFile.Open(cmapsFile.path) == CKLFile::kOpened) {
    ReadOffsets(cmapsFile, cmapOffsets, kCMapCount);
    opened = 1;
  } else {
    std::memset(cmapOffsets, 0, sizeof(cmapOffsets));
  }
  if (umapsFile.Open(umapsFile.path) == CKLFile::kOpened) {
    ReadOffsets(umapsFile, umapOffsets, kUMapCount);
    opened = 1;
  } else {
    std::memset(umapOffsets, 0, sizeof(umapOffsets));
  }
}

int32_t CPDFCMapStore::FindSlot(const char* name, int32_t first, int32_t end) const {
  if (!name) return -1;
  for (int32_t i = first; i < end; ++i) {
    if (std::strcmp(slots[i].name, name) == 0) return i;
  }
  return -1;
}

CPDFCMap* CPDFCMapStore::GetCMap(const char* name) { return GetCMapAt(name, 0); }

CPDFUMap* CPDFCMapStore::GetUMap(const char* name) { return GetUMapAt(name, 0); }

CPDFCMap* CPDFCMapStore::GetCMapAt(const char* name, int depth) {
  OpenPending();
  const int32_t i = FindSlot(name, 0, kCMapCount);
  if (i < 0) return nullptr;
  if (CPDFCMap* map = static_cast<CPDFCMap*>(slots[i].map)) {
    ++map->refCount;
    return map;
  }
  return LoadSlot<CPDFCMap>(this, slots[i], cmapsFile, cmapOffsets[i], kCMapTableSize, depth,
                            [this](const char* parent, int d) { return GetCMapAt(parent, d); });
}

CPDFUMap* CPDFCMapStore::GetUMapAt(const char* name, int depth) {
  OpenPending();
  const int32_t i = FindSlot(name, kCMapCount, kSlotCount);
  if (i < 0) return nullptr;
  if (CPDFUMap* map = static_cast<CPDFUMap*>(slots[i].map)) {
    ++map->refCount;
    return map;
  }
  return LoadSlot<CPDFUMap>(this, slots[i], umapsFile, umapOffsets[i - kCMapCount],
                            kUMapTableSize, depth,
                            [this](const char* parent, int d) { return GetUMapAt(parent, d); });
}

void CPDFCMapStore::ReleaseCMap(CPDFCMap* map) { CPDFCMap::Release(map); }

void CPDFCMapStore::ReleaseUMap(CPDFUMap* map) { CPDFUMap::Release(map); }

void CPDFCMapStore::ForgetMap(const void* map) {
  for (Slot& slot : slots) {
    if (slot.map == map) slot.map = nullptr;
  }
}
