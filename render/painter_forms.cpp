// Form XObjects drawn in place and soft masks, the same on both painting targets.
#include <algorithm>
#include <new>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/xobject.h"
#include "render/form_draw.h"
#include "render/painter_target.h"
#include "render/soft_mask.h"

void CPDFGRenderPainter::DrawForm(CPDFForm* form, CPDFResources* resources) {
  if (IsContentHidden() || !form || !state) return;
  if ((state->flags & CPDFGState::kEmptyTextClip) && !state->clipMask.bitmap && !state->softMask.bitmap) return;
  if (!EnterNested()) return;
  form->Load();
  if (form->GetGroupFlags()) {
    DrawGroup(form, resources);
    LeaveNested();
    return;
  }
  CKLMatrix m = form->matrix;
  m.Concat(state->ctm);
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
  group->Load();
  CPDFGMask made;
  const KLSoftMaskResult result = KLBuildSoftMask(this, state->ctm, state->clipBox, group, luminosity, backdrop,
                                                  backdropCount, transfer, resources, &made);
  if (result == KLSoftMaskResult::kNoMemory) return;
  if (result == KLSoftMaskResult::kEmptyArea) {
    // A mask without area hides everything drawn under it.
    made.bitmap = new (std::nothrow) CKLBmp8();
    if (!made.bitmap) return;
  }
  state->softMask.Release();
  state->softMask = made;
}
