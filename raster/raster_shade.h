// CKLRasterShade: the scanline rasteriser's rows and cells with a value in every cell, for
// shadings. Radial shadings feed polygons whose vertices carry colour-table indices (Fill,
// FillBlend look them up in a table); mesh and patch shadings build rows whose cells carry
// packed colours (Fill32, FillGray interpolate them across each span). Each pair of sweeps is
// only given rows with the values it expects.
//
// Coordinates are in 1/128 pixel as in CKLRaster; values are interpolated along edges and
// across spans in 64-bit arithmetic.
#pragma once

#include <climits>
#include <cstdint>

#include "raster/raster.h"

class CKLBmpGray;
class CKLBmp32;

// Per byte of two packed colours, (a x wa + b x (2^shift - wa)) >> shift for a weight wa from 0
// to 2^shift (shift at most 12): two channels at a time in the 32-bit halves of a 64-bit word,
// where no product reaches the other half.
inline uint32_t KLMixChannels(uint32_t a, uint32_t b, uint32_t wa, int shift) {
  const uint64_t wb = (uint64_t{1} << shift) - wa;
  const auto spread = [](uint32_t c) { return (uint64_t{c} & 0xFF) | ((uint64_t{c} & 0xFF0000) << 16); };
  constexpr uint64_t kLanes = 0x000000FF000000FFull;
  const uint64_t even = ((spread(a) * wa + spread(b) * wb) >> shift) & kLanes;
  const uint64_t odd = ((spread(a >> 8) * wa + spread(b >> 8) * wb) >> shift) & kLanes;
  return static_cast<uint32_t>(even | (even >> 16)) | (static_cast<uint32_t>(odd | (odd >> 16)) << 8);
}

class CKLRasterShade {
 public:
  static constexpr int32_t kNoPoint = INT32_MIN;

  CKLRasterShade() = default;
  ~CKLRasterShade() { Free(); }
  CKLRasterShade(const CKLRasterShade&) = delete;
  CKLRasterShade& operator=(const CKLRasterShade&) = delete;

  // Origin (subpixels) and rows, growing the row table (new rows empty); existing cells stay.
  // Rows <= 0 empties the rows in use and resets origin, points and row count instead.
  void Begin(int32_t x, int32_t y, int32_t rows);
  // Empties the rows in use; origin 0, no points, row count 0.
  void Clear();
  // Clear, then frees every row's cells and the row table.
  void Free();
  void FreeRows() { Free(); }

  // Absolute subpixels. The edge from the current point with its value to (x, y) with `value`
  // is added, clipped to the rows; (x, y, value) becomes current. Without a current point only
  // the point is set.
  void LineTo(int32_t x, int32_t y, int32_t value);

  // The sweeps paint with the raster's origin on the bitmap's (0, 0): a cell's x is the pixel
  // column, its row index the pixel row. Each sorts the rows it visits.
  // Cells hold table indices: every row the bitmap has, colours from a table of 256 packed
  // colours (B, G, R, A), resp. 256 gray bytes composited over the gray bitmap.
  void Fill(CKLBmp32* bitmap, const uint32_t* table);
  void FillBlend(CKLBmpGray* bitmap, const uint8_t* table);
  // Cells hold packed colours: rows [max(first, 0), min(end, row count, bitmap height)).
  void Fill32(CKLBmp32* bitmap, int32_t firstRow, int32_t endRow);
  void FillGray(CKLBmpGray* bitmap, int32_t firstRow, int32_t endRow);

  int32_t startX = kNoPoint;  // relative to the origin
  int32_t startY = kNoPoint;
  int32_t curX = kNoPoint;
  int32_t curY = kNoPoint;
  int32_t startValue = 0;
  int32_t curValue = 0;
  CKLRasterRow* rows = nullptr;
  int32_t rowCount = 0;
  int32_t rowCapacity = 0;
  int32_t originX = 0;
  int32_t originY = 0;

 private:
  void AddRowsEdge(int64_t x0, int64_t y0, int64_t v0, int64_t x1, int64_t y1, int64_t v1);
};
