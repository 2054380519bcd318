#include "annots/shape_appearance.h"

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "content/xobject.h"
#include "core/path.h"
#include "core/str_buf.h"

const char* KLShapeState(CPDFAnnot* annot, uint8_t alpha, const CPDFAnnotBorder& border) {
  if (!annot->appearance || !annot->store) return nullptr;
  if (border.style == CPDFAnnotBorder::kDashed && border.dashCount > 0) {
    return annot->AddGraphicsState(alpha, border.dash, border.dashCount);
  }
  return alpha < CPDFAnnot::kOpaqueAlpha ? annot->AddTransparencyState(alpha) : nullptr;
}

bool KLSetShapeAppearance(CPDFAnnot* annot, const CKLPath& stroke, const CKLPath* fill, const KLShapeStyle& style,
                          const char* gs) {
  if (!annot->appearance) return false;
  uint8_t strokeBgr[3], fillBgr[3];
  CKLPath::ColourBytes(style.stroke, strokeBgr);
  CKLPath::ColourBytes(style.interior, fillBgr);
  CKLStrBuf content;
  if (fill && style.fillUnder && !content.AppendOwned(fill->ToFillContent(fillBgr, gs))) return false;
  if (!content.AppendOwned(stroke.ToStrokeContent(style.width, strokeBgr, gs, style.cap, style.join))) return false;
  if (fill && !style.fillUnder && !content.AppendOwned(fill->ToFillContent(fillBgr, gs))) return false;
  annot->appearance->SetContent(annot->rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  return true;
}
