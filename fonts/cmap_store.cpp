#include "fonts/cmap_store.h"

#include <cstring>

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

// Reads a table of little-endian 32-bit offsets from the start of an open file.
void ReadOffsets(CKLFile& file, uint32_t* offsets, int32_t count) {
  uint8_t raw[CPDFCMapStore::kCMapCount * 4] = {};
  const size_t got = std::fread(raw, 1, static_cast<size_t>(count) * 4, file.file);
  for (int32_t i = 0; i < count; ++i) {
    offsets[i] = static_cast<size_t>(i) * 4 + 4 <= got
                     ? raw[i * 4] | raw[i * 4 + 1] << 8 | raw[i * 4 + 2] << 16 |
                           static_cast<uint32_t>(raw[i * 4 + 3]) << 24
                     : 0;
  }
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
  if (opened) {
    for (int32_t i = 0; i < kSlotCount; ++i) {
      if (i < kCMapCount) {
        delete static_cast<CPDFCMap*>(slots[i].map);
      } else {
        delete static_cast<CPDFUMap*>(slots[i].map);
      }
      slots[i].map = nullptr;
    }
    opened = 0;
  }
  umapsFile.CloseFile();
  cmapsFile.CloseFile();
}

void CPDFCMapStore::Open(const char* cmapsPath, const char* umapsPath) {
  if (opened) return;
  if (cmapsFile.Open(cmapsPath) == CKLFile::kOpened) {
    ReadOffsets(cmapsFile, cmapOffsets, kCMapCount);
    opened = 1;
  } else {
    std::memset(cmapOffsets, 0, sizeof(cmapOffsets));
  }
  if (umapsFile.Open(umapsPath) == CKLFile::kOpened) {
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

// Maps are read from the resource files by the map reader of the font code; until a slot holds a
// map, a get of its name gives null.
CPDFCMap* CPDFCMapStore::GetCMap(const char* name) {
  const int32_t i = FindSlot(name, 0, kCMapCount);
  if (i < 0 || !slots[i].map) return nullptr;
  CPDFCMap* map = static_cast<CPDFCMap*>(slots[i].map);
  ++map->refCount;
  return map;
}

CPDFUMap* CPDFCMapStore::GetUMap(const char* name) {
  const int32_t i = FindSlot(name, kCMapCount, kSlotCount);
  if (i < 0 || !slots[i].map) return nullptr;
  CPDFUMap* map = static_cast<CPDFUMap*>(slots[i].map);
  ++map->refCount;
  return map;
}

void CPDFCMapStore::ReleaseCMap(CPDFCMap* map) {
  // A parent chain is walked as a loop, never recursed into.
  while (map) {
    if (--map->refCount != 0) return;
    CPDFCMap* parent = map->parent;
    for (int32_t i = 0; i < kCMapCount; ++i) {
      if (slots[i].map == map) slots[i].map = nullptr;
    }
    delete map;
    map = parent;
  }
}

void CPDFCMapStore::ReleaseUMap(CPDFUMap* map) {
  while (map) {
    if (--map->refCount != 0) return;
    CPDFUMap* parent = map->parent;
    for (int32_t i = kCMapCount; i < kSlotCount; ++i) {
      if (slots[i].map == map) slots[i].map = nullptr;
    }
    delete map;
    map = parent;
  }
}
