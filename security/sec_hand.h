// The security-handler interfaces: CPDFSecHand turns the encrypted strings and streams of an
// opened document back into plain bytes, CPDFEncrypt does the reverse when a document is saved.
// The object parser and writer use only these base classes.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "security/secure_zero.h"

// Wipes a byte string that held key material, then frees it.
inline void KLSecureClear(CKLBytes* bytes) {
  if (bytes->data && bytes->length > 0) KLSecureZero(bytes->data, static_cast<size_t>(bytes->length));
  bytes->Clear();
}

// The cipher of a handler and its encryptor.
enum CPDFCryptMethod : int32_t {
  CRYPT_NONE = 0,   // bytes pass unchanged
  CRYPT_RC4 = 1,
  CRYPT_AESV2 = 2,  // AES-128 with per-object keys
  CRYPT_AESV3 = 3,  // AES-256 with the file key
};

class CPDFEncrypt {
 public:
  CPDFEncrypt() = default;
  CPDFEncrypt(const CPDFEncrypt&) = delete;
  CPDFEncrypt& operator=(const CPDFEncrypt&) = delete;

  virtual ~CPDFEncrypt() = default;
  // The output size that Encrypt needs for n input bytes.
  virtual uint32_t GetEncryptedSize(uint32_t n) { return n; }
  // Writes the ciphertext of one string or stream of object {objNum, gen} into `out`, which
  // holds GetEncryptedSize(n) bytes, and its length into *outLength; returns 1.
  virtual int32_t Encrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                          int32_t* outLength) = 0;
  // As Encrypt, for the data of an embedded file; handlers that give embedded files a method of
  // their own override it.
  virtual int32_t EncryptEmbeddedFile(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                      int32_t* outLength) {
    return Encrypt(objNum, gen, in, n, out, outLength);
  }
  // As Encrypt, for a string; handlers whose strings use another method than their streams
  // override it.
  virtual int32_t EncryptString(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                int32_t* outLength) {
    return Encrypt(objNum, gen, in, n, out, outLength);
  }

  // A deep copy of the Encrypt dictionary; a full rewrite writes it as the new trailer's Encrypt.
  CPDFDict encryptDict;
};

class CPDFSecHand {
 public:
  CPDFSecHand() = default;
  CPDFSecHand(const CPDFSecHand&) = delete;
  CPDFSecHand& operator=(const CPDFSecHand&) = delete;

  // Frees the key material.
  virtual void Reset() { KLSecureClear(&fileKey); }
  virtual ~CPDFSecHand() { KLSecureClear(&fileKey); }
  // The number of bytes Decrypt may write for n input bytes, not counting a terminating NUL.
  virtual uint32_t GetDecryptedSize(uint32_t n) { return n; }
  // Accepts the document's Encrypt dictionary (1) or refuses it (0); `firstId` is the first
  // string of the trailer's ID, or null.
  virtual int32_t Open(const CKLBytes* firstId, const CPDFDict* encrypt) {
    (void)firstId;
    encryptDict.CopyFrom(encrypt);
    return 1;
  }
  // Writes the plaintext of one string or stream of object {objNum, gen} into `out`, which
  // holds GetDecryptedSize(n) + 1 bytes, and its length into *outLength; returns 1. `in` is
  // scratch: its first 16 bytes may be overwritten.
  virtual int32_t Decrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                          int32_t* outLength) = 0;
  // As Decrypt, for a string; handlers whose strings use another method than their streams
  // override it.
  virtual int32_t DecryptString(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                int32_t* outLength) {
    return Decrypt(objNum, gen, in, n, out, outLength);
  }
  // As Decrypt, for the data of a stream: `cryptFilter` is the crypt filter its own Crypt filter
  // names (null when it has none) and `embeddedFile` tells an embedded file, which without a
  // filter of its own may take a method of its own. 0 when the data cannot be decrypted here:
  // the filter's method is unknown, or the key is missing.
  virtual int32_t DecryptStream(const char* cryptFilter, bool embeddedFile, int32_t objNum, int32_t gen,
                                uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) {
    (void)cryptFilter;
    if (embeddedFile && !authenticated) return 0;
    return Decrypt(objNum, gen, in, n, out, outLength);
  }
  // A new encryptor with a copy of this handler's key state, owned by the caller.
  virtual CPDFEncrypt* CreateEncrypt() = 0;

  CPDFDict encryptDict;
  int32_t P = -1;
  int32_t encryptMetadata = 1;
  // The one object whose strings and streams pass unchanged; -1 for none.
  int32_t plainObjNum = -1;
  // 0 when the document was opened without a password that authenticates, which only a file
  // whose strings and streams are not encrypted allows (its embedded files are): embedded-file
  // streams then stay undecodable.
  int32_t authenticated = 1;
  CKLBytes fileKey;
  // 0 for a generic handler, 1 for the standard handler.
  int32_t kind = 0;
  // Set by an Open that refuses an encryption this handler cannot read (another handler, a
  // revision or crypt method it lacks, a dictionary it cannot use), whatever the password.
  int32_t unknownEncryption = 0;
};
