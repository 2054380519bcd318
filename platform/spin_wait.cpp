#include "platform/spin_wait.h"

#include <sched.h>

#include <algorithm>

namespace {

std::atomic<int64_t> g_spinsGivenUp{0};

// Looks between two readings of the clock, and readings between two offers of the processor to
// any other thread ready to run on it (a look must not hold up work).
constexpr int kLooksPerReading = 16;
constexpr int kReadingsPerYield = 8;

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void CKLSpinBudget::LearnSlept(uint64_t waitedMicroseconds) {
  const uint32_t now = us_.load(std::memory_order_relaxed);
  uint32_t next = 0;
  if (waitedMicroseconds <= kMaxMicroseconds) {
    // Twice the longer of the look and the sleep, so that the next wait like it ends in the look.
    const uint64_t twice = 2 * std::max<uint64_t>(now, waitedMicroseconds);
    next = static_cast<uint32_t>(std::clamp<uint64_t>(twice, kStartMicroseconds, kMaxMicroseconds));
  } else if (now / 2 >= kStartMicroseconds) {
    next = now / 2;
  }
  us_.store(next, std::memory_order_relaxed);
}

bool KLSpinWhile(const std::atomic<uint32_t>& word, uint32_t value, uint32_t microseconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::microseconds(microseconds);
  for (int reading = 1;; ++reading) {
    for (int i = 0; i < kLooksPerReading; ++i) {
      if (word.load(std::memory_order_acquire) != value) return true;
      CpuPause();
    }
    if (Clock::now() >= end) break;
    if (reading % kReadingsPerYield == 0) sched_yield();
  }
  if (word.load(std::memory_order_acquire) != value) return true;
  g_spinsGivenUp.fetch_add(1, std::memory_order_relaxed);
  return false;
}

int64_t KLSpinsGivenUp() { return g_spinsGivenUp.load(std::memory_order_relaxed); }
