#include "com/render_job.h"

#include <algorithm>
#include <new>

#include "com/render_ring.h"
#include "com/viewer_layout.h"
#include "core/matrix.h"
#include "core/pdf_doc.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"

namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

}  // namespace

CKLBmp32* CKLVTileMemory::TakeBitmap(int32_t width, int32_t height) {
  for (int i = 0; i < kBitmaps; ++i) {
    CKLBmp32* kept = bitmaps_[i];
    if (!kept || kept->width != width || kept->height != height) continue;
    std::copy(bitmaps_ + i + 1, bitmaps_ + kBitmaps, bitmaps_ + i);
    bitmaps_[kBitmaps - 1] = nullptr;
    return kept;
  }
  // New memory costs the system a clearing of all of it before the tile writes it.
  auto* bitmap = new (std::nothrow) CKLBmp32(width, height);
  if (bitmap && !bitmap->IsUsable()) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

void CKLVTileMemory::GiveBack(CKLBmp32* bitmap) {
  if (!bitmap) return;
  int free = 0;
  while (free < kBitmaps && bitmaps_[free]) ++free;
  if (free == kBitmaps) {
    delete bitmaps_[0];
    std::copy(bitmaps_ + 1, bitmaps_ + kBitmaps, bitmaps_);
    free = kBitmaps - 1;
  }
  bitmaps_[free] = bitmap;
}

void CKLVTileMemory::Release() {
  for (CKLBmp32*& bitmap : bitmaps_) {
    delete bitmap;
    bitmap = nullptr;
  }
  surface.Release();
}

CKLVRenderJob::CKLVRenderJob(int32_t tileX, int32_t tileY, int32_t tileWidth, int32_t tileHeight,
                             int32_t pagePixelHeight, int32_t index, CKLFixed jobZoom, CPDFDoc* document)
    : x(tileX), y(tileY), width(tileWidth), height(tileHeight), pageHeight(pagePixelHeight),
      pageIndex(index), zoom(jobZoom), doc(document) {}

void CKLVRenderJob::Queue(CKLVRenderRing* ring, CKLVRenderJob* job) {
  if (!job || job->state.load() != kIdle) return;
  job->state.store(kQueued);
  job->queuedAt = ++ring->tilesQueued;
  ring->PostCommand(CKLVRenderRing::kCommandRender, job, 0);
}

CKLVRenderJob* CKLVRenderJob::Cancel(CKLVRenderRing* ring, CKLVRenderJob* job) {
  if (!job) return nullptr;
  const int32_t current = job->state.load();
  if (current == kIdle || current == kCancelled) return nullptr;
  // Any queued job gets the stop request, so that a load already under way stops as well as a
  // render; a completed render has set the word to 1 and keeps it.
  if (current == kQueued) {
    int32_t expected = 0;
    std::atomic_ref<int32_t>(job->cancel).compare_exchange_strong(expected, kCancelStop);
  }
  job->state.store(kCancelled);
  auto* copy = new (std::nothrow)
      CKLVRenderJob(job->x, job->y, job->width, job->height, job->pageHeight, job->pageIndex, job->zoom, job->doc);
  ring->PostCommand(CKLVRenderRing::kCommandFree, job, 0);
  return copy;
}

void CKLVRenderJob::Free(CKLVRenderJob* job, CKLVTileMemory* memory) {
  if (!job) return;
  if (CPDFPage* held = job->page.exchange(nullptr)) {
    job->doc->UnloadPageContent(held);
    job->doc->ReleasePage(held);
  }
  CKLBmp32* pixels = job->bitmap.exchange(nullptr);
  if (memory) {
    memory->GiveBack(pixels);
  } else {
    delete pixels;
  }
  delete job;
}

bool CKLVRenderJob::IsCancelRequested() const {
  return (std::atomic_ref<int32_t>(const_cast<int32_t&>(cancel)).load() & kCancelStop) != 0;
}

void CKLVRenderJob::Run(CKLVTileMemory* memory) {
  RenderOnce(memory);
  ran.store(true);
}

void CKLVRenderJob::RenderOnce(CKLVTileMemory* memory) {
  if (state.load() == kCancelled) return;
  CKLBmp32* pixels = memory->TakeBitmap(width, height);
  // Without a bitmap the job stays queued and its tile white.
  if (!pixels) return;
  if (!RenderInto(pixels, memory)) {
    // Nobody has seen the bitmap.
    memory->GiveBack(pixels);
    return;
  }
  int32_t expected = kQueued;
  // A job cancelled meanwhile is the render thread's alone: its bitmap is no longer painted.
  if (!state.compare_exchange_strong(expected, kRendered)) {
    bitmap.store(nullptr);
    memory->GiveBack(pixels);
  }
}

bool CKLVRenderJob::RenderInto(CKLBmp32* pixels, CKLVTileMemory* memory) {
  // Page points to tile pixels: the page's bottom-left corner lands on (-x, page height - y).
  const CKLMatrix matrix{zoom, 0, 0, KLWrapNeg(zoom), KLWrapShl(-int64_t{x}, 26),
                         KLWrapShl(int64_t{pageHeight} - y, 26)};
  // From the first flush on a paint may show the partly rendered tile; until then it is white.
  CPDFPageDevice device(pixels, kOpaqueWhite, &memory->surface, &bitmap);
  if (!device.IsUsable()) return false;
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);
  if (state.load() == kCancelled || IsCancelRequested()) return false;
  CPDFPage* held = doc->GetPage(pageIndex);
  if (!held) return false;
  if (!doc->LoadPageContent(held, &cancel)) {
    doc->ReleasePage(held);
    return false;
  }
  page.store(held);
  doc->RenderPage(held, &target, matrix, 1, &cancel);
  // A page that painted nothing is white; one cancelled is not shown again.
  if (state.load() != kCancelled) device.ShowOutput();
  return true;
}

void CKLVRenderJob::Draw(const CKLVDrawContext& context, const CKLBmp32* pixels, int32_t x0, int32_t y0,
                         int32_t x1, int32_t y1) {
  if (x1 < 1 || y1 < 1 || x1 <= x0 || y1 <= y0) return;
  if (!pixels) {
    const RECT box{x0, y0, x1, y1};
    FillRect(context.dc, &box, context.whiteBrush);
    return;
  }
  if (x1 - x0 == pixels->width && y1 - y0 == pixels->height) {
    pixels->DrawToDC(context.dc, x0, y0, true);
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = pixels->width;
  info.bmiHeader.biHeight = -pixels->height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  StretchDIBits(context.dc, x0, y0, x1 - x0, y1 - y0, 0, 0, pixels->width, pixels->height, pixels->pixels,
                &info, DIB_RGB_COLORS, SRCCOPY);
}
