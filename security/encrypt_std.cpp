/*
 * Encrypts the strings, streams and embedded files of a document being saved, each kind with its
 * own method. The three public calls only choose that method; EncryptWith then copies the data
 * unchanged or derives the object's key with KLSecObjectKey and runs RC4 or AES-CBC. AES output
 * starts with its random IV and ends in padding, so it is longer than the input, and callers must
 * size `out` with GetEncryptedSize first.
 */
#include "security/encrypt_std.h"

#include <cstring>

#include "platform/random.h"
#include "security/aes.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/secure_zero.h"

namespace {

// The salt that AES object keys append (ISO 32000-1, 7.6.2).
constexpr uint8_t kAESSalt[4] = {0x73, 0x41, 0x6C, 0x54};

bool IsAES(CPDFCryptMethod method) { return method == CRYPT_AESV2 || method == CRYPT_AESV3; }

}  // namespace

int32_t KLSecObjectKey(const CKLBytes* fileKey, CPDFCryptMethod method, int32_t objNum, int32_t gen,
                       uint8_t key[32]) {
  const int32_t n = fileKey->data && fileKey->length > 0 ? fileKey->length : 0;
  if (method == CRYPT_AESV3) {
    const int32_t len = n < 32 ? n : 32;
    if (len) std::memcpy(key, fileKey->data, static_cast<size_t>(len));
    return len;
  }
  // Object 258, generation 1 gives the bytes 02 01 00 01 00, followed by the salt.
  uint8_t tail[9] = {
      static_cast<uint8_t>(objNum),       static_cast<uint8_t>(objNum >> 8), static_cast<uint8_t>(objNum >> 16),
      static_cast<uint8_t>(gen),          static_cast<uint8_t>(gen >> 8),    kAESSalt[0],
      kAESSalt[1],                        kAESSalt[2],                       kAESSalt[3]};
  CKLSecMD5 md5;
  md5.Init();
  if (n) md5.Update(fileKey->data, static_cast<uint32_t>(n));
  md5.Update(tail, method == CRYPT_AESV2 ? 9 : 5);
  uint8_t digest[16];
  md5.Final(digest);
  // A 5-byte file key gives a 10-byte object key; 11 bytes or more reach the 16 that MD5 yields.
  const int32_t len = n + 5 < 16 ? n + 5 : 16;
  std::memcpy(key, digest, static_cast<size_t>(len));
  KLSecureZero(digest, sizeof digest);
  return len;
}

CPDFEncryptStd::CPDFEncryptStd(const CPDFDict* dict, const CKLBytes* key, int32_t plainObj,
                               CPDFCryptMethod streamMethod, CPDFCryptMethod stringMethod_,
                               CPDFCryptMethod embeddedFileMethod)
    : plainObjNum(plainObj), cryptMethod(streamMethod), stringMethod(stringMethod_), embeddedMethod(embeddedFileMethod) {
  encryptDict.CopyFrom(dict);
  fileKey.Copy(key);
}

CPDFEncryptStd::~CPDFEncryptStd() { KLSecureClear(&fileKey); }

uint32_t CPDFEncryptStd::GetEncryptedSize(uint32_t n) {
  // One AES method is enough for the larger size, since the caller does not say which kind of data
  // n is for. n = 20 gives 48: the 16-byte IV and 32 padded bytes.
  if (IsAES(cryptMethod) || IsAES(stringMethod) || IsAES(embeddedMethod)) return (n + 32) & ~uint32_t{15};
  return n;
}

int32_t CPDFEncryptStd::Encrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                int32_t* outLength) {
  return EncryptWith(cryptMethod, objNum, gen, in, n, out, outLength);
}

int32_t CPDFEncryptStd::EncryptEmbeddedFile(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                            int32_t* outLength) {
  return EncryptWith(embeddedMethod, objNum, gen, in, n, out, outLength);
}

int32_t CPDFEncryptStd::EncryptString(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                      int32_t* outLength) {
  return EncryptWith(stringMethod, objNum, gen, in, n, out, outLength);
}

int32_t CPDFEncryptStd::EncryptWith(CPDFCryptMethod method, int32_t objNum, int32_t gen, const uint8_t* in,
                                    int32_t n, uint8_t* out, int32_t* outLength) const {
  if (!in || n < 0) n = 0;
  // Comes before the key check, so data that passes unchanged needs no key.
  if (method == CRYPT_NONE || objNum == plainObjNum) {
    if (n) std::memcpy(out, in, static_cast<size_t>(n));
    *outLength = n;
    return 1;
  }
  // Embedded files of a document opened without a password that authenticates have no key.
  if (fileKey.length <= 0) {
    *outLength = -1;
    return 0;
  }
  uint8_t key[32];
  const int32_t keyLength = KLSecObjectKey(&fileKey, method, objNum, gen, key);
  if (method == CRYPT_RC4) {
    CKLSecRC4 rc4;
    rc4.Init(key, static_cast<size_t>(keyLength));
    rc4.Crypt(in, out, static_cast<size_t>(n));
    KLSecureZero(key, sizeof key);
    *outLength = n;
    return 1;
  }
  CKLSecAES aes;
  // Takes the length in bits: a 10-byte object key makes 80, which is refused.
  const bool keyed = aes.SetEncryptKey(key, keyLength * 8);
  KLSecureZero(key, sizeof key);
  // A fresh random IV for every string and stream: equal data never gives equal ciphertext.
  uint8_t iv[16];
  if (!keyed || !RtlGenRandom(iv, sizeof iv)) {
    *outLength = -1;
    return 0;
  }
  // The IV goes out first because EncryptCBC overwrites `iv`. CBC writes 16 bytes ahead of where
  // it reads, so for AES `out` must not be the input buffer.
  std::memcpy(out, iv, sizeof iv);
  aes.EncryptCBC(static_cast<size_t>(n), iv, in, out + 16);
  *outLength = static_cast<int32_t>((static_cast<uint32_t>(n) + 32) & ~uint32_t{15});
  return 1;
}
