#include "platform/global_interface_table.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

class CKLGlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IGlobalInterfaceTable)) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // References are counted on top of the process's own one, which is never released: the
  // table stays for the life of the process.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* unknown, REFIID riid,
                                                      DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!unknown) return E_INVALIDARG;
    IUnknown* held = nullptr;
    HRESULT hr = unknown->QueryInterface(riid, reinterpret_cast<void**>(&held));
    if (FAILED(hr)) return hr;
    if (!held) return E_NOINTERFACE;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // After a wrap of the counter, cookies still registered are passed over.
      DWORD candidate = next_;
      while (candidate == 0 || entries_.count(candidate)) ++candidate;
      try {
        entries_.emplace(candidate, held);
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
      if (SUCCEEDED(hr)) {
        next_ = candidate + 1;
        *cookie = candidate;
        return S_OK;
      }
    }
    held->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* held;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      held = it->second;
      entries_.erase(it);
    }
    // Outside the lock: the object's release may use the table itself.
    held->Release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID riid,
                                                   void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* held;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      held = it->second;
      // Kept alive across the query even if another thread revokes the entry meanwhile.
      held->AddRef();
    }
    HRESULT hr = held->QueryInterface(riid, ppv);
    held->Release();
    return hr;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  std::unordered_map<DWORD, IUnknown*> entries_;
  DWORD next_ = 1;
};

}  // namespace

HRESULT KLGetGlobalInterfaceTable(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Never destroyed: cookies and references handed out stay valid through static destruction.
  static CKLGlobalInterfaceTable* table = new (std::nothrow) CKLGlobalInterfaceTable;
  if (!table) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  return table->QueryInterface(riid, ppv);
}
