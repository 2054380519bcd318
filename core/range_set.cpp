/*
 * Add walks the ranges in ascending order until one holds, touches or lies above the code;
 * Contains relies on that order for a binary search.
 */
#include "core/range_set.h"

#include <algorithm>

bool CKLRangeSet::Add(uint32_t code) {
  bool grown = true;
  if (ranges.Count() == ranges.Capacity()) grown = ranges.Reserve(ranges.Capacity() + kStep);
  // Neighbours are compared in 64 bits, so the codes 0 and 0xFFFFFFFF have none below or above.
  const int64_t c = code;
  for (int64_t i = 0; i < ranges.Count(); ++i) {
    Range& r = ranges[i];
    if (c >= r.first && c <= r.last) return true;
    if (c == int64_t{r.last} + 1) {
      r.last = code;
      // Filling a one-code gap joins two ranges: adding 4 to {1,3}, {5,9} gives {1,4}, then {1,9}.
      if (i + 1 < ranges.Count() && c + 1 >= ranges[i + 1].first) {
        r.last = ranges[i + 1].last;
        ranges.RemoveAt(i + 1);
      }
      return true;
    }
    if (c == int64_t{r.first} - 1) {
      r.first = code;
      if (i > 0 && int64_t{ranges[i - 1].last} >= c - 1) {
        ranges[i - 1].last = r.last;
        ranges.RemoveAt(i);
      }
      return true;
    }
    if (c < r.first) return grown && ranges.Insert(i, Range{code, code});
  }
  return grown && ranges.Append(Range{code, code});
}

bool CKLRangeSet::Contains(uint32_t code) const {
  const Range* first = ranges.Data();
  const Range* end = first + ranges.Count();
  // Finds the first range ending at or after the code: for 5 in {1,3}, {7,9} that is {7,9}, which
  // starts too late.
  const Range* r = std::partition_point(first, end, [code](const Range& x) { return x.last < code; });
  return r != end && r->first <= code;
}
