// CPDFUsageMap: what a save writes, one flag byte per object number, filled by the walks that mark
// an object and everything it refers to (CPDFParser::MarkObject and its container walkers).
#pragma once

#include <cstdint>

#include "core/array.h"

struct CPDFUsageMap {
  enum : uint8_t {
    kVisited = 0x1,
    kObjectStream = 0x2,  // may be stored in an object stream
  };

  // Room for the object numbers below `entryCount`, all unmarked; false without memory.
  bool Init(int32_t entryCount) {
    flags.Clear();
    return entryCount <= 0 || flags.Resize(entryCount);
  }
  // Flags of a number, or null for one the map does not cover.
  uint8_t* At(int32_t number) { return flags.At(number); }

  CKLArray<uint8_t> flags;
  CKLArray<int32_t> excluded;  // numbers never marked
  int32_t noObjectStreams = 0;
};
