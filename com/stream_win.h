// A byte stream over a host's IStream, so the engine reads and saves a document the host keeps in
// its own stream. Each operation is one IStream call; absolute positions are moved by the base
// offset, relative ones pass unchanged.
#pragma once

#include "core/stream.h"
#include "platform/com_interfaces.h"

class CKLStreamWin final : public CKLStream {
 public:
  // Attached to `stream` (one reference taken) when it is not null.
  explicit CKLStreamWin(IStream* stream);
  ~CKLStreamWin() override { Destroy(); }

  // Releases a stream already attached, then holds `stream` with one reference.
  void Attach(IStream* stream);

  static int64_t OpGetSize(CKLStream* s);
  static int64_t OpTell(CKLStream* s);
  static int32_t OpSeek(CKLStream* s, int32_t origin, int64_t offset);
  static uint32_t OpRead(CKLStream* s, void* buffer, uint32_t count);
  static uint32_t OpWrite(CKLStream* s, const void* bytes, uint32_t count);
  static int32_t OpClose(CKLStream* s);
  static int32_t OpFlush(CKLStream* s);
  static int32_t OpSetSize(CKLStream* s, int64_t size);

  IStream* stream = nullptr;
  // The HRESULT of the last write, commit or size change that failed (E_FAIL for a write the
  // stream cut short without one); the owner clears it.
  HRESULT lastError = S_OK;
};
