// CKLPath: the engine's one vector path. Content operators, glyph outlines, annotation shapes
// and stroke outlines are built in it; render targets transform, clip and fill it.
//
// Elements are {operation, x, y} in CKLFixed. A quadratic is a control element (kQuadControl)
// followed by its end (kLineTo); a cubic is two control elements (kCubicControl) followed by
// its end (kLineTo). Curve groups are never split. Close elements carry (0, 0), which is no
// position: transforms and boxes skip them.
//
// Growth: appending grows the capacity once, by 256 elements below 2048, by doubling below
// 1048576 and by 1048576 from there. A failed growth frees the array and empties the path
// (count and capacity 0, no array, the box kept); the elements being appended are dropped and
// the next append starts a new array. Nothing is reported.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/matrix.h"
#include "core/rect.h"

class CKLRaster;

struct CKLPathElement {
  int32_t op;
  CKLFixed x;
  CKLFixed y;
};

class CKLPath {
 public:
  enum : int32_t {
    kMoveTo = 0,
    kLineTo = 1,        // also the end point of every curve
    kQuadControl = 2,   // followed by its end (kLineTo)
    kCubicControl = 3,  // two in a row, then the end (kLineTo)
    kClose = 4,
  };

  CKLPath() { box.SetEmpty(); }
  ~CKLPath() { Reset(); }
  CKLPath(const CKLPath&) = delete;
  CKLPath& operator=(const CKLPath&) = delete;

  // Frees the array and empties the box; a path without an array is left as it is.
  void Reset();

  // Appends one element; the box is not touched.
  void AddPoint(int32_t op, CKLFixed x, CKLFixed y);
  void GrowBBox2(CKLFixed x0, CKLFixed y0, CKLFixed x1, CKLFixed y1) {
    const CKLFixed loX = x0 < x1 ? x0 : x1, hiX = x0 < x1 ? x1 : x0;
    const CKLFixed loY = y0 < y1 ? y0 : y1, hiY = y0 < y1 ? y1 : y0;
    if (loX < box.x0) box.x0 = loX;
    if (hiX > box.x1) box.x1 = hiX;
    if (loY < box.y0) box.y0 = loY;
    if (hiY > box.y1) box.y1 = hiY;
  }
  void GrowBBox3(CKLFixed x0, CKLFixed y0, CKLFixed x1, CKLFixed y1, CKLFixed x2, CKLFixed y2) {
    GrowBBox2(x0, y0, x1, y1);
    GrowBBox2(x2, y2, x2, y2);
  }

  void MoveTo(CKLFixed x, CKLFixed y);
  // Adds nothing when the last element is a move or line at exactly this point (the box is
  // still grown).
  void LineTo(CKLFixed x, CKLFixed y);
  // As LineTo, but a line back to the point just moved to is kept: a segment of no length,
  // which a stroke with round caps shows as a dot (a lone move shows nothing).
  void LineToKeepingZeroLength(CKLFixed x, CKLFixed y);
  // A quadratic segment; the box bounds its control polygon.
  void ConicTo(CKLFixed cx, CKLFixed cy, CKLFixed x, CKLFixed y);
  void CurveTo(CKLFixed c1x, CKLFixed c1y, CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y);
  // The `v` operator: the first control point is the current point. After a close that is the
  // start of the closed subpath; on a path without elements the curve gets control 2 twice.
  void CurveToV(CKLFixed c2x, CKLFixed c2y, CKLFixed x, CKLFixed y);
  // Nothing without an array, with fewer than 3 elements, or after a close.
  void ClosePath();
  // Closed rectangle from (x0, y1) down to (x0, y0), across and back up.
  void AddRect(const CKLRect& r);

  void Translate(CKLFixed dx, CKLFixed dy);
  // About the origin; a negative factor swaps the box's sides so that x0 <= x1 stays.
  void Scale(CKLFixed sx, CKLFixed sy);
  void ApplyMatrix(const CKLMatrix& m);

  // A copy without trailing moves (a path of moves keeps its first). The destination's array
  // is reused when it is large enough.
  void CopyTo(CKLPath* dest) const;
  // A copy with every curve replaced by two lines (one halving); dest's box becomes this box.
  void FlattenTo(CKLPath* dest) const;
  // The last two line segments of a hand-drawn stroke become a quadratic arc.
  void SmoothTail();

  // Content-stream text, NUL-terminated, in a KLAlloc block that the caller frees; null for a
  // path without elements or when memory runs out. Lines end in CR LF. A quadratic is written
  // as the cubic (`c`) that traces the same curve.
  char* ToContent() const;
  // The blue, green and red bytes of 0xAARRGGBB, the colour the two writers below take.
  static void ColourBytes(uint32_t argb, uint8_t out[3]) {
    out[0] = static_cast<uint8_t>(argb);
    out[1] = static_cast<uint8_t>(argb >> 8);
    out[2] = static_cast<uint8_t>(argb >> 16);
  }
  // `colour` is three bytes blue, green, red, or null; `gsName` a graphics-state name or null.
  char* ToFillContent(const uint8_t* colour, const char* gsName) const;
  char* ToStrokeContent(CKLFixed lineWidth, const uint8_t* colour, const char* gsName, int32_t cap,
                        int32_t join) const;

  // Curve subdivision by halving at t = 1/2: appends 2^level lines, the last ending at `end`
  // (level <= 0: that line only). Shifts only, no rounding; dest's box is not touched.
  static void FlattenQuad(const CKLPoint& start, const CKLPoint& control, const CKLPoint& end,
                          CKLPath* dest, int32_t level);
  static void FlattenCubic(const CKLPoint& start, const CKLPoint& c1, const CKLPoint& c2,
                           const CKLPoint& end, CKLPath* dest, int32_t level);

  // Frees this path's elements and takes over the source's box and elements; the source is
  // left empty.
  void MoveFrom(CKLPath& source);

  // ---- Flattening, feeding and tests for the raster engine (raster/path_flatten.cpp) ----

  // Every element into the raster in 1/128 pixel, curves subdivided by their size; every
  // subpath reaches the raster closed. Coordinates are clamped to the raster's range first.
  void FeedRasterizer(CKLRaster* raster) const;
  // The same for this path through `m`, each point transformed as it is fed, without a copy.
  void FeedRasterizer(CKLRaster* raster, const CKLMatrix& m) const;
  // The box of the points through `m`, closes and trailing moves left out: the box of a copy
  // transformed by `m`. Under a matrix that keeps the axes, the box through `m`.
  CKLRect TransformedBox(const CKLMatrix& m) const;
  // `out` receives this path with curves replaced by lines, subdivided by their size in device
  // pixels (`scale` pixels per path unit). Its box is left empty.
  void FlattenScaled(CKLPath* out, const CKLFixed* scale) const;
  // Copies the subpath starting at `start` (a move) into `out`; the index of the next subpath,
  // or -1 at the end of the path.
  int32_t GetSubpath(int32_t start, CKLPath* out) const;
  // Reverses a one-subpath path in place (trailing closes stay where they are).
  void Reverse();
  bool HasArea() const;
  // An axis-aligned rectangle of 5 or 6 elements.
  bool IsRect() const;
  // The box through the matrix overlaps `clip` with positive area.
  bool BoundsIntersect(const CKLMatrix& m, const CKLRect& clip) const;
  // Widens *lineWidth to at least half a device pixel (written back), then tests the stroke's
  // box as BoundsIntersect does.
  bool StrokeBoundsIntersect(const CKLMatrix& m, CKLFixed* lineWidth, const CKLRect& clip) const;

  // ---- Stroking and dashing (raster/stroke.cpp) ----
  // The outline of a stroke, in this path's space, to be filled with the nonzero rule. `scale`
  // is device pixels per path unit: it sets the flattening and the segments of round caps and
  // joins. Caps: 0 butt, 1 round, 2 projecting square; joins: 0 miter, 1 round, 2 bevel; any
  // other value is butt or miter. A subpath without length is painted only with round caps, as
  // a disc (ISO 32000: the direction of other caps is unknown); a dash without length also
  // takes projecting caps, as a square turned along the path.

  // Empties `out`, then flattens this path and strokes the flat copy into it.
  void StrokeOutline(CKLFixed width, CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit,
                     CKLPath* out) const;
  // Empties `out`, then cuts every subpath into dashes from the phase on and strokes them, each
  // dash with its own caps. A pattern (d, 0), or one of zeros only, strokes solid; (0, g) puts
  // dashes without length g apart; a negative entry draws nothing. Pieces finer than a device
  // pixel are merged into pieces of about a pixel that cover as much of the path; a pattern whose
  // dashes would still take more than kMaxDashElements outline elements is merged over two
  // pixels, four and so on, and strokes the rest of the path solid when even that passes it.
  // With `paintBox` (this path's space; nothing outside it is painted), only the pieces that may
  // reach it are made, so that a long path mostly outside it, or a line far wider than it,
  // dashes what can show.
  void StrokeDashed(const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLFixed width, CKLFixed scale,
                    int32_t cap, int32_t join, CKLFixed miterLimit, CKLPath* out,
                    const CKLRect* paintBox = nullptr) const;
  static constexpr int64_t kMaxDashElements = int64_t{1} << 22;
  // Appends the outline of every subpath of this flat path (moves, lines, closes): an open
  // subpath becomes one closed polygon (cap, one side, cap, the other side), a closed one two
  // (one per side, opposite in direction). A subpath of more than kStrokeSplit elements builds
  // its second side on the calling thread's side worker, where another processor can run it.
  void Stroke(CKLFixed width, CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit, CKLPath* out) const;
  static constexpr int32_t kStrokeSplit = 10000;
  // Appends one side of this flat one-subpath path: the left offsets (y up) with joins at outer
  // vertices. An open side starts with the cap (a move first only when `beginsPolygon`) and
  // ends at the left offset of the end point; a closed side is a closed polygon of its own.
  void StrokeSide(CKLFixed half, CKLFixed scale, int32_t cap, int32_t join, CKLFixed miterLimit, CKLPath* out,
                  bool beginsPolygon) const;
  // Dashes of this flat one-subpath path into `out` (emptied first): each an open subpath.
  // Without a pattern `out` is a copy; an entry below one unit of 2^-26 leaves it empty.
  void DashArray(const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLPath* out) const;
  // The dots of a (0, g) pattern along this flat one-subpath path, appended to `out` in the
  // shape of the cap; a negative entry appends nothing.
  void DashDots(const CKLFixed* dashes, int32_t dashCount, CKLFixed phase, CKLFixed width, int32_t cap,
                CKLPath* out) const;
  // A circle of radius r about (x, y): four cubics from its leftmost point and a close, through
  // the top first when `clockwise`, else through the bottom. Sums that pass the 64-bit range
  // saturate.
  void AddCircle(CKLFixed x, CKLFixed y, CKLFixed r, bool clockwise);

  CKLRect box;
  int32_t count = 0;
  int32_t capacity = 0;
  CKLPathElement* elements = nullptr;

 private:
  // Room for `n` more elements by the growth rule; false (path emptied) when it failed.
  bool Reserve(int32_t n);
  void Append(int32_t op, CKLFixed x, CKLFixed y) { elements[count++] = CKLPathElement{op, x, y}; }
  void RecomputeBox();
  void Include(CKLFixed x, CKLFixed y) { GrowBBox2(x, y, x, y); }
};

// Subdivision level of one quadratic for stroke flattening: from its x plus y extent times
// `scale` (device pixels), 1 below 3 pixels up to 7 from 300 on.
int32_t KLQuadLevel(const CKLPoint& start, const CKLPoint& control, const CKLPoint& end,
                    const CKLFixed* scale);
