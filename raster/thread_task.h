// Band workers: one job run on a thread of its own, joined by the starter.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

// The worker setting. Band operations start extra threads only when it is 3 or more; it holds
// 2, so they run on the calling thread.
extern int32_t g_KLWorkerCount;

// The thread entry for every CKLThreadTask: runs the task's function with its argument.
DWORD WINAPI ThreadTrampoline(LPVOID task);

// The record must stay where it is until the thread is joined; the destructor joins, so no
// worker outlives its record.
struct CKLThreadTask {
  void (*function)(void* argument) = nullptr;
  void* argument = nullptr;
  HANDLE thread = nullptr;  // null: no thread runs

  CKLThreadTask() = default;
  CKLThreadTask(void (*fn)(void*), void* arg) : function(fn), argument(arg) {}
  ~CKLThreadTask() { Join(); }
  CKLThreadTask(const CKLThreadTask&) = delete;
  CKLThreadTask& operator=(const CKLThreadTask&) = delete;

  // Runs function(argument) on a new thread. A thread still held from an earlier start is
  // joined first. False when no thread could be started: the work is then not done.
  bool Start();

  // Waits without time-out for the thread, closes its handle and clears it; does nothing
  // when no thread is held, so joining twice is harmless.
  void Join();
};
