#include "fonts/glyph_outline.h"

#include <algorithm>

namespace {

// The shift of a misplaced Type 1 glyph, and the bearings that mark one.
constexpr int64_t kType1Lift = 0x83000;
constexpr uint32_t kMisplacedBearing = 0xFFF70000u;

// The box and element count the contours give an empty path, without storing an element: the
// path's own box rules, and its counting (a line to where the last move or line ended adds
// nothing, a close only after three elements and not after a close).
struct MeasureSink {
  CKLPath box;  // holds no elements: only its box grows
  int64_t count = 0;
  int32_t lastOp = CKLPath::kClose;
  CKLFixed lastX = 0;
  CKLFixed lastY = 0;
  void Ends(int32_t op, CKLFixed x, CKLFixed y, int64_t elements) {
    count += elements;
    lastOp = op;
    lastX = x;
    lastY = y;
  }
  void MoveTo(CKLFixed x, CKLFixed y) {
    box.GrowBBox2(x, y, x, y);
    Ends(CKLPath::kMoveTo, x, y, 1);
  }
  void LineTo(CKLFixed x, CKLFixed y) {
    box.GrowBBox2(x, y, x, y);
    if (count > 0 && (lastOp == CKLPath::kMoveTo || lastOp == CKLPath::kLineTo) && lastX == x && lastY == y) return;
    Ends(CKLPath::kLineTo, x, y, 1);
  }
  void ConicTo(CKLFixed cx, CKLFixed cy, CKLFixed x, CKLFixed y) {
    box.GrowBBox2(cx, cy, x, y);
    Ends(CKLPath::kLineTo, x, y, 2);
  }
  void CurveTo(CKLFixed c1x, CKLFixed c1y, CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y) {
    box.GrowBBox3(c1x, c1y, c2x, c2y, x, y);
    Ends(CKLPath::kLineTo, x, y, 3);
  }
  void ClosePath() {
    if (count >= 3 && lastOp != CKLPath::kClose) Ends(CKLPath::kClose, 0, 0, 1);
  }
};

// The box of the walk from the outline's bounds, where the walk reaches every point and each
// axis's placement keeps order (a point further right lands no further left, or, mirrored, no
// further right): then the extreme points bound every point the walk places, midpoints included.
// That holds for contours ending in strictly ascending order at the last point, while no product
// of the placement can wrap. Then 1 with the box, or 0 when the path would hold fewer than two
// elements: one contour of points on the curve that all land where it starts (two moves, or a
// move and a curve, or a line to another point, make two); -1 when the bounds cannot tell.
int32_t BoxFromBounds(const CKLGlyphOutline* o, const CKLGlyphPath& gp, int64_t lift, CKLRect* box) {
  const int32_t contours = o->contourCount;
  if (o->contourEnds[contours - 1] != o->pointCount - 1) return -1;
  for (int32_t c = 1; c < contours; ++c)
    if (o->contourEnds[c] <= o->contourEnds[c - 1]) return -1;
  constexpr int64_t kScale = int64_t{1} << 34, kCoord = int64_t{1} << 27, kOrigin = int64_t{1} << 61;
  const auto within = [](int64_t v, int64_t limit) { return v > -limit && v < limit; };
  if (!within(gp.scaleX, kScale) || !within(gp.scaleY, kScale) || !within(gp.originX, kOrigin) ||
      !within(gp.originY, kOrigin) || !within(lift, kCoord))
    return -1;
  for (const int64_t v : {int64_t{o->xMin}, int64_t{o->xMax}, o->yMin + lift, o->yMax + lift})
    if (!within(v, kCoord)) return -1;
  const auto place = [](CKLFixed origin, int64_t scale, int64_t v) { return CKLFixed(origin + ((scale * v) >> 14)); };
  const bool mirrorX = gp.scaleX < 0, mirrorY = gp.scaleY < 0;
  const CKLRect r{place(gp.originX, gp.scaleX, mirrorX ? o->xMax : o->xMin),
                  place(gp.originY, gp.scaleY, (mirrorY ? o->yMax : o->yMin) + lift),
                  place(gp.originX, gp.scaleX, mirrorX ? o->xMin : o->xMax),
                  place(gp.originY, gp.scaleY, (mirrorY ? o->yMin : o->yMax) + lift)};
  const bool onePoint = r.x0 == r.x1 && r.y0 == r.y1;
  if (contours < 2 && onePoint && std::all_of(o->tags, o->tags + o->pointCount, [](uint8_t t) { return (t & 3) == 1; }))
    return 0;
  *box = r;
  return 1;
}

// The factor that narrows a glyph to `width` (em) when its advance is wider. Widths are written
// in whole thousandths of an em: an advance within one of the width is the glyph's own.
CKLFixed NarrowToWidth(const CKLGlyphOutline* outline, CKLFixed width) {
  constexpr int64_t kSlack = CKLFixed::kOne / 1000;
  const CKLFixed advance = int64_t{outline->advance} << 12;
  if (advance - width <= kSlack) return CKLFixed::kOne;
  return CKLFixed::Div(width, advance);
}

}  // namespace

void OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path, int64_t lift) {
  KLWalkOutline(outline, *path, lift, path->path);
}

bool OutlineBox(const CKLGlyphOutline* outline, const CKLGlyphPath& placement, int64_t lift, CKLRect* box) {
  if (!KLHasContours(outline)) return false;
  if (const int32_t known = BoxFromBounds(outline, placement, lift, box); known >= 0) return known == 1;
  MeasureSink sink;
  KLWalkOutline(outline, placement, lift, sink);
  if (sink.count < 2) return false;
  *box = sink.box.box;
  return true;
}

int64_t Type1Lift(const CKLGlyphOutline* outline) {
  return outline && (static_cast<uint32_t>(outline->bearingY) & 0xFFFF0000u) == kMisplacedBearing ? kType1Lift : 0;
}

void Type1OutlineToPath(const CKLGlyphOutline* outline, CKLGlyphPath* path) {
  OutlineToPath(outline, path, Type1Lift(outline));
}

void PlacedGlyphToPath(const CKLPlacedGlyph& glyph, CKLGlyphPath* path) {
  const CKLFixed scaleX = path->scaleX;
  path->originX = glyph.originX;
  path->originY = glyph.originY;
  path->scaleX = glyph.ScaleX(scaleX);
  OutlineToPath(glyph.outline, path, glyph.lift);
  path->scaleX = scaleX;
}

void PlaceGlyph(CKLFontFace* face, uint32_t glyph, bool type1, CKLGlyphPath* path, CKLFixed fitWidth) {
  const CKLGlyphOutline* outline = face->GetGlyphOutline(glyph);
  // A glyph without contours draws nothing: only its advance counts.
  if (!KLHasContours(outline)) return;
  const CKLPlacedGlyph placed{face, outline, type1 ? Type1Lift(outline) : 0, path->originX, path->originY,
                              fitWidth > 0 ? NarrowToWidth(outline, fitWidth) : CKLFixed(CKLFixed::kOne)};
  // Without a record, or without room in it, the glyph joins the path.
  if (!path->placed || !path->placed->Append(placed)) PlacedGlyphToPath(placed, path);
}
