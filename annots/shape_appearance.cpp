/*
 * Turns a shape annotation's paths into appearance content and works out how a shape follows its
 * rectangle to a new one. Constructing KLShapeStates comes first, because KLSetShapeAppearance
 * writes the state names it holds into the content text. For a move, KLScaleToRect must succeed
 * before KLRectMoveMatrix, which takes its scales and reads the appearance without checking for
 * null.
 */
#include "annots/shape_appearance.h"

#include <cstring>

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "content/xobject.h"
#include "core/path.h"
#include "core/str_buf.h"

const char* KLShapeState(CPDFAnnot* annot, uint8_t alpha, const CPDFAnnotBorder& border) {
  if (!annot->appearance || !annot->store) return nullptr;
  // The dash travels in the graphics state, so a dashed border needs one even when opaque.
  if (border.style == CPDFAnnotBorder::kDashed && border.dashCount > 0) {
    return annot->AddGraphicsState(alpha, border.dash, border.dashCount);
  }
  return alpha < CPDFAnnot::kOpaqueAlpha ? annot->AddTransparencyState(alpha) : nullptr;
}

namespace {

void KeepName(CKLBytes* out, const char* name) {
  if (name) out->Set(name, static_cast<int32_t>(std::strlen(name)));
}

}  // namespace

KLShapeStates::KLShapeStates(CPDFAnnot* annot, uint8_t strokeAlpha, uint8_t fillAlpha,
                             const CPDFAnnotBorder& border) {
  KeepName(&stroke_, KLShapeState(annot, strokeAlpha, border));
  if (fillAlpha == 0) return;  // no fill
  // Compared as shown, so two different alphas that both count as opaque still share a state. A
  // dash in the shared state does not affect filling.
  if (CPDFAnnot::ShownAlpha(fillAlpha) == CPDFAnnot::ShownAlpha(strokeAlpha)) {
    fill_.Copy(&stroke_);
  } else if (CPDFAnnot::ShownAlpha(fillAlpha) < 255) {
    KeepName(&fill_, annot->AddTransparencyState(fillAlpha));
  }
}

bool KLSetShapeAppearance(CPDFAnnot* annot, const CKLPath& stroke, const CKLPath* fill, const KLShapeStyle& style,
                          const KLShapeStates& states) {
  if (!annot->appearance) return false;
  uint8_t strokeBgr[3], fillBgr[3];
  CKLPath::ColourBytes(style.stroke, strokeBgr);
  CKLPath::ColourBytes(style.interior, fillBgr);
  CKLStrBuf content;
  if (fill && style.fillUnder && !content.AppendOwned(fill->ToFillContent(fillBgr, states.Fill()))) return false;
  // A border of no width is no border (a zero line width would draw the thinnest line).
  if (style.width > 0 &&
      !content.AppendOwned(stroke.ToStrokeContent(style.width, strokeBgr, states.Stroke(), style.cap, style.join)))
    return false;
  if (fill && !style.fillUnder && !content.AppendOwned(fill->ToFillContent(fillBgr, states.Fill()))) return false;
  // Nothing to draw still replaces what was drawn before.
  if (content.length == 0) content.Append("%empty\r\n");
  // Reached only once all the text is built, so a failed append above leaves the old content in
  // place.
  annot->appearance->SetContent(annot->rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  return true;
}

bool KLScaleToRect(const CPDFAnnot& annot, const CKLRect& to, CKLFixed width, KLRectScale* out) {
  const CKLRect& r = annot.rect;
  if (r.x1 <= r.x0 || r.y1 <= r.y0 || !annot.appearance) return false;
  out->sx = CKLFixed::Div(KLSatSub(to.x1, to.x0), KLSatSub(r.x1, r.x0));
  out->sy = CKLFixed::Div(KLSatSub(to.y1, to.y0), KLSatSub(r.y1, r.y0));
  if (out->sx <= 0 || out->sy <= 0) return false;
  // Scales of 2 and 1.5 turn a border of 2 into 3.
  out->width = CKLFixed::Mul(width, out->sx < out->sy ? out->sx : out->sy);
  // A border width of 0 stays 0, so it is refused too.
  return out->width > 0;
}

CKLMatrix KLRectMoveMatrix(const CPDFAnnot& annot, const CKLRect& to, const KLRectScale& scale) {
  const CKLRect& r = annot.rect;
  const CKLRect& box = annot.appearance->bbox;
  // Scaling happens about the box's origin: with box.x0 and r.x0 at 10, to.x0 at 30 and sx 2, x =
  // 15 goes to 5, 10, then 40.
  CKLMatrix m{CKLFixed::kOne, 0, 0, CKLFixed::kOne, KLWrapNeg(box.x0), KLWrapNeg(box.y0)};
  m.Concat(CKLMatrix{scale.sx, 0, 0, scale.sy, 0, 0});
  m.Concat(CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, KLSatAdd(box.x0, KLSatSub(to.x0, r.x0)),
                     KLSatAdd(box.y0, KLSatSub(to.y0, r.y0))});
  return m;
}
