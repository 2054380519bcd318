// Patterns: CPDFPatTiling (PatternType 1), whose cell is a content stream with resources of its
// own, and CPDFPatShading (PatternType 2), which wraps one shading. The factory runs when a
// resource dictionary is locked and only copies the pattern object; the targets call Load before
// every use, and only the first call parses the cell, locks its resources or makes the shading.
#pragma once

#include <cstdint>

#include "content/paint_bounds.h"
#include "core/matrix.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CPDFExtGState;
class CPDFOpList;
class CPDFParser;
class CPDFResources;
class CPDFShading;

class CPDFPattern {
 public:
  enum : int16_t { kTiling = 1, kShading = 2 };
  // Bits of `flags`.
  enum : uint16_t {
    kLoaded = 0x1,
    kPaintTypeShift = 1,   // bits 1-2
    kTilingTypeShift = 3,  // bits 3-4
  };

  // A new unloaded pattern for a dictionary or stream (a reference is fetched): a tiling pattern
  // when PatternType is 1, a shading pattern otherwise. Null for any other value.
  static CPDFPattern* Create(CPDFParser* owner, const CPDFObj* value);

  virtual ~CPDFPattern() = default;
  CPDFPattern(const CPDFPattern&) = delete;
  CPDFPattern& operator=(const CPDFPattern&) = delete;

  // Does its work on the first call only.
  virtual void Load() = 0;

  // The dictionary of the object (a stream's dictionary for a tiling pattern), or null.
  const CPDFDict* Dict() const;

  int16_t patternType;
  uint16_t flags;
  CPDFParser* owner = nullptr;  // not owned
  CPDFObj object;               // the resolved pattern object
  CKLRect bbox;
  // The Matrix; a, b, c and d all 0 where it may flatten the pattern space (nothing is painted).
  CKLMatrix matrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  // The reference the pattern was named by; {0, 0} for a direct dictionary.
  CPDFRef ref = {0, 0};

 protected:
  CPDFPattern(int16_t type, uint16_t initialFlags);
};

// The tiles of a tiling pattern that can touch an area: columns [i0, i1) and rows [j0, j1), and
// the matrix that places tile (i, j) in the pattern's parent space.
struct CPDFTileRange {
  int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
  CKLMatrix matrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};  // the pattern Matrix
  CKLFixed xStep = 0,
           yStep = 0;  // along the pattern axes (rotated) or in parent space (axis-aligned)
  bool rotated = false;

  int64_t Columns() const { return i1 - i0; }
  int64_t Rows() const { return j1 - j0; }
  // The tile's cell space to the parent space.
  CKLMatrix TileMatrix(int64_t i, int64_t j) const;
};

class CPDFPatTiling : public CPDFPattern {
 public:
  CPDFPatTiling() : CPDFPattern(kTiling, 0x000A) {}
  ~CPDFPatTiling() override;

  void Load() override;

  // The tiles covering `area` (parent space). False, and nothing to draw, when the area is
  // empty, a step is 0, the Matrix has no inverse, or more than kl_limits::kMaxTilesPerFill
  // tiles would be needed. Tiles whose cell reaches past the step into the area are included.
  bool TileRange(const CKLRect& area, CPDFTileRange* range) const;
  // The same for cells of `cellBox` (pattern space, corners in order) rather than the BBox.
  bool TileRange(const CKLRect& area, const CKLRect& cellBox, CPDFTileRange* range) const;
  // The part of the BBox (corners in order) that the cell can paint, with a margin of two pixels
  // where `cellToDevice` draws it, run from a state of `lineWidth` and `miterLimit`; the whole
  // BBox where the content paints what is not followed.
  CKLRect CellBox(const CKLMatrix& cellToDevice, CKLFixed lineWidth, CKLFixed miterLimit) const;

  int32_t PaintType() const { return (flags >> kPaintTypeShift) & 3; }
  int32_t TilingType() const { return (flags >> kTilingTypeShift) & 3; }

  CKLFixed xStep = 0;  // never negative
  CKLFixed yStep = 0;
  CPDFResources* resources = nullptr;  // owned, locked from the load on
  CPDFOpList* content = nullptr;       // owned
  CKLPaintBounds paintBounds;          // where the content paints, when paintBounded
  bool paintBounded = false;
};

class CPDFPatShading : public CPDFPattern {
 public:
  CPDFPatShading() : CPDFPattern(kShading, 0) {}
  ~CPDFPatShading() override;

  void Load() override;

  CPDFShading* shading = nullptr;      // owned; null without a usable Shading entry
  CPDFExtGState* extGState = nullptr;  // owned; null without an ExtGState entry
};
