// Flate (zlib) decoder stage.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "filters/predictor.h"

class CPDFStreamFlate : public CPDFStreamPredictor {
 public:
  static constexpr int32_t kWindowSize = 8192;

  CPDFStreamFlate(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamFlate() override;

  // Installs the predictor unless `predictor` is 1.
  static void SetPredictor(CPDFStreamFlate* stage, int32_t predictor, int32_t columns,
                           int32_t colors, int32_t bitsPerComponent);
  static void Close(CPDFStream* stage);
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);
  // Inflated bytes without the predictor.
  static int32_t ReadRaw(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  bool CanInflate() const;
  int32_t Inflate(uint8_t* out, int32_t space);

  z_stream zs_{};
  bool zsOpen_ = false;
  bool lastFull_ = false;  // the last inflate filled its output: zlib may hold more
  bool ended_ = false;
  int32_t windowCount_ = 0;
  int32_t windowCursor_ = 0;
  uint8_t window_[kWindowSize];
};
