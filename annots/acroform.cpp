/*
 * Reads the catalog's AcroForm on demand and answers from it which record belongs to an object
 * number and which resources appearance forms fall back on. Load comes first on each path, since
 * it finds ref, DR and NeedAppearances; the field tree and the XFA bindings follow, each behind a
 * flag that is set before its work starts, so that a failed read is not tried again until Clear.
 * Changes go through MakeIndirect, then store a new DR object and point the AcroForm at it. The
 * CPDFResources record stays the same one throughout, because callers hold its pointer.
 */
#include "annots/acroform.h"

#include <algorithm>
#include <new>

#include "annots/form_field.h"
#include "content/resources.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"

// The caller keeps `held` alive as long as it uses the result. `loaded` is set only once a
// dictionary was found, so without one each call looks in the catalog again.
const CPDFDict* CPDFAcroForm::Load(CPDFObj& held) {
  held.Clear();
  CPDFObj& catalog = doc_->catalog;
  const CPDFObj* value = catalog.tag == PDFOBJ_DICT ? catalog.dict->Find("AcroForm") : nullptr;
  CPDFParser* parser = &doc_->store;
  const CPDFObj* form = value ? CPDFParser::Resolve(parser, value, held) : nullptr;
  if (!form || form->tag != PDFOBJ_DICT) return nullptr;
  if (!loaded) {
    loaded = true;
    // For a direct dictionary nothing is set here: MakeIndirect takes number 0 as the sign that an
    // object must still be made.
    if (value->tag == PDFOBJ_REF) ref = value->ref;
    needAppearances_ = CPDFParser::GetBool(parser, form->dict->Find("NeedAppearances"), 0) != 0;
    const CPDFObj* dr = form->dict->Find("DR");
    if (dr && !defaultResources) {
      defaultResources = new (std::nothrow) CPDFResources;
      if (defaultResources) {
        defaultResources->Load(parser, dr);
        defaultResources->Lock(parser);
      }
    }
  }
  return form->dict;
}

CPDFResources* CPDFAcroForm::DefaultResources() {
  CPDFObj held;
  if (!loaded) Load(held);
  return defaultResources;
}

bool CPDFAcroForm::NeedsAppearances() {
  CPDFObj held;
  if (!loaded) Load(held);
  return needAppearances_;
}

// The tree has to come first: ReadXFA gives up unless fieldsPresent is set, and having raised
// xfaRead_ it would not try again.
CKLArray<CPDFField*>& CPDFAcroForm::Fields() {
  if (!fieldTreeRead_) LoadFieldTree();
  if (!xfaRead_) ReadXFA();
  return fields_;
}

void CPDFAcroForm::LoadFieldTree() {
  fieldTreeRead_ = true;
  CPDFObj held;
  const CPDFDict* form = Load(held);
  if (!form) return;
  CPDFParser* parser = &doc_->store;
  CPDFObj fieldsHeld;
  const CPDFArray* items = CPDFParser::GetArray(parser, form->Find("Fields"), fieldsHeld);
  if (!items) return;
  LoadFields(parser, items);
  // Says that the array was there, not that each of its fields could be loaded.
  fieldsPresent = true;
  indexFailed_ = !BuildIndex();
}

// Apart from the tree: a widget finding its field must not read a template of megabytes.
void CPDFAcroForm::ReadXFA() {
  xfaRead_ = true;
  if (!fieldsPresent) return;
  CPDFObj held;
  if (const CPDFDict* form = Load(held)) LoadXFA(&doc_->store, form->Find("XFA"));
}

// Keeps one slot for each item, so that positions match those of the Fields array. An item that is
// no reference, or whose field fails to load, leaves null there, which is why the loops over
// fields_ test each entry.
void CPDFAcroForm::LoadFields(CPDFParser* parser, const CPDFArray* items) {
  if (!fields_.Reserve(items->count)) return;
  for (int32_t i = 0; i < items->count; ++i) {
    const CPDFObj* item = items->At(i);
    CPDFField* field = new (std::nothrow) CPDFField;
    if (field && (item->tag != PDFOBJ_REF || !field->Load(nullptr, parser, item->ref))) {
      delete field;
      field = nullptr;
    }
    fields_.Append(field);
  }
}

// Every field object and widget reference of the tree with its record, so that each widget of a
// large form finds its field without walking the tree.
bool CPDFAcroForm::BuildIndex() {
  index_.Clear();
  uint32_t order = 0;
  for (CPDFField* top : fields_)
    if (top) IndexSubtree(top, 0, &order);
  // `order` counts the entries tried, Count those stored. With 5 tried and 4 stored the index
  // lacks a field, so it is refused and FindField walks the tree.
  if (index_.Count() != static_cast<int64_t>(order)) return false;
  // std::sort may reorder equal elements, so `order` breaks ties: (7, 3) and (7, 1) end as (7, 1),
  // (7, 3), and lower_bound in FindField meets the first in tree order.
  std::sort(index_.begin(), index_.end(), [](const IndexEntry& a, const IndexEntry& b) {
    return a.number != b.number ? a.number < b.number : a.order < b.order;
  });
  return true;
}

// A field is numbered before its widgets, and these before its children: field 10 with widgets 11
// and 12 and child 20 gives (10, 0), (11, 1), (12, 2), (20, 3).
void CPDFAcroForm::IndexSubtree(CPDFField* field, int32_t depth, uint32_t* order) {
  index_.Append(IndexEntry{field->ref.num, (*order)++, field});
  for (const CPDFRef& widget : field->widgetRefs) index_.Append(IndexEntry{widget.num, (*order)++, field});
  if (depth >= CPDFField::kMaxDepth) return;
  for (CPDFField* child : field->children)
    if (child) IndexSubtree(child, depth + 1, order);
}

// The record stays owned by the tree and is gone after Clear. In a form without fields the index
// is empty, and the search ends at its end with null.
CPDFField* CPDFAcroForm::FindField(int32_t number) {
  if (!fieldTreeRead_) LoadFieldTree();
  if (indexFailed_) {
    for (CPDFField* top : fields_)
      if (CPDFField* found = top ? top->Find(number) : nullptr) return found;
    return nullptr;
  }
  const IndexEntry* at = std::lower_bound(index_.begin(), index_.end(), number,
                                          [](const IndexEntry& e, int32_t n) { return e.number < n; });
  return at != index_.end() && at->number == number ? at->field : nullptr;
}

// Form 15 is kept as 0x10000000F when it draws the value, else as 0xF. The cast to uint32_t stops
// a sign from spreading into the upper half, where KeptAppearance looks for the flag. A widget
// without an object number has no key to be found by.
void CPDFAcroForm::KeepAppearance(int32_t widget, int32_t form, bool drawsValue) {
  // Without room the widget makes its appearance again when it is loaded anew.
  if (widget > 0) keptAppearances_.Set(widget, (drawsValue ? int64_t{1} << 32 : 0) | static_cast<uint32_t>(form));
}

// When the result is 0, `*drawsValue` keeps what the caller had in it.
int32_t CPDFAcroForm::KeptAppearance(int32_t widget, bool* drawsValue) const {
  int64_t kept = 0;
  if (!keptAppearances_.Find(widget, &kept)) return 0;
  *drawsValue = (kept >> 32) != 0;
  return static_cast<int32_t>(kept & 0xFFFFFFFF);
}

bool CPDFAcroForm::Exists() {
  CPDFObj held;
  return Load(held) != nullptr;
}

void CPDFAcroForm::Clear() {
  delete defaultResources;  // unlocks whatever the count
  defaultResources = nullptr;
  // index_ points at these same records, so it must be emptied along with them, or FindField would
  // return a deleted field.
  for (CPDFField* field : fields_) delete field;
  fields_.Clear();
  index_.Clear();
  keptAppearances_.Clear();
  ownDefaultResources_ = false;
  datasetsRef = {0, 0};
  loaded = false;
  fieldsPresent = false;
  fieldTreeRead_ = false;
  xfaRead_ = false;
  needAppearances_ = false;
  indexFailed_ = false;
}

bool CPDFAcroForm::MakeIndirect() {
  CPDFObj held;
  Load(held);
  if (ref.num != 0) return true;
  CPDFObj& catalog = doc_->catalog;
  if (catalog.tag != PDFOBJ_DICT) return false;
  CPDFParser* parser = &doc_->store;
  const CPDFObj* direct = catalog.dict->Find("AcroForm");
  CPDFObj form;
  if (direct && direct->tag == PDFOBJ_DICT) {
    // A copy, because SetRef below replaces the very entry that `direct` points at.
    form.Assign(direct);
  } else {
    CPDFDict fresh;
    CPDFArray fields;
    fresh.SetArray("Fields", &fields);
    form.SetDict(&fresh);
  }
  if (form.tag != PDFOBJ_DICT) return false;
  const CPDFRef made = {static_cast<int32_t>(parser->NewObjNum()), 0};
  parser->SetObj(made.num, made.gen, form);
  catalog.dict->SetRef("AcroForm", made);
  doc_->StoreCatalog();
  ref = made;
  // What DR and NeedAppearances it has, the direct dictionary gave when it was read.
  loaded = true;
  return true;
}

// A DR that already is an object is returned as it stands. A direct one is copied to a new object,
// and its record only learns the number, as the contents are the same. Without DR a fresh
// dictionary is stored and a record loaded from it.
CPDFResources* CPDFAcroForm::GetDefaultResources(CPDFParser* parser) {
  if (!parser || !MakeIndirect()) return nullptr;
  if (defaultResources && defaultResources->selfRef.num != 0) return defaultResources;
  CPDFObj formHeld;
  parser->FetchObject(formHeld, ref);
  if (formHeld.tag != PDFOBJ_DICT) return nullptr;
  CPDFObj dr;
  if (defaultResources) {
    CPDFParser::CopyResolved(parser, dr, formHeld.dict->Find("DR"));
  } else {
    CPDFDict fresh;
    CPDFDict fonts;
    fresh.SetDict("Font", &fonts);
    dr.SetDict(&fresh);
  }
  if (dr.tag != PDFOBJ_DICT) return nullptr;
  const CPDFRef drRef = {static_cast<int32_t>(parser->NewObjNum()), 0};
  parser->SetDictObj(drRef.num, drRef.gen, dr.dict);
  formHeld.dict->SetRef("DR", drRef);
  parser->SetDictObj(ref.num, ref.gen, formHeld.dict);
  if (defaultResources) {
    defaultResources->selfRef = drRef;
    return defaultResources;
  }
  CPDFObj drValue;
  drValue.SetRef(drRef.num, drRef.gen);
  // Made here, with a Font dictionary of its own: nothing else holds it.
  ownDefaultResources_ = ReloadDefaultResources(parser, &drValue);
  return ownDefaultResources_ ? defaultResources : nullptr;
}

// An existing record is emptied and filled again instead of replaced, so pointers to it stay good.
bool CPDFAcroForm::ReloadDefaultResources(CPDFParser* parser, const CPDFObj* dr) {
  if (defaultResources) {
    defaultResources->Clear();
  } else {
    defaultResources = new (std::nothrow) CPDFResources;
    if (!defaultResources) return false;
  }
  defaultResources->Load(parser, dr);
  defaultResources->Lock(parser);
  return true;
}

// The order of the tests matters: DefaultResources makes the record that OwnDefaultResources uses
// without testing it, and `parser` must be known to be set before that call.
bool CPDFAcroForm::AddDefaultFont(CPDFParser* parser, const char* name, const CPDFRef& fontRef) {
  return DefaultResources() && parser && OwnDefaultResources(parser) && defaultResources->AddFontRef(name, fontRef);
}

bool CPDFAcroForm::OwnDefaultResources(CPDFParser* parser) {
  if (ownDefaultResources_) return true;
  if (!MakeIndirect()) return false;
  CPDFObj formHeld;
  parser->FetchObject(formHeld, ref);
  if (formHeld.tag != PDFOBJ_DICT) return false;
  CPDFObj dr;
  CPDFParser::CopyResolved(parser, dr, formHeld.dict->Find("DR"));
  if (dr.tag != PDFOBJ_DICT) {
    CPDFDict empty;
    dr.SetDict(&empty);
    if (dr.tag != PDFOBJ_DICT) return false;
  }
  // The entries a font is written into, direct in the copy: Font, and ProcSet that gains Text.
  CPDFObj fonts, procSet;
  CPDFParser::CopyResolved(parser, fonts, dr.dict->Find("Font"));
  if (fonts.tag != PDFOBJ_DICT) {
    CPDFDict empty;
    fonts.SetDict(&empty);
  }
  dr.dict->SetValue("Font", &fonts);
  CPDFParser::CopyResolved(parser, procSet, dr.dict->Find("ProcSet"));
  // A ProcSet that is no array stays as it was copied.
  if (procSet.tag == PDFOBJ_ARRAY) dr.dict->SetValue("ProcSet", &procSet);
  const CPDFObj* written = dr.dict->Find("Font");
  const CPDFRef drRef = {static_cast<int32_t>(parser->NewObjNum()), 0};
  // Nothing refers to an object that could not be made.
  if (!written || written->tag != PDFOBJ_DICT || !parser->GetNewObj(drRef.num, drRef.gen)) return false;
  parser->SetDictObj(drRef.num, drRef.gen, dr.dict);
  formHeld.dict->SetRef("DR", drRef);
  parser->SetDictObj(ref.num, ref.gen, formHeld.dict);
  // The same record, which callers hold, now reads the copy.
  defaultResources->ReplaceDictionary(parser, dr.dict);
  defaultResources->selfRef = drRef;
  ownDefaultResources_ = true;
  return true;
}
