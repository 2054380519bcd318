// Installed faces made into composite fonts for new text: the four objects written, the embedded
// face file, one font per name, and names that no installed face has.
#include <gtest/gtest.h>

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "tests/fonts/font_store.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::DecodedStream;
using kltest::FontStore;

const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontEmbed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
    // The store holds one object, so that new numbers start after it.
    s.Add(1, "<< >>");
  }
  CPDFObj Fetch(int32_t number) {
    CPDFObj value;
    s.Store().FetchObject(value, CPDFRef{number, 0});
    return value;
  }
  static std::string NameOf(const CPDFDict* dict, const char* key) {
    const CPDFObj* v = dict->Find(key);
    return v && v->tag == PDFOBJ_NAME ? v->name : "";
  }
  static int32_t RefOf(const CPDFDict* dict, const char* key) {
    const CPDFObj* v = dict->Find(key);
    return v && v->tag == PDFOBJ_REF ? v->ref.num : 0;
  }
  FontStore s;
};

TEST_F(FontEmbed, FourObjectsAndTheEmbeddedFace) {
  CPDFParser& store = s.Store();
  CPDFFont* font = store.AddFontFromFile("DejaVuSans");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->kind, CPDFFont::kType0);
  // New numbers in order: the face file, the descriptor, the CIDFont, the Type0 font.
  const int32_t d = font->objNum, c = d - 1, b = d - 2, a = d - 3;
  EXPECT_GT(a, 1);

  CPDFObj type0 = Fetch(d);
  ASSERT_EQ(type0.tag, PDFOBJ_DICT);
  EXPECT_EQ(NameOf(type0.dict, "Subtype"), "Type0");
  EXPECT_EQ(NameOf(type0.dict, "BaseFont"), "KLFONT+DejaVuSans");
  EXPECT_EQ(NameOf(type0.dict, "Encoding"), "Identity-H");
  const CPDFObj* descendants = type0.dict->Find("DescendantFonts");
  ASSERT_TRUE(descendants && descendants->tag == PDFOBJ_ARRAY && descendants->array->count == 1);
  EXPECT_EQ(descendants->array->items[0].ref.num, c);

  CPDFObj cid = Fetch(c);
  ASSERT_EQ(cid.tag, PDFOBJ_DICT);
  EXPECT_EQ(NameOf(cid.dict, "Subtype"), "CIDFontType2");
  EXPECT_EQ(NameOf(cid.dict, "CIDToGIDMap"), "Identity");
  EXPECT_EQ(RefOf(cid.dict, "FontDescriptor"), b);
  const CPDFObj* info = cid.dict->Find("CIDSystemInfo");
  ASSERT_TRUE(info && info->tag == PDFOBJ_DICT);
  EXPECT_EQ(std::string(info->dict->Find("Ordering")->str.AsText()), "Identity");

  CPDFObj descriptor = Fetch(b);
  ASSERT_EQ(descriptor.tag, PDFOBJ_DICT);
  EXPECT_EQ(NameOf(descriptor.dict, "FontName"), "KLFONT+DejaVuSans");
  EXPECT_EQ(CPDFParser::GetInt(&store, descriptor.dict->Find("Flags"), 0), 4);
  EXPECT_EQ(RefOf(descriptor.dict, "FontFile2"), a);

  // The face file, Length1 long: FreeType reads it with every glyph slot of the face; until new
  // text is written only glyph 0 has an outline, and no character is mapped yet.
  CPDFObj program = Fetch(a);
  ASSERT_EQ(program.tag, PDFOBJ_STREAM);
  const std::string file = DecodedStream(store, program);
  EXPECT_EQ(static_cast<int64_t>(file.size()), CPDFParser::GetInt(&store, program.stream->dict.Find("Length1"), 0));
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file.data()), static_cast<FT_Long>(file.size()),
                               0, &face), 0);
  EXPECT_GT(face->num_glyphs, 1000);
  ASSERT_EQ(FT_Load_Glyph(face, 0, FT_LOAD_NO_SCALE), 0);
  EXPECT_GT(face->glyph->outline.n_points, 0);
  ASSERT_EQ(FT_Load_Glyph(face, 36, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(face->glyph->outline.n_points, 0);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  ReleaseFontRef(font);
}

TEST_F(FontEmbed, OneFontPerNameAndNothingForAnUnknownFace) {
  CPDFParser& store = s.Store();
  CPDFFont* font = store.AddFontFromFile("DejaVuSans");
  ASSERT_NE(font, nullptr);
  const int32_t next = store.nextObjNum;
  // Asked again: the same font, no new objects.
  CPDFFont* again = store.AddFontFromFile("DejaVuSans");
  EXPECT_EQ(again, font);
  EXPECT_EQ(store.nextObjNum, next);
  // Names are compared byte for byte: another spelling of one installed face is another font.
  CPDFFont* other = store.AddFontFromFile("dejavusans");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, font);
  EXPECT_EQ(store.nextObjNum, next + 4);
  // No such face: nothing is added.
  EXPECT_EQ(store.AddFontFromFile("No Such Face 12345"), nullptr);
  EXPECT_EQ(store.AddFontFromFile(nullptr), nullptr);
  EXPECT_EQ(store.nextObjNum, next + 4);
  for (CPDFFont* f : {font, again, other}) ReleaseFontRef(f);
}

}  // namespace
