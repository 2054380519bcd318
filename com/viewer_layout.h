// Viewer layouts: every page of a document placed in one document space of pixels at a zoom, the
// scroll position and view size, hit tests between view and page points, the range of pages near
// the view, and painting of tiles and gaps. CKLVLayoutContinous stacks the pages in one column;
// CKLVLayoutDual puts the first page alone and pairs the others in rows. Everything here runs on
// the window thread; only the ring and the jobs handed to it are shared with the render thread.
#pragma once

#include <cstdint>

#include "com/page_slot.h"
#include "com/render_ring.h"
#include "com/text_search.h"
#include "core/array.h"
#include "core/fixed.h"
#include "core/rect.h"
#include "platform/gdi.h"

class CPDFDoc;
class CPDFViewerCallback;

// What the control hands a layout to paint with.
struct CKLVDrawContext {
  // Constant alpha of the selection tint.
  static constexpr uint8_t kSelectionAlpha = 64;

  HBRUSH backgroundBrush = nullptr;  // everything outside pages
  HBRUSH whiteBrush = nullptr;       // tiles not yet rendered
  HDC grayOverlay = nullptr;         // 8 x 8 pixels: the tint of search hits
  HDC selectionOverlay = nullptr;    // 8 x 8 pixels: the tint of selected text
  HDC dc = nullptr;                  // the target

  // Tints the view rectangle with the selection colour; nothing when it is empty or lies wholly
  // above or left of the view.
  void BlendSelectionRect(int32_t left, int32_t top, int32_t right, int32_t bottom) const;
};

// A page point under a view point: page space (points, y up) and the page index, -1 for none.
struct CKLVHit {
  CKLFixed x = 0;
  CKLFixed y = 0;
  int32_t page = -1;
};

class CKLVLayout {
 public:
  CKLVLayout(CPDFDoc* document, int32_t pageGap, CPDFViewerCallback* viewer);
  CKLVLayout(const CKLVLayout&) = delete;
  CKLVLayout& operator=(const CKLVLayout&) = delete;
  virtual ~CKLVLayout();

  // Relays the document out at the requested zoom: above 0 clamped to [minimum, maximum], else
  // the default of resolution / 72 pixels per point. Nothing without a view size.
  virtual void SetZoom(const CKLFixed* requested) = 0;
  // The page under a view point; -1 without a view size or pages.
  virtual int32_t PageAtPoint(int32_t x, int32_t y) = 0;
  virtual void Draw(const CKLVDrawContext& context);

  // Starts the render thread that reports to the callback's window; false when it cannot.
  bool StartRenderThread();
  // One slot per page of the document; false when memory runs out.
  bool MakeSlots();

  CKLVHit HitTest(int32_t x, int32_t y);
  // View point (x, y) as a point of page `page`, also when it lies outside that page.
  CKLVHit PagePoint(int32_t page, int32_t x, int32_t y);
  // Scrolls so that the page point of `hit` lies at view point (x, y).
  void ScrollToPoint(int32_t x, int32_t y, const CKLVHit& hit);
  // A new view size keeps the page point at the view's centre.
  void Resize(int32_t width, int32_t height);
  void RetireAllJobs();
  void TrimJobs();
  void UpdateVisibleRange();
  // The tiles of page `page` (-1: of every page) that the box in page space meets are rendered
  // again at the next paint.
  void RenderAgain(int32_t page, const CKLRect& box);
  // Stops the search, releases every job, stops the render thread and forgets the document and
  // the geometry.
  void Clear();
  // Scrolls so that the first character of the search's current hit lies between the eighth lines
  // of the view where it can; nothing without a current hit.
  void ScrollToHit();
  // Paints the hits of the search's page when it is near the view, the current one inverted.
  void DrawSearchHits(const CKLVDrawContext& context);

  // The view box of the tile of `job` on a page of the visible range, as a paint puts it; empty
  // when none holds the job. `job` is only compared: it may be gone.
  RECT TileBox(const void* job) const;

  // Tiles sent to the render thread that no paint has shown since it ran them; after
  // QueueNearTiles, 0 means every tile near the view is on screen as rendered, or could not be
  // rendered. 0 without a render thread.
  int32_t QueuedJobs();
  // The same for the tiles that meet the view; the near ones around it are left out.
  int32_t QueuedJobsInView();
  // Queues the tiles near the view that a paint left idle (see renderAheadLater).
  void QueueNearTiles();
  // Tiles outside the view that wait for the render thread and were queued before `before` (in
  // the ring's count) go back to idle, a render under way stopped, so that what was queued since
  // comes first; true when any did. A paint makes them yield to the tiles that came into the view.
  bool YieldOutOfView(int64_t before);

  // Scroll positions limited to the document: max(0, min(v, document size - view size)).
  int32_t ClampX(int64_t v) const;
  int32_t ClampY(int64_t v) const;

  CPDFViewerCallback* callback = nullptr;
  CPDFDoc* doc = nullptr;
  CKLArray<CKLVPageSlot> slots;
  int32_t pageCount = 0;
  int32_t gap = 4;
  CKLFixed zoom = -CKLFixed::kOne;
  CKLFixed minZoom = 0x666666;
  CKLFixed maxZoom = 10 * CKLFixed::kOne;
  int32_t scrollX = 0, scrollY = 0;
  int32_t viewWidth = 0, viewHeight = 0;
  int32_t docWidth = 0, docHeight = 0;
  int32_t visibleFirst = -1, visibleEnd = -1;
  CKLVRenderRing ring;
  CKLVSearchJob search;
  // Set by a control that renders ahead only once the view is complete where one processor runs
  // both threads: a paint then queues the tiles meeting the view alone, and tells in nearLeft that
  // near ones were left for later. Where more can run them, it queues the near ones behind.
  bool renderAheadLater = false;
  bool nearLeft = false;

 protected:
  // The zoom a request selects.
  CKLFixed ChooseZoom(CKLFixed requested) const;
  // Paints the slots of the visible range.
  void DrawSlots(const CKLVDrawContext& context);
  // Fills the view rectangle (sx, sy already taken off) with the background when any of it
  // lies inside the view.
  void FillBackground(const CKLVDrawContext& context, int64_t x0, int64_t y0, int64_t x1, int64_t y1) const;
  // The view below the document's end.
  void FillBelowDocument(const CKLVDrawContext& context) const;
  // Queued tiles not yet run: all of them, or those meeting the view.
  int32_t CountQueued(bool inViewOnly);
  // Releases the previous jobs and hands over the busy current ones of slots [from, to).
  void ForgetSlots(int32_t from, int32_t to);
};

class CKLVLayoutContinous : public CKLVLayout {
 public:
  using CKLVLayout::CKLVLayout;

  void SetZoom(const CKLFixed* requested) override;
  int32_t PageAtPoint(int32_t x, int32_t y) override;
  void Draw(const CKLVDrawContext& context) override;
};

struct CKLVDualRow {
  int32_t x = 0;
  int32_t width = 0;
  int32_t top = 0;
  int32_t bottom = 0;  // exclusive
  CKLFixed scale = CKLFixed::kOne;
  int32_t leftPage = 0;
  int32_t rightPage = -1;  // -1 for a row of one page
};

class CKLVLayoutDual : public CKLVLayout {
 public:
  using CKLVLayout::CKLVLayout;
  ~CKLVLayoutDual() override;

  void SetZoom(const CKLFixed* requested) override { Relayout(requested); }
  int32_t PageAtPoint(int32_t x, int32_t y) override;
  void Draw(const CKLVDrawContext& context) override;

  void Relayout(const CKLFixed* requested);
  // The row at document y (bottom inclusive); -1 without rows.
  int32_t RowAtY(int32_t y) const;

  CKLArray<CKLVDualRow> rows;

 private:
  void FillRowGaps(const CKLVDrawContext& context, const CKLVDualRow& row) const;
};
