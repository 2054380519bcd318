/*
 * Checks the range, page and position that a window keeps for its scroll bars: what SetScrollInfo
 * and SetScrollPos store after clamping, and what GetScrollInfo and GetScrollPos read back. One
 * test runs a table of cases over both bars of a single window. The other follows one window
 * through a chain of calls, so each expected value there depends on the calls before it.
 */
#include <gtest/gtest.h>

#include "tests/platform/user_test_window.h"

namespace {

using ScrollBars = UserTest;

TEST_F(ScrollBars, PageAndPositionAreClampedToTheRange) {
  HWND w = Make(0, 0, 100, 100, WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL);
  struct Case {
    int min;
    int max;
    UINT page;
    int pos;
    UINT wantPage;
    int wantPos;
  };
  // The page is cut to max - min + 1 first, then the position to max - (page - 1). Range -50..50
  // with page 20 ends at 50 - 19 = 31; page 200 on 0..100 becomes 101, which leaves only position
  // 0.
  const Case cases[] = {
      {0, 100, 10, 95, 10, 91},       // last position is max - (page - 1)
      {0, 100, 10, 91, 10, 91},
      {0, 100, 0, 150, 0, 100},       // no page: up to max
      {0, 100, 1, 100, 1, 100},
      {0, 100, 200, 50, 101, 0},      // page at most the range
      {10, 20, 5, 0, 5, 10},          // never below min
      {-50, 50, 20, -100, 20, -50},
      {-50, 50, 20, 100, 20, 31},
      {0, 0, 0, 5, 0, 0},
      {0, 500, 600, 0, 501, 0},       // document smaller than the view
  };
  for (int bar : {SB_HORZ, SB_VERT}) {
    for (const Case& c : cases) {
      SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL | SIF_DISABLENOSCROLL, c.min, c.max, c.page, c.pos, 0};
      EXPECT_EQ(SetScrollInfo(w, bar, &si, TRUE), c.wantPos) << c.min << ".." << c.max << " page " << c.page;
      SCROLLINFO got{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
      ASSERT_TRUE(GetScrollInfo(w, bar, &got));
      EXPECT_EQ(got.nMin, c.min);
      EXPECT_EQ(got.nMax, c.max);
      EXPECT_EQ(got.nPage, c.wantPage);
      EXPECT_EQ(got.nPos, c.wantPos);
      EXPECT_EQ(got.nTrackPos, c.wantPos);
      EXPECT_EQ(GetScrollPos(w, bar), c.wantPos);
    }
  }
}

TEST_F(ScrollBars, MasksPositionsAndRefusals) {
  HWND w = Make(0, 0, 100, 100);
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 1000, 100, 0, 0};
  SetScrollInfo(w, SB_VERT, &si, FALSE);
  si.fMask = SIF_POS;
  si.nMin = 500;  // not in the mask: ignored
  si.nPos = 950;
  // Range and page from the first call still hold, so 950 becomes 1000 - 99 = 901.
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, FALSE), 901);
  EXPECT_EQ(SetScrollPos(w, SB_VERT, 40, TRUE), 901);  // the previous position
  // Returns the old 40, while -5 is stored as 0.
  EXPECT_EQ(SetScrollPos(w, SB_VERT, -5, TRUE), 40);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 0);
  EXPECT_EQ(GetScrollPos(w, SB_HORZ), 0);  // the bars are separate

  SCROLLINFO got{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &got));
  EXPECT_EQ(got.nMin, 0);
  got.cbSize = 20;
  EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &got));
  si.cbSize = 20;
  // The structure still asks for position 950, so an accepted call would return 901; 0 shows the
  // refusal.
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, FALSE), 0);
  si.cbSize = sizeof(SCROLLINFO);
  EXPECT_EQ(SetScrollInfo(w, SB_CTL, &si, FALSE), 0);
  EXPECT_EQ(SetScrollInfo(reinterpret_cast<HWND>(uintptr_t{0x77}), SB_VERT, &si, FALSE), 0);
  EXPECT_TRUE(ShowScrollBar(w, SB_BOTH, FALSE));
  EXPECT_TRUE(EnableScrollBar(w, SB_VERT, ESB_DISABLE_BOTH));

  // Bars take no room.
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 100);
  EXPECT_EQ(client.bottom, 100);
}

}  // namespace
