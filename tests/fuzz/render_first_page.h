// What the drawing fuzz targets end with: a document opened from memory and its first page drawn
// into a small 32-bit bitmap on the RGBA target, one pixel a point.
#pragma once

#include <cstdint>
#include <string>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"

namespace klfuzz {

// Draws a page whose content is locked, with its annotations when asked.
inline void RenderLockedPage(CPDFPage* page, int32_t drawAnnots) {
  CKLBmp32 output(120, 80);
  if (!output.IsUsable()) return;
  CPDFPageDevice device(&output, 0xFFFFFFFF);
  if (!device.IsUsable()) return;
  CPDFGRenderRGBA target;
  target.SetDevice(&device.device);
  const CKLMatrix toDevice{int64_t{1} << 26, 0, 0, -(int64_t{1} << 26), 0, int64_t{80} << 26};
  page->Render(&target, toDevice, drawAnnots, nullptr);
}

inline void RenderFirstPage(std::string& pdf, const CPDFResEnv* env, int32_t drawAnnots = 0) {
  CKLStreamMemFix source(pdf.data(), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, 0) != CPDFDoc::KLERR_OK || doc.LoadCatalog(env) != CPDFDoc::KLERR_OK) return;
  CPDFPage* page = doc.GetPage(0);
  if (!page || !page->LockContent(nullptr)) return;
  RenderLockedPage(page, drawAnnots);
  page->UnlockContent();
}

}  // namespace klfuzz
