// The monotonic millisecond clock that flush and click timings read. Tests can replace it by a
// clock they drive.
#pragma once

#include <cstdint>

// Milliseconds since the clock was first read, wrapping at 2^32; callers compare differences.
// While the test clock is on, its value instead.
uint32_t KLClockMs();

// Turns the test clock on at `ms` or off (back to real time).
void KLSetTestClock(bool enabled, uint32_t ms);

// Moves the test clock forward; no effect while it is off.
void KLAdvanceTestClock(uint32_t ms);
