// The sampling map of a scaled draw: for every destination column and row that an axis-aligned
// rectangle touches, the source interval it covers, in 16.16 source pixels. The draws of
// bitmap_scale.cpp read pixels through it; their band workers share one map read-only.
#pragma once

#include <cstdint>

#include "core/rect.h"

class CKLBmp;

struct CKLScaleMapEntry {
  int64_t pos;  // lower end of the source interval, 16.16
  int64_t len;  // its length, 16.16
  // Derived once for the draws, every index within the source:
  int32_t sample;       // the source pixel at the interval's centre
  int32_t cover;        // share of the destination pixel the source covers, 0..0x10000
  int32_t first, last;  // source pixels the interval touches (last < first: none)
  int32_t firstWeight;  // their weights in destination units (0x10000 = one pixel); a
  int32_t lastWeight;   // single pixel has firstWeight, pixels between weigh the axis step
};

struct CKLScaleMap {
  // Beyond this many pixels the rectangle's sides are clamped, so that no product overflows.
  static constexpr int64_t kCoordLimit = int64_t{1} << 31;

  CKLRect rect{};  // as given (clamped); x1 < x0 or y1 < y0 mirrors that axis
  CKLRect clip{};  // within the destination
  int32_t boundX0 = 0, boundY0 = 0, boundX1 = 0, boundY1 = 0;
  CKLFixed scaleX = 0, scaleY = 0;  // destination pixels per source pixel, signed
  CKLScaleMapEntry* columns = nullptr;  // ncols column entries, then nrows row entries
  CKLScaleMapEntry* rows = nullptr;
  int32_t ncols = 0, nrows = 0;
  int32_t firstColumn = 0, firstRow = 0;  // destination pixel of columns[0] and rows[0]
  int64_t stepX = 0, stepY = 0;  // 16.16 destination extent of one source pixel
  int32_t weightX = 0, weightY = 0;  // weight of a whole source pixel: the step, at most 0x10000

  CKLScaleMap() = default;
  ~CKLScaleMap() { Free(); }
  CKLScaleMap(const CKLScaleMap&) = delete;
  CKLScaleMap& operator=(const CKLScaleMap&) = delete;

  // Fills the map for drawing `source` into `rect` of `dest`. Columns run left to right and
  // rows top down, also on a mirrored axis. A rectangle that covers no destination pixel, or
  // is narrower than the source's pixel count in units of 2^-26, gives no entries. False only
  // when the entries cannot be allocated.
  bool Build(const CKLRect& rect, const CKLBmp& source, const CKLBmp& dest);
  void Free();
  // The rectangle with its sides within kCoordLimit pixels.
  static CKLRect Clamped(const CKLRect& rect);
  bool Empty() const { return ncols < 1 || nrows < 1; }
};

// One band of a scaled draw: row entries [firstRow, endRow) of the map.
struct CKLScaleBand {
  const CKLBmp* source;
  const CKLScaleMap* map;
  int32_t firstRow;
  int32_t endRow;
  uint8_t* destination;  // destination row of row entry firstRow, at the map's first column
  int32_t destinationStride;
  const uint32_t* palette;  // palette draws only
};
