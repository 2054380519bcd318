// The character boxes of the text target next to the characters `mutool draw -F stext` finds on
// small pages: standard and embedded fonts, vertical CJK text, Type3 glyphs, rotated pages and the
// spacing operators. The boxes differ by design (ours run from the font's descent to its ascent, at
// least one em tall), so what is compared is what both must agree on: each glyph's extent along
// the baseline, where the baseline lies, the order of the glyphs, and where lines and words break.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/pdf_doc.h"
#include "fonts/font_face.h"
#include "render/text_target.h"
#include "tests/render/text_records.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace {

// Every font here spans 880 and -120 thousandths of the em: those without a descriptor and those
// whose descriptor gives its metrics in thousandths rather than in em take these; the Type3 font's
// box is one em tall by its FontBBox.
constexpr double kDescentEm = -0.12;
constexpr double kHeightEm = 1;

// Our boxes are hundredths rounded half up (0.005 either way), the peer prints single-precision
// positions to about two decimals (0.005 more), and embedded widths rounded to thousandths of
// the em differ from the program's own advances by at most 0.0005 em (0.006 units at 12 points):
// 0.02 units leaves room for these and nothing else; a wrong advance, Tc, Tw, Tz or TJ step is
// 0.1 unit or more on these pages.
constexpr double kTolerance = 0.02;

struct PeerChar {
  uint32_t code = 0;
  double originX = 0, originY = 0;        // pen position, page space (y upwards)
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounds of the quad, page space
  bool vertical = false;                  // a line in vertical writing
  bool alongX = true;                     // the line runs along x
  int up = 1;  // +1 when the glyphs' up points to +y (or +x for lines along y)
  int line = 0;
};

std::string Attribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return tag.substr(start, tag.find('"', start) - start);
}

uint32_t DecodeCharAttribute(const std::string& s) {
  if (s.rfind("&#x", 0) == 0)
    return static_cast<uint32_t>(std::strtoul(s.c_str() + 3, nullptr, 16));
  if (s == "&amp;") return '&';
  if (s == "&lt;") return '<';
  if (s == "&gt;") return '>';
  if (s == "&quot;") return '"';
  if (s == "&apos;") return '\'';
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]) & 0x3Fu; };
  const uint8_t lead = static_cast<uint8_t>(s[0]);
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return (lead & 0x1Fu) << 6 | b(1);
  if (lead < 0xF0) return (lead & 0x0Fu) << 12 | b(1) << 6 | b(2);
  return (lead & 0x07u) << 18 | b(1) << 12 | b(2) << 6 | b(3);
}

// The characters of page 1 as the peer reports them, in its order.
std::vector<PeerChar> PeerChars(const std::string& stext) {
  std::vector<PeerChar> out;
  double height = 0;
  PeerChar line;
  size_t pos = 0;
  while ((pos = stext.find('<', pos)) != std::string::npos) {
    const size_t end = stext.find('>', pos);
    const std::string tag = stext.substr(pos, end - pos + 1);
    pos = end;
    if (tag.rfind("<page ", 0) == 0) {
      height = std::atof(Attribute(tag, "height").c_str());
    } else if (tag.rfind("<line ", 0) == 0) {
      double dx = 0, dy = 0;
      std::sscanf(Attribute(tag, "dir").c_str(), "%lf %lf", &dx, &dy);
      line.vertical = Attribute(tag, "wmode") == "1";
      line.alongX = std::fabs(dx) >= std::fabs(dy);
      // The glyphs' up is the direction turned a quarter to the left (y upwards after the flip).
      const double upX = dy, upY = dx;
      line.up = line.alongX ? (upY > 0 ? 1 : -1) : (upX > 0 ? 1 : -1);
      ++line.line;
    } else if (tag.rfind("<char ", 0) == 0) {
      PeerChar c = line;
      double q[8] = {};
      std::sscanf(Attribute(tag, "quad").c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &q[0], &q[1],
                  &q[2], &q[3], &q[4], &q[5], &q[6], &q[7]);
      c.x0 = std::min({q[0], q[2], q[4], q[6]});
      c.x1 = std::max({q[0], q[2], q[4], q[6]});
      c.y0 = height - std::max({q[1], q[3], q[5], q[7]});
      c.y1 = height - std::min({q[1], q[3], q[5], q[7]});
      c.originX = std::atof(Attribute(tag, "x").c_str());
      c.originY = height - std::atof(Attribute(tag, "y").c_str());
      c.code = DecodeCharAttribute(Attribute(tag, "c"));
      out.push_back(c);
    }
  }
  return out;
}

// The peer's text with our conventions: a new line on another baseline as 13 and 10, a new line
// on the same baseline as a space.
std::string PeerText(const std::vector<PeerChar>& chars) {
  std::u32string text;
  for (size_t i = 0; i < chars.size(); ++i) {
    const PeerChar& c = chars[i];
    if (i > 0 && c.line != chars[i - 1].line) {
      const PeerChar& p = chars[i - 1];
      const bool sameBaseline = c.vertical ? std::fabs(c.originX - p.originX) < 1
                                : c.alongX ? std::fabs(c.originY - p.originY) < 1
                                           : std::fabs(c.originX - p.originX) < 1;
      if (!sameBaseline)
        text += U"\r\n";
      else if (text.back() != U' ')
        text += U' ';
    }
    text += static_cast<char32_t>(c.code);
  }
  std::string utf8;
  for (char32_t c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// Page 1 of the file run on the text target as the viewer runs it.
void RunOurs(const std::string& path, CPDFGRenderText* target) {
  kltest::OpenedDoc opened(path);
  ASSERT_TRUE(opened.IsOpen());
  ASSERT_EQ(opened.doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);
  CPDFPage* page = opened.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  CKLFixed width, height;
  CPDFDoc::GetPageSize(page, width, height);
  target->window = CKLRect{0, 0, width, height};
  int32_t cancel = 0;
  opened.doc.LoadPageContent(page, &cancel);
  opened.doc.RenderPage(page, target, CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0}, 1,
                        &cancel);
  opened.doc.UnloadPageContent(page);
  opened.doc.ReleasePage(page);
}

std::string Stream(const std::string& dict, const std::vector<uint8_t>& data) {
  return kltest::StreamObject(dict, std::string(data.begin(), data.end()));
}

uint32_t ReadU16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? b[at] << 8 | b[at + 1] : 0;
}
uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
  return ReadU16(b, at) << 16 | ReadU16(b, at + 2);
}

// A TrueType program's own advance of each glyph, in thousandths of the em, from its hmtx table:
// the Widths a producer writes, so that the peer's quads (the program's advances) and our boxes
// (the Widths) measure the same.
std::vector<int> Advances(const std::vector<uint8_t>& ttf) {
  size_t head = 0, hhea = 0, hmtx = 0;
  for (uint32_t i = 0, n = ReadU16(ttf, 4); i < n; ++i) {
    const size_t record = 12 + 16 * i;
    const std::string tag(ttf.begin() + static_cast<long>(record),
                          ttf.begin() + static_cast<long>(record) + 4);
    const size_t offset = ReadU32(ttf, record + 8);
    if (tag == "head") head = offset;
    if (tag == "hhea") hhea = offset;
    if (tag == "hmtx") hmtx = offset;
  }
  const uint32_t unitsPerEm = ReadU16(ttf, head + 18), metrics = ReadU16(ttf, hhea + 34);
  std::vector<int> out;
  for (uint32_t g = 0; g < metrics && unitsPerEm > 0; ++g)
    out.push_back(static_cast<int>(std::lround(ReadU16(ttf, hmtx + 4 * g) * 1000.0 / unitsPerEm)));
  return out;
}

// The font file's glyph index of each character.
std::vector<uint16_t> Glyphs(const char* fontFile, const std::u32string& text) {
  FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  CKLFontFace* face = CKLFontFace::OpenFile(fontFile, 0, library);
  std::vector<uint16_t> out;
  for (char32_t c : text) out.push_back(face ? face->CharToGlyph(c) : 0);
  CKLFontFace::Destroy(face);
  CKLFontFace::ReleaseLibrary(library);
  return out;
}

std::string Hex4(uint32_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04X", v & 0xFFFF);
  return s;
}

using kltest::kDejaVu;
using kltest::kIpaGothic;
const char kHelvetica[] = "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

struct BoxesFixture {
  std::string name;
  std::string pdf;
  double size;           // the font size of every show
  std::string text;      // our records as UTF-8
  bool peerBreaksAgree;  // the peer's lines and gaps give the same text
};

// A page of 300 x 200 with `content`, `resources` and further objects from number 5.
std::string BoxesPage(const std::string& content, const std::string& resources,
                 const std::vector<std::string>& more = {}, const std::string& pageEntries = "") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] " + pageEntries +
          " /Contents 4 0 R /Resources << " + resources + " >> >>",
      kltest::StreamObject("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return kltest::MakePdf(objects);
}

std::vector<BoxesFixture> BoxesFixtures() {
  const std::string lines =
      "BT /H 10 Tf 20 150 Td (Hello) Tj 1 0 0 1 58 150 Tm (World) Tj 1 0 0 1 20 130 Tm [(Gap) "
      "-2000 (here)] TJ "
      "0 -20 Td [(Ke) -120 (rned)] TJ ET";
  std::vector<BoxesFixture> f = {
      {"standard font", BoxesPage(lines, kHelvetica), 10, "Hello World\r\nGap here\r\nKerned", true},
      // On a turned page the lines break as columns when turned a quarter, and the word gaps
      // are measured along the way the text runs.
      {"rotate 90", BoxesPage(lines, kHelvetica, {}, "/Rotate 90"), 10,
       "Hello World\r\nGap here\r\nKerned", true},
      {"rotate 270", BoxesPage(lines, kHelvetica, {}, "/Rotate 270"), 10,
       "Hello World\r\nGap here\r\nKerned", true},
      {"rotate 180", BoxesPage(lines, kHelvetica, {}, "/Rotate 180"), 10,
       "Hello World\r\nGap here\r\nKerned", true},
      // Page space starts at the crop box's corner, after the turn.
      {"crop box turned",
       BoxesPage("BT /H 10 Tf 120 150 Td (Hello) Tj ET", kHelvetica, {},
            "/CropBox [100 100 250 180] /Rotate 90"),
       10, "Hello", true},
      // Text turned up, down and upside down by its matrix: three lines.
      {"turned text",
       BoxesPage("BT /H 10 Tf 0 1 -1 0 150 50 Tm (Up) Tj 0 -1 1 0 200 150 Tm (Down) Tj -1 0 0 -1 250 "
            "100 Tm (Flip) Tj ET",
            kHelvetica),
       10, "Up\r\nDown\r\nFlip", true},
      // A negative size draws from right to left upside down; a form's matrix turns its text.
      {"negative size and a turned form",
       BoxesPage("BT /H -10 Tf 100 50 Td (Neg) Tj ET /X Do",
            std::string(kHelvetica) + " /XObject << /X 5 0 R >>",
            {kltest::StreamObject(
                "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [0 1 -1 0 150 20]",
                "BT /H 10 Tf 0 0 Td (Form) Tj ET")}),
       10, "Neg\r\nForm", true},
      // Within one string letter spacing beyond 0.165 of the scaled size (1 unit over 0.825 at
      // 50 Tz) parts the letters, as between shows; Tz scales the widths, the TJ numbers and the
      // word-gap threshold with them (1.5 units exceed 0.165 of the scaled size 5); a rise moves
      // the box, not the line. The peer parts more words here.
      {"spacing, scaling and rise",
       BoxesPage("BT /H 10 Tf 20 150 Td 50 Tz 2 Tc (Half) Tj 100 Tz (Tc) Tj 0 Tc 5 Tw (a b) Tj 50 Tz (c "
            "d) Tj 100 Tz "
            "0 Tw 3 Ts (up) Tj 0 Ts 50 Tz [(x) -300 (y)] TJ ET",
            kHelvetica),
       10, "H a l fT c a bc dupx y", false},
  };
  // A Type3 font: along the baseline both use Widths and the FontMatrix; across it the peer's
  // quads span the FontBBox (-0.2 to 0.8 em), ours are as tall as the FontBBox but placed by the
  // font's descent. The wide gap inside the TJ array gives a space, as it does for the peer.
  const std::string type3 =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 -200 1000 800] /FontMatrix [0.001 0 0 0.001 0 "
      "0] "
      "/CharProcs << /a 6 0 R /b 6 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 "
      "/LastChar 98 "
      "/Widths [600 400] >>";
  f.push_back({"type3",
               BoxesPage("BT /T 10 Tf 20 150 Td (aab) Tj [(a) -1000 (a)] TJ ET", "/Font << /T 5 0 R >>",
                    {type3, kltest::StreamObject("", "600 0 d0 0 0 500 500 re f")}),
               10, "aaba a", true});
  const auto dejavu = kltest::ReadFile(kDejaVu);
  if (dejavu) {
    const std::vector<int> advances = Advances(*dejavu);
    std::u32string ascii;
    for (char32_t c = 32; c <= 126; ++c) ascii += c;
    std::string widths = "[";
    for (uint16_t g : Glyphs(kDejaVu, ascii)) {
      widths += std::to_string(
                    advances.empty() ? 0 : advances[std::min<size_t>(g, advances.size() - 1)]) +
                " ";
    }
    widths += "]";
    f.push_back(
        {"embedded TrueType",
         BoxesPage("BT /D 12 Tf 20 150 Td (Waving flags) Tj 0 -30 Td [(AV) 80 (To) -3000 (next)] TJ ET",
              "/Font << /D 5 0 R >>",
              {"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar "
               "126 /Widths " +
                   widths + " /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
               "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 "
               "1793 1232] "
               "/ItalicAngle 0 /Ascent 928 /Descent -236 /StemV 80 /FontFile2 7 0 R >>",
               Stream("/Length1 " + std::to_string(dejavu->size()), *dejavu)}),
         12, "Waving flags\r\nAVTo next", true});
  }
  // IPA Gothic shown down two columns through Identity-V, with the default vertical metrics (the
  // origin half an em left of the pen and 880 thousandths above the glyph's baseline).
  const auto ipa = kltest::ReadFile(kIpaGothic);
  if (ipa) {
    const std::u32string words = U"\u65E5\u672C\u8A9E\u30C6";
    std::string codes = "<", cmap;
    const std::vector<uint16_t> glyphs = Glyphs(kIpaGothic, words);
    for (size_t i = 0; i < words.size(); ++i) {
      codes += Hex4(glyphs[i]);
      cmap += "<" + Hex4(glyphs[i]) + "> <" + Hex4(words[i]) + "> ";
    }
    codes += ">";
    const std::string toUnicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def 1 "
        "begincodespacerange "
        "<0000> <FFFF> endcodespacerange " +
        std::to_string(words.size()) + " beginbfchar " + cmap +
        "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    f.push_back({"vertical CJK",
                 BoxesPage("BT /V 10 Tf 100 150 Td " + codes + " Tj 30 0 Td " + codes + " Tj ET",
                      "/Font << /V 5 0 R >>",
                      {"<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-V "
                       "/DescendantFonts "
                       "[6 0 R] /ToUnicode 9 0 R >>",
                       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /IPAGothic /CIDSystemInfo "
                       "<< /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 "
                       "/CIDToGIDMap /Identity >>",
                       "<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [-130 "
                       "-120 1000 880] "
                       "/ItalicAngle 0 /Ascent 880 /Descent -120 /StemV 80 /FontFile2 8 0 R >>",
                       Stream("/Length1 " + std::to_string(ipa->size()), *ipa),
                       kltest::StreamObject("", toUnicode)}),
                 10, "\u65E5\u672C\u8A9E\u30C6\r\n\u65E5\u672C\u8A9E\u30C6", true});
  }
  return f;
}

struct Extent {
  double lo, hi;
};

// Each of our glyph records against the peer's character: the extent along the line, and the
// box's edges across it measured from the peer's baseline.
void CompareBoxes(const BoxesFixture& fx, const std::vector<const CPDFTextChar*>& ours,
                  const std::vector<PeerChar>& peer) {
  for (size_t i = 0; i < ours.size(); ++i) {
    const CPDFTextChar& r = *ours[i];
    const PeerChar& p = peer[i];
    const std::string where = fx.name + ", glyph " + std::to_string(i);
    const Extent x{r.x0 / 100.0, r.x1 / 100.0}, y{r.y0 / 100.0, r.y1 / 100.0};
    if (p.vertical) {
      // Down a column the peer's quad starts at the glyph's baseline, ours at its descent: along
      // the column the two differ by the descent, across it they agree.
      const double shift = kDescentEm * fx.size;
      EXPECT_NEAR(y.lo, p.y0 + shift, kTolerance) << where;
      EXPECT_NEAR(y.hi, p.y1 + shift, kTolerance) << where;
      EXPECT_NEAR(x.lo, p.x0, kTolerance) << where;
      EXPECT_NEAR(x.hi, p.x1, kTolerance) << where;
      continue;
    }
    const Extent along = p.alongX ? x : y, across = p.alongX ? y : x;
    EXPECT_NEAR(along.lo, p.alongX ? p.x0 : p.y0, kTolerance) << where;
    EXPECT_NEAR(along.hi, p.alongX ? p.x1 : p.y1, kTolerance) << where;
    // The peer's origin carries the rise; our box spans descent to ascent around it.
    const double baseline = p.alongX ? p.originY : p.originX;
    const double descentEdge = baseline + p.up * kDescentEm * fx.size;
    const double ascentEdge = baseline + p.up * (kDescentEm + kHeightEm) * fx.size;
    EXPECT_NEAR(across.lo, std::min(descentEdge, ascentEdge), kTolerance) << where;
    EXPECT_NEAR(across.hi, std::max(descentEdge, ascentEdge), kTolerance) << where;
  }
}

TEST(TextBoxesConformance, GlyphBoxesOrderAndBreaksAgreeWithThePeer) {
  if (!kltest::HaveTool("mutool")) GTEST_SKIP() << "mutool missing";
  const std::string dir = kltest::TempDir();
  for (const BoxesFixture& fx : BoxesFixtures()) {
    const std::string path = dir + "/" + std::to_string(std::hash<std::string>{}(fx.name)) + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, fx.pdf));
    const kltest::ToolResult run =
        kltest::RunPeer({"mutool", "draw", "-F", "stext", "-o", "-", path, "1"});
    ASSERT_EQ(run.exitCode, 0) << fx.name << ": " << run.errTail;
    const std::vector<PeerChar> all = PeerChars(run.out);
    CPDFGRenderText target;
    RunOurs(path, &target);
    EXPECT_EQ(kltest::RecordsUtf8(target), fx.text) << fx.name;
    if (fx.peerBreaksAgree) {
      EXPECT_EQ(PeerText(all), fx.text) << fx.name;
    }
    // Spaces aside (inserted by either side, or shown), the glyphs come in the same order.
    std::vector<PeerChar> peer;
    for (const PeerChar& c : all)
      if (c.code != ' ') peer.push_back(c);
    std::vector<const CPDFTextChar*> ours;
    for (const CPDFTextChar& r : target.records)
      if (r.code != ' ' && r.code != 13 && r.code != 10) ours.push_back(&r);
    ASSERT_EQ(ours.size(), peer.size()) << fx.name;
    for (size_t i = 0; i < ours.size(); ++i)
      EXPECT_EQ(static_cast<uint32_t>(ours[i]->code), peer[i].code) << fx.name;
    CompareBoxes(fx, ours, peer);
  }
}

}  // namespace
