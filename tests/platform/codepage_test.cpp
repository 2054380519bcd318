/*
 * Checks the conversions between bytes and UTF-16 for code page 1252 and UTF-8 against independent
 * oracles. Iconv wraps the C library's converter, FromLE and ToLE translate between its UTF-16LE
 * bytes and char16_t strings, and a Python child process decodes random UTF-8. The 1252 tests go
 * one character at a time in both directions, the CodePage tests pin down lengths, counts and
 * refused arguments, and the Utf8 tests cover malformed input and round trips.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The bytes 1252 leaves undefined; Windows maps them to the C1 controls of the same value.
constexpr unsigned char kUndefined1252[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool IsUndefined1252(unsigned b) {
  for (unsigned char u : kUndefined1252) {
    if (u == b) return true;
  }
  return false;
}

// The C library's converter as the oracle: its output bytes, or nothing when it refuses.
class Iconv {
 public:
  // iconv_open reports an unknown charset name as (iconv_t)-1, not as null, so callers assert ok()
  // before the first Convert.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Returns false and leaves out untouched when iconv rejects the input. The parameter inBytes is
  // a by-value copy, which iconv counts down as it reads.
  bool Convert(const void* in, size_t inBytes, std::string* out) {
    // Null arguments put the descriptor back in its initial state, so a conversion refused earlier
    // cannot affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Four output bytes per input byte is more than these conversions need: one 1252 byte becomes
    // two bytes of UTF-16, and a two-byte unit at most three of UTF-8.
    std::string buf(inBytes * 4 + 16, '\0');
    char* src = const_cast<char*>(static_cast<const char*>(in));
    char* dst = buf.data();
    size_t left = buf.size();
    if (iconv(cd_, &src, &inBytes, &dst, &left) == static_cast<size_t>(-1)) return false;
    // iconv lowered left by what it wrote, so the difference is the output length.
    buf.resize(buf.size() - left);
    *out = buf;
    return true;
  }

 private:
  iconv_t cd_;
};

std::u16string FromLE(const std::string& bytes) {
  std::u16string s;
  // Joins low byte and high byte: AC 20 becomes 0x20AC. An odd last byte would be dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the other
    // half.
    s.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return s;
}

// The inverse of FromLE, done with shifts so that the result does not depend on the host's byte
// order.
std::string ToLE(const std::u16string& s) {
  std::string bytes;
  for (char16_t u : s) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

TEST(Cp1252, EveryByteToUtf16AgreesWithIconv) {
  Iconv conv("UTF-16LE", "CP1252");
  ASSERT_TRUE(conv.ok());
  std::vector<unsigned> refusedByIconv;
  for (unsigned b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    // No 1252 byte maps to 0xFFFF, so a call that stored nothing would show up.
    WCHAR ours = 0xFFFF;
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &in, 1, &ours, 1), 1) << b;
    std::string out;
    if (conv.Convert(&in, 1, &out)) {
      EXPECT_EQ(FromLE(out), std::u16string(1, ours)) << "byte " << b;
    } else {
      refusedByIconv.push_back(b);
      EXPECT_TRUE(IsUndefined1252(b)) << "iconv refused byte " << b;
      EXPECT_EQ(ours, b) << "undefined byte maps to the C1 control " << b;
    }
  }
  // glibc refuses exactly the five undefined bytes, where Windows maps them.
  EXPECT_EQ(refusedByIconv, std::vector<unsigned>(std::begin(kUndefined1252), std::end(kUndefined1252)));
}

TEST(Cp1252, EveryBmpUnitToBytesAgreesWithIconv) {
  Iconv conv("CP1252", "UTF-16LE");
  ASSERT_TRUE(conv.ok());
  int mapped = 0;
  for (unsigned u = 0; u < 0x10000; ++u) {
    // A lone surrogate is no character; the next test covers how it converts.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    WCHAR in = static_cast<WCHAR>(u);
    char ours = 0;
    // -1 is neither TRUE nor FALSE, so the checks below prove that the call wrote the flag.
    BOOL usedDefault = -1;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, &in, 1, &ours, 1, nullptr, &usedDefault), 1) << u;
    std::string out;
    std::string le = ToLE(std::u16string(1, in));
    if (conv.Convert(le.data(), le.size(), &out)) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(ours, out[0]) << "unit " << u;
      EXPECT_EQ(usedDefault, FALSE) << u;
      ++mapped;
    } else if (u < 0x100 && IsUndefined1252(u)) {
      EXPECT_EQ(static_cast<unsigned char>(ours), u);
      EXPECT_EQ(usedDefault, FALSE);
      ++mapped;
    } else {
      // With a null default character the page's own '?' stands in, and the flag reports it.
      EXPECT_EQ(ours, '?') << "unit " << u;
      EXPECT_EQ(usedDefault, TRUE) << u;
    }
  }
  // 251 units that iconv accepts, plus the five C1 controls that it refuses.
  EXPECT_EQ(mapped, 256);  // the page is a bijection on its 256 bytes
}

TEST(Cp1252, DefaultCharacterAndSurrogates) {
  // The euro sign has byte 0x80; U+0100 has none. The surrogate pair counts as two unmappable
  // units and the lone low surrogate as one, so four '*' follow, and the NUL makes seven bytes.
  const WCHAR text[] = {u'a', 0x20AC, 0x0100, 0xD83D, 0xDE00, 0xDC00, 0};
  char out[16];
  BOOL used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof(out), "*", &used), 7);
  EXPECT_STREQ(out, "a\x80****");
  EXPECT_EQ(used, TRUE);
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, 2, out, 2, nullptr, &used), 2);
  EXPECT_EQ(used, FALSE);
  // Both characters have a byte, so the 0 comes from the flag, which is refused for this page.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, text, 2, out, 2, nullptr, nullptr), 0);
}

// Length and buffer rules shared by both directions and both pages.
TEST(CodePage, LengthsCountsAndFailures) {
  const char* ansi = "caf\xE9";
  WCHAR w[8] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0), 5);  // the NUL counts
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, w, 8), 5);
  EXPECT_EQ(std::u16string(w), u"caf\u00E9");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, 3, nullptr, 0), 3);  // explicit: no NUL
  // Four units fill the buffer exactly, as no NUL is added for an explicit length.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, ansi, 4, w, 4), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, w, 4), 0);  // too small
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, 0, w, 8), 0);
  // A negative length other than -1 is refused, not taken as NUL-terminated.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -2, w, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, w, 8), 0);
  // A null buffer goes only with size 0, which asks for the needed length.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, w, -1), 0);
  EXPECT_EQ(MultiByteToWideChar(437, 0, ansi, -1, w, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, ansi, -1, w, 8), 0);

  const WCHAR* wide = u"na\u00EFve\u20AC";
  char b[16] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 7);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, b, 16, nullptr, nullptr), 7);
  EXPECT_STREQ(b, "na\xEFve\x80");
  // 1+1+2+1+1+3 bytes and the NUL make 10. A buffer of 9 would hold the text but not its NUL, so
  // that call fails.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr), 10);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, b, 9, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, b, 10, nullptr, nullptr), 10);
  EXPECT_STREQ(b, "na\xC3\xAFve\xE2\x82\xAC");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 0, b, 16, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, -1, b, 16, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 16, nullptr, nullptr), 0);
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, b, 16, nullptr, &used), 0);  // UTF-8 has no default
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, b, 16, "?", nullptr), 0);
}

TEST(CodePage, WidenWholeStrings) {
  EXPECT_EQ(KLWiden(CP_ACP, "caf\xE9"), u"caf\u00E9");
  EXPECT_EQ(KLWiden(CP_UTF8, "na\xC3\xAFve\xE2\x82\xAC \xF0\xA0\xAE\xB7"), u"na\u00EFve\u20AC \U00020BB7");
  EXPECT_EQ(KLWiden(CP_UTF8, ""), u"");
  EXPECT_EQ(KLWiden(CP_UTF8, std::string("ab\0cd", 5)), u"ab");  // up to the first NUL
  // An unsupported page gives an empty string, the same result as empty input.
  EXPECT_EQ(KLWiden(437, "abc"), u"");
}

struct Utf8Case {
  const char* bytes;
  std::u16string expected;
};

// A maximal subpart is the longest run that could still begin a valid sequence. E2 82 before 'A'
// is one such run and gives one U+FFFD, whereas A0 cannot follow ED, so ED A0 80 gives three.
TEST(Utf8, MalformedSequencesBecomeOneReplacementPerMaximalSubpart) {
  const Utf8Case cases[] = {
      {"\x80", u"\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xE2\x82" "A", u"\uFFFDA"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong lead
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xFF" "a\xFE", u"\uFFFDa\uFFFD"},
      {"a\xF1\x80\x80\xE1\x80\xC2" "b", u"a\uFFFD\uFFFD\uFFFDb"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},
  };
  for (const Utf8Case& c : cases) {
    WCHAR out[16];
    int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes, -1, out, 16);
    ASSERT_GT(n, 0) << c.bytes;
    // n counts the NUL, which the expected strings lack.
    EXPECT_EQ(std::u16string(out, n - 1), c.expected) << c.bytes;
    // No case encodes a genuine U+FFFD, so finding one in the expected text means malformed input,
    // which MB_ERR_INVALID_CHARS must refuse.
    const bool wellFormed = c.expected.find(u'\uFFFD') == std::u16string::npos;
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes, -1, out, 16) > 0, wellFormed) << c.bytes;
  }
}

// Random byte strings heavy in lead and continuation bytes, decoded by Python as the oracle.
TEST(Utf8, RandomBytesDecodeLikePython) {
  if (!kltest::HaveTool("python3")) GTEST_SKIP() << "python3 not installed";
  // The fixed seed gives the same samples on each run.
  std::mt19937 rng(1252);
  const unsigned char pool[] = {0x41, 0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1,
                                0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::string all;
  std::vector<std::string> samples;
  for (int i = 0; i < 400; ++i) {
    std::string s;
    int len = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < len; ++k) s.push_back(static_cast<char>(pool[rng() % sizeof(pool)]));
    samples.push_back(s);
  }
  const std::string path = kltest::TempDir() + "/utf8_samples.bin";
  std::string joined;
  for (const std::string& s : samples) {
    // Samples travel as one line of hex each, since the raw bytes may be invalid text for Python's
    // file reader.
    for (unsigned char c : s) {
      static const char hex[] = "0123456789abcdef";
      joined.push_back(hex[c >> 4]);
      joined.push_back(hex[c & 15]);
    }
    joined.push_back('\n');
  }
  ASSERT_TRUE(kltest::WriteFile(path, joined));
  kltest::ToolResult r = kltest::RunTool(
      {"python3", "-c",
       "import sys\n"
       "for line in open(sys.argv[1]):\n"
       "    t = bytes.fromhex(line.strip()).decode('utf-8', 'replace').encode('utf-16-le')\n"
       "    print(t.hex())\n",
       path});
  ASSERT_EQ(r.exitCode, 0);
  size_t pos = 0;
  for (const std::string& s : samples) {
    size_t eol = r.out.find('\n', pos);
    ASSERT_NE(eol, std::string::npos);
    std::string hexLine = r.out.substr(pos, eol - pos);
    pos = eol + 1;
    std::u16string expected;
    // Four hex digits are one UTF-16LE unit, low byte first: ac20 is 0x20AC.
    for (size_t k = 0; k + 4 <= hexLine.size(); k += 4) {
      unsigned lo = std::stoul(hexLine.substr(k, 2), nullptr, 16);
      unsigned hi = std::stoul(hexLine.substr(k + 2, 2), nullptr, 16);
      expected.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    // A sample has at most 8 bytes and no byte yields more than one unit, so 32 is ample.
    WCHAR out[32];
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out, 32);
    EXPECT_EQ(std::u16string(out, n), expected);
  }
}

TEST(Utf8, EveryScalarValueRoundTripsAndEncodesLikeIconv) {
  std::u16string text;
  // Starts at 1, leaving out U+0000, and skips the surrogates, which are not scalar values.
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      text.push_back(static_cast<char16_t>(cp));
    } else {
      // For U+1F600 the offset is 0xF600: its top bits 0x3D give 0xD83D and its low ten bits 0x200
      // give 0xDE00.
      text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  const int units = static_cast<int>(text.size());
  // The sizing call also proves that WC_ERR_INVALID_CHARS accepts properly paired surrogates.
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), units, nullptr, 0, nullptr, nullptr);
  ASSERT_GT(bytes, 0);
  std::string utf8(bytes, '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text.data(), units, utf8.data(), bytes, nullptr, nullptr), bytes);

  Iconv conv("UTF-8", "UTF-16LE");
  ASSERT_TRUE(conv.ok());
  std::string le = ToLE(text), expected;
  ASSERT_TRUE(conv.Convert(le.data(), le.size(), &expected));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
  EXPECT_TRUE(utf8 == expected);

  std::u16string back(units, u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), bytes, back.data(), units), units);
  EXPECT_TRUE(back == text);
}

TEST(Utf8, UnpairedSurrogatesEncodeAsReplacement) {
  // 0xDC00 before 0xDBFF is a low half ahead of a high one, so they do not pair and each becomes
  // EF BF BD. Three replacements, x, y and the NUL make 12 bytes.
  const WCHAR lone[] = {u'x', 0xD800, u'y', 0xDC00, 0xDBFF, 0};
  char out[32];
  int n = WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof(out), nullptr, nullptr);
  EXPECT_EQ(std::string(out, n), std::string("x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD", 12));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, sizeof(out), nullptr, nullptr), 0);
}

}  // namespace
