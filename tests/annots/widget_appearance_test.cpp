// The appearance a widget writes for its field: the content for the worked example, comb,
// password and multiline fields, the border's graphics states, the font chosen from DR, the DA
// written back, and the fields that get none.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_widget.h"
#include "annots/form_field.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/annots/widget_test_util.h"
#include "tests/support/pdf_text_utf8.h"

namespace kltest {
namespace {

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The field of the worked example: 100 x 20, size 12, one line.
TEST(WidgetAppearanceTest, OneLineTextFieldContent) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [10 10 110 30] /DA (0 g /Helv 12 Tf) /V (old)"));
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->BuildAppearance(Bytes("Hi")), 1);
  EXPECT_EQ(d.Appearance(),
            "/Tx BMC\r\nq\r\n"
            "1.000000 0.000000 0.000000 1.000000 2.000000 5.800000 cm\r\n"
            "BT\r\n0.000000 0.000000 0.000000 rg /Helv 12.000000 Tf\r\n"
            "/Helv 12.000000 Tf\r\n12.000000 TL\r\n"
            "0.000000 0.000000 Td\r\n<4869> Tj\r\n"
            "ET\r\nQ\r\nEMC\r\n");
  EXPECT_EQ(d.Text(4, "V"), "Hi");
  EXPECT_EQ(d.Text(4, "DA"), "0.000000 0.000000 0.000000 rg /Helv 12.000000 Tf");
  // The stream has its own resources naming Helv, and a BBox of the field's size.
  const CPDFObj ap = d.Entry(4, "AP");
  ASSERT_EQ(ap.tag, PDFOBJ_DICT);
  CPDFObj form;
  CPDFParser::CopyResolved(&d.store(), form, ap.dict->Find("N"));
  ASSERT_EQ(form.tag, PDFOBJ_STREAM);
  CPDFObj bbox, res, fonts;
  CPDFParser::CopyResolved(&d.store(), bbox, form.stream->dict.Find("BBox"));
  CPDFParser::CopyResolved(&d.store(), res, form.stream->dict.Find("Resources"));
  ASSERT_EQ(res.tag, PDFOBJ_DICT);
  CPDFParser::CopyResolved(&d.store(), fonts, res.dict->Find("Font"));
  ASSERT_EQ(fonts.tag, PDFOBJ_DICT);
  EXPECT_NE(fonts.dict->Find("Helv"), nullptr);
  CKLRect r;
  CPDFParser::GetRect(&d.store(), r, &bbox);
  EXPECT_EQ(r.x1, 100 * CKLFixed::kOne);
  EXPECT_EQ(r.y1, 20 * CKLFixed::kOne);
}

// Right alignment shows the wrap width of (100 - 4) / 12 = 8 em: the line of the new-text font
// (which measures its text) starts at (8 - width of "Hi") x 12, about 1 em short of 96.
TEST(WidgetAppearanceTest, QuaddingUsesTheWrapWidth) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Q 2 /Rect [0 0 100 20] /DA (0 g /Helv 12 Tf)", {}, "/Font << >>"));
  ASSERT_NE(d.widget(), nullptr);
  ASSERT_EQ(d.widget()->BuildAppearance(Bytes("Hi")), 1);
  const std::string content = d.Appearance();
  const size_t td = content.find(" 0.000000 Td\r\n");
  ASSERT_NE(td, std::string::npos) << content;
  const size_t start = content.rfind('\n', td) + 1;
  const double x = std::stod(content.substr(start, td - start));
  EXPECT_GT(x, 80.0);
  EXPECT_LT(x, 90.0);
}

// Each character centred in its cell of 100 / 5: a digit of Helvetica is 6.672 wide, so the first
// starts (20 - 6.672) / 2 from the field's edge, 2 past the line's start at the margin, and each
// next one a cell further.
TEST(WidgetAppearanceTest, CombFieldCentresMaxLenCharactersInTheirCells) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Ff 16777216 /MaxLen 5 /Rect [0 0 100 20] /DA (0 g /Helv 12 Tf)"));
  ASSERT_NE(d.widget(), nullptr);
  ASSERT_EQ(d.widget()->BuildAppearance(Bytes("1234567")), 1);
  const std::string content = d.Appearance();
  EXPECT_NE(content.find("/Helv 12.000000 Tf\r\n4.664000 0.000000 Td\r\n<31> Tj\r\n"
                         "20.000000 0.000000 Td\r\n<32> Tj\r\n"),
            std::string::npos)
      << content;
  EXPECT_EQ(Count(content, "20.000000 0.000000 Td\r\n"), 4u) << content;
  EXPECT_NE(content.find("<35> Tj"), std::string::npos);
  EXPECT_EQ(content.find("<36>"), std::string::npos);
  EXPECT_EQ(content.find("TL"), std::string::npos);
}

// The size of the last Tf of `content`, or -1.
double LastFontSize(const std::string& content) {
  const size_t tf = content.rfind(" Tf\r\n");
  if (tf == std::string::npos) return -1;
  const size_t start = content.rfind(' ', tf - 1) + 1;
  return std::stod(content.substr(start, tf - start));
}

// DA's size 0: one line takes the height less its margins, or less when the width holds less (in
// a comb field, the widest character fills its cell); several lines take the largest whole size
// up to 20 at which their lines fit. The DA written keeps the 0 for the next reader.
TEST(WidgetAppearanceTest, AutoSizeFitsTheField) {
  const struct {
    const char* entries;
    const char* value;
    double size;
  } cases[] = {
      {"/Rect [0 0 160 30]", "Auto", 26},
      {"/Rect [0 0 40 30]", "Short", 36 / 2.39},
      // Turned a quarter, the line runs along the height.
      {"/Rect [0 0 160 30] /MK << /R 90 >>", "Auto", 26 / 2.057},
      {"/Ff 16777216 /MaxLen 6 /Rect [0 0 60 60]", "123456", 10 / 0.556},
      {"/Ff 4096 /Rect [0 0 160 60]", "Multi line text here", 20},
      {"/Ff 4096 /Rect [0 0 300 40]", "One two three four five six seven eight nine ten", 15},
      {"/Ff 4096 /Rect [0 0 100 20]", "a\rb\rc", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    WidgetDoc d(WidgetPdf(std::string("/FT /Tx /DA (0 g /Helv 0 Tf) ") + c.entries));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildAppearance(Bytes(c.value)), 1);
    EXPECT_NEAR(LastFontSize(d.Appearance()), c.size, 0.01) << d.Appearance();
    EXPECT_EQ(d.Text(4, "DA"), "0.000000 0.000000 0.000000 rg /Helv 0.000000 Tf");
  }
}

// A DA size past any page is bounded before the layout computes with it (an overflow stopped the
// sanitizer build): one-line, comb, multiline and list fields, straight and turned.
TEST(WidgetAppearanceTest, AHugeFontSizeIsBoundedBeforeItsArithmetic) {
  for (const char* entries :
       {"/FT /Tx /Rect [0 0 160 30]", "/FT /Tx /Rect [0 0 160 30] /MK << /R 90 >>",
        "/FT /Tx /Ff 16777216 /MaxLen 6 /Rect [0 0 60 60]", "/FT /Tx /Ff 4096 /Rect [0 0 160 60]",
        "/FT /Ch /Ff 131072 /Opt [(one)] /Rect [0 0 160 30]"}) {
    SCOPED_TRACE(entries);
    WidgetDoc d(WidgetPdf(std::string("/DA (0 g /Helv 99999999999 Tf) ") + entries));
    ASSERT_NE(d.widget(), nullptr);
    EXPECT_EQ(d.widget()->BuildAppearance(Bytes("one")), 1);
    EXPECT_LE(LastFontSize(d.Appearance()), 1048576.0) << d.Appearance();
  }
  WidgetDoc list(WidgetPdf("/FT /Ch /Opt [(one) (two)] /Rect [0 0 160 60] /DA (0 g /Helv 99999999999 Tf)"));
  ASSERT_NE(list.widget(), nullptr);
  EXPECT_EQ(list.widget()->BuildListAppearance(), 1);
  EXPECT_LE(LastFontSize(list.Drawn()), 1048576.0) << list.Drawn();
}

// The x of each line start (Td) of `content` after its BT, as absolute positions.
std::vector<double> LineStarts(const std::string& content) {
  std::vector<double> out;
  double x = 0;
  for (size_t at = content.find("BT\r\n"); at != std::string::npos;) {
    const size_t td = content.find(" Td\r\n", at);
    if (td == std::string::npos) break;
    const size_t line = content.rfind('\n', td) + 1;
    x += std::stod(content.substr(line, content.find(' ', line) - line));
    out.push_back(x);
    at = td + 1;
  }
  return out;
}

// A list box's rows follow Q: at the left margin, centred in the box, or against the right margin
// (alpha is 29.352 wide at 12 points, beta 23.352).
TEST(WidgetAppearanceTest, ListRowsFollowQuadding) {
  const struct {
    int q;
    double alpha, beta;
  } cases[] = {{0, 2, 2}, {1, (160 - 29.352) / 2, (160 - 23.352) / 2}, {2, 158 - 29.352, 158 - 23.352}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    WidgetDoc d(WidgetPdf("/FT /Ch /Opt [(alpha) (beta)] /Rect [0 0 160 50] /DA (0 g /Helv 12 Tf) /Q " +
                          std::to_string(c.q)));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildListAppearance(), 1);
    const std::vector<double> starts = LineStarts(d.Drawn());
    ASSERT_EQ(starts.size(), 2u) << d.Drawn();
    EXPECT_NEAR(starts[0], c.alpha, 1e-3);
    EXPECT_NEAR(starts[1], c.beta, 1e-3);
  }
}

TEST(WidgetAppearanceTest, PasswordShowsAsterisksAndKeepsTheValue) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Ff 8192 /Rect [0 0 100 20] /DA (0 g /Helv 12 Tf)"));
  ASSERT_NE(d.widget(), nullptr);
  ASSERT_EQ(d.widget()->BuildAppearance(Bytes("abc")), 1);
  EXPECT_NE(d.Appearance().find("<2A2A2A> Tj"), std::string::npos) << d.Appearance();
  EXPECT_EQ(d.Text(4, "V"), "abc");
}

TEST(WidgetAppearanceTest, LineBreaksOnlyInMultilineFields) {
  {
    WidgetDoc d(WidgetPdf("/FT /Tx /Ff 4096 /Rect [0 0 100 60] /DA (0 g /Helv 12 Tf)"));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildAppearance(Bytes("a\nb")), 1);
    const std::string content = d.Appearance();
    // Multiline: the first baseline below the top margin, two lines.
    EXPECT_NE(content.find("2.000000 47.799999 cm"), std::string::npos) << content;
    EXPECT_NE(content.find("<61> Tj\r\nT*\r\n"), std::string::npos);
    EXPECT_NE(content.find("<62> Tj\r\nT*\r\n"), std::string::npos);
  }
  {
    WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 60] /DA (0 g /Helv 12 Tf)"));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildAppearance(Bytes("a\nb")), 1);
    const std::string content = d.Appearance();
    // One line: a single line start, a and b both on it.
    EXPECT_EQ(Count(content, "Td\r\n"), 1u) << content;
    EXPECT_EQ(content.find("T*"), std::string::npos);
    EXPECT_LT(content.find("<61>"), content.find("<62>"));
    // The value is stored as given.
    EXPECT_EQ(d.Text(4, "V"), "a\nb");
  }
}

TEST(WidgetAppearanceTest, BorderAndBackground) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /DA (0 g /Helv 12 Tf) /MK << /BC [0 0 1] /BG [1 1 0] >>"));
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->BuildAppearance(Bytes("x")), 1);
  std::string content = d.Appearance();
  EXPECT_NE(content.find("q\r\n1.000000 1.000000 0.000000 rg\r\n0.000000 20.00 m"), std::string::npos) << content;
  EXPECT_NE(content.find("0.000000 0.000000 1.000000 RG\r\n1.000000 w\r\n"), std::string::npos);
  // Opaque and solid: no graphics state.
  EXPECT_EQ(content.find(" gs"), std::string::npos);

  // Half transparent: gs00 with 128 / 255; another alpha: gs01.
  ASSERT_EQ(w->SetBorderColor(0x80FF0000), 1);
  ASSERT_EQ(w->SetBorderColor(0x40FF0000), 1);
  content = d.Appearance();
  EXPECT_NE(content.find("/gs01 gs"), std::string::npos) << content;
  const CPDFObj ap = d.Entry(4, "AP");
  CPDFObj form, res, states, gs0, gs1;
  CPDFParser::CopyResolved(&d.store(), form, ap.dict->Find("N"));
  ASSERT_EQ(form.tag, PDFOBJ_STREAM);
  CPDFParser::CopyResolved(&d.store(), res, form.stream->dict.Find("Resources"));
  ASSERT_EQ(res.tag, PDFOBJ_DICT);
  CPDFParser::CopyResolved(&d.store(), states, res.dict->Find("ExtGState"));
  ASSERT_EQ(states.tag, PDFOBJ_DICT);
  CPDFParser::CopyResolved(&d.store(), gs0, states.dict->Find("gs00"));
  CPDFParser::CopyResolved(&d.store(), gs1, states.dict->Find("gs01"));
  ASSERT_EQ(gs0.tag, PDFOBJ_DICT);
  ASSERT_EQ(gs1.tag, PDFOBJ_DICT);
  EXPECT_EQ(gs0.dict->Find("ca")->real, int64_t{128} * CKLFixed::kOne / 255);
  EXPECT_EQ(gs0.dict->Find("CA")->real, int64_t{128} * CKLFixed::kOne / 255);
  EXPECT_EQ(gs1.dict->Find("CA")->real, int64_t{64} * CKLFixed::kOne / 255);
}

// An edit keeps the field's own font (DA's F2, a Helvetica) while it shows every character the
// field can show, its value and every option; otherwise the DA and the stream take the new-text
// font. A DA font that DR lacks leaves the choice to DR's fonts.
TEST(WidgetAppearanceTest, EditKeepsTheFieldsOwnFontWhileItShowsTheText) {
  const std::string dr = "/Font << /F2 6 0 R /Helv 6 0 R >>";
  const struct {
    const char* entries;
    std::string value;
    const char* font;
  } cases[] = {
      {"/FT /Tx /DA (/F2 12 Tf 0 g)", "Jane Doe", "F2"},
      {"/FT /Tx /DA (/F2 12 Tf 0 g)", PdfTextFromUtf16(u"Jane \x03A9"), "KLF001"},
      {"/FT /Ch /Ff 131072 /Opt [(five) <FEFF03A903BC>] /DA (/F2 12 Tf 0 g)", "five", "KLF001"},
      {"/FT /Ch /Ff 131072 /Opt [(five) (six)] /DA (/F2 12 Tf 0 g)", "five", "F2"},
      {"/FT /Tx /DA (/F9 12 Tf 0 g)", "Jane Doe", "Helv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entries) + " " + c.font);
    WidgetDoc d(WidgetPdf(std::string(c.entries) + " /Rect [0 0 100 20]", {}, dr));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildAppearance(Bytes(c.value)), 1);
    EXPECT_EQ(d.Text(4, "DA"), std::string("0.000000 0.000000 0.000000 rg /") + c.font + " 12.000000 Tf");
    EXPECT_NE(d.Appearance().find(std::string("BT\r\n0.000000 0.000000 0.000000 rg /") + c.font), std::string::npos)
        << d.Appearance();
  }
}

// A value drawn, not changed, leaves the field as the file has it: DA, V, DR and AP keep their
// bytes, and only the appearance drawn is new.
TEST(WidgetAppearanceTest, ShownValueChangesNoFieldEntry) {
  for (const char* entries : {"/FT /Tx /V (Jane Doe)", "/FT /Ch /Ff 131072 /Opt [(five) (six)] /V (five)"}) {
    SCOPED_TRACE(entries);
    WidgetDoc d(WidgetPdf(std::string(entries) + " /Rect [0 0 100 20] /DA (/F2 12 Tf 0 g)", {},
                          "/Font << /F2 6 0 R >>"));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildShownAppearance(Bytes("five")), 1);
    EXPECT_EQ(d.Text(4, "DA"), "/F2 12 Tf 0 g");
    EXPECT_EQ(d.Text(4, "V"), std::string(entries).find("Jane") != std::string::npos ? "Jane Doe" : "five");
    const CPDFObj dr = d.Entry(5, "DR");
    ASSERT_EQ(dr.tag, PDFOBJ_DICT);
    CPDFObj fonts;
    CPDFParser::CopyResolved(&d.store(), fonts, dr.dict->Find("Font"));
    ASSERT_EQ(fonts.tag, PDFOBJ_DICT);
    EXPECT_EQ(fonts.dict->count, 1);
    EXPECT_EQ(d.Entry(4, "AP").tag, PDFOBJ_NULL);
    EXPECT_NE(d.Drawn().find("/F2 12.000000 Tf\r\n"), std::string::npos) << d.Drawn();
  }
}

// A field's own font that writes no new text (a TrueType font: only Type 1 and Type 0 fonts
// do) leaves the value to DR's other fonts, so that the value is drawn.
TEST(WidgetAppearanceTest, OwnFontThatWritesNoTextGivesWay) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /DA (/F2 12 Tf 0 g) /V (five)",
                        {"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding >>"},
                        "/Font << /F2 7 0 R /Helv 6 0 R >>"));
  ASSERT_NE(d.widget(), nullptr);
  ASSERT_EQ(d.widget()->BuildShownAppearance(Bytes("five")), 1);
  EXPECT_NE(d.Drawn().find("/Helv 12.000000 Tf\r\n12.000000 TL\r\n0.000000 0.000000 Td\r\n<66697665> Tj"),
            std::string::npos)
      << d.Drawn();
}

// A CJK font of DR wins over Helv, whatever the length of its resource name, when DR lacks the
// field's own font.
TEST(WidgetAppearanceTest, JapaneseFontOfDRIsPreferred) {
  const std::string longName(200, 'J');
  const std::string japan1 =
      "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H "
      "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> "
      "/FontDescriptor << /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 /FontBBox [0 0 1000 1000] "
      "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >> >>] >>";
  for (const std::string& name : {std::string("F1"), longName}) {
    SCOPED_TRACE(name.size());
    WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /DA (0 0 1 rg /F9 12 Tf)", {japan1},
                          "/Font << /Helv 6 0 R /" + name + " 7 0 R >>"));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->BuildAppearance(Bytes("abc")), 1);
    EXPECT_EQ(d.Text(4, "DA"), "0.000000 0.000000 1.000000 rg /" + name + " 12.000000 Tf");
    EXPECT_NE(d.Appearance().find("/" + name + " 12.000000 Tf\r\n"), std::string::npos);
  }
}

// Without Helv or a CJK font in DR, the new-text font goes into DR and the stream as KLF001.
TEST(WidgetAppearanceTest, NewTextFontWhenDRHasNone) {
  WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 100 20] /DA (0 g /Helv 12 Tf)", {}, "/Font << >>"));
  CPDFAnnotWidget* w = d.widget();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->BuildAppearance(Bytes("abc")), 1);
  EXPECT_EQ(d.Text(4, "DA"), "0.000000 0.000000 0.000000 rg /KLF001 12.000000 Tf");
  EXPECT_NE(w->fontRef.num, 0);
  const CPDFObj dr = d.Entry(5, "DR");
  ASSERT_EQ(dr.tag, PDFOBJ_DICT);
  CPDFObj fonts;
  CPDFParser::CopyResolved(&d.store(), fonts, dr.dict->Find("Font"));
  ASSERT_EQ(fonts.tag, PDFOBJ_DICT);
  const CPDFObj* entry = fonts.dict->Find("KLF001");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->tag, PDFOBJ_REF);
  EXPECT_EQ(entry->ref.num, w->fontRef.num);
  // The text is written in glyph codes of the embedded font.
  EXPECT_NE(d.Appearance().find("> Tj"), std::string::npos) << d.Appearance();
}

TEST(WidgetAppearanceTest, OnlyTextFieldsAndComboBoxes) {
  const struct {
    const char* entries;
    int32_t built;
    const char* marker;
  } cases[] = {
      {"/FT /Ch /Ff 131072 /V (two)", 1, "/Ch BMC"},
      {"/FT /Ch /V (two)", 0, nullptr},
      {"/FT /Btn", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    WidgetDoc d(WidgetPdf(std::string(c.entries) + " /Rect [0 0 100 20] /DA (0 g /Helv 12 Tf) /AP << /N 7 0 R >>",
                          {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "% kept")}));
    ASSERT_NE(d.widget(), nullptr);
    EXPECT_EQ(d.widget()->BuildAppearance(Bytes("one")), c.built);
    EXPECT_EQ(d.widget()->SetBackColor(0xFFFF0000), c.built);
    if (c.marker) {
      EXPECT_EQ(d.Appearance().rfind(c.marker, 0), 0u) << d.Appearance();
      // A setter carries the combo box's choice into the new appearance.
      EXPECT_NE(d.Appearance().find("<74776F> Tj"), std::string::npos) << d.Appearance();
    } else {
      EXPECT_EQ(d.Appearance(), "% kept");
    }
  }
}

// A text field whose stored appearance (a blue box) shows none of its value is drawn with the
// value from a generated appearance, drawn over the stored one, with or without NeedAppearances.
// Only under NeedAppearances does the document take it as the widget's AP. The page loaded anew
// draws the same one, made once.
TEST(WidgetAppearanceTest, ValueTheStoredAppearanceLacksIsDrawnOverIt) {
  for (const bool need : {false, true}) {
    SCOPED_TRACE(need);
    const std::string pdf =
        WidgetPdf("/FT /Tx /Rect [10 100 190 130] /V (Hello) /DA (0 g /Helv 20 Tf) /AP << /N 7 0 R >>",
                  {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 30]", "0 0 1 rg 0 0 180 30 re f")},
                  "/Font << /Helv 6 0 R >>", "4 0 R", need ? "/NeedAppearances true" : "");
    OpenedDoc opened(std::vector<uint8_t>(pdf.begin(), pdf.end()));
    ASSERT_EQ(opened.doc.LoadCatalog(ProcessResEnv()), CPDFDoc::KLERR_OK);
    int64_t made = -1;
    for (int round = 0; round < 2; ++round) {
      const std::optional<RgbImage> image = RenderPage(opened.doc, 0, 72, true);
      ASSERT_TRUE(image.has_value());
      int text = 0;
      for (int y = 70; y < 100; ++y) {
        for (int x = 10; x < 190; ++x) text += image->At(x, y)[2] < 100;
      }
      EXPECT_GT(text, 30);
      // The stored box is drawn under it.
      EXPECT_GT(image->At(180, 85)[2], 200);
      if (round == 1) {
        EXPECT_EQ(opened.doc.store.newObjs.Count(), made);
      }
      made = opened.doc.store.newObjs.Count();
    }
    CPDFObj widget;
    opened.doc.store.FetchObject(widget, CPDFRef{4, 0});
    ASSERT_EQ(widget.tag, PDFOBJ_DICT);
    const CPDFObj* ap = widget.dict->Find("AP");
    ASSERT_TRUE(ap && ap->tag == PDFOBJ_DICT);
    EXPECT_EQ(ap->dict->Find("N")->ref.num == 7, !need);
  }
}

// A stored appearance that shows the value, by Tj or in a TJ array, inside marked content that a
// q ... Q straddles, is the one drawn, with or without NeedAppearances: the value shows once, in
// the stored red, and the widget keeps its AP.
TEST(WidgetAppearanceTest, ValueTheStoredAppearanceShowsIsDrawnOnce) {
  const std::string font = "/Resources << /Font << /Helv 6 0 R >> >>";
  for (const char* show : {"(Hello) Tj", "[(Hel) 20 (lo)] TJ"}) {
    for (const bool need : {false, true}) {
      SCOPED_TRACE(std::string(show) + (need ? ", NeedAppearances" : ""));
      const std::string pdf = WidgetPdf(
          "/FT /Tx /Rect [10 100 190 130] /V (Hello) /DA (/Helv 20 Tf 1 0 0 1 -2.0 1.404 Tm 0 g) /AP << /N 7 0 R >>",
          {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 30] " + font,
                        "/Tx BMC q 1 0 0 rg BT /Helv 20 Tf 5 8 Td " + std::string(show) + " ET EMC Q")},
          "/Font << /Helv 6 0 R >>", "4 0 R", need ? "/NeedAppearances true" : "");
      WidgetDoc d(pdf);
      const std::optional<RgbImage> image = RenderPage(d.doc(), 0, 72, true);
      ASSERT_TRUE(image.has_value());
      int red = 0, black = 0;
      for (int y = 70; y < 100; ++y) {
        for (int x = 10; x < 190; ++x) {
          const uint8_t* p = image->At(x, y);
          red += p[0] > 200 && p[1] < 80;
          black += p[0] < 80 && p[1] < 80 && p[2] < 80;
        }
      }
      EXPECT_GT(red, 30);
      EXPECT_EQ(black, 0);
      const CPDFObj ap = d.Entry(4, "AP");
      ASSERT_EQ(ap.tag, PDFOBJ_DICT);
      EXPECT_EQ(ap.dict->Find("N")->ref.num, 7);
    }
  }
}

// Of DA, a value drawn takes the font, size and colour: a text matrix, spacing or scaling there
// does not move or stretch it.
TEST(WidgetAppearanceTest, DAOperatorsBesideFontSizeAndColourDoNotMoveTheValue) {
  const auto drawn = [](const std::string& da) {
    WidgetDoc d(WidgetPdf("/FT /Tx /Rect [0 0 180 30] /V (Hello) /DA (" + da + ")"));
    EXPECT_NE(d.widget(), nullptr);
    return d.widget() && d.widget()->SetBackColor(0xFF00FF00) == 1 ? d.Appearance() : std::string();
  };
  const std::string plain = drawn("/Helv 20 Tf 0 g");
  ASSERT_NE(plain.find("Tj"), std::string::npos) << plain;
  EXPECT_EQ(drawn("/Helv 20 Tf 1 0 0 1 -2.0 1.404 Tm 0 g"), plain);
  EXPECT_EQ(drawn("3 Tc 5 Tw 150 Tz 4 Ts 30 TL /Helv 20 Tf 0 g"), plain);
}

// The box of the dark pixels of a rendered page inside an area of its pixels; empty (x0 > x1)
// without any.
struct DarkBox {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
DarkBox DarkPixels(const RgbImage& image, int ax0, int ay0, int ax1, int ay1) {
  DarkBox b;
  for (int y = ay0; y < ay1; ++y) {
    for (int x = ax0; x < ax1; ++x) {
      const uint8_t* p = image.At(x, y);
      if (p[0] >= 80 || p[1] >= 80 || p[2] >= 80) continue;
      b = DarkBox{std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
  }
  return b;
}

// A colour change of a widget whose stored appearance its Matrix turns or scales, where MK gives
// no rotation, draws the new appearance in that space: the same Matrix over a BBox of the stored
// one's size, so that the value shows whole, at the size it had. MK's rotation, or a Matrix that
// only shifts, gives a flat stream of the Rect's size. `along` and `across` bound the value's dark
// pixels along the field's long side and across it.
TEST(WidgetAppearanceTest, TurnedOrScaledAppearanceKeepsItsSpace) {
  static constexpr double kTurn[] = {0, 1, -1, 0, 0, 0}, kHalf[] = {0.5, 0, 0, 0.5, 153, 198};
  const struct {
    const char* name;
    const char* rect;
    const char* widget;
    const char* form;
    const double* matrix;  // the new stream's Matrix, or null for none
    CKLRect bbox;        // in points
    int minAlong, maxAcross;
  } cases[] = {
      {"turned", "[50 20 70 180]", "", "/BBox [0 0 160 20] /Matrix [0 1 -1 0 0 0]", kTurn, {0, 0, 160, 20}, 50,
       16},
      {"scaled", "[20 100 110 110]", "", "/BBox [0 -2 180 18] /Matrix [0.5 0 0 0.5 153 198]", kHalf,
       {0, 0, 180, 20}, 25, 7},
      {"MK R", "[50 20 70 180]", "/MK << /R 90 >>", "/BBox [0 0 160 20] /Matrix [0 1 -1 0 0 0]", nullptr,
       {0, 0, 20, 160}, 50, 16},
      {"shifted", "[20 100 180 120]", "", "/BBox [0 0 160 20] /Matrix [1 0 0 1 -612 0]", nullptr, {0, 0, 160, 20}, 50, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetDoc d(WidgetPdf(std::string("/FT /Tx /V (Formy field) /DA (0 g /Helv 12 Tf) /AP << /N 7 0 R >> /Rect ") +
                              c.rect + " " + c.widget,
                          {StreamObject(std::string("/Type /XObject /Subtype /Form ") + c.form, "")}));
    ASSERT_NE(d.widget(), nullptr);
    ASSERT_EQ(d.widget()->SetBorderColor(0xFFFF0000), 1);
    const CPDFObj n = [&] {
      CPDFObj ap = d.Entry(4, "AP"), out;
      if (ap.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&d.store(), out, ap.dict->Find("N"));
      return out;
    }();
    ASSERT_EQ(n.tag, PDFOBJ_STREAM);
    ASSERT_NE(n.stream->objNum, 7);
    const CPDFObj* matrix = n.stream->dict.Find("Matrix");
    if (c.matrix) {
      ASSERT_NE(matrix, nullptr);
      ASSERT_EQ(matrix->tag, PDFOBJ_ARRAY);
      ASSERT_EQ(matrix->array->count, 6);
      for (int i = 0; i < 6; ++i) {
        CKLFixed v = 0;
        CPDFParser::GetNumber(&d.store(), v, matrix->array->At(i));
        // A real read falls a few units short of its decimal.
        EXPECT_NEAR(int64_t{v}, static_cast<int64_t>(c.matrix[i] * CKLFixed::kOne), 4) << i;
      }
    } else {
      EXPECT_EQ(matrix, nullptr);
    }
    CKLRect bbox;
    CPDFParser::GetRect(&d.store(), bbox, n.stream->dict.Find("BBox"));
    EXPECT_EQ(bbox.x1, CKLFixed(c.bbox.x1 * CKLFixed::kOne));
    EXPECT_EQ(bbox.y1, CKLFixed(c.bbox.y1 * CKLFixed::kOne));

    // At 144 dpi: two pixels a point.
    const std::optional<RgbImage> image = RenderPage(d.doc(), 0, 144, true);
    ASSERT_TRUE(image.has_value());
    CKLRect r;
    d.widget()->GetRect(&r);
    const int x0 = int64_t{r.x0} >> 26, x1 = int64_t{r.x1} >> 26, y0 = 200 - (int64_t{r.y1} >> 26),
              y1 = 200 - (int64_t{r.y0} >> 26);
    DarkBox dark = DarkPixels(*image, 2 * x0, 2 * y0, 2 * x1, 2 * y1);
    dark = DarkBox{dark.x0 / 2, dark.y0 / 2, dark.x1 / 2, dark.y1 / 2};
    const bool tall = y1 - y0 > x1 - x0;
    EXPECT_GE(tall ? dark.y1 - dark.y0 : dark.x1 - dark.x0, c.minAlong);
    EXPECT_LE(tall ? dark.x1 - dark.x0 : dark.y1 - dark.y0, c.maxAcross);
  }
}

// The text a format action made stays where it was when a turned field changes its colours.
TEST(WidgetAppearanceTest, FormattedTextStaysInPlaceInATurnedSpace) {
  const std::string pdf = WidgetPdf(
      "/FT /Tx /V (1) /DA (0 g /Helv 12 Tf) /AP << /N 7 0 R >> /Rect [50 20 70 180] "
      "/AA << /F << /S /JavaScript /JS (format) >> >>",
      {StreamObject("/Type /XObject /Subtype /Form /BBox [0 -4 160 16] /Matrix [0 1 -1 0 0 0] "
                    "/Resources << /Font << /Helv 6 0 R >> >>",
                    "/Tx BMC BT /Helv 12 Tf 30 0 Td (1.00) Tj ET EMC")});
  WidgetDoc d(pdf);
  ASSERT_NE(d.widget(), nullptr);
  const std::optional<RgbImage> before = RenderPage(d.doc(), 0, 72, true);
  ASSERT_EQ(d.widget()->SetBackColor(0xFFFFFF00), 1);
  const std::optional<RgbImage> after = RenderPage(d.doc(), 0, 72, true);
  ASSERT_TRUE(before.has_value() && after.has_value());
  const DarkBox a = DarkPixels(*before, 50, 20, 70, 180), b = DarkPixels(*after, 50, 20, 70, 180);
  ASSERT_GT(a.y1 - a.y0, 10);
  EXPECT_NEAR(b.x0, a.x0, 1);
  EXPECT_NEAR(b.x1, a.x1, 1);
  EXPECT_NEAR(b.y0, a.y0, 1);
  EXPECT_NEAR(b.y1, a.y1, 1);
  EXPECT_LT(after->At(55, 30)[2], 100);  // the new background, under the highlight
}

// The widget of `doc`'s page, loaded anew for `step`, then given back with its page.
void WithWidgetLoadedAnew(CPDFDoc& doc, const std::function<void(CPDFAnnotWidget*)>& step) {
  CPDFPage* page = doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  ASSERT_TRUE(doc.LoadPageContent(page, &cancel));
  auto* w = page->annots.Count() > 0 ? dynamic_cast<CPDFAnnotWidget*>(page->annots[0]) : nullptr;
  EXPECT_NE(w, nullptr);
  if (w) step(w);
  doc.UnloadPageContent(page);
  doc.ReleasePage(page);
}

// A text field with a format action shows the action's text of its value (1.00 for a V of 1): a
// change of border or background keeps that text, also when the page is loaded again in between,
// and the graphics state of a dashed border goes into the new stream's resources, not into the
// ExtGState dictionary (8) the old one shares. A value set is drawn, and so are the look changes
// after it. A field without a format action draws its value.
TEST(WidgetAppearanceTest, FormattedFieldKeepsTheTextItShowsUntilItsValueIsSet) {
  const std::string shown =
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv 6 0 R >> "
                   "/ExtGState 8 0 R >>",
                   "/Tx BMC BT /Helv 12 Tf 2 5 Td (1.00) Tj ET EMC");
  const std::string field = "/FT /Tx /Rect [0 0 100 20] /V (1) /DA (0 g /Helv 12 Tf) /AP << /N 7 0 R >> ";
  const std::string pdf = WidgetPdf(field + "/AA << /F << /S /JavaScript /JS (format) >> >>", {shown, "<< >>"});
  OpenedDoc opened(std::vector<uint8_t>(pdf.begin(), pdf.end()));
  ASSERT_EQ(opened.doc.LoadCatalog(ProcessResEnv()), CPDFDoc::KLERR_OK);
  const auto appearance = [&] {
    CPDFObj widget, n;
    opened.doc.store.FetchObject(widget, CPDFRef{4, 0});
    const CPDFObj* ap = widget.tag == PDFOBJ_DICT ? widget.dict->Find("AP") : nullptr;
    if (ap && ap->tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&opened.doc.store, n, ap->dict->Find("N"));
    return DecodedStream(opened.doc.store, n);
  };
  WithWidgetLoadedAnew(opened.doc, [](CPDFAnnotWidget* w) { EXPECT_EQ(w->SetBorderColor(0xFFFF0000), 1); });
  EXPECT_NE(appearance().find("1.000000 0.000000 0.000000 RG"), std::string::npos) << appearance();
  EXPECT_NE(appearance().find("/Tx BMC BT /Helv 12 Tf 2 5 Td (1.00) Tj ET EMC"), std::string::npos) << appearance();
  WithWidgetLoadedAnew(opened.doc, [](CPDFAnnotWidget* w) {
    EXPECT_EQ(w->SetBackColor(0xFF00FF00), 1);
    const float dash[] = {3, 2};
    EXPECT_TRUE(w->SetBorderDash(dash, 2));
  });
  // The border once, under the text once.
  EXPECT_EQ(Count(appearance(), " RG\r\n"), 1u) << appearance();
  EXPECT_EQ(Count(appearance(), "(1.00) Tj"), 1u) << appearance();
  EXPECT_NE(appearance().find(" gs\r\n"), std::string::npos) << appearance();
  CPDFObj states;
  opened.doc.store.FetchObject(states, CPDFRef{8, 0});
  ASSERT_EQ(states.tag, PDFOBJ_DICT);
  EXPECT_EQ(states.dict->count, 0);
  WithWidgetLoadedAnew(opened.doc, [](CPDFAnnotWidget* w) { EXPECT_EQ(w->BuildAppearance(Bytes("2")), 1); });
  WithWidgetLoadedAnew(opened.doc, [](CPDFAnnotWidget* w) { EXPECT_TRUE(w->SetBorderWidth(2)); });
  EXPECT_NE(appearance().find("<32> Tj"), std::string::npos) << appearance();
  EXPECT_EQ(appearance().find("(1.00)"), std::string::npos) << appearance();
  EXPECT_EQ(Count(appearance(), " RG\r\n"), 1u) << appearance();

  WidgetDoc plain(WidgetPdf(field, {shown}));
  ASSERT_NE(plain.widget(), nullptr);
  ASSERT_EQ(plain.widget()->SetBorderColor(0xFFFF0000), 1);
  EXPECT_NE(plain.Appearance().find("<31> Tj"), std::string::npos) << plain.Appearance();
}

// The format action of the parent field holds for its widget kids, whose own AA is empty: a look
// change keeps the text the action made.
TEST(WidgetAppearanceTest, ParentsFormatActionKeepsTheKidsShownText) {
  const std::string pdf = WidgetPdf(
      "/Parent 7 0 R /AA << >> /Rect [0 0 100 20] /AP << /N 8 0 R >>",
      {"<< /FT /Tx /T (total) /V (232324) /DA (0 g /Helv 12 Tf) /AA << /F << /S /JavaScript /JS (format) >> >> "
       "/Kids [4 0 R] >>",
       StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv 6 0 R >> >>",
                    "/Tx BMC BT /Helv 12 Tf 2 5 Td (232,324.00) Tj ET EMC")},
      "/Font << /Helv 6 0 R >>", "7 0 R");
  for (const int edit : {0, 1, 2}) {
    SCOPED_TRACE(edit);
    WidgetDoc d(pdf);
    CPDFAnnotWidget* w = d.widget();
    ASSERT_TRUE(w && w->field);
    const bool taken = edit == 0 ? w->SetBorderColor(0xFFFF0000) == 1
                       : edit == 1 ? w->SetBackColor(0xFF00FF00) == 1
                                   : w->SetBorderWidth(3);
    ASSERT_TRUE(taken);
    EXPECT_NE(d.Appearance().find("(232,324.00) Tj"), std::string::npos) << d.Appearance();
  }
}

// Whether a large field's stored appearance shows its value is a matter of the appearance, not of
// the part of the field a render draws: after a band across the field's top, away from the text at
// its bottom (drawn directly or from a form of its own), or below the field, the page equals the
// page drawn at once. A band below the field leaves an appearance without text to the render that
// draws the field, which draws the value over it.
TEST(WidgetAppearanceTest, RenderOfPartOfTheFieldDecidesAsTheWholePage) {
  const std::string text = "1 0 0 rg BT /Helv 20 Tf 5 8 Td (Hello) Tj ET";
  const std::string font = "/Resources << /Font << /Helv 6 0 R >> >>";
  const struct {
    const char* name;
    std::vector<std::string> objects;
    int bandBottom;  // page y of the band's 40 points
    bool stored;     // the stored red value shows, without a generated black one
  } cases[] = {
      {"text", {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 180] " + font, text)}, 150, true},
      {"text, band below", {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 180] " + font, text)}, -35, true},
      {"text in a form",
       {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 180] /Resources << /XObject << /Val 8 0 R >> >>",
                     "/Val Do"),
        StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 30] " + font, text)},
       150,
       true},
      {"no text, band below",
       {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 180 180]", "0 0 1 rg 0 0 180 30 re f")},
       -35,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf =
        WidgetPdf("/FT /Tx /Rect [10 10 190 190] /V (Hello) /DA (0 g /Helv 20 Tf) /AP << /N 7 0 R >>", c.objects);
    WidgetDoc first(pdf);
    const std::optional<RgbImage> whole = RenderPage(first.doc(), 0, 72, true);
    WidgetDoc banded(pdf);
    CPDFPage* page = banded.doc().GetPage(0);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->LockContent(nullptr));
    {
      CPDFPageDevice band(200, 40, 0xFFFFFFFFu);
      ASSERT_TRUE(band.IsUsable());
      CPDFGRenderRGBA target;
      target.SetDevice(&band.device);
      const CKLMatrix shift{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, -c.bandBottom * CKLFixed::kOne};
      page->Render(&target, shift, 1, nullptr);
    }
    page->UnlockContent();
    banded.doc().ReleasePage(page);
    const std::optional<RgbImage> after = RenderPage(banded.doc(), 0, 72, true);
    ASSERT_TRUE(whole.has_value() && after.has_value());
    EXPECT_TRUE(whole->rgb == after->rgb);
    int red = 0, black = 0;
    for (int y = 10; y < 190; ++y) {
      for (int x = 10; x < 190; ++x) {
        const uint8_t* p = after->At(x, y);
        red += p[0] > 200 && p[1] < 80;
        black += p[0] < 80 && p[1] < 80 && p[2] < 80;
      }
    }
    EXPECT_EQ(red > 30, c.stored) << red;
    EXPECT_EQ(black == 0, c.stored) << black;
  }
}

}  // namespace
}  // namespace kltest
