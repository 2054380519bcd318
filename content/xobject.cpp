#include "content/xobject.h"

#include <new>

#include "content/color_space.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/resources_cache.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

CPDFForm::CPDFForm() : CPDFXObject(kKindForm) { bbox.SetEmpty(); }

CPDFForm::~CPDFForm() {
  KLUnlockResources(resources);
  delete ops;
  delete groupSpace;
}

void CPDFForm::Load() {
  // Once only, also when there is no content to parse: a second read would make its resources
  // and group space again over the first ones.
  if (loaded || value.tag != PDFOBJ_STREAM) return;
  loaded = 1;
  const CPDFStreamObj* stream = value.stream;
  const CPDFDict& dict = stream->dict;

  const CPDFObj* oc = dict.Find("OC");
  visible = !oc || !store || store->IsOCVisible(oc) ? 1 : 0;
  if (visible && store) {
    if (CPDFStream* stage = store->OpenStream(stream)) {
      ops = new (std::nothrow) CPDFOpList;
      if (ops) CPDFOpList::Parse(&stage, 1, ops, nullptr);
      delete stage;
    }
  }
  CPDFParser::GetRect(store, bbox, dict.Find("BBox"));
  CPDFParser::GetMatrix(store, matrix, dict.Find("Matrix"));
  // Shared per document: a form drawn again, or named from other resources, reads them once.
  if (const CPDFObj* res = dict.Find("Resources")) resources = KLLockResources(store, res, stream->objNum);
  if (const CPDFObj* g = dict.Find("Group")) {
    CPDFObj group;
    CPDFParser::CopyResolved(store, group, g);
    if (group.tag == PDFOBJ_DICT) {
      hasGroup = 1;
      if (const CPDFObj* cs = group.dict->Find("CS")) groupSpace = CPDFCSBase::Create(cs, store);
      isolated = CPDFParser::GetBool(store, group.dict->Find("I"), 0) ? 1 : 0;
      knockout = CPDFParser::GetBool(store, group.dict->Find("K"), 0) ? 1 : 0;
    }
  }
}

bool CPDFForm::GetGroupFlags() const {
  if (loaded || value.tag != PDFOBJ_STREAM) return hasGroup != 0;
  return value.stream->dict.Find("Group") != nullptr;
}

int32_t CPDFForm::CheckConformance() {
  if (value.tag != PDFOBJ_STREAM) return kNotAStream;
  const CPDFDict& dict = value.stream->dict;
  if (dict.Find("OPI") || dict.Find("SubType2") || dict.Find("PS")) return kProblemEntries;
  Load();
  if (GetGroupFlags() && groupSpace) {
    const int32_t families = store ? store->outputIntentColors : 0;
    if ((groupSpace->IsGray() && !(families & CPDFParser::kIntentGray)) ||
        (groupSpace->IsRGB() && !(families & CPDFParser::kIntentRGB)) ||
        (groupSpace->IsCMYK() && !(families & CPDFParser::kIntentCMYK)))
      return kProblemGroupSpace;
  }
  return resources ? resources->CheckConformance() : 0;
}
