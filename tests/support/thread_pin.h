// Pins the calling thread to a number of the processors it may run on, for tests of what the
// engine does with one processor or with more.
#pragma once

#include <sched.h>

namespace kltest {

// The calling thread runs on the first `count` processors it was allowed while the object lives,
// then on all of them again. pinned() is false when it was allowed fewer.
class ThreadPin {
 public:
  explicit ThreadPin(int count) {
    if (sched_getaffinity(0, sizeof before_, &before_) != 0 || CPU_COUNT(&before_) < count) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < count; ++c) {
      if (!CPU_ISSET(c, &before_)) continue;
      CPU_SET(c, &some);
      ++taken;
    }
    pinned_ = sched_setaffinity(0, sizeof some, &some) == 0;
  }
  ~ThreadPin() {
    if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
  }
  ThreadPin(const ThreadPin&) = delete;
  ThreadPin& operator=(const ThreadPin&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t before_;
  bool pinned_ = false;
};

}  // namespace kltest
