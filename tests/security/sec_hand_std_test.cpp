// The standard security handler over Encrypt dictionaries taken from qpdf-encrypted files (user
// password "usr", owner "own"; keys from qpdf --show-encryption-key) and altered by hand, and the
// encryptor against the decryptor.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/pdf_obj.h"
#include "security/aes.h"
#include "security/encrypt_std.h"
#include "security/sec_hand_std.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kFirstId[] = "33957db3f20dcbf8d2e9bffed98d310c";

const char kR2[] =
    "<< /Filter /Standard /Length 40 /O <0462807dd3b6d6aecc90f2491a9e85be7bf3674fe091ab1a0e8d8cbfdfd61704> "
    "/P -4 /R 2 /U <54bf677df30ced3c9da652c7ad092275065576aa2a20736d3d9df6e021f993b1> /V 1 >>";
const char kR2Key[] = "7f425c0347";

// Revision 3 with V 1 (a 40-bit key), user "usr" and owner "own", made by a script; qpdf,
// pdfinfo and mutool open it with both passwords, qpdf giving this key.
const char kR3V1[] =
    "<< /Filter /Standard /Length 40 /O <9924e2c7b49eefec683c665100fe6bddfe1f707cea3ee6508778c8f102738a01> "
    "/P -4 /R 3 /U <c2b649d558ed1e60d36fddfc05d7839100000000000000000000000000000000> /V 1 >>";
const char kR3V1Key[] = "84395ebc43";

const char kR4[] =
    "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV2 /Length 16 >> >> /Filter /Standard /Length 128 "
    "/O <3837d2c19f7d45b8cdc1a4d746a59970cd40314831b28750d53a11e31ce9300a> /P -4 /R 4 /StmF /StdCF /StrF "
    "/StdCF /U <72b9c2d17f3d134a9b63d190f665b4010122456a91bae5134273a6db134c87c4> /V 4 >>";
const char kR4Key[] = "2d5d35726c100c1971e58bafc0273757";

const char kR6[] =
    "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /Filter /Standard /Length 256 "
    "/O <956d3f8fcc2324dd88078fbdab16c1982e051a9f96e086b5d8c43af73652773a5f3657a38b5939711688306f571ea2b5> "
    "/OE <782cc987e3a223234fce6ca1871ded603be6b5b08c6a84b0564b41739249edf2> /P -4 "
    "/Perms <cf930309b6357c7a6dfc359c0f3b392d> /R 6 /StmF /StdCF /StrF /StdCF "
    "/U <335ce1d5f616acdb500078f417d46b5dd94c2a4ff827de2b470407f1ae82cd7f4936f2fb3a8ae3d7978ebf5c10ac393a> "
    "/UE <538cbfd2de7bd4e986699687bbc6d3777786be1e782c3d9ab1aedc447605498c> /V 5 >>";
const char kR6Key[] = "94fb37d7ea926c28f9099cc627d47255469ba89119517f7ac6245f1b61a4b5dc";

// Revision 6 with the user password "a b".
const char kR6Space[] =
    "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /Filter /Standard /Length 256 "
    "/O <9318a23f89bfd728d77b599b36a16d56bc423e466406f488cad3df82b3d6cddbd4cd25dd19151ce51a313993253d94b1> "
    "/OE <2dad802406e97611e85954274815e50ef0a4f41b8cc87dd68499fa28b86adc02> /P -4 "
    "/Perms <c7ffd4799f6e70f4ed24cce70965789e> /R 6 /StmF /StdCF /StrF /StdCF "
    "/U <5cc46d744e45f28199e286abb36a94369bbbd071ec6a62afa221c5ce16f00c94dee8c62d82fe6f065f53711bf3d7f259> "
    "/UE <e278fb1adbbccd2fc86f244e77b17660e5173ba90a50926c56973b2cdec373d7> /V 5 >>";

// Revision 6 by qpdf with the user password "a", U+00AD, "b" hashed as typed, owner "own".
const char kR6SoftHyphen[] =
    "<< /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >> /Filter /Standard /Length 256 "
    "/O <90f7069e8658c9bf57fc0c7acc928af9d3ebef6b1b9322a6baaf8894b88951861154d5375c84efd2e8e07e0148f9cfc8> "
    "/OE <a96eb760817a735c1539432d5b9bae9715b1ec90f478739e8e2b9fc5270b03f1> /P -4 "
    "/Perms <ad4b4343ff5a5e689de104a9c13bf3ab> /R 6 /StmF /StdCF /StrF /StdCF "
    "/U <77948480f649bcdfa567f36b49eaaf9889eea19a5065a1ac54f066a0f741d1dcb9eedabdeb931368dd4a8f40971e501c> "
    "/UE <bfd3966e2a4f8fb39c304092cc86ae2a9c0a02381effd7d599506d3d4a595d64> /V 5 >>";

using kltest::FromHex;

std::string Hex(const CKLBytes& b) { return kltest::Hex(b.data, static_cast<size_t>(b.length)); }

// An Encrypt dictionary from text, changed by `edit`.
struct Dict {
  CPDFObj value;
  explicit Dict(const std::string& text) {
    CKLBufReader r;
    r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    value.Parse(&r, nullptr);
  }
  CPDFDict* operator->() { return value.dict; }
  CPDFDict* get() { return value.dict; }
  // Keeps the first n bytes of a string entry, zeros after those it has.
  void Resize(const char* key, int32_t n) {
    const CKLBytes& old = value.dict->Find(key)->str;
    std::vector<uint8_t> bytes(static_cast<size_t>(n) + 1, 0);  // a string even when empty
    std::memcpy(bytes.data(), old.data, static_cast<size_t>(std::min(n, old.length)));
    value.dict->SetString(key, bytes.data(), n);
  }
};

int32_t Open(CPDFSecHandStd* handler, CPDFDict* dict) {
  const Bytes id = FromHex(kFirstId);
  CKLBytes first;
  first.Set(id.data(), static_cast<int32_t>(id.size()));
  return handler->Open(&first, dict);
}

int32_t Open(const std::string& password, CPDFDict* dict, std::unique_ptr<CPDFSecHandStd>* keep = nullptr) {
  auto handler = std::make_unique<CPDFSecHandStd>(reinterpret_cast<const uint8_t*>(password.data()),
                                                  static_cast<int32_t>(password.size()));
  const int32_t result = Open(handler.get(), dict);
  if (keep) *keep = std::move(handler);
  return result;
}

TEST(SecHandStd, OpensQpdfDictionariesWithUserAndOwnerPassword) {
  struct {
    const char* dict;
    const char* key;
    int32_t keyLength;
    CPDFCryptMethod method;
  } cases[] = {{kR2, kR2Key, 5, CRYPT_RC4},
               {kR3V1, kR3V1Key, 5, CRYPT_RC4},  // the owner key of a short key hashes its bytes alone
               {kR4, kR4Key, 16, CRYPT_AESV2},
               {kR6, kR6Key, 32, CRYPT_AESV3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    Dict dict(c.dict);
    for (const char* password : {"usr", "own"}) {
      std::unique_ptr<CPDFSecHandStd> h;
      ASSERT_EQ(Open(password, dict.get(), &h), 1) << password;
      EXPECT_EQ(Hex(h->fileKey), c.key);
      EXPECT_EQ(h->keyLength, c.keyLength);
      EXPECT_EQ(h->cryptMethod, c.method);
      EXPECT_EQ(h->stringMethod, c.method);
      EXPECT_EQ(h->P, -4);
      EXPECT_EQ(h->ownerAccess, password[0] == 'o');
      EXPECT_EQ(h->Permits(KLPERM_MODIFY | KLPERM_COPY), true);
      // Nothing of the password or the dictionary strings is kept.
      EXPECT_EQ(h->password.length + h->passwordUTF8.length + h->U.length + h->O.length + h->UE.length +
                    h->OE.length + h->firstId.length,
                0);
      EXPECT_EQ(h->encryptDict.Compare(dict.get()), 0);
      h->Reset();
      EXPECT_EQ(h->fileKey.length, 0);
    }
    std::unique_ptr<CPDFSecHandStd> refused;
    EXPECT_EQ(Open("", dict.get(), &refused), 0);
    EXPECT_EQ(refused->fileKey.length, 0);
    EXPECT_EQ(refused->CreateEncrypt(), nullptr) << "no key, no encryptor";
    EXPECT_EQ(Open("us", dict.get()), 0);
  }
}

TEST(SecHandStd, PermissionWordIsRecordedAndOwnerAccessGrantsAll) {
  // qpdf --extract=n --modify=none: P -1340 forbids copying, changes and annotations.
  std::string text = std::string(kR4).replace(std::string(kR4).find("/P -4"), 5, "/P -1340");
  text.replace(text.find("/U <72b9c2d17f3d134a9b63d190f665b401"), 36, "/U <3347530161ab16fb1d286d380dde10d7");
  Dict restricted(text);
  std::unique_ptr<CPDFSecHandStd> h;
  ASSERT_EQ(Open("usr", restricted.get(), &h), 1);
  EXPECT_EQ(Hex(h->fileKey), "b9d449451ca34972acb52f8fc06f40b3");
  EXPECT_EQ(h->P, -1340);
  EXPECT_FALSE(h->Permits(KLPERM_COPY));
  EXPECT_FALSE(h->Permits(KLPERM_MODIFY));
  EXPECT_FALSE(h->Permits(KLPERM_ANNOTATE));
  EXPECT_TRUE(h->Permits(KLPERM_PRINT | KLPERM_PRINT_HIGH));
  ASSERT_EQ(Open("own", restricted.get(), &h), 1);
  EXPECT_EQ(h->P, -1340);
  EXPECT_EQ(h->ownerAccess, 1);
  EXPECT_TRUE(h->Permits(KLPERM_COPY | KLPERM_MODIFY | KLPERM_ANNOTATE));

  // Written unsigned, P keeps its bit pattern and so the key.
  Dict unsignedP(std::string(kR4).replace(std::string(kR4).find("/P -4"), 5, "/P 4294967292"));
  ASSERT_EQ(Open("usr", unsignedP.get(), &h), 1);
  EXPECT_EQ(h->P, -4);
  EXPECT_EQ(Hex(h->fileKey), kR4Key);

  Dict noP(kR4);
  noP->SetValue("P", nullptr);
  EXPECT_EQ(Open("usr", noP.get()), 0);
}

TEST(SecHandStd, RefusesOtherHandlersAndUnusableDictionaries) {
  const std::vector<std::pair<const char*, std::string>> edits = {
      {"Filter", "/Adobe.PubSec"}, {"Filter", "(Standard)"}, {"R", "7"}, {"R", "1"},
      {"V", "/Four"},              {"U", "null"},            {"O", "null"}};
  for (const auto& [key, value] : edits) {
    Dict dict(kR6);
    Dict replacement("<< /X " + value + " >>");
    dict->SetValue(key, replacement->Find("X")->IsNull() ? nullptr : replacement->Find("X"));
    std::unique_ptr<CPDFSecHandStd> h;
    EXPECT_EQ(Open("usr", dict.get(), &h), 0) << key << " " << value;
    EXPECT_EQ(h->unknownEncryption, 1) << key << " " << value;
  }
  auto handler = std::make_unique<CPDFSecHandStd>(static_cast<const uint8_t*>(nullptr), 0);
  EXPECT_EQ(handler->Open(nullptr, nullptr), 0);
  // A wrong password is no unknown encryption.
  Dict dict(kR6);
  std::unique_ptr<CPDFSecHandStd> wrong;
  EXPECT_EQ(Open("wrong", dict.get(), &wrong), 0);
  EXPECT_EQ(wrong->unknownEncryption, 0);
}

// A crypt filter that CF does not define, or no CF at all, leaves the bytes encrypted by a
// method nothing names: refused as unknown (such files used to open with their strings and
// streams taken as plain), whatever the password.
TEST(SecHandStd, CryptFiltersCFDoesNotDefineAreUnknown) {
  Dict other(kR4);
  other->SetName("StmF", "Other");
  Dict noCF(kR4);
  noCF->SetValue("CF", nullptr);
  Dict string(kR6);
  string->SetName("StrF", "Other");
  for (CPDFDict* dict : {other.get(), noCF.get(), string.get()}) {
    for (const char* password : {"usr", "own", "wrong"}) {
      std::unique_ptr<CPDFSecHandStd> h;
      EXPECT_EQ(Open(password, dict, &h), 0) << password;
      EXPECT_EQ(h->unknownEncryption, 1);
      EXPECT_EQ(h->fileKey.length, 0);
    }
  }
}

TEST(SecHandStd, RealNumbersAreRounded) {
  Dict dict(kR6);
  dict->SetReal("R", CKLFixed(6 * CKLFixed::kOne + CKLFixed::kOne / 4));
  dict->SetReal("V", CKLFixed(5 * CKLFixed::kOne - CKLFixed::kOne / 4));
  std::unique_ptr<CPDFSecHandStd> h;
  ASSERT_EQ(Open("usr", dict.get(), &h), 1);
  EXPECT_EQ(h->R, 6);
  EXPECT_EQ(h->V, 5);
}

// EFF names the filter of embedded files only; it changes neither the method nor the password check.
TEST(SecHandStd, EmbeddedFileFilterIsIgnored) {
  for (const char* text : {kR4, kR6}) {
    Dict dict(text);
    dict->SetName("EFF", "StdCF");
    std::unique_ptr<CPDFSecHandStd> h;
    EXPECT_EQ(Open("wrong", dict.get()), 0);
    ASSERT_EQ(Open("usr", dict.get(), &h), 1);
    EXPECT_NE(h->cryptMethod, CRYPT_NONE);
  }
}

TEST(SecHandStd, UnknownCryptFilterMethodIsRefused) {
  for (const char* cfm : {"/AESV4", "(AESV2)", "0"}) {
    for (const char* text : {kR4, kR6}) {
      Dict dict(text);
      Dict filter(std::string("<< /CFM ") + cfm + " >>");
      dict->Find("CF")->dict->SetDict("StdCF", filter.get());
      std::unique_ptr<CPDFSecHandStd> h;
      EXPECT_EQ(Open("usr", dict.get(), &h), 0) << cfm;
      EXPECT_EQ(h->unknownEncryption, 1) << cfm;
    }
  }
}

TEST(SecHandStd, NoneAndIdentityPassBytesAndOpenWithoutThePassword) {
  // Strings and streams left as they are (only embedded files use the crypt filter): a wrong
  // password used to refuse the document, which every peer opens. It opens, not authenticated
  // until the password matches.
  Dict none(kR6);
  Dict filter("<< /CFM /None >>");
  none->Find("CF")->dict->SetDict("StdCF", filter.get());
  Dict identity(kR4);
  identity->SetName("StmF", "Identity");
  identity->SetName("StrF", "Identity");
  identity->SetName("EFF", "StdCF");
  Dict missing(kR4);
  missing->SetValue("StmF", nullptr);  // Identity
  missing->SetValue("StrF", nullptr);
  for (CPDFDict* dict : {none.get(), identity.get(), missing.get()}) {
    std::unique_ptr<CPDFSecHandStd> h;
    ASSERT_EQ(Open("wrong", dict, &h), 1);
    EXPECT_EQ(h->authenticated, 0);
    EXPECT_EQ(h->fileKey.length, 0);
    EXPECT_EQ(h->ownerAccess, 0);
    ASSERT_EQ(Open("own", dict, &h), 1);
    EXPECT_EQ(h->authenticated, 1);
    EXPECT_GT(h->fileKey.length, 0);
    EXPECT_EQ(h->cryptMethod, CRYPT_NONE);
    EXPECT_EQ(h->stringMethod, CRYPT_NONE);
    uint8_t in[40] = "stored as it is, whatever its length";
    uint8_t out[41];
    int32_t n = -1;
    h->Decrypt(7, 0, in, 36, out, &n);
    EXPECT_EQ(n, 36);
    EXPECT_EQ(std::memcmp(out, in, 36), 0);
  }
  // Revision 4 without crypt filters (V 2) is not such a file: the password decides, and V 2
  // means RC4 for strings and streams alike (it used to leave them as stored).
  Dict v2(kR4);
  v2->SetInt("V", 2);
  EXPECT_EQ(Open("wrong", v2.get()), 0);
  std::unique_ptr<CPDFSecHandStd> h;
  ASSERT_EQ(Open("own", v2.get(), &h), 1);
  EXPECT_EQ(h->authenticated, 1);
  EXPECT_EQ(h->cryptMethod, CRYPT_RC4);
  EXPECT_EQ(h->stringMethod, CRYPT_RC4);
}

TEST(SecHandStd, StringsFollowStrFAndStreamsStmF) {
  Dict dict(kR6);
  Dict rc4("<< /CFM /V2 >>");
  dict->Find("CF")->dict->SetDict("Strings", rc4.get());
  dict->SetString("StrF", "Strings", 7);  // revisions 5 and 6 also take a string
  std::unique_ptr<CPDFSecHandStd> h;
  ASSERT_EQ(Open("usr", dict.get(), &h), 1);
  EXPECT_EQ(h->cryptMethod, CRYPT_AESV3);
  EXPECT_EQ(h->stringMethod, CRYPT_RC4);
  std::unique_ptr<CPDFEncrypt> base(h->CreateEncrypt());
  auto* encryptor = static_cast<CPDFEncryptStd*>(base.get());
  uint8_t text[] = "a string and a stream";
  const int32_t n = 21;
  uint8_t sealed[64], plain[65];
  int32_t sealedLength = 0, plainLength = 0;
  encryptor->EncryptString(3, 0, text, n, sealed, &sealedLength);
  EXPECT_EQ(sealedLength, n) << "RC4 keeps the length";
  h->DecryptString(3, 0, sealed, sealedLength, plain, &plainLength);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), "a string and a stream");
  encryptor->Encrypt(3, 0, text, n, sealed, &sealedLength);
  EXPECT_EQ(sealedLength, 48) << "AES adds an IV and padding";
  h->Decrypt(3, 0, sealed, sealedLength, plain, &plainLength);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength), "a string and a stream");
}

// The cipher's tables are made when a handler first needs a key, not before: each test runs in a
// process of its own, where this string is the first thing AES decrypts (openssl made it, object
// 7 of the revision 4 file).
TEST(SecHandStd, AESV2DecryptsWithTablesMadeOnFirstUse) {
  Dict dict(kR4);
  std::unique_ptr<CPDFSecHandStd> h;
  ASSERT_EQ(Open("usr", dict.get(), &h), 1);
  Bytes sealed = FromHex(
      "000102030405060708090a0b0c0d0e0f0859eb73e2791a5901d71fcbb31f2b5f"
      "b5e2b53b60aad43dc049ce725047ef84d58a55ccbac6dfd5cde919d888176580");
  uint8_t plain[64];
  int32_t plainLength = 0;
  h->DecryptString(7, 0, sealed.data(), static_cast<int32_t>(sealed.size()), plain, &plainLength);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), plainLength),
            "decrypted with tables made on first use");
}

// The sizes real writers give the strings open: revisions 3 and 4 compare only 16 bytes of U,
// which some writers keep alone; others pad the hashes of revision 6 to 127 bytes.
TEST(SecHandStd, StringSizesWritersUseOpen) {
  struct {
    const char* dict;
    const char* key;
    int32_t size;
  } cases[] = {{kR4, "U", 16}, {kR6, "U", 127}, {kR6, "O", 127}, {kR6, "UE", 48}, {kR6, "Perms", 32}};
  for (const auto& c : cases) {
    Dict dict(c.dict);
    dict.Resize(c.key, c.size);
    EXPECT_EQ(Open("usr", dict.get()), 1) << c.key << " " << c.size;
    EXPECT_EQ(Open("own", dict.get()), 1) << c.key << " " << c.size;
  }
}

// A dictionary whose V or strings do not fit its revision was written by no handler of that
// revision: unknown, whatever the password, and never read past its strings. Such dictionaries
// used to open with any password (R 5 with V 2: no crypt filter named, so nothing decrypted) or
// with the user password (V 9, V 0, V 3: strings and streams taken as plain), or to report a
// refused password.
TEST(SecHandStd, DictionariesThatDoNotFitTheirRevisionAreUnknown) {
  const auto set = [](const char* key, int32_t value) { return [=](Dict& d) { d->SetInt(key, value); }; };
  const auto resize = [](const char* key, int32_t n) { return [=](Dict& d) { d.Resize(key, n); }; };
  const auto drop = [](const char* key) { return [=](Dict& d) { d->SetValue(key, nullptr); }; };
  const struct {
    const char* what;
    const char* dict;
    std::function<void(Dict&)> edit;
  } cases[] = {
      {"R 5 with V 2 and the strings of R 4",
       kR4,
       [](Dict& d) {
         d->SetInt("R", 5);
         d->SetInt("V", 2);
         for (const char* key : {"CF", "StmF", "StrF"}) d->SetValue(key, nullptr);
       }},
      {"V 9", kR4, set("V", 9)},
      {"V 0", kR2, set("V", 0)},
      {"V 3", kR2, set("V", 3)},
      {"V 4 with R 3", kR4, set("R", 3)},
      {"V 4 with R 2", kR4, set("R", 2)},
      {"V 5 with R 4", kR6, set("R", 4)},
      {"V 4 with R 6", kR6, set("V", 4)},
      {"V 2 with R 6", kR6, set("V", 2)},
      {"R 2, U of 31 bytes", kR2, resize("U", 31)},
      {"R 2, O of 31 bytes", kR2, resize("O", 31)},
      {"R 2, O of 33 bytes", kR2, resize("O", 33)},
      {"R 4, U of 15 bytes", kR4, resize("U", 15)},
      {"R 4, U of 48 bytes", kR4, resize("U", 48)},
      {"R 4, O empty", kR4, resize("O", 0)},
      {"R 6, U of 47 bytes", kR6, resize("U", 47)},
      {"R 6, O of 47 bytes", kR6, resize("O", 47)},
      {"R 6, UE of 31 bytes", kR6, resize("UE", 31)},
      {"R 6, OE of 16 bytes", kR6, resize("OE", 16)},
      {"R 6 without UE", kR6, drop("UE")},
  };
  for (const auto& c : cases) {
    Dict dict(c.dict);
    c.edit(dict);
    for (const char* password : {"usr", "own", "", "wrong"}) {
      std::unique_ptr<CPDFSecHandStd> h;
      EXPECT_EQ(Open(password, dict.get(), &h), 0) << c.what << ", password '" << password << "'";
      EXPECT_EQ(h->unknownEncryption, 1) << c.what << ", password '" << password << "'";
      EXPECT_EQ(h->fileKey.length, 0) << c.what;
    }
  }
  // V 1 and 2 (RC4 alone) fit revisions 2 to 4.
  for (const auto& [text, v] : {std::pair{kR2, 2}, std::pair{kR3V1, 1}, std::pair{kR4, 2}}) {
    Dict dict(text);
    dict->SetInt("V", v);
    dict->SetValue("CF", nullptr);
    std::unique_ptr<CPDFSecHandStd> h;
    EXPECT_EQ(Open("usr", dict.get(), &h), 1) << v;
    EXPECT_EQ(h->cryptMethod, CRYPT_RC4) << v;
  }
  // V 1 with a 128-bit key is no such file: its 40-bit key does not match (the key Length gave
  // used to, and RC4 then read strings and streams written with AES).
  Dict v1(kR4);
  v1->SetInt("V", 1);
  std::unique_ptr<CPDFSecHandStd> h;
  EXPECT_EQ(Open("usr", v1.get(), &h), 0);
  EXPECT_EQ(h->unknownEncryption, 0);
}

TEST(SecHandStd, KeyLengthIsBoundedAndAnUnusableOneIsFoundByThePasswordCheck) {
  // The revision 4 file as V 2: RC4 alone, no crypt filters, a key as long as Length says.
  const std::string r4v2 = std::string(kR4).replace(std::string(kR4).find("/V 4"), 4, "/V 2");
  const char* kR4V2 = r4v2.c_str();
  struct {
    const char* dict;
    const char* length;  // null: no Length entry
    int32_t opens;
    int32_t keyLength;
  } cases[] = {
      {kR2, "128", 1, 5},  // revision 2 ignores Length
      {kR3V1, "128", 1, 5}, {kR3V1, nullptr, 1, 5},  // and so does V 1
      {kR4V2, "40", 0, 5},   // a usable but wrong Length is taken as it is
      {kR4V2, nullptr, 1, 16}, {kR4V2, "44", 1, 16},  {kR4V2, "0", 1, 16},   {kR4V2, "-64", 1, 16},
      {kR4V2, "4096", 1, 16},  {kR4V2, "/No", 1, 16}, {kR6, "40", 1, 32},  {kR6, "1000", 1, 32},
      {kR6, nullptr, 1, 32},
  };
  for (const auto& c : cases) {
    Dict dict(c.dict);
    Dict value(std::string("<< /X ") + (c.length ? c.length : "null") + " >>");
    dict->SetValue("Length", c.length ? value->Find("X") : nullptr);
    std::unique_ptr<CPDFSecHandStd> h;
    EXPECT_EQ(Open("usr", dict.get(), &h), c.opens) << (c.length ? c.length : "none");
    EXPECT_EQ(h->keyLength, c.keyLength) << (c.length ? c.length : "none");
    EXPECT_EQ(h->fileKey.length, c.opens ? c.keyLength : 0);
  }
}

// Crypt filters (V 4): an AESV2 key is 128 bits whatever a Length says; an RC4 filter's key is as
// long as its own Length says (in bits or in bytes), or the dictionary's Length, or 128 bits,
// whichever the password matches. A row opens where qpdf, mutool or pdftotext open a file of that
// dictionary with the user password (qpdf gives V 4 keys 128 bits, mutool and pdftotext the
// filter's Length, else the dictionary's) or where the dictionary's Length alone opened it; the
// other rows opened nowhere. The AESV2 rows used to ask for a password, and so did the RC4 rows
// whose key the dictionary's Length does not give.
TEST(SecHandStd, CryptFilterKeysFollowTheirMethodAndLength) {
  Dict aes(kR4);
  Dict rc4(kR4);  // the same file key, with RC4
  Dict rc4Filter("<< /CFM /V2 /Length 16 >>");
  rc4->Find("CF")->dict->SetDict("StdCF", rc4Filter.get());
  Dict rc4Short(kR3V1);  // its 40-bit key, written by a script as V 4 with an RC4 filter
  rc4Short->SetInt("R", 4);
  rc4Short->SetInt("V", 4);
  rc4Short->SetValue("CF", rc4->Find("CF"));
  rc4Short->SetName("StmF", "StdCF");
  rc4Short->SetName("StrF", "StdCF");
  struct {
    const char* what;
    CPDFDict* dict;
    const char* length;        // the dictionary's; null: none
    const char* filterLength;  // the crypt filter's; null: none
    int32_t opens;
    const char* key;
  } cases[] = {
      {"AESV2", aes.get(), "40", "16", 1, kR4Key},
      {"AESV2", aes.get(), "40", "5", 1, kR4Key},
      {"AESV2", aes.get(), nullptr, nullptr, 1, kR4Key},
      {"AESV2", aes.get(), "128", "40", 1, kR4Key},
      {"RC4", rc4.get(), "40", "16", 1, kR4Key},
      {"RC4", rc4.get(), "40", nullptr, 1, kR4Key},
      {"RC4", rc4.get(), "128", "5", 1, kR4Key},
      {"RC4", rc4.get(), "128", "128", 1, kR4Key},
      {"RC4 40-bit", rc4Short.get(), "128", "5", 1, kR3V1Key},
      {"RC4 40-bit", rc4Short.get(), nullptr, "40", 1, kR3V1Key},
      {"RC4 40-bit", rc4Short.get(), "40", nullptr, 1, kR3V1Key},
      {"RC4 40-bit", rc4Short.get(), "40", "16", 1, kR3V1Key},
      {"RC4 40-bit", rc4Short.get(), "128", nullptr, 0, ""},
      {"RC4 40-bit", rc4Short.get(), "80", "16", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string trace = std::string(c.what) + ", Length " + (c.length ? c.length : "none") +
                              ", filter's " + (c.filterLength ? c.filterLength : "none");
    CPDFDict* filter = c.dict->Find("CF")->dict->Find("StdCF")->dict;
    if (c.length) c.dict->SetInt("Length", std::atoi(c.length));
    else c.dict->SetValue("Length", nullptr);
    if (c.filterLength) filter->SetInt("Length", std::atoi(c.filterLength));
    else filter->SetValue("Length", nullptr);
    for (const char* password : {"usr", "own"}) {
      std::unique_ptr<CPDFSecHandStd> h;
      EXPECT_EQ(Open(password, c.dict, &h), c.opens) << trace << ", " << password;
      EXPECT_EQ(Hex(h->fileKey), c.key) << trace << ", " << password;
      EXPECT_EQ(h->unknownEncryption, 0) << trace;
    }
  }
}

// Perms takes no part in the key of revision 6: without it, cut short, no string or not agreeing
// with P, a file opens with both passwords (as mutool and pdftotext open it; it used to be an
// unknown encryption) and P stays what the dictionary says, which the user password is held to.
TEST(SecHandStd, Revision6OpensWhateverItsPerms) {
  const std::function<void(Dict&)> edits[] = {
      [](Dict& d) { d->SetValue("Perms", nullptr); },
      [](Dict& d) { d.Resize("Perms", 15); },
      [](Dict& d) { d->SetInt("Perms", 0); },
      [](Dict& d) { d->Find("Perms")->str.data[0] ^= 1; },
  };
  for (const auto& edit : edits) {
    Dict dict(kR6);
    edit(dict);
    // The P of qpdf --print=none --modify=none --extract=n; the Perms left was made for P -4.
    dict->SetInt("P", -3392);
    std::unique_ptr<CPDFSecHandStd> h;
    ASSERT_EQ(Open("usr", dict.get(), &h), 1) << &edit - edits;
    EXPECT_EQ(Hex(h->fileKey), kR6Key);
    EXPECT_EQ(h->P, -3392);
    EXPECT_FALSE(h->Permits(KLPERM_COPY));
    EXPECT_FALSE(h->Permits(KLPERM_MODIFY));
    EXPECT_FALSE(h->Permits(KLPERM_PRINT));
    ASSERT_EQ(Open("own", dict.get(), &h), 1);
    EXPECT_EQ(Hex(h->fileKey), kR6Key);
    EXPECT_TRUE(h->PermitsAll());
    EXPECT_EQ(Open("wrong", dict.get(), &h), 0);
    EXPECT_EQ(h->unknownEncryption, 0);
  }
}

// Revisions 5 and 6 take the password as SASLprep'd UTF-8 first.
TEST(SecHandStd, NonASCIISpacesAndIgnorableCharactersAreMapped) {
  Dict dict(kR6Space);
  for (const std::u16string& password : {std::u16string(u"a b"), std::u16string(u"a\u00A0b"),
                                         std::u16string(u"a\u2003b"), std::u16string(u"a\u00AD \u200Bb")}) {
    CPDFSecHandStd h(password.data(), static_cast<int32_t>(password.size()));
    EXPECT_EQ(Open(&h, dict.get()), 1);
  }
  // The ANSI byte of a no-break space goes the same way.
  const uint8_t ansi[] = {'a', 0xA0, 'b'};
  CPDFSecHandStd h(ansi, 3);
  EXPECT_EQ(Open(&h, dict.get()), 1);
  CPDFSecHandStd wrong(u"a  b", 4);
  EXPECT_EQ(Open(&wrong, dict.get()), 0);
}

// Writers that hash the password as typed (qpdf among them) leave characters the preparation maps
// away in it: a soft hyphen, here. Its UTF-8 bytes as typed are tried after the prepared form,
// from UTF-16 and from the ANSI byte alike; the prepared form itself does not match.
TEST(SecHandStd, PasswordsAsTypedOpenRevision6) {
  Dict dict(kR6SoftHyphen);
  CPDFSecHandStd typed(u"a\u00ADb", 3);
  EXPECT_EQ(Open(&typed, dict.get()), 1);
  EXPECT_EQ(typed.ownerAccess, 0);
  EXPECT_EQ(typed.passwordTyped.length, 0) << "wiped once Open decided";
  const uint8_t ansi[] = {'a', 0xAD, 'b'};
  CPDFSecHandStd fromAnsi(ansi, 3);
  EXPECT_EQ(Open(&fromAnsi, dict.get()), 1);
  CPDFSecHandStd prepared(u"ab", 2);
  EXPECT_EQ(Open(&prepared, dict.get()), 0);
  CPDFSecHandStd owner(u"own", 3);
  EXPECT_EQ(Open(&owner, dict.get()), 1);
  EXPECT_EQ(owner.ownerAccess, 1);
}

// ---- Object keys, decryption and the encryptor ----

struct Keyed {
  std::unique_ptr<CPDFSecHandStd> handler;
  std::unique_ptr<CPDFEncryptStd> encryptor;
  Keyed(CPDFCryptMethod method, int32_t keyLength, int32_t plainObj = -1) {
    handler = std::make_unique<CPDFSecHandStd>(static_cast<const uint8_t*>(nullptr), 0);
    Bytes key(keyLength);
    for (int32_t i = 0; i < keyLength; ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
    handler->fileKey.Set(key.data(), keyLength);
    handler->cryptMethod = handler->stringMethod = method;
    handler->plainObjNum = plainObj;
    encryptor.reset(static_cast<CPDFEncryptStd*>(handler->CreateEncrypt()));
  }
  Bytes Seal(int32_t num, int32_t gen, Bytes in) {
    Bytes out(encryptor->GetEncryptedSize(static_cast<uint32_t>(in.size())));
    int32_t n = -1;
    encryptor->Encrypt(num, gen, in.data(), static_cast<int32_t>(in.size()), out.data(), &n);
    out.resize(n < 0 ? 0 : n);
    return out;
  }
  Bytes Open(int32_t num, int32_t gen, Bytes in) {
    Bytes out(handler->GetDecryptedSize(static_cast<uint32_t>(in.size())) + 1);
    int32_t n = -1;
    handler->Decrypt(num, gen, in.data(), static_cast<int32_t>(in.size()), out.data(), &n);
    EXPECT_EQ(out[n], 0) << "NUL after the result";
    out.resize(n);
    return out;
  }
};

TEST(EncryptStd, RoundTripsEveryMethodAndLength) {
  const struct {
    CPDFCryptMethod method;
    int32_t keyLength;
  } methods[] = {{CRYPT_NONE, 16}, {CRYPT_RC4, 5}, {CRYPT_RC4, 16}, {CRYPT_AESV2, 16}, {CRYPT_AESV3, 32}};
  for (const auto& m : methods) {
    Keyed k(m.method, m.keyLength);
    for (size_t length = 0; length < 70; ++length) {
      Bytes data(length);
      for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + length);
      const Bytes sealed = k.Seal(12, 3, data);
      const bool aes = m.method == CRYPT_AESV2 || m.method == CRYPT_AESV3;
      EXPECT_EQ(sealed.size(), aes ? (length + 32) & ~size_t{15} : length);
      if (m.method != CRYPT_NONE && length >= 4) {
        EXPECT_NE(sealed, data);
      }
      EXPECT_EQ(k.Open(12, 3, sealed), data) << m.method << " " << length;
      // Revisions 5 and 6 use the file key for every object.
      if (m.method != CRYPT_NONE && m.method != CRYPT_AESV3 && length >= 4) {
        EXPECT_NE(k.Open(13, 3, sealed), data) << "key of another object";
      }
    }
  }
}

TEST(EncryptStd, AESSizesAndRandomIV) {
  Keyed k(CRYPT_AESV2, 16);
  EXPECT_EQ(k.encryptor->GetEncryptedSize(0), 32u);
  EXPECT_EQ(k.encryptor->GetEncryptedSize(16), 48u);
  EXPECT_EQ(k.encryptor->GetEncryptedSize(17), 48u);
  const Bytes text = {'s', 'a', 'm', 'e'};
  const Bytes a = k.Seal(5, 0, text), b = k.Seal(5, 0, text);
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16)) << "a fresh IV each time";
  EXPECT_EQ(k.Open(5, 0, a), text);
  EXPECT_EQ(k.Open(5, 0, b), text);
  Keyed rc4(CRYPT_RC4, 16);
  EXPECT_EQ(rc4.encryptor->GetEncryptedSize(17), 17u);
  EXPECT_EQ(rc4.Seal(5, 0, text), rc4.Seal(5, 0, text));
}

TEST(EncryptStd, AESDecryptionOfOddInput) {
  Keyed k(CRYPT_AESV3, 32);
  CKLSecAES aes;
  ASSERT_TRUE(aes.SetEncryptKey(k.handler->fileKey.data, 256));
  // IV and one block whose last plain byte is `last`.
  auto sealBlock = [&](uint8_t last) {
    Bytes out(48);
    uint8_t block[16] = "fifteen bytes..";
    block[15] = last;
    uint8_t iv[16] = {1, 2, 3};
    std::memcpy(out.data(), iv, 16);
    aes.EncryptCBC(16, iv, block, out.data() + 16);
    out.resize(32);
    return out;
  };
  EXPECT_EQ(k.Open(1, 0, sealBlock(0)).size(), 16u) << "padding 0 removes nothing";
  EXPECT_EQ(k.Open(1, 0, sealBlock(1)).size(), 15u);
  EXPECT_EQ(k.Open(1, 0, sealBlock(16)).size(), 0u);
  EXPECT_EQ(k.Open(1, 0, sealBlock(17)).size(), 0u) << "padding above 16 gives nothing";
  const Bytes shortInput = {1, 2, 3, 4, 5};
  EXPECT_EQ(k.Open(1, 0, shortInput), shortInput) << "below one block: as stored";
  EXPECT_EQ(k.Open(1, 0, Bytes(31, 9)).size(), 0u);
  Bytes ragged = k.Seal(1, 0, Bytes(20, 'x'));
  ragged.resize(ragged.size() + 7, 0xEE);
  EXPECT_EQ(k.Open(1, 0, ragged), Bytes(20, 'x')) << "a ragged tail is dropped";
}

TEST(EncryptStd, PlainObjectPassesWhateverItsGeneration) {
  Keyed k(CRYPT_AESV2, 16, 9);
  const Bytes text = {'<', 'x', '/', '>'};
  EXPECT_EQ(k.Seal(9, 0, text), text);
  EXPECT_EQ(k.Seal(9, 4, text), text);
  EXPECT_EQ(k.Open(9, 2, text), text);
  EXPECT_NE(k.Seal(8, 0, text), text);
}

TEST(EncryptStd, KeysAESCannotTakeFailSoundly) {
  // AESV2 with a 5-byte file key gives 10-byte object keys.
  Keyed k(CRYPT_AESV2, 5);
  Bytes out(k.encryptor->GetEncryptedSize(4));
  int32_t n = 0;
  uint8_t text[4] = {1, 2, 3, 4};
  EXPECT_EQ(k.encryptor->Encrypt(1, 0, text, 4, out.data(), &n), 0);
  EXPECT_EQ(n, -1) << "the writer sees a failure, never plaintext";
  EXPECT_EQ(k.Open(1, 0, Bytes(48, 7)).size(), 0u);
  // AESV3 with a 16-byte key is AES-128, which works.
  Keyed k16(CRYPT_AESV3, 16);
  EXPECT_EQ(k16.Open(2, 0, k16.Seal(2, 0, Bytes(40, 'y'))), Bytes(40, 'y'));
}

TEST(EncryptStd, ObjectKeysFollowTheFileKeyLength) {
  for (int32_t n : {5, 10, 11, 16}) {
    Bytes fileKey(n, 0x5A);
    CKLBytes key;
    key.Set(fileKey.data(), n);
    uint8_t objectKey[32];
    for (CPDFCryptMethod method : {CRYPT_RC4, CRYPT_AESV2}) {
      const int32_t length = KLSecObjectKey(&key, method, 0x123456, 0x7890, objectKey);
      EXPECT_EQ(length, n + 5 < 16 ? n + 5 : 16);
      Bytes input = fileKey;
      input.insert(input.end(), {0x56, 0x34, 0x12, 0x90, 0x78});
      if (method == CRYPT_AESV2) input.insert(input.end(), {0x73, 0x41, 0x6C, 0x54});
      uint8_t digest[16];
      ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_md5(), nullptr), 1);
      EXPECT_EQ(std::memcmp(objectKey, digest, static_cast<size_t>(length)), 0);
    }
  }
}

}  // namespace
