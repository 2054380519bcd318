#include "tests/render/failing_alloc.h"

#include <cstddef>
#include <new>

namespace {

thread_local int g_allowed = -1;  // -1: no failures

bool ShouldFail() {
  if (g_allowed < 0) return false;
  if (g_allowed == 0) return true;
  --g_allowed;
  return false;
}

}  // namespace

namespace kltest {

FailingAllocations::FailingAllocations(int allowed) { g_allowed = allowed; }
FailingAllocations::~FailingAllocations() { g_allowed = -1; }

}  // namespace kltest

// The replaceable non-throwing forms; the ordinary forms stay the library's, so every block is
// still freed by the matching delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
