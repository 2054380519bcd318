// COM objects on top of the module: the object root with its thread model, the standalone
// object (CComObject), the aggregated object (CComAggObject with its contained part), the
// creator used by the object map, and the IDispatch implementation of dual interfaces.
//
// A class T derives from CComObjectRootEx<ThreadModel> and its interfaces, and defines
//   void* KLFindInterface(REFIID riid);  // the interface pointer for riid, or null
// The IUnknown methods come from the wrapper that creates it; every live object holds one lock
// on the module. FinalConstruct and FinalRelease run after construction and before
// destruction.
#pragma once

#include <atomic>
#include <new>

#include "platform/atl_module.h"

// Plain reference count: the object is used on one thread at a time.
struct CComSingleThreadModel {
  typedef LONG Count;
  static ULONG Increment(Count* c) { return ULONG(++*c); }
  static ULONG Decrement(Count* c) { return ULONG(--*c); }
};

// Atomic reference count: any thread may add and release references.
struct CComMultiThreadModel {
  typedef std::atomic<LONG> Count;
  static ULONG Increment(Count* c) { return ULONG(++*c); }
  static ULONG Decrement(Count* c) { return ULONG(--*c); }
};

// The count an object holds while it is being destroyed: far from 0 both ways.
inline constexpr LONG kKLDestroyingRefs = 0x3FFFFFFF;

template <class ThreadModel>
class CComObjectRootEx {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  ULONG InternalAddRef() { return ThreadModel::Increment(&m_refs); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_refs); }

  typename ThreadModel::Count m_refs{0};
};

// Answers QueryInterface from the class's own table; IUnknown is its first interface.
template <class T>
HRESULT KLInternalQueryInterface(T* object, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* found = object->KLFindInterface(riid);
  if (!found && IsEqualIID(riid, IID_IUnknown)) found = object->KLFindInterface(IID_IUnknown);
  *ppv = found;
  if (!found) return E_NOINTERFACE;
  static_cast<IUnknown*>(found)->AddRef();
  return S_OK;
}

template <class T>
class CComObject final : public T {
 public:
  CComObject() {
    if (g_klAtlModule) g_klAtlModule->Lock();
  }
  ~CComObject() {
    if (g_klAtlModule) g_klAtlModule->Unlock();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return KLInternalQueryInterface<T>(this, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = this->InternalRelease();
    if (left == 0) {
      // A reference taken and given back during FinalRelease must not free it a second time.
      this->m_refs = kKLDestroyingRefs;
      this->FinalRelease();
      delete this;
    }
    return left;
  }

  // A new object with no references yet, after a successful FinalConstruct.
  static HRESULT CreateInstance(CComObject<T>** out) {
    *out = nullptr;
    auto* object = new (std::nothrow) CComObject<T>();
    if (!object) return E_OUTOFMEMORY;
    // A reference held during FinalConstruct keeps a QueryInterface pair from freeing it.
    object->InternalAddRef();
    HRESULT hr = object->FinalConstruct();
    object->InternalRelease();
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *out = object;
    return S_OK;
  }
};

// The part of an aggregated object that implements the class's interfaces: their IUnknown
// methods delegate to the controlling (outer) unknown.
template <class T>
class CComContainedObject final : public T {
 public:
  explicit CComContainedObject(IUnknown* outer) : outer_(outer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return outer_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

 private:
  IUnknown* outer_;
};

// An aggregated object: this is its inner (non-delegating) unknown, which the outer object
// holds; the contained part answers every other interface.
template <class T>
class CComAggObject final : public IUnknown {
 public:
  explicit CComAggObject(IUnknown* outer) : contained_(outer) {
    if (g_klAtlModule) g_klAtlModule->Lock();
  }
  ~CComAggObject() {
    if (g_klAtlModule) g_klAtlModule->Unlock();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    void* found = contained_.KLFindInterface(riid);
    *ppv = found;
    if (!found) return E_NOINTERFACE;
    static_cast<IUnknown*>(found)->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = ULONG(--refs_);
    if (left == 0) {
      refs_ = kKLDestroyingRefs;
      contained_.FinalRelease();
      delete this;
    }
    return left;
  }

  static HRESULT CreateInstance(IUnknown* outer, CComAggObject<T>** out) {
    *out = nullptr;
    auto* object = new (std::nothrow) CComAggObject<T>(outer);
    if (!object) return E_OUTOFMEMORY;
    ++object->refs_;
    HRESULT hr = object->contained_.FinalConstruct();
    --object->refs_;
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    *out = object;
    return S_OK;
  }

 private:
  std::atomic<LONG> refs_{0};
  CComContainedObject<T> contained_;
};

// The object-map creator of class T: a standalone object, or an aggregated one when `outer`
// is given (which must then ask for IUnknown).
template <class T>
HRESULT KLCreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* unknown = nullptr;
  if (outer) {
    if (!IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    CComAggObject<T>* object = nullptr;
    HRESULT hr = CComAggObject<T>::CreateInstance(outer, &object);
    if (FAILED(hr)) return hr;
    unknown = object;
  } else {
    CComObject<T>* object = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    unknown = static_cast<IUnknown*>(object->KLFindInterface(IID_IUnknown));
  }
  // The object starts without references: this pair either hands one out or frees it.
  unknown->AddRef();
  HRESULT hr = unknown->QueryInterface(riid, ppv);
  unknown->Release();
  return hr;
}

// IDispatch of a dual interface `Itf`: names and calls are resolved through the registered
// type library, so late binding works only on a machine where the library is registered.
template <class Itf, const IID* piid, const GUID* plibid, WORD major = 1, WORD minor = 0>
class IDispatchImpl : public Itf {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return s_holder.GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    return s_holder.GetIDsOfNames(riid, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return s_holder.Invoke(static_cast<Itf*>(this), id, riid, flags, params, result, excepInfo,
                           argErr);
  }

 private:
  static inline CKLTypeInfoHolder s_holder{piid, plibid, major, minor};
};
