#include "content/image.h"

#include "core/pdf_obj.h"

namespace {

// The entry under the abbreviated key, else under the full one.
const CPDFObj* InlineEntry(const CPDFDict* dict, const char* abbreviation, const char* full) {
  const CPDFObj* v = dict->Find(abbreviation);
  return v ? v : dict->Find(full);
}

// An integer, or a real rounded; anything else leaves `out` alone.
void InlineInt(const CPDFObj* v, int32_t* out) {
  if (!v) return;
  if (v->tag == PDFOBJ_INT) {
    *out = v->Int32();
  } else if (v->tag == PDFOBJ_REAL) {
    *out = static_cast<int32_t>(KLWrapAdd(v->real, 0x2000000) >> 26);
  }
}

}  // namespace

void CPDFImage::LoadInline(const CPDFDict* dict, const uint8_t* bytes, int32_t length, CPDFResources*) {
  flags |= kInline;
  data = bytes;
  dataLength = length;
  if (!dict) return;
  InlineInt(InlineEntry(dict, "W", "Width"), &width);
  InlineInt(InlineEntry(dict, "H", "Height"), &height);
  int32_t bpc = 0;
  InlineInt(InlineEntry(dict, "BPC", "BitsPerComponent"), &bpc);
  bitsPerComponent = static_cast<uint16_t>(bpc);
  const CPDFObj* mask = InlineEntry(dict, "IM", "ImageMask");
  if (mask && mask->tag == PDFOBJ_BOOL && mask->w[0]) flags |= kImageMask;
}

int64_t CPDFImage::DecodedSize() const { return kRecordBytes; }

void CPDFImage::FreeDecoded() {
  flags = kInterpolate;
  width = height = 0;
}
