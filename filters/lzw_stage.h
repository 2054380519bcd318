// LZW decoder stage: the variable-width (9 to 12 bit) codes of PDF's LZWDecode.
#pragma once

#include <cstdint>

#include "filters/predictor.h"

class CPDFStreamLZW : public CPDFStreamPredictor {
 public:
  CPDFStreamLZW(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamLZW() override;

  // Installs the predictor unless `predictor` is 1 and starts decoding.
  static void Init(CPDFStreamLZW* stage, int32_t predictor, int32_t columns, int32_t colors,
                   int32_t bitsPerComponent, int32_t earlyChange);
  static void Close(CPDFStream* stage);
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);
  // Decoded bytes without the predictor.
  static int32_t ReadRaw(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  static constexpr int32_t kTableSize = 4097;
  static constexpr int32_t kMaxString = 4096;
  struct Entry {
    int32_t length;
    int32_t prefix;
    int32_t last;
  };

  void Reset();
  bool End();
  bool Refill();

  int32_t earlyChange_ = 1;
  uint32_t bitBuffer_ = 0;
  int32_t bitCount_ = 0;
  int32_t nextCode_ = 258;
  int32_t width_ = 9;
  int32_t previousCode_ = 0;
  int32_t stringCursor_ = 0;
  int32_t stringLength_ = 0;
  bool firstCode_ = true;  // the next code follows a clear code (or the start) and adds no entry
  bool ended_ = false;
  Entry table_[kTableSize];
  uint8_t string_[kMaxString];
};
