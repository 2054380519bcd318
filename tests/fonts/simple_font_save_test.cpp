// What a save asks of the simple fonts: the archival check of Type1 fonts (descriptor, CharSet,
// encoding, extractable text, embedding) and its CharSet repair, the base check of the other
// classes, the copy of a font into another document, and new text written with one-byte codes.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/encodings.h"
#include "fonts/font_copy.h"
#include "fonts/font_type1.h"
#include "tests/core/mem_store_util.h"
#include "tests/fonts/font_store.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Decode;
using kltest::FontStore;
using kltest::WidthOf;

// The tests that need a real Type 1 program read this one from the system and skip themselves
// where it is not installed.
const char kNimbusRoman[] = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1";

// A file that cannot be read and an empty one both give an empty string, which callers take as the
// sign to skip. The iterator constructor keeps zero bytes, which a binary program contains.
std::string ProgramText(const char* path) {
  const auto bytes = kltest::ReadFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The glyph names a WinAnsi Type1 font over the program uses: the encoding's, and FreeType's names
// of the glyphs its Unicode charmap gives codes 0 to 255.
std::set<std::string> WinAnsiFontNames(const std::string& program) {
  std::set<std::string> names;
  // Null entries are codes the encoding leaves unnamed. A name that several codes share counts
  // once in the set.
  for (int code = 0; code < 256; ++code)
    if (g_KLWinAnsiEncoding[code]) names.insert(g_KLWinAnsiEncoding[code]);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return names;
  // FreeType reads the program in place and does not copy it, so the string has to outlive the
  // face; the face is closed before this function returns.
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(program.data()),
                         static_cast<FT_Long>(program.size()), 0, &face) == 0) {
    // A new face has its Unicode charmap selected when it has one, so these codes are Unicode
    // characters, not WinAnsi codes. This can add names the encoding table lacks. Glyph 0 means
    // the charmap has no glyph for the character.
    for (FT_ULong code = 0; code < 256; ++code) {
      const FT_UInt glyph = FT_Get_Char_Index(face, code);
      char name[256];
      if (glyph != 0 && FT_Get_Glyph_Name(face, glyph, name, sizeof name) == 0) names.insert(name);
    }
    // The face goes before the library, because closing the library would also destroy its faces
    // and leave this pointer dangling.
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return names;
}

// Joins the names in set order: A and B give "/A/B". Callers put the result between parentheses as
// a PDF string without escaping it, so the names must hold no parentheses or backslashes.
std::string CharSetText(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += "/" + n;
  return text;
}

// The names of a CharSet string, as the object parser reads them.
std::set<std::string> CharSetNames(const CPDFObj* value) {
  std::set<std::string> names;
  // An absent CharSet and one of another type both read as no names, so a comparison with the
  // expected set fails instead of crashing.
  if (!value || value->tag != PDFOBJ_STRING) return names;
  CKLBufReader reader;
  reader.InitMemory(value->str.data, value->str.length);
  for (;;) {
    CPDFObj name;
    name.Parse(&reader, nullptr);
    // This is the way out of the loop: the end of the string, like any other value that is not a
    // name, parses to something without the name tag.
    if (name.tag != PDFOBJ_NAME) break;
    names.insert(name.name);
  }
  return names;
}

// CheckConformance reports one problem at a time, so each font here is built to pass the checks
// before the one it is meant to fail. The expected code therefore also fixes the order of the
// checks: descriptor, then extractable text, then CharSet, then embedding.
TEST(SimpleFontSave, ConformanceProblemsOfEachKind) {
  FontStore s;
  // Fonts 3 to 5 share this descriptor. It is a real dictionary, so they get past the descriptor
  // check and differ only in their encoding.
  const char* embedded = "/FontDescriptor << /FontFile 20 0 R >>";
  s.AddStream(20, "", "not a font program");
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // Object 99 does not exist: a descriptor reference that leads nowhere counts the same as no
  // descriptor, as in font 1.
  s.Add(2, "<< /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 99 0 R >>");
  s.Add(3, std::string("<< /Subtype /Type1 /BaseFont /Foo /Encoding << /Differences [65 /A] >> ") +
               embedded + " >>");
  s.Add(4, std::string("<< /Subtype /Type1 /BaseFont /Foo /Encoding /StandardEncoding ") +
               embedded + " >>");
  s.Add(5, std::string("<< /Subtype /Type1 /BaseFont /Foo ") + embedded + " >>");
  // The encoding passes and the descriptor is an empty dictionary, so what is missing first is the
  // CharSet. Font 7 has one, but two names do not cover what a WinAnsi font uses.
  s.Add(6,
        "<< /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding /ToUnicode 20 0 R "
        "/FontDescriptor << >> >>");
  s.Add(7,
        "<< /Subtype /Type1 /BaseFont /Foo /Encoding /WinAnsiEncoding /FontDescriptor << /CharSet "
        "(/A/B) >> >>");
  // Fonts 8 and 9 are no Type1 fonts and have no descriptor either, yet they report a missing
  // program rather than a missing dictionary: the base check does not ask for the descriptor.
  s.Add(8, "<< /Subtype /TrueType /BaseFont /NoSuchFont /Encoding /WinAnsiEncoding >>");
  s.Add(9,
        "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /Encoding << "
        "/Differences [] >> >>");
  struct Case {
    int32_t font;
    int32_t problem;
  } cases[] = {
      {1, CPDFFont::kProblemNotADict},
      {2, CPDFFont::kProblemNotADict},
      {3, CPDFFont::kProblemTextNotExtractable},
      {4, CPDFFont::kProblemTextNotExtractable},
      {5, CPDFFont::kProblemTextNotExtractable},
      {6, CPDFFont::kProblemCharSet},
      {7, CPDFFont::kProblemCharSet},
      {8, CPDFFont::kProblemNotEmbedded},
      {9, CPDFFont::kProblemNotEmbedded},
  };
  for (const Case& c : cases) {
    CPDFFont* f = s.Font(c.font);
    ASSERT_NE(f, nullptr) << c.font;
    EXPECT_EQ(f->CheckConformance(), c.problem) << c.font;
  }
  // Once the CharSet is rewritten the next problem shows: the program is not embedded.
  EXPECT_EQ(s.Font(6)->FixConformance(CPDFFont::kProblemCharSet), 1);
  EXPECT_EQ(s.Font(6)->CheckConformance(), CPDFFont::kProblemNotEmbedded);
}

// Two fonts share one program: font 1 has a complete CharSet and passes, font 2 lacks one name, is
// repaired, and is then read back from the store to see what the repair wrote.
TEST(SimpleFontSave, CharSetOfAnEmbeddedProgramIsCheckedAndRewritten) {
  const std::string program = ProgramText(kNimbusRoman);
  if (program.empty()) GTEST_SKIP() << "URW base-35 fonts missing";
  const std::set<std::string> names = WinAnsiFontNames(program);
  // Guards the test itself: if the names could not be gathered, the CharSets below would be nearly
  // empty and prove little.
  ASSERT_GT(names.size(), 200u);
  std::set<std::string> short1 = names;
  // One missing name is enough to make the CharSet wrong.
  short1.erase("Aacute");
  FontStore s;
  s.AddStream(20, "", program);
  // Gives the dictionary text for a font with the given CharSet. Font 1 and the font made again at
  // the end both come from it, so they differ in nothing but that string.
  auto font = [](const std::string& charSet) {
    return "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /Encoding "
           "/WinAnsiEncoding "
           "/FontDescriptor << /Type /FontDescriptor /FontFile 20 0 R /CharSet (" +
           charSet + ") >> >>";
  };
  s.Add(1, font(CharSetText(names)));
  s.Add(2,
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /Encoding /WinAnsiEncoding "
        "/FontDescriptor 3 0 R >>");
  // The descriptor of font 2 is an object of its own, which lets the test see that the repair
  // moves it into the font dictionary.
  s.Add(3, "<< /Type /FontDescriptor /FontFile 20 0 R /CharSet (" + CharSetText(short1) + ") >>");
  CPDFParser& store = s.Store();
  EXPECT_EQ(s.Font(1)->CheckConformance(), 0);
  CPDFFont* f = s.Font(2);
  ASSERT_NE(f->descriptor.embeddedFace, nullptr);
  EXPECT_EQ(f->CheckConformance(), CPDFFont::kProblemCharSet);
  // A repair is asked for by its problem code. One that this font cannot make returns 0 and
  // changes nothing, so the next check still reports the CharSet.
  EXPECT_EQ(f->FixConformance(CPDFFont::kProblemNotEmbedded), 0);
  EXPECT_EQ(f->CheckConformance(), CPDFFont::kProblemCharSet);
  EXPECT_EQ(f->FixConformance(CPDFFont::kProblemCharSet), 1);
  EXPECT_TRUE(f->flags & CPDFFontType1::kFlagCharSetWritten);
  EXPECT_EQ(f->CheckConformance(), 0);
  // The stored font holds the descriptor directly, its CharSet naming every used glyph once, and
  // a font made again from it passes without the flag.
  CPDFObj stored;
  store.FetchObject(stored, CPDFRef{2, 0});
  ASSERT_EQ(stored.tag, PDFOBJ_DICT);
  const CPDFObj* fd = stored.dict->Find("FontDescriptor");
  ASSERT_EQ(fd->tag, PDFOBJ_DICT);
  // The descriptor now sits inside the font, but the program stays a reference to the same stream
  // 20 and is not duplicated.
  EXPECT_EQ(fd->dict->Find("FontFile")->ref.num, 20);
  EXPECT_EQ(CharSetNames(fd->dict->Find("CharSet")), names);
  // This refers to bytes held by the stored object, which must stay alive until the new font's
  // text is built from them.
  const CKLBytes& written = fd->dict->Find("CharSet")->str;
  CPDFFont* again =
      s.Direct(font(std::string(written.AsText(), static_cast<size_t>(written.length))));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->CheckConformance(), 0);
  ReleaseFontRef(again);
}

// The copy of a font into another document: values resolved (nested references too), the
// descriptor without Style and FD, the program and the ToUnicode map as new compressed streams;
// the copy decodes, measures and draws as the original.
TEST(SimpleFontSave, CopyIntoAnotherDocument) {
  const std::string program = ProgramText(kNimbusRoman);
  if (program.empty()) GTEST_SKIP() << "URW base-35 fonts missing";
  // Maps code 0x41 to U+263A, a character no encoding would give for A, so reading it from the
  // copy proves that the copied map is in use.
  const std::string map =
      "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <41> <263A> endbfchar";
  FontStore s;
  // Widths, Encoding, descriptor and map are all references, and objects 2 and 5 hold further ones
  // (FontBBox, Differences), so copying only the first level would leave numbers that mean nothing
  // in the target.
  s.Add(1,
        "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 65 /LastChar 67 "
        "/Widths 4 0 R "
        "/Encoding 5 0 R /FontDescriptor 2 0 R /ToUnicode 7 0 R >>");
  s.Add(2,
        "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox 8 0 R "
        "/MissingWidth 250 "
        "/Style << /Panose <0105> >> /FD << /X 9 0 R >> /FontFile 3 0 R >>");
  s.AddStream(3, "/Length1 " + std::to_string(program.size()) + " /Length2 0 /Length3 0", program);
  s.Add(4, "[500 600 700]");
  s.Add(5, "<< /BaseEncoding /WinAnsiEncoding /Differences 6 0 R >>");
  s.Add(6, "[66 /Beta]");
  // The map is stored as hex, with ">" as the end-of-data mark of that filter. The copy is
  // expected in FlateDecode, so the source filter has to be undone rather than carried over.
  s.AddStream(7, "/Filter /ASCIIHexDecode",
              kltest::Hex(reinterpret_cast<const uint8_t*>(map.data()), map.size()) + ">");
  s.Add(8, "[0 -200 1000 900]");
  s.Add(9, "<< >>");
  CPDFFont* original = s.Font(1);
  ASSERT_NE(original, nullptr);

  kltest::MemStore targetFile;
  CPDFParser& target = targetFile.Open();
  target.SetResEnv(kltest::ProcessResEnv());
  CPDFFont* copy = original->CopyToDocument(&target);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->kind, CPDFFont::kType1);
  EXPECT_EQ(copy->owner, &target);
  EXPECT_EQ(target.FindFont(copy->objNum), copy);  // a second reference
  // Gives back the reference that FindFont added. The one from CopyToDocument keeps the pointer
  // valid until the release at the end of the test.
  ReleaseFontRef(copy);

  CPDFObj d;
  target.FetchObject(d, copy->objRef);
  ASSERT_EQ(d.tag, PDFOBJ_DICT);
  // The source had the reference 4 0 R here; the copy has the array itself.
  EXPECT_EQ(d.dict->Find("Widths")->tag, PDFOBJ_ARRAY);
  const CPDFObj* encoding = d.dict->Find("Encoding");
  ASSERT_EQ(encoding->tag, PDFOBJ_DICT);
  EXPECT_EQ(encoding->dict->Find("Differences")->tag, PDFOBJ_ARRAY);
  const CPDFObj* fd = d.dict->Find("FontDescriptor");
  ASSERT_EQ(fd->tag, PDFOBJ_DICT);
  EXPECT_EQ(fd->dict->Find("Style"), nullptr);
  EXPECT_EQ(fd->dict->Find("FD"), nullptr);
  EXPECT_EQ(fd->dict->Find("FontBBox")->tag, PDFOBJ_ARRAY);
  // Streams cannot sit inside a dictionary, so these two entries must still be references, now to
  // objects of the target. Their decoded bytes are compared, since the compressed form is free to
  // differ.
  struct StreamCase {
    const CPDFObj* ref;
    std::string decoded;
  } streams[] = {{fd->dict->Find("FontFile"), program}, {d.dict->Find("ToUnicode"), map}};
  for (const StreamCase& c : streams) {
    ASSERT_NE(c.ref, nullptr);
    ASSERT_EQ(c.ref->tag, PDFOBJ_REF);
    CPDFObj stream;
    target.FetchObject(stream, c.ref->ref);
    ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
    const CPDFDict& sd = stream.stream->dict;
    EXPECT_TRUE(sd.Find("Filter")->IsName("FlateDecode"));
    EXPECT_EQ(kltest::DecodedStream(target, stream), c.decoded);
  }
  CPDFObj programCopy;
  target.FetchObject(programCopy, fd->dict->Find("FontFile")->ref);
  EXPECT_EQ(programCopy.stream->dict.Find("Length1")->Int32(),
            static_cast<int32_t>(program.size()));

  // The code tables and the embedded face compared below are filled by loading, so this has to
  // come first.
  copy->EnsureLoaded();
  ASSERT_NE(copy->descriptor.embeddedFace, nullptr);
  auto* a = static_cast<CPDFFontType1*>(original);
  auto* b = static_cast<CPDFFontType1*>(copy);
  // Codes 65 to 67 take 500, 600 and 700 from Widths and the others MissingWidth 250, so the loop
  // covers both sources of widths as well as glyphs and text.
  for (uint32_t code = 0; code < 256; ++code) {
    EXPECT_EQ(WidthOf(a, code).w0, WidthOf(b, code).w0) << code;
    EXPECT_EQ(a->codeToGlyph[code], b->codeToGlyph[code]) << code;
    const std::string byte(1, static_cast<char>(code));
    EXPECT_EQ(Decode(a, byte).units, Decode(b, byte).units) << code;
  }
  EXPECT_EQ(Decode(b, "A").units, u"\u263A");
  // Code 66 is not in the ToUnicode map; its Beta comes from the Differences array, two references
  // deep in the source.
  EXPECT_EQ(b->codeToUnicode[66], 0x392);
  ReleaseFontRef(copy);
}

// Values and streams that cannot be had are left out of the copy, never read through.
TEST(SimpleFontSave, CopyLeavesOutWhatCannotBeHad) {
  FontStore s;
  // None of the objects 90 to 93 exists, so all four entries drop out of the copy.
  s.Add(1,
        "<< /Subtype /Type1 /BaseFont /Helvetica /Widths 90 0 R /Encoding 91 0 R /ToUnicode 92 0 R "
        "/FontDescriptor 93 0 R >>");
  // Object 4 is a dictionary, not a stream, and is still copied as a plain value, so ToUnicode
  // stays. In the descriptor, stream 5 has an unknown filter, 94 does not exist and 6 is a string,
  // which leaves Flags alone.
  s.Add(2,
        "<< /Subtype /TrueType /BaseFont /Arial /ToUnicode 4 0 R /FontDescriptor << /Flags 32 "
        "/FontFile2 5 0 R /FontFile3 94 0 R /CIDSet 6 0 R /Metadata 5 0 R >> >>");
  // A ToUnicode given by name is kept, while a descriptor that turns out to be an array is
  // dropped.
  s.Add(3,
        "<< /Subtype /TrueType /BaseFont /Arial /ToUnicode /Identity-H /FontDescriptor 7 0 R >>");
  s.Add(4, "<< /Not /AStream >>");
  s.AddStream(5, "/Filter /NoSuchFilter", "data");
  s.Add(6, "(not a stream)");
  s.Add(7, "[1 2 3]");
  kltest::MemStore targetFile;
  CPDFParser& target = targetFile.Open();
  struct Case {
    int32_t font;
    // The keys are expected in alphabetical order, not in the order written above: Subtype comes
    // first in every source font but after BaseFont here.
    std::string keys;  // of the copy, and of its descriptor after "|"
  } cases[] = {
      {1, "BaseFont Subtype"},
      {2, "BaseFont FontDescriptor Subtype ToUnicode|Flags"},
      {3, "BaseFont Subtype ToUnicode"},
  };
  for (const Case& c : cases) {
    CPDFFont* copy = s.Font(c.font)->CopyToDocument(&target);
    ASSERT_NE(copy, nullptr) << c.font;
    CPDFObj d;
    target.FetchObject(d, copy->objRef);
    ASSERT_EQ(d.tag, PDFOBJ_DICT);
    std::string keys;
    for (int32_t i = 0; i < d.dict->count; ++i)
      keys += std::string(keys.empty() ? "" : " ") + d.dict->KeyAt(i);
    if (const CPDFObj* fd = d.dict->Find("FontDescriptor")) {
      keys += "|";
      for (int32_t i = 0; i < fd->dict->count; ++i)
        keys += std::string(i ? " " : "") + fd->dict->KeyAt(i);
    }
    EXPECT_EQ(keys, c.keys) << c.font;
    // The stripped copy must also load without the entries it lost.
    copy->EnsureLoaded();
    ReleaseFontRef(copy);
  }
}

// A copied stream holds at most kFontCopyByteLimit decoded bytes.
TEST(SimpleFontSave, CopiedStreamsStopAtTheByteLimit) {
  // A run of one byte packs very small, so the source stream is short while its decoded size
  // passes the limit by 100000 bytes.
  const std::vector<uint8_t> packed =
      kltest::Deflate(std::vector<uint8_t>(kFontCopyByteLimit + 100000, 'x'), 1);
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Foo /ToUnicode 2 0 R >>");
  s.AddStream(2, "/Filter /FlateDecode", std::string(packed.begin(), packed.end()));
  kltest::MemStore targetFile;
  CPDFParser& target = targetFile.Open();
  CPDFFont* copy = s.Font(1)->CopyToDocument(&target);
  ASSERT_NE(copy, nullptr);
  CPDFObj d, map;
  target.FetchObject(d, copy->objRef);
  target.FetchObject(map, d.dict->Find("ToUnicode")->ref);
  // Data past the limit is cut off and the map is kept, not refused: the copy decodes to exactly
  // the limit.
  EXPECT_EQ(kltest::DecodedStream(target, map).size(), static_cast<size_t>(kFontCopyByteLimit));
  ReleaseFontRef(copy);
}

// WriteText gets no length, so the text ends at its first zero unit. An empty result means that
// nothing was written, which the tests use to tell that no face serves the font.
std::string Written(CPDFFont* f, const std::u16string& text, int32_t singleLine) {
  CKLStreamMem out;
  f->WriteText(text.c_str(), singleLine, &out);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

// The bytes of every "<hex> Tj" in the text operators.
std::string ShownBytes(const std::string& ops) {
  std::string bytes;
  // Joins the strings in order, so "<48> Tj <E9> Tj" gives the bytes 48 E9. The search goes on
  // from the closing bracket, and an unclosed string ends it.
  for (size_t at = ops.find('<'); at != std::string::npos; at = ops.find('<', at)) {
    const size_t end = ops.find('>', at);
    if (end == std::string::npos) break;
    const std::vector<uint8_t> b = kltest::FromHex(ops.substr(at + 1, end - at - 1));
    bytes.append(b.begin(), b.end());
    at = end;
  }
  return bytes;
}

TEST(SimpleFontSave, Type1NewTextIsWrittenInTheFontsOwnCodes) {
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // H and eacute get the codes 250 and 251 here in addition to their WinAnsi codes 0x48 and 0xE9,
  // so the writer has two codes to choose from for each.
  s.Add(2,
        "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
        "/Differences [250 /H /eacute] >> >>");
  auto* f = static_cast<CPDFFontType1*>(s.Font(1));
  ASSERT_NE(f, nullptr);
  const std::string hello = Written(f, u"H\u00e9llo", 1);
  if (hello.empty()) GTEST_SKIP() << "no installed font serves Helvetica";
  EXPECT_EQ(f->shapeFont.open, 1u);
  EXPECT_EQ(hello, "<48E96C6C6F> Tj\r\n");
  // The Euro sign is U+20AC but WinAnsi code 0x80, so a writer that took characters for codes
  // would fail on it.
  const std::u16string text = u"Caf\u00e9 \u00bbcr\u00e8me\u00ab, 100 \u20ac";
  for (int32_t font : {1, 2}) {
    CPDFFont* g = s.Font(font);
    const std::string ops = Written(g, text, 1);
    EXPECT_NE(ops.find("> Tj\r\n"), std::string::npos);
    std::u16string decoded;
    // The bytes are decoded one at a time through the font itself, so the test does not depend on
    // which of two codes was written or on how many strings the text was split into.
    for (char c : ShownBytes(ops)) decoded += Decode(g, std::string(1, c)).units;
    EXPECT_EQ(decoded, text) << font;
  }
  // Of two codes for one character the higher is written.
  EXPECT_EQ(Written(s.Font(2), u"H\u00e9", 1), "<FAFB> Tj\r\n");
  EXPECT_EQ(Written(f, u"", 1), "");
  CKLStreamMem out;
  f->WriteText(nullptr, 1, &out);
  EXPECT_EQ(out.size, 0);
  // Without the installed fonts nothing serves the font.
  CPDFFontType1 alone;
  alone.baseFont = strdup("Helvetica");
  // No dictionary stands behind this font, so it is marked as loaded by hand.
  alone.flags |= CPDFFont::kFlagLoaded;
  EXPECT_EQ(Written(&alone, u"abc", 1), "");
  alone.SetStyleFlags(2);
  // Adding keeps the flags already set: 2 and then 1 give 3.
  alone.AddStyleFlags(1);
  EXPECT_EQ(alone.shapeFont.styleFlags, 3u);
}

// A program of the file's own that no installed face serves (a compact font under a name nothing
// installed has) writes new text in its codes, unshaped, a line each. A character whose code
// names a glyph the program lacks (B: the program holds A, tests/fixtures/make_named_glyphs_cff.py)
// has no code, so that other fonts show it.
TEST(SimpleFontSave, EmbeddedType1ProgramWritesItsOwnCodes) {
  // The fixture belongs to the tests, so its absence is a failure and not a reason to skip, unlike
  // the installed fonts above.
  const auto cff = kltest::ReadFile(kltest::FixturePath("named_glyphs.cff"));
  ASSERT_TRUE(cff.has_value());
  FontStore s;
  s.Add(1, "<< /Subtype /Type1 /BaseFont /KelvoNamed-Regular /Encoding /WinAnsiEncoding "
           "/FontDescriptor << /Flags 32 /FontFile3 2 0 R >> >>");
  s.AddStream(2, "/Subtype /Type1C", std::string(cff->begin(), cff->end()));
  auto* f = static_cast<CPDFFontType1*>(s.Font(1));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->UnicodeToCode('A'), 0x41u);
  // 0 is the answer for a character without a code, although WinAnsi itself has B at 0x42.
  EXPECT_EQ(f->UnicodeToCode('B'), 0u);
  // With singleLine at 0 the line feed starts a new line: A is written as 41, B is dropped, T*
  // moves down, and the second A follows.
  EXPECT_EQ(Written(f, u"AB\nA", 0), "<41> Tj\r\nT*\r\n<41> Tj\r\n");
  EXPECT_EQ(f->shapeFont.open, 0u);
}

}  // namespace
