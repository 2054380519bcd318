// The store of predefined character maps: 59 CID CMaps and 16 Unicode maps, known by name and
// read on first use from the resource files "cmaps.dat" and "umaps.dat". Each get gives the
// caller one reference; a map leaves its slot when its last reference goes. A map still held
// when the store is destroyed is left to its holders, whose last release frees it.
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
  // Sizes of the offset tables at the head of the two files.
  static constexpr int32_t kCMapTableSize = kCMapCount * 4;
  static constexpr int32_t kUMapTableSize = kUMapCount * 4;

  struct Slot {
    char name[64];
    void* map;  // CPDFCMap (slots 0-58) or CPDFUMap (59-74); null while not loaded
  };

  // Knows the 75 names; no file open.
  CPDFCMapStore();
  // Closes both files; maps still held are detached from the store, not freed.
  ~CPDFCMapStore();
  CPDFCMapStore(const CPDFCMapStore&) = delete;
  CPDFCMapStore& operator=(const CPDFCMapStore&) = delete;

  // The name of slot i, or null outside 0 .. kSlotCount - 1.
  static const char* SlotName(int32_t i);

  // Records the two paths; the first get opens both files and reads their offset tables. Does
  // nothing once called. A file that does not open leaves its maps unavailable.
  void Open(const char* cmapsPath, const char* umapsPath);

  // The predefined map of that name (case-sensitive) with one more reference, or null. The first
  // get reads the map's record and loads its parent the same way.
  CPDFCMap* GetCMap(const char* name);
  CPDFUMap* GetUMap(const char* name);

  // Drop one reference (CPDFCMap::Release, CPDFUMap::Release); they serve maps of any origin.
  static void ReleaseCMap(CPDFCMap* map);
  static void ReleaseUMap(CPDFUMap* map);

  // Empties the slot that holds the map (called as the map is freed).
  void ForgetMap(const void* map);

  Slot slots[kSlotCount];
  int32_t opened = 0;
  CKLFile cmapsFile;
  CKLFile umapsFile;
  uint32_t cmapOffsets[kCMapCount] = {};
  uint32_t umapOffsets[kUMapCount] = {};

 private:
  // Opens the files that Open named, on the first get.
  void OpenPending();
  int32_t FindSlot(const char* name, int32_t first, int32_t end) const;
  CPDFCMap* GetCMapAt(const char* name, int depth);
  CPDFUMap* GetUMapAt(const char* name, int depth);

  bool pending_ = false;  // Open named the files, none opened yet
};
