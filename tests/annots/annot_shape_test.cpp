// Square and Circle annotations: the appearance built at every visible change (the outline
// stroked inside the inner rectangle, the interior filled inside the stroke, one graphics state
// for opacity and dash), the border growing the rectangle, and the square and circle elements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "annots/annot_square.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

class AnnotShapeTest : public ::testing::Test {
 protected:
  std::unique_ptr<CPDFAnnotSquare> Make(int32_t num) { return kltest::MakeAnnot<CPDFAnnotSquare>(&mem.store, num); }
  // Objects 10, 11, ... made from `dicts`; the first loaded.
  std::unique_ptr<CPDFAnnotSquare> Load(const std::vector<std::string>& dicts) {
    for (size_t i = 0; i < dicts.size(); ++i) mem.Add(static_cast<int32_t>(10 + i), dicts[i]);
    mem.Open();
    return Make(10);
  }
  std::unique_ptr<CPDFAnnotSquare> Load(const char* dict) { return Load(std::vector<std::string>{dict}); }
  CPDFObj Stored(int32_t num, const char* key) { return kltest::StoredEntry(&mem.store, num, key); }
  static std::vector<double> Numbers(const CPDFObj& a) { return kltest::Numbers(a); }
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem.store, a.appearance->value); }
  CPDFObj State(const CPDFAnnot& a, const char* name) {
    CPDFObj res, states, out;
    CPDFParser::CopyResolved(&mem.store, res, a.appearance->value.stream->dict.Find("Resources"));
    if (res.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, states, res.dict->Find("ExtGState"));
    if (states.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, states.dict->Find(name));
    return out;
  }
  static std::vector<double> Box(const CKLRect& r) {
    return {static_cast<double>(r.x0) / kOne, static_cast<double>(r.y0) / kOne, static_cast<double>(r.x1) / kOne,
            static_cast<double>(r.y1) / kOne};
  }
  static std::string Export(CPDFAnnot& a, int32_t page = 0) {
    CKLStreamMem out;
    EXPECT_EQ(a.ExportXFDF(page, &out), 1);
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  }

  kltest::MemStore mem;
};

constexpr char kRedSquare[] =
    "<< /Subtype /Square /Rect [100 100 200 150] /C [1 0 0] /F 4 /BS << /W 2 >> /Subj (Note) >>";

TEST_F(AnnotShapeTest, SquareWithABorderStyleGetsItsRectangle) {
  std::unique_ptr<CPDFAnnotSquare> s = Load(kRedSquare);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->appearance, nullptr);
  EXPECT_EQ(Content(*s),
            "q\r\n1.000 0.000000 0.000000 RG\r\n2.000 w\r\n0 j\r\n0 J\r\n101.00 101.00 m\r\n101.00 149.00 l\r\n"
            "199.00 149.00 l\r\n199.00 101.00 l\r\nh\r\nS\r\nQ\r\n");
  EXPECT_EQ(Box(s->appearance->bbox), (std::vector<double>{100, 100, 200, 150}));
  // Drawn, not written: a save of the file as it was changes nothing.
  EXPECT_EQ(Stored(10, "AP").tag, PDFOBJ_NULL);
  EXPECT_EQ(mem.store.newObjs.Count(), 0);
}

TEST_F(AnnotShapeTest, CircleIsRoundWithFourCurves) {
  std::unique_ptr<CPDFAnnotSquare> c =
      Load("<< /Subtype /Circle /Rect [100 100 200 150] /C [1 0 0] /BS << /W 2 >> >>");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->appearance, nullptr);
  // Centre (150, 125), radii 49 and 24; the control points 0.551784 of the radius along the
  // tangents (27.04 and 13.24).
  EXPECT_EQ(Content(*c),
            "q\r\n1.000 0.000000 0.000000 RG\r\n2.000 w\r\n1 j\r\n1 J\r\n101.00 125.00 m\r\n"
            "101.00 111.76 122.96 101.00 150.00 101.00 c\r\n177.04 101.00 199.00 111.76 199.00 125.00 c\r\n"
            "199.00 138.24 177.04 149.00 150.00 149.00 c\r\n122.96 149.00 101.00 138.24 101.00 125.00 c\r\n"
            "h\r\nS\r\nQ\r\n");
}

// A shape without an appearance is drawn, in the border of BS, of Border, or 1 wide; the drawing
// is stored only when a change asks for it.
TEST_F(AnnotShapeTest, WithoutAppearanceTheShapeIsDrawnAndStoredOnChange) {
  std::unique_ptr<CPDFAnnotSquare> bare = Load(std::vector<std::string>{
      "<< /Subtype /Square /Rect [0 0 10 10] >>", "<< /Subtype /Square /Rect [0 0 10 10] /BS 5 >>",
      "<< /Subtype /Square /Rect [0 0 10 10] /Border [0 0 3] >>"});
  ASSERT_NE(bare, nullptr);
  ASSERT_NE(bare->appearance, nullptr);
  EXPECT_EQ(Content(*bare),
            "q\r\n0.000000 0.000000 0.000000 RG\r\n1.000 w\r\n0 j\r\n0 J\r\n0.5000 0.5000 m\r\n0.5000 9.500 l\r\n"
            "9.500 9.500 l\r\n9.500 0.5000 l\r\nh\r\nS\r\nQ\r\n");
  EXPECT_EQ(Stored(10, "AP").tag, PDFOBJ_NULL);
  bare->SetColor(0xFF00FF00);
  EXPECT_EQ(bare->color, 0xFF00FF00u);
  EXPECT_EQ(Numbers(Stored(10, "C")), (std::vector<double>{0, 1, 0}));
  ASSERT_EQ(Stored(10, "AP").tag, PDFOBJ_DICT);
  ASSERT_NE(bare->appearance, nullptr);
  EXPECT_NE(Content(*bare).find("0.000000 1.000 0.000000 RG\r\n1.000 w\r\n"), std::string::npos);
  // A border style that is no dictionary leaves the default width; Border gives its own.
  std::unique_ptr<CPDFAnnotSquare> s = Make(11);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->appearance, nullptr);
  EXPECT_NE(Content(*s).find("1.000 w\r\n"), std::string::npos);
  std::unique_ptr<CPDFAnnotSquare> old = Make(12);
  ASSERT_NE(old, nullptr);
  EXPECT_NE(Content(*old).find("3.000 w\r\n"), std::string::npos);
  EXPECT_NE(Content(*old).find("1.500 1.500 m\r\n"), std::string::npos);
}

TEST_F(AnnotShapeTest, FaintColourChangesNothing) {
  std::unique_ptr<CPDFAnnotSquare> s = Load(kRedSquare);
  ASSERT_NE(s, nullptr);
  const std::string before = Content(*s);
  s->SetColor(0x0200FF00);
  EXPECT_EQ(s->color, 0xFFFF0000u);
  EXPECT_EQ(Numbers(Stored(10, "C")), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(Content(*s), before);
}

TEST_F(AnnotShapeTest, TranslucentAndDashedShapesUseOneState) {
  std::unique_ptr<CPDFAnnotSquare> s = Load(kRedSquare);
  ASSERT_NE(s, nullptr);
  s->SetColor(0xC8FF0000);
  ASSERT_TRUE(s->SetInteriorColor(0xC80000FF));
  // The stroke and the fill of one alpha both take the state.
  const std::string translucent = Content(*s);
  EXPECT_EQ(translucent.find("/gs00 gs\r\n"), translucent.find("0 J\r\n") + 5);
  EXPECT_NE(translucent.find("q\r\n/gs00 gs\r\n0.000000 0.000000 1.000 rg\r\n"), std::string::npos);
  const CPDFObj state = State(*s, "gs00");
  ASSERT_EQ(state.tag, PDFOBJ_DICT);
  EXPECT_EQ(state.dict->Find("ca")->real, ((int64_t{200} << 26) + 127) / 255);
  EXPECT_EQ(state.dict->Find("CA")->real, ((int64_t{200} << 26) + 127) / 255);
  // The same opacity again reuses that state rather than adding one per edit.
  s->SetColor(0xC800FF00);
  EXPECT_EQ(State(*s, "gs01").tag, PDFOBJ_NULL);
  EXPECT_NE(Content(*s).find("/gs00 gs"), std::string::npos);

  // Opaque but dashed: a state with the dash, butt caps and mitred joins, under the next name.
  ASSERT_TRUE(s->SetInteriorColor(0xFF0000FF));
  s->SetColor(0xFF00FF00);
  EXPECT_EQ(Content(*s).find(" gs"), std::string::npos);
  const float dash[] = {3};
  ASSERT_TRUE(s->SetBorderDash(dash, 1));
  const CPDFObj dashed = State(*s, "gs01");
  ASSERT_EQ(dashed.tag, PDFOBJ_DICT);
  EXPECT_EQ(dashed.dict->Find("ca")->real, kOne);
  const CPDFObj* d = dashed.dict->Find("D");
  ASSERT_TRUE(d && d->tag == PDFOBJ_ARRAY && d->array->count == 2);
  EXPECT_EQ(Numbers(*d->array->At(0)), (std::vector<double>{3}));
  EXPECT_EQ(d->array->At(1)->real, 0);
  EXPECT_EQ(dashed.dict->Find("LC")->w[0], 0);
  EXPECT_EQ(dashed.dict->Find("LJ")->w[0], 0);
  EXPECT_NE(Content(*s).find("/gs01 gs"), std::string::npos);

  // Solid again and nearly opaque: no state at all.
  ASSERT_TRUE(s->SetBorderDash(nullptr, 0));
  s->SetColor(0xFA00FF00);
  EXPECT_EQ(Content(*s).find(" gs"), std::string::npos);
  EXPECT_EQ(Stored(10, "BS").dict->Find("D"), nullptr);
}

TEST_F(AnnotShapeTest, MarginsPlaceTheShapeInsideTheRectangle) {
  std::unique_ptr<CPDFAnnotSquare> s =
      Load("<< /Subtype /Square /Rect [0 0 100 100] /RD [5 5 5 5] /BS << /W 1 >> /IC [0 1 0] >>");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->appearance, nullptr);
  CKLRect inner;
  s->GetRect(&inner);
  EXPECT_EQ(Box(inner), (std::vector<double>{5, 5, 95, 95}));
  EXPECT_EQ(Box(s->appearance->bbox), (std::vector<double>{0, 0, 100, 100}));
  // Stroke centred half a width inside [5 5 95 95]; the fill stops where the stroke begins.
  const std::string content = Content(*s);
  EXPECT_NE(content.find("5.500 5.500 m\r\n5.500 94.50 l\r\n94.50 94.50 l\r\n94.50 5.500 l\r\nh\r\nS\r\n"),
            std::string::npos);
  EXPECT_NE(content.find("0.000000 1.000 0.000000 rg\r\n6.000 6.000 m\r\n6.000 94.00 l\r\n94.00 94.00 l\r\n"
                         "94.00 6.000 l\r\nh\r\nf\r\nQ\r\n"),
            std::string::npos);
}

TEST_F(AnnotShapeTest, WiderBorderGrowsTheRectangleAboutItsCentreLine) {
  std::unique_ptr<CPDFAnnotSquare> s = Load("<< /Subtype /Square /Rect [0 0 100 100] /BS << /W 1 >> >>");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->SetBorderWidth(3));
  EXPECT_EQ(Box(s->rect), (std::vector<double>{-1, -1, 101, 101}));
  EXPECT_EQ(Numbers(Stored(10, "Rect")), (std::vector<double>{-1, -1, 101, 101}));
  EXPECT_EQ(Stored(10, "BS").dict->Find("W")->real, 3 * kOne);
  EXPECT_EQ(Box(s->appearance->bbox), (std::vector<double>{-1, -1, 101, 101}));
  // The centre line stays 0.5 inside the old rectangle.
  const std::string content = Content(*s);
  EXPECT_NE(content.find("3.000 w\r\n"), std::string::npos);
  EXPECT_NE(content.find("0.5000 0.5000 m\r\n0.5000 99.50 l\r\n99.50 99.50 l\r\n"), std::string::npos);
}

// An interior is painted with the alpha it is given, under a state of its own beside the
// stroke's; the annotation's opacity stays, as the stroke keeps it.
TEST_F(AnnotShapeTest, InteriorKeepsItsAlphaAndGoesWithAlphaZero) {
  std::unique_ptr<CPDFAnnotSquare> s =
      Load("<< /Subtype /Square /Rect [0 0 100 100] /BS << /W 2 >> /CA 0.5 /C [0 0 1] >>");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->SetInteriorColor(0x11FFFF00));
  EXPECT_EQ(s->interiorColor, 0x11FFFF00u);
  EXPECT_EQ(Numbers(Stored(10, "IC")), (std::vector<double>{1, 1, 0}));
  EXPECT_NEAR(static_cast<double>(Stored(10, "CA").real) / kOne, 0.5, 1e-7);
  EXPECT_NE(Content(*s).find("0 J\r\n/gs00 gs\r\n"), std::string::npos);
  EXPECT_NE(Content(*s).find("q\r\n/gs01 gs\r\n1.000 1.000 0.000000 rg\r\n"), std::string::npos);
  EXPECT_EQ(CKLFixed::ToByte(State(*s, "gs01").dict->Find("ca")->real), 0x11);
  ASSERT_TRUE(s->SetInteriorColor(0x00FFFF00));
  EXPECT_EQ(Stored(10, "IC").tag, PDFOBJ_NULL);
  EXPECT_EQ(Content(*s).find(" rg\r\n"), std::string::npos);
}

TEST_F(AnnotShapeTest, ExportWritesTheShapeAttributes) {
  std::unique_ptr<CPDFAnnotSquare> s =
      Load(std::vector<std::string>{kRedSquare, "<< /Subtype /Circle /Rect [0 0 10 10] /C [0 0 1] /CA 0.5019608 /IC [0 1 0] "
                        "/BS << /W 1.5 >> >>"});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Export(*s), "<square page=\"0\" rect=\"100.0000,100.0000,200.0000,150.0000\" flags=\"print\" "
                        "color=\"#FF0000\" width=\"2.0000\" subject=\"Note\" >\n</square>\n");

  std::unique_ptr<CPDFAnnotSquare> c = Make(11);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Export(*c, 3), "<circle page=\"3\" rect=\"0.0000,0.0000,10.0000,10.0000\" flags=\"\" opacity=\"0.501961\" "
                           "color=\"#0000FF\" interior-color=\"#00FF00\" width=\"1.5000\" >\n</circle>\n");
  // A width of exactly 1 and no interior: neither attribute.
  ASSERT_TRUE(c->SetInteriorColor(0));
  ASSERT_TRUE(c->SetBorderWidth(1));
  EXPECT_EQ(Export(*c).find("width="), std::string::npos);
  EXPECT_EQ(Export(*c).find("interior-color="), std::string::npos);
}

}  // namespace
