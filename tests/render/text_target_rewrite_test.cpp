// Rewriting of show operations on the text target: the exact text of rewritten operations, and
// that running the content with them in place keeps every other character where it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/stream.h"
#include "render/text_target.h"
#include "tests/render/rewritten_content.h"
#include "tests/render/text_page.h"
#include "tests/render/text_records.h"
#include "tests/support/test_support.h"

namespace {

using kltest::ContentText;
using kltest::KeptGlyphs;
using kltest::StreamText;
using kltest::TextPage;

using kltest::kOne;

const char kRewriteFont[] = "/H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string RewriteStream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

class RewriteTarget : public CPDFGRenderText {
 public:
  explicit RewriteTarget(const std::vector<CPDFTextRange>& ranges = {}, int64_t right = 612) {
    window = CKLRect{0, 0, right * kOne, 792 * kOne};
    for (const CPDFTextRange& r : ranges) exclusions.Append(r);
  }
};

// The rewritten operations of a list, each as "index: text".
std::vector<std::string> Rewritten(const CPDFOpList& list) {
  std::vector<std::string> out;
  int32_t index = 0;
  for (const CPDFOpChunk* c = list.firstOps; c; c = c->next)
    for (int32_t i = 0; i < c->count; ++i, ++index)
      if (const CKLStreamMem* rewritten = list.RewrittenContent(&c->ops[i]))
        out.push_back(std::to_string(index) + ": " + StreamText(rewritten));
  return out;
}

// Runs `content` with `ranges`, then the content with the rewritten operations in place without
// ranges: the characters left are the kept ones, each in its box (within a hundredth).
void ExpectKeptInPlace(TextPage& page, const std::string& content, const std::vector<CPDFTextRange>& ranges) {
  RewriteTarget excluding(ranges);
  CPDFOpList ops;
  page.RunPage(content, &excluding, &ops);
  const std::string rewritten = ContentText(ops);
  RewriteTarget again;
  page.RunPage(rewritten, &again);
  const std::vector<kltest::KeptGlyph> want = KeptGlyphs(excluding), got = KeptGlyphs(again);
  ASSERT_EQ(got.size(), want.size()) << content << "\n" << rewritten;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].code, want[i].code) << i << " " << rewritten;
    for (auto [g, w] : {std::pair{got[i].x0, want[i].x0}, {got[i].y0, want[i].y0}, {got[i].x1, want[i].x1},
                        {got[i].y1, want[i].y1}})
      EXPECT_LE(std::abs(g - w), 1) << "glyph " << i << " of " << content << "\n" << rewritten;
  }
}

struct Case {
  const char* content;
  std::vector<CPDFTextRange> ranges;
  std::vector<std::string> rewritten;
};

void ExpectRewrites(TextPage& page, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    RewriteTarget t(c.ranges);
    CPDFOpList ops;
    page.RunPage(c.content, &t, &ops);
    EXPECT_EQ(Rewritten(ops), c.rewritten) << c.content;
    ExpectKeptInPlace(page, c.content, c.ranges);
  }
}

// Helvetica at 10: H 7.22, e 5.56, l 2.22, o 5.56, a 5.56, b 5.56, c 5.0, d 5.56, space 2.78 units.
TEST(TextTargetRewrite, StringShowsMoveOverTheExcludedGlyphs) {
  TextPage page(kRewriteFont);
  ExpectRewrites(
      page,
      {
          // No ranges, or none that holds a record: nothing is rewritten.
          {"BT /H 10 Tf 100 700 Td (Hello) Tj [(a) 5 (b)] TJ ET", {}, {}},
          {"BT /H 10 Tf 100 700 Td (Hello) Tj [(a) 5 (b)] TJ ET", {{20, 30}}, {}},
          // The whole string: one number moves over all of it.
          {"BT /H 10 Tf 100 700 Td (Hello) Tj ET", {{0, 4}}, {"3: () Tj [-2278] TJ"}},
          // The first glyph only: no string before the number.
          {"BT /H 10 Tf 100 700 Td (Hello) Tj ET", {{0, 0}}, {"3: () Tj [-722 (ello)] TJ"}},
          // The middle of a word; ranges in any order, overlapping.
          {"BT /H 10 Tf 100 700 Td (Hello) Tj ET", {{3, 3}, {2, 3}}, {"3: () Tj [(He) -444 (o)] TJ"}},
          // Two exclusions in one string, the last running to its end.
          {"BT /H 10 Tf 100 700 Td (Hello) Tj ET", {{1, 1}, {3, 4}}, {"3: () Tj [(H) -556 (l) -778] TJ"}},
          // Only the show that holds a range is rewritten; the next line's records count on.
          {"BT /H 10 Tf 100 700 Td (ab) Tj 0 -20 Td (cd) Tj ET", {{5, 5}}, {"5: () Tj [(c) -556] TJ"}},
          // Horizontal scaling shrinks the advance and the TJ unit alike.
          {"BT /H 10 Tf 50 Tz 100 700 Td (Hello) Tj ET", {{2, 3}}, {"4: () Tj [(He) -444 (o)] TJ"}},
          // ' repeats its line move; " its word and character spacing, which the move includes.
          {"BT /H 10 Tf 12 TL 100 700 Td (ab) ' ET", {{0, 0}}, {"4: () ' [-556 (b)] TJ"}},
          {"BT /H 10 Tf 12 TL 100 700 Td 2 1 (a b) \" ET", {{0, 0}}, {"4: 2 1 () \" [-656 ( b)] TJ"}},
          {"BT /H 10 Tf 12 TL 100 700 Td 2 1 (a b) \" ET", {{1, 1}}, {"4: 2 1 () \" [(a) -578 (b)] TJ"}},
      });
}

TEST(TextTargetRewrite, ArrayShowsKeepTheirNumbers) {
  TextPage page(kRewriteFont);
  ExpectRewrites(
      page,
      {
          // A fractional kerning number keeps its fraction; an integer stays one.
          {"BT /H 10 Tf 100 700 Td [(Hel) -120.5 (lo)] TJ ET", {{1, 1}}, {"3: [] TJ [(H) -556 (l) -120.5 (lo)] TJ"}},
          {"BT /H 10 Tf 100 700 Td [(Hel) 33 (lo)] TJ ET", {{4, 4}}, {"3: [] TJ [(Hel) 33 (l) -556] TJ"}},
          // Empty strings go over as they are; an exclusion ends with its string element.
          {"BT /H 10 Tf 100 700 Td [() (ab) () -50 (cd)] TJ ET", {{1, 2}}, {"3: [] TJ [<> (a) -556 <> -50 -500 (d)] TJ"}},
          // Any other element stands for 0.
          {"BT /H 10 Tf 100 700 Td [(ab) /X (cd)] TJ ET", {{0, 0}}, {"3: [] TJ [-556 (b) 0 (cd)] TJ"}},
      });
}

// A glyph the window drops stores no record: the record stored before it decides for it.
TEST(TextTargetRewrite, DroppedGlyphsFollowTheRecordBefore) {
  TextPage page(kRewriteFont);
  // The window ends at 110: H and e are stored, l, l and o are dropped.
  struct {
    CPDFTextRange range;
    const char* rewritten;
  } cases[] = {
      {{1, 1}, "3: () Tj [(H) -1556] TJ"},
      {{0, 0}, "3: () Tj [-722 (ello)] TJ"},
  };
  for (const auto& c : cases) {
    RewriteTarget t({c.range}, 110);
    CPDFOpList ops;
    page.RunPage("BT /H 10 Tf 100 700 Td (Hello) Tj ET", &t, &ops);
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(Rewritten(ops), std::vector<std::string>{c.rewritten});
  }
}

// A second run replaces the rewritten operations of the first; a run without ranges leaves them.
TEST(TextTargetRewrite, RunsAgainReplaceTheRewrittenContent) {
  TextPage page(kRewriteFont);
  CPDFOpList ops;
  RewriteTarget first({{0, 0}});
  page.RunPage("BT /H 10 Tf 100 700 Td (Hello) Tj ET", &first, &ops);
  const CPDFContentOp* show = &ops.firstOps->ops[3];
  ASSERT_NE(ops.RewrittenContent(show), nullptr);
  first.exclusions.Reset();
  first.exclusions.Append({4, 4});
  constexpr int64_t kOneFixed = CKLFixed::kOne;
  CPDFContentRun run{0, CKLMatrix{kOneFixed, 0, 0, kOneFixed, 0, 0}, &ops, &page.Resources(), &first, nullptr};
  CPDFOpList::Run(&run);
  EXPECT_EQ(Rewritten(ops), std::vector<std::string>{"3: () Tj [(Hell) -556] TJ"});
  RewriteTarget none;
  run.target = &none;
  CPDFOpList::Run(&run);
  EXPECT_EQ(Rewritten(ops).size(), 1u);
}

// A show inside a form XObject is rewritten in the form's own operation list.
TEST(TextTargetRewrite, FormsKeepTheirOwnRewrittenOperations) {
  const std::string form = "BT /H 10 Tf 100 700 Td (ab) Tj ET";
  TextPage page(kRewriteFont,
                {{2, "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources 1 0 R /Length " +
                         std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"}},
                "/XObject << /Fm 2 0 R >>");
  RewriteTarget t({{5, 5}});
  CPDFOpList ops;
  page.RunPage("BT /H 10 Tf 100 600 Td (cd) Tj ET /Fm Do", &t, &ops);
  ASSERT_EQ(kltest::RecordsUtf8(t), "cd\r\nab");
  EXPECT_TRUE(Rewritten(ops).empty());
  CPDFResEntry<CPDFXObject>* entry = page.Resources().FindXObject("Fm");
  ASSERT_TRUE(entry && entry->object && entry->object->kind == CPDFXObject::kKindForm);
  const CPDFOpList* formOps = static_cast<CPDFForm*>(entry->object)->ops;
  ASSERT_NE(formOps, nullptr);
  EXPECT_EQ(Rewritten(*formOps), std::vector<std::string>{"3: () Tj [(a) -556] TJ"});
}

// Down a column the TJ numbers move along y with the font size.
TEST(TextTargetRewrite, VerticalAndType3Shows) {
  const std::string toUnicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange 1 beginbfchar <0001> <0056> endbfchar endcmap end end";
  TextPage page(std::string(kRewriteFont) +
                    " /V << /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts [2 0 R] "
                    "/ToUnicode 3 0 R >>"
                    // Glyph units of half an em, which fixed point holds exactly (0.001 it does not).
                    " /T3 << /Type /Font /Subtype /Type3 /FontBBox [0 0 2 2] /FontMatrix [0.5 0 0 0.5 0 0] "
                    "/CharProcs << /a 4 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                    "/Widths [1] >>",
                {{2, "<< /Subtype /CIDFontType2 /BaseFont /D /CIDSystemInfo << /Registry (Adobe) /Ordering "
                     "(Identity) /Supplement 0 >> /W [1 [500]] >>"},
                 {3, RewriteStream(toUnicode)},
                 {4, RewriteStream("1 0 d0 0 0 1 1 re f")}});
  ExpectRewrites(page, {
                           {"BT /V 10 Tf 100 700 Td <000100010001> Tj ET", {{1, 1}}, {"3: () Tj [<0001> 1000 <0001>] TJ"}},
                           {"BT /V 10 Tf 100 700 Td [<0001> 250.25 <00010001>] TJ ET",
                            {{0, 0}},
                            {"3: [] TJ [1000 250.25 <00010001>] TJ"}},
                           {"BT /T3 10 Tf 100 700 Td (aaa) Tj ET", {{1, 1}}, {"3: () Tj [(a) -500 (a)] TJ"}},
                           {"BT /T3 10 Tf 100 700 Td [(aa) -1000.5 (a)] TJ ET",
                            {{0, 0}},
                            {"3: [] TJ [-500 (a) -1000.5 (a)] TJ"}},
                       });
}

}  // namespace
