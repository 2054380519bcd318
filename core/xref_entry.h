// One cross-reference entry of the object store: where the object of one number is found.
#pragma once

#include <cstdint>

// Entry types.
inline constexpr int32_t kXRefUnset = 0;       // not set
inline constexpr int32_t kXRefOffset = 1;      // position from a classic table or stream row
inline constexpr int32_t kXRefCompressed = 2;  // offset = object stream number, generation = index
// Generation 0 or more: in-memory slot (offset = slot index); generation -1: a position found
// by scanning or corrected while fetching.
inline constexpr int32_t kXRefMemory = 3;
inline constexpr int32_t kXRefBeyondLinear = 4;  // position from a section beyond the linear part
inline constexpr int32_t kXRefHint = 5;          // provisional position from the hint tables

struct CPDFXRefEntry {
  int32_t type = kXRefUnset;
  int32_t generation = -1;
  int64_t offset = 0;

  bool IsScanned() const { return type == kXRefMemory && generation == -1; }
  bool IsInMemory() const { return type == kXRefMemory && generation != -1; }
};
