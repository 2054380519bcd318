// A host's own memory IStream for the tests: growable bytes, a reference count the test can
// watch, a count of the calls that reached it, and switches that make Stat or Write fail.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/oleauto.h"

namespace kltest {

// Read, Write and Seek share one position over data, as a file does. Only Read, Write, Seek,
// Commit and Stat add to calls, refused ones included. The reference count alone is atomic; the
// other fields need calls that come one at a time.
class MemStream final : public IStream {
 public:
  explicit MemStream(std::vector<uint8_t> bytes = {}) : data(std::move(bytes)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
        IsEqualIID(riid, IID_IStream)) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the object: a count of 0 only means every reference went back.
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    ++calls;
    // Seek and SetSize can leave the position past the end, where the plain subtraction would wrap
    // around; such a read gives 0 bytes. With 10 bytes and the position at 8, a request for 4
    // copies 2 and returns S_FALSE.
    size_t n = position < data.size() ? std::min<size_t>(cb, data.size() - position) : 0;
    if (n) std::memcpy(pv, data.data() + position, n);
    position += n;
    if (read) *read = ULONG(n);
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    ++calls;
    if (refuseWrites) return STG_E_INVALIDFUNCTION;
    // A write past the end fills the gap with zeros: 4 bytes at position 12 of a 10-byte stream
    // make it 16 long, with bytes 10 and 11 zero.
    if (position + cb > data.size()) data.resize(position + cb);
    std::memcpy(data.data() + position, pv, cb);
    position += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* newPosition) override {
    ++calls;
    // An unknown origin gives -1, which the check below refuses together with targets before the
    // start, leaving the position as it was. Targets past the end are accepted and do not grow the
    // data.
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? int64_t(position)
                   : origin == STREAM_SEEK_END ? int64_t(data.size())
                                               : -1;
    if (base < 0 || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position = size_t(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    // The position stays where it is, even when the data now ends before it.
    data.resize(size.QuadPart);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    ++calls;
    ++commits;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flag) override {
    ++calls;
    lastStatFlag = flag;
    if (failStat) return E_FAIL;  // leaves *stat as it was
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    *clone = nullptr;
    return E_NOTIMPL;
  }

  std::vector<uint8_t> data;
  size_t position = 0;
  std::atomic<int> refs{1};  // the test's own reference
  int calls = 0;
  int commits = 0;
  // Starts at a value that is no STATFLAG constant, so a test can tell that Stat has not been
  // called.
  DWORD lastStatFlag = 0xFFFFFFFFu;
  bool failStat = false;
  bool refuseWrites = false;
};

}  // namespace kltest
