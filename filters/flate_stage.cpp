#include "filters/flate_stage.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// The two header bytes of zlib data as zlib takes them: the check, deflate coding, a window of at
// most 32 KiB and no preset dictionary (which nothing could supply).
bool UsableZlibHeader(const uint8_t* p) {
  const uint32_t cmf = p[0], flg = p[1];
  return (cmf * 256 + flg) % 31 == 0 && (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) + 8 <= 15 && !(flg & 0x20);
}

}  // namespace

CPDFStreamFlate::CPDFStreamFlate(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStreamPredictor(in, length, notOwned) {
  type = STREAM_FLATE;
  sizeHint = remaining > INT64_MAX / 4 ? INT64_MAX : remaining * 4;
  pfnRead = &CPDFStreamFlate::Read;
  pfnReadRaw = &CPDFStreamFlate::ReadRaw;
  // The header is checked here and the rest inflated raw: the checksum at the end, which zlib
  // would compute over every byte, is only read after all the data it guards was delivered.
  if (remaining >= 2 && UsableZlibHeader(cursor)) {
    cursor += 2;
    remaining -= 2;
    zsOpen_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ended_ = !zsOpen_;
}

CPDFStreamFlate::~CPDFStreamFlate() { Close(this); }

void CPDFStreamFlate::SetPredictor(CPDFStreamFlate* stage, int32_t pred, int32_t cols, int32_t clrs,
                                   int32_t bpc) {
  if (pred != 1) Setup(stage, pred, cols, clrs, bpc);
}

void CPDFStreamFlate::Close(CPDFStream* base) {
  auto* stage = static_cast<CPDFStreamFlate*>(base);
  if (stage->zsOpen_) inflateEnd(&stage->zs_);
  stage->zsOpen_ = false;
  stage->zs_ = z_stream{};
  stage->ended_ = true;
  stage->windowCount_ = stage->windowCursor_ = 0;
  FreeRows(stage);
  CPDFStream::Close(stage);
}

bool CPDFStreamFlate::CanInflate() const {
  return !ended_ && (zs_.avail_in > 0 || remaining > 0 || lastFull_);
}

// Inflates into `out`; the data has ended when this produces nothing.
int32_t CPDFStreamFlate::Inflate(uint8_t* out, int32_t space) {
  zs_.next_out = out;
  zs_.avail_out = static_cast<uInt>(space);
  for (;;) {
    if (zs_.avail_in == 0 && remaining > 0) {
      uInt chunk = static_cast<uInt>(std::min<int64_t>(remaining, UINT_MAX));
      zs_.next_in = const_cast<Bytef*>(cursor);
      zs_.avail_in = chunk;
      cursor += chunk;
      remaining -= chunk;
    }
    int rc = inflate(&zs_, Z_SYNC_FLUSH);
    // Only inputs beyond 4 GiB arrive in several chunks: go on with the next one.
    if (rc == Z_OK && zs_.avail_out == static_cast<uInt>(space) && zs_.avail_in == 0 &&
        remaining > 0) {
      continue;
    }
    break;
  }
  int32_t produced = space - static_cast<int32_t>(zs_.avail_out);
  lastFull_ = zs_.avail_out == 0;
  if (produced == 0) ended_ = true;
  return produced;
}

int32_t CPDFStreamFlate::ReadRaw(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamFlate*>(base);
  int32_t got = 0;
  while (got < length) {
    if (stage->windowCursor_ < stage->windowCount_) {
      int32_t n = std::min(stage->windowCount_ - stage->windowCursor_, length - got);
      std::memcpy(buffer + got, stage->window_ + stage->windowCursor_, static_cast<size_t>(n));
      stage->windowCursor_ += n;
      got += n;
      continue;
    }
    if (!stage->CanInflate()) break;
    if (length - got >= kWindowSize) {
      // Large requests inflate straight into the caller's buffer.
      int32_t n = stage->Inflate(buffer + got, length - got);
      if (n == 0) break;
      got += n;
    } else {
      stage->windowCursor_ = 0;
      stage->windowCount_ = stage->Inflate(stage->window_, kWindowSize);
      if (stage->windowCount_ == 0) break;
    }
  }
  return got;
}

int32_t CPDFStreamFlate::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamFlate*>(base);
  if (stage->rowBuffer) return CPDFStreamPredictor::Read(stage, buffer, length);
  if (stage->windowCursor_ >= stage->windowCount_ && !stage->CanInflate()) return 0;
  return ReadRaw(stage, buffer, length);
}
