// The simple font classes made from dictionaries in a store: the factory and the document font
// cache, Type1, TrueType and Type3 loading (encodings, widths, code text), font descriptors,
// matching against the installed fonts, glyph outlines turned into path elements, and the marks
// of a save.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/pdf_parser.h"
#include "core/usage_map.h"
#include "fonts/encodings.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/font_truetype.h"
#include "fonts/font_type1.h"
#include "fonts/font_type3.h"
#include "fonts/glyph_outline.h"
#include "fonts/res_env.h"
#include "fonts/std_fonts.h"
#include "tests/fonts/font_store.h"
#include "tests/fonts/ttf_builder.h"
#include "tests/support/engine_render.h"
#include "tests/support/hand_outline.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Decode;
using kltest::Decoded;
using kltest::Em;
using kltest::FontStore;
using kltest::kOne;
using kltest::Put16;
using kltest::Put32;
using kltest::WidthOf;

TEST(SimpleFont, FactoryChoosesTheClassBySubtype) {
  FontStore s;
  struct Case {
    const char* dict;
    int32_t kind;  // -1: no font
  } cases[] = {
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", CPDFFont::kType1},
      {"<< /Subtype /MMType1 /BaseFont /X >>", CPDFFont::kType1},
      {"<< /Subtype /Type1C /BaseFont /X >>", CPDFFont::kType1},
      {"<< /Subtype /TrueType /BaseFont /X >>", CPDFFont::kTrueType},
      {"<< /Subtype /Type3 >>", CPDFFont::kType3},
      {"<< /Subtype /OpenType /BaseFont /X >>", -1},
      {"<< /Subtype (Type1) /BaseFont /X >>", -1},
      {"<< /BaseFont /X >>", -1},
      {"[/Type1]", -1},
  };
  for (const Case& c : cases) {
    CPDFFont* f = s.Direct(c.dict);
    if (c.kind < 0) {
      EXPECT_EQ(f, nullptr) << c.dict;
    } else {
      ASSERT_NE(f, nullptr) << c.dict;
      EXPECT_EQ(f->kind, c.kind) << c.dict;
      ReleaseFontRef(f);  // a direct font is deleted on its first release
    }
  }
}

TEST(SimpleFont, OneFontPerObjectSharedThroughTheCache) {
  FontStore s;
  s.Add(1, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  CPDFObj ref;
  ref.SetRef(1, 0);
  CPDFFont* a = CPDFFont::Create(&s.Store(), &ref);
  CPDFFont* b = CPDFFont::Create(&s.Store(), &ref);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ASSERT_EQ(s.Store().fontCache.Count(), 1);
  EXPECT_EQ(s.Store().fontCache[0].uses, 2);
  ReleaseFontRef(a);
  ASSERT_EQ(s.Store().fontCache.Count(), 1);
  EXPECT_EQ(s.Store().fontCache[0].uses, 1);
  ReleaseFontRef(b);
  // Unused, the font stays loaded for the next page that names it.
  ASSERT_EQ(s.Store().fontCache.Count(), 1);
  EXPECT_EQ(s.Store().fontCache[0].uses, 0);
  EXPECT_EQ(CPDFFont::Create(&s.Store(), &ref), a);
  EXPECT_EQ(s.Store().fontCache[0].uses, 1);
  ReleaseFontRef(a);
}

TEST(SimpleFont, UnusedFontsKeptLeastRecentlyUsedFirstOut) {
  FontStore s;
  const int32_t count = static_cast<int32_t>(kl_limits::kMaxUnusedFonts) + 2;
  for (int32_t n = 1; n <= count; ++n) s.Add(n, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  CPDFObj ref;
  ref.SetRef(2, 0);
  CPDFFont* second = CPDFFont::Create(&s.Store(), &ref);
  ASSERT_NE(second, nullptr);
  for (int32_t n = 1; n <= count; ++n) {
    ref.SetRef(n, 0);
    CPDFFont* f = CPDFFont::Create(&s.Store(), &ref);
    ASSERT_NE(f, nullptr);
    ReleaseFontRef(f);
  }
  // Font 1, given back first, went once more were kept; font 2 is still held and stays.
  const auto kept = [&](int32_t n) {
    for (const CPDFFontRef& e : s.Store().fontCache)
      if (e.number == n) return e.uses;
    return -1;
  };
  EXPECT_EQ(kept(1), -1);
  EXPECT_EQ(kept(2), 1);
  EXPECT_EQ(kept(count), 0);
  EXPECT_EQ(s.Store().fontCache.Count(), kl_limits::kMaxUnusedFonts + 1);
  ReleaseFontRef(second);
  EXPECT_EQ(kept(2), 0);
  EXPECT_EQ(kept(3), -1);
}

TEST(SimpleFont, Type1WidthsFromArrayAndStandardMetrics) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding /FirstChar 65 /LastChar 66 /Widths [500 600] "
           "/FontDescriptor << /MissingWidth 250 >> >>");
  s.Add(2, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  s.Add(3, "<< /Subtype /Type1 /BaseFont /Courier >>");
  s.Add(4, "<< /Subtype /Type1 /BaseFont /ZapfDingbats >>");
  // Entries beyond the 256 codes are ignored.
  std::string many = "[";
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + " ";
  s.Add(5, "<< /Subtype /Type1 /BaseFont /Foo /FirstChar 0 /LastChar 400 /Widths " + many + "] "
           "/Encoding << /Differences [255 /A /B 300 /C -5 /D] >> >>");
  CPDFFont* f1 = s.Font(1);
  EXPECT_DOUBLE_EQ(Em(WidthOf(f1, 65).w0), 0.5);
  EXPECT_NEAR(Em(WidthOf(f1, 66).w0), 0.6, 1e-7);
  EXPECT_DOUBLE_EQ(Em(WidthOf(f1, 64).w0), 0.25);
  EXPECT_DOUBLE_EQ(Em(WidthOf(f1, 67).w0), 0.25);
  EXPECT_EQ(WidthOf(f1, 65).w1, 0);
  CPDFFont* helv = s.Font(2);
  EXPECT_NEAR(Em(WidthOf(helv, 65).w0), 0.667, 1e-7);
  EXPECT_DOUBLE_EQ(Em(WidthOf(helv, 1).w0), 0.5);  // no name
  EXPECT_NEAR(Em(WidthOf(s.Font(3), 65).w0), 0.6, 1e-7);
  CPDFFont* zapf = s.Font(4);
  // ZapfDingbats codes name its dingbats (65 a10, 202 a150), as the font's own encoding has them.
  EXPECT_NEAR(Em(WidthOf(zapf, 32).w0), 0.278, 1e-7);
  EXPECT_NEAR(Em(WidthOf(zapf, 202).w0), 0.788, 1e-7);
  EXPECT_NEAR(Em(WidthOf(zapf, 65).w0), 0.692, 1e-7);
  EXPECT_DOUBLE_EQ(Em(WidthOf(zapf, 1).w0), 0.5);  // no name
  CPDFFont* f5 = s.Font(5);
  EXPECT_NEAR(Em(WidthOf(f5, 255).w0), 0.255, 1e-7);
  EXPECT_EQ(WidthOf(f5, 300).w0, 0);  // beyond LastChar 255: MissingWidth
  EXPECT_EQ(static_cast<CPDFFontType1*>(f5)->codeToUnicode[255], 'A');
  EXPECT_EQ(static_cast<CPDFFontType1*>(f5)->codeToUnicode[0], 0);
}

// New text is measured as WriteText codes it: each character's code in the font, at that code's
// width (Widths, else the standard-14 metrics of a Helvetica without Widths, as DR's Helv is).
TEST(SimpleFont, NewTextIsMeasuredByTheWidthsOfItsCodes) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  s.Add(2, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  s.Add(3, "<< /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding /FirstChar 65 /LastChar 66 "
           "/Widths [500 600] /FontDescriptor << /MissingWidth 250 >> >>");
  s.Add(4, "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /FirstChar 65 /LastChar 66 "
           "/Widths [400 700] /FontDescriptor << /MissingWidth 100 /Flags 32 >> >>");
  const struct {
    int32_t font;
    const char16_t* text;
    double em;  // the sum of the codes' widths
  } cases[] = {
      {1, u"Hello", (722 + 556 + 222 + 222 + 556) / 1000.0},
      {1, u"\u20AC", 0.556},  // WinAnsi's Euro, code 128
      {2, u"a b", (556 + 278 + 556) / 1000.0},
      {3, u"ABBA", 2.2},
      {3, u"AZ", 0.75},  // Z lies past LastChar: MissingWidth
      {4, u"AB", 1.1},
      {4, u"", 0},
  };
  for (const auto& c : cases) {
    CPDFFont* font = s.Font(c.font);
    ASSERT_NE(font, nullptr);
    const int32_t length = static_cast<int32_t>(std::char_traits<char16_t>::length(c.text));
    EXPECT_NEAR(Em(font->GetTextWidth(c.text, length)), c.em, 1e-6) << c.font;
    if (length > 0) {
      EXPECT_NEAR(Em(font->GetCharWidth(c.text[0])), Em(font->GetTextWidth(c.text, 1)), 1e-9);
    }
  }
}

TEST(SimpleFont, Type1EncodingAndText) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /Alpha /Beta 70 /gamma 1 /A] >> "
           "/ToUnicode 2 0 R >>");
  s.AddStream(2, "", "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <01> <FFFD> endbfchar");
  s.Add(3, "<< /Subtype /Type1 /BaseFont /Times-Roman >>");
  s.Add(4, "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /A 200 /A] >> >>");
  auto* f = static_cast<CPDFFontType1*>(s.Font(1));
  EXPECT_EQ(f->codeToUnicode[65], 0x391);
  EXPECT_EQ(f->codeToUnicode[66], 0x392);
  EXPECT_EQ(f->codeToUnicode[70], 0x3B3);
  EXPECT_EQ(f->codeToUnicode[67], 'C');  // StandardEncoding underneath
  // U+FFFD from ToUnicode gives way to the encoding's value.
  EXPECT_EQ(Decode(f, "\x01").units, u"A");
  EXPECT_EQ(Decode(f, "B").units, u"\u0392");  // not in the map: the encoding's Beta
  auto* plain = static_cast<CPDFFontType1*>(s.Font(3));
  const Decoded fi = Decode(plain, "\xAE");
  EXPECT_EQ(fi.units, u"fi");
  EXPECT_EQ(fi.character, 0xFB01u);
  EXPECT_EQ(fi.consumed, 1);
  EXPECT_EQ(Decode(plain, std::string(1, '\0')).units, std::u16string(1, u'\0'));
  // A code the encoding does not name is no known character, not its own.
  EXPECT_EQ(Decode(plain, "\x80").units, u"\uFFFD");
  EXPECT_EQ(plain->UnicodeToCode(0x263A), 0u);
  EXPECT_EQ(s.Font(4)->UnicodeToCode('A'), 200u);
}

// A Differences code outside 0 to 255 names nothing, nor do the names after it, as pdftotext and
// mutool read them; the largest integer is no code to step on from (a sanitizer stop).
TEST(SimpleFont, DifferencesOutsideTheByteRangeNameNothing) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences "
           "[9223372036854775807 /Alpha /Beta 66 /gamma -1 /Alpha /Beta 254 /Alpha /Beta /gamma] >> >>");
  auto* f = static_cast<CPDFFontType1*>(s.Font(1));
  EXPECT_EQ(f->codeToUnicode[66], 0x3B3);
  EXPECT_EQ(f->codeToUnicode[65], 'A');  // StandardEncoding underneath
  EXPECT_EQ(f->codeToUnicode[0], 0) << "no name steps from -1 into the range";
  EXPECT_EQ(f->codeToUnicode[254], 0x391);
  EXPECT_EQ(f->codeToUnicode[255], 0x392);
  EXPECT_EQ(f->UnicodeToCode(0x3B3), 66u) << "gamma after 255 names no code";
}

// A space is written at code 32, whatever other code names the glyph "space"; a no-break space
// at a space's other code, where the encoding puts it (WinAnsi 0xA0, MacRoman 0xCA), and at none
// without one.
TEST(SimpleFont, SpacesAndNoBreakSpacesTakeTheirOwnCodes) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  s.Add(2, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >>");
  s.Add(3, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  s.Add(4, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [32 /a 160 /space] >> >>");
  const struct {
    int32_t font;
    uint32_t space, noBreakSpace;
  } cases[] = {{1, 32, 0xA0}, {2, 32, 0xCA}, {3, 32, 0}, {4, 160, 160}};
  for (const auto& c : cases) {
    CPDFFont* font = s.Font(c.font);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->UnicodeToCode(0x20), c.space) << c.font;
    EXPECT_EQ(font->UnicodeToCode(0xA0), c.noBreakSpace) << c.font;
  }
}

// A ToUnicode entry naming an identity map makes each code its own text; one that cannot be read
// leaves the text of the glyph names.
TEST(SimpleFont, Type1ToUnicodeByNameOrUnreadable) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /Alpha] >> "
           "/ToUnicode /Identity-H >>");
  s.AddStream(3, "/Filter /DCTDecode", "not a map");
  s.Add(2, "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /Alpha] >> /ToUnicode 3 0 R >>");
  EXPECT_EQ(Decode(s.Font(1), "A").units, u"A");
  EXPECT_EQ(Decode(s.Font(1), "\x80").units, u"\x80");
  EXPECT_EQ(Decode(s.Font(2), "A").units, u"\u0391");
  EXPECT_EQ(Decode(s.Font(2), "B").units, u"B");
}

// ZapfDingbats names its glyphs a1, a2...: they spell the dingbats of their codes in the font's
// own encoding, also when Differences name them; in another font "a" and a number is that code.
TEST(SimpleFont, ZapfDingbatsNamesSpellDingbats) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /ZapfDingbats >>");
  s.Add(2, "<< /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [65 /a20 66 /space] >> >>");
  s.Add(3, "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [65 /a20] >> >>");
  struct Case {
    int font;
    const char* bytes;
    std::u16string units;
  } cases[] = {
      {1, "!", u"\u2701"}, {1, "%", u"\u260E"}, {1, "4", u"\u2714"}, {1, "8", u"\u2718"},
      {1, "l", u"\u25CF"}, {1, "\x80", u"\u2768"}, {1, "\xA8", u"\u2663"}, {1, "\xAC", u"\u2460"},
      {1, "\xB6", u"\u2776"}, {1, "\xD5", u"\u2192"}, {1, "\xFE", u"\u27BE"}, {2, "A", u"\u2714"},
      {2, "B", u" "}, {3, "A", u"\x14"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(s.Font(c.font), c.bytes).units, c.units) << c.font << " " << c.bytes;
}

TEST(SimpleFont, DescriptorMetricsAreTakenInEmOnly) {
  FontStore s;
  struct Case {
    const char* entries;
    double ascent;
    double descent;
  } cases[] = {{"", 880, -120},
               {"/Ascent 0.8 /Descent -0.2", 800, -200},
               {"/Ascent 718 /Descent -207", 880, -120},
               {"/Ascent 1.0 /Descent 0", 1000, 0},
               {"/Ascent 0.5 /Descent 10", 880, -120},
               {"/Ascent 2.5 /Descent -0.5", 880, -120}};
  for (const Case& c : cases) {
    CPDFFont* f = s.Direct(std::string("<< /Subtype /Type1 /BaseFont /Foo /FontDescriptor << ") + c.entries + " >> >>");
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(Em(f->descriptor.ascent), c.ascent, 1e-3) << c.entries;
    EXPECT_NEAR(Em(f->descriptor.descent), c.descent, 1e-3) << c.entries;
    EXPECT_EQ(f->descriptor.flags, 0u);
    ReleaseFontRef(f);
  }
  CPDFFont* none = s.Direct("<< /Subtype /Type1 /BaseFont /Foo >>");
  EXPECT_NEAR(Em(none->descriptor.ascent), 880, 1e-3);
  ReleaseFontRef(none);
}

TEST(SimpleFont, EmbeddedProgramsOpenAsFaces) {
  const auto ttf = kltest::ReadFile("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  if (!ttf) GTEST_SKIP() << "Liberation Sans missing";
  const std::string program(ttf->begin(), ttf->end());
  // Seeds of the simple-font fuzz target: its first byte picks the font, the rest is the program.
  kltest::SaveFuzzSeed("simple_font", "truetype-winansi", std::string(1, '\x03') + program);
  kltest::SaveFuzzSeed("simple_font", "truetype-symbolic", std::string(1, '\x06') + program);
  if (const auto t1 = kltest::ReadFile("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"))
    kltest::SaveFuzzSeed("simple_font", "type1-differences", std::string(1, '\x00') + std::string(t1->begin(), t1->end()));
  FontStore s;
  s.Add(1, "<< /Subtype /TrueType /FontDescriptor 2 0 R /BaseFont /Emb >>");
  s.Add(2, "<< /Flags 32 /FontFile3 12 0 R >>");
  s.AddStream(12, "/Subtype /OpenType", program);
  s.Add(3, "<< /Subtype /Type1 /FontDescriptor << /FontFile 13 0 R >> >>");
  s.AddStream(13, "", "not a font program");
  CPDFFont* f = s.Font(1);
  ASSERT_NE(f->descriptor.embeddedFace, nullptr);
  EXPECT_EQ(f->descriptor.programSubtype, CPDFFontDescriptor::kOpenType);
  EXPECT_EQ(f->descriptor.programRef.num, 12);
  EXPECT_EQ(f->face, f->descriptor.embeddedFace);
  // A program FreeType refuses leaves no face; a font without BaseFont does not load.
  CPDFFont* bad = s.Font(3);
  EXPECT_EQ(bad->descriptor.embeddedFace, nullptr);
  EXPECT_FALSE(bad->flags & CPDFFont::kFlagLoaded);
}

TEST(SimpleFont, UnnamedEmbeddedProgramIsNamedAfterItsObject) {
  const auto ttf = kltest::ReadFile("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  if (!ttf) GTEST_SKIP() << "Liberation Sans missing";
  FontStore s;
  s.AddStream(12, "", std::string(ttf->begin(), ttf->end()));
  s.Store();
  CPDFFontType1 font;
  font.owner = &s.Store();
  CPDFObj fd;
  kltest::ParseValue(fd, "<< /FontFile2 12 0 R >>");
  font.LoadDescriptor(fd.dict);
  ASSERT_NE(font.baseFont, nullptr);
  EXPECT_STREQ(font.baseFont, "em000000012");
}

TEST(SimpleFont, MatchingStripsStylesAndFallsBackToTheDefault) {
  FontStore s;
  struct Case {
    const char* baseFont;
    const char* normalised;
    bool bold;
    bool italic;
    bool euFlag;
  } cases[] = {{"Arial,Bold", "Arial,Bold", true, false, false},
               {"ABCDEF+Arial-BoldItalicMT", "ABCDEF+Arial-BoldItalicMT", true, true, false},
               // No "Times" installed: the standard face the name tells, bold itself.
               {"TimesNewRomanPS-BoldMT", "TimesNewRomanPS-Bold", false, false, false},
               {"Bold", "Bold", false, false, false},  // too short to lose its style word: the default face
               {"EU-Nothing", "EU-Nothing", false, false, true},
               {"TimesNewRomanPSMT", "TimesNewRoman", false, false, false}};
  for (const Case& c : cases) {
    CPDFFont* f = s.Direct(std::string("<< /Subtype /Type1 /BaseFont /") + c.baseFont + " >>");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->baseFont, c.normalised);
    int32_t bold = -1, italic = -1;
    EXPECT_NE(f->FindFace(&bold, &italic), nullptr) << c.baseFont;
    EXPECT_EQ(bold, c.bold) << c.baseFont;
    EXPECT_EQ(italic, c.italic) << c.baseFont;
    EXPECT_EQ((f->flags & CPDFFont::kFlagEuDefault) != 0, c.euFlag) << c.baseFont;
    ReleaseFontRef(f);
  }
  CPDFFont* arialBold = s.Direct("<< /Subtype /Type1 /BaseFont /Arial,Bold >>");
  CPDFFont* arial = s.Direct("<< /Subtype /Type1 /BaseFont /Arial >>");
  EXPECT_EQ(arialBold->face, arial->face);  // the family's face, made bold by the font's flag
  ReleaseFontRef(arialBold);
  ReleaseFontRef(arial);
}

// A font that is not embedded and matches no installed name is drawn in the standard face of
// its kind: the family its name gives, an installed narrow face for a narrow sans, else the
// descriptor's flags (fixed pitch, serif, bold, italic). Without a descriptor or a known name it
// keeps the default face.
TEST(SimpleFont, StandInFollowsTheNameAndTheDescriptor) {
  FontStore s;
  struct Case {
    const char* subtype;
    const char* baseFont;
    int flags;  // -1: no descriptor
    const char* family;
    const char* style;
    bool syntheticBold;
  } cases[] = {
      {"TrueType", "ArialNarrow", 32, "Liberation Sans Narrow", "Regular", false},
      {"TrueType", "ArialNarrow,Bold", 32, "Liberation Sans Narrow", "Regular", true},
      {"TrueType", "Frutiger-Roman", 32, "Liberation Sans", "Regular", false},
      {"TrueType", "Garamond", 34, "Liberation Serif", "Regular", false},
      {"TrueType", "Garamond", 32, "Liberation Serif", "Regular", false},  // the name tells first
      {"TrueType", "ABCDEF+Calibri-Light", 32, "Liberation Sans", "Regular", false},
      {"TrueType", "NoSuchFace", 34, "Liberation Serif", "Regular", false},
      {"TrueType", "NoSuchFace", 33, "Liberation Mono", "Regular", false},
      {"TrueType", "NoSuchFace", 32 | 0x40, "Liberation Sans", "Italic", false},
      {"TrueType", "NoSuchFace", 32 | 0x40000, "Liberation Sans", "Bold", false},
      {"TrueType", "NoSuchFace,BoldItalic", 34, "Liberation Serif", "Bold Italic", false},
      {"Type1", "Helvetica-Narrow", 32, "Liberation Sans Narrow", "Regular", false},
      {"Type1", "Helvetica-Narrow-Bold", 32, "Liberation Sans Narrow", "Bold", false},
      {"TrueType", "NoSuchFace", -1, "Liberation Serif", "Regular", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.baseFont) + " " + std::to_string(c.flags));
    std::string dict = std::string("<< /Subtype /") + c.subtype + " /BaseFont /" + c.baseFont;
    if (c.flags >= 0) dict += " /FontDescriptor << /Flags " + std::to_string(c.flags) + " >>";
    CPDFFont* f = s.Direct(dict + " >>");
    ASSERT_NE(f, nullptr);
    int32_t bold = -1, italic = -1;
    const CKLFontFace* face = f->FindFace(&bold, &italic);
    ASSERT_TRUE(face && face->ftFace);
    EXPECT_STREQ(face->ftFace->family_name, c.family);
    EXPECT_STREQ(face->ftFace->style_name, c.style);
    EXPECT_EQ(bold, c.syntheticBold);
    EXPECT_EQ(italic, 0);
    ReleaseFontRef(f);
  }
}

TEST(SimpleFont, TrueTypeWidthsDecodingAndGlyphs) {
  FontStore s;
  std::string widths = "[";
  for (int i = 0; i < 95; ++i) widths += std::to_string(400 + i) + " ";
  s.Add(1, "<< /Subtype /TrueType /BaseFont /Arial /FirstChar 32 /LastChar 126 /Widths " + widths +
           "] /Encoding /WinAnsiEncoding /FontDescriptor << /MissingWidth 100 /Flags 32 >> >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /Arial /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [128 /Euro /bullet] >> >>");
  s.Add(3, "<< /Subtype /TrueType /BaseFont /NoSuchFontAtAll >>");
  auto* f = static_cast<CPDFFontTrueType*>(s.Font(1));
  EXPECT_NEAR(Em(WidthOf(f, 65).w0), 0.433, 1e-7);
  EXPECT_NEAR(Em(WidthOf(f, 31).w0), 0.1, 1e-7);
  EXPECT_NEAR(Em(WidthOf(f, 127).w0), 0.1, 1e-7);
  EXPECT_EQ(WidthOf(f, 0x8140).w0, kOne);
  ASSERT_NE(f->face, nullptr);
  EXPECT_NE(f->codeToGlyph[0x80], 0);  // Euro through U+20AC
  EXPECT_EQ(f->codeToUnicode[0x80], 0x20AC);
  auto* d = static_cast<CPDFFontTrueType*>(s.Font(2));
  EXPECT_EQ(d->codeToUnicode[128], 0x20AC);
  EXPECT_EQ(d->codeToUnicode[129], 0x2022);
  EXPECT_EQ(d->codeToUnicode[0x93], 0x201C);  // quotedblleft from WinAnsi
  // No Widths and no standard record: half an em everywhere.
  EXPECT_DOUBLE_EQ(Em(WidthOf(s.Font(3), 70).w0), 0.5);

  // A space without a glyph draws nothing; an unmapped letter draws glyph 0 (the .notdef box).
  CKLGlyphPath gp;
  gp.scaleX = gp.scaleY = 10 * kOne;
  CPDFFontTrueType::GlyphOutline(f, 'A', 'A', &gp);
  EXPECT_GT(gp.path.count, 4);
  gp.path.count = 0;
  f->codeToGlyph[32] = 0;
  CPDFFontTrueType::GlyphOutline(f, 32, 32, &gp);
  EXPECT_EQ(gp.path.count, 0);
}

// A TrueType font without a program of its own reads each code's glyph name once for its glyph,
// character and text: they are what the name and the stand-in face answer, for names of every
// kind (ligatures, code names, variants, several characters, one beyond 16 bits, names the face
// lacks).
TEST(SimpleFont, TrueTypeCodesTakeWhatTheirNamesSay) {
  const std::vector<std::string> specials = {"f_f_i", "a12", "uni0041_uni0042", "one.oldstyle", "T_h", "u1F600",
                                             "g123", "uni00410042", "f_i.alt", "mu", "hyphen", "Euro",
                                             "afii10017", "s_t", "space", "periodcentered", "A.sc",
                                             "nonmarkingreturn"};
  std::string differences = "[1";
  for (const std::string& n : specials) differences += " /" + n;
  FontStore s;
  s.Add(1, "<< /Subtype /TrueType /BaseFont /Arial /Encoding << /Differences " + differences + "] >> >>");
  auto* f = static_cast<CPDFFontTrueType*>(s.Font(1));
  ASSERT_NE(f->face, nullptr);
  CKLFontFace* face = f->face;
  int checked = 0;
  for (size_t code = 0; code < 256; ++code) {
    const char* name = code >= 1 && code <= specials.size() ? specials[code - 1].c_str() : g_KLStandardEncoding[code];
    if (!name) continue;
    ++checked;
    EXPECT_EQ(f->codeToUnicode[code], GlyphNameToUnicode(name)) << name;
    char16_t units[4] = {};
    if (GlyphNameToText(name, units) > 0) {  // a code whose name spells nothing is spelt later
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f->codeText[code][i], units[i]) << name;
    }
    const bool variant = std::strpbrk(name, "._") != nullptr;
    uint32_t glyph = variant ? face->GlyphByName(name) : 0;
    if (glyph == 0) glyph = face->CharToGlyph(GlyphNameToUnicode(name));
    if (glyph == 0 && !variant) glyph = face->GlyphByName(name);
    EXPECT_EQ(f->codeToGlyph[code], glyph) << name;
  }
  EXPECT_GT(checked, 160);
}

// A symbolic TrueType font without an Encoding whose only charmap is Apple Roman, as producers
// embed subsets, writing their own codes into it: a glyph that names itself spells its name; a
// glyph without a known name reads as its code in WinAnsi, as the codes are written (0x8A is
// Scaron, not the Mac Roman adieresis).
TEST(SimpleFont, AppleRomanCodesWithoutNamesSpellTheGlyphNames) {
  kltest::TtfBuilder named;
  std::string sub;
  Put16(&sub, 0);
  Put16(&sub, 262);
  Put16(&sub, 0);
  std::string codes(256, '\0');
  codes['H'] = 1;
  codes[0xE4] = 2;  // a WinAnsi code: U+2030 in Mac Roman
  codes[0x8A] = 3;
  // The (3,1) subtable the builder makes by default: H, x and U+00C5 for glyphs 1 to 3.
  const std::string unicodeTable = named.Cmap().substr(12);
  std::string cmap;
  Put16(&cmap, 0);
  Put16(&cmap, 1);
  Put16(&cmap, 1);
  Put16(&cmap, 0);
  Put32(&cmap, 12);
  named.tables["cmap"] = cmap + sub + codes;
  // Glyph 1 is the standard "H", glyph 2 "adieresis", glyph 3 "x3" (unknown).
  named.tables["post"] = kltest::TtfBuilder::Post2({0, 43, 258, 259}, {"adieresis", "x3"});
  // Without glyph names, a Unicode charmap beside the Apple Roman one tells the characters.
  kltest::TtfBuilder charmaps;
  std::string two;
  Put16(&two, 0);
  Put16(&two, 2);
  Put16(&two, 1);
  Put16(&two, 0);
  Put32(&two, 20);
  Put16(&two, 3);
  Put16(&two, 1);
  Put32(&two, 20 + static_cast<uint32_t>(sub.size() + codes.size()));
  charmaps.tables["cmap"] = two + sub + codes + unicodeTable;
  FontStore s;
  s.AddStream(12, "", named.Build());
  s.AddStream(13, "", charmaps.Build());
  s.Add(1, "<< /Subtype /TrueType /BaseFont /ABCDEF+Test /FontDescriptor << /Flags 4 /FontFile2 12 0 R >> >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /ABCDEF+Test /FontDescriptor << /Flags 4 /FontFile2 13 0 R >> >>");
  CPDFFont* f = s.Font(1);
  CPDFFont* g = s.Font(2);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(f->face, nullptr);
  ASSERT_NE(g->face, nullptr);
  struct Case {
    CPDFFont* font;
    const char* bytes;
    std::u16string units;
  } cases[] = {
      {f, "H", u"H"}, {f, "\xE4", u"\u00E4"}, {f, "\x8A", u"\u0160"},
      {g, "H", u"H"}, {g, "\xE4", u"x"},       {g, "\x8A", u"\u00C5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.font, c.bytes).units, c.units) << (c.font == f) << " " << c.bytes;
  EXPECT_EQ(static_cast<CPDFFontTrueType*>(f)->codeToGlyph[0xE4], 2);
  EXPECT_EQ(static_cast<CPDFFontTrueType*>(g)->codeToGlyph[0xE4], 2);
}

// Glyph names with a suffix (old-style figures, small capitals) read as their character and
// ligature names as all their letters, in Type1 and TrueType fonts alike; new text writes a
// character with its plain glyph rather than a variant.
TEST(SimpleFont, SuffixedAndLigatureGlyphNamesGiveText) {
  const std::string differences =
      "/Encoding << /Differences [49 /one 50 /one.os /two.sc 65 /T_h /f_f_i.liga /uni00410042 /a.sc] >>";
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Times-Roman " + differences + " >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /Arial " + differences + " /FontDescriptor << /Flags 32 >> >>");
  s.Add(3, "<< /Subtype /TrueType /BaseFont /Arial " + differences + " >>");
  for (int32_t n : {1, 2, 3}) {
    CPDFFont* f = s.Font(n);
    ASSERT_NE(f, nullptr);
    struct Case {
      const char* bytes;
      std::u16string units;
      uint32_t character;
    } cases[] = {{"\x32", u"1", '1'},  {"\x33", u"2", '2'},  {"A", u"Th", 'T'},
                 {"B", u"ffi", 0xFB03}, {"C", u"AB", 'A'}, {"D", u"a", 'a'}};
    for (const Case& c : cases) {
      const Decoded d = Decode(f, c.bytes);
      EXPECT_EQ(d.units, c.units) << n << " " << c.bytes;
      EXPECT_EQ(d.character, c.character) << n << " " << c.bytes;
    }
  }
  EXPECT_EQ(s.Font(1)->UnicodeToCode('1'), 49u);
  EXPECT_EQ(s.Font(1)->UnicodeToCode('2'), 51u);
}

// A loaded font keeps the codes it found for characters, so that text written in it does not
// search its table for each one: asked again, in another order, between characters that share a
// kept place, it gives what its table gives (the last plain code, else the last variant).
TEST(SimpleFont, KeptCodesAreThoseOfTheTable) {
  FontStore s;
  s.Add(1,
        "<< /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [49 /one 50 /one.os 65 /A 200 /A 201 /a.sc 202 /b.sc] >> >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding >>");
  auto* type1 = static_cast<CPDFFontType1*>(s.Font(1));
  auto* trueType = static_cast<CPDFFontTrueType*>(s.Font(2));
  ASSERT_TRUE(type1 && trueType);
  EXPECT_EQ(type1->UnicodeToCode('A'), 200u);
  EXPECT_EQ(type1->UnicodeToCode('1'), 49u);
  EXPECT_EQ(type1->UnicodeToCode('b'), 98u);
  EXPECT_EQ(trueType->UnicodeToCode(0x20AC), 128u);
  for (const uint32_t step : {3u, 1u, 7u}) {
    for (uint32_t c = 0; c < 0x2200; c += step) {
      ASSERT_EQ(type1->UnicodeToCode(c),
                KLCodeOfUnicode(type1->codeToUnicode, c, type1->variantCodes))
          << c;
      ASSERT_EQ(trueType->UnicodeToCode(c), KLCodeOfUnicode(trueType->codeToUnicode, c)) << c;
    }
  }
}

// A glyph named for a character beyond U+FFFF (u and five or six digits) reads as that
// character, a surrogate pair of units, in every simple font; ligature names read as before (a
// Type3 font keeps the ligature character).
TEST(SimpleFont, GlyphNamesOfCharactersBeyondTheBasicPlane) {
  const std::string differences = "/Encoding << /Differences [65 /u20BB7 /u020BB7 /u1F600 /uni4E00 /f_i] >>";
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Helvetica " + differences + " >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /Arial " + differences + " >>");
  s.Add(3, "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /Widths [500 500 500 500 500] /FirstChar 65 "
           "/LastChar 69 " + differences + " /CharProcs << /u20BB7 5 0 R /u020BB7 5 0 R /u1F600 5 0 R "
           "/uni4E00 5 0 R /f_i 5 0 R >> >>");
  s.AddStream(5, "", "0 0 10 10 re f");
  // A Type3 font's ToUnicode pair is one character too.
  s.Add(4, "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /Widths [500] /FirstChar 65 /LastChar 65 "
           "/Encoding << /Differences [65 /g1] >> /CharProcs << /g1 5 0 R >> /ToUnicode 6 0 R >>");
  s.AddStream(6, "", "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <D842DFB7> endbfchar");
  struct Case {
    const char* bytes;
    std::u16string units;
    uint32_t character;
  } cases[] = {{"A", u"\U00020BB7", 0x20BB7}, {"B", u"\U00020BB7", 0x20BB7}, {"C", u"\U0001F600", 0x1F600},
               {"D", u"\u4E00", 0x4E00}};
  for (int32_t n : {1, 2, 3}) {
    CPDFFont* f = s.Font(n);
    ASSERT_NE(f, nullptr);
    for (const Case& c : cases) {
      const Decoded d = Decode(f, c.bytes);
      EXPECT_EQ(d.units, c.units) << n << " " << c.bytes;
      EXPECT_EQ(d.character, c.character) << n << " " << c.bytes;
    }
    EXPECT_EQ(Decode(f, "E").units, n == 3 ? u"\uFB01" : u"fi") << n;
    EXPECT_EQ(Decode(f, "E").character, 0xFB01u) << n;
  }
  EXPECT_EQ(s.Font(1)->UnicodeToCode(0x1F600), 67u);
  EXPECT_EQ(s.Font(2)->UnicodeToCode(0x1F600), 67u);
  const Decoded mapped = Decode(s.Font(4), "A");
  EXPECT_EQ(mapped.units, u"\U00020BB7");
  EXPECT_EQ(mapped.character, 0x20BB7u);
}

// A non-symbolic TrueType font without Encoding whose program maps no Unicode (FreeType makes one
// up from the glyph names) draws its codes through the charmap it has, Apple Roman or Symbol at
// U+F0xx: each code reads as the glyph it draws, by the glyph's name, not as the Latin-1 character
// of the code (0xF1 and 0xF9 are ae and oslash where StandardEncoding places them).
TEST(SimpleFont, NonsymbolicCodesWithoutNamesReadAsTheGlyphsTheyDraw) {
  const std::string post = kltest::TtfBuilder::Post2({0, 43, 258, 259}, {"ae", "oslash"});
  kltest::TtfBuilder mac;
  std::string codes(256, '\0');
  codes['H'] = 1;
  codes[0xF1] = 2;
  codes[0xF9] = 3;
  std::string cmap;
  for (uint32_t v : {0u, 1u, 1u, 0u}) Put16(&cmap, v);
  Put32(&cmap, 12);
  for (uint32_t v : {0u, 262u, 0u}) Put16(&cmap, v);
  mac.tables["cmap"] = cmap + codes;
  mac.tables["post"] = post;
  kltest::TtfBuilder symbol;
  symbol.SymbolCharmap({{0x48, 1}, {0xF1, 2}, {0xF9, 3}});
  symbol.tables["post"] = post;
  FontStore s;
  s.AddStream(12, "", mac.Build());
  s.AddStream(13, "", symbol.Build());
  for (int32_t program : {12, 13})
    s.Add(program - 11, "<< /Subtype /TrueType /BaseFont /ABCDEF+Test /FontDescriptor << /Flags 32 /FontFile2 " +
                            std::to_string(program) + " 0 R >> >>");
  for (int32_t program : {12, 13}) {
    auto* f = static_cast<CPDFFontTrueType*>(s.Font(program - 11));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->face, nullptr);
    EXPECT_EQ(Decode(f, "H").units, u"H") << program;
    EXPECT_EQ(Decode(f, "\xF1").units, u"\u00E6") << program;
    EXPECT_EQ(Decode(f, "\xF9").units, u"\u00F8") << program;
    EXPECT_EQ(f->codeToGlyph[0xF1], 2) << program;
    EXPECT_EQ(f->codeToGlyph[0xF9], 3) << program;
    // A code the charmap lacks: the letter the built-in encoding of a text font gives it.
    EXPECT_EQ(Decode(f, "\xE9").units, u"\u00D8") << program;
  }
}

// A text TrueType font drawn by an installed face (Arial, served by Liberation Sans) reads the
// codes its Encoding does not name by StandardEncoding, the built-in encoding of a text font:
// 0xF1, 0xF9 and 0xE9 draw and read ae, oslash and Oslash, not the Latin-1 letters of the codes.
// A named encoding still decides.
TEST(SimpleFont, InstalledFaceReadsUnnamedCodesByStandardEncoding) {
  FontStore s;
  s.Add(1, "<< /Subtype /TrueType /BaseFont /ArialMT /FontDescriptor << /Flags 32 >> >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /ArialMT >>");
  s.Add(3, "<< /Subtype /TrueType /BaseFont /ArialMT /Encoding << /Differences [65 /B] >> "
           "/FontDescriptor << /Flags 32 >> >>");
  s.Add(4, "<< /Subtype /TrueType /BaseFont /ArialMT /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 >> >>");
  struct Case {
    int32_t font;
    std::u16string text;  // of A, 0xF1, 0xF9 and 0xE9
  } cases[] = {{1, u"A\u00E6\u00F8\u00D8"},
               {2, u"A\u00E6\u00F8\u00D8"},
               {3, u"B\u00E6\u00F8\u00D8"},
               {4, u"A\u00F1\u00F9\u00E9"}};
  for (const Case& c : cases) {
    auto* f = static_cast<CPDFFontTrueType*>(s.Font(c.font));
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->face, nullptr);
    const uint8_t codes[] = {'A', 0xF1, 0xF9, 0xE9};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Decode(f, std::string(1, static_cast<char>(codes[i]))).units, c.text.substr(i, 1)) << c.font << " " << i;
      f->face->SelectUnicode();
      const uint16_t drawn = f->face->CharToGlyph(c.text[i]);
      EXPECT_NE(drawn, 0) << c.font << " " << i;
      EXPECT_EQ(f->codeToGlyph[codes[i]], drawn) << c.font << " " << i;
    }
  }
  // Without Widths, the standard metrics of the names: ae is wider than ntilde.
  EXPECT_NEAR(Em(WidthOf(s.Font(1), 0xF1).w0), 0.889, 1e-6);
}

// A symbolic TrueType font without Encoding whose face has a (3,0) charmap at U+F0xx: a text font
// embedded that way spells its codes as themselves (no glyph names here), where the Symbol font
// spells them by the Symbol encoding.
TEST(SimpleFont, SymbolCharmapCodesSpellThemselvesOutsideTheSymbolFont) {
  kltest::TtfBuilder ttf;
  ttf.SymbolCharmap({{0x41, 1}, {0x78, 2}});
  FontStore s;
  s.AddStream(12, "", ttf.Build());
  s.Add(1, "<< /Subtype /TrueType /BaseFont /ABCDEF+Nueva /FontDescriptor << /Flags 4 /FontFile2 12 0 R >> >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /Symbol /FontDescriptor << /Flags 4 /FontFile2 12 0 R >> >>");
  CPDFFont* text = s.Font(1);
  CPDFFont* symbol = s.Font(2);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(symbol, nullptr);
  ASSERT_NE(text->face, nullptr);
  EXPECT_EQ(Decode(text, "A").units, u"A");
  EXPECT_EQ(Decode(text, "x").units, u"x");
  EXPECT_EQ(static_cast<CPDFFontTrueType*>(text)->codeToGlyph[static_cast<uint8_t>('x')], 2);
  EXPECT_EQ(Decode(symbol, "A").units, u"\u0391");
  EXPECT_EQ(Decode(symbol, "x").units, u"\u03BE");
}

// A ToUnicode entry of several units (a ligature's letters) gives all of them, in TrueType fonts
// as in Type1 ones; a code the map lacks keeps its encoding's character, else none.
TEST(SimpleFont, ToUnicodeLigaturesKeepEveryLetter) {
  FontStore s;
  s.AddStream(2, "", "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <0F> <00740074> "
                     "<10> <006600660069> endbfchar");
  s.Add(1, "<< /Subtype /TrueType /BaseFont /Arial /Encoding /WinAnsiEncoding /ToUnicode 2 0 R >>");
  s.Add(3, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 2 0 R >>");
  s.Add(4, "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /Widths [500] /FirstChar 128 /LastChar 128 "
           "/Encoding << /Differences [128 /Euro] >> /CharProcs << /Euro 5 0 R >> /ToUnicode 2 0 R >>");
  s.AddStream(5, "", "0 0 5 5 re f");
  for (int32_t n : {1, 3}) {
    CPDFFont* f = s.Font(n);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Decode(f, "\x0F").units, u"tt") << n;
    EXPECT_EQ(Decode(f, "\x10").units, u"ffi") << n;
    EXPECT_EQ(Decode(f, "A").units, u"A") << n;
    EXPECT_EQ(Decode(f, "\x80").units, u"\u20AC") << n;  // WinAnsi's Euro, not the code
  }
  // No character at all: unknown for Type1; a TrueType code that draws nothing reads as nothing.
  EXPECT_EQ(Decode(s.Font(3), "\x01").units, u"\uFFFD");
  EXPECT_EQ(Decode(s.Font(1), "\x01").units, std::u16string(1, u'\0'));
  EXPECT_EQ(Decode(s.Font(4), "\x80").units, u"\u20AC");
}

// What a code of an embedded TrueType font reads as when neither a ToUnicode entry nor an
// Encoding name spells it. A glyph the font's own charmap files under the code reads as the code
// (in WinAnsi), as symbolic subsets are written, unless the font's ToUnicode map spells letter
// codes as other letters: then the codes are no characters and such a glyph is unknown. A glyph
// the font names reads as its name. A code without a glyph draws the missing-glyph box and is
// unknown; one that draws nothing (a space without a glyph) has no text.
TEST(SimpleFont, TrueTypeCodesNothingSpellsAreNeverTakenForCharacters) {
  kltest::TtfBuilder bare;
  bare.SymbolCharmap({{'H', 1}, {'x', 2}, {0x8A, 3}});
  kltest::TtfBuilder named = bare;
  // Glyph 1 is the standard "o", glyph 2 "r", glyph 3 "g3" (no character).
  named.tables["post"] = kltest::TtfBuilder::Post2({0, 82, 85, 258}, {"g3"});
  const std::string cmapHead = "1 begincodespacerange <00> <FF> endcodespacerange ";
  FontStore s;
  s.AddStream(12, "", bare.Build());
  s.AddStream(13, "", named.Build());
  s.AddStream(14, "", cmapHead + "1 beginbfchar <78> <0057> endbfchar");  // x reads W: codes renamed
  s.AddStream(15, "", cmapHead + "1 beginbfchar <78> <0078> endbfchar");  // x reads x
  const std::string symbolic = " /FontDescriptor << /Flags 4 /FontFile2 ";
  s.Add(1, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub" + symbolic + "12 0 R >> >>");
  s.Add(2, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub /ToUnicode 14 0 R" + symbolic + "12 0 R >> >>");
  s.Add(3, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub /ToUnicode 15 0 R" + symbolic + "12 0 R >> >>");
  s.Add(4, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub /Encoding << /Differences [90 /Z] >>" + symbolic +
               "13 0 R >> >>");
  s.Add(5, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub /ToUnicode 14 0 R" + symbolic + "13 0 R >> >>");
  // A text font whose only charmap is a symbol one: its Encoding spells the codes.
  const std::string text = " /FontDescriptor << /Flags 32 /FontFile2 12 0 R >> >>";
  s.Add(6, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub /Encoding /WinAnsiEncoding" + text);
  s.Add(7, "<< /Subtype /TrueType /BaseFont /ABCDEF+Sub /Encoding << /Differences [72 /H] >>" + text);
  struct Case {
    int32_t font;
    const char* bytes;
    std::u16string units;
  } cases[] = {
      {1, "H", u"H"}, {1, "\x8A", u"\u0160"}, {1, "Z", u"\uFFFD"}, {1, " ", std::u16string(1, u'\0')},
      {2, "x", u"W"}, {2, "H", u"\uFFFD"},   {3, "H", u"H"},      {4, "H", u"o"},
      {4, "x", u"r"}, {4, "Z", u"Z"},        {4, "\x8A", u"\u0160"}, {5, "H", u"o"},
      {5, "\x8A", u"\uFFFD"}, {6, "H", u"H"}, {6, "x", u"x"},    {7, "x", u"x"},
  };
  for (const Case& c : cases) {
    CPDFFont* f = s.Font(c.font);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->face, nullptr);
    EXPECT_EQ(Decode(f, c.bytes).units, c.units) << c.font << " " << c.bytes;
  }
}

// An embedded text font drawn through its Unicode charmap: a code the Encoding leaves unnamed
// reads as the character the charmap files its glyph under, even where the ToUnicode map shows
// the codes are no characters (a space between renamed letters); a subset without the glyph
// still reads the letter of the built-in encoding of a text font.
TEST(SimpleFont, TrueTypeTextFontCodesReadThroughTheUnicodeCharmap) {
  kltest::TtfBuilder ttf;
  ttf.segments = {{32, 32, static_cast<int16_t>(2 - 32)}, {72, 72, -71}, {0xFFFF, 0xFFFF, 1}};
  FontStore s;
  s.AddStream(12, "", ttf.Build());
  s.AddStream(13, "", "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <4B> <0048> endbfchar");
  const std::string tail = " /FontDescriptor << /Flags 32 /FontFile2 12 0 R >> >>";
  s.Add(1, "<< /Subtype /TrueType /BaseFont /ABCDEF+Text /Encoding << /Differences [75 /H] >> /ToUnicode 13 0 R" + tail);
  s.Add(2, "<< /Subtype /TrueType /BaseFont /ABCDEF+Text /Encoding << >>" + tail);
  CPDFFont* renamed = s.Font(1);
  CPDFFont* plain = s.Font(2);
  ASSERT_NE(renamed, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Decode(renamed, "K").units, u"H");
  EXPECT_EQ(Decode(renamed, " ").units, u" ");
  EXPECT_EQ(Decode(plain, " ").units, u" ");
  EXPECT_EQ(Decode(plain, "H").units, u"H");
  EXPECT_EQ(Decode(plain, "e").units, u"e");        // no glyph: StandardEncoding's e
  EXPECT_EQ(Decode(plain, "\x27").units, u"\u2019");  // quoteright there
}

TEST(SimpleFont, TwoByteTrueTypeCodesNeedTwoBytes) {
  FontStore s;
  s.Add(1, "<< /Subtype /TrueType /BaseFont /Arial >>");
  CPDFFont* f = s.Font(1);
  f->flags |= CPDFFont::kFlagClass40;  // as for a font matched to a GB1 face
  const Decoded two = Decode(f, "\xB0\xA1");
  EXPECT_EQ(two.code, 0xB0A1u);
  EXPECT_EQ(two.consumed, 2);
  EXPECT_EQ(two.units.size(), 1u);
  // One byte left: it is read as a one-byte code, never past the string.
  const Decoded one = Decode(f, "\xB0");
  EXPECT_EQ(one.consumed, 1);
  EXPECT_EQ(one.code, 0xB0u);
}

TEST(SimpleFont, Type3TablesFromItsDictionary) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /Widths [500 600 700] "
           "/FirstChar 1 /LastChar 3 /Encoding << /Differences [1 /g1 /g2] >> /CharProcs << /g1 5 0 R /g2 6 0 R /A 7 0 R >> "
           "/FontDescriptor << /MissingWidth 300 >> >>");
  s.AddStream(5, "", "0 0 m 10 0 l 10 10 l f");
  s.AddStream(6, "", "0 0 10 10 re f");
  s.AddStream(7, "", "0 0 5 5 re f");
  s.Add(2, "<< /Subtype /Type3 /FontMatrix [0 0.001 -0.001 0 0 0] /Widths [500] /ToUnicode 8 0 R /CharProcs << /nomatch 6 0 R >> >>");
  s.AddStream(8, "", "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <00> <00410042> endbfchar");
  s.Add(3, "<< /Subtype /Type3 /FontMatrix [0.0006 0.0008 0 0.001 0 0] /Widths [1000] >>");
  auto* f = static_cast<CPDFFontType3*>(s.Font(1));
  EXPECT_NEAR(Em(WidthOf(f, 1).w0), 0.5, 1e-4);
  EXPECT_NEAR(Em(WidthOf(f, 3).w0), 0.7, 1e-4);
  EXPECT_NEAR(Em(WidthOf(f, 4).w0), 0.3, 1e-6);  // outside FirstChar..LastChar: MissingWidth
  EXPECT_NE(f->glyphProcs[1], nullptr);
  EXPECT_NE(f->glyphProcs[2], nullptr);
  EXPECT_NE(f->glyphProcs[65], nullptr);  // key A found in StandardEncoding
  EXPECT_EQ(f->GetNextCode(0), 1u);
  EXPECT_EQ(f->GetNextCode(2), 65u);
  EXPECT_EQ(f->GetNextCode(65), 0u);
  EXPECT_EQ(f->codeToUnicode[65], 'A');
  // Names the glyph list does not know stand for their codes when they draw a glyph.
  EXPECT_EQ(f->codeToUnicode[1], 1);
  EXPECT_EQ(f->codeToUnicode[3], 0);  // no procedure
  auto* g = static_cast<CPDFFontType3*>(s.Font(2));
  EXPECT_NEAR(Em(WidthOf(g, 0).w0), 0.5, 1e-4);  // scale from b
  EXPECT_EQ(g->codeToUnicode[0], 'A');           // two units: the first is kept
  EXPECT_NE(g->glyphProcs[0], nullptr);          // a name that matches nothing lands on code 0
  EXPECT_TRUE(g->flags & CPDFFont::kFlagClass40);
  auto* h = static_cast<CPDFFontType3*>(s.Font(3));
  EXPECT_NEAR(Em(WidthOf(h, 0).w0), 1.0, 1e-3);  // hypot(0.0006, 0.0008) x 1000
}

// Codes that name one glyph all draw its procedure, whether named by Differences or by the base
// encoding; the font frees the shared list once.
TEST(SimpleFont, Type3CodesNamingOneGlyphShareItsProcedure) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /Widths [500 500] /FirstChar 32 /LastChar 33 "
           "/Encoding << /Differences [32 /A 33 /A] >> /CharProcs << /A 5 0 R >> >>");
  s.AddStream(5, "", "0 0 10 10 re f");
  auto* f = static_cast<CPDFFontType3*>(s.Font(1));
  ASSERT_NE(f->glyphProcs[32], nullptr);
  EXPECT_EQ(f->glyphProcs[33], f->glyphProcs[32]);
  EXPECT_EQ(f->glyphProcs[65], f->glyphProcs[32]);  // A of the base encoding
  EXPECT_EQ(f->glyphProcs[34], nullptr);
  EXPECT_EQ(f->GetNextCode(32), 33u);
}

std::string Elements(const CKLPath& p) {
  std::string out;
  for (int32_t i = 0; i < p.count; ++i) {
    const CKLPathElement& e = p.elements[i];
    out += std::to_string(e.op);
    if (e.op != CKLPath::kClose)
      out += "(" + std::to_string(static_cast<int64_t>(e.x) / kOne) + "," + std::to_string(static_cast<int64_t>(e.y) / kOne) + ")";
    out += " ";
  }
  return out;
}

TEST(SimpleFont, MarkForSaveSharesEqualPrograms) {
  FontStore s;
  // Fonts 1, 3 and 5 embed equal programs 10, 11 and 12: through a descriptor object, a direct
  // descriptor and a descriptor object whose program differs in one byte.
  s.Add(1, "<< /Type /Font /Subtype /TrueType /BaseFont /A /Parent 20 0 R /FontDescriptor 2 0 R >>");
  s.Add(2, "<< /Type /FontDescriptor /FontFile2 10 0 R >>");
  s.Add(3, "<< /Type /Font /Subtype /TrueType /BaseFont /B /FontDescriptor << /FontFile2 11 0 R /FontFile3 13 0 R >> >>");
  s.Add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /C /FontDescriptor 6 0 R >>");
  s.Add(6, "<< /Type /FontDescriptor /FontFile2 12 0 R >>");
  s.AddStream(10, "", "program");
  s.AddStream(11, "", "program");
  s.AddStream(12, "", "programme");
  s.AddStream(13, "", "program");
  s.Add(20, "<< /Type /Pages >>");
  CPDFParser& store = s.Store();
  CPDFUsageMap map;
  ASSERT_TRUE(map.Init(store.entryCount));
  for (int32_t n : {1, 3, 5}) {
    CPDFObj ref;
    ref.SetRef(n, 0);
    CPDFFont* f = CPDFFont::Create(&store, &ref);
    ASSERT_NE(f, nullptr);
    f->MarkForSave(&map);
    ReleaseFontRef(f);
  }
  CPDFObj font3, descriptor6;
  store.FetchObject(font3, CPDFRef{3, 0});
  store.FetchObject(descriptor6, CPDFRef{6, 0});
  const CPDFDict* fd = font3.dict->Find("FontDescriptor")->dict;
  EXPECT_EQ(fd->Find("FontFile2")->ref.num, 10);
  EXPECT_EQ(fd->Find("FontFile3")->ref.num, 13);  // only the first program key is shared
  EXPECT_EQ(descriptor6.dict->Find("FontFile2")->ref.num, 12);
  for (int32_t n : {1, 2, 3, 5, 6, 10, 12, 13}) EXPECT_TRUE(*map.At(n) & CPDFUsageMap::kVisited) << n;
  for (int32_t n : {11, 20}) EXPECT_FALSE(*map.At(n) & CPDFUsageMap::kVisited) << n;
}

TEST(GlyphOutline, ContoursBecomePathElements) {
  // Coordinates of 16384 units are one em; the glyph path scales them by 16, so units of 1024
  // come out as whole numbers.
  constexpr int32_t u = 1024;
  struct Case {
    const char* what;
    kltest::HandOutline outline;
    std::string elements;
  } cases[] = {
      {"all conic: starts and ends at the midpoint of the first and last points",
       {{{0, 0}, {4 * u, 0}, {4 * u, 4 * u}, {0, 4 * u}}, {0, 0, 0, 0}, {3}},
       "0(0,2) 2(0,0) 1(2,0) 2(4,0) 1(4,2) 2(4,4) 1(2,4) 2(0,4) 1(0,2) 4 "},
      {"conic first, on-curve last: starts at the last point, no doubled line",
       {{{0, 0}, {4 * u, 0}, {4 * u, 4 * u}}, {0, 1, 1}, {2}},
       "0(4,4) 2(0,0) 1(4,0) 1(4,4) 4 "},
      {"cubic pair", {{{0, 0}, {1 * u, 2 * u}, {3 * u, 2 * u}, {4 * u, 0}}, {1, 2, 2, 1}, {3}},
       "0(0,0) 3(1,2) 3(3,2) 1(4,0) 4 "},
      {"lone cubic control at the end closes to the start",
       {{{0, 0}, {2 * u, 0}, {2 * u, 2 * u}}, {1, 1, 2}, {2}},
       "0(0,0) 1(2,0) 3(2,2) 3(2,2) 1(0,0) 4 "},
      {"single point: a move and no close", {{{u, u}}, {1}, {0}}, "0(1,1) "},
  };
  for (Case& c : cases) {
    CKLGlyphPath gp;
    gp.scaleX = gp.scaleY = 16 * kOne;
    CKLGlyphOutline view = c.outline.view();
    OutlineToPath(&view, &gp);
    EXPECT_EQ(Elements(gp.path), c.elements) << c.what;
  }
  CKLGlyphPath gp;
  OutlineToPath(nullptr, &gp);
  EXPECT_EQ(gp.path.count, 0);
  // Contour ends beyond the points are not followed.
  kltest::HandOutline bad{{{0, 0}, {u, 0}}, {1, 1}, {7}};
  CKLGlyphOutline view = bad.view();
  OutlineToPath(&view, &gp);
  EXPECT_EQ(gp.path.count, 0);
}

TEST(GlyphOutline, MisplacedType1GlyphsMoveUp) {
  kltest::HandOutline triangle{{{0, 0}, {16384, 0}, {16384, 16384}}, {1, 1, 1}, {2}};
  for (const auto& [bearingEm, liftedBy] : std::vector<std::pair<double, double>>{{-34, 32.75}, {-31, 0}, {-36, 32.75}, {-32, 0}}) {
    CKLGlyphOutline view = triangle.view();
    view.bearingY = static_cast<int32_t>(bearingEm * 16384);
    CKLGlyphPath gp;
    Type1OutlineToPath(&view, &gp);
    ASSERT_GT(gp.path.count, 0);
    EXPECT_NEAR(Em(gp.path.elements[0].y), liftedBy, 1e-6) << bearingEm;
  }
}

}  // namespace
