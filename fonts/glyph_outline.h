// Glyph outlines (points in 1/16384 em, y up, tags as a FreeType outline's) into path elements:
// each point (x, y) becomes (ox + ((sx * x) >> 14), oy + ((sy * y) >> 14)) of the glyph path.
#pragma once

#include <cstdint>

#include "fonts/font_face.h"
#include "fonts/glyph_path.h"

// Appends the outline's contours; a null outline or one without contours appends nothing.
void OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path);
// The same for an outline of an embedded Type 1 program. A glyph whose vertical bearing lies in
// [-36 em, -32 em) was misplaced by its program's matrix and is moved up by 32.75 em.
void Type1OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path);
