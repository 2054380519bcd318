// The patch meshes: CPDFShadingCoons (ShadingType 6, patches bounded by four cubic curves) and
// CPDFShadingTensor (ShadingType 7, tensor-product patches with four inner control points). Each
// patch carries a colour at its four corners. A fill cuts every patch into a grid of small
// quadrilaterals in device space whose corners lie on the patch surface, with colours
// interpolated bilinearly from the corners, and paints them with Gouraud colours: Coons patches
// as finely as the device size of their curves asks (up to 256 steps a side), tensor patches in
// 1, 8 or 16 steps a side from a table of Bernstein products made once per process.
#pragma once

#include "core/array.h"
#include "shading/shading_mesh.h"

// 12 boundary points in stream order (p00, p01, p02, p03, p13, p23, p33, p32, p31, p30, p20,
// p10), then the colours of the corners p00, p03, p33, p30.
struct CPDFCoonsPatch {
  CKLPoint points[12];
  uint32_t colors[4];
};

// 16 points as a 4 x 4 grid, p_ij at 4i + j; the colours of the corners p00, p03, p33, p30.
struct CPDFTensorPatch {
  CKLPoint points[16];
  uint32_t colors[4];
};

// Plane 4m + n holds B_m(a / 16) x B_n(b / 16) at [a][b], B_0 to B_3 the cubic Bernstein
// polynomials.
using CKLBernsteinTable = CKLFixed[16][17][17];

class CPDFShadingCoons : public CPDFShadingMesh {
 public:
  static constexpr int32_t kMaxSteps = 256;

  // A patch's four boundary curves in device space: right and left at nv + 1 parameters, top and
  // bottom at nu + 1.
  struct Edges {
    CKLPoint right[kMaxSteps + 1], left[kMaxSteps + 1], top[kMaxSteps + 1], bottom[kMaxSteps + 1];
  };

  CPDFShadingCoons() : CPDFShadingMesh(kCoons) {}

  void PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                 CKLBmp32* dest) const override;
  void PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                 CKLBmpGray* dest) const override;

  // Steps of one direction: over the two curves of the pair, the larger of ceil((w + h) / 4)
  // pixels of the curve's control box in device space, at most kMaxSteps. `sides` chooses the
  // left and right curves, else the top and bottom ones.
  static int32_t SubdivCount(const CPDFCoonsPatch& patch, const CKLMatrix& ctm, bool sides);

  // Samples the boundary curves of `patch` through `ctm` at nv and nu steps (at most kMaxSteps).
  static void SampleEdges(const CPDFCoonsPatch& patch, int32_t nv, int32_t nu, const CKLMatrix& ctm,
                          Edges* edges);

  CKLArray<CPDFCoonsPatch> patches;

 protected:
  const char* ThirdKey() const override { return "BitsPerFlag"; }
  void ReadElements(CPDFMeshReader& reader) override;
  int64_t ElementCount() const override { return patches.Count(); }

 private:
  template <class Dest>
  void Paint(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage, Dest* dest) const;
};

class CPDFShadingTensor : public CPDFShadingMesh {
 public:
  CPDFShadingTensor() : CPDFShadingMesh(kTensor) {}

  void PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                 CKLBmp32* dest) const override;
  void PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                 CKLBmpGray* dest) const override;

  // Steps a side for a patch: 1 when its corners span less than 6 device pixels (width plus
  // height) or its boundary is an axis-parallel rectangle in shading space, else 8, or 16 from
  // 128 pixels.
  static int32_t StepCount(const CPDFTensorPatch& patch, const CKLMatrix& ctm);

  // The process-wide Bernstein table, filled on the first call from any thread.
  static const CKLBernsteinTable& InitBernstein();

  CKLArray<CPDFTensorPatch> patches;

 protected:
  const char* ThirdKey() const override { return "BitsPerFlag"; }
  void ReadElements(CPDFMeshReader& reader) override;
  int64_t ElementCount() const override { return patches.Count(); }

 private:
  template <class Dest>
  void Paint(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage, Dest* dest) const;
};
