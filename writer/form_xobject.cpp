// New form XObjects (appearance streams) made from content bytes: the object exists only in memory
// until the document is saved.
#include <utility>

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
  const CPDFRef ref{static_cast<int32_t>(NewObjNum()), 0};
  // Every step below can fail; the value goes into the store only once it is whole. Kept data
  // without an object stays unreferenced.
  CKLStreamMemFix* data = SetStreamData(ref, packed, packedLength);
  if (!data) return out;
  CPDFObj value;
  value.SetStream(nullptr);
  if (value.tag != PDFOBJ_STREAM) return out;
  CPDFStreamObj& rec = *value.stream;
  if (!FillFormDict(rec.dict, bbox, packedLength, resources)) return out;
  rec.dataOffset = 0;
  rec.rawLength = packedLength;
  rec.objNum = ref.num;
  rec.gen = ref.gen;
  rec.decodedLength = 0;
  rec.plainData = 1;
  rec.source = data;
  CPDFNewObj* slot = GetNewObj(ref.num, ref.gen);
  if (!slot) return out;
  slot->value = std::move(value);
  slot->number = ref.num;
  slot->generation = ref.gen;
  out = ref;
  return out;
}
