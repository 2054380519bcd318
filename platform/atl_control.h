// The base of a window-only ActiveX control: in-place activation in a child window of the
// container's window, the view, the extent and its persistence, keyboard and focus traffic with
// the control site. The control class T derives from it (with CComObjectRootEx, its dual
// interface and CKLConnectionPointContainer) and may define
//   BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD mapId) override;
//   HRESULT OnDraw(HDC dc, const RECT& bounds);         // the draw hook
//   HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override;  // keys it handles itself
// Its KLFindInterface answers its own interfaces, then KLFindControlInterface.
//
// Messages of the control window go to T's ProcessWindowMessage (map 0), then to the base's map
// (ProcessControlMessage), then to DefWindowProcW. The object is held while its window runs a
// message, and the window is taken from the object before it is destroyed with it, so neither a
// release from a handler nor the last release with the window still there reaches freed memory.
#pragma once

#include "platform/atl_window.h"
#include "platform/ole_interfaces.h"

// The window style of every control window.
inline constexpr DWORD kKLControlStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
// Reflected notifications: a parent sends a child's notification back to it at this offset.
inline constexpr UINT kKLReflectBase = 0x2000;
// The extent a control starts with (HIMETRIC, 2 inches a side).
inline constexpr LONG kKLDefaultExtent = 5080;
// Bytes IPersistStreamInit writes: a format number, then _cx and _cy.
inline constexpr ULONG kKLControlStreamSize = 12;
inline constexpr int kKLControlClassNameSize = 40;

// Registers, unless it already is, the window class of the control class whose windows run
// `procedure` (one class per control class) and writes its name; false when it cannot be
// registered.
bool KLEnsureControlClass(WNDPROC procedure, WCHAR (&name)[kKLControlClassNameSize]);
// The IOleControlSite::TranslateAccelerator modifier mask of the keys held now.
DWORD KLKeyModifiers();
HRESULT KLSaveExtent(IStream* stream, const SIZEL& extent);
// Refuses a short stream, another format and a negative extent, leaving `extent` unchanged.
HRESULT KLLoadExtent(IStream* stream, SIZEL* extent);

// DoVerb, WM_SETFOCUS and WM_MOUSEACTIVATE lead to InPlaceActivate, which runs ActivateInPlace
// under a self-reference: take the in-place site, create the window, show it, then, if asked,
// become UI active. InPlaceDeactivate undoes this in reverse: UI state, window, site. The raw
// interface pointers held as members own one reference apiece. T must be the class that derives
// from this template, because static_cast<T*> reaches its OnDraw without a virtual call.
template <class T, const CLSID* pclsid>
class CKLControl : public CKLMessageMap,
                   public IViewObjectEx,
                   public IOleInPlaceObjectWindowless,
                   public IOleInPlaceActiveObject,
                   public IOleControl,
                   public IOleObject,
                   public IPersistStreamInit {
 public:
  CKLControl() = default;
  // Detach comes before DestroyWindow, so the destruction messages find a null user-data pointer
  // and go straight to DefWindowProcW. Were the window still tied to the object, Route would call
  // AddRef and Release on an object already being destroyed, and the virtual ProcessWindowMessage
  // would no longer reach T, whose destructor has finished by then.
  ~CKLControl() {
    if (m_hWnd) {
      HWND window = m_hWnd;
      Detach(window);
      DestroyWindow(window);
    }
    Drop(m_spInPlaceSite);
    Drop(m_spClientSite);
    Drop(m_spViewSink);
  }
  CKLControl(const CKLControl&) = delete;
  CKLControl& operator=(const CKLControl&) = delete;

  // The interfaces of the base, in the order QueryInterface answers them; null for others.
  void* KLFindControlInterface(REFIID riid) {
    // The returned pointer carries no added reference. Older interfaces share a branch with the
    // one that extends them, since a single vtable pointer serves the whole chain.
    if (IsEqualIID(riid, IID_IViewObjectEx) || IsEqualIID(riid, IID_IViewObject2) ||
        IsEqualIID(riid, IID_IViewObject)) {
      return static_cast<IViewObjectEx*>(this);
    }
    // IOleWindow is a base of both IOleInPlaceObjectWindowless and IOleInPlaceActiveObject, so a
    // direct cast to it would be ambiguous; this branch settles on the first.
    if (IsEqualIID(riid, IID_IOleInPlaceObjectWindowless) ||
        IsEqualIID(riid, IID_IOleInPlaceObject) || IsEqualIID(riid, IID_IOleWindow)) {
      return static_cast<IOleInPlaceObjectWindowless*>(this);
    }
    if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) {
      return static_cast<IOleInPlaceActiveObject*>(this);
    }
    if (IsEqualIID(riid, IID_IOleControl)) return static_cast<IOleControl*>(this);
    if (IsEqualIID(riid, IID_IOleObject)) return static_cast<IOleObject*>(this);
    if (IsEqualIID(riid, IID_IPersistStreamInit) || IsEqualIID(riid, IID_IPersist)) {
      return static_cast<IPersistStreamInit*>(this);
    }
    return nullptr;
  }

  // The default message map of T: nothing handled.
  BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) override {
    return FALSE;
  }
  // The default draw hook: draws nothing.
  HRESULT OnDraw(HDC, const RECT&) { return S_OK; }

  // The base's message map: painting through the draw hook, focus and mouse activation told to
  // the site, reflected notifications back to the default procedure.
  BOOL ProcessControlMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT& result) {
    result = 0;
    switch (message) {
      case WM_PAINT:
        Paint(window);
        return TRUE;
      case WM_SETFOCUS:
        // Focus that arrives without DoVerb, for example by SetFocus from elsewhere, still makes
        // the control UI active. ActivateInPlace sets m_bUIActive before it calls SetFocus, so the
        // WM_SETFOCUS sent from inside that call does not activate a second time.
        if (m_bInPlaceActive && !m_bUIActive) InPlaceActivate(true);
        TellSiteFocus(TRUE);
        return TRUE;
      case WM_KILLFOCUS:
        // wParam is the window that gains the focus. If it is a child of this window, the focus
        // stays within the control and the site is not told; null, when no window gains it, counts
        // as leaving.
        if (!IsChild(window, reinterpret_cast<HWND>(wParam))) TellSiteFocus(FALSE);
        return TRUE;
      case WM_MOUSEACTIVATE:
        if (m_bInPlaceActive && !m_bUIActive) InPlaceActivate(true);
        return FALSE;  // the default procedure gives the activation result
      default:
        // With WM_USER at 0x0400 the range is 0x2000 to 0x23FF. A reflected WM_COMMAND (0x0111)
        // arrives as 0x2111 and goes to DefWindowProcW as 0x0111, unless T's own map handled it
        // first.
        if (message >= kKLReflectBase && message < kKLReflectBase + WM_USER) {
          result = DefWindowProcW(window, message - kKLReflectBase, wParam, lParam);
          return TRUE;
        }
        return FALSE;
    }
  }

  // What the control's own TranslateAccelerator does with a key it leaves: the site's
  // IOleControlSite::TranslateAccelerator with the modifiers held; S_OK when it took the key.
  HRESULT ForwardAcceleratorToSite(LPMSG message) {
    if (!message) return E_POINTER;
    IOleControlSite* site = ControlSite();
    if (!site) return S_FALSE;
    HRESULT hr = site->TranslateAccelerator(message, KLKeyModifiers());
    site->Release();
    // Failure codes and other success codes become S_FALSE, so the caller has two answers to tell
    // apart: the key was taken, or it is left for further handling.
    return hr == S_OK ? S_OK : S_FALSE;
  }

  // The window to own the control's message boxes: its own window, else the window its
  // in-place site gives, else none.
  HWND OwnerWindow() {
    if (m_hWnd) return m_hWnd;
    // Either way of finding the site leaves this local with a reference of its own: an explicit
    // AddRef for the stored site, or the one QueryInterface gives. The single Release below
    // balances both.
    IOleInPlaceSite* site = m_spInPlaceSite;
    if (site) {
      site->AddRef();
    } else if (!m_spClientSite ||
               FAILED(m_spClientSite->QueryInterface(IID_IOleInPlaceSite,
                                                     reinterpret_cast<void**>(&site)))) {
      return nullptr;
    }
    HWND window = nullptr;
    if (site && FAILED(site->GetWindow(&window))) window = nullptr;
    if (site) site->Release();
    return window;
  }

  // AddRef and Release are inherited through several interface bases, so the cast to IOleObject
  // picks one path to keep the call unambiguous.
  void KLHoldOwner() override { static_cast<IOleObject*>(this)->AddRef(); }
  void KLReleaseOwner() override { static_cast<IOleObject*>(this)->Release(); }

  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = m_hWnd;
    return m_hWnd ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
    if (!m_bInPlaceActive) return S_OK;
    // Destroying the window and calling the site can both drop outside references, so the object
    // holds itself until the last step.
    KLHoldOwner();
    UIDeactivate();
    // Cleared before the window goes, so the WM_KILLFOCUS raised by its destruction finds the
    // control inactive and TellSiteFocus stays silent. A nested InPlaceDeactivate also returns at
    // the top.
    m_bInPlaceActive = false;
    if (m_hWnd) DestroyWindow(m_hWnd);  // WM_NCDESTROY detaches it
    // The member is emptied before the site is called, so a call back into the control finds no
    // in-place site. The Release below gives up the reference that ActivateInPlace stored.
    IOleInPlaceSite* site = m_spInPlaceSite;
    m_spInPlaceSite = nullptr;
    if (site) {
      site->OnInPlaceDeactivate();
      site->Release();
    }
    KLReleaseOwner();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UIDeactivate() override {
    if (!m_bUIActive) return S_OK;
    // The flag drops before the frame and site are called, so a nested UIDeactivate from either
    // returns at once. The keyboard focus is left where it is.
    m_bUIActive = false;
    IOleInPlaceSite* site = m_spInPlaceSite;
    if (!site) return S_OK;
    site->AddRef();
    SetActiveObjectOnFrame(site, nullptr);
    site->OnUIDeactivate(FALSE);
    site->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override {
    if (!position) return E_POINTER;
    // The clip rectangle is ignored. Without a window the position is just stored, and
    // CreateControlWindow later replaces it with the one the site reports.
    m_rcPos = *position;
    if (m_hWnd) MoveToPosition();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }

  // IOleInPlaceObjectWindowless: the control always has a window of its own.
  HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT* result) override {
    if (result) *result = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) override {
    if (target) *target = nullptr;
    return E_NOTIMPL;
  }

  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override {
    return ForwardAcceleratorToSite(message);
  }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

  // IOleControl: no mnemonics.
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override {
    if (!info) return E_POINTER;
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    // The new site is referenced before the old one is dropped, so passing the site already held
    // cannot release it to zero in between. Null clears the member. The in-place site is a
    // separate reference and does not change here.
    if (site) site->AddRef();
    Drop(m_spClientSite);
    m_spClientSite = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    *site = m_spClientSite;
    if (m_spClientSite) m_spClientSite->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override {
    KLHoldOwner();
    // Saving comes before deactivation, while the control is still active in its site.
    // OLECLOSE_PROMPTSAVE saves just as OLECLOSE_SAVEIFDIRTY does, without asking the user. The
    // client site stays set after Close.
    if (saveOption != OLECLOSE_NOSAVE && m_bRequiresSave && m_spClientSite) {
      m_spClientSite->SaveObject();
    }
    InPlaceDeactivate();
    Drop(m_spViewSink);
    KLReleaseOwner();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** data) override {
    if (data) *data = nullptr;
    return E_NOTIMPL;
  }
  // The site, parent window and rectangle passed in are ignored. Activation works from the site
  // given to SetClientSite and from the position that its in-place site reports.
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND,
                                   LPCRECT) override {
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_UIACTIVATE:
        return InPlaceActivate(true);
      case OLEIVERB_INPLACEACTIVATE:
        return InPlaceActivate(false);
      case OLEIVERB_HIDE:
        // Hiding ends the UI activity but keeps the window and the in-place state, so a later show
        // verb finds m_hWnd set and shows the same window again.
        UIDeactivate();
        if (m_hWnd) ShowWindow(m_hWnd, SW_HIDE);
        return S_OK;
      default:
        return E_NOTIMPL;
    }
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override {
    if (verbs) *verbs = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override { return GetClassID(clsid); }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* userType) override {
    if (userType) *userType = nullptr;
    return OLE_S_USEREG;
  }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    // Zero passes and negative does not: {0, 100} is stored, while {-1, 100} gives E_INVALIDARG
    // and leaves the old extent and the dirty flag alone. The window is not resized here.
    if (size->cx < 0 || size->cy < 0) return E_INVALIDARG;
    m_sizeExtent = *size;
    m_bRequiresSave = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!size) return E_POINTER;
    *size = m_sizeExtent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* cookie) override {
    if (cookie) *cookie = 0;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override {
    if (advise) *advise = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    if (!status) return E_POINTER;
    *status = 0;
    // OLE_S_USEREG sends the caller to the registration of the class for the status bits, so the
    // zero written above is not the answer.
    return OLE_S_USEREG;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IViewObject, IViewObject2, IViewObjectEx
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc,
                                 LPCRECTL bounds, LPCRECTL, KLDrawContinueFn,
                                 ULONG_PTR) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!dc) return E_INVALIDARG;
    RECT rect;
    // With bounds the control can draw into a device context even when it has no window. Without
    // them it falls back on its client area, so the window must exist.
    if (bounds) {
      rect = {bounds->left, bounds->top, bounds->right, bounds->bottom};
    } else if (!m_hWnd || !GetClientRect(m_hWnd, &rect)) {
      return E_INVALIDARG;
    }
    return static_cast<T*>(this)->OnDraw(dc, rect);
  }
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                        LOGPALETTE** colors) override {
    if (colors) *colors = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override {
    if (sink) sink->AddRef();
    Drop(m_spViewSink);
    m_spViewSink = sink;
    m_viewAspects = aspects;
    m_viewFlags = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override {
    if (aspects) *aspects = m_viewAspects;
    if (flags) *flags = m_viewFlags;
    if (sink) {
      *sink = m_spViewSink;
      if (m_spViewSink) m_spViewSink->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*,
                                      LPSIZEL size) override {
    return GetExtent(aspect, size);
  }
  HRESULT STDMETHODCALLTYPE GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override {
    if (!status) return E_POINTER;
    *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location, LONG,
                                          DWORD* hit) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!bounds || !hit) return E_POINTER;
    // The right and bottom edges lie outside, as usual for a RECT. With bounds {0, 0, 100, 50} the
    // point (99, 49) is a hit and (100, 49) is not.
    bool inside = location.x >= bounds->left && location.x < bounds->right &&
                  location.y >= bounds->top && location.y < bounds->bottom;
    *hit = inside ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location, LONG,
                                         DWORD* hit) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!bounds || !location || !hit) return E_POINTER;
    // Rectangles that merely touch do not overlap. With bounds {0, 0, 100, 50}, a location whose
    // left edge is 100 fails the second test (100 < 100 is false for bounds->right), while one
    // starting at 99 passes it if it is not empty.
    bool overlap = location->left < bounds->right && bounds->left < location->right &&
                   location->top < bounds->bottom && bounds->top < location->bottom;
    *hit = overlap ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                             LPSIZEL) override {
    return E_NOTIMPL;
  }

  // IPersist, IPersistStreamInit: only the extent is kept.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = *pclsid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return m_bRequiresSave ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    return KLLoadExtent(stream, &m_sizeExtent);
  }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    HRESULT hr = KLSaveExtent(stream, m_sizeExtent);
    // A failed write leaves the control dirty, so a later save is still asked for. The same holds
    // when the caller saves a copy and passes FALSE for clearDirty.
    if (SUCCEEDED(hr) && clearDirty) m_bRequiresSave = false;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = kKLControlStreamSize;
    return S_OK;
  }
  // Nothing is left to set up, because the member initialisers already give the default extent.
  HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }

  // Set by WindowProc during WM_NCCREATE, before CreateWindowExW returns, and cleared by Detach.
  HWND m_hWnd = nullptr;
  IOleClientSite* m_spClientSite = nullptr;
  IOleInPlaceSite* m_spInPlaceSite = nullptr;
  bool m_bInPlaceActive = false;
  bool m_bUIActive = false;
  bool m_bRequiresSave = false;
  // In HIMETRIC units, and the one value that Save writes. m_rcPos is in client pixels of the
  // parent window; neither is computed from the other.
  SIZEL m_sizeExtent = {kKLDefaultExtent, kKLDefaultExtent};
  RECT m_rcPos = {0, 0, 0, 0};

 private:
  template <class I>
  static void Drop(I*& held) {
    // The member is null before Release runs, so if that call leads back into the control, it does
    // not meet a pointer whose reference is being given up.
    I* old = held;
    held = nullptr;
    if (old) old->Release();
  }

  // WM_NCCREATE carries the object pointer given to CreateWindowExW. It is stored in the window's
  // user data and m_hWnd is set at once, so handlers of later creation messages can already use
  // the handle. Messages before that, or after Detach, find no object and get default handling.
  static LRESULT WINAPI WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CKLControl* self;
    if (message == WM_NCCREATE) {
      self = static_cast<CKLControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->m_hWnd = window;
    } else {
      self = reinterpret_cast<CKLControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    return self->Route(window, message, wParam, lParam);
  }

  // KLReleaseOwner may delete the object, so what follows it uses the local result alone. Detach
  // waits until both maps have seen WM_NCDESTROY, the last message of a window, so T's handler
  // still finds m_hWnd set.
  LRESULT Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    KLHoldOwner();
    LRESULT result = 0;
    if (!ProcessWindowMessage(window, message, wParam, lParam, result, 0) &&
        !ProcessControlMessage(window, message, wParam, lParam, result)) {
      result = DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) Detach(window);
    KLReleaseOwner();
    return result;
  }

  // Clearing the user data makes WindowProc bypass the object from here on. The comparison keeps a
  // late message of an old window from wiping the handle of a newer one.
  void Detach(HWND window) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (m_hWnd == window) m_hWnd = nullptr;
  }

  // BeginPaint validates the update region, without which Windows would keep sending WM_PAINT.
  // EndPaint therefore follows whatever happens in between, and the result of OnDraw is not used.
  void Paint(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    if (dc && GetClientRect(window, &client)) static_cast<T*>(this)->OnDraw(dc, client);
    EndPaint(window, &paint);
  }

  // The caller owns the returned reference and must release it. Null means there is no client site
  // or it does not offer IOleControlSite.
  IOleControlSite* ControlSite() {
    IOleControlSite* site = nullptr;
    if (m_spClientSite &&
        FAILED(m_spClientSite->QueryInterface(IID_IOleControlSite,
                                              reinterpret_cast<void**>(&site)))) {
      site = nullptr;
    }
    return site;
  }

  // Silent unless the control is in-place active, which keeps focus changes during deactivation
  // from reaching the site.
  void TellSiteFocus(BOOL gotFocus) {
    if (!m_bInPlaceActive) return;
    if (IOleControlSite* site = ControlSite()) {
      site->OnFocus(gotFocus);
      site->Release();
    }
  }

  // MoveWindow takes a size, not a corner, and an inverted rectangle would give a negative one:
  // left 10 and right 4 make -6, which is passed as 0.
  void MoveToPosition() {
    LONG width = m_rcPos.right - m_rcPos.left;
    LONG height = m_rcPos.bottom - m_rcPos.top;
    MoveWindow(m_hWnd, m_rcPos.left, m_rcPos.top, width > 0 ? width : 0, height > 0 ? height : 0,
               TRUE);
  }

  // The frame and document window of the site learn which object is UI active (null: none).
  void SetActiveObjectOnFrame(IOleInPlaceSite* site, IOleInPlaceActiveObject* active) {
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position, clip;
    OLEINPLACEFRAMEINFO info = {sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
    // The site hands out the frame and document with references, which are released below. Either
    // may be null, so they are tested separately.
    if (FAILED(site->GetWindowContext(&frame, &document, &position, &clip, &info))) return;
    if (frame) {
      frame->SetActiveObject(active, nullptr);
      frame->Release();
    }
    if (document) {
      document->SetActiveObject(active, nullptr);
      document->Release();
    }
  }

  // The site supplies the parent window and the position. Both window pointers start as null and
  // are released before the result is checked, so a site that fills one and then fails does not
  // leak it.
  HRESULT CreateControlWindow(IOleInPlaceSite* site) {
    HWND parent = nullptr;
    HRESULT hr = site->GetWindow(&parent);
    if (FAILED(hr)) return hr;
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position = {0, 0, 0, 0}, clip;
    OLEINPLACEFRAMEINFO info = {sizeof(OLEINPLACEFRAMEINFO), FALSE, nullptr, nullptr, 0};
    hr = site->GetWindowContext(&frame, &document, &position, &clip, &info);
    if (frame) frame->Release();
    if (document) document->Release();
    if (FAILED(hr)) return hr;
    m_rcPos = position;
    WCHAR className[kKLControlClassNameSize];
    if (!KLEnsureControlClass(&WindowProc, className)) return E_FAIL;
    LONG width = position.right - position.left;
    LONG height = position.bottom - position.top;
    // The last argument comes back to WindowProc as a void pointer and is cast there to
    // CKLControl*, so it must be exactly that type; a T* or an interface pointer could hold a
    // different address. WindowProc stores the handle in m_hWnd, so here it is just tested for
    // success.
    HWND made = CreateWindowExW(0, className, nullptr, kKLControlStyle, position.left, position.top,
                                width > 0 ? width : 0, height > 0 ? height : 0, parent, nullptr,
                                nullptr, static_cast<CKLControl*>(this));
    return made ? S_OK : E_FAIL;
  }

  // The site callbacks below may release the control, so it holds itself for the whole activation.
  // Without a client site there is nothing to activate in.
  HRESULT InPlaceActivate(bool uiActivate) {
    if (!m_spClientSite) return E_UNEXPECTED;
    KLHoldOwner();
    HRESULT hr = ActivateInPlace(uiActivate);
    KLReleaseOwner();
    return hr;
  }

  // Steps already done are skipped, so an in-place active control asked for UI activation goes
  // straight to the UI part, and a repeated request just shows the window again.
  HRESULT ActivateInPlace(bool uiActivate) {
    if (!m_bInPlaceActive) {
      IOleInPlaceSite* site = nullptr;
      HRESULT hr = m_spClientSite->QueryInterface(IID_IOleInPlaceSite,
                                                  reinterpret_cast<void**>(&site));
      if (FAILED(hr) || !site) return E_NOINTERFACE;
      // S_FALSE is a success code that means no, hence the comparison with S_OK in place of a
      // FAILED test.
      if (site->CanInPlaceActivate() != S_OK) {
        site->Release();
        return E_FAIL;
      }
      Drop(m_spInPlaceSite);
      m_spInPlaceSite = site;
      m_bInPlaceActive = true;
      site->OnInPlaceActivate();
    }
    // Read again from the member, because OnInPlaceActivate may have led to InPlaceDeactivate,
    // which empties it. The extra reference keeps the site valid through the calls that follow.
    IOleInPlaceSite* site = m_spInPlaceSite;
    if (!site) return E_UNEXPECTED;
    site->AddRef();
    HRESULT hr = m_hWnd ? S_OK : CreateControlWindow(site);
    // The site has already heard OnInPlaceActivate, so a failed window creation goes through
    // InPlaceDeactivate, which sends the matching OnInPlaceDeactivate and clears the state.
    if (FAILED(hr)) {
      site->Release();
      InPlaceDeactivate();
      return hr;
    }
    ShowWindow(m_hWnd, SW_SHOW);
    if (uiActivate && !m_bUIActive) {
      m_bUIActive = true;
      site->OnUIActivate();
      HWND focus = GetFocus();
      // Focus already on the control or one of its children stays there, so clicking a child edit
      // box does not lose it to the outer window. m_hWnd is tested again because OnUIActivate may
      // have closed the window.
      if (m_hWnd && focus != m_hWnd && !IsChild(m_hWnd, focus)) SetFocus(m_hWnd);
      SetActiveObjectOnFrame(site, static_cast<IOleInPlaceActiveObject*>(this));
    }
    site->Release();
    return S_OK;
  }

  IAdviseSink* m_spViewSink = nullptr;
  DWORD m_viewAspects = 0;
  DWORD m_viewFlags = 0;
};
