#include "raster/thread_pool.h"

#include <new>

namespace {

// An event operation that fails this many times in a row is taken as lasting.
constexpr int kEventAttempts = 8;
constexpr DWORD kEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;
// How long a broken pool waits for a worker to answer before giving up on it.
constexpr DWORD kBrokenWaitMs = 2000;

bool Signal(HANDLE event) {
  for (int i = 0; i < kEventAttempts; ++i) {
    if (SetEvent(event)) return true;
  }
  return false;
}

bool Await(HANDLE event) {
  for (int i = 0; i < kEventAttempts; ++i) {
    if (WaitForSingleObjectEx(event, INFINITE, FALSE) == WAIT_OBJECT_0) return true;
  }
  return false;
}

bool ThreadEnded(const CKLThreadTask& task) {
  return task.thread == nullptr || WaitForSingleObject(task.thread, 0) == WAIT_OBJECT_0;
}

// Waits for an event that a worker signals. False when the worker's thread has ended without
// signalling it, when the event fails, or after `patienceMs` (INFINITE: no limit).
bool AwaitWorker(HANDLE event, const CKLThreadTask& task, DWORD patienceMs = INFINITE) {
  constexpr DWORD kStep = 50;
  int failures = 0;
  for (DWORD waited = 0; patienceMs == INFINITE || waited < patienceMs;) {
    const DWORD r = WaitForSingleObjectEx(event, kStep, FALSE);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_TIMEOUT) {
      if (++failures >= kEventAttempts) return false;
      continue;
    }
    waited += kStep;
    if (ThreadEnded(task)) return WaitForSingleObjectEx(event, 0, FALSE) == WAIT_OBJECT_0;
  }
  return false;
}

HANDLE NewEvent() { return CreateEventExW(nullptr, nullptr, 0, kEventAccess); }

void CloseEvent(HANDLE& event) {
  if (event != nullptr) CloseHandle(event);
  event = nullptr;
}

// Joins the worker's thread, if any, closes its events and frees the block.
void WorkerStop(CKLThreadPoolWorker& worker) {
  CKLThreadPoolSignals* s = worker.signals;
  if (s == nullptr) return;
  s->task.Join();
  CloseEvent(s->go);
  CloseEvent(s->ready);
  CloseEvent(s->startedOrStopped);
  CloseEvent(s->acknowledged);
  delete s;
  worker.signals = nullptr;
}

void MarkBroken(CKLThreadPool* pool) {
  pool->broken.store(true, std::memory_order_release);
  // A submitter waiting for a free worker looks again and finds the pool broken.
  if (pool->control != nullptr) SetEvent(pool->control->freeWorker);
}

void PushFree(CKLThreadPool* pool, int32_t index) {
  CKLThreadPoolControl* c = pool->control;
  EnterCriticalSection(&c->lock);
  const bool wasEmpty = c->freeCount == 0;
  c->freeStack[c->freeCount++] = index;
  LeaveCriticalSection(&c->lock);
  if (wasEmpty && !Signal(c->freeWorker)) MarkBroken(pool);
}

// Takes a free worker's index, waiting for one; -1 once the pool is broken.
int32_t PopFree(CKLThreadPool* pool) {
  CKLThreadPoolControl* c = pool->control;
  EnterCriticalSection(&c->lock);
  while (c->freeCount == 0) {
    LeaveCriticalSection(&c->lock);
    if (pool->broken.load(std::memory_order_acquire)) return -1;
    if (!Await(c->freeWorker)) {
      MarkBroken(pool);
      return -1;
    }
    EnterCriticalSection(&c->lock);
  }
  const int32_t index = c->freeStack[--c->freeCount];
  LeaveCriticalSection(&c->lock);
  return index;
}

bool MakeControl(CKLThreadPool* pool, int32_t count) {
  auto* c = new (std::nothrow) CKLThreadPoolControl;
  if (c == nullptr) return false;
  pool->control = c;
  c->lockMade = InitializeCriticalSectionEx(&c->lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO) != FALSE;
  c->freeWorker = NewEvent();
  c->freeStack = new (std::nothrow) int32_t[count];
  if (!c->lockMade || c->freeWorker == nullptr || c->freeStack == nullptr) return false;
  c->count = count;
  for (int32_t i = 0; i < count; ++i) c->freeStack[i] = i;
  c->freeCount = count;
  return true;
}

void FreeControl(CKLThreadPoolControl* c) {
  if (c == nullptr) return;
  delete[] c->freeStack;
  CloseEvent(c->freeWorker);
  if (c->lockMade) DeleteCriticalSection(&c->lock);
  delete c;
}

// Starts worker i and waits until it is at its wait point. False leaves nothing running.
bool StartWorker(CKLThreadPool* pool, int32_t i) {
  CKLThreadPoolWorker& w = pool->workers[i];
  w.pool = pool;
  w.index = i;
  auto* s = new (std::nothrow) CKLThreadPoolSignals;
  if (s == nullptr) return false;
  w.signals = s;
  s->go = NewEvent();
  s->ready = NewEvent();
  s->startedOrStopped = NewEvent();
  s->acknowledged = NewEvent();
  if (s->go == nullptr || s->ready == nullptr || s->startedOrStopped == nullptr || s->acknowledged == nullptr) {
    WorkerStop(w);
    return false;
  }
  s->task.function = CKLThreadPool::WorkerMain;
  s->task.argument = &w;
  if (!s->task.Start() || !AwaitWorker(s->startedOrStopped, s->task) || w.startFailed) {
    WorkerStop(w);
    return false;
  }
  return true;
}

// Delivers the stop command to a worker and joins it. False when the worker could not be
// reached; its records must then outlive the pool's other memory.
bool StopWorker(CKLThreadPoolWorker& w, bool broken) {
  CKLThreadPoolSignals* s = w.signals;
  if (s == nullptr) return true;
  const DWORD patience = broken ? kBrokenWaitMs : INFINITE;
  bool stopped = ThreadEnded(s->task);
  if (!stopped && AwaitWorker(s->ready, s->task, patience)) {
    w.function = nullptr;
    w.data = nullptr;
    stopped = Signal(s->go) && AwaitWorker(s->startedOrStopped, s->task, patience);
  }
  if (!stopped && !ThreadEnded(s->task)) return false;
  WorkerStop(w);
  return true;
}

}  // namespace

void* CKLThreadLocalStore::Get(const void* key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return e.value;
  }
  return nullptr;
}

bool CKLThreadLocalStore::Set(void* key, void* value, void (*freeValue)(void*)) {
  for (Entry& e : entries) {
    if (e.key != key) continue;
    if (e.value != value && e.freeValue != nullptr) e.freeValue(e.value);
    e.value = value;
    e.freeValue = freeValue;
    return true;
  }
  return entries.Append(Entry{key, value, freeValue});
}

void CKLThreadLocalStore::FreeAll() {
  for (Entry& e : entries) {
    if (e.freeValue != nullptr) e.freeValue(e.value);
  }
  entries.Clear();
}

CKLThreadPool* CKLThreadPool::Create(int32_t count) {
  auto* pool = new (std::nothrow) CKLThreadPool;
  if (pool == nullptr) return nullptr;
  pool->ownStore = new (std::nothrow) CKLThreadLocalStore;
  if (pool->ownStore == nullptr) {
    delete pool;
    return nullptr;
  }
  if (count <= 0) return pool;
  pool->workers = new (std::nothrow) CKLThreadPoolWorker[count];
  if (pool->workers == nullptr || !MakeControl(pool, count)) {
    Destroy(pool);
    return nullptr;
  }
  // One after another: each worker is at its wait point before the next starts.
  for (int32_t i = 0; i < count; ++i) {
    if (!StartWorker(pool, i)) {
      Destroy(pool);
      return nullptr;
    }
    pool->count = i + 1;
  }
  return pool;
}

void CKLThreadPool::WorkerMain(void* argument) {
  auto* w = static_cast<CKLThreadPoolWorker*>(argument);
  CKLThreadPool* pool = w->pool;
  CKLThreadPoolSignals* s = w->signals;
  auto* store = new (std::nothrow) CKLThreadLocalStore;
  if (store == nullptr) {
    w->startFailed = true;
    SetEvent(s->startedOrStopped);
    return;
  }
  bool healthy = Signal(s->startedOrStopped);
  while (healthy) {
    if (!Signal(s->ready) || !Await(s->go)) {
      healthy = false;
    } else if (w->function != nullptr) {
      w->function(w->data, store);
      w->function = nullptr;
      w->data = nullptr;
      w->busy.store(false, std::memory_order_release);
      PushFree(pool, w->index);
    } else if (w->data == nullptr) {
      break;  // stop
    } else {
      healthy = Signal(s->acknowledged);  // wait-all
    }
  }
  delete store;  // runs the free functions of the worker's values
  if (!healthy || !Signal(s->startedOrStopped)) MarkBroken(pool);
}

int CKLThreadPool::Submit(CKLThreadPool* pool, KLThreadJobFn function, void* data) {
  if (pool == nullptr) return 0;
  if (pool->count == 0 || pool->broken.load(std::memory_order_acquire)) {
    function(data, pool->ownStore);
    return 1;
  }
  const int32_t index = PopFree(pool);
  if (index < 0) {
    function(data, pool->ownStore);
    return 1;
  }
  CKLThreadPoolWorker& w = pool->workers[index];
  // The worker may still be on its way back from its previous job.
  if (!AwaitWorker(w.signals->ready, w.signals->task)) {
    MarkBroken(pool);
    function(data, pool->ownStore);
    return 1;
  }
  w.function = function;
  w.data = data;
  w.busy.store(true, std::memory_order_release);
  if (!Signal(w.signals->go)) {
    w.function = nullptr;
    w.data = nullptr;
    w.busy.store(false, std::memory_order_release);
    SetEvent(w.signals->ready);  // the worker still waits there
    MarkBroken(pool);
    function(data, pool->ownStore);
  }
  return 1;
}

void CKLThreadPool::WaitAll(CKLThreadPool* pool) {
  if (pool == nullptr || pool->count == 0) return;
  for (int32_t i = 0; i < pool->count && !pool->broken.load(std::memory_order_acquire); ++i) {
    CKLThreadPoolWorker& w = pool->workers[i];
    CKLThreadPoolSignals* s = w.signals;
    if (!AwaitWorker(s->ready, s->task)) {
      MarkBroken(pool);
      break;
    }
    w.function = nullptr;
    w.data = reinterpret_cast<void*>(100);  // wait-all command
    if (!Signal(s->go)) {
      w.data = nullptr;
      SetEvent(s->ready);
      MarkBroken(pool);
      break;
    }
    if (!AwaitWorker(s->acknowledged, s->task)) MarkBroken(pool);
  }
  if (!pool->broken.load(std::memory_order_acquire)) return;
  // The events cannot be trusted: wait for each handed-over job to finish, or for its worker
  // to have ended.
  for (int32_t i = 0; i < pool->count; ++i) {
    CKLThreadPoolWorker& w = pool->workers[i];
    while (w.busy.load(std::memory_order_acquire) && w.signals != nullptr && !ThreadEnded(w.signals->task)) Sleep(1);
  }
}

void CKLThreadPool::Destroy(CKLThreadPool* pool) {
  if (pool == nullptr) return;
  bool abandoned = false;
  for (int32_t i = 0; i < pool->count; ++i) {
    if (!StopWorker(pool->workers[i], pool->broken.load(std::memory_order_acquire))) abandoned = true;
  }
  // A worker that could not be reached may still read its records and the pool: leave them.
  if (abandoned) return;
  delete[] pool->workers;
  FreeControl(pool->control);
  delete pool->ownStore;
  delete pool;
}
