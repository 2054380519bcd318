// The viewer's search state: steps on the render thread that answer with WM_KLV_NOTIFY (2, found),
// steps within a matched page on the window thread, both directions over pages with and without
// hits, the ends, new searches, a step stopped by idle or dropped with its thread, the view
// scrolled to a hit, hits painted, and the pages the state holds given back.
#include <string>

#include "tests/com/viewer_test_support.h"

namespace kltest {
namespace {

constexpr char kHelvetica[] = "/Font << /H << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";

// "cat" twice on page 0, never on page 1, once as "Cat" on page 2, and on page 3 once at the
// top and once near the bottom.
std::vector<TestPage> CatPages() {
  auto page = [](const std::string& text) { return TestPage{"200", "300", "BT /H 10 Tf " + text + " ET", kHelvetica}; };
  return {page("20 250 Td (cat dog cat) Tj"), page("20 250 Td (dog) Tj"), page("20 250 Td (a Cat) Tj"),
          page("20 250 Td (cat) Tj 0 -220 Td (cat) Tj")};
}

constexpr int32_t kDown = CKLVSearchJob::kDown;
constexpr int32_t kUp = CKLVSearchJob::kUp;

struct SearchFixture {
  explicit SearchFixture(bool withThread = true, int64_t zoom = 0) : doc(PagesPdf(CatPages())) {
    EXPECT_TRUE(doc.IsReady());
    layout = std::make_unique<CKLVLayoutContinous>(doc.Doc(), 4, &viewer);
    EXPECT_TRUE(layout->MakeSlots());
    if (withThread) {
      EXPECT_TRUE(layout->StartRenderThread());
    }
    layout->Resize(200, 100);
    const CKLFixed requested = zoom;
    layout->SetZoom(&requested);
  }
  CKLVSearchJob& Search() { return layout->search; }
  void Start(const std::u16string& pattern, int matchCase = 0, int wholeWord = 0, int32_t direction = kDown) {
    CKLVSearchJob::Start(layout.get(), pattern.c_str(), matchCase, wholeWord, direction);
  }
  // A step the render thread answers: its WM_KLV_NOTIFY result, read as the control reads it.
  LPARAM StepThrough(int32_t direction) {
    const size_t before = viewer.searchResults.size();
    EXPECT_EQ(CKLVSearchJob::Step(layout.get(), direction), CKLVSearchJob::kPending);
    EXPECT_TRUE(viewer.WaitForSearchResults(before + 1));
    Search().WaitIdle();
    return viewer.searchResults.empty() ? -1 : viewer.searchResults.back();
  }
  // Page and hit of the current position.
  std::pair<int, int> At() { return {Search().pageIndex, Search().hitIndex}; }
  int HeldPages() {
    int held = 0;
    for (int i = 0; i < 4; ++i) held += doc.HeldReferences(i);
    return held;
  }

  TestViewer viewer;
  LoadedDoc doc;
  std::unique_ptr<CKLVLayout> layout;
};

TEST(SearchStep, DownwardsOverPagesThenWithinThePage) {
  // The pages seed the search fuzzer: its flags byte, the pattern's length and units, the document.
  SaveFuzzSeed("text_search", "cat-pages", std::string("\x00\x03" "c\0a\0t\0", 8) + PagesPdf(CatPages()));
  SearchFixture f;
  f.Start(u"cat");
  EXPECT_EQ(f.At(), std::make_pair(0, -1));
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.At(), std::make_pair(0, 0));
  EXPECT_EQ(f.Search().hitCount, 2);
  EXPECT_EQ(f.HeldPages(), 1);
  // The second hit of the page needs no thread.
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kFound);
  EXPECT_EQ(f.At(), std::make_pair(0, 1));
  // Page 1 has none: the step goes on to page 2.
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.At(), std::make_pair(2, 0));
  EXPECT_EQ(f.HeldPages(), 1);
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.At(), std::make_pair(3, 0));
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kFound);
  EXPECT_EQ(f.At(), std::make_pair(3, 1));
  // Past the last hit of the last page.
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kNotFound);
  EXPECT_EQ(f.viewer.searchDone, (std::vector<int>{1, 1, 0}));
}

TEST(SearchStep, UpwardsOverPagesToTheFirstAndBack) {
  SearchFixture f;
  f.Start(u"cat");
  ASSERT_EQ(f.StepThrough(kDown), 1);
  ASSERT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kFound);
  ASSERT_EQ(f.StepThrough(kDown), 1);
  ASSERT_EQ(f.StepThrough(kDown), 1);
  ASSERT_EQ(f.At(), std::make_pair(3, 0));
  // Upwards from page 3: page 2, over page 1 to page 0's last hit, then its first.
  EXPECT_EQ(f.StepThrough(kUp), 1);
  EXPECT_EQ(f.At(), std::make_pair(2, 0));
  EXPECT_EQ(f.StepThrough(kUp), 1);
  EXPECT_EQ(f.At(), std::make_pair(0, 1));
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kUp), CKLVSearchJob::kFound);
  EXPECT_EQ(f.At(), std::make_pair(0, 0));
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kUp), CKLVSearchJob::kNotFound);
  // Downwards again from before the first hit.
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kFound);
  EXPECT_EQ(f.At(), std::make_pair(0, 0));
}

TEST(SearchStep, EndsReportNotFoundAndTheOtherDirectionStartsOver) {
  SearchFixture f;
  // Only page 2 holds "Cat" in this case.
  f.Start(u"Cat", 1);
  EXPECT_EQ(f.StepThrough(kUp), 0);  // nothing at or above page 0
  EXPECT_EQ(f.Search().pageIndex, -1);
  EXPECT_EQ(f.HeldPages(), 0);
  EXPECT_EQ(f.StepThrough(kDown), 1);  // the same search again starts at page 0
  EXPECT_EQ(f.At(), std::make_pair(2, 0));
  EXPECT_EQ(f.StepThrough(kDown), 0);  // nothing below
  EXPECT_EQ(f.Search().pageIndex, 4);
  EXPECT_EQ(f.HeldPages(), 0);
  EXPECT_EQ(f.StepThrough(kDown), 0);
  EXPECT_EQ(f.StepThrough(kUp), 1);  // back into range from the end
  EXPECT_EQ(f.At(), std::make_pair(2, 0));
}

TEST(SearchStep, NewSearchStartsAtTheTopLeftPageWithItsParameters) {
  SearchFixture f;
  f.Start(u"CAT", 1);
  EXPECT_EQ(f.StepThrough(kDown), 0);
  f.Start(u"cat");
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.At(), std::make_pair(0, 0));
  // Scrolled to page 3, a new pattern starts there and gives back page 0.
  f.layout->scrollY = f.layout->slots[3].top;
  f.Start(u"cat", 0, 1);
  EXPECT_EQ(f.At(), std::make_pair(3, -1));
  EXPECT_EQ(f.HeldPages(), 0);
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.At(), std::make_pair(3, 0));
  EXPECT_EQ(f.Search().wholeWord, 1);
  // A pattern too long for the field is refused: the search ends at once.
  f.Start(std::u16string(CKLVSearchJob::kPatternUnits, u'c'));
  EXPECT_EQ(f.Search().pattern[0], 0);
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kNotFound);
  EXPECT_EQ(f.viewer.searchDone.back(), 0);
}

// A search downwards starts at the start of the page at the view's top-left; one upwards at the
// end of the page at its bottom-right, so that the pages in view come first either way.
TEST(SearchStep, ANewSearchStartsFromThePagesInView) {
  // A fifth of a pixel a point: the 64-pixel rows of the pages fit the view twice, and at the
  // end of the document the view shows the bottom of page 2 and page 3 whole.
  SearchFixture f(true, CKLFixed::kOne / 5);
  f.layout->scrollY = f.layout->ClampY(INT64_MAX);
  ASSERT_EQ(f.layout->PageAtPoint(0, 0), 2);
  f.Start(u"cat", 0, 0, kUp);
  EXPECT_EQ(f.At(), std::make_pair(3, -1));
  EXPECT_EQ(f.StepThrough(kUp), 1);
  EXPECT_EQ(f.At(), std::make_pair(3, 1));
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kUp), CKLVSearchJob::kFound);
  EXPECT_EQ(f.At(), std::make_pair(3, 0));
  EXPECT_EQ(f.StepThrough(kUp), 1);
  EXPECT_EQ(f.At(), std::make_pair(2, 0));
  // Downwards from the top-left page.
  f.Start(u"CAT", 0, 0, kDown);
  EXPECT_EQ(f.At(), std::make_pair(2, -1));
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.At(), std::make_pair(2, 0));
}

TEST(SearchStep, IdleStopsAStepAndResetGivesBackThePage) {
  SearchFixture f(false);
  f.Start(u"cat");
  CKLVSearchJob& s = f.Search();
  ASSERT_EQ(s.idle.load(), 1);
  // Asked to stop before its first page: nothing is taken.
  EXPECT_EQ(s.Run(), 0);
  EXPECT_EQ(f.At(), std::make_pair(0, -1));
  EXPECT_EQ(s.page, nullptr);
  s.idle.store(0);
  EXPECT_EQ(s.Run(), 1);
  EXPECT_EQ(f.At(), std::make_pair(0, 0));
  EXPECT_EQ(f.HeldPages(), 1);
  s.Reset();
  EXPECT_EQ(s.idle.load(), 1);
  EXPECT_EQ(s.textPage, nullptr);
  EXPECT_EQ(s.page, nullptr);
  EXPECT_EQ(f.HeldPages(), 0);
  EXPECT_EQ(f.At(), std::make_pair(0, 0));  // the position stays
}

TEST(SearchStep, ResetStopsARunningStepAndTheLayoutGivesBackItsPage) {
  SearchFixture f;
  f.Start(u"cat");
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kPending);
  f.Search().Reset();
  EXPECT_EQ(f.HeldPages(), 0);
  // The stopped step still reports.
  ASSERT_TRUE(f.viewer.WaitForSearchResults(1));
  f.Start(u"cat");
  EXPECT_EQ(f.StepThrough(kDown), 1);
  EXPECT_EQ(f.HeldPages(), 1);
  f.layout.reset();
  EXPECT_EQ(f.HeldPages(), 0);
}

TEST(SearchStep, WithoutARenderThreadAStepEndsAtOnce) {
  SearchFixture f(false);
  f.Start(u"cat");
  EXPECT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kNotFound);
  EXPECT_EQ(f.viewer.searchDone, std::vector<int>{0});
  EXPECT_EQ(f.Search().idle.load(), 1);
  // A step left in a ring whose thread is gone lets its waiter go.
  f.Search().idle.store(0);
  f.layout->ring.PostCommand(CKLVRenderRing::kCommandSearch, &f.Search(), 0);
  f.layout->ring.StopThread();
  f.Search().Reset();
  EXPECT_EQ(f.Search().pattern[0], 0);
}

// The view rectangle of record `k` of the search's page.
RECT RecordBox(CKLVLayout& layout, int k) {
  const CKLVSearchJob& s = layout.search;
  const CPDFTextChar& r = s.textPage->text.records[k];
  const CKLVPageSlot& slot = layout.slots[s.pageIndex];
  const int32_t sx = layout.ClampX(layout.scrollX), sy = layout.ClampY(layout.scrollY);
  return RECT{slot.PageLeft() + KLVPointPixels(r.x0, slot.zoom) - sx,
              slot.PageBottom() - KLVPointPixels(r.y1, slot.zoom) - sy,
              slot.PageLeft() + KLVPointPixels(r.x1, slot.zoom) - sx,
              slot.PageBottom() - KLVPointPixels(r.y0, slot.zoom) - sy};
}

TEST(SearchStep, AFoundHitIsScrolledBetweenTheEighthLines) {
  // At 4x a character is taller than an eighth of the 100-pixel view and still ends up whole.
  for (const int64_t zoom : {int64_t{0}, 4 * CKLFixed::kOne}) {
    SearchFixture f(true, zoom);
    f.Start(u"cat");
    f.Search().pageIndex = 3;
    f.Search().hitIndex = -1;
    ASSERT_EQ(f.StepThrough(kDown), 1);
    ASSERT_EQ(CKLVSearchJob::Step(f.layout.get(), kDown), CKLVSearchJob::kFound);
    const RECT box = RecordBox(*f.layout, f.Search().textPage->hits[1].first);
    ASSERT_LT(box.bottom - box.top, 75) << zoom;
    EXPECT_GE(box.top, 100 / 8) << zoom;
    EXPECT_LE(box.bottom, 100 - 100 / 8) << zoom;
    EXPECT_GE(box.left, 200 / 8) << zoom;
    EXPECT_LE(box.right, 200 - 200 / 8) << zoom;
  }
}

TEST(SearchStep, HitsAreTintedAndTheCurrentOneInverted) {
  SearchFixture f;
  f.Start(u"cat");
  ASSERT_EQ(f.StepThrough(kDown), 1);
  TestCanvas canvas(200, 100);
  ASSERT_TRUE(canvas.IsReady());
  canvas.Fill(0xFFFFFF);
  HDC overlay = CreateCompatibleDC(nullptr);
  HBITMAP overlayBits = CreateCompatibleBitmap(overlay, 8, 8);
  SelectObject(overlay, overlayBits);
  const RECT all{0, 0, 8, 8};
  FillRect(overlay, &all, canvas.context.backgroundBrush);
  canvas.context.grayOverlay = overlay;
  f.layout->UpdateVisibleRange();
  f.layout->DrawSearchHits(canvas.context);

  const CKLVSearchPage& page = *f.Search().textPage;
  auto centre = [&](int k) {
    const RECT box = RecordBox(*f.layout, k);
    return canvas.At((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  };
  // 0xC0 at alpha 144 over 0xFF: (192 x 144 + 255 x 111) / 255 rounds to 219.
  for (int k = page.hits[0].first; k < page.hits[0].end; ++k) EXPECT_EQ(centre(k), 0x000000u) << k;
  for (int k = page.hits[1].first; k < page.hits[1].end; ++k) EXPECT_EQ(centre(k), 0xDBDBDBu) << k;
  EXPECT_EQ(centre(page.hits[0].end + 1), 0xFFFFFFu);  // "dog"
  EXPECT_EQ(canvas.At(1, 1), 0xFFFFFFu);
  SelectObject(overlay, nullptr);
  DeleteObject(overlayBits);
  DeleteDC(overlay);
}

// A hit over two lines is inverted as two runs with the line gap between them left alone; a hit
// whose text holds a vowel mark leaves its last record out.
TEST(SearchStep, HitRunsFollowTheLinesAndLeaveOutATrailingMark) {
  CKLVSearchJob search;
  search.textPage = new CKLVSearchPage;
  // Hundredths of a point; at zoom 1 on a 100-pixel page a point is a pixel, y counted up.
  auto record = [&](char16_t code, int x0, int y0) {
    search.textPage->text.records.Append(CPDFTextChar{code, 0, x0, y0, x0 + 500, y0 + 1000, nullptr});
  };
  record(u'a', 1000, 5000);
  record(u'b', 1500, 5000);
  record(u'c', 1000, 3000);
  record(u'd', 1500, 3000);
  record(u'x', 1000, 1000);
  record(u'\u064E', 6000, 1000);
  search.textPage->hits.Append(CKLVSearchHit{0, 4});
  search.textPage->hits.Append(CKLVSearchHit{4, 6});
  CKLVPageSlot slot;
  slot.right = slot.pixelWidth = 100;
  slot.bottom = slot.pixelHeight = 100;
  slot.zoom = CKLFixed::kOne;
  TestCanvas canvas(100, 100);
  ASSERT_TRUE(canvas.IsReady());
  canvas.Fill(0xFFFFFF);
  search.DrawCurrentHit(canvas.context, slot, 0, 0, 0);
  search.DrawCurrentHit(canvas.context, slot, 1, 0, 0);
  struct Probe {
    int x, y;
    uint32_t rgb;
  };
  const Probe probes[] = {
      {12, 45, 0x000000}, {18, 45, 0x000000},  // a and b: one run, rows 40..49
      {12, 65, 0x000000}, {18, 65, 0x000000},  // c and d: rows 60..69
      {15, 55, 0xFFFFFF},                      // between the lines
      {12, 85, 0x000000},                      // x
      {62, 85, 0xFFFFFF},                      // the mark after it
  };
  for (const Probe& p : probes) EXPECT_EQ(canvas.At(p.x, p.y), p.rgb) << p.x << "," << p.y;
  search.Reset();
  EXPECT_EQ(search.textPage, nullptr);
}

}  // namespace
}  // namespace kltest
