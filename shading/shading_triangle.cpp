#include "shading/shading_triangle.h"

#include <algorithm>

#include "core/limits.h"
#include "raster/bitmap.h"
#include "shading/mesh_raster.h"

// ---- Free-form meshes ----

void CPDFShadingFreeForm::ReadElements(CPDFMeshReader& reader) {
  const int32_t flagBits = thirdKey;
  CPDFMeshTriangle previous{};
  bool havePrevious = false;
  auto fail = [this] {
    vertices.Clear();
    triangles.Clear();
  };
  // Room for what the data can hold, once: a triangle takes at least one new vertex.
  const int64_t most = std::min(reader.VerticesLeft(flagBits), 3 * kl_limits::kMaxMeshTriangles);
  if (!vertices.Reserve(most) || !triangles.Reserve(std::min(most, kl_limits::kMaxMeshTriangles))) return fail();
  while (reader.HasByte() && triangles.Count() < kl_limits::kMaxMeshTriangles) {
    const int32_t raw = reader.ReadFlag(flagBits);
    if (raw < 0) break;
    // Only the low two bits of a wider flag count.
    const int32_t flag = raw & 3;
    // Flag 3 names no triangle; the next flag follows at once.
    if (flag == 3) continue;
    const int64_t first = vertices.Count();
    auto read = [&](bool skipFlag) {
      CPDFMeshVertex* v = vertices.AppendSlot();
      if (!v) return false;
      reader.ReadVertex(v);
      reader.Align();
      if (skipFlag) reader.ReadBits(flagBits);
      return true;
    };
    // Three vertices, each on a byte boundary, the flags of the second and third not used; or
    // one new vertex continuing an edge of the previous triangle.
    const int32_t fresh = flag == 0 ? 3 : 1;
    for (int32_t k = 0; k < fresh; ++k) {
      if (!read(k + 1 < fresh)) return fail();
    }
    // An element the data ends inside is dropped; so is one that continues a triangle before
    // any flag-0 triangle started one.
    if (reader.failed || (flag != 0 && !havePrevious)) {
      vertices.Resize(first);
      if (reader.failed) break;
      continue;
    }
    const auto at = [first](int64_t k) { return static_cast<uint32_t>(first + k); };
    const CPDFMeshTriangle t = flag == 0 ? CPDFMeshTriangle{at(0), at(1), at(2)}
                                         : CPDFMeshTriangle{flag == 1 ? previous.b : previous.a, previous.c, at(0)};
    if (!triangles.Append(t)) return fail();
    previous = t;
    havePrevious = true;
  }
  vertices.Trim();
  triangles.Trim();
}

// ---- Lattice meshes ----

void CPDFShadingLatticeForm::ReadElements(CPDFMeshReader& reader) {
  const int64_t perRow = thirdKey;
  // Two rows of this many vertices would already give more triangles than a mesh keeps.
  if (perRow < 2 || 2 * (perRow - 1) > kl_limits::kMaxMeshTriangles) return;
  // Rows are read while the data holds whole rows, and only as many as the triangle bound allows.
  const int64_t maxRows = kl_limits::kMaxMeshTriangles / (2 * (perRow - 1)) + 1;
  if (!vertices.Reserve(std::min(reader.VerticesLeft(0), maxRows * perRow))) return;
  int64_t rows = 0;
  while (reader.HasByte() && rows < maxRows) {
    for (int64_t j = 0; j < perRow && !reader.failed; ++j) {
      CPDFMeshVertex* v = vertices.AppendSlot();
      if (!v) return vertices.Clear();
      reader.ReadVertex(v);
    }
    if (reader.failed) break;
    ++rows;
  }
  vertices.Resize(rows * perRow);
  if (rows < 2 || !triangles.Reserve(2 * (perRow - 1) * (rows - 1))) return vertices.Clear();
  vertices.Trim();
  for (int64_t r = 0; r + 1 < rows; ++r) {
    const auto top = [&](int64_t j) { return static_cast<uint32_t>(r * perRow + j); };
    const auto bottom = [&](int64_t j) { return static_cast<uint32_t>((r + 1) * perRow + j); };
    for (int64_t j = 0; j + 1 < perRow; ++j) {
      triangles.Append(CPDFMeshTriangle{top(j), top(j + 1), bottom(j)});
      triangles.Append(CPDFMeshTriangle{top(j + 1), bottom(j), bottom(j + 1)});
    }
  }
}

// ---- Fills ----

template <class Dest>
void CPDFShadingTriangles::Paint(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                 const CKLBmp8* coverage, Dest* dest) const {
  CPDFMeshPainter<Dest> painter(dest, coverage, originX, originY, CPDFMeshPainter<Dest>::Rounding::kNearest,
                                triangles.Count());
  for (const CPDFMeshTriangle& t : triangles) {
    if (!painter.CanPaint()) break;
    CPDFMeshCorner corners[3];
    const CPDFMeshVertex* v[3] = {&vertices[t.a], &vertices[t.b], &vertices[t.c]};
    for (int32_t i = 0; i < 3; ++i) {
      const CKLPoint p = PointOf(*v[i]);
      corners[i] = CPDFMeshCorner{p.x, p.y, v[i]->color};
      ctm.TransformXY(corners[i].x, corners[i].y);
    }
    painter.Polygon(corners, 3);
  }
}

void CPDFShadingTriangles::PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                     const CKLBmp8* coverage, CKLBmp32* dest) const {
  if (usable && !triangles.Empty() && dest) Paint(ctm, originX, originY, coverage, dest);
}

void CPDFShadingTriangles::PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                     const CKLBmp8* coverage, CKLBmpGray* dest) const {
  if (usable && !triangles.Empty() && dest) Paint(ctm, originX, originY, coverage, dest);
}
