// The RC4 stream cipher; encryption and decryption are the same operation.
#pragma once

#include <cstddef>
#include <cstdint>

struct CKLSecRC4 {
  CKLSecRC4() = default;
  CKLSecRC4(const CKLSecRC4&) = default;
  CKLSecRC4& operator=(const CKLSecRC4&) = default;
  ~CKLSecRC4();

  // The key schedule. An empty key mixes in nothing (S stays the identity) rather than dividing
  // by its length.
  void Init(const uint8_t* key, size_t keyLength);
  // XORs `length` bytes of key stream into `in`, giving `out`; `out` may be `in` itself.
  void Crypt(const uint8_t* in, uint8_t* out, size_t length);

  int32_t m_i = 0;
  int32_t m_j = 0;
  uint8_t m_s[256] = {};
};
