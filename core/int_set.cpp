/*
 * Keys, values and occupancy flags sit in three parallel arrays that share one slot number.
 * Lookups and insertions use the same probe, which needs a non-empty table with a free slot, so
 * callers test slots_ first and insertion grows the table before storing.
 */
#include "core/int_set.h"

#include "core/limits.h"
#include "core/memory.h"

namespace {

// A 64-bit mixer, so that offsets with common low bits spread over the table.
uint64_t Mix(int64_t key) {
  uint64_t x = static_cast<uint64_t>(key);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

bool CKLIntSet::Contains(int64_t key) const {
  if (!slots_) return false;
  return used_[Slot(key)] != 0;
}

bool CKLIntSet::Find(int64_t key, int64_t* value) const {
  if (!slots_) return false;
  const int64_t i = Slot(key);
  if (!used_[i]) return false;
  if (value) *value = values_[i];
  return true;
}

// The mask acts as a modulo because slots_ is a power of two, and it wraps the probe past the last
// slot.
int64_t CKLIntSet::Slot(int64_t key) const {
  const uint64_t mask = static_cast<uint64_t>(slots_ - 1);
  uint64_t i = Mix(key) & mask;
  while (used_[i] && keys_[i] != key) i = (i + 1) & mask;
  return static_cast<int64_t>(i);
}

// With 16 slots the ninth key gives 18 > 16 and doubles the table.
int32_t CKLIntSet::Insert(int64_t key, int64_t value) {
  if (slots_ && used_[Slot(key)]) return 0;
  // At most half full, so every probe ends at an empty slot quickly.
  if ((count_ + 1) * 2 > slots_ && !Rehash(slots_ ? slots_ * 2 : 16)) return -1;
  // Probed only now, since Rehash may have moved every slot.
  const int64_t i = Slot(key);
  keys_[i] = key;
  values_[i] = value;
  used_[i] = 1;
  ++count_;
  return 1;
}

bool CKLIntSet::Set(int64_t key, int64_t value) {
  const int64_t i = slots_ ? Slot(key) : 0;
  if (slots_ && used_[i]) {
    values_[i] = value;
    return true;
  }
  return Insert(key, value) == 1;
}

bool CKLIntSet::Rehash(int64_t slots) {
  // Dividing the limit by the 17 bytes a slot takes avoids overflow in the product.
  if (slots > kl_limits::kMaxFileAllocation / static_cast<int64_t>(2 * sizeof(int64_t) + 1)) return false;
  const size_t words = static_cast<size_t>(slots) * sizeof(int64_t);
  int64_t* keys = static_cast<int64_t*>(KLAlloc(words));
  int64_t* values = static_cast<int64_t*>(KLAlloc(words));
  uint8_t* used = static_cast<uint8_t*>(KLCalloc(static_cast<size_t>(slots), 1));
  // The members stay untouched until all three allocations have succeeded.
  if (!keys || !values || !used) {
    KLFree(keys);
    KLFree(values);
    KLFree(used);
    return false;
  }
  int64_t* oldKeys = keys_;
  int64_t* oldValues = values_;
  uint8_t* oldUsed = used_;
  const int64_t oldSlots = slots_;
  // Slot reads the members, so the new arrays go in before the old keys are placed again.
  keys_ = keys;
  values_ = values;
  used_ = used;
  slots_ = slots;
  for (int64_t i = 0; i < oldSlots; ++i) {
    if (!oldUsed[i]) continue;
    const int64_t j = Slot(oldKeys[i]);
    keys_[j] = oldKeys[i];
    values_[j] = oldValues[i];
    used_[j] = 1;
  }
  KLFree(oldKeys);
  KLFree(oldValues);
  KLFree(oldUsed);
  return true;
}

void CKLIntSet::Clear() {
  KLFree(keys_);
  KLFree(values_);
  KLFree(used_);
  keys_ = nullptr;
  values_ = nullptr;
  used_ = nullptr;
  slots_ = count_ = 0;
}
