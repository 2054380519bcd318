// Text pages drawn by the RGBA target next to pdftoppm and mutool draw: standard fonts drawn with
// their installed substitutes, embedded TrueType and Type 1 programs, Type3 glyphs, every text
// render mode, TJ spacing, rise, horizontal scaling, character and word spacing, and clipping
// text, composite fonts across and down, and the CJK pages of the corpus. A page agrees when it
// agrees with at least one peer (DESIGN.md, "Comparing pixels").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fonts/encodings.h"
#include "fonts/font_face.h"
#include "fonts/std_fonts.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;
using kltest::RgbImage;

std::string TextStream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string BinaryStream(const std::string& dict, const std::vector<uint8_t>& data) {
  return TextStream(dict, std::string(data.begin(), data.end()));
}

// A page of 300 x 200 points with `content` and `resources`; further objects start at number 5.
std::string TextFixturePage(const std::string& content, const std::string& resources, const std::vector<std::string>& more = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << " + resources + " >> >>",
      TextStream("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

const char kStandardFonts[] =
    "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
    "/T << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> "
    "/C << /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >> "
    "/HB << /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >> >>";

std::string Widths(int first, int last, int width) {
  std::string w = "[";
  for (int c = first; c <= last; ++c) w += std::to_string(width) + " ";
  return w + "]";
}

struct TextFixture {
  std::string name;
  std::string pdf;
};

using kltest::kDejaVu;
using kltest::kIpaGothic;

// The text as a hex string of the font file's glyph indices, two bytes each (Identity codes).
std::string GlyphCodes(const char* fontFile, const std::u32string& text) {
  static const char* digits = "0123456789ABCDEF";
  FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  CKLFontFace* face = CKLFontFace::OpenFile(fontFile, 0, library);
  std::string out = "<";
  for (char32_t c : text) {
    const uint16_t g = face ? face->CharToGlyph(c) : 0;
    for (int shift : {12, 8, 4, 0}) out += digits[g >> shift & 15];
  }
  CKLFontFace::Destroy(face);
  CKLFontFace::ReleaseLibrary(library);
  return out + ">";
}

std::vector<TextFixture> TextFixtures() {
  std::vector<TextFixture> f;
  f.push_back({"standard fonts",
               TextFixturePage("BT /H 18 Tf 10 170 Td (Helvetica: Hamburgefonstiv 0123) Tj ET\n"
                    "BT /T 18 Tf 10 140 Td (Times-Roman: Hamburgefonstiv) Tj ET\n"
                    "BT /C 16 Tf 10 110 Td (Courier-Bold: Hamburg) Tj ET\n"
                    "BT /HB 16 Tf 10 80 Td (Arial,Bold \\(TrueType\\)) Tj ET\n"
                    "BT /H 14 Tf 10 50 Td (\\344\\366\\374 \\200 \\225 \\251 caf\\351) Tj ET\n",
                    kStandardFonts)});
  // Symbol and ZapfDingbats without programs, drawn with the URW faces that stand in for them.
  f.push_back({"symbol and dingbats",
               TextFixturePage("BT /S 22 Tf 10 160 Td (abgdpqW \\245\\336\\362 \\267\\316) Tj ET\n"
                    "BT /Z 22 Tf 10 110 Td (3456 nopq \\241\\254\\310 \\333\\345\\370) Tj ET\n"
                    "BT /S 14 Tf 10 60 Td (\\050\\051\\154\\155\\245\\256) Tj /Z 14 Tf (\\064\\070\\110) Tj ET\n",
                    "/Font << /S << /Type /Font /Subtype /Type1 /BaseFont /Symbol >> "
                    "/Z << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >>")});
  // A TrueType text font without program or Encoding reads its codes by StandardEncoding: 0xF1,
  // 0xF9 and 0xE9 draw ae, oslash and Oslash (not ntilde, ugrave and eacute).
  f.push_back({"unencoded installed TrueType",
               TextFixturePage("BT /A 40 Tf 10 120 Td (Ab\\361\\371 \\351x) Tj ET\n"
                    "BT /A 40 Tf 10 50 Td (\\361\\351\\371\\361) Tj ET\n",
                    "/Font << /A << /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FirstChar 32 /LastChar 255 "
                    "/Widths " + Widths(32, 255, 700) + " /FontDescriptor << /Type /FontDescriptor /FontName /ArialMT "
                    "/Flags 32 /FontBBox [-665 -325 2000 1040] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 "
                    "/StemV 80 >> >> >>")});
  f.push_back({"render modes",
               TextFixturePage("0.8 0.1 0.1 rg 0 0 0.7 RG 1 w BT /H 30 Tf 10 160 Td 0 Tr (Fill) Tj 1 Tr (Stroke) Tj 2 Tr (Both) Tj ET\n"
                    "BT /H 30 Tf 10 120 Td 3 Tr (Invisible) Tj 0 Tr (After) Tj ET\n"
                    "q BT /H 40 Tf 10 70 Td 7 Tr (CLIP) Tj ET 0 0.6 0 rg 0 0 300 200 re f Q\n"
                    "q BT /T 40 Tf 140 70 Td 4 Tr (Fill) Tj ET 0.2 0.2 0.9 rg 140 60 150 60 re f Q\n"
                    "q BT /T 30 Tf 10 20 Td 6 Tr (Both+clip) Tj ET 0.9 0.7 0 rg 0 0 300 60 re f Q\n",
                    kStandardFonts)});
  // Text that clips while its fill or stroke is too transparent to see still clips, as ISO 32000
  // and both peers have it: the paint after ET shows only inside the glyphs.
  f.push_back({"invisible clipping text",
               TextFixturePage("q /S0 gs 0 0 0.7 RG 2 w BT /H 50 Tf 10 120 Td 5 Tr (CLIP) Tj ET 0 0.6 0 rg 0 0 300 200 re f Q\n"
                    "q /F0 gs BT /T 50 Tf 10 40 Td 4 Tr (Fill) Tj ET 0.9 0.2 0 rg 0 0 300 110 re f Q\n",
                    std::string(kStandardFonts) + " /ExtGState << /S0 << /CA 0 >> /F0 << /ca 0 >> >>")});
  f.push_back({"spacing, scaling and rise",
               TextFixturePage("BT /T 16 Tf 10 170 Td [(A) -1000 (B) 500 (C) -250.5 (W) 120 (AVA)] TJ ET\n"
                    "BT /T 16 Tf 10 140 Td 3 Tc (spaced out) Tj ET\n"
                    "BT /T 16 Tf 10 110 Td 8 Tw (word spacing here) Tj ET\n"
                    "BT /T 16 Tf 10 80 Td 50 Tz (squeezed at 50 percent) Tj 150 Tz ( wide) Tj ET\n"
                    "BT /H 16 Tf 10 40 Td (base) Tj 6 Ts (up) Tj -4 Ts (down) Tj 0 Ts 14 TL (x) ' 2 1 (y z) \" ET\n"
                    "BT /H 12 Tf 1 0 0.4 1 180 150 Tm (skewed) Tj 0 1 -1 0 280 20 Tm (rotated) Tj ET\n",
                    kStandardFonts)});
  // A Type3 font of three glyphs drawn in 1000-unit glyph space, one of them in its own colour,
  // one a shape (d1) whose colour operators give way to the text's colour.
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /square 6 0 R /tri 7 0 R /shape 8 0 R >> "
      "/Encoding << /Type /Encoding /Differences [65 /square /tri /shape] >> "
      "/FirstChar 65 /LastChar 67 /Widths [1100 900 1000] >>";
  const std::vector<std::string> type3Objects = {
      type3, TextStream("", "1100 0 d0 100 100 800 800 re f"),
      TextStream("", "900 0 d0 0.9 0.1 0.1 rg 50 50 m 850 50 l 450 850 l f"),
      TextStream("", "1000 0 0 0 1000 1000 d1 1 1 1 rg 0.9 g 0 0 0 0 k 100 100 m 900 100 l 500 900 l f")};
  f.push_back({"type3 glyphs",
               TextFixturePage("0.2 0.5 0.2 rg BT /F3 40 Tf 10 140 Td (ABAB) Tj ET\n"
                    "BT /F3 30 Tf 10 80 Td [(A) -500 (B) 200 (A)] TJ 50 Tz (AB) Tj ET\n"
                    "BT /F3 24 Tf 1 0 0 1 150 20 Tm 3 Tr (AB) Tj 0 Tr (AB) Tj ET\n",
                    "/Font << /F3 5 0 R >>", type3Objects)});
  f.push_back({"type3 shape glyphs",
               TextFixturePage("0.1 0.2 0.8 rg BT /F3 60 Tf 10 110 Td (CCC) Tj ET\n"
                    "0.8 0.5 0.1 rg BT /F3 40 Tf 10 30 Td (CBCA) Tj ET\n",
                    "/Font << /F3 5 0 R >>", type3Objects)});
  // Liberation Sans embedded as a TrueType program, WinAnsi encoded, and URW's Nimbus Roman as an
  // embedded Type 1 program with a Differences array.
  const auto ttf = kltest::ReadFile("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  const auto t1 = kltest::ReadFile("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1");
  if (ttf && t1) {
    f.push_back({"embedded programs",
                 TextFixturePage("BT /E 20 Tf 10 160 Td (Embedded TrueType: Hamburg) Tj ET\n"
                      "BT /E 20 Tf 10 130 Td (\\200 \\344\\366 \\251) Tj ET\n"
                      "BT /P 22 Tf 10 90 Td (Embedded Type 1 face) Tj ET\n"
                      "BT /P 22 Tf 10 50 Td (\\001\\002\\003 ABC) Tj ET\n",
                      "/Font << /E 5 0 R /P 7 0 R >>",
                      {"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /FirstChar 32 /LastChar 255 "
                       "/Widths " + Widths(32, 255, 600) + " /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
                       "<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /Ascent 905 /Descent -212 "
                       "/FontBBox [0 -212 1000 905] /ItalicAngle 0 /StemV 80 /CapHeight 700 /FontFile2 8 0 R >>",
                       "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 1 /LastChar 255 "
                       "/Widths " + Widths(1, 255, 550) + " /Encoding << /Differences [1 /Alpha /Beta /Gamma 65 /Z /Y] >> "
                       "/FontDescriptor 9 0 R >>",
                       BinaryStream("/Length1 " + std::to_string(ttf->size()), *ttf),
                       "<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /Ascent 0.9 /Descent -0.2 "
                       "/FontBBox [0 -200 1000 900] /ItalicAngle 0 /StemV 80 /FontFile 10 0 R >>",
                       BinaryStream("/Length1 " + std::to_string(t1->size()) + " /Length2 0 /Length3 0", *t1)})});
  }
  // DejaVu Sans and IPAGothic embedded as CIDFontType2 programs, their glyphs shown by Identity
  // codes across and down, with vertical metrics from DW2 and W2.
  const auto dejavu = kltest::ReadFile(kDejaVu);
  const auto ipa = kltest::ReadFile(kIpaGothic);
  if (dejavu && ipa) {
    const std::string across = GlyphCodes(kDejaVu, U"Composite: Hamburg \u00C4\u00D6\u20AC");
    const std::string down = GlyphCodes(kDejaVu, U"Vertical");
    const std::string japanese = GlyphCodes(kIpaGothic, U"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8");
    const std::string w2 = std::to_string((static_cast<uint8_t>(japanese[6]) << 8) | static_cast<uint8_t>(japanese[7]));
    f.push_back({"composite fonts",
                 TextFixturePage("BT /D 12 Tf 10 175 Td " + across + " Tj ET\n"
                      "BT /V 16 Tf 270 180 Td " + down + " Tj ET\n"
                      "BT /J 18 Tf 10 120 Td " + japanese + " Tj ET\n"
                      "BT /K 18 Tf 230 180 Td " + japanese + " Tj ET\n"
                      "BT /J 14 Tf 10 60 Td 2 Tc [" + japanese + " -500 " + japanese.substr(0, 9) + ">] TJ ET\n",
                      "/Font << /D 5 0 R /V 6 0 R /J 7 0 R /K 8 0 R >>",
                      {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [9 0 R] >>",
                       "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-V /DescendantFonts [9 0 R] >>",
                       "<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-H /DescendantFonts [10 0 R] >>",
                       "<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-V /DescendantFonts [10 0 R] >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 11 0 R /DW 620 /CIDToGIDMap /Identity >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /IPAGothic /CIDSystemInfo << /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 12 0 R /DW 1000 /DW2 [880 -1100] /W2 [" + w2 +
                           " [-700 400 900]] >>",
                       "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                       "/ItalicAngle 0 /Ascent 928 /Descent -236 /StemV 80 /FontFile2 13 0 R >>",
                       "<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [-130 -120 1000 880] "
                       "/ItalicAngle 0 /Ascent 880 /Descent -120 /StemV 80 /FontFile2 14 0 R >>",
                       BinaryStream("/Length1 " + std::to_string(dejavu->size()), *dejavu),
                       BinaryStream("/Length1 " + std::to_string(ipa->size()), *ipa)})});
  }
  // A name-keyed CFF program in an OpenType wrapper (tests/fixtures/make_name_keyed_cff.py) under
  // Identity-H, its CIDs numbered in the order of the text: each CID draws the glyph of that index,
  // as both peers draw it, even though the ToUnicode map and the font's cmap would spell the text.
  if (const auto otf = kltest::ReadFile(kltest::FixturePath("name_keyed_cff.otf"))) {
    f.push_back({"name-keyed OpenType CIDs",
                 TextFixturePage("BT /N 36 Tf 10 110 Td <000100020003000400050006000300030004000700080009000A000B> Tj ET\n",
                      "/Font << /N 5 0 R >>",
                      {"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+NimbusSans-Regular /Encoding /Identity-H "
                       "/DescendantFonts [6 0 R] /ToUnicode 9 0 R >>",
                       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+NimbusSans-Regular /CIDSystemInfo "
                       "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 500 >>",
                       "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans-Regular /Flags 4 /FontBBox [-200 -300 1000 "
                       "1000] /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
                       BinaryStream("/Subtype /OpenType", *otf),
                       TextStream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def "
                                  "/CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange 1 "
                                  "beginbfrange <0001> <000B> [<0054> <0068> <0065> <0020> <0046> <0072> <0053> <006F> "
                                  "<0066> <0074> <0077>] endbfrange endcmap CMapName currentdict /CMap defineresource "
                                  "pop end end")})});
  }
  return f;
}

// Pixels away from white: text that is missing, or drawn twice as bold, changes this count far
// more than the 2 % rule notices on a mostly white page.
int64_t InkPixels(const RgbImage& image) {
  int64_t n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      n += std::min({p[0], p[1], p[2]}) < 160;
    }
  return n;
}

bool SimilarInk(const RgbImage& ours, const RgbImage& theirs) {
  const int64_t a = InkPixels(ours), b = InkPixels(theirs);
  return std::llabs(a - b) * 10 <= b + 100;
}

bool HaveRenderPeers() { return kltest::HaveTool("pdftoppm") && kltest::HaveTool("mutool"); }

TEST(TextConformance, TextPagesAgreeWithAPeer) {
  if (!HaveRenderPeers()) GTEST_SKIP() << "pdftoppm or mutool missing";
  const char* dump = std::getenv("KELVO_DUMP_TEXT");
  for (const TextFixture& fixture : TextFixtures()) {
    const std::string path = kltest::TempDir() + "/text.pdf";
    ASSERT_TRUE(kltest::WriteFile(path, fixture.pdf));
    const std::vector<uint8_t> bytes(fixture.pdf.begin(), fixture.pdf.end());
    for (int dpi : {72, 150}) {
      const std::optional<RgbImage> ours = kltest::RenderWithKelvo(bytes, 0, dpi);
      ASSERT_TRUE(ours.has_value()) << fixture.name;
      std::string report;
      bool agrees = false;
      for (Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
        const std::optional<RgbImage> theirs = kltest::RenderWithPeer(peer, path, 1, dpi);
        if (!theirs) continue;
        const kltest::PixelAgreement a = kltest::ComparePixels(*ours, *theirs);
        report += std::string(" ") + kltest::PeerName(peer) + ": " + a.Describe() + ", ink " +
                  std::to_string(InkPixels(*ours)) + " vs " + std::to_string(InkPixels(*theirs));
        agrees = agrees || (a.Agrees() && SimilarInk(*ours, *theirs));
        if (dump) kltest::WritePpm(std::string(dump) + "/" + std::to_string(dpi) + "-" + kltest::PeerName(peer) + "-" +
                                       fixture.name + ".ppm", *theirs);
      }
      if (dump) kltest::WritePpm(std::string(dump) + "/" + std::to_string(dpi) + "-ours-" + fixture.name + ".ppm", *ours);
      EXPECT_TRUE(agrees) << fixture.name << " at " << dpi << " dpi:" << report;
    }
  }
}

// One line in a TrueType font of fixed widths, its program embedded from `program` or none. No
// glyph of the faces compared is as wide, so that each draws its own shapes.
std::string StandInPage(const std::string& baseFont, int flags, const std::string& program) {
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += " 1000";
  const std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /" + baseFont +
                           " /FirstChar 32 /LastChar 126 /Widths [" + widths +
                           " ] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>";
  const std::string descriptor =
      "<< /Type /FontDescriptor /FontName /" + baseFont + " /Flags " + std::to_string(flags) +
      " /FontBBox [-250 -210 1000 1054] /ItalicAngle 0 /Ascent 905 /Descent -210 /CapHeight 716" +
      " /StemV 80" + (program.empty() ? "" : " /FontFile2 7 0 R") + " >>";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 440 50] /Contents 4 0 R"
      " /Resources << /Font << /F 5 0 R >> >> >>",
      Stream("", "BT /F 28 Tf 10 15 Td (Hamburgefonstiv) Tj ET"), font, descriptor};
  if (!program.empty()) {
    const auto bytes = kltest::ReadFile(program);
    objects.push_back(bytes ? BinaryStream("", *bytes) : "null");
  }
  return kltest::MakePdf(objects);
}

// A TrueType font that is not embedded and whose name no installed font carries is drawn in a
// face of its own kind: the narrow sans its name tells, or the sans or serif face its flags tell,
// at the file's widths. pdftoppm draws the same page with a face of that kind embedded, and of
// the other kind: ours agrees with the first and is farther from the second.
TEST(TextConformance, FontsNoInstalledFaceServesAreDrawnInAFaceOfTheirKind) {
  if (!kltest::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
  const std::string liberation = "/usr/share/fonts/truetype/liberation/Liberation";
  const struct {
    const char* baseFont;
    int flags;
    const char* kind;   // the face of the font's kind
    const char* other;  // one of another kind
  } cases[] = {
      {"ArialNarrow", 32, "SansNarrow-Regular", "Serif-Regular"},
      {"Frutiger-Roman", 32, "Sans-Regular", "Serif-Regular"},
      {"Garamond", 34, "Serif-Regular", "Sans-Regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseFont);
    const std::string pdf = StandInPage(c.baseFont, c.flags, "");
    const std::optional<RgbImage> ours =
        kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 150);
    ASSERT_TRUE(ours.has_value());
    std::vector<kltest::PixelAgreement> against;
    for (const char* face : {c.kind, c.other}) {
      const std::string program = liberation + face + ".ttf";
      if (!kltest::ReadFile(program)) GTEST_SKIP() << program << " missing";
      const std::string path = kltest::TempDir() + "/standin-" + face + ".pdf";
      ASSERT_TRUE(kltest::WriteFile(path, StandInPage(c.baseFont, c.flags, program)));
      const std::optional<RgbImage> theirs = kltest::RenderWithPeer(Peer::kPdftoppm, path, 1, 150);
      ASSERT_TRUE(theirs.has_value()) << face;
      against.push_back(kltest::ComparePixels(*ours, *theirs));
    }
    EXPECT_TRUE(against[0].Agrees()) << against[0].Describe();
    EXPECT_LT(against[0].farOff * 2, against[1].farOff)
        << against[0].Describe() << " / " << against[1].Describe();
  }
}

// Dark runs across the middle row of the page's ink: [first, end) columns.
std::vector<std::pair<int, int>> InkRuns(const RgbImage& image) {
  int top = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.At(x, y)[0] < 128) {
        if (top < 0) top = y;
        bottom = y;
      }
  std::vector<std::pair<int, int>> runs;
  if (top < 0) return runs;
  const int y = (top + bottom) / 2;
  for (int x = 0; x < image.width;) {
    if (image.At(x, y)[0] >= 128) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < image.width && image.At(x, y)[0] < 128) ++x;
    runs.emplace_back(start, x);
  }
  return runs;
}

// Shows the CIDs of `show` at 40 pt from x = 20 in a CID-keyed CFF program in an OpenType
// wrapper (`file`, made by tests/fixtures/make_cid_keyed_cff.py) with the widths `w`, and expects
// the ink at `bars` (from and to, in points), in our rendering and in mutool's.
void ExpectCidBars(const char* file, const std::string& w, const std::string& show,
                   const std::vector<std::pair<double, double>>& bars) {
  const auto otf = kltest::ReadFile(kltest::FixturePath(file));
  ASSERT_TRUE(otf);
  const std::string pdf = TextFixturePage(
      "BT /F 40 Tf 20 40 Td <" + show + "> Tj ET", "/Font << /F 5 0 R >>",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /KelvoCID-Regular /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KelvoCID-Regular /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 /W " + w + " >>",
       "<< /Type /FontDescriptor /FontName /KelvoCID-Regular /Flags 4 /FontBBox [0 -200 1000 800] /ItalicAngle 0 "
       "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>",
       BinaryStream("/Subtype /OpenType", *otf)});
  const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  const std::optional<RgbImage> ours = kltest::RenderWithKelvo(bytes, 0, 144);
  ASSERT_TRUE(ours.has_value());
  auto expectBars = [&](const RgbImage& image, const char* who) {
    const std::vector<std::pair<int, int>> runs = InkRuns(image);
    ASSERT_EQ(runs.size(), bars.size()) << who;
    for (size_t i = 0; i < runs.size(); ++i) {
      // Two pixels a point.
      EXPECT_NEAR(runs[i].first, static_cast<int>(2 * bars[i].first + 0.5), 1) << who << " " << i;
      EXPECT_NEAR(runs[i].second, static_cast<int>(2 * bars[i].second + 0.5), 1) << who << " " << i;
    }
  };
  expectBars(*ours, "ours");
  if (!kltest::HaveTool("mutool")) return;
  const std::string path = kltest::TempDir() + "/" + file + ".pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  const std::optional<RgbImage> mutool = kltest::RenderWithPeer(Peer::kMutool, path, 1, 144);
  ASSERT_TRUE(mutool.has_value());
  expectBars(*mutool, "mutool");
}

// The top DICT carries the identity FontMatrix of CID-keyed fonts: the bars stand at the advances
// W gives, each as wide as the program draws it, as mutool draws them (pdftoppm draws nothing:
// its FreeType applies the FDArray matrix twice).
TEST(TextConformance, CidKeyedOpenTypeGlyphsKeepTheirSizeAndAdvances) {
  std::vector<std::pair<double, double>> bars;
  double x = 20;
  for (int i = 0; i < 6; ++i) {
    const double advance = (i % 3 == 0 ? 300 : i % 3 == 1 ? 500 : 700) * 0.04;
    bars.emplace_back(x, x + advance - 2.4);  // bars 60/1000 em short of the advance
    x += advance;
  }
  ExpectCidBars("cid_keyed_cff.otf", "[1 [300 500 700]]", "000100020003000100020003", bars);
}

// A subset's charset gives CIDs 34, 1 and 17 to glyphs 1, 2 and 3: each CID draws its own glyph
// (the space nothing), not the glyph whose index equals it.
TEST(TextConformance, CidKeyedOpenTypeCidsReachTheirGlyphsThroughTheCharset) {
  ExpectCidBars("cid_keyed_cff_sparse.otf", "[1 [300] 17 [300] 34 [700]]", "0011000100220011",
                {{20, 29.6}, {44, 69.6}, {72, 81.6}});
}

// Widths of codes 32 to 126 as `percent` of Helvetica's, the metrics its stand-in face shares.
std::string HelveticaWidths(int percent) {
  const CPDFStdFont* helvetica = FindBase14Font("Helvetica");
  std::string w = "[";
  for (int code = 32; code <= 126; ++code) {
    int32_t width = 0;
    FindBase14Width(helvetica, g_KLWinAnsiEncoding[code], &width);
    w += std::to_string(width * percent / 100) + " ";
  }
  return w + "]";
}

// Share of the ink (dark pixels) of `a` with no ink of `b` within `radius` pixels.
double InkFarFrom(const RgbImage& a, const RgbImage& b, int radius) {
  const auto dark = [](const RgbImage& image, int x, int y) { return image.At(x, y)[0] < 128; };
  int64_t ink = 0, far = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (!dark(a, x, y)) continue;
      ++ink;
      bool near = false;
      for (int v = std::max(0, y - radius); !near && v <= std::min(b.height - 1, y + radius); ++v)
        for (int u = std::max(0, x - radius); !near && u <= std::min(b.width - 1, x + radius); ++u) near = dark(b, u, v);
      far += !near;
    }
  return ink ? static_cast<double>(far) / ink : 1.0;
}

// The pixels of the image from (x0, y0) up to (x1, y1), cut to the image.
RgbImage Crop(const RgbImage& image, int x0, int y0, int x1, int y1) {
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  RgbImage part;
  part.width = std::max(0, x1 - x0);
  part.height = std::max(0, y1 - y0);
  for (int y = y0; y < y1; ++y) part.rgb.insert(part.rgb.end(), image.At(x0, y), image.At(x0, y) + 3 * part.width);
  return part;
}

// Our ink and each peer's in the pixel box (x0, y0, x1, y1) of page 1, each within `radius`
// pixels of the other's but for at most `share`.
void ExpectInkNear(const RgbImage& ours, const std::string& path, int dpi, const int box[4], int radius,
                   double share) {
  const RgbImage mine = Crop(ours, box[0], box[1], box[2], box[3]);
  for (Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
    const std::optional<RgbImage> page = kltest::RenderWithPeer(peer, path, 1, dpi);
    ASSERT_TRUE(page.has_value()) << kltest::PeerName(peer);
    const RgbImage theirs = Crop(*page, box[0], box[1], box[2], box[3]);
    EXPECT_LE(InkFarFrom(mine, theirs, radius), share) << kltest::PeerName(peer) << ": ours far from theirs";
    EXPECT_LE(InkFarFrom(theirs, mine, radius), share) << kltest::PeerName(peer) << ": theirs far from ours";
  }
}

// Fonts without programs whose widths are narrower than the face standing in for them: each glyph
// is narrowed to its width, in a TrueType and a Type 1 font, as both peers draw them, where the
// face's own shapes would overlap. An embedded program at the same widths keeps its shapes.
TEST(TextConformance, StandInGlyphsAreNarrowedToTheirWidths) {
  if (!HaveRenderPeers()) GTEST_SKIP() << "pdftoppm or mutool missing";
  const auto ttf = kltest::ReadFile("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  ASSERT_TRUE(ttf);
  const auto font = [](const char* subtype, const char* name, int percent, const std::string& program) {
    return std::string("<< /Type /Font /Subtype /") + subtype + " /BaseFont /" + name +
           " /FirstChar 32 /LastChar 126 /Widths " + HelveticaWidths(percent) +
           " /Encoding /WinAnsiEncoding /FontDescriptor << /Type /FontDescriptor /FontName /" + name +
           " /Flags 32 /FontBBox [-200 -250 1000 950] /ItalicAngle 0 /Ascent 900 /Descent -210 /CapHeight 700"
           " /StemV 60" + program + " >> >>";
  };
  const std::string pdf = kltest::ContentPagePdf(
      400, 200,
      "BT /N 36 Tf 10 150 Td (Hamburgefonstiv) Tj ET\n"
      "BT /C 36 Tf 10 90 Td (31.08.2023 mmm) Tj ET\n"
      "BT /E 36 Tf 10 30 Td (Hamburgefonstiv) Tj ET\n",
      "/Font << /N 5 0 R /C 6 0 R /E 7 0 R >>",
      {font("TrueType", "KelvoNarrow-Regular", 62, ""), font("Type1", "KelvoCondensed", 85, ""),
       font("TrueType", "ABCDEF+LiberationSans", 62, " /FontFile2 8 0 R"),
       BinaryStream("/Length1 " + std::to_string(ttf->size()), *ttf)});
  const std::string path = kltest::TempDir() + "/standin-narrowed.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf));
  const std::optional<RgbImage> ours = kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 150);
  ASSERT_TRUE(ours.has_value());
  const int page[4] = {0, 0, ours->width, ours->height};
  ExpectInkNear(*ours, path, 150, page, 2, 0.05);
}

// Dates in Calibri without its program, drawn by the sans face standing in for it: its digits
// are narrowed to the file's widths as both peers draw them, where the face's wider digits crowd
// each other. The rest of the page shows composite fonts whose identity codes no face serves.
TEST(TextConformance, CorpusStandInDigitsAreNarrowedToTheirWidths) {
  if (!HaveRenderPeers() || kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus or peers";
  const std::string path = kltest::CorpusDir() + "/pdfjs/issue13916.pdf";
  const auto bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes) << path;
  const std::optional<RgbImage> ours = kltest::RenderWithKelvo(*bytes, 0, 180);
  ASSERT_TRUE(ours.has_value());
  // From 255 to 595 points across, 10 to 45 down: the two dates.
  const int dates[4] = {637, 25, 1488, 113};
  ExpectInkNear(*ours, path, 180, dates, 1, 0.08);
}

// Pages of the corpus in composite CJK fonts: embedded programs under Identity-H and -V,
// installed faces standing in under predefined CMaps (90ms-RKSJ, UniJIS, UniGB) and Identity.
TEST(TextConformance, CorpusCJKPagesAgreeWithAPeer) {
  if (!HaveRenderPeers() || kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus or peers";
  const char* dump = std::getenv("KELVO_DUMP_TEXT");
  // issue15053 stays out: its CJK font shows only in form fields, which these renders leave out.
  for (const char* name : {"90ms_rksj_h_sample", "issue11555", "issue13343", "issue6387", "issue8372",
                           "mixedfonts", "noembed-identity-2", "noembed-sjis", "vertical", "issue10529", "issue12823",
                           "issue15340", "issue19360", "issue16063"}) {
    const std::string path = kltest::CorpusDir() + "/pdfjs/" + name + ".pdf";
    const auto bytes = kltest::ReadFile(path);
    ASSERT_TRUE(bytes) << path;
    const std::optional<RgbImage> ours = kltest::RenderWithKelvo(*bytes, 0, 72);
    ASSERT_TRUE(ours.has_value()) << name;
    std::string report;
    bool agrees = false;
    for (Peer peer : {Peer::kPdftoppm, Peer::kMutool}) {
      const std::optional<RgbImage> theirs = kltest::RenderWithPeer(peer, path, 1, 72);
      if (!theirs) continue;
      const kltest::PixelAgreement a = kltest::ComparePixels(*ours, *theirs);
      report += std::string(" ") + kltest::PeerName(peer) + ": " + a.Describe() + ", ink " +
                std::to_string(InkPixels(*ours)) + " vs " + std::to_string(InkPixels(*theirs));
      agrees = agrees || (a.Agrees() && SimilarInk(*ours, *theirs));
      if (dump) kltest::WritePpm(std::string(dump) + "/cjk-" + name + "-" + kltest::PeerName(peer) + ".ppm", *theirs);
    }
    if (dump) kltest::WritePpm(std::string(dump) + "/cjk-" + name + "-ours.ppm", *ours);
    std::printf("%s:%s\n", name, report.c_str());
    EXPECT_TRUE(agrees) << name << ":" << report;
  }
}

}  // namespace
