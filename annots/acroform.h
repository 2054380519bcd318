// The document's interactive-form holder. For now it records where the AcroForm dictionary lives,
// so that catalog changes can refer to it, and holds the default resources (DR) that appearance
// forms without resources of their own draw with; the form fields are read by the form code.
#pragma once

#include "core/pdf_obj.h"

class CPDFParser;
class CPDFResources;

class CPDFAcroForm {
 public:
  CPDFAcroForm() = default;
  ~CPDFAcroForm() { Clear(); }
  CPDFAcroForm(const CPDFAcroForm&) = delete;
  CPDFAcroForm& operator=(const CPDFAcroForm&) = delete;

  // Records the value's reference when it is one; the catalog and the Root reference are the
  // document's, handed over for the fields that refer back to them.
  void Load(CPDFParser* store, const CPDFObj* value, const CPDFObj* catalog, const CPDFRef* rootRef);
  // Forgets everything loaded; the holder can then be deleted or loaded again.
  void Clear();

  // {0, 0} when the AcroForm was not given by reference.
  CPDFRef ref = {0, 0};
  // DR, locked while loaded; null without one.
  CPDFResources* defaultResources = nullptr;
};
