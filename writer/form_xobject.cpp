// New form XObjects (appearance streams) made from content bytes: the object exists only in memory
// until the document is saved, and its content is compressed only then.
#include "core/pdf_parser.h"

namespace {

// The form's dictionary; false when an entry could not be stored.
bool FillFormDict(CPDFDict& dict, const CKLRect& bbox, const CPDFRef& resources) {
  dict.SetName("Type", "XObject");
  dict.SetName("Subtype", "Form");
  dict.SetRect("BBox", &bbox);
  int32_t entries = 3;
  if (resources.num != 0) {
    dict.SetRef("Resources", resources);
    ++entries;
  }
  return dict.count == entries;
}

}  // namespace

CPDFRef& CPDFParser::NewFormXObject(CPDFRef& out, const CKLRect& bbox, const uint8_t* content,
                                    int32_t length, const CPDFRef& resources) {
  out = CPDFRef{0, 0};
  CPDFDict dict;
  if (!content || length <= 0 || !FillFormDict(dict, bbox, resources)) return out;
  const CPDFRef ref{static_cast<int32_t>(NewObjNum()), 0};
  if (!SetStreamObjToDeflate(ref, &dict, content, length)) return out;
  out = ref;
  return out;
}
