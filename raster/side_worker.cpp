#include "raster/side_worker.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

std::atomic<int64_t> g_workersMade{0};
thread_local std::unique_ptr<CKLSideWorker> t_worker;

HANDLE NewEvent() { return CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE); }

// The owner's record lives in its stack frame until the wait: a wait that fails is tried again.
void WaitFor(HANDLE event) {
  while (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) {
  }
}

}  // namespace

CKLSideWorker* CKLSideWorker::ForThisThread() {
  if (KLProcessorCount() < 2) return nullptr;
  // In a child made by fork the parent's worker is a record without its thread: left as it is.
  if (t_worker && t_worker->process_ != GetCurrentProcessId()) static_cast<void>(t_worker.release());
  if (!t_worker) {
    std::unique_ptr<CKLSideWorker> worker(new (std::nothrow) CKLSideWorker);
    if (!worker || !worker->Launch()) return nullptr;
    t_worker = std::move(worker);
    g_workersMade.fetch_add(1, std::memory_order_relaxed);
  }
  return t_worker.get();
}

int64_t CKLSideWorker::Made() { return g_workersMade.load(std::memory_order_relaxed); }

bool CKLSideWorker::Launch() {
  process_ = GetCurrentProcessId();
  go_ = NewEvent();
  done_ = NewEvent();
  if (!go_ || !done_) return false;
  thread_.function = Main;
  thread_.argument = this;
  return thread_.Start();
}

CKLSideWorker::~CKLSideWorker() {
  if (process_ != GetCurrentProcessId()) {
    thread_.thread = nullptr;  // the parent's thread: nothing here to stop or wait for
    return;
  }
  Join();
  if (thread_.thread) {
    function_ = nullptr;
    while (!SetEvent(go_)) {
    }
    thread_.Join();
  }
  if (go_) CloseHandle(go_);
  if (done_) CloseHandle(done_);
}

void CKLSideWorker::Main(void* worker) {
  auto* w = static_cast<CKLSideWorker*>(worker);
  for (;;) {
    WaitFor(w->go_);
    if (!w->function_) return;
    w->function_(w->argument_);
    while (!SetEvent(w->done_)) {
    }
  }
}

bool CKLSideWorker::Start(void (*function)(void*), void* argument) {
  if (busy_ || !function) return false;
  function_ = function;
  argument_ = argument;
  busy_ = SetEvent(go_) != FALSE;
  return busy_;
}

void CKLSideWorker::Join() {
  if (!busy_) return;
  WaitFor(done_);
  busy_ = false;
}

bool CKLSideTask::Start() {
  Join();
  CKLSideWorker* w = CKLSideWorker::ForThisThread();
  if (!w || !w->Start(function, argument)) return false;
  worker = w;
  return true;
}

void CKLSideTask::Join() {
  if (!worker) return;
  worker->Join();
  worker = nullptr;
}
