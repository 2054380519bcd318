// ASCIIHex and ASCII85 decoder stages. Both are lenient: bytes the encodings forbid are skipped.
#pragma once

#include <cstdint>

#include "filters/pdf_stream.h"

// Hexadecimal pairs; every non-digit (white space, '>' included) is passed over, so only the end
// of the input ends the data.
class CPDFStreamASCIIHex : public CPDFStream {
 public:
  CPDFStreamASCIIHex(uint8_t* input, int64_t length, bool inputNotOwned);
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);
};

// Base-85 groups, decoded whole when the stage is made.
class CPDFStreamASCII85 : public CPDFStream {
 public:
  CPDFStreamASCII85(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamASCII85() override;
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  uint8_t* output_ = nullptr;
  int64_t outputLength_ = 0;
  int64_t outputCursor_ = 0;
};
