// New text in several scripts written into a page with installed fonts and saved, then read by
// the peers: qpdf finds the file sound, pdffonts lists each font as an embedded, subset CID
// TrueType font with a ToUnicode map, pdftotext gives the text back, fontTools reads each
// embedded program holding only the glyphs its CIDToGIDMap names, with outlines only for CIDs the
// CIDSet marks, and our rendering agrees with the peers'.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "annots/annot_free_text.h"
#include "annots/annot_widget.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font_copy.h"
#include "fonts/font_type0.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/writer/saving_doc.h"
#include "tests/support/test_support.h"

namespace {

using kltest::RunTool;
using kltest::SavingDoc;

// A PDF text string of UTF-16 text, as hexadecimal with the byte order mark.
std::string HexText(const std::u16string& text) {
  std::string hex = "<FEFF";
  char unit[8];
  for (char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    hex += unit;
  }
  return hex + ">";
}

using kltest::kDejaVu;
const char kZenHei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
using kltest::kPython;

struct Line {
  const char* font;  // resource name
  std::u16string text;
};

std::string Written(CPDFFont* font, const std::u16string& text) {
  CKLStreamMem out;
  font->WriteText(text.c_str(), 1, &out);
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

CPDFFontType0* AsType0(CPDFFont* f) { return f && f->kind == CPDFFont::kType0 ? static_cast<CPDFFontType0*>(f) : nullptr; }

// Turns a font added for new text into a vertical one (Identity-V), as a font of vertical text
// fields is.
void MakeVertical(CPDFParser& store, CPDFFontType0* f) {
  CPDFObj type0;
  store.FetchObject(type0, f->objRef);
  type0.dict->SetName("Encoding", "Identity-V");
  store.SetDictObj(f->objRef.num, f->objRef.gen, type0.dict);
  f->Reload();
  f->SetStyleFlags(CKLShapeFont::kInstalled | CKLShapeFont::kVertical);
}

// The glyphs with outlines in a TrueType file, by fontTools; empty when it does not read.
std::set<int> GlyphsWithOutlines(const std::string& program) {
  const std::string path = kltest::TempDir() + "/new_text_program.ttf";
  kltest::WriteFile(path, program);
  const kltest::ToolResult r = RunTool(
      {kPython, "-c",
       "import sys\nfrom fontTools.ttLib import TTFont\nf=TTFont(sys.argv[1])\ng=f['glyf']\n"
       "print(' '.join(str(i) for i,n in enumerate(f.getGlyphOrder()) if g[n].numberOfContours!=0))",
       path});
  std::set<int> out;
  if (r.exitCode != 0) return out;
  std::istringstream in(r.out);
  for (int g; in >> g;) out.insert(g);
  return out;
}

bool Marked(const std::string& cidSet, int glyph) {
  return glyph / 8 < static_cast<int>(cidSet.size()) && (static_cast<uint8_t>(cidSet[glyph / 8]) & (0x80 >> (glyph % 8)));
}

TEST(NewTextConformance, ScriptsSurviveTheSaveAndThePeers) {
  if (!kltest::ReadFile(kDejaVu) || !kltest::ReadFile(kZenHei)) GTEST_SKIP() << "DejaVu Sans or WenQuanYi Zen Hei missing";
  for (const char* tool : {"qpdf", "pdffonts", "pdftotext"}) {
    if (!kltest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  const std::string path = kltest::TempDir() + "/new_text.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      path, kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Resources 4 0 R /Contents 5 0 R >>",
                             "<< >>", "<< /Length 0 >>\nstream\n\nendstream"})));
  std::vector<uint8_t> saved;
  {
    SavingDoc doc(path, "");
    ASSERT_TRUE(doc.IsOpen());
    CPDFParser& store = doc.doc.store;
    CPDFFontType0* latin = AsType0(store.AddFontFromFile("DejaVuSans"));
    CPDFFontType0* cjk = AsType0(store.AddFontFromFile("WenQuanYiZenHei"));
    // Another name of the same face: a second font, made vertical.
    CPDFFontType0* vertical = AsType0(store.AddFontFromFile("WenQuanYi Zen Hei"));
    ASSERT_TRUE(latin && cjk && vertical);
    MakeVertical(store, vertical);
    const Line lines[] = {
        {"F1", u"Kelvo office flow"},
        {"F1", u"\x041F\x0440\x0438\x0432\x0435\x0442 \x043C\x0438\x0440"},
        {"F1", u"\x0644\x0627 \x0633\x0644\x0627\x0645"},
        {"F1", u"\x05E9\x05DC\x05D5\x05DD"},
        {"F2", u"\x4E2D\x6587\x5B57\x4F53"},
    };
    std::string content;
    int y = 260;
    for (const Line& line : lines) {
      CPDFFont* f = std::string(line.font) == "F1" ? static_cast<CPDFFont*>(latin) : cjk;
      content += "BT /" + std::string(line.font) + " 18 Tf 20 " + std::to_string(y) + " Td " + Written(f, line.text) + "ET\n";
      y -= 40;
    }
    content += "BT /F3 18 Tf 360 270 Td " + Written(vertical, u"\x7E26\x66F8\x304D") + "ET\n";
    CPDFDict fonts, resources;
    fonts.SetRef("F1", latin->objRef);
    fonts.SetRef("F2", cjk->objRef);
    fonts.SetRef("F3", vertical->objRef);
    resources.SetDict("Font", &fonts);
    store.SetDictObj(4, 0, &resources);
    ASSERT_TRUE(WriteCompressedStream(&store, CPDFRef{5, 0}, reinterpret_cast<const uint8_t*>(content.data()),
                                      static_cast<int32_t>(content.size())));
    for (CPDFFont* f : {static_cast<CPDFFont*>(latin), static_cast<CPDFFont*>(cjk), static_cast<CPDFFont*>(vertical)})
      ReleaseFontRef(f);
    ASSERT_TRUE(doc.Save());
  }
  saved = *kltest::ReadFile(path);

  const kltest::ToolResult check = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;

  // name type encoding emb sub uni: three subset CID TrueType fonts, embedded, with ToUnicode.
  const kltest::ToolResult fonts = RunTool({"pdffonts", path});
  ASSERT_EQ(fonts.exitCode, 0);
  int horizontal = 0, verticalFonts = 0;
  std::istringstream rows(fonts.out);
  for (std::string row; std::getline(rows, row);) {
    if (row.find("CID TrueType") == std::string::npos) continue;
    EXPECT_NE(row.find("yes yes yes"), std::string::npos) << row;
    horizontal += row.find("Identity-H") != std::string::npos;
    verticalFonts += row.find("Identity-V") != std::string::npos;
  }
  EXPECT_EQ(horizontal, 2) << fonts.out;
  EXPECT_EQ(verticalFonts, 1) << fonts.out;

  const kltest::ToolResult text = RunTool({"pdftotext", "-enc", "UTF-8", path, "-"});
  ASSERT_EQ(text.exitCode, 0);
  for (const char* expected : {"Kelvo office flow", "Привет мир", "中文字体", "縦", "書", "き"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " in\n" << text.out;
  EXPECT_NE(text.out.find("שלום"), std::string::npos) << text.out;
  // pdftotext turns the text of a right-to-left ligature around (lam-alef comes back as alef-lam);
  // mutool reads the Arabic line in logical order, each word whole.
  if (kltest::HaveTool("mutool")) {
    const kltest::ToolResult arabic = RunTool({"mutool", "draw", "-F", "txt", "-o", "-", path});
    for (const char* word : {"سلام", "لا"}) EXPECT_NE(arabic.out.find(word), std::string::npos) << word << " in\n" << arabic.out;
  }

  // Each embedded program reads in fontTools and holds only the glyphs of the CIDs its map names,
  // .notdef first: outlines only for CIDs the CIDSet marks.
  if (kltest::ReadFile(kPython)) {
    SavingDoc reread(path, "");
    ASSERT_TRUE(reread.IsOpen());
    CPDFParser& store = reread.doc.store;
    int programs = 0;
    for (int32_t n = 1; n < store.entryCount; ++n) {
      CPDFObj cidFont;
      store.FetchObject(cidFont, CPDFRef{n, 0});
      if (cidFont.tag != PDFOBJ_DICT || !cidFont.dict->Find("CIDToGIDMap")) continue;
      CPDFObj fd, program, cidSet, map;
      CPDFParser::CopyResolved(&store, fd, cidFont.dict->Find("FontDescriptor"));
      ASSERT_EQ(fd.tag, PDFOBJ_DICT);
      CPDFParser::CopyResolved(&store, program, fd.dict->Find("FontFile2"));
      CPDFParser::CopyResolved(&store, cidSet, fd.dict->Find("CIDSet"));
      CPDFParser::CopyResolved(&store, map, cidFont.dict->Find("CIDToGIDMap"));
      ASSERT_EQ(map.tag, PDFOBJ_STREAM) << "object " << n;
      const std::string glyphs = kltest::DecodedStream(store, map);
      std::map<int, int> cidOfGlyph = {{0, 0}};
      for (size_t cid = 1; 2 * cid + 1 < glyphs.size(); ++cid) {
        const int g = static_cast<uint8_t>(glyphs[2 * cid]) << 8 | static_cast<uint8_t>(glyphs[2 * cid + 1]);
        if (g == 0) continue;
        EXPECT_TRUE(cidOfGlyph.emplace(g, static_cast<int>(cid)).second) << "glyph " << g << " twice";
      }
      const std::set<int> outlined = GlyphsWithOutlines(kltest::DecodedStream(store, program));
      ASSERT_FALSE(outlined.empty()) << "object " << n;
      EXPECT_EQ(*outlined.rbegin() + 1u, cidOfGlyph.size()) << "object " << n;
      ++programs;
      if (cidSet.tag != PDFOBJ_STREAM) continue;  // the vertical font has none
      const std::string bits = kltest::DecodedStream(store, cidSet);
      for (int g : outlined) EXPECT_TRUE(cidOfGlyph.count(g) && Marked(bits, cidOfGlyph[g])) << "glyph " << g << " of object " << n;
    }
    EXPECT_EQ(programs, 3);
  }

  const kltest::PeerComparison r =
      kltest::CompareWithPeers(path, saved, 72, {kltest::Peer::kPdftoppm, kltest::Peer::kMutool}, false);
  EXPECT_TRUE(r.agrees) << r.detail;
}

// A FreeText and a field value in scripts the fonts they are set in lack: Armenian in the new-text
// font, Han, kana and Hangul in the installed faces that have them, Greek and Cyrillic of a field
// whose DA font is Helvetica in the new-text font. Saved, every font is an embedded subset with a
// ToUnicode map, the text reads back whole (a character no font has gives nothing, not another
// character's text), and the peers draw the page as we do.
TEST(NewTextConformance, EveryScriptThroughItsFontAndBack) {
  for (const char* f : {kDejaVu, kZenHei, "/usr/share/fonts/truetype/nanum/NanumGothic.ttf",
                        "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"}) {
    if (!kltest::ReadFile(f)) GTEST_SKIP() << f << " missing";
  }
  for (const char* tool : {"qpdf", "pdffonts", "pdftotext"}) {
    if (!kltest::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  }
  const std::u16string note = u"\x0532\x0561\x0580\x0587 \x4E2D\x6587 \x304B\x306A \xD55C\xAD6D\xC5B4 Kelvo \x0378";
  const std::u16string value = u"\x0395\x03BB\x03BB\x03AC\x03B4\x03B1 \x041C\x0438\x0440 \x5B57 Fax";
  const std::string path = kltest::TempDir() + "/new_text_scripts.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      path, kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 200] /Annots [4 0 R 5 0 R] >>",
                             "<< /Type /Annot /Subtype /FreeText /Rect [20 110 380 180] /DA (/Helv 16 Tf 0 0 1 rg) "
                             "/Contents " + HexText(note) + " >>",
                             "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /T (name) /Rect [20 40 380 70] "
                             "/DA (/Helv 14 Tf 0 g) >>",
                             "<< /Fields [5 0 R] /DR << /Font << /Helv 7 0 R >> >> >>",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"})));
  kltest::ChangeAnnotsAndSave(path, 0, 2, [&](CKLArray<CPDFAnnot*>& annots) {
    auto* freeText = dynamic_cast<CPDFAnnotFreeText*>(annots[0]);
    auto* widget = dynamic_cast<CPDFAnnotWidget*>(annots[1]);
    ASSERT_TRUE(freeText && widget);
    freeText->SetTextColor(0xFF000080);
    std::string bytes = "\xFE\xFF";
    for (char16_t c : value) {
      bytes += static_cast<char>(c >> 8);
      bytes += static_cast<char>(c & 0xFF);
    }
    CKLBytes text;
    text.Set(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(widget->BuildAppearance(text), 1);
  });
  const std::vector<uint8_t> saved = *kltest::ReadFile(path);

  const kltest::ToolResult check = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;

  // Four embedded subsets with ToUnicode: DejaVu Sans, Zen Hei, the Japanese and the Korean face.
  const kltest::ToolResult fonts = RunTool({"pdffonts", path});
  ASSERT_EQ(fonts.exitCode, 0);
  std::set<std::string> subsets;
  std::istringstream rows(fonts.out);
  for (std::string row; std::getline(rows, row);) {
    if (row.find("CID TrueType") == std::string::npos) continue;
    EXPECT_NE(row.find("yes yes yes"), std::string::npos) << row;
    subsets.insert(row.substr(0, row.find(' ')));
  }
  EXPECT_EQ(subsets, (std::set<std::string>{"KLFONT+DejaVuSans", "KLFONT+IPAPGothic", "KLFONT+NanumGothic",
                                            "KLFONT+WenQuanYiZenHei"}))
      << fonts.out;

  const kltest::ToolResult text = RunTool({"pdftotext", "-enc", "UTF-8", path, "-"});
  ASSERT_EQ(text.exitCode, 0);
  for (const char* expected : {"Բարև", "中文", "かな", "한국어", "Kelvo", "Ελλάδα", "Мир", "字", "Fax"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " in\n" << text.out;
  // No character stands for another: each appears as often as it was written.
  for (const char* once : {"中", "Բ", "字"}) {
    const size_t first = text.out.find(once);
    EXPECT_EQ(text.out.find(once, first + 1), std::string::npos) << once << " twice in\n" << text.out;
  }

  const kltest::PeerComparison r =
      kltest::CompareWithPeers(path, saved, 72, {kltest::Peer::kPdftoppm, kltest::Peer::kMutool}, false, true);
  EXPECT_TRUE(r.agrees) << r.detail;
}

}  // namespace
