// Makes non-throwing allocations (new (std::nothrow)) fail on demand, so that tests can show
// what the targets do when memory runs out.
#pragma once

namespace kltest {

// While alive, every non-throwing allocation of this thread fails after the first `allowed`.
class FailingAllocations {
 public:
  explicit FailingAllocations(int allowed = 0);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace kltest
