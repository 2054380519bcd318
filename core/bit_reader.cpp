/*
 * Reads integers and bit fields by moving next and remaining forward together, so a short block
 * ends in padding or an error value.
 */
#include "core/bit_reader.h"

uint32_t CKLBitReader::ReadU32() {
  if (remaining <= 0) return 0;
  const int32_t n = remaining < 4 ? remaining : 4;
  uint32_t v = 0;
  for (int32_t i = 0; i < 4; ++i) v = (v << 8) | (i < n ? next[i] : 0u);
  next += n;
  remaining -= n;
  return v;
}

uint32_t CKLBitReader::ReadU16() {
  if (remaining <= 0) return 0;
  if (remaining == 1) {
    remaining = 0;
    return static_cast<uint32_t>(*next++) << 8;
  }
  const uint32_t v = (static_cast<uint32_t>(next[0]) << 8) | next[1];
  next += 2;
  remaining -= 2;
  return v;
}

uint32_t CKLBitReader::ReadBits(int32_t n) {
  if (n < 0 || n > 32 || static_cast<int64_t>(remaining) * 8 - bitOffset < n) return 0xFFFFFFFFu;
  if (n == 0) return 0;
  // Up to five bytes: the unread low bits of the current byte and whole bytes after it.
  const int32_t total = bitOffset + n;
  const int32_t bytes = (total + 7) >> 3;
  uint64_t acc = 0;
  for (int32_t i = 0; i < bytes; ++i) acc = (acc << 8) | next[i];
  // Drops the bits already read. With bitOffset 3 and n 7, total is 10 and two bytes are loaded;
  // the mask keeps 13 bits, the shift drops 6, next moves one byte and bitOffset becomes 2.
  acc &= (uint64_t{1} << (bytes * 8 - bitOffset)) - 1;
  const uint32_t value = static_cast<uint32_t>(acc >> (bytes * 8 - total));
  next += total >> 3;
  remaining -= total >> 3;
  bitOffset = total & 7;
  return value;
}
