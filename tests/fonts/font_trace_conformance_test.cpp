// Per character, what our simple fonts decode and measure next to `mutool trace`: the Unicode
// text, the glyph name and the advance (within 0.001 em) of every glyph of standard, embedded and
// Differences-encoded Type 1 fonts, TrueType fonts (WinAnsi, MacRoman, symbolic) and a Type3
// font. And `pdffonts` over the corpus: the name, type and embedding of every font we load.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content/page.h"
#include "content/resources.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/cmap.h"
#include "fonts/cmap_store.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/font_truetype.h"
#include "fonts/font_type0.h"
#include "fonts/font_type1.h"
#include "fonts/std_fonts.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace {

// Writes the bytes as a PDF hex string, high digit first, so "AB" becomes <4142>. Parentheses and
// bytes above 0x7F in the test strings then need no escaping in the content stream. The loop
// variable is unsigned because a negative char would index outside the digit table.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// One glyph as mutool trace reports it.
struct TraceGlyph {
  // May hold several code points for one glyph; the character test compares the first and treats
  // an empty string as 0.
  std::u32string unicode;
  std::string glyph;
  double adv = 0;
  double x = 0;  // the glyph's origin in user space
  double y = 0;
};

// Finds an attribute by plain text search and returns what stands between its quotes, still
// escaped. The leading space in the key stops "x" from matching the end of a longer attribute
// name. A missing attribute gives an empty string, which atof later turns into 0.
std::string Attribute(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return line.substr(from, line.find('"', from) - from);
}

// XML text with its escapes, as code points.
std::u32string Unescape(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      const size_t end = s.find(';', i);
      const std::string entity = s.substr(i + 1, end - i - 1);
      // The entity is held without its & and ;. Hexadecimal references must be tried before
      // decimal ones because both start with '#': "#x41" is read from its third character in base
      // 16, "#65" from its second in base 10, and both give U+0041.
      if (entity == "lt") out += U'<';
      else if (entity == "gt") out += U'>';
      else if (entity == "amp") out += U'&';
      else if (entity == "quot") out += U'"';
      else if (entity == "apos") out += U'\'';
      else if (entity.size() > 2 && entity[1] == 'x') out += static_cast<char32_t>(std::strtoul(entity.c_str() + 2, nullptr, 16));
      else if (entity.size() > 1 && entity[0] == '#') out += static_cast<char32_t>(std::strtoul(entity.c_str() + 1, nullptr, 10));
      // Moves past the semicolon even when the entity was not recognised, so an unknown entity
      // adds nothing to the result.
      i = end + 1;
      continue;
    }
    // UTF-8
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence, and its remaining low bits start the value:
    // the mask is 0x1F for two bytes, 0x0F for three and 0x07 for four. For C3 A9, C3 leaves 3,
    // then 3 << 6 | 0x29 gives U+00E9.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : c & (0x3F >> (n - 1));
    // The second condition stops a sequence cut off by the end of the text from reading past it.
    for (int k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += v;
    i += n;
  }
  return out;
}

// Runs mutool on page 1 and picks the glyph elements out of its output by text search, in drawing
// order. When the tool fails the list is empty, which the callers notice as a difference in glyph
// count.
std::vector<TraceGlyph> Trace(const std::string& path) {
  std::vector<TraceGlyph> glyphs;
  const kltest::ToolResult r = kltest::RunPeer({"mutool", "trace", path, "1"});
  if (r.exitCode != 0) return glyphs;
  size_t at = 0;
  // The space in "<g " keeps other elements whose names begin with g from matching.
  while ((at = r.out.find("<g ", at)) != std::string::npos) {
    // Cutting the text at the end of this element keeps Attribute from finding a value that
    // belongs to the next glyph.
    const std::string line = r.out.substr(at, r.out.find("/>", at) - at);
    glyphs.push_back({Unescape(Attribute(line, "unicode")), Attribute(line, "glyph"), std::atof(Attribute(line, "adv").c_str()),
                      std::atof(Attribute(line, "x").c_str()), std::atof(Attribute(line, "y").c_str())});
    at += 3;
  }
  return glyphs;
}

// What we decode for one code of a string shown with font `name`.
struct OurGlyph {
  uint32_t character;  // the character value the glyph is drawn for
  std::u16string units;
  std::string glyph;  // the glyph's name in the face, when it has names
  double adv;
};

// Gives an empty name where there is nothing to compare: no face, a face without glyph names, a
// font that is neither Type 1 nor TrueType, or a code that maps to glyph 0. Codes above 255 are
// turned away before they can index the per-byte glyph tables.
std::string GlyphName(CPDFFont* font, uint32_t code) {
  if (!font->face || !font->face->ftFace || !FT_HAS_GLYPH_NAMES(font->face->ftFace) || code > 255) return {};
  uint16_t glyph = 0;
  // The kind decides which class the font is cast to; for other kinds the glyph stays 0 and the
  // name comes back empty.
  if (font->kind == CPDFFont::kType1) glyph = static_cast<CPDFFontType1*>(font)->codeToGlyph[code];
  if (font->kind == CPDFFont::kTrueType) glyph = static_cast<CPDFFontTrueType*>(font)->codeToGlyph[code];
  char name[128] = {};
  if (glyph == 0 || FT_Get_Glyph_Name(font->face->ftFace, glyph, name, sizeof name) != 0) return {};
  return name;
}

struct Line {
  std::string font;   // resource name
  std::string bytes;  // the string shown
};

// Opens the one-page document and hands each line to `each` with the font its resource name
// gives, loaded; lines whose font is missing are skipped.
template <class LineT, class Each>
void ForEachLineFont(const std::string& pdf, const std::vector<LineT>& lines, Each each) {
  // The stream covers the caller's bytes, and it is declared before the document so that it is
  // destroyed after it.
  CKLStreamMemFix source(const_cast<char*>(pdf.data()), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  // A document that does not open or has no catalog ends the function without a call to `each`.
  // The caller then returns no glyphs, and the size check in the test reports it.
  if (doc.Open(&source, nullptr, 0) != CPDFDoc::KLERR_OK || doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK)
    return;
  CPDFPage* page = doc.GetPage(0);
  // The callbacks run between this lock and the unlock at the end, while the page's resources are
  // in use.
  if (!page || !page->LockContent(nullptr)) return;
  for (const LineT& line : lines) {
    CPDFResEntry<CPDFFont>* entry = page->resources->FindFont(line.font.c_str());
    if (CPDFFont* font = entry ? entry->object : nullptr) {
      // Loading comes before the callback because the callbacks read the face, the glyph tables
      // and the widths.
      font->EnsureLoaded();
      each(line, font);
    }
  }
  page->UnlockContent();
}

// Decodes the string as text showing does and hands each character's code, Unicode and widths
// to `each`.
template <class Each>
void ForEachCharacter(CPDFFont* font, const std::string& bytes, Each each) {
  // Walks the string by the number of bytes each decode consumed, since code length varies within
  // a string: the GBK fixture mixes one-byte letters with two-byte characters. The loop relies on
  // each decode consuming at least one byte. For composite fonts the value passed on as the code
  // is used as a CID by the callback.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  int64_t remaining = static_cast<int64_t>(bytes.size());
  while (remaining > 0) {
    int32_t consumed = 0, count = 0;
    uint32_t character = 0;
    char16_t units[4];
    const uint32_t code = font->DecodeCharProc(font, p, remaining, &consumed, &character, units, &count);
    CPDFGlyphWidth w{};
    font->CharWidthProc(font, code, &w);
    each(code, character, std::u16string(units, units + count), w);
    p += consumed;
    remaining -= consumed;
  }
}

// Collects our glyphs in the order of the lines and of the characters within them. The test writes
// its content stream in the same order, so index i here and index i in the trace mean the same
// glyph.
std::vector<OurGlyph> Ours(const std::string& pdf, const std::vector<Line>& lines) {
  std::vector<OurGlyph> out;
  ForEachLineFont(pdf, lines, [&](const Line& line, CPDFFont* font) {
    ForEachCharacter(font, line.bytes, [&](uint32_t code, uint32_t character, const std::u16string& text, const CPDFGlyphWidth& w) {
      // 67108864 is 2 to the 26th, the scale of the fixed-point widths: a raw w0 of 33554432 is
      // 0.5 em.
      out.push_back({character, text, GlyphName(font, code), static_cast<double>(static_cast<int64_t>(w.w0)) / 67108864.0});
    });
  });
  return out;
}

// The Widths array of codes first..last from the program's own advances (mutool reports those),
// the glyph of each code chosen by `glyphOf`; codes without a glyph get 250.
template <class GlyphOf>
std::string ProgramWidths(const std::vector<uint8_t>& program, int first, int last, GlyphOf glyphOf) {
  // Builds the array in a FreeType library of its own. If the library or the face cannot be
  // opened, the result is the empty array "[]".
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::string w = "[";
  if (FT_Init_FreeType(&lib) == 0 &&
      FT_New_Memory_Face(lib, program.data(), static_cast<FT_Long>(program.size()), 0, &face) == 0) {
    // Writes exactly one number per code, glyph or not, because position in a Widths array stands
    // for the code: entry i belongs to code first + i, and a skipped code would shift the widths
    // after it.
    for (int c = first; c <= last; ++c) {
      const FT_UInt g = glyphOf(face, c);
      FT_Fixed adv = 0;
      if (g && FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &adv) == 0) {
        // Without scaling the advance is in font units, so it is brought to thousandths of an em:
        // 1139 units in a face of 2048 per em become 556.
        w += std::to_string(std::lround(adv * 1000.0 / face->units_per_EM)) + " ";
      } else {
        w += "250 ";
      }
    }
    FT_Done_Face(face);
  }
  // The library goes after its face, and is released even when only the face failed to open.
  if (lib) FT_Done_FreeType(lib);
  return w + "]";
}

// The glyph of a code through a name table and the face's Unicode charmap, or by name.
auto ByName(const char* const* table) {
  // The lambda keeps just the pointer, so the table must outlive it and have an entry for the
  // highest code asked for. A null entry means the code has no glyph, and ProgramWidths then
  // writes 250.
  return [table](FT_Face face, int c) -> FT_UInt {
    const char* name = table[c];
    if (!name) return 0;
    // The name is first turned into a Unicode value and looked up in the charmap. Index 0 means
    // not found, and then the name itself is looked up in the face, which also covers faces
    // without a Unicode charmap.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0)
      if (FT_UInt g = FT_Get_Char_Index(face, GlyphNameToUnicode(name))) return g;
    return FT_Get_Name_Index(face, name);
  };
}

struct Fixture {
  std::string name;
  std::string fonts;  // the Font resource dictionary's entries
  // The position fixes the number: objects[0] is 5 0 R, objects[1] is 6 0 R. The references in
  // `fonts` and inside the objects are written by hand to match, so inserting an object means
  // renumbering those after it.
  std::vector<std::string> objects;  // objects from number 5 on
  std::vector<Line> lines;
  // Off for the standard fonts, which carry no program in the document, and for Type3, whose
  // glyphs are content streams rather than glyphs of a face.
  bool compareGlyphNames = true;
};

// Builds the cases in memory. The two embedded-font cases depend on installed font files and are
// left out when their file is missing; the standard and Type3 cases are built regardless.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;
  const std::string ascii = "Hello, World! 0123 {[()]} ~";
  f.push_back({"standard Type1", "/H 5 0 R /T 6 0 R /S 7 0 R /Z 8 0 R",
               {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /MacRomanEncoding >>",
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /Alpha /Beta 97 /fi /fl /Euro] >> >>"},
               {{"H", ascii + "\x80\x93\x94\xE9\xFC\xA9\xAE"}, {"T", ascii + "\xAE\xAF\xB1\xC1\xE1"},
                {"S", ascii + "\x8A\xA5\xD0\xD5"}, {"Z", "ABCabcd"}},
               false});
  const auto ttf = kltest::ReadFile("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  const auto t1 = kltest::ReadFile("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1");
  if (ttf) {
    const std::string program = kltest::StreamObject("/Length1 " + std::to_string(ttf->size()), std::string(ttf->begin(), ttf->end()));
    // Objects 5 to 7 are the fonts, 8 the nonsymbolic descriptor (Flags 32), 9 the program and 10
    // the symbolic descriptor (Flags 4). Both descriptors point at the same program, so the three
    // fonts differ in how codes reach glyphs and in the widths computed along that way.
    f.push_back({"embedded TrueType", "/W 5 0 R /M 6 0 R /Y 7 0 R",
                 {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 32 /LastChar 255 /Widths " +
                      ProgramWidths(*ttf, 32, 255, ByName(g_KLWinAnsiEncoding)) + " /Encoding /WinAnsiEncoding /FontDescriptor 8 0 R >>",
                  "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 32 /LastChar 255 /Widths " +
                      ProgramWidths(*ttf, 32, 255, ByName(g_KLMacRomanEncoding)) + " /Encoding /MacRomanEncoding /FontDescriptor 8 0 R >>",
                  "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 32 /LastChar 255 /Widths " +
                      ProgramWidths(*ttf, 32, 255,
                                    [](FT_Face face, int c) -> FT_UInt {
                                      // The symbolic font has no Encoding, so its widths are
                                      // computed by taking the code straight through the face's
                                      // Mac charmap, without glyph names.
                                      return FT_Select_Charmap(face, FT_ENCODING_APPLE_ROMAN) == 0 ? FT_Get_Char_Index(face, c) : 0;
                                    }) +
                      " /FontDescriptor 10 0 R >>",
                  "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /FontBBox [0 -212 1000 905] "
                  "/ItalicAngle 0 /Ascent 905 /Descent -212 /StemV 80 /FontFile2 9 0 R >>",
                  program,
                  "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 4 /FontBBox [0 -212 1000 905] "
                  "/ItalicAngle 0 /Ascent 905 /Descent -212 /StemV 80 /FontFile2 9 0 R >>"},
                 {{"W", ascii + "\x80\x85\x93\xE9\xFC\xA9"}, {"M", ascii + "\x80\x8A\xA5\xD0\xD5"}, {"Y", "Hello,World!0123{[()]}~"}}});  // its Mac charmap maps the space to a no-break space glyph, named as such
  }
  if (t1) {
    // Mirrors the Differences array of the first font below as a table for ByName: a number there
    // starts a run, so "65 /Z /Y /fi" sets codes 65, 66 and 67. The two must be changed together.
    // Codes 4 to 31 stay null and get the width 250.
    static const char* differences[256] = {};
    differences[1] = "Alpha";
    differences[2] = "Beta";
    differences[3] = "Gamma";
    for (int c = 32; c < 256; ++c) differences[c] = g_KLStandardEncoding[c];
    // These three replace what the loop has just copied from the standard encoding, so they must
    // come after it.
    differences[65] = "Z";
    differences[66] = "Y";
    differences[67] = "fi";
    // Objects 5 and 6 are the fonts, 7 their common descriptor and 8 the program. The string for P
    // is joined from two parts because in one literal the letters ABCD would be read as further
    // digits of the hex escape before them.
    f.push_back({"embedded Type1", "/P 5 0 R /Q 6 0 R",
                 {"<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 1 /LastChar 255 /Widths " +
                      ProgramWidths(*t1, 1, 255, ByName(differences)) + " /Encoding << /Differences [1 /Alpha /Beta /Gamma 65 /Z /Y /fi] >> /FontDescriptor 7 0 R >>",
                  "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 32 /LastChar 255 /Widths " +
                      ProgramWidths(*t1, 32, 255, ByName(g_KLStandardEncoding)) + " /FontDescriptor 7 0 R >>",
                  "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /Ascent 0.9 /Descent -0.2 "
                  "/FontBBox [0 -200 1000 900] /ItalicAngle 0 /StemV 80 /FontFile 8 0 R >>",
                  kltest::StreamObject("/Length1 " + std::to_string(t1->size()) + " /Length2 0 /Length3 0", std::string(t1->begin(), t1->end()))},
                 {{"P", std::string("\x01\x02\x03") + "ABCD abc"}, {"Q", ascii + "\xAE\xE1"}}});
  }
  // Type3 widths are in glyph space and go through the FontMatrix: 1100 times 0.0005 is 0.55 em
  // for code 65, and 500 is 0.25 em for code 70. Codes 67 to 69 have zero widths and are not
  // shown.
  f.push_back({"Type3", "/F 5 0 R",
               {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.0005 0 0 0.0005 0 0] "
                "/CharProcs << /a 6 0 R /b 6 0 R /space 6 0 R >> /Encoding << /Differences [65 /a /b 70 /space] >> "
                "/FirstChar 65 /LastChar 70 /Widths [1100 900 0 0 0 500] >>",
                kltest::StreamObject("", "1000 0 d0 0 0 1000 1000 re f")},
               {{"F", "ABFBA"}},
               false});
  return f;
}

std::string Describe(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += "U+" + std::to_string(static_cast<int>(c)) + " ";
  return out;
}

// For each fixture, writes a page with one text line per string, has mutool trace it and our code
// decode it from the same bytes, and compares the two glyph lists index by index.
TEST(FontTraceConformance, CharactersAgreeWithMutoolTrace) {
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "mutool missing";
  for (const Fixture& fx : Fixtures()) {
    std::string content;
    // Baselines start 20 points below the top of the 200-point page and go down by 15, so four
    // lines stand at 180, 165, 150 and 135.
    int y = 180;
    for (const Line& line : fx.lines) {
      content += "BT /" + line.font + " 10 Tf 10 " + std::to_string(y) + " Td " + Hex(line.bytes) + " Tj ET\n";
      y -= 15;
    }
    const std::string pdf = kltest::ContentPagePdf(300, 200, content, "/Font << " + fx.fonts + " >>", fx.objects);
    const std::string path = kltest::TempDir() + "/trace.pdf";
    ASSERT_TRUE(kltest::WriteFile(path, pdf));
    const std::vector<TraceGlyph> theirs = Trace(path);
    const std::vector<OurGlyph> ours = Ours(pdf, fx.lines);
    // Stops the test on a difference, since the loop below pairs glyphs by index and would
    // otherwise read past the shorter list.
    ASSERT_EQ(ours.size(), theirs.size()) << fx.name;
    for (size_t i = 0; i < ours.size(); ++i) {
      const std::u32string& u = theirs[i].unicode;
      ASSERT_FALSE(ours[i].units.empty());
      // The character value: the text units expand ligatures and dashes for extraction.
      EXPECT_EQ(static_cast<char32_t>(ours[i].character), u.empty() ? 0 : u[0])
          << fx.name << " glyph " << i << " " << theirs[i].glyph << " text " << Describe(ours[i].units);
      EXPECT_NEAR(ours[i].adv, theirs[i].adv, 0.001) << fx.name << " glyph " << i << " " << theirs[i].glyph;
      // mutool names glyphs of fonts without names by number; those and glyphs we draw as
      // .notdef are not compared.
      if (fx.compareGlyphNames && !ours[i].glyph.empty() && !theirs[i].glyph.empty() &&
          !std::isdigit(static_cast<unsigned char>(theirs[i].glyph[0]))) {
        EXPECT_EQ(ours[i].glyph, theirs[i].glyph) << fx.name << " glyph " << i;
      }
    }
  }
}

// --- Composite fonts ---

// One string of a composite-font fixture, shown at 10 points from (x, y).
struct CidLine {
  std::string font;
  std::string bytes;
  int x;
  int y;
  // Set for horizontal lines whose W array was computed from the embedded program; elsewhere W
  // holds chosen numbers or the text is vertical, and the advance is not compared.
  bool programAdvances;  // W holds the program's own advances: horizontal advances are compared
};

struct CidGlyph {
  uint32_t character;
  // Compared with mutool's glyph when mutool reports it by number.
  uint32_t gid;
  std::string glyph;  // the glyph's name, when the face has names
  double adv;         // w0
  double x;           // origin in user space
  double y;
  bool programAdvances;
};

// Decodes the lines and also follows the pen as text showing would, so that each glyph gets a
// position to compare. A line whose font did not load as a composite font adds no glyphs, which
// shows up as a difference in count.
std::vector<CidGlyph> OursCid(const std::string& pdf, const std::vector<CidLine>& lines) {
  std::vector<CidGlyph> out;
  ForEachLineFont(pdf, lines, [&](const CidLine& line, CPDFFont* font) {
    if (font->kind != CPDFFont::kType0) return;
    auto* t0 = static_cast<CPDFFontType0*>(font);
    // Decides both the glyph forms asked of the face and the axis along which the pen moves.
    const bool vertical = font->flags & CPDFFont::kFlagVertical;
    // As text showing sets the face up: vertical forms for vertical text.
    if (font->face) font->face->SetStyle(0, 0, vertical);
    double x = line.x, y = line.y;
    ForEachCharacter(font, line.bytes, [&](uint32_t cid, uint32_t character, const std::u16string&, const CPDFGlyphWidth& w) {
      const auto em = [](CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / 67108864.0; };
      // The glyph's origin is the pen less the vertical origin vector, scaled by the font size of
      // 10. With DW2 [800 -900] and the pen at y 190, the first glyph is placed at 190 - 8 = 182,
      // and the pen then moves to 190 - 9 = 181.
      CidGlyph g{character, t0->GlyphIndex(cid, character), {}, em(w.w0), x - em(w.vx) * 10, y - em(w.vy) * 10,
                 line.programAdvances};
      char name[128] = {};
      if (font->face && font->face->ftFace && FT_HAS_GLYPH_NAMES(font->face->ftFace) &&
          FT_Get_Glyph_Name(font->face->ftFace, g.gid, name, sizeof name) == 0)
        g.glyph = name;
      out.push_back(g);
      if (vertical) {
        // The vertical advance w1 is negative in the fixtures, so adding it moves the pen down.
        // The factor 10 here and above must equal the size in the content's Tf operator.
        y += em(w.w1) * 10;
      } else {
        x += em(w.w0) * 10;
      }
    });
  });
  return out;
}

struct CidFixture {
  std::string name;
  std::string fonts;                 // the Font resource dictionary's entries
  std::vector<std::string> objects;  // objects from number 5 on
  std::vector<CidLine> lines;
  // When false, glyph indexes and names are left out of the comparison, while text and positions
  // are still checked.
  bool sameFace;  // the fonts are embedded: glyphs are compared
};

// Packs values as two bytes each, high byte first, the form of the two-byte codes shown and of
// CIDToGIDMap streams: 0x3042 becomes 30 42. Bits above the sixteenth are dropped.
std::string Be16(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t v : values) {
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Advance of a glyph in thousandths of em.
long Advance(FT_Face face, FT_UInt gid) {
  // The same rounding as in ProgramWidths, but a glyph whose advance cannot be read gives 0.
  FT_Fixed adv = 0;
  return FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv) == 0 ? std::lround(adv * 1000.0 / face->units_per_EM) : 0;
}

// The caller owns the library and must keep it open during the call. Faces opened here are
// released before returning, since the fixtures hold copies of the font bytes and numbers taken
// from the faces.
std::vector<CidFixture> CidFixtures(FT_Library lib) {
  std::vector<CidFixture> f;
  const char* dejavuPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const char* ipaPath = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  const auto dejavu = kltest::ReadFile(dejavuPath);
  FT_Face face = nullptr;
  if (dejavu && FT_New_Face(lib, dejavuPath, 0, &face) == 0) {
    // Identity CIDs are the glyphs of the text; W holds their advances, ToUnicode their text.
    const std::u32string text = U"Hamburg \u00C4\u00D6 \u20AC fi";
    // Under an Identity encoding a code is its CID and, with an Identity map, also the glyph
    // index. The glyph indexes collected here therefore serve as the string to show, the keys of W
    // and the source codes of ToUnicode.
    std::vector<uint32_t> gids;
    std::string w = "[", bfchar;
    for (char32_t c : text) {
      const FT_UInt g = FT_Get_Char_Index(face, c);
      gids.push_back(g);
      // One W entry of the form "cid [width]" per character. The space occurs three times and so
      // repeats its entry with the same value. The closing bracket is added where the array is
      // used.
      w += std::to_string(g) + " [" + std::to_string(Advance(face, g)) + "] ";
      char entry[32];
      std::snprintf(entry, sizeof entry, "<%04X> <%04X>\n", g, static_cast<unsigned>(c));
      bfchar += entry;
    }
    // The number before beginbfchar must equal the count of entries that follow. Both come from
    // `text`, with one entry per character and repeats included.
    const std::string toUnicode = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                  "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                                  std::to_string(text.size()) + " beginbfchar\n" + bfchar + "endbfchar endcmap";
    // CIDs 1 to 5 drawn through a CIDToGIDMap stream as "Kelvo".
    std::string map = Be16({0});
    // Entry n of the map is the glyph of CID n. The leading zero is CID 0, so K becomes CID 1 and
    // o CID 5. The string shown with M also has CID 7, which lies past the end of the map.
    for (char32_t c : std::u32string(U"Kelvo")) map += Be16({FT_Get_Char_Index(face, c)});
    // Objects 5 to 7 are the composite fonts, 8 the descendant shared by H and V, 9 the
    // descriptor, 10 the program, 11 ToUnicode, 12 the descendant of M and 13 its map. W2 uses
    // both of its forms: a CID with a bracketed triple, and a first and last CID followed by one
    // triple.
    f.push_back({"DejaVu Sans embedded", "/H 5 0 R /V 6 0 R /M 7 0 R",
                 {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [8 0 R] /ToUnicode 11 0 R >>",
                  "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-V /DescendantFonts [8 0 R] >>",
                  "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [12 0 R] >>",
                  "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                  "/Supplement 0 >> /FontDescriptor 9 0 R /W " + w + "] /CIDToGIDMap /Identity "
                  "/DW2 [800 -900] /W2 [" + std::to_string(gids[1]) + " [-700 200 850] " + std::to_string(gids[3]) + " " +
                      std::to_string(gids[4]) + " -1200 300 1000] >>",
                  "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
                  "/Ascent 928 /Descent -236 /StemV 80 /FontFile2 10 0 R >>",
                  kltest::StreamObject("/Length1 " + std::to_string(dejavu->size()), std::string(dejavu->begin(), dejavu->end())),
                  kltest::StreamObject("", toUnicode),
                  "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                  "/Supplement 0 >> /FontDescriptor 9 0 R /DW 650 /W [2 3 580] /CIDToGIDMap 13 0 R >>",
                  kltest::StreamObject("", map)},
                 {{"H", Be16(gids), 10, 180, true}, {"V", Be16(gids), 250, 190, false}, {"M", Be16({1, 2, 3, 4, 5, 7}), 10, 150, false}},
                 true});
    FT_Done_Face(face);
  }
  const auto ipa = kltest::ReadFile(ipaPath);
  CPDFCMapStore store;
  // The CMaps come from the data files in the build directory. If the horizontal one cannot be
  // had, the check below leaves the fixture out.
  store.Open(KELVO_BINARY_DIR "/cmaps.dat", KELVO_BINARY_DIR "/umaps.dat");
  CPDFCMap* uniJis = store.GetCMap("UniJIS-UCS2-H");
  CPDFCMap* uniJisV = store.GetCMap("UniJIS-UCS2-V");
  // The first face has been released, so the handle is cleared before it is used again.
  face = nullptr;
  if (ipa && uniJis && FT_New_Face(lib, ipaPath, 0, &face) == 0) {
    // UniJIS-UCS2 codes are Unicode; the map takes their Adobe-Japan1 CIDs to IPAGothic's glyphs.
    const std::u32string text = U"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3001ABC\u3002";
    std::vector<uint32_t> codes, cids;
    std::string w = "[";
    for (char32_t c : text) {
      codes.push_back(c);
      const uint32_t cid = uniJis->LookupCID(c);
      cids.push_back(cid);
      // The key is the CID, but the advance is that of the character's glyph, found through the
      // face's own Unicode charmap; the CIDToGIDMap built below joins the two.
      w += std::to_string(cid) + " [" + std::to_string(Advance(face, FT_Get_Char_Index(face, c))) + "] ";
    }
    // The vertical CMap's own CIDs (vertical punctuation) map to the same glyphs.
    std::vector<uint32_t> verticalCids;
    for (char32_t c : text) verticalCids.push_back(uniJisV ? uniJisV->LookupCID(c) : 0);
    // Sized for the highest CID in either list, so that the writes below stay in range. CIDs that
    // are not filled in map to glyph 0.
    std::vector<uint32_t> map(std::max(*std::max_element(cids.begin(), cids.end()),
                                       *std::max_element(verticalCids.begin(), verticalCids.end())) + 1, 0);
    for (size_t i = 0; i < text.size(); ++i) map[cids[i]] = map[verticalCids[i]] = FT_Get_Char_Index(face, text[i]);
    // Objects 5 and 6 are the horizontal and vertical fonts, 7 their descendant, 8 the descriptor,
    // 9 the program and 10 the map. W2 covers the fourth character alone and there is no DW2, so
    // at size 10 that one moves the pen 6 points down and the others use the default of 10.
    f.push_back({"IPAGothic embedded", "/J 5 0 R /Q 6 0 R",
                 {"<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /UniJIS-UCS2-H /DescendantFonts [7 0 R] >>",
                  "<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /UniJIS-UCS2-V /DescendantFonts [7 0 R] >>",
                  "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /IPAGothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
                  "/Supplement 6 >> /FontDescriptor 8 0 R /W " + w + "] /CIDToGIDMap 10 0 R /W2 [" + std::to_string(cids[3]) +
                      " [-600 500 700]] >>",
                  "<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [-130 -120 1000 880] /ItalicAngle 0 "
                  "/Ascent 880 /Descent -120 /StemV 80 /FontFile2 9 0 R >>",
                  kltest::StreamObject("/Length1 " + std::to_string(ipa->size()), std::string(ipa->begin(), ipa->end())),
                  kltest::StreamObject("", Be16(map))},
                 {{"J", Be16(codes), 10, 180, true}, {"Q", Be16(codes), 250, 190, false}},
                 true});
    FT_Done_Face(face);
  }
  // Done after the last lookups, whether or not the fixture was built.
  CPDFCMap::Release(uniJis);
  CPDFCMap::Release(uniJisV);
  // Not embedded: installed faces here, another font in mutool, so only text and positions.
  const std::string descriptor = "/FontDescriptor << /Type /FontDescriptor /FontName /X /Flags 4 /FontBBox [0 -120 1000 880] "
                                 "/ItalicAngle 0 /Ascent 880 /Descent -120 /StemV 80 >>";
  // The descendants are direct dictionaries with no font program. Their W arrays mix both forms:
  // "1 95 500" gives CIDs 1 to 95 the width 500, and "843 [900 800]" gives 843 the width 900 and
  // 844 the width 800. The GBK string mixes one- and two-byte codes, and its literal is split so
  // that "Ab" is not read as part of a hex escape.
  f.push_back({"installed CJK faces", "/N 5 0 R /G 6 0 R /T 7 0 R",
               {"<< /Type /Font /Subtype /Type0 /BaseFont /MS-Gothic /Encoding /UniJIS-UCS2-H /DescendantFonts [<< /Type /Font "
                "/Subtype /CIDFontType2 /BaseFont /MS-Gothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> " +
                    descriptor + " /DW 1000 /W [1 95 500 843 [900 800]] >> ] >>",
                "<< /Type /Font /Subtype /Type0 /BaseFont /SimSun /Encoding /GBK-EUC-H /DescendantFonts [<< /Type /Font "
                "/Subtype /CIDFontType0 /BaseFont /SimSun /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >> " +
                    descriptor + " /W [1 95 500] >> ] >>",
                "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /UniJIS-UCS2-V /DescendantFonts [<< /Type /Font "
                "/Subtype /CIDFontType2 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> " +
                    descriptor + " /W [843 [600]] /DW2 [900 -1100] /W2 [845 845 -800 400 700] >> ] >>"},
               {{"N", Be16({0x3042, 0x3044, 0x3046, 0x6F22, 0x0041}), 10, 120, false},
                {"G", "\xD6\xD0\xCE\xC4" "Ab\xBA\xBA\xD7\xD6", 10, 90, false},
                {"T", Be16({0x3042, 0x3044, 0x3046, 0x6F22}), 270, 190, false}},
               false});
  return f;
}

// Tells a glyph reported by index from one reported by name by its first character; an empty
// string is no number.
bool IsNumber(const std::string& s) { return !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])); }

// Beyond text and glyphs this checks where each glyph lands, so a wrong advance or vertical origin
// also shows in the glyphs after it on the line.
TEST(FontTraceConformance, CompositeFontsAgreeWithMutoolTrace) {
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "mutool missing";
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const CidFixture& fx : CidFixtures(lib)) {
    std::string content;
    for (const CidLine& line : fx.lines)
      content += "BT /" + line.font + " 10 Tf " + std::to_string(line.x) + " " + std::to_string(line.y) + " Td " +
                 Hex(line.bytes) + " Tj ET\n";
    const std::string pdf = kltest::ContentPagePdf(300, 200, content, "/Font << " + fx.fonts + " >>", fx.objects);
    const std::string path = kltest::TempDir() + "/cidtrace.pdf";
    ASSERT_TRUE(kltest::WriteFile(path, pdf));
    const std::vector<TraceGlyph> theirs = Trace(path);
    const std::vector<CidGlyph> ours = OursCid(pdf, fx.lines);
    ASSERT_EQ(ours.size(), theirs.size()) << fx.name;
    int compared = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const TraceGlyph& t = theirs[i];
      // Positions are in user space, so the tolerance is a hundredth of a point, while advances
      // below are compared in em.
      EXPECT_NEAR(ours[i].x, t.x, 0.01) << fx.name << " glyph " << i;
      EXPECT_NEAR(ours[i].y, t.y, 0.01) << fx.name << " glyph " << i;
      // U+FFFD stands for a character mutool could not map, so there is no text to compare with.
      if (!t.unicode.empty() && t.unicode[0] != 0xFFFD) {
        EXPECT_EQ(static_cast<char32_t>(ours[i].character), t.unicode[0]) << fx.name << " glyph " << i;
      }
      if (fx.sameFace) {
        if (IsNumber(t.glyph)) {
          EXPECT_EQ(ours[i].gid, static_cast<uint32_t>(std::atoi(t.glyph.c_str()))) << fx.name << " glyph " << i;
        } else {
          EXPECT_EQ(ours[i].glyph, t.glyph) << fx.name << " glyph " << i;
        }
      }
      // mutool reports the program's own advance; a vertical glyph has none of ours.
      if (ours[i].programAdvances) {
        EXPECT_NEAR(ours[i].adv, t.adv, 0.001) << fx.name << " glyph " << i;
      }
      ++compared;
    }
    std::printf("%s: %d glyphs agree in position, text%s\n", fx.name.c_str(), compared,
                fx.sameFace ? ", glyph and advance" : "");
  }
  // The fixtures' faces were released when they were built, so none is still open here.
  FT_Done_FreeType(lib);
}

}  // namespace

namespace {

// One row of pdffonts: name, type, embedded, object number.
struct FontRow {
  std::string name;
  std::string type;
  bool embedded = false;
};

// pdffonts' rows of page 1 by object number (fonts given directly have none and are skipped).
std::map<int32_t, FontRow> PdffontsRows(const std::string& path) {
  // Reads the tool's table by column. A run that fails gives no rows, and CompareFile then leaves
  // the file out of the count.
  std::map<int32_t, FontRow> rows;
  // pdffonts runs away on a file or two of the corpus: those have no oracle.
  const kltest::ToolResult r = kltest::RunPeer({"pdffonts", "-f", "1", "-l", "1", path}, 10);
  if (r.exitCode != 0) return rows;
  size_t lineStart = 0;
  int lineNo = 0;
  size_t typeCol = 0, embCol = 0, objCol = 0;
  while (lineStart < r.out.size()) {
    size_t end = r.out.find('\n', lineStart);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(lineStart, end - lineStart);
    lineStart = end + 1;
    if (lineNo++ == 0) {
      // Column positions come from the header line, so the parsing does not depend on fixed
      // widths.
      typeCol = line.find("type");
      embCol = line.find("emb");
      objCol = line.find("object ID");
      continue;
    }
    // The counter has already been raised, so 2 is the second line, the rule under the header.
    // Lines too short to reach the object number are skipped as well.
    if (lineNo == 2 || line.size() < objCol || objCol == std::string::npos) continue;
    FontRow row;
    row.name = line.substr(0, typeCol);
    while (!row.name.empty() && row.name.back() == ' ') row.name.pop_back();
    // A type may contain single spaces, as in "CID TrueType (OT)", so its end is taken to be the
    // first double space.
    row.type = line.substr(typeCol, line.find("  ", typeCol) - typeCol);
    row.embedded = line.compare(embCol, 3, "yes") == 0;
    // atoi stops at the space before the generation number. Text that is no number is filed under
    // 0, a key that is never looked up because fonts with object number 0 are not reported by our
    // side.
    rows[std::atoi(line.c_str() + objCol)] = row;
  }
  return rows;
}

// The type of a composite font by its descendant's Subtype and its program.
std::string CidType(CPDFFont* f) {
  // Each of the three values may be an indirect reference, so each is resolved into an object of
  // its own. A step is taken only if the one before gave the expected kind; otherwise the subtype
  // stays unset and the answer is one of the Type 0 names.
  CPDFObj fonts, descendant, subtype;
  if (const CPDFObj* v = f->dict.tag == PDFOBJ_DICT ? f->dict.dict->Find("DescendantFonts") : nullptr)
    CPDFParser::CopyResolved(f->owner, fonts, v);
  if (fonts.tag == PDFOBJ_ARRAY) CPDFParser::CopyResolved(f->owner, descendant, fonts.array->At(0));
  if (const CPDFObj* v = descendant.tag == PDFOBJ_DICT ? descendant.dict->Find("Subtype") : nullptr)
    CPDFParser::CopyResolved(f->owner, subtype, v);
  const int32_t program = f->descriptor.programSubtype;
  const bool openType = program == CPDFFontDescriptor::kOpenType;
  // The descendant's Subtype decides first and the program's format second, so a CIDFontType2
  // descendant with an OpenType program is "CID TrueType (OT)", while another descendant with such
  // a program is "CID Type 0C (OT)".
  if (subtype.tag == PDFOBJ_NAME && std::strcmp(subtype.name, "CIDFontType2") == 0)
    return openType ? "CID TrueType (OT)" : "CID TrueType";
  if (openType) return "CID Type 0C (OT)";
  return program == CPDFFontDescriptor::kCIDFontType0C || program == CPDFFontDescriptor::kType1C ? "CID Type 0C" : "CID Type 0";
}

// The strings are compared with pdffonts' type column as text, so their spelling must be the
// tool's.
std::string OurType(CPDFFont* f) {
  switch (f->kind) {
    case CPDFFont::kType1:
      return f->descriptor.programSubtype == CPDFFontDescriptor::kType1C ? "Type 1C" : "Type 1";
    case CPDFFont::kTrueType:
      return f->descriptor.programSubtype == CPDFFontDescriptor::kOpenType ? "OpenType" : "TrueType";
    case CPDFFont::kType3:
      return "Type 3";
    case CPDFFont::kType0:
      return CidType(f);
    default:
      return "?";
  }
}

// Called from several threads at once: the counters and the text behind the pointers are shared
// and may be changed only while `lock` is held.
void CompareFile(const std::string& path, int64_t* compared, int64_t* agreed, std::string* disagreements, std::mutex* lock);

TEST(FontTraceConformance, CorpusFontsAgreeWithPdffonts) {
  if (!kltest::HaveTool("pdffonts") || kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus or pdffonts";
  int64_t compared = 0, agreed = 0;
  std::string disagreements;
  std::mutex lock;
  kltest::ProcessResEnv();  // loaded once, before the children are forked
  const std::vector<std::string> files = kltest::CorpusFiles();
  // The next file to take. The atomic increment gives each index to one worker, and a worker stops
  // at the first index past the end, so slow files do not hold up the others.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      const std::string& path = files[i];
      CompareFile(path, &compared, &agreed, &disagreements, &lock);
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) workers.emplace_back(work);
  // After the joins no worker is left, so the totals are read below without the lock.
  for (std::thread& t : workers) t.join();
  // Guards the division below and keeps a run that compared nothing from passing.
  ASSERT_GT(compared, 0);
  const double rate = static_cast<double>(agreed) / static_cast<double>(compared);
  std::printf("pdffonts agreement: %lld of %lld fonts of first pages (%.1f %%)\n%s", static_cast<long long>(agreed),
              static_cast<long long>(compared), rate * 100, disagreements.c_str());
  // Some disagreement is allowed: 97 of 100 fonts matching passes, 96 does not. The differences
  // are printed in either case.
  EXPECT_GE(rate, 0.97);
}

void CompareFile(const std::string& path, int64_t* compared, int64_t* agreed, std::string* disagreements, std::mutex* lock) {
  {
    // The tool runs first, so a file it lists no fonts for costs no child process.
    const std::map<int32_t, FontRow> rows = PdffontsRows(path);
    if (rows.empty()) return;
    // Our side in a child: one line per simple font of page 1, "object name type embedded".
    const kltest::ChildResult child = kltest::RunInChild(
        [&](FILE* out) {
          // This body runs in the child, so what it finds reaches the parent only as text written
          // to `out`. Any early return leaves the parent with no lines to compare.
          const auto bytes = kltest::ReadFile(path);
          if (!bytes) return;
          CKLStreamMemFix source(const_cast<uint8_t*>(bytes->data()), static_cast<int32_t>(bytes->size()));
          CPDFDoc doc;
          if (doc.Open(&source, nullptr, 0) != CPDFDoc::KLERR_OK || doc.LoadCatalog(kltest::ProcessResEnv()) != CPDFDoc::KLERR_OK)
            return;
          CPDFPage* page = doc.GetPage(0);
          if (!page || !page->LockContent(nullptr) || !page->resources) return;
          for (CPDFResEntry<CPDFFont>& e : page->resources->fonts) {
            CPDFFont* f = e.object;
            // A font without an object number cannot be matched to a row, since rows are keyed by
            // that number.
            if (!f || f->objNum == 0) continue;
            f->EnsureLoaded();
            // The parent takes this line apart by its two tabs and the bar, so the format and the
            // parsing below must change together. A font without a name is written as "-".
            std::fprintf(out, "%d\t%s\t%s|%d\n", f->objNum, f->baseFont ? f->baseFont : "-", OurType(f).c_str(),
                         f->descriptor.embeddedFace ? 1 : 0);
          }
          page->UnlockContent();
        },
        30);
    size_t at = 0;
    while (at < child.out.size()) {
      size_t end = child.out.find('\n', at);
      if (end == std::string::npos) end = child.out.size();
      const std::string line = child.out.substr(at, end - at);
      at = end + 1;
      const int32_t obj = std::atoi(line.c_str());
      const auto row = rows.find(obj);
      // Fonts that we load but pdffonts does not list are not counted either way.
      if (row == rows.end()) continue;
      // For "12", tab, "Arial", tab, "TrueType|1", the name starts at 3 and the type at 9. The
      // name is then 9 - 1 - 3 = 5 characters long, and the type runs up to the bar.
      const size_t nameAt = line.find('\t') + 1;
      const size_t typeAt = line.find('\t', nameAt) + 1;
      const std::string name = line.substr(nameAt, typeAt - 1 - nameAt);
      const std::string type = line.substr(typeAt, line.find('|') - typeAt);
      // Type3 glyphs are part of the file.
      const bool embedded = line.back() == '1' || type == "Type 3";
      // Our names lose the suffixes MT and PS; Type3 fonts keep none. An OpenType program is
      // what pdffonts calls "(OT)".
      const bool nameOk = type == "Type 3" || row->second.name.rfind(name, 0) == 0;
      const bool typeOk = type == row->second.type || (row->second.type.find("(OT)") != std::string::npos && (type == "OpenType" || type == "TrueType"));
      // Taken once the comparison is done and held to the end of this pass, so that the counters
      // and the appended line of text change together.
      std::lock_guard<std::mutex> hold(*lock);
      ++*compared;
      if (nameOk && typeOk && embedded == row->second.embedded) {
        // Name, type and embedding must all agree for a font to count; one difference puts it in
        // the printed list.
        ++*agreed;
      } else {
        *disagreements += "  " + path.substr(path.find_last_of('/') + 1) + " obj " + std::to_string(obj) + ": ours " + name + " " +
                         type + (embedded ? " emb" : "") + ", pdffonts " + row->second.name + " " + row->second.type +
                         (row->second.embedded ? " emb" : "") + "\n";
      }
    }
  }
}

}  // namespace
