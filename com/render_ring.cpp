#include "com/render_ring.h"

#include "com/render_job.h"
#include "com/text_search.h"
#include "com/viewer_callback.h"
#include "raster/bitmap.h"

namespace {

// Tries of every wait, SetEvent and CloseHandle before its failure counts as final.
constexpr int kKernelTries = 100;
// Unnamed, auto-reset, initially clear; synchronize and modify-state access.
constexpr DWORD kEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

// A command that never reaches the thread: a job to free goes now, a search step's waiter is
// let go.
void DropCommand(int32_t command, void* job, HWND window) {
  if (command == CKLVRenderRing::kCommandFree) CKLVRenderJob::Free(static_cast<CKLVRenderJob*>(job));
  if (command != CKLVRenderRing::kCommandSearch) return;
  if (job) static_cast<CKLVSearchJob*>(job)->Abandon();
  // Every step posted is answered once, run or not, so the window can tell answers apart.
  if (window) PostMessageW(window, WM_KLV_NOTIFY, 2, 0);
}

}  // namespace

HANDLE KLVNewEvent() { return CreateEventExW(nullptr, nullptr, 0, kEventAccess); }

bool KLVResetEventRetried(HANDLE event) {
  for (int i = 0; i < kKernelTries; ++i) {
    if (ResetEvent(event)) return true;
  }
  return false;
}

bool KLVSetEventRetried(HANDLE event) {
  for (int i = 0; i < kKernelTries; ++i) {
    if (SetEvent(event)) return true;
  }
  return false;
}

bool KLVWaitRetried(HANDLE handle) {
  for (int i = 0; i < kKernelTries; ++i) {
    if (WaitForSingleObjectEx(handle, INFINITE, FALSE) == WAIT_OBJECT_0) return true;
  }
  return false;
}

bool KLVCloseHandleRetried(HANDLE handle) {
  for (int i = 0; i < kKernelTries; ++i) {
    if (CloseHandle(handle)) return true;
  }
  return false;
}

CKLVRenderRing::CKLVRenderRing() {
  wake_ = KLVNewEvent();
  done_ = KLVNewEvent();
  space_ = KLVNewEvent();
  lockReady_ = InitializeCriticalSectionEx(&lock_, 0, CRITICAL_SECTION_NO_DEBUG_INFO) != 0;
}

CKLVRenderRing::~CKLVRenderRing() { Destroy(); }

bool CKLVRenderRing::StartThread(HWND target) {
  if (thread_ || !lockReady_ || !wake_ || !done_ || !space_) return false;
  window_ = target;
  EnterCriticalSection(&lock_);
  running_ = true;
  LeaveCriticalSection(&lock_);
  thread_ = CreateThread(nullptr, 0, RenderThreadProc, this, 0, nullptr);
  if (!thread_) MarkThreadEnded();
  return thread_ != nullptr;
}

void CKLVRenderRing::PostCommand(int32_t command, void* job, int64_t value) {
  if (!lockReady_) return;
  EnterCriticalSection(&lock_);
  // A full ring: wait for the thread to take a command; without a thread nothing would.
  bool waitFailed = false;
  while (((write_ + 1) & kIndexMask) == read_ && running_ && !waitFailed) {
    ++waitingPushers_;
    LeaveCriticalSection(&lock_);
    waitFailed = !KLVWaitRetried(space_);
    EnterCriticalSection(&lock_);
    --waitingPushers_;
  }
  if (((write_ + 1) & kIndexMask) == read_) {
    const bool threadGone = !running_;
    LeaveCriticalSection(&lock_);
    // Nothing can reach the job once no thread runs; with a thread whose space never came it
    // cannot safely be freed here, and is left. A dropped search step lets its waiter go.
    if (threadGone || command == kCommandSearch) DropCommand(command, job, window_);
    return;
  }
  const int32_t old = write_;
  entries_[old] = Entry{command, job, value};
  write_ = (old + 1) & kIndexMask;
  if (read_ == old && wake_) KLVSetEventRetried(wake_);
  // Several pushers may wait; one that found room passes the signal on while room is left.
  if (waitingPushers_ > 0 && ((write_ + 1) & kIndexMask) != read_) KLVSetEventRetried(space_);
  LeaveCriticalSection(&lock_);
}

bool CKLVRenderRing::Take(Entry* entry) {
  EnterCriticalSection(&lock_);
  while (read_ == write_) {
    LeaveCriticalSection(&lock_);
    if (!wake_ || !KLVWaitRetried(wake_)) return false;
    EnterCriticalSection(&lock_);
  }
  *entry = entries_[read_];
  entries_[read_] = Entry{kCommandRender, nullptr, 0};
  read_ = (read_ + 1) & kIndexMask;
  if (waitingPushers_ > 0) KLVSetEventRetried(space_);
  LeaveCriticalSection(&lock_);
  return true;
}

void CKLVRenderRing::RunCommand(const Entry& entry) {
  auto* job = static_cast<CKLVRenderJob*>(entry.job);
  switch (entry.command) {
    case kCommandRender:
      if (job) job->Run(&memory_);
      // The job may be cancelled and freed by now: the window thread only compares the pointer.
      PostMessageW(window_, WM_KLV_NOTIFY, 0, reinterpret_cast<LPARAM>(job));
      break;
    case kCommandFree:
      CKLVRenderJob::Free(job, &memory_);
      break;
    case kCommandSearch: {
      const int32_t found = entry.job ? static_cast<CKLVSearchJob*>(entry.job)->Run() : 0;
      PostMessageW(window_, WM_KLV_NOTIFY, 2, found);
      break;
    }
    default:
      break;
  }
}

void CKLVRenderRing::MarkThreadEnded() {
  EnterCriticalSection(&lock_);
  running_ = false;
  // Pushers waiting for room stop waiting for a thread that is gone.
  if (waitingPushers_ > 0) KLVSetEventRetried(space_);
  LeaveCriticalSection(&lock_);
}

DWORD WINAPI CKLVRenderRing::RenderThreadProc(LPVOID parameter) {
  auto* ring = static_cast<CKLVRenderRing*>(parameter);
  Entry entry{};
  while (ring->Take(&entry) && entry.command != kCommandQuit) ring->RunCommand(entry);
  ring->MarkThreadEnded();
  KLVSetEventRetried(ring->done_);
  return 0;
}

void CKLVRenderRing::DrainStopped() {
  for (;;) {
    EnterCriticalSection(&lock_);
    if (read_ == write_) {
      read_ = write_ = 0;
      LeaveCriticalSection(&lock_);
      return;
    }
    const Entry entry = entries_[read_];
    entries_[read_] = Entry{kCommandRender, nullptr, 0};
    read_ = (read_ + 1) & kIndexMask;
    LeaveCriticalSection(&lock_);
    // Freeing reaches the engine, which takes the document lock: never under the ring's lock.
    DropCommand(entry.command, entry.job, window_);
  }
}

void CKLVRenderRing::StopThread() {
  if (!lockReady_) return;
  if (thread_) {
    PostCommand(kCommandQuit, nullptr, 0);
    if (done_) KLVWaitRetried(done_);
    // The thread still runs its last steps after setting the event, which Destroy closes next.
    KLVWaitRetried(thread_);
    KLVCloseHandleRetried(thread_);
    thread_ = nullptr;
  }
  memory_.Release();
  DrainStopped();
}

void CKLVRenderRing::Destroy() {
  StopThread();
  if (lockReady_) DeleteCriticalSection(&lock_);
  lockReady_ = false;
  for (HANDLE* event : {&done_, &wake_, &space_}) {
    if (*event) KLVCloseHandleRetried(*event);
    *event = nullptr;
  }
}

bool CKLVRenderRing::IsRunning() {
  if (!lockReady_) return false;
  CKLCriticalSectionLock hold(&lock_);
  return running_;
}

int32_t CKLVRenderRing::Pending() {
  if (!lockReady_) return 0;
  CKLCriticalSectionLock hold(&lock_);
  return (write_ - read_) & kIndexMask;
}

int32_t CKLVRenderRing::WaitingPushers() {
  if (!lockReady_) return 0;
  CKLCriticalSectionLock hold(&lock_);
  return waitingPushers_;
}
