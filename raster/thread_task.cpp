/*
 * Runs work on short-lived threads and splits row ranges among them. A task hands its own address
 * to the new thread, whose trampoline calls the task's function; a band job adapts that
 * one-argument call to the band function's row range. Job and task records live on the splitting
 * call's stack, so it joins before returning.
 */
#include "raster/thread_task.h"

int32_t g_KLWorkerCount = 2;

DWORD WINAPI ThreadTrampoline(LPVOID task) {
  auto* t = static_cast<CKLThreadTask*>(task);
  t->function(t->argument);
  return 0;
}

bool CKLThreadTask::Start() {
  Join();
  thread = CreateThread(nullptr, 0, ThreadTrampoline, this, 0, nullptr);
  return thread != nullptr;
}

void CKLThreadTask::Join() {
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}

int BitmapWorkerCount(int width, int height) {
  if (height <= 4 || g_KLWorkerCount <= 2 || width <= 0) return 0;
  const int64_t area = int64_t{width} * height;
  if (area <= 490000) return 0;
  if (area <= 980000) return 1;
  if (area <= 1470000) return 2;
  return 3;
}

namespace {

struct BandJob {
  KLBandFn band;
  void* context;
  int firstRow;
  int rowCount;
};

void RunBandJob(void* argument) {
  const auto* job = static_cast<const BandJob*>(argument);
  job->band(job->context, job->firstRow, job->rowCount);
}

}  // namespace

void KLRunBands(int rows, int extraWorkers, KLBandFn band, void* context) {
  if (rows <= 0) return;
  constexpr int kMaxExtraWorkers = 3;
  int workers = extraWorkers < 0 ? 0 : (extraWorkers > kMaxExtraWorkers ? kMaxExtraWorkers : extraWorkers);
  const int bandRows = rows / (workers + 1);
  // With 2 rows and 3 workers each band would get 0 rows, so the caller runs both.
  if (bandRows == 0) workers = 0;
  BandJob jobs[kMaxExtraWorkers];
  CKLThreadTask tasks[kMaxExtraWorkers];
  for (int i = 0; i < workers; ++i) {
    jobs[i] = BandJob{band, context, i * bandRows, bandRows};
    tasks[i].function = RunBandJob;
    tasks[i].argument = &jobs[i];
    if (!tasks[i].Start()) RunBandJob(&jobs[i]);
  }
  // For 10 rows and 3 workers, bands start at 0, 2 and 4; the caller takes rows 6 to 9.
  band(context, workers * bandRows, rows - workers * bandRows);
  for (int i = 0; i < workers; ++i) tasks[i].Join();
}
