// Glyph outlines (points in 1/16384 em, y up, tags as a FreeType outline's) into path elements:
// each point (x, y) becomes (ox + ((sx * x) >> 14), oy + ((sy * (y + lift)) >> 14)) of the glyph
// path.
#pragma once

#include <cstdint>

#include "fonts/font_face.h"
#include "fonts/glyph_path.h"

// Appends the outline's contours raised by `lift`; a null outline or one without contours
// appends nothing.
void OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path, int64_t lift = 0);
// The lift of an outline of an embedded Type 1 program: a glyph whose vertical bearing lies in
// [-36 em, -32 em) was misplaced by its program's matrix and is moved up by 32.75 em.
int64_t Type1Lift(const CKLGlyphOutline* outline);
void Type1OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path);
// The outline procedures' one way in: the face's glyph (an embedded Type 1 program's with its
// lift) appended to the path at its origin, or recorded while the path records placed glyphs.
void PlaceGlyph(CKLFontFace* face, uint32_t glyph, bool type1, CKLGlyphPath* path);
