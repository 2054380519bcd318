// RC4 against published vectors and OpenSSL's implementation.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level RC4 interface is the oracle
#include "security/rc4.h"

#include <gtest/gtest.h>
#include <openssl/rc4.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kltest::RandomBytes;

// Each call keys a new context, so every result starts at the beginning of the key stream. The
// output is as long as the text, as RC4 adds no padding.
Bytes Crypt(const std::string& key, const std::string& text) {
  CKLSecRC4 rc4;
  rc4.Init(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  Bytes out(text.size());
  rc4.Crypt(reinterpret_cast<const uint8_t*>(text.data()), out.data(), text.size());
  return out;
}

// The last case encrypts zero bytes, and XOR with zero leaves the key stream itself as output.
TEST(Rc4, PublishedVectors) {
  EXPECT_EQ(Crypt("Key", "Plaintext"),
            (Bytes{0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}));
  EXPECT_EQ(Crypt("Wiki", "pedia"), (Bytes{0x10, 0x21, 0xBF, 0x04, 0x20}));
  EXPECT_EQ(Crypt("Secret", "Attack at dawn"), (Bytes{0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B,
                                                      0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5}));
  // RFC 6229, 40-bit key 0102030405: the first 16 key-stream bytes.
  EXPECT_EQ(Crypt("\x01\x02\x03\x04\x05", std::string(16, '\0')),
            (Bytes{0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27, 0xcc, 0xc3, 0x52, 0x4a, 0x0a,
                   0x11, 0x18, 0xa8}));
}

TEST(Rc4, KeyScheduleMatchesOpenSSL) {
  std::mt19937 rng(5);
  // Keys shorter than 256 bytes are repeated by the schedule, from one byte used 256 times up to
  // 256 bytes used once each.
  for (size_t keyLength : {1, 5, 10, 16, 32, 256}) {
    const Bytes key = RandomBytes(rng, keyLength);
    CKLSecRC4 ours;
    ours.Init(key.data(), key.size());
    RC4_KEY theirs;
    RC4_set_key(&theirs, static_cast<int>(key.size()), key.data());
    EXPECT_EQ(ours.m_i, 0);
    EXPECT_EQ(ours.m_j, 0);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(ours.m_s[k], theirs.data[k]) << keyLength << " " << k;
  }
}

// The state carries over between calls, so any split gives OpenSSL's stream.
TEST(Rc4, SplitCallsMatchOpenSSL) {
  std::mt19937 rng(6);
  const Bytes data = RandomBytes(rng, 3000);
  for (size_t keyLength : {5, 7, 16}) {
    const Bytes key = RandomBytes(rng, keyLength);
    RC4_KEY theirs;
    RC4_set_key(&theirs, static_cast<int>(key.size()), key.data());
    Bytes expected(data.size());
    RC4(&theirs, data.size(), data.data(), expected.data());

    CKLSecRC4 ours;
    ours.Init(key.data(), key.size());
    Bytes out(data.size());
    size_t at = 0;
    // The empty call must leave the state alone. The sizes add up to 1107, so the call after the
    // loop takes the remaining 1893 bytes.
    for (size_t n : {0, 1, 7, 8, 9, 15, 64, 3, 1000}) {
      ours.Crypt(data.data() + at, out.data() + at, n);
      at += n;
    }
    ours.Crypt(data.data() + at, out.data() + at, data.size() - at);
    EXPECT_EQ(out, expected) << keyLength;
  }
}

TEST(Rc4, SameKeyTwiceGivesTheBufferBackInPlace) {
  std::mt19937 rng(8);
  const Bytes key = RandomBytes(rng, 16);
  const Bytes data = RandomBytes(rng, 517);
  Bytes buf = data;
  for (int pass = 0; pass < 2; ++pass) {
    // The context is keyed anew on each pass, because XOR restores the data only when both passes
    // use the same stretch of key stream; a shared context would carry on from byte 517.
    CKLSecRC4 rc4;
    rc4.Init(key.data(), key.size());
    rc4.Crypt(buf.data(), buf.data(), buf.size());
    if (pass == 0) {
      // Without this check a Crypt that did nothing would pass the test.
      EXPECT_NE(buf, data);
    }
  }
  EXPECT_EQ(buf, data);
}

// With length 0 the null key must not be read, and no swaps take place, so entry k still holds k.
TEST(Rc4, EmptyKeyKeepsTheIdentityPermutation) {
  CKLSecRC4 rc4;
  rc4.Init(nullptr, 0);
  for (int k = 0; k < 256; ++k) ASSERT_EQ(rc4.m_s[k], k);
  uint8_t buf[4] = {0, 0, 0, 0};
  rc4.Crypt(buf, buf, sizeof buf);  // still a usable state
  // The index steps once per byte, so four bytes bring it from 0 to 4.
  EXPECT_EQ(rc4.m_i, 4);
}

}  // namespace
