// CKLRangeSet: a sorted set of codes held as inclusive ranges {first, last}. The ranges are
// disjoint and never touch: a code added next to a range extends it, and two ranges that come to
// touch are merged. The font writers keep in it the codes they emit (the Unicode values of new
// text, for the character map of an embedded font). Room grows by 8 ranges whenever the set is
// full, before each addition.
#pragma once

#include <cstdint>

#include "core/array.h"

class CKLRangeSet {
 public:
  static constexpr int64_t kStep = 8;

  struct Range {
    uint32_t first;
    uint32_t last;
  };

  CKLRangeSet() = default;
  CKLRangeSet(const CKLRangeSet&) = delete;
  CKLRangeSet& operator=(const CKLRangeSet&) = delete;

  // Adds one code. False only when the set was full and could not grow (the code is then added
  // only when it lay within or next to a range already held).
  bool Add(uint32_t code);
  bool Contains(uint32_t code) const;
  int64_t Count() const { return ranges.Count(); }
  void Clear() { ranges.Clear(); }

  CKLArray<Range> ranges;
};
