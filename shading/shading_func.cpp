#include "shading/shading_func.h"

#include <cstring>

#include "content/color_space.h"
#include "core/pdf_parser.h"
#include "shading/pixel_fill.h"

void CPDFShadingFunc::Load() {
  if (loaded) return;
  loaded = 1;
  const bool spaceUsable = LoadCommon();
  const CPDFDict* dict = Dict();
  if (!dict) return;
  // A short Domain keeps the defaults of the items it lacks.
  CKLFixed domain[4] = {xmin, xmax, ymin, ymax};
  NumbersEntry("Domain", domain, 4);
  xmin = domain[0];
  xmax = domain[1];
  ymin = domain[2];
  ymax = domain[3];
  CPDFParser::GetMatrix(owner, matrix, dict->Find("Matrix"));
  const bool functionsUsable = functions.Load(owner, dict->Find("Function")) && functions.count > 0;
  usable = spaceUsable && functionsUsable ? 1 : 0;
}

void CPDFShadingFunc::ColorRow(const CKLFixed* points, int32_t n, uint8_t* bgra) const {
  CKLFixed inside[2 * kRowPoints];
  int32_t index[kRowPoints];
  int32_t m = 0;
  for (int32_t p = 0; p < n; ++p) {
    const CKLFixed x = points[2 * p], y = points[2 * p + 1];
    if (x < xmin || x > xmax || y < ymin || y > ymax) {
      std::memset(bgra + 4 * p, 0, 4);
      continue;
    }
    inside[2 * m] = x;
    inside[2 * m + 1] = y;
    index[m++] = p;
  }
  if (m == 0) return;
  const int32_t stride = colorSpace->components;
  CKLFixed values[kRowPoints * CPDFColor::kMaxComponents];
  functions.EvaluateRow(inside, 2, values, stride, m);
  uint8_t colors[4 * kRowPoints];
  ColorsOf(colorSpace, values, stride, m, colors);
  for (int32_t q = 0; q < m; ++q) std::memcpy(bgra + 4 * index[q], colors + 4 * q, 4);
}

template <class Dest>
int32_t CPDFShadingFunc::Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                              const CKLBmp8& coverage, Dest* dest) const {
  if (!usable) return 0;
  // Device to shading space, then shading space to the domain.
  CKLMatrix fromShading = matrix;
  fromShading.Invert();
  return kl_shading::PixelFill<kl_shading::PointMode::kRecomputed>(*this, ctm, fromShading, originX,
                                                                   originY, coverage, dest);
}

int32_t CPDFShadingFunc::FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                  const CKLBmp8& coverage, CKLBmp32* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}

int32_t CPDFShadingFunc::FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                  const CKLBmp8& coverage, CKLBmpGray* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}
