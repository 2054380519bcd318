// What the RGBA target adds to the shared painting of shadings and patterns: 32-bit layers
// composited through the device, the device colours as pattern paint, the device's overprint
// flag, and pattern cells rendered on a nested RGBA target over a cell device.
#include <new>

#include "content/content_run.h"
#include "raster/bitmap.h"
#include "raster/bmp_device.h"
#include "render/rgba_target.h"
#include "shading/shading.h"

void CPDFGRenderRGBA::PaintColor(bool stroke, uint8_t bytes[4]) const {
  const uint32_t color = stroke ? strokeColor : fillColor;
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(color >> (8 * i));
}

bool CPDFGRenderRGBA::SwitchOverprint(bool on) {
  if (!device) return false;
  const bool was = (device->flags & CKLBmpDevice::kStroking) != 0;
  if (on)
    device->flags |= CKLBmpDevice::kStroking;
  else
    device->flags &= ~CKLBmpDevice::kStroking;
  return was;
}

CKLBmp* CPDFGRenderRGBA::NewLayer(int32_t width, int32_t height) const {
  // Zero-filled by the explicit stride.
  CKLBmp32* layer = new (std::nothrow) CKLBmp32(width, height, 4 * width);
  if (layer && !layer->IsUsable()) {
    delete layer;
    return nullptr;
  }
  return layer;
}

void CPDFGRenderRGBA::ShadeLayer(const CPDFShading* shading, int32_t x, int32_t y, const CKLBmp8& coverage,
                                 CKLBmp* layer) const {
  shading->FillBGRA(state->ctm, x, y, coverage, static_cast<CKLBmp32*>(layer));
}

void CPDFGRenderRGBA::CompositeLayer(int32_t x, int32_t y, const CKLBmp* layer) {
  if (!device) return;
  // The state's blend mode, a shading pattern's own ExtGState one included.
  ApplyBlendMode();
  device->blit(device, x, y, static_cast<const CKLBmp32*>(layer));
}

CKLBmp* CPDFGRenderRGBA::RenderCell(CPDFPatTiling* pattern, const CKLMatrix& run, int32_t width, int32_t height,
                                    const uint8_t color[4]) {
  CKLBmpDevice cell(0, 0, width, height);
  if (!cell.IsDrawable()) return nullptr;
  cell.flags |= CKLBmpDevice::kNoProgressiveFlush;
  {
    CPDFGRenderRGBA nested;
    nested.imageSmoothing = imageSmoothing;
    nested.SetDevice(&cell);
    RunCellOn(&nested, pattern, run, color);
  }
  return new (std::nothrow) CKLBmp32(std::move(cell.surface));
}
