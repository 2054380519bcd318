/*
 * Loads, draws and frees a link annotation with two owned actions: the base reads one into
 * `action`, PA goes into `uriAction`, and either one is enough for the highlight.
 */
#include "annots/annot_link.h"

#include "core/action.h"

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
  DrawWithHighlight(target, matrix, drawRect);
}

bool CPDFAnnotLink::HighlightsRect() const { return action || uriAction; }
