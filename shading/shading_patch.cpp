/*
 * Reads Coons and tensor patches from a mesh stream and paints them as grids of small
 * quadrilaterals. ReadElements hands both kinds to one template reader, which differs only in
 * where points are stored and whether inner points follow. At fill time Paint skips patches whose
 * control-point box misses the painter's area, picks a step count from the device size, computes
 * grid points and colours, and passes the cells to CPDFMeshPainter. Coons grids are blended from
 * sampled boundary curves already in device space, while tensor grids are summed in shading space
 * and then transformed. The painter's CanPaint can stop a fill between patches or cells.
 */
#include "shading/shading_patch.h"

#include <algorithm>
#include <mutex>

#include "core/limits.h"
#include "raster/bitmap.h"
#include "shading/mesh_raster.h"

namespace {

// Where the 12 boundary points of the stream order (p00, p01, p02, p03, p13, p23, p33, p32, p31,
// p30, p20, p10) are kept, and a tensor patch's four inner points (p11, p12, p22, p21).
constexpr int32_t kCoonsBoundary[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Maps stream order to the 4 x 4 grid, where p_ij sits at 4i + j: stream position 4 is p13, so it
// goes to 4 + 3 = 7, and position 11 is p10, so it goes to 4.
constexpr int32_t kTensorBoundary[12] = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};
constexpr int32_t kTensorInner[4] = {5, 6, 10, 9};

// Reads patches until the data or the flags end. A patch whose flag continues the previous one takes that
// patch's edge (boundary positions 3-6, 6-9 or 9-0) and two of its corner colours.
template <class Patch, int32_t kInner>
void ReadPatches(CPDFMeshReader& reader, int32_t flagBits, CKLArray<Patch>& patches,
                 const int32_t* boundary, const int32_t* inner) {
  // Holds the last patch that was appended. Its zeroed start value is never kept in a result,
  // because continuing patches are dropped until havePrevious is set.
  Patch previous{};
  bool havePrevious = false;
  while (reader.HasByte() && patches.Count() < kl_limits::kMaxMeshPatches) {
    const int32_t flag = reader.ReadFlag(flagBits);
    // A flag past 3 names no edge: the patches end there.
    if (flag < 0 || flag > 3) break;
    Patch p{};
    int32_t first = 0;  // stream position of the first point read
    int32_t firstColor = 0;
    if (flag != 0) {
      // Flag 3 gives edge 9, so positions 9, 10, 11 and 0 of the previous patch become positions 0
      // to 3 here; the modulo closes the ring. The colours at the two ends of that edge are
      // previous colours 3 and 0.
      const int32_t edge = 3 * flag;
      for (int32_t k = 0; k < 4; ++k)
        p.points[boundary[k]] = previous.points[boundary[(edge + k) % 12]];
      p.colors[0] = previous.colors[flag % 4];
      p.colors[1] = previous.colors[(flag + 1) % 4];
      first = 4;
      firstColor = 2;
    }
    // A flag-0 patch reads 12 boundary points and 4 colours, a continuing one only 8 and 2. The
    // stream gives boundary points first, then a tensor patch's inner points, then colours, so
    // these three loops must keep their order.
    for (int32_t k = first; k < 12; ++k) reader.ReadPoint(&p.points[boundary[k]]);
    for (int32_t k = 0; k < kInner; ++k) reader.ReadPoint(&p.points[inner[k]]);
    for (int32_t k = firstColor; k < 4; ++k) p.colors[k] = reader.ReadColor();
    // Done before the patch is judged, so that a patch skipped below has still been consumed in
    // full and the next flag is read from its proper place.
    reader.Align();
    // A patch the data ends inside is dropped.
    if (reader.failed) break;
    // A patch that continues a previous one waits for a flag-0 patch to start from.
    if (flag != 0 && !havePrevious) continue;
    // If the array cannot grow, the patches read so far are discarded too, leaving an empty list
    // instead of a partial mesh.
    if (!patches.Append(p)) {
      patches.Clear();
      return;
    }
    previous = p;
    havePrevious = true;
  }
}

// Written only by FillBernstein under the once flag. Readers must get it through InitBernstein,
// which does not return before the filling is complete.
CKLBernsteinTable g_KLBernstein;
std::once_flag g_KLBernsteinOnce;

void FillBernstein() {
  // B_m(a / 16), exact in 26 fraction bits: the numerators over 4096.
  CKLFixed b[4][17];
  for (int64_t a = 0; a <= 16; ++a) {
    const int64_t r = 16 - a;
    // The numerators are over 16 cubed = 4096 = 2^12, so a shift by 14 brings them to 26 fraction
    // bits. At a = 8, B_1 is 3 * 8 * 8 * 8 = 1536, or 1536 / 4096 = 0.375. The four numerators for
    // one a add up to 4096, so the weights sum to exactly one.
    b[0][a] = (r * r * r) << 14;
    b[1][a] = (3 * r * r * a) << 14;
    b[2][a] = (3 * r * a * a) << 14;
    b[3][a] = (a * a * a) << 14;
  }
  // Plane 4m + n matches the index of p_mn in a tensor patch, which lets PaintTensor use one
  // counter for both points and weights.
  for (int32_t m = 0; m < 4; ++m) {
    for (int32_t n = 0; n < 4; ++n) {
      for (int32_t a = 0; a <= 16; ++a) {
        for (int32_t c = 0; c <= 16; ++c)
          g_KLBernstein[4 * m + n][a][c] = CKLFixed::Mul(b[m][a], b[n][c]);
      }
    }
  }
}

}  // namespace

const CKLBernsteinTable& CPDFShadingTensor::InitBernstein() {
  std::call_once(g_KLBernsteinOnce, FillBernstein);
  return g_KLBernstein;
}

void CPDFShadingCoons::ReadElements(CPDFMeshReader& reader) {
  ReadPatches<CPDFCoonsPatch, 0>(reader, thirdKey, patches, kCoonsBoundary, nullptr);
}

void CPDFShadingTensor::ReadElements(CPDFMeshReader& reader) {
  ReadPatches<CPDFTensorPatch, 4>(reader, thirdKey, patches, kTensorBoundary, kTensorInner);
}

// ---- Fills ----

namespace {

using Wide = __int128;

// The device box of some points of a patch.
CKLRect DeviceBox(const CKLPoint* points, const int32_t* which, int32_t n, const CKLMatrix& ctm) {
  CKLRect box;
  // Starts from the empty box so that the first point sets all four sides. The box is built in
  // shading space and transformed afterwards, so under a rotation it can be larger than the tight
  // box of the transformed points.
  box.SetEmpty();
  for (int32_t i = 0; i < n; ++i) {
    const CKLPoint& p = points[which[i]];
    box.x0 = std::min<int64_t>(box.x0, p.x);
    box.y0 = std::min<int64_t>(box.y0, p.y);
    box.x1 = std::max<int64_t>(box.x1, p.x);
    box.y1 = std::max<int64_t>(box.y1, p.y);
  }
  ctm.TransformRect(box);
  return box;
}

// Saturates instead of wrapping, so a coordinate out of range stays at the end of the range on its
// own side.
int64_t Narrow(Wide v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A cubic curve of device points at k / n.
CKLPoint CurvePoint(const CKLPoint* p, int64_t k, int64_t n) {
  // One round of linear interpolation turns four control points into three, which the quadratic
  // weights r * r, 2kr and k * k then combine. For x values 0, 0, 0, 64 at 1 / 2 the three are 0,
  // 0, 32 and the result is 32 / 4 = 8. At k = 0 and k = n the end points come out exactly, so
  // curves that share a corner meet there. n must be positive.
  const int64_t r = n - k;
  Wide qx[3], qy[3];
  for (int32_t m = 0; m < 3; ++m) {
    qx[m] = (r * Wide{p[m].x} + k * Wide{p[m + 1].x}) / n;
    qy[m] = (r * Wide{p[m].y} + k * Wide{p[m + 1].y}) / n;
  }
  const int64_t nn = n * n;
  return CKLPoint{Narrow((r * r * qx[0] + 2 * k * r * qx[1] + k * k * qx[2]) / nn),
                  Narrow((r * r * qy[0] + 2 * k * r * qy[1] + k * k * qy[2]) / nn)};
}

inline int32_t Channel(uint32_t c, int shift) { return static_cast<int32_t>((c >> shift) & 255); }

template <class Dest>
void PaintQuad(CPDFMeshPainter<Dest>& painter, const CPDFMeshCorner& a, const CPDFMeshCorner& b,
               const CPDFMeshCorner& c, const CPDFMeshCorner& d) {
  // The corners must follow the outline of the cell; swapping two neighbours would make the
  // quadrilateral cross itself.
  const CPDFMeshCorner corners[4] = {a, b, c, d};
  painter.Polygon(corners, 4);
}

// Curves of the Coons boundary as point numbers: right, left, top, bottom.
constexpr int32_t kRight[4] = {3, 4, 5, 6};
// Opposite curves run the same way, left and right from the top corners down, top and bottom from
// left to right, so equal sample numbers on a pair face each other. That is why this one goes
// backwards through the stream order.
constexpr int32_t kLeft[4] = {0, 11, 10, 9};
constexpr int32_t kTop[4] = {0, 1, 2, 3};
constexpr int32_t kBottom[4] = {9, 8, 7, 6};
constexpr int32_t kAllCoons[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int32_t kAllTensor[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

template <class Dest>
void PaintCoons(const CPDFCoonsPatch& patch, const CKLMatrix& ctm, CPDFMeshPainter<Dest>& painter) {
  const int32_t nv = CPDFShadingCoons::SubdivCount(patch, ctm, true);
  const int32_t nu = CPDFShadingCoons::SubdivCount(patch, ctm, false);
  // Also keeps the divisor `area` below from being zero.
  if (nv <= 0 || nu <= 0) return;
  painter.Spend(CPDFMeshPainter<Dest>::kGridPointCost * (nu + 1) * (nv + 1));
  CPDFShadingCoons::Edges edges;
  CPDFShadingCoons::SampleEdges(patch, nv, nu, ctm, &edges);
  const CKLPoint* right = edges.right;
  const CKLPoint* left = edges.left;
  const CKLPoint* top = edges.top;
  const CKLPoint* bottom = edges.bottom;

  const Wide area = Wide{nu} * nv;
  const uint32_t* c = patch.colors;
  const auto gridPoint = [&](int64_t D, int64_t j) {
    const auto coord = [&](CKLFixed CKLPoint::*axis) {
      // The surface between left and right plus the one between top and bottom, less the bilinear
      // surface of the corners, which both contain. All terms are scaled by nu * nv, so there is a
      // single division. At D = 0 the top, bottom and corner terms cancel and left[j] remains, so
      // the grid's border lies exactly on the sampled curves.
      const Wide value = nv * (D * Wide{right[j].*axis} + (nu - D) * Wide{left[j].*axis}) +
                         nu * (j * Wide{bottom[D].*axis} + (nv - j) * Wide{top[D].*axis}) -
                         (nu - D) * (j * Wide{left[nv].*axis} + (nv - j) * Wide{left[0].*axis}) -
                         D * (j * Wide{right[nv].*axis} + (nv - j) * Wide{right[0].*axis});
      return Narrow(value / area);
    };
    uint32_t color = 0xFF000000u;
    for (int shift : {0, 8, 16}) {
      // Bilinear weights that sum to nu * nv. With nu = 4, nv = 2, D = 1 and j = 1 they are 3, 1,
      // 1 and 3 for colours 0 to 3, divided by 8.
      const int64_t v =
          ((nv - j) * (nu - D) * Channel(c[0], shift) + (nv - j) * D * Channel(c[1], shift) +
           j * D * Channel(c[2], shift) + j * (nu - D) * Channel(c[3], shift)) /
          (int64_t{nu} * nv);
      color |= static_cast<uint32_t>(v & 255) << shift;
    }
    return CPDFMeshCorner{coord(&CKLPoint::x), coord(&CKLPoint::y), color};
  };

  // Two columns of grid points at a time.
  CPDFMeshCorner columns[2][CPDFShadingCoons::kMaxSteps + 1];
  for (int32_t j = 0; j <= nv; ++j) columns[0][j] = gridPoint(0, j);
  for (int32_t D = 1; D <= nu; ++D) {
    // The parity of D swaps the two buffers: the column just used as current becomes previous, and
    // the older one is overwritten.
    CPDFMeshCorner* previous = columns[(D - 1) & 1];
    CPDFMeshCorner* current = columns[D & 1];
    for (int32_t j = 0; j <= nv; ++j) current[j] = gridPoint(D, j);
    for (int32_t j = 1; j <= nv; ++j) {
      if (!painter.CanPaint()) return;
      PaintQuad(painter, previous[j - 1], current[j - 1], current[j], previous[j]);
    }
  }
}

// The boundary of a tensor patch is an axis-parallel rectangle in shading space.
bool IsAxisRectangle(const CKLPoint* p) {
  // Compares exactly, with no tolerance. The test runs with the axes both ways round, since the
  // rows of the grid may lie along x or y; the inner points are not looked at.
  const auto same = [&](CKLFixed CKLPoint::*axis, int32_t a, int32_t b, int32_t c, int32_t d) {
    return p[a].*axis == p[b].*axis && p[a].*axis == p[c].*axis && p[a].*axis == p[d].*axis;
  };
  const auto rectangle = [&](CKLFixed CKLPoint::*u, CKLFixed CKLPoint::*v) {
    return same(u, 0, 1, 2, 3) && same(u, 12, 13, 14, 15) && same(v, 0, 4, 8, 12) &&
           same(v, 3, 7, 11, 15);
  };
  return rectangle(&CKLPoint::x, &CKLPoint::y) || rectangle(&CKLPoint::y, &CKLPoint::x);
}

template <class Dest>
void PaintTensor(const CPDFTensorPatch& patch, const CKLMatrix& ctm,
                 CPDFMeshPainter<Dest>& painter) {
  const int32_t n = CPDFShadingTensor::StepCount(patch, ctm);
  const uint32_t* c = patch.colors;
  if (n == 1) {
    CPDFMeshCorner corners[4];
    // Corner points in the order of the colours, p00, p03, p33, p30, which also goes round the
    // outline.
    const int32_t at[4] = {0, 3, 15, 12};
    for (int32_t i = 0; i < 4; ++i) {
      corners[i] = CPDFMeshCorner{patch.points[at[i]].x, patch.points[at[i]].y, c[i]};
      ctm.TransformXY(corners[i].x, corners[i].y);
    }
    painter.Polygon(corners, 4);
    return;
  }
  painter.Spend(CPDFMeshPainter<Dest>::kGridPointCost * (n + 1) * (n + 1));
  const CKLBernsteinTable& table = CPDFShadingTensor::InitBernstein();
  // The table has sixteenths, so 8 steps use every second entry. The colour weights below sum to n
  // * n, which is 256 for 16 steps and 64 for 8, hence shifts of 8 and 6. Another step count from
  // StepCount would need changes here.
  const int32_t step = 16 / n;
  const int32_t shift = n == 16 ? 8 : 6;
  CPDFMeshCorner grid[17][17];
  for (int32_t a = 0; a <= n; ++a) {
    for (int32_t b = 0; b <= n; ++b) {
      CKLFixed x = 0, y = 0;
      for (int32_t k = 0; k < 16; ++k) {
        const CKLFixed w = table[k][a * step][b * step];
        x = KLWrapAdd(x, CKLFixed::Mul(patch.points[k].x, w));
        y = KLWrapAdd(y, CKLFixed::Mul(patch.points[k].y, w));
      }
      ctm.TransformXY(x, y);
      uint32_t color = 0xFF000000u;
      for (int s : {0, 8, 16}) {
        // Here a runs from p00 towards p30 and b from p00 towards p03. With n = 8, a = 2 and b =
        // 4, colours 0 to 3 weigh 24, 24, 8 and 8, together 64.
        const int32_t v = ((n - b) * ((n - a) * Channel(c[0], s) + a * Channel(c[3], s)) +
                           b * ((n - a) * Channel(c[1], s) + a * Channel(c[2], s))) >>
                          shift;
        color |= static_cast<uint32_t>(v & 255) << s;
      }
      grid[a][b] = CPDFMeshCorner{x, y, color};
    }
  }
  for (int32_t b = 1; b <= n; ++b) {
    for (int32_t a = 0; a < n; ++a) {
      if (!painter.CanPaint()) return;
      PaintQuad(painter, grid[a][b - 1], grid[a][b], grid[a + 1][b], grid[a + 1][b - 1]);
    }
  }
}

}  // namespace

int32_t CPDFShadingCoons::SubdivCount(const CPDFCoonsPatch& patch, const CKLMatrix& ctm,
                                      bool sides) {
  const int32_t* curves[2] = {sides ? kLeft : kTop, sides ? kRight : kBottom};
  int64_t steps = 0;
  for (const int32_t* curve : curves) {
    const CKLRect box = DeviceBox(patch.points, curve, 4, ctm);
    const int64_t extent = KLSatAdd(KLWrapSub(box.x1, box.x0), KLWrapSub(box.y1, box.y0));
    // Rounds up to whole steps of 4 pixels: an extent of 10 pixels is 2.5 steps and gives 3. Above
    // 1020 pixels the result reaches the cap of 256, which the arrays in Edges and PaintCoons are
    // sized for.
    steps = std::max(steps, KLSatAdd(extent >> 2, 0x3FFFFFF) >> 26);
  }
  return static_cast<int32_t>(std::min<int64_t>(steps, kMaxSteps));
}

void CPDFShadingCoons::SampleEdges(const CPDFCoonsPatch& patch, int32_t nv, int32_t nu,
                                   const CKLMatrix& ctm, Edges* edges) {
  // Bounds the writes to the kMaxSteps + 1 entries of each Edges array, whatever counts a caller
  // passes.
  nv = std::clamp(nv, 0, kMaxSteps);
  nu = std::clamp(nu, 0, kMaxSteps);
  CKLPoint device[12];
  for (int32_t i = 0; i < 12; ++i) {
    device[i] = patch.points[i];
    ctm.TransformPoint(device[i]);
  }
  const auto sample = [&](const int32_t* which, int32_t n, CKLPoint* out) {
    const CKLPoint p[4] = {device[which[0]], device[which[1]], device[which[2]], device[which[3]]};
    // Writes n + 1 points. With n = 0 only the curve's start is written, and the divisor of 1
    // avoids a division by zero.
    for (int32_t k = 0; k <= n; ++k) out[k] = CurvePoint(p, k, std::max(n, 1));
  };
  sample(kRight, nv, edges->right);
  sample(kLeft, nv, edges->left);
  sample(kTop, nu, edges->top);
  sample(kBottom, nu, edges->bottom);
}

int32_t CPDFShadingTensor::StepCount(const CPDFTensorPatch& patch, const CKLMatrix& ctm) {
  constexpr int32_t kCorners[4] = {0, 3, 12, 15};
  const CKLRect box = DeviceBox(patch.points, kCorners, 4, ctm);
  const int64_t extent = KLSatAdd(KLWrapSub(box.x1, box.x0), KLWrapSub(box.y1, box.y0));
  if (extent < 6 * CKLFixed::kOne || IsAxisRectangle(patch.points)) return 1;
  // A corner box of 40 x 30 pixels has extent 70 and gets 8 steps; 100 x 28 reaches 128 and gets
  // 16.
  return extent >= 128 * CKLFixed::kOne ? 16 : 8;
}

template <class Dest>
void CPDFShadingCoons::Paint(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                             const CKLBmp8* coverage, Dest* dest) const {
  CPDFMeshPainter<Dest> painter(dest, coverage, originX, originY, CPDFMeshPainter<Dest>::Rounding::kTruncate,
                                patches.Count());
  for (const CPDFCoonsPatch& patch : patches) {
    if (!painter.CanPaint()) break;
    // A patch lies inside the box of its control points.
    if (painter.Touches(DeviceBox(patch.points, kAllCoons, 12, ctm)))
      PaintCoons(patch, ctm, painter);
  }
}

void CPDFShadingCoons::PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                 const CKLBmp8* coverage, CKLBmp32* dest) const {
  if (usable && dest) Paint(ctm, originX, originY, coverage, dest);
}

void CPDFShadingCoons::PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                 const CKLBmp8* coverage, CKLBmpGray* dest) const {
  if (usable && dest) Paint(ctm, originX, originY, coverage, dest);
}

template <class Dest>
void CPDFShadingTensor::Paint(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                              const CKLBmp8* coverage, Dest* dest) const {
  CPDFMeshPainter<Dest> painter(dest, coverage, originX, originY, CPDFMeshPainter<Dest>::Rounding::kTruncate,
                                patches.Count());
  for (const CPDFTensorPatch& patch : patches) {
    if (!painter.CanPaint()) break;
    // The inner points count too, as they can pull the surface past the boundary. The weights are
    // non-negative and sum to one, so the surface stays within the hull of all 16 points.
    if (painter.Touches(DeviceBox(patch.points, kAllTensor, 16, ctm)))
      PaintTensor(patch, ctm, painter);
  }
}

void CPDFShadingTensor::PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                  const CKLBmp8* coverage, CKLBmp32* dest) const {
  if (usable && dest) Paint(ctm, originX, originY, coverage, dest);
}

void CPDFShadingTensor::PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                  const CKLBmp8* coverage, CKLBmpGray* dest) const {
  if (usable && dest) Paint(ctm, originX, originY, coverage, dest);
}
