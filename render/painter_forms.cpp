// Form XObjects drawn in place, transparency groups and soft masks, the same on both painting
// targets; each target supplies only the canvas a group paints on.
#include <algorithm>
#include <new>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/draw_chain.h"
#include "content/op_list.h"
#include "content/xobject.h"
#include "render/form_draw.h"
#include "render/painter_target.h"
#include "render/soft_mask.h"

namespace {

// Soft-mask groups being built on this thread.
thread_local CKLDrawChain t_maskChain;

// Spends what a group or soft-mask layer over `box` (user space of `m`, cut to the clip box) is
// worth: its compositing costs what kWorkPerSurface operations do for a layer the size of the
// surface. False, and nothing to draw, once the page's budget is spent.
bool SpendLayer(const CPDFGRenderPainter* target, const CKLMatrix& m, const CKLRect& box, const CKLRect& clip) {
  int32_t width = 0, height = 0;
  target->SurfaceSize(&width, &height);
  CKLRect d = box;
  m.TransformRect(d);
  if (!(d.x0 < d.x1 && d.y0 < d.y1) || !KLIntersectRect(d, clip)) d = clip;
  constexpr double kOne = static_cast<double>(CKLFixed::kOne);
  const double area = static_cast<double>(d.x1 - d.x0) / kOne * (static_cast<double>(d.y1 - d.y0) / kOne);
  const double surface = static_cast<double>(width) * height;
  const double units = surface > 0 && area > 0 ? std::min(area / surface, 1.0) * kWorkPerSurface : 0;
  return KLSpendWork(1 + static_cast<int64_t>(units));
}

}  // namespace

void CPDFGRenderPainter::DrawForm(CPDFForm* form, CPDFResources* resources) {
  if (IsContentHidden() || !form || !state) return;
  if ((state->flags & CPDFGState::kEmptyTextClip) && !state->clipMask.bitmap && !state->softMask.bitmap) return;
  if (!EnterNested()) return;
  form->Load();
  CKLMatrix m = form->matrix;
  m.Concat(state->ctm);
  if (form->GetGroupFlags()) {
    if (SpendLayer(this, m, KLFormBox(form), state->clipBox)) DrawGroup(form, resources);
    LeaveNested();
    return;
  }
  const CKLRect box = KLFormBox(form);
  CKLRect d = box;
  m.TransformRect(d);
  const CKLRect& clip = state->clipBox;
  CPDFGState* saved;
  CPDFGMask savedMask;
  if (std::max<int64_t>(d.x0, clip.x0) >= std::min<int64_t>(d.x1, clip.x1) ||
      std::max<int64_t>(d.y0, clip.y0) >= std::min<int64_t>(d.y1, clip.y1) || !BeginNestedState(&saved, &savedMask)) {
    LeaveNested();
    return;
  }
  const CKLMatrix savedBase = baseMatrix;
  SetCTM(m);
  if (KLIsLargeBox(box))
    state->flags |= CPDFGState::kLargeBox;
  else
    state->flags &= ~CPDFGState::kLargeBox;
  ClipToBox(box);
  CPDFContentRun run{1, CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0}, form->ops,
                     form->resources ? form->resources : resources, this, nullptr};
  CPDFOpList::Run(&run);
  SetCTM(savedBase);
  RestoreStates(saved, savedMask);
  LeaveNested();
}

void CPDFGRenderPainter::DrawGroup(CPDFForm* form, CPDFResources* resources) {
  CPDFGState* s = state;
  int32_t surfaceWidth, surfaceHeight;
  if (!s || !form->ops || !SurfaceSize(&surfaceWidth, &surfaceHeight)) return;
  // Too transparent to show, a group still takes out what a knockout group painted under it.
  const bool unseen = s->fillAlpha < 3;
  if (unseen && !(flags & kKnockoutGroup)) return;
  const CKLRect box = KLFormBox(form);
  CKLMatrix m = form->matrix;
  m.Concat(s->ctm);
  CKLRect d = box;
  m.TransformRect(d);
  if (d.x0 < d.x1 && d.y0 < d.y1)
    KLIntersectRect(d, s->clipBox);
  else
    d = s->clipBox;
  if (s->softMask.bitmap) s->softMask.ClampRect(d);
  const int64_t gx = std::max<int64_t>(0, KLFloorPixel(d.x0)), gy = std::max<int64_t>(0, KLFloorPixel(d.y0));
  const int64_t w = std::min<int64_t>(KLCeilPixel(d.x1), surfaceWidth) - gx;
  const int64_t h = std::min<int64_t>(KLCeilPixel(d.y1), surfaceHeight) - gy;
  if (w < 1 || h < 1) return;
  const GroupKind kind{form->isolated != 0, form->knockout != 0,
                       form->isolated == 0 && !KLFormBlendsOnlyNormally(form)};
  const int32_t x0 = static_cast<int32_t>(gx), y0 = static_cast<int32_t>(gy);
  std::unique_ptr<GroupCanvas> canvas =
      NewGroupCanvas(x0, y0, static_cast<int32_t>(w), static_cast<int32_t>(h), kind);
  if (!canvas) return;
  CPDFGRenderPainter* nested = canvas->Target();
  CPDFGState* ns = nested->state;
  if (!ns) return;
  nested->nestingDepth = nestingDepth;
  nested->imageSmoothing = imageSmoothing;
  nested->flags |= kGroupTarget | (kind.isolated ? kIsolatedGroup : 0) | (kind.knockout ? kKnockoutGroup : 0);
  if (form->groupSpace && form->groupSpace->IsCMYK()) nested->flags |= kOverprintSim;
  // The group starts from the caller's colours; alphas, blend mode and soft mask start afresh.
  ns->fillSpace = s->fillSpace;
  nested->SetFillColor(nested, &s->fillColor);
  ns->strokeSpace = s->strokeSpace;
  ns->strokePattern = nullptr;
  nested->SetStrokeColor(nested, &s->strokeColor);
  if (KLIsLargeBox(box)) ns->flags |= CPDFGState::kLargeBox;
  if (s->flags & (CPDFGState::kClipNarrowed | CPDFGState::kOuterClipped)) ns->flags |= CPDFGState::kOuterClipped;
  ns->clipBox = CKLRect{0, 0, w * CKLFixed::kOne, h * CKLFixed::kOne};
  CKLMatrix run = m;
  run.e = KLWrapSub(run.e, gx * CKLFixed::kOne);
  run.f = KLWrapSub(run.f, gy * CKLFixed::kOne);
  // The group's content shows only inside its BBox.
  ns->ctm = run;
  nested->ClipToBox(box);
  CPDFContentRun record{0, run, form->ops, form->resources ? form->resources : resources, nested, nullptr};
  CPDFOpList::RunNested(&record);
  if (!canvas->Painted()) return;

  CKLBmp* surface = canvas->Surface();
  if (s->clipMask.bitmap)
    surface->MaskMin(s->clipMask.bitmap, s->clipMask.x - x0, s->clipMask.y - y0);
  else
    surface->ClipRect(s->clipBox, x0, y0);
  if (unseen) {
    Uncover(x0, y0, surface, canvas->Shape());
    return;
  }
  if (s->softMask.bitmap) SoftMaskGroup(surface, kind.overBackdrop, x0, y0);
  if (!kind.overBackdrop) {
    surface->Fade(static_cast<uint32_t>(s->fillAlpha));
  } else if (s->fillAlpha < 253 || kind.knockout || s->softMask.bitmap || s->blendMode > 1) {
    // The group holds its backdrop: only what it painted, by its shape, goes back.
    surface->Fade(static_cast<uint32_t>(s->fillAlpha));
    surface->MaskMul(canvas->Shape(), 0, 0);
  }
  CompositeLayer(x0, y0, surface);
}

void CPDFGRenderPainter::SetSoftMask(CPDFForm* group, uint8_t luminosity, const CKLFixed* backdrop,
                                     int32_t backdropCount, CPDFFunction* transfer, CPDFResources* resources) {
  if (!state || !group) return;
  // A mask selected again inside its own group is left out there, as a form drawn inside itself is.
  const int32_t number = group->value.tag == PDFOBJ_STREAM ? group->value.stream->objNum : 0;
  if (!t_maskChain.CanEnter(number)) return;
  group->Load();
  CKLMatrix m = group->matrix;
  m.Concat(state->ctm);
  if (!SpendLayer(this, m, KLFormBox(group), state->clipBox)) return;
  CPDFGMask made;
  t_maskChain.Push(number);
  const KLSoftMaskResult result = KLBuildSoftMask(this, state->ctm, state->clipBox, group, luminosity, backdrop,
                                                  backdropCount, transfer, resources, &made);
  t_maskChain.Pop();
  if (result == KLSoftMaskResult::kNoMemory) return;
  if (result == KLSoftMaskResult::kEmptyArea) {
    // A mask without area hides everything drawn under it.
    made.bitmap = new (std::nothrow) CKLBmp8();
    if (!made.bitmap) return;
  }
  state->softMask.Release();
  state->softMask = made;
}
