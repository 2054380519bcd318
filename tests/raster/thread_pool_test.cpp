/*
 * Tests a worker pool and a row splitter with real threads. Jobs and bands note which thread ran
 * them, and the tests compare that with pthread_self() to tell a worker from the caller. Events
 * hold jobs back so that a test controls which worker is busy. Global counters are reset at the
 * start of the tests that read them. When events or thread starts fail, the work must still get
 * done on the calling thread.
 */
#include "raster/thread_pool.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The pool gets a raw pointer to this record, so it must outlive the job. The plain field thread
// is written before done is stored, so a reader that sees done true may read it.
struct GatedJob {
  HANDLE gate = nullptr;  // manual-reset; the job waits for it when set
  std::atomic<bool> done{false};
  pthread_t thread{};
};

void RunGatedJob(void* data, CKLThreadLocalStore*) {
  auto* job = static_cast<GatedJob*>(data);
  job->thread = pthread_self();
  if (job->gate != nullptr) WaitForSingleObject(job->gate, INFINITE);
  job->done.store(true);
}

TEST(ThreadPool, PoolWithoutWorkersRunsJobsOnTheCallingThread) {
  CKLThreadPool* pool = CKLThreadPool::Create(0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->count, 0);
  EXPECT_EQ(pool->control, nullptr);
  ASSERT_NE(pool->ownStore, nullptr);
  GatedJob job;
  // Without workers Submit runs the job before it returns, so done and thread can be read with no
  // WaitAll first.
  EXPECT_EQ(CKLThreadPool::Submit(pool, RunGatedJob, &job), 1);
  EXPECT_TRUE(job.done.load());
  EXPECT_TRUE(pthread_equal(job.thread, pthread_self()));
  CKLThreadPool::WaitAll(pool);
  CKLThreadPool::Destroy(pool);
  CKLThreadPool::Destroy(nullptr);
  EXPECT_EQ(CKLThreadPool::Submit(nullptr, RunGatedJob, &job), 0);
}

struct ReleaseLater {
  HANDLE gate;
  GatedJob* job;
};

void ReleaseAfterAWhile(void* arg) {
  auto* r = static_cast<ReleaseLater*>(arg);
  // The delay gives the main thread time to block in Submit. A must still be unfinished
  // afterwards, as only the SetEvent below opens its gate.
  Sleep(40);
  EXPECT_FALSE(r->job->done.load());
  SetEvent(r->gate);
}

TEST(ThreadPool, SubmitWaitsForAFreeWorkerAndHandsTheJobToIt) {
  CKLThreadPool* pool = CKLThreadPool::Create(2);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->count, 2);
  HANDLE gateA = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE gateB = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  GatedJob a, b, c;
  a.gate = gateA;
  b.gate = gateB;
  ASSERT_EQ(CKLThreadPool::Submit(pool, RunGatedJob, &a), 1);
  ASSERT_EQ(CKLThreadPool::Submit(pool, RunGatedJob, &b), 1);
  // Both workers are busy: the third job is handed over only after A ends, to A's worker.
  ReleaseLater release{gateA, &a};
  CKLThreadTask releaser(ReleaseAfterAWhile, &release);
  ASSERT_TRUE(releaser.Start());
  ASSERT_EQ(CKLThreadPool::Submit(pool, RunGatedJob, &c), 1);
  // Submit could return only because A finished, so this needs no wait; B's gate is still shut.
  EXPECT_TRUE(a.done.load());
  EXPECT_FALSE(b.done.load());
  releaser.Join();
  // Gate B must open before WaitAll, which would otherwise wait forever for B.
  SetEvent(gateB);
  CKLThreadPool::WaitAll(pool);
  EXPECT_TRUE(b.done.load());
  EXPECT_TRUE(c.done.load());
  EXPECT_TRUE(pthread_equal(c.thread, a.thread));
  EXPECT_FALSE(pthread_equal(a.thread, pthread_self()));
  EXPECT_FALSE(pthread_equal(a.thread, b.thread));
  CKLThreadPool::Destroy(pool);
  CloseHandle(gateA);
  CloseHandle(gateB);
}

TEST(ThreadPool, WaitAllWithoutJobsReturns) {
  CKLThreadPool* pool = CKLThreadPool::Create(3);
  ASSERT_NE(pool, nullptr);
  CKLThreadPool::WaitAll(pool);
  CKLThreadPool::WaitAll(pool);
  CKLThreadPool::Destroy(pool);
}

// Each job keeps a counter per worker thread in the store and counts on it.
std::atomic<int> g_valuesMade{0};
std::atomic<int> g_valuesFreed{0};
std::atomic<int> g_jobsRun{0};
// Only the address serves as a key; the value is never read.
int g_key;

void FreeCounter(void* value) {
  g_valuesFreed.fetch_add(1);
  delete static_cast<int*>(value);
}

void CountInStore(void*, CKLThreadLocalStore* store) {
  auto* counter = static_cast<int*>(store->Get(&g_key));
  if (counter == nullptr) {
    counter = new int(0);
    ASSERT_TRUE(store->Set(&g_key, counter, FreeCounter));
    g_valuesMade.fetch_add(1);
  }
  // A plain int is enough because each worker has its own store; g_jobsRun is shared by the
  // workers and so is atomic.
  ++*counter;
  g_jobsRun.fetch_add(1);
}

TEST(ThreadPool, ManyJobsRunOnceEachAndStoreValuesAreFreedOnceAtDestroy) {
  g_valuesMade = 0;
  g_valuesFreed = 0;
  g_jobsRun = 0;
  CKLThreadPool* pool = CKLThreadPool::Create(3);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(CKLThreadPool::Submit(pool, CountInStore, nullptr), 1);
  CKLThreadPool::WaitAll(pool);
  EXPECT_EQ(g_jobsRun.load(), 2000);
  EXPECT_GE(g_valuesMade.load(), 1);
  EXPECT_LE(g_valuesMade.load(), 3);  // one per worker at most
  // Finishing the jobs must free nothing: the values stay in the workers' stores until Destroy.
  EXPECT_EQ(g_valuesFreed.load(), 0);
  CKLThreadPool::Destroy(pool);
  EXPECT_EQ(g_valuesFreed.load(), g_valuesMade.load());
}

TEST(ThreadPool, StoreReplacesAndFreesValues) {
  g_valuesFreed = 0;
  {
    CKLThreadLocalStore store;
    int key2;
    EXPECT_EQ(store.Get(&g_key), nullptr);
    ASSERT_TRUE(store.Set(&g_key, new int(1), FreeCounter));
    ASSERT_TRUE(store.Set(&key2, new int(2), FreeCounter));
    int* third = new int(3);
    ASSERT_TRUE(store.Set(&g_key, third, FreeCounter));  // the old value goes
    EXPECT_EQ(g_valuesFreed.load(), 1);
    EXPECT_EQ(store.Get(&g_key), third);
    ASSERT_TRUE(store.Set(&g_key, third, FreeCounter));  // the same value stays
    EXPECT_EQ(g_valuesFreed.load(), 1);
  }
  // Replacing freed the 1; leaving the scope frees third and the value under key2, so 1 + 2 = 3.
  EXPECT_EQ(g_valuesFreed.load(), 3);
}

// An event handle that every event operation refuses: the platform checks what a handle
// points at before it uses it.
struct RefusedHandle {
  uint64_t words[16] = {};
};

TEST(ThreadPool, AnEventThatKeepsFailingEndsThePoolsUseOfItsWorkers) {
  CKLThreadPool* pool = CKLThreadPool::Create(1);
  ASSERT_NE(pool, nullptr);
  RefusedHandle refused;
  // The real handle is kept so that it can go back before Destroy, which needs it to stop the
  // worker.
  HANDLE go = pool->workers[0].signals->go;
  pool->workers[0].signals->go = &refused;

  GatedJob first, second;
  EXPECT_EQ(CKLThreadPool::Submit(pool, RunGatedJob, &first), 1);
  EXPECT_TRUE(pool->broken.load());
  // The job was not lost: it ran on the calling thread.
  EXPECT_TRUE(first.done.load());
  EXPECT_TRUE(pthread_equal(first.thread, pthread_self()));
  EXPECT_EQ(CKLThreadPool::Submit(pool, RunGatedJob, &second), 1);
  EXPECT_TRUE(pthread_equal(second.thread, pthread_self()));
  CKLThreadPool::WaitAll(pool);

  pool->workers[0].signals->go = go;
  CKLThreadPool::Destroy(pool);  // the worker is still reachable and is stopped and joined
}

// ---- Bands ----

struct BandRecord {
  // Bands run on several threads at once, so the lock covers all three vectors. hits and threads
  // are indexed by row and must be sized before the run.
  std::mutex lock;
  std::vector<int> hits;
  std::vector<pthread_t> threads;
  std::vector<std::pair<int, int>> bands;
};

void RecordBand(void* context, int firstRow, int rowCount) {
  auto* r = static_cast<BandRecord*>(context);
  std::lock_guard<std::mutex> guard(r->lock);
  r->bands.emplace_back(firstRow, rowCount);
  for (int i = firstRow; i < firstRow + rowCount; ++i) {
    // Counting instead of flagging lets a check for 1 catch both a skipped row (0) and overlapping
    // bands (2).
    ++r->hits[i];
    r->threads[i] = pthread_self();
  }
}

TEST(ThreadTaskBands, RowsSplitIntoDisjointBandsWithTheLastOnTheCaller) {
  // bandRows is the expected height of a worker's band, rows / (workers + 1) with workers capped
  // at 3, or 0 when no worker is used. For 1001 rows and 2 workers it is 1001 / 3 = 333: workers
  // take rows 0 to 665 and the caller the other 335. Nine rows with 7 workers give 9 / 4 = 2,
  // leaving rows 6 to 8 to the caller.
  struct Case {
    int rows, workers, bandRows;
  } cases[] = {{1000, 0, 0}, {1000, 1, 500}, {1001, 2, 333}, {1003, 3, 250}, {2, 3, 0}, {9, 7, 2}};
  for (const Case& c : cases) {
    BandRecord r;
    r.hits.assign(c.rows, 0);
    r.threads.assign(c.rows, pthread_t{});
    KLRunBands(c.rows, c.workers, RecordBand, &r);
    for (int i = 0; i < c.rows; ++i) ASSERT_EQ(r.hits[i], 1) << c.rows << "/" << c.workers << " row " << i;
    const int extra = c.bandRows == 0 ? 0 : (c.workers > 3 ? 3 : c.workers);
    EXPECT_EQ(static_cast<int>(r.bands.size()), extra + 1) << c.rows << "/" << c.workers;
    // The calling thread runs the bottom band, from the last worker band's end.
    EXPECT_TRUE(pthread_equal(r.threads[c.rows - 1], pthread_self()));
    for (int i = 0; i < extra * c.bandRows; ++i) {
      ASSERT_FALSE(pthread_equal(r.threads[i], pthread_self())) << i;
      if (i % c.bandRows != 0) {
        ASSERT_TRUE(pthread_equal(r.threads[i], r.threads[i - 1])) << i;
      }
    }
    if (extra * c.bandRows < c.rows) {
      EXPECT_TRUE(pthread_equal(r.threads[extra * c.bandRows], pthread_self()));
    }
  }
  BandRecord none;
  KLRunBands(0, 2, RecordBand, &none);
  EXPECT_TRUE(none.bands.empty());
}

TEST(ThreadTaskBands, WorkerCountByArea) {
  // The setting is global, so it is put back at the end; the checks are EXPECT rather than ASSERT
  // so that a failure still reaches that line.
  const int saved = g_KLWorkerCount;
  // With the setting at 3 the result steps up past each 490000 pixels: 700 x 700 gives 0, 701 x
  // 700 gives 1, 1000 x 981 gives 2 and 1000 x 1471 gives 3. Height counts too: four rows of
  // 1000000 give 0, five give 3. With the setting at 2 these sizes all expect 0.
  struct Case {
    int width, height, withTwo, withThree;
  } cases[] = {
      {700, 700, 0, 0},  {490000, 1, 0, 0}, {701, 700, 0, 1},    {1000, 980, 0, 1},
      {1000, 981, 0, 2}, {1000, 1470, 0, 2}, {1000, 1471, 0, 3}, {1000000, 4, 0, 0},
      {1000000, 5, 0, 3}, {2000, 1000, 0, 3}, {0, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    g_KLWorkerCount = 2;
    EXPECT_EQ(BitmapWorkerCount(c.width, c.height), c.withTwo) << c.width << "x" << c.height;
    g_KLWorkerCount = 3;
    EXPECT_EQ(BitmapWorkerCount(c.width, c.height), c.withThree) << c.width << "x" << c.height;
  }
  g_KLWorkerCount = saved;
}

// With the address space capped just above what the process uses, no thread stack can be
// mapped, so every thread start fails; the bands must still all be painted.
TEST(ThreadTaskBands, BandsWhoseThreadsCannotStartRunOnTheCaller) {
  if (kltest::SanitizerBuild()) GTEST_SKIP() << "the sanitizer's shadow memory needs address space of its own";
  // The cap is set in a child process so that it cannot starve the other tests; the results come
  // back as text.
  const kltest::ChildResult r = kltest::RunInChild(
      [](FILE* out) {
        auto nothing = [](void*) {};
        BandRecord record;
        record.hits.assign(5000, 0);
        record.threads.assign(5000, pthread_t{});
        // Room for 8 exceeds the 4 bands to come, so recording them does not grow the vector under
        // the cap.
        record.bands.reserve(8);
        // The C library keeps the stacks of finished threads for new ones; threads that wait
        // here hold every kept stack, so under the cap a new thread needs a new mapping.
        std::mutex gate;
        // Locked before the threads start, so that each of them blocks on it.
        gate.lock();
        std::vector<pthread_t> holders(16);
        for (pthread_t& t : holders) {
          pthread_create(&t, nullptr, [](void* m) -> void* {
            static_cast<std::mutex*>(m)->lock();
            static_cast<std::mutex*>(m)->unlock();
            return nullptr;
          }, &gate);
        }
        kltest::CapAddressSpace(1024 * 1024);
        CKLThreadTask probe(nothing, nullptr);
        const bool started = probe.Start();
        probe.Join();
        KLRunBands(5000, 3, RecordBand, &record);
        int once = 0, onCaller = 0;
        for (int i = 0; i < 5000; ++i) {
          once += record.hits[i] == 1;
          onCaller += pthread_equal(record.threads[i], pthread_self()) != 0;
        }
        gate.unlock();
        // The holders use gate by address, so they must be joined before it goes out of scope.
        for (pthread_t t : holders) pthread_join(t, nullptr);
        std::fprintf(out, "%d %d %d %d", started ? 1 : 0, once, onCaller, static_cast<int>(record.bands.size()));
      },
      30);
  ASSERT_TRUE(r.finished) << r.out;
  // The probe did not start, and all 5000 rows were painted once, on the caller, still as 4 bands:
  // three meant for workers and its own.
  EXPECT_EQ(r.out, "0 5000 5000 4");
}

}  // namespace
