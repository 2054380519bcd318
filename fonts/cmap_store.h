// The store of predefined character maps: 59 CID CMaps and 16 Unicode maps, known by name and
// read on first use from "cmaps.dat" and "umaps.dat". The store owns every map it loaded; each
// get gives the caller one reference.
#pragma once

#include <cstdint>

#include "core/stream.h"

class CPDFCMap;
class CPDFUMap;

class CPDFCMapStore {
 public:
  static constexpr int32_t kCMapCount = 59;
  static constexpr int32_t kUMapCount = 16;
  static constexpr int32_t kSlotCount = kCMapCount + kUMapCount;

  struct Slot {
    char name[64];
    void* map;  // CPDFCMap (slots 0-58) or CPDFUMap (59-74); null while not loaded
  };

  // Knows the 75 names; no file open.
  CPDFCMapStore();
  // Destroys every loaded map whatever its reference count, then closes both files.
  ~CPDFCMapStore();
  CPDFCMapStore(const CPDFCMapStore&) = delete;
  CPDFCMapStore& operator=(const CPDFCMapStore&) = delete;

  // Opens both files and reads their offset tables; does nothing once opened.
  void Open(const char* cmapsPath, const char* umapsPath);

  // The predefined map of that name with one more reference, or null.
  CPDFCMap* GetCMap(const char* name);
  CPDFUMap* GetUMap(const char* name);

  // Drop one reference; at zero the parent is released, the map destroyed and its slot emptied.
  void ReleaseCMap(CPDFCMap* map);
  void ReleaseUMap(CPDFUMap* map);

  Slot slots[kSlotCount];
  int32_t opened = 0;
  CKLFile cmapsFile;
  CKLFile umapsFile;
  uint32_t cmapOffsets[kCMapCount] = {};
  uint32_t umapOffsets[kUMapCount] = {};

 private:
  int32_t FindSlot(const char* name, int32_t first, int32_t end) const;
};
