/*
 * Delivers CCITT fax data as packed one-bit rows, one row per successful read. Init must run
 * first; unless it gets both the row buffer and a working decoder, reads return 0.
 */
#include "filters/fax_stage.h"

#include <cstring>

#include "core/limits.h"
#include "core/memory.h"

CPDFStreamFAX::CPDFStreamFAX(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_FAX;
  pfnRead = &CPDFStreamFAX::Read;
}

CPDFStreamFAX::~CPDFStreamFAX() { Close(this); }

void CPDFStreamFAX::Close(CPDFStream* base) {
  auto* stage = static_cast<CPDFStreamFAX*>(base);
  KLFree(stage->rowBuffer_);
  // Cleared because the destructor runs Close again after an explicit call.
  stage->rowBuffer_ = nullptr;
  stage->ready_ = false;
  CPDFStream::Close(stage);
}

void CPDFStreamFAX::Init(CPDFStreamFAX* s, int32_t k, int32_t columns, [[maybe_unused]] int32_t rows,
                         bool encodedByteAlign, bool blackIs1) {
  s->blackIs1_ = blackIs1;
  if (columns < 1 || columns > kl_limits::kMaxFaxColumns) return;
  s->rowBytes_ = (columns + 7) / 8;
  s->rowBuffer_ = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(s->rowBytes_)));
  s->ready_ = s->rowBuffer_ &&
              s->decoder_.Init(s->cursor, s->cursor ? s->remaining : 0, k, columns, encodedByteAlign);
}

int32_t CPDFStreamFAX::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* s = static_cast<CPDFStreamFAX*>(base);
  // Length is tested first, so an empty request consumes no row.
  if (length <= 0 || !s->ready_ || !s->decoder_.NextRow()) return 0;
  if (length >= s->rowBytes_) {
    s->decoder_.RenderRow(buffer, s->blackIs1_);
    // Bytes past the row are filled with white; 1728 columns take 216 bytes.
    std::memset(buffer + s->rowBytes_, s->blackIs1_ ? 0x00 : 0xFF, static_cast<size_t>(length - s->rowBytes_));
  } else {
    // RenderRow writes whole rows, which would overrun a shorter buffer; the row's remaining bytes
    // are dropped.
    s->decoder_.RenderRow(s->rowBuffer_, s->blackIs1_);
    std::memcpy(buffer, s->rowBuffer_, static_cast<size_t>(length));
  }
  return length;
}
