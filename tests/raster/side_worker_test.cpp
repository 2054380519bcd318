// The side worker: one thread per drawing thread, made on the first job and reused for every job
// after it, none where the drawing thread has one processor, a busy worker leaving the next job
// to its caller, and the thread gone with the drawing thread.
#include "raster/side_worker.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/thread_pin.h"

namespace {

struct Job {
  HANDLE release = nullptr;  // when set, the job waits for it
  DWORD thread = 0;
  int runs = 0;
};

void RunJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  if (job->release) WaitForSingleObject(job->release, INFINITE);
  job->thread = GetCurrentThreadId();
  ++job->runs;
}

int ThreadsOfProcess() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Each test's drawing thread is a new thread, whose side worker is its own.
template <typename Body>
void OnNewThread(Body body) {
  std::thread drawing(body);
  drawing.join();
}

TEST(SideWorker, OneWorkerRunsEveryJobOfItsDrawingThread) {
  OnNewThread([] {
    kltest::ThreadPin pin(2);
    if (!pin.pinned()) GTEST_SKIP() << "one processor";
    const int64_t made = CKLSideWorker::Made();
    CKLSideWorker* worker = CKLSideWorker::ForThisThread();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(CKLSideWorker::Made(), made + 1);
    DWORD firstThread = 0;
    for (int i = 0; i < 20; ++i) {
      Job job;
      CKLSideTask task(RunJob, &job);
      ASSERT_TRUE(task.Start());
      task.Join();
      task.Join();
      EXPECT_EQ(job.runs, 1);
      EXPECT_NE(job.thread, GetCurrentThreadId());
      if (i == 0) firstThread = job.thread;
      EXPECT_EQ(job.thread, firstThread) << "the same thread every time";
    }
    EXPECT_EQ(CKLSideWorker::ForThisThread(), worker);
    EXPECT_EQ(CKLSideWorker::Made(), made + 1);
  });
}

TEST(SideWorker, OneProcessorGivesNoSecondThread) {
  OnNewThread([] {
    kltest::ThreadPin pin(1);
    ASSERT_TRUE(pin.pinned());
    const int64_t made = CKLSideWorker::Made();
    const int threads = ThreadsOfProcess();
    EXPECT_EQ(CKLSideWorker::ForThisThread(), nullptr);
    Job job;
    CKLSideTask task(RunJob, &job);
    EXPECT_FALSE(task.Start());
    EXPECT_EQ(job.runs, 0) << "left to the caller";
    EXPECT_EQ(CKLSideWorker::Made(), made);
    EXPECT_EQ(ThreadsOfProcess(), threads);
  });
}

TEST(SideWorker, ABusyWorkerLeavesTheNextJobToItsCaller) {
  OnNewThread([] {
    kltest::ThreadPin pin(2);
    if (!pin.pinned()) GTEST_SKIP() << "one processor";
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Job first{release};
    CKLSideTask out(RunJob, &first);
    ASSERT_TRUE(out.Start());
    Job second;
    CKLSideTask refused(RunJob, &second);
    EXPECT_FALSE(refused.Start());
    EXPECT_EQ(WaitForSingleObject(release, 20), WAIT_TIMEOUT);
    EXPECT_EQ(first.runs, 0) << "still waiting";
    SetEvent(release);
    out.Join();
    EXPECT_EQ(first.runs, 1);
    EXPECT_TRUE(refused.Start()) << "free again";
    refused.Join();
    EXPECT_EQ(second.runs, 1);
    CloseHandle(release);
  });
}

// A child made by fork has no copy of its parent's worker thread: it makes a worker of its own
// instead of handing jobs to a thread that is not there.
TEST(SideWorker, AForkedChildMakesAWorkerOfItsOwn) {
  if (kltest::SanitizerBuild()) GTEST_SKIP() << "fork under the sanitizer's threads";
  OnNewThread([] {
    kltest::ThreadPin pin(2);
    if (!pin.pinned()) GTEST_SKIP() << "one processor";
    CKLSideWorker* parents = CKLSideWorker::ForThisThread();
    ASSERT_NE(parents, nullptr);
    const kltest::ChildResult r = kltest::RunInChild(
        [](FILE* out) {
          Job job;
          CKLSideTask task(RunJob, &job);
          const bool started = task.Start();
          task.Join();
          std::fprintf(out, "%d %d %d", started ? 1 : 0, job.runs, job.thread != GetCurrentThreadId() ? 1 : 0);
        },
        10);
    ASSERT_TRUE(r.finished) << r.out;
    EXPECT_EQ(r.out, "1 1 1");
    Job job;
    CKLSideTask task(RunJob, &job);
    EXPECT_TRUE(task.Start());
    task.Join();
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(CKLSideWorker::ForThisThread(), parents);
  });
}

TEST(SideWorker, TheWorkerEndsWithItsDrawingThread) {
  const int threads = ThreadsOfProcess();
  OnNewThread([] {
    kltest::ThreadPin pin(2);
    if (!pin.pinned()) GTEST_SKIP() << "one processor";
    Job job;
    CKLSideTask task(RunJob, &job);
    ASSERT_TRUE(task.Start());
    // The record going out of scope joins the job.
  });
  // Threads leave the process's list a moment after they were joined.
  for (int i = 0; i < 200 && ThreadsOfProcess() != threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ThreadsOfProcess(), threads);
}

}  // namespace
