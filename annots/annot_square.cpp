#include "annots/annot_square.h"

#include "core/pdf_parser.h"

void CPDFAnnotSquare::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFObj rd;
  CPDFParser::CopyResolved(store, rd, dict->Find("RD"));
  if (rd.tag != PDFOBJ_ARRAY || rd.array->count != 4) return;
  for (int32_t i = 0; i < 4; ++i) CPDFParser::GetNumber(store, inset[i], rd.array->At(i));
}

void CPDFAnnotSquare::Clear() {
  for (CKLFixed& d : inset) d = 0;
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
