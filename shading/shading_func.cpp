/*
 * Paints by evaluating a two-input function at each point instead of reading a prepared table.
 * Fill hands PixelFill this object as the colour source, with the matrices that lead from device
 * pixels back to the domain. ColorRow then takes points in batches, sets aside those outside the
 * Domain and sends the rest through the functions and the colour space in one call. Load must have
 * run first, since it sets the Domain, the matrix and the usable flag.
 */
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
  // Both ends of each range count as inside.
  const auto inDomain = [&](int32_t p) {
    const CKLFixed x = points[2 * p], y = points[2 * p + 1];
    return x >= xmin && x <= xmax && y >= ymin && y <= ymax;
  };
  int32_t p = 0;
  while (p < n && inDomain(p)) ++p;
  // When the whole batch is inside, the points are used where they are and nothing is copied.
  if (p == n) {
    ColorsInDomain(points, n, bgra);
    return;
  }
  // Points outside the Domain are left out of the run and painted transparent black.
  CKLFixed inside[2 * kRowPoints];
  // Remembers where each packed point came from. If point 1 of 4 is outside, index holds 0, 2, 3,
  // and colours 0 to 2 go back to those places. The local arrays hold kRowPoints points, so n must
  // not exceed that.
  int32_t index[kRowPoints];
  int32_t m = 0;
  for (p = 0; p < n; ++p) {
    if (!inDomain(p)) {
      std::memset(bgra + 4 * p, 0, 4);
      continue;
    }
    inside[2 * m] = points[2 * p];
    inside[2 * m + 1] = points[2 * p + 1];
    index[m++] = p;
  }
  if (m == 0) return;
  uint8_t colors[4 * kRowPoints];
  ColorsInDomain(inside, m, colors);
  for (int32_t q = 0; q < m; ++q) std::memcpy(bgra + 4 * index[q], colors + 4 * q, 4);
}

void CPDFShadingFunc::ColorsInDomain(const CKLFixed* points, int32_t n, uint8_t* bgra) const {
  // With the component count as stride, the values of one colour directly follow those of the one
  // before, and ColorsOf must be given the same stride.
  const int32_t stride = colorSpace->components;
  CKLFixed values[kRowPoints * CPDFColor::kMaxComponents];
  functions.EvaluateRow(points, 2, values, stride, n);
  ColorsOf(colorSpace, values, stride, n, bgra);
}

template <class Dest>
int32_t CPDFShadingFunc::Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                              const CKLBmp8& coverage, Dest* dest) const {
  if (!usable) return 0;
  // Device to shading space, then shading space to the domain.
  CKLMatrix fromShading = matrix;
  // Matrix leads from the domain to shading space, so the way back needs its inverse. A copy is
  // inverted because later fills need the member unchanged.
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
