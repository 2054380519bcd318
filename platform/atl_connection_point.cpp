/*
 * Implements COM connection points: sinks are connected with Advise, found through enumerators and
 * called by Fire. The points of an object form a linked list starting at the container's first_,
 * which each point joins in its constructor and leaves in its destructor. A point has no reference
 * count of its own but uses its owner's. Each connection holds one reference on its sink, given
 * back by Unadvise or the destructor. Enumerators work on held copies, so later changes to the
 * connections do not disturb them.
 */
#include "platform/atl_connection_point.h"

#include <atomic>
#include <memory>
#include <new>

#include "platform/kernel.h"

namespace {

// Copies of enumerated items hold their own references.
struct ConnectionTraits {
  static void Hold(CONNECTDATA& item) { item.pUnk->AddRef(); }
  static void Drop(CONNECTDATA& item) { item.pUnk->Release(); }
};
// A reference on a point counts on its owner, so an enumerator of points keeps the whole object
// alive.
struct PointTraits {
  static void Hold(IConnectionPoint* item) { item->AddRef(); }
  static void Drop(IConnectionPoint* item) { item->Release(); }
};

// A snapshot enumerator: the items are copied (and held) when it is made.
template <class Itf, class Item, const IID* piid, class Traits>
class CKLSnapshotEnum final : public Itf {
 public:
  // Null when out of memory; otherwise one reference for the caller.
  static Itf* Make(const std::vector<Item>& items, ULONG position) {
    auto* made = new (std::nothrow) CKLSnapshotEnum();
    if (!made) return nullptr;
    // The copy comes before the first Hold. If it runs out of memory items_ is still empty, and
    // the destructor drops no reference that was never taken.
    try {
      made->items_ = items;
    } catch (const std::bad_alloc&) {
      delete made;
      return nullptr;
    }
    for (Item& item : made->items_) Traits::Hold(item);
    made->position_ = position;
    made->refs_ = 1;
    return made;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *piid)) {
      *ppv = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the return.
    ULONG left = ULONG(--refs_);
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    // A caller may leave out fetched when asking for at most one item, as the result then tells
    // whether it came.
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    // With 3 items and position_ 2, Next(2) hands out one item, sets *fetched to 1 and returns
    // S_FALSE. The caller must release what it gets.
    while (n < count && position_ < items_.size()) {
      out[n] = items_[position_++];
      Traits::Hold(out[n]);
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // position_ never passes items_.size(), so this cannot wrap. With 5 items and position_ 3,
    // Skip(4) stops at 5 and returns S_FALSE.
    size_t left = items_.size() - position_;
    position_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(Itf** clone) override {
    if (!clone) return E_POINTER;
    *clone = Make(items_, ULONG(position_));
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  CKLSnapshotEnum() = default;
  ~CKLSnapshotEnum() {
    for (Item& item : items_) Traits::Drop(item);
  }

  std::atomic<LONG> refs_{0};
  std::vector<Item> items_;
  size_t position_ = 0;
};

using CKLEnumConnections =
    CKLSnapshotEnum<IEnumConnections, CONNECTDATA, &IID_IEnumConnections, ConnectionTraits>;
using CKLEnumConnectionPoints = CKLSnapshotEnum<IEnumConnectionPoints, IConnectionPoint*,
                                                &IID_IEnumConnectionPoints, PointTraits>;

}  // namespace

HRESULT CKLConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (!points) return E_POINTER;
  *points = nullptr;
  // Holds bare pointers; Make takes the references for the enumerator.
  std::vector<IConnectionPoint*> all;
  try {
    for (CKLConnectionPoint* p = first_; p; p = p->next_) all.push_back(p);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *points = CKLEnumConnectionPoints::Make(all, 0);
  return *points ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKLConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  for (CKLConnectionPoint* p = first_; p; p = p->next_) {
    if (IsEqualIID(p->Iid(), iid)) {
      p->AddRef();
      *point = p;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

CKLConnectionPoint::CKLConnectionPoint(CKLConnectionPointContainer* owner, const IID& iid)
    : owner_(owner), iid_(iid) {
  // tail points at a link rather than a point, so an empty list and the end of a longer one are
  // handled alike. The list takes no reference on the point.
  CKLConnectionPoint** tail = &owner->first_;
  while (*tail) tail = &(*tail)->next_;
  *tail = this;
}

// Reads the owner's first_, so the container must still exist. It does for a point that is a
// member of a class derived from the container, since members are destroyed before bases.
CKLConnectionPoint::~CKLConnectionPoint() {
  for (CKLConnectionPoint** p = &owner_->first_; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
  // Taken out first: a sink's Release may call back into this point.
  std::vector<Connection> left;
  left.swap(connections_);
  for (Connection& c : left) c.sink->Release();
}

HRESULT CKLConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The last Release through a point can destroy the owner, and with it the point.
ULONG CKLConnectionPoint::AddRef() { return owner_->AddRef(); }
ULONG CKLConnectionPoint::Release() { return owner_->Release(); }

HRESULT CKLConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT CKLConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  owner_->AddRef();
  *container = owner_;
  return S_OK;
}

HRESULT CKLConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  IUnknown* events = nullptr;
  // The reference QueryInterface returns is the one the connection keeps; the sink pointer passed
  // in is not stored.
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&events))) || !events) {
    return CONNECT_E_CANNOTCONNECT;
  }
  // nextCookie_ advances after the insertion, so a failed Advise uses up no cookie and leaves
  // *cookie 0.
  try {
    connections_.push_back({nextCookie_, events});
  } catch (const std::bad_alloc&) {
    events->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie_++;
  return S_OK;
}

HRESULT CKLConnectionPoint::Unadvise(DWORD cookie) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->cookie == cookie) {
      // The entry is erased before the Release, which may call back into this point and change
      // connections_ while the iterator is in use.
      IUnknown* sink = it->sink;
      connections_.erase(it);
      sink->Release();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT CKLConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  std::vector<CONNECTDATA> all;
  try {
    for (const Connection& c : connections_) all.push_back({c.sink, c.cookie});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *connections = CKLEnumConnections::Make(all, 0);
  return *connections ? S_OK : E_OUTOFMEMORY;
}

// connections_ is in cookie order, so the first match is the smallest. Searching by cookie on each
// call, instead of keeping an iterator, lets sinks connect and disconnect between calls. The
// returned sink is not held.
IUnknown* CKLConnectionPoint::NextSink(DWORD after, DWORD below, DWORD* cookie) const {
  for (const Connection& c : connections_) {
    if (c.cookie > after && c.cookie < below) {
      *cookie = c.cookie;
      return c.sink;
    }
  }
  return nullptr;
}

HRESULT CKLConnectionPoint::Fire(DISPID id, const VARIANT* args, UINT count) {
  std::unique_ptr<VARIANT[]> copies;
  if (count) {
    copies.reset(new (std::nothrow) VARIANT[count]);
    if (!copies) return E_OUTOFMEMORY;
    // VariantCopy clears its destination first, so the fresh array must hold valid empty variants.
    for (UINT i = 0; i < count; ++i) VariantInit(&copies[i]);
  }
  // A sink may release the owner or change the connections during its call.
  owner_->AddRef();
  HRESULT result = S_OK;
  // Cookies grow in connection order: walking them upwards visits the sinks in that order, and
  // the bound leaves out sinks advised during this firing.
  const DWORD below = nextCookie_;
  DWORD cookie = 0;
  // With cookies 1, 2 and 3, below is 4. If sink 1 disconnects 2 and connects another as 4, the
  // walk goes on to 3 and then ends, as 4 is not below 4.
  while (IUnknown* sink = NextSink(cookie, below, &cookie)) {
    HRESULT hr = S_OK;
    // A failed copy skips the Invoke and ends the firing with that error.
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) hr = VariantCopy(&copies[i], &args[i]);
    if (SUCCEEDED(hr)) {
      DISPPARAMS params = {copies.get(), nullptr, count, 0};
      VARIANT ret;
      VariantInit(&ret);
      sink->AddRef();
      // The cast relies on the pointer having come from QueryInterface for iid_, which must be a
      // dispinterface.
      hr = static_cast<IDispatch*>(sink)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                                                 DISPATCH_METHOD, &params, &ret, nullptr, nullptr);
      sink->Release();
      VariantClear(&ret);
    }
    // Runs after a failure too. Variants not reached by the copying are empty, and clearing leaves
    // the array ready for the next sink.
    for (UINT i = 0; i < count; ++i) VariantClear(&copies[i]);
    if (FAILED(hr)) {
      result = hr;
      break;
    }
  }
  // May destroy the owner and this point with it, so only the local result is used afterwards.
  owner_->Release();
  return result;
}
