/*
 * Generates the RC4 key stream and XORs it into data. Init must come before Crypt; the permutation
 * and both indices stay in the object, so each Crypt continues the stream where the previous one
 * stopped.
 */
#include "security/rc4.h"

#include <cstring>

#include "security/secure_zero.h"

CKLSecRC4::~CKLSecRC4() { KLSecureZero(m_s, sizeof m_s); }

void CKLSecRC4::Init(const uint8_t* key, size_t keyLength) {
  m_i = 0;
  m_j = 0;
  for (int k = 0; k < 256; ++k) m_s[k] = static_cast<uint8_t>(k);
  if (keyLength == 0) return;
  uint8_t j = 0;
  size_t n = 0;
  for (int k = 0; k < 256; ++k) {
    uint8_t t = m_s[k];
    j = static_cast<uint8_t>(j + t + key[n]);
    if (++n == keyLength) n = 0;
    m_s[k] = m_s[j];
    m_s[j] = t;
  }
}

void CKLSecRC4::Crypt(const uint8_t* in, uint8_t* out, size_t length) {
  uint8_t* S = m_s;
  // Byte-sized indices wrap from 255 to 0 by themselves.
  uint8_t i = static_cast<uint8_t>(m_i), j = static_cast<uint8_t>(m_j);
  auto next = [S, &i, &j]() -> uint8_t {
    ++i;
    uint8_t si = S[i];
    j = static_cast<uint8_t>(j + si);
    uint8_t sj = S[j];
    S[i] = sj;
    S[j] = si;
    return S[static_cast<uint8_t>(si + sj)];
  };
  // Eight key-stream bytes at a time, XOR-ed as one word.
  for (; length >= 8; length -= 8, in += 8, out += 8) {
    uint8_t ks[8];
    for (int k = 0; k < 8; ++k) ks[k] = next();
    uint64_t a, b;
    // Copying through memcpy needs no alignment, and XOR gives the same bytes in either byte
    // order.
    std::memcpy(&a, in, 8);
    std::memcpy(&b, ks, 8);
    a ^= b;
    std::memcpy(out, &a, 8);
  }
  for (; length > 0; --length) *out++ = *in++ ^ next();
  m_i = i;
  m_j = j;
}
