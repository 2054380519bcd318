// Compression of a whole buffer into zlib form for a FlateDecode stream.
#pragma once

#include <cstdint>

// The zlib stream of `length` bytes at `data` in a new KLAlloc buffer followed by one 0 byte;
// *outLength is its length without that byte. Null with *outLength 0 when the buffer cannot be
// had or the compressor fails.
uint8_t* KLDeflateBuffer(const uint8_t* data, int32_t length, int32_t* outLength);
