// Text of generated appearance streams: measuring, font and graphics-state selection, and the
// lines WriteText lays out (wrapping, blank lines, word splitting, dropped words, alignment),
// through a font of fixed widths that records what it is asked to write; and one line through an
// installed face.
#include "annots/appearance_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "tests/fonts/font_store.h"
#include "tests/support/test_support.h"
#include "tests/support/regex_match.h"

namespace {

using kltest::kOne;

CKLFixed Em(double v) { return CKLFixed(static_cast<int64_t>(v * kOne)); }

// Every character 1 em wide unless given a width; a text is the sum of its characters less
// `kerning` between each two of them. WriteText
// writes "(text) Tj" with characters beyond ASCII as "\uXXXX", "T*" between lines unless single.
class FixedFont : public CPDFFont {
 public:
  FixedFont() : CPDFFont(kType0) {}
  CKLFixed GetCharWidth(uint32_t c) override {
    ++charWidthCalls;
    return Width(c);
  }
  CKLFixed GetTextWidth(const char16_t* text, int32_t length) override {
    measured.emplace_back(text, static_cast<size_t>(length));
    CKLFixed w = 0;
    for (int32_t i = 0; i < length; ++i) w += Width(text[i]) - (i > 0 ? kerning : CKLFixed(0));
    return w;
  }
  CKLFixed Width(uint32_t c) const {
    const auto it = widths.find(c);
    return it != widths.end() ? it->second : CKLFixed(kOne);
  }
  CKLFixed GetCharHeight() override { return kOne; }
  uint32_t UnicodeToCode(uint32_t c) override {
    ++codeLookups;
    return c != u'x' ? c : 0;
  }
  void WriteText(const char16_t* text, int32_t singleLine, CKLStream* out) override {
    written.push_back(text);
    singleLines.push_back(singleLine);
    std::string s = "(";
    for (const char16_t* p = text; *p; ++p) {
      if (!singleLine && (*p == '\r' || *p == '\n')) {
        s += ") Tj\r\nT*\r\n(";
      } else if (*p < 0x80) {
        s += static_cast<char>(*p);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(*p));
        s += hex;
      }
    }
    s += ") Tj\r\n";
    out->Write(out, s.data(), static_cast<uint32_t>(s.size()));
  }

  std::map<uint32_t, CKLFixed> widths;
  CKLFixed kerning = 0;
  int64_t charWidthCalls = 0;
  int64_t codeLookups = 0;
  std::vector<std::u16string> measured;
  std::vector<std::u16string> written;
  std::vector<int32_t> singleLines;
};

class AppearanceText : public ::testing::Test {
 protected:
  // A buffer at the fixed font, size 12, its text emptied after the Tf.
  void Select(float size = 12.0f) {
    buf.SetFont(&entry, size);
    buf.length = 0;
    buf.data[0] = 0;
  }
  int32_t Write(int32_t align, const std::u16string& text, double boxEm, int32_t wrap) {
    const CKLFixed box = Em(boxEm);
    return buf.WriteText(align, text.c_str(), &box, wrap);
  }
  CKLPoint Measure(const std::u16string& text, double size, double advance, double charSpacing,
                   double wordSpacing) {
    CKLPoint extent{-1, -1};
    const CKLFixed v[4] = {Em(size), Em(advance), Em(charSpacing), Em(wordSpacing)};
    EXPECT_EQ(KLMeasureText(&extent, &entry, text.c_str(), &v[0], &v[1], &v[2], &v[3]), &extent);
    return extent;
  }

  FixedFont font;
  char name[3] = "F1";
  CPDFResEntry<CPDFFont> entry{name, 1, &font};
  CKLStrBuf buf;
};

TEST_F(AppearanceText, SelectsFontAndGraphicsState) {
  buf.SetFont(&entry, 9.5f);
  EXPECT_STREQ(buf.Text(), "/F1 9.500000 Tf\r\n");
  EXPECT_EQ(buf.curFont, &entry);
  EXPECT_EQ(buf.curFontSize, 9.5f);
  char gsName[4] = "GS0";
  CPDFResEntry<CPDFExtGState> gs{gsName, 1, nullptr};
  buf.SetExtGState(&gs);
  // Null entries change nothing.
  buf.SetFont(nullptr, 3.0f);
  buf.SetExtGState(nullptr);
  EXPECT_STREQ(buf.Text(), "/F1 9.500000 Tf\r\n/GS0 gs\r\n");
  EXPECT_EQ(buf.curFont, &entry);
  EXPECT_EQ(buf.curFontSize, 9.5f);
}

TEST_F(AppearanceText, NothingWithoutAFontOrText) {
  const CKLFixed box = Em(10);
  EXPECT_EQ(buf.WriteText(0, u"abc", &box, 1), 0);
  buf.ShowText(u"abc");
  // An entry whose font could not be made is no font either.
  CPDFResEntry<CPDFFont> empty{name, 1, nullptr};
  buf.SetFont(&empty, 12.0f);
  buf.length = 0;
  buf.data[0] = 0;
  EXPECT_EQ(buf.WriteText(0, u"abc", &box, 1), 0);
  buf.ShowText(u"abc");
  EXPECT_STREQ(buf.Text(), "");
  // With a font, an empty or null text writes nothing and answers 1.
  Select();
  EXPECT_EQ(Write(0, u"", 10, 1), 1);
  EXPECT_EQ(Write(0, u"\u202B", 10, 0), 1);
  EXPECT_EQ(buf.WriteText(0, nullptr, &box, 1), 1);
  buf.ShowText(u"");
  buf.ShowText(nullptr);
  EXPECT_STREQ(buf.Text(), "");
  EXPECT_TRUE(font.written.empty());
}

TEST_F(AppearanceText, OneWrappedLineLeftAligned) {
  Select();
  EXPECT_EQ(Write(0, u"Hello World", 20, 1), 2);
  EXPECT_STREQ(buf.Text(), "0.000000 0.000000 Td\r\n(Hello World) Tj\r\nT*\r\n");
  EXPECT_EQ(font.singleLines, std::vector<int32_t>{1});
}

TEST_F(AppearanceText, CentredLinesMoveFromThePreviousLineStart) {
  Select();
  // "abc " is 4 em and the 8 em word does not fit after it in 10 em.
  EXPECT_EQ(Write(CKLStrBuf::kAlignCenter, u"abc efghijkl", 10, 1), 3);
  EXPECT_STREQ(buf.Text(),
               "36.000000 0.000000 Td\r\n(abc ) Tj\r\nT*\r\n"
               "-24.000000 0.000000 Td\r\n(efghijkl) Tj\r\nT*\r\n");
}

TEST_F(AppearanceText, Alignment) {
  // Box 10 em at size 12; the line is 4 em, or 3.5 em for the odd half-shift case.
  font.widths['n'] = Em(0.5);
  struct Case {
    int32_t align;
    std::u16string text;
    const char* td;
  } cases[] = {
      {CKLStrBuf::kAlignRight, u"ab c", "72.000000"},
      {CKLStrBuf::kAlignCenter, u"abnc", "39.000000"},  // (10 - 3.5) / 2 em
      {CKLStrBuf::kAlignLeft, u"ab c", "0.000000"},
      {7, u"ab c", "0.000000"},                                 // unknown values align left
      {CKLStrBuf::kAlignLeft, u"\u05D0\u05D1 c", "72.000000"},  // Hebrew first: at W - S
      {CKLStrBuf::kAlignLeft, u"c \u05D0\u05D1", "0.000000"},
      // The first character with a direction decides: digits and punctuation have none.
      {CKLStrBuf::kAlignLeft, u"1 \u05D0\u05D1", "72.000000"},
      {CKLStrBuf::kAlignLeft, u"(1) c", "0.000000"},
  };
  for (const Case& c : cases) {
    Select();
    EXPECT_EQ(Write(c.align, c.text, 10, 1), 2);
    EXPECT_EQ(std::string(buf.Text()).rfind(std::string(c.td) + " 0.000000 Td\r\n", 0), 0u)
        << c.align << " " << buf.Text();
  }
}

// A paragraph's lines take its direction, which its first character with one gives: a line that
// would take the other direction from its own first characters starts with the paragraph's mark
// and is placed as the paragraph's other lines are.
TEST_F(AppearanceText, WrappedLinesTakeTheirParagraphsDirection) {
  Select();
  // Box 3 em: "a " on the first line, the Hebrew word on the second.
  EXPECT_EQ(Write(CKLStrBuf::kAlignLeft, u"a \u05D0\u05D1", 3, 1), 3);
  ASSERT_EQ(font.written.size(), 2u);
  EXPECT_TRUE(font.written[1] == u"\u200E\u05D0\u05D1");
  EXPECT_EQ(std::string(buf.Text()).find("12.000000 0.000000 Td"), std::string::npos) << buf.Text();
  font.written.clear();
  Select();
  // Box 3.5 em: the Hebrew word and the space, then "ab".
  EXPECT_EQ(Write(CKLStrBuf::kAlignLeft, u"\u05D0\u05D1 ab", 3.5, 1), 3);
  ASSERT_EQ(font.written.size(), 2u);
  EXPECT_TRUE(font.written[1] == u"\u200Fab");
  // Both lines against the right edge: the first at 3.5 - 3 em, the second 1 em further in.
  EXPECT_EQ(std::string(buf.Text()).rfind("6.000000 0.000000 Td\r\n", 0), 0u) << buf.Text();
  EXPECT_NE(std::string(buf.Text()).find("T*\r\n12.000000 0.000000 Td\r\n"), std::string::npos) << buf.Text();
}

TEST_F(AppearanceText, BlankLinesAndLineBreaksWithoutWrapping) {
  Select();
  EXPECT_EQ(Write(0, u"a\r\n\r\nb", 10, 1), 3);
  EXPECT_STREQ(buf.Text(),
               "0.000000 0.000000 Td\r\n(a) Tj\r\nT*\r\n"
               "0.000000 0.000000 Td\r\n(b) Tj\r\nT*\r\n");
  // Not wrapping: one line, each break (CR LF, CR or LF) a space, and the box width still
  // places it.
  for (const std::u16string text : {u"a\r\n\r\nb", u"a\n\rb", u"a\r\rb", u"a\n\nb"}) {
    Select();
    EXPECT_EQ(Write(CKLStrBuf::kAlignRight, text, 1, 0), 1);
    EXPECT_STREQ(buf.Text(), "-36.000000 0.000000 Td\r\n(a  b) Tj\r\n");
    EXPECT_EQ(font.written.back(), u"a  b");
  }
}

TEST_F(AppearanceText, LatinWordsSplitWhereTheyOverflow) {
  Select();
  // Cut where the running width exceeds 3.5 em; the first part's width places the line.
  EXPECT_EQ(Write(CKLStrBuf::kAlignRight, u"abcdefgh", 3.5, 1), 4);
  EXPECT_EQ(font.written, (std::vector<std::u16string>{u"abc", u"def", u"gh"}));
  EXPECT_STREQ(buf.Text(),
               "6.000000 0.000000 Td\r\n(abc) Tj\r\nT*\r\n"
               "0.000000 0.000000 Td\r\n(def) Tj\r\nT*\r\n"
               "12.000000 0.000000 Td\r\n(gh) Tj\r\nT*\r\n");

  // Never before the second character, and a one-character word wider than the box is whole.
  font.written.clear();
  font.widths['W'] = Em(3);
  Select();
  EXPECT_EQ(Write(0, u"ab\nW", 0.5, 1), 4);
  EXPECT_EQ(font.written, (std::vector<std::u16string>{u"a", u"b", u"W"}));

  // The first part's width is the word's text width less the moved characters' widths: kerned
  // "abcd" is 3.25 em, so "ab" counts 1.25 em (not its own 1.75) and "cd" 1.75 em.
  font.written.clear();
  font.kerning = Em(0.25);
  Select();
  EXPECT_EQ(Write(CKLStrBuf::kAlignRight, u"abcd", 2.5, 1), 3);
  EXPECT_STREQ(buf.Text(),
               "15.000000 0.000000 Td\r\n(ab) Tj\r\nT*\r\n"
               "-6.000000 0.000000 Td\r\n(cd) Tj\r\nT*\r\n");
}

TEST_F(AppearanceText, ALongWordInANarrowBoxCostsLinearWork) {
  Select();
  // One character a line: shaping every rest whole would measure n^2 / 2 units.
  const int64_t n = 3000;
  EXPECT_EQ(Write(0, std::u16string(n, u'a'), 1.5, 1), n + 1);
  ASSERT_EQ(font.written.size(), static_cast<size_t>(n));
  for (const std::u16string& line : font.written) ASSERT_EQ(line, u"a");
  int64_t units = 0;
  for (const std::u16string& text : font.measured) units += static_cast<int64_t>(text.size());
  EXPECT_LE(units, kl_limits::kMaxSplitRestUnits + n);
  EXPECT_LE(font.charWidthCalls, 4 * n);
}

// Laid out at several widths, as a FreeText's size is fitted, a text measures each word once
// (each different word: a word that occurs again has its width); a count or a write that stops
// after some lines measures and writes nothing past them.
TEST_F(AppearanceText, LinesMeasureEachWordOnceAndNothingPastTheirLimit) {
  std::u16string text;
  for (int i = 0; i < 1000; ++i) {
    for (const int digit : {i / 100, i / 10 % 10, i % 10})
      text += static_cast<char16_t>(u'a' + digit);
    text += u" ";
  }
  CKLTextLines lines(&font, text.c_str(), true);
  int64_t cuts = -1;
  // Each word and its space are 4 em: two to a line below 8.5 em.
  EXPECT_EQ(lines.CountLines(Em(8.5), 3, &cuts), 3);
  EXPECT_EQ(cuts, 0);
  // The space, the words of three lines and the one that did not fit on the third.
  EXPECT_EQ(font.measured.size(), 8u);
  EXPECT_EQ(lines.CountLines(Em(8.5), CKLTextLines::kAllLines, &cuts), 500);
  EXPECT_EQ(lines.CountLines(Em(16.5), CKLTextLines::kAllLines, &cuts), 250);
  EXPECT_EQ(font.measured.size(), 1001u);
  Select();
  EXPECT_EQ(lines.Write(&buf, CKLStrBuf::kAlignLeft, Em(8.5), 2), 3);
  EXPECT_EQ(font.written, (std::vector<std::u16string>{u"aaa aab ", u"aac aad "}));
  EXPECT_EQ(font.measured.size(), 1001u);
  // Below 3 em each word is cut: a line of its first two letters, one of its last and the space.
  EXPECT_EQ(lines.CountLines(Em(2.5), 10, &cuts), 10);
  EXPECT_EQ(cuts, 5);
}

// Whether a font shows a text: each character is looked up once however often the text holds
// it, so that a long text costs what it holds, not its characters times the font's lookup.
TEST_F(AppearanceText, AFontShowsATextLookingEachCharacterUpOnce) {
  std::u16string text;
  for (int i = 0; i < 10000; ++i) text += u"ab \U0001F600";
  EXPECT_TRUE(KLFontShowsText(&font, text.c_str(), static_cast<int64_t>(text.size())));
  // a, b and each of the 10000 characters beyond the basic plane; white space none.
  EXPECT_EQ(font.codeLookups, 10002);
  text += u"x";
  EXPECT_FALSE(KLFontShowsText(&font, text.c_str(), static_cast<int64_t>(text.size())));
}

TEST_F(AppearanceText, AWordThatFitsNowhereDropsTheRestOfItsParagraph) {
  font.widths[0x4E2D] = Em(5);
  Select();
  // Hebrew after a written line, and a wide CJK character first in its paragraph: both drop
  // what follows them in their paragraph; the next paragraphs are written.
  EXPECT_EQ(Write(0, u"ab \u05D0\u05D1\u05D2\u05D3 cd\r\n\u4E2D ef\ngh", 3.5, 1), 3);
  EXPECT_EQ(font.written, (std::vector<std::u16string>{u"ab ", u"gh"}));
  EXPECT_STREQ(buf.Text(),
               "0.000000 0.000000 Td\r\n(ab ) Tj\r\nT*\r\n"
               "0.000000 0.000000 Td\r\n(gh) Tj\r\nT*\r\n");
}

// Alphabetic letters (Latin with its punctuation, Greek) join into words, as a right-to-left run
// does; a CJK character is a word of its own.
TEST_F(AppearanceText, WordsAreScriptRunsOrSingleCharacters) {
  Select();
  Write(0, u"Caf\u00E9, \u05D0\u05D1\u4E2D\u4E8C\u03B1\u03B2", 100, 1);
  EXPECT_EQ(font.measured,
            (std::vector<std::u16string>{u"Caf\u00E9,", u" ", u"\u05D0\u05D1", u"\u4E2D", u"\u4E8C",
                                         u"\u03B1\u03B2"}));
}

TEST_F(AppearanceText, LeadingEmbeddingIsNeitherMeasuredNorWritten) {
  Select();
  EXPECT_EQ(Write(CKLStrBuf::kAlignRight, u"\u202Bab", 10, 0), 1);
  EXPECT_STREQ(buf.Text(), "96.000000 0.000000 Td\r\n(ab) Tj\r\n");
  Select();
  buf.ShowText(u"\u202Bab\ncd");
  EXPECT_STREQ(buf.Text(), "(ab) Tj\r\nT*\r\n(cd) Tj\r\n");
  EXPECT_EQ(font.singleLines.back(), 0);
  const CKLPoint m = Measure(u"\u202Bab", 1, 1, 0, 0);
  EXPECT_EQ(m.x, Em(2));
  for (const std::u16string& text : font.measured)
    EXPECT_EQ(text.find(u'\u202B'), std::u16string::npos);
}

TEST_F(AppearanceText, MeasuresLines) {
  font.widths['a'] = Em(0.5);
  font.widths['b'] = Em(0.75);
  font.widths['d'] = Em(1.25);
  font.widths[' '] = Em(0.25);
  // Size 12, line advance 14, character spacing 0.5, word spacing 2.
  struct Case {
    std::u16string text;
    double dx;
    double dy;
  } cases[] = {
      {u"ab cd", 15 + 0.5 + 3 + 0.5 + 2 + 27 + 0.5, -14},
      {u"ab\ncd", 27.5, -28},
      {u"ab\r\n\r\ncd\n", 27.5, -28},
      {u"\r\nab", 15.5, -14},
      {u"", 0, 0},
  };
  for (const Case& c : cases) {
    const CKLPoint m = Measure(c.text, 12, 14, 0.5, 2);
    EXPECT_EQ(m.x, Em(c.dx)) << c.dx;
    EXPECT_EQ(m.y, Em(c.dy)) << c.dy;
  }
  // The float form converts the four values first.
  CKLPoint f{};
  EXPECT_EQ(KLMeasureTextWrapped(&f, &entry, u"ab cd", 12.0f, 14.0f, 0.5f, 2.0f), &f);
  EXPECT_EQ(f.x, Em(48.5));
  EXPECT_EQ(f.y, Em(-14));
  // No font, no text.
  CPDFResEntry<CPDFFont> empty{name, 1, nullptr};
  KLMeasureTextWrapped(&f, &empty, u"ab", 12.0f, 14.0f, 0, 0);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.y, 0);
  KLMeasureTextWrapped(&f, &entry, nullptr, 12.0f, 14.0f, 0, 0);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.y, 0);
}

TEST_F(AppearanceText, MeasuresVerticalColumns) {
  font.flags |= CPDFFont::kFlagVertical;
  // Each character adds its height x line advance and the character spacing; a space also the
  // word spacing. Each column moves left by the size.
  const CKLPoint m = Measure(u"ab\r\n\r\nc d", 12, 14, 0.5, 2);
  EXPECT_EQ(m.y, Em(3 * 14.5 + 2));
  EXPECT_EQ(m.x, Em(-24));
}

// One line through a composite font over an installed face: the glyphs as 4-digit codes.
TEST(AppearanceTextInstalledFont, WritesTwoByteGlyphCodes) {
  if (!kltest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    GTEST_SKIP() << "DejaVu Sans missing";
  kltest::FontStore s;
  s.Add(1, "<< >>");
  CPDFFont* font = s.Store().AddFontFromFile("DejaVuSans");
  ASSERT_NE(font, nullptr);
  char name[3] = "F1";
  CPDFResEntry<CPDFFont> entry{name, 1, font};
  CKLStrBuf buf;
  buf.SetFont(&entry, 12.0f);
  const CKLFixed box = Em(20);
  EXPECT_EQ(buf.WriteText(CKLStrBuf::kAlignCenter, u"Hello", &box, 1), 2);
  const std::string text = buf.Text();
  EXPECT_TRUE(kltest::RegexSearch(text, "^/F1 12\\.000000 Tf\r\n-?[0-9]+\\.[0-9]{6} 0\\.000000 Td\r\n"
                                       "<([0-9A-F]{4})+> Tj\r\nT\\*\r\n$"))
      << text;
  // Centred: the Td is half the room left by the measured width, in points.
  CKLPoint extent{};
  KLMeasureTextWrapped(&extent, &entry, u"Hello", 1.0f, 1.0f, 0, 0);
  char expected[64];
  std::snprintf(
      expected, sizeof expected, "%f 0.000000 Td",
      static_cast<float>(static_cast<int64_t>((box - extent.x) >> 1)) * (1.0f / kOne) * 12.0f);
  EXPECT_NE(text.find(expected), std::string::npos) << expected;
  ReleaseFontRef(font);
}

// A DA font name stands for a standard font by the abbreviations forms use, by the standard
// names and by their usual aliases; any other name for none.
TEST(AppearanceTextStandardFont, NamesOfTheStandardFonts) {
  const struct {
    const char* name;
    const char* baseFont;
  } cases[] = {
      {"Helv", "Helvetica"},     {"HeBo", "Helvetica-Bold"}, {"TiRo", "Times-Roman"},
      {"Cour", "Courier"},       {"ZaDb", "ZapfDingbats"},   {"Helvetica", "Helvetica"},
      {"Arial", "Helvetica"},    {"Times", "Times-Roman"},   {"Courier-Bold", "Courier-Bold"},
      {"F1", nullptr},           {"helv", nullptr},          {"KLF001", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* found = KLStandardFontName(c.name);
    if (c.baseFont) {
      EXPECT_STREQ(found, c.baseFont);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
  EXPECT_EQ(KLStandardFontName(nullptr), nullptr);
}

}  // namespace
