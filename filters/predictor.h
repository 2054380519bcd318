// Undoes the PNG (10 and above) and TIFF (2) predictors on top of Flate and LZW data, one row at
// a time.
#pragma once

#include <cstdint>

#include "filters/pdf_stream.h"

class CPDFStreamPredictor : public CPDFStream {
 public:
  // Up to `length` bytes of the underlying decoder's output; the count delivered.
  using ReadRawFn = int32_t (*)(CPDFStream* stage, uint8_t* buffer, int32_t length);

  CPDFStreamPredictor(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamPredictor() override;

  // Installs a predictor. Parameters below 1, or a row that would be larger than
  // kl_limits::kMaxPredictorRow, install none: the data then passes undecoded.
  static void Setup(CPDFStreamPredictor* stage, int32_t predictor, int32_t columns, int32_t colors,
                    int32_t bitsPerComponent);
  // Delivers decoded rows; used while a row buffer is installed.
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);
  static void FreeRows(CPDFStreamPredictor* stage);

  ReadRawFn pfnReadRaw = nullptr;
  int32_t predictor = 0;
  int32_t columns = 0;
  int32_t colors = 0;
  int32_t bitsPerComponent = 0;
  int64_t bytesPerPixel = 0;
  int64_t rowLength = 0;         // bytes per pixel (a zero lead-in) + the row's data bytes
  uint8_t* rowBuffer = nullptr;  // current row, then the raw row (tag + data), then the row above
  int64_t position = 0;          // next byte of the current row to deliver

 private:
  int64_t ReadUnderlying(uint8_t* buffer, int64_t length);
  bool DecodeRow();
  bool DecodePngRow();
  void UndoTiffDifferencing();
};
