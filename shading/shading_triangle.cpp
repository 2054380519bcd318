#include "shading/shading_triangle.h"

#include "core/limits.h"
#include "raster/bitmap.h"
#include "shading/mesh_raster.h"

// ---- Free-form meshes ----

void CPDFShadingFreeForm::ReadElements(CPDFMeshReader& reader) {
  const int32_t flagBits = thirdKey;
  CPDFMeshTriangle previous{};
  bool havePrevious = false;
  while (reader.HasByte() && triangles.Count() < kl_limits::kMaxMeshTriangles) {
    const int32_t flag = reader.ReadFlag(flagBits);
    if (flag < 0) break;
    // Flag 3 names no triangle; the next flag follows at once.
    if (flag == 3) continue;
    CPDFMeshTriangle t;
    if (flag == 0) {
      // Three vertices, each on a byte boundary; the flags of the second and third are not used.
      reader.ReadVertex(&t.a);
      reader.Align();
      reader.ReadBits(flagBits);
      reader.ReadVertex(&t.b);
      reader.Align();
      reader.ReadBits(flagBits);
    } else {
      // One new vertex; the edge it continues comes from the previous triangle.
      t.a = flag == 1 ? previous.b : previous.a;
      t.b = previous.c;
    }
    reader.ReadVertex(&t.c);
    reader.Align();
    // An element the data ends inside is dropped.
    if (reader.failed) break;
    // A triangle that continues a previous one waits for a flag-0 triangle to start from.
    if (flag != 0 && !havePrevious) continue;
    if (!triangles.Append(t)) {
      triangles.Clear();
      return;
    }
    previous = t;
    havePrevious = true;
  }
}

// ---- Lattice meshes ----

void CPDFShadingLatticeForm::ReadElements(CPDFMeshReader& reader) {
  const int64_t perRow = thirdKey;
  // Two rows of this many vertices would already give more triangles than a mesh keeps.
  if (perRow < 2 || 2 * (perRow - 1) > kl_limits::kMaxMeshTriangles) return;
  // Rows are read while the data holds whole rows, and only as many as the triangle bound allows.
  const int64_t maxRows = kl_limits::kMaxMeshTriangles / (2 * (perRow - 1)) + 1;
  CKLArray<CPDFMeshVertex> grid;
  int64_t rows = 0;
  while (reader.HasByte() && rows < maxRows) {
    for (int64_t j = 0; j < perRow && !reader.failed; ++j) {
      CPDFMeshVertex* v = grid.AppendSlot();
      if (!v) return;
      reader.ReadVertex(v);
    }
    if (reader.failed) break;
    ++rows;
  }
  if (rows < 2 || !triangles.Reserve(2 * (perRow - 1) * (rows - 1))) return;
  for (int64_t r = 0; r + 1 < rows; ++r) {
    const CPDFMeshVertex* top = grid.Data() + r * perRow;
    const CPDFMeshVertex* bottom = top + perRow;
    for (int64_t j = 0; j + 1 < perRow; ++j) {
      triangles.Append(CPDFMeshTriangle{top[j], top[j + 1], bottom[j]});
      triangles.Append(CPDFMeshTriangle{top[j + 1], bottom[j], bottom[j + 1]});
    }
  }
}

// ---- Fills ----

template <class Dest>
int32_t CPDFShadingTriangles::Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                   const CKLBmp8& coverage, Dest* dest) const {
  if (!usable || triangles.Empty() || !dest) return 0;
  if (dest->width != coverage.width || dest->height != coverage.height) return 0;
  CPDFMeshPainter<Dest> painter(dest, originX, originY, CPDFMeshPainter<Dest>::Rounding::kNearest);
  for (const CPDFMeshTriangle& t : triangles) {
    if (!painter.CanPaint()) break;
    CPDFMeshCorner corners[3];
    const CPDFMeshVertex* v[3] = {&t.a, &t.b, &t.c};
    for (int32_t i = 0; i < 3; ++i) {
      corners[i] = CPDFMeshCorner{v[i]->x, v[i]->y, v[i]->color};
      ctm.TransformXY(corners[i].x, corners[i].y);
    }
    painter.Polygon(corners, 3);
  }
  dest->MaskMin(&coverage, 0, 0);
  return 1;
}

int32_t CPDFShadingTriangles::FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                       const CKLBmp8& coverage, CKLBmp32* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}

int32_t CPDFShadingTriangles::FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                       const CKLBmp8& coverage, CKLBmpGray* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}
