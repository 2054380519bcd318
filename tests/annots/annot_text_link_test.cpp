// Text annotations (a note icon drawn in the annotation colour, made again at every colour
// change) and Link annotations (their actions and the highlight over the rectangle).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "annots/annot_link.h"
#include "annots/annot_text.h"
#include "annots/text_icons.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/action.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/annots/annot_test_util.h"
#include "tests/content/recording_target.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// Each test writes its PDF objects as text into an in-memory store, opens it, makes annotations
// from object numbers and then compares two views of them: the live object's members and the
// dictionary read back from the store. Keeping the views apart matters, because loading an
// annotation may draw an appearance without storing it, while a colour change writes to the store.
// Objects are added before the store is opened, and annotations after that. The link tests also
// draw onto a recording target and compare the fills it saw.
class AnnotTextLinkTest : public ::testing::Test {
 protected:
  template <class T>
  std::unique_ptr<T> Make(int32_t num) {
    return kltest::MakeAnnot<T>(&mem.store, num);
  }
  // Fetches the dictionary from the store at every call, so it shows what a change has written and
  // not what the annotation holds. A missing entry comes back with the null tag, which the tests
  // use to prove that nothing was stored.
  CPDFObj Stored(int32_t num, const char* key) {
    CPDFObj dict, out;
    mem.store.FetchObject(dict, CPDFRef{num, 0});
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, dict.dict->Find(key));
    return out;
  }
  std::vector<double> StoredNumbers(int32_t num, const char* key) {
    CPDFObj a = Stored(num, key);
    std::vector<double> out;
    // The tag is tested in the loop condition, so an entry that is missing or is no array gives an
    // empty vector, which fails a comparison with four numbers.
    for (int32_t i = 0; a.tag == PDFOBJ_ARRAY && i < a.array->count; ++i) {
      const CPDFObj* v = a.array->At(i);
      // Reals are fixed-point numbers in units of kOne, so half of kOne reads as 0.5; integers are
      // held unscaled in w[0].
      out.push_back(v->tag == PDFOBJ_REAL ? static_cast<double>(v->real) / kOne : static_cast<double>(v->w[0]));
    }
    return out;
  }
  // Dereferences the appearance, so a test that expects one to be absent must not come here.
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem.store, a.appearance->value); }
  // The ExtGState dictionary of the appearance's resources named `name`.
  CPDFObj State(const CPDFAnnot& a, const char* name) {
    CPDFObj res, states, out;
    // Starts from the stream's own dictionary and not from the form's loaded resources, so it
    // proves that a new state was written where a reader of the file looks. Each of the three
    // levels may be a reference and is resolved; if one is missing, the result stays null.
    CPDFParser::CopyResolved(&mem.store, res, a.appearance->value.stream->dict.Find("Resources"));
    if (res.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, states, res.dict->Find("ExtGState"));
    if (states.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, states.dict->Find(name));
    return out;
  }

  // The annotations are made on this store and are locals of the test bodies, so they are gone
  // before the fixture destroys it.
  kltest::MemStore mem;
};

TEST_F(AnnotTextLinkTest, TextWithoutAppearanceGetsTheIcon) {
  mem.Add(10, "<< /Subtype /Text /Rect [100 200 150 260] /C [1 1 0] /State (Accepted) /IRT 7 0 R >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotText> t = Make<CPDFAnnotText>(10);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->appearance, nullptr);
  // The fill colour comes from C and the drawing is icon 0, as the dictionary has no Name. The
  // form's box is the icon's 20 by 20, not the 50 by 60 of the rectangle.
  EXPECT_EQ(Content(*t), std::string("1.000000 1.000000 0.000000 rg\r\n") + KLTextIconDrawing(0));
  EXPECT_EQ(t->appearance->bbox.x1, 20 * kOne);
  EXPECT_EQ(t->appearance->bbox.y1, 20 * kOne);
  // The dictionary stays as it was until a change stores the drawing: then it names the form.
  // The icon is drawn in the rectangle the file gives.
  EXPECT_EQ(Stored(10, "AP").tag, PDFOBJ_NULL);
  EXPECT_EQ(StoredNumbers(10, "Rect"), (std::vector<double>{100, 200, 150, 260}));
  EXPECT_EQ(t->rect.x1, 150 * kOne);
  ASSERT_TRUE(t->StoreDrawnAppearance());
  const CPDFObj ap = Stored(10, "AP");
  ASSERT_EQ(ap.tag, PDFOBJ_DICT);
  EXPECT_EQ(ap.dict->Find("N")->ref.num, t->appearance->value.stream->objNum);
  EXPECT_EQ(StoredNumbers(10, "Rect"), (std::vector<double>{100, 200, 150, 260}));
  // Colours are packed as alpha, red, green, blue: C [1 1 0] without CA gives FF, FF, FF, 00.
  EXPECT_EQ(t->color, 0xFFFFFF00u);
  EXPECT_EQ(t->appearance->resources, nullptr);  // opaque: no state

  EXPECT_STREQ(t->state.AsText(), "Accepted");
  EXPECT_EQ(t->relatedNum, 7);
  t->Clear();
  EXPECT_EQ(t->state.length, 0);
  EXPECT_EQ(t->icon, 0);
}

// A note whose rectangle has no area is given the icon's own size at its corner, drawn or set.
TEST_F(AnnotTextLinkTest, TextWithoutAreaTakesTheIconSize) {
  mem.Add(10, "<< /Subtype /Text /Rect [100 200 100 200] >>");
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 40 40]", "0 0 40 40 re f");
  mem.Add(11, "<< /Subtype /Text /Rect [30 40 30 90] /AP << /N 2 0 R >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotText> drawn = Make<CPDFAnnotText>(10);
  ASSERT_NE(drawn, nullptr);
  ASSERT_TRUE(drawn->StoreDrawnAppearance());
  // The lower left corner stays and 20 is added each way: 100 + 20 = 120 and 200 + 20 = 220.
  EXPECT_EQ(StoredNumbers(10, "Rect"), (std::vector<double>{100, 200, 120, 220}));
  std::unique_ptr<CPDFAnnotText> set = Make<CPDFAnnotText>(11);
  ASSERT_NE(set, nullptr);
  set->SetColor(0xFF00FF00);
  // This rectangle is 0 wide but 50 high; one zero side is enough, and the height is replaced too:
  // 40 + 20 = 60, not 90.
  EXPECT_EQ(StoredNumbers(11, "Rect"), (std::vector<double>{30, 40, 50, 60}));
}

TEST_F(AnnotTextLinkTest, TranslucentColourSelectsAState) {
  mem.Add(10, "<< /Subtype /Text /Rect [0 0 20 20] /C [1 0 0] /CA 0.5 >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotText> t = Make<CPDFAnnotText>(10);
  ASSERT_NE(t, nullptr);
  // Taken from the annotation, so the test does not depend on how 0.5 is rounded to a byte.
  const uint32_t alpha = t->color >> 24;
  EXPECT_EQ(Content(*t), std::string("1.000000 0.000000 0.000000 rg\r\n/gs00 gs\r\n") + KLTextIconDrawing(0));
  CPDFObj state = State(*t, "gs00");
  ASSERT_EQ(state.tag, PDFOBJ_DICT);
  // Alpha over 255 in units of kOne; adding 127 before the division rounds to nearest.
  EXPECT_EQ(state.dict->Find("ca")->real, static_cast<int64_t>((alpha * kOne + 127) / 255));
  EXPECT_EQ(state.dict->Find("CA")->real, static_cast<int64_t>((alpha * kOne + 127) / 255));

  // Colour changes at one alpha select one state, however often they come; another alpha adds
  // a second one; an opaque colour selects none.
  t->SetColor(0x640000FF);
  // Both colours have alpha 0x64, so the second reuses gs01 made by the first; gs00 belongs to the
  // alpha the file gave.
  t->SetColor(0x6400FF00);
  EXPECT_EQ(Content(*t), std::string("0.000000 1.000000 0.000000 rg\r\n/gs01 gs\r\n") + KLTextIconDrawing(0));
  t->SetColor(0x32FF0000);
  EXPECT_EQ(Content(*t), std::string("1.000000 0.000000 0.000000 rg\r\n/gs02 gs\r\n") + KLTextIconDrawing(0));
  t->SetColor(0x64FF0000);
  // The first 40 characters reach just past the state's name: 31 for the colour line with its line
  // end, then 9 of the state line.
  EXPECT_EQ(Content(*t).substr(0, 40), "1.000000 0.000000 0.000000 rg\r\n/gs01 gs\r");
  // Three alphas have been drawn so far, the file's, 0x64 and 0x32, and the return to 0x64 added
  // nothing.
  EXPECT_EQ(t->appearance->resources->extGStates.Count(), 3);
  t->SetColor(0xFA0000FF);  // 250 counts as opaque
  EXPECT_EQ(Content(*t), std::string("0.000000 0.000000 1.000000 rg\r\n") + KLTextIconDrawing(0));
  EXPECT_EQ(t->color, 0xFA0000FFu);
  // The exact alpha is still stored, though the drawing leaves the state out. The tolerance covers
  // the fixed-point rounding.
  EXPECT_NEAR(Stored(10, "CA").real / static_cast<double>(kOne), 250 / 255.0, 1e-7);
}

TEST_F(AnnotTextLinkTest, IconFromName) {
  struct Case {
    const char* name;
    int32_t icon;
  };
  // Names match by case, and a string serves as well as a name. An unknown name, a number or no
  // entry at all falls back to icon 0.
  const Case cases[] = {
      {"/Name /Star", 13}, {"/Name /star", 0}, {"/Name (RightPointer)", 12}, {"/Name /Nothing", 0}, {"", 0},
      {"/Name 5", 0},
  };
  int32_t num = 10;
  for (const Case& c : cases) mem.Add(num++, std::string("<< /Subtype /Text /Rect [0 0 20 20] ") + c.name + " >>");
  mem.Open();
  // Starts again at 10 so that each case meets the object added for it in the first loop.
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotText> t = Make<CPDFAnnotText>(num++);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->icon, c.icon) << c.name;
    EXPECT_EQ(Content(*t), std::string("0.000000 0.000000 0.000000 rg\r\n") + KLTextIconDrawing(c.icon)) << c.name;
    // The export names every icon but Note.
    CKLStreamMem out;
    ASSERT_EQ(t->ExportXFDF(2, &out), 1) << c.name;
    const std::string element(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
    const std::string icon = c.icon ? std::string("icon=\"") + KLTextIconName(c.icon) + "\" " : "";
    EXPECT_EQ(element, "<text page=\"2\" rect=\"0.0000,0.0000,20.0000,20.0000\" flags=\"\" color=\"#000000\" " +
                           icon + ">\n</text>\n")
        << c.name;
  }
}

TEST_F(AnnotTextLinkTest, TextKeepsItsOwnAppearanceUntilTheColourChanges) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 40 40]", "0 0 40 40 re f");
  mem.Add(10, "<< /Subtype /Text /Rect [10 10 50 50] /AP << /N 2 0 R >> /F 128 >>");
  mem.Add(11, "<< /Subtype /Text /Rect [10 10 50 50] >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotText> t = Make<CPDFAnnotText>(10);
  EXPECT_EQ(Content(*t), "0 0 40 40 re f");
  EXPECT_EQ(Stored(10, "C").tag, PDFOBJ_NULL);
  // Locked: the appearance and colour change, the Rect entry stays.
  t->SetColor(0xFF00FF00);
  EXPECT_EQ(Content(*t), std::string("0.000000 1.000000 0.000000 rg\r\n") + KLTextIconDrawing(0));
  // Drawn into a copy of its own: the file's stream stays for whoever else shows it.
  EXPECT_NE(t->appearance->value.stream->objNum, 2);
  // Entry 2 not being in memory shows that the change never loaded the original stream as an
  // object to edit.
  EXPECT_FALSE(mem.store.entries[2].IsInMemory());
  EXPECT_EQ(StoredNumbers(10, "Rect"), (std::vector<double>{10, 10, 50, 50}));
  EXPECT_EQ(t->rect.x1, 50 * kOne);
  EXPECT_EQ(StoredNumbers(10, "C"), (std::vector<double>{0, 1, 0}));

  // Without an appearance form the change makes and stores one.
  std::unique_ptr<CPDFAnnotText> bare = Make<CPDFAnnotText>(11);
  delete bare->appearance;
  // Cleared after the delete so that SetColor finds no form instead of a freed one.
  bare->appearance = nullptr;
  bare->SetColor(0xFF00FF00);
  EXPECT_EQ(bare->color, 0xFF00FF00u);
  ASSERT_NE(bare->appearance, nullptr);
  EXPECT_EQ(Content(*bare), std::string("0.000000 1.000000 0.000000 rg\r\n") + KLTextIconDrawing(0));
  // SetColor stores the form by itself; no StoreDrawnAppearance call is needed here.
  EXPECT_EQ(Stored(11, "AP").tag, PDFOBJ_DICT);
}

TEST_F(AnnotTextLinkTest, LinkActions) {
  mem.Add(3, "<< /Type /Page >>");
  mem.Add(10, "<< /Subtype /Link /Rect [0 0 5 5] /Dest [3 0 R /Fit] >>");
  mem.Add(11, "<< /Subtype /Link /Rect [0 0 5 5] /A << /S /URI /URI (http://a.example/) >> /Dest [3 0 R /Fit] "
              "/PA << /S /URI /URI (http://b.example/) >> >>");
  mem.Add(12, "<< /Subtype /Link /Rect [0 0 5 5] /A << /S /Nonsense >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotLink> l = Make<CPDFAnnotLink>(10);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->action, nullptr);
  ASSERT_EQ(l->action->type, CPDFAction::kGoto);
  // A reference into the link's action, so it is read before `l` takes the next link.
  const CPDFDest& dest = static_cast<CPDFActionGoto*>(l->action)->dest;
  EXPECT_EQ(dest.pageRef.num, 3);
  EXPECT_EQ(dest.fitMode, CPDFDest::kFit);
  EXPECT_EQ(l->uriAction, nullptr);

  l = Make<CPDFAnnotLink>(11);
  ASSERT_TRUE(l->action && l->uriAction);
  EXPECT_EQ(l->action->type, CPDFAction::kURI);  // A before Dest
  EXPECT_STREQ(static_cast<CPDFActionURI*>(l->uriAction)->uri.AsText(), "http://b.example/");
  EXPECT_EQ(l->GetContents(), nullptr);  // links have no texts
  l->Clear();
  EXPECT_TRUE(!l->action && !l->uriAction);

  l = Make<CPDFAnnotLink>(12);
  // An action of unknown type loads as none, and the link itself is still made.
  EXPECT_TRUE(!l->action && !l->uriAction);
}

// The three vectors run in parallel: index i is the same fill in each, in drawing order.
struct DrawnLink {
  std::vector<std::string> lines;
  std::vector<std::vector<double>> ctms;
  std::vector<kltest::TraceEvent> events;
};

// The link drawn at scale 2 on a target whose state the page content left scaled by 3.
DrawnLink DrawLink(CPDFAnnot* a, CPDFAnnotDrawRect::PreDraw callback = nullptr) {
  kltest::RecordingTarget target;
  target.ResetStates(&target);
  // A leftover scale that must not count: if Draw multiplied into it, the recorded scale would be
  // 6 and not 2.
  target.SetCTM(CKLMatrix{3 * kOne, 0, 0, 3 * kOne, 0, 0});
  CPDFAnnotDrawRect rect;
  a->GetRect(&rect.rect);
  rect.callback = callback;
  a->Draw(&target, CKLMatrix{2 * kOne, 0, 0, 2 * kOne, 0, 0}, &rect);
  DrawnLink out;
  for (const kltest::TraceEvent& e : target.events) {
    if (e.kind != "fill") continue;  // the clip to a form's box
    out.lines.push_back(kltest::RecordingTarget::Line(e));
    // Copies the six matrix numbers, since the target is gone when the function returns.
    out.ctms.emplace_back(e.ctm, e.ctm + 6);
  }
  for (const kltest::TraceEvent& e : target.events) {
    if (e.kind == "fill") out.events.push_back(e);
  }
  return out;
}

TEST_F(AnnotTextLinkTest, LinkDrawsTheHighlightOverItsRect) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
  mem.Add(10, "<< /Subtype /Link /Rect [1 2 3 4] /F 2 /PA << /S /URI /URI (http://a.example/) >> >>");
  // This test adds no object 3: the highlight is expected because the link has an action, whether
  // or not its page exists.
  mem.Add(11, "<< /Subtype /Link /Rect [1 2 3 4] /AP << /N 2 0 R >> /Dest [3 0 R /Fit] >>");
  mem.Add(12, "<< /Subtype /Link /Rect [1 2 3 4] /AP << /N 2 0 R >> >>");
  mem.Add(13, "<< /Subtype /Link /Rect [1 2 3 4] /AP << /N 2 0 R >> /F 1 /Dest [3 0 R /Fit] >>");
  mem.Open();
  const std::vector<double> scale2{2, 0, 0, 2, 0, 0};

  // Hidden, no appearance, a URI action in PA: the default highlight, under the given matrix.
  std::unique_ptr<CPDFAnnotLink> hidden = Make<CPDFAnnotLink>(10);
  DrawnLink d = DrawLink(hidden.get());
  ASSERT_EQ(d.lines, (std::vector<std::string>{"fill nz [1,4 1,2 3,2 3,4]"}));
  EXPECT_EQ(d.ctms[0], scale2);
  EXPECT_EQ(d.events[0].color, (std::vector<int>{0x00, 0x40, 0xFF}));
  EXPECT_EQ(d.events[0].alpha, 0x20);
  // The callback's result is 1 << 32, beyond any 32-bit colour, so it cannot be mistaken for one;
  // the fill is left out.
  EXPECT_TRUE(DrawLink(hidden.get(), &kltest::Suppress).lines.empty());
  d = DrawLink(hidden.get(), &kltest::Green);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].color, (std::vector<int>{0x00, 0xFF, 0x00}));
  // The callback's 0x8000FF00 replaces both the default colour and its alpha: 0x80, then 00, FF,
  // 00.
  EXPECT_EQ(d.events[0].alpha, 0x80);

  // Appearance, then highlight, both under the matrix.
  d = DrawLink(Make<CPDFAnnotLink>(11).get());
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[1], "fill nz [1,4 1,2 3,2 3,4]");
  EXPECT_EQ(d.ctms[1], scale2);
  // The 1 by 1 box is scaled by 2 and moved to (1, 2) to fill the rectangle; the drawing scale of
  // 2 then doubles everything, giving 4, 4 and the offset (2, 4).
  EXPECT_EQ(d.ctms[0], (std::vector<double>{4, 0, 0, 4, 2, 4}));  // the box fitted onto the rect

  // No action: the appearance alone; Invisible: the highlight alone.
  EXPECT_EQ(DrawLink(Make<CPDFAnnotLink>(12).get()).lines.size(), 1u);
  d = DrawLink(Make<CPDFAnnotLink>(13).get());
  // F 1 drops the appearance although the file has one, while the Dest still brings the highlight.
  EXPECT_EQ(d.lines, (std::vector<std::string>{"fill nz [1,4 1,2 3,2 3,4]"}));
}

}  // namespace
