// The triangle meshes: CPDFShadingFreeForm (ShadingType 4, triangles given one by one, each new
// one sharing an edge of the previous through its flag) and CPDFShadingLatticeForm (ShadingType
// 5, a grid of VerticesPerRow columns cut into two triangles per cell). Both load into one array
// of vertices and one of triangles naming their corners in it, and paint them with the same
// fills: each triangle is placed in device space and rasterised with Gouraud colours, later
// triangles over earlier ones. Corners shared by triangles of a strip or a grid are kept once,
// so a mesh of a million triangles takes 18 to 48 bytes a triangle.
#pragma once

#include "core/array.h"
#include "shading/shading_mesh.h"

// Corners a, b, c as indices into the vertices.
struct CPDFMeshTriangle {
  uint32_t a;
  uint32_t b;
  uint32_t c;
};

class CPDFShadingTriangles : public CPDFShadingMesh {
 public:
  void PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                 CKLBmp32* dest) const override;
  void PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                 CKLBmpGray* dest) const override;

  CKLArray<CPDFMeshVertex> vertices;
  CKLArray<CPDFMeshTriangle> triangles;

 protected:
  explicit CPDFShadingTriangles(uint8_t type) : CPDFShadingMesh(type) {}
  int64_t ElementCount() const override { return triangles.Count(); }

 private:
  template <class Dest>
  void Paint(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage, Dest* dest) const;
};

class CPDFShadingFreeForm : public CPDFShadingTriangles {
 public:
  CPDFShadingFreeForm() : CPDFShadingTriangles(kFreeForm) {}

 protected:
  const char* ThirdKey() const override { return "BitsPerFlag"; }
  void ReadElements(CPDFMeshReader& reader) override;
};

class CPDFShadingLatticeForm : public CPDFShadingTriangles {
 public:
  CPDFShadingLatticeForm() : CPDFShadingTriangles(kLatticeForm) {}

 protected:
  const char* ThirdKey() const override { return "VerticesPerRow"; }
  // Any VerticesPerRow is accepted; below 2 there are no triangles.
  bool CheckEntries() const override { return WidthsUsable(); }
  void ReadElements(CPDFMeshReader& reader) override;
};
