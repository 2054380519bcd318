// What the gray target adds to the shared painting of shadings and patterns: gray-and-alpha
// layers composited into its own (their coverage counted in a group's shape), the fill or
// stroke gray as pattern paint, overprint simulated by Darken, and pattern cells rendered on a
// nested gray target.
#include <new>

#include "raster/bitmap.h"
#include "render/gray_target.h"
#include "shading/shading.h"

void CPDFGRenderGray::PaintColor(bool stroke, uint8_t bytes[4]) const {
  const uint8_t gray = static_cast<uint8_t>(stroke ? strokeGray : fillGray);
  bytes[0] = bytes[1] = bytes[2] = gray;
  bytes[3] = static_cast<uint8_t>(stroke ? strokeAlpha : fillAlpha);
}

bool CPDFGRenderGray::SwitchOverprint(bool on) {
  const bool was = (flags & kOverprintDarken) != 0;
  flags = on ? (flags | kOverprintDarken) : (flags & ~kOverprintDarken);
  return was;
}

CKLBmp* CPDFGRenderGray::NewLayer(int32_t width, int32_t height) const {
  CKLBmpGray* layer = new (std::nothrow) CKLBmpGray(width, height);
  if (layer && !layer->IsUsable()) {
    delete layer;
    return nullptr;
  }
  if (layer) layer->ClearPixels();
  return layer;
}

void CPDFGRenderGray::ShadeLayer(const CPDFShading* shading, int32_t x, int32_t y, const CKLBmp8& coverage,
                                 CKLBmp* layer) const {
  shading->FillGray(state->ctm, x, y, coverage, static_cast<CKLBmpGray*>(layer));
}

void CPDFGRenderGray::CompositeLayer(int32_t x, int32_t y, const CKLBmp* layer) {
  CompositeBitmap(x, y, static_cast<const CKLBmpGray*>(layer));
}

CKLBmp* CPDFGRenderGray::RenderCell(CPDFPatTiling* pattern, const CKLMatrix& run, int32_t width, int32_t height,
                                    const uint8_t color[4]) {
  CKLBmp* layer = NewLayer(width, height);
  if (!layer) return nullptr;
  CPDFGRenderGray nested;
  nested.imageSmoothing = imageSmoothing;
  nested.bitmap = static_cast<CKLBmpGray*>(layer);
  nested.ResetClip();
  RunCellOn(&nested, pattern, run, color);
  return layer;
}
