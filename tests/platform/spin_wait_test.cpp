// The look a waiting thread takes before it sleeps: how long it lasts is learnt from the sleeps
// (longer while they end soon after it, nothing once they last), it ends the wait without a
// sleep when the word changes, gives up once and then sleeps, and is never taken on one
// processor. Events and message queues wait through it: hand-overs that alternate between two
// threads must neither lose a wake nor keep a thread busy once nothing comes.
#include "platform/spin_wait.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/user.h"
#include "tests/support/thread_pin.h"

namespace {

constexpr uint32_t kStart = CKLSpinBudget::kStartMicroseconds;
constexpr uint32_t kMax = CKLSpinBudget::kMaxMicroseconds;

// A budget that learnt from sleeps of these lengths, in turn.
uint32_t AfterSleeps(const std::vector<uint64_t>& sleeps) {
  CKLSpinBudget budget;
  for (uint64_t us : sleeps) budget.LearnSlept(us);
  return budget.Microseconds();
}

TEST(SpinBudget, LooksTwiceAsLongAsTheSleepsThatEndSoonAndNotAtAllOnceTheyLast) {
  const uint64_t late = kMax + 1;
  struct Case {
    std::vector<uint64_t> sleeps;
    uint32_t look;
  } cases[] = {
      {{}, 0},             // a new place sleeps at once
      {{late, late}, 0},   // and so does one whose sleeps last
      {{100}, 200},        // a sleep a look would have caught: twice it
      {{1}, kStart},       // never less than the shortest look
      {{100, 300}, 600},   // a longer one raises it
      {{300, 100}, kMax},  // a shorter one doubles the look, held at the bound
      {{kMax}, kMax},      // up to the bound, not past it
      {{kMax, kMax, kMax}, kMax},
      {{300, late}, 300},  // halves after a long one
      {{1, late}, 0},      // below the shortest look: none
      {{kMax, late, late, late, late, late}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AfterSleeps(c.sleeps), c.look) << c.sleeps.size() << " sleeps";
}

// The lock given to KLSpinThenSleep: counts its releases, and can change the word while released,
// as a waker on another processor would during the look.
struct TestLock {
  std::atomic<uint32_t>* word = nullptr;
  bool changeWhileReleased = false;
  bool changeBackBeforeRelocked = false;  // as another waiter that took the wake first
  int releases = 0;
  void unlock() {
    ++releases;
    if (changeWhileReleased) word->fetch_add(1);
  }
  void lock() {
    if (changeBackBeforeRelocked) word->store(0);
  }
};

// A budget that looks as long as it may.
void GrowToMax(CKLSpinBudget& budget) {
  while (budget.Microseconds() < kMax) budget.LearnSlept(0);
}

TEST(SpinThenSleep, AWakeDuringTheLookEndsTheWaitWithoutASleep) {
  const kltest::ThreadPin pin(2);
  if (!pin.pinned()) GTEST_SKIP() << "needs two processors";
  std::atomic<uint32_t> word{0};
  CKLSpinBudget budget;
  GrowToMax(budget);
  TestLock lock{&word, true};
  int sleeps = 0;
  const int64_t givenUp = KLSpinsGivenUp();
  KLSpinThenSleep(word, 0, budget, lock, [&](TestLock&) { ++sleeps; });
  EXPECT_EQ(lock.releases, 1);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(KLSpinsGivenUp(), givenUp);
  EXPECT_EQ(budget.Microseconds(), kMax);  // a caught wake teaches nothing
}

// A wake seen during the look that another waiter took before the lock came back is no wake for
// this one: it sleeps, rather than return to a wait with no time limit that would then time out.
TEST(SpinThenSleep, AWakeTakenByAnotherWaiterBeforeTheRelockLeadsToASleep) {
  const kltest::ThreadPin pin(2);
  if (!pin.pinned()) GTEST_SKIP() << "needs two processors";
  std::atomic<uint32_t> word{0};
  CKLSpinBudget budget;
  GrowToMax(budget);
  TestLock lock{&word, true, true};
  int sleeps = 0;
  KLSpinThenSleep(word, 0, budget, lock, [&](TestLock&) { ++sleeps; });
  EXPECT_EQ(lock.releases, 1);
  EXPECT_EQ(sleeps, 1);
}

TEST(SpinThenSleep, ALookWithoutAWakeGivesUpOnceThenSleeps) {
  const kltest::ThreadPin pin(2);
  if (!pin.pinned()) GTEST_SKIP() << "needs two processors";
  std::atomic<uint32_t> word{0};
  CKLSpinBudget budget;
  budget.LearnSlept(0);  // the shortest look
  TestLock lock{&word};
  int sleeps = 0;
  const int64_t givenUp = KLSpinsGivenUp();
  KLSpinThenSleep(word, 0, budget, lock, [&](TestLock&) {
    ++sleeps;
    // Long past the bound: the next wait sleeps at once.
    std::this_thread::sleep_for(std::chrono::microseconds(2 * kMax));
  });
  EXPECT_EQ(lock.releases, 1);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(KLSpinsGivenUp(), givenUp + 1);
  EXPECT_EQ(budget.Microseconds(), 0u);

  KLSpinThenSleep(word, 0, budget, lock, [&](TestLock&) { ++sleeps; });
  EXPECT_EQ(lock.releases, 1);  // no look, so the lock was kept
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(KLSpinsGivenUp(), givenUp + 1);
}

TEST(SpinThenSleep, OnOneProcessorAWaitOnlySleepsAndLearnsNothing) {
  const kltest::ThreadPin pin(1);
  ASSERT_TRUE(pin.pinned());
  std::atomic<uint32_t> word{0};
  CKLSpinBudget budget;
  GrowToMax(budget);
  TestLock lock{&word, true};
  int sleeps = 0;
  KLSpinThenSleep(word, 0, budget, lock, [&](TestLock&) { ++sleeps; });
  EXPECT_EQ(lock.releases, 0);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(budget.Microseconds(), kMax);
}

TEST(SpinWhile, SeesAChangeFromAnotherThreadAndGivesUpWithoutOne) {
  const kltest::ThreadPin pin(2);
  if (!pin.pinned()) GTEST_SKIP() << "needs two processors";
  std::atomic<uint32_t> word{0};
  const int64_t givenUp = KLSpinsGivenUp();
  EXPECT_FALSE(KLSpinWhile(word, 0, kStart));
  EXPECT_EQ(KLSpinsGivenUp(), givenUp + 1);
  // Whatever the other thread's start costs, the look outlasts it.
  std::thread changer([&word] { word.store(1); });
  EXPECT_TRUE(KLSpinWhile(word, 0, 60u * 1000 * 1000));
  changer.join();
  EXPECT_EQ(KLSpinsGivenUp(), givenUp + 1);
}

// Two threads that hand a counter to each other through two auto-reset events: the pattern of
// the window and render threads. Every hand-over arrives, whether a look or a sleep takes it.
TEST(SpinThenSleep, EventHandOversAreNeverLost) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ping, nullptr);
  ASSERT_NE(pong, nullptr);
  constexpr int kRounds = 2000;
  int answered = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping, INFINITE) != WAIT_OBJECT_0) return;
      ++answered;
      SetEvent(pong);
    }
  });
  int rounds = 0;
  for (; rounds < kRounds; ++rounds) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, 60000) != WAIT_OBJECT_0) break;
  }
  other.join();
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(answered, kRounds);
  CloseHandle(ping);
  CloseHandle(pong);
}

// The same through message queues: each thread posts to the other and waits for the answer.
TEST(SpinThenSleep, PostedHandOversAreNeverLost) {
  constexpr UINT kPing = WM_APP + 1, kPong = WM_APP + 2;
  constexpr int kRounds = 2000;
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue
  const DWORD self = GetCurrentThreadId();
  std::atomic<DWORD> otherId{0};
  std::thread other([&] {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    otherId.store(GetCurrentThreadId());
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.message == kPing) PostThreadMessageW(self, kPong, m.wParam, 0);
    }
  });
  while (otherId.load() == 0) std::this_thread::yield();
  int rounds = 0;
  for (; rounds < kRounds; ++rounds) {
    if (!PostThreadMessageW(otherId.load(), kPing, rounds, 0)) break;
    if (GetMessageW(&msg, nullptr, kPong, kPong) <= 0 || msg.wParam != static_cast<WPARAM>(rounds))
      break;
  }
  PostThreadMessageW(otherId.load(), WM_QUIT, 0, 0);
  other.join();
  EXPECT_EQ(rounds, kRounds);
}

// Waits that outlast the bound teach an event's waiters to sleep at once: an idle thread
// takes no look at all, however often it wakes up to find nothing.
TEST(SpinThenSleep, TimedOutEventWaitsTakeNoLook) {
  const kltest::ThreadPin pin(2);
  if (!pin.pinned()) GTEST_SKIP() << "needs two processors";
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const int64_t givenUp = KLSpinsGivenUp();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WaitForSingleObject(event, 5), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(KLSpinsGivenUp(), givenUp);
  CloseHandle(event);
}

}  // namespace
