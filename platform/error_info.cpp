/*
 * Keeps one error object per thread and supplies the object type that describes an error. A callee
 * creates one, fills it through ICreateErrorInfo, queries it for IErrorInfo and passes that to
 * SetErrorInfo; the caller on the same thread takes it with GetErrorInfo, which empties the slot.
 * Setting adds a reference for the slot, and taking moves that reference to the caller.
 */
#include "platform/error_info.h"

#include <atomic>
#include <new>

namespace {

class CKLErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both bases contain an IUnknown, so IUnknown is answered through IErrorInfo from either side,
    // giving the object one identity.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo)) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (IsEqualIID(riid, IID_ICreateErrorInfo)) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone before the return.
    const ULONG left = static_cast<ULONG>(--refs_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Copy(source_, source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
    return Copy(description_, description);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override { return Copy(helpFile_, helpFile); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Replace(source_, source); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
    return Replace(description_, description);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override { return Replace(helpFile_, helpFile); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

 private:
  // Private, so that the object ends through Release and not by a delete from outside.
  ~CKLErrorInfo() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }
  // A null result is a failure only when a string was held; an entry never set gives null with
  // S_OK.
  static HRESULT Copy(BSTR held, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = held ? SysAllocStringLen(held, SysStringLen(held)) : nullptr;
    return held && !*out ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT Replace(BSTR& held, LPOLESTR text) {
    // The copy is made before the old string is freed, so a failed allocation leaves the entry as
    // it was. Null text clears the entry.
    BSTR copy = text ? SysAllocString(text) : nullptr;
    if (text && !copy) return E_OUTOFMEMORY;
    SysFreeString(held);
    held = copy;
    return S_OK;
  }

  // Starts at 1, the reference that CreateErrorInfo hands out.
  std::atomic<int32_t> refs_{1};
  GUID guid_ = {};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
  ~ThreadError() {
    if (info) info->Release();
  }
  IErrorInfo* info = nullptr;
};
thread_local ThreadError t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** created) {
  if (!created) return E_INVALIDARG;
  CKLErrorInfo* info = new (std::nothrow) CKLErrorInfo;
  *created = info;
  return info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // The new reference is taken before the old one is dropped, so setting the same object again
  // cannot destroy it, and the slot is already updated when Release runs.
  if (info) info->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = info;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *info = t_error.info;
  t_error.info = nullptr;
  return *info ? S_OK : S_FALSE;
}
