// The digest interface and MD5 (RFC 1321): file keys, password checks, object keys, AES IVs and
// the file identifier.
#pragma once

#include <cstdint>

// A digest used as Init, any number of Updates, then Final. Final does not reset the state: Init
// must run again before reuse.
class CKLSecDigest {
 public:
  virtual void Init() = 0;
  virtual void Update(const uint8_t* data, uint32_t count) = 0;
  virtual void Final(uint8_t* out) = 0;

 protected:
  ~CKLSecDigest() = default;
};

class CKLSecMD5 final : public CKLSecDigest {
 public:
  void Init() override;
  void Update(const uint8_t* data, uint32_t count) override;
  // Writes the 16-byte digest.
  void Final(uint8_t* out) override;

  // The compression function over one 64-byte block.
  static void Transform(uint32_t state[4], const uint8_t block[64]);

 private:
  uint32_t m_state[4] = {};  // A, B, C, D
  uint32_t m_bits[2] = {};   // message length in bits: low word, high word
  uint8_t m_buffer[64] = {};
};
