// CKLIntSet: a set of 64-bit integers with O(1) membership (object numbers, file offsets of
// sections already read), each key optionally carrying a 64-bit value, so that it also serves
// as a map from numbers to indices. Open addressing with linear probing; it never throws, and an
// insertion that cannot grow the table fails and leaves the set as it was.
#pragma once

#include <cstdint>

class CKLIntSet {
 public:
  CKLIntSet() = default;
  ~CKLIntSet() { Clear(); }
  CKLIntSet(const CKLIntSet&) = delete;
  CKLIntSet& operator=(const CKLIntSet&) = delete;

  int64_t Count() const { return count_; }
  bool Contains(int64_t key) const;
  // True with the key's value when the key is present.
  bool Find(int64_t key, int64_t* value) const;
  // 1 when the key was added (with `value`), 0 when it was there already (its value unchanged),
  // -1 when the table could not grow.
  int32_t Insert(int64_t key, int64_t value = 0);
  // Adds the key with `value`, or gives the key there that value; false when the table could not
  // grow.
  bool Set(int64_t key, int64_t value);
  void Clear();

 private:
  bool Rehash(int64_t slots);
  int64_t Slot(int64_t key) const;  // the key's slot or the empty slot where it would go

  int64_t* keys_ = nullptr;
  int64_t* values_ = nullptr;
  uint8_t* used_ = nullptr;
  int64_t slots_ = 0;  // a power of two, or 0
  int64_t count_ = 0;
};
