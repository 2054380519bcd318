// The OLE document and control interfaces that an in-place control and its container exchange:
// windows and in-place activation, the object and its client site, the control and its site,
// views, persistence in a stream, and the records they pass. Interfaces the controls never
// call (monikers, data objects, verb and advise enumerators, drop targets) are only named.
#pragma once

#include "platform/oleauto.h"
#include "platform/user.h"

// Both handles are plain void*, so the compiler does not catch one passed in place of the other.
typedef void* HACCEL;
typedef void* HOLEMENU;
typedef const RECT* LPCRECT;
typedef RECT* LPRECT;
typedef MSG* LPMSG;

// The extent calls (SetExtent, GetExtent, GetNaturalExtent) measure in HIMETRIC, units of 0.01 mm,
// not in pixels: 2540 is one inch, or 96 pixels at 96 dpi.
struct SIZEL {
  LONG cx;
  LONG cy;
};
// SIZE and SIZEL are one type here, so the compiler cannot tell pixels from HIMETRIC:
// IOleInPlaceSite::Scroll takes pixels, IOleObject::SetExtent takes HIMETRIC.
typedef SIZEL SIZE;
typedef SIZEL* LPSIZEL;

// A different type from RECT, so a rectangle must be copied member by member between calls that
// take LPCRECTL (Draw) and calls that take LPCRECT (SetObjectRects, QueryHitPoint).
struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECTL* LPRECTL;
typedef const RECTL* LPCRECTL;

struct POINTL {
  LONG x;
  LONG y;
};

struct POINTF {
  FLOAT x;
  FLOAT y;
};

// The four members are thicknesses, not coordinates: {0, 30, 0, 20} means 30 pixels along the top
// edge and 20 along the bottom.
typedef RECT BORDERWIDTHS;
typedef const RECT* LPCBORDERWIDTHS;

// Counts of the menus in six groups that alternate by owner: the container fills entries 0, 2 and
// 4 in InsertMenus, and the object fills 1, 3 and 5 when it adds its own menus.
struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};

struct OLEINPLACEFRAMEINFO {
  UINT cb;  // sizeof(OLEINPLACEFRAMEINFO), set by the caller
  BOOL fMDIApp;
  HWND hwndFrame;
  // The container's accelerator table, with its length in cAccelEntries, lets an object find out
  // which keystrokes belong to the container.
  HACCEL haccel;
  UINT cAccelEntries;
};

// Describes the control's mnemonics. A container may keep a copy, so the control must call
// IOleControlSite::OnControlInfoChanged when the table changes.
struct CONTROLINFO {
  ULONG cb;  // sizeof(CONTROLINFO), set by the caller
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

struct DVEXTENTINFO {
  ULONG cb;
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};

// Incomplete types are enough for pointers in signatures. Some are completed further down; a call
// through one that is not, such as IOleContainer, does not compile with this header alone, not
// even Release.
struct DVTARGETDEVICE;
struct LOGPALETTE;
struct FORMATETC;
struct STGMEDIUM;
struct IMoniker;
struct IDataObject;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IDropTarget;
struct IOleContainer;
struct IOleClientSite;
struct IOleInPlaceUIWindow;
struct IOleInPlaceFrame;
struct IOleInPlaceActiveObject;
struct IAdviseSink;

// Verbs of IOleObject::DoVerb.
#define OLEIVERB_PRIMARY 0
// The negative verbs are predefined by OLE, while positive numbers are left for verbs that the
// object defines itself.
#define OLEIVERB_SHOW (-1)
#define OLEIVERB_OPEN (-2)
#define OLEIVERB_HIDE (-3)
#define OLEIVERB_UIACTIVATE (-4)
// INPLACEACTIVATE makes the object active in place without its menus and toolbars; UIACTIVATE
// brings those up as well.
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLEIVERB_DISCARDUNDOSTATE (-6)
#define OLEIVERB_PROPERTIES (-7)

// IOleObject::Close.
#define OLECLOSE_SAVEIFDIRTY 0u
#define OLECLOSE_NOSAVE 1u
#define OLECLOSE_PROMPTSAVE 2u

// Aspects are single bits: IViewObject::SetAdvise accepts several combined, whereas Draw and the
// extent calls take one.
#define DVASPECT_CONTENT 1u

// IViewObjectEx.
#define VIEWSTATUS_OPAQUE 1u
// A bit that adds to VIEWSTATUS_OPAQUE and has meaning only together with it: an opaque object
// with a solid background reports 1 | 2 = 3.
#define VIEWSTATUS_SOLIDBKGND 2u
#define HITRESULT_OUTSIDE 0u
// Hit results are separate values, not bits, so compare them with ==. Testing `result &
// HITRESULT_HIT` would also accept the values 1 and 2.
#define HITRESULT_HIT 3u

// IOleControlSite::TranslateAccelerator modifier mask.
#define KEYMOD_SHIFT 1u
// The modifiers combine as bits: Shift with Alt is 1 | 4 = 5.
#define KEYMOD_CONTROL 2u
#define KEYMOD_ALT 4u

// The top bit is clear, so SUCCEEDED accepts this code. A caller must compare for it explicitly to
// learn that it should take the answer from the registry.
#define OLE_S_USEREG ((HRESULT)0x00040000)
#define OLE_E_ADVISENOTSUPPORTED ((HRESULT)0x80040003)
#define OLE_E_NOT_INPLACEACTIVE ((HRESULT)0x80040010)
// Also a success code: DoVerb returns it when it did not recognise the verb number, so a test for
// failure alone misses that case.
#define OLEOBJ_S_INVALIDVERB ((HRESULT)0x00040180)
#define DV_E_DVASPECT ((HRESULT)0x8004006B)
#define STG_E_READFAULT ((HRESULT)0x8003001E)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070)

// QueryInterface matches interfaces by these 16 bytes, so each value must stay exactly as the OLE
// standard gives it. `inline` lets many source files include the definitions without duplicate
// symbols.
inline constexpr IID IID_IPersist = {
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IViewObject = {
    0x0000010D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAdviseSink = {
    0x0000010F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleObject = {
    0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleInPlaceObject = {
    0x00000113, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleWindow = {
    0x00000114, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleInPlaceUIWindow = {
    0x00000115, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleInPlaceFrame = {
    0x00000116, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleInPlaceActiveObject = {
    0x00000117, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleClientSite = {
    0x00000118, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IOleInPlaceSite = {
    0x00000119, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IViewObject2 = {
    0x00000127, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
inline constexpr IID IID_IOleControl = {
    0xB196B288, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IOleControlSite = {
    0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IViewObjectEx = {
    0x3AF24292, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
inline constexpr IID IID_IOleInPlaceObjectWindowless = {
    0x1C2056CC, 0x5EF4, 0x101B, {0x8B, 0xC8, 0x00, 0xAA, 0x00, 0x3E, 0x3B, 0x29}};

// The order of declaration in these interfaces fixes the vtable slots, with the base's methods
// first. Adding, removing or reordering a method breaks callers and implementers that were built
// against the standard layout.
struct IOleWindow : public IUnknown {
  // A windowless object has no window to give and fails this call, so check the result before
  // using the handle.
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) = 0;
};

struct IOleInPlaceObject : public IOleWindow {
  // Ends in-place activity altogether. An object whose UI is still active must go through its UI
  // deactivation first.
  virtual HRESULT STDMETHODCALLTYPE InPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE UIDeactivate() = 0;
  // `position` is the object's full rectangle and `clip` the part that may show, both in the
  // parent window's client coordinates. With position 0 to 200 across and clip 0 to 150, only the
  // first 150 pixels are visible, but the content is still laid out for 200.
  virtual HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReactivateAndUndo() = 0;
};

struct IOleInPlaceObjectWindowless : public IOleInPlaceObject {
  // The container passes on messages that a windowless object cannot receive itself. S_FALSE means
  // the object did not handle the message and the container should do the default processing;
  // `result` counts only when it was handled.
  virtual HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                    LRESULT* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** target) = 0;
};

struct IOleInPlaceActiveObject : public IOleWindow {
  // S_OK means the keystroke was consumed and must not be dispatched again; S_FALSE, also a
  // success code, means it was not used.
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) = 0;
  // The object answers by negotiating tool space anew through `window`; `frameWindow` tells
  // whether that is the frame or a document window.
  virtual HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window,
                                                 BOOL frameWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
};

struct IOleInPlaceUIWindow : public IOleWindow {
  // Border space is settled in order: GetBorder gives the available rectangle, RequestBorderSpace
  // asks whether the widths would fit, and SetBorderSpace claims them.
  virtual HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) = 0;
  // The window sends activation and resize notices to the object registered here, so the object
  // must pass null when its UI is deactivated.
  virtual HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object,
                                                    LPCOLESTR name) = 0;
};

struct IOleInPlaceFrame : public IOleInPlaceUIWindow {
  // The shared menu is built by InsertMenus, shown by SetMenu and taken apart by RemoveMenus,
  // after the object has removed its own entries and before it destroys the menu.
  virtual HRESULT STDMETHODCALLTYPE InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU descriptor,
                                            HWND activeObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, WORD id) = 0;
};

// Activation runs CanInPlaceActivate, OnInPlaceActivate, then OnUIActivate; deactivation runs
// OnUIDeactivate, then OnInPlaceDeactivate. The container tracks the object's state by these
// calls, so they must stay paired.
struct IOleInPlaceSite : public IOleWindow {
  // Refusal is S_FALSE, which SUCCEEDED accepts; compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE CanInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceActivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIActivate() = 0;
  // The caller sets frameInfo->cb first and releases both returned interfaces. `document` comes
  // back null when the document window is the frame window itself.
  virtual HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                                     IOleInPlaceUIWindow** document,
                                                     LPRECT position, LPRECT clip,
                                                     OLEINPLACEFRAMEINFO* frameInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE DiscardUndoState() = 0;
  virtual HRESULT STDMETHODCALLTYPE DeactivateAndUndo() = 0;
  // Only a request: the object keeps its place until the container answers with SetObjectRects,
  // which may carry a different rectangle.
  virtual HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) = 0;
};

struct IOleClientSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;
};

struct IOleObject : public IUnknown {
  // The object holds a reference to the site, and the container passes null to make it let go.
  virtual HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR containerApp,
                                                 LPCOLESTR containerObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation,
                                                 DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG message, IOleClientSite* site,
                                           LONG index, HWND parent, LPCRECT position) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsUpToDate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) = 0;
  // The callee allocates the string with the COM task allocator, and the caller frees it with
  // CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* userType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) = 0;
  // The cookie identifies this connection and is the value Unadvise needs to end it.
  virtual HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) = 0;
};

struct IOleControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* message) = 0;
  // DISPID_UNKNOWN (-1) stands for several properties at once, so the control should then read
  // again every ambient property it uses.
  virtual HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) = 0;
  // Freezes nest: after two TRUE calls, events resume only at the second FALSE.
  virtual HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) = 0;
};

struct IOleControlSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnControlInfoChanged() = 0;
  // Each TRUE must be matched by a FALSE, or the container goes on holding the control in place.
  virtual HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL lock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) = 0;
  // Converts either way: `flags` selects the direction, and so which of the two pointers is read
  // and which is written.
  virtual HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container,
                                                    DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message, DWORD modifiers) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnFocus(BOOL gotFocus) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowPropertyFrame() = 0;
};

// Draw calls this from time to time with the caller's keepGoingData. Nonzero continues; zero makes
// Draw stop and return E_ABORT.
typedef BOOL(STDMETHODCALLTYPE* KLDrawContinueFn)(ULONG_PTR data);

struct IViewObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo,
                                         DVTARGETDEVICE* target, HDC targetDevice, HDC draw,
                                         LPCRECTL bounds, LPCRECTL metafileBounds,
                                         KLDrawContinueFn keepGoing, ULONG_PTR keepGoingData) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo,
                                                DVTARGETDEVICE* target, HDC targetDevice,
                                                LOGPALETTE** colors) = 0;
  // The value stored in `freeze` is the key that Unfreeze takes to release this aspect.
  virtual HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo,
                                           DWORD* freeze) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) = 0;
  // One sink is held at a time: a new one replaces the last, and null ends the connection.
  virtual HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags,
                                              IAdviseSink** sink) = 0;
};

struct IViewObject2 : public IViewObject {
  virtual HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target,
                                              LPSIZEL size) = 0;
};

struct IViewObjectEx : public IViewObject2 {
  virtual HRESULT STDMETHODCALLTYPE GetRect(DWORD aspect, LPRECTL rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) = 0;
  // `location` uses the same coordinates as `bounds`, while `closeHint` is a distance in HIMETRIC.
  // The answer is one of the HITRESULT values.
  virtual HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD aspect, LPCRECT bounds, POINT location,
                                                  LONG closeHint, DWORD* hitResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD aspect, LPCRECT bounds, LPCRECT location,
                                                 LONG closeHint, DWORD* hitResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD aspect, LONG index,
                                                     DVTARGETDEVICE* target, HDC targetDevice,
                                                     DVEXTENTINFO* extentInfo, LPSIZEL size) = 0;
};

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};

struct IPersistStreamInit : public IPersist {
  // S_OK means changed and S_FALSE unchanged. Both are success codes, so SUCCEEDED cannot tell
  // them apart.
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  // A new object gets either Load or InitNew, not both: Load restores saved state, InitNew sets
  // the defaults.
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  // With `clearDirty` FALSE the object stays dirty, as suits saving a copy.
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitNew() = 0;
};

// These notifications return void, so a sink has no way to report failure or to refuse a change.
struct IAdviseSink : public IUnknown {
  virtual void STDMETHODCALLTYPE OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void STDMETHODCALLTYPE OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void STDMETHODCALLTYPE OnRename(IMoniker* moniker) = 0;
  virtual void STDMETHODCALLTYPE OnSave() = 0;
  virtual void STDMETHODCALLTYPE OnClose() = 0;
};
