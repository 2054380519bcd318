// MD5 and the SHA-2 family against the published vectors and against OpenSSL on random input.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "security/md5.h"
#include "security/sha2.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kltest::Hex;
using kltest::RandomBytes;

// The four digests behind one shape, so tables of cases can run over all of them.
enum class Algo { kMD5, kSHA256, kSHA384, kSHA512 };

// Holds a context for each algorithm, but only the one named by `algo` is initialised and used.
// The constructor does the Init and nothing here repeats it, so an object serves one message:
// construct, any number of Update calls, then a single Final.
struct Digester {
  Algo algo;
  CKLSecMD5 md5;
  CKLSecSHA256 sha256;
  CKLSecSHA384 sha384;
  CKLSecSHA512 sha512;

  explicit Digester(Algo a) : algo(a) {
    switch (algo) {
      case Algo::kMD5:
        md5.Init();
        break;
      case Algo::kSHA256:
        sha256.Init();
        break;
      case Algo::kSHA384:
        sha384.Init();
        break;
      case Algo::kSHA512:
        sha512.Init();
        break;
    }
  }
  void Update(const uint8_t* p, uint32_t n) {
    switch (algo) {
      case Algo::kMD5:
        // MD5 is driven through a CKLSecDigest reference here, while InitStartsAfresh calls the
        // CKLSecMD5 object directly, so the tests cover both ways in.
        static_cast<CKLSecDigest&>(md5).Update(p, n);
        break;
      case Algo::kSHA256:
        sha256.Update(p, n);
        break;
      case Algo::kSHA384:
        sha384.Update(p, n);
        break;
      case Algo::kSHA512:
        sha512.Update(p, n);
        break;
    }
  }
  std::string Final() {
    // Sized for SHA-512, the longest of the four. Each case turns only its own digest length into
    // hex, so the unwritten rest of the buffer is never read.
    uint8_t out[64];
    switch (algo) {
      case Algo::kMD5:
        static_cast<CKLSecDigest&>(md5).Final(out);
        return Hex(out, 16);
      case Algo::kSHA256:
        sha256.Final(out);
        return Hex(out, 32);
      case Algo::kSHA384:
        sha384.Final(out);
        return Hex(out, 48);
      case Algo::kSHA512:
        sha512.Final(out);
        return Hex(out, 64);
    }
    // Reached only when `algo` holds none of the four enumerators; the empty string then matches
    // no expected digest.
    return {};
  }
};

// Update takes a 32-bit count, so `n` must stay below 2^32. The longest input passed here is the
// million-byte vector; the test that needs more than 512 MiB feeds its context in chunks instead.
std::string Digest(Algo algo, const uint8_t* p, size_t n) {
  Digester d(algo);
  d.Update(p, static_cast<uint32_t>(n));
  return d.Final();
}

std::string Digest(Algo algo, const std::string& s) {
  return Digest(algo, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The expected value, computed by OpenSSL in one call. `len` comes back as the digest size, so no
// length table is needed. InitStartsAfresh passes a null pointer with length 0 to get the digest
// of the empty message.
std::string Oracle(Algo algo, const uint8_t* p, size_t n) {
  const EVP_MD* md = algo == Algo::kMD5      ? EVP_md5()
                     : algo == Algo::kSHA256 ? EVP_sha256()
                     : algo == Algo::kSHA384 ? EVP_sha384()
                                             : EVP_sha512();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(p, n, out, &len, md, nullptr), 1);
  return Hex(out, len);
}

const char* Name(Algo a) {
  switch (a) {
    case Algo::kMD5:
      return "MD5";
    case Algo::kSHA256:
      return "SHA-256";
    case Algo::kSHA384:
      return "SHA-384";
    case Algo::kSHA512:
      return "SHA-512";
  }
  return "";
}

// A further Algo needs an entry here, a case in each switch above and its own arm in Oracle, whose
// last arm answers SHA-512 for anything it does not recognise.
constexpr Algo kAll[] = {Algo::kMD5, Algo::kSHA256, Algo::kSHA384, Algo::kSHA512};

TEST(Digest, PublishedVectors) {
  // 56 bytes, or 448 bits: the first length that no longer fits one 64-byte block, since 56 + 1
  // padding byte + 8 length bytes is 65. alpha896 does the same for 128-byte blocks: 112 + 1 + 16
  // is 129.
  const std::string alpha448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string alpha896 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
      "lmnopqrsmnopqrstnopqrstu";
  struct Case {
    Algo algo;
    std::string input;
    const char* digest;
  } cases[] = {
      {Algo::kMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {Algo::kMD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
      {Algo::kMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Algo::kMD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {Algo::kMD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {Algo::kMD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Algo::kMD5,
       "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Algo::kSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Algo::kSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algo::kSHA256, alpha448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {Algo::kSHA256, std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {Algo::kSHA384, "",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1489"
       "8b95b"},
      {Algo::kSHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {Algo::kSHA384, alpha896,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa917"
       "46039"},
      {Algo::kSHA512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f"
       "63b931bd47417a81a538327af927da3e"},
      {Algo::kSHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {Algo::kSHA512, alpha896,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b"
       "5433a"
       "c7d329eeb6dd26545e96e55b874be909"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Digest(c.algo, c.input), c.digest)
        << Name(c.algo) << " of " << c.input.size() << " bytes";
  }
}

// Around every place where the padding and the length field move into an extra block.
TEST(Digest, BoundaryLengthsMatchOpenSSL) {
  std::mt19937 rng(1321);
  // With 64-byte blocks 55 is the last length whose padding fits (55 + 1 + 8 = 64) and 56 spills
  // over; 119 and 120 repeat that one block later. With 128-byte blocks the same step lies between
  // 111 and 112.
  const size_t lengths[] = {0,   1,   55,  56,  57,  63,  64,  65,  111, 112,  113,
                            119, 120, 127, 128, 129, 191, 192, 255, 256, 1000, 4099};
  for (Algo algo : kAll) {
    for (size_t n : lengths) {
      Bytes data = RandomBytes(rng, n);
      EXPECT_EQ(Digest(algo, data.data(), n), Oracle(algo, data.data(), n))
          << Name(algo) << " " << n;
    }
  }
}

TEST(Digest, SplitUpdatesGiveTheSameDigest) {
  std::mt19937 rng(180);
  Bytes data = RandomBytes(rng, 2000);
  // Each list must add up to no more than the 2000 bytes of data, because the remainder is
  // computed by unsigned subtraction. The second list fills a 64-byte block exactly with 55 + 1 +
  // 8, the fourth a 128-byte block with 111 + 1 + 16.
  const std::vector<std::vector<uint32_t>> splits = {
      {1, 1, 1, 62, 64, 65, 127, 129, 3, 7},  // crossing blocks with the buffer partly filled
      {55, 1, 8, 128, 0, 300},                // an empty update in the middle
      {63, 2, 191, 129, 1},
      {111, 1, 16, 1, 255, 256},
  };
  for (Algo algo : kAll) {
    const std::string whole = Oracle(algo, data.data(), data.size());
    for (const auto& split : splits) {
      Digester d(algo);
      size_t at = 0;
      for (uint32_t n : split) {
        d.Update(data.data() + at, n);
        at += n;
      }
      // Whatever the list left over goes in as one long update; the first list adds up to 460, so
      // 1540 bytes remain.
      d.Update(data.data() + at, static_cast<uint32_t>(data.size() - at));
      EXPECT_EQ(d.Final(), whole) << Name(algo);
    }
    Digester bytewise(algo);
    for (uint8_t b : data) bytewise.Update(&b, 1);
    EXPECT_EQ(bytewise.Final(), whole) << Name(algo) << " byte by byte";
  }
}

// The first Final only dirties the context and its result is overwritten. The second follows a new
// Init with no Update, so any state, buffered bytes or length left from the earlier text would
// change the empty message's digest.
TEST(Digest, InitStartsAfresh) {
  const uint8_t text[] = "some earlier input";
  CKLSecMD5 md5;
  md5.Init();
  md5.Update(text, sizeof text);
  uint8_t out[16];
  md5.Final(out);
  md5.Init();
  md5.Final(out);
  EXPECT_EQ(Hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");

  CKLSecSHA384 sha384;
  sha384.Init();
  sha384.Update(text, sizeof text);
  uint8_t wide[64];
  sha384.Final(wide);
  sha384.Init();
  sha384.Final(wide);
  EXPECT_EQ(Hex(wide, 48), Oracle(Algo::kSHA384, nullptr, 0));
}

TEST(Digest, Sha384IsNotATruncatedSha512) {
  const std::string in = "abc";
  // 96 hex digits are the first 48 bytes, the length of a SHA-384 digest.
  EXPECT_NE(Digest(Algo::kSHA384, in), Digest(Algo::kSHA512, in).substr(0, 96));
  // The SHA-384 object is a SHA-512 one with other initial values: used through the base it
  // still computes SHA-384.
  CKLSecSHA384 sha384;
  CKLSecSHA512& base = sha384;
  // This call has to set SHA-384's initial values although it is made through the SHA-512 type.
  // With SHA-512's values the first 48 bytes would be the truncated digest that the check above
  // tells apart.
  base.Init();
  base.Update(reinterpret_cast<const uint8_t*>(in.data()), 3);
  uint8_t out[64];
  base.Final(out);
  EXPECT_EQ(Hex(out, 48), Digest(Algo::kSHA384, in));
}

TEST(Digest, TransformIsOneCompression) {
  // One block through Transform from the initial values equals the chaining words after a
  // 64-byte message's first block, which the full digest of a 64-byte message continues from.
  std::mt19937 rng(7);
  // Only the first 64 bytes matter: Transform takes one MD5 block, and the oracle is given the
  // same 64.
  Bytes block = RandomBytes(rng, 128);
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  CKLSecMD5::Transform(state, block.data());
  // The padding block for a 64-byte message, then the digest bytes.
  uint8_t pad[64] = {0x80};
  // The length field fills bytes 56 to 63. 512 is 0x0200, so byte 56 stays 0 and byte 57 is 2.
  pad[57] = 0x02;  // 512 bits, least significant byte first
  CKLSecMD5::Transform(state, pad);
  uint8_t out[16];
  for (int i = 0; i < 4; ++i) {
    // MD5 writes its words low byte first: a word 0x67452301 would come out as 01 23 45 67.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(state[i] >> (8 * b));
  }
  EXPECT_EQ(Hex(out, 16), Oracle(Algo::kMD5, block.data(), 64));
}

// The bit count passes 2^32 after 512 MiB; the carry into the high word must show in the digest.
TEST(Digest, Md5LengthCarriesIntoTheHighWord) {
  std::mt19937 rng(32);
  Bytes chunk = RandomBytes(rng, 1 << 20);
  // 512 chunks of 1 MiB are exactly 2^32 bits, where the low word wraps to 0; one more chunk goes
  // past it. With the 5 bytes added below, the count is 4303355944 bits: high word 1, low word
  // 8388648.
  const int chunks = 513;
  CKLSecMD5 md5;
  md5.Init();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_md5(), nullptr), 1);
  for (int i = 0; i < chunks; ++i) {
    md5.Update(chunk.data(), static_cast<uint32_t>(chunk.size()));
    EVP_DigestUpdate(ctx, chunk.data(), chunk.size());
  }
  md5.Update(chunk.data(), 5);
  EVP_DigestUpdate(ctx, chunk.data(), 5);
  uint8_t ours[16], theirs[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  md5.Final(ours);
  EVP_DigestFinal_ex(ctx, theirs, &len);
  EVP_MD_CTX_free(ctx);
  EXPECT_EQ(Hex(ours, 16), Hex(theirs, len));
}

}  // namespace
