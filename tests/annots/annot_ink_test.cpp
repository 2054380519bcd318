// Ink annotations: strokes read from InkList (dots, odd counts, smoothing), the appearance built
// from them, the rectangle that moves and scales the strokes, the border setters, the exported
// element, and a direct dictionary that gets an object of its own in the page's Annots.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "annots/annot_ink.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// The lines every generated appearance starts with, for black, width 1 and no graphics state.
constexpr char kBlackHead[] = "q\r\n0.000000 0.000000 0.000000 RG\r\n1.000 w\r\n1 j\r\n1 J\r\n";

class AnnotInkTest : public ::testing::Test {
 protected:
  void AddInk(int32_t num, const std::string& entries) { mem.Add(num, "<< /Subtype /Ink " + entries + " >>"); }
  // The annotation of the Annots item `item` (a reference or a direct dictionary); the store is
  // opened on the first call, so every object is added before it.
  // `place`: where a page lists an item written directly in its Annots.
  std::unique_ptr<CPDFAnnotInk> Create(const CPDFObj* item, const CPDFAnnotPlace* place = nullptr) {
    if (!opened) mem.Open();
    opened = true;
    CPDFAnnot* a = CPDFAnnot::Create(&mem.store, nullptr, item, nullptr, place);
    CPDFAnnotInk* ink = dynamic_cast<CPDFAnnotInk*>(a);
    if (!ink) delete a;
    return std::unique_ptr<CPDFAnnotInk>(ink);
  }
  std::unique_ptr<CPDFAnnotInk> Load(int32_t num) {
    CPDFObj ref;
    ref.SetRef(num, 0);
    return Create(&ref);
  }
  std::unique_ptr<CPDFAnnotInk> Make(const std::string& entries, int32_t num = 10) {
    AddInk(num, entries);
    return Load(num);
  }
  CPDFObj Fetched(int32_t num) {
    CPDFObj out;
    mem.store.FetchObject(out, CPDFRef{num, 0});
    return out;
  }
  CPDFObj Stored(const char* key, int32_t num = 10) {
    CPDFObj dict = Fetched(num), out;
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, dict.dict->Find(key));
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
  // InkList as numbers per stroke, rounded to 1/1000.
  std::vector<std::vector<double>> StoredStrokes(int32_t num = 10) {
    const CPDFObj list = Stored("InkList", num);
    std::vector<std::vector<double>> out;
    for (int32_t i = 0; list.tag == PDFOBJ_ARRAY && i < list.array->count; ++i) {
      std::vector<double> stroke = Numbers(*list.array->At(i));
      for (double& v : stroke) v = std::round(v * 1000) / 1000;
      out.push_back(stroke);
    }
    return out;
  }
  static std::vector<double> Box(const CKLRect& r) {
    return {static_cast<double>(r.x0) / kOne, static_cast<double>(r.y0) / kOne, static_cast<double>(r.x1) / kOne,
            static_cast<double>(r.y1) / kOne};
  }
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem.store, a.appearance->value); }
  CPDFObj State(const CPDFAnnot& a, const char* name) {
    CPDFObj res, states, out;
    CPDFParser::CopyResolved(&mem.store, res, a.appearance->value.stream->dict.Find("Resources"));
    if (res.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, states, res.dict->Find("ExtGState"));
    if (states.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, states.dict->Find(name));
    return out;
  }
  static std::string Export(CPDFAnnot& a, int32_t expected = 1) {
    CKLStreamMem out;
    EXPECT_EQ(a.ExportXFDF(0, &out), expected);
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
  }

  kltest::MemStore mem;
  bool opened = false;
};

TEST_F(AnnotInkTest, StrokesAreDotsOrSmoothedLines) {
  struct Case {
    const char* inkList;
    const char* path;  // the content between the head and "S"
  };
  const Case cases[] = {
      // One point, with or without a third number: a line of 2^-20 that round caps draw as a dot.
      {"[[100 100]]", "100.00 100.00 m\r\n100.00 100.00 l\r\n"},
      {"[[1 2 3]]", "1.000 2.000 m\r\n1.000 2.000 l\r\n"},
      // A point given again, however often, is the same dot.
      {"[[100 150 100 150]]", "100.00 150.00 m\r\n100.00 150.00 l\r\n"},
      {"[[5 5 5 5 5 5 5]]", "5.000 5.000 m\r\n5.000 5.000 l\r\n"},
      // Two points: a plain line.
      {"[[10 10 50 30]]", "10.00 10.00 m\r\n50.00 30.00 l\r\n"},
      // Three points: a quadratic through the midpoints of both segments, written as a cubic.
      {"[[0 0 10 0 10 10]]", "0.000000 0.000000 m\r\n5.000 0.000000 l\r\n8.333 0.000000 10.00 1.667 10.00 5.000 c\r\n"
                             "10.00 10.00 l\r\n"},
      // Four points and an odd ninth number, which is ignored.
      {"[[0 0 10 0 10 10 0 10 5]]",
       "0.000000 0.000000 m\r\n5.000 0.000000 l\r\n8.333 0.000000 10.00 1.667 10.00 5.000 c\r\n"
       "10.00 8.333 8.333 10.00 5.000 10.00 c\r\n0.000000 10.00 l\r\n"},
      // A repeated point adds no segment; numbers given by reference are followed, anything else
      // counts as 0; strokes of fewer than two numbers, and items that are no arrays, are skipped.
      {"[[7] 5 [4 4 4 4 8 9 0 R] [(x) 3 20 20]]", "4.000 4.000 m\r\n8.000 2.000 l\r\n0.000000 3.000 m\r\n20.00 20.00 l\r\n"},
  };
  int32_t num = 10;
  for (const Case& c : cases) AddInk(num++, std::string("/Rect [0 0 200 200] /InkList ") + c.inkList);
  mem.Add(9, "2");
  for (int32_t i = 0; i < num - 10; ++i) {
    const std::unique_ptr<CPDFAnnotInk> ink = Load(10 + i);
    ASSERT_NE(ink, nullptr);
    ASSERT_NE(ink->appearance, nullptr) << cases[i].inkList;
    EXPECT_EQ(Content(*ink), std::string(kBlackHead) + cases[i].path + "S\r\nQ\r\n") << cases[i].inkList;
    EXPECT_EQ(Stored("AP", 10 + i).tag, PDFOBJ_NULL);  // drawn, not written
  }
  // The dot's second point lies 64 units of 2^-26 off, on both axes.
  const std::unique_ptr<CPDFAnnotInk> dot = Load(10);
  ASSERT_EQ(dot->inkPath.count, 2);
  EXPECT_EQ(dot->inkPath.elements[1].x, 100 * kOne + 64);
  EXPECT_EQ(dot->inkPath.elements[1].y, 100 * kOne + 64);
}

TEST_F(AnnotInkTest, BorderWidthAndRectangleFromTheStrokes) {
  struct Case {
    const char* border;
    double width;
  };
  const Case cases[] = {
      {"/BS << /W 3 >>", 3},
      {"/Border [0 0 2]", 2},
      {"/Border [0 0 2.5]", 2.5},
      {"/Border [0 0 2 [3]]", 2},  // with a dash array
      {"/BS << /W 3 >> /Border [0 0 2]", 3},
  };
  int32_t num = 10;
  for (const Case& c : cases) AddInk(num++, std::string("/Rect [0 0 100 100] /InkList [[10 10 50 30]] ") + c.border);
  // Without a rectangle it becomes the strokes' box grown by half the width, also when the
  // annotation is locked; a rectangle given corner to corner the other way round is a rectangle.
  AddInk(num, "/Rect [0 0 0 0] /InkList [[10 10 50 30]] /Border [0 0 2]");
  AddInk(num + 1, "/Rect [0 0 0 0] /F 132 /InkList [[10 10 50 30]] /Border [0 0 2]");
  AddInk(num + 2, "/Rect [60 40 0 0] /InkList [[10 10 50 30]] /Border [0 0 2]");
  for (int32_t i = 0; i < num - 10; ++i) {
    const std::unique_ptr<CPDFAnnotInk> ink = Load(10 + i);
    ASSERT_NE(ink, nullptr);
    EXPECT_NEAR(static_cast<double>(ink->border.width) / kOne, cases[i].width, 1e-6) << cases[i].border;
  }
  for (int32_t n : {num, num + 1, num + 2}) {
    const std::unique_ptr<CPDFAnnotInk> grown = Load(n);
    ASSERT_NE(grown, nullptr);
    const std::vector<double> box =
        n == num + 2 ? std::vector<double>{0, 0, 60, 40} : std::vector<double>{9, 9, 51, 31};
    EXPECT_EQ(Box(grown->rect), box) << n;
    EXPECT_EQ(Box(grown->appearance->bbox), box) << n;
    // The box goes into the dictionary with the drawing, once a change stores them.
    EXPECT_EQ(Stored("AP", n).tag, PDFOBJ_NULL);
    ASSERT_TRUE(grown->StoreDrawnAppearance());
    if (n != num + 2) {
      EXPECT_EQ(Numbers(Stored("Rect", n)), box) << n;
    }
    EXPECT_EQ(Stored("AP", n).tag, PDFOBJ_DICT);
  }
}

TEST_F(AnnotInkTest, AppearanceWithoutStrokesStaysEmptyAndRectIsKept) {
  const std::unique_ptr<CPDFAnnotInk> ink = Make("/Rect [0 0 0 0] /C [1 0 0]");
  ASSERT_NE(ink, nullptr);
  ASSERT_NE(ink->appearance, nullptr);
  EXPECT_EQ(ink->inkPath.count, 0);
  EXPECT_EQ(Box(ink->rect), (std::vector<double>{0, 0, 0, 0}));
  // The colour is still stored.
  ink->SetColor(0xFF00FF00);
  EXPECT_EQ(ink->color, 0xFF00FF00u);
  EXPECT_EQ(Numbers(Stored("C")), (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(Content(*ink).find(" S\r\n"), std::string::npos);
}

TEST_F(AnnotInkTest, TranslucentOrDashedStrokesTakeAGraphicsState) {
  const std::unique_ptr<CPDFAnnotInk> ink = Make("/Rect [0 0 100 100] /InkList [[10 10 50 30]] /C [0 0 1]");
  ASSERT_NE(ink, nullptr);
  ASSERT_TRUE(ink->StoreDrawnAppearance());
  const int64_t objects = mem.store.newObjs.Count();
  ink->SetColor(0xFFFF0000);
  EXPECT_EQ(Content(*ink).find(" gs"), std::string::npos);
  EXPECT_EQ(mem.store.newObjs.Count(), objects);
  EXPECT_EQ(Numbers(Stored("C")), (std::vector<double>{1, 0, 0}));

  ink->SetColor(0x80FF0000);
  EXPECT_EQ(Content(*ink), "q\r\n1.000 0.000000 0.000000 RG\r\n1.000 w\r\n1 j\r\n1 J\r\n/gs00 gs\r\n"
                           "10.00 10.00 m\r\n50.00 30.00 l\r\nS\r\nQ\r\n");
  const CPDFObj state = State(*ink, "gs00");
  ASSERT_EQ(state.tag, PDFOBJ_DICT);
  EXPECT_EQ(state.dict->Find("ca")->real, (int64_t{128} << 26) / 255);
  EXPECT_EQ(state.dict->Find("CA")->real, (int64_t{128} << 26) / 255);
  EXPECT_EQ(ink->color, 0x80FF0000u);
  // The same opacity again takes the same state.
  ink->SetColor(0x8000FF00);
  EXPECT_EQ(State(*ink, "gs01").tag, PDFOBJ_NULL);

  // Dashed, opaque: a state with the dash, under the next name; solid again drops it.
  ink->SetColor(0xFF00FF00);
  const float dash[] = {3, 2};
  ASSERT_TRUE(ink->SetBorderDash(dash, 2));
  const CPDFObj dashed = State(*ink, "gs01");
  ASSERT_EQ(dashed.tag, PDFOBJ_DICT);
  const CPDFObj* d = dashed.dict->Find("D");
  ASSERT_TRUE(d && d->tag == PDFOBJ_ARRAY && d->array->count == 2);
  EXPECT_EQ(Numbers(*d->array->At(0)), (std::vector<double>{3, 2}));
  EXPECT_NE(Content(*ink).find("1 J\r\n/gs01 gs\r\n"), std::string::npos);
  EXPECT_EQ(Stored("BS").dict->Find("S")->IsName("D"), true);
  ASSERT_TRUE(ink->SetBorderDash(nullptr, 0));
  EXPECT_EQ(Content(*ink).find(" gs"), std::string::npos);
  EXPECT_EQ(Stored("BS").dict->Find("D"), nullptr);
}

TEST_F(AnnotInkTest, RectangleMovesAndScalesTheStrokes) {
  // Generated appearances have the rectangle as their box; the file's may start at the origin:
  // the strokes, in page space, follow the rectangle either way.
  AddInk(10, "/Rect [100 100 200 200] /InkList [[110 110 150 150 190 120]]");
  AddInk(11, "/Rect [100 100 200 200] /InkList [[110 110 150 150 190 120]] /AP << /N 12 0 R >>");
  mem.AddStream(12, "/Subtype /Form /BBox [0 0 100 100]", "10 10 m 90 90 l S");
  for (int32_t num : {10, 11}) {
    const std::unique_ptr<CPDFAnnotInk> ink = Load(num);
    ASSERT_NE(ink, nullptr);
    ASSERT_NE(ink->appearance, nullptr);
    // Twice as large about the lower left corner: the points and the width double.
    ASSERT_TRUE(ink->SetRect(CKLRect{100 * kOne, 100 * kOne, 300 * kOne, 300 * kOne}));
    EXPECT_EQ(Numbers(Stored("Rect", num)), (std::vector<double>{100, 100, 300, 300}));
    // The smoothed points are written, the quadratic's control among them.
    EXPECT_EQ(StoredStrokes(num), (std::vector<std::vector<double>>{{120, 120, 160, 160, 200, 200, 240, 170, 280, 140}}));
    EXPECT_EQ(Stored("BS", num).dict->Find("W")->real, 2 * kOne);
    EXPECT_EQ(ink->border.width, 2 * kOne);
    EXPECT_EQ(Box(ink->appearance->bbox), (std::vector<double>{100, 100, 300, 300}));
    const std::string content = Content(*ink);
    EXPECT_NE(content.find("2.000 w\r\n"), std::string::npos) << num;
    EXPECT_NE(content.find("120.00 120.00 m\r\n160.00 160.00 l\r\n"), std::string::npos) << num;
    // Only wider, moved by 50: the smaller factor 1 keeps the width.
    ASSERT_TRUE(ink->SetRect(CKLRect{150 * kOne, 100 * kOne, 550 * kOne, 300 * kOne}));
    EXPECT_EQ(ink->border.width, 2 * kOne);
    EXPECT_EQ(StoredStrokes(num)[0][0], 190);
    EXPECT_EQ(StoredStrokes(num)[0][1], 120);
  }
}

TEST_F(AnnotInkTest, RectangleChangesThatAreRefusedChangeNothing) {
  AddInk(10, "/Rect [0 0 100 100] /InkList [[10 10 50 30]]");
  AddInk(11, "/Rect [0 0 100 100] /InkList [[10 10 50 30]] /F 128");
  AddInk(12, "/Rect [0 0 0 0]");
  const std::unique_ptr<CPDFAnnotInk> ink = Load(10);
  const std::unique_ptr<CPDFAnnotInk> locked = Load(11);
  const std::unique_ptr<CPDFAnnotInk> empty = Load(12);
  ASSERT_TRUE(ink && locked && empty);
  const CKLRect target{0, 0, 50 * kOne, 50 * kOne};
  EXPECT_FALSE(ink->SetRect(CKLRect{0, 0, 0, 50 * kOne}));   // no width
  EXPECT_FALSE(ink->SetRect(CKLRect{0, 0, 50 * kOne, -kOne}));  // upside down
  EXPECT_FALSE(locked->SetRect(target));
  EXPECT_FALSE(locked->SetBorderWidth(3));
  EXPECT_FALSE(empty->SetRect(target));  // nothing to scale from
  for (int32_t num : {10, 11}) {
    EXPECT_EQ(Numbers(Stored("Rect", num)), (std::vector<double>{0, 0, 100, 100}));
    EXPECT_EQ(StoredStrokes(num), (std::vector<std::vector<double>>{{10, 10, 50, 30}}));
  }
  EXPECT_EQ(Box(ink->rect), (std::vector<double>{0, 0, 100, 100}));
  EXPECT_EQ(ink->inkPath.elements[1].x, 50 * kOne);
  EXPECT_EQ(locked->border.width, kOne);
  // Host widths that are not positive, or not numbers at all.
  EXPECT_FALSE(ink->SetBorderWidth(0));
  EXPECT_FALSE(ink->SetBorderWidth(-2));
  EXPECT_FALSE(ink->SetBorderWidth(NAN));
  EXPECT_EQ(Stored("BS").tag, PDFOBJ_NULL);
}

TEST_F(AnnotInkTest, WiderBorderGrowsTheRectangleAndKeepsThePoints) {
  const std::unique_ptr<CPDFAnnotInk> ink = Make("/Rect [100 100 200 200] /InkList [[110 110 150 150 190 120]]");
  ASSERT_NE(ink, nullptr);
  ASSERT_TRUE(ink->SetBorderWidth(3));
  EXPECT_EQ(Box(ink->rect), (std::vector<double>{99, 99, 201, 201}));
  EXPECT_EQ(Numbers(Stored("Rect")), (std::vector<double>{99, 99, 201, 201}));
  EXPECT_EQ(Stored("BS").dict->Find("W")->real, 3 * kOne);
  // The points as the file gave them: a width does not move a stroke.
  EXPECT_EQ(StoredStrokes(), (std::vector<std::vector<double>>{{110, 110, 150, 150, 190, 120}}));
  EXPECT_NE(Content(*ink).find("3.000 w\r\n1 j\r\n1 J\r\n110.00 110.00 m\r\n"), std::string::npos);
  EXPECT_EQ(Box(ink->appearance->bbox), (std::vector<double>{99, 99, 201, 201}));
  // The same width again is no change, and narrower shrinks the rectangle back.
  EXPECT_TRUE(ink->SetBorderWidth(3));
  ASSERT_TRUE(ink->SetBorderWidth(1));
  EXPECT_EQ(Box(ink->rect), (std::vector<double>{100, 100, 200, 200}));
}

TEST_F(AnnotInkTest, NewPathIsWrittenStrokeByStroke) {
  const std::unique_ptr<CPDFAnnotInk> ink = Make("/Rect [0 0 100 100] /InkList [[1 1 2 2]]");
  ASSERT_NE(ink, nullptr);
  CKLPath path;
  path.MoveTo(0, 0);
  path.LineTo(10 * kOne, 0);
  path.LineTo(10 * kOne, 10 * kOne);
  path.ClosePath();
  path.MoveTo(20 * kOne, 20 * kOne);
  path.CurveTo(21 * kOne, 21 * kOne, 22 * kOne, 22 * kOne, 30 * kOne, kOne / 2);
  ASSERT_TRUE(ink->SetInkPath(path));
  // A close returns to its stroke's first point; curve controls count as points.
  EXPECT_EQ(StoredStrokes(), (std::vector<std::vector<double>>{{0, 0, 10, 0, 10, 10, 0, 0},
                                                              {20, 20, 21, 21, 22, 22, 30, 0.5}}));
  const CPDFObj list = Stored("InkList");
  EXPECT_EQ(list.array->At(0)->array->At(0)->tag, PDFOBJ_REAL);
  EXPECT_EQ(Content(*ink), std::string(kBlackHead) +
                               "0.000000 0.000000 m\r\n10.00 0.000000 l\r\n10.00 10.00 l\r\nh\r\n20.00 20.00 m\r\n"
                               "21.00 21.00 22.00 22.00 30.00 0.5000 c\r\nS\r\nQ\r\n");
}

TEST_F(AnnotInkTest, ExportWritesEveryGesture) {
  AddInk(10, "/Rect [0 0 100 100] /C [1 0 0] /F 4 /BS << /W 2 >> /Subj (Note) /T (Ann) "
             "/InkList [[0 0 10 0 10 10 0 10 5] [100 100] [7] 3 [1.5 2.25 3]]");
  AddInk(11, "/Rect [0 0 100 100] /CA 0.5019608 /Contents (Hi)");
  const std::unique_ptr<CPDFAnnotInk> ink = Load(10);
  ASSERT_NE(ink, nullptr);
  EXPECT_EQ(Export(*ink),
            "<ink page=\"0\" rect=\"0.0000,0.0000,100.0000,100.0000\" flags=\"print\" color=\"#FF0000\" "
            "width=\"2.0000\" subject=\"Note\" title=\"Ann\" >\n<inklist>\n"
            "<gesture>0.0000,0.0000;10.0000,0.0000;10.0000,10.0000;0.0000,10.0000</gesture>\n"
            "<gesture>100.0000,100.0000;</gesture>\n<gesture></gesture>\n<gesture></gesture>\n"
            "<gesture>1.5000,2.2500;</gesture>\n</inklist>\n</ink>\n");
  // Nearly opaque exports no opacity; width 1 and no InkList: neither attribute nor list.
  const std::unique_ptr<CPDFAnnotInk> plain = Load(11);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(Export(*plain).find("opacity=\"0.501961\" "), std::string::npos);
  for (uint32_t alpha : {254u, 255u}) {
    plain->SetColor(alpha << 24);
    EXPECT_EQ(Export(*plain).find("opacity"), std::string::npos) << alpha;
  }
  const std::string text = Export(*plain);
  EXPECT_EQ(text.find("width="), std::string::npos);
  EXPECT_EQ(text.find("<inklist>"), std::string::npos);
  EXPECT_NE(text.find("<contents-richtext>"), std::string::npos);
}

// A direct dictionary in the page's Annots is drawn as it is; the first change makes it an object
// of its own that Annots refers to, in the page or in an array object.
TEST_F(AnnotInkTest, DirectDictionaryBecomesAnObjectOfThePageOnAChange) {
  const std::string ink = "<< /Subtype /Ink /Rect [0 0 50 50] /InkList [[10 10 40 40]] /P 3 0 R >>";
  mem.Add(3, "<< /Type /Page /Annots [" + ink + " " + ink + " 5 0 R] >>");
  mem.Add(4, "<< /Type /Page /Annots 6 0 R >>");
  mem.Add(5, "<< /Subtype /Square /Rect [0 0 1 1] >>");
  mem.Add(6, "[<< /Subtype /Ink /Rect [0 0 50 50] /InkList [[1 1 4 4]] /P 4 0 R >>]");
  mem.Add(7, "<< /Type /Page /Annots [<< /Subtype /Ink /Rect [0 0 50 50] /InkList [[1 1 4 4]] >>] >>");
  mem.Open();
  opened = true;
  const int64_t objects = mem.store.newObjs.Count();
  // As the page loads them: from its Annots as they were before the first one loaded.
  const CPDFObj before = Stored("Annots", 3);
  ASSERT_EQ(before.tag, PDFOBJ_ARRAY);
  const CPDFAnnotPlace firstPlace{{3, 0}, 0}, secondPlace{{3, 0}, 1};
  const std::unique_ptr<CPDFAnnotInk> first = Create(before.array->At(0), &firstPlace);
  const std::unique_ptr<CPDFAnnotInk> second = Create(before.array->At(1), &secondPlace);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->ref.num, 0);
  EXPECT_EQ(Content(*first), std::string(kBlackHead) + "10.00 10.00 m\r\n40.00 40.00 l\r\nS\r\nQ\r\n");
  EXPECT_EQ(mem.store.newObjs.Count(), objects);

  first->SetColor(0xFF0000FF);
  second->SetColor(0xFF0000FF);
  ASSERT_NE(first->ref.num, 0);
  ASSERT_NE(second->ref.num, 0);
  EXPECT_NE(first->ref.num, second->ref.num);
  const CPDFObj after = Stored("Annots", 3);
  ASSERT_EQ(after.tag, PDFOBJ_ARRAY);
  ASSERT_EQ(after.array->count, 3);
  for (int32_t i = 0; i < 2; ++i) {
    const CPDFAnnotInk& loaded = i == 0 ? *first : *second;
    const CPDFObj* item = after.array->At(i);
    ASSERT_EQ(item->tag, PDFOBJ_REF);
    EXPECT_EQ(item->ref.num, loaded.ref.num);
    EXPECT_EQ(Stored("AP", loaded.ref.num).tag, PDFOBJ_DICT);
    EXPECT_EQ(Stored("InkList", loaded.ref.num).tag, PDFOBJ_ARRAY);
    EXPECT_EQ(Numbers(Stored("C", loaded.ref.num)), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(Content(loaded), "q\r\n0.000000 0.000000 1.000 RG\r\n1.000 w\r\n1 j\r\n1 J\r\n"
                               "10.00 10.00 m\r\n40.00 40.00 l\r\nS\r\nQ\r\n");
  }
  EXPECT_EQ(after.array->At(2)->ref.num, 5);

  // Annots as an array object of its own: that object is changed, the page is not.
  const CPDFObj list = Fetched(6);
  const CPDFAnnotPlace listedPlace{{4, 0}, 0};
  const std::unique_ptr<CPDFAnnotInk> listed = Create(list.array->At(0), &listedPlace);
  ASSERT_NE(listed, nullptr);
  listed->SetColor(0xFF0000FF);
  ASSERT_NE(listed->ref.num, 0);
  const CPDFObj changed = Fetched(6);
  ASSERT_EQ(changed.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(changed.array->At(0)->tag, PDFOBJ_REF);
  EXPECT_EQ(changed.array->At(0)->ref.num, listed->ref.num);
  EXPECT_EQ(Stored("Annots", 4).tag, PDFOBJ_ARRAY);

  // Without P its page is unknown: drawn all the same, but a change cannot reach the document.
  const CPDFObj orphanList = Stored("Annots", 7);
  const std::unique_ptr<CPDFAnnotInk> orphan = Create(orphanList.array->At(0));
  ASSERT_NE(orphan, nullptr);
  ASSERT_NE(orphan->appearance, nullptr);
  orphan->SetColor(0xFF0000FF);
  EXPECT_EQ(orphan->ref.num, 0);
  EXPECT_EQ(Stored("Annots", 7).array->At(0)->tag, PDFOBJ_DICT);
  EXPECT_EQ(orphan->inkPath.count, 2);
  Export(*orphan, 0);
}

}  // namespace
