// A fixed set of worker threads fed one job at a time (the JPEG 2000 decoder's parallel jobs).
// Each worker waits on its own events; a stack of free workers, guarded by a critical section,
// says who takes the next job. Every job gets its worker's thread-local store.
//
// Event operations are retried a few times; one that keeps failing ends the pool's use of its
// workers: from then on jobs run on the submitting thread, and waiting and destruction give up
// on a worker they can no longer reach instead of waiting forever for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/array.h"
#include "platform/kernel.h"
#include "raster/thread_task.h"

// Values a job keeps per worker thread, by key; each value's free function runs when the
// worker (or the pool, for jobs run on the submitting thread) ends.
struct CKLThreadLocalStore {
  struct Entry {
    void* key;
    void* value;
    void (*freeValue)(void* value);
  };

  CKLThreadLocalStore() = default;
  ~CKLThreadLocalStore() { FreeAll(); }
  CKLThreadLocalStore(const CKLThreadLocalStore&) = delete;
  CKLThreadLocalStore& operator=(const CKLThreadLocalStore&) = delete;

  // Null when the key holds nothing.
  void* Get(const void* key) const;
  // Replaces the key's value (freeing the old one with its free function when it differs) or
  // adds it. False when it cannot be added: the value is then not kept, and not freed.
  bool Set(void* key, void* value, void (*freeValue)(void* value));
  // Runs the free function of every value, then forgets them all.
  void FreeAll();

  CKLArray<Entry> entries;
};

using KLThreadJobFn = void (*)(void* data, CKLThreadLocalStore* store);

struct CKLThreadPool;

// Four auto-reset events and the thread of one worker.
struct CKLThreadPoolSignals {
  HANDLE go = nullptr;                // a job or a command waits for the worker
  HANDLE ready = nullptr;             // the worker is at its wait point
  HANDLE startedOrStopped = nullptr;  // the worker has started, or has ended
  HANDLE acknowledged = nullptr;      // the worker answered a wait-all command
  CKLThreadTask task;                 // runs CKLThreadPool::WorkerMain with the worker record
};

struct CKLThreadPoolWorker {
  CKLThreadPool* pool = nullptr;
  CKLThreadPoolSignals* signals = nullptr;
  KLThreadJobFn function = nullptr;  // the job, or null for a command
  void* data = nullptr;              // job data; for a command null (stop) or not (wait-all)
  int32_t index = 0;
  bool startFailed = false;          // the worker could not make its store and ended at once
  std::atomic<bool> busy{false};     // a job was handed over and has not finished
};

struct CKLThreadPoolControl {
  CRITICAL_SECTION lock;
  bool lockMade = false;
  HANDLE freeWorker = nullptr;  // auto-reset; signalled when a worker becomes free
  int32_t count = 0;
  int32_t freeCount = 0;        // the top of the free-worker stack
  int32_t* freeStack = nullptr;
};

struct CKLThreadPool {
  CKLThreadPoolWorker* workers = nullptr;
  int32_t count = 0;                       // workers whose threads run
  CKLThreadPoolControl* control = nullptr; // null for a pool without workers
  CKLThreadLocalStore* ownStore = nullptr; // for jobs run on the submitting thread
  std::atomic<bool> broken{false};         // an event operation kept failing

  // A pool of `count` workers, each started and at its wait point on return; a count of 0 or
  // less gives a pool without workers, whose jobs run on the submitting thread. Null when
  // memory, an event or a thread is missing (nothing is left behind).
  static CKLThreadPool* Create(int32_t count);

  // Hands the job to the next free worker, waiting for one when all are busy; without workers
  // (or once the pool is broken) runs it on the calling thread. Returns 1 once the job is
  // handed over or done, 0 for a null pool. Called from one thread at a time.
  static int Submit(CKLThreadPool* pool, KLThreadJobFn function, void* data);

  // Returns when every job handed over so far has finished.
  static void WaitAll(CKLThreadPool* pool);

  // Stops every worker, runs the free functions of every thread-local value and frees the pool.
  // A null pool is ignored.
  static void Destroy(CKLThreadPool* pool);

  // Thread body of a worker; the argument is its CKLThreadPoolWorker.
  static void WorkerMain(void* worker);
};
