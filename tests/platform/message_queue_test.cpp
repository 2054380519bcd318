/*
 * Drives the message queue from a window's owner thread and from helper threads: posts, sends
 * between threads, quitting, filtered reads, waits and timers. The fixture's log shows what a
 * window procedure received, so a test can compare what the loop took out with what was
 * dispatched, and a hook in the log lets a test answer a message from inside the procedure. Tests
 * that advance time turn the test clock on before they set a timer and off again at their end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "tests/platform/user_test_window.h"

namespace {

using MessageQueue = UserTest;

TEST_F(MessageQueue, PostsKeepTheirOrderPerSenderAcrossThreads) {
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);  // hidden: no paint in between
  constexpr int kCount = 1000;
  // Holds the poster back until the owner is about to post too, so that the two runs of posts have
  // a chance to interleave.
  std::atomic<bool> go{false};
  std::thread poster([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(PostMessageW(w, WM_USER, static_cast<WPARAM>(i), 0));
  });
  go = true;
  for (int i = 0; i < kCount; ++i) PostMessageW(w, WM_APP, static_cast<WPARAM>(i), 0);
  poster.join();

  // How the two threads' posts interleave is not fixed, so they are split by sender and only the
  // order within each run is checked.
  std::vector<WPARAM> fromThread;
  std::vector<WPARAM> fromOwner;
  MSG msg;
  // The count is tested first: with all 2000 messages read the queue is empty, and another
  // GetMessageW would block.
  while (fromThread.size() + fromOwner.size() < 2 * size_t{kCount} && GetMessageW(&msg, nullptr, 0, 0)) {
    EXPECT_EQ(msg.hwnd, w);
    (msg.message == WM_USER ? fromThread : fromOwner).push_back(msg.wParam);
    DispatchMessageW(&msg);
  }
  ASSERT_EQ(fromThread.size(), size_t{kCount});
  ASSERT_EQ(fromOwner.size(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(fromThread[i], WPARAM(i));
    EXPECT_EQ(fromOwner[i], WPARAM(i));
  }
  EXPECT_EQ(Log().Messages({WM_USER, WM_APP}).size(), 2 * size_t{kCount});
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, SendFromAnotherThreadRunsOnTheOwnerThreadBeforePostedMessages) {
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);
  const DWORD owner = GetCurrentThreadId();
  // The hook's value becomes the result of the send: 21 comes back to the sender as 42.
  Log().SetHook([](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
    return std::nullopt;
  });
  EXPECT_TRUE(PostMessageW(w, WM_APP, 0, 0));
  // Plain variables are enough for the result and the thread id: the sender writes them before it
  // sets the atomic flag, and they are read after the join.
  LRESULT result = 0;
  std::atomic<bool> sent{false};
  DWORD senderThread = 0;
  std::thread sender([&] {
    senderThread = GetCurrentThreadId();
    result = SendMessageW(w, WM_USER + 1, 21, 0);
    sent = true;
  });
  // Reading with a filter that matches nothing still runs the sent message.
  MSG msg;
  // The sender is blocked in SendMessageW until this thread enters its queue, so joining without
  // this loop would wait forever.
  while (!sent.load()) {
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP + 50, WM_APP + 50, PM_NOREMOVE));
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(result, 42);
  std::vector<LoggedMessage> ran = Log().Messages({WM_USER + 1});
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].thread, owner);
  EXPECT_NE(senderThread, owner);
  // The message posted before it is still waiting.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP);
}

TEST_F(MessageQueue, ThreadsSendingToEachOtherDoNotDeadlock) {
  HWND mine = Make(0, 0, 10, 10, WS_OVERLAPPED);
  std::atomic<HWND> theirs{nullptr};
  std::atomic<bool> done{false};
  std::thread other([&] {
    // Made on the helper thread, which therefore owns the window: its messages run there, and it
    // must be the one to destroy it.
    HWND w = MakeWindow(0, 0, 10, 10, WS_OVERLAPPED);
    theirs = w;
    MSG msg;
    while (!done.load() && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
    DestroyWindow(w);
  });
  while (theirs.load() == nullptr) std::this_thread::yield();
  // The other thread's procedure sends back to this thread while this one waits for it.
  Log().SetHook([&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // The nested send needs the first thread to answer while it is itself waiting in SendMessageW:
    // it returns 10, this adds 1, and the outer send gets 11.
    if (message == WM_USER && window == theirs.load()) return SendMessageW(mine, WM_USER + 1, 0, 0) + 1;
    if (message == WM_USER + 1) return 10;
    return std::nullopt;
  });
  EXPECT_EQ(SendMessageW(theirs.load(), WM_USER, 0, 0), 11);
  // Set before the post: the other thread may be blocked in GetMessageW, and WM_NULL only wakes it
  // to look at the flag. The other way round it could read the flag too early and block again.
  done = true;
  PostMessageW(theirs.load(), WM_NULL, 0, 0);
  other.join();
  EXPECT_FALSE(IsWindow(theirs.load()));
}

TEST_F(MessageQueue, QuitEndsGetMessageAndStaysQueuedForThePump) {
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);
  PostMessageW(w, WM_USER, 0, 0);
  PostQuitMessage(3);
  // One message is counted, the WM_USER. The pump leaves the quit in the queue, so the GetMessageW
  // below still sees it with its exit code 3.
  EXPECT_EQ(KLPumpMessages(), 1);
  MSG msg;
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // GetMessageW has taken the quit out, so it is reported once.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // An invalid window gives -1, which is not zero, so a loop that tests only for non-zero would
  // not end on it.
  EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(uintptr_t{0x999}), 0, 0), -1);

  // Thread messages reach the thread's loop with no window.
  EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 9, 0));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_APP + 1);
  EXPECT_FALSE(PostThreadMessageW(0xFFFFFF, WM_APP, 0, 0));
}

TEST_F(MessageQueue, PeekFiltersByWindowAndRange) {
  HWND a = Make(0, 0, 10, 10, WS_OVERLAPPED);
  HWND b = Make(0, 0, 10, 10, WS_OVERLAPPED);
  HWND bChild = MakeWindow(0, 0, 5, 5, WS_CHILD, b);
  PostMessageW(a, WM_USER, 1, 0);
  PostMessageW(bChild, WM_USER, 2, 0);
  PostMessageW(b, WM_APP, 3, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));  // a window's children count as it
  EXPECT_EQ(msg.wParam, 2u);
  // PM_NOREMOVE leaves message 3 queued behind message 1, so the unfiltered reads below return 1
  // and then 3.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(MessageQueue, WaitForMessageWakesForAPostFromAnotherThread) {
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);
  // With a zero timeout and nothing queued the wait returns false at once.
  EXPECT_FALSE(KLWaitForMessage(0));
  std::thread poster([&] { PostMessageW(w, WM_USER, 0, 0); });
  // The post may land before or after this wait begins, and both orders must end it.
  EXPECT_TRUE(KLWaitForMessage(INFINITE));
  poster.join();
  EXPECT_EQ(KLPumpMessages(), 1);
  EXPECT_EQ(Log().Messages({WM_USER}).size(), 1u);
}

}  // namespace

namespace {

// A timer procedure is a plain function with no pointer to test data, so it reports through these
// globals.
int g_timerCalls = 0;
UINT_PTR g_timerId = 0;
void WINAPI CountTimer(HWND, UINT, UINT_PTR id, DWORD) {
  ++g_timerCalls;
  g_timerId = id;
}

using Timers = UserTest;

TEST_F(Timers, FireOncePerPeriodOfThePlatformClock) {
  KLSetTestClock(true, 1000);
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);
  // Set at 1000 with a period of 100, the timer is due at 1100: the clock stands at 1099 for the
  // first pump and at 1100 for the second.
  EXPECT_EQ(SetTimer(w, 7, 100, nullptr), 7u);
  KLAdvanceTestClock(99);
  KLPumpMessages();
  EXPECT_TRUE(Log().Messages({WM_TIMER}).empty());
  KLAdvanceTestClock(1);
  KLPumpMessages();
  std::vector<LoggedMessage> fired = Log().Messages({WM_TIMER});
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].wParam, 7u);
  // A late loop gets one WM_TIMER, not one per period missed.
  KLAdvanceTestClock(350);
  // The clock is at 1450, past 1200, 1300 and 1400, yet the two pumps together add a single
  // message.
  KLPumpMessages();
  KLPumpMessages();
  EXPECT_EQ(Log().Messages({WM_TIMER}).size(), 2u);

  // A timer without a window calls its procedure with an identifier of its own.
  const UINT_PTR id = SetTimer(nullptr, 0, 50, &CountTimer);
  EXPECT_NE(id, 0u);
  // This moves the clock to 1500. The count of two checked at the end means timer 7 stays silent
  // here: its next period runs from the late firing at 1450.
  KLAdvanceTestClock(50);
  KLPumpMessages();
  EXPECT_EQ(g_timerCalls, 1);
  EXPECT_EQ(g_timerId, id);
  EXPECT_TRUE(KillTimer(nullptr, id));

  EXPECT_TRUE(KillTimer(w, 7));
  EXPECT_FALSE(KillTimer(w, 7));
  // Long enough for both timers to have fired again had they not been killed.
  KLAdvanceTestClock(1000);
  KLPumpMessages();
  EXPECT_EQ(Log().Messages({WM_TIMER}).size(), 2u);
  EXPECT_EQ(g_timerCalls, 1);
  KLSetTestClock(false, 0);
}

TEST_F(Timers, APostedTimerMessageCannotNameAProcedure) {
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);
  g_timerCalls = 0;
  // The address sits in lParam, where WM_TIMER carries a timer's procedure. No SetTimer call
  // registered it here, so dispatching must not jump to it.
  PostMessageW(w, WM_TIMER, 3, reinterpret_cast<LPARAM>(&CountTimer));
  KLPumpMessages();
  EXPECT_EQ(g_timerCalls, 0);
  EXPECT_EQ(Log().Messages({WM_TIMER}).size(), 1u);  // an ordinary message to the window
}

TEST_F(Timers, AWaitingGetMessageWakesWhenTheClockReachesATimer) {
  KLSetTestClock(true, 0);
  HWND w = Make(0, 0, 10, 10, WS_OVERLAPPED);
  SetTimer(w, 1, 100, nullptr);
  std::thread mover([] { KLAdvanceTestClock(100); });  // tells no one
  MSG msg;
  // No message is posted and the mover sends no wake-up, so the wait has to notice by itself that
  // the clock has reached 100.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, w);
  mover.join();
  KillTimer(w, 1);
  KLSetTestClock(false, 0);
}

TEST_F(Timers, DestroyingTheWindowKillsItsTimers) {
  KLSetTestClock(true, 0);
  HWND w = MakeWindow(0, 0, 10, 10, WS_OVERLAPPED);
  SetTimer(w, 1, 10, nullptr);
  DestroyWindow(w);
  KLAdvanceTestClock(100);
  // Ten periods have passed, but the timer went with its window and the pump finds nothing to
  // handle.
  EXPECT_EQ(KLPumpMessages(), 0);
  EXPECT_FALSE(KillTimer(w, 1));
  KLSetTestClock(false, 0);
}

}  // namespace
