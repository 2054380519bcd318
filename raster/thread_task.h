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

// Extra band workers (0..3) for an operation over width x height pixels: none for at most 4
// rows, with the worker setting at 2 or below, or up to 490,000 pixels; then one more per
// further 490,000 pixels, at most 3.
int BitmapWorkerCount(int width, int height);

// One band of a banded operation: rows [firstRow, firstRow + rowCount).
using KLBandFn = void (*)(void* context, int firstRow, int rowCount);

// Runs rows [0, rows) in extraWorkers + 1 disjoint bands: each extra worker (at most 3) takes
// rows / (extraWorkers + 1) rows from the top, in order, on a thread of its own; the calling
// thread runs the remaining rows at the bottom, then joins the workers in order. A band whose
// thread cannot be started runs on the calling thread, so no row is ever left out.
void KLRunBands(int rows, int extraWorkers, KLBandFn band, void* context);
