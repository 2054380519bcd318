// CPDFObjNumSet: the object numbers reached by a walk of the object graph, one mark per number,
// for the complete rewrite that copies only what Root and Info reach.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/limits.h"

struct CPDFObjNumSet {
  // Marks a number; false for one outside 0 .. kMaxObjectNumber or when the marks cannot grow.
  // The marks grow in steps of 256 numbers.
  bool Add(int64_t number) {
    if (number < 0 || number > kl_limits::kMaxObjectNumber) return false;
    if (number >= marks.Count() && !marks.Resize((number + 256) & ~int64_t{255})) return false;
    marks[number] = 1;
    return true;
  }
  bool Contains(int64_t number) const {
    return number >= 0 && number < marks.Count() && marks[number] != 0;
  }

  CKLArray<int32_t> marks;  // 1 = marked, indexed by object number
};
