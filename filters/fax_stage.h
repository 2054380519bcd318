// CCITT fax decoder stage: the rows of CKLFaxDecoder as packed 1-bit pixels, most significant
// bit first, back to back.
#pragma once

#include <cstdint>

#include "filters/fax_decoder.h"
#include "filters/pdf_stream.h"

class CPDFStreamFAX : public CPDFStream {
 public:
  CPDFStreamFAX(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamFAX() override;

  // Stores the parameters and makes the decoder. Columns outside 1 to the fax limit, or memory
  // that cannot be had, give a stage that delivers nothing. `rows` > 0 ends the data after that
  // many rows.
  static void Init(CPDFStreamFAX* stage, int32_t k, int32_t columns, int32_t rows,
                   bool encodedByteAlign, bool blackIs1);
  static void Close(CPDFStream* stage);
  // Rows back to back, (columns + 7) / 8 bytes each; a row cut short by the end of the request
  // goes on at the next read. Returns the bytes delivered, 0 once no row can be decoded. Nothing
  // is written past `length`.
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  CKLFaxDecoder decoder_;
  bool ready_ = false;
  bool blackIs1_ = false;
  int32_t rowBytes_ = 0;
  int32_t rowCursor_ = 0;         // bytes of the row in rowBuffer_ already delivered
  uint8_t* rowBuffer_ = nullptr;  // a row that a short request cut
};
