// Stages for inline images: the filter names of an image's dictionary inside a content stream,
// parameters read as stored (an inline image has no object store to follow references into).
#include <cstring>

#include "core/fixed.h"
#include "core/pdf_obj.h"
#include "filters/pdf_stream.h"
#include "filters/stage_factory.h"

namespace {

// Gives `def` when KLIntOrRounded gets no number from the entry; `dict` must not be null.
int32_t IntParam(const CPDFDict* dict, const char* key, int32_t def) {
  int64_t value = 0;
  return KLIntOrRounded(dict->Find(key), &value) ? static_cast<int32_t>(value) : def;
}

// Only a boolean object counts: an integer 1 gives `def`, unlike for Alpha below.
bool BoolParam(const CPDFDict* dict, const char* key, bool def) {
  const CPDFObj* v = dict->Find(key);
  return v && v->tag == PDFOBJ_BOOL ? static_cast<int32_t>(v->w[0]) != 0 : def;
}

// Each key passes the field's present value as its default, so absent keys, or a null `dict`, keep
// what KLFilterParams starts with.
KLFilterParams InlineParams(const CPDFDict* dict) {
  KLFilterParams p;
  if (!dict) return p;
  p.predictor = IntParam(dict, "Predictor", p.predictor);
  p.columns = IntParam(dict, "Columns", p.columns);
  p.colors = IntParam(dict, "Colors", p.colors);
  p.bitsPerComponent = IntParam(dict, "BitsPerComponent", p.bitsPerComponent);
  p.earlyChange = IntParam(dict, "EarlyChange", p.earlyChange);
  p.k = IntParam(dict, "K", p.k);
  p.encodedByteAlign = BoolParam(dict, "EncodedByteAlign", p.encodedByteAlign);
  // Columns is read a second time because the predictor and the fax decoder hold their widths in
  // separate fields, each with its own default.
  p.faxColumns = IntParam(dict, "Columns", p.faxColumns);
  p.rows = IntParam(dict, "Rows", p.rows);
  p.blackIs1 = BoolParam(dict, "BlackIs1", p.blackIs1);
  p.colorTransform = IntParam(dict, "ColorTransform", p.colorTransform);
  // Alpha may be a boolean or an integer, where 0 is false and, say, 2 is true; other types leave
  // the default.
  if (const CPDFObj* alpha = dict->Find("Alpha");
      alpha && (alpha->tag == PDFOBJ_BOOL || alpha->tag == PDFOBJ_INT)) {
    p.alpha = (alpha->tag == PDFOBJ_BOOL ? static_cast<int32_t>(alpha->w[0]) : alpha->Int32()) != 0;
  }
  return p;
}

}  // namespace

// The stage only borrows `input` (the `true` below), so the caller keeps ownership and nothing is
// freed on the null returns. A null `filter` gives a plain stage, while an unknown name gives
// none.
CPDFStream* CPDFStream::CreateForInlineImage(uint8_t* input, int64_t length, const char* filter,
                                             const CPDFDict* params) {
  if (!input || length <= 0) return nullptr;
  int type = STREAM_PLAIN;
  if (filter) {
    type = KLFilterTypeFromName(filter, std::strlen(filter), KLFilterNames::kInlineImage);
    if (type < 0) return nullptr;
  }
  return KLCreateStage(type, input, length, true, InlineParams(params));
}
