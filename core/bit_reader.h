// CKLBitReader: a big-endian byte and bit cursor over a memory block (hint tables, JBIG2,
// shading meshes). Callers set it up by filling the three fields. It never reads past
// `remaining`.
#pragma once

#include <cstdint>

class CKLBitReader {
 public:
  // Four bytes, big-endian; with 1 to 3 bytes left those bytes in the high positions and zeros
  // below (remaining becomes 0); 0 with none. The bit offset is not consulted or changed.
  uint32_t ReadU32();
  // Two bytes, big-endian; with one left that byte times 256; 0 with none.
  uint32_t ReadU16();
  // One byte; 0 with none.
  uint32_t ReadU8() {
    if (remaining <= 0) return 0;
    --remaining;
    return *next++;
  }
  // The next n bits (0 to 32), most significant first; 0xFFFFFFFF and nothing consumed when
  // fewer than n bits remain.
  uint32_t ReadBits(int32_t n);

  const uint8_t* next = nullptr;
  int32_t remaining = 0;  // bytes left, counting a partly read current byte
  int32_t bitOffset = 0;  // bits of the current byte already read (0 to 7)
};
