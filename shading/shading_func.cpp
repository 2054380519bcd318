#include "shading/shading_func.h"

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

void CPDFShadingFunc::ColorAt(CKLFixed x, CKLFixed y, uint8_t bgra[4]) const {
  if (x < xmin || x > xmax || y < ymin || y > ymax) {
    bgra[0] = bgra[1] = bgra[2] = bgra[3] = 0;
    return;
  }
  const CKLFixed in[2] = {x, y};
  CKLFixed out[16];
  functions.Evaluate(in, 2, out);
  uint8_t gray;
  ColorOf(colorSpace, out, bgra, &gray);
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
