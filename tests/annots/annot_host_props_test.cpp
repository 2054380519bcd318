// The annotation properties a host reads and changes through the document: which types answer
// which property, and what the Square and Circle annotations keep and write for their interior
// colour and border.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "annots/annot_square.h"
#include "content/page.h"
#include "core/pdf_doc.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

using kltest::kOne;

// Page 0 of a document with the annotations `annots` (objects 4, 5, ...) and its content locked.
class AnnotPage {
 public:
  // When the open, the catalog load or the content load fails, page_ is left null instead of the
  // constructor failing. The subscript operator then returns nullptr, which the tests catch with
  // ASSERT_NE before they use an annotation.
  explicit AnnotPage(const std::vector<std::string>& annots, const std::string& direct = "")
      : opened_(Bytes(annots, direct)) {
    if (!opened_.IsOpen() || opened_.doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return;
    page_ = opened_.doc.GetPage(0);
    int32_t cancel = 0;
    if (page_ && !opened_.doc.LoadPageContent(page_, &cancel)) page_ = nullptr;
  }
  ~AnnotPage() {
    // page_ came from opened_.doc, so it has to be given back while that document still exists.
    // The destructor body runs before the members are destroyed, which ensures this. The content
    // is unloaded before the page is released, the reverse of how the constructor took them.
    if (!page_) return;
    opened_.doc.UnloadPageContent(page_);
    opened_.doc.ReleasePage(page_);
  }
  // A copy would hold the same page_, and both destructors would unload and release it.
  AnnotPage(const AnnotPage&) = delete;
  AnnotPage& operator=(const AnnotPage&) = delete;

  // The index is the position in the Annots array: the annotations passed as objects come first,
  // then one passed in `direct`. An index past the end gives nullptr, but a negative one is not
  // caught.
  CPDFAnnot* operator[](int i) const { return page_ && i < page_->annots.Count() ? page_->annots[i] : nullptr; }
  CPDFDoc& doc() { return opened_.doc; }
  // The stored dictionary of object `num`, as a save would write it.
  CPDFObj Stored(int num) {
    CPDFObj out;
    opened_.doc.store.FetchObject(out, CPDFRef{num, 0});
    return out;
  }

 private:
  // Objects 1 to 3 are the catalog, the page tree and the page, so annotation i becomes object i +
  // 4. Two annotations give the list "4 0 R 5 0 R ", and `direct` is placed after it as text
  // inside the array, with no object number of its own.
  static std::vector<uint8_t> Bytes(const std::vector<std::string>& annots, const std::string& direct) {
    std::string list;
    for (size_t i = 0; i < annots.size(); ++i) list += std::to_string(i + 4) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + list + direct + "] >>"};
    // The shared Rect [10 10 50 50] is added here, so a test's string must not bring its own. The
    // tests on width and locking compare against its 10 and 50.
    for (const std::string& a : annots) objects.push_back("<< /Type /Annot " + a + " /Rect [10 10 50 50] >>");
    const std::string pdf = MakePdf(objects);
    return std::vector<uint8_t>(pdf.begin(), pdf.end());
  }

  OpenedDoc opened_;
  CPDFPage* page_ = nullptr;
};

// A null dash pointer and a count of zero both give an empty vector, so an empty result alone does
// not tell a solid border from a type without a border or from a null annotation.
std::vector<int64_t> Dash(const CPDFAnnot* a) {
  int32_t n = -1;
  const CKLFixed* d = CPDFDoc::GetAnnotStrokeDash(a, &n);
  return d ? std::vector<int64_t>(d, d + n) : std::vector<int64_t>{};
}

// Returns nullptr for a missing key and for an object that is not a dictionary. The pointer comes
// from the dictionary's own Find, so a caller that goes on using it keeps the CPDFObj in a local
// variable.
const CPDFObj* Entry(const CPDFObj& dict, const char* key) {
  return dict.tag == PDFOBJ_DICT ? dict.dict->Find(key) : nullptr;
}

TEST(AnnotHostPropsTest, EachTypeAnswersForItsOwnProperties) {
  AnnotPage page({
      "/Subtype /Text /C [0 1 0]",
      "/Subtype /Highlight /C [1 1 0]",
      "/Subtype /FileAttachment /C [0 0 1]",
      "/Subtype /Square /C [1 0 0] /IC [0 0 1] /BS << /W 2 /S /D /D [3 2 1] >>",
      "/Subtype /Circle /C [0 0 0]",
      "/Subtype /Underline /C [1 0 1]",
      "/Subtype /Link",
      "/Subtype /Foo /C [1 1 1]",
  });
  // Colours are ARGB and widths are fixed point, with 0 meaning that the type has no such
  // property. The alpha byte keeps black apart from that: the Circle's C [0 0 0] is expected as
  // 0xFF000000. The same C key answers as fill for Text, Highlight and FileAttachment, and as
  // stroke for Square, Circle and Underline.
  struct Case {
    int index;
    uint32_t stroke, fill;
    int64_t width;
    std::vector<int64_t> dash;
  } cases[] = {
      {0, 0, 0xFF00FF00, 0, {}},
      {1, 0, 0xFFFFFF00, 0, {}},
      {2, 0, 0xFF0000FF, 0, {}},
      {3, 0xFFFF0000, 0xFF0000FF, 2 * kOne, {3 * kOne, 2 * kOne, kOne}},
      // No IC, no BS: no fill, the initial border.
      {4, 0xFF000000, 0, kOne, {3 * kOne}},
      {5, 0xFFFF00FF, 0, 0, {}},
      {6, 0, 0, 0, {}},
      {7, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    const CPDFAnnot* a = page[c.index];
    ASSERT_NE(a, nullptr) << c.index;
    EXPECT_EQ(CPDFDoc::GetAnnotStrokeColor(a), c.stroke) << c.index;
    EXPECT_EQ(CPDFDoc::GetAnnotFillColor(a), c.fill) << c.index;
    EXPECT_EQ(CPDFDoc::GetAnnotStrokeWidth(a), c.width) << c.index;
    EXPECT_EQ(Dash(a), c.dash) << c.index;
  }
  EXPECT_EQ(CPDFDoc::GetAnnotStrokeColor(nullptr), 0u);
  EXPECT_EQ(CPDFDoc::GetAnnotFillColor(nullptr), 0u);
  EXPECT_EQ(CPDFDoc::GetAnnotStrokeWidth(nullptr), 0);
  EXPECT_TRUE(Dash(nullptr).empty());
}

TEST(AnnotHostPropsTest, SettersActOnlyForTheTypesThatTakeThem) {
  AnnotPage page({
      "/Subtype /Text /C [0 1 0]",
      "/Subtype /Highlight /C [1 1 0]",
      "/Subtype /FileAttachment /C [0 0 1]",
      "/Subtype /Square /C [1 0 0]",
      "/Subtype /Underline /C [1 0 1]",
  });
  const float dash[] = {4.0f};
  struct Case {
    int index;
    // The return values expected from the four setters: 1 where the type takes the value, 0 where
    // it refuses.
    int32_t stroke, fill, width, dash;
  } cases[] = {
      {0, 0, 1, 0, 0},  // Text: its fill is C
      {1, 0, 1, 0, 0},  // Highlight
      {2, 0, 0, 0, 0},  // FileAttachment: its fill is read only
      {3, 1, 1, 1, 1},  // Square
      {4, 1, 0, 0, 0},  // Underline: stroke only
  };
  for (const Case& c : cases) {
    CPDFAnnot* a = page[c.index];
    ASSERT_NE(a, nullptr);
    // Both colours are read before any setter runs, so that a refused call can be shown to leave
    // the old value. FileAttachment, for example, must still answer 0xFF0000FF after its fill is
    // refused.
    const uint32_t stroke = CPDFDoc::GetAnnotStrokeColor(a), fill = CPDFDoc::GetAnnotFillColor(a);
    EXPECT_EQ(page.doc().SetAnnotStrokeColor(a, 0xFF112233), c.stroke) << c.index;
    EXPECT_EQ(CPDFDoc::GetAnnotStrokeColor(a), c.stroke ? 0xFF112233 : stroke) << c.index;
    EXPECT_EQ(page.doc().SetAnnotFillColor(a, 0xFF445566), c.fill) << c.index;
    EXPECT_EQ(CPDFDoc::GetAnnotFillColor(a), c.fill ? 0xFF445566 : fill) << c.index;
    EXPECT_EQ(page.doc().SetAnnotStrokeWidth(a, 3.0f), c.width) << c.index;
    EXPECT_EQ(page.doc().SetAnnotStrokeDash(a, dash, 1), c.dash) << c.index;
  }
  EXPECT_EQ(page.doc().SetAnnotStrokeColor(nullptr, 1), 0);
  EXPECT_EQ(page.doc().SetAnnotFillColor(nullptr, 1), 0);
  EXPECT_EQ(page.doc().SetAnnotStrokeWidth(nullptr, 1.0f), 0);
  EXPECT_EQ(page.doc().SetAnnotStrokeDash(nullptr, dash, 1), 0);
  // The Highlight's fill is its C, stored with CA.
  const CPDFObj highlight = page.Stored(5);
  // Index 1 is object 5. Three components mean that C was stored as RGB.
  ASSERT_NE(Entry(highlight, "C"), nullptr);
  EXPECT_EQ(Entry(highlight, "C")->array->count, 3);
}

TEST(AnnotHostPropsTest, InteriorColourIsReadWithTheAnnotationsOpacity) {
  AnnotPage page({
      "/Subtype /Square /IC [1]",
      "/Subtype /Square /IC [1 0 0] /CA 0.5",
      "/Subtype /Circle /IC [0 0 0 1] /CA 0.5",  // CMYK too
      "/Subtype /Square /IC [1 0]",             // two components: none
      "/Subtype /Square /IC [1 0 0] /CA 0.0",   // fully transparent: no interior
      "/Subtype /Square /IC 7 0 R",             // not an array
  });
  // Expectations by index. In the last case 7 0 R is the page's own fourth annotation (4 + 3), so
  // the reference resolves to a dictionary and not to a colour array.
  const struct {
    bool has;
    uint32_t rgb;
  } expected[] = {{true, 0xFFFFFF}, {true, 0xFF0000}, {true, 0}, {false, 0}, {false, 0}, {false, 0}};
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(page[i], nullptr);
    uint32_t argb = 0;
    EXPECT_EQ(page[i]->GetInteriorColor(&argb), expected[i].has) << i;
    if (!expected[i].has) continue;
    // CMYK black comes through the colour conversion as a dark gray.
    const uint32_t rgb = i == 2 ? argb & 0xFFFFFF : expected[i].rgb;
    // The alpha expected is that of the annotation's own colour. For index 2 the RGB part was
    // taken from argb itself, so only the alpha is really compared there.
    EXPECT_EQ(argb, (page[i]->color & 0xFF000000) | rgb) << i;
  }
  // Shows that CA 0.5 did lower the alpha; without this the loop would also pass if both colours
  // were opaque.
  EXPECT_LT(page[2]->color >> 24, 0xFFu);
}

TEST(AnnotHostPropsTest, InteriorColourIsWrittenAsIC) {
  // CA 0.5 makes the annotation's own alpha differ from the 0xFF given to the setter, so the
  // checks can tell which of the two is read back.
  AnnotPage page({"/Subtype /Square /CA 0.5 /IC [0 0 1]"});
  CPDFAnnot* square = page[0];
  ASSERT_NE(square, nullptr);
  // The colour reads back with the alpha given, which leaves the annotation's own.
  EXPECT_TRUE(square->SetInteriorColor(0xFFFF0000));
  uint32_t argb = 0;
  EXPECT_TRUE(square->GetInteriorColor(&argb));
  EXPECT_EQ(argb, 0xFFFF0000u);
  EXPECT_LT(square->color >> 24, 0xFFu);
  CPDFObj stored = page.Stored(4);
  const CPDFObj* ic = Entry(stored, "IC");
  ASSERT_TRUE(ic && ic->tag == PDFOBJ_ARRAY && ic->array->count == 3);
  // Colour components are stored as fixed-point reals: red 0xFF becomes exactly kOne and blue 0x00
  // becomes 0.
  EXPECT_EQ(ic->array->At(0)->real, kOne);
  EXPECT_EQ(ic->array->At(2)->real, 0);
  // Alpha 0: no interior, IC removed.
  EXPECT_TRUE(square->SetInteriorColor(0x00FF0000));
  EXPECT_FALSE(square->GetInteriorColor(&argb));
  EXPECT_EQ(Entry(page.Stored(4), "IC"), nullptr);
}

TEST(AnnotHostPropsTest, BorderWidthIsWrittenAndRectGrowsAroundTheCentreLine) {
  AnnotPage page({"/Subtype /Square /BS << /W 1 /S /D /D [3 2 1] >>"});
  CPDFAnnot* square = page[0];
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(page.doc().SetAnnotStrokeWidth(square, 1.5f), 1);
  // 0x6000000 is 1.5 in fixed point, with kOne being 0x4000000.
  EXPECT_EQ(CPDFDoc::GetAnnotStrokeWidth(square), 0x6000000);
  // Half of the 0.5 change on every side.
  EXPECT_EQ(square->rect.x0, 10 * kOne - kOne / 4);
  // The width goes from 1 to 1.5, so each side moves out by 0.25: x0 from 10 to 9.75 and y1 from
  // 50 to 50.25.
  EXPECT_EQ(square->rect.y1, 50 * kOne + kOne / 4);
  const CPDFObj stored = page.Stored(4);
  const CPDFObj* bs = Entry(stored, "BS");
  ASSERT_TRUE(bs && bs->tag == PDFOBJ_DICT);
  EXPECT_EQ(bs->dict->Find("W")->real, 0x6000000);
  // Only W changes in the BS dictionary; the style and the three dash entries must survive the
  // write.
  EXPECT_TRUE(bs->dict->Find("S")->IsName("D"));
  EXPECT_EQ(bs->dict->Find("D")->array->count, 3);
  const CPDFObj* rect = Entry(stored, "Rect");
  ASSERT_TRUE(rect && rect->tag == PDFOBJ_ARRAY);
  EXPECT_EQ(rect->array->At(0)->real, 10 * kOne - kOne / 4);
}

TEST(AnnotHostPropsTest, HostValuesOutsideTheFixedRangeChangeNothing) {
  AnnotPage page({"/Subtype /Square /BS << /W 2 /D [3 2 1] >>"});
  CPDFAnnot* square = page[0];
  ASSERT_NE(square, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Covers values that are not finite, a finite one too large for the fixed-point type, and a
  // negative width.
  for (float width : {nan, inf, -inf, 1e30f, -1.0f}) {
    EXPECT_EQ(page.doc().SetAnnotStrokeWidth(square, width), 0) << width;
  }
  // One bad element, in either position, refuses the whole array, so the good element beside it
  // must not be applied.
  const float bad[][2] = {{1.0f, nan}, {inf, 1.0f}, {1e30f, 2.0f}};
  for (const auto& values : bad) EXPECT_EQ(page.doc().SetAnnotStrokeDash(square, values, 2), 0);
  const float good[] = {1.0f};
  EXPECT_EQ(page.doc().SetAnnotStrokeDash(square, good, -1), 0);
  // A null array is refused when the count is 1, while the same pointer with count 0 is accepted
  // as a request for a solid border.
  EXPECT_EQ(page.doc().SetAnnotStrokeDash(square, nullptr, 1), 0);
  EXPECT_EQ(CPDFDoc::GetAnnotStrokeWidth(square), 2 * kOne);
  EXPECT_EQ(Dash(square), (std::vector<int64_t>{3 * kOne, 2 * kOne, kOne}));
  EXPECT_EQ(square->rect.x0, 10 * kOne);
  // Nothing was stored: the object is still the file's, with its BS as written there.
  const CPDFObj stored = page.Stored(4);
  const CPDFObj* w = Entry(stored, "BS")->dict->Find("W");
  // The file writes the width as the integer 2, whereas a width that was set is read back as a
  // real, so the integer tag shows that the dictionary was not rewritten.
  EXPECT_EQ(w->tag, PDFOBJ_INT);
}

TEST(AnnotHostPropsTest, DashCountZeroMakesTheBorderSolid) {
  AnnotPage page({"/Subtype /Circle /BS << /S /D /D [3 2 1] >>"});
  CPDFAnnot* circle = page[0];
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(page.doc().SetAnnotStrokeDash(circle, nullptr, 0), 1);
  EXPECT_TRUE(Dash(circle).empty());
  // The style has to change along with the array: S goes from D to S and the D entry is removed,
  // so the stored dictionary does not contradict itself.
  EXPECT_EQ(circle->Border()->style, CPDFAnnotBorder::kSolid);
  CPDFObj stored = page.Stored(4);
  const CPDFObj* bs = Entry(stored, "BS");
  ASSERT_TRUE(bs && bs->tag == PDFOBJ_DICT);
  EXPECT_TRUE(bs->dict->Find("S")->IsName("S"));
  EXPECT_EQ(bs->dict->Find("D"), nullptr);
  const float dash[] = {2.5f, 1.0f};
  EXPECT_EQ(page.doc().SetAnnotStrokeDash(circle, dash, 2), 1);
  EXPECT_EQ(Dash(circle), (std::vector<int64_t>{5 * kOne / 2, kOne}));
  // Fetched again to see the second change. Setting a dash on the now solid border must also turn
  // the style back to D.
  stored = page.Stored(4);
  EXPECT_TRUE(Entry(stored, "BS")->dict->Find("S")->IsName("D"));
}

TEST(AnnotHostPropsTest, LockedAnnotationsRefuseTheirShapeSetters) {
  // A locked Square (F 128), and one written inside the Annots array, which gets an object of its
  // own, referred to from Annots, on its first change.
  AnnotPage page({"/Subtype /Square /F 128 /IC [1 0 0]"},
                 "<< /Type /Annot /Subtype /Square /Rect [0 0 5 5] /IC [1 0 0] >>");
  const float dash[] = {1.0f};
  CPDFAnnot* locked = page[0];
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(page.doc().SetAnnotFillColor(locked, 0xFF00FF00), 0);
  EXPECT_EQ(page.doc().SetAnnotStrokeWidth(locked, 4.0f), 0);
  EXPECT_EQ(page.doc().SetAnnotStrokeDash(locked, dash, 1), 0);
  EXPECT_EQ(CPDFDoc::GetAnnotFillColor(locked), 0xFFFF0000);
  // Without a BS entry these are the initial border's values, width 1 and dash 3, and not the 4
  // and 1 just refused.
  EXPECT_EQ(CPDFDoc::GetAnnotStrokeWidth(locked), kOne);
  EXPECT_EQ(Dash(locked), std::vector<int64_t>{3 * kOne});
  EXPECT_EQ(locked->rect.x0, 10 * kOne);
  EXPECT_EQ(Entry(page.Stored(4), "BS"), nullptr);

  CPDFAnnot* direct = page[1];
  ASSERT_NE(direct, nullptr);
  // Number 0 marks an annotation that has no object of its own yet.
  ASSERT_EQ(direct->ref.num, 0);
  EXPECT_NE(page.doc().SetAnnotFillColor(direct, 0xFF00FF00), 0);
  EXPECT_NE(page.doc().SetAnnotStrokeDash(direct, dash, 1), 0);
  // The alpha is masked out, so only the green that was set is compared.
  EXPECT_EQ(CPDFDoc::GetAnnotFillColor(direct) & 0x00FFFFFF, 0x00FF00u);
  EXPECT_EQ(Dash(direct), std::vector<int64_t>{kOne});
  ASSERT_NE(direct->ref.num, 0);
  const CPDFObj pageDict = page.Stored(3);
  const CPDFObj* annots = Entry(pageDict, "Annots");
  // The count is still 2: the reference takes the place of the inline dictionary and is not added
  // beside it.
  ASSERT_TRUE(annots && annots->tag == PDFOBJ_ARRAY && annots->array->count == 2);
  EXPECT_EQ(annots->array->At(1)->tag, PDFOBJ_REF);
  EXPECT_EQ(annots->array->At(1)->ref.num, direct->ref.num);
  const CPDFObj own = page.Stored(direct->ref.num);
  EXPECT_NE(Entry(own, "BS"), nullptr);
  // The source dictionary had no AP, so its presence shows that an appearance was generated and
  // stored with the change.
  EXPECT_NE(Entry(own, "AP"), nullptr);
}

}  // namespace
}  // namespace kltest
