/*
 * Checks that the test clock moves only when told to, and that the real one runs forward and
 * ignores KLAdvanceTestClock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace {

TEST(Clock, TestClockIsDrivenAndWraps) {
  KLSetTestClock(true, 1000);
  EXPECT_EQ(KLClockMs(), 1000u);
  EXPECT_EQ(KLClockMs(), 1000u);  // does not move by itself
  KLAdvanceTestClock(101);
  EXPECT_EQ(KLClockMs(), 1101u);

  // Starts 16 ms below 2^32, so adding 0x20 wraps to 0x10.
  KLSetTestClock(true, 0xFFFFFFF0u);
  uint32_t before = KLClockMs();
  KLAdvanceTestClock(0x20);
  EXPECT_EQ(KLClockMs(), 0x10u);
  EXPECT_EQ(KLClockMs() - before, 0x20u);  // differences survive the wrap
  // Hands the process back to the real clock.
  KLSetTestClock(false, 0);
}

TEST(Clock, RealClockIsMonotonicAndIgnoresAdvance) {
  KLSetTestClock(false, 0);
  uint32_t a = KLClockMs();
  KLAdvanceTestClock(1000000);
  Sleep(15);
  uint32_t b = KLClockMs();
  EXPECT_GE(b - a, 15u);
  EXPECT_LT(b - a, 1000000u);
}

}  // namespace
