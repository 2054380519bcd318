/*
 * Serves a wrapping 32-bit millisecond count, taken from CLOCK_MONOTONIC or, while the test clock
 * is on, from an atomic that tests set and advance.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {

std::atomic<bool> g_testClockOn{false};
std::atomic<uint32_t> g_testClockMs{0};

uint64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t KLClockMs() {
  if (g_testClockOn.load(std::memory_order_acquire)) return g_testClockMs.load(std::memory_order_relaxed);
  static const uint64_t start = MonotonicMs();
  return static_cast<uint32_t>(MonotonicMs() - start);
}

void KLSetTestClock(bool enabled, uint32_t ms) {
  // The value goes in before the releasing store of the flag, so a reader that sees the clock on
  // also sees its starting value.
  g_testClockMs.store(ms, std::memory_order_relaxed);
  g_testClockOn.store(enabled, std::memory_order_release);
}

void KLAdvanceTestClock(uint32_t ms) {
  if (g_testClockOn.load(std::memory_order_acquire)) g_testClockMs.fetch_add(ms, std::memory_order_relaxed);
}
