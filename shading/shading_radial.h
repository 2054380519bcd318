// CPDFShadingRadial (ShadingType 3): circles whose centre and radius move linearly from circle 0
// to circle 1 while the colour runs through the Domain. Colours come from 256-entry tables made
// at load. Circles with one centre are painted pixel by pixel from the distance to it; circles
// with two centres are cut into quadrilaterals between the circles, one per angle step, which
// the shading rasteriser fills with the table index running from 0 on circle 0 to 255 on
// circle 1. A gray destination gets the gray of what a 32-bit one would get.
#pragma once

#include "shading/shading.h"

class CKLRasterShade;

class CPDFShadingRadial : public CPDFShading {
 public:
  static constexpr int32_t kTableSize = 256;

  CPDFShadingRadial() : CPDFShading(kRadial) {}
  ~CPDFShadingRadial() override = default;

  void Load() override;
  int32_t FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmp32* dest) const override;
  // FillBGRA painting the two-centre pieces either all, in order (`skipCovered` false), or last
  // first under each other, leaving out what later pieces cover: the same pixels.
  int32_t FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmp32* dest, bool skipCovered) const;
  int32_t FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmpGray* dest) const override;

  // Concentric circles: the colour at a point relative to the centre.
  void ColorAt(CKLFixed relX, CKLFixed relY, uint8_t bgra[4]) const;
  // Most points ColorRow takes.
  static constexpr int32_t kRowPoints = 64;
  // ColorAt of n points relative to the centre (x, y pairs), 4 bytes a point.
  void ColorRow(const CKLFixed* points, int32_t n, uint8_t* bgra) const;
  // Angle steps of one half turn for a two-centre fill: half the device width plus height of
  // the circles' box, from 32 to 512.
  int32_t StepCount(const CKLMatrix& ctm) const;

  CKLFixed x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
  // 1 / (r1 - r0) at 2^34 per unit, for ColorAt; 0 while r0 = r1.
  int64_t inverseSpan = 0;
  CKLFixed t0 = 0, t1 = CKLFixed::kOne;
  uint16_t extend0 = 0, extend1 = 0;
  CPDFShadingFunctions functions;
  uint32_t table[kTableSize] = {};  // packed B, G, R, A
  // Every table entry the same and both ends extended: every point takes table[0].
  bool oneColour = false;

 private:
  struct TwoCentreFill;
  template <class Dest>
  int32_t FillConcentric(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                         const CKLBmp8& coverage, Dest* dest) const;
};
