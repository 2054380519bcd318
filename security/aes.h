// AES (FIPS 197) with 128-, 192- and 256-bit keys: single blocks and CBC mode.
#pragma once

#include <cstddef>
#include <cstdint>

// One key schedule, for encryption or decryption depending on which Set...Key filled it. Key
// words and block state are assembled least significant byte first; the tables match.
class CKLSecAES {
 public:
  CKLSecAES() = default;
  CKLSecAES(const CKLSecAES&) = default;
  CKLSecAES& operator=(const CKLSecAES&) = default;
  ~CKLSecAES();

  // Builds the process-wide tables; later calls return at once. Safe to call from any thread.
  static void InitTables();

  // Whether the processor's AES instructions are used where present (on by default). Tests and
  // benchmarks turn them off to reach the table code.
  static void UseInstructions(bool on);
  static bool UsingInstructions();

  // Key sizes of 128, 192 and 256 bits are accepted; any other leaves the context as it was and
  // returns false.
  bool SetEncryptKey(const uint8_t* key, int bits);
  // The equivalent inverse cipher: encryption round keys reversed, InvMixColumns applied to the
  // middle ones.
  bool SetDecryptKey(const uint8_t* key, int bits);

  // One block; `in` and `out` may be the same buffer.
  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

  // CBC with PKCS#5 padding: the r = length % 16 trailing bytes are completed with 16 - r bytes of
  // value 16 - r (a whole block of 16s when r = 0), so length - r + 16 bytes are written. `iv`
  // holds the last whole-block ciphertext afterwards; the padding block does not update it.
  // `out` may be `in` itself, else the two must not overlap.
  void EncryptCBC(size_t length, uint8_t iv[16], const uint8_t* in, uint8_t* out) const;
  // CBC without padding handling: whole blocks are decrypted, a trailing partial block is copied
  // unchanged. `iv` holds the last whole input block afterwards. `out` may be `in` itself.
  void DecryptCBC(size_t length, uint8_t iv[16], const uint8_t* in, uint8_t* out) const;

 private:
  int32_t m_rounds = 0;      // 10, 12 or 14 once keyed
  uint32_t m_keys[68] = {};  // round keys; 4 x (rounds + 1) words are used
};
