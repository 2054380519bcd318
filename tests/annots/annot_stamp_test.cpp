// Stamp annotations: the style row a Name picks, the drawing a stamp without an appearance gets
// (shape, outline, label in the new-text font), what stays untouched, the export rules, the four
// shapes, and a saved stamp as the peers read and draw it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot_stamp.h"
#include "annots/appearance_text.h"
#include "content/page.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "core/text_convert.h"
#include "fonts/font.h"
#include "fonts/res_env.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/saving_doc.h"

namespace {

using kltest::kOne;

double Real(int64_t v) { return static_cast<double>(v) / kOne; }

class AnnotStampTest : public ::testing::Test {
 protected:
  void AddStamp(int32_t num, const std::string& entries) { mem.Add(num, "<< /Subtype /Stamp " + entries + " >>"); }
  // The stamp of object `num`; the store is opened on the first call, so every object is added
  // before it.
  std::unique_ptr<CPDFAnnotStamp> Load(int32_t num) {
    if (!opened) {
      mem.Open();
      if (withNewTextFont) mem.store.SetResEnv(kltest::ProcessResEnv());
      opened = true;
    }
    return kltest::MakeAnnot<CPDFAnnotStamp>(&mem.store, num);
  }
  std::unique_ptr<CPDFAnnotStamp> Make(const std::string& entries, int32_t num = 10) {
    AddStamp(num, entries);
    return Load(num);
  }
  CPDFObj Stored(const char* key, int32_t num = 10) { return kltest::StoredEntry(&mem.store, num, key); }
  std::string StoredName(int32_t num = 10) {
    CPDFObj name = Stored("Name", num);
    return name.tag == PDFOBJ_NAME ? name.name : "";
  }
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem.store, a.appearance->value); }

  kltest::MemStore mem;
  bool opened = false;
  bool withNewTextFont = false;
};

// The rounded box of a 160 x 48 stamp, once for the fill and once for the outline.
constexpr char kDraftPath[] =
    "9.000 1.500 m\r\n"
    "151.00 1.500 l\r\n"
    "155.14 1.500 158.50 4.862 158.50 9.000 c\r\n"
    "158.50 39.00 l\r\n"
    "158.50 43.14 155.14 46.50 151.00 46.50 c\r\n"
    "9.000 46.50 l\r\n"
    "4.862 46.50 1.500 43.14 1.500 39.00 c\r\n"
    "1.500 9.000 l\r\n"
    "1.500 4.862 4.862 1.500 9.000 1.500 c\r\n"
    "h\r\n";

// A name that only ends in a row's name picks that row; without a new-text font the drawing is
// the shape alone, in the row's colours, with '.' in every number whatever the C locale. The
// document is left as it was until a change stores the drawing.
TEST_F(AnnotStampTest, DraftStampWithoutAFont) {
  const bool comma = kltest::UseCommaLocale();
  std::unique_ptr<CPDFAnnotStamp> a = Make("/Name /xyDraft /Rect [0 0 160 48]");
  kltest::RestoreCLocale();
  if (!comma) GTEST_LOG_(INFO) << "no locale with a decimal comma: the C locale only";
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->appearance, nullptr);
  EXPECT_EQ(a->styleIndex, 0);
  EXPECT_EQ(a->isStandardStamp, 1);
  EXPECT_EQ(Content(*a), std::string("0.129412 0.305882 0.498039 RG\r\n0.835294 0.862745 0.921569 rg\r\n") +
                             kDraftPath + "f\r\n3.000000 w\r\n" + kDraftPath + "S\r\n");
  EXPECT_EQ(StoredName(), "xyDraft");
  EXPECT_EQ(Stored("AP").tag, PDFOBJ_NULL);
  // The form is then the one AP N names, boxed by Rect.
  ASSERT_TRUE(a->StoreDrawnAppearance());
  CPDFObj ap = Stored("AP");
  ASSERT_EQ(ap.tag, PDFOBJ_DICT);
  const CPDFObj* normal = ap.dict->Find("N");
  ASSERT_TRUE(normal && normal->tag == PDFOBJ_REF);
  EXPECT_EQ(normal->ref.num, a->appearance->value.stream->objNum);
  a->appearance->Load();
  EXPECT_EQ(Real(a->appearance->bbox.x1), 160);
  EXPECT_EQ(Real(a->appearance->bbox.y1), 48);
}

// Rows by name: whole names, names after two leading bytes, and names that match nothing.
TEST_F(AnnotStampTest, NamesPickRows) {
  const struct {
    const char* name;
    int32_t row;
  } cases[] = {
      {"Draft", 0},        {"Approved", 1},        {"SBApproved", 1},     {"xySignHere", 18},
      {"SignHere", 18},    {"InformationOnly", 22}, {"NotForPublicRelease", 6}, {"A", -1},
      {"", -1},            {"Ap", -1},             {"draft", -1},         {"xyzDraft", -1},
      {"End", -1},         {"xyEnd", -1},          {"Draf", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CPDFAnnotStamp::StyleOf(c.name), c.row) << c.name;
  EXPECT_EQ(CPDFAnnotStamp::StyleOf(nullptr), -1);
  // Every row of the table finds itself.
  for (int32_t i = 0; i < CPDFAnnotStamp::kStyleCount; ++i) EXPECT_EQ(CPDFAnnotStamp::StyleOf(g_KLStampStyles[i].name), i);
  EXPECT_LT(g_KLStampStyles[CPDFAnnotStamp::kStyleCount].shape, 0);
}

// What Name is in the dictionary decides the row and the drawing; anything but a name (a
// reference to one is followed) matches nothing and draws the Draft stamp.
TEST_F(AnnotStampTest, NameEntryKinds) {
  const struct {
    const char* entries;
    int32_t row;
    bool matched;  // Name itself matched a row
    const char* stroke;
  } cases[] = {
      {"/Name /Rejected", 15, true, "0.494118 0.133333 0.141176 RG"},
      {"/Name 20 0 R", 18, true, "0.494118 0.133333 0.141176 RG"},
      {"/Name (Approved)", 0, false, "0.129412 0.305882 0.498039 RG"},
      {"/Name /A", 0, false, "0.129412 0.305882 0.498039 RG"},
      {"", 0, false, "0.129412 0.305882 0.498039 RG"},
  };
  mem.Add(20, "/SignHere");
  int32_t num = 10;
  for (const auto& c : cases) AddStamp(num++, std::string("/Rect [0 0 100 30] ") + c.entries);
  num = 10;
  for (const auto& c : cases) {
    std::unique_ptr<CPDFAnnotStamp> a = Load(num);
    ASSERT_NE(a, nullptr) << c.entries;
    EXPECT_EQ(a->styleIndex, c.row) << c.entries;
    EXPECT_EQ(a->isStandardStamp, 1) << c.entries;
    EXPECT_EQ(Content(*a).rfind(c.stroke, 0), 0u) << c.entries << "\n" << Content(*a);
    ++num;
  }
}

// Row 1 has no interior: no fill colour and no fill before the outline. The check mark and the
// cross carry no label, even with a font to write one.
TEST_F(AnnotStampTest, NoFillAndNoLabelRows) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  withNewTextFont = true;
  AddStamp(10, "/Name /Approved /Rect [0 0 160 48]");
  AddStamp(11, "/Name /Accepted /Rect [0 0 100 30]");
  AddStamp(12, "/Name /Rejected /Rect [0 0 100 30]");
  std::unique_ptr<CPDFAnnotStamp> approved = Load(10);
  ASSERT_NE(approved, nullptr);
  const std::string content = Content(*approved);
  const size_t label = content.find("BT\r\n");
  ASSERT_NE(label, std::string::npos) << content;
  EXPECT_EQ(content.find("\nf\r\n"), std::string::npos) << content;
  // The one fill colour is the label's, just before it.
  EXPECT_EQ(content.find("0.321569 0.509804 0.258824 rg\r\n"), content.find("rg\r\n") - 27) << content;
  EXPECT_EQ(content.find("rg\r\n") + 4, label) << content;
  EXPECT_EQ(content.rfind("0.321569 0.509804 0.258824 RG\r\n", 0), 0u) << content;
  for (int32_t num : {11, 12}) {
    std::unique_ptr<CPDFAnnotStamp> a = Load(num);
    ASSERT_NE(a, nullptr);
    const std::string c = Content(*a);
    EXPECT_EQ(c.find("BT"), std::string::npos) << c;
    EXPECT_NE(c.find("f\r\n"), std::string::npos) << c;
    EXPECT_NE(c.find("S\r\n"), std::string::npos) << c;
    EXPECT_EQ(a->appearance->resources ? a->appearance->resources->FindFont("KLF001") : nullptr, nullptr);
  }
}

// The label: the outline colour as fill, size height - 4 x (height / 16), the baseline an ascent
// below 2 outline widths from the top, the font embedded under KLF001.
TEST_F(AnnotStampTest, LabelInTheNewTextFont) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  withNewTextFont = true;
  std::unique_ptr<CPDFAnnotStamp> a = Make("/Name /Draft /Rect [0 0 160 48]");
  ASSERT_NE(a, nullptr);
  const std::string content = Content(*a);
  const std::string head = "S\r\n0.129412 0.305882 0.498039 rg\r\nBT\r\n/KLF001 36.000000 Tf\r\n";
  const size_t at = content.find(head);
  ASSERT_NE(at, std::string::npos) << content;
  ASSERT_NE(a->appearance->resources, nullptr);
  CPDFResEntry<CPDFFont>* font = a->appearance->resources->FindFont("KLF001");
  ASSERT_TRUE(font && font->object);
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(content.c_str() + at + head.size(), "%lf %lf Td\r\n", &x, &y), 2) << content;
  EXPECT_NEAR(y, 42 - 36 * Real(font->object->descriptor.ascent) / 1000, 1e-4);
  EXPECT_GT(x, 0);
  EXPECT_LT(x, 80);
  EXPECT_NE(content.find("> Tj\r\nET\r\n"), std::string::npos) << content;
}

// The label fits inside the stamp, two outline widths from either side: at three quarters of
// the height when that fits with outlines of a sixteenth of the height, else smaller, with the
// outline made smaller by the same factor; centred across and in the band the full size would
// fill. The outline is never wider than a sixteenth of the smaller side: a tall, narrow stamp is
// an outlined box with its label across it, not a bar of outline.
TEST_F(AnnotStampTest, LabelAndOutlineFitTheRectangle) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  withNewTextFont = true;
  const struct {
    const char* name;
    double x0, y0, x1, y1;
    bool full;
  } cases[] = {
      {"Draft", 0, 0, 160, 48, true},
      {"Approved", 20, 100, 100, 180, false},
      {"Confidential", 20, 20, 180, 60, false},
      {"SignHere", 0, 0, 60, 100, false},
      {"NotForPublicRelease", 20, 20, 50, 280, false},
  };
  int32_t num = 10;
  for (const auto& c : cases) {
    char rect[96];
    std::snprintf(rect, sizeof rect, "/Rect [%g %g %g %g]", c.x0, c.y0, c.x1, c.y1);
    AddStamp(num++, std::string("/Name /") + c.name + " " + rect);
  }
  for (int32_t i = 0; i < num - 10; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    std::unique_ptr<CPDFAnnotStamp> a = Load(10 + i);
    ASSERT_NE(a, nullptr);
    const std::string content = Content(*a);
    const size_t bt = content.find("BT\r\n/KLF001 ");
    ASSERT_NE(bt, std::string::npos) << content;
    double size = 0, x = 0, y = 0, g = 0;
    ASSERT_EQ(std::sscanf(content.c_str() + bt, "BT\r\n/KLF001 %lf Tf\r\n%lf %lf Td", &size, &x, &y), 3) << content;
    const size_t w = content.find(" w\r\n");
    ASSERT_NE(w, std::string::npos) << content;
    g = std::stod(content.substr(content.rfind('\n', w) + 1, w));
    CPDFResEntry<CPDFFont>* font = a->appearance->resources->FindFont("KLF001");
    ASSERT_TRUE(font && font->object);
    CPDFStrUTF16 label;
    label.SetAnsi(g_KLStampStyles[a->styleIndex].label);
    const CKLFixed fixedSize = CKLFixed::FromFloat(static_cast<float>(size));
    CKLPoint extent{};
    KLMeasureText(&extent, font, label.text, &fixedSize, &fixedSize, nullptr, nullptr);
    const double width = Real(extent.x), h = c.y1 - c.y0, full = h * 0.75;
    EXPECT_EQ(std::abs(size - full) < 1e-3, c.full) << size;
    EXPECT_LE(size, full + 1e-3);
    EXPECT_NEAR(g, std::min(h / 16 * size / full, std::min(c.x1 - c.x0, h) / 16), 1e-3);
    EXPECT_GE(x, c.x0 + 2 * g - 0.01);
    EXPECT_LE(x + width, c.x1 - 2 * g + 0.01);
    EXPECT_NEAR(x + width / 2, (c.x0 + c.x1) / 2, 0.01);
    const double ascent = size * Real(font->object->descriptor.ascent) / 1000;
    EXPECT_NEAR(y + ascent, c.y1 - 2 * h / 16 - (full - size) / 2, 0.01);
  }
}

// Without a label (the check mark, or no new-text font) the outline is a sixteenth of the
// smaller side.
TEST_F(AnnotStampTest, OutlineWithoutALabelFollowsTheSmallerSide) {
  const struct {
    const char* entries;
    double width;
  } cases[] = {
      {"/Name /Draft /Rect [20 20 50 280]", 30.0 / 16},
      {"/Name /Draft /Rect [0 0 160 48]", 3},
      {"/Name /Accepted /Rect [0 0 40 200]", 40.0 / 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    kltest::MemStore store;
    store.Add(10, std::string("<< /Subtype /Stamp ") + c.entries + " >>");
    store.Open();
    std::unique_ptr<CPDFAnnotStamp> a = kltest::MakeAnnot<CPDFAnnotStamp>(&store.store, 10);
    ASSERT_TRUE(a && a->appearance);
    const std::string content = kltest::DecodedStream(store.store, a->appearance->value);
    const size_t w = content.find(" w\r\n");
    ASSERT_NE(w, std::string::npos) << content;
    EXPECT_NEAR(std::stod(content.substr(content.rfind('\n', w) + 1, w)), c.width, 1e-4) << content;
  }
}

// A stamp with an appearance of its own keeps it and its dictionary: only the row is read.
TEST_F(AnnotStampTest, AnExistingAppearanceStays) {
  mem.AddStream(11, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 10 re f");
  std::unique_ptr<CPDFAnnotStamp> a = Make("/Name /xySignHere /Rect [0 0 10 10] /AP << /N 11 0 R >>");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->appearance, nullptr);
  EXPECT_EQ(a->styleIndex, 18);
  EXPECT_EQ(a->isStandardStamp, 1);
  EXPECT_EQ(Content(*a), "0 0 1 rg 0 0 10 10 re f");
  EXPECT_EQ(StoredName(), "xySignHere");
  EXPECT_EQ(mem.store.newObjs.Count(), 0);

  // The colour setter writes C and CA and leaves the drawing.
  a->SetColor(0x80FF0000);
  EXPECT_EQ(a->color, 0x80FF0000u);
  EXPECT_EQ(Stored("C").tag, PDFOBJ_ARRAY);
  EXPECT_EQ(Stored("CA").tag, PDFOBJ_REAL);
  EXPECT_EQ(Content(*a), "0 0 1 rg 0 0 10 10 re f");
}

// Only a stamp of the table exports its dictionary; none writes an XFDF element.
TEST_F(AnnotStampTest, ExportRules) {
  mem.AddStream(12, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g");
  AddStamp(10, "/Name /Custom /Rect [0 0 10 10] /AP << /N 12 0 R >> /Contents (x)");
  AddStamp(11, "/Name /Final /Rect [0 0 10 10] /AP << /N 12 0 R >> /Contents (x)");
  std::unique_ptr<CPDFAnnotStamp> custom = Load(10);
  std::unique_ptr<CPDFAnnotStamp> standard = Load(11);
  ASSERT_NE(custom, nullptr);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(custom->isStandardStamp, 0);
  CPDFDict out;
  EXPECT_FALSE(custom->ExportDict(&out));
  EXPECT_EQ(out.count, 0);
  EXPECT_TRUE(standard->ExportDict(&out));
  EXPECT_NE(out.Find("Name"), nullptr);
  for (CPDFAnnotStamp* a : {custom.get(), standard.get()}) {
    CKLStreamMem xfdf;
    EXPECT_EQ(a->ExportXFDF(0, &xfdf), 0);
    EXPECT_EQ(xfdf.size, 0);
  }
}

// Rectangles a file may give: missing, empty, inverted, enormous. Each loads and draws without a
// fault. A stamp given as a direct dictionary gets its drawing but has no object to write Name
// into, so a name outside the table stays unmatched.
TEST_F(AnnotStampTest, OddRectanglesAndDirectStamps) {
  const char* rects[] = {"", "/Rect [0 0 0 0]", "/Rect [10 10 10 50]", "/Rect [100 60 0 0]",
                         "/Rect [-30000 -30000 30000 30000]", "/Rect [0 0 1e12 1e12]", "/Rect [0 0 160 1]"};
  int32_t num = 10;
  for (const char* r : rects) AddStamp(num++, std::string("/Name /SignHere ") + r);
  mem.Add(30, "[<< /Subtype /Stamp /Name /Custom /Rect [0 0 50 20] >>]");
  num = 10;
  for (const char* r : rects) {
    std::unique_ptr<CPDFAnnotStamp> a = Load(num++);
    ASSERT_NE(a, nullptr) << r;
    EXPECT_EQ(a->styleIndex, 18) << r;
    ASSERT_NE(a->appearance, nullptr) << r;
    EXPECT_NE(Content(*a).find("S\r\n"), std::string::npos) << r;
  }
  CPDFObj holder;
  mem.store.FetchObject(holder, CPDFRef{30, 0});
  ASSERT_EQ(holder.tag, PDFOBJ_ARRAY);
  std::unique_ptr<CPDFAnnot> direct(CPDFAnnot::Create(&mem.store, nullptr, holder.array->At(0)));
  CPDFAnnotStamp* stamp = dynamic_cast<CPDFAnnotStamp*>(direct.get());
  ASSERT_NE(stamp, nullptr);
  ASSERT_NE(stamp->appearance, nullptr);
  EXPECT_EQ(Content(*stamp).rfind("0.129412 0.305882 0.498039 RG\r\n", 0), 0u);
  EXPECT_EQ(stamp->isStandardStamp, 1);  // it shows the Draft stamp
}

// ---- Shapes ----

using kltest::Element, kltest::M, kltest::L, kltest::C, kltest::H;

void ExpectElements(const CKLPath& path, const std::vector<Element>& want, const char* what) {
  ASSERT_EQ(path.count, static_cast<int32_t>(want.size())) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const CKLPathElement& e = path.elements[i];
    EXPECT_EQ(e.op, want[i].op) << what << " element " << i;
    if (want[i].op == CKLPath::kClose) continue;
    EXPECT_NEAR(Real(e.x), want[i].x, 1e-4) << what << " element " << i;
    EXPECT_NEAR(Real(e.y), want[i].y, 1e-4) << what << " element " << i;
  }
}

CKLRect Box(double x0, double y0, double x1, double y1) {
  return CKLRect{static_cast<int64_t>(x0 * kOne), static_cast<int64_t>(y0 * kOne), static_cast<int64_t>(x1 * kOne),
                 static_cast<int64_t>(y1 * kOne)};
}

TEST(StampShapesTest, BoxAndTag) {
  const CKLRect b = Box(1.5, 1.5, 158.5, 46.5);
  const double k = 7.5 * 30079268.0 / kOne;  // 3.36162
  CKLPath box;
  CPDFAnnotStamp::BuildBoxShape(b, &box);
  ExpectElements(box,
                 {{M, 9, 1.5},          {L, 151, 1.5},        {C, 158.5 - k, 1.5}, {C, 158.5, 1.5 + k},
                  {L, 158.5, 9},        {L, 158.5, 39},       {C, 158.5, 46.5 - k}, {C, 158.5 - k, 46.5},
                  {L, 151, 46.5},       {L, 9, 46.5},         {C, 1.5 + k, 46.5},  {C, 1.5, 46.5 - k},
                  {L, 1.5, 39},         {L, 1.5, 9},          {C, 1.5, 1.5 + k},   {C, 1.5 + k, 1.5},
                  {L, 9, 1.5},          {H, 0, 0}},
                 "box");
  EXPECT_NEAR(k, 3.36162, 1e-5);

  CKLPath tag;
  CPDFAnnotStamp::BuildTagShape(b, &tag);
  const double a = 45 * 58116276.0 / kOne;  // 38.97
  ExpectElements(tag,
                 {{M, 1.5 + a, 46.5}, {L, 1.5, 24},       {L, 1.5 + a, 1.5},    {L, 151, 1.5},
                  {C, 158.5 - k, 1.5}, {C, 158.5, 1.5 + k}, {L, 158.5, 9},       {L, 158.5, 39},
                  {C, 158.5, 46.5 - k}, {C, 158.5 - k, 46.5}, {L, 151, 46.5},     {H, 0, 0}},
                 "tag");
  EXPECT_NEAR(a, 38.97, 1e-3);

  // A box narrower than high takes its radius from the width.
  CKLPath tall;
  CPDFAnnotStamp::BuildBoxShape(Box(0, 0, 12, 60), &tall);
  ASSERT_GT(tall.count, 0);
  EXPECT_EQ(Real(tall.elements[0].x), 2);
  // Without height the corners collapse, and no line joins a point to itself.
  CKLPath flat;
  CPDFAnnotStamp::BuildBoxShape(Box(0, 5, 100, 5), &flat);
  ExpectElements(flat,
                 {{M, 0, 5}, {L, 100, 5}, {C, 100, 5}, {C, 100, 5}, {L, 100, 5}, {C, 100, 5}, {C, 100, 5},
                  {L, 100, 5}, {L, 0, 5}, {C, 0, 5}, {C, 0, 5}, {L, 0, 5}, {C, 0, 5}, {C, 0, 5}, {L, 0, 5},
                  {H, 0, 0}},
                 "flat box");
  // A tag narrower than its point keeps the point's base at x0 + a.
  CKLPath narrow;
  CPDFAnnotStamp::BuildTagShape(Box(0, 0, 10, 40), &narrow);
  ASSERT_GT(narrow.count, 3);
  EXPECT_NEAR(Real(narrow.elements[2].x), 40 * 0.866, 1e-3);
  EXPECT_NEAR(Real(narrow.elements[3].x), 10 - 10.0 / 6, 1e-4);
}

// The cross and the check mark: each in the square of the smaller side at the lower left corner,
// two design units x s of margin left, right and below, proportions kept.
TEST(StampShapesTest, CrossAndCheckFitTheBox) {
  const struct {
    void (*build)(const CKLRect&, CKLPath*);
    double width, height;  // design extent
    double scale;          // for a 45 unit side
    const char* what;
  } cases[] = {
      {CPDFAnnotStamp::BuildCrossShape, 16.68359375, 427.60791015625 - 410.9501953125, 2.17564, "cross"},
      {CPDFAnnotStamp::BuildCheckShape, 20.2890625, 428.0068359375 - 410.5537109375, 1.85268, "check"},
  };
  for (const auto& c : cases) {
    for (const CKLRect& b : {Box(1.5, 1.5, 158.5, 46.5), Box(10, 20, 55, 200), Box(0, 0, 45, 45)}) {
      CKLPath p;
      c.build(b, &p);
      ASSERT_GT(p.count, 0) << c.what;
      EXPECT_EQ(p.elements[p.count - 1].op, CKLPath::kClose) << c.what;
      const double s = 45 / (c.width + 4);
      EXPECT_NEAR(s, c.scale, 1e-5) << c.what;
      // The box of every point, closes left out.
      double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
      for (int32_t i = 0; i < p.count; ++i) {
        if (p.elements[i].op == CKLPath::kClose) continue;
        x0 = std::min(x0, Real(p.elements[i].x));
        x1 = std::max(x1, Real(p.elements[i].x));
        y0 = std::min(y0, Real(p.elements[i].y));
        y1 = std::max(y1, Real(p.elements[i].y));
      }
      const double bx = Real(b.x0), by = Real(b.y0);
      EXPECT_NEAR(x0, bx + 2 * s, 1e-4) << c.what;
      EXPECT_NEAR(x1, bx + 45 - 2 * s, 1e-4) << c.what;
      EXPECT_NEAR(y0, by + 2 * s, 1e-4) << c.what;
      EXPECT_NEAR(y1, by + 2 * s + c.height * s, 1e-4) << c.what;
      EXPECT_NEAR(Real(p.box.x0), x0, 1e-6) << c.what;
      EXPECT_NEAR(Real(p.box.x1), x1, 1e-6) << c.what;
    }
  }
  // The cross of a 160 x 48 stamp spans 5.85 to 42.15 and starts at its right arm.
  CKLPath cross;
  CPDFAnnotStamp::BuildCrossShape(Box(1.5, 1.5, 158.5, 46.5), &cross);
  ASSERT_EQ(cross.count, 14);
  EXPECT_NEAR(Real(cross.box.x0), 5.85, 0.005);
  EXPECT_NEAR(Real(cross.box.x1), 42.15, 0.005);
  const double s = 45 / 20.68359375;
  EXPECT_NEAR(Real(cross.elements[0].x), (306.419921875 - 289.736328125 + 2) * s + 1.5, 1e-4);
  EXPECT_NEAR(Real(cross.elements[0].y), (424.8564453125 - 410.9501953125 + 2) * s + 1.5, 1e-4);
  // Move, six curves, close.
  CKLPath check;
  CPDFAnnotStamp::BuildCheckShape(Box(0, 0, 45, 45), &check);
  ASSERT_EQ(check.count, 20);
  EXPECT_EQ(check.elements[0].op, CKLPath::kMoveTo);
  EXPECT_EQ(check.elements[1].op, CKLPath::kCubicControl);
  EXPECT_EQ(check.elements[18].op, CKLPath::kLineTo);
}

// ---- A saved stamp ----

// A Draft stamp without an appearance gets one at load; saved, the file is sound and the peers
// read its label and draw it where we do.
TEST(AnnotStampSaveTest, DrawnLabelledAndSaved) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  const std::string path = kltest::TempDir() + "/annot_stamp.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      path, kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R] >>",
                             "<< /Type /Annot /Subtype /Stamp /Name /Draft /Rect [20 126 180 174] /F 4 >>",
                             "<< /Type /Annot /Subtype /Stamp /Name /Accepted /Rect [20 20 80 80] /F 4 >>"})));
  kltest::ChangeAnnotsAndSave(path, 0, 2, [](CKLArray<CPDFAnnot*>& annots) {
    for (CPDFAnnot* a : annots) {
      ASSERT_EQ(a->type, CPDFAnnot::kStamp);
      EXPECT_NE(a->appearance, nullptr);
      EXPECT_TRUE(a->SetSubject("s", 1));  // a change stores the drawing
    }
  });
  const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // At 72 dpi row = 200 - y. The Draft stamp: outline at its left edge (x 20 to 23), fill inside
  // it, the label's ink centred on x 100 in the rows of its capitals; the check mark's fill in
  // the Accepted stamp.
  auto check = [](const kltest::RgbImage& image, const char* who) {
    auto near = [](const uint8_t* p, int r, int g, int b) {
      return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
    };
    EXPECT_TRUE(near(image.At(21, 50), 0x21, 0x4E, 0x7F)) << who;
    EXPECT_TRUE(near(image.At(26, 50), 0xD5, 0xDC, 0xEB)) << who;
    int left = 200, right = -1;
    for (int y = 36; y < 62; ++y) {
      for (int x = 30; x < 170; ++x) {
        if (near(image.At(x, y), 0x21, 0x4E, 0x7F)) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    EXPECT_LT(left, 70) << who;
    EXPECT_NEAR((left + right) / 2.0, 100, 2) << who;
    const uint8_t* checkFill = image.At(53, 148);
    EXPECT_TRUE(near(checkFill, 0x79, 0x9F, 0x5F) || near(checkFill, 0x52, 0x82, 0x42)) << who;
  };
  const auto fileChecks = [&] {
    const kltest::ToolResult plain = kltest::RunTool({"qpdf", "--qdf", "--object-streams=disable", path, "-"});
    EXPECT_NE(plain.out.find("/Name /Draft"), std::string::npos);
    EXPECT_NE(plain.out.find("/FontFile2"), std::string::npos);
    if (!kltest::HaveTool("pdftotext")) return;
    const kltest::ToolResult text = kltest::RunTool({"pdftotext", path, "-"});
    EXPECT_NE(text.out.find("Draft"), std::string::npos) << text.out;
  };
  if (!kltest::CheckSavedFile(path, *bytes, 72, check, fileChecks)) return;
  const kltest::PeerComparison r = kltest::CompareWithPeers(path, *bytes, 72, {kltest::Peer::kPdftoppm}, true, true);
  EXPECT_TRUE(r.agrees) << r.detail;
}

// A tall, narrow stamp without an appearance: its outline stays thin, its fill shows inside it,
// and its label is drawn across the middle, where the peers show it too; saved, pdftoppm draws
// the same and reads the label.
TEST(AnnotStampSaveTest, NarrowStampShowsItsLabel) {
  if (!kltest::ReadFile(CPDFResEnv::kDefaultNewTextFont)) GTEST_SKIP() << "DejaVu Sans missing";
  const std::string pdf =
      kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Annots [4 0 R] >>",
                       "<< /Type /Annot /Subtype /Stamp /Name /NotForPublicRelease /Rect [20 20 50 280] /F 4 >>"});
  const std::string path = kltest::TempDir() + "/annot_stamp_narrow.pdf";
  const std::string bare = kltest::TempDir() + "/annot_stamp_narrow_bare.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, pdf) && kltest::WriteFile(bare, pdf));
  kltest::ChangeAnnotsAndSave(path, 0, 1, [](CKLArray<CPDFAnnot*>& annots) {
    EXPECT_TRUE(annots[0]->SetSubject("s", 1));  // a change stores the drawing
  });
  const std::optional<std::vector<uint8_t>> bytes = kltest::ReadFile(path);
  ASSERT_TRUE(bytes.has_value());

  // At 72 dpi row = 300 - y: the stamp spans x 20 to 50 and rows 20 to 280, its middle at
  // (35, 150). The fill a few points inside the edge above and below the label, and the label's
  // ink centred on x 35 in the rows around the middle.
  auto check = [](const kltest::RgbImage& image, const char* who) {
    auto near = [](const uint8_t* p, int r, int g, int b) {
      return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
    };
    for (const int row : {40, 100, 200, 260}) EXPECT_TRUE(near(image.At(26, row), 0xD5, 0xDC, 0xEB)) << who << row;
    int left = 200, right = -1, top = 300, bottom = -1;
    for (int y = 30; y < 270; ++y) {
      for (int x = 23; x < 48; ++x) {
        if (image.At(x, y)[0] > 150) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    EXPECT_NEAR((left + right) / 2.0, 35, 2) << who;
    EXPECT_GT(top, 140) << who;
    EXPECT_LT(bottom, 160) << who;
  };
  const auto fileChecks = [&] {
    if (!kltest::HaveTool("pdftotext")) return;
    const kltest::ToolResult text = kltest::RunTool({"pdftotext", path, "-"});
    EXPECT_NE(text.out.find("Not For Public"), std::string::npos) << text.out;
  };
  kltest::CheckSavedFile(path, *bytes, 72, check, fileChecks);
  // The peers draw stamps without an appearance by their own designs, but both put the label in
  // the middle of the stamp.
  for (const kltest::Peer peer : {kltest::Peer::kMutool, kltest::Peer::kPdftoppm}) {
    const std::optional<kltest::RgbImage> theirs = kltest::RenderWithPeer(peer, bare, 1, 72);
    if (!theirs) continue;
    int ink = 0;
    for (int y = 140; y < 160; ++y) {
      for (int x = 23; x < 48; ++x) ink += theirs->At(x, y)[0] < 150 || theirs->At(x, y)[2] < 150;
    }
    EXPECT_GT(ink, 5) << kltest::PeerName(peer);
  }
}

}  // namespace
