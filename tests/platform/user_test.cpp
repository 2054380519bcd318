/*
 * Checks window classes, window lifetime, handles, window data, geometry and drawing surfaces
 * through the USER calls. Most tests use the logging window class: they act, then compare the
 * recorded messages, and install a hook where they must answer a message or look into one while it
 * is being sent. Sent messages are in the log when the call returns; posted ones need
 * KLPumpMessages. Pixels are written through a device context with PutPixel and read back from the
 * surface memory with PixelAt. Windows not made with Make are destroyed by the test itself or go
 * with their parent.
 */
#include "platform/user.h"

#include <gtest/gtest.h>

#include "tests/platform/user_test_window.h"

namespace {

// Reads one surface pixel, rows top-down and four bytes a pixel: in a 40-wide window (3, 2) starts
// at byte (2 * 40 + 3) * 4 = 332. With no surface, or for a point outside it, the result is
// 0xDEADBEEF, which matches none of the colours the tests expect, even with the top byte masked
// off.
uint32_t PixelAt(HWND window, int x, int y) {
  int width = 0;
  int height = 0;
  const BYTE* pixels = KLWindowPixels(window, &width, &height);
  if (pixels == nullptr || x < 0 || y < 0 || x >= width || y >= height) return 0xDEADBEEFu;
  uint32_t value;
  std::memcpy(&value, pixels + (size_t(y) * size_t(width) + size_t(x)) * 4, 4);
  return value;
}

// One 32-bit pixel drawn at (x, y) of the DC's surface.
void PutPixel(HDC dc, int x, int y, uint32_t color) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 1;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  ASSERT_EQ(SetDIBitsToDevice(dc, x, y, 1, 1, 0, 0, 0, 1, &color, &info, DIB_RGB_COLORS), 1);
}

using UserWindows = UserTest;

TEST_F(UserWindows, ClassesAreNamedCaseInsensitivelyAndRegisteredOnce) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"KLClassOnce";
  const ATOM atom = RegisterClassExW(&wc);
  EXPECT_NE(atom, 0);
  // The same structure is changed step by step, so that each refusal has one cause.
  wc.lpszClassName = u"klclassONCE";
  EXPECT_EQ(RegisterClassExW(&wc), 0);  // same name
  WNDCLASSEXW got{};
  EXPECT_TRUE(GetClassInfoExW(nullptr, u"KLCLASSONCE", &got));
  EXPECT_EQ(got.lpfnWndProc, &DefWindowProcW);
  EXPECT_EQ(RegisterClassExW(nullptr), 0);
  wc.lpszClassName = u"";
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  wc.lpszClassName = u"KLNoProc";
  wc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClassExW(&wc), 0);

  // The atom stands in for the class name. The fixture does not know this window, so the test
  // destroys it before the class can go.
  HWND w = CreateWindowExW(0, MAKEINTRESOURCEW(atom), nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassW(u"KLClassOnce", nullptr));  // a window of it still exists
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"KLClassOnce", nullptr));
  EXPECT_FALSE(GetClassInfoExW(nullptr, u"KLClassOnce", &got));
  EXPECT_EQ(CreateWindowExW(0, u"KLClassOnce", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(UserWindows, CreationAndDestructionSendTheirMessagesInOrder) {
  int marker = 7;
  HWND parent = MakeWindow(5, 6, 100, 80, WS_OVERLAPPED | WS_VISIBLE, nullptr, &marker);
  ASSERT_NE(parent, nullptr);
  std::vector<LoggedMessage> made = Log().Messages({WM_NCCREATE, WM_CREATE, WM_SIZE});
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].message, WM_NCCREATE);
  EXPECT_EQ(made[1].message, WM_CREATE);
  EXPECT_EQ(made[2].message, WM_SIZE);
  EXPECT_EQ(made[2].lParam, MAKELPARAM(100, 80));

  HWND child = nullptr;
  // Runs inside MakeWindow, while the child's creation is still under way, so the CREATESTRUCTW
  // can be read while it is valid. It returns no answer, which lets creation go on through the
  // default procedure.
  Log().SetHook([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message == WM_CREATE) {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      EXPECT_EQ(cs->lpCreateParams, &marker);
      EXPECT_EQ(cs->cx, 40);
      EXPECT_EQ(cs->cy, 30);
      EXPECT_EQ(cs->hwndParent, parent);
    }
    return std::nullopt;
  });
  child = MakeWindow(10, 10, 40, 30, WS_CHILD | WS_VISIBLE, parent, &marker, 42);
  ASSERT_NE(child, nullptr);
  // The grandchild has another size, parent and parameter, so the checks in the hook would fail
  // for it.
  Log().SetHook(nullptr);
  HWND grandchild = MakeWindow(1, 1, 5, 5, WS_CHILD | WS_VISIBLE, child);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_TRUE(IsChild(parent, grandchild));
  EXPECT_FALSE(IsChild(child, parent));
  EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 42);

  Log().Clear();
  EXPECT_TRUE(DestroyWindow(parent));
  std::vector<LoggedMessage> gone = Log().Messages({WM_DESTROY, WM_NCDESTROY});
  // WM_DESTROY goes from the parent down, WM_NCDESTROY from the deepest child back up.
  const std::vector<std::pair<HWND, UINT>> expected = {
      {parent, WM_DESTROY},       {child, WM_DESTROY},    {grandchild, WM_DESTROY},
      {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}};
  ASSERT_EQ(gone.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(gone[i].window, expected[i].first) << i;
    EXPECT_EQ(gone[i].message, expected[i].second) << i;
  }
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(grandchild));
}

TEST_F(UserWindows, RefusedCreationGivesNoWindow) {
  struct Case {
    UINT message;
    LRESULT answer;
    std::vector<UINT> after;  // the teardown messages that follow
  };
  // A refusal at WM_NCCREATE is followed by WM_NCDESTROY alone, one at WM_CREATE by both teardown
  // messages. WM_SIZE is in the filter below to show that a refused window gets none.
  const Case cases[] = {{WM_NCCREATE, FALSE, {WM_NCDESTROY}}, {WM_CREATE, -1, {WM_DESTROY, WM_NCDESTROY}}};
  for (const Case& c : cases) {
    // Clear also removes the hook, so it must come before SetHook.
    Log().Clear();
    Log().SetHook([&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message == c.message) return c.answer;
      return std::nullopt;
    });
    EXPECT_EQ(MakeWindow(0, 0, 10, 10), nullptr);
    EXPECT_EQ(Log().Codes({WM_SIZE, WM_DESTROY, WM_NCDESTROY}), c.after);
    // The procedure saw a handle although the caller gets none; it must be dead by now.
    const HWND tried = Log().Messages().front().window;
    EXPECT_FALSE(IsWindow(tried));
  }
  // A child needs a parent that exists.
  EXPECT_EQ(MakeWindow(0, 0, 10, 10, WS_CHILD, nullptr), nullptr);
}

TEST_F(UserWindows, StaleAndMadeUpHandlesAreRefused) {
  HWND w = Make(0, 0, 20, 20);
  const HWND stale = w;
  DestroyWindow(w);
  int local = 0;
  for (HWND bad : {stale, reinterpret_cast<HWND>(&local), reinterpret_cast<HWND>(uintptr_t{0x1234}), HWND{nullptr}}) {
    EXPECT_FALSE(IsWindow(bad));
    EXPECT_EQ(SendMessageW(bad, WM_USER, 1, 2), 0);
    // A null window is valid for PostMessageW: it posts to the calling thread.
    if (bad != nullptr) {
      EXPECT_FALSE(PostMessageW(bad, WM_USER, 1, 2));
    }
    EXPECT_FALSE(DestroyWindow(bad));
    EXPECT_EQ(GetWindowLongPtrW(bad, GWLP_USERDATA), 0);
    // Null means the screen for GetDC, so it is the one value here that yields a DC.
    EXPECT_EQ(GetDC(bad) == nullptr, bad != nullptr);
    RECT r;
    EXPECT_FALSE(GetClientRect(bad, &r));
    EXPECT_EQ(KLWindowPixels(bad, nullptr, nullptr), nullptr);
  }
  // Handles are never reused.
  HWND next = Make(0, 0, 20, 20);
  EXPECT_NE(next, stale);
}

TEST_F(UserWindows, AWindowMayDestroyItselfInsideItsOwnMessage) {
  HWND w = Make(0, 0, 50, 50);
  HWND child = MakeWindow(0, 0, 10, 10, WS_CHILD | WS_VISIBLE, w);
  // Starts at -1 so that a hook that did not run fails the check for 0.
  LRESULT afterDestroy = -1;
  Log().SetHook([&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_USER) return std::nullopt;
    EXPECT_TRUE(DestroyWindow(window));
    // The handle is gone, but everything the procedure still does with it is refused safely.
    afterDestroy = GetWindowLongPtrW(window, GWLP_USERDATA) + SendMessageW(window, WM_USER + 1, 0, 0);
    EXPECT_FALSE(PostMessageW(window, WM_USER + 2, 0, 0));
    return 5;
  });
  EXPECT_TRUE(PostMessageW(w, WM_USER + 3, 0, 0));
  // The 5 still reaches the sender although the window died while its procedure ran.
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 5);
  EXPECT_EQ(afterDestroy, 0);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(child));
  // The message posted before the window went is dropped with it.
  KLPumpMessages();
  // The return values above cannot tell a refused message from one the default procedure answered
  // with 0; the empty log can.
  EXPECT_TRUE(Log().Messages({WM_USER + 1, WM_USER + 2, WM_USER + 3}).empty());
}

TEST_F(UserWindows, WindowLongsSubclassingAndText) {
  HWND w = Make(0, 0, 20, 20);
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0x1234);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE, LONG_PTR{WS_VISIBLE});
  // The test class has 16 extra bytes. A value at 8 fills bytes 8 to 15; one at 9 would need byte
  // 16, the first past the end.
  EXPECT_EQ(SetWindowLongPtrW(w, 8, 99), 0);  // class extra bytes
  EXPECT_EQ(GetWindowLongPtrW(w, 8), 99);
  EXPECT_EQ(GetWindowLongPtrW(w, 9), 0);  // runs past the 16 extra bytes

  // Subclassing: the new procedure sees messages first and may pass them on.
  static WNDPROC s_previous = nullptr;
  // Static because Proc is a plain function that cannot capture locals.
  static int s_seen = 0;
  struct Sub {
    static LRESULT WINAPI Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_USER) {
        ++s_seen;
        return 77;
      }
      return CallWindowProcW(s_previous, window, message, wParam, lParam);
    }
  };
  s_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Sub::Proc)));
  EXPECT_EQ(s_previous, &CKLMessageLog::Procedure);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 77);
  EXPECT_EQ(s_seen, 1);
  EXPECT_TRUE(Log().Messages({WM_USER}).empty());
  SendMessageW(w, WM_USER + 1, 0, 0);
  EXPECT_EQ(Log().Messages({WM_USER + 1}).size(), 1u);

  WCHAR text[8];
  EXPECT_EQ(GetWindowTextW(w, text, 8), 4);
  EXPECT_EQ(std::u16string(text), u"test");
  EXPECT_TRUE(SetWindowTextW(w, u"a longer title"));
  EXPECT_EQ(GetWindowTextW(w, text, 8), 7);  // cut to the buffer, terminated
  EXPECT_EQ(std::u16string(text), u"a longe");
}

TEST_F(UserWindows, GeometryOnTheHeadlessScreen) {
  HWND top = Make(100, 50, 300, 200);
  HWND child = MakeWindow(10, 20, 100, 100, WS_CHILD | WS_VISIBLE, top);
  HWND inner = MakeWindow(5, 5, 30, 30, WS_CHILD | WS_VISIBLE, child);
  RECT r;
  ASSERT_TRUE(GetWindowRect(inner, &r));
  // Offsets add up along the parents: 100 + 10 + 5 and 50 + 20 + 5.
  EXPECT_EQ(r.left, 115);
  EXPECT_EQ(r.top, 75);
  EXPECT_EQ(r.right, 145);
  ASSERT_TRUE(GetClientRect(inner, &r));
  EXPECT_EQ(r.right, 30);
  POINT p{1, 2};
  ClientToScreen(inner, &p);
  EXPECT_EQ(p.x, 116);
  EXPECT_EQ(p.y, 77);
  ScreenToClient(child, &p);
  EXPECT_EQ(p.x, 6);
  EXPECT_EQ(p.y, 7);

  // The search goes down to the deepest window. In top's coordinates inner covers x 15 to 44 and y
  // 25 to 54, so (20, 30) hits it and (12, 22) is left with the child.
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{20, 30}), inner);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{12, 22}), child);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{200, 150}), top);
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{300, 10}), nullptr);  // outside
  ShowWindow(child, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(inner));  // hidden with its parent
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{20, 30}), top);
  ShowWindow(child, SW_SHOW);
  // Shown again first, so that being disabled is the sole reason the child is passed over, and
  // inner with it.
  EnableWindow(child, FALSE);
  EXPECT_FALSE(IsWindowEnabled(child));
  EXPECT_EQ(ChildWindowFromPoint(top, POINT{20, 30}), top);
}

TEST_F(UserWindows, SurfacesAreWhiteAndFollowTheWindowSize) {
  HWND w = Make(0, 0, 40, 30);
  int width = 0;
  int height = 0;
  ASSERT_NE(KLWindowPixels(w, &width, &height), nullptr);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 30);
  EXPECT_EQ(PixelAt(w, 0, 0) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(PixelAt(w, 39, 29) & 0xFFFFFFu, 0xFFFFFFu);

  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  PutPixel(dc, 3, 2, 0x00112233u);
  EXPECT_EQ(PixelAt(w, 3, 2), 0x00112233u);  // top-down rows

  Log().Clear();
  EXPECT_TRUE(MoveWindow(w, 5, 5, 60, 20, FALSE));
  std::vector<LoggedMessage> sized = Log().Messages({WM_SIZE});
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].lParam, MAKELPARAM(60, 20));
  KLWindowPixels(w, &width, &height);
  EXPECT_EQ(width, 60);
  EXPECT_EQ(height, 20);
  EXPECT_EQ(PixelAt(w, 3, 2) & 0xFFFFFFu, 0xFFFFFFu);  // white again
  // A DC taken before the resize draws on the new surface.
  PutPixel(dc, 59, 19, 0x00445566u);
  // (59, 19) lies outside the old 40-pixel width, so it can land only on the new surface.
  EXPECT_EQ(PixelAt(w, 59, 19), 0x00445566u);
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_EQ(ReleaseDC(w, dc), 0);  // only once

  Log().Clear();
  MoveWindow(w, 0, 0, 60, 20, FALSE);  // same size: no WM_SIZE
  EXPECT_TRUE(Log().Messages({WM_SIZE}).empty());
  // A window without area has no surface, yet the size is still written: width goes from 60 to 0.
  MoveWindow(w, 0, 0, 0, 0, FALSE);
  EXPECT_EQ(KLWindowPixels(w, &width, &height), nullptr);
  EXPECT_EQ(width, 0);
}

TEST_F(UserWindows, TheScreenDcHasNoSurface) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 1, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const uint32_t color = 0;
  // Zero scans set, where PutPixel expects 1 from a window's DC.
  EXPECT_EQ(SetDIBitsToDevice(screen, 0, 0, 1, 1, 0, 0, 0, 1, &color, &info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

TEST(UserMetrics, ScreenIconAndScrollBarSizes) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  KLSetScreenSize(800, 600);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  // The size is shared state: this test itself expects 1920 by 1080 at its start.
  KLSetScreenSize(1920, 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
  EXPECT_EQ(GetSystemMetrics(SM_CYSMICON), 16);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  EXPECT_EQ(GetSystemMetrics(SM_CYHSCROLL), 17);
}

}  // namespace
