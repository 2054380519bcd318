#include "security/sec_hand_std.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/codepage.h"
#include "security/aes.h"
#include "core/byte_order.h"
#include "security/encrypt_std.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/secure_zero.h"
#include "security/sha2.h"

namespace {

// The password padding string of ISO 32000-1, algorithm 2.
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Revisions 5 and 6 use at most this many password bytes.
constexpr int32_t kMaxPasswordR6 = 127;
// Only so many UTF-16 units of a password are looked at for its UTF-8 form.
constexpr int32_t kMaxPasswordUnits = 1024;
// The largest round input of the revision 6 hash, 64 x (127 + 64 + 48) bytes, and the padding
// block that the CBC encryption appends after it.
constexpr size_t kHashR6Buffer = 15360;
// Where the two 8-byte salts lie in U and O of revisions 5 and 6.
constexpr int32_t kValidationSalt = 32;
constexpr int32_t kKeySalt = 40;

// An integer as it is; a real rounded to nearest. False for anything else.
bool ReadNumber(const CPDFObj* value, int32_t* out) {
  int64_t number = 0;
  if (!KLIntOrRounded(value, &number)) return false;
  *out = static_cast<int32_t>(number);
  return true;
}

void CopyString(CKLBytes* out, const CPDFObj* value) {
  KLSecureClear(out);
  if (value && value->tag == PDFOBJ_STRING) out->Copy(&value->str);
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

bool SameBytes(const CKLBytes& a, const CKLBytes& b) {
  return a.length == b.length &&
         (a.length <= 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0);
}

// SASLprep as far as the mapping step goes: non-ASCII spaces become spaces, the characters
// "commonly mapped to nothing" are dropped (RFC 4013, 2.1). ASCII input passes unchanged.
bool MapsToNothing(WCHAR c) {
  return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
         (c >= 0x200B && c <= 0x200D) || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

bool IsNonASCIISpace(WCHAR c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `out` receives the UTF-8 form of the units, SASLprep-mapped when `prepare` says so (else as
// typed), cut to 127 bytes.
void SetUTF8Password(CKLBytes* out, const WCHAR* units, int32_t count, bool prepare) {
  KLSecureClear(out);
  if (!units || count <= 0) return;
  count = Min(count, kMaxPasswordUnits);
  const size_t wideBytes = static_cast<size_t>(count) * sizeof(WCHAR);
  WCHAR* mapped = static_cast<WCHAR*>(std::malloc(wideBytes));
  // Each unit gives at most 3 UTF-8 bytes (a surrogate pair 4 for two units).
  const size_t utf8Room = static_cast<size_t>(count) * 3;
  char* utf8 = static_cast<char*>(std::malloc(utf8Room));
  if (mapped && utf8) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
      const WCHAR c = units[i];
      if (prepare && MapsToNothing(c)) continue;
      mapped[n++] = prepare && IsNonASCIISpace(c) ? u' ' : c;
    }
    const int bytes = n ? WideCharToMultiByte(CP_UTF8, 0, mapped, n, utf8, static_cast<int>(utf8Room),
                                              nullptr, nullptr)
                        : 0;
    if (bytes > 0) out->Set(utf8, Min(bytes, kMaxPasswordR6));
  }
  if (mapped) KLSecureZero(mapped, wideBytes);
  if (utf8) KLSecureZero(utf8, utf8Room);
  std::free(mapped);
  std::free(utf8);
}

// The padded 32-byte form of a revision 2 to 4 password.
void PadPassword(const uint8_t* pw, int32_t length, uint8_t out[32]) {
  const int32_t used = pw ? Min(length > 0 ? length : 0, 32) : 0;
  if (used) std::memcpy(out, pw, static_cast<size_t>(used));
  std::memcpy(out + used, kPadding, static_cast<size_t>(32 - used));
}

// RC4 over `data` with `key` XOR-ed with each value from `first` down to `last` (or once with the
// key itself when first and last are 0).
void RC4Passes(const uint8_t* key, int32_t n, uint8_t* data, size_t length, int first, int last, int step) {
  uint8_t passKey[16];
  for (int i = first;; i += step) {
    for (int32_t k = 0; k < n; ++k) passKey[k] = static_cast<uint8_t>(key[k] ^ i);
    CKLSecRC4 rc4;
    rc4.Init(passKey, static_cast<size_t>(n));
    rc4.Crypt(data, data, length);
    if (i == last) break;
  }
  KLSecureZero(passKey, sizeof passKey);
}

}  // namespace

CPDFSecHandStd::CPDFSecHandStd(const uint8_t* pw, int32_t length) {
  if (pw && length > 0) {
    password.Set(pw, length);
    // The UTF-8 form for revisions 5 and 6, through UTF-16: every ANSI byte has a unit.
    const int32_t n = Min(length, kMaxPasswordUnits);
    const size_t wideBytes = static_cast<size_t>(n) * sizeof(WCHAR);
    WCHAR* wide = static_cast<WCHAR*>(std::malloc(wideBytes));
    if (wide) {
      const int units = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(pw), n, wide, n);
      SetUTF8Password(&passwordUTF8, wide, units, true);
      SetUTF8Password(&passwordTyped, wide, units, false);
      KLSecureZero(wide, wideBytes);
      std::free(wide);
    }
  }
  kind = 1;
}

CPDFSecHandStd::CPDFSecHandStd(const WCHAR* pw, int32_t units) {
  if (pw && units > 0) {
    const int bytes = WideCharToMultiByte(CP_ACP, 0, pw, units, nullptr, 0, nullptr, nullptr);
    char* ansi = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(bytes))) : nullptr;
    if (ansi) {
      const int written = WideCharToMultiByte(CP_ACP, 0, pw, units, ansi, bytes, nullptr, nullptr);
      if (written > 0) password.Set(ansi, written);
      KLSecureZero(ansi, static_cast<size_t>(bytes));
      std::free(ansi);
    }
    SetUTF8Password(&passwordUTF8, pw, units, true);
    SetUTF8Password(&passwordTyped, pw, units, false);
  }
  kind = 1;
}

CPDFSecHandStd::~CPDFSecHandStd() { Reset(); }

void CPDFSecHandStd::DropOpenCopies() {
  KLSecureClear(&U);
  KLSecureClear(&O);
  KLSecureClear(&UE);
  KLSecureClear(&OE);
  KLSecureClear(&firstId);
  KLSecureClear(&password);
  KLSecureClear(&passwordUTF8);
  KLSecureClear(&passwordTyped);
}

void CPDFSecHandStd::Reset() {
  DropOpenCopies();
  KLSecureClear(&fileKey);
}

namespace {

// The method of the crypt filter `name` in `cf`. Identity, no name and a CFM of None or none at
// all pass bytes unchanged. False for a filter that CF does not define (its bytes are still
// encrypted, by a method nothing names) and for a CFM that names no method this handler has.
bool NamedFilterMethod(const CPDFDict* cf, const char* name, CPDFCryptMethod* method) {
  *method = CRYPT_NONE;
  if (!name || std::strcmp(name, "Identity") == 0) return true;
  const CPDFObj* filter = cf ? cf->Find(name) : nullptr;
  if (!filter || filter->tag != PDFOBJ_DICT) return false;
  const CPDFObj* cfm = filter->dict->Find("CFM");
  if (!cfm) return true;
  if (cfm->tag != PDFOBJ_NAME) return false;
  if (cfm->IsName("None")) return true;
  if (cfm->IsName("V2")) *method = CRYPT_RC4;
  else if (cfm->IsName("AESV2")) *method = CRYPT_AESV2;
  else if (cfm->IsName("AESV3")) *method = CRYPT_AESV3;
  else return false;
  return true;
}

// The crypt filter that `entry` (StmF, StrF or EFF) names; null for a missing or unusable entry.
const char* FilterName(const CPDFObj* entry, bool stringNames) {
  if (entry && entry->tag == PDFOBJ_NAME) return entry->name;
  if (entry && entry->tag == PDFOBJ_STRING && stringNames) return entry->str.AsText();
  return nullptr;
}

// The method of the crypt filter that `entry` names in `cf`; a missing or unusable entry passes
// bytes unchanged.
bool FilterMethod(const CPDFDict* cf, const CPDFObj* entry, bool stringNames, CPDFCryptMethod* method) {
  return NamedFilterMethod(cf, FilterName(entry, stringNames), method);
}

const CPDFDict* CryptFilters(const CPDFDict* encrypt) {
  const CPDFObj* cf = encrypt ? encrypt->Find("CF") : nullptr;
  return cf && cf->tag == PDFOBJ_DICT ? cf->dict : nullptr;
}

// The key bytes that the Length of the first crypt filter StmF, StrF or EFF names gives: bits (40
// to 128 in whole bytes) or bytes (5 to 16), as most writers put it there. 0 when none gives one.
int32_t FilterKeyBytes(const CPDFDict* encrypt, bool stringNames) {
  const CPDFDict* filters = CryptFilters(encrypt);
  for (const char* entry : {"StmF", "StrF", "EFF"}) {
    const char* name = FilterName(encrypt->Find(entry), stringNames);
    const CPDFObj* filter = filters && name ? filters->Find(name) : nullptr;
    int32_t length = 0;
    if (!filter || filter->tag != PDFOBJ_DICT || !ReadNumber(filter->dict->Find("Length"), &length)) continue;
    if (length >= 5 && length <= 16) return length;
    if (length >= 40 && length <= 128 && length % 8 == 0) return length >> 3;
  }
  return 0;
}

}  // namespace

bool CPDFSecHandStd::ChooseMethods(const CPDFDict* encrypt) {
  cryptMethod = stringMethod = embeddedMethod = CRYPT_NONE;
  embeddedMethodKnown = true;
  if (V < 4) {
    cryptMethod = stringMethod = embeddedMethod = CRYPT_RC4;
    return true;
  }
  if (HasCryptFilters()) {
    const CPDFDict* filters = CryptFilters(encrypt);
    const bool stringNames = R != 4;
    if (!FilterMethod(filters, encrypt->Find("StmF"), stringNames, &cryptMethod) ||
        !FilterMethod(filters, encrypt->Find("StrF"), stringNames, &stringMethod)) {
      return false;
    }
    // An unknown EFF method concerns the embedded files alone: the document still opens.
    const CPDFObj* eff = encrypt->Find("EFF");
    embeddedMethod = cryptMethod;
    if (eff) embeddedMethodKnown = FilterMethod(filters, eff, stringNames, &embeddedMethod);
  }
  return true;
}

int32_t CPDFSecHandStd::Open(const CKLBytes* id, const CPDFDict* encrypt) {
  ownerAccess = 0;
  authenticated = 0;
  unknownEncryption = 1;
  int32_t accepted = 0;
  if (encrypt) {
    encryptDict.CopyFrom(encrypt);
    const CPDFObj* filter = encrypt->Find("Filter");
    int32_t p = 0;
    if (filter && filter->IsName("Standard") && encrypt->Find("U") && encrypt->Find("O") &&
        ReadNumber(encrypt->Find("V"), &V) && ReadNumber(encrypt->Find("R"), &R) &&
        ReadNumber(encrypt->Find("P"), &p) && R >= 2 && R <= 6) {
      P = p;
      KLSecureClear(&firstId);
      firstId.Copy(id);
      CopyString(&U, encrypt->Find("U"));
      CopyString(&O, encrypt->Find("O"));
      CopyString(&UE, encrypt->Find("UE"));
      CopyString(&OE, encrypt->Find("OE"));
      const CPDFObj* metadata = encrypt->Find("EncryptMetadata");
      encryptMetadata = metadata && metadata->tag == PDFOBJ_BOOL ? (metadata->w[0] != 0) : 1;
      uint8_t key[32] = {};
      const bool known = FitsRevision() && ChooseMethods(encrypt);
      unknownEncryption = known ? 0 : 1;
      int32_t lengths[kMaxKeyLengths];
      const int32_t tries = known ? KeyLengths(encrypt, lengths) : 0;
      bool match = false;
      for (int32_t i = 0; i < tries && !match; ++i) {
        keyLength = lengths[i];
        match = Authenticate(key);
      }
      if (match) {
        KLSecureClear(&fileKey);
        accepted = fileKey.Set(key, keyLength) != nullptr;
      } else if (known && AttachmentsOnly()) {
        // Strings and streams are plain: the document opens as peers open it, and only the
        // embedded files wait for a password that authenticates.
        KLSecureClear(&fileKey);
        accepted = 1;
      }
      authenticated = match ? 1 : 0;
      KLSecureZero(key, sizeof key);
    }
  }
  DropOpenCopies();
  return accepted;
}

int32_t CPDFSecHandStd::KeyLengths(const CPDFDict* encrypt, int32_t lengths[kMaxKeyLengths]) const {
  int32_t count = 0;
  const auto add = [&](int32_t n) {
    for (int32_t i = 0; i < count; ++i)
      if (lengths[i] == n) return;
    lengths[count++] = n;
  };
  if (R >= 5) {
    add(32);
  } else if (R == 2 || V == 1) {
    // V 1 is RC4 with a 40-bit key, whatever Length says.
    add(5);
  } else if (UsesMethod(CRYPT_AESV2)) {
    // AES-128 takes a 128-bit key, whatever a Length says.
    add(16);
  } else {
    // RC4 crypt filters say their key length themselves, the dictionary's Length after them; keys
    // outside 5 to 16 bytes are not defined for these revisions.
    if (const int32_t filterBytes = HasCryptFilters() ? FilterKeyBytes(encrypt, R != 4) : 0) add(filterBytes);
    int32_t length = 0;
    const bool usable =
        ReadNumber(encrypt->Find("Length"), &length) && length % 8 == 0 && length >= 40 && length <= 128;
    add(length >> 3 < 5 ? 5 : length >> 3 > 16 ? 16 : length >> 3);
    // Writers use 40 or 128 bits: without a usable Length, and for crypt filters, whose 128-bit
    // keys some writers give a Length of 40, a 128-bit key is tried too.
    if (HasCryptFilters() || !usable) add(16);
  }
  return count;
}

bool CPDFSecHandStd::UsesMethod(CPDFCryptMethod method) const {
  return cryptMethod == method || stringMethod == method || (embeddedMethodKnown && embeddedMethod == method);
}

bool CPDFSecHandStd::FitsRevision() const {
  // 48-byte hashes with their salts (some writers pad them with zeros) and 32-byte encrypted keys.
  // Perms takes no part in the key: without it, or cut short, a file still opens, and P is what
  // the dictionary says, as it is when Perms does not agree with it.
  if (R >= 5) return V == 5 && U.length >= 48 && O.length >= 48 && UE.length >= 32 && OE.length >= 32;
  // 32-byte O and U, of which revisions 3 and 4 compare 16 bytes of U (and some writers keep no
  // more); crypt filters came with revision 4, RC4 alone (V 1 and 2) with every revision.
  const bool versionFits = V == 1 || V == 2 || (V == 4 && R == 4);
  return versionFits && O.length == 32 && U.length <= 32 && U.length >= (R == 2 ? 32 : 16);
}

bool CPDFSecHandStd::HasCryptFilters() const { return V >= 4; }

bool CPDFSecHandStd::AttachmentsOnly() const {
  return HasCryptFilters() && cryptMethod == CRYPT_NONE && stringMethod == CRYPT_NONE;
}

bool CPDFSecHandStd::Authenticate(uint8_t key[32]) {
  // The owner password first: a password that is both (the same, or both empty) grants owner
  // access. Either way the file key is the same.
  for (const bool owner : {true, false}) {
    if (CheckPassword(owner, key)) {
      ownerAccess = owner;
      return true;
    }
  }
  return false;
}

bool CPDFSecHandStd::CheckPassword(bool owner, uint8_t key[32]) {
  if (R >= 5) {
    // The prepared UTF-8 form first, as the format asks; then the UTF-8 bytes as typed, which
    // writers that skip the preparation hash; then the ANSI bytes that older writers used.
    if (AuthenticateR5R6(passwordUTF8, owner, key)) return true;
    if (!SameBytes(passwordTyped, passwordUTF8) && AuthenticateR5R6(passwordTyped, owner, key)) return true;
    return !SameBytes(password, passwordUTF8) && !SameBytes(password, passwordTyped) &&
           AuthenticateR5R6(password, owner, key);
  }
  // Revisions 2 to 4 compare 32 (R2) or 16 bytes of U; FitsRevision saw them there.
  const int32_t compared = R == 2 ? 32 : 16;
  uint8_t hash[32];
  if (owner) ComputeOwnerHash(password.data, password.length, hash, key);
  else ComputeUserHash(password.data, password.length, hash, key);
  const bool match = std::memcmp(hash, U.data, static_cast<size_t>(compared)) == 0;
  KLSecureZero(hash, sizeof hash);
  return match;
}

void CPDFSecHandStd::ComputeFileKey(const uint8_t* pw, int32_t length, uint8_t key[16]) const {
  uint8_t padded[32];
  PadPassword(pw, length, padded);
  uint8_t p[4];
  KLWriteLE32(p, static_cast<uint32_t>(P));
  CKLSecMD5 md5;
  md5.Init();
  md5.Update(padded, 32);
  md5.Update(O.data, 32);
  md5.Update(p, 4);
  if (firstId.length > 0) md5.Update(firstId.data, static_cast<uint32_t>(firstId.length));
  if (R >= 4 && !encryptMetadata) {
    static const uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    md5.Update(kNoMetadata, 4);
  }
  uint8_t digest[16];
  md5.Final(digest);
  if (R >= 3) {
    for (int i = 0; i < 50; ++i) {
      md5.Init();
      md5.Update(digest, static_cast<uint32_t>(keyLength));
      md5.Final(digest);
    }
  }
  std::memcpy(key, digest, static_cast<size_t>(keyLength));
  KLSecureZero(digest, sizeof digest);
  KLSecureZero(padded, sizeof padded);
}

void CPDFSecHandStd::ComputeUserHash(const uint8_t* pw, int32_t length, uint8_t hash[32],
                                     uint8_t key[16]) const {
  ComputeFileKey(pw, length, key);
  if (R == 2) {
    std::memcpy(hash, kPadding, 32);
    RC4Passes(key, keyLength, hash, 32, 0, 0, 1);
    return;
  }
  CKLSecMD5 md5;
  md5.Init();
  md5.Update(kPadding, 32);
  if (firstId.length > 0) md5.Update(firstId.data, static_cast<uint32_t>(firstId.length));
  md5.Final(hash);
  RC4Passes(key, keyLength, hash, 16, 0, 19, 1);
  std::memset(hash + 16, 0, 16);
}

void CPDFSecHandStd::ComputeOwnerHash(const uint8_t* pw, int32_t length, uint8_t hash[32],
                                      uint8_t key[16]) const {
  uint8_t padded[32];
  PadPassword(pw, length, padded);
  uint8_t digest[16];
  CKLSecMD5 md5;
  md5.Init();
  md5.Update(padded, 32);
  md5.Final(digest);
  // Each round hashes the key's bytes alone, as for the file key: keys under 128 bits hash
  // fewer than the digest holds.
  if (R >= 3) {
    for (int i = 0; i < 50; ++i) {
      md5.Init();
      md5.Update(digest, static_cast<uint32_t>(keyLength));
      md5.Final(digest);
    }
  }
  // O decrypted with the owner key is the padded user password.
  uint8_t user[32];
  std::memcpy(user, O.data, 32);
  if (R == 2) RC4Passes(digest, keyLength, user, 32, 0, 0, 1);
  else RC4Passes(digest, keyLength, user, 32, 19, 0, -1);
  ComputeUserHash(user, 32, hash, key);
  KLSecureZero(user, sizeof user);
  KLSecureZero(digest, sizeof digest);
  KLSecureZero(padded, sizeof padded);
}

bool CPDFSecHandStd::AuthenticateR5R6(const CKLBytes& pw, bool owner, uint8_t key[32]) {
  // 48 bytes of U (and of O for the owner) and 32 of UE or OE are read; FitsRevision saw them.
  const CKLBytes& encryptedKey = owner ? OE : UE;
  const uint8_t* check = owner ? O.data : U.data;
  uint8_t hash[32];
  bool match = SaltedHash(pw.data, pw.length, owner, kValidationSalt, hash) &&
               std::memcmp(hash, check, 32) == 0;
  if (match) match = SaltedHash(pw.data, pw.length, owner, kKeySalt, hash);
  if (match) {
    CKLSecAES aes;
    aes.SetDecryptKey(hash, 256);
    uint8_t iv[16] = {};
    aes.DecryptCBC(32, iv, encryptedKey.data, key);
  }
  KLSecureZero(hash, sizeof hash);
  return match;
}

bool CPDFSecHandStd::SaltedHash(const uint8_t* pw, int32_t length, bool owner, int32_t saltAt,
                                uint8_t hash[32]) const {
  // The salts lie in bytes 32 to 47 of U or O; the owner's hashes also cover U.
  const uint8_t* salt = (owner ? O.data : U.data) + saltAt;
  const uint8_t* u48 = owner ? U.data : nullptr;
  if (R == 6) return HashR6(pw, length, salt, u48, hash);
  CKLSecSHA256 sha;
  sha.Init();
  if (pw && length > 0) sha.Update(pw, static_cast<uint32_t>(Min(length, kMaxPasswordR6)));
  sha.Update(salt, 8);
  if (u48) sha.Update(u48, 48);
  sha.Final(hash);
  KLSecureZero(&sha, sizeof sha);
  return true;
}

bool CPDFSecHandStd::HashR6(const uint8_t* pw, int32_t length, const uint8_t salt[8], const uint8_t* u48,
                            uint8_t hash[32]) {
  const size_t pwLength = pw && length > 0 ? static_cast<size_t>(Min(length, kMaxPasswordR6)) : 0;
  const size_t uLength = u48 ? 48 : 0;
  uint8_t* e = static_cast<uint8_t*>(std::malloc(kHashR6Buffer));
  if (!e) return false;
  uint8_t k[64];
  size_t kLength = 32;
  CKLSecSHA256 sha256;
  sha256.Init();
  if (pwLength) sha256.Update(pw, static_cast<uint32_t>(pwLength));
  sha256.Update(salt, 8);
  if (uLength) sha256.Update(u48, 48);
  sha256.Final(k);
  for (int rounds = 0;;) {
    const size_t k1Length = pwLength + kLength + uLength;
    if (pwLength) std::memcpy(e, pw, pwLength);
    std::memcpy(e + pwLength, k, kLength);
    if (uLength) std::memcpy(e + pwLength + kLength, u48, uLength);
    for (int copy = 1; copy < 64; ++copy) std::memcpy(e + copy * k1Length, e, k1Length);
    const size_t eLength = 64 * k1Length;
    CKLSecAES aes;
    aes.SetEncryptKey(k, 128);
    uint8_t iv[16];
    std::memcpy(iv, k + 16, 16);
    aes.EncryptCBC(eLength, iv, e, e);
    KLSecureZero(iv, sizeof iv);
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += e[i];
    switch (sum % 3) {
      case 0:
        sha256.Init();
        sha256.Update(e, static_cast<uint32_t>(eLength));
        sha256.Final(k);
        kLength = 32;
        break;
      case 1: {
        CKLSecSHA384 sha384;
        sha384.Init();
        sha384.Update(e, static_cast<uint32_t>(eLength));
        sha384.Final(k);
        kLength = 48;
        break;
      }
      default: {
        CKLSecSHA512 sha512;
        sha512.Init();
        sha512.Update(e, static_cast<uint32_t>(eLength));
        sha512.Final(k);
        kLength = 64;
        break;
      }
    }
    ++rounds;
    if (rounds >= 64 && e[eLength - 1] + 32 <= rounds) break;
  }
  std::memcpy(hash, k, 32);
  KLSecureZero(k, sizeof k);
  KLSecureZero(&sha256, sizeof sha256);
  KLSecureZero(e, kHashR6Buffer);
  std::free(e);
  return true;
}

int32_t CPDFSecHandStd::Decrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                int32_t* outLength) {
  return DecryptWith(cryptMethod, objNum, gen, in, n, out, outLength);
}

int32_t CPDFSecHandStd::DecryptStream(const char* cryptFilter, bool embeddedFile, int32_t objNum, int32_t gen,
                                      uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) {
  CPDFCryptMethod method = cryptMethod;
  // Revisions without crypt filters have one method for every stream.
  if (cryptFilter && HasCryptFilters()) {
    if (!NamedFilterMethod(CryptFilters(&encryptDict), cryptFilter, &method)) return 0;
  } else if (embeddedFile) {
    if (!embeddedMethodKnown) return 0;
    method = embeddedMethod;
  }
  // Without an accepted password only what is stored plain can be read.
  if (method != CRYPT_NONE && fileKey.length == 0) return 0;
  return DecryptWith(method, objNum, gen, in, n, out, outLength);
}

int32_t CPDFSecHandStd::DecryptString(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out,
                                      int32_t* outLength) {
  return DecryptWith(stringMethod, objNum, gen, in, n, out, outLength);
}

int32_t CPDFSecHandStd::DecryptWith(CPDFCryptMethod method, int32_t objNum, int32_t gen, const uint8_t* in,
                                    int32_t n, uint8_t* out, int32_t* outLength) const {
  if (!in || n < 0) n = 0;
  int32_t result = n;
  const bool aes = method == CRYPT_AESV2 || method == CRYPT_AESV3;
  if (method == CRYPT_NONE || objNum == plainObjNum || (aes && n < 16)) {
    if (n) std::memcpy(out, in, static_cast<size_t>(n));
  } else if (aes && n < 32) {
    result = 0;
  } else {
    uint8_t key[32];
    const int32_t keyLength = KLSecObjectKey(&fileKey, method, objNum, gen, key);
    if (method == CRYPT_RC4) {
      CKLSecRC4 rc4;
      rc4.Init(key, static_cast<size_t>(keyLength));
      rc4.Crypt(in, out, static_cast<size_t>(n));
    } else {
      CKLSecAES cipher;
      result = 0;
      // Whole blocks after the IV; a ragged tail is dropped.
      const int32_t body = (n - 16) & ~15;
      if (cipher.SetDecryptKey(key, keyLength * 8)) {
        uint8_t iv[16];
        std::memcpy(iv, in, 16);
        cipher.DecryptCBC(static_cast<size_t>(body), iv, in + 16, out);
        const int32_t pad = out[body - 1];
        result = pad <= 16 ? body - pad : 0;
      }
    }
    KLSecureZero(key, sizeof key);
  }
  out[result] = 0;
  *outLength = result;
  return 1;
}

CPDFEncrypt* CPDFSecHandStd::CreateEncrypt() {
  // Without an accepted password there is no key to encrypt with; embedded files then wait for one
  // (the encryptor refuses them). Embedded files of a method unknown here cannot be written.
  if (fileKey.length == 0 && (cryptMethod != CRYPT_NONE || stringMethod != CRYPT_NONE)) return nullptr;
  if (!embeddedMethodKnown) return nullptr;
  CPDFEncryptStd* encryptor = new (std::nothrow)
      CPDFEncryptStd(&encryptDict, &fileKey, plainObjNum, cryptMethod, stringMethod, embeddedMethod);
  if (encryptor && fileKey.length > 0 && encryptor->fileKey.length != fileKey.length) {
    delete encryptor;
    return nullptr;
  }
  return encryptor;
}
