// Buffered output to a byte stream that remembers whether any write came up short, so a writer
// can put many small pieces and check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stream.h"
#include "core/string_util.h"

// Collects small pieces before they go to the output stream and remembers whether anything
// could not be written: the byte sequence is the same as if every piece were written at once.
class CKLStreamSink {
 public:
  explicit CKLStreamSink(CKLStream* out) : out_(out) {}

  void Put(const void* bytes, size_t n) {
    if (n > sizeof(buf_) - used_) Flush();
    if (n >= sizeof(buf_)) {
      WriteOut(bytes, n);
      return;
    }
    std::memcpy(buf_ + used_, bytes, n);
    used_ += n;
  }
  void Put(char c) {
    if (used_ == sizeof(buf_)) Flush();
    buf_[used_++] = static_cast<uint8_t>(c);
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void PutInt(int32_t v) {
    char text[12];
    Put(text, static_cast<size_t>(KLIntToStr(text, v)));
  }
  void PutInt64(int64_t v) {
    char text[24];
    Put(text, static_cast<size_t>(KLInt64ToStr(text, v)));
  }
  void Flush() {
    if (used_) WriteOut(buf_, used_);
    used_ = 0;
  }
  // The output position after everything put so far.
  int64_t Tell() {
    Flush();
    return out_->Tell(out_);
  }
  void Fail() { ok_ = false; }
  bool Finish() {
    Flush();
    return ok_;
  }
  CKLStream* Out() const { return out_; }

 private:
  void WriteOut(const void* bytes, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (n) {
      const uint32_t piece = n > 0x40000000 ? 0x40000000u : static_cast<uint32_t>(n);
      if (out_->Write(out_, p, piece) != piece) {
        ok_ = false;
        return;
      }
      p += piece;
      n -= piece;
    }
  }

  CKLStream* out_;
  uint8_t buf_[1024];
  size_t used_ = 0;
  bool ok_ = true;
};

