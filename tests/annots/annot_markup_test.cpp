// Highlight, Underline, Squiggly and StrikeOut: the points read from QuadPoints, the appearance
// made at load and at every colour change (one new graphics state each time), the zigzag's
// bounds, and the export element with its coords.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "annots/annot_markup.h"
#include "content/page.h"
#include "content/xobject.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// The quadrilateral of the examples: the text run from x 100 to 200 between y 690 and 700.
constexpr char kQuad[] = "/QuadPoints [100 700 200 700 100 690 200 690]";

class AnnotMarkupTest : public ::testing::Test {
 protected:
  std::unique_ptr<CPDFAnnotTextMarkup> Make(int32_t num) {
    CPDFObj ref;
    ref.SetRef(num, 0);
    CPDFAnnot* a = CPDFAnnot::Create(&mem->store, nullptr, &ref);
    CPDFAnnotTextMarkup* typed = dynamic_cast<CPDFAnnotTextMarkup*>(a);
    if (!typed) delete a;
    return std::unique_ptr<CPDFAnnotTextMarkup>(typed);
  }
  // Objects 10, 11, ... made from `objects`; the first loaded.
  std::unique_ptr<CPDFAnnotTextMarkup> Load(const std::vector<std::string>& objects) {
    for (size_t i = 0; i < objects.size(); ++i) mem->Add(static_cast<int32_t>(10 + i), objects[i]);
    mem->Open();
    return Make(10);
  }
  CPDFObj Stored(int32_t num, const char* key) {
    CPDFObj dict, out;
    mem->store.FetchObject(dict, CPDFRef{num, 0});
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem->store, out, dict.dict->Find(key));
    return out;
  }
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem->store, a.appearance->value); }
  CPDFObj FormEntry(const CPDFAnnot& a, const char* key) {
    CPDFObj out;
    CPDFParser::CopyResolved(&mem->store, out, a.appearance->value.stream->dict.Find(key));
    return out;
  }
  // The ExtGState `name` of the appearance resources, resolved; null when there is none.
  CPDFObj State(const CPDFAnnot& a, const char* name) {
    CPDFObj res = FormEntry(a, "Resources"), states, out;
    if (res.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem->store, states, res.dict->Find("ExtGState"));
    if (states.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem->store, out, states.dict->Find(name));
    return out;
  }
  static std::vector<double> Numbers(const CPDFObj& a) {
    std::vector<double> out;
    for (int32_t i = 0; a.tag == PDFOBJ_ARRAY && i < a.array->count; ++i) {
      const CPDFObj* v = a.array->At(i);
      out.push_back(v->tag == PDFOBJ_REAL ? static_cast<double>(v->real) / kOne : static_cast<double>(v->w[0]));
    }
    return out;
  }
  static std::vector<double> Box(const CKLRect& r) {
    return {static_cast<double>(r.x0) / kOne, static_cast<double>(r.y0) / kOne, static_cast<double>(r.x1) / kOne,
            static_cast<double>(r.y1) / kOne};
  }
  // To a millionth: a real of the file is read to the nearest unit below.
  static std::vector<double> Points(const CPDFAnnotTextMarkup& a) {
    std::vector<double> out;
    auto value = [](CKLFixed v) { return std::round(static_cast<double>(v) / kOne * 1e6) / 1e6; };
    for (int32_t i = 0; i < a.QuadPointCount(); ++i) {
      out.push_back(value(a.QuadPoints()[i].x));
      out.push_back(value(a.QuadPoints()[i].y));
    }
    return out;
  }
  static std::string Export(CPDFAnnot& a, int32_t page = 0) {
    CKLStreamMem out;
    EXPECT_EQ(a.ExportXFDF(page, &out), 1);
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  // Replaced by Fresh for each case of a table.
  std::unique_ptr<kltest::MemStore> mem = std::make_unique<kltest::MemStore>();
  void Fresh() { mem = std::make_unique<kltest::MemStore>(); }
};

TEST_F(AnnotMarkupTest, HighlightWithoutAppearanceGetsItsBandAtLoad) {
  std::unique_ptr<CPDFAnnotTextMarkup> h =
      Load({std::string("<< /Type /Annot /Subtype /Highlight /Rect [95 685 205 705] /C [1 1 0] ") + kQuad + " >>"});
  ASSERT_NE(h, nullptr);
  EXPECT_NE(dynamic_cast<CPDFAnnotHilight*>(h.get()), nullptr);
  ASSERT_NE(h->appearance, nullptr);
  // The ends bulge by a quarter of the height (2.5) and the band multiplies the text under it.
  EXPECT_EQ(Content(*h),
            "q\r\n/rgs00 gs\r\n1.000 1.000 0.000000 rg\r\n100.00 690.00 m\r\n200.00 690.00 l\r\n"
            "202.50 690.00 202.50 700.00 200.00 700.00 c\r\n100.00 700.00 l\r\n"
            "97.50 700.00 97.50 690.00 100.00 690.00 c\r\nh\r\nf\r\nQ\r\n");
  EXPECT_EQ(Numbers(FormEntry(*h, "BBox")), (std::vector<double>{95, 685, 205, 705}));
  EXPECT_EQ(FormEntry(*h, "Matrix").tag, PDFOBJ_NULL);
  const CPDFObj state = State(*h, "rgs00");
  ASSERT_EQ(state.tag, PDFOBJ_DICT);
  EXPECT_EQ(state.dict->Find("ca")->real, kOne);
  EXPECT_EQ(state.dict->Find("CA")->real, kOne);
  ASSERT_NE(state.dict->Find("BM"), nullptr);
  EXPECT_STREQ(state.dict->Find("BM")->name, "Multiply");
  // The dictionary stays as it was until a change stores the drawing with it.
  EXPECT_EQ(Stored(10, "AP").tag, PDFOBJ_NULL);
  EXPECT_EQ(h->color, 0xFFFFFF00u);
  ASSERT_TRUE(h->StoreDrawnAppearance());
  EXPECT_EQ(Stored(10, "AP").tag, PDFOBJ_DICT);
  EXPECT_EQ(State(*h, "rgs00").tag, PDFOBJ_DICT);
}

// The same quadrilateral in each class, over an appearance of the file whose resources already
// hold "rgs00": the load keeps that appearance, the first colour change replaces its content,
// box and matrix under the next name, gs01, and keeps its other resources.
TEST_F(AnnotMarkupTest, ColourChangeRebuildsEachClassesDrawing) {
  struct Case {
    const char* subtype;
    std::string drawing;  // what follows "q" and the colour
  };
  const std::string stroke = "1.000 1.000 0.000000 RG\r\n1.500 w\r\n1 j\r\n1 J\r\n/gs01 gs\r\n";
  const Case cases[] = {
      {"Highlight",
       "/gs01 gs\r\n1.000 1.000 0.000000 rg\r\n100.00 690.00 m\r\n200.00 690.00 l\r\n"
       "202.50 690.00 202.50 700.00 200.00 700.00 c\r\n100.00 700.00 l\r\n"
       "97.50 700.00 97.50 690.00 100.00 690.00 c\r\nh\r\nf\r\nQ\r\n"},
      {"Underline", stroke + "100.00 690.00 m\r\n200.00 690.00 l\r\nS\r\nQ\r\n"},
      {"StrikeOut", stroke + "100.00 695.00 m\r\n200.00 695.00 l\r\nS\r\nQ\r\n"},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<CPDFAnnotTextMarkup> a = Load(
        {std::string("<< /Type /Annot /Subtype /") + c.subtype + " /Rect [95 685 205 705] " + kQuad +
             " /AP << /N 11 0 R >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 5 5] /Matrix [2 0 0 2 0 0] "
         "/Resources << /ExtGState << /rgs00 12 0 R >> >> /Length 14 >>\nstream\n0 0 5 5 re f\r\n\nendstream",
         "<< /Type /ExtGState /CA 0.5 >>"});
    ASSERT_NE(a, nullptr) << c.subtype;
    ASSERT_NE(a->appearance, nullptr) << c.subtype;
    EXPECT_EQ(Content(*a), "0 0 5 5 re f\r\n") << c.subtype;
    a->SetColor(0xFFFFFF00);
    EXPECT_EQ(Content(*a), "q\r\n" + c.drawing) << c.subtype;
    EXPECT_EQ(Numbers(FormEntry(*a, "BBox")), (std::vector<double>{95, 685, 205, 705})) << c.subtype;
    EXPECT_EQ(FormEntry(*a, "Matrix").tag, PDFOBJ_NULL) << c.subtype;
    EXPECT_EQ(State(*a, "rgs00").tag, PDFOBJ_DICT) << c.subtype;
    const CPDFObj added = State(*a, "gs01");
    ASSERT_EQ(added.tag, PDFOBJ_DICT) << c.subtype;
    EXPECT_EQ(added.dict->Find("BM") != nullptr, std::string(c.subtype) == "Highlight") << c.subtype;
  }
}

TEST_F(AnnotMarkupTest, SquigglyZigzagsAlongTheLowerEdge) {
  std::unique_ptr<CPDFAnnotTextMarkup> s =
      Load({std::string("<< /Subtype /Squiggly /Rect [95 685 205 705] /C [1 1 0] ") + kQuad + " >>"});
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->appearance, nullptr);
  // An amplitude of 1.25 (an eighth of the height), half of it as the width, steps of 1.7675;
  // the 57th point passes the edge's end at 200.7475.
  const std::string content = Content(*s);
  EXPECT_EQ(content.rfind("q\r\n1.000 1.000 0.000000 RG\r\n0.6250 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n"
                          "100.00 691.25 m\r\n101.77 688.75 l\r\n103.54 691.25 l\r\n",
                          0),
            0u)
      << content;
  EXPECT_EQ(Count(content, " l\r\n"), 57u);
  const std::string last = "200.75 688.75 l\r\nS\r\nQ\r\n";
  ASSERT_GT(content.size(), last.size());
  EXPECT_EQ(content.substr(content.size() - last.size()), last);
}

// Edges that cannot zigzag are drawn as a straight line: a slanted one (1.5 wide), a level one
// whose steps would be shorter than half a point or more than 10 000 (in the zigzag's width),
// and an upright one of more than 10 000 steps of 3. An upright edge of 10 takes four steps.
TEST_F(AnnotMarkupTest, SquigglyEdgesThatCannotZigzagAreStraight) {
  struct Case {
    const char* quad;
    const char* path;  // from the width line on
  };
  const Case cases[] = {
      // Slanted lower edge.
      {"10 30 50 34 10 20 50 22", "1.500 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n10.00 20.00 m\r\n50.00 22.00 l\r\nS\r\n"},
      // Height 2^-24: no amplitude at all, a step of 0.
      {"10 20.00000006 50 20.00000006 10 20 50 20",
       "0.000000 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n10.00 20.00 m\r\n50.00 20.00 l\r\nS\r\n"},
      // Height 2: amplitude 0.25, step 0.3535.
      {"10 22 50 22 10 20 50 20", "0.1250 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n10.00 20.00 m\r\n50.00 20.00 l\r\nS\r\n"},
      // Amplitude 1, step 1.414: 20 000 long would take 14 144 points. Ends taken in order.
      {"20010 28 10 28 20010 20 10 20",
       "0.5000 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n10.00 20.00 m\r\n20010.00 20.00 l\r\nS\r\n"},
      // Upright, 30 003 long: 10 001 steps of 3.
      {"18 30013 18 10 10 10 10 30013",
       "0.5000 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n10.00 10.00 m\r\n10.00 30013.00 l\r\nS\r\n"},
      // Upright, 10 long: the points alternate 1 to either side, 3 apart, the last beyond the end.
      {"18 20 18 10 10 10 10 20",
       "0.5000 w\r\n1 j\r\n1 J\r\n/rgs00 gs\r\n11.00 10.00 m\r\n9.000 13.00 l\r\n11.00 16.00 l\r\n"
       "9.000 19.00 l\r\n11.00 22.00 l\r\nS\r\n"},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<CPDFAnnotTextMarkup> s =
        Load({std::string("<< /Subtype /Squiggly /Rect [0 0 100 100] /QuadPoints [") + c.quad + "] >>"});
    ASSERT_NE(s, nullptr) << c.quad;
    ASSERT_NE(s->appearance, nullptr) << c.quad;
    EXPECT_EQ(Content(*s), std::string("q\r\n0.000000 0.000000 0.000000 RG\r\n") + c.path + "Q\r\n") << c.quad;
  }
}

// However many quadrilaterals a file gives, one appearance holds a bounded number of points: the
// edges past that are drawn straight.
TEST_F(AnnotMarkupTest, SquigglyPointsAreBoundedForTheWholeAppearance) {
  // Upright edges of 30 000: 10 000 steps each, the most one edge may take.
  constexpr int kQuads = 7;
  std::string quads;
  for (int i = 0; i < kQuads; ++i) quads += "18 30010 18 10 10 10 10 30010 ";
  std::unique_ptr<CPDFAnnotTextMarkup> s =
      Load({"<< /Subtype /Squiggly /Rect [0 0 100 100] /QuadPoints [" + quads + "] >>"});
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->appearance, nullptr);
  const int64_t fitting = CPDFAnnotTextMarkup::kMaxAppearancePoints / 10001;
  ASSERT_LT(fitting, kQuads);
  const std::string content = Content(*s);
  EXPECT_EQ(Count(content, " l\r\n"), static_cast<size_t>(fitting * 10000 + (kQuads - fitting)));
  EXPECT_EQ(Count(content, "10.00 10.00 m\r\n10.00 30010.00 l\r\n"), static_cast<size_t>(kQuads - fitting));
}

TEST_F(AnnotMarkupTest, UnderlineAndStrikeOutFollowTheQuadrilateral) {
  // A slanted run: the underline joins points 3 and 4; the strike-out joins the middles of the
  // left (1, 4) and right (2, 3) sides as the file pairs them.
  struct Case {
    const char* subtype;
    const char* path;
  };
  const Case cases[] = {
      {"Underline", "10.00 20.00 m\r\n50.00 22.00 l\r\n"},
      {"StrikeOut", "10.00 26.00 m\r\n50.00 27.00 l\r\n"},
  };
  for (const Case& c : cases) {
    Fresh();
    std::unique_ptr<CPDFAnnotTextMarkup> a = Load(
        {std::string("<< /Subtype /") + c.subtype + " /Rect [0 0 100 100] /QuadPoints [10 30 50 34 10 20 50 22] >>"});
    ASSERT_NE(a, nullptr) << c.subtype;
    ASSERT_NE(a->appearance, nullptr) << c.subtype;
    EXPECT_NE(Content(*a).find(std::string("/rgs00 gs\r\n") + c.path + "S\r\nQ\r\n"), std::string::npos)
        << c.subtype << ": " << Content(*a);
  }
}

TEST_F(AnnotMarkupTest, QuadPointsAreReadInWholeGroupsOfEight) {
  // Twelve numbers: one quadrilateral. The items may be references; anything but a number reads 0.
  std::unique_ptr<CPDFAnnotTextMarkup> one =
      Load({"<< /Subtype /Underline /Rect [0 0 100 100] /QuadPoints 11 0 R >>",
            "[1 2.25 3 12 0 R (x) 5 /N 7 8 9 10 11]", "4"});
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Points(*one), (std::vector<double>{1, 2.25, 3, 4, 0, 5, 0, 7}));
  EXPECT_EQ(Count(Content(*one), "q\r\n"), 1u);

  // Sixteen: two fragments, each with its own q ... Q naming the same state.
  Fresh();
  std::unique_ptr<CPDFAnnotTextMarkup> two = Load(
      {"<< /Subtype /StrikeOut /Rect [0 0 100 100] /QuadPoints [0 10 40 10 0 0 40 0 50 10 90 10 50 0 90 0] >>"});
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->QuadPointCount(), 8);
  const std::string content = Content(*two);
  EXPECT_EQ(Count(content, "q\r\n"), 2u);
  EXPECT_EQ(Count(content, "Q\r\n"), 2u);
  EXPECT_EQ(Count(content, "/rgs00 gs\r\n"), 2u);
  EXPECT_NE(content.find("0.000000 5.000 m\r\n40.00 5.000 l\r\n"), std::string::npos);
  EXPECT_NE(content.find("50.00 5.000 m\r\n90.00 5.000 l\r\n"), std::string::npos);
}

TEST_F(AnnotMarkupTest, EveryColourChangeAddsTheNextState) {
  std::unique_ptr<CPDFAnnotTextMarkup> h =
      Load({std::string("<< /Subtype /Highlight /Rect [95 685 205 705] ") + kQuad + " >>"});
  ASSERT_NE(h, nullptr);
  // The load drew with rgs00; two changes add gs01 and gs02, and only the newest is used.
  h->SetColor(0x80FF0000);
  h->SetColor(0xFF00FF00);
  const std::string content = Content(*h);
  EXPECT_NE(content.find("/gs02 gs\r\n0.000000 1.000 0.000000 rg\r\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("/gs01"), std::string::npos);
  EXPECT_EQ(State(*h, "rgs00").tag, PDFOBJ_DICT);
  const CPDFObj translucent = State(*h, "gs01");
  ASSERT_EQ(translucent.tag, PDFOBJ_DICT);
  EXPECT_EQ(translucent.dict->Find("ca")->real, (int64_t{0x80} << 26) / 255);
  EXPECT_EQ(State(*h, "gs02").tag, PDFOBJ_DICT);
  EXPECT_EQ(h->color, 0xFF00FF00u);
  EXPECT_EQ(Numbers(Stored(10, "C")), (std::vector<double>{0, 1, 0}));
}

TEST_F(AnnotMarkupTest, WithoutQuadrilateralsTheColourStillChanges) {
  std::unique_ptr<CPDFAnnotTextMarkup> u =
      Load({"<< /Subtype /Underline /Rect [0 0 10 10] /QuadPoints [1 2 3 4 5 6 7] >>"});
  ASSERT_NE(u, nullptr);
  ASSERT_NE(u->appearance, nullptr);
  EXPECT_EQ(u->QuadPointCount(), 0);
  // The form keeps the content it was made with; the state is made all the same.
  u->SetColor(0x400000FF);
  EXPECT_EQ(Content(*u), "%empty\r\n");
  EXPECT_EQ(State(*u, "gs01").tag, PDFOBJ_DICT);
  EXPECT_EQ(u->color, 0x400000FFu);
  EXPECT_EQ(Stored(10, "CA").real, (int64_t{0x40} << 26) / 255);

  // An annotation that was never loaded has no appearance: the setter changes nothing.
  CPDFAnnotStrikeout bare;
  bare.SetColor(0xFF00FF00);
  EXPECT_EQ(bare.color, 0xFF000000u);
}

TEST_F(AnnotMarkupTest, ExportWritesTheElementWithItsCoords) {
  std::unique_ptr<CPDFAnnotTextMarkup> h = Load(
      {std::string("<< /Subtype /Highlight /Rect [95 685 205 705] /C [1 1 0] /F 4 /Subj (Note) /T (Ann) ") + kQuad +
           " >>",
       "<< /Subtype /Squiggly /Rect [0 0 10 10] /C [0 0 1] /CA 0.9921569 /QuadPoints [0.5 1.25 2 3 4 5 6 7] >>",
       "<< /Subtype /StrikeOut /Rect [0 0 10 10] /CA 0.9960785 >>", "<< /Subtype /Underline /Rect [0 0 10 10] >>"});
  ASSERT_NE(h, nullptr);
  const bool comma = kltest::UseCommaLocale();
  EXPECT_EQ(Export(*h, 2), "<highlight page=\"2\" rect=\"95.0000,685.0000,205.0000,705.0000\" flags=\"print\" "
                           "color=\"#FFFF00\" coords=\"100.0000,700.0000,200.0000,700.0000,100.0000,690.0000,"
                           "200.0000,690.0000\" subject=\"Note\" title=\"Ann\" >\n</highlight>\n");
  std::unique_ptr<CPDFAnnotTextMarkup> s = Make(11);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Export(*s), "<squiggly page=\"0\" rect=\"0.0000,0.0000,10.0000,10.0000\" flags=\"\" opacity=\"0.992157\" "
                        "color=\"#0000FF\" coords=\"0.5000,1.2500,2.0000,3.0000,4.0000,5.0000,6.0000,7.0000\" "
                        ">\n</squiggly>\n");
  // An alpha of 0xFE writes no opacity; without points the coords are empty.
  std::unique_ptr<CPDFAnnotTextMarkup> k = Make(12);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(Export(*k), "<strikeout page=\"0\" rect=\"0.0000,0.0000,10.0000,10.0000\" flags=\"\" color=\"#000000\" "
                        "coords=\"\" >\n</strikeout>\n");
  std::unique_ptr<CPDFAnnotTextMarkup> u = Make(13);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(Export(*u).rfind("<underline page=\"0\" ", 0), 0u);
  if (comma) kltest::RestoreCLocale();
}

TEST_F(AnnotMarkupTest, LongCoordsReachTheStreamWhole) {
  // 64 quadrilaterals: far more than one scratch buffer of points.
  std::string quads, expected;
  for (int i = 0; i < 64; ++i) {
    const std::string x0 = std::to_string(1000 + i), x1 = std::to_string(2000 + i);
    quads += x0 + " 710 " + x1 + " 710 " + x0 + " 700.125 " + x1 + " 700.125 ";
    expected += std::string(i ? "," : "") + x0 + ".0000,710.0000," + x1 + ".0000,710.0000," + x0 + ".0000,700.1250," +
                x1 + ".0000,700.1250";
  }
  std::unique_ptr<CPDFAnnotTextMarkup> u =
      Load({"<< /Subtype /Underline /Rect [0 0 10 10] /QuadPoints [" + quads + "] >>"});
  ASSERT_NE(u, nullptr);
  const std::string element = Export(*u);
  EXPECT_NE(element.find(" coords=\"" + expected + "\" >\n"), std::string::npos) << element;
}

// The document's colour functions reach the regeneration: the fill of a Highlight, the stroke
// of the other three.
TEST(AnnotMarkupDocTest, DocumentColourFunctionsRebuildTheAppearance) {
  const std::string pdf = kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 5 0 R] >>",
       std::string("<< /Type /Annot /Subtype /Highlight /Rect [95 685 205 705] ") + kQuad + " >>",
       std::string("<< /Type /Annot /Subtype /Squiggly /Rect [95 685 205 705] ") + kQuad + " >>"});
  kltest::OpenedDoc opened(std::vector<uint8_t>(pdf.begin(), pdf.end()));
  ASSERT_TRUE(opened.IsOpen());
  ASSERT_EQ(opened.doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  CPDFPage* page = opened.doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  ASSERT_TRUE(opened.doc.LoadPageContent(page, &cancel));
  ASSERT_EQ(page->annots.Count(), 2);
  CPDFAnnot* highlight = page->annots[0];
  CPDFAnnot* squiggly = page->annots[1];
  EXPECT_EQ(opened.doc.SetAnnotFillColor(highlight, 0xFF0000FF), 1);
  EXPECT_EQ(opened.doc.GetAnnotFillColor(highlight), 0xFF0000FFu);
  EXPECT_EQ(opened.doc.SetAnnotStrokeColor(squiggly, 0xFFFF0000), 1);
  EXPECT_EQ(opened.doc.GetAnnotStrokeColor(squiggly), 0xFFFF0000u);
  EXPECT_EQ(opened.doc.SetAnnotStrokeColor(highlight, 0xFF00FF00), 0);
  EXPECT_EQ(opened.doc.SetAnnotFillColor(squiggly, 0xFF00FF00), 0);
  EXPECT_NE(kltest::DecodedStream(opened.doc.store, highlight->appearance->value)
                .find("0.000000 0.000000 1.000 rg\r\n"),
            std::string::npos);
  EXPECT_NE(kltest::DecodedStream(opened.doc.store, squiggly->appearance->value).find("1.000 0.000000 0.000000 RG\r\n"),
            std::string::npos);
  opened.doc.UnloadPageContent(page);
  opened.doc.ReleasePage(page);
}

}  // namespace
