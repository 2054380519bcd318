// Objects being drawn on one thread (forms, tiling patterns), by the object numbers of their
// streams: one met again inside itself is not drawn, so self-reference and cycles end at once
// whatever their fan-out, instead of after fan-out^depth draws at the nesting limit.
#pragma once

#include <cstdint>

#include "core/limits.h"

struct CKLDrawChain {
  int32_t numbers[kl_limits::kMaxDrawNesting];
  int32_t count = 0;

  // False while the object (number > 0) is already being drawn, or the chain is full.
  bool CanEnter(int32_t number) const {
    if (count == kl_limits::kMaxDrawNesting) return false;
    for (int32_t i = 0; number > 0 && i < count; ++i)
      if (numbers[i] == number) return false;
    return true;
  }
  void Push(int32_t number) { numbers[count++] = number; }
  void Pop() { --count; }
};
