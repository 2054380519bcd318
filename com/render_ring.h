// CKLVRenderRing: the commands the window thread posts to a layout's render thread, a ring of
// 4096 entries guarded by a critical section, and the thread that carries them out in order.
// An auto-reset wake event is set when a command lands in an empty ring; at most 4095 commands
// are pending, and a push that finds the ring full waits on the space event, which the thread
// sets after each take while a pusher waits. The thread never waits on the window thread, so
// that wait always ends. Every wait, SetEvent and CloseHandle is retried a bounded number of
// times; a failure after that is final.
#pragma once

#include <cstdint>

#include "com/render_job.h"
#include "platform/kernel.h"
#include "platform/user.h"

class CKLVRenderRing {
 public:
  enum : int32_t { kCommandQuit = -1, kCommandRender = 0, kCommandFree = 1, kCommandSearch = 2 };
  static constexpr int32_t kEntries = 4096;
  static constexpr int32_t kIndexMask = kEntries - 1;

  struct Entry {
    int32_t command;
    void* job;
    int64_t value;
  };

  // Creates the events and the lock; the thread is started by StartThread.
  CKLVRenderRing();
  CKLVRenderRing(const CKLVRenderRing&) = delete;
  CKLVRenderRing& operator=(const CKLVRenderRing&) = delete;
  ~CKLVRenderRing();

  // Starts the thread that posts WM_KLV_NOTIFY to `target`; false when it cannot be started or
  // one already runs.
  bool StartThread(HWND target);
  // Appends one command; any thread. Never overwrites a pending command: a full ring waits for
  // the thread to take one. Without a running thread a full ring frees a job at once (nothing
  // else can reach it) and drops a render command (its job stays queued).
  void PostCommand(int32_t command, void* job, int64_t value);
  // Posts the quit command, waits for the thread to end after the commands before it, and frees
  // the jobs of free commands still pending (posted without a running thread).
  void StopThread();
  // StopThread, then the lock and the events are given back.
  void Destroy();

  // The thread's function; `parameter` is the ring.
  static DWORD WINAPI RenderThreadProc(LPVOID parameter);

  // True while the thread runs its loop.
  bool IsRunning();

  // Commands waiting, and pushers waiting for room (for tests and diagnostics).
  int32_t Pending();
  int32_t WaitingPushers();

  // Tiles queued through CKLVRenderJob::Queue so far, which takes them in order; the window
  // thread's alone.
  int64_t tilesQueued = 0;

 private:
  // Takes the next command, waiting for one; false when the wait failed for good.
  bool Take(Entry* entry);
  void RunCommand(const Entry& entry);
  // Frees the jobs of the free commands left in the ring, lets the waiters of the search steps
  // left go, and empties it.
  void DrainStopped();
  void MarkThreadEnded();

  HANDLE thread_ = nullptr;
  HWND window_ = nullptr;
  Entry entries_[kEntries] = {};
  int32_t read_ = 0;
  int32_t write_ = 0;
  HANDLE wake_ = nullptr;
  HANDLE done_ = nullptr;
  HANDLE space_ = nullptr;  // set after a take while a pusher waits for room
  // The bitmap of the last tile given up and the surface of the last one rendered, which the next
  // tile of their size reuses; the thread's own while it runs.
  CKLVTileMemory memory_;
  CRITICAL_SECTION lock_;
  bool lockReady_ = false;
  // Guarded by the lock: a thread is running its loop; pushers waiting for room.
  bool running_ = false;
  int32_t waitingPushers_ = 0;
};

// Bounded retries of the kernel calls the ring and the layouts make; false when every try failed.
bool KLVSetEventRetried(HANDLE event);
bool KLVResetEventRetried(HANDLE event);
// An unnamed auto-reset event, initially clear; null when it cannot be made.
HANDLE KLVNewEvent();
bool KLVWaitRetried(HANDLE handle);
bool KLVCloseHandleRetried(HANDLE handle);
