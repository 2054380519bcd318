/*
 * Decodes hexadecimal and base-85 text into bytes for callers that pull data through pfnRead. The
 * two stages work at different times: hex digits become bytes during each read, straight from the
 * input cursor, while base-85 data is decoded in the constructor and reads just copy from that
 * buffer. In both, a return of 0 for a positive length means no more bytes are to come.
 */
#include "filters/ascii_stages.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"

namespace {

// Value of a hexadecimal digit, or -1.
inline int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

CPDFStreamASCIIHex::CPDFStreamASCIIHex(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_ASCIIHEX;
  pfnRead = &CPDFStreamASCIIHex::Read;
}

int32_t CPDFStreamASCIIHex::Read(CPDFStream* stage, uint8_t* buffer, int32_t length) {
  const uint8_t* p = stage->cursor;
  const uint8_t* end = p + stage->remaining;
  int32_t got = 0;
  while (got < length) {
    int high = -1;
    while (p < end && (high = HexValue(*p++)) < 0) {
    }
    if (high < 0) break;
    int low = -1;
    while (p < end && (low = HexValue(*p++)) < 0) {
    }
    // An odd digit count leaves the last digit as the high half over a zero low half, so a final 4
    // gives 0x40. A pair is finished before length is tested again, so no half pair has to be kept
    // between calls.
    buffer[got++] = static_cast<uint8_t>(high << 4 | (low < 0 ? 0 : low));
  }
  stage->remaining = end - p;
  stage->cursor = p;
  return got;
}

CPDFStreamASCII85::CPDFStreamASCII85(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_ASCII85;
  pfnRead = &CPDFStreamASCII85::Read;
  const uint8_t* p = cursor;
  const int64_t n = remaining;
  // Each group of five digits gives four bytes and each 'z' four: the input length plus three
  // bytes per 'z' bounds the output (64-bit, so no count of 'z' can wrap it).
  int64_t zeros = std::count(p, p + n, uint8_t{'z'});
  auto* out = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(n + 3 * zeros + 15)));
  // On failure outputLength_ stays 0, so Read reports an empty stream.
  if (!out) return;
  int64_t used = 0;
  uint32_t accumulator = 0;
  int digits = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c >= '!' && c <= 'u') {
      // Unsigned arithmetic makes a group above 2^32 - 1 wrap modulo 2^32.
      accumulator = accumulator * 85 + static_cast<uint32_t>(c - '!');
      if (++digits == 5) {
        out[used++] = static_cast<uint8_t>(accumulator >> 24);
        out[used++] = static_cast<uint8_t>(accumulator >> 16);
        out[used++] = static_cast<uint8_t>(accumulator >> 8);
        out[used++] = static_cast<uint8_t>(accumulator);
        accumulator = 0;
        digits = 0;
      }
    } else if (c == 'z') {
      std::memset(out + used, 0, 4);
      used += 4;
    } else if (c == '~' || c == 0xFF) {
      break;
    }
  }
  // A single leftover digit is too little for a byte and yields nothing. Two digits yield one
  // byte: 5s is 20 and 82, padded to 1094984874, whose top byte is 0x41.
  if (digits >= 2) {
    // Complete the group with 'u' digits and keep its first digits - 1 bytes.
    for (int k = digits; k < 5; ++k) accumulator = accumulator * 85 + 84;
    for (int k = 0; k < digits - 1; ++k)
      out[used++] = static_cast<uint8_t>(accumulator >> (24 - 8 * k));
  }
  output_ = out;
  outputLength_ = used;
}

CPDFStreamASCII85::~CPDFStreamASCII85() { KLFree(output_); }

int32_t CPDFStreamASCII85::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamASCII85*>(base);
  int64_t left = stage->outputLength_ - stage->outputCursor_;
  if (left <= 0 || length <= 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(left, length));
  std::memcpy(buffer, stage->output_ + stage->outputCursor_, static_cast<size_t>(n));
  stage->outputCursor_ += n;
  return n;
}
