// Line annotations: loading, the appearance built from the line, its endings and leader lines,
// the setters that rebuild it, moving with the rectangle, and the exported element.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "annots/annot_line.h"
#include "annots/line_ending.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/res_env.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

class AnnotLineTest : public ::testing::Test {
 protected:
  void AddLine(int32_t num, const std::string& entries) { mem.Add(num, "<< /Subtype /Line " + entries + " >>"); }
  // The annotation of object `num`; the store is opened on the first call, so every object is
  // added before it.
  std::unique_ptr<CPDFAnnotLine> Load(int32_t num) {
    if (!opened) {
      mem.Open();
      if (withNewTextFont) mem.store.SetResEnv(kltest::ProcessResEnv());
    }
    opened = true;
    return kltest::MakeAnnot<CPDFAnnotLine>(&mem.store, num);
  }
  std::unique_ptr<CPDFAnnotLine> Make(const std::string& entries, int32_t num = 10) {
    AddLine(num, entries);
    return Load(num);
  }
  CPDFObj Stored(const char* key, int32_t num = 10) { return kltest::StoredEntry(&mem.store, num, key); }
  std::vector<double> StoredNumbers(const char* key, int32_t num = 10) { return kltest::Numbers(Stored(key, num)); }
  double StoredWidth() {
    CPDFObj bs = Stored("BS");
    const CPDFObj* w = bs.tag == PDFOBJ_DICT ? bs.dict->Find("W") : nullptr;
    return !w ? -1 : w->tag == PDFOBJ_REAL ? static_cast<double>(w->real) / kOne : static_cast<double>(w->w[0]);
  }
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem.store, a.appearance->value); }
  static std::vector<double> Box(const CKLRect& r) {
    return {static_cast<double>(r.x0) / kOne, static_cast<double>(r.y0) / kOne, static_cast<double>(r.x1) / kOne,
            static_cast<double>(r.y1) / kOne};
  }

  kltest::MemStore mem;
  bool opened = false;
  bool withNewTextFont = false;
};

constexpr char kPlainStroke[] = "q\r\n0.000000 0.000000 0.000000 RG\r\n1.000 w\r\n0 j\r\n0 J\r\n100.00 100.00 m\r\n200.00 100.00 l\r\nS\r\nQ\r\n";

TEST_F(AnnotLineTest, PlainLineIsOneStroke) {
  std::unique_ptr<CPDFAnnotLine> a = Make("/Rect [95 95 205 105] /L [100 100 200 100]");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->appearance, nullptr);
  EXPECT_EQ(Content(*a), kPlainStroke);
  EXPECT_EQ(Box(a->drawing), (std::vector<double>{100, 100, 200, 100}));
  // The drawing fits the rectangle, which stays as the file had it and is the form's box, so
  // that the level line is not stretched onto it (nor lost in a box without height).
  EXPECT_EQ(Box(a->appearance->bbox), (std::vector<double>{95, 95, 205, 105}));
  EXPECT_EQ(Box(a->rect), (std::vector<double>{95, 95, 205, 105}));
  EXPECT_EQ(StoredNumbers("Rect"), (std::vector<double>{95, 95, 205, 105}));
  EXPECT_EQ(StoredNumbers("C"), std::vector<double>{});  // drawn, not written
}

TEST_F(AnnotLineTest, ArrowsAndInterior) {
  std::unique_ptr<CPDFAnnotLine> a =
      Make("/Rect [90 90 210 110] /L [100 100 200 100] /LE [/OpenArrow /ClosedArrow] /IC [1 0 0]");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->startEnding, kLineEndingOpenArrow);
  EXPECT_EQ(a->endEnding, kLineEndingClosedArrow);
  EXPECT_EQ(a->interiorColor, 0xFFFF0000u);
  // The open arrow's tip at 102, the closed one's at 198 with its interior's tip at 197; the
  // interior is filled red after the stroke.
  const std::string content = Content(*a);
  EXPECT_EQ(content,
            "q\r\n0.000000 0.000000 0.000000 RG\r\n1.000 w\r\n0 j\r\n0 J\r\n100.00 100.00 m\r\n200.00 100.00 l\r\n"
            "109.80 104.48 m\r\n102.00 100.00 l\r\n109.80 95.52 l\r\n"
            "190.20 95.52 m\r\n198.00 100.00 l\r\n190.21 104.51 l\r\nh\r\nS\r\nQ\r\n"
            "q\r\n1.000 0.000000 0.000000 rg\r\n190.70 96.38 m\r\n197.00 100.00 l\r\n190.71 103.64 l\r\nh\r\nf\r\nQ\r\n")
      << content;
}

// LL, LLE and LLO: the leader segments, then the whole drawing moved along the normal.
TEST_F(AnnotLineTest, LeaderLinesMoveTheDrawing) {
  struct Case {
    const char* entries;
    std::vector<double> box;  // the drawing's box
    const char* leader;       // the first leader segment
  } cases[] = {
      // Up by 10 + LLO 0: the leader from 10 above the end to LLE 2 below it, then moved.
      {"/LL 10 /LLE 2", {100, 108, 200, 120}, "100.00 120.00 m\r\n100.00 108.00 l\r\n"},
      // Down by 10 + 2.
      {"/LL -10 /LLO 2", {100, 78, 200, 88}, "100.00 78.00 m\r\n100.00 88.00 l\r\n"},
      // Only an extension: segments from the ends to 3 above them, nothing moves.
      {"/LLE 3", {100, 100, 200, 103}, "100.00 100.00 m\r\n100.00 103.00 l\r\n"},
  };
  int32_t num = 10;
  for (const Case& c : cases) AddLine(num++, std::string("/Rect [0 0 300 300] /L [100 100 200 100] ") + c.entries);
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotLine> a = Load(num);
    ASSERT_NE(a, nullptr) << c.entries;
    const std::string content = Content(*a);
    EXPECT_EQ(Box(a->drawing), c.box) << c.entries << "\n" << content;
    EXPECT_NE(content.find(c.leader), std::string::npos) << c.entries << "\n" << content;
    ++num;
  }
}

TEST_F(AnnotLineTest, ColourAlphaDecidesDrawingAndState) {
  std::unique_ptr<CPDFAnnotLine> a = Make("/Rect [95 95 205 105] /L [100 100 200 100]");
  ASSERT_NE(a, nullptr);
  a->SetColor(0x02FF0000);  // too faint: nothing changes, C included
  EXPECT_EQ(Content(*a), kPlainStroke);
  EXPECT_EQ(StoredNumbers("C"), std::vector<double>{});
  EXPECT_EQ(a->color, 0xFF000000u);

  a->SetColor(0x80FF0000);
  const std::string content = Content(*a);
  EXPECT_NE(content.find("1.000 0.000000 0.000000 RG\r\n1.000 w\r\n0 j\r\n0 J\r\n/gs00 gs\r\n"), std::string::npos) << content;
  ASSERT_NE(a->appearance->resources, nullptr);
  CPDFResEntry<CPDFExtGState>* gs = a->appearance->resources->FindExtGState("gs00");
  ASSERT_NE(gs, nullptr);
  EXPECT_EQ(StoredNumbers("C"), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(a->color, 0x80FF0000u);
}

// The rectangle grown by the width is a test only: edits that keep the drawing inside leave Rect
// as it was, however often they rebuild.
TEST_F(AnnotLineTest, RepeatedEditsLeaveTheRectangle) {
  AddLine(10, "/Rect [99 99 201 101] /L [100 100 200 100] /IC [0 0 1] /LE [/Square /None]");
  AddLine(11, "/Rect [100 100 200 100] /L [100 100 200 100] /LE [/Square /None]");
  std::unique_ptr<CPDFAnnotLine> a = Load(10);
  ASSERT_NE(a, nullptr);
  const CKLRect before = a->rect;
  for (int i = 0; i < 5; ++i) {
    a->SetColor(0xFF00FF00);
    EXPECT_TRUE(a->SetInteriorColor(i % 2 ? 0xFF0000FF : 0xFFFF0000));
    const float dash[] = {2, 1};
    EXPECT_TRUE(a->SetBorderDash(dash, i % 2 ? 2 : 0));
  }
  EXPECT_EQ(Box(a->rect), Box(before));
  EXPECT_EQ(StoredNumbers("Rect"), (std::vector<double>{99, 99, 201, 101}));

  // A drawing that leaves the rectangle replaces it by its ink: the square ending reaches 3
  // below the line, and half the width of 1 goes around.
  std::unique_ptr<CPDFAnnotLine> b = Load(11);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(StoredNumbers("Rect", 11), (std::vector<double>{100, 100, 200, 100}));
  EXPECT_EQ(Box(b->rect), (std::vector<double>{97.5, 96.5, 200.5, 103.5}));
  EXPECT_EQ(Box(b->appearance->bbox), Box(b->rect));
  ASSERT_TRUE(b->StoreDrawnAppearance());  // the drawing's rectangle goes with it
  EXPECT_EQ(StoredNumbers("Rect", 11), (std::vector<double>{97.5, 96.5, 200.5, 103.5}));
}

// The interior is painted with the alpha given, the line with the annotation's opacity; an alpha
// of 0 removes IC and the fill.
TEST_F(AnnotLineTest, InteriorColourFillsTheClosedEndings) {
  std::unique_ptr<CPDFAnnotLine> a = Make("/Rect [90 90 210 110] /L [100 100 200 100] /LE [/None /Circle] /CA 0.5");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Content(*a).find(" rg\r\n"), std::string::npos);
  ASSERT_TRUE(a->SetInteriorColor(0xFF00FF00));
  EXPECT_EQ(a->interiorColor, 0xFF00FF00u);
  EXPECT_EQ(StoredNumbers("IC"), (std::vector<double>{0, 1, 0}));
  EXPECT_NE(Content(*a).find("q\r\n0.000000 1.000 0.000000 rg\r\n"), std::string::npos) << Content(*a);
  EXPECT_NE(Content(*a).find("/gs00 gs\r\n"), std::string::npos) << Content(*a);
  ASSERT_TRUE(a->SetInteriorColor(0));
  EXPECT_EQ(Stored("IC").tag, PDFOBJ_NULL);
  EXPECT_EQ(Content(*a).find(" rg\r\n"), std::string::npos);
  uint32_t argb = 1;
  EXPECT_FALSE(a->GetInteriorColor(&argb));
}

TEST_F(AnnotLineTest, DashIsStrokedAndSaved) {
  std::unique_ptr<CPDFAnnotLine> a = Make("/Rect [95 95 205 105] /L [100 100 200 100]");
  ASSERT_NE(a, nullptr);
  const float dash[] = {4, 2};
  ASSERT_TRUE(a->SetBorderDash(dash, 2));
  EXPECT_EQ(Content(*a), std::string("q\r\n[4.000000 2.000000] 0 d\r\n") + kPlainStroke + "Q\r\n");
  CPDFObj bs = Stored("BS");
  ASSERT_EQ(bs.tag, PDFOBJ_DICT);
  EXPECT_STREQ(bs.dict->Find("S")->name, "D");
}

TEST_F(AnnotLineTest, SetRectScalesAboutTheBoxCorner) {
  std::unique_ptr<CPDFAnnotLine> a = Make("/Rect [5 5 105 55] /L [10 10 60 30]");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Box(a->appearance->bbox), (std::vector<double>{5, 5, 105, 55}));
  ASSERT_TRUE(a->SetRect(CKLRect{5 * kOne, 5 * kOne, 205 * kOne, 105 * kOne}));
  // Twice the distances from the box corner (5, 5), twice the width.
  EXPECT_EQ(StoredNumbers("L"), (std::vector<double>{15, 15, 115, 55}));
  EXPECT_EQ(a->x2, 115 * kOne);
  EXPECT_EQ(a->border.width, 2 * kOne);
  EXPECT_EQ(StoredWidth(), 2);
  EXPECT_EQ(StoredNumbers("Rect"), (std::vector<double>{5, 5, 205, 105}));
  EXPECT_NE(Content(*a).find("2.000 w\r\n"), std::string::npos);
}

// Refusals change nothing: neither the points nor Rect.
TEST_F(AnnotLineTest, SetRectRefusals) {
  struct Case {
    const char* entries;
    CKLRect to;
  } cases[] = {
      {"/Rect [0 0 100 50] /L [10 10 60 30] /BS << /W 0 >>", {0, 0, 200 * kOne, 100 * kOne}},  // width would be 0
      {"/Rect [0 0 100 50] /L [10 10 60 30]", {0, 0, -10 * kOne, 100 * kOne}},                  // negative factor
      {"/Rect [0 0 0 50] /L [0 10 0 30]", {0, 0, 10 * kOne, 100 * kOne}},                       // empty now
  };
  int32_t num = 10;
  for (const Case& c : cases) AddLine(num++, c.entries);
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotLine> a = Load(num);
    ASSERT_NE(a, nullptr);
    const std::vector<double> rect = StoredNumbers("Rect", num);
    const std::vector<double> line = StoredNumbers("L", num);
    const CKLFixed x2 = a->x2;
    EXPECT_FALSE(a->SetRect(c.to)) << c.entries;
    EXPECT_EQ(StoredNumbers("Rect", num), rect) << c.entries;
    EXPECT_EQ(StoredNumbers("L", num), line) << c.entries;
    EXPECT_EQ(a->x2, x2) << c.entries;
    ++num;
  }
}

TEST_F(AnnotLineTest, WidthChangeGrowsRectAndKeepsPoints) {
  std::unique_ptr<CPDFAnnotLine> a = Make("/Rect [90 90 210 110] /L [100 100 200 100]");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->SetBorderWidth(3));
  EXPECT_EQ(StoredNumbers("Rect"), (std::vector<double>{89, 89, 211, 111}));
  EXPECT_EQ(StoredNumbers("L"), (std::vector<double>{100, 100, 200, 100}));
  EXPECT_EQ(StoredWidth(), 3);
  EXPECT_NE(Content(*a).find("3.000 w\r\n"), std::string::npos) << Content(*a);
  EXPECT_FALSE(a->SetBorderWidth(0));
  EXPECT_FALSE(a->SetBorderWidth(-1));
  EXPECT_EQ(a->border.width, 3 * kOne);
}

TEST_F(AnnotLineTest, LoadReadsWhatTheEntriesHold) {
  mem.Add(5, "[1 0 0]");
  mem.Add(6, "/Slash");
  struct Case {
    const char* entries;
    uint32_t interior;
    int32_t start, end;
    double x2;
    int32_t caption;
  } cases[] = {
      {"/IC [0.5] /CA 0.5", 0x7F7F7F7Fu, 0, 0, 200, 0},
      {"/IC [0 0 0 1]", 0xFF221F1Fu, 0, 0, 200, 0},  // CMYK black, opaque as C is
      {"/IC 5 0 R", 0, 0, 0, 200, 0},                // a reference is not followed
      {"/IC [1 0]", 0, 0, 0, 200, 0},
      {"/L [1 2 3]", 0, 0, 0, 200, 0},               // malformed: the defaults stay... of the other L
      {"/LE [(Circle) 6 0 R]", 0, kLineEndingCircle, kLineEndingSlash, 200, 0},
      {"/LE [/Circle]", 0, 0, 0, 200, 0},
      {"/Cap true /CP /Top", 0, 0, 0, 200, CPDFAnnotLine::kCaptionTop},
      {"/Cap true /CP /Inline", 0, 0, 0, 200, CPDFAnnotLine::kCaptionInline},
      {"/Cap false /CP /Top", 0, 0, 0, 200, CPDFAnnotLine::kNoCaption},
  };
  auto lineOf = [](const Case& c) { return std::string(c.entries).find("/L ") == 0 ? "" : "/L [100 100 200 100] "; };
  int32_t num = 10;
  for (const Case& c : cases) AddLine(num++, "/Rect [0 0 300 300] " + std::string(lineOf(c)) + c.entries);
  num = 10;
  for (const Case& c : cases) {
    const std::string l = lineOf(c);
    std::unique_ptr<CPDFAnnotLine> a = Load(num++);
    ASSERT_NE(a, nullptr) << c.entries;
    EXPECT_EQ(a->interiorColor, c.interior) << c.entries;
    EXPECT_EQ(a->startEnding, c.start) << c.entries;
    EXPECT_EQ(a->endEnding, c.end) << c.entries;
    EXPECT_EQ(a->caption, c.caption) << c.entries;
    if (!l.empty()) EXPECT_EQ(a->x2, static_cast<int64_t>(c.x2 * kOne)) << c.entries;
    else EXPECT_EQ(a->x2, 0) << c.entries;
  }
}

TEST_F(AnnotLineTest, ExportNamesTheEndings) {
  AddLine(10, "/Rect [90 90 210 110] /L [100 100 200 100] /LE [/OpenArrow /None] /F 4");
  AddLine(11, "/Rect [0 0 300 300] /L [10 20 30 40.5] /LE [/None /Diamond] /IC [0 1 0] /C [1 0 0] /CA 0.5 "
              "/BS << /W 2.5 >> /T (Ann)");
  std::unique_ptr<CPDFAnnotLine> a = Load(10);
  ASSERT_NE(a, nullptr);
  CKLStreamMem out;
  ASSERT_EQ(a->ExportXFDF(1, &out), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size)),
            "<line page=\"1\" rect=\"90.0000,90.0000,210.0000,110.0000\" flags=\"print\" color=\"#000000\" "
            "start=\"100.0000,100.0000\" end=\"200.0000,100.0000\" head=\"OpenArrow\" >\n</line>\n");

  std::unique_ptr<CPDFAnnotLine> b = Load(11);
  ASSERT_NE(b, nullptr);
  CKLStreamMem out2;
  ASSERT_EQ(b->ExportXFDF(0, &out2), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out2.data), static_cast<size_t>(out2.size)),
            "<line page=\"0\" rect=\"0.0000,0.0000,300.0000,300.0000\" flags=\"\" opacity=\"0.498039\" "
            "color=\"#FF0000\" interior-color=\"#00FF00\" width=\"2.5000\" start=\"10.0000,20.0000\" "
            "end=\"30.0000,40.5000\" tail=\"Diamond\" title=\"Ann\" >\n</line>\n");
}

// Captions need the new-text font; the box is white, the text black at size 8, on top of the
// line's midpoint or centred on it.
TEST_F(AnnotLineTest, CaptionsOnTopAndInline) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  withNewTextFont = true;
  struct Case {
    const char* entries;
    std::vector<double> box;  // the drawing's box, the caption's included (y only)
  } cases[] = {
      {"/Cap true /CP /Top /Contents (Hi)", {100, 108}},
      {"/Cap true /Contents (Hi)", {96, 104}},
      // Wider than three quarters of the line: on top although inline was asked for.
      {"/Cap true /CP /Inline /Contents (A caption that is much wider than the line)", {100, 108}},
      {"/Cap true /CP /Top /Contents (two\nlines)", {100, 116}},
      {"/Cap true /CP /Top", {100, 100}},  // nothing to show
      {"/Contents (Hi)", {100, 100}},       // no caption asked for
  };
  int32_t num = 10;
  for (const Case& c : cases) AddLine(num++, std::string("/Rect [0 0 300 300] /L [100 100 200 100] ") + c.entries);
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotLine> a = Load(num++);
    ASSERT_NE(a, nullptr) << c.entries;
    const std::string content = Content(*a);
    EXPECT_EQ(static_cast<double>(a->drawing.y0) / kOne, c.box[0]) << c.entries << "\n" << content;
    EXPECT_EQ(static_cast<double>(a->drawing.y1) / kOne, c.box[1]) << c.entries << "\n" << content;
    const bool drawn = c.box[1] != 100;
    EXPECT_EQ(content.find("1.000000 1.000000 1.000000 rg\r\n") != std::string::npos, drawn) << c.entries;
    EXPECT_EQ(content.find("0.000000 0.000000 0.000000 rg\r\nBT\r\n/KLF001 8.000000 Tf\r\n8.000000 TL\r\n") !=
                  std::string::npos,
              drawn)
        << c.entries << "\n" << content;
    EXPECT_EQ(content.find("ET\r\n") != std::string::npos, drawn) << c.entries;
    if (drawn) {
      // Centred on the midpoint (150) across.
      EXPECT_NEAR((a->appearance->bbox.x0 + a->appearance->bbox.x1) / 2.0 / kOne, 150, 0.01) << c.entries;
      ASSERT_NE(a->appearance->resources, nullptr);
      EXPECT_NE(a->appearance->resources->FindFont("KLF001"), nullptr);
    }
  }
}

}  // namespace
