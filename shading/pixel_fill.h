// The pixel-mapped fills shared by the function-based, axial and concentric radial shadings:
// each covered pixel (its integer device position, the top-left corner, no half-pixel offset) is
// mapped back into shading space and painted with the colour the shading gives there, with alpha
// coverage x A / 255 rounded (an opaque colour at full coverage stays opaque). Rows are split
// into bands by ShadingWorkerCount.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>

#include "core/grid_split.h"
#include "core/matrix.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"
#include "raster/thread_task.h"
#include "shading/shading.h"

namespace kl_shading {

// The gray of the colour last asked for, kept: neighbouring pixels mostly share their colour.
struct GrayOfLast {
  uint32_t colour = 0;  // B, G, R, A as loaded; all 0 has gray 0
  uint8_t gray = 0;
  uint8_t Of(const uint8_t* c) {
    uint32_t v;
    std::memcpy(&v, c, 4);
    if (v != colour) {
      colour = v;
      gray = static_cast<uint8_t>((c[2] * 306u + c[1] * 601u + c[0] * 117u) >> 10);
    }
    return gray;
  }
};

// Writes a colour (B, G, R, A) with the coverage m into one destination pixel; an opaque colour,
// the usual one, takes the coverage as its alpha without the division.
inline void PutPixel(uint8_t* p, const uint8_t* c, uint32_t m, const CKLBmp32*, GrayOfLast&) {
  std::memcpy(p, c, 4);
  p[3] = static_cast<uint8_t>(c[3] == 255 ? m : KLDivRound255(c[3] * m));
}
inline void PutPixel(uint8_t* p, const uint8_t* c, uint32_t m, const CKLBmpGray*, GrayOfLast& gray) {
  p[0] = gray.Of(c);
  p[1] = static_cast<uint8_t>(c[3] == 255 ? m : KLDivRound255(c[3] * m));
}
constexpr int32_t BytesPerPixel(const CKLBmp32*) { return 4; }
constexpr int32_t BytesPerPixel(const CKLBmpGray*) { return 2; }

// How the shading-space point of a pixel is formed. Both depend only on the pixel's position
// relative to the page, not on where the device's origin lies.
enum class PointMode {
  // The point of the page's pixel grid corner plus whole column and row steps, in exact integer
  // arithmetic: each row's start is computed, the columns are summed.
  kSummed,
  // The device point less the translation through the matrix, afresh for every pixel.
  kRecomputed
};

template <class Dest, class Shader>
struct PixelFillJob {
  const Shader* shader;
  const CKLBmp8* coverage;
  Dest* dest;
  CKLMatrix toShading;  // from the device point less the translation
  CKLFixed translateX, translateY;
  // kSummed: the shading-space point of the device pixel (gridX, gridY), the whole pixel at or
  // left of and above the translation.
  CKLFixed gridPointX, gridPointY;
  int64_t gridX, gridY;
  int32_t originX, originY;
};

// The shading-space point of the first pixel of the device's row r.
template <class Dest, class Shader>
void SummedRowStart(const PixelFillJob<Dest, Shader>& job, int32_t r, CKLFixed* x, CKLFixed* y) {
  const CKLMatrix& m = job.toShading;
  const int64_t columns = KLWrapSub(job.originX, job.gridX);
  const int64_t rows = KLWrapSub(int64_t{job.originY} + r, job.gridY);
  *x = KLWrapAdd(job.gridPointX, KLWrapAdd(KLWrapMul(columns, m.a), KLWrapMul(rows, m.c)));
  *y = KLWrapAdd(job.gridPointY, KLWrapAdd(KLWrapMul(columns, m.b), KLWrapMul(rows, m.d)));
}

// A shader that colours runs of points at once (ColorRow) rather than one point at a time.
template <class Shader>
concept ColorsRows = requires(const Shader& s, const CKLFixed* points, uint8_t* bgra) {
  s.ColorRow(points, 1, bgra);
};

// The band through ColorRow: the points of a row's covered pixels are gathered into runs.
template <class Dest, class Shader, PointMode kMode>
void PaintBandInRuns(const PixelFillJob<Dest, Shader>* job, int firstRow, int rowCount) {
  constexpr int32_t kRun = Shader::kRowPoints;
  const CKLMatrix& m = job->toShading;
  const int32_t width = job->dest->width;
  constexpr int32_t kStep = BytesPerPixel(static_cast<const Dest*>(nullptr));
  CKLFixed points[2 * kRun];
  int32_t columns[kRun];
  uint8_t colors[4 * kRun];
  GrayOfLast gray;
  for (int32_t r = firstRow; r < firstRow + rowCount; ++r) {
    const uint8_t* cov = job->coverage->Row(r);
    uint8_t* out = job->dest->Row(r);
    int32_t n = 0;
    const auto paint = [&] {
      // Whole pixels side by side on a 32-bit destination take their colours as they come: at
      // full coverage PutPixel writes the colour itself. With the n columns from the first all
      // covered, they are the run's.
      if constexpr (kStep == 4) {
        const uint8_t* first = cov + columns[0];
        if (std::all_of(first, first + n, [](uint8_t v) { return v == 255; })) {
          job->shader->ColorRow(points, n, out + 4 * columns[0]);
          n = 0;
          return;
        }
      }
      job->shader->ColorRow(points, n, colors);
      for (int32_t q = 0; q < n; ++q)
        PutPixel(out + columns[q] * kStep, colors + 4 * q, cov[columns[q]], job->dest, gray);
      n = 0;
    };
    CKLFixed x = 0, y = 0;
    if constexpr (kMode == PointMode::kSummed) SummedRowStart(*job, r, &x, &y);
    // TransformXY's sums with the row's products taken once; b and c are 0 for an axis-aligned
    // matrix, and a product with 0 is 0.
    const CKLFixed deviceY = KLWrapSub(KLWrapShl(int64_t{job->originY} + r, 26), job->translateY);
    const CKLFixed rowX = CKLFixed::Mul(deviceY, m.c);
    const CKLFixed rowY = CKLFixed::Mul(deviceY, m.d);
    const CKLFixed rowYPlusF = KLWrapAdd(rowY, m.f);
    // The device point of column c less the translation, a whole pixel further each column.
    CKLFixed deviceX = KLWrapSub(KLWrapShl(int64_t{job->originX}, 26), job->translateX);
    const auto recomputed = [&](CKLFixed dx, CKLFixed* px, CKLFixed* py) {
      *px = KLWrapAdd(KLWrapAdd(CKLFixed::Mul(dx, m.a), rowX), m.e);
      *py =
          m.b == 0 ? rowYPlusF : CKLFixed(KLWrapAdd(KLWrapAdd(CKLFixed::Mul(dx, m.b), rowY), m.f));
    };
    // kSummed steps by the matrix; kRecomputed by the first difference of points, over each run
    // of columns whose products take one form of Mul and so grow by the same amount each column.
    for (int32_t c = 0; c < width;) {
      int32_t end = width;
      CKLFixed stepX = m.a, stepY = m.b;
      if constexpr (kMode == PointMode::kRecomputed) {
        const int64_t left = width - 1 - c;
        end = c + 1 +
              static_cast<int32_t>(
                  CKLFixed::EvenMulSteps(deviceX, m.b, CKLFixed::EvenMulSteps(deviceX, m.a, left)));
        CKLFixed nextX, nextY;
        recomputed(deviceX, &x, &y);
        recomputed(KLWrapAdd(deviceX, CKLFixed::kOne), &nextX, &nextY);
        stepX = KLWrapSub(nextX, x);
        stepY = KLWrapSub(nextY, y);
      }
      for (; c < end; ++c, deviceX = KLWrapAdd(deviceX, CKLFixed::kOne)) {
        if (cov[c]) {
          points[2 * n] = x;
          points[2 * n + 1] = y;
          columns[n++] = c;
          if (n == kRun) paint();
        }
        x = KLWrapAdd(x, stepX);
        y = KLWrapAdd(y, stepY);
      }
    }
    if (n > 0) paint();
  }
}

// A shader that tells when a whole device row takes one colour, the points of its columns being
// whole steps of (m.a, m.b) apart.
template <class Shader>
concept KnowsRowColours = requires(const Shader& s, const CKLMatrix& m) {
  { s.RowHasOneColour(m) } -> std::same_as<bool>;
};

// The band through ColorAt, point by point; a row of one colour asks for it once.
template <class Dest, class Shader, PointMode kMode>
void PaintBandByPoint(const PixelFillJob<Dest, Shader>* job, int firstRow, int rowCount) {
  const CKLMatrix& m = job->toShading;
  const int32_t width = job->dest->width;
  constexpr int32_t kStep = BytesPerPixel(static_cast<const Dest*>(nullptr));
  uint8_t color[4];
  GrayOfLast gray;
  bool oneColourRows = false;
  if constexpr (kMode == PointMode::kSummed && KnowsRowColours<Shader>)
    oneColourRows = job->shader->RowHasOneColour(m);
  for (int32_t r = firstRow; r < firstRow + rowCount; ++r) {
    const uint8_t* cov = job->coverage->Row(r);
    uint8_t* out = job->dest->Row(r);
    CKLFixed x = 0, y = 0;
    if constexpr (kMode == PointMode::kSummed) SummedRowStart(*job, r, &x, &y);
    const CKLFixed deviceY = KLWrapSub(KLWrapShl(int64_t{job->originY} + r, 26), job->translateY);
    bool rowColour = false;
    for (int32_t c = 0; c < width; ++c, out += kStep) {
      const uint32_t coverage = cov[c];
      if (coverage) {
        if (rowColour) {
          // The points further on are not needed.
          PutPixel(out, color, coverage, job->dest, gray);
          continue;
        }
        rowColour = oneColourRows;
        if constexpr (kMode == PointMode::kRecomputed) {
          x = KLWrapSub(KLWrapShl(int64_t{job->originX} + c, 26), job->translateX);
          y = deviceY;
          m.TransformXY(x, y);
        }
        job->shader->ColorAt(x, y, color);
        PutPixel(out, color, coverage, job->dest, gray);
      }
      if constexpr (kMode == PointMode::kSummed) {
        x = KLWrapAdd(x, m.a);
        y = KLWrapAdd(y, m.b);
      }
    }
  }
}

template <class Dest, class Shader, PointMode kMode>
void PaintBand(void* context, int firstRow, int rowCount) {
  const auto* job = static_cast<const PixelFillJob<Dest, Shader>*>(context);
  if constexpr (ColorsRows<Shader>) PaintBandInRuns<Dest, Shader, kMode>(job, firstRow, rowCount);
  else PaintBandByPoint<Dest, Shader, kMode>(job, firstRow, rowCount);
}

// Paints every covered pixel of `dest` with the colour (ColorRow or ColorAt) of its point in the
// shader's space: the device point less `ctm`'s translation, through the inverse of `ctm`'s
// linear part, then through `after`. The translation comes off first, so that a pixel's colour
// does not depend on where the device's origin lies. 0 when the sizes differ, else 1.
template <PointMode kMode, class Dest, class Shader>
int32_t PixelFill(const Shader& shader, const CKLMatrix& ctm, const CKLMatrix& after,
                  int32_t originX, int32_t originY, const CKLBmp8& coverage, Dest* dest) {
  if (!dest || dest->width != coverage.width || dest->height != coverage.height) return 0;
  if (!dest->IsUsable()) return 1;
  CKLMatrix toShading{ctm.a, ctm.b, ctm.c, ctm.d, 0, 0};
  toShading.Invert();
  toShading.Concat(after);
  const CKLGridSplit grid = KLSplitTranslation(ctm, KLGridRounding::kAwayFromTranslation);
  CKLFixed gridPointX = grid.backX, gridPointY = grid.backY;
  toShading.TransformXY(gridPointX, gridPointY);
  PixelFillJob<Dest, Shader> job{&shader,     &coverage,   dest,       toShading,
                                 ctm.e,       ctm.f,       gridPointX, gridPointY,
                                 grid.pixelX, grid.pixelY, originX,    originY};
  const int32_t workers =
      ShadingWorkerCount(static_cast<uint32_t>(dest->width), static_cast<uint32_t>(dest->height));
  KLRunBands(dest->height, workers, &PaintBand<Dest, Shader, kMode>, &job);
  return 1;
}

}  // namespace kl_shading
