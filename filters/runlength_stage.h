// RunLength decoder stage.
#pragma once

#include <cstdint>

#include "filters/pdf_stream.h"

// Carries a partly delivered run between reads; 128 bytes hold the longest run a count byte can
// give.
class CPDFStreamRunlen : public CPDFStream {
 public:
  CPDFStreamRunlen(uint8_t* input, int64_t length, bool inputNotOwned);
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  uint8_t run_[128];
  int32_t runCursor_ = 0;
  int32_t runEnd_ = 0;
  bool ended_ = false;
};
