// The document's interactive form: where the AcroForm dictionary lives, its default resources (DR)
// that appearance forms without resources of their own draw with, the field tree, and the XFA
// event bindings attached to the fields.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/pdf_obj.h"

class CPDFField;
class CPDFParser;
class CPDFResources;

class CPDFAcroForm {
 public:
  CPDFAcroForm() = default;
  ~CPDFAcroForm() { Clear(); }
  CPDFAcroForm(const CPDFAcroForm&) = delete;
  CPDFAcroForm& operator=(const CPDFAcroForm&) = delete;

  // Reads DR, the field tree and the XFA bindings. The catalog and its reference are the
  // document's, kept for rewriting DR inside a direct AcroForm.
  void Load(CPDFParser* parser, const CPDFObj* value, const CPDFObj* catalog, const CPDFRef* rootRef);
  // Forgets the fields, DR and the XFA datasets reference; the reference, catalog and store stay.
  void Clear();

  // DR made indirect (created with an empty Font dictionary when missing); null for a direct
  // AcroForm.
  CPDFResources* GetDefaultResources(CPDFParser* parser);
  // Adds `name` -> `fontRef` to DR's fonts; false without DR or a readable AcroForm dictionary.
  bool AddDefaultFont(CPDFParser* parser, const char* name, const CPDFRef& fontRef);

  // The XFA step of Load, given the XFA entry as it stands (a reference to a stream is the
  // datasets reference): the datasets reference of an XFA array, and the template's submit and
  // reset bindings put on the fields.
  void LoadXFA(CPDFParser* parser, const CPDFObj* xfa);

  // {0, 0} when the AcroForm was not given by reference.
  CPDFRef ref = {0, 0};
  CPDFRef datasetsRef = {0, 0};
  CKLArray<CPDFField*> fields;  // owned top-level records; an entry may be null
  bool loaded = false;
  bool fieldsPresent = false;
  // DR, locked while loaded; null without one.
  CPDFResources* defaultResources = nullptr;
  const CPDFObj* catalog = nullptr;  // not owned
  CPDFRef catalogRef = {0, 0};
  CPDFParser* store = nullptr;

 private:
  void LoadFields(CPDFParser* parser, const CPDFArray* items);
  bool ReloadDefaultResources(CPDFParser* parser, const CPDFObj* dr);
};
