// CKLVRenderJob: one tile of one page, rendered by the render thread into a 32-bit bitmap. The
// window thread makes, queues, cancels and paints jobs; once cancelled a job belongs to the render
// thread, which frees it. The fields both threads touch are atomic: the state (the window thread
// writes 1 and -1, the render thread 2), the page and bitmap the render thread attaches, and the
// cancel word, which the engine reads through std::atomic_ref as it takes a plain int32_t.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/fixed.h"
#include "render/page_device.h"

class CKLBmp32;
class CKLVRenderRing;
class CPDFDoc;
class CPDFPage;
struct CKLVDrawContext;

// What the render thread keeps from one tile to the next, so that a tile of the same size needs
// no new memory: the bitmaps of the last tiles given up and the surface of the last one rendered.
// Two bitmaps: a tile rendered ahead of a scroll may need one before the pages the scroll leaves
// give theirs up, two at a time.
class CKLVTileMemory {
 public:
  CKLVTileMemory() = default;
  CKLVTileMemory(const CKLVTileMemory&) = delete;
  CKLVTileMemory& operator=(const CKLVTileMemory&) = delete;
  ~CKLVTileMemory() { Release(); }

  // A bitmap of width x height, its pixels not yet written: a kept one of that size, else new;
  // null when it cannot be made.
  CKLBmp32* TakeBitmap(int32_t width, int32_t height);
  // Keeps a bitmap no job shows any more, in place of the one kept longest when both are taken.
  void GiveBack(CKLBmp32* bitmap);
  void Release();

  CPDFKeptSurface surface;

 private:
  static constexpr int kBitmaps = 2;
  CKLBmp32* bitmaps_[kBitmaps] = {};  // the one kept longest first
};

class CKLVRenderJob {
 public:
  enum : int32_t { kCancelled = -1, kIdle = 0, kQueued = 1, kRendered = 2 };
  // The cancel word's values: a render asked to stop, a render completed.
  enum : int32_t { kCancelStop = 2, kCancelDone = 1 };

  CKLVRenderJob(int32_t x, int32_t y, int32_t width, int32_t height, int32_t pageHeight,
                int32_t pageIndex, CKLFixed zoom, CPDFDoc* doc);
  CKLVRenderJob(const CKLVRenderJob&) = delete;
  CKLVRenderJob& operator=(const CKLVRenderJob&) = delete;

  // Window thread: an idle job becomes queued and a render command is posted, behind every job
  // queued before it. Null does nothing.
  static void Queue(CKLVRenderRing* ring, CKLVRenderJob* job);
  // Window thread: a queued or rendered job is marked cancelled and handed to the render thread
  // for freeing; the result is a fresh idle copy for the caller's list. Null for no job, an idle
  // job (the caller frees it itself) or one already cancelled; nothing is posted then.
  static CKLVRenderJob* Cancel(CKLVRenderRing* ring, CKLVRenderJob* job);
  // Gives back the page and the bitmap the job holds, then deletes it; with `memory` the bitmap
  // is kept there.
  static void Free(CKLVRenderJob* job, CKLVTileMemory* memory = nullptr);
  // Render thread: renders the tile (see render_job.cpp), then marks it run. The bitmaps and the
  // surface `memory` keeps serve the tile when they have its size, and what it gives up goes back.
  void Run(CKLVTileMemory* memory);
  // Window thread: paints a job's bitmap as the paint read it (once: the thread may attach one
  // meanwhile) into the view box (x0, y0)-(x1, y1), stretched when the box differs from its size,
  // white without a bitmap.
  static void Draw(const CKLVDrawContext& context, const CKLBmp32* pixels, int32_t x0, int32_t y0, int32_t x1,
                   int32_t y1);

  bool IsCancelRequested() const;

  const int32_t x, y;           // in the page's pixel box, from its top-left corner
  const int32_t width, height;  // tile size in pixels
  const int32_t pageHeight;     // the page's height in pixels at the job's zoom
  std::atomic<int32_t> state{kIdle};
  const int32_t pageIndex;
  const CKLFixed zoom;  // pixels per point
  CPDFDoc* const doc;
  std::atomic<CPDFPage*> page{nullptr};   // held and loaded from a successful load until freed
  std::atomic<CKLBmp32*> bitmap{nullptr};  // attached once the render has first written it whole
  alignas(std::atomic_ref<int32_t>::required_alignment) int32_t cancel = 0;
  // Set by the render thread once it has run the job, whatever came of it: a job whose bitmap or
  // page could not be had stays queued (and white) without being waited for.
  std::atomic<bool> ran{false};
  // Window thread: a paint has drawn the job since it ran, so what it came to is on screen.
  bool shown = false;
  // Window thread: when Queue sent it, in the ring's count of tiles queued (0: never).
  int64_t queuedAt = 0;

  // Window thread: queued and not run yet, whether or not its render is under way.
  bool IsWaiting() const { return state.load() == kQueued && !ran.load(); }

 private:
  ~CKLVRenderJob() = default;
  void RenderOnce(CKLVTileMemory* memory);
  // Renders the page into `pixels` through a page device, which attaches them once it has
  // written them whole; true when the page's content loaded, false when nothing used them.
  bool RenderInto(CKLBmp32* pixels, CKLVTileMemory* memory);
};
