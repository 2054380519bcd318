#include "annots/annot_square.h"

#include "core/pdf_parser.h"

void CPDFAnnotSquare::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFObj rd;
  CPDFParser::CopyResolved(store, rd, dict->Find("RD"));
  if (rd.tag == PDFOBJ_ARRAY && rd.array->count == 4) {
    for (int32_t i = 0; i < 4; ++i) CPDFParser::GetNumber(store, inset[i], rd.array->At(i));
  }
  // A gray or RGB interior is painted with the annotation's opacity; CMYK comes opaque.
  uint32_t ic = 0;
  const int32_t components = ColorFromArray(dict->Find("IC"), &ic);
  interiorColor = components == 4 ? ic : components ? (ic & 0x00FFFFFF) | (color & 0xFF000000) : 0;
  CPDFObj bs;
  CPDFParser::CopyResolved(store, bs, dict->Find("BS"));
  if (bs.tag == PDFOBJ_DICT) border.Read(store, bs.dict);
}

void CPDFAnnotSquare::Clear() {
  for (CKLFixed& d : inset) d = 0;
  interiorColor = 0;
  border.Reset();
  CPDFAnnot::Clear();
}

void CPDFAnnotSquare::GetRect(CKLRect* out) const {
  *out = CKLRect{KLWrapAdd(rect.x0, inset[0]), KLWrapAdd(rect.y0, inset[1]), KLWrapSub(rect.x1, inset[2]),
                 KLWrapSub(rect.y1, inset[3])};
}

bool CPDFAnnotSquare::SetRect(const CKLRect& inner) {
  // An empty shape is refused even where the differences would make the outer box non-empty.
  if (inner.x0 >= inner.x1 || inner.y0 >= inner.y1) return false;
  const CKLRect outer{KLWrapSub(inner.x0, inset[0]), KLWrapSub(inner.y0, inset[1]), KLWrapAdd(inner.x1, inset[2]),
                      KLWrapAdd(inner.y1, inset[3])};
  if (outer.x0 >= outer.x1 || outer.y0 >= outer.y1) return false;
  return CPDFAnnot::SetRect(outer);
}

bool CPDFAnnotSquare::GetInteriorColor(uint32_t* argb) const {
  if ((interiorColor >> 24) == 0) return false;
  *argb = interiorColor;
  return true;
}

bool CPDFAnnotSquare::SetInteriorColor(uint32_t argb) {
  if (flags & kLocked) return false;
  const uint32_t fresh = (argb >> 24) ? (argb & 0x00FFFFFF) | (color & 0xFF000000) : argb;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  if (fresh >> 24) {
    CPDFArray ic;
    if (!RgbArray(fresh, &ic)) return false;
    dict.dict->SetArray("IC", &ic);
    if (!Holds(dict.dict, "IC", PDFOBJ_ARRAY)) return false;
  } else {
    dict.dict->SetValue("IC", nullptr);
  }
  if (!StoreDict(dict.dict)) return false;
  interiorColor = fresh;
  return true;
}

bool CPDFAnnotSquare::WriteBorder(CPDFAnnotBorder* fresh, const CKLRect* grown) {
  if (flags & kLocked) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  CPDFDict bs;
  fresh->Write(&bs);
  const CPDFObj* d = bs.Find("D");
  const bool dashWritten = !fresh->dash || (d && d->tag == PDFOBJ_ARRAY && d->array->count == fresh->dashCount);
  if (!Holds(&bs, "W", PDFOBJ_REAL) || !Holds(&bs, "S", PDFOBJ_NAME) || !dashWritten) return false;
  dict.dict->SetDict("BS", &bs);
  if (!Holds(dict.dict, "BS", PDFOBJ_DICT)) return false;
  if (grown) {
    dict.dict->SetRect("Rect", grown);
    if (!Holds(dict.dict, "Rect", PDFOBJ_ARRAY)) return false;
  }
  if (!StoreDict(dict.dict)) return false;
  if (grown) rect = *grown;
  border.Swap(*fresh);
  return true;
}

bool CPDFAnnotSquare::SetBorderWidth(float width) {
  CKLFixed w = 0;
  if (!CPDFAnnotBorder::FixedFromHost(width, &w) || w < 0) return false;
  if (w == border.width) return (flags & kLocked) == 0;
  // Half the change on every side; a rectangle that would leave the fixed-point range is refused.
  int64_t change = 0;
  if (__builtin_sub_overflow(int64_t{w}, int64_t{border.width}, &change)) return false;
  const int64_t d = change >> 1;
  int64_t grown[4] = {};
  if (__builtin_sub_overflow(int64_t{rect.x0}, d, &grown[0]) || __builtin_sub_overflow(int64_t{rect.y0}, d, &grown[1]) ||
      __builtin_add_overflow(int64_t{rect.x1}, d, &grown[2]) || __builtin_add_overflow(int64_t{rect.y1}, d, &grown[3])) {
    return false;
  }
  const CKLRect grownRect{grown[0], grown[1], grown[2], grown[3]};
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border)) return false;
  fresh.width = w;
  return WriteBorder(&fresh, &grownRect);
}

bool CPDFAnnotSquare::SetBorderDash(const float* values, int32_t count) {
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border) || !fresh.SetDash(values, count)) return false;
  return WriteBorder(&fresh, nullptr);
}
