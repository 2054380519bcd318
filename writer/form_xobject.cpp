// New form XObjects (appearance streams) made from content bytes: the object exists only in memory
// until the document is saved.
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "writer/deflate_buffer.h"

namespace {

// The form's dictionary; false when an entry could not be stored.
bool FillFormDict(CPDFDict& dict, const CKLRect& bbox, int32_t length, const CPDFRef& resources) {
  dict.SetName("Type", "XObject");
  dict.SetName("Subtype", "Form");
  dict.SetRect("BBox", &bbox);
  dict.SetName("Filter", "FlateDecode");
  dict.SetInt("Length", length);
  int32_t entries = 5;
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
  int32_t packedLength = 0;
  uint8_t* packed = KLDeflateBuffer(content, length, &packedLength);
  if (!packed) return out;
  CPDFDict dict;
  if (!FillFormDict(dict, bbox, packedLength, resources)) {
    KLFree(packed);
    return out;
  }
  const CPDFRef ref{static_cast<int32_t>(NewObjNum()), 0};
  if (!SetOwnStreamObj(ref, &dict, packed, packedLength)) return out;
  out = ref;
  return out;
}
