// The interpreter against a recording target: the run protocol, path building and painting,
// pending clips, the stop results, colours, ExtGState, forms and their nesting, images, marked
// content, text state and cancellation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content_run.h"
#include "content/ext_gstate.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "filters/pdf_stream.h"
#include "tests/content/op_list_dump.h"
#include "tests/content/recording_target.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::RecordingTarget;
using Lines = std::vector<std::string>;
using kltest::kOne;

// Parses and runs `content` at top level with the identity matrix.
int32_t RunText(const std::string& content, RecordingTarget* target, CPDFResources* res = nullptr,
                int32_t* cancel = nullptr, int32_t keepState = 0) {
  CPDFOpList ops;
  kltest::TokenizeText(content, &ops);
  CPDFContentRun run;
  run.keepState = keepState;
  run.ops = &ops;
  run.resources = res;
  run.target = target;
  run.cancel = cancel;
  return CPDFOpList::Run(&run);
}

Lines Trace(const std::string& content, CPDFResources* res = nullptr) {
  RecordingTarget target;
  RunText(content, &target, res);
  return target.Lines();
}

TEST(ContentRunTest, EveryRecordedOperatorHasAHandlerAndNoOtherDoes) {
  for (int op = 0; op < PDFOP_COUNT; ++op)
    EXPECT_EQ(PDFOpHandlers[op] != nullptr, PDFOpIsRecorded(static_cast<uint8_t>(op))) << PDFOpNameStrings[op];
}

TEST(ContentRunTest, PathsArePaintedAndEmptied) {
  struct Case {
    const char* content;
    Lines trace;
  };
  const Case cases[] = {
      {"0 0 m 10 0 l 10 10 l h f", {"fill nz [0,0 10,0 10,10]"}},
      // re starts at (x, y) and runs along the bottom first, as ISO 32000 defines it and both peers
      // draw it, not down from (x, y + h): a dash starts at that corner and a line drawn after re
      // starts from (x, y) (the "rectangles" page of the RGBA conformance test shows both).
      {"1 2 3 4 re f*", {"fill eo [1,2 4,2 4,6 1,6]"}},
      {"5 5 0 0 re F", {"fill nz [5,5]"}},  // a rectangle of no size is a single move
      {"0 0 m 1 1 2 2 3 3 c S", {"stroke [0,0 1,1 2,2 3,3]"}},
      {"0 0 m 1 1 3 3 v S", {"stroke [0,0 0,0 1,1 3,3]"}},
      {"0 0 m 1 1 3 3 y S", {"stroke [0,0 1,1 3,3 3,3]"}},
      {"0 0 m 5 0 l 5 5 l b", {"fill nz [0,0 5,0 5,5]", "stroke [0,0 5,0 5,5]"}},
      {"0 0 m 5 0 l 5 5 l B* 1 1 m 2 2 l S", {"fill eo [0,0 5,0 5,5]", "stroke [0,0 5,0 5,5]", "stroke [1,1 2,2]"}},
      {"0 0 m 5 5 l n 1 1 m 2 2 l S", {"stroke [1,1 2,2]"}},
      {"0 0 10 10 re W n", {"clip nz [0,0 10,0 10,10 0,10]"}},
      {"0 0 10 10 re W* n", {"clip eo [0,0 10,0 10,10 0,10]"}},
      {"0 0 10 10 re W* W n", {"clip nz [0,0 10,0 10,10 0,10]"}},
      // A pending clip applies to the path painted next, whatever paints it, and only once.
      {"0 0 10 10 re W f 2 2 1 1 re n", {"fill nz [0,0 10,0 10,10 0,10]", "clip nz [0,0 10,0 10,10 0,10]"}},
      {"0 0 m 4 4 l W S 1 1 m 2 2 l S", {"stroke [0,0 4,4]", "clip nz [0,0 4,4]", "stroke [1,1 2,2]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Trace(c.content), c.trace) << c.content;
}

TEST(ContentRunTest, TooFewOperandsStopOnlyWhereTheProtocolSaysSo) {
  struct Case {
    const char* content;
    int32_t result;
  };
  const Case cases[] = {
      {"1 2 3 4 5 cm", 1}, {"j", 1},      {"J", 0},  {"1 d", 1},      {"1 2 3 4 5 c", 1}, {"1 2 3 v", 1},
      {"1 2 3 y", 1},      {"cs", 1},     {"CS", 0}, {"SC", 1},       {"sc", 1},          {"1 w", 0},
      {"m", 0},            {"1 2 3 re", 0}, {"Do", 0}, {"gs", 0},     {"/F1 Tf", 0},      {"Tj", 0},
      {"0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 sc", 1},
  };
  for (const Case& c : cases) {
    RecordingTarget target;
    EXPECT_EQ(RunText(c.content, &target), c.result) << c.content;
  }
  // Operations before the stop have run, and the top-level end still resets the target.
  RecordingTarget target;
  EXPECT_EQ(RunText("q 2 0 0 2 0 0 cm 0 0 1 1 re f 1 2 3 4 5 cm 0 0 1 1 re f", &target), 1);
  ASSERT_EQ(target.events.size(), 1u);
  EXPECT_EQ(target.events[0].ctm[0], 2);
  EXPECT_EQ(target.state->ctm.a, kOne);
  EXPECT_EQ(target.state->parent, nullptr);
}

TEST(ContentRunTest, SaveRestoreAndAStrayRestore) {
  RecordingTarget target;
  EXPECT_EQ(RunText("q 2 0 0 3 1 1 cm 0 0 1 1 re f Q 0 0 1 1 re f Q Q 0 0 1 1 re f", &target), 0);
  ASSERT_EQ(target.events.size(), 3u);
  EXPECT_EQ(target.events[0].ctm[3], 3);
  EXPECT_EQ(target.events[0].ctm[4], 1);
  EXPECT_EQ(target.events[1].ctm[3], 1);
  // A Q without its q leaves a fresh state whose CTM is the base matrix.
  EXPECT_EQ(target.events[2].ctm[0], 1);
  EXPECT_EQ(target.events[2].ctm[4], 0);
}

TEST(ContentRunTest, ClipNarrowingIsDecidedByTheDeviceBoxAgainstTheClipBox) {
  struct Case {
    const char* content;
    bool narrowed;
  };
  const Case cases[] = {
      {"0 0 100 100 re W n", false},
      {"-0.5 0.5 100.5 99.5 re W n", false},  // within 1.0 of every side
      {"10 10 50 50 re W n", true},
      {"0 0 m 100 0 l 100 100 l h W n", true},  // not a rectangle
      {"0 0 100 100 re W n 10 10 50 50 re W n 0 0 100 100 re W n", true},  // stays narrowed
  };
  for (const Case& c : cases) {
    RecordingTarget target;
    target.state->clipBox = CKLRect{0, 0, 100 * kOne, 100 * kOne};
    RunText(c.content, &target, nullptr, nullptr, 1);
    EXPECT_EQ((target.state->flags & CPDFGState::kClipNarrowed) != 0, c.narrowed) << c.content;
    EXPECT_EQ(target.state->flags & 3u, 0u);
  }
}

TEST(ContentRunTest, DeviceColoursAreScaledToBytes) {
  struct Case {
    const char* content;
    int space;
    std::vector<int> color;
  };
  const Case cases[] = {
      {"1.5 0.6 -1 rg 0 0 1 1 re f", CPDFCSBase::kDeviceRGB, {255, 153, 0}},
      {"0.2 g 0 0 1 1 re f", CPDFCSBase::kDeviceGray, {51}},
      {"0 0.6 0 1 k 0 0 1 1 re f", CPDFCSBase::kDeviceCMYK, {0, 153, 0, 255}},
      {"/DeviceCMYK cs 0 0 1 1 re f", CPDFCSBase::kDeviceCMYK, {0, 0, 0, 255}},
      {"/RGB cs 0.6 0.2 1 sc 0 0 1 1 re f", CPDFCSBase::kDeviceRGB, {153, 51, 255}},
      {"3.4 sc 0 0 1 1 re f", CPDFCSBase::kDeviceGray, {255}},
      {"0.6 g /Unknown cs 0 0 1 1 re f", CPDFCSBase::kDeviceGray, {153}},
  };
  for (const Case& c : cases) {
    RecordingTarget target;
    RunText(c.content, &target);
    ASSERT_EQ(target.events.size(), 1u) << c.content;
    EXPECT_EQ(target.events[0].space, c.space) << c.content;
    EXPECT_EQ(target.events[0].color, c.color) << c.content;
  }
  RecordingTarget stroke;
  RunText("/CMYK CS 1 0 0 RG 0 0 1 1 re S /G CS 0 0 1 1 re S", &stroke);
  ASSERT_EQ(stroke.events.size(), 2u);
  EXPECT_EQ(stroke.events[0].color, (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(stroke.events[1].space, CPDFCSBase::kDeviceGray);
  EXPECT_EQ(stroke.events[1].color, std::vector<int>{0});
}

class ResourceRunTest : public ::testing::Test {
 protected:
  // Resources from the dictionary text of object 1 (other objects added first).
  CPDFResources* Resources(const std::string& dict) {
    mem.Add(1, dict);
    CPDFParser& store = mem.Open();
    CPDFObj ref;
    ref.SetRef(1, 0);
    res.Load(&store, &ref);
    res.Lock(&store);
    return &res;
  }

  kltest::MemStore mem;
  CPDFResources res;
};

TEST_F(ResourceRunTest, ExtGStateSetsWhatItHoldsAndNothingElse) {
  Resources(
      "<< /ExtGState << /A << /LW 4 /CA 0.6 /ca 0.2 /BM /Multiply /D [[3 1] 2] /LC 1 /LJ 2 /ML 3 >> "
      "/OnlyCA << /CA 0.5 >> /Mask << /SMask << /S /Luminosity /G 2 0 R /BC [0 0 0] >> >> "
      "/NoMask << /SMask /None /AIS true /OP true /OPM 1 >> >> >>");
  RecordingTarget target;
  RunText("/A gs 0 0 m 1 1 l S 0 0 1 1 re f", &target, &res, nullptr, 1);
  ASSERT_EQ(target.events.size(), 2u);
  const kltest::TraceEvent& s = target.events[0];
  EXPECT_EQ(s.lineWidth, 4);
  EXPECT_EQ(s.alpha, 153);
  EXPECT_EQ(s.dash, (std::vector<double>{3, 1}));
  EXPECT_EQ(s.blendMode, 2);
  EXPECT_EQ(target.events[1].alpha, 51);
  EXPECT_EQ(target.state->lineCap, 1);
  EXPECT_EQ(target.state->lineJoin, 2);
  EXPECT_EQ(target.state->miterLimit, 3 * kOne);
  EXPECT_EQ(res.FindExtGState("A")->uses, 1);

  // Only CA changes; the blend mode stays Multiply (an ExtGState without BM passes 0).
  RunText("/OnlyCA gs", &target, &res, nullptr, 1);
  EXPECT_EQ(target.state->blendMode, 2);
  EXPECT_EQ(target.state->lineWidth, 4 * kOne);

  RecordingTarget masked;
  RunText("/Mask gs /NoMask gs /Missing gs", &masked, &res, nullptr, 1);
  ASSERT_EQ(masked.Lines(), (Lines{"softmask luminosity bc3"}));
  EXPECT_NE(masked.state->flags & CPDFGState::kAlphaIsShape, 0u);
  EXPECT_NE(masked.state->flags & CPDFGState::kStrokeOverprint, 0u);
  EXPECT_NE(masked.state->flags & CPDFGState::kFillOverprint, 0u);
}

TEST_F(ResourceRunTest, FormsRunNestedAndEndWhenTheyDrawThemselves) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 5 5] /Resources << /XObject << /Me 2 0 R >> >>",
                "0 0 1 1 re f /Me Do");
  // A form that draws itself twice over: cycles end at once, whatever their fan-out.
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /A 3 0 R /B 3 0 R /C 4 0 R >> >>",
                "/A Do /B Do /C Do 0 0 1 1 re f");
  mem.AddStream(4, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Back 3 0 R >> >>", "/Back Do");
  Resources("<< /XObject << /Fm 2 0 R /Loop 3 0 R >> >>");

  RecordingTarget target;
  EXPECT_EQ(RunText("/Fm Do /Nope Do", &target, &res), 0);
  EXPECT_EQ(target.Lines(), (Lines{"clip nz [0,10 0,0 10,0 10,10]", "fill nz [0,0 1,0 1,1 0,1]"}));
  EXPECT_EQ(target.events[1].ctm[0], 2);
  EXPECT_EQ(target.events[1].ctm[4], 5);
  EXPECT_EQ(target.nestingDepth, 0);

  RecordingTarget loop;
  EXPECT_EQ(RunText("/Loop Do", &loop, &res), 0);
  // Loop's clip, C's clip (C's Back is Loop again: skipped), then Loop's own fill.
  EXPECT_EQ(loop.Lines(), (Lines{"clip nz [0,1 0,0 1,0 1,1]", "clip nz [0,1 0,0 1,0 1,1]", "fill nz [0,0 1,0 1,1 0,1]"}));

  // Without resources Do does nothing.
  RecordingTarget bare;
  EXPECT_EQ(RunText("/Fm Do", &bare), 0);
  EXPECT_TRUE(bare.events.empty());
}

TEST_F(ResourceRunTest, DeepChainsOfDistinctFormsStopAtTheNestingLimit) {
  const int depth = 60;
  for (int i = 0; i < depth; ++i) {
    const int self = 10 + i;
    mem.AddStream(self, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /N " + std::to_string(self + 1) + " 0 R >> >>",
                  "0 0 1 1 re f /N Do");
  }
  mem.AddStream(10 + depth, "/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
  Resources("<< /XObject << /Top 10 0 R >> >>");
  RecordingTarget target;
  EXPECT_EQ(RunText("/Top Do", &target, &res), 0);
  int fills = 0;
  for (const auto& e : target.events) fills += e.kind == "fill";
  EXPECT_EQ(fills, kl_limits::kMaxDrawNesting);
}

// Forms each drawing the next one twice (under two names) stay within the nesting limit and
// would still run 2^32 times: the page's work budget ends the page where it is spent, and what
// was drawn stays. Resetting the use counts visits each shared resources object once.
TEST_F(ResourceRunTest, FanOutEndsWhereThePagesWorkIsSpent) {
  const int depth = kl_limits::kMaxDrawNesting - 1;  // and the leaf
  for (int i = 0; i < depth; ++i) {
    const int self = 10 + i;
    const std::string next = std::to_string(self + 1) + " 0 R";
    mem.AddStream(self, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /A " + next + " /B " + next + " >> >>",
                  "/A Do /B Do");
  }
  mem.AddStream(10 + depth, "/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
  Resources("<< /XObject << /Top 10 0 R >> >>");
  constexpr int64_t kFloor = 20000;
  RecordingTarget target;
  {
    CKLWorkScope work(kFloor);
    EXPECT_EQ(RunText("0 0 2 2 re f /Top Do 0 0 3 3 re f", &target, &res), kContentRunOverBudget);
  }
  ASSERT_FALSE(target.events.empty());
  EXPECT_EQ(target.Line(target.events.front()), "fill nz [0,0 2,0 2,2 0,2]");
  int leaves = 0;
  for (const auto& e : target.events) {
    leaves += e.kind == "fill" && e.points.size() == 4 && e.points[2].x == 1;
    EXPECT_NE(target.Line(e), "fill nz [0,0 3,0 3,3 0,3]");  // the page ended before it
  }
  EXPECT_GT(leaves, 100);
  EXPECT_LT(leaves, kFloor);
  EXPECT_EQ(target.nestingDepth, 0);
  EXPECT_EQ(target.state->parent, nullptr);

  CPDFResources* level = &res;
  for (int i = 0; i < depth && level; ++i)
    level = static_cast<CPDFForm*>(level->FindXObject(i ? "A" : "Top")->object)->resources;
  ASSERT_NE(level, nullptr);
  EXPECT_GT(level->FindXObject("A")->uses, 0);
  res.ResetUseCounts();
  EXPECT_EQ(level->FindXObject("A")->uses, 0);
}

// The budget grows with the content a page reaches, so a long page runs to its end; what it
// bounds is content run again and again far beyond its own size.
TEST_F(ResourceRunTest, TheWorkBudgetFollowsTheContentThePageReaches) {
  constexpr int64_t kFloor = 20000;
  std::string big, small;
  for (int i = 0; i < 10000; ++i) big += "q Q ";  // 20000 operations
  for (int i = 0; i < 500; ++i) small += "q Q ";  // 1000 operations
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", big);
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1]", small);
  Resources("<< /XObject << /Big 2 0 R /Small 3 0 R >> >>");
  struct Case {
    std::string content;
    int32_t result;
  };
  const Case cases[] = {
      {big + big, 0},  // 40000 operations, each run once
      {"/Big Do /Big Do /Big Do", 0},
      {[] {  // 1000 runs of a form of 1000 operations
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "/Small Do ";
         return s;
       }(),
       kContentRunOverBudget},
  };
  for (const Case& c : cases) {
    RecordingTarget target;
    CKLWorkScope work(kFloor);
    EXPECT_EQ(RunText(c.content, &target, &res), c.result) << c.content.substr(0, 40);
  }
}

TEST_F(ResourceRunTest, ImagesCountTheirDecodedSizeOncePerRunWithManyXObjects) {
  mem.AddStream(2, "/Subtype /Image /Width 4 /Height 4", "x");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1]", "");
  Resources("<< /XObject << /Im 2 0 R /F1 3 0 R /F2 3 0 R >> >>");
  RecordingTarget target;
  target.drawImageResult = 1;
  // The run stops at the bad cm, so the total of the run stays to be seen.
  EXPECT_EQ(RunText("/Im Do /Im Do cm", &target, &res), 1);
  EXPECT_EQ(res.decodedBytes, CPDFImage::kRecordBytes);
  CPDFImage* image = static_cast<CPDFImage*>(res.FindXObject("Im")->object);
  EXPECT_EQ(image->flags & CPDFImage::kFewXObjects, 0);
  // Past the limit the image is freed at once and the total stays.
  res.decodedBytes = 0xC800000 - 1;
  image->width = 4;
  EXPECT_EQ(RunText("/Im Do cm", &target, &res), 1);
  EXPECT_EQ(res.decodedBytes, 0xC800000 - 1);
  EXPECT_EQ(image->width, 0);
  // A completed run clears the total.
  EXPECT_EQ(RunText("/Im Do", &target, &res), 0);
  EXPECT_EQ(res.decodedBytes, 0);
}

TEST_F(ResourceRunTest, OptionalContentHidesOnlyUpToItsEnd) {
  mem.Add(5, "<< /Type /OCG /Name (Off) >>");
  mem.Add(6, "<< /Type /OCG /Name (On) >>");
  Resources("<< /Properties << /Off 5 0 R /On 6 0 R >> >>");
  CPDFObj oc;
  kltest::ParseValue(oc, "<< /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>");
  mem.store.LoadOCProperties(oc.dict);
  res.Unlock();
  res.Lock(&mem.store);  // properties read again under the configuration

  EXPECT_EQ(Trace("/OC /Off BDC 0 0 1 1 re f 0 0 m 1 1 l S EMC 0 0 2 2 re f", &res),
            (Lines{"fill nz [0,0 2,0 2,2 0,2]"}));
  EXPECT_EQ(Trace("/OC /Off BDC /Span BMC 0 0 1 1 re f EMC 0 0 3 3 re f EMC", &res),
            (Lines{"fill nz [0,0 1,0 1,1 0,1]"}));
  EXPECT_EQ(Trace("/OC /On BDC 0 0 1 1 re f EMC /OC /Unknown BDC 0 0 2 2 re f EMC", &res).size(), 2u);
  EXPECT_EQ(res.FindProperty("On")->uses, 1);

  RecordingTarget marked;
  marked.recordMarked = true;
  RunText("/Span <</MCID 3>> BDC EMC /Tag BMC EMC EMC 5 BMC", &marked, &res);
  EXPECT_EQ(marked.Lines(), (Lines{"marked Span", "endmarked", "marked Tag", "endmarked", "endmarked"}));
}

TEST(ContentRunTest, InlineImagesLoadOnceAndDrawEachRun) {
  CPDFOpList ops;
  kltest::TokenizeText("BI /W 3 /H 2 /CS /G /BPC 8 ID abcdef EI", &ops);
  RecordingTarget target;
  CPDFContentRun run;
  run.ops = &ops;
  run.target = &target;
  CPDFOpList::Run(&run);
  CPDFOpList::Run(&run);
  EXPECT_EQ(target.Lines(), (Lines{"image 3x2 inline", "image 3x2 inline"}));
  ASSERT_NE(ops.inlineImages[0].image, nullptr);
  CPDFStream* data = ops.inlineImages[0].image->decodeStream;
  ASSERT_NE(data, nullptr);
  uint8_t bytes[8] = {};
  EXPECT_EQ(kl_filters::ReadFully(data, bytes, 8), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes)), "abcdef");
}

TEST(ContentRunTest, TextStateFollowsThePositioningOperators) {
  RecordingTarget target;
  RunText("BT 12 TL 10 20 Td T* 5 -14 TD 50 Tz 2 Tc 3 Tw 1.6 Tr 4 Ts /F1 9 Tf", &target, nullptr, nullptr, 1);
  const CPDFGState* s = target.state;
  EXPECT_EQ(s->lineStartX, 15 * kOne);
  EXPECT_EQ(s->lineStartY, (20 - 12 - 14) * kOne);
  EXPECT_EQ(s->curY, s->lineStartY);
  EXPECT_EQ(s->leading, 14 * kOne);
  EXPECT_EQ(s->horizScale, kOne / 2);
  EXPECT_EQ(s->charSpacing, 2 * kOne);
  EXPECT_EQ(s->renderMode, 2);
  EXPECT_EQ(s->font, nullptr);
  EXPECT_EQ(s->fontSize, 9 * kOne);

  RunText("33 Tz 1 2 (x) \" ", &target, nullptr, nullptr, 1);
  EXPECT_EQ(s->horizScale, (33 * kOne) / 100);
  EXPECT_EQ(s->wordSpacing, kOne);
  EXPECT_EQ(s->charSpacing, 2 * kOne);
  EXPECT_EQ(s->lineStartY, (20 - 12 - 14 - 14) * kOne);

  // Q keeps the text position of the state it drops.
  RunText("BT q 7 8 Td Q", &target, nullptr, nullptr, 1);
  EXPECT_EQ(target.state->lineStartX, 7 * kOne);
  EXPECT_EQ(target.state->curY, 8 * kOne);

  RunText("2 0 0 2 0 0 cm 1 0 0 1 3 4 Tm", &target, nullptr, nullptr, 1);
  EXPECT_EQ(target.state->textRenderBase.e, 6 * kOne);
  EXPECT_EQ(target.state->lineStartX, 0);
}

TEST(ContentRunTest, EndTextClipsToTheCollectedOutlinesInDeviceSpace) {
  RecordingTarget target;
  RunText("2 0 0 2 0 0 cm BT", &target, nullptr, nullptr, 1);
  target.textClip.MoveTo(0, 0);
  RunText("ET", &target, nullptr, nullptr, 1);
  EXPECT_TRUE(target.events.empty());  // a single element clips nothing
  target.textClip.MoveTo(0, 0);
  target.textClip.LineTo(4 * kOne, 0);
  target.textClip.LineTo(4 * kOne, 4 * kOne);
  RunText("ET", &target, nullptr, nullptr, 1);
  ASSERT_EQ(target.events.size(), 1u);
  EXPECT_EQ(target.events[0].kind, "clip");
  EXPECT_EQ(target.events[0].ctm[0], 1);  // identity for the call
  EXPECT_EQ(target.state->ctm.a, 2 * kOne);  // and restored
  EXPECT_EQ(target.textClip.count, 0);
}

TEST(ContentRunTest, CancelEndsTheRunAfterTheCurrentOperation) {
  RecordingTarget target;
  int32_t cancel = 2;
  EXPECT_EQ(RunText("2 0 0 2 0 0 cm 0 0 1 1 re f", &target, nullptr, &cancel), -1);
  EXPECT_TRUE(target.events.empty());
  EXPECT_EQ(target.state->ctm.a, kOne);  // the end calls still ran
  EXPECT_EQ(target.currentOp, nullptr);
}

}  // namespace
