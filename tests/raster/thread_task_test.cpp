/*
 * Checks that a task record runs its function on a thread of its own, and that Join, the
 * destructor and a second Start each wait for that thread. The work doubles row numbers into an
 * array owned by the test, so the array and the band must outlive the join. An event can hold the
 * work back until the test lets it go.
 */
#include "raster/thread_task.h"

#include <atomic>

#include <gtest/gtest.h>

namespace {

struct Band {
  int first = 0;
  int count = 0;
  int* rows = nullptr;
  HANDLE release = nullptr;  // when set, the work waits for it
};

void FillBand(void* arg) {
  auto* band = static_cast<Band*>(arg);
  if (band->release != nullptr) WaitForSingleObject(band->release, INFINITE);
  // Row 0 gets 0, the value it already had, so only later rows show that the work ran.
  for (int i = band->first; i < band->first + band->count; ++i) band->rows[i] = i * 2;
}

TEST(ThreadTask, WorkerSettingHoldsTwo) { EXPECT_EQ(g_KLWorkerCount, 2); }

TEST(ThreadTask, BandsRunOnWorkersAndJoinTwiceIsHarmless) {
  int rows[300] = {};
  Band bands[3];
  CKLThreadTask tasks[3];
  for (int w = 0; w < 3; ++w) {
    bands[w] = Band{w * 100, 100, rows, nullptr};
    tasks[w].function = FillBand;
    tasks[w].argument = &bands[w];
    ASSERT_TRUE(tasks[w].Start());
    EXPECT_NE(tasks[w].thread, nullptr);
  }
  for (CKLThreadTask& t : tasks) {
    t.Join();
    EXPECT_EQ(t.thread, nullptr);
    t.Join();
  }
  for (int i = 0; i < 300; ++i) ASSERT_EQ(rows[i], i * 2);
}

TEST(ThreadTask, JoinWaitsForTheWork) {
  int rows[4] = {};
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Band band{0, 4, rows, release};
  CKLThreadTask task(FillBand, &band);
  ASSERT_TRUE(task.Start());
  // The event is not set yet, so the thread cannot have ended, and reading rows[3] before SetEvent
  // does not race with the work.
  EXPECT_EQ(WaitForSingleObject(task.thread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(rows[3], 0);
  SetEvent(release);
  task.Join();
  EXPECT_EQ(rows[3], 6);
  CloseHandle(release);
}

TEST(ThreadTask, RecordGoingOutOfScopeJoins) {
  int rows[2] = {};
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Band band{0, 2, rows, release};
  {
    CKLThreadTask task(FillBand, &band);
    ASSERT_TRUE(task.Start());
    // This must come before the scope ends: the destructor joins, and the work would otherwise
    // wait forever.
    SetEvent(release);
  }
  EXPECT_EQ(rows[1], 2);
  CloseHandle(release);
}

TEST(ThreadTask, NeverStartedTaskJoinsAsNothing) {
  CKLThreadTask task;
  task.Join();
  task.Join();
  EXPECT_EQ(task.thread, nullptr);
}

TEST(ThreadTask, RestartJoinsThePreviousThreadFirst) {
  int rows[2] = {};
  Band band{0, 2, rows, nullptr};
  CKLThreadTask task(FillBand, &band);
  ASSERT_TRUE(task.Start());
  // Joining the first run keeps two threads from writing the same rows at once.
  ASSERT_TRUE(task.Start());
  task.Join();
  EXPECT_EQ(rows[1], 2);
}

void CountCall(void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

TEST(ThreadTask, TrampolineCallsTheFunctionOnceAndReturnsZero) {
  std::atomic<int> calls{0};
  CKLThreadTask task(CountCall, &calls);
  // Called directly, it runs on this thread, so no handle is set.
  EXPECT_EQ(ThreadTrampoline(&task), 0u);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(task.thread, nullptr);
}

}  // namespace
