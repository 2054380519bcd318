// CPDFAnnotPopup: the window that shows another annotation's text. The base reads what links it
// to its parent (Open into popupOpen, the Parent's number into relatedNum, by which the page
// gives the parent its popup); this class keeps the Parent's generation beside it. A popup has
// no texts of its own, draws only an appearance it brings and is not exported.
#pragma once

#include "annots/annot.h"

class CPDFAnnotPopup : public CPDFAnnot {
 public:
  CPDFAnnotPopup() : CPDFAnnot(kPopup) {}
  ~CPDFAnnotPopup() override { Clear(); }

  // The base entries; Parent as stored (a reference names the parent, anything else none).
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  // Open and the parent reset, then the base Clear.
  void Clear() override;
  bool ExportDict(CPDFDict* /*out*/) const override { return false; }

  // The parent annotation's reference; {0, 0} without one.
  CPDFRef Parent() const { return CPDFRef{relatedNum, relatedNum ? parentGen : 0}; }

 private:
  int32_t parentGen = 0;
};
