/*
 * Implements threads, events, waits, locks, atomics, module lookup and sleeping on pthreads, the
 * dynamic loader and Linux calls. Threads and events are heap objects behind one opaque handle: a
 * tag tells them apart, and both carry a mutex, a condition variable and a reference count.
 * CreateThread and CreateEventExW make them, ThreadMain and SetEvent change their state under the
 * mutex and broadcast, and WaitForSingleObjectEx tests that state under the same mutex.
 * CloseHandle drops the handle's reference, after which the handle must not be used. Thread ids
 * and the locale live in thread-local variables.
 */
#include "platform/kernel.h"

#include <dlfcn.h>
#include <sched.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/spin_wait.h"

// The mutex is recursive because a holder may enter again; with a default mutex the second entry
// could deadlock. The attribute object matters only during the init, so it is destroyed on success
// and failure alike.
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD, DWORD) {
  if (cs == nullptr) return FALSE;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return FALSE;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&cs->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok ? TRUE : FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionEx(cs, 0, 0); }

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

namespace {

enum : uint32_t { kThreadTag = 0x4B4C5448u, kEventTag = 0x4B4C4556u };

// Every handle points at one of these. The object lives while its handle is open and, for a
// thread, while the thread runs; the last of the two releases it.
struct HandleObject {
  // Tells the derived type, since the struct has no virtual functions: FromHandle checks it and
  // Release chooses the delete by it.
  uint32_t tag;
  // Starts at 1 for an event (its handle) and at 2 for a thread (its handle and the running
  // ThreadMain).
  std::atomic<int> refs;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
};

struct ThreadObject : HandleObject {
  pthread_t thread;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  DWORD id;
  // Set under the mutex once the routine has returned and never cleared, so later waits on the
  // same handle succeed at once.
  bool done;
  bool joined;  // joined or detached: the pthread needs nothing more
};

struct EventObject : HandleObject {
  bool manualReset;
  // Changed with the mutex held; a wait looks at it without the mutex before it sleeps.
  std::atomic<uint32_t> signaled;
  CKLSpinBudget spin;
};

// The mutex of a handle object as KLSpinThenSleep takes a lock.
struct HeldMutex {
  pthread_mutex_t* mutex;
  void lock() { pthread_mutex_lock(mutex); }
  void unlock() { pthread_mutex_unlock(mutex); }
};

// On false nothing stays initialised, so the caller has only to delete the object.
bool InitHandleObject(HandleObject* h, uint32_t tag, int refs) {
  h->tag = tag;
  h->refs.store(refs, std::memory_order_relaxed);
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  // Deadline reads CLOCK_MONOTONIC, so the timed waits must run on that clock too. The default,
  // CLOCK_REALTIME, would compare unrelated times and jump when the wall clock is set.
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&h->changed, &attr) == 0;
  pthread_condattr_destroy(&attr);
  if (!ok) return false;
  if (pthread_mutex_init(&h->mutex, nullptr) != 0) {
    pthread_cond_destroy(&h->changed);
    return false;
  }
  return true;
}

void Release(HandleObject* h) {
  // Acquire-release ordering lets whichever side drops the last reference see the other's writes
  // before it destroys the object.
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  uint32_t tag = h->tag;
  pthread_mutex_destroy(&h->mutex);
  pthread_cond_destroy(&h->changed);
  h->tag = 0;
  // The base has no virtual destructor, so the delete must go through the type the object was
  // created as.
  if (tag == kThreadTag) {
    delete static_cast<ThreadObject*>(h);
  } else {
    delete static_cast<EventObject*>(h);
  }
}

// The tag is read through the handle itself, so a non-null handle has to point at readable memory.
// Null or an unknown tag gives null, which callers turn into their failure result.
HandleObject* FromHandle(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  auto* h = static_cast<HandleObject*>(handle);
  return (h->tag == kThreadTag || h->tag == kEventTag) ? h : nullptr;
}

EventObject* EventFromHandle(HANDLE handle) {
  HandleObject* h = FromHandle(handle);
  return (h != nullptr && h->tag == kEventTag) ? static_cast<EventObject*>(h) : nullptr;
}

// Starts at 1 because 0 in t_threadId means that no id has been drawn yet.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

// Runs on the new thread. The id is stored before the routine starts, so GetCurrentThreadId agrees
// with what CreateThread reported; the routine's return value is dropped. Release comes last,
// after the unlock, because it may delete the object when the handle is already closed.
void* ThreadMain(void* arg) {
  auto* t = static_cast<ThreadObject*>(arg);
  t_threadId = t->id;
  t->start(t->parameter);
  pthread_mutex_lock(&t->mutex);
  t->done = true;
  pthread_cond_broadcast(&t->changed);
  pthread_mutex_unlock(&t->mutex);
  Release(t);
  return nullptr;
}

// Turns a relative time into the absolute one pthread_cond_timedwait wants, with tv_nsec kept
// below one second as that call requires. At 10.7 s, 2500 ms gives 12 s and 1,200,000,000 ns,
// carried to 13 s and 200,000,000 ns.
timespec Deadline(DWORD milliseconds) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += milliseconds / 1000;
  ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Waits with the object's mutex held until `ready` holds or the time is up (`deadline`, unless
// the wait is INFINITE); false on time-out.
template <typename Ready>
bool WaitLocked(HandleObject* h, DWORD milliseconds, const timespec& deadline, Ready ready) {
  if (milliseconds == INFINITE) {
    while (!ready()) pthread_cond_wait(&h->changed, &h->mutex);
    return true;
  }
  while (!ready()) {
    // The state may have changed just as the time ran out, so it is tested once more before a
    // time-out is reported. Any other return, a spurious wake included, goes round the loop with
    // the same absolute deadline, so the total wait does not grow.
    if (pthread_cond_timedwait(&h->changed, &h->mutex, &deadline) == ETIMEDOUT) return ready();
  }
  return true;
}

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD KLProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call also fails when the kernel's processor mask is larger than cpu_set_t; 1 is then the
  // fallback.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 1 ? static_cast<DWORD>(count) : 1;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId) {
  if (start == nullptr || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) return nullptr;
  auto* t = new (std::nothrow) ThreadObject;
  if (t == nullptr) return nullptr;
  // One reference for the handle, one for the running thread.
  if (!InitHandleObject(t, kThreadTag, 2)) {
    delete t;
    return nullptr;
  }
  t->start = start;
  t->parameter = parameter;
  // The id and the other fields must be set before pthread_create, since ThreadMain may read them
  // at once.
  t->id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  t->done = false;
  t->joined = false;

  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  if (ok && stackSize != 0) {
    const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
    SIZE_T size = stackSize < minimum ? minimum : stackSize;
    // Rounds up to whole pages. With 4096-byte pages, 1,000,000 becomes 245 pages, 1,003,520
    // bytes.
    size = (size + page - 1) / page * page;
    ok = pthread_attr_setstacksize(&attr, size) == 0;
  }
  ok = ok && pthread_create(&t->thread, &attr, ThreadMain, t) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    // No thread started, so its reference will never be dropped by ThreadMain; the count is cut to
    // the one that Release takes here.
    t->refs.store(1, std::memory_order_relaxed);
    Release(t);
    return nullptr;
  }
  // The routine may already be running, or have ended, before this is written, so it must not
  // count on finding its id there. The handle's reference keeps `t` alive meanwhile.
  if (threadId != nullptr) *threadId = t->id;
  return t;
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD) {
  if (name != nullptr) return nullptr;
  auto* e = new (std::nothrow) EventObject;
  if (e == nullptr) return nullptr;
  if (!InitHandleObject(e, kEventTag, 1)) {
    delete e;
    return nullptr;
  }
  e->manualReset = (flags & CREATE_EVENT_MANUAL_RESET) != 0;
  e->signaled = (flags & CREATE_EVENT_INITIAL_SET) != 0 ? 1 : 0;
  return e;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  DWORD flags = (manualReset ? CREATE_EVENT_MANUAL_RESET : 0u) | (initialState ? CREATE_EVENT_INITIAL_SET : 0u);
  return CreateEventExW(security, name, flags, EVENT_ALL_ACCESS);
}

BOOL SetEvent(HANDLE event) {
  EventObject* e = EventFromHandle(event);
  if (e == nullptr) return FALSE;
  pthread_mutex_lock(&e->mutex);
  e->signaled = 1;
  // Wakes every waiter, because a manual-reset event lets all of them through. Setting an event
  // that is already set adds nothing: two sets before a wait release one auto-reset wait.
  pthread_cond_broadcast(&e->changed);
  pthread_mutex_unlock(&e->mutex);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  EventObject* e = EventFromHandle(event);
  if (e == nullptr) return FALSE;
  pthread_mutex_lock(&e->mutex);
  e->signaled = 0;
  pthread_mutex_unlock(&e->mutex);
  return TRUE;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL) {
  HandleObject* h = FromHandle(handle);
  if (h == nullptr) return WAIT_FAILED;
  // Taken before the mutex, so time spent getting the lock counts against the time-out.
  const timespec deadline = milliseconds == INFINITE ? timespec{} : Deadline(milliseconds);
  pthread_mutex_lock(&h->mutex);
  DWORD result = WAIT_OBJECT_0;
  if (h->tag == kEventTag) {
    auto* e = static_cast<EventObject*>(h);
    auto ready = [e] { return e->signaled.load(std::memory_order_relaxed) != 0; };
    if (!ready() && milliseconds != 0) {
      HeldMutex lock{&e->mutex};
      KLSpinThenSleep(e->signaled, 0, e->spin, lock,
                      [&](HeldMutex&) { WaitLocked(e, milliseconds, deadline, ready); });
    }
    if (!ready()) {
      result = WAIT_TIMEOUT;
    } else if (!e->manualReset) {
      // The test and the reset share one hold of the mutex, so two waits cannot both take the same
      // signal.
      e->signaled = 0;
    }
  } else {
    auto* t = static_cast<ThreadObject*>(h);
    // With 0 milliseconds the deadline has passed already, so this amounts to a test of `done`.
    if (!WaitLocked(t, milliseconds, deadline, [t] { return t->done; })) {
      result = WAIT_TIMEOUT;
    } else if (!t->joined) {
      // The routine has returned; the join only waits for the thread's last few steps.
      pthread_join(t->thread, nullptr);
      // A pthread may be joined only once, so later waits and CloseHandle look at this flag.
      // Joining with the mutex held does not block the thread: it let go of the mutex before
      // `done` could be seen here.
      t->joined = true;
    }
  }
  pthread_mutex_unlock(&h->mutex);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObjectEx(handle, milliseconds, FALSE);
}

BOOL CloseHandle(HANDLE handle) {
  HandleObject* h = FromHandle(handle);
  if (h == nullptr) return FALSE;
  if (h->tag == kThreadTag) {
    auto* t = static_cast<ThreadObject*>(h);
    pthread_mutex_lock(&t->mutex);
    // An unjoined thread is detached so that its resources go when it ends. The flag is tested and
    // set under the mutex because a wait on another thread may be joining it.
    if (!t->joined) {
      pthread_detach(t->thread);
      t->joined = true;
    }
    pthread_mutex_unlock(&t->mutex);
  }
  Release(h);
  return TRUE;
}

// Returns the new value, unlike InterlockedExchangeAdd, which returns the old one. Overflow wraps
// round.
LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  // On a mismatch the builtin writes the value it found into `comparand`; on a match `comparand`
  // equals the old value already. Either way this is what the target held before: target 5,
  // comparand 3 returns 5 and stores nothing.
  return comparand;
}

void* InterlockedExchangePointer(void* volatile* target, void* value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// The platform clock, so that tests can drive the click timings that read it.
DWORD GetTickCount() { return KLClockMs(); }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (fileName == nullptr || size == 0) return 0;
  char path[PATH_MAX];
  const char* name = nullptr;
  if (module != nullptr) {
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
      return 0;
    }
    // The executable's own entry has an empty name; a library opened by a relative path keeps
    // that path, which is made absolute.
    if (map->l_name != nullptr && map->l_name[0] != '\0') {
      if (map->l_name[0] == '/') {
        name = map->l_name;
      } else if (realpath(map->l_name, path) != nullptr) {
        name = path;
      } else {
        return 0;
      }
    }
  }
  if (name == nullptr) {
    // readlink writes no terminating NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    name = path;
  }
  // The length -1 makes the count include the terminating NUL. For "/a/b" it is 5: a buffer of 5
  // is filled and 4 returned, while a buffer of 4 gets "/a/" with its NUL and 4 is returned.
  int needed = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (needed <= 0) return 0;
  if (static_cast<DWORD>(needed) <= size) {
    MultiByteToWideChar(CP_UTF8, 0, name, -1, fileName, needed);
    return static_cast<DWORD>(needed - 1);
  }
  // The name is converted whole into a temporary buffer, then its first size - 1 units are copied.
  WCHAR* full = static_cast<WCHAR*>(malloc(static_cast<size_t>(needed) * sizeof(WCHAR)));
  if (full == nullptr) return 0;
  MultiByteToWideChar(CP_UTF8, 0, name, -1, full, needed);
  memcpy(fileName, full, (size - 1) * sizeof(WCHAR));
  fileName[size - 1] = 0;
  free(full);
  return size;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early and leaves the remaining time in `ts`, so the loop sleeps only
  // for the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace {
thread_local LCID t_locale = LOCALE_USER_DEFAULT;
}  // namespace

LCID GetThreadLocale() { return t_locale; }

BOOL SetThreadLocale(LCID locale) {
  t_locale = locale;
  return TRUE;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  // dlopen takes a null name as a request for the main program, so null is turned away first.
  return fileName ? dlopen(fileName, RTLD_LAZY | RTLD_LOCAL) : nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // A null handle would make dlsym search the global symbols instead of failing.
  if (!module || !name) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, name));
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0 ? TRUE : FALSE; }
