// A short look before a thread sleeps. Waking a thread that sleeps on an idle processor costs
// tens of microseconds (60 to 140 under the hypervisor here, which must first run that processor),
// against a few when the waker's processor runs it; two threads that hand work to each other,
// as the viewer's window and render threads do for each tile, pay it at every hand-over. A
// thread that may be woken soon therefore first looks for its wake for a while, pausing between
// looks, and sleeps only when none came.
//
// How long it looks is learnt per waiting place, as an idle-polling processor learns it: it
// starts at nothing, grows to twice a sleep that ended within a bound (a longer look would have
// caught it), and halves when sleeps outlast that bound, so that a thread that waits long (an
// idle window, a worker without jobs) soon looks not at all. Nothing looks where the process may
// run on one processor only: nothing could end the wait meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/kernel.h"

class CKLSpinBudget {
 public:
  // The shortest look, and the longest: sleeps longer than it teach to look less.
  static constexpr uint32_t kStartMicroseconds = 50;
  static constexpr uint32_t kMaxMicroseconds = 1000;

  // Microseconds to look before the next sleep, whatever the processors.
  uint32_t Microseconds() const { return us_.load(std::memory_order_relaxed); }
  // A wait that slept (its look, if any, gave up) ended after `waitedMicroseconds` in all.
  void LearnSlept(uint64_t waitedMicroseconds);

 private:
  std::atomic<uint32_t> us_{0};  // waiters of one event may learn at once
};

// Looks at `word`, pausing between looks and now and then offering the processor to a thread
// ready to run, until it no longer holds `value` or `microseconds` have passed; true when it
// changed.
bool KLSpinWhile(const std::atomic<uint32_t>& word, uint32_t value, uint32_t microseconds);

// Looks that gave up in the process so far: each wait gives up at most one before it sleeps.
int64_t KLSpinsGivenUp();

// Where another processor may run the waker: looks for a change of `word` from `value` for as
// long as `budget` says, the lock released, and sleeps through `sleep(lock)` unless it came; the
// budget learns from each sleep. On one processor it only sleeps. `sleep` must return once the
// word changes while it sleeps, as a wake made under the lock does.
template <typename Lock, typename Sleep>
void KLSpinThenSleep(const std::atomic<uint32_t>& word, uint32_t value, CKLSpinBudget& budget,
                     Lock& lock, Sleep sleep) {
  if (KLProcessorCount() < 2) {
    sleep(lock);
    return;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (const uint32_t look = budget.Microseconds(); look > 0) {
    lock.unlock();
    KLSpinWhile(word, value, look);
    lock.lock();
    // Only the word under the lock counts: another waiter may have taken the wake meanwhile.
    if (word.load(std::memory_order_relaxed) != value) return;
  }
  sleep(lock);
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  budget.LearnSlept(static_cast<uint64_t>(waited.count()));
}
