/*
 * Checks an owning byte block and a growing text buffer, both of which keep a 0 after their
 * contents so that these can be read as C strings. The block tests reuse one object through
 * successive calls, so that a failed Set or Copy is seen to drop the value held before. The buffer
 * tests pin the exact capacity after each series of appends.
 */
#include "core/bytes.h"
#include "core/str_buf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

TEST(CKLBytes, SetCopiesAndTerminates) {
  CKLBytes b;
  const uint8_t* block = b.Set("abc", 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block, b.data);
  EXPECT_EQ(b.length, 3);
  // Four bytes are compared, so the terminating 0 is checked as well.
  EXPECT_EQ(std::memcmp(b.data, "abc", 4), 0);

  // Length 0 with bytes: a one-byte block holding the 0.
  ASSERT_NE(b.Set("x", 0), nullptr);
  EXPECT_EQ(b.length, 0);
  EXPECT_EQ(b.data[0], 0);

  // Null bytes or a negative length leave it empty.
  EXPECT_EQ(b.Set(nullptr, 4), nullptr);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0);
  // Filled again so that the refused call below has a value to clear.
  b.Set("abc", 3);
  EXPECT_EQ(b.Set("abc", -1), nullptr);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0);
}

TEST(CKLBytes, CopyIsDeep) {
  CKLBytes a, b;
  a.Set("hello", 5);
  ASSERT_NE(b.Copy(&a), nullptr);
  EXPECT_NE(a.data, b.data);
  EXPECT_EQ(b.length, 5);
  EXPECT_STREQ(b.AsText(), "hello");
  EXPECT_EQ(b.Copy(&b), b.data) << "copying onto itself keeps the value";
  EXPECT_STREQ(b.AsText(), "hello");

  CKLBytes none;
  EXPECT_EQ(b.Copy(&none), nullptr);
  EXPECT_EQ(b.length, 0);
  b.Set("x", 1);
  EXPECT_EQ(b.Copy(nullptr), nullptr);
  EXPECT_EQ(b.data, nullptr);

  CKLBytes moved(std::move(a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_STREQ(moved.AsText(), "hello");
}

TEST(CKLBytes, IsZero) {
  CKLBytes b;
  EXPECT_EQ(b.IsZero(), 1);
  // The length is given, so zeros inside the data count as content and do not end it.
  b.Set("\0\0\0", 3);
  EXPECT_EQ(b.IsZero(), 1);
  b.Set("\0\0\1", 3);
  EXPECT_EQ(b.IsZero(), 0);
  b.Set("", 0);
  EXPECT_EQ(b.IsZero(), 1);
}

// Capacity after appending the given sizes in turn to a new buffer: the text and its NUL must
// stay below the capacity.
TEST(CKLStrBuf, GrowthBoundaries) {
  // Capacities are multiples of 4096. With its NUL, a text of 4094 needs 4095 bytes and stays in
  // 4096, while one of 4095 needs 4096, which is not below the capacity, and moves to 8192.
  const struct {
    std::initializer_list<int32_t> appends;
    int32_t capacity;
  } cases[] = {
      {{}, 4096},          {{0}, 4096},         {{4094}, 4096},      {{4094, 1}, 8192},
      {{4095}, 8192},      {{4096}, 8192},      {{8190}, 8192},      {{8191}, 12288},
      {{10, 10, 4074}, 4096}, {{10, 10, 4075}, 8192}, {{20000}, 20480},
  };
  for (const auto& c : cases) {
    CKLStrBuf buf;
    std::string expected;
    for (int32_t n : c.appends) {
      // The letter depends on the length so far, so successive chunks such as 10, 10 and 4074
      // differ (a, k, u) and a misplaced one shows.
      const std::string chunk(static_cast<size_t>(n), static_cast<char>('a' + expected.size() % 26));
      EXPECT_TRUE(buf.Append(chunk.data(), n));
      expected += chunk;
    }
    EXPECT_EQ(buf.capacity, c.capacity) << "after " << expected.size() << " bytes";
    EXPECT_EQ(buf.length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(buf.Text()), expected);
    EXPECT_EQ(buf.data[buf.length], 0);
  }
}

TEST(CKLStrBuf, StartsEmptyWithFontSizeOne) {
  CKLStrBuf buf;
  EXPECT_EQ(buf.curFont, nullptr);
  EXPECT_EQ(buf.curFontSize, 1.0f);
  EXPECT_STREQ(buf.Text(), "");
  buf.Append("q\r\n");
  buf.Append("Q\r\n");
  EXPECT_STREQ(buf.Text(), "q\r\nQ\r\n");
  EXPECT_EQ(buf.length, 6);
  // A length that would pass the 32-bit range is refused and the text kept.
  EXPECT_FALSE(buf.Append("x", INT32_MAX));
  // The source holds a single character, so the refused length must not be used for copying.
  EXPECT_STREQ(buf.Text(), "q\r\nQ\r\n");
  EXPECT_FALSE(buf.Append("x", -1));
}

}  // namespace
