#include "annots/acroform.h"

#include <new>

#include "annots/form_field.h"
#include "content/resources.h"
#include "core/pdf_parser.h"

void CPDFAcroForm::Load(CPDFParser* parser, const CPDFObj* value, const CPDFObj* catalogValue,
                        const CPDFRef* rootRef) {
  if (!value) return;
  if (value->tag == PDFOBJ_REF) ref = value->ref;
  CPDFObj held;
  const CPDFObj* form = CPDFParser::Resolve(parser, value, held);
  if (!form || form->tag != PDFOBJ_DICT) return;
  loaded = true;
  store = parser;
  if (const CPDFObj* dr = form->dict->Find("DR")) {
    defaultResources = new (std::nothrow) CPDFResources;
    if (defaultResources) {
      defaultResources->Load(parser, dr);
      defaultResources->Lock(parser);
    }
  }
  CPDFObj fieldsHeld;
  const CPDFArray* items = CPDFParser::GetArray(parser, form->dict->Find("Fields"), fieldsHeld);
  if (!items) return;
  LoadFields(parser, items);
  fieldsPresent = true;
  catalog = catalogValue;
  catalogRef = rootRef ? *rootRef : CPDFRef{0, 0};
}

void CPDFAcroForm::LoadFields(CPDFParser* parser, const CPDFArray* items) {
  if (!fields.Reserve(items->count)) return;
  for (int32_t i = 0; i < items->count; ++i) {
    const CPDFObj* item = items->At(i);
    CPDFField* field = new (std::nothrow) CPDFField;
    if (field && (item->tag != PDFOBJ_REF || !field->Load(nullptr, parser, item->ref))) {
      delete field;
      field = nullptr;
    }
    fields.Append(field);
  }
}

void CPDFAcroForm::Clear() {
  delete defaultResources;  // unlocks whatever the count
  defaultResources = nullptr;
  for (CPDFField* field : fields) delete field;
  fields.Clear();
  datasetsRef = {0, 0};
  loaded = false;
  fieldsPresent = false;
}

CPDFResources* CPDFAcroForm::GetDefaultResources(CPDFParser* parser) {
  if (ref.num == 0 || !parser) return nullptr;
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
  return ReloadDefaultResources(parser, &drValue) ? defaultResources : nullptr;
}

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

bool CPDFAcroForm::AddDefaultFont(CPDFParser* parser, const char* name, const CPDFRef& fontRef) {
  if (!defaultResources || !parser) return false;
  if (defaultResources->AddFontRef(name, fontRef)) return true;
  CPDFObj formHeld;
  CPDFDict* form = nullptr;
  if (ref.num != 0) {
    parser->FetchObject(formHeld, ref);
    if (formHeld.tag != PDFOBJ_DICT) return false;
    form = formHeld.dict;
  } else {
    const CPDFObj* direct = catalog && catalog->tag == PDFOBJ_DICT ? catalog->dict->Find("AcroForm") : nullptr;
    if (!direct || direct->tag != PDFOBJ_DICT) return false;
    form = direct->dict;
  }
  // DR and its Font dictionary become direct copies holding the new entry.
  CPDFObj dr;
  CPDFParser::CopyResolved(parser, dr, form->Find("DR"));
  if (dr.tag != PDFOBJ_DICT) {
    CPDFDict empty;
    dr.SetDict(&empty);
  }
  CPDFObj fonts;
  if (dr.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(parser, fonts, dr.dict->Find("Font"));
  if (fonts.tag != PDFOBJ_DICT) {
    CPDFDict empty;
    fonts.SetDict(&empty);
  }
  if (dr.tag != PDFOBJ_DICT || fonts.tag != PDFOBJ_DICT) return false;
  fonts.dict->SetRef(name, fontRef);
  dr.dict->SetValue("Font", &fonts);
  form->SetValue("DR", &dr);
  if (ref.num != 0) {
    parser->SetDictObj(ref.num, ref.gen, form);
  } else {
    parser->SetObj(catalogRef.num, catalogRef.gen, *catalog);
  }
  return ReloadDefaultResources(parser, form->Find("DR"));
}
