// FreeText annotations: what is read from the dictionary, the appearance written with the
// new-text font (text matrix, inner rectangle, callout), the setters' write-back and the export.
#include "annots/annot_free_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "annots/line_ending.h"
#include "content/page.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/stream.h"
#include "fonts/font.h"
#include "fonts/font_path.h"
#include "fonts/res_env.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_text_utf8.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;
// An appearance already there, so that loading builds nothing.
const std::string kHasAppearance = " /AP << /N 9 0 R >>";

class AnnotFreeTextTest : public ::testing::Test {
 protected:
  void Add(const std::string& entries) {
    mem->Add(10, "<< /Type /Annot /Subtype /FreeText " + entries + " >>");
    mem->AddStream(9, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
  }
  std::unique_ptr<CPDFAnnotFreeText> Open(bool withFont = true) {
    mem->Open();
    if (withFont) mem->store.SetResEnv(kltest::ProcessResEnv());
    CPDFObj ref;
    ref.SetRef(10, 0);
    CPDFAnnot* a = CPDFAnnot::Create(&mem->store, nullptr, &ref);
    auto* typed = dynamic_cast<CPDFAnnotFreeText*>(a);
    if (!typed) delete a;
    return std::unique_ptr<CPDFAnnotFreeText>(typed);
  }
  std::unique_ptr<CPDFAnnotFreeText> Load(const std::string& entries, bool withFont = true) {
    Add(entries);
    return Open(withFont);
  }
  CPDFObj Stored(const char* key) { return kltest::StoredEntry(&mem->store, 10, key); }
  std::string StoredText(const char* key) {
    const CPDFObj v = Stored(key);
    return v.tag == PDFOBJ_STRING ? std::string(reinterpret_cast<const char*>(v.str.data), v.str.length) : "";
  }
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem->store, a.appearance->value); }

  std::unique_ptr<kltest::MemStore> mem = std::make_unique<kltest::MemStore>();
};

std::string Rewritten(const CPDFAnnotFreeText& a) {
  CKLStrBuf out;
  a.RewriteDefaultAppearance(&out);
  return out.Text();
}

double Real(CKLFixed v) { return static_cast<double>(int64_t{v}) / kOne; }

TEST_F(AnnotFreeTextTest, DefaultAppearanceIsReadAndRewrittenForTheNewTextFont) {
  struct Case {
    const char* da;
    double size;
    uint32_t rgb;
    const char* rewritten;
  } cases[] = {
      {"/Helv 10 Tf 0 0 1 rg", 10, 0x0000FF, "/KLF001 10.000000 Tf 0 0 1 rg"},
      {"0 g 12 Tf", 12, 0, "0 g 12 Tf"},
      {"/A 8 Tf /B 9 Tf 1 0 0 rg", 9, 0xFF0000, "/KLF001 9.000000 Tf /KLF001 9.000000 Tf 1 0 0 rg"},
      {"1 g", 12, 0xFFFFFF, "1 g"},
      {"/F 0 Tf", 12, 0, "/KLF001 12.000000 Tf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.da);
    mem = std::make_unique<kltest::MemStore>();
    auto a = Load(std::string("/Rect [0 0 50 50] /DA (") + c.da + ")" + kHasAppearance);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Real(a->fontSize), c.size);
    EXPECT_EQ(a->textColor, 0xFF000000u | c.rgb);
    EXPECT_EQ(Rewritten(*a), c.rewritten);
  }
}

TEST_F(AnnotFreeTextTest, StyleColourFromRichTextOrDefaultStyle) {
  struct Case {
    const char* entries;
    uint32_t style;
  } cases[] = {
      // DS red wins over DA's black.
      {"/DA (0 g /Helv 12 Tf) /DS (font: Helvetica 12pt; color:#FF0000)", 0xFFFF0000},
      // Rich text without a colour keeps DA's blue.
      {"/DA (0 0 1 rg /Helv 12 Tf) /RC (<body><p>hi</p></body>)", 0xFF0000FF},
      // Without RC or DS the text colour serves, at the opacity.
      {"/DA (0 1 0 rg) /CA 0.5", 0x7F00FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    mem = std::make_unique<kltest::MemStore>();
    auto a = Load(std::string("/Rect [0 0 50 50] ") + c.entries + kHasAppearance);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->styleColor, c.style);
  }
}

TEST_F(AnnotFreeTextTest, EntriesOfTheDictionary) {
  auto a = Load("/Rect [0 0 50 50] /Q 2 /Rotate 90 /RD [1 2 3 4] /CL [10 10 50 50 60] /LE [/Circle (Square)] "
                "/BS << /W 3 /S /D /D [2] >>" + kHasAppearance);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->justification, 2);
  EXPECT_EQ(a->rotation, 90);
  EXPECT_EQ(a->inset[3], 4 * kOne);
  EXPECT_EQ(a->calloutCount, 2);
  EXPECT_EQ(a->startEnding, kLineEndingCircle);
  EXPECT_EQ(a->endEnding, kLineEndingSquare);
  EXPECT_EQ(a->border.width, 3 * kOne);
  EXPECT_EQ(a->border.style, CPDFAnnotBorder::kDashed);
  // No C: no background.
  EXPECT_EQ(a->color >> 24, 0u);

}

TEST_F(AnnotFreeTextTest, UnusableCalloutAndEndingsLeaveDefaults) {
  for (const char* le : {"/LE /Foo", "/LE [/OpenArrow]", "/LE 3"}) {
    mem = std::make_unique<kltest::MemStore>();
    auto b = Load(std::string("/Rect [0 0 50 50] /CL [1 2 3] ") + le + kHasAppearance);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->startEnding, 0) << le;
    EXPECT_EQ(b->calloutCount, 0);
  }
}

// Each rotation turns the text about its own corner; the lines wrap at the side they run along.
TEST_F(AnnotFreeTextTest, TextMatrixAndWrapWidthPerRotation) {
  struct Case {
    int rotate;
    double m[6];
    double wrapEm;
    const char* border = "";
  } cases[] = {
      {0, {1, 0, 0, 1, 2, 47.8}, 196.0 / 12},
      {180, {-1, 0, 0, -1, 198, 12.2}, 196.0 / 12},
      {90, {0, 1, -1, 0, 12.2, 2}, 56.0 / 12},
      {270, {0, -1, 1, 0, 187.8, 58}, 56.0 / 12},
      {45, {1, 0, 0, 1, 2, 47.8}, 196.0 / 12},
      // A border wider than 1 keeps the text twice its width from the edges, clear of it.
      {0, {1, 0, 0, 1, 8, 41.8}, 184.0 / 12, " /BS << /W 4 >>"},
      {270, {0, -1, 1, 0, 181.8, 52}, 44.0 / 12, " /BS << /W 4 >>"},
      {0, {1, 0, 0, 1, 2, 47.8}, 196.0 / 12, " /BS << /W 0.5 >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotate) + c.border);
    mem = std::make_unique<kltest::MemStore>();
    auto a = Load("/Rect [100 100 300 160] /DA (/Helv 12 Tf) /Rotate " + std::to_string(c.rotate) + c.border +
                  kHasAppearance);
    ASSERT_NE(a, nullptr);
    const CKLMatrix m = a->TextMatrix();
    const CKLFixed v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(Real(v[i]), c.m[i], 1e-6) << i;
    EXPECT_NEAR(Real(a->WrapWidth()), c.wrapEm, 1e-6);
  }
}

// The numbers of the first line of `content` that ends with `op`, after `from`.
std::vector<double> Operands(const std::string& content, const std::string& op, size_t from = 0) {
  std::istringstream in(content.substr(from));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > op.size() && line.compare(line.size() - op.size() - 1, op.size() + 1, " " + op) == 0) {
      std::istringstream nums(line);
      std::vector<double> out;
      double d;
      while (nums >> d) out.push_back(d);
      return out;
    }
  }
  return {};
}

TEST_F(AnnotFreeTextTest, BuildWritesBackgroundInnerRectangleAndText) {
  auto a = Load("/Rect [100 100 300 160] /RD [5 10 15 20] /C [1 1 0] /DA (/F9 12 Tf 0 0 1 rg) /Contents (Hello)");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->appearance, nullptr);
  const std::string c = Content(*a);
  // Background fill of the inner rectangle, then its border, half its width inside it.
  EXPECT_NE(c.find("1.000000 1.000000 0.000000 rg\r\n5.500 39.50 m\r\n5.500 10.50 l\r\n"
                   "184.50 10.50 l\r\n184.50 39.50 l\r\nh\r\nf\r\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("184.50 39.50 l\r\nh\r\nS\r\n"), std::string::npos);
  const std::vector<double> cm = Operands(c, "cm");
  ASSERT_EQ(cm.size(), 6u);
  EXPECT_NEAR(cm[4], 7, 1e-5);
  EXPECT_NEAR(cm[5], 27.8, 1e-5);
  EXPECT_NE(c.find("/KLF001 12.000000 Tf 0 0 1 rg\r\n"), std::string::npos);
  EXPECT_NE(c.find("BT\r\n/KLF001 12.000000 Tf\r\n"), std::string::npos);
  EXPECT_NE(c.find("ET\r\nQ\r\n"), std::string::npos);
  // Drawing leaves the dictionary as it was; a change stores it with the rewritten DA and the
  // written style.
  EXPECT_EQ(StoredText("DA"), "/F9 12 Tf 0 0 1 rg");
  EXPECT_EQ(Stored("AP").tag, PDFOBJ_NULL);
  ASSERT_TRUE(a->SetContents("Hello", 5));
  EXPECT_EQ(Content(*a), c);
  EXPECT_EQ(StoredText("DA"), "/KLF001 12.000000 Tf 0 0 1 rg");
  // The style names the font by its family, never by where its file lies.
  const std::string ds = StoredText("DS");
  const std::string family = KLFontFamilyName(kltest::ProcessResEnv()->NewTextFontPath());
  EXPECT_FALSE(family.empty());
  EXPECT_EQ(ds, "font: 400 '" + family + "',serif 12.000000pt;text-align:left; color:#0000FF");
  if (std::string(kltest::ProcessResEnv()->NewTextFontPath()) == CPDFResEnv::kDefaultNewTextFont) {
    EXPECT_EQ(family, "DejaVu Sans");
  }
  EXPECT_EQ(StoredText("Contents"), "Hello");
  EXPECT_EQ(Stored("AP").tag, PDFOBJ_DICT);
}

// Text that the box cannot hold even at the smallest size is drawn at that size, and the
// appearance holds the lines the box shows: down to the first whose baseline lies past the box's
// far edge (the one before it may still show its upper half), and few past it, however long the
// text. Laying out what nobody sees made a megabyte of text take seconds.
TEST_F(AnnotFreeTextTest, AnOverlongTextWritesTheLinesTheBoxShows) {
  std::string words, paragraphs;
  for (int i = 0; i < 20000; ++i) {
    words += "word ";
    paragraphs += i % 13 == 12 ? "word\\r\\n" : "word ";
  }
  const struct {
    const char* name;
    std::string entries;
    const char* size;  // drawn at
    bool upright;      // else turned a quarter, the lines moving right
    double farEdge;    // the box's extent along that way
  } cases[] = {
      {"upright", "/Rect [20 20 180 180] /DA (/Helv 12 Tf) /Contents (" + words + ")", "3.000000",
       true, 160},
      {"a quarter turn",
       "/Rect [0 0 100 160] /Rotate 90 /DA (/Helv 12 Tf) /Contents (" + words + ")", "3.000000",
       false, 100},
      // A quarter of 5 is 1.25: the size is the tenth below.
      {"paragraphs", "/Rect [10 10 190 190] /DA (/Helv 5 Tf) /Contents (" + paragraphs + ")",
       "1.200000", true, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mem = std::make_unique<kltest::MemStore>();
    auto a = Load(c.entries);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->appearance, nullptr);
    const std::string content = Content(*a);
    const size_t bt = content.find("BT\r\n");
    ASSERT_NE(bt, std::string::npos);
    EXPECT_EQ(content.compare(bt + 4, 6 + std::strlen(c.size), std::string("/Helv ") + c.size), 0)
        << content.substr(bt, 40);
    int64_t lines = 0;
    for (size_t at = content.find("T*\r\n", bt); at != std::string::npos;
         at = content.find("T*\r\n", at + 1))
      ++lines;
    const std::vector<double> cm = Operands(content, "cm");
    ASSERT_EQ(cm.size(), 6u);
    const double size = std::stod(c.size);
    const double reach = c.upright ? cm[5] : c.farEdge - cm[4];  // from the first baseline
    EXPECT_GE((lines - 1) * size, reach) << lines << " lines";
    EXPECT_LE((lines - 1) * size, reach + 3 * size) << lines << " lines";
  }
}

// A size far past any box (DA asks for 99999999999 points, near the largest number a file can
// give) is bounded before any arithmetic: the page shows the border alone, as both peers draw
// it, and an edit takes as at any size.
TEST_F(AnnotFreeTextTest, AHugeFontSizeDrawsNothingInTheBox) {
  for (const char* entries :
       {"/DA (/Helv 99999999999 Tf) /CL [5 5 20 40]", "/DA (/Helv 137438953471 Tf) /Rotate 270",
        "/DA (/Helv 99999999999 Tf) /Rotate 90 /Q 1"}) {
    SCOPED_TRACE(entries);
    const std::string annot =
        std::string("<< /Type /Annot /Subtype /FreeText /Rect [20 20 180 180] ") + entries +
        " /Contents (abc) >>";
    const std::string pdf = kltest::MakePdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>", annot});
    const std::optional<kltest::RgbImage> page =
        kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72, nullptr, true);
    ASSERT_TRUE(page.has_value());
    int inked = 0;
    for (int y = 23; y < 177; ++y) {
      for (int x = 23; x < 177; ++x) inked += page->At(x, y)[0] < 250;
    }
    EXPECT_EQ(inked, 0);
    mem = std::make_unique<kltest::MemStore>();
    auto a = Load(std::string("/Rect [20 20 180 180] ") + entries + " /Contents (abc)");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->SetContents("abcd", 4));
    EXPECT_EQ(StoredText("Contents"), "abcd");
  }
}

TEST_F(AnnotFreeTextTest, ZeroBorderWidthDrawsNoBorderNorCallout) {
  auto a = Load("/Rect [0 0 100 50] /BS << /W 0 >> /CL [10 10 50 50] /DA (/Helv 12 Tf)");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->appearance, nullptr);
  const std::string c = Content(*a);
  EXPECT_EQ(c.find(" w\r\n"), std::string::npos);
  EXPECT_EQ(c.find(" RG\r\n"), std::string::npos);
  EXPECT_EQ(c.find("S\r\n"), std::string::npos);
}

// The callout starts on the first CL point under every rotation, with its ending there; a
// closed ending's interior is not filled.
TEST_F(AnnotFreeTextTest, CalloutLandsOnItsPointsUnderEveryRotation) {
  for (int rotate : {0, 90, 180, 270}) {
    for (const char* ending : {"OpenArrow", "ClosedArrow"}) {
      SCOPED_TRACE(std::to_string(rotate) + " " + ending);
      mem = std::make_unique<kltest::MemStore>();
      auto a = Load("/Rect [100 100 300 160] /DA (/Helv 12 Tf 0 g) /Rotate " + std::to_string(rotate) +
                    " /CL [120 20 160 60 170 110] /LE /" + ending);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(a->appearance, nullptr);
      const std::string c = Content(*a);
      const size_t cm = c.find(" cm\r\n");
      ASSERT_NE(cm, std::string::npos);
      // The callout line is the last path before BT: its move and the line to the knee.
      const size_t bt = c.find("BT\r\n");
      const size_t lastMove = c.rfind(" m\r\n", bt);
      ASSERT_NE(lastMove, std::string::npos);
      const size_t lineStart = c.rfind("\n", lastMove) + 1;
      const std::vector<double> p1 = Operands(c, "m", lineStart);
      const std::vector<double> p2 = Operands(c, "l", lineStart);
      ASSERT_EQ(p1.size(), 2u);
      ASSERT_EQ(p2.size(), 2u);
      const CKLMatrix m = a->TextMatrix();
      auto toPage = [&](const std::vector<double>& p, double* x, double* y) {
        *x = p[0] * Real(m.a) + p[1] * Real(m.c) + Real(m.e) + 100;
        *y = p[0] * Real(m.b) + p[1] * Real(m.d) + Real(m.f) + 100;
      };
      double x, y;
      toPage(p2, &x, &y);
      EXPECT_NEAR(x, 160, 1e-3);
      EXPECT_NEAR(y, 60, 1e-3);
      // The arrow moved the start towards the knee by less than the arrow's length.
      toPage(p1, &x, &y);
      EXPECT_NEAR(x - 120, y - 20, 0.05);
      EXPECT_GE(x, 120 - 1e-3);
      EXPECT_LT(x, 130);
      const std::string afterCm = c.substr(cm, bt - cm);
      EXPECT_EQ(afterCm.find("\r\nf\r\n"), std::string::npos);
      EXPECT_NE(afterCm.find("S\r\n"), std::string::npos);
    }
  }
}

TEST_F(AnnotFreeTextTest, TransparencyOnlyBelowFullOpacityAndDashAsOperator) {
  struct Case {
    const char* entries;
    const char* wanted;  // null: no gs operator at all
  } cases[] = {
      {"", nullptr},
      {"/CA 0.5", "/gs00 gs\r\n"},
      {"/CA 0", "/gs00 gs\r\n"},
      {"/BS << /S /D /D [3] >>", "[3.000000] 0 d\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    mem = std::make_unique<kltest::MemStore>();
    auto a = Load(std::string("/Rect [0 0 100 50] /DA (/Helv 12 Tf) ") + c.entries);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->appearance, nullptr);
    const std::string content = Content(*a);
    if (c.wanted) {
      EXPECT_NE(content.find(c.wanted), std::string::npos) << content;
    } else {
      EXPECT_EQ(content.find(" gs\r\n"), std::string::npos);
    }
  }
}

// A FreeText of opacity 0 without an appearance draws nothing, as with one and as both peers
// draw it: neither its text nor its border and background.
TEST(AnnotFreeTextDrawTest, OpacityZeroDrawsNothing) {
  const std::string page = "0.9 0.9 1 rg 0 0 300 200 re f";
  const std::string pdf = kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [5 0 R] >>",
       "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
       "<< /Type /Annot /Subtype /FreeText /Rect [20 100 280 160] /Contents (Hello World) "
       "/DA (/Helv 24 Tf 0 g) /C [1 0 0] /BS << /W 3 >> /F 4 /CA 0 >>"});
  const std::optional<kltest::RgbImage> shown =
      kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72, nullptr, true);
  ASSERT_TRUE(shown.has_value());
  // Every pixel as the page's background.
  const uint8_t* background = shown->At(0, 0);
  EXPECT_EQ(background[2], 255);
  int drawn = 0;
  for (int y = 0; y < shown->height; ++y) {
    for (int x = 0; x < shown->width; ++x)
      drawn += std::memcmp(shown->At(x, y), background, 3) != 0;
  }
  EXPECT_EQ(drawn, 0);
}

// A text colour change recolours the text and DS too, and DA keeps its font and one fill colour
// however often it changes.
TEST_F(AnnotFreeTextTest, SetTextColourRewritesDefaultAppearance) {
  auto a = Load("/Rect [0 0 100 50] /DA (/Helv 10 Tf 0 0 1 rg) /DS (color:#00FF00) /Contents (x)");
  ASSERT_NE(a, nullptr);
  a->SetTextColor(0xFFFF0000);
  a->SetTextColor(0xFF00FF00);
  a->SetTextColor(0x80FF0000);
  const std::string da = StoredText("DA");
  EXPECT_EQ(da, "/Helv 10 Tf\r\n1.000000 0.000000 0.000000 rg");
  EXPECT_EQ(a->styleColor, 0x80FF0000u);
  // The document's stroke colour is the text colour.
  EXPECT_EQ(CPDFDoc::GetAnnotStrokeColor(a.get()), 0x80FF0000u);
  EXPECT_NE(StoredText("DS").find("color:#FF0000"), std::string::npos);
  EXPECT_EQ(Stored("CA").tag, PDFOBJ_REAL);
  EXPECT_EQ(Stored("CA").real, (int64_t{128} << 26) / 255);
  // The text is filled red: the last rg before BT.
  const std::string c = Content(*a);
  EXPECT_EQ(Operands(c, "rg", c.rfind("rg\r\n", c.find("BT\r\n")) - 30), (std::vector<double>{1, 0, 0}));
}

// Without Contents an edit writes the words of RC, else those the appearance shows, and keeps
// them in Contents. An appearance whose words cannot be read (drawn as paths here) stays with
// the dictionary as it was, and the edit does not take.
TEST_F(AnnotFreeTextTest, AnEditKeepsTheWordsOfRichTextOrOfTheAppearance) {
  const std::string helvetica = "/Resources << /Font << /F1 8 0 R >> >>";
  const struct {
    const char* name;
    std::string entries;
    std::string appearance;  // entries, content
    std::string appearanceContent;
    const char* words;  // Contents after the edit, UTF-8; null: the edit does not take
  } cases[] = {
      {"rich text", "/RC (<?xml version=\"1.0\"?><body><p>Rich <b>words</b> &amp; more</p><p>Two</p></body>)",
       helvetica, "BT /F1 10 Tf 2 2 Td (Other) Tj ET", "Rich words & more\nTwo"},
      {"the appearance", "", helvetica, "BT /F1 10 Tf 2 30 Td (Hello World) Tj 0 -12 Td (Again) Tj ET",
       "Hello World\nAgain"},
      {"paths only", "", "", "0 0 50 20 re f", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mem = std::make_unique<kltest::MemStore>();
    mem->Add(10, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 50] /DA (/Helv 10 Tf 0 g) " + c.entries +
                     " /AP << /N 9 0 R >> >>");
    mem->AddStream(9, "/Type /XObject /Subtype /Form /BBox [0 0 100 50] " + c.appearance, c.appearanceContent);
    mem->Add(8, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    auto a = Open();
    ASSERT_NE(a, nullptr);
    const uint32_t before = a->textColor;
    a->SetTextColor(0xFFFF0000);
    if (!c.words) {
      EXPECT_EQ(a->textColor, before);
      EXPECT_EQ(CPDFDoc::GetAnnotStrokeColor(a.get()), before);
      EXPECT_FALSE(mem->store.entries[10].IsInMemory());
      EXPECT_FALSE(mem->store.entries[9].IsInMemory());
      EXPECT_EQ(a->appearance->value.stream->objNum, 9);
      EXPECT_FALSE(a->SetBorderWidth(3));
      continue;
    }
    EXPECT_EQ(a->textColor, 0xFFFF0000u);
    const CPDFObj contents = Stored("Contents");
    ASSERT_EQ(contents.tag, PDFOBJ_STRING);
    EXPECT_EQ(kltest::PdfTextUtf8(contents.str), c.words);
    EXPECT_NE(a->appearance->value.stream->objNum, 9);
  }
}

// Characters no installed face has (Ol Chiki) are drawn by the codes of the appearance's font
// that its ToUnicode map reads as them, so that the glyphs it drew stay. A font that reads no
// code as them leaves nothing to draw them with, and the edit does not take.
TEST_F(AnnotFreeTextTest, CharactersNoFaceHasKeepTheFontOfTheAppearance) {
  const struct {
    const char* map;  // bfchar lines of F1's ToUnicode
    bool takes;
  } cases[] = {
      {"3 beginbfchar <21> <1C5A> <22> <1C5B> <23> <1C5C> endbfchar", true},
      {"1 beginbfchar <21> <0041> endbfchar", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    mem = std::make_unique<kltest::MemStore>();
    mem->Add(10, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 200 50] /DA (/Helv 12 Tf 0 g) "
                 "/Contents <FEFF1C5A1C5B00201C5C> /AP << /N 9 0 R >> >>");
    mem->AddStream(9, "/Type /XObject /Subtype /Form /BBox [0 0 200 50] /Resources << /Font << /F1 8 0 R >> >>",
                   "BT /F1 12 Tf 2 30 Td <21222023> Tj ET");
    mem->Add(8, "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 33 /LastChar 35 "
                "/Widths [500 600 700] /ToUnicode 7 0 R >>");
    mem->AddStream(7, "", std::string("1 begincodespacerange <00> <FF> endcodespacerange ") + c.map);
    auto a = Open();
    ASSERT_NE(a, nullptr);
    a->SetTextColor(0xFFFF0000);
    if (!c.takes) {
      EXPECT_EQ(a->textColor, 0xFF000000u);
      EXPECT_FALSE(mem->store.entries[10].IsInMemory());
      EXPECT_EQ(a->appearance->value.stream->objNum, 9);
      continue;
    }
    EXPECT_EQ(a->textColor, 0xFFFF0000u);
    const std::string content = Content(*a);
    EXPECT_NE(content.find("/F1 12.000000 Tf\r\n<21222023> Tj\r\n"), std::string::npos) << content;
  }
}

// An appearance whose words cannot be read (drawn as paths) refuses a text colour, which needs
// them, and takes changes of the box: drawn again as a new object around the old stream, kept as
// a form where the page showed it, over the new background and under the new border. The kept
// form stays the old stream through later changes; new words take its place.
TEST_F(AnnotFreeTextTest, BoxChangesKeepAnAppearanceWhoseWordsCannotBeRead) {
  mem->Add(10, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 50] /DA (/Helv 10 Tf 0 g) /AP << /N 9 0 R >> >>");
  mem->AddStream(9, "/Type /XObject /Subtype /Form /BBox [100 100 200 150] /Resources << >>", "0 0 1 rg 110 110 30 20 re f");
  auto a = Open();
  ASSERT_NE(a, nullptr);
  a->SetTextColor(0xFFFF0000);
  EXPECT_EQ(a->textColor, 0xFF000000u);
  EXPECT_FALSE(mem->store.entries[10].IsInMemory());

  const auto keeps = [&](const char* drawn) {
    const std::string c = Content(*a);
    EXPECT_NE(a->appearance->value.stream->objNum, 9);
    EXPECT_NE(c.find(drawn), std::string::npos) << c;
    // The kept form where its box (BBox through Matrix) was: onto the rectangle.
    EXPECT_NE(c.find("q\r\n1.000000 0.000000 0.000000 1.000000 -100.000000 -100.000000 cm\r\n/KLX001 Do\r\nQ\r\n"),
              std::string::npos)
        << c;
    EXPECT_LT(c.find(" Do\r\n"), c.rfind("S\r\n"));
    ASSERT_NE(a->appearance->resources, nullptr);
    const CPDFObj& res = a->appearance->resources->xobjectValue;
    ASSERT_EQ(res.tag, PDFOBJ_DICT);
    const CPDFObj* kept = res.dict->Find("KLX001");
    ASSERT_TRUE(kept && kept->tag == PDFOBJ_REF);
    EXPECT_EQ(kept->ref.num, 9);
  };
  EXPECT_TRUE(a->SetBorderWidth(3));
  keeps("3.000000 w\r\n");
  const CPDFObj bs = Stored("BS");
  ASSERT_EQ(bs.tag, PDFOBJ_DICT);
  EXPECT_EQ(bs.dict->Find("W")->real, 3 * kOne);
  a->SetColor(0xFF00FF00);
  keeps("0.000000 1.000000 0.000000 rg\r\n");
  EXPECT_EQ(Stored("C").tag, PDFOBJ_ARRAY);
  const float dash[] = {2, 1};
  EXPECT_TRUE(a->SetBorderDash(dash, 2));
  keeps("[2.000000 1.000000] 0 d\r\n");
  // Contents, DA and DS stay as they were.
  EXPECT_EQ(Stored("Contents").tag, PDFOBJ_NULL);
  EXPECT_EQ(StoredText("DA"), "/Helv 10 Tf 0 g");
  EXPECT_EQ(Stored("DS").tag, PDFOBJ_NULL);

  ASSERT_TRUE(a->SetContents("new", 3));
  const std::string c = Content(*a);
  EXPECT_EQ(c.find(" Do\r\n"), std::string::npos) << c;
  ASSERT_NE(a->appearance->resources, nullptr);
  const CPDFObj& res = a->appearance->resources->xobjectValue;
  EXPECT_TRUE(res.tag != PDFOBJ_DICT || !res.dict->Find("KLX001"));
  EXPECT_TRUE(a->SetBorderWidth(1));
  EXPECT_NE(Content(*a).find("BT\r\n"), std::string::npos);
}

TEST_F(AnnotFreeTextTest, BackgroundSetterWritesOrRemovesC) {
  auto a = Load("/Rect [0 0 100 50] /DA (/Helv 12 Tf) /C [1 0 0] /Contents (x)");
  ASSERT_NE(a, nullptr);
  a->SetColor(0xFF00FF00);
  CPDFObj c = Stored("C");
  ASSERT_EQ(c.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(c.array->At(1)->real, kOne);
  EXPECT_NE(Content(*a).find("0.000000 1.000000 0.000000 rg\r\n"), std::string::npos);
  // The document's fill colour is the background.
  EXPECT_EQ(CPDFDoc::GetAnnotFillColor(a.get()), 0xFF00FF00u);
  a->SetColor(0);
  EXPECT_EQ(Stored("C").tag, PDFOBJ_NULL);
  EXPECT_EQ(Content(*a).find("\r\nf\r\n"), std::string::npos);
}

TEST_F(AnnotFreeTextTest, BorderSettersWriteBorderStyleAndRebuild) {
  auto a = Load("/Rect [0 0 100 50] /DA (/Helv 12 Tf) /Contents (x)");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->SetBorderWidth(2.5f));
  EXPECT_NE(Content(*a).find("2.500000 w\r\n"), std::string::npos);
  const float dash[] = {4, 2};
  EXPECT_TRUE(a->SetBorderDash(dash, 2));
  EXPECT_NE(Content(*a).find("[4.000000 2.000000] 0 d\r\n"), std::string::npos);
  const CPDFObj bs = Stored("BS");
  ASSERT_EQ(bs.tag, PDFOBJ_DICT);
  EXPECT_EQ(bs.dict->Find("W")->real, 5 * kOne / 2);
  EXPECT_STREQ(bs.dict->Find("S")->name, "D");
  EXPECT_FALSE(a->SetBorderWidth(-1));
  EXPECT_TRUE(a->SetContents("new", 3));
  EXPECT_EQ(StoredText("Contents"), "new");
}

// Without a new-text font there is nothing to write with: the annotation gets no appearance and
// the dictionary stays as read.
TEST_F(AnnotFreeTextTest, NoFontStoresNothingOnLoad) {
  auto a = Load("/Rect [0 0 100 50] /DA (/Helv 12 Tf) /Contents (x)", false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->appearance, nullptr);
  EXPECT_EQ(Stored("AP").tag, PDFOBJ_NULL);
  EXPECT_EQ(Stored("DS").tag, PDFOBJ_NULL);
  EXPECT_FALSE(a->SetContents("y", 1));
  EXPECT_EQ(StoredText("Contents"), "x");
}

TEST_F(AnnotFreeTextTest, ExportElement) {
  auto a = Load("/Rect [0 0 100 50] /DA (/Helv 12 Tf) /C [0 1 0] /DS (color:#FF0000)" + kHasAppearance);
  ASSERT_NE(a, nullptr);
  CKLStreamMem out;
  EXPECT_EQ(a->ExportXFDF(2, &out), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size)),
            "<freetext page=\"2\" rect=\"0.0000,0.0000,100.0000,50.0000\" flags=\"\" color=\"#00FF00\" >\n"
            "<defaultappearance>/Helv 12 Tf</defaultappearance>\n"
            "<defaultstyle>color:#FF0000</defaultstyle>\n"
            "</freetext>\n");
}

// DA is file text like any other: what would end the XML is escaped.
TEST_F(AnnotFreeTextTest, ExportEscapesTheDefaultAppearance) {
  auto a = Load("/Rect [0 0 100 50] /DA (/A<&\"b 12 Tf)" + kHasAppearance);
  ASSERT_NE(a, nullptr);
  CKLStreamMem out;
  EXPECT_EQ(a->ExportXFDF(0, &out), 1);
  const std::string element(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  EXPECT_NE(element.find("<defaultappearance>/A&lt;&amp;&quot;b 12 Tf</defaultappearance>"), std::string::npos)
      << element;
}

// A build writes in the font DA names when that font, from the appearance's resources or the
// form's DR, writes every character: DA keeps it and DR gets nothing. Found in neither, the
// standard font the name stands for writes, declared in the appearance's resources. Otherwise
// the new-text font
// writes, and in a document with a form it goes into DR under KLF001, so that a reader
// rebuilding the appearance from DA finds it: beside what DR holds (direct or an object of its
// own), never over a name DR holds already. A document without a form gets no AcroForm.
TEST(AnnotFreeTextFormTest, DefaultAppearanceFontAndTheFormResources) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  enum Drawn { kOwn, kStandard, kNewText };
  enum Named { kNoForm, kNothing, kFileFont, kNewTextFont };  // what DR's KLF001 is
  const struct {
    const char* form;
    const char* text;
    Drawn drawn;
    Named klf001;
  } cases[] = {
      {"", "Edited", kStandard, kNoForm},  // Helv is nowhere
      {"/AcroForm << /Fields [] /DR << /Font << /Helv 5 0 R >> >> >>", "Edited", kOwn, kNothing},
      {"/AcroForm 6 0 R", "Edited", kOwn, kNothing},
      {"/AcroForm 6 0 R", "\xFE\xFF\x03\xA9", kNewText, kNewTextFont},  // Helvetica has no omega
      {"/AcroForm << /Fields [] /DR << /Font << /KLF001 5 0 R >> >> >>", "\xFE\xFF\x03\xA9", kNewText, kFileFont},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + c.text);
    const std::string pdf = kltest::MakePdf(
        {std::string("<< /Type /Catalog /Pages 2 0 R ") + c.form + " >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
         "<< /Type /Annot /Subtype /FreeText /Rect [20 20 180 80] /DA (0 g /Helv 12 Tf) /Contents (Old) >>",
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", "<< /Fields [] /DR 7 0 R >>",
         "<< /Font << /Helv 5 0 R >> >>"});
    kltest::OpenedDoc opened(std::vector<uint8_t>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(opened.IsOpen());
    ASSERT_EQ(opened.doc.LoadCatalog(kltest::ProcessResEnv()), CPDFDoc::KLERR_OK);
    CPDFPage* page = opened.doc.GetPage(0);
    ASSERT_NE(page, nullptr);
    int32_t cancel = 0;
    ASSERT_EQ(opened.doc.LoadPageContent(page, &cancel), 1);
    auto* ft = page->annots.Count() == 1 ? dynamic_cast<CPDFAnnotFreeText*>(page->annots[0]) : nullptr;
    ASSERT_NE(ft, nullptr);
    EXPECT_TRUE(ft->SetContents(c.text, static_cast<int32_t>(std::strlen(c.text))));
    CPDFParser* store = &opened.doc.store;
    CPDFObj da = kltest::StoredEntry(store, 4, "DA");
    ASSERT_EQ(da.tag, PDFOBJ_STRING);
    const std::string daText(reinterpret_cast<const char*>(da.str.data), da.str.length);
    const char* drawnName = c.drawn == kNewText ? "KLF001" : "Helv";
    EXPECT_NE(daText.find(std::string("/") + drawnName + " "), std::string::npos) << daText;
    const CPDFResEntry<CPDFFont>* drawn = ft->appearance->resources->FindFont(drawnName);
    ASSERT_TRUE(drawn && drawn->object);
    if (c.drawn == kOwn) {
      EXPECT_EQ(drawn->object->objRef.num, 5);
    }
    if (c.drawn == kStandard) {
      EXPECT_NE(drawn->object->objRef.num, 5);
      EXPECT_STREQ(drawn->object->baseFont, "Helvetica");
    }

    CPDFObj catalog, form, dr, fonts, font;
    store->FetchObject(catalog, CPDFRef{1, 0});
    ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
    if (c.klf001 == kNoForm) {
      EXPECT_EQ(catalog.dict->Find("AcroForm"), nullptr);
    } else {
      CPDFParser::CopyResolved(store, form, catalog.dict->Find("AcroForm"));
      ASSERT_EQ(form.tag, PDFOBJ_DICT);
      CPDFParser::CopyResolved(store, dr, form.dict->Find("DR"));
      ASSERT_EQ(dr.tag, PDFOBJ_DICT);
      CPDFParser::CopyResolved(store, fonts, dr.dict->Find("Font"));
      ASSERT_EQ(fonts.tag, PDFOBJ_DICT);
      const CPDFObj* named = fonts.dict->Find("KLF001");
      if (c.klf001 == kNothing) {
        EXPECT_EQ(named, nullptr);
      }
      if (c.klf001 == kFileFont) {
        ASSERT_TRUE(named && named->tag == PDFOBJ_REF && named->ref.num == 5);
      }
      if (c.klf001 == kNewTextFont) {
        EXPECT_NE(fonts.dict->Find("Helv"), nullptr);
        // The font of the appearance, a composite font of the new-text font.
        ASSERT_TRUE(named && named->tag == PDFOBJ_REF);
        EXPECT_EQ(named->ref.num, drawn->object->objRef.num);
        store->FetchObject(font, named->ref);
        ASSERT_EQ(font.tag, PDFOBJ_DICT);
        const CPDFObj* subtype = font.dict->Find("Subtype");
        ASSERT_TRUE(subtype && subtype->tag == PDFOBJ_NAME);
        EXPECT_STREQ(subtype->name, "Type0");
      }
    }
    opened.doc.UnloadPageContent(page);
    opened.doc.ReleasePage(page);
  }
}

}  // namespace
