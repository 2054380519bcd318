// CPDFAnnotLink: the link annotation. It draws its appearance, if it has one, then a translucent
// highlight over its rectangle when it has an action to follow.
#pragma once

#include "annots/annot.h"

class CPDFAnnotLink : public CPDFAnnot {
 public:
  CPDFAnnotLink() : CPDFAnnot(kLink) {}
  ~CPDFAnnotLink() override { Clear(); }

  // Deletes both actions, then the base Clear.
  void Clear() override;
  // The pre-draw callback first (it may suppress the link and gives the highlight colour); the
  // appearance unless Invisible or Hidden; the highlight whenever there is an action, under
  // `matrix` like the appearance.
  void Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* rect) override;

  // The PA action: only decides whether the highlight is drawn.
  CPDFAction* uriAction = nullptr;  // owned

 protected:
  // A or Dest into `action` (the base), then PA.
  void LoadAction(const CPDFDict* dict, int64_t& actionBytes) override;
  bool HighlightsRect() const override;
};
