/*
 * Exercises threads, critical sections, events, interlocked operations, module names, thread
 * locales and library loading through their Win32 calls on Linux. Small work structs on a test's
 * stack carry the shared state into the thread bodies, so a test has to see its threads finish
 * before the struct goes away. Waits with a zero or short timeout show that something is still
 * blocked, and waits without limit show that it has finished.
 */
#include "platform/kernel.h"

#include <dlfcn.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Utf16;

// A thread body that waits for `go` and then counts.
struct GateWork {
  // Created and closed by the test. A manual-reset event lets every waiting thread through, an
  // auto-reset one a single thread per set.
  HANDLE go = nullptr;
  std::atomic<int> finished{0};
};

// The count is the last use of the struct, so a test that has seen it may let the struct go.
DWORD WINAPI WaitThenCount(LPVOID arg) {
  auto* w = static_cast<GateWork*>(arg);
  WaitForSingleObject(w->go, INFINITE);
  w->finished.fetch_add(1);
  return 7;
}

TEST(Thread, HandleCanBeWaitedOnRepeatedlyAndTimesOutWhileRunning) {
  GateWork w;
  w.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(w.go, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenCount, &w, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);

  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_EQ(w.finished.load(), 0);

  ASSERT_TRUE(SetEvent(w.go));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(w.finished.load(), 1);
  // A finished thread's handle stays signalled: joining again returns at once.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(t, 0, FALSE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_TRUE(CloseHandle(w.go));
}

TEST(Thread, ClosingTheHandleLeavesTheThreadRunning) {
  GateWork w;
  w.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitThenCount, &w, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(w.go);
  // With the handle closed only the counter can tell that the thread ran; 1000 polls of 5 ms allow
  // it about 5 seconds.
  for (int i = 0; i < 1000 && w.finished.load() == 0; ++i) Sleep(5);
  EXPECT_EQ(w.finished.load(), 1);
  CloseHandle(w.go);
}

// Asks pthread for the running thread's real attributes. The size stays 0 if they cannot be read,
// which fails the caller's lower bound.
DWORD WINAPI ReportStackSize(LPVOID arg) {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  *static_cast<size_t*>(arg) = size;
  return 0;
}

TEST(Thread, StackSizeAndFlags) {
  size_t size = 0;
  HANDLE t = CreateThread(nullptr, 300 * 1024, ReportStackSize, &size, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_GE(size, 300u * 1024);
  // The upper bound shows that the requested 300 KiB was used: a larger default stack would
  // satisfy the lower bound alone.
  EXPECT_LT(size, 1024u * 1024);

  const DWORD kCreateSuspended = 0x4;
  // Refused requests give a null handle: a suspended start, then a missing thread function.
  EXPECT_EQ(CreateThread(nullptr, 0, ReportStackSize, &size, kCreateSuspended, nullptr), nullptr);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, &size, 0, nullptr), nullptr);
}

struct LockWork {
  CRITICAL_SECTION cs;
  std::atomic<bool> entered{false};
  // A plain long, so that lost updates would show if the lock did not exclude other threads.
  long counter = 0;
};

DWORD WINAPI EnterOnce(LPVOID arg) {
  auto* w = static_cast<LockWork*>(arg);
  EnterCriticalSection(&w->cs);
  w->entered = true;
  LeaveCriticalSection(&w->cs);
  return 0;
}

TEST(CriticalSection, OwnerReentersAndOthersWaitForTheLastLeave) {
  LockWork w;
  ASSERT_TRUE(InitializeCriticalSectionEx(&w.cs, 0, CRITICAL_SECTION_NO_DEBUG_INFO));
  EnterCriticalSection(&w.cs);
  EnterCriticalSection(&w.cs);
  EnterCriticalSection(&w.cs);
  HANDLE t = CreateThread(nullptr, 0, EnterOnce, &w, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // Three enters less two leaves keep the section owned, so the other thread must still be waiting
  // until the third leave.
  LeaveCriticalSection(&w.cs);
  LeaveCriticalSection(&w.cs);
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  EXPECT_FALSE(w.entered.load());
  LeaveCriticalSection(&w.cs);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(w.entered.load());
  CloseHandle(t);
  DeleteCriticalSection(&w.cs);
}

DWORD WINAPI CountNested(LPVOID arg) {
  auto* w = static_cast<LockWork*>(arg);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&w->cs);
    EnterCriticalSection(&w->cs);
    ++w->counter;
    LeaveCriticalSection(&w->cs);
    LeaveCriticalSection(&w->cs);
  }
  return 0;
}

TEST(CriticalSection, GuardsSharedDataAcrossThreads) {
  LockWork w;
  InitializeCriticalSection(&w.cs);
  HANDLE threads[4];
  for (HANDLE& t : threads) {
    t = CreateThread(nullptr, 0, CountNested, &w, 0, nullptr);
    ASSERT_NE(t, nullptr);
  }
  for (HANDLE t : threads) {
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
  }
  EXPECT_EQ(w.counter, 4 * 20000);
  DeleteCriticalSection(&w.cs);
}

TEST(Event, AutoResetIsTakenByOneWait) {
  HANDLE e = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(SetEvent(e));  // signalling twice still releases one wait
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);

  HANDLE initiallySet = CreateEventExW(nullptr, nullptr, CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS);
  // The first wait takes the initial signal and resets the event, since the manual-reset flag was
  // not given.
  EXPECT_EQ(WaitForSingleObjectEx(initiallySet, 0, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObjectEx(initiallySet, 0, FALSE), WAIT_TIMEOUT);
  CloseHandle(initiallySet);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS);
  ASSERT_NE(e, nullptr);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, TimedWaitLastsAtLeastItsTime) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x30 it gives
  // 0x40, or 64 ms.
  EXPECT_GE(GetTickCount() - start, 60u);
  CloseHandle(e);
}

TEST(Event, OneSetReleasesOneOfTwoWaitingThreads) {
  GateWork w;
  w.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE a = CreateThread(nullptr, 0, WaitThenCount, &w, 0, nullptr);
  HANDLE b = CreateThread(nullptr, 0, WaitThenCount, &w, 0, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Gives both threads time to reach the wait, so the one signal meets two waiters.
  Sleep(20);
  SetEvent(w.go);
  for (int i = 0; i < 1000 && w.finished.load() == 0; ++i) Sleep(2);
  // Leaves time for a second thread to count if the signal had wrongly released both.
  Sleep(30);
  EXPECT_EQ(w.finished.load(), 1);
  SetEvent(w.go);
  EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(w.finished.load(), 2);
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(w.go);
}

TEST(Handle, BadHandlesAndNamedEventsFail) {
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Kelvo"), nullptr);

  // An event call on a thread handle is refused.
  GateWork w;
  w.go = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, WaitThenCount, &w, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(SetEvent(t));
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(w.go);
}

struct InterlockedWork {
  LONG volatile counter = 0;
};

DWORD WINAPI AddMany(LPVOID arg) {
  auto* w = static_cast<InterlockedWork*>(arg);
  for (int i = 0; i < 50000; ++i) {
    // Each round adds 1 + 2 - 1 = 2, so four threads of 50000 rounds end at 400000. A lost update
    // in any of the three calls would change the sum.
    InterlockedIncrement(&w->counter);
    InterlockedExchangeAdd(&w->counter, 2);
    InterlockedDecrement(&w->counter);
  }
  return 0;
}

TEST(Interlocked, ResultsAndAtomicity) {
  LONG volatile v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  // Increment and decrement return the new value, the exchange calls the old one: 5 is replaced by
  // 9, then 9 becomes 12.
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  // The new value comes before the one compared with; the result is the old value whether or not
  // it matched.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);

  int a = 0, b = 0;
  void* volatile p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
  EXPECT_EQ(p, nullptr);

  InterlockedWork w;
  HANDLE threads[4];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, AddMany, &w, 0, nullptr);
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  EXPECT_EQ(w.counter, 4 * 50000 * 2);
}

TEST(Time, TickCountAndSleep) {
  DWORD start = GetTickCount();
  Sleep(25);
  EXPECT_GE(GetTickCount() - start, 25u);
}

TEST(ModuleFileName, ExecutableAndSharedObject) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate the path, which is why one byte was kept free.
  exe[n] = '\0';
  const std::u16string expected = Utf16(exe);

  WCHAR buf[PATH_MAX];
  DWORD len = GetModuleFileNameW(nullptr, buf, PATH_MAX);
  EXPECT_EQ(std::u16string(buf, len), expected);
  EXPECT_EQ(buf[len], 0);

  // Any address inside the executable names it too.
  len = GetModuleFileNameW(reinterpret_cast<HMODULE>(&Utf16), buf, PATH_MAX);
  EXPECT_EQ(std::u16string(buf, len), expected);

  // An address inside a shared library names that library by its absolute path.
  void* zlib = dlopen("libz.so.1", RTLD_NOW);
  ASSERT_NE(zlib, nullptr);
  void* symbol = dlsym(zlib, "zlibVersion");
  ASSERT_NE(symbol, nullptr);
  len = GetModuleFileNameW(static_cast<HMODULE>(symbol), buf, PATH_MAX);
  ASSERT_GT(len, 0u);
  std::u16string lib(buf, len);
  EXPECT_EQ(lib[0], u'/');
  // The path must end in the name the library was opened by, even if that is a link to another
  // file.
  EXPECT_EQ(lib.substr(lib.rfind(u'/')), u"/libz.so.1");
  dlclose(zlib);

  // Too small: cut, terminated, and the size returned.
  WCHAR small[6];
  // Six units hold 5 characters and the terminator. A result equal to the buffer size is how a
  // caller recognises a cut name, as a full name returns its length without the terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 6), 6u);
  EXPECT_EQ(std::u16string(small), expected.substr(0, 5));
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 0), 0u);
}

TEST(ThreadLocale, PerThreadWithTheUserDefaultAtStart) {
  ASSERT_TRUE(SetThreadLocale(0x0409));
  LCID other = 0;
  std::thread([&] {
    other = GetThreadLocale();
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
  }).join();
  // The 0x0409 set on the first thread did not reach the new one, nor does the new one's change
  // reach back.
  EXPECT_EQ(other, LCID(LOCALE_USER_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  {
    // Each scope puts back the locale it found, so nested ones must end in reverse order, as
    // blocks do.
    CKLThreadLocaleScope outer(LOCALE_SYSTEM_DEFAULT);
    EXPECT_EQ(GetThreadLocale(), LCID(LOCALE_SYSTEM_DEFAULT));
    {
      CKLThreadLocaleScope inner(0x0407);
      EXPECT_EQ(GetThreadLocale(), 0x0407u);
    }
    EXPECT_EQ(GetThreadLocale(), LCID(LOCALE_SYSTEM_DEFAULT));
  }
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  // Later tests on this same thread would otherwise inherit 0x0409.
  SetThreadLocale(LOCALE_USER_DEFAULT);
}

TEST(Kernel, LibrariesLoadAndGiveTheirFunctions) {
  HMODULE zlib = LoadLibraryA("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  // GetProcAddress returns a generic function pointer, so it has to be cast to zlibVersion's real
  // signature before the call.
  auto version = reinterpret_cast<const char* (*)()>(GetProcAddress(zlib, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(GetProcAddress(zlib, "noSuchFunction"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "zlibVersion"), nullptr);
  EXPECT_TRUE(FreeLibrary(zlib));
  EXPECT_EQ(LoadLibraryA("libkelvo-none.so"), nullptr);
  // dlopen would take a null name for the program itself; here it must fail.
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
