/*
 * Lays the pages of a document out in one scrolling area, as a single column or as rows of two,
 * and draws the part in view. MakeSlots gives each page a slot, a layout pass places the slots in
 * document pixels for one zoom, and drawing then finds the slots near the view and lets them paint
 * or queue their tiles through the shared job ring. Stored scroll offsets are clamped again where
 * they are read, since the zoom or the view may have changed since they were set. View positions
 * are mapped to pages through PageAtPoint, which each arrangement answers by a binary search of
 * its own geometry. Search state is read only after a running step has ended.
 */
#include "com/viewer_layout.h"

#include <algorithm>

#include "com/render_job.h"
#include "com/viewer_callback.h"
#include "core/pdf_doc.h"
#include "platform/kernel.h"
#include "platform/user.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// Gaps beyond this many pixels are taken as this many.
constexpr int32_t kMaxGap = 1 << 16;

// h x z / 100 for a size h in hundredths, kept within the range Mul works in.
CKLFixed ScaledHundredths(int32_t hundredths, CKLFixed z) {
  // A 32-bit size times a 64-bit zoom can pass 64 bits, so the product is formed in 128 bits
  // before the division. A height of 79200 (792 points) at 4/3 pixels per point gives 1056 pixels
  // in fixed point.
  const __int128 v = static_cast<__int128>(hundredths) * static_cast<int64_t>(z) / 100;
  constexpr int64_t kLimit = int64_t{1} << 60;
  return static_cast<int64_t>(std::clamp<__int128>(v, -kLimit, kLimit));
}

// Layout sums run in 64 bits and are cut to this range only when stored, so a very long document
// piles up at the limit instead of wrapping.
int32_t ClampDoc(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kKLVMaxDocPixels, kKLVMaxDocPixels)); }

// The tile side for a screen whose smaller side is `side` pixels.
int32_t TileSizeFor(int32_t side) {
  // The steps are inclusive: a 1920 x 1080 screen has the smaller side 1080 and gets tiles of
  // 1024.
  if (side <= 1024) return 512;
  if (side <= 2048) return 1024;
  return 2048;
}

}  // namespace

CKLVLayout::CKLVLayout(CPDFDoc* document, int32_t pageGap, CPDFViewerCallback* viewer)
    : callback(viewer), doc(document), gap(std::clamp(pageGap, -kMaxGap, kMaxGap)) {
  pageCount = doc ? doc->GetPageCount() : 0;
  search.done = KLVNewEvent();
  // The tile size is shared by all layouts and chosen by the first one made; later layouts keep
  // it.
  if (g_tileSize <= 0)
    g_tileSize = TileSizeFor(std::min(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
}

// Clear ends the search step and the render thread before the ring is destroyed. The done event is
// closed last, because Reset may wait on it.
CKLVLayout::~CKLVLayout() {
  Clear();
  ring.Destroy();
  search.Reset();
  if (search.done) KLVCloseHandleRetried(search.done);
  search.done = nullptr;
}

// The window is read from the callback at this moment, so it has to be set before the thread
// starts for the thread to have a window to report to.
bool CKLVLayout::StartRenderThread() { return ring.StartThread(callback ? callback->window : nullptr); }

bool CKLVLayout::MakeSlots() {
  // Without memory for the slots the layout carries on as one with no pages, so the bounds checks
  // against pageCount refuse every index.
  if (!slots.Resize(pageCount)) {
    pageCount = 0;
    return false;
  }
  // One walk of the page tree measures every page; each slot then reads its size from the cache.
  int32_t maxWidth = 0, maxHeight = 0;
  if (pageCount > 0) doc->GetMaxPageSize(&maxWidth, &maxHeight);
  for (int32_t i = 0; i < pageCount; ++i) slots[i] = CKLVPageSlot(doc, i);
  return true;
}

int32_t CKLVLayout::ClampX(int64_t v) const {
  // The lower bound is applied last: a document narrower than the view makes the upper bound
  // negative, and the result must then be 0. With a width of 1000 and a view of 800 the range is 0
  // to 200.
  return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(v, int64_t{docWidth} - viewWidth)));
}

int32_t CKLVLayout::ClampY(int64_t v) const {
  return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(v, int64_t{docHeight} - viewHeight)));
}

// Zero or a negative request stands for the default zoom, which is not held to minZoom and
// maxZoom. At 96 dots per inch it is 96 / 72, or 1.333 pixels per point.
CKLFixed CKLVLayout::ChooseZoom(CKLFixed requested) const {
  if (requested > 0) return std::clamp<int64_t>(requested, minZoom, maxZoom);
  const int64_t resolution = callback ? callback->resolution : 96;
  return resolution * kOne / 72;
}

CKLVHit CKLVLayout::HitTest(int32_t x, int32_t y) {
  return PagePoint(PageAtPoint(x, y), x, y);
}

// Turns a view position into page points measured from the page's bottom-left corner, so y is
// flipped. At 2 pixels per point, a position 100 pixels right of the left edge and 50 above the
// bottom edge gives (50, 25). The point may lie outside the page when the position is in a gap.
CKLVHit CKLVLayout::PagePoint(int32_t page, int32_t x, int32_t y) {
  if (page < 0 || page >= pageCount || page >= slots.Count()) return CKLVHit{};
  const CKLVPageSlot& slot = slots[page];
  const int64_t dx = int64_t{ClampX(scrollX)} + x - slot.PageLeft();
  const int64_t dy = int64_t{slot.PageBottom()} - ClampY(scrollY) - y;
  return CKLVHit{CKLFixed::Div(KLWrapShl(dx, 26), slot.zoom), CKLFixed::Div(KLWrapShl(dy, 26), slot.zoom), page};
}

// The inverse of PagePoint: picks the scroll offsets that bring the page point `hit` under view
// position (x, y). Clamping can leave it elsewhere near the document's edges.
void CKLVLayout::ScrollToPoint(int32_t x, int32_t y, const CKLVHit& hit) {
  if (hit.page < 0 || hit.page >= slots.Count()) return;
  const CKLVPageSlot& slot = slots[hit.page];
  scrollX = ClampX(int64_t{slot.PageLeft()} + KLVPix(CKLFixed::Mul(hit.x, slot.zoom)) - x);
  scrollY = ClampY(int64_t{slot.PageBottom()} - KLVPix(CKLFixed::Mul(hit.y, slot.zoom)) - y);
}

void CKLVLayout::RenderAgain(int32_t page, const CKLRect& box) {
  // Anti-aliased edges and strokes reach a little past the box.
  constexpr int64_t kMargin = 2;
  for (CKLVPageSlot& slot : slots) {
    // A slot with no positive zoom has not been placed yet, so its box cannot be turned into
    // pixels.
    if ((page >= 0 && slot.pageIndex != page) || slot.zoom <= 0) continue;
    // With a negative page every placed slot has its busy jobs replaced, and the box is not looked
    // at.
    if (page < 0) {
      slot.ReplaceBusyJobs(&ring);
      continue;
    }
    // Slot rows count down from the page's top while the box counts up from its bottom, so y1
    // gives the upper edge. On a page 792 pixels high at zoom 1, y from 100 to 200 covers rows 590
    // to 694, margin included.
    const int64_t h = int64_t{slot.bottom} - slot.top;
    slot.RenderAgain(&ring, int64_t{KLVPix(CKLFixed::Mul(box.x0, slot.zoom))} - kMargin,
                     h - KLVPix(CKLFixed::Mul(box.y1, slot.zoom)) - kMargin,
                     int64_t{KLVPix(CKLFixed::Mul(box.x1, slot.zoom))} + kMargin,
                     h - KLVPix(CKLFixed::Mul(box.y0, slot.zoom)) + kMargin);
  }
}

void CKLVLayout::Resize(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || (width == viewWidth && height == viewHeight)) return;
  // The point at the middle of the view has to be taken before the size changes, since the hit
  // test depends on the old size and layout. Scrolling back to it afterwards keeps the same spot
  // of the page in the middle.
  const CKLVHit anchor = HitTest(viewWidth / 2, viewHeight / 2);
  viewWidth = width;
  viewHeight = height;
  const CKLFixed current = zoom;
  SetZoom(&current);
  ScrollToPoint(width / 2, height / 2, anchor);
}

// Covers every slot, not just the visible ones, but does nothing while no visible range has been
// set. TrimJobs later gives new tiles to placed slots left without jobs.
void CKLVLayout::RetireAllJobs() {
  if (visibleFirst < 0 || visibleEnd < 0) return;
  for (CKLVPageSlot& slot : slots) slot.RetireJobs(&ring);
}

// The range is half-open and cut to the slots there are; from >= to is an empty range, which
// UpdateVisibleRange relies on.
void CKLVLayout::ForgetSlots(int32_t from, int32_t to) {
  const int32_t end = std::min<int32_t>(to, static_cast<int32_t>(slots.Count()));
  for (int32_t i = std::max(from, 0); i < end; ++i) {
    slots[i].FreeOldJobs(&ring);
    slots[i].ReplaceBusyJobs(&ring);
  }
}

void CKLVLayout::TrimJobs() {
  for (int32_t i = 0; i < slots.Count(); ++i) {
    CKLVPageSlot& slot = slots[i];
    // Only pages outside the visible range lose their old jobs; those in it keep them.
    if (i < visibleFirst || i >= visibleEnd) slot.FreeOldJobs(&ring);
    slot.ReplaceBusyJobs(&ring);
    // Jobs retired without a relayout (the zoom asked for was the zoom in use) come back as new
    // tiles of the same box; else the page would never be rendered again.
    if (slot.jobs.Empty() && slot.zoom > 0) slot.MakeTiles();
  }
}

void CKLVLayout::UpdateVisibleRange() {
  const int32_t t = g_tileSize;
  // Probing one tile beyond both corners of the view counts pages just outside it as visible, so
  // their tiles can be rendered ahead of a scroll.
  const int32_t first = PageAtPoint(-t, -t);
  const int32_t last = PageAtPoint(viewWidth + t, viewHeight + t);
  if (first < 0 || last < 0) {
    ForgetSlots(visibleFirst, visibleEnd);
    visibleFirst = first;
    visibleEnd = last;
    return;
  }
  const int32_t lo = std::min(first, last), hi = std::max(first, last) + 1;
  // Only pages that left the range are forgotten: the part of the old range before the new one,
  // then the part after it. Going from 2 .. 6 to 4 .. 8 (ends excluded), the first call forgets
  // pages 2 and 3 and the second gets an empty range.
  ForgetSlots(visibleFirst, std::min(visibleEnd, lo));
  ForgetSlots(std::max(visibleFirst, hi), visibleEnd);
  visibleFirst = lo;
  visibleEnd = hi;
}

// Has to bear being called twice: the two-column destructor calls it, and the base destructor
// calls it again. The slots hand their jobs to the ring before the thread stops, and are destroyed
// only after it has ended.
void CKLVLayout::Clear() {
  // A step still searching the document stops before its next page instead of holding up the stop.
  search.Reset();
  for (CKLVPageSlot& slot : slots) {
    slot.FreeOldJobs(&ring);
    slot.FreeTiles(&ring);
  }
  // The thread frees what it was handed before it ends.
  ring.StopThread();
  slots.Clear();
  pageCount = 0;
  doc = nullptr;
  zoom = -kOne;
  // With a view size of 0 the layout passes return early and PageAtPoint answers -1, until Resize
  // sets a size again.
  docWidth = docHeight = viewWidth = viewHeight = 0;
  visibleFirst = visibleEnd = -1;
}

void CKLVLayout::ScrollToHit() {
  // The state is read only once no step runs.
  search.WaitIdle();
  const CKLVSearchJob& s = search;
  const int32_t page = s.pageIndex;
  if (page < 0 || page >= pageCount || page >= slots.Count() || !s.textPage) return;
  // The index is checked against the stored count and the actual list, because the count can
  // outlive the text page it was taken from.
  if (s.hitIndex < 0 || s.hitIndex >= s.hitCount || s.hitIndex >= s.textPage->HitCount()) return;
  // Only the first record of the hit is brought into view; a hit that runs over several lines may
  // continue outside it.
  const int32_t first = s.textPage->hits[s.hitIndex].first;
  if (first < 0 || first >= s.textPage->text.Count()) return;
  const CPDFTextChar& record = s.textPage->text.records[first];
  if (KLVPoints(record.x1) <= KLVPoints(record.x0) || KLVPoints(record.y1) <= KLVPoints(record.y0)) return;
  const CKLVPageSlot& slot = slots[page];
  const int64_t pl = slot.PageLeft(), pb = slot.PageBottom();
  const int64_t left = pl + KLVPointPixels(record.x0, slot.zoom), right = pl + KLVPointPixels(record.x1, slot.zoom);
  const int64_t bottom = pb - KLVPointPixels(record.y0, slot.zoom), top = pb - KLVPointPixels(record.y1, slot.zoom);
  const int64_t vw = viewWidth, vh = viewHeight;
  // Keeps the scroll position if the character already lies between the first and the last eighth
  // of the view, else moves just far enough. In a view 800 wide scrolled to 0, a character from
  // 900 to 920 gives min(800, 0) = 0, then 920 - 700 = 220, which puts its right edge at 700.
  int64_t sx = std::min<int64_t>(left - vw / 8, ClampX(scrollX));
  if (sx < right - 7 * vw / 8) sx = right - 7 * vw / 8;
  // The top edge against the upper eighth line and the bottom edge against the lower one, as
  // across: the character stays whole in view also when it is taller than an eighth of the view.
  int64_t sy = std::min<int64_t>(top - vh / 8, ClampY(scrollY));
  sy = std::max<int64_t>(sy, bottom - 7 * vh / 8);
  scrollX = ClampX(sx);
  scrollY = ClampY(sy);
}

void CKLVLayout::DrawSearchHits(const CKLVDrawContext& context) {
  // Waiting comes first: even the page index belongs to a running step.
  search.WaitIdle();
  const CKLVSearchJob& s = search;
  const int32_t page = s.pageIndex;
  // Hits are drawn only on a page in the visible range, which DrawSlots updates, so the pages are
  // to be drawn first.
  if (page < std::max(visibleFirst, 0) || page >= visibleEnd || page >= slots.Count()) return;
  if (s.pattern[0] == 0 || !s.textPage || s.hitIndex < 0 || s.hitIndex >= s.hitCount) return;
  const int32_t sx = ClampX(scrollX), sy = ClampY(scrollY);
  for (int32_t k = 0; k < s.textPage->HitCount(); ++k) {
    if (k == s.hitIndex) {
      s.DrawCurrentHit(context, slots[page], k, sx, sy);
    } else {
      s.DrawHit(context, slots[page], k, sx, sy);
    }
  }
}

void CKLVLayout::Draw(const CKLVDrawContext& context) { DrawSlots(context); }

int32_t CKLVLayout::CountQueued(bool inViewOnly) {
  // Without a render thread nothing queued will ever run.
  if (!ring.IsRunning()) return 0;
  const int64_t sx = ClampX(scrollX), sy = ClampY(scrollY);
  int32_t queued = 0;
  for (const CKLVPageSlot& slot : slots) {
    for (const CKLVRenderJob* job : slot.jobs) {
      // A job sent to the thread counts until a paint has shown what it came to.
      if (!job || job->shown) continue;
      // The state is atomic because the render thread changes it while this thread counts. Jobs in
      // any state other than these two are not waited for.
      const int32_t state = job->state.load();
      if (state != CKLVRenderJob::kQueued && state != CKLVRenderJob::kRendered) continue;
      // Tile positions are relative to their slot, so the slot's corner and the scroll offsets
      // turn them into view coordinates. A tile that merely touches the view's edge does not count
      // as in view.
      const int64_t x0 = int64_t{slot.left} - sx + job->x, y0 = int64_t{slot.top} - sy + job->y;
      queued += !inViewOnly || (x0 < viewWidth && x0 + job->width > 0 && y0 < viewHeight && y0 + job->height > 0);
    }
  }
  return queued;
}

int32_t CKLVLayout::QueuedJobs() { return CountQueued(false); }

int32_t CKLVLayout::QueuedJobsInView() { return CountQueued(true); }

void CKLVDrawContext::BlendSelectionRect(int32_t left, int32_t top, int32_t right,
                                         int32_t bottom) const {
  if (right <= 0 || bottom <= 0 || left >= right || top >= bottom) return;
  // The tint is one colour, so a box cut at the view's edge blends the same; the cut keeps the
  // sizes within int.
  left = std::max(left, 0);
  top = std::max(top, 0);
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, kSelectionAlpha, 0};
  // The 8 x 8 overlay is stretched over the box. The blend uses the constant alpha alone, as the
  // alpha format is 0.
  AlphaBlend(dc, left, top, right - left, bottom - top, selectionOverlay, 0, 0, 8, 8, blend);
}

void CKLVLayout::DrawSlots(const CKLVDrawContext& context) {
  if (!doc) return;
  // The range must be current before the loop, since the slots to draw are taken from it.
  UpdateVisibleRange();
  const int32_t sx = ClampX(scrollX), sy = ClampY(scrollY);
  const int32_t end = std::min<int32_t>(visibleEnd, static_cast<int32_t>(slots.Count()));
  // Collected afresh by each paint: set when a slot reports tiles near the view still to be
  // queued, or when queued ones were taken back below. With a single processor it stays set after
  // the paint.
  nearLeft = false;
  int64_t latestInView = 0;
  for (int32_t i = std::max(visibleFirst, 0); i < end; ++i) {
    if (slots[i].Draw(context, &ring, sx, sy, viewWidth, viewHeight, !renderAheadLater)) nearLeft = true;
    latestInView = std::max(latestInView, slots[i].LastWaitingInView(sx, sy, viewWidth, viewHeight));
  }
  // Tiles rendered ahead of an earlier view never hold up those that came into this one.
  if (latestInView > 0 && YieldOutOfView(latestInView)) nearLeft = true;
  // Where another processor runs the render thread, it goes on with the tiles near the view,
  // queued behind those in it, while this thread paints and the host moves on, instead of
  // waiting idle until the next view's tiles are handed over.
  if (nearLeft && KLProcessorCount() > 1) QueueNearTiles();
}

// Asks the visible slots to take back out-of-view jobs, measured against `before`, and tells
// whether any did. DrawSlots then marks near tiles as left, so that they are queued again behind
// those in view.
bool CKLVLayout::YieldOutOfView(int64_t before) {
  if (!doc) return false;
  const int32_t sx = ClampX(scrollX), sy = ClampY(scrollY);
  const int32_t end = std::min<int32_t>(visibleEnd, static_cast<int32_t>(slots.Count()));
  bool yielded = false;
  for (int32_t i = std::max(visibleFirst, 0); i < end; ++i) {
    if (slots[i].YieldOutOfView(&ring, sx, sy, viewWidth, viewHeight, before)) yielded = true;
  }
  return yielded;
}

// The job serves only as a key handed to the slots and is not dereferenced here. The box stays
// empty when no visible slot knows it.
RECT CKLVLayout::TileBox(const void* job) const {
  RECT box{0, 0, 0, 0};
  if (!doc || !job) return box;
  const int32_t sx = ClampX(scrollX), sy = ClampY(scrollY);
  const int32_t end = std::min<int32_t>(visibleEnd, static_cast<int32_t>(slots.Count()));
  for (int32_t i = std::max(visibleFirst, 0); i < end; ++i) {
    if (slots[i].TileBox(job, sx, sy, &box)) break;
  }
  return box;
}

void CKLVLayout::QueueNearTiles() {
  // Cleared before the slots queue their tiles, so the next paint decides anew whether any are
  // left.
  nearLeft = false;
  if (!doc) return;
  const int32_t sx = ClampX(scrollX), sy = ClampY(scrollY);
  const int32_t end = std::min<int32_t>(visibleEnd, static_cast<int32_t>(slots.Count()));
  for (int32_t i = std::max(visibleFirst, 0); i < end; ++i) slots[i].QueueNear(&ring, sx, sy, viewWidth, viewHeight);
}

// Cuts the box to the view and skips it when nothing remains, so callers can pass strips that are
// off screen, empty or inverted.
void CKLVLayout::FillBackground(const CKLVDrawContext& context, int64_t x0, int64_t y0, int64_t x1,
                                int64_t y1) const {
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, viewWidth);
  y1 = std::min<int64_t>(y1, viewHeight);
  if (x1 <= x0 || y1 <= y0) return;
  const RECT box{static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x1), static_cast<LONG>(y1)};
  FillRect(context.dc, &box, context.backgroundBrush);
}

void CKLVLayout::FillBelowDocument(const CKLVDrawContext& context) const {
  const int32_t sy = ClampY(scrollY);
  // ClampY keeps the offset at most docHeight - viewHeight, so this holds only for a document
  // shorter than the view.
  if (int64_t{docHeight} - sy < viewHeight) FillBackground(context, 0, int64_t{docHeight} - sy, viewWidth, viewHeight);
}

// ---- One column ----

void CKLVLayoutContinous::SetZoom(const CKLFixed* requested) {
  if (viewWidth < 1 || viewHeight < 1) return;
  const CKLFixed z = ChooseZoom(*requested);
  zoom = z;
  int32_t maxWidth = 0;
  for (const CKLVPageSlot& slot : slots) maxWidth = std::max(maxWidth, slot.width100);
  // At least as wide as the view, so that centring a page in the document also centres it in the
  // view.
  docWidth = std::max(ClampDoc(int64_t{KLVPix(CKLFixed::Mul(KLVPoints(maxWidth), z))} + gap), viewWidth);
  // Half a gap lies above the first page and about half below the last. Two pages of 1000 pixels
  // with a gap of 10 start at 5 and 1015, and the document is 2020 high.
  int64_t y = gap >> 1;
  for (CKLVPageSlot& slot : slots) {
    const int32_t x = ClampDoc((int64_t{docWidth} - KLVPix(CKLFixed::Mul(KLVPoints(slot.width100), z))) >> 1);
    // Tiles belong to one zoom and are freed before the slot takes the new one. A relayout at the
    // same zoom, as after a resize, does not free them here.
    if (slot.zoom != z) slot.FreeTiles(&ring);
    slot.Place(x, ClampDoc(y), z);
    y += int64_t{KLVPagePixels(slot.height100, z)} + gap;
  }
  docHeight = ClampDoc(y - (gap >> 1));
}

int32_t CKLVLayoutContinous::PageAtPoint(int32_t, int32_t y) {
  if (viewWidth <= 0 || viewHeight <= 0 || slots.Empty()) return -1;
  const int64_t at = int64_t{y} + ClampY(scrollY);
  const int32_t last = static_cast<int32_t>(slots.Count()) - 1;
  if (at < 0) return 0;
  if (at > docHeight) return last;
  // Each page answers for half the gap on either side. With an odd gap one row belongs to neither
  // page: for a gap of 5 below a bottom of 100, the upper page ends at 101 and the next begins at
  // 103. The search then ends with hi on the upper page.
  const int32_t half = gap >> 1;
  int32_t lo = 0, hi = last;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const CKLVPageSlot& slot = slots[mid];
    if (at < int64_t{slot.top} - half) {
      hi = mid - 1;
    } else if (at < int64_t{slot.bottom} + half) {
      return mid;
    } else {
      lo = mid + 1;
    }
  }
  return std::max(hi, 0);
}

void CKLVLayoutContinous::Draw(const CKLVDrawContext& context) {
  if (!doc) return;
  DrawSlots(context);
  // Half the gap is rounded up, so the strips of two neighbouring pages meet when the gap is odd:
  // 3 + 3 cover a gap of 5.
  const int64_t sx = ClampX(scrollX), sy = ClampY(scrollY), vw = viewWidth, b = (gap + 1) / 2;
  const int32_t end = std::min<int32_t>(visibleEnd, static_cast<int32_t>(slots.Count()));
  for (int32_t i = std::max(visibleFirst, 0); i < end; ++i) {
    const CKLVPageSlot& s = slots[i];
    FillBackground(context, 0, s.top - sy - b, vw, s.top - sy);
    FillBackground(context, 0, s.bottom - sy, vw, s.bottom - sy + b);
    FillBackground(context, 0, s.top - sy, s.left - sx, s.bottom - sy);
    FillBackground(context, s.right - sx, s.top - sy, vw, s.bottom - sy);
  }
  FillBelowDocument(context);
}

// ---- Two columns ----

CKLVLayoutDual::~CKLVLayoutDual() {
  // Stops the render thread and empties the slots while the rows still exist, before the base
  // destructor runs.
  Clear();
  rows.Clear();
}

void CKLVLayoutDual::Relayout(const CKLFixed* requested) {
  if (viewWidth < 1 || viewHeight < 1) return;
  // The first page alone, then pairs; a last page without a partner alone.
  const auto pages = static_cast<int32_t>(slots.Count());
  // Five pages make the rows 0, 1-2 and 3-4; four pages make 0, 1-2 and 3, whose rightPage is -1.
  const int32_t rowCount = pages > 0 ? 1 + pages / 2 : 0;
  if (rows.Count() != rowCount && !rows.Resize(rowCount)) {
    // With no rows PageAtPoint and RowAtY answer -1, so nothing indexes a row that was not filled
    // in.
    rows.Clear();
    return;
  }
  for (int32_t r = 0; r < rowCount; ++r) {
    rows[r].leftPage = r == 0 ? 0 : 2 * r - 1;
    rows[r].rightPage = r > 0 && 2 * r < pages ? 2 * r : -1;
  }
  const CKLFixed z = ChooseZoom(*requested);
  zoom = z;
  // The gap is taken as points here and so grows with the zoom, while the single column adds it as
  // pixels.
  const CKLFixed gapPoints = KLWrapShl(gap, 26);
  // Row widths and heights in points.
  auto rowWidth = [this](const CKLVDualRow& row) {
    CKLFixed w = KLVPoints(slots[row.leftPage].width100);
    if (row.rightPage >= 0) w += KLVPoints(slots[row.rightPage].width100);
    return w;
  };
  auto rowHeight = [this](const CKLVDualRow& row) {
    const int32_t h = slots[row.leftPage].height100;
    return KLVPoints(row.rightPage >= 0 ? std::max(h, slots[row.rightPage].height100) : h);
  };
  CKLFixed widest = 0;
  for (const CKLVDualRow& row : rows) widest = std::max<int64_t>(widest, rowWidth(row));
  docWidth = KLVPix(CKLFixed::Mul(widest + gapPoints, z));
  int64_t height = 0;
  for (CKLVDualRow& row : rows) {
    // The taller page of a pair sets the band's height, and the gap is part of the band.
    const CKLFixed band = CKLFixed::Mul(rowHeight(row) + gapPoints, z);
    row.x = 0;
    row.width = docWidth;
    row.top = ClampDoc(height);
    row.bottom = ClampDoc(int64_t{row.top} + KLVPix(band));
    row.scale = kOne;
    // Each page centred vertically in its band; the pair centred horizontally.
    auto pageTop = [&](int32_t page) {
      // Half of what the page leaves free in the band goes above it: a page of 800 pixels in a
      // band of 1000 starts 100 below the band's top.
      const CKLFixed spare = (band - ScaledHundredths(slots[page].height100, z)) / 2;
      return ClampDoc(int64_t{row.top} + KLVPix(spare));
    };
    CKLVPageSlot& leftSlot = slots[row.leftPage];
    const int32_t left = ClampDoc((int64_t{docWidth} - KLVPix(CKLFixed::Mul(rowWidth(row), z))) / 2);
    if (leftSlot.zoom != z) leftSlot.FreeTiles(&ring);
    leftSlot.Place(left, pageTop(row.leftPage), z);
    if (row.rightPage >= 0) {
      CKLVPageSlot& rightSlot = slots[row.rightPage];
      if (rightSlot.zoom != z) rightSlot.FreeTiles(&ring);
      // The right page starts where the left one ends, with no gap between, so the left slot must
      // be placed first.
      rightSlot.Place(leftSlot.right, pageTop(row.rightPage), z);
    }
    // The next band starts at the rounded bottom of this one, so rounding leaves no hole between
    // rows for the search in PageAtPoint to fall into.
    height = row.bottom;
  }
  docHeight = ClampDoc(height);
}

int32_t CKLVLayoutDual::PageAtPoint(int32_t x, int32_t y) {
  if (viewWidth <= 0 || viewHeight <= 0 || rows.Empty() || slots.Empty()) return -1;
  const int64_t atX = int64_t{x} + ClampX(scrollX), atY = int64_t{y} + ClampY(scrollY);
  int32_t lo = 0, hi = static_cast<int32_t>(rows.Count()) - 1, found = -1;
  while (lo <= hi && found < 0) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (atY < rows[mid].top) {
      hi = mid - 1;
    } else if (atY < rows[mid].bottom) {
      found = mid;
    } else {
      lo = mid + 1;
    }
  }
  // Above the first row hi has run to -1 and row 0 is taken; below the last row hi is still the
  // last one.
  const CKLVDualRow& row = rows[found >= 0 ? found : std::max(hi, 0)];
  // Everything left of the left page's right edge counts as the left page, the margin included; a
  // row with one page answers with it at any x.
  if (atX < slots[row.leftPage].right || row.rightPage < 0) return row.leftPage;
  return row.rightPage;
}

// Takes y in document pixels, unlike PageAtPoint, which takes view positions. The bottom edge
// counts as inside, so on an edge shared by two rows the answer is whichever the search meets
// first.
int32_t CKLVLayoutDual::RowAtY(int32_t y) const {
  if (slots.Empty() || pageCount <= 0 || rows.Empty()) return -1;
  int32_t lo = 0, hi = static_cast<int32_t>(rows.Count()) - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (y < rows[mid].top) {
      hi = mid - 1;
    } else if (y <= rows[mid].bottom) {
      return mid;
    } else {
      lo = mid + 1;
    }
  }
  // Reached only when y is above the first row or below the last, so the nearest row is the
  // answer.
  return y < rows[0].top ? 0 : static_cast<int32_t>(rows.Count()) - 1;
}

void CKLVLayoutDual::FillRowGaps(const CKLVDrawContext& context, const CKLVDualRow& row) const {
  const int64_t sx = ClampX(scrollX), sy = ClampY(scrollY), b = (gap + 1) / 2;
  const int64_t bandTop = row.top - sy - b, bandBottom = row.bottom - sy + b;
  const CKLVPageSlot& l = slots[row.leftPage];
  FillBackground(context, 0, bandTop, l.left - sx, bandBottom);
  int64_t rightEdge = l.right;
  // The pages of a pair may differ in height, so each gets its own strips above and below. The
  // last page visited leaves its right edge for the strip that runs to the view's side.
  for (int32_t page : {row.leftPage, row.rightPage}) {
    if (page < 0) continue;
    const CKLVPageSlot& s = slots[page];
    FillBackground(context, s.left - sx, bandTop, s.right - sx, s.top - sy);
    FillBackground(context, s.left - sx, s.bottom - sy, s.right - sx, bandBottom);
    rightEdge = s.right;
  }
  FillBackground(context, rightEdge - sx, bandTop, viewWidth, bandBottom);
}

void CKLVLayoutDual::Draw(const CKLVDrawContext& context) {
  if (!doc) return;
  DrawSlots(context);
  const int32_t sy = ClampY(scrollY);
  const int32_t first = RowAtY(sy), last = RowAtY(sy + viewHeight);
  // A first of -1 means there are no rows. The last row is included, as it may be only partly in
  // view.
  for (int32_t r = std::max(first, 0); first >= 0 && r <= last; ++r) FillRowGaps(context, rows[r]);
  FillBelowDocument(context);
}
