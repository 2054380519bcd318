// Polygon and PolyLine annotations: the outline read from Vertices or Path, the appearance built
// from it (fill, line endings, graphics state, the rectangle kept about the drawing), the setters
// that move, widen and redraw it, the exported element, and a save that peers check and draw.
#include "annots/annot_polygon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annots/line_ending.h"
#include "content/page.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

using kltest::kOne;

constexpr char kTriangle[] = "/Rect [0 0 100 100] /C [1 0 0] /Vertices [0 0 100 0 100 100]";
// The red triangle's stroke: closed, opaque, no graphics state.
constexpr char kTriangleStroke[] =
    "q\r\n1.000 0.000000 0.000000 RG\r\n1.000 w\r\n0 j\r\n0 J\r\n"
    "0.000000 0.000000 m\r\n100.00 0.000000 l\r\n100.00 100.00 l\r\nh\r\nS\r\nQ\r\n";

double Real(const CPDFObj* v) {
  return !v                      ? -1
         : v->tag == PDFOBJ_REAL ? static_cast<double>(v->real) / kOne
                                 : static_cast<double>(v->w[0]);
}

std::vector<double> Box(const CKLRect& r) {
  return {static_cast<double>(r.x0) / kOne, static_cast<double>(r.y0) / kOne,
          static_cast<double>(r.x1) / kOne, static_cast<double>(r.y1) / kOne};
}

// "m x y|l x y|c x y|h" for the elements of a path.
std::string Elements(const CKLPath& path) {
  std::string out;
  for (int32_t i = 0; i < path.count; ++i) {
    const CKLPathElement& e = path.elements[i];
    static const char kOps[] = "mlqch";
    char text[64];
    if (e.op == CKLPath::kClose) {
      std::snprintf(text, sizeof text, "h");
    } else {
      std::snprintf(text, sizeof text, "%c %g %g", kOps[e.op], static_cast<double>(e.x) / kOne,
                    static_cast<double>(e.y) / kOne);
    }
    out += (i ? "|" : "") + std::string(text);
  }
  return out;
}

class AnnotPolygonTest : public ::testing::Test {
 protected:
  // Object `num`, a Polygon (or the given subtype) with `entries`; added before the store opens.
  void Add(int32_t num, const std::string& entries, const char* subtype = "Polygon") {
    mem.Add(num, std::string("<< /Subtype /") + subtype + " " + entries + " >>");
  }
  template <class T = CPDFAnnotPolygon>
  std::unique_ptr<T> Load(int32_t num) {
    if (!opened) mem.Open();
    opened = true;
    return MakeAnnot<T>(&mem.store, num);
  }
  std::unique_ptr<CPDFAnnotPolygon> Make(const std::string& entries) {
    Add(10, entries);
    return Load(10);
  }
  std::unique_ptr<CPDFAnnotPolyline> MakeLine(const std::string& entries) {
    Add(10, entries, "PolyLine");
    return Load<CPDFAnnotPolyline>(10);
  }
  CPDFObj Stored(const char* key, int32_t num = 10) {
    CPDFObj dict, out;
    mem.store.FetchObject(dict, CPDFRef{num, 0});
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, dict.dict->Find(key));
    return out;
  }
  std::vector<double> StoredNumbers(const char* key, int32_t num = 10) {
    const CPDFObj a = Stored(key, num);
    std::vector<double> out;
    for (int32_t i = 0; a.tag == PDFOBJ_ARRAY && i < a.array->count; ++i)
      out.push_back(Real(a.array->At(i)));
    return out;
  }
  double StoredWidth(int32_t num = 10) {
    const CPDFObj bs = Stored("BS", num);
    return bs.tag == PDFOBJ_DICT ? Real(bs.dict->Find("W")) : -1;
  }
  std::string Content(const CPDFAnnot& a) { return DecodedStream(mem.store, a.appearance->value); }
  CPDFObj State(const CPDFAnnot& a, const char* name) {
    CPDFObj res, states, out;
    CPDFParser::CopyResolved(&mem.store, res, a.appearance->value.stream->dict.Find("Resources"));
    if (res.tag == PDFOBJ_DICT)
      CPDFParser::CopyResolved(&mem.store, states, res.dict->Find("ExtGState"));
    if (states.tag == PDFOBJ_DICT)
      CPDFParser::CopyResolved(&mem.store, out, states.dict->Find(name));
    return out;
  }
  static std::string Export(CPDFAnnot& a, int32_t page = 0) {
    CKLStreamMem out;
    EXPECT_EQ(a.ExportXFDF(page, &out), 1);
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  }

  MemStore mem;
  bool opened = false;
};

TEST_F(AnnotPolygonTest, TriangleWithoutAppearanceIsStrokedClosed) {
  std::unique_ptr<CPDFAnnotPolygon> p = Make(kTriangle);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, CPDFAnnot::kPolygon);
  EXPECT_EQ(Elements(p->geometry), "m 0 0|l 100 0|l 100 100|h");
  ASSERT_NE(p->appearance, nullptr);
  EXPECT_EQ(Content(*p), kTriangleStroke);
  EXPECT_EQ(Box(p->appearance->bbox), (std::vector<double>{0, 0, 100, 100}));
  EXPECT_EQ(Stored("AP").tag, PDFOBJ_NULL);  // drawn, not written
  EXPECT_EQ(State(*p, "gs00").tag, PDFOBJ_NULL);
}

TEST_F(AnnotPolygonTest, OutlineFromVerticesOrPath) {
  struct Case {
    const char* subtype;
    const char* entries;
    const char* elements;
  } cases[] = {
      {"Polygon", "/Vertices [0 0 100 0 7]",
       "m 0 0|l 100 0"},  // odd number left out, too short to close
      {"Polygon", "/Vertices [0 0 100]", ""},
      {"Polygon", "/Vertices [0 0 0 0 50 50 50 50 100 0]",
       "m 0 0|l 50 50|l 100 0|h"},  // repeats dropped
      {"Polygon", "/Vertices [0 0 98 0 R 0 100 100]",
       "m 0 0|l 100 0|l 100 100|h"},        // numbers resolved
      {"Polygon", "/Vertices 99 0 R", ""},  // the array is not
      {"PolyLine", "/Vertices [0 0 100 0 100 100]", "m 0 0|l 100 0|l 100 100"},
      // A short Path hides Vertices; a usable one is taken as it is, curves included, never closed.
      {"Polygon", "/Path [[0 0] [10 10]] /Vertices [0 0 100 0 100 100]", ""},
      {"Polygon", "/Path [[0 0] [10 0] [1 2 3] [10 10 20 20 30 0]]",
       "m 0 0|l 10 0|c 10 10|c 20 20|l 30 0"},
      {"Polygon", "/Path [5 [10 0] [10 10]]", ""},  // no start point
  };
  mem.Add(98, "100");
  mem.Add(99, "[0 0 10 0 10 10]");
  int32_t num = 10;
  for (const Case& c : cases)
    Add(num++, std::string("/Rect [0 0 100 100] ") + c.entries, c.subtype);
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotPolygon> p = Load(num++);
    ASSERT_NE(p, nullptr) << c.entries;
    EXPECT_EQ(Elements(p->geometry), c.elements) << c.entries;
    ASSERT_NE(p->appearance, nullptr) << c.entries;
  }
}

TEST_F(AnnotPolygonTest, LineEndingsAreReadFromTwoItems) {
  struct Case {
    const char* le;
    int32_t start, end;
  } cases[] = {
      {"[/OpenArrow /ClosedArrow]", kLineEndingOpenArrow, kLineEndingClosedArrow},
      {"[/OpenArrow]", 0, 0},
      {"[/Bogus (Circle)]", 0, kLineEndingCircle},
      {"[97 0 R /Slash]", kLineEndingSquare, kLineEndingSlash},
      {"[/Square /Square /Square]", 0, 0},
  };
  mem.Add(97, "/Square");
  int32_t num = 10;
  for (const Case& c : cases)
    Add(num++, std::string("/Rect [0 0 100 100] /Vertices [10 10 90 90] /LE ") + c.le, "PolyLine");
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotPolyline> p = Load<CPDFAnnotPolyline>(num++);
    ASSERT_NE(p, nullptr) << c.le;
    EXPECT_EQ(p->startEnding, c.start) << c.le;
    EXPECT_EQ(p->endEnding, c.end) << c.le;
  }
}

TEST_F(AnnotPolygonTest, InteriorAndTranslucencyShareOneState) {
  std::unique_ptr<CPDFAnnotPolygon> p = Make(std::string(kTriangle) + " /CA 0.5 /IC [0 0 1]");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->interiorColor, 0x7F0000FFu);
  // The fill reaches the stroke's centre line: it goes first, so the border keeps its width.
  EXPECT_EQ(
      Content(*p),
      "q\r\n/gs00 gs\r\n0.000000 0.000000 1.000 rg\r\n0.000000 0.000000 m\r\n100.00 0.000000 l\r\n"
      "100.00 100.00 l\r\nh\r\nf\r\nQ\r\n"
      "q\r\n1.000 0.000000 0.000000 RG\r\n1.000 w\r\n0 j\r\n0 J\r\n/gs00 gs\r\n"
      "0.000000 0.000000 m\r\n100.00 0.000000 l\r\n100.00 100.00 l\r\nh\r\nS\r\nQ\r\n");
  const CPDFObj half = State(*p, "gs00");
  ASSERT_EQ(half.tag, PDFOBJ_DICT);
  EXPECT_EQ(half.dict->Find("ca")->real, ((int64_t{127} << 26) + 127) / 255);

  // Even an alpha of 1 is drawn, through a state of its own.
  p->SetColor(0x01FF0000);
  EXPECT_EQ(p->color, 0x01FF0000u);
  const CPDFObj faint = State(*p, "gs01");
  ASSERT_EQ(faint.tag, PDFOBJ_DICT);
  EXPECT_EQ(faint.dict->Find("CA")->real, (int64_t{1} << 26) / 255);
  EXPECT_NE(Content(*p).find("/gs01 gs\r\n"), std::string::npos);

  // The interior keeps the alpha it is given: opaque, it is filled without a state, under the
  // faint stroke. CA stays: the two colours have no opacity in common. Alpha 0 removes IC and
  // the fill.
  ASSERT_TRUE(p->SetInteriorColor(0xFF00FF00));
  EXPECT_EQ(p->interiorColor, 0xFF00FF00u);
  EXPECT_EQ(StoredNumbers("IC"), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(Content(*p).find("q\r\n0.000000 1.000 0.000000 rg\r\n"), 0u);
  EXPECT_NE(Content(*p).find("/gs01 gs\r\n"), std::string::npos);
  EXPECT_NEAR(static_cast<double>(Stored("CA").real) / kOne, 0.5, 1e-7);
  ASSERT_TRUE(p->SetInteriorColor(0));
  EXPECT_EQ(Stored("IC").tag, PDFOBJ_NULL);
  EXPECT_EQ(Content(*p).find(" rg\r\n"), std::string::npos);

  // Opaque and dashed: a state with the dash.
  p->SetColor(0xFFFF0000);
  const float dash[] = {3};
  ASSERT_TRUE(p->SetBorderDash(dash, 1));
  // A dash of [3] is what BS gives without D.
  CPDFAnnotBorder written;
  written.Read(&mem.store, Stored("BS").dict);
  EXPECT_EQ(written.style, CPDFAnnotBorder::kDashed);
  ASSERT_EQ(written.dashCount, 1);
  EXPECT_EQ(written.dash[0], 3 * kOne);
  const std::string dashed = Content(*p);
  const size_t gs = dashed.find(" gs\r\n");
  ASSERT_NE(gs, std::string::npos);
  const CPDFObj state =
      State(*p, dashed.substr(dashed.rfind('/', gs) + 1, gs - dashed.rfind('/', gs) - 1).c_str());
  ASSERT_EQ(state.tag, PDFOBJ_DICT);
  EXPECT_NE(state.dict->Find("D"), nullptr);
}

TEST_F(AnnotPolygonTest, PolyLineEndsWithItsEndingsAndFillsTheClosedOnes) {
  std::unique_ptr<CPDFAnnotPolyline> p = MakeLine(
      "/Rect [0 0 200 100] /Vertices [20 50 100 50 180 50] /LE [/OpenArrow /ClosedArrow] /IC [0 1 "
      "0]");
  ASSERT_NE(p, nullptr);
  const std::string content = Content(*p);
  // The open arrow's tip two widths in from the start, the closed one's from the end; the outline
  // itself follows the endings, unshortened.
  EXPECT_NE(content.find("22.00 50.00 l\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("178.00 50.00 l\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("20.00 50.00 m\r\n100.00 50.00 l\r\n180.00 50.00 l\r\nS\r\nQ\r\n"),
            std::string::npos);
  // Only the closed arrow is filled, the outline never.
  const size_t fill = content.find("0.000000 1.000 0.000000 rg\r\n");
  ASSERT_NE(fill, std::string::npos);
  EXPECT_EQ(content.substr(fill).find("20.00 50.00"), std::string::npos);
  EXPECT_EQ(content.find("h\r\nf\r\nQ\r\n"), content.size() - 9);

  ASSERT_TRUE(p->SetInteriorColor(0));
  EXPECT_EQ(Content(*p).find(" rg\r\n"), std::string::npos);
}

// Rect follows a drawing that leaves it (by the box of its ink), and stays once it fits; a locked
// annotation's too, or its new appearance would lie outside its form box.
TEST_F(AnnotPolygonTest, RectIsKeptAboutTheDrawing) {
  const std::string entries =
      "/Rect [0 0 100 10] /Vertices [10 5 90 5] /LE [/Circle /None] /BS << /W 4 >>";
  Add(10, entries, "PolyLine");
  Add(11, entries + " /F 128", "PolyLine");
  for (int32_t num : {10, 11}) {
    std::unique_ptr<CPDFAnnotPolyline> p = Load<CPDFAnnotPolyline>(num);
    ASSERT_NE(p, nullptr);
    // The circle of radius 12 about (14, 5) reaches from y -7 to 17; half the width around that.
    EXPECT_EQ(Box(p->rect), (std::vector<double>{0, -9, 92, 19})) << num;
    EXPECT_EQ(StoredNumbers("Rect", num), (std::vector<double>{0, 0, 100, 10})) << num;
    EXPECT_EQ(Box(p->appearance->bbox), (std::vector<double>{0, -9, 92, 19})) << num;
    ASSERT_TRUE(p->StoreDrawnAppearance()) << num;
    EXPECT_EQ(StoredNumbers("Rect", num), (std::vector<double>{0, -9, 92, 19})) << num;
    p->SetColor(0xFF0000FF);
    EXPECT_EQ(Box(p->rect), (std::vector<double>{0, -9, 92, 19})) << num;
  }
}

TEST_F(AnnotPolygonTest, SetRectMapsTheOutline) {
  struct Case {
    CKLRect to;
    std::vector<double> vertices;
    double width;
  } cases[] = {
      {{0, 0, 200 * kOne, 100 * kOne},
       {0, 0, 200, 0, 200, 100, 0, 0},
       2},  // the smaller factor is 1
      {{0, 0, 50 * kOne, 50 * kOne}, {0, 0, 50, 0, 50, 50, 0, 0}, 1},
      {{10 * kOne, 20 * kOne, 110 * kOne, 120 * kOne}, {10, 20, 110, 20, 110, 120, 10, 20}, 2},
  };
  int32_t num = 10;
  for (size_t i = 0; i < std::size(cases); ++i)
    Add(num++, std::string(kTriangle) + " /BS << /W 2 >>");
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotPolygon> p = Load(num);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->SetRect(c.to));
    EXPECT_EQ(StoredNumbers("Vertices", num), c.vertices);
    EXPECT_EQ(StoredNumbers("Rect", num), Box(c.to));
    EXPECT_EQ(StoredWidth(num), c.width);
    EXPECT_EQ(Box(p->appearance->bbox), Box(c.to));
    EXPECT_EQ(p->border.width, static_cast<int64_t>(c.width * kOne));
    ++num;
  }
}

// A refusal changes nothing: Rect, the outline and what the dictionary holds stay.
TEST_F(AnnotPolygonTest, SetRectRefusals) {
  struct Case {
    const char* entries;
    CKLRect to;
  } cases[] = {
      {"/Rect [0 0 100 100] /Vertices [0 0 100 0 100 100] /BS << /W 0 >>",
       {0, 0, 200 * kOne, 100 * kOne}},
      {"/Rect [0 0 100 100] /Vertices [0 0 100 0 100 100]", {0, 0, -10 * kOne, 100 * kOne}},
      {"/Rect [0 0 0 100] /Vertices [0 0 0 50 0 100]", {0, 0, 10 * kOne, 100 * kOne}},
      {"/Rect [0 0 100 100] /Vertices [0 0 100 0 100 100] /F 128", {0, 0, 200 * kOne, 100 * kOne}},
  };
  int32_t num = 10;
  for (const Case& c : cases) Add(num++, c.entries);
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotPolygon> p = Load(num);
    ASSERT_NE(p, nullptr);
    const std::vector<double> rect = Box(p->rect);
    const std::string outline = Elements(p->geometry);
    EXPECT_FALSE(p->SetRect(c.to)) << c.entries;
    EXPECT_EQ(Box(p->rect), rect) << c.entries;
    EXPECT_EQ(StoredNumbers("Rect", num), rect) << c.entries;
    EXPECT_EQ(Elements(p->geometry), outline) << c.entries;
    EXPECT_EQ(StoredNumbers("Vertices", num).size(), 6u) << c.entries;
    ++num;
  }
}

// A wider border grows Rect about the centre line; the outline stays as the file gives it: a
// curved Path stays curved, and Vertices whose last point is not the first get none added.
TEST_F(AnnotPolygonTest, WiderBorderGrowsRectAndKeepsTheOutline) {
  Add(10, "/Rect [0 0 100 100] /Path [[0 0] [100 0] [100 50 100 100 50 100]]");
  Add(11, "/Rect [0 0 100 100] /Vertices [0 0 100.000001 0 100 100 0 100]");
  std::unique_ptr<CPDFAnnotPolygon> p = Load(10);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(Content(*p).find(" c\r\n"), std::string::npos);
  ASSERT_TRUE(p->SetBorderWidth(3));
  EXPECT_EQ(Box(p->rect), (std::vector<double>{-1, -1, 101, 101}));
  EXPECT_EQ(StoredNumbers("Rect"), (std::vector<double>{-1, -1, 101, 101}));
  EXPECT_EQ(StoredWidth(), 3);
  EXPECT_EQ(Stored("Vertices").tag, PDFOBJ_NULL);
  EXPECT_EQ(Stored("Path").array->count, 3);
  const std::string content = Content(*p);
  EXPECT_NE(content.find(" c\r\n"), std::string::npos);
  EXPECT_NE(content.find("3.000 w\r\n"), std::string::npos);
  EXPECT_FALSE(p->SetBorderWidth(-1));

  std::unique_ptr<CPDFAnnotPolygon> square = Load(11);
  ASSERT_NE(square, nullptr);
  ASSERT_TRUE(square->SetBorderWidth(3));
  CKLStreamMem written;
  CPDFObj vertices = Stored("Vertices", 11);
  ASSERT_TRUE(vertices.Write(&written, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.data), static_cast<size_t>(written.size)),
            "[0 0 100.000001 0 100 100 0 100]");
  EXPECT_EQ(Elements(square->geometry), "m 0 0|l 100 0|l 100 100|l 0 100|h");
}

// A closed outline is written with its first point again, once: reading that back and writing it
// again gives the same Vertices.
TEST_F(AnnotPolygonTest, GeometryWrittenBackIsStable) {
  std::unique_ptr<CPDFAnnotPolygon> p = Make(kTriangle);
  ASSERT_NE(p, nullptr);
  CKLPath square;
  square.AddRect(CKLRect{10 * kOne, 10 * kOne, 60 * kOne, 60 * kOne});
  ASSERT_TRUE(p->SetGeometry(square));
  const std::vector<double> written{10, 60, 10, 10, 60, 10, 60, 60, 10, 60};
  EXPECT_EQ(StoredNumbers("Vertices"), written);
  EXPECT_NE(Content(*p).find("10.00 60.00 m\r\n10.00 10.00 l\r\n"), std::string::npos);

  std::unique_ptr<CPDFAnnotPolygon> reread = Load(10);
  ASSERT_NE(reread, nullptr);
  CKLPath again;
  reread->geometry.CopyTo(&again);
  ASSERT_TRUE(reread->SetGeometry(again));
  EXPECT_EQ(StoredNumbers("Vertices"), written);
  EXPECT_FALSE(reread->SetGeometry(CKLPath()));

  // 70,000 points give more numbers than a parsed array used to hold (130,592): all are kept.
  CKLPath zigzag;
  zigzag.MoveTo(0, 0);
  for (int64_t i = 1; i < 70000; ++i) zigzag.LineTo(i << 20, (i & 1) * kOne);
  ASSERT_TRUE(reread->SetGeometry(zigzag));
  EXPECT_EQ(StoredNumbers("Vertices").size(), 140000u);
}

TEST_F(AnnotPolygonTest, ExportWritesTheVerticesChild) {
  Add(10, std::string(kTriangle) + " /F 4 /IC [0 0 1] /BS << /W 1.5 >> /Subj (Note)");
  Add(11,
      "/Rect [0 0 100 60] /C [0 0 1] /CA 0.5019608 /LE [/OpenArrow /None] /T (Me) /Contents (Hi) "
      "/Vertices [10 10 50 50 90 10.5]",
      "PolyLine");
  std::unique_ptr<CPDFAnnotPolygon> p = Load(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Export(*p),
            "<polygon page=\"0\" rect=\"0.0000,0.0000,100.0000,100.0000\" flags=\"print\" "
            "color=\"#FF0000\" interior-color=\"#0000FF\" width=\"1.5000\" subject=\"Note\" >\n"
            "<vertices>0.0000,0.0000;100.0000,0.0000;100.0000,100.0000</vertices>\n</polygon>\n");

  std::unique_ptr<CPDFAnnotPolyline> line = Load<CPDFAnnotPolyline>(11);
  ASSERT_NE(line, nullptr);
  const std::string out = Export(*line, 3);
  const std::string head =
      "<polyline page=\"3\" rect=\"0.0000,0.0000,100.0000,60.0000\" flags=\"\" "
      "opacity=\"0.501961\" color=\"#0000FF\" head=\"OpenArrow\" title=\"Me\" >\n"
      "<vertices>10.0000,10.0000;50.0000,50.0000;90.0000,10.5000</vertices>\n<contents-richtext>";
  EXPECT_EQ(out.substr(0, head.size()), head);
  const std::string tail =
      "<p><span>Hi</span></p>\n</body></contents-richtext>\n<popup/>\n</polyline>\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  // A stream that stops taking bytes: every cut answers 0, the vertices' included.
  std::vector<char> block(out.size());
  for (size_t size : {size_t{0}, size_t{150}, head.size() - 40, out.size() - 1}) {
    CKLStreamMemFix cut(block.data(), static_cast<int32_t>(size));
    EXPECT_EQ(line->ExportXFDF(3, &cut), 0) << size;
  }
}

// Changed through the host setters and saved into its file: qpdf finds the file sound, and a peer
// draws the new border and interior where the grown rectangle puts them.
TEST(AnnotPolygonSaveTest, ChangedPolygonIsSavedAndDrawn) {
  const std::string path = TempDir() + "/annot_polygon_setters.pdf";
  ASSERT_TRUE(WriteFile(
      path,
      MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
               "<< /Type /Annot /Subtype /Polygon /Rect [45 45 155 155] /C [1 0 0] /F 4 "
               "/Vertices [50 50 150 50 100 150] >>"})));
  ChangeAnnotsAndSave(path, 0, 1, [](auto& annots) {
    CPDFAnnot* polygon = annots[0];
    ASSERT_EQ(polygon->type, CPDFAnnot::kPolygon);
    polygon->SetColor(0xFF0000FF);
    EXPECT_TRUE(polygon->SetInteriorColor(0xFF00FF00));
    EXPECT_TRUE(polygon->SetBorderWidth(6));
  });
  {
    SavingDoc reopened(path, "");
    ASSERT_TRUE(reopened.IsOpen());
    CPDFObj ref, dict;
    ref.SetRef(4, 0);
    CPDFParser::CopyResolved(&reopened.doc.store, dict, &ref);
    ASSERT_EQ(dict.tag, PDFOBJ_DICT);
    const CPDFObj* bs = dict.dict->Find("BS");
    ASSERT_TRUE(bs && bs->tag == PDFOBJ_DICT);
    EXPECT_EQ(Real(bs->dict->Find("W")), 6);
    EXPECT_NE(dict.dict->Find("Vertices"), nullptr);
  }
  const std::optional<std::vector<uint8_t>> bytes = ReadFile(path);
  ASSERT_TRUE(bytes.has_value());
  // Pixels at 72 dpi from the top left: the blue base line from y 47 to 53, both halves of it
  // (the interior goes under the border), green inside, white beside the slanted sides and below
  // the base.
  struct Probe {
    int x, y;
    uint8_t rgb[3];
  };
  const Probe probes[] = {{100, 151, {0, 0, 255}},     {100, 148, {0, 0, 255}},
                          {100, 117, {0, 255, 0}},     {60, 60, {255, 255, 255}},
                          {100, 160, {255, 255, 255}}, {20, 20, {255, 255, 255}}};
  auto check = [&](const RgbImage& image, const char* who) {
    for (const Probe& p : probes) {
      const uint8_t* px = image.At(p.x, p.y);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(px[i], p.rgb[i], 2) << who << " at " << p.x << "," << p.y;
    }
  };
  CheckSavedFile(path, *bytes, 72, check);
}

}  // namespace
}  // namespace kltest
