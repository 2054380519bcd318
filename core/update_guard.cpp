#include "core/update_guard.h"

#include <cstring>

#include "core/memory.h"
#include "core/stream.h"

namespace {

constexpr int64_t kPiece = int64_t{1} << 30;

// Moves `n` bytes from `at` in pieces the stream operations take: `op`(offset, piece) reads or
// writes them and answers the count done. False when one piece came up short.
template <class Op>
bool Transfer(CKLStream* s, int64_t at, int64_t n, Op op) {
  s->Seek(s, CKLStream::kSeekSet, at);
  for (int64_t done = 0; done < n;) {
    const uint32_t piece = static_cast<uint32_t>(n - done < kPiece ? n - done : kPiece);
    if (op(done, piece) != piece) return false;
    done += piece;
  }
  return true;
}

bool ReadAt(CKLStream* s, int64_t at, uint8_t* out, int64_t n) {
  return Transfer(s, at, n, [&](int64_t done, uint32_t piece) { return s->Read(s, out + done, piece); });
}

bool WriteAt(CKLStream* s, int64_t at, const uint8_t* bytes, int64_t n) {
  return Transfer(s, at, n, [&](int64_t done, uint32_t piece) { return s->Write(s, bytes + done, piece); });
}

}  // namespace

bool CPDFUpdateGuard::ReadTail(CKLStream* s, int64_t* size, uint8_t* tail, int32_t* length) {
  *size = s->GetSize(s);
  if (*size < 0) return false;
  const int64_t n = *size < kTailBytes ? *size : kTailBytes;
  *length = static_cast<int32_t>(n);
  return ReadAt(s, *size - n, tail, n);
}

void CPDFUpdateGuard::Mark(CKLStream* s) {
  if (!s || !ReadTail(s, &size_, tail_, &tailLength_)) size_ = -1;
}

int32_t CPDFUpdateGuard::Begin(CKLStream* s, int64_t updateStart) {
  Drop();
  if (!s || size_ < 0) return kChanged;
  // What the stream cached goes: the file as it is now is compared.
  s->Flush(s);
  int64_t size = 0;
  int32_t length = 0;
  uint8_t tail[kTailBytes];
  if (!ReadTail(s, &size, tail, &length) || size != size_ || length != tailLength_ ||
      std::memcmp(tail, tail_, static_cast<size_t>(length)) != 0) {
    return kChanged;
  }
  updateStart_ = updateStart;
  if (size <= updateStart) return kSaved;
  kept_ = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(size - updateStart)));
  if (!kept_) return kNoMemory;
  keptLength_ = size - updateStart;
  if (!ReadAt(s, updateStart, kept_, keptLength_)) {
    Drop();
    return kWriteFailed;
  }
  return kSaved;
}

int32_t CPDFUpdateGuard::End(CKLStream* s, bool written) {
  if (!written) {
    // Writes still pending are dropped with what lies past the old end; then the earlier
    // update comes back over whatever this one left in its place.
    if (s->SetSize) s->SetSize(s, size_);
    if (keptLength_ > 0) WriteAt(s, updateStart_, kept_, keptLength_);
    s->Flush(s);
  }
  Drop();
  // Also after a failure: what is there now, put back or not, is this document's own doing,
  // and a later save may write over it.
  Mark(s);
  return written ? kSaved : kWriteFailed;
}

void CPDFUpdateGuard::Drop() {
  KLFree(kept_);
  kept_ = nullptr;
  keptLength_ = 0;
}
