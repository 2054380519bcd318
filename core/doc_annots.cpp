// The annotation properties a host reads and changes through the document: which types carry
// which property, and the document lock around every change. The values themselves live in the
// annotation classes.
#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/pdf_doc.h"

namespace {

// Each property has a set of annotation types, kept as a 32-bit mask with one bit per type number,
// and the getters and setters test that mask through Carries before they touch the annotation. For
// a type outside the set a getter answers 0 or null, and a setter returns 0 without taking the
// lock or changing anything. A setter that passes holds the document lock until it returns, and
// its result says whether the annotation took the value.
constexpr uint32_t Bit(uint16_t type) { return uint32_t{1} << type; }

constexpr uint32_t kStrokeTypes = Bit(CPDFAnnot::kFreeText) | Bit(CPDFAnnot::kLine) | Bit(CPDFAnnot::kSquare) |
                                  Bit(CPDFAnnot::kCircle) | Bit(CPDFAnnot::kPolygon) | Bit(CPDFAnnot::kPolyLine) |
                                  Bit(CPDFAnnot::kUnderline) | Bit(CPDFAnnot::kSquiggly) |
                                  Bit(CPDFAnnot::kStrikeOut) | Bit(CPDFAnnot::kInk) | Bit(CPDFAnnot::kWidget);
// The fill of these is their C colour; a FileAttachment's is shown but not changed.
constexpr uint32_t kFillSetByColor = Bit(CPDFAnnot::kText) | Bit(CPDFAnnot::kFreeText) | Bit(CPDFAnnot::kHighlight);
// Only the getter tests this wider set, which is how a FileAttachment's colour can be read but not
// set. It shares no type with kFillByInterior, so each annotation has one source for its fill.
constexpr uint32_t kFillByColor = kFillSetByColor | Bit(CPDFAnnot::kFileAttachment);
// The fill of these is their interior colour (a Widget's background).
constexpr uint32_t kFillByInterior = Bit(CPDFAnnot::kLine) | Bit(CPDFAnnot::kSquare) | Bit(CPDFAnnot::kCircle) |
                                     Bit(CPDFAnnot::kPolygon) | Bit(CPDFAnnot::kPolyLine) | Bit(CPDFAnnot::kWidget);
// Underline, Squiggly and StrikeOut are in kStrokeTypes but not here: they have a stroke colour,
// but no width or dash.
constexpr uint32_t kBorderTypes = Bit(CPDFAnnot::kFreeText) | Bit(CPDFAnnot::kLine) | Bit(CPDFAnnot::kSquare) |
                                  Bit(CPDFAnnot::kCircle) | Bit(CPDFAnnot::kPolygon) | Bit(CPDFAnnot::kPolyLine) |
                                  Bit(CPDFAnnot::kInk) | Bit(CPDFAnnot::kWidget);

// The range test must come before Bit, since shifting a 32-bit value by 32 or more is undefined.
// Type 3 tests the mask against 8; type 40 is simply not carried.
bool Carries(const CPDFAnnot* annot, uint32_t types) { return annot && annot->type < 32 && (types & Bit(annot->type)); }

}  // namespace

uint32_t CPDFDoc::GetAnnotStrokeColor(const CPDFAnnot* annot) {
  return Carries(annot, kStrokeTypes) ? annot->StrokeColor() : 0;
}

int32_t CPDFDoc::SetAnnotStrokeColor(CPDFAnnot* annot, uint32_t argb) {
  if (!Carries(annot, kStrokeTypes)) return 0;
  CKLCriticalSectionLock held(&lock);
  annot->SetStrokeColor(argb);
  // Read back while the lock is still held: the result is 1 only if the annotation now reports
  // exactly this colour.
  return annot->StrokeColor() == argb;
}

uint32_t CPDFDoc::GetAnnotFillColor(const CPDFAnnot* annot) {
  if (Carries(annot, kFillByColor)) return annot->color;
  uint32_t argb = 0;
  if (Carries(annot, kFillByInterior) && annot->GetInteriorColor(&argb)) return argb;
  return 0;
}

int32_t CPDFDoc::SetAnnotFillColor(CPDFAnnot* annot, uint32_t argb) {
  if (Carries(annot, kFillSetByColor)) {
    CKLCriticalSectionLock held(&lock);
    annot->SetColor(argb);
    return annot->color == argb;
  }
  // A FileAttachment ends here with 0, being in neither of the sets that can be changed.
  if (!Carries(annot, kFillByInterior)) return 0;
  CKLCriticalSectionLock held(&lock);
  return annot->SetInteriorColor(argb);
}

CKLFixed CPDFDoc::GetAnnotStrokeWidth(const CPDFAnnot* annot) {
  const CPDFAnnotBorder* border = Carries(annot, kBorderTypes) ? annot->Border() : nullptr;
  return border ? border->width : CKLFixed(0);
}

int32_t CPDFDoc::SetAnnotStrokeWidth(CPDFAnnot* annot, float width) {
  if (!Carries(annot, kBorderTypes)) return 0;
  CKLCriticalSectionLock held(&lock);
  return annot->SetBorderWidth(width);
}

const CKLFixed* CPDFDoc::GetAnnotStrokeDash(const CPDFAnnot* annot, int32_t* count) {
  const CPDFAnnotBorder* border = Carries(annot, kBorderTypes) ? annot->Border() : nullptr;
  // A solid line, a missing border and a type without one all give a null array with count 0.
  // Otherwise the caller gets the border's own array, not a copy.
  const bool dashed = border && border->dash && border->dashCount > 0;
  *count = dashed ? border->dashCount : 0;
  return dashed ? border->dash : nullptr;
}

int32_t CPDFDoc::SetAnnotStrokeDash(CPDFAnnot* annot, const float* values, int32_t count) {
  if (!Carries(annot, kBorderTypes)) return 0;
  CKLCriticalSectionLock held(&lock);
  return annot->SetBorderDash(values, count);
}
