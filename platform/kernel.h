// Kernel services with their Windows names and meaning: critical sections, threads, events,
// waits, interlocked operations, the tick count, module file names and the thread locale.
#pragma once

#include <pthread.h>

#include "platform/win_types.h"

// A re-entrant lock: the thread that holds it may enter again and leaves once per entry.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

#define CRITICAL_SECTION_NO_DEBUG_INFO 0x01000000u

// The spin count and flags are accepted and have no effect here. FALSE when the lock could
// not be created; it must then not be used.
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD spinCount, DWORD flags);
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Holds a critical section for the life of the object.
class CKLCriticalSectionLock {
 public:
  explicit CKLCriticalSectionLock(LPCRITICAL_SECTION cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~CKLCriticalSectionLock() { LeaveCriticalSection(cs_); }
  CKLCriticalSectionLock(const CKLCriticalSectionLock&) = delete;
  CKLCriticalSectionLock& operator=(const CKLCriticalSectionLock&) = delete;

 private:
  LPCRITICAL_SECTION cs_;
};

// Threads and events share one handle type, so the waits and CloseHandle take either.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

// Starts `start(parameter)` on a new thread. Flags other than STACK_SIZE_PARAM_IS_A_RESERVATION
// (suspended start in particular) are not supported and give null, as does any failure.
// Waiting on the handle returns once the routine has returned; a handle may be waited on any
// number of times until it is closed.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId);
// The calling thread's identifier: the one CreateThread gave, else one drawn on first use.
DWORD GetCurrentThreadId();
// The process's identifier; a child made by fork has its own.
DWORD GetCurrentProcessId();
// Processors the process may run on (its affinity), at least 1.
DWORD KLProcessorCount();

#define CREATE_EVENT_MANUAL_RESET 0x00000001u
#define CREATE_EVENT_INITIAL_SET 0x00000002u
#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x00000002u
#define EVENT_ALL_ACCESS 0x001F0003u

// Unnamed events only: a name gives null. The access mask has no effect.
HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES security, LPCWSTR name, DWORD flags, DWORD access);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when the thread has ended or the event is signalled (an auto-reset event is
// reset by the wait that takes it), WAIT_TIMEOUT after `milliseconds` (INFINITE: never),
// WAIT_FAILED for a null or foreign handle. Waits are not alertable.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);

// A thread handle may be closed while the thread still runs; the thread goes on to its end.
BOOL CloseHandle(HANDLE handle);

LONG InterlockedIncrement(LONG volatile* target);
LONG InterlockedDecrement(LONG volatile* target);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
void* InterlockedExchangePointer(void* volatile* target, void* value);
void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand);

// Milliseconds of the platform clock (platform/clock.h), wrapping at 2^32.
DWORD GetTickCount();

// The full path of the module that contains the address `module` (any address inside a loaded
// shared object: its base, a function, a variable); null names the executable. Returns the
// length without the terminating NUL; when the buffer is too small the name is cut to
// size - 1 units, terminated, and `size` is returned; 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

void Sleep(DWORD milliseconds);

typedef void (*FARPROC)();

// Loads a shared library by file name (searched as the system loader searches), its symbols kept
// to itself and each bound when first called, as the libraries a program starts with are: binding
// the hundreds it imports at once cost every process that loads one; null when it cannot be
// loaded. Each load is given back with FreeLibrary.
HMODULE LoadLibraryA(LPCSTR fileName);
// The address of an exported function; null when there is none.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

typedef uint32_t LCID;

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

// The calling thread's locale; a thread starts with LOCALE_USER_DEFAULT. Any value is taken:
// nothing on this platform formats by it, callers only save, set and restore it.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

// Sets the calling thread's locale for the life of the object and restores the previous one.
class CKLThreadLocaleScope {
 public:
  explicit CKLThreadLocaleScope(LCID locale) : saved_(GetThreadLocale()) {
    SetThreadLocale(locale);
  }
  ~CKLThreadLocaleScope() { SetThreadLocale(saved_); }
  CKLThreadLocaleScope(const CKLThreadLocaleScope&) = delete;
  CKLThreadLocaleScope& operator=(const CKLThreadLocaleScope&) = delete;

 private:
  LCID saved_;
};
