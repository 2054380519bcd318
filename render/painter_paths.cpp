// Filling and stroking a user path on either painting target: the checks, the device copy of
// the path or its stroke outline, the text clip and the overprint scope are the same; the target
// paints the device path in its own colour form.
#include "render/painter_target.h"

namespace {

CPDFGRenderPainter* Self(CPDFGRender* target) { return static_cast<CPDFGRenderPainter*>(target); }

// A paint whose alpha is below this is not seen.
constexpr uint8_t kVisibleAlpha = 3;

}  // namespace

CPDFGRenderPainter::CPDFGRenderPainter() {
  FillPathOp = FillUserPath;
  StrokePathOp = StrokeUserPath;
}

bool CPDFGRenderPainter::HasSurface() const {
  int32_t w, h;
  return SurfaceSize(&w, &h);
}

bool CPDFGRenderPainter::PaintShows(bool stroke) const {
  uint8_t paint[4];
  PaintColor(stroke, paint);
  return paint[3] >= kVisibleAlpha;
}

void CPDFGRenderPainter::FillUserPath(CPDFGRender* target, const CKLPath* path, int32_t nonzero,
                                      int32_t addToTextClip) {
  CPDFGRenderPainter* self = Self(target);
  CPDFGState* state = self->state;
  if (!path || !state || !self->HasSurface() || !path->HasArea() || !path->BoundsIntersect(state->ctm, state->clipBox))
    return;
  self->ApplyBlendMode();
  if (state->fillPattern) {
    self->FillWithPattern(path, nonzero, addToTextClip);
    return;
  }
  // A fill too transparent to see still clips in the clipping text modes.
  const bool visible = self->PaintShows(false);
  if (!visible && !addToTextClip) return;
  CKLPath copy;
  path->CopyTo(&copy);
  // No memory for the device copy: nothing is painted.
  if (copy.count == 0 || !copy.elements) return;
  copy.ApplyMatrix(state->ctm);
  if (visible) {
    OverprintScope overprint(self, CPDFGState::kFillOverprint);
    self->raster.sweepMode = (self->flags & kShowing) ? 1 : 0;
    self->PaintDevicePath(&copy, false, nonzero);
    self->raster.sweepMode = 0;
  }
  if (addToTextClip) self->AddToTextClip(&copy);
}

void CPDFGRenderPainter::StrokeUserPath(CPDFGRender* target, const CKLPath* path, int32_t addToTextClip) {
  CPDFGRenderPainter* self = Self(target);
  CPDFGState* state = self->state;
  if (!path || !state || !self->HasSurface() || !path->elements || path->count < 2) return;
  CKLFixed width = state->lineWidth;
  if (!path->StrokeBoundsIntersect(state->ctm, &width, state->clipBox)) return;
  self->ApplyBlendMode();
  if (state->strokePattern) {
    self->StrokeWithPattern(path, width, addToTextClip);
    return;
  }
  const bool visible = self->PaintShows(true);
  if (!visible && !addToTextClip) return;
  if (!self->BuildStrokeOutline(path, width)) return;
  CKLPath& outline = self->strokeOutline;
  outline.ApplyMatrix(state->ctm);
  if (visible) {
    OverprintScope overprint(self, CPDFGState::kStrokeOverprint);
    self->raster.sweepMode = 1;
    self->PaintDevicePath(&outline, true, 1);
    self->raster.sweepMode = 0;
  }
  if (addToTextClip) self->AddToTextClip(&outline);
}
