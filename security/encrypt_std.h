// The standard security handler's encryptor, and the per-object keys that it shares with the
// handler's decryption.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "security/sec_hand.h"

// The key of one object's strings and streams under `method`, written to `key` (32 bytes of room);
// returns its length. RC4 and AESV2: MD5 over the file key, the object number's three and the
// generation's two low bytes (least significant first) and, for AESV2, the AES salt, cut to
// min(n + 5, 16) bytes. AESV3: the file key itself.
int32_t KLSecObjectKey(const CKLBytes* fileKey, CPDFCryptMethod method, int32_t objNum, int32_t gen,
                       uint8_t key[32]);

// Encrypts what the writer emits with the key and methods of an opened document. It owns copies
// of everything it uses, so it may outlive the handler that made it.
class CPDFEncryptStd final : public CPDFEncrypt {
 public:
  // Deep copies of the dictionary and the key; an empty `fileKey` afterwards while the source
  // had bytes means the copy failed.
  CPDFEncryptStd(const CPDFDict* dict, const CKLBytes* key, int32_t plainObj, CPDFCryptMethod streamMethod,
                 CPDFCryptMethod stringMethod, CPDFCryptMethod embeddedFileMethod);
  ~CPDFEncryptStd() override;

  // Room for any method's output: n, or with AES (n + 32) rounded down to a multiple of 16.
  uint32_t GetEncryptedSize(uint32_t n) override;
  // Stream data, with the stream method. Returns 1; 0 with *outLength -1 when the data cannot be
  // encrypted (no key, no random IV, a key AES cannot take).
  int32_t Encrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                  int32_t* outLength) override;
  // The data of an embedded file, with the embedded-file method; as Encrypt otherwise.
  int32_t EncryptEmbeddedFile(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                              int32_t* outLength) override;
  // A string, with the string method; as Encrypt otherwise.
  int32_t EncryptString(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                        int32_t* outLength) override;

  int32_t plainObjNum;
  CKLBytes fileKey;
  CPDFCryptMethod cryptMethod;   // streams
  CPDFCryptMethod stringMethod;  // strings
  CPDFCryptMethod embeddedMethod;  // embedded files

 private:
  int32_t EncryptWith(CPDFCryptMethod method, int32_t objNum, int32_t gen, const uint8_t* in, int32_t n,
                      uint8_t* out, int32_t* outLength) const;
};
