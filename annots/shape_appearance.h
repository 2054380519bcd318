// The appearance shared by the shape annotations: a stroke of the outline and, with an interior,
// a fill inside it, both under one graphics state when the shape is translucent or dashed. The
// content is in page coordinates, with the annotation rectangle as BBox.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/fixed.h"
#include "core/matrix.h"
#include "core/rect.h"

class CKLPath;
class CPDFAnnot;
class CPDFAnnotBorder;

struct KLShapeStyle {
  CKLFixed width;
  uint32_t stroke;    // 0xAARRGGBB; the alphas are applied through the graphics states
  uint32_t interior;  // 0xAARRGGBB
  int32_t cap;
  int32_t join;
  // The fill is painted first, for a fill path that reaches under the stroke (an outline filled
  // up to its centre line would otherwise cover the inner half of the border).
  bool fillUnder = false;
};

// The name of a graphics state of the annotation's appearance with ca and CA of `alpha` and,
// for a dashed border, its dash with line cap and join 0; an equal state made earlier is reused.
// Null when the shape needs none, or none could be had (then it is drawn without).
const char* KLShapeState(CPDFAnnot* annot, uint8_t alpha, const CPDFAnnotBorder& border);

// The graphics states a shape's stroke and fill are drawn under: the stroke's as KLShapeState
// gives it; a fill of another alpha (alphas from kOpaqueAlpha on count as opaque) its own, with
// ca and CA of that alpha, and none when it is opaque or its alpha 0 (no fill). Null where there
// is none. The names are
// copies: a state added to the resources after another leaves the first one's name valid.
class KLShapeStates {
 public:
  KLShapeStates(CPDFAnnot* annot, uint8_t strokeAlpha, uint8_t fillAlpha, const CPDFAnnotBorder& border);
  const char* Stroke() const { return stroke_.data ? stroke_.AsText() : nullptr; }
  const char* Fill() const { return fill_.data ? fill_.AsText() : nullptr; }

 private:
  CKLBytes stroke_;
  CKLBytes fill_;
};

// Replaces the appearance content by the stroke of `stroke` (none for a width of 0) and, when
// `fill` is given, its fill in the interior colour (after the stroke, or before it with
// `fillUnder`), each under its state of `states`. False when the text could not be made.
bool KLSetShapeAppearance(CPDFAnnot* annot, const CKLPath& stroke, const CKLPath* fill, const KLShapeStyle& style,
                          const KLShapeStates& states);

// How a shape follows its rectangle to a new one: the scales from the old Rect to the new and the
// border width scaled by the smaller of them.
struct KLRectScale {
  CKLFixed sx;
  CKLFixed sy;
  CKLFixed width;
};

// The scales that take `annot`'s Rect to `to`, with its border `width`. False, so that SetRect
// refuses before anything changes, without an appearance, for an empty Rect or `to`, or when the
// scaled width is not positive.
bool KLScaleToRect(const CPDFAnnot& annot, const CKLRect& to, CKLFixed width, KLRectScale* out);

// The matrix that moves points of `annot`'s appearance space with the rectangle from Rect to `to`
// at `scale` (the appearance's box keeps its origin).
CKLMatrix KLRectMoveMatrix(const CPDFAnnot& annot, const CKLRect& to, const KLRectScale& scale);
