// CPDFShadingAxial (ShadingType 2): colours that vary along the axis from (x0, y0) to (x1, y1)
// and stay constant across it. The function runs 1025 times at load into a colour table; a
// pixel costs a projection onto the axis in fixed point and one table read.
#pragma once

#include "shading/shading.h"

class CPDFShadingAxial : public CPDFShading {
 public:
  static constexpr int32_t kTableSize = 1025;

  // Axis kinds.
  enum : uint8_t { kZeroLength = 0, kHorizontal = 1, kVertical = 2, kOblique = 3 };

  CPDFShadingAxial() : CPDFShading(kAxial) {}
  ~CPDFShadingAxial() override = default;

  void Load() override;
  int32_t FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmp32* dest) const override;
  int32_t FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmpGray* dest) const override;

  // The axis parameter of a point relative to (x0, y0): 0 at the start, 1.0 at the end.
  CKLFixed AxisParameter(CKLFixed relX, CKLFixed relY) const;
  // The colour at an axis parameter: a table entry or, outside the axis without Extend, the
  // Background colour.
  const uint8_t* ColorAt(CKLFixed s) const;

  CKLFixed x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  CKLFixed dx = 0, dy = 0;
  CKLFixed t0 = 0, t1 = CKLFixed::kOne;
  uint8_t extend0 = 0, extend1 = 0;
  uint8_t axisKind = kZeroLength;
  uint16_t precisionShift = 0;
  CKLFixed reciprocal = 0;
  CPDFShadingFunctions functions;
  uint8_t table[kTableSize][4] = {};  // B, G, R, A

 private:
  template <class Dest>
  int32_t Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
               Dest* dest) const;
};
