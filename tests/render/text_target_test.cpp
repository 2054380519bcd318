// The text target: the records a page's text leaves (inserted line breaks and spaces, boxes,
// right-to-left order, full-width folding) and the replacement text of marked content.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "content/form_content_cache.h"
#include "content/resources_cache.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "render/text_target.h"
#include "tests/render/text_page.h"
#include "tests/render/text_records.h"
#include "tests/support/test_support.h"

namespace {

using kltest::TextPage;

using kltest::kOne;

const char kTargetFont[] = "/H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// A target whose window is a US Letter page.
class TextTarget : public CPDFGRenderText {
 public:
  TextTarget() { window = CKLRect{0, 0, 612 * kOne, 792 * kOne}; }
};

using kltest::RecordsUtf8;

std::string Collect(TextPage& page, const std::string& content) {
  TextTarget t;
  page.RunPage(content, &t);
  return RecordsUtf8(t);
}

// Helvetica at 10: "Hello" is 22.78 units wide.
TEST(TextTarget, LineBreaksAndWordGapsFollowTheLayout) {
  TextPage page(kTargetFont);
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {"BT /H 10 Tf 100 700 Td [(Hel) -120 (lo)] TJ ET", "Hello"},
      {"BT /H 10 Tf 100 700 Td [(Hello) -2000 (World)] TJ ET", "Hello World"},
      // A gap beyond 0.15 of the size parts words, by a TJ number (kerning numbers set words
      // apart by 0.157 em) or by a move along the baseline; below it the letters join.
      {"BT /H 10 Tf 100 700 Td [(Two) -157 (years) -160 (after)] TJ ET", "Two years after"},
      {"BT /H 10 Tf 100 700 Td [(Two) -145 (years)] TJ ET", "Twoyears"},
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (Hello) Tj 1 0 0 1 124.38 700 Tm (World) Tj ET", "Hello World"},
      {"BT /H 10 Tf 100 700 Td (Hello) Tj 23.18 0 Td (World) Tj ET", "HelloWorld"},
      // Glyphs set apart within one string part words as they do between shows: letter spacing
      // beyond 0.15 of the size (1.5 units), not up to it, nor the word spacing a shown space
      // already stands for.
      {"BT /H 10 Tf 100 700 Td 30 Tc (Hello) Tj ET", "H e l l o"},
      {"BT /H 10 Tf 100 700 Td 2 Tc (Hi you) Tj ET", "H i y o u"},
      {"BT /H 10 Tf 100 700 Td 1.5 Tc (Hello) Tj ET", "Hello"},
      {"BT /H 10 Tf 100 700 Td 0.5 Tc 4 Tw (Two years after) Tj ET", "Two years after"},
      // A glyph without text (code 0) between two letters leaves its width as a gap.
      {"BT /H 10 Tf 100 700 Td (Two\\000years) Tj ET", "Two years"},
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (Hello) Tj 1 0 0 1 132.78 700 Tm (World) Tj ET", "Hello World"},
      // Text placed back before what was drawn last on the line is another word; a glyph moved
      // back over part of the last one (an accent set over its letter) is not.
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (Hello) Tj 1 0 0 1 100 700 Tm (World) Tj ET", "Hello World"},
      {"BT /H 10 Tf 100 700 Td (Potato) Tj -12 0 Td (4) Tj ET", "Potato 4"},
      {"BT /H 10 Tf 100 700 Td [(Potato) 4000 (4)] TJ ET", "Potato 4"},
      {"BT /H 10 Tf 100 700 Td [(e) 450 (\\302)] TJ ET", "e\u00B4"},
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (Hello) Tj 1 0 0 1 100 680 Tm (World) Tj ET", "Hello\r\nWorld"},
      // Less than 40 % of the height lower is the same line.
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (Hello) Tj 1 0 0 1 122.78 697 Tm (World) Tj ET", "HelloWorld"},
      // A space shown (or inserted) before the gap is not doubled.
      {"BT /H 10 Tf 100 700 Td [(Hello ) -2000 (World)] TJ ET", "Hello World"},
      // Invisible and clip-only text is stored; a clip never removes text.
      {"BT /H 10 Tf 100 700 Td 3 Tr (Hi) Tj 7 Tr (Ho) Tj ET", "HiHo"},
      {"0 0 10 10 re W n BT /H 10 Tf 100 700 Td (Hi) Tj ET", "Hi"},
      // Off the page: a glyph touching the window's right edge is not stored.
      {"BT /H 10 Tf 612 700 Td (Hi) Tj ET", ""},
      {"BT /H 10 Tf 611 700 Td (Hi) Tj ET", "H"},
      // Rotated a quarter or a half turn, lines run as columns or upside down, and word gaps are
      // measured along the way the text runs.
      {"BT /H 10 Tf 0 1 -1 0 300 100 Tm (Hello) Tj 0 1 -1 0 300 200 Tm (World) Tj ET", "Hello World"},
      {"BT /H 10 Tf 0 1 -1 0 300 100 Tm (Hello) Tj 0 1 -1 0 300 122.78 Tm (World) Tj ET", "HelloWorld"},
      {"BT /H 10 Tf 0 -1 1 0 300 700 Tm (Hello) Tj 0 -1 1 0 300 660 Tm (World) Tj ET", "Hello World"},
      {"BT /H 10 Tf -1 0 0 -1 500 700 Tm (Hello) Tj -1 0 0 -1 460 700 Tm (World) Tj ET", "Hello World"},
      {"BT /H 10 Tf -1 0 0 -1 500 700 Tm (Hello) Tj -1 0 0 -1 477.22 700 Tm (World) Tj ET", "HelloWorld"},
      // A negative size draws leftwards.
      {"BT /H -10 Tf 1 0 0 1 500 700 Tm (Hello) Tj 1 0 0 1 460 700 Tm (World) Tj ET", "Hello World"},
      {"BT /H 10 Tf 0 1 -1 0 300 100 Tm (Hello) Tj 0 1 -1 0 280 100 Tm (World) Tj ET", "Hello\r\nWorld"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

// Each glyph of `text` placed by its own Tm along a baseline at `degrees` from (x, y), in
// Helvetica (its widths of the characters used) at `size`, as chart labels are set.
std::string GlyphsAlong(const std::string& text, double x, double y, double size, double degrees) {
  const std::map<char, int> widths = {{'F', 611}, {'e', 556}, {'b', 556}, {'M', 833}, {'a', 556}, {'r', 333},
                                      {' ', 278}, {',', 278}, {'0', 556}, {'1', 556}, {'2', 556}, {'3', 556}};
  const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  std::string out = "BT /H 1 Tf ";
  char line[160];
  for (char ch : text) {
    std::snprintf(line, sizeof line, "%.4f %.4f %.4f %.4f %.3f %.3f Tm (%c) Tj ", size * c, size * s, -size * s,
                  size * c, x, y, ch);
    out += line;
    const double advance = widths.at(ch) * size / 1000;
    x += advance * c;
    y += advance * s;
  }
  return out + "ET ";
}

// Glyphs along a slanted baseline make words and lines along it, whatever its angle: the line
// test measures across the baseline and the word gap along it.
TEST(TextTarget, GlyphsAlongASlantedBaselineMakeWordsAndLines) {
  TextPage page(kTargetFont);
  struct Case {
    std::string content;
    const char* text;
  } cases[] = {
      {GlyphsAlong("Feb 13, 2012", 100, 100, 8, 45), "Feb 13, 2012"},
      {GlyphsAlong("Feb 13, 2012", 100, 100, 8, 60), "Feb 13, 2012"},
      {GlyphsAlong("Feb 13, 2012", 100, 100, 8, 30), "Feb 13, 2012"},
      {GlyphsAlong("Feb 13, 2012", 100, 300, 8, -45), "Feb 13, 2012"},
      {GlyphsAlong("Feb 13, 2012", 300, 300, 8, 135), "Feb 13, 2012"},
      // A space drawn as a gap (the width of "Feb " on) parts the words as a shown one does.
      {GlyphsAlong("Feb", 100, 100, 8, 45) + GlyphsAlong("13,", 100 + 16.01 * M_SQRT1_2, 100 + 16.01 * M_SQRT1_2, 8, 45),
       "Feb 13,"},
      // Labels side by side under a chart: each on a line of its own.
      {GlyphsAlong("Feb 13, 2012", 100, 100, 8, 45) + GlyphsAlong("Mar 13, 2012", 130, 100, 8, 45),
       "Feb 13, 2012\r\nMar 13, 2012"},
      {GlyphsAlong("Feb 13, 2012", 100, 100, 8, 60) + GlyphsAlong("Mar 13, 2012", 110, 100, 8, 60),
       "Feb 13, 2012\r\nMar 13, 2012"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

// A glyph raised or lowered by less than the line's height where the line ends stays on it, and
// so does the text going on after it; a line further down, one that starts back along the line
// or far beyond its end, or a glyph raised by the line's height is a line of its own.
TEST(TextTarget, SubscriptsAndSuperscriptsStayOnTheirLine) {
  TextPage page(kTargetFont);
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {"BT /H 10 Tf 100 700 Td (\\(k) Tj /H 7 Tf -4 Ts (A) Tj /H 10 Tf 0 Ts (, e, I, s\\)) Tj ET", "(kA, e, I, s)"},
      {"BT /H 10 Tf 100 700 Td (x) Tj /H 7 Tf 5 Ts (2) Tj /H 10 Tf 0 Ts ( + y) Tj /H 7 Tf -4 Ts (i) Tj "
       "/H 10 Tf 0 Ts ( = 1) Tj ET",
       "x2 + yi = 1"},
      // Placed by the text matrix rather than the rise.
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (H) Tj /H 7 Tf 1 0 0 1 107.22 695 Tm (2) Tj /H 10 Tf 1 0 0 1 111.11 700 Tm "
       "(O) Tj ET",
       "H2O"},
      // Lines set closer than their height: the next starts back at the margin.
      {"BT /H 10 Tf 100 700 Td (\\(k) Tj /H 7 Tf -4 Ts (A) Tj /H 10 Tf 0 Ts (\\)) Tj 0 -9 Td (Next) Tj ET",
       "(kA)\r\nNext"},
      {"BT /H 10 Tf 100 700 Td (One) Tj 60 -6 Td (Two) Tj ET", "One\r\nTwo"},
      {"BT /H 10 Tf 100 700 Td (One) Tj 10 Ts (2) Tj ET", "One\r\n2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

TEST(TextTarget, BoxesOfGlyphsAndInsertedRecords) {
  TextPage page(kTargetFont + std::string(" /Z << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
                                         "/LastChar 66 /Widths [0 500] >>"));
  TextTarget t;
  page.RunPage(
      "BT /H 10 Tf 1 0 0 1 100 700 Tm (AB) Tj 1 0 0 1 100 680 Tm (C) Tj [(D) -2000 (E)] TJ /Z 10 Tf (A) Tj ET", &t);
  ASSERT_EQ(RecordsUtf8(t), "AB\r\nCD EA");
  const auto& r = t.records;
  // Boxes run from the descent to the ascent and lie side by side along the baseline.
  EXPECT_EQ(r[0].x0, 10000);
  EXPECT_EQ(r[0].x1, r[1].x0);
  EXPECT_GT(r[0].y1, 70000);
  EXPECT_LT(r[0].y0, 70000);
  // The line break pair sits one hundredth wide at the end of the first line.
  for (int i : {2, 3}) {
    EXPECT_EQ(r[i].x0, r[1].x1);
    EXPECT_EQ(r[i].x1, r[1].x1 + 1);
    EXPECT_EQ(r[i].y0, r[1].y0);
    EXPECT_EQ(r[i].y1, r[1].y1);
  }
  EXPECT_EQ(r[2].sequence, 2);
  EXPECT_EQ(r[3].sequence, 3);
  // An inserted space is half as wide as the last character is high; a zero-width glyph is half
  // a unit wide.
  EXPECT_EQ(r[6].x0, r[5].x1);
  EXPECT_EQ(r[6].x1 - r[6].x0, (r[5].y1 - r[5].y0) >> 1);
  EXPECT_EQ(r[8].x1 - r[8].x0, 50);
}

// A glyph drawn again over its own record (fake bold, a shadow) is stored once: the same font, the
// same text and each edge within a tenth of the size. A tenth or more apart, in another font, or
// glyphs that do not advance (all standing at one place) are text of their own.
TEST(TextTarget, GlyphsDrawnOverThemselvesAreStoredOnce) {
  TextPage page(kTargetFont + std::string(" /H2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                                         "/Z << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
                                         "/LastChar 66 /Widths [0 0] >>"));
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {"BT /H 10 Tf 100 700 Td (guest) Tj ET BT /H 10 Tf 100.5 699.5 Td (guest) Tj ET", "guest"},
      {"BT /H 10 Tf 100 700 Td 2 Tr (guest) Tj 0 Tr -0.4 0.4 Td (guest) Tj ET", "guest"},
      // Drawn over itself within one TJ (each q is 5.56 wide).
      {"BT /H 10 Tf 100 700 Td [(q) 556 (q) (q) 556 (q)] TJ ET", "qq"},
      // A shadowed line, then the text that follows it.
      {"BT /H 10 Tf 100 700 Td (two words) Tj ET BT /H 10 Tf 100.2 700 Td (two words) Tj ( again) Tj ET",
       "two words again"},
      {"BT /H 10 Tf 100 700 Td (guest) Tj ET BT /H 10 Tf 101 700 Td (guest) Tj ET", "guest guest"},
      {"BT /H 10 Tf 100 700 Td (guest) Tj ET BT /H2 10 Tf 100 700 Td (guest) Tj ET", "guest guest"},
      {"BT /Z 10 Tf 100 700 Td (AAB) Tj ET", "AAB"},
      // Only the current line is searched.
      {"BT /H 10 Tf 100 700 Td (ab) Tj 0 -20 Td (b) Tj 0 20 Td (ab) Tj ET", "ab\r\nb\r\nab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

// Control characters that broken maps give (a form feed, U+0003) are no text; a tab is. The
// bullet and the dashes of the built-in encodings are themselves, not a middle dot, a soft
// hyphen or two hyphens.
TEST(TextTarget, TextHoldsNoControlCharactersAndKeepsBulletsAndDashes) {
  const std::string data =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
      "1 begincodespacerange <00> <FF> endcodespacerange 4 beginbfchar "
      "<41> <000C> <42> <0003> <43> <0009> <44> <000A> endbfchar endcmap end end";
  TextPage page("/C << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 2 0 R >> "
                "/W << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
                "/M << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >> "
                "/D << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                "/Encoding << /Differences [65 /bullet /endash /minus] >> >>",
                {{2, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"}});
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      // A glyph without text leaves its width as a gap.
      {"BT /C 10 Tf 100 700 Td (xAyBzCwDv) Tj ET", "x y z\tw v"},
      {"BT /W 10 Tf 100 700 Td (\\225 one \\226 two) Tj ET", "\u2022 one \u2013 two"},
      {"BT /M 10 Tf 100 700 Td (\\245 one \\320 two) Tj ET", "\u2022 one \u2013 two"},
      {"BT /D 10 Tf 100 700 Td (A one B two) Tj ET", "\u2022 one \u2013 two"},
      // The em dash, the trade mark sign, the low double quote and the minus sign are themselves too.
      {"BT /W 10 Tf 100 700 Td (one\227two \231 \204x\224) Tj ET", "one\u2014two \u2122 \u201Ex\u201D"},
      {"BT /D 10 Tf 100 700 Td (C3) Tj ET", "\u22123"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

// Codes 0x41 to 0x48 map through ToUnicode to Hebrew, Arabic and Armenian letters and to
// full-width forms.
const char kMappedFont[] = "/M << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 2 0 R >>";
std::pair<int32_t, std::string> MappedCMap() {
  const std::string data =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
      "1 begincodespacerange <00> <FF> endcodespacerange 10 beginbfchar "
      "<41> <05D0> <42> <05D1> <43> <05D2> <44> <0580> <45> <0561> <46> <0627> <47> <0628> "
      "<48> <FF21> <49> <FF01> <4A> <FF10> endbfchar endcmap end end";
  return {2, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream"};
}

TEST(TextTarget, RightToLeftRunsAreStoredInReadingOrder) {
  TextPage page(kMappedFont, {MappedCMap()});
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      // Hebrew drawn left to right (visual order) reads right to left; the digits and the space
      // that began the line are turned once when the first letter arrives.
      {"BT /M 10 Tf 100 700 Td (12 ABC) Tj ET", "\u05D2\u05D1\u05D0 21"},
      // Drawn from the right (logical order), the same letters keep their order.
      {"BT /M 10 Tf 1 0 0 1 200 700 Tm (A) Tj 1 0 0 1 190 700 Tm (B) Tj 1 0 0 1 180 700 Tm (C) Tj ET",
       "\u05D0\u05D1\u05D2"},
      // Latin letters and digits inside an Arabic run are appended in drawing order; the gap is
      // measured from the last record, which is the run's leftmost letter, so a space comes first.
      {"BT /M 10 Tf 100 700 Td (FG) Tj [(ab) -2000 (12)] TJ ET", "\u0628\u0627 ab 12"},
      // Digits inside a Hebrew line drawn in visual order are appended where they come and keep
      // their order; the letter after them is placed before the letters left of it.
      {"BT /M 10 Tf 100 700 Td (AB12C) Tj ET", "\u05D2\u05D1\u05D012"},
      // Arabic drawn from the right (logical order) with a number between its letters: the number
      // stays in drawing order, the letter left of it follows it.
      {"BT /M 10 Tf 1 0 0 1 200 700 Tm (F) Tj 1 0 0 1 190 700 Tm (G) Tj 1 0 0 1 170 700 Tm (12) Tj "
       "1 0 0 1 160 700 Tm (F) Tj ET",
       "\u0627\u062812\u0627"},
      // A line break ends the run.
      {"BT /M 10 Tf 1 0 0 1 100 700 Tm (AB) Tj 1 0 0 1 100 680 Tm (AB) Tj ET", "\u05D1\u05D0\r\n\u05D1\u05D0"},
      // Armenian reads left to right, also its letter U+0580 after leading digits.
      {"BT /M 10 Tf 100 700 Td (12 DE) Tj ET", "12 \u0580\u0561"},
      // Letter spacing inside a run inserts nothing: its records are not in drawing order.
      {"BT /M 10 Tf 100 700 Td 3 Tc (ABC) Tj ET", "\u05D2\u05D1\u05D0"},
      // Full-width Latin letters and digits fold to ASCII outside right-to-left runs; punctuation stays.
      {"BT /M 10 Tf 100 700 Td (HIJ) Tj ET", "A\uFF010"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

TEST(TextTarget, ReplacementTextOfMarkedContent) {
  TextPage page(kTargetFont);
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      // The glyph's unit takes the first replacement unit; the rest is flushed at EMC.
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText (fi)>> BDC (X) Tj EMC ET", "fi"},
      // E over Alt over ActualText, whatever the order of the keys.
      {"BT /H 10 Tf 100 700 Td /Span <</E (e) /ActualText (a)>> BDC (X) Tj EMC ET", "e"},
      {"BT /H 10 Tf 100 700 Td /Span <</Alt (l) /ActualText (a)>> BDC (X) Tj EMC ET", "l"},
      {"BT /H 10 Tf 100 700 Td /Span <</E (e) /Alt (l) /ActualText (a)>> BDC (X) Tj EMC ET", "e"},
      // An empty or non-string value does not count.
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText (a) /E ()>> BDC (X) Tj EMC ET", "a"},
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText (a) /E /e>> BDC (X) Tj EMC ET", "a"},
      // The three encodings of a text string give the same units.
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText <FEFF00660069>>> BDC (X) Tj EMC ET", "fi"},
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText <EFBBBF6669>>> BDC (X) Tj EMC ET", "fi"},
      // A shorter replacement drops the glyph units beyond it (whose gap then reads as a space).
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText (x)>> BDC (abc) Tj EMC (d) Tj ET", "x d"},
      // Nothing shown inside: nothing flushed.
      {"BT /H 10 Tf 100 700 Td (a) Tj /Span <</ActualText (x)>> BDC EMC ET", "a"},
      // Inside an inner sequence glyphs keep their own units; the unused outer text is not flushed.
      {"BT /H 10 Tf 100 700 Td /Span <</ActualText (x)>> BDC /Inner BMC (ab) Tj EMC EMC ET", "ab"},
      // A paragraph allows one line break, its first line test; its further lines join it with
      // a space, so that the words at their ends stay apart.
      {"BT /H 10 Tf 1 0 0 1 100 700 Tm (Z) Tj /P BMC 1 0 0 1 100 680 Tm (A) Tj 1 0 0 1 100 660 Tm (B) Tj EMC "
       "1 0 0 1 100 640 Tm (C) Tj ET",
       "Z\r\nA B\r\nC"},
      {"BT /H 10 Tf /P BMC 1 0 0 1 100 700 Tm (Two years) Tj 1 0 0 1 100 688 Tm (after a) Tj 1 0 0 1 100 676 Tm "
       "(hip) Tj EMC ET",
       "Two years\r\nafter a hip"},
      // Letter spacing inside replacement text inserts nothing: the replacement spells the words.
      {"BT /H 10 Tf 100 700 Td 3 Tc /Span <</ActualText (ab)>> BDC (xy) Tj EMC ET", "ab"},
      // Unbalanced EMCs do nothing.
      {"EMC BT /H 10 Tf 100 700 Td (a) Tj EMC ET", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;

  // The flushed unit follows the last glyph, 1/16 unit wide.
  TextTarget t;
  page.RunPage("BT /H 10 Tf 100 700 Td /Span <</ActualText (fi)>> BDC (X) Tj EMC ET", &t);
  ASSERT_EQ(t.Count(), 2);
  EXPECT_EQ(t.records[1].x0, t.records[0].x1);
  EXPECT_NEAR(t.records[1].x1 - t.records[1].x0, 100.0 / 16, 1);
  EXPECT_EQ(t.records[1].y0, t.records[0].y0);
}

// The word gap is 150/1000 of the font size before and after every character, a bullet or an
// ideograph as much as a letter: the font's MissingWidth does not enter it. Code 68 shows a Delta
// (U+2206), code 66 a bullet; every width is 500.
TEST(TextTarget, WordGapsAreTheSameForEveryCharacter) {
  const std::string widths = " /FirstChar 32 /LastChar 126 /Widths [" + [] {
    std::string w;
    for (int c = 32; c <= 126; ++c) w += "500 ";
    return w;
  }() + "] /Encoding << /Differences [66 /bullet 68 /Delta] >>";
  TextPage page("/G << /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + widths +
                    " >> /W << /Type /Font /Subtype /Type1 /BaseFont /Helvetica" + widths + " /FontDescriptor 2 0 R >>",
                {{2, "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 -200 1000 800] "
                     "/ItalicAngle 0 /Ascent 800 /Descent -200 /StemV 80 /MissingWidth 777 >>"}});
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      // 1.7 units exceed 1.5, 1.4 do not, whatever the characters.
      {"BT /G 10 Tf 100 700 Td [(a) -170 (a)] TJ ET", "a a"},
      {"BT /G 10 Tf 100 700 Td [(a) -140 (a)] TJ ET", "aa"},
      {"BT /G 10 Tf 100 700 Td [(a) -170 (D)] TJ ET", "a \u2206"},
      {"BT /G 10 Tf 100 700 Td [(D) -170 (a)] TJ ET", "\u2206 a"},
      {"BT /G 10 Tf 100 700 Td [(D) -140 (a)] TJ ET", "\u2206a"},
      // A font with a MissingWidth of 777: a gap of 0.72 em after a bullet parts the words.
      {"BT /W 10 Tf 100 700 Td (B) Tj 12.2 0 Td (tp:) Tj ET", "\u2022 tp:"},
      {"BT /W 10 Tf 100 700 Td [(a) -520 (D)] TJ ET", "a \u2206"},
      // Within one string the same threshold holds: ideographs set close stay one word, as the
      // peers keep them.
      {"BT /G 10 Tf 100 700 Td 1.4 Tc (DD) Tj ET", "\u2206\u2206"},
      {"BT /G 10 Tf 100 700 Td 1.7 Tc (DD) Tj ET", "\u2206 \u2206"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

// Boxes span the font's descent to its ascent around the baseline, raised by the rise. Descriptor
// metrics count only in em (and are scaled to span 1000 thousandths); others give 880 and -120.
TEST(TextTarget, BoxesSpanTheDescriptorsDescentToAscent) {
  struct Case {
    const char* metrics;
    int32_t y0, y1;
  } cases[] = {
      {"/Ascent 1 /Descent 0", 70000, 71000},
      {"/Ascent 0.6 /Descent -0.2", 69750, 70750},
      {"/Ascent 718 /Descent -207", 69880, 70880},
  };
  for (const Case& c : cases) {
    TextPage page("/Z << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [600] "
                  "/FontDescriptor 2 0 R >>",
                  {{2, std::string("<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 0 0] "
                                   "/ItalicAngle 0 /StemV 80 ") + c.metrics + " >>"}});
    TextTarget t;
    page.RunPage("BT /Z 10 Tf 100 700 Td (A) Tj 4 Ts (A) Tj ET", &t);
    ASSERT_EQ(RecordsUtf8(t), "AA") << c.metrics;
    EXPECT_EQ(t.records[0].y0, c.y0) << c.metrics;
    EXPECT_EQ(t.records[0].y1, c.y1) << c.metrics;
    EXPECT_EQ(t.records[1].y0, c.y0 + 400) << c.metrics;
    EXPECT_EQ(t.records[1].y1, c.y1 + 400) << c.metrics;
  }
}

TEST(TextTarget, FormsAddToTheSameRecordsAndResetPageEmptiesThem) {
  const std::string form = "BT /H 10 Tf 0 0 Td (in) Tj ET";
  TextPage page(kTargetFont,
                {{2, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Matrix [1 0 0 1 100 600] /Length " +
                         std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"}},
                "/XObject << /F 2 0 R >>");
  TextTarget t;
  page.RunPage("BT /H 10 Tf 100 700 Td (out) Tj ET /F Do", &t);
  EXPECT_EQ(RecordsUtf8(t), "out\r\nin");
  page.RunPage("BT /H 10 Tf 100 700 Td (again) Tj ET", &t);
  EXPECT_EQ(RecordsUtf8(t), "again");
}

// A form read for one draw gives back its content and resources after it, with the forms it
// drew, and the document keeps none of them: the text holds what the forms being drawn need, not
// every form it drew. A form drawn again stays read, and a form read again by a later run leaves
// its parse and resources kept for the next. The text is the same on every run.
TEST(TextTarget, FormsDrawnOnceGiveBackWhatTheyRead) {
  const auto form = [](const std::string& resources, const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /H 5 0 R >> " + resources +
           " >> /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  };
  TextPage page(kTargetFont,
                {{2, form("/XObject << /N 3 0 R >>", "BT /H 10 Tf 100 700 Td (a) Tj ET /N Do")},
                 {3, form("/ExtGState << /G << /CA 1 >> >>", "/G gs BT /H 10 Tf 100 680 Td (n) Tj ET")},
                 {4, form("", "BT /H 10 Tf 100 660 Td (b) Tj ET")},
                 {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}},
                "/XObject << /A 2 0 R /B 4 0 R >>");
  CPDFParser* store = page.Resources().store;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Collect(page, "/A Do /B Do q 1 0 0 1 0 -20 cm /B Do Q"), "a\r\nn\r\nb\r\nb");
    const auto* a = static_cast<const CPDFForm*>(page.Resources().FindXObject("A")->object);
    const auto* b = static_cast<const CPDFForm*>(page.Resources().FindXObject("B")->object);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->loaded);
    EXPECT_EQ(a->ops, nullptr);
    EXPECT_EQ(a->resources, nullptr);
    ASSERT_TRUE(b->loaded && b->ops && b->resources);
    // Neither the parses of A and N nor their resources stay with the document the first time; B's
    // do.
    ASSERT_TRUE(store->formContentCache && store->resourceCache);
    EXPECT_EQ(store->formContentCache->UnusedCount(), run == 0 ? 0 : 2);
    EXPECT_EQ(store->resourceCache->Count(), run == 0 ? 1 : 3);
  }
}

TEST(TextTarget, CharAtPointFindsTheNearestCentre) {
  TextTarget t;
  EXPECT_EQ(t.CharAtPoint(0, 0), -1);
  const CPDFTextChar a{'a', 0, 0, 0, 1024, 1000, nullptr}, b{'b', 1, 1024, 0, 2048, 1000, nullptr};
  t.records.Append(a);
  t.records.Append(b);
  EXPECT_EQ(t.CharAtPoint(1700, 500), 1);
  EXPECT_EQ(t.CharAtPoint(200, 500), 0);
  // Equally far from both centres: the lower index.
  EXPECT_EQ(t.CharAtPoint(1024, 500), 0);
  // Far beyond the page (a drag thousands of pixels away at the smallest zoom): still the nearest.
  EXPECT_EQ(t.CharAtPoint(2000000000, 500), 1);
  EXPECT_EQ(t.CharAtPoint(-2000000000, -2000000000), 0);

  // Distances count in whole steps of 1.28 units, rounded down: a centre a hundredth left of the
  // point is a step away, one 1.27 units right of it none, so the farther centre can win.
  TextTarget steps;
  const CPDFTextChar near{'n', 0, 0, 0, 198, 100, nullptr}, far{'f', 1, 0, 0, 454, 100, nullptr};
  steps.records.Append(near);
  steps.records.Append(far);
  struct Case {
    int32_t x;
    int32_t index;
  } cases[] = {{100, 1}, {99, 0}, {300, 1}};
  for (const Case& c : cases) EXPECT_EQ(steps.CharAtPoint(c.x, 50), c.index) << c.x;
}

}  // namespace

namespace {

std::string TargetStream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A change of writing mode always ends the line; vertical glyphs are one em wide.
TEST(TextTarget, VerticalTextStartsAndEndsLines) {
  const std::string toUnicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange 1 beginbfchar <0001> <0056> endbfchar endcmap end end";
  TextPage page(std::string(kTargetFont) +
                    " /V << /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [2 0 R] "
                    "/ToUnicode 3 0 R >> /C 2 0 R",
                {{2, "<< /Subtype /CIDFontType2 /BaseFont /D /CIDSystemInfo << /Registry (Adobe) /Ordering "
                     "(Identity) /Supplement 0 >> /W [1 [500]] >>"},
                 {3, TargetStream(toUnicode)}});
  TextTarget t;
  // The vertical glyphs stand right where the horizontal text ended: only the mode breaks.
  page.RunPage("BT /H 10 Tf 100 700 Td (ab) Tj /V 10 Tf <00010001> Tj /H 10 Tf (cd) Tj ET", &t);
  EXPECT_EQ(RecordsUtf8(t), "ab\r\nVV\r\ncd");
  ASSERT_EQ(t.Count(), 10);
  EXPECT_EQ(t.records[4].x1 - t.records[4].x0, 1000);
  // Down the column, one glyph under the other.
  EXPECT_LT(t.records[5].y1, t.records[4].y1);
  // Down a column TJ numbers scale with the font size, not with Tz, which narrows the boxes; a
  // gap wider than half the narrower box is a word break.
  TextTarget scaled;
  page.RunPage("BT /V 10 Tf 50 Tz 100 700 Td [<0001> 1000 <0001> 200 <0001>] TJ ET", &scaled);
  ASSERT_EQ(RecordsUtf8(scaled), "V VV");
  EXPECT_EQ(scaled.records[0].x1 - scaled.records[0].x0, 500);
  EXPECT_EQ(scaled.records[0].y1 - scaled.records[2].y1, 2000);
  EXPECT_EQ(scaled.records[2].y1 - scaled.records[3].y1, 1200);
  // Glyphs set apart within one column part words as they do between shows.
  for (const auto& [content, text] : {std::pair<const char*, const char*>{"-10 Tc <000100010001>", "V V V"},
                                      {"-2 Tc <000100010001>", "VVV"}}) {
    TextTarget spaced;
    page.RunPage(std::string("BT /V 10 Tf 100 700 Td ") + content + " Tj ET", &spaced);
    EXPECT_EQ(RecordsUtf8(spaced), text) << content;
  }
  // A column turned a quarter runs along the page's x: its gaps are measured there.
  TextTarget turned;
  page.RunPage("0 1 -1 0 400 0 cm BT /V 10 Tf 100 100 Td [<0001> 1000 <0001> 200 <0001>] TJ ET", &turned);
  EXPECT_EQ(RecordsUtf8(turned), "V VV");
  // A bare CIDFont shown as a page font consumes no byte: the show steps a byte a glyph and ends.
  TextTarget bare;
  page.RunPage("BT /C 10 Tf 100 700 Td <000102> Tj ET", &bare);
  EXPECT_LE(bare.Count(), 3);
}

// Type3 shows test the first glyph after every TJ number for a word gap, as outline fonts do, but
// their TJ numbers scale with the font size without the horizontal scaling; the box height comes
// from the FontBBox.
TEST(TextTarget, Type3ShowsFollowTheirOwnRules) {
  TextPage page(std::string(kTargetFont) +
                    " /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 2000] /FontMatrix [0.001 0 0 0.001 0 0] "
                    "/CharProcs << /a 2 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                    "/Widths [500] >>",
                {{2, TargetStream("500 0 d0 0 0 500 500 re f")}});
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      {"BT /H 10 Tf 100 700 Td [(a) -5000 (a)] TJ ET", "a a"},
      {"BT /T3 10 Tf 100 700 Td [(a) -5000 (a)] TJ ET", "a a"},
      {"BT /T3 10 Tf 100 700 Td [(a) -100 (a)] TJ ET", "aa"},
      {"BT /T3 10 Tf 100 700 Td (a) Tj 1 0 0 1 150 700 Tm (a) Tj ET", "a a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
  TextTarget t;
  page.RunPage("BT /T3 10 Tf 50 Tz 100 700 Td [(a) -1000 (a)] TJ ET", &t);
  ASSERT_EQ(RecordsUtf8(t), "a a");
  EXPECT_EQ(t.records[0].x1 - t.records[0].x0, 250);
  // The number moves 10 units, the scaled advance 2.5.
  EXPECT_EQ(t.records[2].x0 - t.records[0].x0, 1250);
  EXPECT_EQ(t.records[0].y1 - t.records[0].y0, 2000);
}

// A Type3 font drawn in a glyph space of its own (an identity FontMatrix, a box 10 units tall):
// its word gaps are measured against its box height, not against an em of 1000 glyph units.
TEST(TextTarget, Type3WordGapsFollowTheFontBox) {
  TextPage page("/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [1 0 0 1 0 0] "
                "/CharProcs << /a 2 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                "/Widths [5] >>",
                {{2, TargetStream("5 0 d0 0 0 5 5 re f")}});
  struct Case {
    const char* content;
    const char* text;
  } cases[] = {
      // The glyph is 50 units wide and 100 tall; a gap of 5 units is kerning, one of 50 a space.
      {"BT /T3 10 Tf 100 500 Td [(a) -500 (a)] TJ ET", "aa"},
      {"BT /T3 10 Tf 100 500 Td [(a) -5000 (a)] TJ ET", "a a"},
      {"BT /T3 10 Tf 100 500 Td (a) Tj 55 0 Td (a) Tj ET", "aa"},
      {"BT /T3 10 Tf 100 500 Td (a) Tj 100 0 Td (a) Tj ET", "a a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(page, c.content), c.text) << c.content;
}

// A Type3 font box of all zeros gives no glyph height: the boxes keep one em, so the glyphs still
// meet the window and are stored.
TEST(TextTarget, Type3FontBoxOfZerosKeepsTheEm) {
  TextPage page("/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
                "/CharProcs << /a 2 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                "/Widths [500] >>",
                {{2, TargetStream("500 0 d0 0 0 500 500 re f")}});
  TextTarget t;
  page.RunPage("BT /T3 10 Tf 100 700 Td (aa) Tj ET", &t);
  ASSERT_EQ(RecordsUtf8(t), "aa");
  EXPECT_EQ(t.records[0].y1 - t.records[0].y0, 1000);
}

// A Type3 font in a glyph space of 0.0042 units at 58 Tf: its "l" is 2.4 units wide, far below a
// tenth of the font size. A letter drawn again one advance further on is a doubled letter, not a
// second pass of fake bold; a second pass a third of a unit off is.
TEST(TextTarget, DoubledLettersOfAnyFontStayTwo) {
  const struct {
    int code;
    const char* name;
    int width;
  } glyphs[] = {{' ', "space", 15}, {'a', "a", 25}, {'i', "i", 10}, {'l', "l", 10}, {'w', "w", 40}};
  std::string procs, differences;
  std::vector<int> widths('w' - ' ' + 1, 0);
  std::vector<std::pair<int32_t, std::string>> streams;
  for (const auto& g : glyphs) {
    const int32_t n = static_cast<int32_t>(streams.size()) + 2;
    procs += "/" + std::string(g.name) + " " + std::to_string(n) + " 0 R ";
    differences += std::to_string(g.code) + " /" + g.name + " ";
    widths[g.code - ' '] = g.width;
    const std::string w = std::to_string(g.width);
    streams.push_back({n, TargetStream(w + " 0 d0 0 0 " + w + " 100 re f")});
  }
  std::string widthList;
  for (int w : widths) widthList += std::to_string(w) + " ";
  TextPage page("/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 -50 240 200] /FontMatrix [0.0042 0 0 0.0042 0 0] "
                "/CharProcs << " + procs + ">> /Encoding << /Differences [" + differences + "] >> "
                "/FirstChar 32 /LastChar 119 /Widths [" + widthList + "] >>",
                streams);
  EXPECT_EQ(Collect(page, "BT /T3 58 Tf 10 700 Td (will wall) Tj ET"), "will wall");
  EXPECT_EQ(Collect(page, "BT /T3 58 Tf 10 700 Td (will) Tj ET BT /T3 58 Tf 10.3 700 Td (will) Tj ET"), "will");
}

// Glyph names of characters beyond U+FFFF give the page those characters whole: a Type3 font's
// u20BB7 and u020BB7, and the glyph a CID draws in a name-keyed CFF program without any map
// (tests/fixtures/make_named_glyphs_cff.py: CID 1 u20BB7, 3 uni4E00, 4 A, 6 g123).
TEST(TextTarget, GlyphNamesGiveCharactersBeyondTheBasicPlane) {
  const auto cff = kltest::ReadFile(kltest::FixturePath("named_glyphs.cff"));
  ASSERT_TRUE(cff.has_value());
  TextPage page("/T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                "/CharProcs << /u20BB7 2 0 R /u020BB7 2 0 R >> /Encoding << /Differences [65 /u20BB7 /u020BB7] >> "
                "/FirstChar 65 /LastChar 66 /Widths [1000 1000] >> "
                "/C << /Type /Font /Subtype /Type0 /BaseFont /KelvoNamed-Regular /Encoding /Identity-H "
                "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KelvoNamed-Regular "
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 3 0 R "
                "/DW 1000 >>] >>",
                {{2, TargetStream("1000 0 d0 0 0 800 800 re f")},
                 {3, "<< /Type /FontDescriptor /FontName /KelvoNamed-Regular /Flags 4 /FontBBox [0 0 1000 700] "
                     "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 4 0 R >>"},
                 {4, "<< /Subtype /CIDFontType0C /Length " + std::to_string(cff->size()) + " >>\nstream\n" +
                         std::string(cff->begin(), cff->end()) + "\nendstream"}});
  EXPECT_EQ(Collect(page, "BT /T3 10 Tf 100 700 Td (AB) Tj ET"), "\U00020BB7\U00020BB7");
  EXPECT_EQ(Collect(page, "BT /C 10 Tf 100 700 Td <0001000300040006> Tj ET"), "\U00020BB7\u4E00A\uFFFD");
}

}  // namespace

namespace {

// Text inside a hidden optional-content sequence is not stored, but a BMC inside it shows again
// until its EMC, as the painting targets draw it; an EMC of optional content leaves the nodes alone.
TEST(TextTarget, HiddenOptionalContentStoresNothing) {
  TextPage page(kTargetFont);
  CPDFProperty hidden;
  hidden.visible = 0;
  TextTarget t;
  page.Run("BT /H 10 Tf 100 700 Td (a) Tj", &t);
  t.BeginOptionalContent(&hidden);
  page.Continue("(b) Tj /Span <</ActualText (xy)>> BDC (c) Tj", &t);
  t.BeginOptionalContent(&hidden);
  page.Continue("(d) Tj EMC (e) Tj EMC (f) Tj", &t);
  t.EndMarkedContent();
  page.Continue("(g) Tj ET", &t);
  // c takes x; the optional-content EMC inside the span leaves it open, so e takes y.
  EXPECT_EQ(RecordsUtf8(t), "axyg");
}

}  // namespace
