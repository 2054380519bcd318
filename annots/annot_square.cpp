#include "annots/annot_square.h"

#include <cstdio>

#include "annots/shape_appearance.h"
#include "annots/xfdf_export.h"
#include "core/path.h"
#include "core/pdf_parser.h"

namespace {

// A colour this faint is not drawn at all.
constexpr uint8_t kMinimumAlpha = 3;
// The circle's control points, 1 - k of the radius from the on-curve points of a circle of radius 1.
constexpr int64_t kCircleK = 0x1CAF924;
constexpr int64_t kTwo = 2 * CKLFixed::kOne;

}  // namespace

void CPDFAnnotSquare::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFObj rd;
  CPDFParser::CopyResolved(store, rd, dict->Find("RD"));
  if (rd.tag == PDFOBJ_ARRAY && rd.array->count == 4) {
    for (int32_t i = 0; i < 4; ++i) CPDFParser::GetNumber(store, inset[i], rd.array->At(i));
  }
  // The interior is painted with the annotation's opacity.
  uint32_t ic = 0;
  interiorColor = ColorFromArray(dict->Find("IC"), &ic) ? (ic & 0x00FFFFFF) | (color & 0xFF000000) : 0;
  border.ReadOfAnnot(store, dict);
  // A shape without an appearance is drawn from its entries as readers draw it; the drawing is
  // stored only with a change, so that a save writes nothing for a shape merely shown.
  if (!appearance && (color >> 24) >= kMinimumAlpha && NewDrawnAppearance()) BuildAppearance(color);
}

void CPDFAnnotSquare::AddShape(CKLPath* path, const CKLMatrix& m) const {
  if (type == kCircle) {
    constexpr int64_t one = CKLFixed::kOne, k = kCircleK, k2 = kTwo - kCircleK;
    path->MoveTo(0, one);
    path->CurveTo(0, k, k, 0, one, 0);
    path->CurveTo(k2, 0, kTwo, k, kTwo, one);
    path->CurveTo(kTwo, k2, k2, kTwo, one, kTwo);
    path->CurveTo(k, kTwo, 0, k2, 0, one);
  } else {
    path->MoveTo(0, 0);
    path->LineTo(0, kTwo);
    path->LineTo(kTwo, kTwo);
    path->LineTo(kTwo, 0);
  }
  path->ClosePath();
  path->ApplyMatrix(m);
}

void CPDFAnnotSquare::SetColor(uint32_t argb) {
  if ((argb >> 24) < kMinimumAlpha) return;
  // Without an appearance that can be stored the colour is kept for a viewer that draws it from C.
  if (StoreDrawnAppearance()) BuildAppearance(argb);
  CPDFAnnot::SetColor(argb);
}

void CPDFAnnotSquare::Repaint() {
  if ((color >> 24) >= kMinimumAlpha && StoreDrawnAppearance()) BuildAppearance(color);
}

void CPDFAnnotSquare::BuildAppearance(uint32_t argb) {
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  CKLRect inner;
  GetRect(&inner);
  const CKLFixed w = border.width;
  const CKLFixed h = w >> 1;
  // The stroke's centre line runs half the width inside the inner rectangle; the fill stops
  // where the stroke begins.
  const CKLRect s{KLWrapAdd(inner.x0, h), KLWrapAdd(inner.y0, h), KLWrapSub(inner.x1, h), KLWrapSub(inner.y1, h)};
  const CKLFixed sw = KLWrapSub(s.x1, s.x0), sh = KLWrapSub(s.y1, s.y0);
  CKLPath stroke;
  AddShape(&stroke, CKLMatrix{sw >> 1, 0, 0, sh >> 1, s.x0, s.y0});
  const bool filled = (interiorColor >> 24) != 0;
  CKLPath fill;
  if (filled) {
    AddShape(&fill, CKLMatrix{KLWrapSub(sw, w) >> 1, 0, 0, KLWrapSub(sh, w) >> 1, KLWrapAdd(s.x0, h), KLWrapAdd(s.y0, h)});
  }
  const KLShapeStates states(this, alpha, static_cast<uint8_t>(interiorColor >> 24), border);
  const int32_t round = type == kCircle ? 1 : 0;
  KLSetShapeAppearance(this, stroke, filled ? &fill : nullptr, KLShapeStyle{w, argb, interiorColor, round, round},
                       states);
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
  return WriteInteriorColor(argb, &interiorColor);
}

bool CPDFAnnotSquare::WriteBorder(CPDFAnnotBorder* fresh, const CKLRect* grown) {
  if (flags & kLocked) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  if (!SetBorderEntry(dict.dict, *fresh)) return false;
  if (grown) {
    dict.dict->SetRect("Rect", grown);
    if (!Holds(dict.dict, "Rect", PDFOBJ_ARRAY)) return false;
  }
  if (!StoreDict(dict.dict)) return false;
  if (grown) rect = *grown;
  border.Swap(*fresh);
  Repaint();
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

int32_t CPDFAnnotSquare::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  const char* element = type == kCircle ? "circle" : "square";
  CKLXFDFWriter w(out);
  WriteXFDFHead(w, element, pageNumber, color);
  if (interiorColor >> 24) w.Color("interior-color", interiorColor);
  if (border.width != CKLFixed::kOne) w.Decimal("width", CKLFixed::ToFloat(border.width));
  return WriteXFDFTail(w, element, pageNumber);
}
