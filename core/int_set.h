// CKLIntSet: a set of 64-bit integers with O(1) membership (object numbers, file offsets of
// sections already read). Open addressing with linear probing; it never throws, and an insertion
// that cannot grow the table fails and leaves the set as it was.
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
  // 1 when the key was added, 0 when it was there already, -1 when the table could not grow.
  int32_t Insert(int64_t key);
  void Clear();

 private:
  bool Rehash(int64_t slots);
  int64_t Find(int64_t key) const;  // the key's slot or the empty slot where it would go

  int64_t* keys_ = nullptr;
  uint8_t* used_ = nullptr;
  int64_t slots_ = 0;  // a power of two, or 0
  int64_t count_ = 0;
};
