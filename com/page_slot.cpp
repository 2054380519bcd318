/*
 * Lays out one page as tiles, queues them for rendering and paints whatever is ready. Place fixes
 * the box and zoom but cuts tiles only into an empty list, so tiles of another zoom have to be
 * retired or freed beforehand. Draw paints the stretched old tiles, then the current ones over
 * them, queueing those without a bitmap and swapping far ones for idle copies; once no current
 * tile holds it back, the old set goes. Busy jobs are shared with the render thread, so they are
 * dropped through Cancel.
 */
#include "com/page_slot.h"

#include <algorithm>
#include <new>

#include "com/render_job.h"
#include "com/render_ring.h"
#include "com/viewer_layout.h"
#include "core/pdf_doc.h"
#include "raster/bitmap.h"

int32_t g_tileSize = 0;

namespace {

// What takes the place of `job` in a list that is kept: the job itself when it is idle, else the
// idle copy its cancellation gives (null when none could be made: the entry stays empty).
CKLVRenderJob* KeepIdle(CKLVRenderRing* ring, CKLVRenderJob* job) {
  // The state is read first because Cancel also returns null for an idle job, and a busy one
  // belongs to the render thread once cancelled.
  const bool idle = job && job->state.load() == CKLVRenderJob::kIdle;
  CKLVRenderJob* copy = CKLVRenderJob::Cancel(ring, job);
  return idle ? job : copy;
}

// Where a tile lies against a view of vw x vh pixels, its box (x0, y0)-(x1, y1) in view pixels.
bool InView(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t vw, int32_t vh) {
  return x1 > 0 && x0 < vw && y1 > 0 && y0 < vh;
}

// Within a tile's side of the view: rendered ahead of a scroll.
bool NearView(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t vw, int32_t vh) {
  const int32_t t = g_tileSize;
  // With 256-pixel tiles and a view 800 wide, a tile starting at 1056 still counts as near, while
  // one ending at -256 does not.
  return x1 > -t && x0 <= int64_t{vw} + t && y1 > -t && y0 <= int64_t{vh} + t;
}

}  // namespace

int32_t KLVPagePixels(int32_t hundredths, CKLFixed z) {
  // The product can pass 64 bits, hence the 128-bit type, and the clamp comes before the
  // narrowing. A width of 61200 at zoom 1.5 gives 612 x 1.5 = 918 pixels.
  const __int128 scaled = static_cast<__int128>(hundredths) * static_cast<int64_t>(z) / 100;
  const __int128 pixels = (scaled + (int64_t{1} << 25)) >> 26;
  return static_cast<int32_t>(std::clamp<__int128>(pixels, -kKLVMaxPagePixels, kKLVMaxPagePixels));
}

int32_t KLVPix(CKLFixed v) {
  const int64_t pixels = KLRoundFixed(v);
  return static_cast<int32_t>(std::clamp<int64_t>(pixels, -kKLVMaxDocPixels, kKLVMaxDocPixels));
}

CKLFixed KLVPoints(int32_t hundredths) { return int64_t{hundredths} * CKLFixed::kOne / 100; }

int32_t KLVPointPixels(int32_t hundredths, CKLFixed z) { return KLVPix(CKLFixed::Mul(KLVPoints(hundredths), z)); }

CKLVPageSlot::CKLVPageSlot(CPDFDoc* document, int32_t index)
    : doc(document), pageIndex(index), width100(document->GetPageWidth(index)),
      height100(document->GetPageHeight(index)) {}

void CKLVPageSlot::Place(int32_t newLeft, int32_t newTop, CKLFixed z) {
  left = newLeft;
  top = newTop;
  pixelWidth = KLVPagePixels(width100, z);
  right = left + pixelWidth;
  pixelHeight = KLVPagePixels(height100, z);
  bottom = top + pixelHeight;
  zoom = z;
  // MakeTiles reads the box and zoom, so they are set first. Tiles already present keep their own
  // size and zoom.
  if (jobs.Empty()) MakeTiles();
}

void CKLVPageSlot::MakeTiles() {
  const int32_t w = right - left, h = bottom - top, t = g_tileSize;
  int32_t columns = 1, rows = 1, tile = 0;
  // A 600 x 700 page with 256-pixel tiles gives 3 columns and 3 rows, the last column 600 - 512 =
  // 88 wide and the last row 188 high; a 500 x 500 page stays one job.
  if (t > 0 && (w >= 2 * t || h >= 2 * t)) {
    columns = (w + t - 1) / t;
    rows = (h + t - 1) / t;
    tile = t;
  }
  if (!jobs.Resize(int64_t{columns} * rows)) return;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      const int32_t x = c * tile, y = r * tile;
      const int32_t width = tile == 0 ? w : c == columns - 1 ? w - (columns - 1) * tile : tile;
      const int32_t height = tile == 0 ? h : r == rows - 1 ? h - (rows - 1) * tile : tile;
      jobs[int64_t{r} * columns + c] =
          new (std::nothrow) CKLVRenderJob(x, y, width, height, h, pageIndex, zoom, doc);
    }
  }
}

void CKLVPageSlot::ReleaseList(CKLVRenderRing* ring, JobList& list) {
  for (CKLVRenderJob* job : list) {
    // A busy job goes to the render thread, leaving its unused copy to free here; an idle one
    // yields no copy and is freed directly.
    CKLVRenderJob* copy = CKLVRenderJob::Cancel(ring, job);
    if (copy) {
      CKLVRenderJob::Free(copy);
    } else if (job && job->state.load() == CKLVRenderJob::kIdle) {
      CKLVRenderJob::Free(job);
    }
  }
  list.Clear();
}

void CKLVPageSlot::FreeTiles(CKLVRenderRing* ring) { ReleaseList(ring, jobs); }

void CKLVPageSlot::FreeOldJobs(CKLVRenderRing* ring) { ReleaseList(ring, oldJobs); }

void CKLVPageSlot::RetireJobs(CKLVRenderRing* ring) {
  // On a second zoom before the first has finished drawing, the older set stays as the backdrop
  // and the newer, perhaps incomplete one is dropped.
  if (!oldJobs.Empty()) {
    ReleaseList(ring, jobs);
    return;
  }
  oldJobs = std::move(jobs);
}

void CKLVPageSlot::ReplaceBusyJobs(CKLVRenderRing* ring) {
  // Rendered jobs count as busy too: their copies have no bitmap, so a later Draw near them queues
  // them afresh.
  for (CKLVRenderJob*& job : jobs) job = KeepIdle(ring, job);
}

void CKLVPageSlot::RenderAgain(CKLVRenderRing* ring, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  for (CKLVRenderJob*& job : jobs) {
    if (job && job->x < x1 && int64_t{job->x} + job->width > x0 && job->y < y1 &&
        int64_t{job->y} + job->height > y0) {
      job = KeepIdle(ring, job);
    }
  }
}

bool CKLVPageSlot::OldTilesSize(int64_t* ow, int64_t* oh) const {
  *ow = *oh = 0;
  // Measured from the tiles themselves, since Place may already have overwritten pixelWidth and
  // pixelHeight with the new zoom's size.
  for (const CKLVRenderJob* job : oldJobs) {
    if (!job) continue;
    *ow = std::max<int64_t>(*ow, int64_t{job->x} + job->width);
    *oh = std::max<int64_t>(*oh, int64_t{job->y} + job->height);
  }
  return *ow > 0 && *oh > 0;
}

RECT CKLVPageSlot::OldTileBox(const CKLVRenderJob& job, int32_t dx, int32_t dy, int64_t ow, int64_t oh) const {
  const int64_t w = right - left, h = bottom - top;
  // Both edges are scaled from page coordinates, so neighbouring tiles round to the same edge and
  // meet without gaps. Going from 600 to 900 wide, a tile at 256 to 512 lands on 384 to 768.
  return RECT{static_cast<LONG>(dx + job.x * w / ow), static_cast<LONG>(dy + job.y * h / oh),
              static_cast<LONG>(dx + (int64_t{job.x} + job.width) * w / ow),
              static_cast<LONG>(dy + (int64_t{job.y} + job.height) * h / oh)};
}

void CKLVPageSlot::DrawOldJobs(const CKLVDrawContext& context, int32_t dx, int32_t dy, int32_t vw,
                               int32_t vh) const {
  int64_t ow = 0, oh = 0;
  if (!OldTilesSize(&ow, &oh)) return;
  for (const CKLVRenderJob* job : oldJobs) {
    if (!job) continue;
    const RECT b = OldTileBox(*job, dx, dy, ow, oh);
    if (b.right > 0 && b.left < vw && b.bottom > 0 && b.top < vh)
      CKLVRenderJob::Draw(context, job->bitmap.load(), b.left, b.top, b.right, b.bottom);
  }
}

bool CKLVPageSlot::TileBox(const void* job, int32_t sx, int32_t sy, RECT* box) const {
  const int32_t dx = left - sx, dy = top - sy;
  for (const CKLVRenderJob* current : jobs) {
    if (!current || current != job) continue;
    const int64_t x0 = int64_t{dx} + current->x, y0 = int64_t{dy} + current->y;
    *box = RECT{static_cast<LONG>(x0), static_cast<LONG>(y0), static_cast<LONG>(x0 + current->width),
                static_cast<LONG>(y0 + current->height)};
    return true;
  }
  int64_t ow = 0, oh = 0;
  for (const CKLVRenderJob* old : oldJobs) {
    if (!old || old != job || !OldTilesSize(&ow, &oh)) continue;
    *box = OldTileBox(*old, dx, dy, ow, oh);
    return true;
  }
  return false;
}

bool CKLVPageSlot::DrawJob(const CKLVDrawContext& context, CKLVRenderRing* ring, int64_t i, int32_t dx,
                           int32_t dy, int32_t vw, int32_t vh, bool queueNear, bool* nearLeft) {
  CKLVRenderJob* job = jobs[i];
  // An entry that could not be made counts as done, or the old tiles would be held on its account.
  if (!job) return true;
  const int64_t x0 = int64_t{dx} + job->x, y0 = int64_t{dy} + job->y;
  const int64_t x1 = x0 + job->width, y1 = y0 + job->height;
  if (!NearView(x0, y0, x1, y1, vw, vh)) {
    // A rendered tile gives up its bitmap here as well, and counts as done because it is too far
    // off to hold back the old set.
    jobs[i] = KeepIdle(ring, job);
    return true;
  }
  // Read before the bitmap: a job that had run is drawn as it ended.
  if (job->ran.load()) job->shown = true;
  const CKLBmp32* pixels = job->bitmap.load();
  if (!pixels) {
    if (queueNear || InView(x0, y0, x1, y1, vw, vh)) {
      CKLVRenderJob::Queue(ring, job);
    } else if (job->state.load() == CKLVRenderJob::kIdle) {
      *nearLeft = true;
    }
    // White, also when the thread has attached a bitmap since: what this paint found. A tile
    // whose page has loaded is white until its first flush writes it, and covers the old tiles.
    const bool loaded = job->page.load() != nullptr;
    // With old tiles present and the page not loaded, nothing is painted, which leaves the
    // stretched old tiles visible.
    if (oldJobs.Empty() || loaded)
      CKLVRenderJob::Draw(context, nullptr, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                          static_cast<int32_t>(x1), static_cast<int32_t>(y1));
    return loaded;
  }
  if (job->width > 0 && job->height > 0 && x1 > 0 && y1 > 0)
    CKLVRenderJob::Draw(context, pixels, static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                        static_cast<int32_t>(y1));
  return true;
}

bool CKLVPageSlot::Draw(const CKLVDrawContext& context, CKLVRenderRing* ring, int32_t sx, int32_t sy, int32_t vw,
                        int32_t vh, bool queueNear) {
  const int32_t dx = left - sx, dy = top - sy;
  DrawOldJobs(context, dx, dy, vw, vh);
  // Without this return an empty list would pass as complete and free the old tiles with nothing
  // to replace them.
  if (jobs.Empty()) return false;
  bool complete = true, nearLeft = false;
  for (int64_t i = 0; i < jobs.Count(); ++i) {
    if (!DrawJob(context, ring, i, dx, dy, vw, vh, queueNear, &nearLeft)) complete = false;
  }
  if (complete) FreeOldJobs(ring);
  return nearLeft;
}

int64_t CKLVPageSlot::LastWaitingInView(int32_t sx, int32_t sy, int32_t vw, int32_t vh) const {
  const int64_t dx = int64_t{left} - sx, dy = int64_t{top} - sy;
  int64_t latest = 0;
  for (const CKLVRenderJob* job : jobs) {
    if (!job || !job->IsWaiting()) continue;
    const int64_t x0 = dx + job->x, y0 = dy + job->y;
    if (InView(x0, y0, x0 + job->width, y0 + job->height, vw, vh)) latest = std::max(latest, job->queuedAt);
  }
  return latest;
}

bool CKLVPageSlot::YieldOutOfView(CKLVRenderRing* ring, int32_t sx, int32_t sy, int32_t vw, int32_t vh,
                                  int64_t before) {
  const int64_t dx = int64_t{left} - sx, dy = int64_t{top} - sy;
  bool yielded = false;
  for (CKLVRenderJob*& job : jobs) {
    // Jobs queued at or after `before` do not delay the tiles ahead of them. With before = 9, a
    // hidden job queued as 5 yields and one queued as 12 stays; before = 0 yields none.
    if (!job || !job->IsWaiting() || job->queuedAt >= before) continue;
    const int64_t x0 = dx + job->x, y0 = dy + job->y;
    if (InView(x0, y0, x0 + job->width, y0 + job->height, vw, vh)) continue;
    job = KeepIdle(ring, job);
    yielded = true;
  }
  return yielded;
}

void CKLVPageSlot::QueueNear(CKLVRenderRing* ring, int32_t sx, int32_t sy, int32_t vw, int32_t vh) {
  const int64_t dx = int64_t{left} - sx, dy = int64_t{top} - sy;
  for (CKLVRenderJob* job : jobs) {
    if (!job || job->bitmap.load()) continue;
    const int64_t x0 = dx + job->x, y0 = dy + job->y;
    // Queue ignores jobs that are not idle, so repeated calls post nothing twice, and a job whose
    // render failed is not retried.
    if (NearView(x0, y0, x0 + job->width, y0 + job->height, vw, vh)) CKLVRenderJob::Queue(ring, job);
  }
}
