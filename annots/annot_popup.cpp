/*
 * Adds the generation of a popup's Parent reference to the entries the base loads.
 */
#include "annots/annot_popup.h"

void CPDFAnnotPopup::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  const CPDFObj* parent = dict->Find("Parent");
  // A missing or direct Parent leaves parentGen as it was.
  if (parent && parent->tag == PDFOBJ_REF) parentGen = parent->ref.gen;
}

void CPDFAnnotPopup::Clear() {
  popupOpen = 0;
  relatedNum = 0;
  parentGen = 0;
  CPDFAnnot::Clear();
}
