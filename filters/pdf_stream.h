// Decoder stages: the common record of every stage of a filter chain, its pass-through read and
// the read-whole operation.
#pragma once

#include <cstdint>

// Type code of a decoder stage; also names the filter it decodes.
enum CPDFStreamType : int16_t {
  STREAM_PLAIN = 0,
  STREAM_ASCIIHEX = 1,
  STREAM_ASCII85 = 2,
  STREAM_LZW = 3,
  STREAM_RUNLEN = 4,
  STREAM_FAX = 5,
  STREAM_DCT = 6,
  STREAM_FLATE = 7,
  STREAM_JBIG2 = 8,
  STREAM_JPX = 9,
  STREAM_WEBP = 10,
};

class CPDFDict;

// One decoder stage. The read is a function pointer in the record so that each stage type
// chooses it and callers can compare it with a known function; destroying a stage releases what
// it holds (each stage type's Close, then this one's).
class CPDFStream {
 public:
  // Copies up to `length` decoded bytes into `buffer`; 0 once the data has ended (or failed).
  using ReadFn = int32_t (*)(CPDFStream* stage, uint8_t* buffer, int32_t length);

  // A plain stage (pass-through read) over `input`. The stage frees `input` (from KLAlloc) when it
  // closes unless `inputNotOwned` is set.
  CPDFStream(uint8_t* input, int64_t length, bool inputNotOwned);
  virtual ~CPDFStream();

  CPDFStream(const CPDFStream&) = delete;
  CPDFStream& operator=(const CPDFStream&) = delete;

  // Releases the input buffer (unless not owned) and clears the input fields.
  static void Close(CPDFStream* stage);
  // Pass-through read of the input.
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

  // Reads the stage to its end, or up to a block boundary within `limit` bytes. On entry *length
  // is a size hint (0 or less: the stage's own); on return it holds the bytes read. The result
  // (from KLAlloc) holds them followed by a 0 byte, in at least 4 bytes of room after them; null
  // when memory runs out.
  static uint8_t* ReadAll(CPDFStream* stage, int64_t limit, int64_t* length);

  // A stage for an inline image's filter name (abbreviations allowed); the input stays with the
  // caller. `filter` null gives a plain stage; parameters are read as stored (no references
  // followed). Defined in inline_image_filter.cpp.
  static CPDFStream* CreateForInlineImage(uint8_t* input, int64_t length, const char* filter,
                                          const CPDFDict* params);

  ReadFn pfnRead = &CPDFStream::Read;
  int16_t type = STREAM_PLAIN;
  int16_t inputNotOwned = 0;  // 1: the input belongs to the caller
  uint8_t* input = nullptr;
  const uint8_t* cursor = nullptr;  // next input byte not yet consumed
  int64_t remaining = 0;            // input bytes from the cursor to the end
  int64_t sizeHint = 0;             // expected decoded size for ReadAll
};

namespace kl_filters {
// Reads until `length` bytes arrived or a read delivers nothing; returns the bytes read.
int64_t ReadFully(CPDFStream* stage, uint8_t* buffer, int64_t length);
}  // namespace kl_filters
