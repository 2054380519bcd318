// Viewer layouts: zoom choice and clamps, page placement of the one- and two-column layouts, the
// page under a view point, hit tests and scrolling, resizing about the view's centre, and
// painting: white tiles and grey gaps before rendering, rendered tiles after, old tiles kept
// stretched after a zoom change until the new ones are all there, and where each tile shows.
#include "tests/com/viewer_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_pin.h"

namespace kltest {
namespace {

using kltest::kOne;
constexpr int64_t kDefaultZoom96 = 89478485;  // 96 x 2^26 / 72

struct LayoutFixture {
  explicit LayoutFixture(const std::vector<TestPage>& pages, int gap = 4, bool dual = false) : doc(PagesPdf(pages)) {
    EXPECT_TRUE(doc.IsReady());
    if (dual) {
      layout = std::make_unique<CKLVLayoutDual>(doc.Doc(), gap, &viewer);
    } else {
      layout = std::make_unique<CKLVLayoutContinous>(doc.Doc(), gap, &viewer);
    }
    EXPECT_TRUE(layout->MakeSlots());
  }
  CKLVPageSlot& Slot(int i) { return layout->slots[i]; }
  void SetZoom(int64_t z) {
    const CKLFixed requested = z;
    layout->SetZoom(&requested);
  }

  TestViewer viewer;
  LoadedDoc doc;
  std::unique_ptr<CKLVLayout> layout;
};

std::vector<TestPage> A4Pages(int n) { return std::vector<TestPage>(n, TestPage{kA4Width, kA4Height, ""}); }

TEST(ViewerLayout, A4AtTheDefaultAndTheLargestZoom) {
  LayoutFixture f(A4Pages(1));
  g_tileSize = 1024;
  f.layout->Resize(1000, 800);
  EXPECT_EQ(f.layout->zoom, kDefaultZoom96);
  EXPECT_EQ(f.Slot(0).pixelWidth, 794);
  EXPECT_EQ(f.Slot(0).pixelHeight, 1123);
  // Under two tiles both ways: one job for the whole page.
  ASSERT_EQ(f.Slot(0).jobs.Count(), 1);
  EXPECT_EQ(f.Slot(0).jobs[0]->width, 794);
  EXPECT_EQ(f.Slot(0).jobs[0]->height, 1123);

  f.SetZoom(10 * kOne);
  EXPECT_EQ(f.Slot(0).pixelWidth, 5953);
  EXPECT_EQ(f.Slot(0).pixelHeight, 8419);
  ASSERT_EQ(f.Slot(0).jobs.Count(), 6 * 9);
  // Row by row; the last column and row take what is left.
  const CKLVRenderJob* last = f.Slot(0).jobs[6 * 9 - 1];
  EXPECT_EQ(last->x, 5 * 1024);
  EXPECT_EQ(last->y, 8 * 1024);
  EXPECT_EQ(last->width, 5953 - 5 * 1024);
  EXPECT_EQ(last->height, 8419 - 8 * 1024);
  const CKLVRenderJob* secondRow = f.Slot(0).jobs[6];
  EXPECT_EQ(secondRow->x, 0);
  EXPECT_EQ(secondRow->y, 1024);
  EXPECT_EQ(secondRow->width, 1024);
  for (const CKLVRenderJob* job : f.Slot(0).jobs) {
    EXPECT_EQ(job->pageHeight, 8419);
    EXPECT_EQ(job->zoom, 10 * kOne);
    EXPECT_EQ(job->state.load(), CKLVRenderJob::kIdle);
  }
}

TEST(ViewerLayout, RequestedZoomIsClampedOrDefaulted) {
  LayoutFixture f(A4Pages(1));
  f.layout->Resize(600, 400);
  const struct {
    int64_t requested;
    int64_t chosen;
  } cases[] = {
      {static_cast<int64_t>(0.05 * kOne), 0x666666},
      {12 * kOne, 10 * kOne},
      {0, kDefaultZoom96},
      {-kOne, kDefaultZoom96},
      {5 * kOne / 2, 5 * kOne / 2},
      {0x666666, 0x666666},
  };
  for (const auto& c : cases) {
    f.SetZoom(c.requested);
    EXPECT_EQ(f.layout->zoom, c.chosen) << c.requested;
  }
  f.viewer.resolution = 144;
  f.SetZoom(0);
  EXPECT_EQ(f.layout->zoom, 2 * kOne);
}

TEST(ViewerLayout, HugePagesKeepTheGeometryWithinBounds) {
  // Pages of 20 million points (the largest size a file can give) at the largest zoom.
  LayoutFixture f({{"20000000", "20000000", ""}, {"20000000", "20000000", ""}, {"10", "10", ""}});
  g_tileSize = 2048;
  f.layout->Resize(800, 600);
  f.SetZoom(10 * kOne);
  EXPECT_EQ(f.Slot(0).pixelWidth, kKLVMaxPagePixels);
  EXPECT_EQ(f.Slot(0).jobs.Count(), int64_t{128} * 128);
  EXPECT_EQ(f.Slot(1).top, f.Slot(0).bottom + 4);
  EXPECT_GT(f.layout->docHeight, f.Slot(2).bottom);
  EXPECT_LE(f.layout->docWidth, kKLVMaxDocPixels);
  EXPECT_EQ(f.layout->PageAtPoint(0, 0), 0);
  f.layout->scrollY = f.layout->docHeight;
  EXPECT_EQ(f.layout->PageAtPoint(0, 599), 2);
}

TEST(ViewerLayout, NoGeometryWithoutAViewSize) {
  LayoutFixture f(A4Pages(2));
  f.layout->Resize(0, 500);
  EXPECT_EQ(f.layout->zoom, -kOne);
  EXPECT_EQ(f.layout->PageAtPoint(10, 10), -1);
  EXPECT_EQ(f.layout->HitTest(10, 10).page, -1);
  EXPECT_TRUE(f.Slot(0).jobs.Empty());
}

TEST(ViewerLayout, ContinuousCentresPagesAndStacksThemWithGaps) {
  // A4, a narrow page, a wide one; gap 6.
  LayoutFixture f({{kA4Width, kA4Height, ""}, {"300", "400", ""}, {"700", "200", ""}}, 6);
  f.layout->Resize(2000, 900);
  const int64_t z = kDefaultZoom96;
  // 700 points = 933.33 pixels, plus the gap; narrower than the view, so the view's width.
  EXPECT_EQ(f.layout->docWidth, 2000);
  EXPECT_EQ(f.Slot(0).top, 3);  // gap / 2
  EXPECT_EQ(f.Slot(0).left, (2000 - 794) >> 1);
  EXPECT_EQ(f.Slot(1).left, (2000 - 400) >> 1);
  EXPECT_EQ(f.Slot(1).top, f.Slot(0).bottom + 6);
  EXPECT_EQ(f.Slot(2).top, f.Slot(1).bottom + 6);
  EXPECT_EQ(f.Slot(2).pixelWidth, 933);
  EXPECT_EQ(f.layout->docHeight, f.Slot(2).bottom + 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.Slot(i).right, f.Slot(i).left + f.Slot(i).pixelWidth);
    EXPECT_EQ(f.Slot(i).zoom, z);
  }

  // A narrow view: the widest page and the gap set the document's width.
  f.layout->Resize(300, 900);
  EXPECT_EQ(f.layout->docWidth, 933 + 6);
  EXPECT_EQ(f.Slot(2).left, 3);
}

TEST(ViewerLayout, ContinuousPageAtPointInsideGapsAndBeyond) {
  LayoutFixture f(A4Pages(3), 6);
  f.layout->Resize(1000, 500);
  const int32_t bottom0 = f.Slot(0).bottom, top1 = f.Slot(1).top;
  ASSERT_EQ(top1, bottom0 + 6);
  const struct {
    int y;
    int page;
  } cases[] = {
      {-50, 0},           {0, 0},           {bottom0 - 1, 0}, {bottom0 + 2, 0},
      {bottom0 + 3, 1},   {top1, 1},        {f.Slot(2).top - 4, 1}, {f.Slot(2).top - 3, 2},
      {f.layout->docHeight, 2}, {f.layout->docHeight + 500, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(f.layout->PageAtPoint(10, c.y), c.page) << c.y;
  // The view's y is taken from the scroll position, limited to the document.
  f.layout->scrollY = top1;
  EXPECT_EQ(f.layout->PageAtPoint(0, 0), 1);
  f.layout->scrollY = 1 << 30;
  EXPECT_EQ(f.layout->PageAtPoint(0, 499), 2);
}

TEST(ViewerLayout, DualRowsPairPagesAfterTheFirst) {
  const struct {
    int pages;
    std::vector<std::pair<int, int>> rows;
  } cases[] = {
      {1, {{0, -1}}},
      {2, {{0, -1}, {1, -1}}},
      {3, {{0, -1}, {1, 2}}},
      {4, {{0, -1}, {1, 2}, {3, -1}}},
  };
  for (const auto& c : cases) {
    LayoutFixture f(A4Pages(c.pages), 4, true);
    f.layout->Resize(1500, 800);
    auto& dual = static_cast<CKLVLayoutDual&>(*f.layout);
    ASSERT_EQ(dual.rows.Count(), static_cast<int64_t>(c.rows.size())) << c.pages;
    for (size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(dual.rows[r].leftPage, c.rows[r].first);
      EXPECT_EQ(dual.rows[r].rightPage, c.rows[r].second);
      EXPECT_EQ(dual.rows[r].top, r == 0 ? 0 : dual.rows[r - 1].bottom);
    }
    EXPECT_EQ(dual.docHeight, dual.rows[dual.rows.Count() - 1].bottom);
  }
}

TEST(ViewerLayout, DualPlacesPagesInTheirRowBand) {
  // Page 0 alone; pages 1 (A4) and 2 (shorter, 300 points) side by side.
  LayoutFixture f({{kA4Width, kA4Height, ""}, {kA4Width, kA4Height, ""}, {"400", "300", ""}}, 4, true);
  f.layout->Resize(3000, 800);
  auto& dual = static_cast<CKLVLayoutDual&>(*f.layout);
  const int64_t z = kDefaultZoom96;
  // Widest row 995.28 points plus 4 points of gap, at the zoom; not widened to the view.
  const int64_t widest = 59528 * kOne / 100 + 40000 * kOne / 100;
  EXPECT_EQ(dual.docWidth, KLVPix(CKLFixed::Mul(widest + 4 * kOne, z)));
  EXPECT_LT(dual.docWidth, 3000);
  const CKLVDualRow& row = dual.rows[1];
  const CKLFixed band = CKLFixed::Mul(84189 * kOne / 100 + 4 * kOne, z);
  EXPECT_EQ(row.bottom - row.top, KLVPix(band));
  EXPECT_EQ(f.Slot(1).left, (dual.docWidth - KLVPix(CKLFixed::Mul(widest, z))) / 2);
  EXPECT_EQ(f.Slot(2).left, f.Slot(1).right);
  EXPECT_EQ(f.Slot(1).top, row.top + KLVPix((band - int64_t{84189} * z / 100) / 2));
  EXPECT_EQ(f.Slot(2).top, row.top + KLVPix((band - int64_t{30000} * z / 100) / 2));
  // The shorter page sits lower in the band, centred.
  EXPECT_GT(f.Slot(2).top, f.Slot(1).top);
}

TEST(ViewerLayout, DualPageAtPointAndRowAtY) {
  LayoutFixture f(A4Pages(4), 4, true);
  auto& dual = static_cast<CKLVLayoutDual&>(*f.layout);
  EXPECT_EQ(dual.RowAtY(0), -1);  // no rows before the first layout
  f.layout->Resize(2000, 700);
  const CKLVDualRow& r0 = dual.rows[0];
  const CKLVDualRow& r1 = dual.rows[1];
  // Right of the lone first page: still the first page.
  EXPECT_EQ(f.layout->PageAtPoint(f.Slot(0).right + 100, 10), 0);
  EXPECT_EQ(f.layout->PageAtPoint(0, 10), 0);
  f.layout->scrollY = r1.top;
  EXPECT_EQ(f.layout->PageAtPoint(f.Slot(1).right - 1, 5), 1);
  EXPECT_EQ(f.layout->PageAtPoint(f.Slot(1).right, 5), 2);
  f.layout->scrollY = 0;
  const struct {
    int y;
    int row;
  } cases[] = {{-10, 0}, {0, 0}, {r0.bottom - 1, 0}, {r1.top + 1, 1}, {r1.bottom, 1},
               {dual.docHeight + 100, 2}};
  for (const auto& c : cases) EXPECT_EQ(dual.RowAtY(c.y), c.row) << c.y;
}

TEST(ViewerLayout, HitTestAndScrollToPointAgree) {
  LayoutFixture f(A4Pages(3));
  f.layout->Resize(800, 600);
  f.layout->scrollY = f.Slot(1).top + 100;
  const CKLVHit hit = f.layout->HitTest(400, 300);
  ASSERT_EQ(hit.page, 1);
  const CKLVPageSlot& s = f.Slot(1);
  // Page points: x from the page's left edge, y up from its bottom edge, in points.
  EXPECT_EQ(hit.x, CKLFixed::Div(int64_t{400 - s.left} << 26, kDefaultZoom96));
  EXPECT_EQ(hit.y, CKLFixed::Div(int64_t{s.bottom - f.layout->scrollY - 300} << 26, kDefaultZoom96));
  f.layout->scrollY = 0;
  f.layout->ScrollToPoint(400, 300, hit);
  EXPECT_NEAR(f.layout->scrollY, f.Slot(1).top + 100, 1);
  // No page: the scroll stays.
  f.layout->ScrollToPoint(0, 0, CKLVHit{});
  EXPECT_NEAR(f.layout->scrollY, f.Slot(1).top + 100, 1);
}

TEST(ViewerLayout, ResizeKeepsThePointAtTheCentre) {
  LayoutFixture f(A4Pages(3));
  f.layout->Resize(800, 600);
  f.layout->scrollY = 1500;
  const CKLVHit before = f.layout->HitTest(400, 300);
  const int64_t zoom = f.layout->zoom;

  f.layout->Resize(800, 600);
  EXPECT_EQ(f.layout->scrollY, 1500);
  EXPECT_EQ(f.layout->zoom, zoom);

  f.layout->Resize(500, 900);
  const CKLVHit after = f.layout->HitTest(250, 450);
  EXPECT_EQ(after.page, before.page);
  // Within a pixel of the same page point.
  EXPECT_LE(std::abs(after.x - before.x), CKLFixed::Div(kOne, zoom));
  EXPECT_LE(std::abs(after.y - before.y), CKLFixed::Div(kOne, zoom));
}

// A page with a black square of 100 points at (100, 100) from its bottom-left corner.
const char kSquarePages[] = "0 g 100 100 100 100 re f";

TEST(ViewerLayout, PaintShowsWhiteTilesThenRenderedTilesAndGreyGaps) {
  LayoutFixture f({{"300", "400", kSquarePages}, {"300", "400", kSquarePages}}, 8);
  ASSERT_TRUE(f.layout->StartRenderThread());
  g_tileSize = 512;
  TestCanvas canvas(600, 500);
  ASSERT_TRUE(canvas.IsReady());
  f.layout->Resize(600, 500);
  f.SetZoom(kOne);  // one pixel per point
  canvas.Fill(0x123456);
  f.layout->Draw(canvas.context);
  const CKLVPageSlot& s = f.Slot(0);
  EXPECT_EQ(s.left, 150);
  EXPECT_EQ(s.top, 4);
  // Tiles not yet rendered are white, gaps and the sides grey.
  if (f.Slot(0).jobs[0]->bitmap.load() == nullptr) {
    EXPECT_EQ(canvas.At(160, 10), 0xFFFFFFu);
  }
  EXPECT_EQ(canvas.At(10, 10), 0xC0C0C0u);
  EXPECT_EQ(canvas.At(300, 1), 0xC0C0C0u);
  EXPECT_EQ(canvas.At(300, s.bottom + 2), 0xC0C0C0u);

  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  // The square: x 250..350, y from the top 400 - 200 = 200 .. 300, plus the page's box.
  EXPECT_EQ(canvas.At(150 + 150, 4 + 250), 0x000000u);
  EXPECT_EQ(canvas.At(150 + 50, 4 + 250), 0xFFFFFFu);
  EXPECT_EQ(canvas.At(590, 300), 0xC0C0C0u);
  for (const CKLVRenderJob* job : f.Slot(0).jobs) EXPECT_EQ(job->state.load(), CKLVRenderJob::kRendered);
  f.layout->Clear();
  EXPECT_EQ(f.doc.HeldReferences(0), 0);
  EXPECT_EQ(f.doc.HeldReferences(1), 0);
}

// One page rendered whole in a 900 x 900 view at zoom 1, then zoomed to 3 as the control zooms
// (anchor, retire, relayout, trim, scroll back): its one old tile waits beside the new ones.
void RenderThenZoomToThree(LayoutFixture& f, TestCanvas& canvas) {
  ASSERT_TRUE(f.layout->StartRenderThread());
  g_tileSize = 512;
  f.layout->Resize(900, 900);
  f.SetZoom(kOne);
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  const CKLVHit anchor = f.layout->HitTest(450, 450);
  f.layout->RetireAllJobs();
  f.SetZoom(3 * kOne);
  f.layout->TrimJobs();
  f.layout->ScrollToPoint(450, 450, anchor);
  ASSERT_EQ(f.Slot(0).oldJobs.Count(), 1);
}

TEST(ViewerLayout, OldTilesStayStretchedUntilTheNewOnesAreRendered) {
  LayoutFixture f({{"300", "400", kSquarePages}});
  TestCanvas canvas(900, 900);
  ASSERT_NO_FATAL_FAILURE(RenderThenZoomToThree(f, canvas));
  ASSERT_EQ(f.Slot(0).jobs.Count(), 6);  // 900 x 1200 pixels: 2 x 3 tiles
  f.layout->Draw(canvas.context);
  // The old tile, stretched to the new box, covers the page: the square shows at three times
  // the size (page x 100..200, y 200..300 from the top).
  const CKLVPageSlot& s = f.Slot(0);
  const int sx = f.layout->ClampX(f.layout->scrollX), sy = f.layout->ClampY(f.layout->scrollY);
  const int squareX = s.left - sx + 450, squareY = s.top - sy + 750, whiteX = s.left - sx + 150;
  ASSERT_TRUE(squareX >= 0 && squareX < 900 && squareY >= 0 && squareY < 900 && whiteX >= 0);
  if (s.jobs[0]->bitmap.load() == nullptr) {
    EXPECT_EQ(canvas.At(squareX, squareY), 0x000000u);
  }

  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  EXPECT_TRUE(f.Slot(0).oldJobs.Empty());
  EXPECT_EQ(canvas.At(squareX, squareY), 0x000000u);
  EXPECT_EQ(canvas.At(whiteX, squareY), 0xFFFFFFu);
}

// A new tile is white from the moment its page has loaded, before its first flush has written
// its bitmap: it covers the old stretched tile then, as a white bitmap would.
TEST(ViewerLayout, ANewTileWhosePageHasLoadedIsWhiteOverTheOldOnes) {
  LayoutFixture f({{"300", "400", kSquarePages}});
  TestCanvas canvas(900, 900);
  ASSERT_NO_FATAL_FAILURE(RenderThenZoomToThree(f, canvas));
  const CKLVPageSlot& s = f.Slot(0);
  // The thread waits for the document while each new tile holds its loaded page, as the thread
  // gives it before the first flush.
  CPDFDoc* doc = f.doc.Doc();
  EnterCriticalSection(&doc->lock);
  CPDFPage* page = doc->GetPage(0);
  ASSERT_NE(page, nullptr);
  for (CKLVRenderJob* job : s.jobs) job->page.store(page);
  f.layout->Draw(canvas.context);
  const int sx = f.layout->ClampX(f.layout->scrollX), sy = f.layout->ClampY(f.layout->scrollY);
  const int squareX = s.left - sx + 450, squareY = s.top - sy + 750;
  EXPECT_EQ(canvas.At(squareX, squareY), 0xFFFFFFu) << "white, not the old tile's square";
  EXPECT_TRUE(s.oldJobs.Empty());
  for (CKLVRenderJob* job : s.jobs) job->page.store(nullptr);
  doc->ReleasePage(page);
  LeaveCriticalSection(&doc->lock);
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  EXPECT_EQ(canvas.At(squareX, squareY), 0x000000u);
}

// A tile's box in the view is where a paint puts it: a current tile at its place on the page, an
// old one stretched to the page's new box; a job no visible page holds has an empty box, and is
// only compared, never read.
TEST(ViewerLayout, ATilesViewBoxIsWhereAPaintPutsIt) {
  LayoutFixture f({{"300", "400", kSquarePages}});
  TestCanvas canvas(900, 900);
  ASSERT_NO_FATAL_FAILURE(RenderThenZoomToThree(f, canvas));
  const CKLVPageSlot& s = f.Slot(0);
  const int sx = f.layout->ClampX(f.layout->scrollX), sy = f.layout->ClampY(f.layout->scrollY);
  ASSERT_EQ(s.jobs.Count(), 6);
  for (const CKLVRenderJob* job : s.jobs) {
    const RECT box = f.layout->TileBox(job);
    EXPECT_EQ(box.left, s.left - sx + job->x);
    EXPECT_EQ(box.top, s.top - sy + job->y);
    EXPECT_EQ(box.right - box.left, job->width);
    EXPECT_EQ(box.bottom - box.top, job->height);
  }
  // The old tile of 300 x 400 pixels covers the whole page box of 900 x 1200.
  const RECT old = f.layout->TileBox(s.oldJobs[0]);
  EXPECT_EQ(old.left, s.left - sx);
  EXPECT_EQ(old.top, s.top - sy);
  EXPECT_EQ(old.right, s.right - sx);
  EXPECT_EQ(old.bottom, s.bottom - sy);
  int elsewhere = 0;
  for (const void* stranger : {static_cast<const void*>(&elsewhere), static_cast<const void*>(nullptr)}) {
    const RECT none = f.layout->TileBox(stranger);
    EXPECT_TRUE(none.left >= none.right || none.top >= none.bottom);
  }
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
}

TEST(ViewerLayout, AZoomStepWithoutAChangeKeepsThePagesRendered) {
  // The control retires the jobs and trims, but relays out only when the zoom changes.
  LayoutFixture f({{"300", "400", kSquarePages}, {"300", "400", kSquarePages}, {"300", "400", kSquarePages}});
  ASSERT_TRUE(f.layout->StartRenderThread());
  g_tileSize = 512;
  TestCanvas canvas(400, 300);
  f.layout->Resize(400, 300);
  f.SetZoom(kOne);
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  f.layout->RetireAllJobs();
  f.layout->TrimJobs();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(f.Slot(i).jobs.Empty()) << i;
  // Scrolled down to the last page: it is rendered, not left blank.
  f.layout->scrollY = f.Slot(2).top;
  canvas.Fill(0x123456);
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  const int sy = f.layout->ClampY(f.layout->scrollY);
  EXPECT_EQ(canvas.At(f.Slot(2).left + 150, f.Slot(2).top - sy + 250), 0x000000u);
  EXPECT_EQ(canvas.At(f.Slot(2).left + 50, f.Slot(2).top - sy + 250), 0xFFFFFFu);
}

// A picture of the window waits only for the tiles it shows: a tile counts in the view from one
// pixel of overlap, and the near tiles around the view are left out.
TEST(ViewerLayout, QueuedTilesInTheViewLeaveOutTheNearOnes) {
  LayoutFixture f({{"300", "400", ""}, {"300", "400", ""}, {"300", "400", ""}}, 10);
  ASSERT_TRUE(f.layout->StartRenderThread());
  g_tileSize = 512;
  f.layout->Resize(300, 300);
  f.SetZoom(kOne);
  // Pages at y 5..405, 415..815 and 825..1225; every tile marked queued but never handed to the
  // thread, so none of them runs.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(f.Slot(i).jobs.Count(), 1);
    f.Slot(i).jobs[0]->state.store(CKLVRenderJob::kQueued);
  }
  const struct {
    int scrollY;
    int32_t inView;
  } cases[] = {
      {0, 1},    // page 0 alone
      {115, 1},  // the view's last row, 414, is the gap's last
      {116, 2},  // page 1's first row is the view's last
      {404, 2},  // page 0's last row is the view's first
      {405, 1},  // page 0 has left the view
      {600, 2},  // pages 1 and 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scrollY);
    f.layout->scrollY = c.scrollY;
    EXPECT_EQ(f.layout->QueuedJobsInView(), c.inView);
    EXPECT_EQ(f.layout->QueuedJobs(), 3);
  }
  f.layout->Clear();
}

// A control that renders ahead apart: a paint queues the tiles in the view, and those near it
// behind them where another processor runs the render thread (on one, the control queues them
// later). A tile near the view that is still waiting when tiles come into the view goes back to
// idle and is queued behind them. No thread runs here, so every queued job keeps waiting.
TEST(ViewerLayout, TilesNearTheViewWaitBehindThoseInIt) {
  for (int processors : {1, 2}) {
    SCOPED_TRACE(processors);
    const ThreadPin pin(processors);
    if (!pin.pinned()) continue;
    // Pages at y 5..405, 415..815 and 825..1225.
    LayoutFixture f({{"300", "400", ""}, {"300", "400", ""}, {"300", "400", ""}}, 10);
    f.layout->renderAheadLater = true;
    g_tileSize = 512;
    TestCanvas canvas(300, 300);
    ASSERT_TRUE(canvas.IsReady());
    f.layout->Resize(300, 300);
    f.SetZoom(kOne);
    auto job = [&f](int page) { return f.Slot(page).jobs[0]; };
    f.layout->Draw(canvas.context);
    EXPECT_TRUE(job(0)->IsWaiting());
    EXPECT_EQ(job(1)->state.load(), processors > 1 ? CKLVRenderJob::kQueued : CKLVRenderJob::kIdle);
    EXPECT_EQ(f.layout->nearLeft, processors == 1);
    if (processors == 1) f.layout->QueueNearTiles();  // the control's delay has passed
    ASSERT_GT(job(1)->queuedAt, job(0)->queuedAt);

    // Pages 1 and 2 in the view, page 0 near it: page 0's job, queued before page 2's, makes way.
    const CKLVRenderJob* before = job(0);
    const CKLVRenderJob* page1 = job(1);
    f.layout->scrollY = 600;
    f.layout->Draw(canvas.context);
    EXPECT_EQ(job(1), page1);
    EXPECT_TRUE(job(2)->IsWaiting());
    ASSERT_NE(job(0), before);
    if (processors > 1) {
      EXPECT_TRUE(job(0)->IsWaiting());
      EXPECT_GT(job(0)->queuedAt, job(2)->queuedAt);
    } else {
      EXPECT_EQ(job(0)->state.load(), CKLVRenderJob::kIdle);
      EXPECT_TRUE(f.layout->nearLeft);
    }
    // A paint of the same view changes nothing: what waits outside it is queued behind.
    const CKLVRenderJob* requeued = job(0);
    f.layout->Draw(canvas.context);
    EXPECT_EQ(job(0), requeued);
    f.layout->Clear();
  }
}

// A tile the thread has finished still counts until a paint has put it on screen, so that a host
// waiting for the view never takes a picture between the two.
TEST(ViewerLayout, ARenderedTileCountsUntilAPaintShowsIt) {
  LayoutFixture f({{"300", "400", kSquarePages}});
  ASSERT_TRUE(f.layout->StartRenderThread());
  g_tileSize = 512;
  TestCanvas canvas(400, 500);
  ASSERT_TRUE(canvas.IsReady());
  f.layout->Resize(400, 500);
  f.SetZoom(kOne);
  // The thread waits for the document while the first paint runs: the tile is painted white.
  EnterCriticalSection(&f.doc.Doc()->lock);
  f.layout->Draw(canvas.context);
  LeaveCriticalSection(&f.doc.Doc()->lock);
  ASSERT_TRUE(f.viewer.WaitForNotifications(1));
  ASSERT_EQ(f.Slot(0).jobs[0]->state.load(), CKLVRenderJob::kRendered);
  const int32_t squareX = f.Slot(0).left + 150, squareY = f.Slot(0).top + 250;
  EXPECT_EQ(canvas.At(squareX, squareY), 0xFFFFFFu) << "still the white of the first paint";
  EXPECT_EQ(f.layout->QueuedJobsInView(), 1);
  EXPECT_EQ(f.layout->QueuedJobs(), 1);
  f.layout->Draw(canvas.context);
  EXPECT_EQ(canvas.At(squareX, squareY), 0x000000u);
  EXPECT_EQ(f.layout->QueuedJobsInView(), 0);
  EXPECT_EQ(f.layout->QueuedJobs(), 0);
  f.layout->Clear();
}

TEST(ViewerLayout, PagesLeavingTheViewGiveBackTheirTiles) {
  LayoutFixture f(A4Pages(6));
  ASSERT_TRUE(f.layout->StartRenderThread());
  g_tileSize = 512;
  TestCanvas canvas(800, 600);
  f.layout->Resize(800, 600);
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  EXPECT_EQ(f.layout->visibleFirst, 0);
  EXPECT_GT(f.doc.HeldReferences(0), 0);
  // Far down: the first page is out of the view's neighbourhood.
  f.layout->scrollY = f.Slot(4).top;
  ASSERT_TRUE(PaintUntilRendered(*f.layout, f.viewer, canvas.context));
  EXPECT_GT(f.layout->visibleFirst, 0);
  for (const CKLVRenderJob* job : f.Slot(0).jobs) {
    EXPECT_EQ(job->state.load(), CKLVRenderJob::kIdle);
    EXPECT_EQ(job->bitmap.load(), nullptr);
  }
  f.layout->ring.StopThread();  // the thread has freed what it was handed
  EXPECT_EQ(f.doc.HeldReferences(0), 0);
  EXPECT_GT(f.doc.HeldReferences(4), 0);
}

}  // namespace
}  // namespace kltest
