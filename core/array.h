// CKLArray: the engine's one growable array. It never throws: a growth that cannot be made (no
// memory, or more than kMaxArrayBytes in all) fails, returns false or null, and leaves the items
// as they were. Growth is geometric, so appending n items costs O(n) copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/limits.h"
#include "core/memory.h"

template <typename T>
class CKLArray {
 public:
  // The largest block an array may hold, whatever its item type.
  static constexpr int64_t kMaxArrayBytes = kl_limits::kMaxFileAllocation;
  static constexpr int64_t kMaxCount = kMaxArrayBytes / static_cast<int64_t>(sizeof(T));

  CKLArray() = default;
  ~CKLArray() { Clear(); }
  CKLArray(const CKLArray&) = delete;
  CKLArray& operator=(const CKLArray&) = delete;
  CKLArray(CKLArray&& other) noexcept { Take(other); }
  CKLArray& operator=(CKLArray&& other) noexcept {
    if (this != &other) {
      Clear();
      Take(other);
    }
    return *this;
  }

  int64_t Count() const { return count_; }
  int64_t Capacity() const { return capacity_; }
  bool Empty() const { return count_ == 0; }
  T* Data() { return items_; }
  const T* Data() const { return items_; }
  T& operator[](int64_t i) { return items_[i]; }
  const T& operator[](int64_t i) const { return items_[i]; }
  // The item at i, or null outside 0 .. Count() - 1.
  T* At(int64_t i) { return i >= 0 && i < count_ ? items_ + i : nullptr; }
  const T* At(int64_t i) const { return i >= 0 && i < count_ ? items_ + i : nullptr; }
  T& Last() { return items_[count_ - 1]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

  // Room for n items in all without another growth.
  bool Reserve(int64_t n) { return n <= capacity_ || Regrow(n); }

  // A new value-initialised item at the end; null when the array cannot grow.
  T* AppendSlot() {
    if (count_ == capacity_ && !Grow(count_ + 1)) return nullptr;
    T* slot = new (items_ + count_) T();
    ++count_;
    return slot;
  }
  bool Append(const T& value) {
    if (count_ == capacity_ && !Grow(count_ + 1)) return false;
    new (items_ + count_) T(value);
    ++count_;
    return true;
  }
  bool Append(T&& value) {
    if (count_ == capacity_ && !Grow(count_ + 1)) return false;
    new (items_ + count_) T(std::move(value));
    ++count_;
    return true;
  }
  // Appends n items copied from `values`.
  bool AppendRange(const T* values, int64_t n) {
    if (n <= 0) return true;
    if (n > kMaxCount - count_ || (count_ + n > capacity_ && !Grow(count_ + n))) return false;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(static_cast<void*>(items_ + count_), values, static_cast<size_t>(n) * sizeof(T));
    } else {
      for (int64_t i = 0; i < n; ++i) new (items_ + count_ + i) T(values[i]);
    }
    count_ += n;
    return true;
  }
  // Inserts at `index` (0 .. Count()), moving the later items up.
  bool Insert(int64_t index, T value) {
    if (index < 0 || index > count_) return false;
    if (count_ == capacity_ && !Grow(count_ + 1)) return false;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void*>(items_ + index + 1), items_ + index,
                   static_cast<size_t>(count_ - index) * sizeof(T));
      new (items_ + index) T(std::move(value));
    } else {
      new (items_ + count_) T();
      for (int64_t i = count_; i > index; --i) items_[i] = std::move(items_[i - 1]);
      items_[index] = std::move(value);
    }
    ++count_;
    return true;
  }
  void RemoveAt(int64_t index) {
    if (index < 0 || index >= count_) return;
    for (int64_t i = index; i + 1 < count_; ++i) items_[i] = std::move(items_[i + 1]);
    items_[--count_].~T();
  }
  void RemoveLast() {
    if (count_ > 0) items_[--count_].~T();
  }
  // Grows with value-initialised items or shrinks from the end; false when it cannot grow.
  bool Resize(int64_t n) {
    if (n < 0) return false;
    while (count_ > n) items_[--count_].~T();
    if (n > capacity_ && !Regrow(n)) return false;
    if constexpr (std::is_trivial_v<T>) {
      // Zero bytes are the value-initialised items; a loop of byte items may alias count_ and
      // would store it for every byte.
      if (n > count_) {
        std::memset(static_cast<void*>(items_ + count_), 0,
                    static_cast<size_t>(n - count_) * sizeof(T));
      }
      count_ = n;
    } else {
      for (; count_ < n; ++count_) new (items_ + count_) T();
    }
    return true;
  }
  // Destroys the items and keeps the block.
  void Reset() {
    while (count_ > 0) items_[--count_].~T();
  }
  // Destroys the items and frees the block.
  void Clear() {
    Reset();
    KLFree(items_);
    items_ = nullptr;
    capacity_ = 0;
  }
  // Gives back the room beyond Count(); the items stay where they are when it cannot.
  void Trim() {
    if (capacity_ == count_) return;
    if (count_ == 0) {
      Clear();
      return;
    }
    Regrow(count_);
  }

 private:
  // Room for at least `needed` items: one and a half times the old room, at least 8.
  bool Grow(int64_t needed) {
    if (needed > kMaxCount) return false;
    int64_t next = capacity_ + capacity_ / 2;
    if (next < 8) next = 8;
    if (next < needed) next = needed;
    if (next > kMaxCount) next = kMaxCount;
    return Regrow(next);
  }
  // Moves the items into a block of exactly n slots (n >= Count()).
  bool Regrow(int64_t n) {
    if (n > kMaxCount || n < count_) return false;
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    T* block;
    if constexpr (std::is_trivially_copyable_v<T>) {
      block = static_cast<T*>(KLRealloc(items_, bytes ? bytes : 1));
      if (!block) return false;
    } else {
      block = static_cast<T*>(KLAlloc(bytes ? bytes : 1));
      if (!block) return false;
      for (int64_t i = 0; i < count_; ++i) {
        new (block + i) T(std::move(items_[i]));
        items_[i].~T();
      }
      KLFree(items_);
    }
    items_ = block;
    capacity_ = n;
    return true;
  }
  void Take(CKLArray& other) {
    items_ = other.items_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    other.items_ = nullptr;
    other.count_ = other.capacity_ = 0;
  }

  T* items_ = nullptr;
  int64_t count_ = 0;
  int64_t capacity_ = 0;
};
