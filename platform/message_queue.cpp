/*
 * Gives threads their message queues and carries posted, sent, timer, paint and quit messages
 * through them. One USER lock guards all the queues; it is not recursive, so window and timer
 * procedures are called with it released. Posting stores a message and wakes the owner, while
 * sending queues a pointer to a record on the sender's stack and waits for its answer. Retrieve
 * chooses the next message, making paints and timer messages on demand, and DispatchMessageW
 * delivers it. A thread's queue is made when first needed and removed by a thread_local
 * destructor.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <new>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/spin_wait.h"
#include "platform/window_table.h"

namespace {

// Shortest timer period, as on the desktop; also keeps a zero period from firing forever.
constexpr UINT kMinTimerPeriod = 10;
// Stays below half the range of the 32-bit clock, so the elapsed time can pass a period long
// before the difference wraps.
constexpr UINT kMaxTimerPeriod = 0x7FFFFFFFu;
// A thread waiting while it has timers looks at the clock this often (the test clock moves
// without telling anyone).
constexpr auto kTimerPoll = std::chrono::milliseconds(5);

// Lives on the stack of the thread inside SendMessageW, so pointers to it are good only until
// `done` is set and the lock released. Whoever takes one off a queue must hand it to Answer, or
// the sender waits forever.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD sender;
  LRESULT result;
  bool done;
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT period;
  TIMERPROC procedure;
  uint32_t last;  // platform clock when it last fired or was set
};

struct PostedMessage {
  MSG msg;
  // The value of QueueTable::posts at the time of posting, by which a pump round tells older posts
  // from newer ones.
  uint64_t serial;
};

struct ThreadQueue {
  std::deque<PostedMessage> posted;
  std::deque<SentMessage*> sent;
  std::vector<Timer> timers;
  // A flag and not a stored message, so that TakeQuit can report it after the posted messages.
  bool quit = false;
  int quitCode = 0;
  std::condition_variable wake;
  // Counts the wakes (each made with the USER lock held), so that the thread can look for one
  // before it sleeps, without the lock.
  std::atomic<uint32_t> wakes{0};
  CKLSpinBudget spin;  // the owner thread's alone

  // Call with the USER lock held. The count goes up before the notify, so a thread that is still
  // looking at the counter, and not yet asleep, notices the wake too.
  void Wake() {
    wakes.fetch_add(1, std::memory_order_release);
    wake.notify_all();
  }
  // The owner thread sleeps until a wake, or until `until`.
  using Until = std::chrono::steady_clock::time_point;
  void Sleep(std::unique_lock<std::mutex>& lock, Until until = Until::max()) {
    // The caller still holds the lock under which it found nothing to do, and wakes are made under
    // that lock, so one that comes after that check changes the count from `seen`.
    const uint32_t seen = wakes.load(std::memory_order_relaxed);
    KLSpinThenSleep(wakes, seen, spin, lock, [&](std::unique_lock<std::mutex>& held) {
      if (until == Until::max()) {
        wake.wait(held);
      } else {
        wake.wait_until(held, until);
      }
    });
  }
};

// Every thread's queue; read and changed with the USER lock held.
struct QueueTable {
  // The queues are held by pointer in a map, so a ThreadQueue reference stays good while other
  // threads add or remove theirs.
  std::map<DWORD, std::unique_ptr<ThreadQueue>> queues;
  uint64_t posts = 0;
  UINT_PTR nextThreadTimer = 1;
};

QueueTable& Queues() {
  static QueueTable* table = new QueueTable;  // outlives every static destructor
  return *table;
}

ThreadQueue* QueueOf(DWORD thread) {
  auto& queues = Queues().queues;
  auto it = queues.find(thread);
  return it == queues.end() ? nullptr : it->second.get();
}

// Needs the USER lock, which keeps the sender from leaving SendMessageW, and its record from
// going, before the wake is done. A sender whose queue is gone is not woken.
void Answer(SentMessage* m, LRESULT result) {
  m->result = result;
  m->done = true;
  if (ThreadQueue* sender = QueueOf(m->sender)) sender->Wake();
}

// When a thread ends, its windows go (without messages: nobody is left to run them), messages
// still sent to it are answered 0 and its queue goes.
struct QueueOwner {
  // 0 until KLEnsureQueue makes a queue, so a thread that never had one does nothing when it ends.
  DWORD thread = 0;
  ~QueueOwner() {
    if (thread == 0) return;
    std::lock_guard<std::mutex> lock(KLUserLock());
    // The handles are collected first, so that no window is discarded while the table is being
    // walked.
    std::vector<HWND> owned;
    for (const auto& entry : KLAllWindows()) {
      if (entry.second->thread == thread) owned.push_back(entry.second->handle);
    }
    for (HWND window : owned) KLDiscardWindow(window);
    ThreadQueue* q = QueueOf(thread);
    if (q == nullptr) return;
    // Without these answers the senders would wait forever. The queue is erased only afterwards,
    // since the list belongs to it.
    for (SentMessage* m : q->sent) Answer(m, 0);
    Queues().queues.erase(thread);
  }
};
thread_local QueueOwner t_queueOwner;

// Only after KLEnsureQueue has succeeded on this thread; otherwise the pointer is null.
ThreadQueue& OwnQueue() { return *QueueOf(GetCurrentThreadId()); }

struct Filter {
  HWND window;
  UINT min;
  UINT max;
};

// What a KLPumpMessages round may still take: posts made before it began, each window's
// paint and each timer once.
struct PumpRound {
  uint64_t postedBefore;
  std::vector<HWND> painted;
  std::vector<std::pair<HWND, UINT_PTR>> fired;
  int sentRan = 0;
};

// A range of 0 to 0 means no filter, not message 0 alone.
bool InRange(UINT message, const Filter& f) { return (f.min == 0 && f.max == 0) || (message >= f.min && message <= f.max); }

bool ForWindow(HWND window, const Filter& f) {
  return f.window == nullptr || window == f.window || KLIsDescendant(f.window, window);
}

bool MessageMatches(const MSG& msg, const Filter& f) { return InRange(msg.message, f) && ForWindow(msg.hwnd, f); }

// Runs what other threads sent to this one, the lock released around each procedure.
int RunSentMessages(std::unique_lock<std::mutex>& lock, ThreadQueue& queue) {
  int ran = 0;
  while (!queue.sent.empty()) {
    SentMessage* m = queue.sent.front();
    // Taken off before the lock is released: the procedure may itself send or fetch messages, and
    // a nested call must not run this one again.
    queue.sent.pop_front();
    lock.unlock();
    const LRESULT result = KLCallProcedure(m->window, m->message, m->wParam, m->lParam);
    lock.lock();
    Answer(m, result);
    ++ran;
  }
  return ran;
}

bool TakePosted(ThreadQueue& q, const Filter& f, bool remove, const PumpRound* round, MSG* out) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!MessageMatches(it->msg, f)) continue;
    // A round skips posts made since it began, so a handler that posts to itself cannot keep it
    // going. With postedBefore 5, serials 0 to 4 are taken and 5 stays. A posted WM_QUIT also
    // stays, for the thread's own message loop.
    if (round != nullptr && (it->serial >= round->postedBefore || it->msg.message == WM_QUIT)) continue;
    *out = it->msg;
    if (remove) q.posted.erase(it);
    return true;
  }
  return false;
}

bool TakeQuit(ThreadQueue& q, const Filter& f, bool remove, MSG* out) {
  // The quit request belongs to the thread, so a window filter hides it.
  if (!q.quit || f.window != nullptr || !InRange(WM_QUIT, f)) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, KLClockMs(), POINT{0, 0}};
  if (remove) q.quit = false;
  return true;
}

// Finds a window of this thread that is shown and waiting to be painted. The pending mark is not
// cleared here, so outside a round the same window is offered again for as long as the mark
// stands.
bool TakePaint(const Filter& f, PumpRound* round, MSG* out) {
  if (!InRange(WM_PAINT, f)) return false;
  const DWORD self = GetCurrentThreadId();
  for (const auto& entry : KLAllWindows()) {
    const KLWindow& w = *entry.second;
    if (w.thread != self || !w.updatePending || w.destroying || !KLIsShown(w) || !ForWindow(w.handle, f)) continue;
    if (round != nullptr) {
      // A window whose mark survives its paint would otherwise come up forever within one round.
      if (std::find(round->painted.begin(), round->painted.end(), w.handle) != round->painted.end()) continue;
      round->painted.push_back(w.handle);
    }
    *out = MSG{w.handle, WM_PAINT, 0, 0, KLClockMs(), POINT{0, 0}};
    return true;
  }
  return false;
}

bool TakeTimer(ThreadQueue& q, const Filter& f, bool remove, PumpRound* round, MSG* out) {
  if (!InRange(WM_TIMER, f)) return false;
  const uint32_t now = KLClockMs();
  for (Timer& t : q.timers) {
    // Unsigned subtraction stays right across the clock's wrap: last 0xFFFFFFF0 and now 0x10 give
    // 32 ms. A window filter leaves out timers that have no window.
    if (now - t.last < t.period || (f.window != nullptr && (t.window == nullptr || !ForWindow(t.window, f)))) continue;
    const auto key = std::make_pair(t.window, t.id);
    if (round != nullptr) {
      if (std::find(round->fired.begin(), round->fired.end(), key) != round->fired.end()) continue;
      round->fired.push_back(key);
    }
    *out = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.procedure), now, POINT{0, 0}};
    // Counted from now and not from the missed due time, so a late timer fires once instead of
    // catching up. When only peeked at, it stays due.
    if (remove) t.last = now;
    return true;
  }
  return false;
}

// The next message in order: posted, the quit request, paints, due timers. Sent messages run
// first, whatever the filter. Waits for one when asked to.
bool Retrieve(MSG* out, const Filter& f, bool remove, bool wait, PumpRound* round) {
  std::unique_lock<std::mutex> lock(KLUserLock());
  if (!KLEnsureQueue()) return false;
  ThreadQueue& q = OwnQueue();
  for (;;) {
    const int ran = RunSentMessages(lock, q);
    if (round != nullptr) round->sentRan += ran;
    if (TakePosted(q, f, remove, round, out)) return true;
    if (round == nullptr && TakeQuit(q, f, remove, out)) return true;
    if (TakePaint(f, round, out) || TakeTimer(q, f, remove, round, out)) return true;
    if (!wait) return false;
    // Without timers, each thing worth waking for comes with a Wake, so the sleep needs no limit.
    if (q.timers.empty()) {
      q.Sleep(lock);
    } else {
      q.Sleep(lock, std::chrono::steady_clock::now() + kTimerPoll);
    }
  }
}

bool Post(ThreadQueue& q, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    q.posted.push_back(PostedMessage{MSG{window, message, wParam, lParam, KLClockMs(), POINT{0, 0}}, Queues().posts});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Raised only once the message is stored, so a failed post uses up no serial.
  ++Queues().posts;
  q.Wake();
  return true;
}

// A WM_TIMER message names a procedure only when that timer exists: a posted message cannot
// make the loop call an arbitrary address.
TIMERPROC LiveTimerProcedure(const MSG& msg) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  ThreadQueue* q = QueueOf(GetCurrentThreadId());
  if (q == nullptr || msg.lParam == 0) return nullptr;
  for (const Timer& t : q->timers) {
    // Window, id and procedure must all match, so a message fetched before KillTimer or a change
    // of procedure no longer gets a call.
    if (t.window == msg.hwnd && t.id == msg.wParam && reinterpret_cast<LPARAM>(t.procedure) == msg.lParam) return t.procedure;
  }
  return nullptr;
}

}  // namespace

// Call with the USER lock held. False only when memory runs out.
bool KLEnsureQueue() {
  const DWORD self = GetCurrentThreadId();
  if (QueueOf(self) != nullptr) return true;
  try {
    Queues().queues.emplace(self, std::make_unique<ThreadQueue>());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Arms the destructor that clears up when this thread ends.
  t_queueOwner.thread = self;
  return true;
}

void KLWakeThread(DWORD thread) {
  if (ThreadQueue* q = QueueOf(thread)) q->Wake();
}

// Call with the USER lock held. Senders still waiting on the window are answered 0, since their
// records would otherwise leave the queue unanswered.
void KLForgetWindowMessages(HWND window, DWORD thread) {
  ThreadQueue* q = QueueOf(thread);
  if (q == nullptr) return;
  std::erase_if(q->posted, [window](const PostedMessage& p) { return p.msg.hwnd == window; });
  std::erase_if(q->timers, [window](const Timer& t) { return t.window == window; });
  std::erase_if(q->sent, [window](SentMessage* m) {
    if (m->window != window) return false;
    Answer(m, 0);
    return true;
  });
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  if (w == nullptr) return 0;
  const DWORD self = GetCurrentThreadId();
  // A send within the thread is a plain call and jumps ahead of everything queued. The lock goes
  // first because the procedure may need it.
  if (w->thread == self) {
    lock.unlock();
    return KLCallProcedure(window, message, wParam, lParam);
  }
  ThreadQueue* target = QueueOf(w->thread);
  if (target == nullptr || !KLEnsureQueue()) return 0;
  ThreadQueue& own = OwnQueue();
  SentMessage m{window, message, wParam, lParam, self, 0, false};
  try {
    target->sent.push_back(&m);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  target->Wake();
  // Messages sent to this thread meanwhile run, so two threads sending to each other go on.
  while (!m.done) {
    // Sleeps only after a pass that ran nothing: running a message releases the lock, and the
    // answer may have come meanwhile.
    if (RunSentMessages(lock, own) == 0 && !m.done) own.Sleep(lock);
  }
  return m.result;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handed over before the lock is taken, because PostThreadMessageW takes it too.
  if (window == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  std::lock_guard<std::mutex> lock(KLUserLock());
  const KLWindow* w = KLFindWindow(window);
  ThreadQueue* q = w != nullptr ? QueueOf(w->thread) : nullptr;
  return q != nullptr && Post(*q, window, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  // Only the caller's own queue can be made here; a post to another thread fails until that thread
  // has one.
  if (threadId == GetCurrentThreadId() && !KLEnsureQueue()) return FALSE;
  ThreadQueue* q = QueueOf(threadId);
  return q != nullptr && Post(*q, nullptr, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  if (!KLEnsureQueue()) return;
  ThreadQueue& q = OwnQueue();
  // No wake is needed, since the queue is the calling thread's own and it is awake. A second
  // request before the first is taken replaces the exit code.
  q.quit = true;
  q.quitCode = exitCode;
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr || (window != nullptr && !IsWindow(window))) return -1;
  if (!Retrieve(message, Filter{window, filterMin, filterMax}, true, true, nullptr)) return -1;  // no queue
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  if (message == nullptr || (window != nullptr && !IsWindow(window))) return FALSE;
  return Retrieve(message, Filter{window, filterMin, filterMax}, (remove & PM_REMOVE) != 0, false, nullptr) ? TRUE : FALSE;
}

// Returns TRUE when a message can be fetched, leaving it in place, or when sent messages have run;
// after the latter a PeekMessageW may find nothing. FALSE means the time ran out or no queue could
// be made.
BOOL KLWaitForMessage(DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(KLUserLock());
  if (!KLEnsureQueue()) return FALSE;
  ThreadQueue& q = OwnQueue();
  const Filter all{nullptr, 0, 0};
  for (;;) {
    MSG peeked;
    if (RunSentMessages(lock, q) > 0 || TakePosted(q, all, false, nullptr, &peeked) || TakeQuit(q, all, false, &peeked) ||
        TakePaint(all, nullptr, &peeked) || TakeTimer(q, all, false, nullptr, &peeked)) {
      return TRUE;
    }
    const auto now = Clock::now();
    if (milliseconds != INFINITE && now >= deadline) return FALSE;
    auto until = milliseconds == INFINITE ? Clock::time_point::max() : deadline;
    // Due timers are found only by looking at the clock, so the sleep is cut to 5 ms, or to the
    // deadline if that is nearer.
    if (!q.timers.empty()) until = std::min(until, now + kTimerPoll);
    q.Sleep(lock, until);
  }
}

int KLPumpMessages() {
  PumpRound round;
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    // Read under the lock before the first fetch; this is what bounds the round.
    round.postedBefore = Queues().posts;
  }
  int ran = 0;
  MSG msg;
  while (Retrieve(&msg, Filter{nullptr, 0, 0}, true, false, &round)) {
    DispatchMessageW(&msg);
    ++ran;
  }
  // Sent messages ran inside Retrieve, including its last call that returned nothing, so they are
  // added separately.
  return ran + round.sentRan;
}

LRESULT DispatchMessageW(const MSG* message) {
  if (message == nullptr) return 0;
  if (message->message == WM_TIMER) {
    // Null for a timer without a procedure or one that is gone; the message then goes to the
    // window procedure like any other.
    if (TIMERPROC procedure = LiveTimerProcedure(*message)) {
      procedure(message->hwnd, WM_TIMER, message->wParam, KLClockMs());
      return 0;
    }
  }
  {
    std::lock_guard<std::mutex> lock(KLUserLock());
    const KLWindow* w = KLFindWindow(message->hwnd);
    if (w == nullptr || w->thread != GetCurrentThreadId()) return 0;
  }
  return KLCallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  DWORD thread = GetCurrentThreadId();
  if (window != nullptr) {
    const KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return 0;
    // The timer goes to the queue of the window's thread, whichever thread sets it, so it fires
    // there.
    thread = w->thread;
  } else if (!KLEnsureQueue()) {
    return 0;
  }
  ThreadQueue* q = QueueOf(thread);
  if (q == nullptr) return 0;
  // For example, 0 becomes 10.
  const UINT period = std::clamp(elapse, kMinTimerPeriod, kMaxTimerPeriod);
  // Setting an existing timer again replaces its period and procedure and starts its time anew.
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it != q->timers.end()) {
    *it = Timer{window, id, period, procedure, KLClockMs()};
  } else {
    // A timer without a window gets an identifier of its own.
    if (window == nullptr) id = Queues().nextThreadTimer++;
    try {
      q->timers.push_back(Timer{window, id, period, procedure, KLClockMs()});
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  // A thread already asleep without timers has no time limit; the wake makes it look again and
  // begin polling the clock.
  q->Wake();
  // 0 means failure, so a window timer with id 0 reports 1. It is stored under 0, and KillTimer
  // must be given 0.
  return id != 0 ? id : 1;
}

// A timer has no messages stored in the queue, so removing its entry is enough to stop new ones.
BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(KLUserLock());
  DWORD thread = GetCurrentThreadId();
  if (window != nullptr) {
    const KLWindow* w = KLFindWindow(window);
    if (w == nullptr) return FALSE;
    thread = w->thread;
  }
  ThreadQueue* q = QueueOf(thread);
  if (q == nullptr) return FALSE;
  return std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; }) > 0 ? TRUE : FALSE;
}
