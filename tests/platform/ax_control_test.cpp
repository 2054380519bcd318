/*
 * Tests the control base class by hosting a small control in a container window and watching both
 * sides. TestControl records its window messages and draw calls in itself, while the global
 * journal keeps what must still be readable after the object is gone. Most tests go through
 * CKLAxHost, which sites and activates the control and takes it down again; CarelessSite stands in
 * for a container that skips the closing steps. The fixture clears the journal first and at the
 * end requires that no control is left alive. The last tests cover the saved extent and creating a
 * class that is not registered.
 */
#include "platform/atl_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/atl_connection_point.h"
#include "platform/atl_object.h"
#include "platform/ax_host.h"
#include "platform/com_activation.h"
#include "tests/platform/registry_test_util.h"
#include "tests/support/mem_stream.h"

namespace {

const CLSID kTestControlClsid = {
    0x7A3C1E20, 0x5B4D, 0x4F6E, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51}};
const IID kTestEventsIid = {
    0x7A3C1E21, 0x5B4D, 0x4F6E, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51}};
const WCHAR kChildClass[] = u"KLTestContainedChild";
constexpr UINT kPing = WM_USER + 5;
constexpr DISPID kClickEvent = 3;
constexpr COLORREF kPaint = RGB(200, 30, 60);

// What the test control and the contained child's own procedure saw, across objects.
struct Journal {
  std::vector<std::string> calls;      // IOleObject traffic and the object's end
  std::vector<UINT> childOriginal;     // messages the child's own procedure ran
  // Raised by the constructor and lowered by the destructor, so a leak leaves it above zero and a
  // double destruction takes it below.
  int live = 0;
  // This zeroes the live count as well, so it must not run while a control exists, or the count
  // would end at -1.
  void Clear() { *this = Journal(); }
};
Journal g_journal;

using MessageHandler = std::function<BOOL(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD)>;

// A window-only control with one event interface and a contained child window.
class TestControl : public CComObjectRootEx<CComSingleThreadModel>,
                    public CKLControl<TestControl, &kTestControlClsid>,
                    public CKLConnectionPointContainer {
 public:
  TestControl() { ++g_journal.live; }
  ~TestControl() { --g_journal.live; }

  // The IUnknown answer must come from one fixed base, because COM compares IUnknown pointers to
  // tell objects apart and this class inherits several interfaces. UnknownOf casts through the
  // same base. A null result means the interface is not offered.
  void* KLFindInterface(REFIID riid) {
    if (IsEqualIID(riid, IID_IUnknown)) return static_cast<IOleObject*>(this);
    if (void* found = KLFindControlInterface(riid)) return found;
    if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
      return static_cast<IConnectionPointContainer*>(this);
    }
    return nullptr;
  }

  void FinalRelease() {
    // The two texts tell an orderly end, where closing has already destroyed the window, from a
    // last release with the window still standing.
    g_journal.calls.push_back(m_hWnd ? "final release with window" : "final release");
    // Messages to its own window hold and release the object while it is going.
    if (m_hWnd) SendMessageW(m_hWnd, kPing, 0, 0);
  }

  // Serves two windows: map 0 is the control's own and map 1 the contained child, by the number
  // given to the child member. FALSE passes the message on to the default handling, which for the
  // child is its own window procedure. A test changes the behaviour by setting handler.
  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result, DWORD mapId) override {
    // Recorded before any handling, so messages that the handler takes or that fall through are
    // both seen.
    seen.push_back({mapId, message, lParam});
    // The child is made here and the message ends here, so a test's handler never sees the
    // control's own WM_CREATE.
    if (mapId == 0 && message == WM_CREATE) {
      RECT rect = {0, 0, 20, 10};
      child.Create(window, rect, nullptr, WS_CHILD | WS_VISIBLE);
      result = 0;
      return TRUE;
    }
    return handler ? handler(window, message, wParam, lParam, result, mapId) : FALSE;
  }

  // Both window painting and IViewObject::Draw arrive here. The bounds are kept so that tests can
  // tell which caller drew, and the solid fill makes the covered area readable from the pixels.
  HRESULT OnDraw(HDC dc, const RECT& bounds) {
    drawn.push_back(bounds);
    HBRUSH brush = CreateSolidBrush(kPaint);
    FillRect(dc, &bounds, brush);
    DeleteObject(brush);
    return S_OK;
  }

  // Page Down is the control's own key; the rest go to the container.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override {
    if (message && message->message == WM_KEYDOWN && message->wParam == VK_NEXT) return S_OK;
    return ForwardAcceleratorToSite(message);
  }

  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    g_journal.calls.push_back(site ? "site" : "no site");
    return CKLControl::SetClientSite(site);
  }
  // The sink count is taken as Close begins, which lets a test prove that the host had already
  // unadvised its events. The base class then does the closing.
  HRESULT STDMETHODCALLTYPE Close(DWORD option) override {
    g_journal.calls.push_back("close " + std::to_string(option) + " sinks " +
                              std::to_string(events.ConnectionCount()));
    return CKLControl::Close(option);
  }

  struct Seen {
    DWORD map;
    UINT message;
    LPARAM lParam;
  };
  std::vector<Seen> seen;
  std::vector<RECT> drawn;
  MessageHandler handler;
  // Built with this as its owner; tests fire events through it directly.
  CKLConnectionPoint events{this, kTestEventsIid};
  CKLContainedWindow child{kChildClass, this, 1};

  // Looks through the whole record, so it tells that a message came at least once, not when or how
  // often.
  bool Saw(DWORD map, UINT message) const {
    for (const Seen& s : seen) {
      if (s.map == map && s.message == message) return true;
    }
    return false;
  }
};

LRESULT WINAPI ChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_journal.childOriginal.push_back(message);
  // A value that the default procedure would not give, so a sender can tell that this procedure
  // produced the answer.
  if (message == kPing) return 77;
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterChildClass() {
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof existing;
  // SetUp runs before each test while the class stays registered for the process, and registering
  // the same name twice would fail the assertion below.
  if (GetClassInfoExW(nullptr, kChildClass, &existing)) return;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &ChildProc;
  windowClass.lpszClassName = kChildClass;
  ASSERT_NE(RegisterClassExW(&windowClass), 0);
}

// A new control with one reference for the caller.
CComObject<TestControl>* NewControl() {
  CComObject<TestControl>* control = nullptr;
  EXPECT_EQ(CComObject<TestControl>::CreateInstance(&control), S_OK);
  // CreateInstance leaves the count at zero; this makes the first reference, which the caller must
  // release.
  control->AddRef();
  return control;
}

IUnknown* UnknownOf(CComObject<TestControl>* control) {
  // Several bases derive from IUnknown, so a direct cast would be ambiguous. IOleObject is also
  // the base that KLFindInterface uses for identity.
  return static_cast<IOleObject*>(control);
}

template <class I>
I* Query(IUnknown* object, REFIID iid) {
  // Stays null if the query fails, since the check below does not stop the test. On success the
  // caller owns one reference.
  I* out = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// Shared ground for the hosting tests: a fresh journal, the child class registered, no focus, and
// one host. The host is taken down after each test even if the test has already done so, which
// works because a second TearDown does nothing.
class ControlHosting : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal.Clear();
    RegisterChildClass();
    SetFocus(nullptr);
  }
  void TearDown() override {
    // Input state is process-wide: no key or button stays down for the next test.
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU}) KLInjectKey(UINT(key), false);
    KLInjectMouse(nullptr, WM_LBUTTONUP, 0, 0);
    host.TearDown();
    // Messages still queued, such as the injected key and button releases, are handled here and do
    // not reach the next test.
    KLPumpMessages();
    // A reference left over by the host, a sink or the test itself shows up here.
    EXPECT_EQ(g_journal.live, 0);
  }
  // The control sited in the host, which then holds the only reference.
  CComObject<TestControl>* Sited(int width = 300, int height = 200) {
    CComObject<TestControl>* control = NewControl();
    EXPECT_EQ(host.Attach(UnknownOf(control), width, height), S_OK);
    // Drops the creation reference, so the returned pointer is borrowed: once the host lets go the
    // object is destroyed and the pointer must not be used.
    control->Release();
    return control;
  }
  CKLAxHost host;
};

TEST_F(ControlHosting, AnswersEveryInterfaceOfAControlWithOneIdentity) {
  CComObject<TestControl>* control = NewControl();
  IUnknown* identity = UnknownOf(control);
  const IID* offered[] = {&IID_IViewObjectEx,
                          &IID_IViewObject2,
                          &IID_IViewObject,
                          &IID_IOleInPlaceObjectWindowless,
                          &IID_IOleInPlaceObject,
                          &IID_IOleWindow,
                          &IID_IOleInPlaceActiveObject,
                          &IID_IOleControl,
                          &IID_IOleObject,
                          &IID_IPersistStreamInit,
                          &IID_IPersist,
                          &IID_IConnectionPointContainer,
                          &IID_IUnknown};
  for (const IID* iid : offered) {
    IUnknown* answer = nullptr;
    ASSERT_EQ(identity->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), S_OK);
    // Each interface is asked back for IUnknown, and the result must be the same pointer whichever
    // interface was asked.
    IUnknown* back = Query<IUnknown>(answer, IID_IUnknown);
    EXPECT_EQ(back, identity);
    back->Release();
    answer->Release();
  }
  // Starts as a non-null value, so the check below shows that a refused query clears the out
  // pointer.
  void* none = &none;
  EXPECT_EQ(identity->QueryInterface(IID_IOleInPlaceSite, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  CLSID clsid;
  auto* persist = Query<IPersistStreamInit>(identity, IID_IPersistStreamInit);
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kTestControlClsid));
  persist->Release();
  // Without a site nothing takes a key and nothing activates.
  MSG key = {nullptr, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
  EXPECT_EQ(control->TranslateAccelerator(&key), S_FALSE);
  EXPECT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, nullptr, nullptr),
            E_UNEXPECTED);
  control->Release();
}

TEST_F(ControlHosting, ActivationMakesAChildWindowFillingTheContainer) {
  CComObject<TestControl>* control = Sited();
  HWND window = host.ControlWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, control->m_hWnd);
  EXPECT_EQ(GetParent(window), host.Window());
  // The whole style word is compared, so an extra bit fails the test as well as a missing one.
  EXPECT_EQ(DWORD(GetWindowLongPtrW(window, GWL_STYLE)),
            DWORD(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS));
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE), 0);
  RECT rect;
  ASSERT_TRUE(GetClientRect(window, &rect));
  // The size given to Sited by default, 300 by 200, with no border taken off.
  EXPECT_EQ(rect.right, 300);
  EXPECT_EQ(rect.bottom, 200);
  EXPECT_TRUE(control->m_bInPlaceActive);
  EXPECT_TRUE(control->m_bUIActive);
  // UI activation gave it the focus, and it told its site.
  EXPECT_EQ(GetFocus(), window);
  EXPECT_TRUE(host.ControlReportsFocus());
  // Moving the focus to the container's own window must make the control tell its site that it has
  // lost it.
  SetFocus(host.Window());
  EXPECT_FALSE(host.ControlReportsFocus());

  // The container's new size reaches the control through SetObjectRects.
  ASSERT_TRUE(MoveWindow(host.Window(), 0, 0, 420, 260, TRUE));
  ASSERT_TRUE(GetClientRect(window, &rect));
  EXPECT_EQ(rect.right, 420);
  EXPECT_EQ(rect.bottom, 260);
  ASSERT_FALSE(control->seen.empty());
  bool sized = false;
  for (const auto& s : control->seen) {
    // WM_SIZE carries the width in the low word and the height in the high word. The earlier size
    // from activation is in the record too, so the loop looks for 420 by 260 among all entries.
    sized = sized || (s.map == 0 && s.message == WM_SIZE && s.lParam == MAKELPARAM(420, 260));
  }
  EXPECT_TRUE(sized);
}

TEST_F(ControlHosting, PaintingDrawsThroughTheDrawHookIntoTheWindow) {
  CComObject<TestControl>* control = Sited(64, 48);
  HWND window = host.ControlWindow();
  // Activation may already have painted; clearing lets the count below stand for this one
  // invalidation.
  control->drawn.clear();
  ASSERT_TRUE(InvalidateRect(window, nullptr, TRUE));
  host.PumpMessages();
  ASSERT_EQ(control->drawn.size(), 1u);
  EXPECT_EQ(control->drawn[0].right, 64);
  EXPECT_EQ(control->drawn[0].bottom, 48);
  int width = 0, height = 0;
  const BYTE* pixels = KLWindowPixels(window, &width, &height);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  // The four corners of a 64 by 48 picture: 0 and 63 end the first row, 64 * 47 = 3008 starts the
  // last row and 64 * 48 - 1 = 3071 ends it.
  for (int i : {0, 63, 64 * 47, 64 * 48 - 1}) {
    EXPECT_EQ(pixels[4 * i + 0], 60);  // blue
    EXPECT_EQ(pixels[4 * i + 1], 30);
    EXPECT_EQ(pixels[4 * i + 2], 200);  // red
  }

  // IViewObject::Draw uses the same hook with the caller's DC and bounds.
  auto* view = Query<IViewObject>(UnknownOf(control), IID_IViewObject);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECTL bounds = {2, 2, 6, 6};
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr,
                       nullptr, 0),
            S_OK);
  // An aspect other than content is refused before the draw hook runs, which is why the count
  // below is two and not three.
  EXPECT_EQ(view->Draw(4, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
            DV_E_DVASPECT);
  ASSERT_EQ(control->drawn.size(), 2u);
  EXPECT_EQ(control->drawn[1].left, 2);
  EXPECT_EQ(control->drawn[1].bottom, 6);
  int w, h;
  bool topDown;
  BYTE* bits = KLSurfacePixels(dc, &w, &h, &topDown);
  ASSERT_NE(bits, nullptr);
  // Pixel (3, 3) lies inside the bounds 2 to 6, so its red byte is 200. Counted from the top or
  // the bottom, row 3 of 8 falls within rows 2 to 5, so the order of rows does not matter here.
  EXPECT_EQ(bits[4 * (3 * 8 + 3) + 2], 200);
  // A corner outside the bounds keeps the zero of the new bitmap, so the fill did not spill over.
  EXPECT_EQ(bits[4 * (0 * 8 + 0) + 2], 0);
  // GDI does not delete a bitmap while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  view->Release();
}

TEST_F(ControlHosting, KeysGoToTheControlFirstThenToTheSiteWithTheModifiers) {
  CComObject<TestControl>* control = Sited();
  std::vector<std::pair<WPARAM, DWORD>> offered;
  // Plays the container's accelerator table. S_OK means the key was taken and must not reach the
  // window; S_FALSE lets it be dispatched. Key releases are left out of the record, so one press
  // gives one entry.
  host.SetAcceleratorHandler([&](MSG* message, DWORD modifiers) {
    if (message->message == WM_KEYDOWN) offered.push_back({message->wParam, modifiers});
    return message->wParam == 'Q' ? S_OK : S_FALSE;
  });
  // Counts WM_KEYDOWN in the control's own window, leaving out those of the contained child.
  auto keyDowns = [&] {
    size_t count = 0;
    for (const auto& s : control->seen) count += s.map == 0 && s.message == WM_KEYDOWN;
    return count;
  };
  struct Case {
    std::vector<int> held;
    UINT key;
    DWORD modifiers;
    // Whether the key should still arrive at the control's window as WM_KEYDOWN after the control
    // and the site have both had their chance.
    bool dispatched;
  };
  const Case cases[] = {
      {{}, VK_NEXT, 0, false},  // the control's own key never reaches the site
      {{}, 'A', 0, true},
      {{VK_SHIFT}, 'A', KEYMOD_SHIFT, true},
      {{VK_CONTROL}, 'A', KEYMOD_CONTROL, true},
      {{VK_MENU}, 'A', KEYMOD_ALT, true},
      {{VK_SHIFT, VK_CONTROL, VK_MENU}, 'B', KEYMOD_SHIFT | KEYMOD_CONTROL | KEYMOD_ALT, true},
      {{}, 'Q', 0, false},  // taken by the container
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The modifiers are pressed and pumped before the record is cleared and the count taken,
    // because each of them is a key press of its own and would be counted with the key under test.
    for (int k : c.held) ASSERT_TRUE(KLInjectKey(UINT(k), true));
    host.PumpMessages();
    offered.clear();
    size_t before = keyDowns();
    ASSERT_TRUE(KLInjectKey(c.key, true));
    host.PumpMessages();
    // A difference, since the record grows over all the cases: 1 when the key was dispatched, 0
    // when someone took it.
    EXPECT_EQ(keyDowns() - before, c.dispatched ? 1u : 0u);
    if (c.key == VK_NEXT) {
      EXPECT_TRUE(offered.empty());
    } else {
      ASSERT_EQ(offered.size(), 1u);
      EXPECT_EQ(offered[0].first, WPARAM(c.key));
      EXPECT_EQ(offered[0].second, c.modifiers);
    }
    // Everything pressed is let go again, or the next case would report modifiers it did not ask
    // for.
    ASSERT_TRUE(KLInjectKey(c.key, false));
    for (int k : c.held) ASSERT_TRUE(KLInjectKey(UINT(k), false));
    host.PumpMessages();
  }
}

TEST_F(ControlHosting, ContainedWindowMessagesReachMapOneThenTheirOwnProcedure) {
  CComObject<TestControl>* control = Sited();
  HWND child = control->child.m_hWnd;
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), control->m_hWnd);
  g_journal.childOriginal.clear();
  // With no handler set, map 1 answers FALSE, so the child's own procedure runs and its 77 comes
  // back.
  EXPECT_EQ(SendMessageW(child, kPing, 0, 0), 77);
  EXPECT_TRUE(control->Saw(1, kPing));
  EXPECT_EQ(g_journal.childOriginal, std::vector<UINT>{kPing});

  control->handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD map) {
    if (map != 1 || message != kPing) return FALSE;
    result = 5;
    return TRUE;
  };
  g_journal.childOriginal.clear();
  // A handler that returns TRUE ends the message: its result 5 is what the sender gets, and the
  // original procedure is not run.
  EXPECT_EQ(SendMessageW(child, kPing, 0, 0), 5);
  EXPECT_TRUE(g_journal.childOriginal.empty());

  // Closing destroys the control window and the child with it; the helper lets go.
  host.TearDown();
  EXPECT_FALSE(IsWindow(child));
  // The child's original procedure must get even the last message a window receives. Handles were
  // copied earlier because the control is gone by now.
  EXPECT_EQ(g_journal.childOriginal.back(), WM_NCDESTROY);
}

TEST_F(ControlHosting, TearDownUnadvisesClosesUnsitesReleasesThenDestroysTheWindow) {
  CComObject<TestControl>* control = Sited();
  std::vector<DISPID> events;
  ASSERT_EQ(host.AdviseEvents(kTestEventsIid, [&](DISPID id, const std::vector<VARIANT>&) {
              events.push_back(id);
            }),
            S_OK);
  // One sink is connected now, so the zero in the expected close entry below can come only from
  // unadvising first.
  EXPECT_EQ(control->events.ConnectionCount(), 1u);
  HWND hostWindow = host.Window();
  // Removes the entry made when the control was sited, leaving the calls of the teardown alone.
  g_journal.calls.clear();
  // The host's window must outlive the control's last reference.
  control->handler = [hostWindow](HWND, UINT message, WPARAM, LPARAM, LRESULT&, DWORD) {
    if (message == WM_DESTROY) {
      EXPECT_TRUE(IsWindow(hostWindow));
    }
    return FALSE;
  };
  host.TearDown();
  // The exact order: events disconnected, Close with option 1, which is OLECLOSE_NOSAVE, then the
  // site taken away, then the last reference. The final entry has no window because closing
  // destroyed it.
  const std::vector<std::string> expected = {"close 1 sinks 0", "no site", "final release"};
  EXPECT_EQ(g_journal.calls, expected);
  EXPECT_FALSE(IsWindow(hostWindow));
  EXPECT_EQ(host.Window(), nullptr);
  EXPECT_EQ(host.Control(), nullptr);
  host.TearDown();  // nothing the second time
}

TEST_F(ControlHosting, EventsArriveWithTheirArgumentsInDeclaredOrder) {
  CComObject<TestControl>* control = Sited();
  std::vector<std::pair<DISPID, std::vector<VARTYPE>>> got;
  std::vector<LONG> pages;
  ASSERT_EQ(host.AdviseEvents(kTestEventsIid,
                              [&](DISPID id, const std::vector<VARIANT>& args) {
                                std::vector<VARTYPE> types;
                                for (const VARIANT& v : args) types.push_back(v.vt);
                                got.push_back({id, types});
                                if (!args.empty() && args[0].vt == VT_I4) {
                                  pages.push_back(args[0].lVal);
                                }
                              }),
            S_OK);
  // An interface the control has no connection point for; the host must pass on the container's
  // refusal.
  const IID unknown = {9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(host.AdviseEvents(unknown, nullptr), CONNECT_E_NOCONNECTION);
  VARIANT args[2];  // dispatch order: (page, y) declared, so y first
  args[0].vt = VT_R4;
  args[0].fltVal = 792.0f;
  args[1].vt = VT_I4;
  args[1].lVal = 4;
  // Sent as (y, page) and expected by the callback as (page, y): the VT_I4 with 4 comes first and
  // the VT_R4 second.
  EXPECT_EQ(control->events.Fire(1, args, 2), S_OK);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 1);
  EXPECT_EQ(got[0].second, (std::vector<VARTYPE>{VT_I4, VT_R4}));
  EXPECT_EQ(pages, std::vector<LONG>{4});
}

TEST_F(ControlHosting, TheContainerMayReleaseTheControlFromItsOwnMessage) {
  CComObject<TestControl>* control = Sited();
  ASSERT_EQ(host.AdviseEvents(kTestEventsIid,
                              [&](DISPID id, const std::vector<VARIANT>&) {
                                // Takes the whole host down from inside the control's event, while
                                // the control is still handling the click that fired it.
                                if (id == kClickEvent) host.TearDown();
                              }),
            S_OK);
  control->handler = [control](HWND window, UINT message, WPARAM, LPARAM, LRESULT& result,
                               DWORD map) {
    if (map != 0 || message != WM_LBUTTONDOWN) return FALSE;
    // When this returns, the host has closed and released the control. The window layer must hold
    // the object until the message ends, as the handler and its captured pointer are still in use.
    control->events.Fire(kClickEvent, nullptr, 0);
    // The object is still here; its window is gone.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(control->m_hWnd, nullptr);
    // Writes to a member on purpose: this works only if the object has really outlived its
    // container's release.
    control->seen.clear();
    result = 0;
    return TRUE;
  };
  HWND hostWindow = host.Window();
  // Queues a click at the middle of the 300 by 200 host, where the control's window lies. Nothing
  // is handled until the messages are pumped, hence the live count of 1 below.
  ASSERT_TRUE(KLInjectMouse(hostWindow, WM_LBUTTONDOWN, 150, 100));
  EXPECT_EQ(g_journal.live, 1);
  host.PumpMessages();
  // The object goes once its message has returned, and not at some later time.
  EXPECT_EQ(g_journal.live, 0);
  EXPECT_FALSE(IsWindow(hostWindow));
}

TEST_F(ControlHosting, TheControlOutlivesAContainerWhoseWindowWentFirst) {
  // Made without Sited, so the test keeps a reference of its own and can read the control after
  // the host has let go.
  CComObject<TestControl>* control = NewControl();
  ASSERT_EQ(host.Attach(UnknownOf(control), 100, 80), S_OK);
  HWND child = control->child.m_hWnd;
  // Destroying the parent takes its child windows along, so the control loses its window without
  // having been closed. Both handles must be cleared, or later calls would use dead windows.
  ASSERT_TRUE(DestroyWindow(host.Window()));
  EXPECT_EQ(control->m_hWnd, nullptr);
  EXPECT_EQ(control->child.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(child));
  // With its window already gone, the host must still take the site away and release the control.
  host.TearDown();
  EXPECT_EQ(control->m_spClientSite, nullptr);
  EXPECT_FALSE(control->m_bInPlaceActive);
  EXPECT_EQ(g_journal.live, 1);
  control->Release();
}

// A careless container: it sites and activates the control and lets go without closing it.
class CarelessSite final : public IOleClientSite, public IOleInPlaceSite {
 public:
  // Starts with one reference for the test itself. The parent window is borrowed and must outlive
  // the site's use.
  explicit CarelessSite(HWND parent) : parent_(parent) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleClientSite)) {
      *ppv = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(riid, IID_IOleInPlaceSite)) {
      *ppv = static_cast<IOleInPlaceSite*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Both interfaces share the one counter, so the reference can be released through either.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  // Counts without deleting, because the site lives on the test's stack.
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
  // The control takes its owner window from here before it has a window of its own.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // Offers no frame or document window. The position runs from 5 to 45 and from 6 to 36, so the
  // control's window must come out 40 wide and 30 high.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT position, LPRECT clip,
                                             OLEINPLACEFRAMEINFO*) override {
    *frame = nullptr;
    *doc = nullptr;
    *position = {5, 6, 45, 36};
    *clip = *position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
  int refs = 1;

 private:
  HWND parent_;
};

TEST_F(ControlHosting, TheLastReleaseWithTheWindowStillThereDestroysItSafely) {
  // Borrows the child's class because it is registered already. ChildProc therefore journals this
  // window's messages as well.
  HWND parent = CreateWindowExW(0, kChildClass, nullptr, WS_VISIBLE, 0, 0, 50, 40, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  CarelessSite site(parent);
  CComObject<TestControl>* control = NewControl();
  // With neither a window nor a site there is no owner to give.
  EXPECT_EQ(control->OwnerWindow(), nullptr);
  ASSERT_EQ(control->SetClientSite(&site), S_OK);
  // Message boxes before activation belong to the site's window.
  EXPECT_EQ(control->OwnerWindow(), parent);
  ASSERT_EQ(control->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, parent, nullptr), S_OK);
  // Plain in-place activation stops short of UI activation; the click further down brings that
  // about.
  EXPECT_FALSE(control->m_bUIActive);
  HWND window = control->m_hWnd;
  HWND child = control->child.m_hWnd;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), parent);
  EXPECT_EQ(control->OwnerWindow(), window);
  RECT rect;
  GetWindowRect(window, &rect);
  // Window rectangles are in screen coordinates, so the size is taken as a difference.
  EXPECT_EQ(rect.right - rect.left, 40);
  EXPECT_EQ(rect.bottom - rect.top, 30);
  // Moving the position rectangle moves the window.
  RECT moved = {0, 0, 25, 15};
  EXPECT_EQ(control->SetObjectRects(&moved, &moved), S_OK);
  GetClientRect(window, &rect);
  EXPECT_EQ(rect.right, 25);
  // A click UI-activates the in-place control; hiding takes that back.
  SendMessageW(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(parent),
               MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
  EXPECT_TRUE(control->m_bUIActive);
  EXPECT_EQ(GetFocus(), window);
  EXPECT_EQ(control->DoVerb(OLEIVERB_HIDE, nullptr, &site, 0, parent, nullptr), S_OK);
  EXPECT_FALSE(control->m_bUIActive);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(control->DoVerb(OLEIVERB_SHOW, nullptr, &site, 0, parent, nullptr), S_OK);
  EXPECT_TRUE(IsWindowVisible(window));
  // Hiding and showing must keep the same window; a new one would have another handle and a new
  // child.
  EXPECT_EQ(control->m_hWnd, window);

  g_journal.calls.clear();
  g_journal.childOriginal.clear();
  // The last reference goes with no Close and no SetClientSite(nullptr) before it, so the object
  // itself must destroy its window and release its site.
  control->Release();
  // Exactly one entry: FinalRelease sends a message to the window, and the references taken and
  // dropped during it must not start a second destruction.
  EXPECT_EQ(g_journal.calls, std::vector<std::string>{"final release with window"});
  EXPECT_EQ(g_journal.live, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(child));
  // The child went with its own procedure once the control had let it go.
  EXPECT_EQ(g_journal.childOriginal.back(), WM_NCDESTROY);
  // Back to the starting count, so the control gave up every reference it took on the site.
  EXPECT_EQ(site.refs, 1);
  // Left until after the journal check, because this window uses ChildProc too and its own
  // WM_NCDESTROY would otherwise be the last entry.
  DestroyWindow(parent);
}

TEST(ControlPersistence, SavesAndLoadsOnlyTheExtent) {
  CComObject<TestControl>* first = NewControl();
  SIZEL extent;
  EXPECT_EQ(first->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  // Extents are in hundredths of a millimetre, the OLE unit, so the starting size of 5080 is two
  // inches each way.
  EXPECT_EQ(extent.cx, 5080);
  EXPECT_EQ(extent.cy, 5080);
  EXPECT_EQ(first->IsDirty(), S_FALSE);
  SIZEL wanted = {12700, 2540};
  EXPECT_EQ(first->SetExtent(DVASPECT_CONTENT, &wanted), S_OK);
  EXPECT_EQ(first->IsDirty(), S_OK);
  kltest::MemStream stream;
  // TRUE asks for the changed mark to be cleared, which the next check confirms.
  EXPECT_EQ(first->Save(&stream, TRUE), S_OK);
  EXPECT_EQ(first->IsDirty(), S_FALSE);
  ULARGE_INTEGER max;
  EXPECT_EQ(first->GetSizeMax(&max), S_OK);
  // The promised maximum is also the exact size, as the saved form has a fixed length.
  EXPECT_EQ(stream.data.size(), max.QuadPart);

  CComObject<TestControl>* second = NewControl();
  // Saving left the position at the end; loading has to start from the first byte.
  stream.position = 0;
  EXPECT_EQ(second->Load(&stream), S_OK);
  EXPECT_EQ(second->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(extent.cx, 12700);
  EXPECT_EQ(extent.cy, 2540);
  auto* view = Query<IViewObject2>(UnknownOf(second), IID_IViewObject2);
  SIZEL viewed = {};
  EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &viewed), S_OK);
  EXPECT_EQ(viewed.cx, 12700);
  view->Release();

  // A short stream, another format or a negative size leave the extent alone.
  std::vector<uint8_t> negative = stream.data;
  // Sets the sign bit of the little-endian 32-bit number in bytes 4 to 7, so the width reads as
  // negative.
  negative[7] = 0x80;
  std::vector<uint8_t> otherFormat = stream.data;
  otherFormat[0] = 2;
  // One byte short, so the last number cannot be read in full.
  std::vector<uint8_t> shortened(stream.data.begin(), stream.data.end() - 1);
  for (const auto& bytes : {negative, otherFormat, shortened}) {
    kltest::MemStream bad(bytes);
    // Loaded into the first control, which already has a width of 12700, so a half-applied load
    // would show.
    EXPECT_TRUE(FAILED(first->Load(&bad)));
    EXPECT_EQ(first->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, 12700);
  }
  SIZEL wrong = {-1, 5};
  EXPECT_EQ(first->SetExtent(DVASPECT_CONTENT, &wrong), E_INVALIDARG);
  stream.refuseWrites = true;
  EXPECT_TRUE(FAILED(first->Save(&stream, TRUE)));
  first->Release();
  second->Release();
  // Neither saving nor loading, failed or not, may keep the stream.
  EXPECT_EQ(stream.refs, 1);
}

using ControlCreation = kltest::RegistryFixture;

TEST_F(ControlCreation, AnUnregisteredClassLeavesNoWindowBehind) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    // The inner block ends the host before CoUninitialize, so that nothing of it is left when COM
    // closes down.
    CKLAxHost host;
    // The class is looked up in the registry and not found; the host must pass that error on and
    // undo whatever window it had made.
    EXPECT_EQ(host.Create(kTestControlClsid, 100, 100), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(host.Window(), nullptr);
    EXPECT_EQ(host.Control(), nullptr);
  }
  CoUninitialize();
}

}  // namespace
