// CCITT fax decoder stage: the rows of CKLFaxDecoder as packed 1-bit pixels, most significant
// bit first, one row per read.
#pragma once

#include <cstdint>

#include "filters/fax_decoder.h"
#include "filters/pdf_stream.h"

class CPDFStreamFAX : public CPDFStream {
 public:
  CPDFStreamFAX(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamFAX() override;

  // Stores the parameters and makes the decoder. Columns outside 1 to the fax limit, or memory
  // that cannot be had, give a stage that delivers nothing. `rows` is not used: the caller stops
  // reading at the image's height.
  static void Init(CPDFStreamFAX* stage, int32_t k, int32_t columns, int32_t rows,
                   bool encodedByteAlign, bool blackIs1);
  static void Close(CPDFStream* stage);
  // Decodes one row into the start of the buffer and makes the rest of the `length` bytes white;
  // returns `length`, or 0 once no row can be decoded. A request shorter than a row takes its
  // first `length` bytes, and the rest of the row is dropped.
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  CKLFaxDecoder decoder_;
  bool ready_ = false;
  bool blackIs1_ = false;
  int32_t rowBytes_ = 0;
  uint8_t* rowBuffer_ = nullptr;  // the row of a request shorter than a row
};
