// The standard security handler (Filter "Standard", revisions 2 to 6, RC4, AESV2 and AESV3):
// authenticates the password against the Encrypt dictionary, keeps the file key and decrypts the
// strings and streams of the document.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "platform/win_types.h"
#include "security/sec_hand.h"

// Bits of the permission word P.
enum : int32_t {
  KLPERM_PRINT = 1 << 2,
  KLPERM_MODIFY = 1 << 3,
  KLPERM_COPY = 1 << 4,
  KLPERM_ANNOTATE = 1 << 5,
  KLPERM_FILL_FORMS = 1 << 8,
  KLPERM_EXTRACT_ACCESSIBLE = 1 << 9,
  KLPERM_ASSEMBLE = 1 << 10,
  KLPERM_PRINT_HIGH = 1 << 11,
};

class CPDFSecHandStd final : public CPDFSecHand {
 public:
  // The password in the ANSI code page (null or a length of 0 or less: none). Revisions 5 and 6
  // also try its UTF-8 forms.
  CPDFSecHandStd(const uint8_t* password, int32_t length);
  // The password as UTF-16 (`units` without a NUL): its ANSI bytes serve revisions 2 to 4; its
  // prepared UTF-8 form, its UTF-8 form as typed and then its ANSI bytes revisions 5 and 6.
  CPDFSecHandStd(const WCHAR* password, int32_t units);
  ~CPDFSecHandStd() override;

  // Wipes and frees the passwords, the dictionary string copies and the file key.
  void Reset() override;
  // 1 when the password is the user or the owner password (or there is nothing to decrypt), 0
  // for a wrong password, another handler, an unknown revision or crypt method or an unusable
  // dictionary (one whose V or strings do not fit its revision among them); all but the first
  // set unknownEncryption.
  // A file whose StmF and StrF are both Identity (only embedded files use the crypt filter, EFF)
  // opens with any password, not authenticated until one matches. The passwords are wiped once
  // it has decided.
  int32_t Open(const CKLBytes* firstId, const CPDFDict* encrypt) override;
  // Stream data, with the method of StmF.
  int32_t Decrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                  int32_t* outLength) override;
  // Stream data with the method of the crypt filter it names; embedded files without one take
  // EFF's, every other stream StmF's.
  int32_t DecryptStream(const char* cryptFilter, bool embeddedFile, int32_t objNum, int32_t gen, uint8_t* in,
                        int32_t n, uint8_t* out, int32_t* outLength) override;
  // A string, with the method of StrF.
  int32_t DecryptString(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                        int32_t* outLength) override;
  // A CPDFEncryptStd with this handler's key and methods; null when it cannot be made or when
  // no password was accepted.
  CPDFEncrypt* CreateEncrypt() override;

  // The permissions in force: P, or every bit once the owner password matched.
  int32_t GetPermissions() const { return ownerAccess ? -1 : P; }
  bool Permits(int32_t bits) const { return (GetPermissions() & bits) == bits; }
  // Every right the revision defines (revision 2 has no form, accessibility, assembly or
  // high-quality print bits of its own).
  bool PermitsAll() const {
    const int32_t r2 = KLPERM_PRINT | KLPERM_MODIFY | KLPERM_COPY | KLPERM_ANNOTATE;
    return Permits(R == 2 ? r2
                          : r2 | KLPERM_FILL_FORMS | KLPERM_EXTRACT_ACCESSIBLE | KLPERM_ASSEMBLE |
                                KLPERM_PRINT_HIGH);
  }

  int32_t V = 0;
  int32_t R = 0;
  int32_t keyLength = 0;  // file key bytes: 5 to 16 for revisions 2 to 4 (5 with V 1), 32 for 5, 6
  // Copies of the dictionary's strings, held only during Open.
  CKLBytes U;
  CKLBytes O;
  CKLBytes UE;
  CKLBytes OE;
  CKLBytes password;      // ANSI bytes, held until Open has decided
  CKLBytes passwordUTF8;  // UTF-8, SASLprep'd and cut to 127 bytes, held until Open has decided
  CKLBytes passwordTyped; // UTF-8 as typed, cut to 127 bytes, held until Open has decided
  CKLBytes firstId;       // held only during Open
  CPDFCryptMethod cryptMethod = CRYPT_NONE;   // streams
  CPDFCryptMethod stringMethod = CRYPT_NONE;  // strings
  // Embedded files without a crypt filter of their own: EFF's method, else StmF's. Not known
  // when EFF names a method this handler lacks; such files cannot be decrypted, nor written.
  CPDFCryptMethod embeddedMethod = CRYPT_NONE;
  bool embeddedMethodKnown = true;
  int32_t ownerAccess = 0;  // 1 when the owner password matched

 private:
  void DropOpenCopies();
  // V agrees with R and the strings have the sizes the revision gives them. A dictionary that
  // does not fit was written for no revision this handler knows: whatever key a password gave
  // would decrypt nothing.
  bool FitsRevision() const;
  bool ChooseMethods(const CPDFDict* encrypt);
  // The file key lengths in bytes that the dictionary allows, once the methods are known, the
  // likeliest first; the password check tells which one the writer used.
  static constexpr int32_t kMaxKeyLengths = 3;
  int32_t KeyLengths(const CPDFDict* encrypt, int32_t lengths[kMaxKeyLengths]) const;
  bool UsesMethod(CPDFCryptMethod method) const;
  // V 4 and 5 name their methods through crypt filters; V 1 and 2 use RC4 throughout.
  bool HasCryptFilters() const;
  // Crypt filters whose StmF and StrF both leave bytes unchanged.
  bool AttachmentsOnly() const;
  bool Authenticate(uint8_t key[32]);
  bool CheckPassword(bool owner, uint8_t key[32]);
  bool AuthenticateR5R6(const CKLBytes& pw, bool owner, uint8_t key[32]);

  // Revisions 2 to 4 (ISO 32000-1 algorithms 2, 4, 5 and 7); each leaves the file key in `key`.
  void ComputeFileKey(const uint8_t* pw, int32_t length, uint8_t key[16]) const;
  void ComputeUserHash(const uint8_t* pw, int32_t length, uint8_t hash[32], uint8_t key[16]) const;
  void ComputeOwnerHash(const uint8_t* pw, int32_t length, uint8_t hash[32], uint8_t key[16]) const;
  // Revisions 5 and 6: the hash of a password with the salt at `saltAt` of U or O (SHA-256 for
  // revision 5, HashR6 for 6); false when there is no memory.
  bool SaltedHash(const uint8_t* pw, int32_t length, bool owner, int32_t saltAt, uint8_t hash[32]) const;
  // ISO 32000-2 algorithm 2.B; `u48` is null for the user password.
  static bool HashR6(const uint8_t* pw, int32_t length, const uint8_t salt[8], const uint8_t* u48,
                     uint8_t hash[32]);

  int32_t DecryptWith(CPDFCryptMethod method, int32_t objNum, int32_t gen, const uint8_t* in, int32_t n,
                      uint8_t* out, int32_t* outLength) const;
};
