#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/bit_reader.h"
#include "core/buf_reader.h"
#include "core/stream.h"

namespace {

class Reader {
 public:
  explicit Reader(std::string text) : text_(std::move(text)) {
    r.InitMemory(reinterpret_cast<const uint8_t*>(text_.data()), static_cast<int32_t>(text_.size()));
  }
  std::string Rest() const { return text_.substr(static_cast<size_t>(r.Position())); }
  CKLBufReader r;

 private:
  std::string text_;
};

TEST(BufReader, ReadNumberUsesTruncatedFractionWeights) {
  struct Case {
    const char* text;
    int64_t value;
    const char* rest;
  };
  const Case cases[] = {
      {"-12.5", -838860798, ""},
      {".5", 33554430, ""},
      {"0.123456789", 0, ""},  // compared with 0.1234567 below
      {"1.2.3 x", (int64_t{1} << 26) + 13421772, " x"},
      {"4-5", int64_t{4} << 26, ""},
      {"-7", -(int64_t{7} << 26), ""},
      {"+3.", int64_t{3} << 26, ""},
      {"-", 0, ""},
      {"4294967297", int64_t{1} << 26, ""},  // the integer part wraps in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader t(c.text);
    const int64_t v = t.r.ReadNumber();
    if (std::strcmp(c.text, "0.123456789") == 0) {
      Reader u("0.1234567");
      EXPECT_EQ(v, int64_t{u.r.ReadNumber()});
      EXPECT_EQ(v, 6710886 + 2 * 671088 + 3 * 67108 + 4 * 6710 + 5 * 671 + 6 * 67 + 7 * 6);
    } else {
      EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(t.Rest(), c.rest);
  }
}

// The digits kept of a number's text give back the value read from it, for texts of every length:
// the writer writes them only while they do.
TEST(BufReader, KeptDigitsGiveTheValueRead) {
  std::mt19937 rng(5);
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % (rng() % 4 ? 10 : 1));
    return d;
  };
  int kept = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = std::string(rng() % 2 ? "-" : "") + digits(static_cast<int>(rng() % 22)) + "." +
                             digits(static_cast<int>(rng() % 24));
    SCOPED_TRACE(text);
    Reader t(text);
    int64_t packed = 0;
    const int64_t v = t.r.ReadNumber(&packed);
    int64_t d = 0;
    int32_t decimals = 0;
    if (!KLUnpackDecimal(packed, &d, &decimals)) continue;
    ++kept;
    ASSERT_EQ(int64_t{KLDecimalValue(d, decimals)}, v);
  }
  // Texts without a digit, or of more digits than fit before the eighth decimal, keep none.
  EXPECT_GT(kept, 10000);
}

TEST(BufReader, ReadIntAndNameChars) {
  Reader a("-123456789012 x");
  EXPECT_EQ(a.r.ReadInt(), -123456789012);
  EXPECT_EQ(a.Rest(), " x");
  Reader b("abc");
  EXPECT_EQ(b.r.ReadInt(), 0);
  EXPECT_EQ(b.Rest(), "abc");

  Reader c("#41");
  EXPECT_EQ(c.r.ReadNameChar(), 65);
  EXPECT_EQ(c.Rest(), "");
  Reader d("#4G");
  EXPECT_EQ(d.r.ReadNameChar(), 4);
  EXPECT_EQ(d.Rest(), "G");
  Reader e("#G");
  EXPECT_EQ(e.r.ReadNameChar(), 0);
  EXPECT_EQ(e.Rest(), "G");
  Reader f("#a");
  EXPECT_EQ(f.r.ReadNameChar(), 10);
}

// A window boundary falls inside the text: the block is larger than one window.
std::string Padded(size_t before, const std::string& tail) { return std::string(before, ' ') + tail; }

TEST(BufReader, EnsureCompactsAndTerminates) {
  Reader t(Padded(4070, "0123456789"));
  t.r.Skip(4070);
  const uint8_t* p = t.r.Ensure(64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, t.r.window);
  EXPECT_EQ(t.r.Available(), 10u);
  EXPECT_EQ(t.r.window[10], 0);
  EXPECT_EQ(t.r.Position(), 4070);
}

TEST(BufReader, FindStringAcrossRefills) {
  for (size_t at : {size_t{4070}, size_t{4075}, size_t{4080}, size_t{9000}}) {
    SCOPED_TRACE(at);
    Reader t(Padded(at, "startxref\n123"));
    ASSERT_NE(t.r.FindString("startxref", 9), nullptr);
    EXPECT_EQ(t.r.Position(), static_cast<int64_t>(at));
    EXPECT_EQ(std::memcmp(t.r.Cur(), "startxref", 9), 0);
  }
  Reader none(Padded(10000, "startxre"));
  EXPECT_EQ(none.r.FindString("startxref", 9), nullptr);
}

// A number written with an exponent is one number: the value of the same number written out in
// decimal, whatever its window. Bytes that only look like the start of an exponent (an operator
// after a number, a sign without a digit) stay unread.
TEST(BufReader, ExponentFormsReadAsTheirDecimalText) {
  constexpr int64_t kLargest = int64_t{INT32_MAX} << 26;
  struct Case {
    const char* text;
    const char* decimal;  // the same number without an exponent, or null for `value`
    int64_t value;
    const char* rest;
  };
  const Case cases[] = {
      {"1e-9", "0.000000001", 0, ""},
      {"2E-9 ", "0.000000002", 0, " "},
      {"1e9]", "1000000000", 0, "]"},
      {"1e6 w", "1000000", 0, " w"},
      {"1.5e3", "1500", 0, ""},
      {"-2.5e+2", "-250", 0, ""},
      {"25e-1", "2.5", 0, ""},
      {"5.e1", "50", 0, ""},
      {".5E1", "5", 0, ""},
      {"123456789e-8", "1.23456789", 0, ""},
      {"0.00000001234e8", "1.234", 0, ""},
      {"1.234567891e-3", "0.001234567891", 0, ""},
      {"-0.000000000000000000000000000001234e31", "-12.34", 0, ""},
      {"0000000000000000000000001e0", "1", 0, ""},
      {"2147483647e0", "2147483647", 0, ""},
      {"1e5.3 x", "100000", 0, " x"},
      // Below the unit: 0; beyond 2147483647: saturated, keeping the sign.
      {"1e-400", nullptr, 0, ""},
      {"-1e-99999999999", nullptr, 0, ""},
      {"-0e5", nullptr, 0, ""},
      {"1e30", nullptr, kLargest, ""},
      {"-1e30", nullptr, -kLargest, ""},
      {"3e9", nullptr, kLargest, ""},
      {"1e99999999999999999999", nullptr, kLargest, ""},
      {"1234567890123456789e-10", "123456789.0123456789", 0, ""},
      // No exponent: the mantissa alone.
      {"3ET", "3", 0, "ET"},
      {"2EMC", "2", 0, "EMC"},
      {"4EI", "4", 0, "EI"},
      {"1e x", "1", 0, "e x"},
      {"1E-x", "1", 0, "E-x"},
      {"7e+", "7", 0, "e+"},
      {"7e", "7", 0, "e"},
      {"-e5", nullptr, 0, "e5"},
      {".e5", nullptr, 0, "e5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader t(c.text);
    int64_t packed = 1;
    const int64_t v = t.r.ReadNumber(&packed);
    if (c.decimal) {
      Reader d(c.decimal);
      EXPECT_EQ(v, int64_t{d.r.ReadNumber()});
    } else {
      EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(t.Rest(), c.rest);
    // Its digits are not the number's: a copy writes the value.
    if (std::strpbrk(c.text, "eE") && std::string(c.rest).find_first_of("eE") == std::string::npos) {
      EXPECT_EQ(packed, 0);
    }
  }

  // Exponents that cross a window boundary, at every place.
  const std::string longForm = "0.000000000000000000000000000001234e+30 x";
  Reader decimal("1.234");
  const int64_t expected = decimal.r.ReadNumber();
  for (size_t at = 4030; at < 4090; ++at) {
    SCOPED_TRACE(at);
    Reader t(Padded(at, longForm));
    t.r.Skip(static_cast<int64_t>(at));
    EXPECT_EQ(int64_t{t.r.ReadNumber()}, expected);
    EXPECT_EQ(t.Rest(), " x");
    Reader i(Padded(at, "000000000000000000000000000000000012e3 x"));
    i.r.Skip(static_cast<int64_t>(at));
    EXPECT_EQ(i.r.ReadInt(), 12000);
    EXPECT_EQ(i.Rest(), " x");
  }
}

// A number whose exponent makes it whole is that integer too, as its plain form is; one whose
// digits were not all kept, or whose value passes the 64-bit range, is not.
TEST(BufReader, ExponentFormsThatAreWholeGiveTheirInteger) {
  constexpr int64_t kNotWhole = CKLBufReader::kNotWhole;
  struct Case {
    const char* text;
    int64_t whole;
  };
  const Case cases[] = {
      {"6e0", 6},
      {"60e-1", 6},
      {"6E+0", 6},
      {"-6.0e0", -6},
      {"2.5e1", 25},
      {".5e1", 5},
      {"0e-400", 0},
      {"1e18", 1000000000000000000},
      {"9223372036854775807e0", INT64_MAX},
      {"-9223372036854775807e0", -INT64_MAX},
      {"9223372036854775808e0", kNotWhole},
      {"1e19", kNotWhole},
      {"65e-1", kNotWhole},
      {"1e-9", kNotWhole},
      {"6", kNotWhole},
      {"6.0", kNotWhole},
      {"6e", kNotWhole},
      // More digits than a 64-bit integer holds exactly.
      {"00000000000000000006e0", kNotWhole},
      {"6.000000000000000000000000000000000000000000000000000000000000000000e0", kNotWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader t(c.text);
    int64_t whole = kNotWhole;
    t.r.ReadNumber(nullptr, &whole);
    EXPECT_EQ(whole, c.whole);
  }
}

TEST(BufReader, ReadIntScalesByAnExponentWithoutOverflow) {
  struct Case {
    const char* text;
    int64_t value;
    const char* rest;
  };
  const Case cases[] = {
      {"1e3 0", 1000, " 0"},
      {"-25e-1", -2, ""},
      {"9e18", 9000000000000000000, ""},
      {"10e18", INT64_MAX, ""},
      {"1e30", INT64_MAX, ""},
      {"-1e30", -INT64_MAX, ""},
      {"12e-40", 0, ""},
      {"0e99999", 0, ""},
      {"7E", 7, "E"},
      {"7ET", 7, "ET"},
      {"e5", 0, "e5"},
      {"-e5", 0, "e5"},
      {"1.5e3", 1, ".5e3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader t(c.text);
    EXPECT_EQ(t.r.ReadInt(), c.value);
    EXPECT_EQ(t.Rest(), c.rest);
  }
}

TEST(BufReader, FindBackKeepsTheBytesBeforeTheMatch) {
  for (size_t at : {size_t{4077}, size_t{4079}, size_t{4082}, size_t{12000}}) {
    SCOPED_TRACE(at);
    std::string text(at, 'x');
    text[at - 2] = '\r';
    text[at - 1] = '\n';
    text += "endstream";
    Reader t(text);
    const uint8_t* p = t.r.FindBack("endstream", 2, 9);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t.r.Position(), static_cast<int64_t>(at - 2));
    EXPECT_EQ(p[0], '\r');
    EXPECT_EQ(p[1], '\n');
  }
  // A match at the very start of the data is found too; nothing stands before it.
  Reader t("endstream");
  const uint8_t* p = t.r.FindBack("endstream", 2, 9);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p + 2, t.r.window);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(t.r.Position(), 0);
  // The first "obj" of a file with 16 bytes kept before it, from a full window.
  Reader u("%PDF-1.4\n1 0 obj" + std::string(5000, ' '));
  const uint8_t* q = u.r.FindBack("obj", 16, 3);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q) + 3, 13), "%PDF-1.4\n1 0 ");
  EXPECT_EQ(u.r.FindBack("obj", 65, 3), nullptr);
}

TEST(BufReader, SkipWhitespaceCommentsAndDigits) {
  // Embedded 0 bytes are whitespace too.
  std::string text = std::string(" \t\r\n\f") + '\0' + "x";
  Reader u(text);
  ASSERT_NE(u.r.SkipWhitespace(), nullptr);
  EXPECT_EQ(u.Rest(), "x");

  Reader c("% one\r\n% two\n  /A");
  c.r.SkipComment();
  EXPECT_EQ(c.Rest(), "% two\n  /A");
  c.r.SkipWhitespaceAndComments();
  EXPECT_EQ(c.Rest(), "/A");

  Reader d("abc 12");
  ASSERT_NE(d.r.SkipToDigit(), nullptr);
  EXPECT_EQ(d.Rest(), "12");
  ASSERT_EQ(d.r.SkipDigits(), nullptr);  // the data ends in the digits

  Reader e(Padded(5000, "Z"));
  ASSERT_NE(e.r.FindChar('Z'), nullptr);
  EXPECT_EQ(e.r.Position(), 5000);
  EXPECT_EQ(e.r.FindChar('Q'), nullptr);
}

TEST(BufReader, StreamFormCountsPositionsFromTheBase) {
  std::string file = "junk%PDF-1.4 " + std::string(5000, 'a') + " 77";
  CKLStreamMemFix s(file.data(), static_cast<int32_t>(file.size()));
  s.baseOffset = 4;
  s.Seek(&s, CKLStream::kSeekSet, 0);
  CKLBufReader r;
  r.InitStream(&s);
  EXPECT_EQ(r.Position(), 0);
  EXPECT_EQ(r.Cur()[0], '%');
  ASSERT_NE(r.FindChar(' '), nullptr);
  r.Skip(5002);
  EXPECT_EQ(r.Position(), 5010);
  EXPECT_EQ(r.ReadInt(), 77);
}

TEST(BitReader, BitsAndBytesBigEndian) {
  const uint8_t a5[] = {0xA5};
  CKLBitReader b{a5, 1, 0};
  EXPECT_EQ(b.ReadBits(3), 5u);
  EXPECT_EQ(b.ReadBits(5), 5u);
  EXPECT_EQ(b.remaining, 0);

  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  CKLBitReader c{bytes, 5, 0};
  EXPECT_EQ(c.ReadBits(3), 0u);
  EXPECT_EQ(c.ReadBits(32), 0x91A2B3C4u);  // the 32 bits after the first 3
  EXPECT_EQ(c.bitOffset, 3);
  EXPECT_EQ(c.remaining, 1);
  EXPECT_EQ(c.ReadBits(9), 0xFFFFFFFFu);  // only 5 bits remain: nothing consumed
  EXPECT_EQ(c.ReadBits(5), 0x1Au);

  CKLBitReader d{bytes, 2, 0};
  EXPECT_EQ(d.ReadU32(), 0x12340000u);
  EXPECT_EQ(d.remaining, 0);
  EXPECT_EQ(d.ReadU32(), 0u);
  CKLBitReader e{bytes, 3, 0};
  EXPECT_EQ(e.ReadU16(), 0x1234u);
  EXPECT_EQ(e.ReadU16(), 0x5600u);
  EXPECT_EQ(e.ReadU16(), 0u);
}

}  // namespace
