// The building blocks of generated appearances: the empty appearance a subtype starts from, the
// appearance state a widget adds and the transparency state that carries an annotation's alpha.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

class AnnotAppearanceTest : public ::testing::Test {
 protected:
  // Annotations of an unknown subtype: the base class, which builds nothing by itself.
  std::unique_ptr<CPDFAnnot> Make(int32_t num) { return kltest::MakeAnnot(&mem.store, num); }
  CPDFObj Fetch(const CPDFRef& ref) {
    CPDFObj out;
    mem.store.FetchObject(out, ref);
    return out;
  }
  // The value of `key` in the stored object, resolved.
  CPDFObj Entry(const CPDFRef& ref, const char* key) {
    CPDFObj dict = Fetch(ref), out;
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, dict.dict->Find(key));
    return out;
  }
  // The ExtGState dictionary the form's resources name `name`.
  CPDFObj State(CPDFForm* form, const char* name) {
    CPDFObj res, states, out;
    CPDFParser::CopyResolved(&mem.store, res, form->value.stream->dict.Find("Resources"));
    if (res.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, states, res.dict->Find("ExtGState"));
    if (states.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, states.dict->Find(name));
    return out;
  }

  kltest::MemStore mem;
};

TEST_F(AnnotAppearanceTest, StoredAppearanceOfNoneIsAnEmptyFormMadeOnce) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "");
  mem.Add(10, "<< /Subtype /Foo /Rect [10 20 30 50] /AP << /D 2 0 R >> /Contents (keep) >>");
  mem.Add(11, "<< /Subtype /Foo /Rect [0 0 1 1] /AP << /N 2 0 R >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  ASSERT_EQ(a->appearance, nullptr);
  ASSERT_TRUE(a->StoreDrawnAppearance());
  ASSERT_NE(a->appearance, nullptr);
  EXPECT_FALSE(a->appearance->inMemory);
  EXPECT_EQ(kltest::DecodedStream(mem.store, a->appearance->value), "%empty\r\n");
  a->appearance->Load();
  EXPECT_EQ(a->appearance->bbox.x0, 10 * kOne);
  EXPECT_EQ(a->appearance->bbox.y1, 50 * kOne);
  EXPECT_EQ(a->appearance->resources, nullptr);

  // AP is replaced by one holding only N, which names the new form; the rest stays.
  CPDFObj ap = Entry(CPDFRef{10, 0}, "AP");
  ASSERT_EQ(ap.tag, PDFOBJ_DICT);
  EXPECT_EQ(ap.dict->count, 1);
  const CPDFObj* n = ap.dict->Find("N");
  ASSERT_TRUE(n && n->tag == PDFOBJ_REF);
  EXPECT_EQ(n->ref.num, a->appearance->value.stream->objNum);
  EXPECT_EQ(Entry(CPDFRef{10, 0}, "Contents").tag, PDFOBJ_STRING);

  CPDFForm* first = a->appearance;
  EXPECT_TRUE(a->StoreDrawnAppearance());  // never replaced
  EXPECT_EQ(a->appearance, first);
  EXPECT_EQ(Entry(CPDFRef{10, 0}, "AP").dict->Find("N")->ref.num, first->value.stream->objNum);
  // The file's own appearance becomes a copy, made once; the stream stays as it is.
  std::unique_ptr<CPDFAnnot> drawn = Make(11);
  ASSERT_NE(drawn->appearance, nullptr);
  EXPECT_TRUE(drawn->StoreDrawnAppearance());
  const int32_t copy = Entry(CPDFRef{11, 0}, "AP").dict->Find("N")->ref.num;
  EXPECT_NE(copy, 2);
  EXPECT_TRUE(drawn->StoreDrawnAppearance());
  EXPECT_EQ(Entry(CPDFRef{11, 0}, "AP").dict->Find("N")->ref.num, copy);
  EXPECT_FALSE(mem.store.entries[2].IsInMemory());
}

TEST_F(AnnotAppearanceTest, AddAppearanceStateNeedsAStateDictionary) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "");
  mem.Add(3, "<< /Off 2 0 R >>");
  mem.Add(10, "<< /Subtype /Foo /Rect [0 0 12 12] /AP << /N 3 0 R >> >>");
  mem.Add(11, "<< /Subtype /Foo /Rect [0 0 12 12] >>");
  mem.Add(12, "<< /Subtype /Foo /Rect [0 0 12 12] /AP << /N 2 0 R >> >>");
  mem.Add(13, "<< /Subtype /Foo /Rect [0 0 12 12] /AP 2 0 R >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  std::unique_ptr<CPDFForm> on(a->AddAppearanceState("On"));
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(kltest::DecodedStream(mem.store, on->value), "%empty\r\n");
  EXPECT_EQ(a->appearance, nullptr);  // the annotation's own form is not changed
  CPDFObj ap = Entry(CPDFRef{10, 0}, "AP");
  ASSERT_EQ(ap.tag, PDFOBJ_DICT);
  CPDFObj states;
  CPDFParser::CopyResolved(&mem.store, states, ap.dict->Find("N"));
  ASSERT_EQ(states.tag, PDFOBJ_DICT);
  ASSERT_EQ(states.dict->count, 2);
  EXPECT_EQ(states.dict->Find("Off")->ref.num, 2);
  EXPECT_EQ(states.dict->Find("On")->ref.num, on->value.stream->objNum);

  // No AP, an N stream, AP not a dictionary: nothing added and the dictionary as it was.
  for (int32_t num : {11, 12, 13}) {
    CPDFObj before = Fetch(CPDFRef{num, 0});
    EXPECT_EQ(std::unique_ptr<CPDFForm>(Make(num)->AddAppearanceState("On")), nullptr) << num;
    CPDFObj after = Fetch(CPDFRef{num, 0});
    EXPECT_EQ(before.dict->Compare(after.dict), 0) << num;
  }
  EXPECT_EQ(std::unique_ptr<CPDFForm>(a->AddAppearanceState(nullptr)), nullptr);
}

TEST_F(AnnotAppearanceTest, TransparencyStateNames) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "");
  // gs00 and gs01 taken by states that do more than set the alpha.
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1] /Resources << /ExtGState << /gs00 << /LW 2 >> "
                   "/gs01 << /ca 0.50196 /CA 0.50196 /BM /Multiply >> /gs04 << /ca 0.2 /CA 0.2 >> >> >>", "");
  mem.Add(10, "<< /Subtype /Foo /Rect [0 0 5 5] /AP << /N 2 0 R >> >>");
  mem.Add(11, "<< /Subtype /Foo /Rect [0 0 5 5] /AP << /N 3 0 R >> >>");
  mem.Add(12, "<< /Subtype /Foo /Rect [0 0 5 5] >>");
  mem.Open();

  std::unique_ptr<CPDFAnnot> a = Make(10);
  const char* name = a->AddTransparencyState(128);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "gs00");
  CPDFObj state = State(a->appearance, "gs00");
  ASSERT_EQ(state.tag, PDFOBJ_DICT);
  EXPECT_EQ(state.dict->count, 3);
  const int64_t half = 128 * kOne / 255;
  EXPECT_EQ(state.dict->Find("ca")->real, half);
  EXPECT_EQ(state.dict->Find("CA")->real, half);
  EXPECT_STREQ(state.dict->Find("Type")->name, "ExtGState");
  // The state is an object of its own.
  CPDFObj res;
  CPDFParser::CopyResolved(&mem.store, res, a->appearance->value.stream->dict.Find("Resources"));
  CPDFObj states;
  CPDFParser::CopyResolved(&mem.store, states, res.dict->Find("ExtGState"));
  EXPECT_EQ(states.dict->Find("gs00")->tag, PDFOBJ_REF);

  // The same alpha again: the same state; another alpha: the next name.
  EXPECT_STREQ(a->AddTransparencyState(128), "gs00");
  EXPECT_STREQ(a->AddTransparencyState(100), "gs01");
  EXPECT_STREQ(a->AddTransparencyState(128), "gs00");
  EXPECT_EQ(a->appearance->resources->extGStates.Count(), 2);

  // Names in use are skipped; states that do more than the alpha are not reused.
  std::unique_ptr<CPDFAnnot> b = Make(11);
  EXPECT_STREQ(b->AddTransparencyState(128), "gs02");
  EXPECT_STREQ(b->AddTransparencyState(128), "gs02");
  // A file's rounded reals count as the alpha they round to.
  EXPECT_STREQ(b->AddTransparencyState(51), "gs04");

  EXPECT_EQ(Make(12)->AddTransparencyState(128), nullptr);  // no appearance
}

// An appearance stream that something else uses too (here another annotation; a page's content
// or another state alike) stays as it is through an edit of every kind that redraws: the edit
// draws into a copy of its own, which AP N names and later edits reuse. Its resources, and the
// ProcSet they share, stay too.
TEST_F(AnnotAppearanceTest, AnEditDrawsIntoACopyOfASharedAppearance) {
  const struct {
    const char* subtype;
    const char* entries;
  } cases[] = {
      {"Text", ""},
      {"FreeText", "/DA (/Helv 10 Tf 0 g) /Contents (Words)"},
      {"Square", ""},
      {"Circle", ""},
      {"Line", "/L [10 10 30 30]"},
      {"Polygon", "/Vertices [10 10 30 10 20 30]"},
      {"Ink", "/InkList [[10 10 30 30]]"},
      {"Highlight", "/QuadPoints [10 30 30 30 10 10 30 10]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtype);
    kltest::MemStore m;
    const std::string annot = std::string("<< /Type /Annot /Subtype /") + c.subtype +
                              " /Rect [10 10 30 30] /C [0 0 1] " + c.entries + " /AP << /N 2 0 R >> >>";
    m.AddStream(2, "/Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources 3 0 R", "0 0 20 20 re f");
    m.Add(3, "<< /ProcSet 4 0 R /ExtGState << /gs00 << /LW 3 >> >> >>");
    m.Add(4, "[/PDF]");
    m.Add(10, annot);
    m.Add(11, annot);
    m.Open();
    m.store.SetResEnv(kltest::ProcessResEnv());
    const auto shownBy = [&](int32_t num) {
      const CPDFObj ap = kltest::StoredEntry(&m.store, num, "AP");
      const CPDFObj* n = ap.tag == PDFOBJ_DICT ? ap.dict->Find("N") : nullptr;
      return n && n->tag == PDFOBJ_REF ? n->ref.num : 0;
    };
    std::unique_ptr<CPDFAnnot> a = kltest::MakeAnnot(&m.store, 10);
    ASSERT_NE(a, nullptr);
    a->SetStrokeColor(0xC0FF0000);
    const int32_t copy = shownBy(10);
    EXPECT_NE(copy, 2);
    EXPECT_NE(copy, 0);
    EXPECT_EQ(a->appearance->value.stream->objNum, copy);
    EXPECT_EQ(shownBy(11), 2);
    for (const int32_t shared : {2, 3, 4}) EXPECT_FALSE(m.store.entries[shared].IsInMemory()) << shared;
    CPDFObj stream;
    m.store.FetchObject(stream, CPDFRef{2, 0});
    EXPECT_EQ(kltest::DecodedStream(m.store, stream), "0 0 20 20 re f");
    // The next edit draws into the same copy.
    a->SetStrokeColor(0xC000FF00);
    EXPECT_EQ(shownBy(10), copy);
    for (const int32_t shared : {2, 3, 4}) EXPECT_FALSE(m.store.entries[shared].IsInMemory()) << shared;
  }
}

// Of a state dictionary, the entry of the state shown gets the copy; the other states keep the
// stream.
TEST_F(AnnotAppearanceTest, TheCopyReplacesTheShownStateOnly) {
  mem.AddStream(2, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f");
  mem.Add(10, "<< /Type /Annot /Subtype /Square /Rect [10 10 30 30] /AS /On /AP << /N << /On 2 0 R /Off 2 0 R >> "
              "/D 2 0 R >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  ASSERT_NE(a, nullptr);
  a->SetStrokeColor(0xFFFF0000);
  CPDFObj ap = Entry(CPDFRef{10, 0}, "AP");
  ASSERT_EQ(ap.tag, PDFOBJ_DICT);
  CPDFObj states;
  CPDFParser::CopyResolved(&mem.store, states, ap.dict->Find("N"));
  ASSERT_EQ(states.tag, PDFOBJ_DICT);
  EXPECT_NE(states.dict->Find("On")->ref.num, 2);
  EXPECT_EQ(states.dict->Find("Off")->ref.num, 2);
  EXPECT_EQ(ap.dict->Find("D")->ref.num, 2);
  EXPECT_FALSE(mem.store.entries[2].IsInMemory());
}

TEST_F(AnnotAppearanceTest, TransparencyStatesEndAtACap) {
  std::string states;
  for (int i = 0; i < CPDFAnnot::kMaxTransparencyStates; ++i) {
    char entry[40];
    std::snprintf(entry, sizeof entry, "/gs%02d << /LW %d >> ", i, i + 1);
    states += entry;
  }
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1] /Resources << /ExtGState << " + states + ">> >>", "");
  mem.Add(10, "<< /Subtype /Foo /Rect [0 0 5 5] /AP << /N 2 0 R >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  a->appearance->Load();
  ASSERT_NE(a->appearance->resources->FindExtGState("gs999"), nullptr);
  EXPECT_EQ(a->AddTransparencyState(128), nullptr);
  EXPECT_EQ(a->appearance->resources->extGStates.Count(), CPDFAnnot::kMaxTransparencyStates);
}

}  // namespace

// The font size of a default appearance: 0 as written asks for a size fitted to the box; a size
// written above zero is at least the smallest one, however small it reads (1e-30 and
// 0.000000001 read as 0), and at most the largest.
TEST(DefaultAppearanceTest, OnlyASizeWrittenAsZeroIsTheAutomaticOne) {
  constexpr int64_t kSmallest = kl_limits::kMinAppearanceFontSizeUnits;
  const struct {
    const char* da;
    int64_t size;
    bool autoSize;
  } cases[] = {
      {"/Helv 0 Tf 0 g", 0, true},
      {"/Helv 0.0 Tf", 0, true},
      {"/Helv -0.000 Tf", 0, true},
      {"/Helv 0e5 Tf", 0, true},
      {"/Helv 0.000000001 Tf 0 g", kSmallest, false},
      {"/Helv 1e-30 Tf", kSmallest, false},
      {"/Helv 5E-9 Tf", kSmallest, false},
      {"/Helv 0.0000001 Tf", kSmallest, false},
      {"/Helv 12 Tf", 12 * kOne, false},
      {"/Helv 1e-30 Tf /Helv 0 Tf", 0, true},       // the last Tf decides
      {"/Helv 0 Tf /Helv 1e-30 Tf", kSmallest, false},
      {"/Tf 0 Tf", 0, true},                           // a name Tf is no operator
      {"0 g", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.da);
    CKLBytes da;
    da.Set(c.da, static_cast<int32_t>(std::strlen(c.da)));
    const KLDefaultAppearance read = KLRunDefaultAppearance(da, nullptr);
    EXPECT_EQ(int64_t{read.fontSize}, c.size);
    EXPECT_EQ(read.autoSize, c.autoSize);
  }
}

// A FreeText and a text field (NeedAppearances) whose DA size rounds to nothing show no text, as
// the peers show none; with size 0 both show their words.
TEST(DefaultAppearanceTest, ASizeThatRoundsToNothingShowsNoText) {
  const auto pdf = [](const std::string& size) {
    return kltest::MakePdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /NeedAppearances true "
        "/DR << /Font << /Helv 6 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R 5 0 R] >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [20 110 280 180] /DA (/Helv " + size +
            " Tf 0 g) /Contents (Hello hello hello hello) /F 4 /BS << /W 0 >> >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (f) /V (Hello) /Rect [20 20 280 90] /DA (/Helv " + size +
            " Tf 0 g) /F 4 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    });
  };
  // Dark pixels in the boxes of the FreeText and the field, at 72 dpi.
  const auto dark = [](const kltest::RgbImage& image, int top) {
    int n = 0;
    for (int y = top; y < top + 70; ++y) {
      for (int x = 20; x < 280; ++x) n += image.At(x, y)[0] < 128;
    }
    return n;
  };
  for (const char* size : {"1e-30", "0.000000001", "0"}) {
    SCOPED_TRACE(size);
    const std::string text = pdf(size);
    const std::string path = kltest::TempDir() + "/da_size_" + std::string(size) + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, text));
    const std::optional<kltest::RgbImage> ours =
        kltest::RenderWithKelvo(std::vector<uint8_t>(text.begin(), text.end()), 0, 72, nullptr, true);
    ASSERT_TRUE(ours.has_value());
    const bool automatic = std::strcmp(size, "0") == 0;
    for (const int top : {20, 110}) {
      if (automatic) {
        EXPECT_GT(dark(*ours, top), 100) << top;
      } else {
        EXPECT_EQ(dark(*ours, top), 0) << top;
      }
    }
    if (automatic || !kltest::HaveTool("pdftoppm")) continue;
    const std::optional<kltest::RgbImage> theirs = kltest::RenderWithPeer(kltest::Peer::kPdftoppm, path, 1, 72);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(dark(*theirs, 20) + dark(*theirs, 110), 0);
  }
}
