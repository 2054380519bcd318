// Where a content stream can paint, read from its operations without running them: the boxes of
// the paths it fills and strokes, under its own cm operators. A tiling cell whose BBox is much
// larger than what it draws is then drawn, clipped and stamped over the smaller box.
#pragma once

#include "core/fixed.h"
#include "core/rect.h"

class CPDFOpList;

struct CKLPaintBounds {
  // Fills, and strokes of the widths the content sets itself.
  CKLRect box;
  // Paths stroked with the line width or miter limit the content starts with (those of whoever
  // runs it), not yet widened; the largest scale of their CTMs (at least the stretch of any
  // direction), and the largest width and limit the content itself gave any of them.
  CKLRect inheritedStrokes;
  CKLFixed inheritedScale = 0;
  CKLFixed ownWidth = 0;
  CKLFixed ownMiterLimit = 0;
};

// False when the content may paint what this does not follow: text, images, forms, shadings,
// inline images, or strokes after an ExtGState, which may set their width.
bool KLFindPaintBounds(const CPDFOpList& ops, CKLPaintBounds* bounds);

// The box `bounds` covers once the inherited strokes are widened by `lineWidth` with miters up to
// `miterLimit` (empty when nothing is painted).
CKLRect KLPaintedBox(const CKLPaintBounds& bounds, CKLFixed lineWidth, CKLFixed miterLimit);
