// Faces made into composite fonts for new text, installed ones by name and font files by path:
// the four objects written, the embedded face file, one font per name or path, the file that
// serves the font's text operations, and names and files that give no font.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "fonts/font_type0.h"
#include "tests/fonts/font_store.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::DecodedStream;
using kltest::FontStore;

const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

class FontEmbed : public kltest::NewTextFontTest {
 protected:
  static std::string NameOf(const CPDFDict* dict, const char* key) {
    const CPDFObj* v = dict->Find(key);
    return v && v->tag == PDFOBJ_NAME ? v->name : "";
  }
  std::string BaseFontOf(const CPDFFont* font) {
    const CPDFObj type0 = Fetch(font->objNum);
    return type0.tag == PDFOBJ_DICT ? NameOf(type0.dict, "BaseFont") : "";
  }
  static int32_t RefOf(const CPDFDict* dict, const char* key) {
    const CPDFObj* v = dict->Find(key);
    return v && v->tag == PDFOBJ_REF ? v->ref.num : 0;
  }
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

  // The face file, Length1 long: FreeType reads it; until new text is written it holds glyph 0
  // alone, and no character is mapped yet.
  CPDFObj program = Fetch(a);
  ASSERT_EQ(program.tag, PDFOBJ_STREAM);
  const std::string file = DecodedStream(store, program);
  EXPECT_EQ(static_cast<int64_t>(file.size()), CPDFParser::GetInt(&store, program.stream->dict.Find("Length1"), 0));
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file.data()), static_cast<FT_Long>(file.size()),
                               0, &face), 0);
  EXPECT_EQ(face->num_glyphs, 1);
  ASSERT_EQ(FT_Load_Glyph(face, 0, FT_LOAD_NO_SCALE), 0);
  EXPECT_GT(face->glyph->outline.n_points, 0);
  EXPECT_EQ(FT_Get_Char_Index(face, 'A'), 0u);
  EXPECT_LT(file.size(), 4000u);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  ReleaseFontRef(font);
}

// Drawing new text reads the font's streams plain; a save compresses each one, with the same
// bytes inside. Data stored over a held number since then is left as it is.
TEST_F(FontEmbed, TheFontsStreamsAreCompressedOnlyForASave) {
  CPDFParser& store = s.Store();
  CPDFFont* font = store.AddFontFromFile("DejaVuSans");
  ASSERT_NE(font, nullptr);
  CKLStreamMem text;
  font->WriteText(u"Kelvo", 0, &text);
  font->BuildEmbeddedFont();
  const CPDFObj type0 = Fetch(font->objNum);
  ASSERT_EQ(type0.tag, PDFOBJ_DICT);
  const CPDFObj cid = Fetch(type0.dict->Find("DescendantFonts")->array->items[0].ref.num);
  ASSERT_EQ(cid.tag, PDFOBJ_DICT);
  const CPDFObj descriptor = Fetch(RefOf(cid.dict, "FontDescriptor"));
  ASSERT_EQ(descriptor.tag, PDFOBJ_DICT);
  const int32_t program = RefOf(descriptor.dict, "FontFile2");
  const int32_t streams[] = {program, RefOf(descriptor.dict, "CIDSet"), RefOf(cid.dict, "CIDToGIDMap"),
                             RefOf(type0.dict, "ToUnicode")};
  std::vector<std::string> plain;
  for (const int32_t number : streams) {
    SCOPED_TRACE(number);
    const CPDFObj stream = Fetch(number);
    ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
    EXPECT_EQ(stream.stream->dict.Find("Filter"), nullptr);
    plain.push_back(DecodedStream(store, stream));
    EXPECT_EQ(CPDFParser::GetInt(&store, stream.stream->dict.Find("Length"), 0), static_cast<int64_t>(plain.back().size()));
  }
  // The font draws from its program as written.
  ASSERT_NE(font->descriptor.embeddedFace, nullptr);
  EXPECT_EQ(font->descriptor.programSize, static_cast<int32_t>(plain[0].size()));
  EXPECT_EQ(CPDFParser::GetInt(&store, Fetch(program).stream->dict.Find("Length1"), 0),
            static_cast<int64_t>(plain[0].size()));

  // A stream stored over the ToUnicode number since is not the font's to compress.
  CPDFDict own;
  const char kOwn[] = "own bytes";
  uint8_t* ownData = static_cast<uint8_t*>(KLAlloc(sizeof kOwn - 1));
  ASSERT_NE(ownData, nullptr);
  std::memcpy(ownData, kOwn, sizeof kOwn - 1);
  ASSERT_TRUE(store.SetOwnStreamObj(CPDFRef{streams[3], 0}, &own, ownData, sizeof kOwn - 1));

  store.FlushEmbeddedFonts();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(streams[i]);
    const CPDFObj stream = Fetch(streams[i]);
    ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
    EXPECT_EQ(NameOf(&stream.stream->dict, "Filter"), "FlateDecode");
    EXPECT_EQ(CPDFParser::GetInt(&store, stream.stream->dict.Find("Length"), 0), stream.stream->rawLength);
    EXPECT_LT(stream.stream->rawLength, static_cast<int32_t>(plain[i].size()));
    EXPECT_EQ(DecodedStream(store, stream), plain[i]);
  }
  EXPECT_EQ(CPDFParser::GetInt(&store, Fetch(program).stream->dict.Find("Length1"), 0),
            static_cast<int64_t>(plain[0].size()));
  const CPDFObj replaced = Fetch(streams[3]);
  ASSERT_EQ(replaced.tag, PDFOBJ_STREAM);
  EXPECT_EQ(replaced.stream->dict.Find("Filter"), nullptr);
  EXPECT_EQ(DecodedStream(store, replaced), std::string(kOwn));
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

// A file given by path is named after its face's PostScript name, and its text operations use
// that very file: here a copy that no installed font is, so only the path the document recorded
// leads to it.
TEST_F(FontEmbed, AFileByPathServesTheFontsTextOperations) {
  const std::string copy = kltest::TempDir() + "/Copy Of Sans.ttf";
  ASSERT_TRUE(kltest::WriteFile(copy, *kltest::ReadFile(kDejaVu)));
  CPDFParser& store = s.Store();
  CPDFFont* font = store.AddFontFromFile(copy.c_str());
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(font->kind, CPDFFont::kType0);
  EXPECT_EQ(BaseFontOf(font), "KLFONT+DejaVuSans");
  std::string path;
  int32_t index = -1;
  EXPECT_EQ(font->GetSystemFontPath(&path, &index), 1);
  EXPECT_EQ(path, copy);
  EXPECT_EQ(index, 0);
  auto* type0 = static_cast<CPDFFontType0*>(font);
  // fontTools: H e l l o advance 1540 + 1260 + 569 + 569 + 1253 of 2048 units; glyphs 43 and 82.
  EXPECT_NEAR(kltest::Em(type0->GetTextWidth(u"Hello", 5)), 5191.0 / 2048, 0.01);
  EXPECT_EQ(type0->UnicodeToCode('H'), 43u);
  EXPECT_EQ(type0->UnicodeToCode('o'), 82u);
  // The same path again: the same font and no new objects.
  const int32_t next = store.nextObjNum;
  CPDFFont* again = store.AddFontFromFile(copy.c_str());
  EXPECT_EQ(again, font);
  EXPECT_EQ(store.nextObjNum, next);
  for (CPDFFont* f : {font, again}) ReleaseFontRef(f);
}

// ",N" picks face N of a collection, for the embedded file and the text operations alike.
TEST_F(FontEmbed, ACollectionFaceByItsIndex) {
  struct stat info;
  if (stat(kZenHei, &info) != 0) GTEST_SKIP() << "WenQuanYi Zen Hei missing";
  CPDFParser& store = s.Store();
  CPDFFont* font = store.AddFontFromFile((std::string(kZenHei) + ",1").c_str());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(BaseFontOf(font), "KLFONT+WenQuanYiZenHeiMono");
  std::string path;
  int32_t index = -1;
  EXPECT_EQ(font->GetSystemFontPath(&path, &index), 1);
  EXPECT_EQ(path, kZenHei);
  EXPECT_EQ(index, 1);
  // fontTools: U+4E2D is glyph 8953 of the Mono face.
  EXPECT_EQ(static_cast<CPDFFontType0*>(font)->UnicodeToCode(0x4E2D), 8953u);
  // A face the collection does not have: nothing.
  const int32_t next = store.nextObjNum;
  EXPECT_EQ(store.AddFontFromFile((std::string(kZenHei) + ",3").c_str()), nullptr);
  EXPECT_EQ(store.nextObjNum, next);
  ReleaseFontRef(font);
}

// Files that are missing, no regular file, or cut short anywhere give no font and add nothing.
TEST_F(FontEmbed, FilesThatCannotBeReadGiveNoFont) {
  const std::vector<uint8_t> whole = *kltest::ReadFile(kDejaVu);
  const std::string dir = kltest::TempDir();
  std::vector<std::string> paths = {dir + "/missing.ttf", dir};
  // Cut in the header, the table directory, the cmap, the glyphs and the last table.
  for (size_t cut :
       {size_t{0}, size_t{11}, size_t{100}, size_t{50000}, size_t{300000}, whole.size() - 1}) {
    paths.push_back(dir + "/cut" + std::to_string(cut) + ".ttf");
    ASSERT_TRUE(
        kltest::WriteFile(paths.back(), std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
  }
  CPDFParser& store = s.Store();
  const int32_t next = store.nextObjNum;
  for (const std::string& p : paths) EXPECT_EQ(store.AddFontFromFile(p.c_str()), nullptr) << p;
  EXPECT_EQ(store.nextObjNum, next);
  EXPECT_TRUE(store.embeddedFonts.Empty());
}

// A face read by one document serves the next ones after it is gone, as a copy of its own; a
// file written anew since (another face, then a cut one) is read as it is now.
TEST_F(FontEmbed, LaterDocumentsReadTheFaceAsTheFileIsNow) {
  const char kBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (!kltest::ReadFile(kBold)) GTEST_SKIP() << "DejaVu Sans Bold missing";
  const std::string path = kltest::TempDir() + "/Sans Again.ttf";
  ASSERT_TRUE(kltest::WriteFile(path, *kltest::ReadFile(kDejaVu)));
  struct Made {
    std::string baseFont;
    double helloWidth = 0;
    bool drawn = false;
  };
  auto make = [&path]() {
    Made made;
    kltest::FontStore doc;
    doc.Add(1, "<< >>");
    CPDFParser& store = doc.Store();
    CPDFFont* font = store.AddFontFromFile(path.c_str());
    if (!font) return made;
    CPDFObj type0;
    store.FetchObject(type0, CPDFRef{font->objNum, 0});
    made.baseFont = type0.tag == PDFOBJ_DICT ? NameOf(type0.dict, "BaseFont") : "";
    auto* composite = static_cast<CPDFFontType0*>(font);
    made.helloWidth = kltest::Em(composite->GetTextWidth(u"Hello", 5));
    CKLStreamMem text;
    font->WriteText(u"Kelvo", 0, &text);
    font->BuildEmbeddedFont();
    made.drawn = text.size > 0 && font->descriptor.embeddedFace != nullptr;
    ReleaseFontRef(font);
    return made;
  };
  const Made first = make();
  EXPECT_EQ(first.baseFont, "KLFONT+DejaVuSans");
  EXPECT_NEAR(first.helloWidth, 5191.0 / 2048, 0.01);
  EXPECT_TRUE(first.drawn);
  const Made again = make();
  EXPECT_EQ(again.baseFont, first.baseFont);
  EXPECT_EQ(again.helloWidth, first.helloWidth);
  EXPECT_TRUE(again.drawn);

  ASSERT_TRUE(kltest::WriteFile(path, *kltest::ReadFile(kBold)));
  const Made bold = make();
  EXPECT_EQ(bold.baseFont, "KLFONT+DejaVuSans-Bold");
  EXPECT_GT(bold.helloWidth, first.helloWidth);
  EXPECT_TRUE(bold.drawn);

  const std::vector<uint8_t> whole = *kltest::ReadFile(kDejaVu);
  ASSERT_TRUE(kltest::WriteFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + 100)));
  EXPECT_EQ(make().baseFont, "");
}

}  // namespace
