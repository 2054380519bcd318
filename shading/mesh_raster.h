// CPDFMeshRaster: the scan converter of the mesh shadings. It turns one polygon whose corners
// carry packed colours (B, G, R, A bytes, the order of a 32-bit pixel) into the cells of the
// shading rasteriser's rows, every cell with a colour interpolated channel by channel along the
// polygon's edges in 1/4096 steps; the span fills of CKLRasterShade then interpolate across the
// rows. Coordinates are 1/128 pixel (subpixels), edges are clipped to the rows of the raster.
//
// CPDFMeshPainter drives it for a whole mesh fill: it places each polygon relative to the
// destination, leaves out polygons that miss it or the pixels its coverage keeps, paints the rows
// the polygon covers, and stops once the fill has spent its work. Polygons are not cut at the
// destination's sides: every row's cells and spans come from the whole polygon, so that a
// destination's pixels are what any other destination covering them paints.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/rect.h"
#include "raster/raster_shade.h"

class CKLBmp8;
class CKLBmp32;
class CKLBmpGray;
struct CKLRasterRow;

class CPDFMeshRaster {
 public:
  // The cells of an edge piece lying within one row, for a destination `columns` wide; only
  // y1 - y0 of the two y values matters.
  static void AddEdgeRow(CKLRasterRow* row, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         uint32_t c0, uint32_t c1, int32_t columns);

  // Rows for a destination `columns` x `rows` whose pixel (0, 0) lies at device pixel (x, y).
  // False when the row table cannot be had (nothing can be drawn).
  bool Begin(int32_t x, int32_t y, int32_t columns, int32_t rows);
  // Starts a polygon at (x, y), subpixels relative to the origin.
  void MoveTo(int32_t x, int32_t y, uint32_t color);
  // The edge from the current point to (x, y) (relative), clipped to the rows.
  void LineTo(int32_t x, int32_t y, uint32_t color);
  // The edge back to the start.
  void Close() { LineTo(startX, startY, startColor); }
  // Paints rows [first, end) into the destination and empties them for the next polygon.
  void Paint(CKLBmp32* dest, int32_t first, int32_t end);
  void Paint(CKLBmpGray* dest, int32_t first, int32_t end);

  int32_t startX = 0, startY = 0;
  uint32_t startColor = 0;
  int32_t curX = 0, curY = 0;
  uint32_t curColor = 0;
  CKLRasterShade shade;  // the rows and their origin

 private:
  // AddEdgeRow for a piece reaching beyond the columns (kept apart from the common case inside).
  static void AddEdgeRowBeyond(CKLRasterRow* row, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               uint32_t c0, uint32_t c1, int32_t columns);
  void EmptyRows(int32_t first, int32_t end);
};

// A corner of a polygon in device space.
struct CPDFMeshCorner {
  CKLFixed x;
  CKLFixed y;
  uint32_t color;
};

template <class Dest>
class CPDFMeshPainter {
 public:
  // Device coordinates become subpixels rounded to nearest (triangles) or truncated (patches).
  enum class Rounding { kNearest, kTruncate };

  // `coverage` (the destination's size) is where the fill will show: polygons wholly outside
  // its non-zero pixels are not painted; null covers the whole destination. `elements` is the
  // number of triangles or patches.
  CPDFMeshPainter(Dest* dest, const CKLBmp8* coverage, int32_t originX, int32_t originY, Rounding rounding,
                  int64_t elements);

  // Work, in units of about a destination pixel painted: a polygon that reaches the destination
  // costs a unit per row of its box there (the look at the coverage), and when painted also
  // kPolygonCost (setting it up takes about as long as painting that many pixels) and the pixels
  // of its box inside the destination; a point of a patch grid costs kGridPointCost, a polygon
  // outside the destination nothing. A fill stops at the bound of core/limits.h:
  // kMaxMeshFillWorkPerElement per triangle or patch, plus kMaxMeshFillWorkPerPixel per
  // destination pixel (at least kMinMeshFillPixels).
  static constexpr int64_t kPolygonCost = 64;
  static constexpr int64_t kGridPointCost = 4;

  // False once the rows are missing or the work bound is spent: the caller stops.
  bool CanPaint() const { return ready_ && work_ < workLimit_; }
  // Counts work done outside Polygon (patch grids).
  void Spend(int64_t units) { work_ += units; }
  // Paints a polygon of 3 or 4 corners, the alpha of every colour forced to 255.
  void Polygon(const CPDFMeshCorner* corners, int32_t n);
  // Whether a box of device points can touch the destination.
  bool Touches(const CKLRect& deviceBox) const;

 private:
  // Whether some pixel of rows [first, end) and columns [left, right] has coverage.
  bool Covered(int64_t first, int64_t end, int64_t left, int64_t right) const;

  Dest* dest_;
  CPDFMeshRaster raster_;
  int64_t originX_, originY_;  // pixels
  Rounding rounding_;
  bool ready_;
  int64_t work_ = 0;
  int64_t workLimit_;
  // Per destination row, the first and last column of non-zero coverage (first > last: none).
  // Empty when it could not be had: every pixel then counts as covered.
  CKLArray<int32_t> coveredFirst_, coveredLast_;
};
