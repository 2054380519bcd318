/*
 * Expands LZW data one code at a time: Refill turns the next code into a string, and ReadRaw
 * copies that string out over as many calls as the caller's buffers need. The string buffer serves
 * two purposes, since Refill also reads the previous string from it when a code refers to the
 * entry still being built. Read goes through the predictor when Init has set up a row buffer, and
 * otherwise straight to ReadRaw.
 */
#include "filters/lzw_stage.h"

#include <algorithm>
#include <cstring>

CPDFStreamLZW::CPDFStreamLZW(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStreamPredictor(in, length, notOwned) {
  type = STREAM_LZW;
  // A guess of twice the input for ReadAll's first allocation, capped so that the doubling cannot
  // overflow.
  sizeHint = remaining > INT64_MAX / 2 ? INT64_MAX : remaining * 2;
  pfnRead = &CPDFStreamLZW::Read;
  pfnReadRaw = &CPDFStreamLZW::ReadRaw;
}

CPDFStreamLZW::~CPDFStreamLZW() { Close(this); }

void CPDFStreamLZW::Init(CPDFStreamLZW* stage, int32_t pred, int32_t cols, int32_t clrs,
                         int32_t bpc, int32_t earlyChange) {
  if (pred != 1) Setup(stage, pred, cols, clrs, bpc);
  stage->earlyChange_ = earlyChange;
  stage->bitBuffer_ = 0;
  stage->bitCount_ = 0;
  stage->Reset();
  stage->ended_ = false;
}

void CPDFStreamLZW::Close(CPDFStream* base) {
  auto* stage = static_cast<CPDFStreamLZW*>(base);
  stage->ended_ = true;
  FreeRows(stage);
  CPDFStream::Close(stage);
}

void CPDFStreamLZW::Reset() {
  nextCode_ = 258;
  width_ = 9;
  stringCursor_ = stringLength_ = 0;
  firstCode_ = true;
}

bool CPDFStreamLZW::End() {
  ended_ = true;
  stringCursor_ = stringLength_ = 0;
  return false;
}

// Decodes the next code into the string buffer; false once the data has ended.
bool CPDFStreamLZW::Refill() {
  if (ended_) return false;
  for (;;) {
    while (bitCount_ < width_) {
      if (remaining <= 0) return End();
      // Fewer than 12 bits are held when a byte is added, so at most 19 of the 32 bits are in use.
      bitBuffer_ = (bitBuffer_ << 8) | *cursor++;
      --remaining;
      bitCount_ += 8;
    }
    // A code whose last bits lie in the final input byte is not decoded.
    if (remaining <= 0) return End();
    bitCount_ -= width_;
    const int32_t code = static_cast<int32_t>(bitBuffer_ >> bitCount_);
    bitBuffer_ &= (uint32_t{1} << bitCount_) - 1;
    if (code == 256) {
      Reset();
      continue;
    }
    if (code == 257) return End();
    // Slot 4096 is the last one, so without this restart the next entry would be written past the
    // table.
    if (nextCode_ >= kTableSize) Reset();

    const int32_t previousLength = stringLength_;
    int32_t length;
    if (code < 256) {
      string_[0] = static_cast<uint8_t>(code);
      length = 1;
    } else if (code < nextCode_) {
      length = table_[code].length;
      int32_t c = code;
      // Following prefixes yields the bytes last to first, so the string is filled from its end;
      // the walk stops at the single byte that starts it.
      for (int32_t i = length - 1; i > 0; --i) {
        string_[i] = static_cast<uint8_t>(table_[c].last);
        c = table_[c].prefix;
      }
      string_[0] = static_cast<uint8_t>(c);
    } else if (code == nextCode_ && !firstCode_ && previousLength < kMaxString) {
      // The previous string followed by its own first byte.
      string_[previousLength] = string_[0];
      length = previousLength + 1;
    } else {
      // Beyond the table, or no previous string to extend right after a clear.
      return End();
    }

    if (firstCode_) {
      firstCode_ = false;
    } else if (previousLength < kMaxString) {
      // The new entry is the previous string plus the first byte of this one: after a clear, codes
      // 65 and 66 make entry 258 with length 2, prefix 65 and last byte 66.
      table_[nextCode_] = Entry{previousLength + 1, previousCode_, string_[0]};
      ++nextCode_;
      // With an early change of 1 the width grows to 10 bits once nextCode_ is 511, with 0 once it
      // is 512.
      const int64_t switchAt = int64_t{earlyChange_} + nextCode_;
      if (switchAt == 512)
        width_ = 10;
      else if (switchAt == 1024)
        width_ = 11;
      else if (switchAt == 2048)
        width_ = 12;
    } else {
      return End();
    }
    previousCode_ = code;
    stringLength_ = length;
    stringCursor_ = 0;
    return true;
  }
}

int32_t CPDFStreamLZW::ReadRaw(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamLZW*>(base);
  int32_t got = 0;
  while (got < length) {
    // Refill overwrites the string, so it runs only when every byte has been copied out.
    if (stage->stringCursor_ >= stage->stringLength_ && !stage->Refill()) break;
    int32_t n = std::min(stage->stringLength_ - stage->stringCursor_, length - got);
    std::memcpy(buffer + got, stage->string_ + stage->stringCursor_, static_cast<size_t>(n));
    stage->stringCursor_ += n;
    got += n;
  }
  return got;
}

int32_t CPDFStreamLZW::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamLZW*>(base);
  if (stage->rowBuffer) return CPDFStreamPredictor::Read(stage, buffer, length);
  return ReadRaw(stage, buffer, length);
}
