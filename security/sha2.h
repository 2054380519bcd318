// SHA-256, SHA-384 and SHA-512 (FIPS 180-4) for the password checks of revisions 5 and 6.
#pragma once

#include <cstdint>

// Used as Init, any number of Updates, then Final; Final does not reset the state.
struct CKLSecSHA256 {
  void Init();
  void Update(const uint8_t* data, uint32_t count);
  // Writes the 32-byte digest.
  void Final(uint8_t* out);

  // The compression function over one 64-byte block.
  static void Transform(uint32_t state[8], const uint8_t block[64]);

  uint32_t m_state[8] = {};
  uint32_t m_length[2] = {};  // message length in bytes: low word, high word
  uint8_t m_buffer[64] = {};
};

class CKLSecSHA512 {
 public:
  virtual void Init();
  void Update(const uint8_t* data, uint32_t count);
  // Writes all eight chaining words, 64 bytes, also for SHA-384, whose digest is the first 48.
  void Final(uint8_t* out);

  // The compression function over one 128-byte block.
  static void Transform(uint64_t state[8], const uint8_t block[128]);

 protected:
  uint64_t m_state[8] = {};
  uint32_t m_length[2] = {};  // message length in bytes: low word, high word
  uint8_t m_buffer[128] = {};
};

// SHA-512 with the SHA-384 initial values.
class CKLSecSHA384 : public CKLSecSHA512 {
 public:
  void Init() override;
};
