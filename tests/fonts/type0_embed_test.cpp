// The objects of a composite font written for new text (the subset program, CIDSet, widths and
// ToUnicode, horizontal and vertical), written once per change of text; the archival checks of
// composite fonts and their two repairs; kerning runs.
#include <gtest/gtest.h>

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font_type0.h"
#include "tests/fonts/font_store.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::DecodedStream;
using kltest::FontStore;

class Type0Embed : public kltest::NewTextFontTest {
 protected:
  CPDFObj Entry(const CPDFObj& holder, const char* key) {
    CPDFObj value;
    if (holder.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&s.Store(), value, holder.dict->Find(key));
    return value;
  }
  CPDFFontType0* NewTextFont() {
    CPDFFont* f = s.Store().AddFontFromFile("DejaVuSans");
    return f && f->kind == CPDFFont::kType0 ? static_cast<CPDFFontType0*>(f) : nullptr;
  }
  static void Write(CPDFFont* f, const std::u16string& text) {
    CKLStreamMem out;
    f->WriteText(text.c_str(), 1, &out);
  }
  static std::string Text(const CPDFObj& v) {
    if (v.tag == PDFOBJ_NAME) return v.name;
    std::string out;
    if (v.tag != PDFOBJ_ARRAY) return out;
    for (int32_t i = 0; i < v.array->count; ++i) {
      const CPDFObj* item = v.array->At(i);
      out += i ? " " : "";
      out += item->tag == PDFOBJ_INT ? std::to_string(item->w[0]) : item->tag == PDFOBJ_ARRAY ? "[" + Text(*item) + "]" : "?";
    }
    return out;
  }
  CPDFObj Descendant(CPDFFont* f) {
    CPDFObj fonts = Entry(Fetch(f->objNum), "DescendantFonts");
    CPDFObj d;
    if (fonts.tag == PDFOBJ_ARRAY) CPDFParser::CopyResolved(&s.Store(), d, fonts.array->At(0));
    return d;
  }
};

// Counts the points of a glyph of a font file held in memory; -1 when it does not load.
int32_t PointsOf(const std::string& file, uint32_t glyph) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return -1;
  FT_Face face;
  int32_t points = -1;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file.data()), static_cast<FT_Long>(file.size()), 0,
                         &face) == 0) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) == 0) points = face->glyph->outline.n_points;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return points;
}

TEST_F(Type0Embed, WritesTheSubsetOnceTextChanged) {
  CPDFFontType0* f = NewTextFont();
  ASSERT_NE(f, nullptr);
  // A new font is up to date; with its flag cleared but no text measured, there is nothing to
  // build from.
  EXPECT_EQ(f->BuildEmbeddedFont(), 1);
  f->flags &= static_cast<uint16_t>(~CPDFFont::kFlagClass80);
  EXPECT_EQ(f->BuildEmbeddedFont(), 0);
  Write(f, u"Hello");
  ASSERT_EQ(f->BuildEmbeddedFont(), 1);

  const CPDFObj type0 = Fetch(f->objNum);
  EXPECT_EQ(Text(Entry(type0, "Encoding")), "Identity-H");
  EXPECT_NE(DecodedStream(s.Store(), Entry(type0, "ToUnicode")).find("<002B><0048>\r\n"), std::string::npos);
  const CPDFObj cid = Descendant(f);
  // H, e, l, o are glyphs 43, 72, 79, 82: four groups of one, in thousandths of an em.
  EXPECT_EQ(Text(Entry(cid, "W")), "43 [751] 72 [615] 79 [277] 82 [611]");
  // The program holds .notdef and the four glyphs, numbered 0 to 4; the CIDs reach them by the map.
  const std::string map = DecodedStream(s.Store(), Entry(cid, "CIDToGIDMap"));
  ASSERT_EQ(map.size(), 2u * 83);
  auto glyphOf = [](const std::string& m, uint32_t cid) {
    return 2 * cid + 1 < m.size() ? static_cast<uint8_t>(m[2 * cid]) << 8 | static_cast<uint8_t>(m[2 * cid + 1]) : -1;
  };
  for (const auto& [cidOf, glyph] : {std::pair<uint32_t, int>{0, 0}, {36, 0}, {43, 1}, {72, 2}, {79, 3}, {82, 4}})
    EXPECT_EQ(glyphOf(map, cidOf), glyph) << cidOf;
  const CPDFObj fd = Entry(cid, "FontDescriptor");
  const std::string cidSet = DecodedStream(s.Store(), Entry(fd, "CIDSet"));
  ASSERT_EQ(cidSet.size(), 8192u);
  EXPECT_EQ(static_cast<uint8_t>(cidSet[0]), 0x80);       // .notdef
  EXPECT_EQ(static_cast<uint8_t>(cidSet[43 / 8]), 0x10);  // H
  EXPECT_EQ(static_cast<uint8_t>(cidSet[36 / 8]), 0x00);  // no A
  const CPDFObj* programValue = fd.dict->Find("FontFile2");
  ASSERT_TRUE(programValue && programValue->tag == PDFOBJ_REF);
  const std::string program = DecodedStream(s.Store(), Entry(fd, "FontFile2"));
  EXPECT_GT(PointsOf(program, 1), 0);
  EXPECT_EQ(PointsOf(program, 5), -1);
  // The font reads its new objects back: the text it wrote decodes through its ToUnicode.
  EXPECT_TRUE(f->unicodeByCode);

  // Saved again without new text: nothing is rewritten.
  const int32_t next = s.Store().nextObjNum;
  const CPDFStreamObj* written = s.Store().GetNewObj(programValue->ref.num, 0)->value.stream;
  EXPECT_EQ(f->BuildEmbeddedFont(), 1);
  EXPECT_EQ(s.Store().GetNewObj(programValue->ref.num, 0)->value.stream, written);
  EXPECT_EQ(s.Store().nextObjNum, next);

  // More text: the earlier glyphs stay, under the same object numbers.
  Write(f, u"AV");
  ASSERT_EQ(f->BuildEmbeddedFont(), 1);
  EXPECT_EQ(s.Store().nextObjNum, next);
  EXPECT_EQ(Text(Entry(Descendant(f), "W")), "36 [684] 43 [751] 57 [684] 72 [615] 79 [277] 82 [611]");
  const std::string grown = DecodedStream(s.Store(), Entry(Entry(Descendant(f), "FontDescriptor"), "FontFile2"));
  const std::string grownMap = DecodedStream(s.Store(), Entry(Descendant(f), "CIDToGIDMap"));
  EXPECT_EQ(glyphOf(grownMap, 36), 1);
  EXPECT_EQ(glyphOf(grownMap, 43), 2);
  EXPECT_GT(PointsOf(grown, 1), 0);
  EXPECT_GT(PointsOf(grown, 2), 0);
  EXPECT_EQ(PointsOf(grown, 7), -1);
  ReleaseFontRef(f);
}

TEST_F(Type0Embed, CopiedIntoAnotherDocumentDrawsTheSameGlyphs) {
  CPDFFontType0* f = NewTextFont();
  ASSERT_NE(f, nullptr);
  Write(f, u"Kelvo fi");
  ASSERT_EQ(f->BuildEmbeddedFont(), 1);
  FontStore other;
  other.Add(1, "<< >>");
  CPDFFont* copy = f->CopyToDocument(&other.Store());
  ASSERT_NE(copy, nullptr);
  copy->EnsureLoaded();
  EXPECT_EQ(copy->kind, CPDFFont::kType0);
  // Its objects are the target's own: the program and the ToUnicode map are streams there.
  CPDFObj type0;
  other.Store().FetchObject(type0, copy->objRef);
  CPDFObj toUnicode;
  CPDFParser::CopyResolved(&other.Store(), toUnicode, type0.dict->Find("ToUnicode"));
  EXPECT_EQ(toUnicode.tag, PDFOBJ_STREAM);
  int compared = 0;
  for (const CKLGlyphTextMap::Entry& e : f->shapeFont.glyphTexts.entries) {
    const std::string code{static_cast<char>(e.glyph >> 8), static_cast<char>(e.glyph & 0xFF)};
    const kltest::Decoded a = kltest::Decode(f, code), b = kltest::Decode(copy, code);
    EXPECT_EQ(a.units, b.units) << e.glyph;
    EXPECT_EQ(kltest::WidthOf(f, e.glyph).w0, kltest::WidthOf(copy, e.glyph).w0) << e.glyph;
    const std::string outline = kltest::Outline(f, e.glyph, a.character);
    EXPECT_EQ(outline, kltest::Outline(copy, e.glyph, b.character)) << e.glyph;
    compared += !outline.empty();
  }
  EXPECT_GE(compared, 6);  // K e l v o and the fi ligature (the space has no outline)
  ReleaseFontRef(copy);
  ReleaseFontRef(f);
}

// A font of new text read from a document (its program not known to come from an installed file)
// is rewritten without a program: no map into the program it had is left behind.
TEST_F(Type0Embed, RewrittenWithoutAProgramLeavesNoMapIntoIt) {
  CPDFFontType0* f = NewTextFont();
  ASSERT_NE(f, nullptr);
  Write(f, u"fine");
  ASSERT_EQ(f->BuildEmbeddedFont(), 1);
  ASSERT_EQ(Entry(Descendant(f), "CIDToGIDMap").tag, PDFOBJ_STREAM);
  FontStore other;
  other.Add(1, "<< >>");
  CPDFFont* read = f->CopyToDocument(&other.Store());
  ReleaseFontRef(f);
  ASSERT_TRUE(read && read->kind == CPDFFont::kType0);
  auto* copy = static_cast<CPDFFontType0*>(read);
  copy->EnsureLoaded();
  ASSERT_EQ(copy->shapeFont.styleFlags & CKLShapeFont::kInstalled, 0u);
  Write(copy, u"Zoo");
  ASSERT_EQ(copy->BuildEmbeddedFont(), 1);
  CPDFObj type0, descendant, fd;
  other.Store().FetchObject(type0, copy->objRef);
  CPDFParser::CopyResolved(&other.Store(), descendant, type0.dict->Find("DescendantFonts")->array->At(0));
  ASSERT_EQ(descendant.tag, PDFOBJ_DICT);
  CPDFParser::CopyResolved(&other.Store(), fd, descendant.dict->Find("FontDescriptor"));
  ASSERT_EQ(fd.tag, PDFOBJ_DICT);
  EXPECT_EQ(fd.dict->Find("FontFile2"), nullptr);
  const CPDFObj* map = descendant.dict->Find("CIDToGIDMap");
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->IsName("Identity"));
  ReleaseFontRef(copy);
}

TEST_F(Type0Embed, VerticalFontsWriteIdentityVAndVerticalMetrics) {
  CPDFFontType0* f = NewTextFont();
  ASSERT_NE(f, nullptr);
  CPDFObj type0 = Fetch(f->objNum);
  type0.dict->SetName("Encoding", "Identity-V");
  s.Store().SetDictObj(f->objNum, 0, type0.dict);
  f->Reload();
  ASSERT_TRUE(f->flags & CPDFFont::kFlagVertical);
  f->SetStyleFlags(CKLShapeFont::kInstalled | CKLShapeFont::kVertical);
  Write(f, u"AB");
  ASSERT_EQ(f->BuildEmbeddedFont(), 1);
  EXPECT_EQ(Text(Entry(Fetch(f->objNum), "Encoding")), "Identity-V");
  const CPDFObj cid = Descendant(f);
  EXPECT_EQ(Text(Entry(cid, "DW2")), "880 -1000");
  // A and B (glyphs 36, 37), one run: DejaVu Sans has no vertical metrics, so each is 1000 high.
  const int32_t ascent = f->shapeFont.fontFile.ascent;
  EXPECT_EQ(Text(Entry(cid, "W2")),
            "36 [-1000 342 " + std::to_string(ascent) + " -1000 343 " + std::to_string(ascent) + "]");
  EXPECT_EQ(Entry(Entry(cid, "FontDescriptor"), "CIDSet").tag, PDFOBJ_NULL);
  ReleaseFontRef(f);
}

TEST_F(Type0Embed, KerningRunsFollowTheFacesPairs) {
  CPDFFontType0* f = NewTextFont();
  ASSERT_NE(f, nullptr);
  int32_t count = -1;
  CPDFKerningRun* runs = f->GetKerningRuns(u"AVA", &count);
  // A-V and V-A are kerned by -131 of 2048 units: -64 thousandths.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::u16string(runs[0].text), u"A");
  EXPECT_EQ(runs[0].kerning, -64);
  EXPECT_EQ(std::u16string(runs[1].text), u"V");
  EXPECT_EQ(runs[1].kerning, -64);
  EXPECT_EQ(std::u16string(runs[2].text), u"A");
  EXPECT_EQ(runs[2].kerning, 0);
  CPDFKerningRun::FreeArray(runs, count);
  EXPECT_EQ(f->GetKerningRuns(u"", &count), nullptr);
  EXPECT_EQ(count, 0);
  ReleaseFontRef(f);
}

struct ConformanceCase {
  const char* name;
  std::string font;        // object 2
  std::string descendant;  // object 3
  int32_t code;
};

TEST(Type0Conformance, ChecksInOrder) {
  const std::string gb = "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) >>";
  const std::string identity = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >>";
  const ConformanceCase cases[] = {
      {"no descendants", "<< /Subtype /Type0 /BaseFont /X >>", "<< >>", 2},
      {"descendant not a dictionary", "<< /Subtype /Type0 /BaseFont /X /DescendantFonts [7] >>", "<< >>", 3},
      {"predefined encoding, no ToUnicode", "<< /Subtype /Type0 /BaseFont /X /Encoding /UniGB-UCS2-H /DescendantFonts [3 0 R] >>",
       "<< /Subtype /CIDFontType2 " + gb + " >>", CPDFFontType0::kProblemTextNotExtractable},
      {"ToUnicode, descriptor without CIDSet",
       "<< /Subtype /Type0 /BaseFont /X /Encoding /UniGB-UCS2-H /ToUnicode 9 0 R /DescendantFonts [3 0 R] >>",
       "<< /Subtype /CIDFontType2 " + gb + " /FontDescriptor << /FontFile2 8 0 R >> >>", CPDFFontType0::kProblemCIDSet},
      {"program without CIDToGIDMap",
       "<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [3 0 R] >>",
       "<< /Subtype /CIDFontType2 " + identity + " /FontDescriptor << /FontFile2 8 0 R /CIDSet 8 0 R >> >>",
       CPDFFontType0::kProblemCIDToGIDMap},
      {"no Encoding, a known collection, not embedded", "<< /Subtype /Type0 /BaseFont /X /DescendantFonts [3 0 R] >>",
       "<< /Subtype /CIDFontType2 " + gb + " >>", CPDFFontType0::kProblemNotEmbedded},
      {"no Encoding, the Identity collection", "<< /Subtype /Type0 /BaseFont /X /DescendantFonts [3 0 R] >>",
       "<< /Subtype /CIDFontType2 " + identity + " >>", CPDFFontType0::kProblemTextNotExtractable},
  };
  for (const ConformanceCase& c : cases) {
    FontStore s;
    s.Add(2, c.font);
    s.Add(3, c.descendant);
    CPDFFont* f = s.Font(2);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->CheckConformance(), c.code) << c.name;
  }
}

TEST(Type0Conformance, RepairsCIDSetAndIdentityMapOnly) {
  FontStore s;
  s.Add(2, "<< /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [3 0 R] >>");
  s.Add(3, "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
           "/FontDescriptor 4 0 R >>");
  s.Add(4, "<< /Type /FontDescriptor /FontFile2 5 0 R >>");
  s.AddStream(5, "", "not a font");
  CPDFFont* f = s.Font(2);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->CheckConformance(), CPDFFontType0::kProblemCIDSet);
  EXPECT_NE(f->FixConformance(CPDFFontType0::kProblemCIDSet), 0);
  ASSERT_EQ(f->CheckConformance(), CPDFFontType0::kProblemCIDToGIDMap);
  EXPECT_NE(f->FixConformance(CPDFFontType0::kProblemCIDToGIDMap), 0);
  EXPECT_NE(f->CheckConformance(), CPDFFontType0::kProblemCIDToGIDMap);
  CPDFObj descendant;
  s.Store().FetchObject(descendant, CPDFRef{3, 0});
  ASSERT_EQ(descendant.tag, PDFOBJ_DICT);
  EXPECT_STREQ(descendant.dict->Find("CIDToGIDMap")->name, "Identity");
  CPDFObj cidSet;
  CPDFParser::CopyResolved(&s.Store(), cidSet, descendant.dict->Find("FontDescriptor")->dict->Find("CIDSet"));
  EXPECT_EQ(DecodedStream(s.Store(), cidSet), std::string(8192, '\xFF'));
  EXPECT_EQ(f->FixConformance(CPDFFontType0::kProblemTextNotExtractable), 0);

  // A predefined encoding does not take the identity map.
  FontStore j;
  j.Add(2, "<< /Subtype /Type0 /BaseFont /X /Encoding /UniJIS-UCS2-H /DescendantFonts [3 0 R] >>");
  j.Add(3, "<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>");
  CPDFFont* g = j.Font(2);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->FixConformance(CPDFFontType0::kProblemCIDToGIDMap), 0);
  CPDFObj unchanged;
  j.Store().FetchObject(unchanged, CPDFRef{3, 0});
  EXPECT_EQ(unchanged.dict->Find("CIDToGIDMap"), nullptr);
}

}  // namespace
