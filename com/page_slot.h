// CKLVPageSlot: one page of a viewer layout: its box in document space at the layout's zoom and
// its tile jobs, the current ones and those of an earlier zoom, which stay on screen stretched
// until the new tiles are rendered. Only the window thread uses a slot.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/fixed.h"
#include "platform/gdi.h"

class CKLVRenderJob;
class CKLVRenderRing;
class CPDFDoc;
struct CKLVDrawContext;

// The side of a tile in pixels, set once per process by the first layout (0 before).
extern int32_t g_tileSize;

class CKLVPageSlot {
 public:
  using JobList = CKLArray<CKLVRenderJob*>;

  CKLVPageSlot() = default;
  // Measures the page (under the document lock, as every size the document gives).
  CKLVPageSlot(CPDFDoc* document, int32_t index);

  // Puts the page's box at (left, top) with its pixel size at zoom z, and cuts it into tiles when
  // it has no current jobs.
  void Place(int32_t left, int32_t top, CKLFixed z);
  // Jobs for the box: one when it is smaller than two tiles both ways, else tiles of g_tileSize
  // row by row. A job that cannot be made leaves an empty entry.
  void MakeTiles();
  // Paints the slot's tiles into the view at scroll (sx, sy), view size (vw, vh); queues the jobs
  // without a bitmap that meet the view, and the near ones around it too unless `queueNear` is
  // false; cancels those that left the view's neighbourhood. True when a near job was left idle.
  bool Draw(const CKLVDrawContext& context, CKLVRenderRing* ring, int32_t sx, int32_t sy, int32_t vw, int32_t vh,
            bool queueNear = true);
  // Queues the idle jobs without a bitmap near the view, as a paint does.
  void QueueNear(CKLVRenderRing* ring, int32_t sx, int32_t sy, int32_t vw, int32_t vh);
  // The latest `queuedAt` of the waiting jobs whose tile meets the view; 0 for none.
  int64_t LastWaitingInView(int32_t sx, int32_t sy, int32_t vw, int32_t vh) const;
  // Every waiting job outside the view queued before `before` goes back to idle (a render under
  // way stops), so that the thread comes sooner to the tiles in the view; true when any did.
  bool YieldOutOfView(CKLVRenderRing* ring, int32_t sx, int32_t sy, int32_t vw, int32_t vh, int64_t before);
  void FreeTiles(CKLVRenderRing* ring);    // releases the current jobs
  void FreeOldJobs(CKLVRenderRing* ring);  // releases the previous jobs
  // The current jobs become the previous ones, unless previous ones are still shown.
  void RetireJobs(CKLVRenderRing* ring);
  // Every busy current job is handed to the render thread and replaced by an idle copy.
  void ReplaceBusyJobs(CKLVRenderRing* ring);
  // The same for the current jobs whose tile meets the box [x0, x1) x [y0, y1) (the page's
  // pixels from its top-left corner): the next paint renders them again.
  void RenderAgain(CKLVRenderRing* ring, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

  // Where a paint at scroll (sx, sy) puts the tile of `job`, in view pixels: its own box for a
  // current job, the stretched one for a previous job. False when the slot holds no such job;
  // `job` is only compared, so it may be gone.
  bool TileBox(const void* job, int32_t sx, int32_t sy, RECT* box) const;

  // The page's box edges as the layouts compute them from the slot.
  int32_t PageLeft() const { return static_cast<int32_t>((int64_t{left} + right - pixelWidth) >> 1); }
  int32_t PageBottom() const { return static_cast<int32_t>((int64_t{top} + bottom + pixelHeight) >> 1); }

  // Cancels every job of the list, frees idle ones at once, and empties it.
  static void ReleaseList(CKLVRenderRing* ring, JobList& list);

  CPDFDoc* doc = nullptr;
  int32_t pageIndex = 0;
  // The page's size in hundredths of a point, as measured when the slot was made: the window
  // thread lays out and jumps from these, never waiting for the document lock that a render
  // holds for its whole run.
  int32_t width100 = 0, height100 = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // document space
  int32_t pixelWidth = 0, pixelHeight = 0;
  CKLFixed zoom = -CKLFixed::kOne;  // of the jobs; -1.0 none
  JobList jobs;
  JobList oldJobs;

 private:
  void DrawOldJobs(const CKLVDrawContext& context, int32_t dx, int32_t dy, int32_t vw, int32_t vh) const;
  // The combined size of the previous tiles: the far edges of the bottom-right one; false
  // without any.
  bool OldTilesSize(int64_t* ow, int64_t* oh) const;
  // The box a previous job is stretched into, its page's top-left corner at view (dx, dy).
  RECT OldTileBox(const CKLVRenderJob& job, int32_t dx, int32_t dy, int64_t ow, int64_t oh) const;
  // Draws, queues or cancels current job i; false when it is near the view without a bitmap and
  // before its page has loaded (from then on it is white until its bitmap comes).
  // A near job outside the view stays idle when `queueNear` is false, which sets `nearLeft`.
  bool DrawJob(const CKLVDrawContext& context, CKLVRenderRing* ring, int64_t i, int32_t dx, int32_t dy,
               int32_t vw, int32_t vh, bool queueNear, bool* nearLeft);
};

// Bounds of the geometry: a page side (a 200-inch page at the largest zoom fits) and any
// coordinate of document space, so that no file makes the int geometry overflow.
inline constexpr int32_t kKLVMaxPagePixels = 1 << 18;
inline constexpr int32_t kKLVMaxDocPixels = 1 << 30;

// A page size in hundredths of a point at zoom z, in pixels: (s z / 100 + 2^25) >> 26, bounded
// so that no page of any file makes the document's geometry overflow.
int32_t KLVPagePixels(int32_t hundredths, CKLFixed z);
// The nearest pixel of a fixed value, (v + 2^25) >> 26, within +-kKLVMaxDocPixels.
int32_t KLVPix(CKLFixed v);
// A length in hundredths of a point as fixed points, h x 2^26 / 100 truncated.
CKLFixed KLVPoints(int32_t hundredths);
// pix(points x z) for a length in hundredths of a point.
int32_t KLVPointPixels(int32_t hundredths, CKLFixed z);
