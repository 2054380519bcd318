// CKLGlyphPath: where a font's outline procedure puts the contours of a glyph: the path, and
// the scales and origin that place each glyph in it.
#pragma once

#include "core/fixed.h"
#include "core/path.h"

struct CKLGlyphPath {
  CKLFixed scaleX = CKLFixed::kOne;  // horizontal scale
  CKLFixed scaleY = CKLFixed::kOne;  // vertical scale
  CKLFixed originX = 0;
  CKLFixed originY = 0;
  CKLPath path;
};
