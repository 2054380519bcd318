/*
 * Expands RunLength data one run at a time into a buffer kept in the stage, so a read may stop
 * inside a run and the next one continues there.
 */
#include "filters/runlength_stage.h"

#include <algorithm>
#include <cstring>

CPDFStreamRunlen::CPDFStreamRunlen(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_RUNLEN;
  pfnRead = &CPDFStreamRunlen::Read;
}

int32_t CPDFStreamRunlen::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamRunlen*>(base);
  if (length <= 0) return 0;
  int32_t got = 0;
  for (;;) {
    int32_t n = std::min(stage->runEnd_ - stage->runCursor_, length - got);
    std::memcpy(buffer + got, stage->run_ + stage->runCursor_, static_cast<size_t>(n));
    stage->runCursor_ += n;
    got += n;
    if (got >= length) return got;
    // The end marker is tested but not consumed; ended_ keeps later reads at 0.
    if (stage->ended_ || stage->remaining <= 0 || *stage->cursor == 128) {
      stage->ended_ = true;
      return got;
    }
    const uint8_t count = *stage->cursor++;
    --stage->remaining;
    if (count < 128) {
      // Count 2 takes three literal bytes; if the input ends early, runEnd_ covers only those that
      // arrived.
      stage->runEnd_ = CPDFStream::Read(stage, stage->run_, count + 1);
    } else {
      if (stage->remaining <= 0) {
        stage->ended_ = true;
        return got;
      }
      // Counts 129 to 255 repeat one byte 128 down to 2 times, which fits run_.
      std::memset(stage->run_, *stage->cursor++, 257u - count);
      --stage->remaining;
      stage->runEnd_ = 257 - count;
    }
    stage->runCursor_ = 0;
  }
}
