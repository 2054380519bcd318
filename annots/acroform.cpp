#include "annots/acroform.h"

void CPDFAcroForm::Load(CPDFParser* store, const CPDFObj* value, const CPDFObj* catalog,
                        const CPDFRef* rootRef) {
  (void)store;
  (void)catalog;
  (void)rootRef;
  if (value && value->tag == PDFOBJ_REF) ref = value->ref;
}

void CPDFAcroForm::Clear() { ref = {0, 0}; }
