#include "annots/annot_link.h"

#include "core/action.h"
#include "render/render_target.h"

void CPDFAnnotLink::Clear() {
  delete action;
  action = nullptr;
  delete uriAction;
  uriAction = nullptr;
  CPDFAnnot::Clear();
}

void CPDFAnnotLink::LoadAction(const CPDFDict* dict, int64_t& actionBytes) {
  CPDFAnnot::LoadAction(dict, actionBytes);
  uriAction = CPDFAction::Create(store, dict->Find("PA"), actionBytes);
}

void CPDFAnnotLink::Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* drawRect) {
  uint32_t highlight = kHighlightColor;
  if (drawRect->callback) {
    const int64_t answer = drawRect->callback(drawRect->context, this, matrix, drawRect);
    if ((answer >> 32) != 0) return;
    highlight = static_cast<uint32_t>(answer);
  }
  if (appearance && !(flags & (kInvisible | kHidden))) DrawAppearance(target, matrix, drawRect);
  if (!action && !uriAction) return;
  // The highlight goes where the appearance would, whatever the page content or the annotation
  // drawn before left in the target's state.
  target->ResetStates(target);
  target->SetCTM(matrix);
  FillHighlight(target, drawRect, highlight);
}
