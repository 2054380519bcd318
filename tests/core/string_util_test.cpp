/*
 * Pins down the edge behaviour of the string, number and memory helpers: where a copy or a parse
 * stops, and what null pointers, overflow and non-positive counts do. Buffers are filled with '#'
 * or known letters beforehand, so a write past the expected end shows up as a changed neighbour.
 */
#include "core/memory.h"
#include "core/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

TEST(KLStrCopyN, StopsAtTheNulOrAfterN) {
  char out[8];
  std::memset(out, '#', sizeof out);
  // Three characters and a NUL are written, so the destination needs n + 1 bytes.
  KLStrCopyN(out, "abcdef", 3);
  EXPECT_EQ(std::string(out, 4), std::string("abc\0", 4));
  EXPECT_EQ(out[4], '#');

  std::memset(out, '#', sizeof out);
  KLStrCopyN(out, "ab", 5);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(out[3], '#') << "nothing written after the copied NUL";
}

TEST(KLNumbers, IntToStrAndBack) {
  const int32_t values[] = {0, 7, -1, -42, 1000000, INT32_MAX, INT32_MIN};
  const char* texts[] = {"0", "7", "-1", "-42", "1000000", "2147483647", "-2147483648"};
  for (size_t i = 0; i < std::size(values); ++i) {
    // Twelve bytes just hold "-2147483648", 11 characters, and its NUL.
    char buf[12];
    EXPECT_EQ(KLIntToStr(buf, values[i]), static_cast<int32_t>(std::strlen(texts[i])));
    EXPECT_STREQ(buf, texts[i]);
    EXPECT_EQ(KLAtoi(texts[i]), values[i]);
  }
}

TEST(KLNumbers, Atoi) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"-42x", -42}, {"+x", 0}, {"+17", 17}, {"", 0}, {"x1", 0}, {"007", 7},
      {"2147483648", INT32_MIN},  // wraps in 32 bits
      {"--1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KLAtoi(c.text), c.value) << c.text;
  EXPECT_EQ(KLAtoi(nullptr), 0);
}

TEST(KLNumbers, HexToInt) {
  EXPECT_EQ(KLHexToInt("1aG"), 26u);
  EXPECT_EQ(KLHexToInt("FFffFFff"), 0xFFFFFFFFu);
  // Nine digits overflow 32 bits: the leading 1 is shifted out and the last eight remain.
  EXPECT_EQ(KLHexToInt("123456789"), 0x23456789u);
  EXPECT_EQ(KLHexToInt("g"), 0u);
  EXPECT_EQ(KLHexToInt(nullptr), 0u);
}

TEST(KLWcs, Helpers) {
  EXPECT_EQ(KLWcsLen(u"abc"), 3);
  EXPECT_EQ(KLWcsLen(nullptr), 0);
  char16_t buf[8] = u"#######";
  KLWcsCpy(buf, u"xy");
  EXPECT_EQ(std::u16string(buf), u"xy");
  EXPECT_EQ(buf[3], u'#');
  KLWcsCpy(nullptr, u"xy");
  KLWcsCpy(buf, nullptr);
  EXPECT_EQ(KLWcsCmp(u"abc", u"abc"), 0);
  EXPECT_EQ(KLWcsCmp(u"abc", u"abd"), -1);
  EXPECT_EQ(KLWcsCmp(u"b", u"a\uFFFF"), 1);
  EXPECT_EQ(KLWcsCmp(u"\uFFFF", u"a"), 0xFFFF - 'a') << "units compare unsigned";
  // The result is the difference of the first unequal units, here 'b' minus the terminating 0, so
  // callers may rely only on its sign.
  EXPECT_EQ(KLWcsCmp(u"ab", u"a"), 'b');
  EXPECT_EQ(KLWcsCmp(nullptr, u""), 0);
  EXPECT_EQ(KLWcsFind(u"a/b/c", u'/'), 1);
  EXPECT_EQ(KLWcsFind(u"abc", u'/'), -1);
  EXPECT_EQ(KLWcsFind(nullptr, u'/'), -1);
}

TEST(KLMem, CopyIsForward) {
  char buf[] = "abcdef";
  // Each byte is read after the previous one was stored, so the 'a' spreads over buf[1] to buf[4]
  // and only 'f' survives.
  KLMemCpy(buf + 1, buf, 4);  // overlapping, destination above: the first byte repeats
  EXPECT_STREQ(buf, "aaaaaf");
  char buf2[] = "abcdef";
  KLMemCpy(buf2, buf2 + 2, 4);
  EXPECT_STREQ(buf2, "cdefef");
  char buf3[] = "abcdef";
  KLMemCpy(buf3 + 3, buf3, 0);
  KLMemCpy(buf3 + 3, buf3, -5);
  KLMemCpy(nullptr, buf3, 3);
  KLMemSet(buf3, 'x', -1);
  EXPECT_STREQ(buf3, "abcdef");
  KLMemSet(buf3, 'x', 2);
  EXPECT_STREQ(buf3, "xxcdef");
}

TEST(KLMem, Words) {
  uint32_t a[4] = {1, 2, 3, 4}, b[4] = {};
  // Counts are in 32-bit words, not bytes: 3 copies 12 bytes and leaves b[3] alone.
  KLMemCpy32(b, a, 3);
  EXPECT_EQ(b[2], 3u);
  EXPECT_EQ(b[3], 0u);
  KLMemSet32(b, 0xA5A5A5A5u, 2);
  EXPECT_EQ(b[1], 0xA5A5A5A5u);
  EXPECT_EQ(b[2], 3u);
  KLMemInvert32(b, 2);
  EXPECT_EQ(b[0], 0x5A5A5A5Au);
  EXPECT_EQ(b[2], 3u);
}

}  // namespace
