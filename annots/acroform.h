// The document's interactive form: where the AcroForm dictionary lives, its default resources (DR)
// that appearance forms without resources of their own draw with, the field tree, and the XFA
// event bindings attached to the fields.
//
// Nothing is read when the document opens: the dictionary and DR on first need, the field tree
// (a form may hold a million fields) when a widget or a caller first asks for a field, the XFA
// template (it may run to megabytes) only when a caller asks for all fields. Nothing is
// written until something is added: a catalog without an AcroForm gets one, and a direct AcroForm
// an object of its own, only when DR must change.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/int_set.h"
#include "core/pdf_obj.h"

class CPDFDoc;
class CPDFField;
class CPDFParser;
class CPDFResources;

class CPDFAcroForm {
 public:
  // The form of `owner`'s catalog; reads nothing yet.
  explicit CPDFAcroForm(CPDFDoc* owner) : doc_(owner) {}
  ~CPDFAcroForm() { Clear(); }
  CPDFAcroForm(const CPDFAcroForm&) = delete;
  CPDFAcroForm& operator=(const CPDFAcroForm&) = delete;

  // Forgets the fields, DR, the XFA datasets reference and the kept appearances, and that they
  // were read; the next need reads them again from the catalog as it then stands.
  void Clear();

  // DR as the file has it, locked while loaded; null without one.
  CPDFResources* DefaultResources();
  // The top-level field records (an entry may be null), read with their kids and the XFA
  // bindings on the first call.
  CKLArray<CPDFField*>& Fields();
  // The record whose own object, or one of whose widget references, has `number` (the first in
  // tree order); null when none. Reads the tree without the XFA bindings.
  CPDFField* FindField(int32_t number);
  // The AcroForm's NeedAppearances: widgets are to make their appearances themselves.
  bool NeedsAppearances();
  // True when the catalog has an AcroForm dictionary: the document has a form.
  bool Exists();

  // DR made indirect (created with an empty Font dictionary when missing, the AcroForm with it
  // when the catalog has none); null when the form cannot be written.
  CPDFResources* GetDefaultResources(CPDFParser* parser);
  // Adds `name` -> `fontRef` to DR's fonts, in DR of the AcroForm's own (OwnDefaultResources);
  // false without DR or a readable AcroForm dictionary.
  bool AddDefaultFont(CPDFParser* parser, const char* name, const CPDFRef& fontRef);

  // The appearance a widget made for itself (a form XObject's number) and whether it draws the
  // field's value, found again when the widget is loaded anew; 0 when it made none.
  void KeepAppearance(int32_t widget, int32_t form, bool drawsValue);
  int32_t KeptAppearance(int32_t widget, bool* drawsValue) const;

  // The XFA step of the field tree's load, given the XFA entry as it stands (a reference to a
  // stream is the datasets reference): the datasets reference of an XFA array, and the
  // template's submit and reset bindings put on the fields.
  void LoadXFA(CPDFParser* parser, const CPDFObj* xfa);

  // {0, 0} when the AcroForm is direct in the catalog or missing.
  CPDFRef ref = {0, 0};
  CPDFRef datasetsRef = {0, 0};
  bool loaded = false;         // the AcroForm dictionary was read
  bool fieldsPresent = false;  // its Fields array was read
  CPDFResources* defaultResources = nullptr;  // DR; null without one

 private:
  // A field or widget object and its record, in tree order within one object number.
  struct IndexEntry {
    int32_t number;
    uint32_t order;
    CPDFField* field;
  };

  // The AcroForm dictionary (resolved into `held`), or null; reads ref, DR and NeedAppearances
  // the first time.
  const CPDFDict* Load(CPDFObj& held);
  void LoadFieldTree();
  void ReadXFA();
  void LoadFields(CPDFParser* parser, const CPDFArray* items);
  bool BuildIndex();
  void IndexSubtree(CPDFField* field, int32_t depth, uint32_t* order);
  // Gives the AcroForm an object of its own (made with an empty Fields array when the catalog
  // has none) and stores the changed catalog; false when it cannot.
  bool MakeIndirect();
  bool ReloadDefaultResources(CPDFParser* parser, const CPDFObj* dr);
  // Before DR first changes: DR becomes a new object, a copy of the file's with its Font and
  // ProcSet direct, so that a page or form whose resources are DR (or its Font dictionary) keeps
  // them as they are. True when DR is the AcroForm's own.
  bool OwnDefaultResources(CPDFParser* parser);

  CPDFDoc* doc_;  // not owned
  CKLArray<CPDFField*> fields_;  // owned top-level records; an entry may be null
  CKLArray<IndexEntry> index_;   // sorted by number, then order
  // Widget object number -> form object number, with 1 << 32 when it draws the field's value.
  CKLIntSet keptAppearances_;
  bool fieldTreeRead_ = false;
  bool xfaRead_ = false;
  bool needAppearances_ = false;
  bool indexFailed_ = false;  // FindField walks the tree instead
  bool ownDefaultResources_ = false;  // DR is a copy the AcroForm alone holds
};
