/*
 * Manages the one heap block a value owns; assignment, Set and Copy free the old block through
 * Clear before taking new contents.
 */
#include "core/bytes.h"

#include <cstring>

#include "core/memory.h"

CKLBytes& CKLBytes::operator=(CKLBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    length = other.length;
    data = other.data;
    other.length = 0;
    other.data = nullptr;
  }
  return *this;
}

void CKLBytes::Clear() {
  KLFree(data);
  data = nullptr;
  length = 0;
}

uint8_t* CKLBytes::Set(const void* bytes, int32_t n) {
  // The old block is freed before the copy, so `bytes` must not point into it.
  Clear();
  if (!bytes || n < 0) return nullptr;
  // With n = 0 this still allocates one byte, giving a non-null block that holds just the 0.
  uint8_t* block = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(n) + 1));
  if (!block) return nullptr;
  std::memcpy(block, bytes, static_cast<size_t>(n));
  block[n] = 0;
  data = block;
  length = n;
  return block;
}

uint8_t* CKLBytes::Copy(const CKLBytes* other) {
  if (other == this) return data;
  if (!other || !other->data) {
    Clear();
    return nullptr;
  }
  return Set(other->data, other->length);
}

int CKLBytes::IsZero() const {
  if (!data || length <= 0) return 1;
  for (int32_t i = 0; i < length; ++i) {
    if (data[i] != 0) return 0;
  }
  return 1;
}
