#include "core/update_guard.h"

#include <cstring>

#include "core/stream.h"

bool CPDFUpdateGuard::ReadTail(CKLStream* s, int64_t* size, uint8_t* tail, int32_t* length) {
  *size = s->GetSize(s);
  if (*size < 0) return false;
  const int64_t n = *size < kTailBytes ? *size : kTailBytes;
  *length = static_cast<int32_t>(n);
  s->Seek(s, CKLStream::kSeekSet, *size - n);
  return s->Read(s, tail, static_cast<uint32_t>(n)) == n;
}

void CPDFUpdateGuard::Mark(CKLStream* s) {
  if (!s || !ReadTail(s, &size_, tail_, &tailLength_)) size_ = -1;
}

int32_t CPDFUpdateGuard::Begin(CKLStream* s) {
  if (!s || size_ < 0) return kChanged;
  // What the stream cached goes: the file as it is now is compared.
  const bool synced = s->Flush(s) == 0;
  int64_t size = 0;
  int32_t length = 0;
  uint8_t tail[kTailBytes];
  if (!ReadTail(s, &size, tail, &length) || size != size_ || length != tailLength_ ||
      std::memcmp(tail, tail_, static_cast<size_t>(length)) != 0) {
    return kChanged;
  }
  // A failed sync may have lost bytes already in the file (an earlier update's among them):
  // nothing is written after them.
  return synced ? kSaved : kWriteFailed;
}

int32_t CPDFUpdateGuard::End(CKLStream* s, bool written) {
  if (!written) {
    // Writes still pending are dropped with everything past the old end.
    if (s->SetSize) s->SetSize(s, size_);
    s->Flush(s);
  }
  // Also after a failure: what is there now is this document's own doing, and a later save
  // may follow it.
  Mark(s);
  return written ? kSaved : kWriteFailed;
}
