#include "annots/acroform.h"

#include <new>

#include "content/resources.h"
#include "core/pdf_parser.h"

void CPDFAcroForm::Load(CPDFParser* store, const CPDFObj* value, const CPDFObj* catalog,
                        const CPDFRef* rootRef) {
  (void)catalog;
  (void)rootRef;
  if (value && value->tag == PDFOBJ_REF) ref = value->ref;
  CPDFObj held;
  const CPDFObj* form = CPDFParser::Resolve(store, value, held);
  const CPDFObj* dr = form && form->tag == PDFOBJ_DICT ? form->dict->Find("DR") : nullptr;
  if (!dr) return;
  defaultResources = new (std::nothrow) CPDFResources;
  if (!defaultResources) return;
  defaultResources->Load(store, dr);
  defaultResources->Lock(store);
}

void CPDFAcroForm::Clear() {
  ref = {0, 0};
  delete defaultResources;  // unlocks whatever the count
  defaultResources = nullptr;
}
