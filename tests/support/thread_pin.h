// Pins the calling thread to a number of the processors it may run on, for tests of what the
// engine does with one processor or with more.
#pragma once

#include <sched.h>

namespace kltest {

// Keeps the processors the calling thread may run on and, once Pin() has pinned it to others,
// lets it run on those kept again when the object goes. The threads and child processes it
// starts meanwhile inherit the pin.
class AffinityPin {
 public:
  AffinityPin() { known_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0; }
  ~AffinityPin() {
    if (pinned_) sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  AffinityPin(const AffinityPin&) = delete;
  AffinityPin& operator=(const AffinityPin&) = delete;
  bool pinned() const { return pinned_; }

 protected:
  // The processors allowed before; null when they could not be read, and then nothing is pinned.
  const cpu_set_t* allowed() const { return known_ ? &allowed_ : nullptr; }
  void Pin(const cpu_set_t& set) { pinned_ = known_ && sched_setaffinity(0, sizeof set, &set) == 0; }

 private:
  cpu_set_t allowed_;
  bool known_ = false;
  bool pinned_ = false;
};

// The calling thread runs on the first `count` processors it was allowed while the object lives,
// then on all of them again. pinned() is false when it was allowed fewer.
class ThreadPin : public AffinityPin {
 public:
  explicit ThreadPin(int count) {
    if (!allowed() || CPU_COUNT(allowed()) < count) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < count; ++c) {
      if (!CPU_ISSET(c, allowed())) continue;
      CPU_SET(c, &some);
      ++taken;
    }
    Pin(some);
  }
};

}  // namespace kltest
