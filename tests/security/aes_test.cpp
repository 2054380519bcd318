// AES blocks and CBC against FIPS 197 and OpenSSL, with the table code and, where the processor
// has them, the AES instructions.
#include "security/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kltest::FromHex;
using kltest::RandomBytes;

const EVP_CIPHER* Cbc(int bits) {
  return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// OpenSSL's CBC; `pad` selects PKCS#5 padding on encryption.
Bytes OracleCBC(bool encrypt, int bits, const Bytes& key, const Bytes& iv, const Bytes& in,
                bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_CipherInit_ex(ctx, Cbc(bits), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  Bytes out(in.size() + 32);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// Every test runs with the table code (false) and with the instructions (true; the same as
// false on a processor without them).
class AesTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { CKLSecAES::UseInstructions(GetParam()); }
  void TearDown() override { CKLSecAES::UseInstructions(true); }
};

INSTANTIATE_TEST_SUITE_P(Paths, AesTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Instructions" : "Tables";
                         });

TEST_P(AesTest, Fips197ExampleVectors) {
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  struct Case {
    int bits;
    const char* cipher;
  } cases[] = {
      {128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    Bytes key(static_cast<size_t>(c.bits / 8));
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    CKLSecAES enc, dec;
    ASSERT_TRUE(enc.SetEncryptKey(key.data(), c.bits));
    ASSERT_TRUE(dec.SetDecryptKey(key.data(), c.bits));
    uint8_t out[16], back[16];
    enc.EncryptBlock(plain.data(), out);
    EXPECT_EQ(Bytes(out, out + 16), FromHex(c.cipher)) << c.bits;
    dec.DecryptBlock(out, back);
    EXPECT_EQ(Bytes(back, back + 16), plain) << c.bits;
    // In place.
    enc.EncryptBlock(back, back);
    dec.DecryptBlock(back, back);
    EXPECT_EQ(Bytes(back, back + 16), plain) << c.bits;
  }
}

TEST_P(AesTest, OtherKeySizesLeaveTheContextAsItWas) {
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  CKLSecAES enc, dec;
  ASSERT_TRUE(enc.SetEncryptKey(key.data(), 128));
  ASSERT_TRUE(dec.SetDecryptKey(key.data(), 128));
  const uint8_t other[32] = {0xAA};
  for (int bits : {0, 64, 160, 224, 255, 512, -128}) {
    EXPECT_FALSE(enc.SetEncryptKey(other, bits)) << bits;
    EXPECT_FALSE(dec.SetDecryptKey(other, bits)) << bits;
  }
  uint8_t out[16];
  enc.EncryptBlock(plain.data(), out);
  EXPECT_EQ(Bytes(out, out + 16), FromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
  dec.DecryptBlock(out, out);
  EXPECT_EQ(Bytes(out, out + 16), plain);
}

TEST_P(AesTest, CbcMatchesOpenSSLBothWays) {
  std::mt19937 rng(197);
  const size_t lengths[] = {0,  1,  15, 16, 17,  31,  32,  33,   48,
                            63, 64, 65, 80, 112, 128, 144, 1000, 4099};
  for (int bits : {128, 192, 256}) {
    for (size_t n : lengths) {
      const Bytes key = RandomBytes(rng, static_cast<size_t>(bits / 8));
      const Bytes iv = RandomBytes(rng, 16);
      const Bytes plain = RandomBytes(rng, n);
      const Bytes expected = OracleCBC(true, bits, key, iv, plain, true);

      CKLSecAES enc;
      ASSERT_TRUE(enc.SetEncryptKey(key.data(), bits));
      Bytes out(n - n % 16 + 16);  // exactly what is written
      Bytes chain = iv;
      enc.EncryptCBC(n, chain.data(), plain.data(), out.data());
      EXPECT_EQ(out, expected) << bits << " " << n;
      // The chaining block is the last whole-block ciphertext; padding does not move it.
      const Bytes lastWhole =
          n < 16 ? iv : Bytes(out.begin() + (n / 16 - 1) * 16, out.begin() + n / 16 * 16);
      EXPECT_EQ(chain, lastWhole) << bits << " " << n;

      // Decryption leaves the padding in place and the last input block in the IV buffer.
      CKLSecAES dec;
      ASSERT_TRUE(dec.SetDecryptKey(key.data(), bits));
      Bytes back(expected.size());
      chain = iv;
      dec.DecryptCBC(expected.size(), chain.data(), expected.data(), back.data());
      Bytes padded = plain;
      padded.insert(padded.end(), 16 - n % 16, static_cast<uint8_t>(16 - n % 16));
      EXPECT_EQ(back, padded) << bits << " " << n;
      EXPECT_EQ(chain, Bytes(expected.end() - 16, expected.end())) << bits << " " << n;
    }
  }
}

TEST_P(AesTest, CbcInPlace) {
  std::mt19937 rng(12);
  for (int bits : {128, 256}) {
    for (size_t n : {0, 5, 16, 64, 100, 160}) {
      const Bytes key = RandomBytes(rng, static_cast<size_t>(bits / 8));
      const Bytes iv = RandomBytes(rng, 16);
      const Bytes plain = RandomBytes(rng, n);
      Bytes buf = plain;
      buf.resize(n - n % 16 + 16);
      CKLSecAES enc, dec;
      ASSERT_TRUE(enc.SetEncryptKey(key.data(), bits));
      ASSERT_TRUE(dec.SetDecryptKey(key.data(), bits));
      Bytes chain = iv;
      enc.EncryptCBC(n, chain.data(), buf.data(), buf.data());
      EXPECT_EQ(buf, OracleCBC(true, bits, key, iv, plain, true)) << n;
      chain = iv;
      dec.DecryptCBC(buf.size(), chain.data(), buf.data(), buf.data());
      buf.resize(n);
      EXPECT_EQ(buf, plain) << n;
    }
  }
}

TEST_P(AesTest, CbcPaddingBlocks) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  CKLSecAES enc, dec;
  ASSERT_TRUE(enc.SetEncryptKey(key.data(), 128));
  ASSERT_TRUE(dec.SetDecryptKey(key.data(), 128));
  // What each length's last block holds before encryption.
  struct Case {
    size_t length;
    size_t written;
    uint8_t pad;
  } cases[] = {{0, 16, 16}, {15, 16, 1}, {16, 32, 16}, {1, 16, 15}, {31, 32, 1}};
  for (const Case& c : cases) {
    Bytes plain(c.length, 0x5A);
    Bytes out(c.written + 16, 0xEE);  // one guard block
    Bytes chain = iv;
    enc.EncryptCBC(c.length, chain.data(), plain.data(), out.data());
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xEE)) << "wrote past " << c.written;
    out.resize(c.written);
    chain = iv;
    dec.DecryptCBC(out.size(), chain.data(), out.data(), out.data());
    Bytes expected = plain;
    expected.resize(c.written, c.pad);
    EXPECT_EQ(out, expected) << c.length;
  }
  // The empty input is one block: sixteen 16s XOR-ed with the IV, then encrypted.
  uint8_t block[16], expectBlock[16], out[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(16 ^ iv[i]);
  enc.EncryptBlock(block, expectBlock);
  Bytes chain = iv;
  enc.EncryptCBC(0, chain.data(), nullptr, out);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(expectBlock, expectBlock + 16));
  EXPECT_EQ(chain, iv);
}

// Whole blocks decrypt; a trailing partial block is copied as it is, and nothing outside the
// given length is read or written (the sanitizer build checks the exact-size buffers).
TEST_P(AesTest, DecryptCbcWithAPartialTail) {
  std::mt19937 rng(99);
  const Bytes key = RandomBytes(rng, 32);
  const Bytes iv = RandomBytes(rng, 16);
  const Bytes whole = RandomBytes(rng, 64);
  const Bytes expected = OracleCBC(false, 256, key, iv, whole, false);
  CKLSecAES dec;
  ASSERT_TRUE(dec.SetDecryptKey(key.data(), 256));
  for (size_t tail : {1, 7, 15}) {
    Bytes in = whole;
    const Bytes extra = RandomBytes(rng, tail);
    in.insert(in.end(), extra.begin(), extra.end());
    Bytes out(in.size());
    Bytes chain = iv;
    dec.DecryptCBC(in.size(), chain.data(), in.data(), out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), expected) << tail;
    EXPECT_EQ(Bytes(out.begin() + 64, out.end()), extra) << tail;
    EXPECT_EQ(chain, Bytes(whole.end() - 16, whole.end())) << tail;
    // Shorter than a block: nothing to decrypt, the IV stays.
    Bytes shortIn(extra), shortOut(tail);
    chain = iv;
    dec.DecryptCBC(tail, chain.data(), shortIn.data(), shortOut.data());
    EXPECT_EQ(shortOut, extra);
    EXPECT_EQ(chain, iv);
  }
}

// The two paths must agree on the same schedules (a context keyed under one is used under the
// other in this test).
TEST(Aes, TablesAndInstructionsAgree) {
  std::mt19937 rng(4);
  for (int bits : {128, 192, 256}) {
    const Bytes key = RandomBytes(rng, static_cast<size_t>(bits / 8));
    const Bytes iv = RandomBytes(rng, 16);
    const Bytes data = RandomBytes(rng, 16 * 13);
    CKLSecAES enc, dec;
    ASSERT_TRUE(enc.SetEncryptKey(key.data(), bits));
    ASSERT_TRUE(dec.SetDecryptKey(key.data(), bits));
    Bytes results[2][2];
    for (int hw = 0; hw < 2; ++hw) {
      CKLSecAES::UseInstructions(hw == 1);
      Bytes c(data.size() + 16), p(data.size());
      Bytes chain = iv;
      enc.EncryptCBC(data.size(), chain.data(), data.data(), c.data());
      chain = iv;
      dec.DecryptCBC(data.size(), chain.data(), data.data(), p.data());
      results[hw][0] = c;
      results[hw][1] = p;
    }
    CKLSecAES::UseInstructions(true);
    EXPECT_EQ(results[0][0], results[1][0]) << bits;
    EXPECT_EQ(results[0][1], results[1][1]) << bits;
  }
}

}  // namespace
