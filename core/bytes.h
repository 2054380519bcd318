// CKLBytes: a counted byte string (PDF string payloads, names, keys). The block holds length + 1
// bytes with a 0 after the data, so it can also be read as C text.
#pragma once

#include <cstdint>

class CKLBytes {
 public:
  CKLBytes() = default;
  ~CKLBytes() { Clear(); }
  CKLBytes(CKLBytes&& other) noexcept : length(other.length), data(other.data) {
    other.length = 0;
    other.data = nullptr;
  }
  CKLBytes& operator=(CKLBytes&& other) noexcept;
  // Copies allocate and may fail: use Copy, which reports failure by an empty value.
  CKLBytes(const CKLBytes&) = delete;
  CKLBytes& operator=(const CKLBytes&) = delete;

  // Empties the value, then copies `n` bytes into a new block followed by a 0. Null bytes, a
  // negative length or a failed allocation leave it empty. Returns the block (null when empty).
  uint8_t* Set(const void* bytes, int32_t n);

  // Set from another value; a null other or one without data gives an empty value.
  uint8_t* Copy(const CKLBytes* other);

  // 1 when there is no data, the length is 0 or less, or every byte is 0.
  int IsZero() const;

  void Clear();

  const char* AsText() const { return reinterpret_cast<const char*>(data); }

  int32_t length = 0;
  uint8_t* data = nullptr;
};
