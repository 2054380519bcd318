/*
 * Hosts one COM control in a top-level window of its own. The host object forwards its calls to a
 * site object, which holds the control, its window and its event connections, and which the
 * control calls back as client, in-place and control site. Start builds the frame and window, then
 * connects and activates the control; Stop undoes this in a set order. Key messages are offered to
 * the UI-active object before normal dispatch. Site, frame and event sinks are reference counted,
 * because the control may hold on to them after the host has let go.
 */
#include "platform/ax_host.h"

#include <atomic>
#include <new>

#include "platform/com_activation.h"

namespace {

constexpr UINT kKeyFirst = 0x0100;  // WM_KEYDOWN
constexpr UINT kKeyLast = 0x0109;
const WCHAR kHostClass[] = u"KLAxHostWindow";

// Clears the pointer before releasing: Release can run foreign code that comes back here, and it
// must then find the member empty. A null pointer is accepted.
template <class I>
void Drop(I*& held) {
  I* old = held;
  held = nullptr;
  if (old) old->Release();
}

// Plain reference counting of the host's own objects.
class CKLRefCounted {
 protected:
  ULONG Add() { return ULONG(++refs_); }
  // Takes the derived pointer so that delete runs the derived destructor; this base has no virtual
  // one. The count is returned from a local because the object may be gone by then.
  template <class Self>
  ULONG Remove(Self* self) {
    ULONG left = ULONG(--refs_);
    if (left == 0) delete self;
    return left;
  }

 private:
  // Starts at 1: whoever creates the object owns that reference and must release it.
  std::atomic<LONG> refs_{1};
};

// Receives one event interface of the control and hands each event to the callback.
class CKLAxEventSink final : public IDispatch, CKLRefCounted {
 public:
  CKLAxEventSink(const IID& iid, KLAxEventFn onEvent) : iid_(iid), onEvent_(std::move(onEvent)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The sink also answers to the event interface's own id, because a connection point commonly
    // asks the sink for exactly that interface. Calls still arrive through Invoke.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, iid_)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Remove(this); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    if (!onEvent_) return S_OK;
    UINT count = params ? params->cArgs : 0;
    // A count without an argument array is rejected before anything is read from it.
    if (count && !params->rgvarg) return E_INVALIDARG;
    std::vector<VARIANT> args;
    try {
      args.resize(count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Dispatch order is last parameter first.
    HRESULT hr = S_OK;
    // With three parameters a, b, c the array holds c, b, a: i = 0 reads index 2, which is a, and
    // i = 2 reads index 0, which is c. After a failed copy the loop still initialises the
    // remaining elements, so that the clearing loop below can run over the whole vector.
    for (UINT i = 0; i < count; ++i) {
      VariantInit(&args[i]);
      if (SUCCEEDED(hr)) hr = VariantCopy(&args[i], &params->rgvarg[count - 1 - i]);
    }
    // The callback sees either the complete argument list or nothing. The copies belong to this
    // call and are cleared right after it, so a callback that wants to keep a value must copy it.
    if (SUCCEEDED(hr)) onEvent_(id, args);
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }

 private:
  IID iid_;
  KLAxEventFn onEvent_;
};

}  // namespace

// The frame: the host window seen from the control, and the UI-active object's news.
class CKLAxFrame final : public IOleInPlaceFrame, CKLRefCounted {
 public:
  explicit CKLAxFrame(CKLAxSite* site) : site_(site) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Remove(this); }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override;
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE says that the frame did not use the key.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // The site is going: the frame answers as a frame without a window.
  void Forget() { site_ = nullptr; }

 private:
  // Not counted: the site owns a reference to the frame, and a counted pointer back would keep
  // both alive for good. Stop therefore calls Forget before it lets the frame go.
  CKLAxSite* site_;
};

// The client, in-place and control sites of the one control, with the host's state.
class CKLAxSite final : public IOleClientSite,
                        public IOleInPlaceSite,
                        public IOleControlSite,
                        CKLRefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IUnknown is answered through the IOleClientSite base in each case, since COM compares
    // IUnknown pointers to tell whether two interfaces belong to one object.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
      *ppv = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceSite) || IsEqualIID(riid, IID_IOleWindow)) {
      *ppv = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleControlSite)) {
      *ppv = static_cast<IOleControlSite*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return Remove(this); }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = window_;
    return window_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Without a window there is nothing to activate in, so the control is turned down.
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return window_ ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // Gives the control its surroundings: the frame, with a reference for the caller, and the whole
  // client area as both position and clip. A client area of 300 by 200 yields {0, 0, 300, 200};
  // without a window both are empty. The null document window tells the control that frame and
  // document are the same window.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                             IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, OLEINPLACEFRAMEINFO* info) override {
    if (!frame || !document || !position || !clip) return E_POINTER;
    *document = nullptr;
    *frame = frame_;
    if (frame_) frame_->AddRef();
    RECT client = {0, 0, 0, 0};
    if (window_) GetClientRect(window_, &client);
    *position = client;
    *clip = client;
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = window_;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override {
    // From here on PreTranslate finds no active object and leaves the keys to normal dispatch.
    SetActive(nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  // Grants the control the rectangle it asks for, unchanged, and uses it as the clip too. Without
  // an in-place interface the request is accepted but has no effect.
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override {
    if (!position) return E_POINTER;
    if (inPlace_) inPlace_->SetObjectRects(position, position);
    return S_OK;
  }

  // IOleControlSite
  HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) override {
    if (control) *control = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message, DWORD modifiers) override {
    // S_FALSE tells the control that the key was not used here, so it can go on handling it.
    if (!accelerators_) return S_FALSE;
    // The handler may tear the host down.
    KLAxAcceleratorFn handler = accelerators_;
    return handler(message, modifiers);
  }
  HRESULT STDMETHODCALLTYPE OnFocus(BOOL gotFocus) override {
    focused_ = gotFocus != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }

  // Releases the active object and the frame, but not the control, its other interfaces or the
  // connections: those are given back by Stop, which must run before the last reference goes.
  ~CKLAxSite() {
    Drop(active_);
    Drop(frame_);
  }

  HRESULT Start(IUnknown* control, int width, int height);
  HRESULT Advise(REFIID iid, KLAxEventFn onEvent);
  bool PreTranslate(MSG* message);
  void Stop();
  void SetActive(IOleInPlaceActiveObject* object) {
    // The new reference is taken before the old one is dropped, so that setting the same object
    // again cannot free it in between.
    if (object) object->AddRef();
    Drop(active_);
    active_ = object;
  }
  void SetAccelerators(KLAxAcceleratorFn handler) { accelerators_ = std::move(handler); }

  // Set by MakeWindow and cleared by Stop, or by WindowProc when the window is destroyed some
  // other way; code that uses it must allow for null.
  HWND window_ = nullptr;
  IUnknown* control_ = nullptr;
  bool focused_ = false;

 private:
  // The point is a counted reference owned by the list; the cookie is what this point's Advise
  // returned and is needed to disconnect from it.
  struct Connection {
    IConnectionPoint* point;
    DWORD cookie;
  };

  static LRESULT WINAPI WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool MakeWindow(int width, int height);
  // Stretches the control over the client area. Does nothing until Start has obtained the in-place
  // interface, so size messages sent while the window is being created are ignored.
  void FitControl() {
    RECT client;
    if (inPlace_ && window_ && GetClientRect(window_, &client)) {
      inPlace_->SetObjectRects(&client, &client);
    }
  }

  CKLAxFrame* frame_ = nullptr;
  IOleObject* object_ = nullptr;
  // Stays null for a control without IOleInPlaceObject; users of it test for that.
  IOleInPlaceObject* inPlace_ = nullptr;
  IOleInPlaceActiveObject* active_ = nullptr;
  std::vector<Connection> connections_;
  KLAxAcceleratorFn accelerators_;
};

HRESULT CKLAxFrame::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleWindow) ||
      IsEqualIID(riid, IID_IOleInPlaceUIWindow) || IsEqualIID(riid, IID_IOleInPlaceFrame)) {
    *ppv = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Once the site has called Forget, or its window is gone, this fails with a null handle instead of
// reaching into a dead site.
HRESULT CKLAxFrame::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = site_ ? site_->window_ : nullptr;
  return *window ? S_OK : E_FAIL;
}

// A null object is passed on as well and clears the site's active object.
HRESULT CKLAxFrame::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
  if (site_) site_->SetActive(object);
  return S_OK;
}

LRESULT WINAPI CKLAxSite::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // CreateWindowExW hands the site over in its last argument. It is stored with the window here,
  // so that later messages can find it; messages that arrive earlier find null and get default
  // handling.
  if (message == WM_NCCREATE) {
    auto* creating = static_cast<CKLAxSite*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* site = reinterpret_cast<CKLAxSite*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!site) return DefWindowProcW(window, message, wParam, lParam);
  // Resizing calls into the control, which may lead to the host being torn down; this reference
  // keeps the site valid until the end of the function.
  site->AddRef();
  if (message == WM_SIZE) site->FitControl();
  LRESULT result = DefWindowProcW(window, message, wParam, lParam);
  // The last message of the window. Stop has already cleared window_ when it is the one destroying
  // it; otherwise, as when the user closes the window, it is cleared here.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (site->window_ == window) site->window_ = nullptr;
  }
  site->Release();
  return result;
}

bool CKLAxSite::MakeWindow(int width, int height) {
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof existing;
  // The class is shared by the hosts of the process and registered by the first one that needs it.
  if (!GetClassInfoExW(nullptr, kHostClass, &existing)) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kHostClass;
    // A second thread may have registered it meanwhile.
    if (!RegisterClassExW(&windowClass) && !GetClassInfoExW(nullptr, kHostClass, &existing)) {
      return false;
    }
  }
  // Width and height are those of the whole window, caption and borders included, so the control
  // gets a smaller area. WS_CLIPCHILDREN keeps the host's own painting off the control.
  window_ = CreateWindowExW(0, kHostClass, u"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                            0, 0, width, height, nullptr, nullptr, nullptr, this);
  return window_ != nullptr;
}

// The frame and window come first, because the control may ask for both as soon as it knows its
// site. A failure leaves the members built so far in place; Attach then tears them down.
HRESULT CKLAxSite::Start(IUnknown* control, int width, int height) {
  if (!control || width <= 0 || height <= 0) return E_INVALIDARG;
  frame_ = new (std::nothrow) CKLAxFrame(this);
  if (!frame_) return E_OUTOFMEMORY;
  if (!MakeWindow(width, height)) return E_FAIL;
  control->AddRef();
  control_ = control;
  HRESULT hr = control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object_));
  if (FAILED(hr)) {
    object_ = nullptr;
    return hr;
  }
  // The site is set before InitNew, so that the control can already consult it while it
  // initialises.
  hr = object_->SetClientSite(this);
  if (FAILED(hr)) return hr;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IPersistStreamInit,
                                        reinterpret_cast<void**>(&persist)))) {
    // Initialisation is optional: a control without this interface is activated as it is, and the
    // result of InitNew does not stop the start.
    persist->InitNew();
    persist->Release();
  }
  if (FAILED(control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace_)))) {
    inPlace_ = nullptr;
  }
  RECT client;
  GetClientRect(window_, &client);
  // Activation decides the outcome: if the control refuses it, Start fails even though everything
  // before it succeeded.
  return object_->DoVerb(OLEIVERB_UIACTIVATE, nullptr, this, 0, window_, &client);
}

// Connects a new sink to the control's connection point for iid. On success the reference to the
// point moves into connections_, where Stop finds it; on failure it is released here and no
// connection stays behind.
HRESULT CKLAxSite::Advise(REFIID iid, KLAxEventFn onEvent) {
  if (!control_) return E_UNEXPECTED;
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = control_->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(iid, &point);
  container->Release();
  if (FAILED(hr)) return hr;
  auto* sink = new (std::nothrow) CKLAxEventSink(iid, std::move(onEvent));
  DWORD cookie = 0;
  hr = sink ? point->Advise(sink, &cookie) : E_OUTOFMEMORY;
  if (sink) sink->Release();  // the point holds it now, or nobody does
  if (SUCCEEDED(hr)) {
    try {
      connections_.push_back({point, cookie});
      return S_OK;
    } catch (const std::bad_alloc&) {
      // A connection that cannot be recorded could not be undone by Stop, so it is undone at once.
      point->Unadvise(cookie);
      hr = E_OUTOFMEMORY;
    }
  }
  point->Release();
  return hr;
}

bool CKLAxSite::PreTranslate(MSG* message) {
  // Both ends of the key range count: 0x0100 and 0x0109 pass, 0x010A does not.
  if (!message || message->message < kKeyFirst || message->message > kKeyLast || !active_) {
    return false;
  }
  // Keys are offered only when they are meant for the active object's window or one of its
  // descendants; other windows of the thread keep theirs.
  HWND controlWindow = nullptr;
  if (FAILED(active_->GetWindow(&controlWindow)) || !controlWindow ||
      (message->hwnd != controlWindow && !IsChild(controlWindow, message->hwnd))) {
    return false;
  }
  IOleInPlaceActiveObject* active = active_;
  // The key may make the control deactivate itself, which drops active_ during the call; the local
  // reference keeps the object alive until it returns.
  active->AddRef();
  // S_FALSE is a success code too but means the key was not used, hence the comparison with S_OK
  // instead of SUCCEEDED.
  bool taken = active->TranslateAccelerator(message) == S_OK;
  active->Release();
  return taken;
}

void CKLAxSite::Stop() {
  // Everything is taken from the members first: the calls below may come back here.
  std::vector<Connection> connections;
  connections.swap(connections_);
  // Events are disconnected first, so that closing the control does not reach the callbacks
  // through these connections.
  for (Connection& c : connections) {
    c.point->Unadvise(c.cookie);
    c.point->Release();
  }
  IOleObject* object = object_;
  object_ = nullptr;
  if (object) {
    // Closes without saving while site and window still exist, since the control may call them as
    // it shuts down. Clearing the client site then asks it to give back its reference to this
    // object.
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  Drop(inPlace_);
  Drop(active_);
  Drop(control_);
  if (frame_) frame_->Forget();
  Drop(frame_);
  // The host window goes last, after the control has had its chance to remove its own. Clearing
  // the member first means that a nested Stop finds nothing left to destroy.
  HWND window = window_;
  window_ = nullptr;
  if (window) DestroyWindow(window);
}

HRESULT CKLAxHost::Create(REFCLSID clsid, int width, int height) {
  if (site_) return E_UNEXPECTED;
  IUnknown* control = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  hr = Attach(control, width, height);
  // Start takes its own reference, so the one from creation is given back in either case; after a
  // failed Attach this lets the control go.
  control->Release();
  return hr;
}

HRESULT CKLAxHost::Attach(IUnknown* control, int width, int height) {
  if (site_) return E_UNEXPECTED;
  site_ = new (std::nothrow) CKLAxSite();
  if (!site_) return E_OUTOFMEMORY;
  HRESULT hr = site_->Start(control, width, height);
  // Leaves the host empty again, so that Create or Attach can be tried once more.
  if (FAILED(hr)) TearDown();
  return hr;
}

HRESULT CKLAxHost::AdviseEvents(REFIID eventIid, KLAxEventFn onEvent) {
  return site_ ? site_->Advise(eventIid, std::move(onEvent)) : E_UNEXPECTED;
}

void CKLAxHost::SetAcceleratorHandler(KLAxAcceleratorFn handler) {
  // Without a site the handler is dropped, so it has to be set after Create or Attach succeeds,
  // and again after a teardown.
  if (site_) site_->SetAccelerators(std::move(handler));
}

bool CKLAxHost::PreTranslateMessage(MSG* message) {
  if (!site_) return false;
  CKLAxSite* site = site_;
  // Handling the key may tear the host down and release its reference; this one keeps the site
  // alive for the rest of the call.
  site->AddRef();
  bool taken = site->PreTranslate(message);
  site->Release();
  return taken;
}

// Runs the messages already waiting and returns how many there were, including keys the control
// took but not WM_QUIT: three messages followed by a quit give 3.
int CKLAxHost::PumpMessages() {
  int ran = 0;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The quit message has been removed from the queue; posting it again lets the caller's own
      // loop, such as Run, see it and end.
      PostQuitMessage(int(message.wParam));
      break;
    }
    ++ran;
    if (!PreTranslateMessage(&message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return ran;
}

int CKLAxHost::Run() {
  MSG message;
  for (;;) {
    // GetMessageW has three outcomes: 0 for WM_QUIT, whose wParam becomes the return value,
    // negative for an error, and positive for a message to handle.
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return int(message.wParam);
    if (got < 0) return -1;
    if (!PreTranslateMessage(&message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void CKLAxHost::TearDown() {
  CKLAxSite* site = site_;
  // Cleared before Stop, which calls into the control: a nested call on the host then finds it
  // empty, and a second TearDown does nothing.
  site_ = nullptr;
  if (!site) return;
  site->Stop();
  // Gives up the host's reference; the site itself lives on for as long as the control or a
  // running window procedure holds one.
  site->Release();
}

HWND CKLAxHost::Window() const { return site_ ? site_->window_ : nullptr; }

HWND CKLAxHost::ControlWindow() const {
  if (!site_ || !site_->control_) return nullptr;
  IOleWindow* window = nullptr;
  if (FAILED(site_->control_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)))) {
    return nullptr;
  }
  // Stays null when the control has the interface but no window at the moment.
  HWND handle = nullptr;
  window->GetWindow(&handle);
  window->Release();
  return handle;
}

// The pointer is lent without a reference: a caller that keeps it beyond TearDown must add its
// own.
IUnknown* CKLAxHost::Control() const { return site_ ? site_->control_ : nullptr; }

// Repeats what the control last told the site through OnFocus; the system's actual focus is not
// asked.
bool CKLAxHost::ControlReportsFocus() const { return site_ && site_->focused_; }
