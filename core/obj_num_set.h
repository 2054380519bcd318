// CPDFObjNumSet: a set of object numbers, one bit a number, grown by doubling to the highest
// number added: the numbers a walk of the object graph reached (for the complete rewrite), the
// page tree nodes met while loading (for its cycles).
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/limits.h"

struct CPDFObjNumSet {
  // Adds a number; false for one outside 0 .. kMaxObjectNumber or when the set cannot grow.
  bool Add(int64_t number) {
    if (number < 0 || number > kl_limits::kMaxObjectNumber) return false;
    const int64_t word = number >> 6;
    if (word >= words.Count()) {
      int64_t count = words.Count() > 0 ? words.Count() : 4;
      while (count <= word) count *= 2;
      constexpr int64_t kAllWords = (kl_limits::kMaxObjectNumber >> 6) + 1;
      if (!words.Resize(count < kAllWords ? count : kAllWords)) return false;
    }
    words[word] |= uint64_t{1} << (number & 63);
    return true;
  }
  void Remove(int64_t number) {
    if (Contains(number)) words[number >> 6] &= ~(uint64_t{1} << (number & 63));
  }
  bool Contains(int64_t number) const {
    return number >= 0 && (number >> 6) < words.Count() && ((words[number >> 6] >> (number & 63)) & 1) != 0;
  }
  // Every number the set can hold without growing is below this.
  int64_t Limit() const { return words.Count() * 64; }
  // Empties the set and keeps its room.
  void Reset() {
    for (uint64_t& w : words) w = 0;
  }

  CKLArray<uint64_t> words;
};
