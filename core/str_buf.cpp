#include "core/str_buf.h"

#include <cstring>

#include "core/memory.h"

CKLStrBuf::CKLStrBuf() {
  data = static_cast<char*>(KLAlloc(kStep));
  if (data) {
    data[0] = 0;
    capacity = kStep;
  }
}

CKLStrBuf::~CKLStrBuf() {
  KLFree(data);
  data = nullptr;
  length = 0;
  capacity = 0;
}

bool CKLStrBuf::Append(const void* bytes, int32_t n) {
  if (!bytes || n <= 0) return n == 0;
  // The text and its NUL must stay below the capacity.
  const int64_t needed = int64_t{length} + n + 1;
  if (needed >= capacity) {
    const int64_t grown = (needed / kStep + 1) * kStep;
    if (grown > INT32_MAX) return false;
    char* block = static_cast<char*>(KLRealloc(data, static_cast<size_t>(grown)));
    if (!block) return false;
    data = block;
    capacity = static_cast<int32_t>(grown);
  }
  std::memcpy(data + length, bytes, static_cast<size_t>(n));
  length += n;
  data[length] = 0;
  return true;
}

bool CKLStrBuf::Append(const char* text) {
  if (!text) return true;
  const size_t n = std::strlen(text);
  return n <= INT32_MAX && Append(text, static_cast<int32_t>(n));
}
