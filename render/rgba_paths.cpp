// Filling and stroking on the RGBA target.
#include "raster/bmp_device.h"
#include "render/rgba_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

CPDFGRenderRGBA* Self(CPDFGRender* target) { return static_cast<CPDFGRenderRGBA*>(target); }

}  // namespace

void RGBAFillPathOp(CPDFGRender* target, const CKLPath* path, int32_t nonzero, int32_t addToTextClip) {
  CPDFGRenderRGBA* self = Self(target);
  CPDFGState* state = self->state;
  if (!path || !state || !self->device || !path->HasArea() || !path->BoundsIntersect(state->ctm, state->clipBox)) return;
  self->ApplyBlendMode();
  if (state->fillPattern) {
    self->FillWithPattern(path, nonzero, addToTextClip);
    return;
  }
  // A fill too transparent to see still clips in the clipping text modes.
  const bool visible = (self->fillColor >> 24) >= 3;
  if (!visible && !addToTextClip) return;
  CKLPath copy;
  path->CopyTo(&copy);
  // No memory for the device copy: nothing is painted.
  if (copy.count == 0 || !copy.elements) return;
  copy.ApplyMatrix(state->ctm);
  if (visible) {
    CPDFGRenderRGBA::OverprintScope overprint(self, CPDFGState::kFillOverprint);
    self->raster.sweepMode = (self->flags & CPDFGRender::kShowing) ? 1 : 0;
    self->FillDevicePath(&copy, &self->fillColor, nonzero);
    self->raster.sweepMode = 0;
  }
  if (addToTextClip) self->AddToTextClip(&copy);
}

bool CPDFGRenderRGBA::FillGlyphMasks(const CKLArray<CKLPlacedGlyph>& glyphs) {
  CPDFGState* s = state;
  if (!s || !device || s->fillPattern) return false;
  // A fill too transparent to see paints nothing, and mode 0 adds nothing to the text clip.
  if ((fillColor >> 24) < 3) return true;
  CKLBmp8 coverage;
  int32_t ox = 0, oy = 0;
  if (!BuildGlyphCoverage(glyphs, &coverage, &ox, &oy)) return false;
  if (!coverage.IsUsable()) return true;
  ApplyBlendMode();
  CPDFGRenderRGBA::OverprintScope overprint(this, CPDFGState::kFillOverprint);
  device->fillMask(device, ox, oy, &coverage, &fillColor);
  return true;
}

void RGBAStrokePathOp(CPDFGRender* target, const CKLPath* path, int32_t addToTextClip) {
  CPDFGRenderRGBA* self = Self(target);
  CPDFGState* state = self->state;
  if (!path || !state || !self->device || !path->elements || path->count < 2) return;
  CKLFixed width = state->lineWidth;
  if (!path->StrokeBoundsIntersect(state->ctm, &width, state->clipBox)) return;
  self->ApplyBlendMode();
  if (state->strokePattern) {
    self->StrokeWithPattern(path, width, addToTextClip);
    return;
  }
  const bool visible = (self->strokeColor >> 24) >= 3;
  if (!visible && !addToTextClip) return;
  if (!self->BuildStrokeOutline(path, width)) return;
  CKLPath& outline = self->strokeOutline;
  outline.ApplyMatrix(state->ctm);
  if (visible) {
    CPDFGRenderRGBA::OverprintScope overprint(self, CPDFGState::kStrokeOverprint);
    self->raster.sweepMode = 1;
    self->FillDevicePath(&outline, &self->strokeColor, 1);
    self->raster.sweepMode = 0;
  }
  if (addToTextClip) self->AddToTextClip(&outline);
}

void CPDFGRenderRGBA::FillDevicePath(const CKLPath* devicePath, const uint32_t* color, int32_t nonzero) {
  CPDFGState* s = state;
  if (!s || !device) return;
  const bool isRect = devicePath->IsRect();
  CKLRect box = devicePath->box;
  const bool overprint = (device->flags & CKLBmpDevice::kStroking) != 0;
  const bool masked = s->clipMask.bitmap || s->softMask.bitmap;
  // Inside the clip box: straight into the device, without a coverage bitmap.
  if (!overprint && !masked && (s->clipBox.ContainsRect(box, kOne) || ClipCoversSurface(s->clipBox))) {
    if (!(flags & kShowing) && isRect && KLWrapSub(box.x1, box.x0) > 8 * kOne && KLWrapSub(box.y1, box.y0) > 8 * kOne) {
      device->fillRect(device, &box, color);
      return;
    }
    if ((nonzero ? device->fillPath : device->fillPathEvenOdd)(device, devicePath, &box, &raster, color)) return;
  }
  NarrowToMasks(box);
  if (!s->softMask.bitmap && isRect && !s->clipMask.bitmap) {
    // A rectangle cut by the clip box is still a rectangle: fill the intersection directly.
    if (!KLIntersectRect(box, s->clipBox)) return;
    if (!overprint && s->IsUnclipped(box, device->width, device->height)) {
      CKLPath rect;
      rect.MoveTo(box.x0, box.y1);
      rect.LineTo(box.x0, box.y0);
      rect.LineTo(box.x1, box.y0);
      rect.LineTo(box.x1, box.y1);
      rect.ClosePath();
      if (rect.count > 0 && device->fillPath(device, &rect, &box, &raster, color)) return;
    }
  }
  CKLBmp8 coverage;
  int32_t ox, oy;
  if (BuildCoverage(devicePath, isRect, nonzero, box, &coverage, &ox, &oy)) device->fillMask(device, ox, oy, &coverage, color);
}
