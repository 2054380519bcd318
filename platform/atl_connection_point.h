// Connection points for an object's outgoing (event) interfaces: the object derives from
// CKLConnectionPointContainer and holds one CKLConnectionPoint member per event interface. A
// point's references are its owner's, so a sink or enumerator holding a point keeps the whole
// object alive.
#pragma once

#include <vector>

#include "platform/oleauto.h"

class CKLConnectionPoint;

class CKLConnectionPointContainer : public IConnectionPointContainer {
 public:
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

 private:
  friend class CKLConnectionPoint;
  // The points in the order they were made (intrusive, so that making them never allocates).
  CKLConnectionPoint* first_ = nullptr;
};

class CKLConnectionPoint final : public IConnectionPoint {
 public:
  // Adds itself to `owner`'s points; `iid` is the event interface sinks must answer.
  CKLConnectionPoint(CKLConnectionPointContainer* owner, const IID& iid);
  // Releases the sinks still connected.
  ~CKLConnectionPoint();
  CKLConnectionPoint(const CKLConnectionPoint&) = delete;
  CKLConnectionPoint& operator=(const CKLConnectionPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // The sink is asked for the event interface and held; cookies start at 1 and are never reused.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

  const IID& Iid() const { return iid_; }
  size_t ConnectionCount() const { return connections_.size(); }

  // Calls IDispatch::Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD) on each sink
  // connected when the firing starts, in connection order, with `args` in dispatch order (last
  // parameter first). Each sink is held during its call and gets its own copy of the arguments,
  // cleared afterwards; the caller keeps what it passed. A sink unadvised meanwhile is skipped.
  // The first failing Invoke ends the firing and its result is returned; S_OK otherwise. The
  // event interface must be a dispinterface.
  HRESULT Fire(DISPID id, const VARIANT* args, UINT count);

 private:
  friend class CKLConnectionPointContainer;
  struct Connection {
    DWORD cookie;
    IUnknown* sink;
  };
  // The sink connected with the smallest cookie in (after, below), or null.
  IUnknown* NextSink(DWORD after, DWORD below, DWORD* cookie) const;

  CKLConnectionPointContainer* owner_;
  IID iid_;
  CKLConnectionPoint* next_ = nullptr;
  std::vector<Connection> connections_;  // in cookie order
  DWORD nextCookie_ = 1;
};
