// CPDFShadingFunc (ShadingType 1): the colour of every point of a rectangular domain is the value
// of a two-input function; Matrix places the domain in shading space. No table: every covered
// pixel is mapped back into the domain and the function evaluated there.
#pragma once

#include "shading/shading.h"

class CPDFShadingFunc : public CPDFShading {
 public:
  CPDFShadingFunc() : CPDFShading(kFunctionBased) {}
  ~CPDFShadingFunc() override = default;

  void Load() override;
  int32_t FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmp32* dest) const override;
  int32_t FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmpGray* dest) const override;

  // Most points ColorRow takes.
  static constexpr int32_t kRowPoints = 64;

  // B, G, R, A of n domain points (x, y pairs), 4 bytes a point; transparent black outside the
  // Domain (the Background colour plays no part in this type).
  void ColorRow(const CKLFixed* points, int32_t n, uint8_t* bgra) const;

  CKLMatrix matrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  CPDFShadingFunctions functions;
  CKLFixed xmin = 0, xmax = CKLFixed::kOne, ymin = 0, ymax = CKLFixed::kOne;

 private:
  // ColorRow of points that all lie in the Domain.
  void ColorsInDomain(const CKLFixed* points, int32_t n, uint8_t* bgra) const;

  template <class Dest>
  int32_t Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
               Dest* dest) const;
};
