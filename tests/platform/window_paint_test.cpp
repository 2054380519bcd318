#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/user_test_window.h"

namespace {

struct Painted {
  RECT rect;
  BOOL erase;
};

class WindowPaint : public UserTest {
 protected:
  // WM_PAINT answered with BeginPaint and EndPaint, recording what BeginPaint gave.
  void PaintWithBeginPaint() {
    Log().SetHook([this](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message != WM_PAINT) return std::nullopt;
      PAINTSTRUCT ps;
      EXPECT_NE(BeginPaint(window, &ps), nullptr);
      painted_.push_back(Painted{ps.rcPaint, ps.fErase});
      EndPaint(window, &ps);
      return 0;
    });
  }
  std::vector<Painted> painted_;
};

TEST_F(WindowPaint, PaintComesAfterPostedMessagesOncePerInvalidation) {
  HWND w = Make(0, 0, 100, 100);
  KLPumpMessages();  // the paint of a window shown at creation
  Log().Clear();
  PaintWithBeginPaint();
  const RECT a{10, 10, 20, 20};
  const RECT b{50, 40, 60, 70};
  InvalidateRect(w, &a, FALSE);
  PostMessageW(w, WM_USER, 0, 0);
  InvalidateRect(w, &b, TRUE);
  PostMessageW(w, WM_USER + 1, 0, 0);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update.right, 60);

  EXPECT_EQ(KLPumpMessages(), 3);
  EXPECT_EQ(Log().Codes({WM_USER, WM_USER + 1, WM_PAINT, WM_ERASEBKGND}),
            (std::vector<UINT>{WM_USER, WM_USER + 1, WM_PAINT, WM_ERASEBKGND}));
  ASSERT_EQ(painted_.size(), 1u);
  EXPECT_EQ(painted_[0].rect.left, 10);  // the box around both rectangles
  EXPECT_EQ(painted_[0].rect.top, 10);
  EXPECT_EQ(painted_[0].rect.right, 60);
  EXPECT_EQ(painted_[0].rect.bottom, 70);
  EXPECT_TRUE(painted_[0].erase);  // nobody erased the background
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(KLPumpMessages(), 0);

  // Without an erase request no WM_ERASEBKGND; rectangles are clipped to the client area.
  Log().Clear();
  PaintWithBeginPaint();
  const RECT partly{90, 90, 150, 150};
  InvalidateRect(w, &partly, FALSE);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  DispatchMessageW(&msg);
  EXPECT_TRUE(Log().Messages({WM_ERASEBKGND}).empty());
  EXPECT_EQ(painted_.back().rect.right, 100);
  EXPECT_FALSE(painted_.back().erase);
  const RECT outside{200, 200, 300, 300};
  InvalidateRect(w, &outside, TRUE);
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
}

TEST_F(WindowPaint, HiddenWindowsWaitAndDefaultProcedureValidates) {
  HWND w = Make(0, 0, 50, 50, WS_OVERLAPPED);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_EQ(KLPumpMessages(), 0);  // not shown: nothing to paint yet
  ShowWindow(w, SW_SHOW);
  EXPECT_EQ(KLPumpMessages(), 1);  // DefWindowProcW paints it empty, which validates it
  EXPECT_EQ(Log().Messages({WM_PAINT}).size(), 1u);
  EXPECT_EQ(KLPumpMessages(), 0);

  InvalidateRect(w, nullptr, FALSE);
  EXPECT_TRUE(ValidateRect(w, nullptr));
  EXPECT_EQ(KLPumpMessages(), 0);

  // UpdateWindow paints at once, without the loop.
  InvalidateRect(w, nullptr, FALSE);
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_EQ(Log().Messages({WM_PAINT}).size(), 2u);
  EXPECT_EQ(KLPumpMessages(), 0);
}

TEST_F(WindowPaint, InvalidationFromAnotherThreadWakesTheOwner) {
  HWND w = Make(0, 0, 50, 50);
  KLPumpMessages();
  std::thread other([&] { InvalidateRect(w, nullptr, FALSE); });
  EXPECT_TRUE(KLWaitForMessage(INFINITE));
  other.join();
  EXPECT_EQ(KLPumpMessages(), 1);
}

}  // namespace
