// Glyph outlines (points in 1/16384 em, y up, tags as a FreeType outline's) into path elements:
// each point (x, y) becomes (ox + ((sx * x) >> 14), oy + ((sy * (y + lift)) >> 14)) of the glyph
// path.
#pragma once

#include <cstdint>

#include "fonts/font_face.h"
#include "fonts/glyph_path.h"

// Reads a cached outline for KLWalkOutline; a contour end beyond the points reads as -1.
struct KLOutlineView {
  const CKLGlyphOutline* o;
  int64_t x(int32_t i) const { return o->points[i].x; }
  int64_t y(int32_t i) const { return o->points[i].y; }
  int tag(int32_t i) const { return o->tags[i]; }
  int32_t end(int32_t c) const { return o->contourEnds[c] < o->pointCount ? o->contourEnds[c] : -1; }
};

// False for a null outline or one without contours: such a glyph draws nothing.
inline bool KLHasContours(const CKLGlyphOutline* outline) {
  return outline && outline->contourCount != 0 && outline->points;
}

// Walks the contours of the outline, placed by the scales and origin of `gp` and raised by `lift`
// as OutlineToPath places them: the points go to the sink's MoveTo, LineTo, ConicTo and CurveTo
// (CKLFixed coordinates), and each contour ends with its ClosePath, as to a CKLPath.
template <class Sink>
void KLWalkOutline(const CKLGlyphOutline* outline, const CKLGlyphPath& gp, int64_t lift, Sink& sink) {
  if (!KLHasContours(outline)) return;
  const KLOutlineView o{outline};
  const int32_t contours = outline->contourCount;
  const int64_t sx = gp.scaleX;
  const int64_t sy = gp.scaleY;
  auto mx = [&](int64_t v) { return CKLFixed(KLWrapAdd(gp.originX, KLWrapMul(sx, v) >> 14)); };
  auto my = [&](int64_t v) { return CKLFixed(KLWrapAdd(gp.originY, KLWrapMul(sy, v + lift) >> 14)); };
  int32_t first = 0;
  for (int32_t c = 0; c < contours; ++c) {
    const int32_t last = o.end(c);
    if (last < first) break;  // contour ends must ascend
    int32_t i = first;
    int64_t startX, startY;
    const int firstTag = o.tag(first) & 3;
    if (firstTag != 0) {
      startX = o.x(first);
      startY = o.y(first);
      ++i;
    } else if ((o.tag(last) & 3) == 1) {
      startX = o.x(last);
      startY = o.y(last);
    } else {
      startX = (o.x(first) + o.x(last)) >> 1;
      startY = (o.y(first) + o.y(last)) >> 1;
    }
    sink.MoveTo(mx(startX), my(startY));
    while (i <= last) {
      const int t = o.tag(i) & 3;
      if (t == 1) {
        sink.LineTo(mx(o.x(i)), my(o.y(i)));
        ++i;
      } else if (t >= 2) {
        if (i + 2 <= last) {
          sink.CurveTo(mx(o.x(i)), my(o.y(i)), mx(o.x(i + 1)), my(o.y(i + 1)), mx(o.x(i + 2)), my(o.y(i + 2)));
          i += 3;
        } else {
          // The second control is the contour's last point (itself when the control is last).
          sink.CurveTo(mx(o.x(i)), my(o.y(i)), mx(o.x(last)), my(o.y(last)), mx(startX), my(startY));
          i += 2;
        }
      } else {
        while (i + 1 <= last && (o.tag(i + 1) & 3) == 0) {
          const int64_t midX = (o.x(i) + o.x(i + 1)) >> 1;
          const int64_t midY = (o.y(i) + o.y(i + 1)) >> 1;
          sink.ConicTo(mx(o.x(i)), my(o.y(i)), mx(midX), my(midY));
          ++i;
        }
        if (i + 1 <= last) {
          sink.ConicTo(mx(o.x(i)), my(o.y(i)), mx(o.x(i + 1)), my(o.y(i + 1)));
          i += 2;
        } else {
          sink.ConicTo(mx(o.x(i)), my(o.y(i)), mx(startX), my(startY));
          ++i;
        }
      }
    }
    sink.ClosePath();
    first = last + 1;
  }
}

// Appends the outline's contours raised by `lift`; a null outline or one without contours
// appends nothing.
void OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path, int64_t lift = 0);
// The box of the path OutlineToPath would append to an empty path placed as `placement`; false
// (box untouched) when that path would hold fewer than two elements.
bool OutlineBox(const CKLGlyphOutline* outline, const CKLGlyphPath& placement, int64_t lift, CKLRect* box);
// The lift of an outline of an embedded Type 1 program: a glyph whose vertical bearing lies in
// [-36 em, -32 em) was misplaced by its program's matrix and is moved up by 32.75 em.
int64_t Type1Lift(const CKLGlyphOutline* outline);
void Type1OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path);
// The outline procedures' one way in: the face's glyph (an embedded Type 1 program's with its
// lift) appended to the path at its origin, or recorded while the path records placed glyphs.
// Given a width above 0 (em), a glyph whose advance in the face is wider is narrowed to it.
void PlaceGlyph(CKLFontFace* face, uint32_t glyph, bool type1, CKLGlyphPath* path, CKLFixed fitWidth = 0);
// Appends a placed glyph's outline at its origin and width to the path.
void PlacedGlyphToPath(const CKLPlacedGlyph& glyph, CKLGlyphPath* path);
