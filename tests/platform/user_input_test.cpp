/*
 * Checks how injected mouse, wheel and key input is routed and what its messages carry. A test
 * makes windows, injects input with the KLInject calls, pumps the queue and then reads what the
 * window procedure logged. The pump has to come first, because injected input is logged when it is
 * dispatched, while key state, capture and focus can be read at once. The tests share those three,
 * so the fixture resets them after each test. The last test covers the cursor calls.
 */
#include <gtest/gtest.h>

#include "tests/platform/user_test_window.h"

namespace {

class UserInput : public UserTest {
 protected:
  // Shift and Control are released because key state changes even with no focus window and would
  // add MK_SHIFT or MK_CONTROL to the next test's mouse messages. Capture and focus go before the
  // base class destroys the windows.
  void TearDown() override {
    for (UINT key : {VK_SHIFT, VK_CONTROL}) KLInjectKey(key, false);
    ReleaseCapture();
    SetFocus(nullptr);
    UserTest::TearDown();
  }
  // The last message of that kind the window got.
  LoggedMessage Last(HWND window, UINT message) {
    // Stays all zero when the window got no such message, so a null window field means nothing
    // arrived.
    LoggedMessage found{};
    for (const LoggedMessage& m : Log().Messages({message})) {
      if (m.window == window) found = m;
    }
    return found;
  }
};

TEST_F(UserInput, MouseGoesToTheDeepestChildOrTheCaptureWindowInItsCoordinates) {
  HWND top = Make(100, 100, 200, 200);
  HWND child = MakeWindow(50, 50, 50, 50, WS_CHILD | WS_VISIBLE, top);
  // The points are client coordinates of top, so its screen position plays no part. The child
  // starts at (50, 50), which turns (60, 70) into (10, 20); (10, 10) misses the child and stays
  // with top.
  ASSERT_TRUE(KLInjectMouse(top, WM_MOUSEMOVE, 60, 70));
  ASSERT_TRUE(KLInjectMouse(top, WM_MOUSEMOVE, 10, 10));
  KLPumpMessages();
  LoggedMessage m = Last(child, WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(m.lParam), 20);
  EXPECT_EQ(GET_X_LPARAM(Last(top, WM_MOUSEMOVE).lParam), 10);

  EXPECT_FALSE(KLInjectMouse(top, WM_MOUSEMOVE, 300, -20));  // outside, nobody captures
  EXPECT_EQ(SetCapture(child), nullptr);
  EXPECT_EQ(GetCapture(), child);
  ASSERT_TRUE(KLInjectMouse(top, WM_MOUSEMOVE, 300, -20));
  KLPumpMessages();
  m = Last(child, WM_MOUSEMOVE);
  // 300 - 50 and -20 - 50: a capturing window also gets points outside itself.
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 250);
  EXPECT_EQ(GET_Y_LPARAM(m.lParam), -70);

  // Losing the capture is told to the window that had it.
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(GetCapture(), nullptr);
  std::vector<LoggedMessage> changed = Log().Messages({WM_CAPTURECHANGED});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].window, child);
  SetCapture(child);
  DestroyWindow(child);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(UserInput, KeyFlagsFollowTheButtonAndModifierKeys) {
  HWND top = Make(0, 0, 100, 100);
  struct Step {
    UINT message;
    WPARAM flags;
  };
  // The down message already carries its own button and the up message no longer does, so the
  // state is updated before the flags are built.
  const Step steps[] = {{WM_MOUSEMOVE, 0},
                        {WM_LBUTTONDOWN, MK_LBUTTON},
                        {WM_MOUSEMOVE, MK_LBUTTON},
                        {WM_LBUTTONUP, 0},
                        {WM_MOUSEMOVE, 0}};
  for (const Step& s : steps) {
    Log().Clear();
    ASSERT_TRUE(KLInjectMouse(top, s.message, 5, 5));
    KLPumpMessages();
    EXPECT_EQ(Last(top, s.message).wParam, s.flags) << s.message;
  }
  EXPECT_FALSE(KLInjectKey(VK_SHIFT, true));  // no focus: the state still changes
  KLInjectKey(VK_CONTROL, true);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_LT(GetAsyncKeyState(VK_CONTROL), 0);
  KLInjectMouse(top, WM_MOUSEMOVE, 5, 5);
  KLPumpMessages();
  EXPECT_EQ(Last(top, WM_MOUSEMOVE).wParam, WPARAM{MK_SHIFT | MK_CONTROL});
  KLInjectKey(VK_SHIFT, false);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

TEST_F(UserInput, FocusMessagesAndKeysToTheFocusWindow) {
  HWND a = Make(0, 0, 10, 10);
  HWND b = Make(0, 0, 10, 10);
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  std::vector<LoggedMessage> focus = Log().Messages({WM_SETFOCUS, WM_KILLFOCUS});
  // One message from the first SetFocus, as no window lost the focus, and two from the second: the
  // loser hears first, and each is told the other window.
  ASSERT_EQ(focus.size(), 3u);
  EXPECT_EQ(focus[0].window, a);
  EXPECT_EQ(focus[0].message, WM_SETFOCUS);
  EXPECT_EQ(focus[1].window, a);
  EXPECT_EQ(focus[1].message, WM_KILLFOCUS);
  EXPECT_EQ(focus[1].wParam, reinterpret_cast<WPARAM>(b));
  EXPECT_EQ(focus[2].window, b);
  EXPECT_EQ(focus[2].wParam, reinterpret_cast<WPARAM>(a));

  ASSERT_TRUE(KLInjectKey(VK_NEXT, true));
  // Read before the pump: the state follows the injection, not the delivery of the message.
  EXPECT_LT(GetKeyState(VK_NEXT), 0);
  ASSERT_TRUE(KLInjectKey(VK_NEXT, false));
  EXPECT_EQ(GetKeyState(VK_NEXT), 0);
  KLPumpMessages();
  std::vector<LoggedMessage> keys = Log().Messages({WM_KEYDOWN, WM_KEYUP});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].window, b);
  EXPECT_EQ(keys[0].message, WM_KEYDOWN);
  EXPECT_EQ(keys[0].wParam, WPARAM{VK_NEXT});
  EXPECT_EQ(keys[1].message, WM_KEYUP);

  // A letter key becomes a character through TranslateMessage.
  MSG msg{b, WM_KEYDOWN, 'Q', 1, 0, {0, 0}};
  EXPECT_TRUE(TranslateMessage(&msg));
  KLPumpMessages();
  EXPECT_EQ(Last(b, WM_CHAR).wParam, WPARAM{u'q'});

  Log().Clear();
  DestroyWindow(b);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(Log().Codes({WM_KILLFOCUS, WM_DESTROY}), (std::vector<UINT>{WM_KILLFOCUS, WM_DESTROY}));
  EXPECT_FALSE(KLInjectKey(VK_DOWN, true));
  // TearDown does not release this key.
  KLInjectKey(VK_DOWN, false);
}

TEST_F(UserInput, WheelCarriesScreenCoordinatesAndGoesToTheFocusWindow) {
  HWND top = Make(100, 50, 200, 200);
  HWND child = MakeWindow(10, 10, 50, 50, WS_CHILD | WS_VISIBLE, top);
  KLInjectKey(VK_CONTROL, true);
  ASSERT_TRUE(KLInjectWheel(top, 20, 30, -WHEEL_DELTA));
  // Released before the pump, yet the message still shows Control: its flags are fixed at
  // injection.
  KLInjectKey(VK_CONTROL, false);
  KLPumpMessages();
  // Under the point without focus; the child's default procedure hands it to the parent.
  LoggedMessage m = Last(child, WM_MOUSEWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m.wParam), -WHEEL_DELTA);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(m.wParam), MK_CONTROL);
  // 100 + 20 and 50 + 30. The parent gets the same lParam, since screen coordinates do not depend
  // on the window.
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 120);
  EXPECT_EQ(GET_Y_LPARAM(m.lParam), 80);
  EXPECT_EQ(Last(top, WM_MOUSEWHEEL).lParam, m.lParam);

  Log().Clear();
  SetFocus(top);
  ASSERT_TRUE(KLInjectWheel(top, 20, 30, 2 * WHEEL_DELTA));
  KLPumpMessages();
  EXPECT_EQ(Last(child, WM_MOUSEWHEEL).window, nullptr);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(Last(top, WM_MOUSEWHEEL).wParam), 2 * WHEEL_DELTA);
}

TEST_F(UserInput, SystemCursorsAreStableAndTheClassCursorIsSet) {
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR cursors[] = {arrow, LoadCursorW(nullptr, IDC_IBEAM), LoadCursorW(nullptr, IDC_WAIT),
                             LoadCursorW(nullptr, IDC_HAND)};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(cursors[i], nullptr);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(cursors[i], cursors[j]);
  }
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_TRUE(DestroyCursor(arrow));  // harmless
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), arrow);

  SetCursor(cursors[3]);
  EXPECT_EQ(SetCursor(cursors[1]), cursors[3]);
  EXPECT_EQ(GetCursor(), cursors[1]);
  HWND w = Make(0, 0, 10, 10);
  // The low word says the pointer is over the client area, where the default procedure sets the
  // class cursor in place of the I-beam.
  EXPECT_TRUE(SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
  EXPECT_EQ(GetCursor(), arrow);  // the test class's cursor
  SetCursor(nullptr);
}

}  // namespace
