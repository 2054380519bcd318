/*
 * Checks the conversions between byte strings and UTF-16: PDF text strings in their three
 * encodings, plain UTF-8, ANSI text, and UTF-16 written out as XML-escaped UTF-8. Bytes and Decode
 * wrap raw bytes so that a table of cases can run through SetPDFString, while the other
 * conversions are called directly on filled buffers. Buffers are filled with '#' beforehand, so
 * that a missing terminator or a write too far shows up. The size arguments differ in meaning from
 * function to function, and the tests pin down each meaning.
 */
#include "core/text_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Units = std::u16string;

// Takes the size from the string object, not from a terminator, because the UTF-16BE cases contain
// zero bytes. Callers pass temporaries and use the result after they are gone, so it must not
// depend on s.
CKLBytes Bytes(const std::string& s) {
  CKLBytes b;
  b.Set(s.data(), static_cast<int32_t>(s.size()));
  return b;
}

// Builds the result from str.length, so a wrong length fails the comparison even when the
// terminator is in the right place. The checks are EXPECT because gtest's ASSERT macros need a
// function that returns void.
Units Decode(const std::string& s) {
  CKLBytes b = Bytes(s);
  CPDFStrUTF16 str;
  str.SetPDFString(&b);
  EXPECT_NE(str.text, nullptr);
  EXPECT_EQ(str.text[str.length], 0);
  return Units(str.text, static_cast<size_t>(str.length));
}

// The marker decides the encoding: FE FF for UTF-16BE, EF BB BF for UTF-8, and PDFDocEncoding
// otherwise, which is also where an incomplete marker ends up. In the odd-byte case, 5 bytes are
// the marker, one unit 0041 and a leftover 00 that yields nothing.
TEST(PDFText, DecodesByLeadingBytes) {
  const struct {
    const char* what;
    std::string bytes;
    Units units;
  } cases[] = {
      {"UTF-16BE", std::string("\xFE\xFF\x00\x41\x00\xE9", 6), u"A\u00E9"},
      {"UTF-16BE, odd byte ignored", std::string("\xFE\xFF\x00\x41\x00", 5), u"A"},
      {"UTF-16BE, surrogates pass", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), u"\U0001F600"},
      {"UTF-16BE, marker only", std::string("\xFE\xFF", 2), u""},
      {"UTF-8", "\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"UTF-8 up to the first 0", std::string("\xEF\xBB\xBF" "ab\0cd", 8), u"ab"},
      {"PDFDocEncoding departures", "\x80\xA0\x09\x41", u"\u2022\u20AC A"},
      {"PDFDocEncoding, LF and CR kept", "a\nb\rc", u"a\nb\rc"},
      {"PDFDocEncoding, accents and controls are spaces", "\x18\x1F\x01\x7F\x9F\xAD", u"      "},
      {"PDFDocEncoding, Latin-1 half", "\xA1\xE9\xFF", u"\u00A1\u00E9\u00FF"},
      {"PDFDocEncoding, one 0xFE", "\xFE", u"\u00FE"},
      {"PDFDocEncoding, two UTF-8 marker bytes", "\xEF\xBB", u"\u00EF\u00BB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.units) << c.what;
}

// The 33 codes 0x80 to 0xA0 are looked up at byte - 0x80, so 0x9F is index 31, a space, and 0xA0
// is index 32, U+20AC. The counter is an int so that a failure prints a number instead of a
// character.
TEST(PDFText, PDFDocEncodingHighTable) {
  const char16_t expected[] = u"\u2022\u2020\u2021\u2026\u2014\u2013\u0192\u2044"
                              u"\u2039\u203A\u2212\u2030\u201E\u201C\u201D\u2018"
                              u"\u2019\u201A\u2122\uFB01\uFB02\u0141\u0152\u0160"
                              u"\u0178\u017D\u0131\u0142\u0153\u0161\u017E\u0020\u20AC";
  for (int byte = 0x80; byte <= 0xA0; ++byte)
    EXPECT_EQ(KLPDFDocToUnicode(static_cast<uint8_t>(byte)), expected[byte - 0x80]) << byte;
}

TEST(PDFText, SetPDFStringEdges) {
  CPDFStrUTF16 s;
  s.SetPDFString(nullptr);
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.length, 0);

  // An empty string differs from a null one: it gives a real block holding just the terminator.
  CKLBytes empty;
  s.SetPDFString(&empty);
  ASSERT_NE(s.text, nullptr);
  EXPECT_EQ(s.text[0], 0);
  EXPECT_EQ(s.length, 0);

  // A block that belongs to someone else is not freed (the sanitizer build would see it).
  char16_t foreign[4] = u"abc";
  // Clear has to come before the pointer is overwritten, or the block from the empty string would
  // be lost.
  s.Clear();
  s.text = foreign;
  s.length = 3;
  s.notOwned = 1;
  CKLBytes b = Bytes("xy");
  s.SetPDFString(&b);
  // The flag must drop back to 0 with the new text, since that block now belongs to s and has to
  // be freed later.
  EXPECT_EQ(s.notOwned, 0);
  EXPECT_EQ(Units(s.text), u"xy");
  EXPECT_EQ(Units(foreign), u"abc");
}

// The count includes the terminator: with 4, at most 3 units of text are written and out[4] is the
// first unit out of bounds.
TEST(PDFText, IntoCallerBufferNeverPassesCount) {
  const std::string inputs[] = {
      std::string("\xFE\xFF\x00\x41\x00\x42\x00\x43\x00\x44", 10),
      "\xEF\xBB\xBF" "ABCD",
      "\xEF\xBB\xBF" "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
      "ABCD",
  };
  for (const std::string& in : inputs) {
    CKLBytes b = Bytes(in);
    char16_t out[6];
    std::fill(std::begin(out), std::end(out), u'#');
    const int32_t n = PDFTextToUTF16(&b, out, 4);
    EXPECT_LE(n, 3);
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[4], u'#');
  }
  CKLBytes b = Bytes("ABCD");
  char16_t out[2] = {u'#', u'#'};
  // A count of 1 has room for the terminator alone.
  EXPECT_EQ(PDFTextToUTF16(&b, out, 1), 0);
  EXPECT_EQ(out[0], 0);
  out[0] = u'#';
  EXPECT_EQ(PDFTextToUTF16(&b, out, 0), 0);
  EXPECT_EQ(out[0], u'#') << "a count of 0 leaves the buffer alone";
  EXPECT_EQ(PDFTextToUTF16(&b, nullptr, 4), 0);
  // A null input still terminates the output; out[0] held '#' until this call.
  EXPECT_EQ(PDFTextToUTF16(nullptr, out, 2), 0);
  EXPECT_EQ(out[0], 0);
}

// Here max leaves the terminator out, hence the buffers of max + 1 units. The unchecked pair C3 41
// gives (3 << 6) | 1 = U+00C1.
TEST(UTF8, ToUTF16) {
  const struct {
    const char* what;
    const char* in;
    int32_t max;
    Units out;
  } cases[] = {
      {"ASCII", "Az", 10, u"Az"},
      {"two bytes", "\xC3\xA9", 10, u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", 10, u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", 10, u"\xD83D\xDE00"},
      {"cut by the end: one space, and the end", "a\xE2\x82", 10, u"a "},
      {"cut four-byte sequence", "\xF0\x9F\x98", 10, u" "},
      {"lone continuation byte", "a\x80z", 10, u"a z"},
      {"bytes that never lead", "\xF8\xFF", 10, u"  "},
      {"following bytes are not checked", "\xC3\x41z", 10, u"\u00C1z"},
      {"no room for a pair: one space, and the end", "a\xF0\x9F\x98\x80z", 2, u"a "},
      {"stops at max", "abcdef", 3, u"abc"},
      {"max 0", "abc", 0, u""},
  };
  for (const auto& c : cases) {
    std::vector<char16_t> out(static_cast<size_t>(c.max) + 1, u'#');
    const int32_t n = KLUTF8ToUTF16(c.in, out.data(), c.max);
    EXPECT_EQ(Units(out.data(), static_cast<size_t>(n)), c.out) << c.what;
    EXPECT_EQ(out[static_cast<size_t>(n)], 0) << c.what;
  }
  char16_t out[2] = {u'#', u'#'};
  EXPECT_EQ(KLUTF8ToUTF16(nullptr, out, 1), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(KLUTF8ToUTF16("a", nullptr, 1), 0);
}

TEST(UTF16, ToXML) {
  const struct {
    const char* what;
    Units in;
    int32_t max;
    std::string out;
  } cases[] = {
      {"escapes", u"a<b\r", 100, "a&lt;b&#x000D;"},
      {"all escapes", u"<>&\"'\r\n", 100, "&lt;&gt;&amp;&quot;&apos;&#x000D;&#x000A;"},
      {"other controls are spaces", u"a\tb\x01", 100, "a b "},
      {"two and three bytes", u"\u00E9\u20AC", 100, "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", 100, "\xF0\x9F\x98\x80"},
      // What XML cannot carry becomes U+FFFD, so the text stays well-formed UTF-8.
      {"high surrogate at the end", u"a\xD83D", 100, "a\xEF\xBF\xBD"},
      {"lone low surrogate", u"\xDE00" u"b", 100, "\xEF\xBF\xBD" "b"},
      {"high surrogate before a letter keeps the letter", u"\xD800" u"B", 100, "\xEF\xBF\xBD" "B"},
      {"noncharacters", u"\xFFFE\xFFFF", 100, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"stops once max is reached, escape whole", u"<<<", 5, "&lt;&lt;"},
      {"max 1", u"ab", 1, "a"},
      {"max 0", u"ab", 0, ""},
  };
  for (const auto& c : cases) {
    // A character may start while fewer than max bytes are written and is then finished: with max
    // 5, the second "&lt;" starts at 4 and ends at 8. The longest escape has 8 bytes, so n reaches
    // max + 7 at most and the terminator still fits in max + 8.
    std::string out(static_cast<size_t>(c.max) + 8, '#');
    const int32_t n = KLUTF16ToXML(c.in.c_str(), out.data(), c.max);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), c.out) << c.what;
    EXPECT_EQ(out[static_cast<size_t>(n)], 0) << c.what;
  }
}

TEST(ANSI, BothDirections) {
  CPDFStrUTF16 s;
  s.SetAnsi("caf\xE9 \x80");
  ASSERT_NE(s.text, nullptr);
  EXPECT_EQ(Units(s.text), u"caf\u00E9 \u20AC");
  // Six characters and the NUL make 7, unlike SetPDFString, whose length leaves the terminator
  // out.
  EXPECT_EQ(s.length, 7) << "the ANSI length counts the NUL";
  s.SetAnsi(nullptr);
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.length, 0);

  char out[16];
  EXPECT_EQ(KLUTF16ToANSI(u"caf\u00E9\u20AC", out, sizeof out), 5);
  EXPECT_STREQ(out, "caf\xE9\x80");
  // Text that does not fit is refused with 0 and not cut short.
  EXPECT_EQ(KLUTF16ToANSI(u"abcdef", out, 3), 0) << "output too small";
  EXPECT_EQ(KLUTF16ToANSI(nullptr, out, 3), 0);
}

}  // namespace
