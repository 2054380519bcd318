#include "fonts/glyph_outline.h"

namespace {

// The shift of a misplaced Type 1 glyph, and the bearings that mark one.
constexpr int64_t kType1Lift = 0x83000;
constexpr uint32_t kMisplacedBearing = 0xFFF70000u;

// Walks the contours through a view of the outline: `x(i)`, `y(i)`, `tag(i)` and `end(c)` read it.
template <class Outline>
void Convert(const Outline& o, int32_t contours, int64_t lift, CKLGlyphPath* gp) {
  CKLPath& path = gp->path;
  const int64_t sx = gp->scaleX;
  const int64_t sy = gp->scaleY;
  auto mx = [&](int64_t v) { return CKLFixed(KLWrapAdd(gp->originX, KLWrapMul(sx, v) >> 14)); };
  auto my = [&](int64_t v) { return CKLFixed(KLWrapAdd(gp->originY, KLWrapMul(sy, v + lift) >> 14)); };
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
    path.MoveTo(mx(startX), my(startY));
    while (i <= last) {
      const int t = o.tag(i) & 3;
      if (t == 1) {
        path.LineTo(mx(o.x(i)), my(o.y(i)));
        ++i;
      } else if (t >= 2) {
        if (i + 2 <= last) {
          path.CurveTo(mx(o.x(i)), my(o.y(i)), mx(o.x(i + 1)), my(o.y(i + 1)), mx(o.x(i + 2)), my(o.y(i + 2)));
          i += 3;
        } else {
          // The second control is the contour's last point (itself when the control is last).
          path.CurveTo(mx(o.x(i)), my(o.y(i)), mx(o.x(last)), my(o.y(last)), mx(startX), my(startY));
          i += 2;
        }
      } else {
        while (i + 1 <= last && (o.tag(i + 1) & 3) == 0) {
          const int64_t midX = (o.x(i) + o.x(i + 1)) >> 1;
          const int64_t midY = (o.y(i) + o.y(i + 1)) >> 1;
          path.ConicTo(mx(o.x(i)), my(o.y(i)), mx(midX), my(midY));
          ++i;
        }
        if (i + 1 <= last) {
          path.ConicTo(mx(o.x(i)), my(o.y(i)), mx(o.x(i + 1)), my(o.y(i + 1)));
          i += 2;
        } else {
          path.ConicTo(mx(o.x(i)), my(o.y(i)), mx(startX), my(startY));
          ++i;
        }
      }
    }
    if (path.count > 2 && path.elements[path.count - 1].op != CKLPath::kClose) path.ClosePath();
    first = last + 1;
  }
}

struct CachedView {
  const CKLGlyphOutline* o;
  int64_t x(int32_t i) const { return o->points[i].x; }
  int64_t y(int32_t i) const { return o->points[i].y; }
  int tag(int32_t i) const { return o->tags[i]; }
  int32_t end(int32_t c) const { return o->contourEnds[c] < o->pointCount ? o->contourEnds[c] : -1; }
};

}  // namespace

void OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path, int64_t lift) {
  if (!outline || outline->contourCount == 0 || !outline->points) return;
  Convert(CachedView{outline}, outline->contourCount, lift, path);
}

int64_t Type1Lift(const CKLGlyphOutline* outline) {
  return outline && (static_cast<uint32_t>(outline->bearingY) & 0xFFFF0000u) == kMisplacedBearing ? kType1Lift : 0;
}

void Type1OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path) {
  OutlineToPath(outline, path, Type1Lift(outline));
}

void PlaceGlyph(CKLFontFace* face, uint32_t glyph, bool type1, CKLGlyphPath* path) {
  const CKLGlyphOutline* outline = face->GetGlyphOutline(glyph);
  const int64_t lift = type1 ? Type1Lift(outline) : 0;
  if (!path->placed) {
    OutlineToPath(outline, path, lift);
    return;
  }
  // A glyph without contours draws nothing: only its advance counts.
  if (!outline || outline->contourCount == 0 || !outline->points) return;
  // No room to record it: the glyph joins the path instead.
  if (!path->placed->Append(CKLPlacedGlyph{face, outline, lift, path->originX, path->originY}))
    OutlineToPath(outline, path, lift);
}
