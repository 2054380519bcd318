// CKLGlyphPath: where a font's outline procedure puts the contours of a glyph: the path, and
// the scales and origin that place each glyph in it. While `placed` is set, the procedures
// record each glyph there instead, for the caller to draw from the face's caches.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/fixed.h"
#include "core/path.h"

class CKLFontFace;
struct CKLGlyphOutline;

// One glyph placed by an outline procedure: the face's cached outline, raised by `lift`
// (1/16384 em), with its origin at (originX, originY) of the glyph path, its width multiplied by
// `narrow` (at most 1.0) beyond the path's horizontal scale.
struct CKLPlacedGlyph {
  CKLFontFace* face;
  const CKLGlyphOutline* outline;
  int64_t lift;
  CKLFixed originX;
  CKLFixed originY;
  CKLFixed narrow;

  // The glyph's horizontal scale in a show of horizontal scale `showScale`.
  CKLFixed ScaleX(CKLFixed showScale) const {
    return narrow == CKLFixed::kOne ? showScale : CKLFixed::Mul(showScale, narrow);
  }
};

struct CKLGlyphPath {
  CKLFixed scaleX = CKLFixed::kOne;  // horizontal scale
  CKLFixed scaleY = CKLFixed::kOne;  // vertical scale
  CKLFixed originX = 0;
  CKLFixed originY = 0;
  CKLPath path;
  CKLArray<CKLPlacedGlyph>* placed = nullptr;
};
