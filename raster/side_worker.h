// A thread kept beside a drawing thread, that runs one job at a time for it: an image's mask
// decoded while its samples decode, the second side of a long subpath. It is made on the drawing
// thread's first such job and reused until that thread ends, so a page of many masked images
// starts one thread, not one per image; and only where another processor can run it beside the
// drawing thread, since on one processor the two would only take turns.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "raster/thread_task.h"

class CKLSideWorker {
 public:
  // The calling thread's worker, made on first use; null when the thread may run on one
  // processor only or no worker can be made.
  static CKLSideWorker* ForThisThread();
  // Workers made so far in the process.
  static int64_t Made();

  CKLSideWorker(const CKLSideWorker&) = delete;
  CKLSideWorker& operator=(const CKLSideWorker&) = delete;
  // Stops the thread and waits for it (in the process that made it).
  ~CKLSideWorker();

  // Hands function(argument) to the worker; false when it is busy with a job or cannot be
  // woken: the caller then does the work itself.
  bool Start(void (*function)(void*), void* argument);
  // Waits for the job handed over to end; nothing when none is out.
  void Join();

 private:
  CKLSideWorker() = default;
  bool Launch();
  static void Main(void* worker);

  DWORD process_ = 0;      // a child made by fork has no copy of the thread
  HANDLE go_ = nullptr;    // auto-reset: a job, or the stop, waits
  HANDLE done_ = nullptr;  // auto-reset: the job handed over has ended
  CKLThreadTask thread_;
  void (*function_)(void*) = nullptr;  // null with go_: stop
  void* argument_ = nullptr;
  bool busy_ = false;  // the owner's: a job is out
};

// One job for the calling thread's side worker, joined at the latest when the record goes:
// Start hands it over, else the caller runs it itself.
struct CKLSideTask {
  void (*function)(void* argument);
  void* argument;
  CKLSideWorker* worker = nullptr;  // while the job is out

  CKLSideTask(void (*fn)(void*), void* arg) : function(fn), argument(arg) {}
  ~CKLSideTask() { Join(); }
  CKLSideTask(const CKLSideTask&) = delete;
  CKLSideTask& operator=(const CKLSideTask&) = delete;

  // False when no worker took the job: it is not done then.
  bool Start();
  void Join();
};
