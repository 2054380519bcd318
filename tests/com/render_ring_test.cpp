// The render thread and its ring: commands carried out in order, a full ring that makes the
// pusher wait instead of overwriting or dropping, cancellation of idle, queued and running jobs
// (the engine held inside a load by the document lock), stopping with commands pending, and one
// WM_KLV_NOTIFY per render command.
#include <thread>

#include "tests/com/viewer_test_support.h"

namespace kltest {
namespace {

// A document of one small page, tiles of it, and a render thread reporting to a test window.
class RingTest : public ::testing::Test {
 protected:
  RingTest() : doc(PagesPdf({{"40", "30", "0 g 0 0 20 30 re f"}})) {}
  void SetUp() override {
    ASSERT_TRUE(doc.IsReady());
    ASSERT_TRUE(ring.StartThread(viewer.window));
  }
  void TearDown() override { ring.Destroy(); }

  CKLVRenderJob* NewJob(int x = 0, int width = 40) {
    return new CKLVRenderJob(x, 0, width, 30, 30, 0, CKLFixed::kOne, doc.Doc());
  }
  // Blocks until the thread has taken every command and is inside the one it took last.
  void WaitUntilTaken() {
    while (ring.Pending() != 0) std::this_thread::yield();
  }
  // Blocks until, past that, the thread sleeps on a lock held here: glibc marks a mutex that has
  // a sleeping waiter with 2 in its lock word.
  void WaitUntilBlockedOn(CRITICAL_SECTION* lock) {
    WaitUntilTaken();
    while (__atomic_load_n(&lock->mutex.__data.__lock, __ATOMIC_ACQUIRE) < 2) std::this_thread::yield();
  }

  TestViewer viewer;
  LoadedDoc doc;
  CKLVRenderRing ring;
};

TEST_F(RingTest, RenderedJobHoldsItsPageUntilFreed) {
  CKLVRenderJob* job = NewJob(20, 20);
  CKLVRenderJob::Queue(&ring, job);
  // Queued, or already rendered by the thread: never idle again.
  EXPECT_NE(job->state.load(), CKLVRenderJob::kIdle);
  CKLVRenderJob::Queue(&ring, job);  // queued once in its life
  ASSERT_TRUE(viewer.WaitForNotifications(1));
  EXPECT_EQ(viewer.notified[0], reinterpret_cast<LPARAM>(job));
  EXPECT_EQ(job->state.load(), CKLVRenderJob::kRendered);
  EXPECT_EQ(job->cancel, CKLVRenderJob::kCancelDone);
  ASSERT_NE(job->bitmap.load(), nullptr);
  // The tile starts at x 20: the page's black band (x 0..20) is left of it; all white.
  const CKLBmp32* pixels = job->bitmap.load();
  EXPECT_EQ(pixels->width, 20);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(pixels->Row(5))[3], 0xFFFFFFFFu);
  EXPECT_EQ(doc.HeldReferences(0), 1);

  CKLVRenderJob* copy = CKLVRenderJob::Cancel(&ring, job);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->x, 20);
  EXPECT_EQ(copy->width, 20);
  EXPECT_EQ(copy->state.load(), CKLVRenderJob::kIdle);
  EXPECT_EQ(copy->bitmap.load(), nullptr);
  ring.StopThread();
  EXPECT_EQ(doc.HeldReferences(0), 0);
  CKLVRenderJob::Free(copy);
}

// The thread keeps the bitmap of a tile it freed for the next tile of that size, which must not
// show what the first one held: the black left half, then the white right half of the page.
TEST_F(RingTest, ATileInTheBitmapOfAFreedOneShowsOnlyItsOwnPixels) {
  CKLVRenderJob* black = NewJob(0, 20);
  CKLVRenderJob::Queue(&ring, black);
  ASSERT_TRUE(viewer.WaitForNotifications(1));
  ASSERT_NE(black->bitmap.load(), nullptr);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(black->bitmap.load()->Row(5))[3], 0xFF000000u);
  CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, black));
  CKLVRenderJob* white = NewJob(20, 20);
  CKLVRenderJob::Queue(&ring, white);
  ASSERT_TRUE(viewer.WaitForNotifications(2));
  const CKLBmp32* pixels = white->bitmap.load();
  ASSERT_NE(pixels, nullptr);
  int notWhite = 0;
  for (int32_t y = 0; y < pixels->height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(pixels->Row(y));
    for (int32_t x = 0; x < pixels->width; ++x) notWhite += row[x] != 0xFFFFFFFFu;
  }
  EXPECT_EQ(notWhite, 0);
  CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, white));
  ring.StopThread();
  EXPECT_EQ(doc.HeldReferences(0), 0);
}

TEST_F(RingTest, AJobWithoutABitmapStaysQueuedButCountsAsRun) {
  // A tile far beyond what a bitmap may hold: its pixels cannot be had.
  constexpr int32_t kHuge = 1 << 20;
  CKLVRenderJob* job = new CKLVRenderJob(0, 0, kHuge, kHuge, kHuge, 0, CKLFixed::kOne, doc.Doc());
  CKLVRenderJob::Queue(&ring, job);
  ASSERT_TRUE(viewer.WaitForNotifications(1));
  EXPECT_EQ(job->state.load(), CKLVRenderJob::kQueued) << "its tile stays white";
  EXPECT_EQ(job->bitmap.load(), nullptr);
  EXPECT_TRUE(job->ran.load()) << "nobody waits for it";
  CKLVRenderJob* copy = CKLVRenderJob::Cancel(&ring, job);
  ASSERT_NE(copy, nullptr);
  ring.StopThread();
  CKLVRenderJob::Free(copy);
}

TEST_F(RingTest, CancellingAnIdleJobPostsNothing) {
  CKLVRenderJob* job = NewJob();
  EnterCriticalSection(&doc.Doc()->lock);  // a command taken now would block, not vanish
  EXPECT_EQ(CKLVRenderJob::Cancel(&ring, job), nullptr);
  EXPECT_EQ(ring.Pending(), 0);
  EXPECT_EQ(job->state.load(), CKLVRenderJob::kIdle);
  LeaveCriticalSection(&doc.Doc()->lock);
  CKLVRenderJob::Free(job);
  EXPECT_EQ(CKLVRenderJob::Cancel(&ring, nullptr), nullptr);
}

TEST_F(RingTest, CommandsRunInOrderAndAFullRingMakesThePusherWait) {
  CRITICAL_SECTION* lock = &doc.Doc()->lock;
  EnterCriticalSection(lock);
  // The thread takes the first job and blocks in the engine on the document lock.
  std::vector<CKLVRenderJob*> jobs{NewJob()};
  CKLVRenderJob::Queue(&ring, jobs[0]);
  WaitUntilTaken();
  // 4095 more fill the ring.
  for (int i = 0; i < CKLVRenderRing::kEntries - 1; ++i) {
    jobs.push_back(NewJob());
    CKLVRenderJob::Queue(&ring, jobs.back());
  }
  EXPECT_EQ(ring.Pending(), CKLVRenderRing::kEntries - 1);
  // One more: its pusher waits for room rather than overwriting the oldest command.
  jobs.push_back(NewJob());
  std::thread pusher([&] { CKLVRenderJob::Queue(&ring, jobs.back()); });
  while (ring.WaitingPushers() == 0) std::this_thread::yield();
  EXPECT_EQ(ring.Pending(), CKLVRenderRing::kEntries - 1);
  LeaveCriticalSection(lock);
  pusher.join();

  ASSERT_TRUE(viewer.WaitForNotifications(jobs.size()));
  ASSERT_EQ(viewer.notified.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_EQ(viewer.notified[i], reinterpret_cast<LPARAM>(jobs[i])) << i;
    EXPECT_EQ(jobs[i]->state.load(), CKLVRenderJob::kRendered);
  }
  EXPECT_EQ(doc.HeldReferences(0), static_cast<int>(jobs.size()));
  // Freeing them all goes through the full ring the same way.
  for (CKLVRenderJob* job : jobs) CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, job));
  ring.StopThread();
  EXPECT_EQ(doc.HeldReferences(0), 0);
}

// A scroll through short pages: each tile queued only once the last one was notified, so that
// the window and render threads hand over to each other at every tile, the waits ending now in
// a look, now in a sleep. Every tile is rendered and notified once, in order.
TEST_F(RingTest, TilesHandedOverOneAtATimeAreEachRenderedAndNotified) {
  constexpr int kTiles = 300;
  std::vector<CKLVRenderJob*> jobs;
  for (int i = 0; i < kTiles; ++i) {
    jobs.push_back(NewJob(i % 2 == 0 ? 0 : 20, 20));
    CKLVRenderJob::Queue(&ring, jobs.back());
    ASSERT_TRUE(viewer.WaitForNotifications(jobs.size())) << i;
    ASSERT_EQ(viewer.notified.back(), reinterpret_cast<LPARAM>(jobs.back())) << i;
    ASSERT_EQ(jobs.back()->state.load(), CKLVRenderJob::kRendered) << i;
  }
  EXPECT_EQ(viewer.notified.size(), jobs.size());
  for (CKLVRenderJob* job : jobs) CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, job));
  ring.StopThread();
  EXPECT_EQ(doc.HeldReferences(0), 0);
}

TEST_F(RingTest, CancelledQueuedJobIsSkippedAndFreedByTheThread) {
  CRITICAL_SECTION* lock = &doc.Doc()->lock;
  EnterCriticalSection(lock);
  CKLVRenderJob* running = NewJob();
  CKLVRenderJob::Queue(&ring, running);
  WaitUntilTaken();
  CKLVRenderJob* waiting = NewJob();
  CKLVRenderJob::Queue(&ring, waiting);
  CKLVRenderJob* copy = CKLVRenderJob::Cancel(&ring, waiting);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ring.Pending(), 2);  // its render command, then its free command
  LeaveCriticalSection(lock);

  ASSERT_TRUE(viewer.WaitForNotifications(2));
  // Notified for the skipped render too, with the same pointer.
  EXPECT_EQ(viewer.notified[1], reinterpret_cast<LPARAM>(waiting));
  EXPECT_EQ(running->state.load(), CKLVRenderJob::kRendered);
  EXPECT_EQ(doc.HeldReferences(0), 1);  // the running job only
  CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, running));
  ring.StopThread();
  EXPECT_EQ(doc.HeldReferences(0), 0);
  CKLVRenderJob::Free(copy);
}

TEST_F(RingTest, JobCancelledInsideTheEngineStopsAndLetsGoOfItsPage) {
  CRITICAL_SECTION* lock = &doc.Doc()->lock;
  EnterCriticalSection(lock);
  CKLVRenderJob* job = NewJob();
  CKLVRenderJob::Queue(&ring, job);
  WaitUntilBlockedOn(lock);  // the thread is inside the engine, waiting for the lock
  CKLVRenderJob* copy = CKLVRenderJob::Cancel(&ring, job);
  ASSERT_NE(copy, nullptr);
  // The thread cannot have freed the job yet: it is held on the lock before its free command.
  EXPECT_EQ(job->cancel, CKLVRenderJob::kCancelStop);
  EXPECT_EQ(job->state.load(), CKLVRenderJob::kCancelled);
  LeaveCriticalSection(lock);

  ASSERT_TRUE(viewer.WaitForNotifications(1));
  ring.StopThread();
  // The stopped load gave the page back; the bitmap went with the job (leak-checked).
  EXPECT_EQ(doc.HeldReferences(0), 0);
  CKLVRenderJob::Free(copy);
}

TEST_F(RingTest, StopCarriesOutPendingCommandsAndReturns) {
  CRITICAL_SECTION* lock = &doc.Doc()->lock;
  EnterCriticalSection(lock);
  CKLVRenderJob* first = NewJob();
  CKLVRenderJob::Queue(&ring, first);
  WaitUntilTaken();
  std::vector<CKLVRenderJob*> live, cancelled;
  for (int i = 0; i < 20; ++i) {
    CKLVRenderJob* job = NewJob();
    CKLVRenderJob::Queue(&ring, job);
    (i % 2 ? live : cancelled).push_back(job);
  }
  for (CKLVRenderJob* job : cancelled) CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, job));
  LeaveCriticalSection(lock);
  ring.StopThread();

  // Live jobs were rendered before the quit; one notification per render command, in order.
  KLPumpMessages();
  EXPECT_EQ(viewer.notified.size(), 21u);
  for (CKLVRenderJob* job : live) EXPECT_EQ(job->state.load(), CKLVRenderJob::kRendered);
  EXPECT_EQ(doc.HeldReferences(0), 1 + static_cast<int>(live.size()));
  // A stopped ring frees what it is handed at its next stop.
  live.push_back(first);
  for (CKLVRenderJob* job : live) CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, job));
  ring.StopThread();
  EXPECT_EQ(doc.HeldReferences(0), 0);
}

TEST(RenderRing, WithoutAThreadAFullRingFreesAtOnce) {
  LoadedDoc doc(PagesPdf({{"40", "30", ""}}));
  CKLVRenderRing ring;
  std::vector<CKLVRenderJob*> jobs;
  for (int i = 0; i < CKLVRenderRing::kEntries; ++i) {
    jobs.push_back(new CKLVRenderJob(0, 0, 4, 4, 4, 0, CKLFixed::kOne, doc.Doc()));
    CKLVRenderJob::Queue(&ring, jobs.back());
  }
  // The last render command found no room and no thread: dropped, its job still queued.
  EXPECT_EQ(ring.Pending(), CKLVRenderRing::kEntries - 1);
  for (CKLVRenderJob* job : jobs) {
    EXPECT_EQ(job->state.load(), CKLVRenderJob::kQueued);
    CKLVRenderJob::Free(CKLVRenderJob::Cancel(&ring, job));
  }
  // Every free found the ring full and no thread, and was done at once (leak-checked); the
  // stale render commands go at the stop without being read.
  ring.Destroy();
  EXPECT_EQ(ring.Pending(), 0);
}

TEST(RenderRing, KernelCallsThatKeepFailingGiveUp) {
  // A handle that never works: each call fails after its bounded tries instead of looping.
  EXPECT_FALSE(KLVWaitRetried(nullptr));
  EXPECT_FALSE(KLVSetEventRetried(nullptr));
  EXPECT_FALSE(KLVCloseHandleRetried(nullptr));
  HANDLE event = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
  EXPECT_TRUE(KLVSetEventRetried(event));
  EXPECT_TRUE(KLVWaitRetried(event));
  EXPECT_TRUE(KLVCloseHandleRetried(event));
}

}  // namespace
}  // namespace kltest
