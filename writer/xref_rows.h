// The binary rows of cross-reference streams: fields big-endian, each as wide as its largest value
// needs.
#pragma once

#include <cstdint>

#include "core/big_endian.h"

// Bytes needed to hold v, at least `least`.
inline int32_t KLByteWidth(uint64_t v, int32_t least) {
  int32_t n = least;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

class CKLStream;
class CPDFDict;

// Writes the rows (`size` bytes) compressed as cross-reference stream object {number, 0} with
// the entries of `dict` besides Filter, Length and Type, which it sets. Never encrypted. True when
// written completely.
bool KLWriteXRefStream(CKLStream* out, int32_t number, CPDFDict* dict, const uint8_t* rows, int64_t size);
