// The fixed data of simple fonts: the standard-14 records and their aliases, the AFM widths, the
// glyph list, the Unicode expansion table and the built-in encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fonts/encodings.h"
#include "fonts/std_fonts.h"

namespace {

int32_t Names(KLEncodingTable table) {
  int32_t n = 0;
  for (int32_t c = 0; c < 256; ++c) n += table[c] != nullptr;
  return n;
}

std::u16string Expand(uint32_t c) {
  char16_t units[4];
  ExpandUnicode(c, units);
  return std::u16string(units);
}

TEST(StdFonts, AliasesSelectTheirRecords) {
  EXPECT_EQ(KLBase14AliasCount(), 126);
  struct Case {
    const char* name;
    int32_t record;  // -1: none
  } cases[] = {{"Helvetica", 4},      {"helvetica", -1},        {"Arial,Bold", 5}, {"TimesNewRoman-Bold", 9},
               {"Frutiger", 0},       {"Frutiger-Bold", 1},     {"ZapfDingbats", 13}, {"Symbol,Italic", 8},
               {"Courier New,BoldItalic", 2}, {"TimesNewRomanPSMT,Italic", 12}, {"Arial ", -1}, {"", -1}};
  for (const Case& c : cases) {
    const CPDFStdFont* f = FindBase14Font(c.name);
    if (c.record < 0) {
      EXPECT_EQ(f, nullptr) << c.name;
    } else {
      EXPECT_EQ(f, &g_KLStdFonts[c.record]) << c.name;
    }
  }
  EXPECT_EQ(FindBase14Font(nullptr), nullptr);
  EXPECT_EQ(g_KLStdFonts[8].encoding, g_KLSymbolEncoding);
  EXPECT_EQ(g_KLStdFonts[13].encoding, g_KLZapfDingbatsEncoding);
  EXPECT_EQ(g_KLStdFonts[4].ascent, 718);
  EXPECT_EQ(g_KLStdFonts[8].descent, -293);
}

TEST(StdFonts, WidthsComeFromTheAfmMetrics) {
  struct Case {
    int32_t record;
    const char* name;
    int32_t found;
    int32_t width;
  } cases[] = {{4, "A", 1, 667},      {4, "AE", 1, 1000},    {4, "nosuchglyph", 0, 0}, {0, "anything", 1, 600},
               {3, nullptr, 1, 600},  {9, "A", 1, 722},      {10, "A", 1, 722},        {8, "alpha", 1, 631},
               {13, "a1", 1, 974},    {13, "space", 1, 278}, {5, "A", 1, 722},         {4, nullptr, 0, 0}};
  for (const Case& c : cases) {
    int32_t w = -1;
    EXPECT_EQ(FindBase14Width(&g_KLStdFonts[c.record], c.name, &w), c.found) << c.record << " " << (c.name ? c.name : "null");
    EXPECT_EQ(w, c.width) << c.record << " " << (c.name ? c.name : "null");
  }
  EXPECT_EQ(g_KLStdFonts[4].widthCount, 315);
  EXPECT_EQ(g_KLStdFonts[8].widthCount, 190);
  EXPECT_EQ(g_KLStdFonts[13].widthCount, 202);
  // Each table is sorted by name bytes, as the bisection needs.
  for (const CPDFStdFont& f : g_KLStdFonts) {
    for (int32_t i = 1; f.widths && i < f.widthCount; ++i)
      EXPECT_LT(std::string(f.widths[i - 1].name), std::string(f.widths[i].name));
  }
}

TEST(StdFonts, GlyphNamesToUnicode) {
  struct Case {
    const char* name;
    uint32_t unicode;
  } cases[] = {{"A", 65},         {"Euro", 0x20AC},   {"uni20AC", 0x20AC}, {"uni20ac", 0x20AC}, {"a65", 65},
               {"afii10017", 0x0410}, {"!", 33},      {"", 0},             {"apple", 0xF8FF},
               {"radicalex", 0xF8E5}, {"a1", 1},      {"uniXYZ", 0},       {"~", 126},          {"[", 0},
               {"bracketleft", '['},  {"fi", 0xFB01}, {"space", 32},        {"f_f", 0xFB00},     {"f_f_i", 0xFB03},
               {"s_t", 0xFB06},
               // A suffix names a variant of the character before it; a ligature of other letters
               // reads as its first.
               {"A.sc", 'A'},         {"one.os", '1'}, {"f_f_i.liga", 0xFB03}, {"T_h", 'T'},    {"f_", 'f'},
               {".notdef", 0},        {"u1F600", 0x1F600}, {"u00E9", 0xE9}, {"u12", 0},         {"uni00410042", 'A'},
               // Beyond U+FFFF: u and five or six digits, uni and five digits; uni groups that
               // are surrogates name nothing, paired or not.
               {"u20BB7", 0x20BB7},   {"u10FFFD", 0x10FFFD}, {"uniD842DFB7", 0},      {"uni20BB7", 0x20BB7},
               {"uniDFB7D842", 0},    {"uni110000", 0},      {"u110000", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphNameToUnicode(c.name), c.unicode) << c.name;
    // The text's reading gives the same first character.
    char16_t units[4];
    uint32_t first = 0xFFFFFFFFu;
    GlyphNameToText(c.name, units, true, &first);
    EXPECT_EQ(first, c.unicode) << c.name;
  }
  EXPECT_EQ(GlyphNameToUnicode(nullptr), 0u);
  for (int32_t i = 1; i < g_KLGlyphListCount; ++i)
    ASSERT_LT(std::string(g_KLGlyphList[i - 1].name), std::string(g_KLGlyphList[i].name));
}

// The look-ups find every row of the glyph list and of the sorted width tables, the first and the
// last among them, and nothing for a name one byte past a row's (a prefix orders before its longer
// names).
TEST(StdFonts, EveryRowOfTheSortedTablesIsFound) {
  for (int32_t i = 0; i < g_KLGlyphListCount; ++i) {
    const char* name = g_KLGlyphList[i].name;
    // A period and an underscore part a name before it is looked up.
    if (std::strpbrk(name, "._")) continue;
    // "a" and digits read as a character code before the list is asked, unless code names are off.
    if (!(name[0] == 'a' && name[1] >= '0' && name[1] <= '9')) {
      ASSERT_EQ(GlyphNameToUnicode(name), g_KLGlyphList[i].unicode) << name;
    }
    char16_t units[4];
    uint32_t first = 0;
    GlyphNameToText(name, units, false, &first);
    ASSERT_EQ(first, g_KLGlyphList[i].unicode) << name;
    const std::string longer = std::string(name) + "\x7F";
    ASSERT_EQ(GlyphNameToText(longer.c_str(), units, false, &first), 0) << longer;
  }
  for (const CPDFStdFont& f : g_KLStdFonts) {
    for (int32_t i = 0; f.widths && i < f.widthCount; ++i) {
      int32_t w = -1;
      ASSERT_EQ(FindBase14Width(&f, f.widths[i].name, &w), 1) << f.widths[i].name;
      ASSERT_EQ(w, f.widths[i].width) << f.widths[i].name;
      const std::string longer = std::string(f.widths[i].name) + "\x7F";
      ASSERT_EQ(FindBase14Width(&f, longer.c_str(), &w), 0) << longer;
    }
  }
}

// The text of a glyph name by the naming conventions: a suffix from the first period is dropped,
// underscores part the letters of a ligature, and uniXXXX groups and uXXXX[XX] name characters.
TEST(StdFonts, GlyphNamesToText) {
  struct Case {
    const char* name;
    std::u16string text;
  } cases[] = {
      {"one.os", u"1"},       {"a.sc", u"a"},           {"f_f_i.liga", u"ffi"}, {"T_h", u"Th"},
      {"c_t.dlig", u"ct"},    {"uni00410042", u"AB"},   {"uni0041.alt", u"A"},  {"u1D400", u"\U0001D400"},
      {"uniD800", u""},       {".notdef", u""},         {"foo.bar", u""},       {"A_nosuch_B", u"AB"},
      {"Euro", u"\u20AC"},    {"fi", u"fi"},            {"emdash", u"\u2014"},
      {"u20BB7", u"\U00020BB7"}, {"uniD842DFB7", u""}, {"uni0041D842DFB70042", u"AB"},
      {"uniD842", u""},       {"uniD8420041", u"A"},    {"u20BB7_u20BB7.alt", u"\U00020BB7\U00020BB7"},
      // At most four units: a character that does not fit whole is left out.
      {"uni00410042004300440045", u"ABCD"}, {"f_f_i_f_f_i", u"ffif"},
  };
  for (const Case& c : cases) {
    char16_t units[4] = {1, 1, 1, 1};
    const int32_t n = GlyphNameToText(c.name, units);
    EXPECT_EQ(std::u16string(units, static_cast<size_t>(n)), c.text) << c.name;
    if (n < 4) {
      EXPECT_EQ(units[n], 0) << c.name;
    }
  }
  char16_t units[4] = {1, 1, 1, 1};
  EXPECT_EQ(GlyphNameToText(nullptr, units), 0);
  // Without code names, "a" and digits name no character; the other rules still read, the glyph
  // list's dingbat names among them.
  EXPECT_EQ(GlyphNameToText("a1234", units, false), 0);
  EXPECT_EQ(GlyphNameToText("a1234", units), 1);
  EXPECT_EQ(GlyphNameToText("A_a1234", units, false), 1);
  EXPECT_EQ(units[0], u'A');
  EXPECT_EQ(GlyphNameToText("a65", units, false), 1);
  EXPECT_EQ(units[0], u'\u2746');
  EXPECT_EQ(GlyphNameToText("afii10017", units, false), 1);
  EXPECT_EQ(units[0], u'\u0410');
}

TEST(StdFonts, UnicodeExpansion) {
  EXPECT_EQ(KLExpandUnicodeRowCount(), 22);
  // Every character Unicode has is its own text: dashes, the minus sign, quotes, the trade mark
  // sign, the bullet, no-break space, ligature letters.
  for (const uint32_t c : {0x2022, 0x2013, 0x2014, 0x2212, 0x2122, 0x201E, 0x2039, 0x2044, 0x00A0, 0x0152,
                           0x0153, 0x02C6, 0x02DA, 0x02DC, 0x41}) {
    EXPECT_EQ(Expand(c), std::u16string(1, static_cast<char16_t>(c))) << std::hex << c;
  }
  // The f ligatures become their letters; the private-use small capitals and old-style figures
  // their letters and digits.
  EXPECT_EQ(Expand(0xFB00), u"ff");
  EXPECT_EQ(Expand(0xFB03), u"ffi");
  EXPECT_EQ(Expand(0xFB04), u"ffl");
  EXPECT_EQ(Expand(0xF765), u"E");
  EXPECT_EQ(Expand(0xF6FA), u"OE");
  EXPECT_EQ(Expand(0xF733), u"3");
  EXPECT_EQ(Expand(0xF7FE), u"\u00DE");
  EXPECT_EQ(Expand(0), u"");
  // Beyond U+FFFF a surrogate pair; past U+10FFFF nothing.
  EXPECT_EQ(Expand(0x20BB7), u"\U00020BB7");
  EXPECT_EQ(Expand(0x10FFFF), u"\U0010FFFF");
  EXPECT_EQ(Expand(0x110000), u"");
}

TEST(StdFonts, EncodingsHoldTheirNames) {
  EXPECT_EQ(Names(g_KLStandardEncoding), 149);
  EXPECT_EQ(Names(g_KLWinAnsiEncoding), 224);
  EXPECT_EQ(Names(g_KLMacRomanEncoding), 223);
  EXPECT_EQ(Names(g_KLMacExpertEncoding), 165);
  EXPECT_EQ(Names(g_KLSymbolEncoding), 188);
  EXPECT_EQ(Names(g_KLExpertEncoding), 165);
  EXPECT_STREQ(g_KLWinAnsiEncoding[0x80], "Euro");
  EXPECT_STREQ(g_KLWinAnsiEncoding[0x9D], "bullet");
  EXPECT_STREQ(g_KLWinAnsiEncoding[0xAD], "hyphen");
  EXPECT_STREQ(g_KLMacRomanEncoding[0xCA], "space");
  EXPECT_STREQ(g_KLMacRomanEncoding[0xDB], "currency");
  EXPECT_STREQ(g_KLMacRomanEncoding[0xF0], "apple");
  EXPECT_EQ(g_KLSymbolEncoding[0xA0], nullptr);
  EXPECT_STREQ(g_KLExpertEncoding[65], "asuperior");
  EXPECT_STREQ(g_KLExpertEncoding[86], "ff");
  EXPECT_STREQ(g_KLStandardEncoding[0xAE], "fi");
  EXPECT_EQ(KLEncodingByName("StandardEncoding"), nullptr);
  EXPECT_EQ(KLEncodingByName("WinAnsiEncoding"), g_KLWinAnsiEncoding);
  EXPECT_EQ(KLEncodingCodeOf(g_KLMacRomanEncoding, "space"), 32);
  EXPECT_EQ(KLEncodingCodeOf(g_KLMacRomanEncoding, "nosuch"), 0);
}

}  // namespace
