/*
 * Adapts the engine's stream operations to a COM IStream through static functions handed to the
 * base constructor. The engine sees position 0 at baseOffset: sizes and positions read from the
 * host have it subtracted, absolute ones sent to the host have it added. Without an attached
 * stream the operations do nothing and return a fixed value. Failures of write, commit and resize
 * are also kept in lastError, because the counts and flags returned don't carry the HRESULT.
 */
#include "com/stream_win.h"

#include "core/fixed.h"

namespace {

// The cast holds because these operations are installed by CKLStreamWin's own constructor, so the
// object behind the base pointer is one.
CKLStreamWin* AsWin(CKLStream* s) { return static_cast<CKLStreamWin*>(s); }

}  // namespace

CKLStreamWin::CKLStreamWin(IStream* s)
    : CKLStream(OpGetSize, OpTell, OpSeek, OpRead, OpWrite, OpClose, OpFlush, OpSetSize) {
  if (s) Attach(s);
}

void CKLStreamWin::Attach(IStream* s) {
  if (stream) stream->Release();
  stream = s;
  if (stream) stream->AddRef();
}

// A call that fails leaves its result field unwritten; every field starts at 0 so that the
// engine never sees an unwritten value.
int64_t CKLStreamWin::OpGetSize(CKLStream* s) {
  IStream* is = AsWin(s)->stream;
  if (!is) return 0;
  // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
  STATSTG stat = {};
  is->Stat(&stat, STATFLAG_NONAME);
  // With a base offset of 100, a host stream of 1000 bytes reports 900.
  return KLWrapSub(static_cast<int64_t>(stat.cbSize.QuadPart), s->baseOffset);
}

int64_t CKLStreamWin::OpTell(CKLStream* s) {
  IStream* is = AsWin(s)->stream;
  if (!is) return 0;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  ULARGE_INTEGER position;
  position.QuadPart = 0;
  is->Seek(zero, STREAM_SEEK_CUR, &position);
  return KLWrapSub(static_cast<int64_t>(position.QuadPart), s->baseOffset);
}

int32_t CKLStreamWin::OpSeek(CKLStream* s, int32_t origin, int64_t offset) {
  IStream* is = AsWin(s)->stream;
  if (!is) return 1;
  LARGE_INTEGER move;
  switch (origin) {
    case kSeekSet:
      move.QuadPart = KLWrapAdd(offset, s->baseOffset);
      is->Seek(move, STREAM_SEEK_SET, nullptr);
      break;
    case kSeekCur:
      move.QuadPart = offset;
      is->Seek(move, STREAM_SEEK_CUR, nullptr);
      break;
    // The end is the same place with or without a base offset, so the distance from it needs no
    // shift.
    case kSeekEnd:
      move.QuadPart = offset;
      is->Seek(move, STREAM_SEEK_END, nullptr);
      break;
    default: break;
  }
  return 1;
}

// A stream that claims more bytes than were asked for is held to the count, so the engine never
// reads past its own buffer.
uint32_t CKLStreamWin::OpRead(CKLStream* s, void* buffer, uint32_t count) {
  IStream* is = AsWin(s)->stream;
  if (!is || !buffer || count == 0) return 0;
  ULONG done = 0;
  is->Read(buffer, count, &done);
  return done < count ? done : count;
}

uint32_t CKLStreamWin::OpWrite(CKLStream* s, const void* bytes, uint32_t count) {
  IStream* is = AsWin(s)->stream;
  if (!is || !bytes || count == 0) return 0;
  ULONG done = 0;
  const HRESULT hr = is->Write(bytes, count, &done);
  // A write of 10 bytes that stores 6 and answers S_OK records E_FAIL and returns 6.
  if (FAILED(hr) || done < count) AsWin(s)->lastError = FAILED(hr) ? hr : E_FAIL;
  return done < count ? done : count;
}

int32_t CKLStreamWin::OpClose(CKLStream* s) {
  CKLStreamWin* w = AsWin(s);
  if (w->stream) w->stream->Release();
  // Cleared so that a second close can't release the reference twice.
  w->stream = nullptr;
  s->baseOffset = 0;
  return 0;
}

int32_t CKLStreamWin::OpFlush(CKLStream* s) {
  IStream* is = AsWin(s)->stream;
  const HRESULT hr = is ? is->Commit(0) : S_OK;
  if (FAILED(hr)) AsWin(s)->lastError = hr;
  // Zero means success here, unlike OpSetSize, where success is 1.
  return hr;
}

int32_t CKLStreamWin::OpSetSize(CKLStream* s, int64_t size) {
  IStream* is = AsWin(s)->stream;
  if (!is) return 0;
  ULARGE_INTEGER end;
  // A size of 500 behind a base offset of 100 makes the host's stream 600 bytes long.
  end.QuadPart = static_cast<ULONGLONG>(KLWrapAdd(size, s->baseOffset));
  const HRESULT hr = is->SetSize(end);
  if (FAILED(hr)) AsWin(s)->lastError = hr;
  return FAILED(hr) ? 0 : 1;
}
