// New text through a composite font: the style flags of its shaping font, measuring, character
// codes (glyph indices, or the codes of the predefined CJK encodings), and the text operators that
// WriteText writes, with ligatures, Arabic joining forms and lines.
#include <gtest/gtest.h>

#include <string>

#include "core/stream.h"
#include "fonts/font_type0.h"
#include "tests/fonts/font_store.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Em;
using kltest::FontStore;

using kltest::kDejaVu;

// A Type0 font of the store over an installed font, Identity-H, of the collection `ordering`.
CPDFFontType0* NewFont(FontStore& s, const std::string& baseFont, const std::string& ordering = "Identity") {
  CPDFFont* f = s.Direct("<< /Subtype /Type0 /BaseFont /" + baseFont + " /Encoding /Identity-H /DescendantFonts [<< "
                         "/Subtype /CIDFontType2 /BaseFont /" + baseFont +
                         " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + ordering + ") >> >>] >>");
  return f && f->kind == CPDFFont::kType0 ? static_cast<CPDFFontType0*>(f) : nullptr;
}

std::string Type0Written(CPDFFont* f, const std::u16string& text, int32_t singleLine) {
  CKLStreamMem out;
  f->WriteText(text.c_str(), singleLine, &out);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

std::string Hex4(uint32_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

class Type0Text : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
  }
  FontStore s;
};

TEST_F(Type0Text, StyleFlagsBelongToTheShapingFont) {
  CPDFFontType0* f = NewFont(s, "DejaVuSans");
  ASSERT_NE(f, nullptr);
  f->SetStyleFlags(8 | 2);
  EXPECT_EQ(f->shapeFont.styleFlags, 10u);
  f->AddStyleFlags(1);
  EXPECT_EQ(f->shapeFont.styleFlags, 11u);
  f->SetStyleFlags(8);
  EXPECT_EQ(f->shapeFont.styleFlags, 8u);
  ReleaseFontRef(f);
}

TEST_F(Type0Text, WritesShapedGlyphs) {
  CPDFFontType0* f = NewFont(s, "DejaVuSans");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->flags & CPDFFont::kFlagClass80);  // the program is up to date until text is written
  EXPECT_EQ(f->shapeFont.open, 0u);
  // The ffi ligature is written as its own glyph: the code of its first character would show an f.
  EXPECT_EQ(Type0Written(f, u"office", 1), "<005213B400460048> Tj\r\n");
  EXPECT_FALSE(f->flags & CPDFFont::kFlagClass80);
  EXPECT_EQ(f->shapeFont.open, 1u);
  EXPECT_TRUE(f->shapeFont.usedCodes.Contains('o'));
  EXPECT_TRUE(f->shapeFont.fontFile.IsUsed(5044));
  const CKLGlyphTextMap::Entry* lig = f->shapeFont.glyphTexts.Find(5044);
  ASSERT_NE(lig, nullptr);
  EXPECT_EQ(std::u16string(lig->Units(), lig->unitCount), u"ffi");
  // Arabic: joining forms in logical order, laid from right to left.
  const std::string arabic = Type0Written(f, u"\x0628\x064A\x062A", 1);
  EXPECT_EQ(arabic.substr(0, 1), "[");
  for (uint32_t g : {5264u, 5358u, 5259u}) EXPECT_NE(arabic.find("<" + Hex4(g) + ">"), std::string::npos) << g;
  EXPECT_EQ(arabic.substr(arabic.size() - 6), "] TJ\r\n");
  // Lines: with the flag, one line of three runs; without, two lines.
  const std::string a = "<" + Hex4(68) + Hex4(69) + "> Tj\r\n", space = "<" + Hex4(3) + "> Tj\r\n",
                    c = "<" + Hex4(70) + Hex4(71) + "> Tj\r\n";
  EXPECT_EQ(Type0Written(f, u"ab\ncd", 1), a + space + c);
  EXPECT_EQ(Type0Written(f, u"ab\ncd", 0), a + "T*\r\n" + c);
  // No text: nothing.
  CKLStreamMem out;
  f->WriteText(nullptr, 1, &out);
  EXPECT_EQ(out.size, 0);
  ReleaseFontRef(f);
}

TEST_F(Type0Text, CjkCollectionsWriteTheirEncodingsCodes) {
  CPDFFontType0* f = NewFont(s, "DejaVuSans", "GB1");
  ASSERT_NE(f, nullptr);
  if (f->UnicodeToCode(0x4E00) == 0) GTEST_SKIP() << "no GBK-EUC-UCS2 map in the resource files";
  EXPECT_EQ(f->UnicodeToCode(0x4E00), 0xD2BBu);
  // The table built by the first call serves the next characters.
  EXPECT_EQ(f->UnicodeToCode(0x4E8C), 0xB6FEu);
  EXPECT_EQ(f->UnicodeToCode(0x4E00), 0xD2BBu);
  EXPECT_EQ(Type0Written(f, u"\x4E00", 1), "<D2BB> Tj\r\n");
  ReleaseFontRef(f);
}

TEST_F(Type0Text, MeasuresAndCodesThroughTheShapingFont) {
  CPDFFontType0* f = NewFont(s, "DejaVuSans");
  ASSERT_NE(f, nullptr);
  // Codes outside the CJK collections are glyph indices, marked used.
  EXPECT_EQ(f->UnicodeToCode('A'), 36u);
  EXPECT_TRUE(f->shapeFont.fontFile.IsUsed(36));
  EXPECT_EQ(f->UnicodeToCode(0xE000), 0u);  // unmapped: 0, nothing marked
  EXPECT_EQ(f->UnicodeToCode(0x1D400), f->shapeFont.fontFile.GlyphFromCode32(0x1D400));  // not the glyph of U+D400
  const CKLTrueTypeFile& file = f->shapeFont.fontFile;
  const uint32_t a = file.GlyphWidth(36, 0), h = file.GlyphWidth(43, 0);
  EXPECT_EQ(f->GetCharWidth('A'), CKLFixed(int64_t{a} * CKLFixed::kOne / 1000));
  EXPECT_EQ(f->GetCharHeight(), CKLFixed(CKLFixed::kOne));
  EXPECT_EQ(f->GetTextWidth(u"A", 1), CKLFixed(int64_t{a} * CKLFixed::kOne / 1000));
  // Several characters: the first run only.
  CKLFixed hello = f->GetTextWidth(u"Hello World", 11);
  CKLFixed helloOnly = f->GetTextWidth(u"Hello", 5);
  EXPECT_EQ(hello, helloOnly);
  int64_t sum = 0;
  for (char16_t c : std::u16string(u"Hello")) sum += file.GlyphWidth(file.GlyphFromCode(c), 0);
  EXPECT_EQ(helloOnly, CKLFixed(sum * CKLFixed::kOne / 1000));
  EXPECT_GT(Em(hello), Em(CKLFixed(int64_t{h} * CKLFixed::kOne / 1000)));
  EXPECT_FALSE(f->flags & CPDFFont::kFlagClass80);
  // Synthetic bold adds 40 thousandths to each glyph.
  f->SetStyleFlags(1);
  EXPECT_EQ(f->GetTextWidth(u"A", 1), CKLFixed(int64_t{a + 40} * CKLFixed::kOne / 1000));
  EXPECT_EQ(f->GetTextWidth(u"Hello", 5), CKLFixed((sum + 200) * CKLFixed::kOne / 1000));
  ReleaseFontRef(f);
}

TEST(Type0TextWithoutFile, FallsBack) {
  // Without the document's installed fonts nothing serves the font.
  CPDFFontType0 alone;
  alone.baseFont = strdup("DejaVuSans");
  alone.flags |= CPDFFont::kFlagLoaded;
  CKLStreamMem out;
  alone.WriteText(u"abc", 1, &out);
  EXPECT_EQ(out.size, 0);
  EXPECT_EQ(alone.GetTextWidth(u"abc", 3), CKLFixed(0));
  EXPECT_EQ(alone.GetCharWidth('a'), CKLFixed(CKLFixed::kOne));
  EXPECT_EQ(alone.GetCharHeight(), CKLFixed(CKLFixed::kOne));
  EXPECT_EQ(alone.UnicodeToCode('a'), 0u);
  EXPECT_EQ(alone.shapeFont.open, 0u);
}

}  // namespace
