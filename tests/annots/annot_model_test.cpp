// The annotation object: what the factory makes of an Annots item, the common entries it reads,
// its appearance states, the drawing of its appearance and the properties every annotation can
// change, written back into the object store.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "annots/annot.h"
#include "content/page.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "render/gstate.h"
#include "tests/annots/annot_test_util.h"
#include "tests/content/recording_target.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

class AnnotModelTest : public ::testing::Test {
 protected:
  // The annotation of object `num` as a page makes it; open the store first.
  std::unique_ptr<CPDFAnnot> Make(int32_t num) { return kltest::MakeAnnot(&mem.store, num); }
  // The stored annotation dictionary as the next fetch gives it.
  CPDFObj Stored(int32_t num) {
    CPDFObj out;
    mem.store.FetchObject(out, CPDFRef{num, 0});
    return out;
  }
  const CPDFObj* StoredEntry(CPDFObj& holder, int32_t num, const char* key) {
    holder = Stored(num);
    return holder.tag == PDFOBJ_DICT ? holder.dict->Find(key) : nullptr;
  }
  int32_t StoredFlags(int32_t num) {
    CPDFObj holder;
    const CPDFObj* f = StoredEntry(holder, num, "F");
    return f && f->tag == PDFOBJ_INT ? static_cast<int32_t>(f->w[0]) : -1;
  }

  kltest::MemStore mem;
};

TEST_F(AnnotModelTest, LoadsColourAlphaAndRotation) {
  struct Case {
    const char* entries;
    uint32_t color;
    int16_t rotate;
  };
  const Case cases[] = {
      // The reader's 0.5 lies a hair below one half (decimal digits are truncated), so it rounds
      // to 127; 0.51 rounds to 130.
      {"/C [0.5]", 0xFF7F7F7F, 0},
      {"/C [0.51]", 0xFF828282, 0},
      {"/C []", 0xFF000000, 0},
      {"/C [1 0] /CA 0.51", 0x82000000, 0},        // two items: no colour, the alpha still read
      {"/C [1 0 0] /CA 0.51", 0x82FF0000, 0},
      {"/C [0 0 1] /CA 1", 0xFF0000FF, 0},        // an integer CA is not read
      {"/C [2 -1 0.25]", 0xFFFF0040, 0},           // components clamped to bytes
      {"/C 9 0 R", 0xFF000000, 0},                 // a reference to an array is not followed
      {"/Rotate -90", 0xFF000000, 270},
      {"/Rotate 720", 0xFF000000, 360},
      {"/Rotate 360", 0xFF000000, 360},
      {"/Rotate -360", 0xFF000000, 0},
      {"/Rotate 450", 0xFF000000, 90},
      {"/Rotate 65626", 0xFF000000, 90},           // taken as 16 bits (90)
  };
  int32_t num = 10;
  for (const Case& c : cases) mem.Add(num++, std::string("<< /Subtype /Square /Rect [0 0 1 1] ") + c.entries + " >>");
  mem.Add(9, "[1 0 0]");
  mem.Open();
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnot> a = Make(num++);
    ASSERT_NE(a, nullptr) << c.entries;
    EXPECT_EQ(a->color, c.color) << c.entries;
    EXPECT_EQ(a->rotate, c.rotate) << c.entries;
  }
}

TEST_F(AnnotModelTest, FactoryPicksTheTypeBySubtypeName) {
  mem.Add(1, "<< /Subtype /Foo /Rect [1 2 3 4] >>");
  mem.Add(2, "<< /Subtype (Text) >>");
  mem.Add(3, "<< /Rect [0 0 1 1] >>");
  mem.Add(4, "<< /Subtype 5 0 R /Contents (hi) /Subj (s) /T (t) /M (D:2020) /NM (n1) /F 6 /P 7 0 R /Popup 8 0 R /BM /Multiply >>");
  mem.Add(5, "/RichMedia");
  mem.Add(6, "[/Text]");
  mem.Open();
  std::unique_ptr<CPDFAnnot> other = Make(1);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->type, CPDFAnnot::kOther);
  EXPECT_EQ(other->ref.num, 1);
  EXPECT_EQ(other->rect.x1, 3 * kOne);
  EXPECT_EQ(other->blendMode, 1);
  EXPECT_EQ(Make(2), nullptr);  // Subtype as a string
  EXPECT_EQ(Make(3), nullptr);
  EXPECT_EQ(Make(6), nullptr);  // not a dictionary
  EXPECT_EQ(CPDFAnnot::Create(&mem.store, nullptr, nullptr), nullptr);

  std::unique_ptr<CPDFAnnot> rich = Make(4);
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->type, CPDFAnnot::kRichMedia);
  EXPECT_EQ(std::string(rich->contents.AsText()), "hi");
  EXPECT_EQ(std::string(rich->subject.AsText()), "s");
  EXPECT_EQ(std::string(rich->title.AsText()), "t");
  EXPECT_EQ(std::string(rich->modDate.AsText()), "D:2020");
  EXPECT_EQ(std::string(rich->name.AsText()), "n1");
  EXPECT_EQ(rich->flags, 6);
  EXPECT_EQ(rich->pageRef.num, 7);
  EXPECT_EQ(rich->popupRef.num, 8);
  EXPECT_EQ(rich->blendMode, 2);

  CPDFObj direct;
  kltest::ParseValue(direct, "<< /Subtype /Text /Rect [0 0 5 5] /BM /Nonsense >>");
  std::unique_ptr<CPDFAnnot> text(CPDFAnnot::Create(&mem.store, nullptr, &direct));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, CPDFAnnot::kText);
  EXPECT_EQ(text->ref.num, 0);
  EXPECT_EQ(text->blendMode, 0);
}

int32_t FormNumber(const CPDFAnnot& a) {
  return a.appearance && a.appearance->value.tag == PDFOBJ_STREAM ? a.appearance->value.stream->objNum : 0;
}

TEST_F(AnnotModelTest, AppearanceStatesPickTheForm) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1]", "");
  mem.Add(10, "<< /Subtype /Widget /AS /On /AP << /N << /Off 2 0 R /On 3 0 R >> >> >>");
  mem.Add(11, "<< /Subtype /Widget /AS /On /AP << /N 2 0 R >> >>");
  mem.Add(12, "<< /Subtype /Widget /AS /D /AP << /N 2 0 R /D 3 0 R >> >>");  // AS names an AP key
  mem.Add(13, "<< /Subtype /Widget /AS /Off /AP << /N << /On 3 0 R >> >> >>");
  mem.Add(14, "<< /Subtype /Widget /AP << /N << /On 3 0 R >> >> >>");  // states without AS
  mem.Add(15, "<< /Subtype /Widget /AS /D /AP << /N 2 0 R /D 5 >> >>");  // neither stream nor dictionary
  mem.Add(16, "<< /Subtype /Widget /AS (On) /AP << /N << /On 3 0 R >> >> >>");
  mem.Open();

  std::unique_ptr<CPDFAnnot> a = Make(10);
  EXPECT_EQ(FormNumber(*a), 3);
  EXPECT_STREQ(a->AppearanceState(), "On");
  ASSERT_EQ(a->stateNames.Count(), 2);
  EXPECT_STREQ(a->stateNames[0].AsText(), "Off");
  EXPECT_STREQ(a->stateNames[1].AsText(), "On");
  EXPECT_EQ(a->stateCount, 2);

  a = Make(11);
  EXPECT_EQ(FormNumber(*a), 2);
  EXPECT_STREQ(a->AppearanceState(), "On");
  EXPECT_EQ(a->stateNames.Count(), 0);

  EXPECT_EQ(FormNumber(*Make(12)), 3);
  a = Make(13);
  EXPECT_EQ(a->appearance, nullptr);  // no entry for the state
  EXPECT_EQ(a->stateNames.Count(), 1);
  a = Make(14);
  EXPECT_EQ(a->appearance, nullptr);
  EXPECT_STREQ(a->AppearanceState(), "");
  EXPECT_EQ(a->stateNames.Count(), 0);
  EXPECT_EQ(Make(15)->appearance, nullptr);  // N is not consulted
  EXPECT_EQ(FormNumber(*Make(16)), 3);       // a string state
}

TEST_F(AnnotModelTest, ClearKeepsRectStateAndStore) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "");
  mem.Add(10, "<< /Subtype /Square /Rect [0 0 8 8] /Contents (c) /F 4 /C [1 0 0] /Popup 3 0 R /AS /On "
              "/AP << /N << /On 2 0 R >> >> /Rotate 90 >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  a->Clear();
  EXPECT_EQ(a->appearance, nullptr);
  EXPECT_EQ(a->stateNames.Count(), 0);
  EXPECT_EQ(a->contents.length, 0);
  EXPECT_EQ(a->flags, 0);
  EXPECT_EQ(a->color, 0xFF000000u);
  EXPECT_EQ(a->popupRef.num, 0);
  EXPECT_EQ(a->rect.x1, 8 * kOne);
  EXPECT_EQ(a->rotate, 90);
  EXPECT_STREQ(a->AppearanceState(), "On");
  EXPECT_EQ(a->store, &mem.store);
  a->Clear();  // twice, as the destructor does
}

// The fill of a form's box: "fill nz [...]" with the CTM it was filled under.
struct DrawnFill {
  std::vector<std::string> lines;
  std::vector<double> ctm;
};

DrawnFill DrawAnnot(CPDFAnnot* a) {
  kltest::RecordingTarget target;
  CPDFAnnotDrawRect rect;
  a->GetRect(&rect.rect);
  a->Draw(&target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, &rect);
  DrawnFill out;
  for (const kltest::TraceEvent& e : target.events) {
    if (e.kind != "fill") continue;
    out.lines.push_back(kltest::RecordingTarget::Line(e));
    out.ctm.assign(e.ctm, e.ctm + 6);
  }
  return out;
}

TEST_F(AnnotModelTest, DrawFitsTheTransformedBoxOntoTheRect) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 10 20] /Matrix [0 1 -1 0 0 0]", "0 0 10 20 re f");
  mem.Add(10, "<< /Subtype /Stamp /Rect [100 50 120 60] /AP << /N 2 0 R >> >>");
  mem.Add(11, "<< /Subtype /Stamp /Rect [100 50 140 70] /F 2 /AP << /N 2 0 R >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  const DrawnFill fill = DrawAnnot(a.get());
  ASSERT_EQ(fill.lines.size(), 1u);
  // Rotated by the form matrix, at scale 1, the box's corner on the rect's lower left.
  EXPECT_EQ(fill.ctm, (std::vector<double>{0, 1, -1, 0, 120, 50}));
  EXPECT_TRUE(DrawAnnot(Make(11).get()).lines.empty());  // Hidden
}

TEST_F(AnnotModelTest, GroupOfTheAppearanceOnlyFromVersion2) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1] /Group << /S /Transparency >>", "0 0 1 1 re f");
  mem.Add(10, "<< /Subtype /Stamp /Rect [0 0 1 1] /AP << /N 2 0 R >> >>");
  mem.Open();
  for (const char* version : {"1.7", "2.0"}) {
    std::memcpy(mem.store.version, version, 4);
    std::unique_ptr<CPDFAnnot> a = Make(10);
    EXPECT_EQ(DrawAnnot(a.get()).lines.size(), 1u);
    EXPECT_EQ(a->appearance->hasGroup != 0, version[0] == '2') << version;
  }
}

TEST_F(AnnotModelTest, SetColorWritesCAndCA) {
  mem.Add(10, "<< /Subtype /Square /Rect [0 0 1 1] /C [0 1 0] >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  a->SetColor(0x80FF0000);
  EXPECT_EQ(a->color, 0x80FF0000u);
  CPDFObj holder;
  const CPDFObj* c = StoredEntry(holder, 10, "C");
  ASSERT_TRUE(c && c->tag == PDFOBJ_ARRAY && c->array->count == 3);
  EXPECT_EQ(c->array->At(0)->real, kOne);
  EXPECT_EQ(c->array->At(1)->real, 0);
  const CPDFObj* ca = holder.dict->Find("CA");
  ASSERT_TRUE(ca && ca->tag == PDFOBJ_REAL);
  EXPECT_EQ(ca->real, 128 * kOne / 255);
  // What is stored reads back as it was set.
  EXPECT_EQ(Make(10)->color, 0x80FF0000u);
}

TEST_F(AnnotModelTest, FlagSetters) {
  mem.Add(10, "<< /Subtype /Square /Rect [0 0 1 1] /F 4 >>");
  mem.Add(11, "<< /Subtype /Square /Rect [0 0 1 1] /F 35 /CA 0.51 >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  a->SetHidden(true);
  EXPECT_EQ(a->flags, 7);
  EXPECT_EQ(StoredFlags(10), 7);
  a->SetHidden(false);
  EXPECT_EQ(a->flags, 4);
  a->SetReadOnly(true);
  EXPECT_EQ(StoredFlags(10), 4 | 0x40);
  EXPECT_NE(a->IsReadOnly(), 0);
  a->SetReadOnly(false);
  EXPECT_EQ(a->IsReadOnly(), 0);

  // Locking an already locked annotation writes nothing: a change made behind its back stays.
  a->SetLocked(true);
  EXPECT_EQ(StoredFlags(10), 4 | 0x80);
  CPDFObj stored = Stored(10);
  stored.dict->SetInt("F", 0);
  mem.store.SetDictObj(10, 0, stored.dict);
  a->SetLocked(true);
  EXPECT_EQ(StoredFlags(10), 0);

  std::unique_ptr<CPDFAnnot> b = Make(11);
  EXPECT_EQ(b->color >> 24, 130u);
  b->MakePrintable();
  EXPECT_EQ(b->flags, 4);
  EXPECT_EQ(StoredFlags(11), 4);
  CPDFObj holder;
  EXPECT_EQ(StoredEntry(holder, 11, "CA"), nullptr);
  EXPECT_EQ(b->color >> 24, 130u);  // the cached colour keeps its alpha
}

TEST_F(AnnotModelTest, RectSetterRefusesLockedAnnotations) {
  mem.Add(10, "<< /Subtype /Square /Rect [0 0 1 1] >>");
  mem.Add(11, "<< /Subtype /Square /Rect [0 0 1 1] /F 128 >>");
  mem.Open();
  const CKLRect r{kOne / 2, 2 * kOne, 3 * kOne, 4 * kOne};
  std::unique_ptr<CPDFAnnot> a = Make(10);
  ASSERT_TRUE(a->SetRect(r));
  CKLRect back;
  a->GetRect(&back);
  EXPECT_EQ(back.x0, kOne / 2);
  EXPECT_EQ(Make(10)->rect.y1, 4 * kOne);

  std::unique_ptr<CPDFAnnot> locked = Make(11);
  EXPECT_FALSE(locked->SetRect(r));
  EXPECT_EQ(locked->rect.x1, kOne);
  EXPECT_EQ(Make(11)->rect.x1, kOne);
  locked->SetLocked(false);
  EXPECT_TRUE(locked->SetRect(r));
}

// A rectangle in whole units.
std::vector<int64_t> Box(const CKLRect& r) { return {r.x0 / kOne, r.y0 / kOne, r.x1 / kOne, r.y1 / kOne}; }

TEST_F(AnnotModelTest, SquareRectIsTheInnerRect) {
  mem.Add(10, "<< /Subtype /Circle /Rect [0 0 100 50] /RD [2 2 2 2] >>");
  mem.Add(11, "<< /Subtype /Square /Rect [0 0 100 50] /RD [2 2] >>");  // not four: no differences
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  CKLRect r;
  a->GetRect(&r);
  EXPECT_EQ(Box(r), (std::vector<int64_t>{2, 2, 98, 48}));
  ASSERT_TRUE(a->SetRect(CKLRect{10 * kOne, 10 * kOne, 20 * kOne, 20 * kOne}));
  CPDFObj holder;
  const CPDFObj* stored = StoredEntry(holder, 10, "Rect");
  ASSERT_TRUE(stored && stored->tag == PDFOBJ_ARRAY && stored->array->count == 4);
  EXPECT_EQ(stored->array->At(0)->real, 8 * kOne);
  EXPECT_EQ(stored->array->At(3)->real, 22 * kOne);
  a->GetRect(&r);
  EXPECT_EQ(Box(r), (std::vector<int64_t>{10, 10, 20, 20}));
  // An empty inner rectangle is refused.
  EXPECT_FALSE(a->SetRect(CKLRect{10 * kOne, 10 * kOne, 10 * kOne, 20 * kOne}));
  EXPECT_EQ(a->rect.x1, 22 * kOne);

  std::unique_ptr<CPDFAnnot> b = Make(11);
  b->GetRect(&r);
  EXPECT_EQ(r.x1, 100 * kOne);
}

// The page draws a Circle's appearance over the whole annotation rectangle, not the inner one.
TEST_F(AnnotModelTest, PageDrawsSquareAppearanceOverTheWholeRect) {
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 100 100] /Annots [2 0 R] >>");
  mem.Add(2, "<< /Subtype /Circle /Rect [0 0 20 20] /RD [5 5 5 5] /AP << /N 3 0 R >> >>");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f");
  mem.Open();
  CPDFPage page;
  CPDFObj ref;
  ref.SetRef(1, 0);
  page.Load(&mem.store, nullptr, &ref);
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  kltest::RecordingTarget target;
  page.Render(&target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, 1, nullptr);
  std::vector<double> ctm;
  for (const kltest::TraceEvent& e : target.events) {
    if (e.kind == "fill") ctm.assign(e.ctm, e.ctm + 6);
  }
  ASSERT_EQ(ctm.size(), 6u);
  EXPECT_DOUBLE_EQ(ctm[0], kltest::ToDouble(page.matrix.a));  // scale 1 on the page
  page.UnlockContent();
}

TEST_F(AnnotModelTest, TextSetters) {
  mem.Add(10, "<< /Subtype /Text /Rect [0 0 1 1] /Contents (old) /T (me) >>");
  mem.Add(11, "<< /Subtype /Link /Rect [0 0 1 1] /Contents (link) >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  const char bytes[] = "\xFE\xFF\x00h\x00i";
  ASSERT_TRUE(a->SetContents(bytes, 6));
  EXPECT_EQ(a->GetContents()->length, 6);
  std::unique_ptr<CPDFAnnot> again = Make(10);
  ASSERT_EQ(again->contents.length, 6);
  EXPECT_EQ(std::memcmp(again->contents.data, bytes, 6), 0);

  ASSERT_TRUE(a->SetContents("", 0));  // an empty entry
  CPDFObj holder;
  const CPDFObj* c = StoredEntry(holder, 10, "Contents");
  ASSERT_TRUE(c && c->tag == PDFOBJ_STRING);
  EXPECT_EQ(c->str.length, 0);
  ASSERT_TRUE(a->SetContents(nullptr, 0));  // removed
  EXPECT_EQ(StoredEntry(holder, 10, "Contents"), nullptr);

  EXPECT_TRUE(a->SetSubject("subj", 4));
  EXPECT_STREQ(Make(10)->subject.AsText(), "subj");
  // A negative length is refused and changes nothing.
  EXPECT_FALSE(a->SetTitle("x", -1));
  EXPECT_STREQ(a->GetTitle()->AsText(), "me");
  EXPECT_STREQ(Make(10)->title.AsText(), "me");

  // Link has no texts to show or change.
  std::unique_ptr<CPDFAnnot> link = Make(11);
  EXPECT_EQ(link->GetContents(), nullptr);
  EXPECT_EQ(link->GetSubject(), nullptr);
  EXPECT_EQ(link->GetTitle(), nullptr);
  EXPECT_FALSE(link->SetContents("x", 1));
  EXPECT_STREQ(Make(11)->contents.AsText(), "link");
}

// Nothing can be written for a direct dictionary or an object that is no dictionary any more:
// every setter leaves the cache as it was, so it keeps matching what a save stores.
TEST_F(AnnotModelTest, SettersWithoutAWritableDictionaryChangeNothing) {
  mem.Add(10, "<< /Subtype /Caret /Rect [0 0 1 1] /F 4 /Contents (c) >>");
  mem.Open();
  CPDFObj direct;
  kltest::ParseValue(direct, "<< /Subtype /Caret /Rect [0 0 1 1] /F 4 /Contents (c) >>");
  std::unique_ptr<CPDFAnnot> detached(CPDFAnnot::Create(&mem.store, nullptr, &direct));
  std::unique_ptr<CPDFAnnot> replaced = Make(10);
  CPDFObj number;
  number.SetInt(5);
  mem.store.SetObj(10, 0, number);
  for (CPDFAnnot* a : {detached.get(), replaced.get()}) {
    const CKLRect r{0, 0, 9 * kOne, 9 * kOne};
    a->SetHidden(true);
    a->SetReadOnly(true);
    a->SetLocked(true);
    a->MakePrintable();
    a->SetColor(0x11223344);
    EXPECT_EQ(a->flags, 4);
    EXPECT_EQ(a->color, 0xFF000000u);
    EXPECT_FALSE(a->SetRect(r));
    EXPECT_EQ(a->rect.x1, kOne);
    EXPECT_FALSE(a->SetContents("new", 3));
    EXPECT_STREQ(a->contents.AsText(), "c");
  }
  EXPECT_EQ(Stored(10).tag, PDFOBJ_INT);
}

// `target` has a state; what it had in its path stays there.
int64_t Highlight(CPDFAnnot* a, CPDFAnnotDrawRect::PreDraw callback, uint32_t argb, kltest::RecordingTarget& target) {
  CPDFAnnotDrawRect rect;
  rect.rect = CKLRect{kOne, 2 * kOne, 3 * kOne, 4 * kOne};
  rect.callback = callback;
  if (!target.state) {
    target.ResetStates(&target);
    target.PushState(&target);
  }
  a->FillHighlight(&target, &rect, argb);
  return static_cast<int64_t>(target.events.size());
}

int64_t NoSuppression(void*, CPDFAnnot*, const CKLMatrix&, CPDFAnnotDrawRect*) { return 0; }

TEST_F(AnnotModelTest, FillHighlight) {
  mem.Add(10, "<< /Subtype /Link /Rect [0 0 1 1] >>");
  mem.Open();
  std::unique_ptr<CPDFAnnot> a = Make(10);
  {
    // Without a callback the default colour, whatever was asked.
    kltest::RecordingTarget target;
    ASSERT_EQ(Highlight(a.get(), nullptr, 0, target), 1);
    const kltest::TraceEvent& e = target.events[0];
    EXPECT_EQ(kltest::RecordingTarget::Line(e), "fill nz [1,4 1,2 3,2 3,4]");
    EXPECT_EQ(e.color, (std::vector<int>{0x00, 0x40, 0xFF}));
    EXPECT_EQ(e.alpha, 0x20);
    EXPECT_EQ(target.path.count, 0);
  }
  {
    kltest::RecordingTarget target;
    ASSERT_EQ(Highlight(a.get(), &NoSuppression, 0x80102030, target), 1);
    EXPECT_EQ(target.events[0].color, (std::vector<int>{0x10, 0x20, 0x30}));
    EXPECT_EQ(target.events[0].alpha, 0x80);
  }
  {
    // Alpha 0: nothing drawn and the path left as it was.
    kltest::RecordingTarget target;
    target.ResetStates(&target);
    target.PushState(&target);
    target.path.MoveTo(0, 0);
    EXPECT_EQ(Highlight(a.get(), &NoSuppression, 0x00FFFFFF, target), 0);
    EXPECT_EQ(target.path.count, 1);
  }
}

}  // namespace
