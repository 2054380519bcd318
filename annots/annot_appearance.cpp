// Appearance construction shared by the annotation subtypes, and the walks over an annotation's
// objects.
#include "annots/annot.h"
#include "core/pdf_parser.h"
#include "core/usage_map.h"

void CPDFAnnot::MarkObjects(CPDFUsageMap* map) {
  if (ref.num == 0 || !map || !store) return;
  uint8_t* mark = map->At(ref.num);
  if (!mark || (*mark & CPDFUsageMap::kVisited)) return;
  CPDFObj dict;
  if (!FetchDict(dict)) return;
  *mark |= CPDFUsageMap::kVisited;
  if (!map->noObjectStreams) *mark |= CPDFUsageMap::kObjectStream;
  // The page and the parent are reached from the page tree; an annotation alone does not keep
  // them.
  dict.dict->SetValue("P", nullptr);
  dict.dict->SetValue("Parent", nullptr);
  store->MarkDict(map, dict.dict);
}

bool CPDFAnnot::ExportDict(CPDFDict* out) const {
  return out && store && ref.num != 0 && store->ExportAnnotDict(out, ref) == 1;
}
