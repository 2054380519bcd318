// Form XObjects drawn in place and soft masks, the same on both painting targets.
#include <algorithm>
#include <new>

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
