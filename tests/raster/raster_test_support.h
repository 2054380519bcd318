// Shared by the rasteriser tests: Normal blend kernels written from their formulas, exact
// coverage of polygons computed in double precision, and paths from point lists.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/path.h"
#include "raster/blend_state.h"
#include "raster/raster_tables.h"

namespace kltest {

// Normal compositing: result alpha U[as][ab], share s = D[as][ar], c = (d * 256 + (s - d) * share) >> 8.
inline void NormalPixel32(uint8_t* out, const uint8_t* src, const uint8_t* dst) {
  const uint8_t ar = KLAlphaUnion[src[3]][dst[3]];
  const int32_t share = KLAlphaDivide[src[3]][ar];
  uint8_t r[4];
  for (int c = 0; c < 3; ++c) r[c] = static_cast<uint8_t>((dst[c] * 256 + (src[c] - dst[c]) * share) >> 8);
  r[3] = ar;
  std::memcpy(out, r, 4);
}

inline void NormalFill32(uint8_t* out, uint32_t colour, const uint8_t* dst, int32_t count) {
  uint8_t src[4];
  std::memcpy(src, &colour, 4);
  for (int32_t i = 0; i < count; ++i) {
    if (dst[4 * i + 3] == 0) {
      std::memcpy(out + 4 * i, src, 4);
    } else {
      NormalPixel32(out + 4 * i, src, dst + 4 * i);
    }
  }
}

inline uint16_t NormalPixelGray(uint8_t sg, uint8_t sa, uint8_t dg, uint8_t da) {
  const uint8_t ar = KLAlphaUnion[sa][da];
  const int32_t share = KLAlphaDivide[sa][ar];
  return static_cast<uint16_t>((ar << 8) | ((dg * 256 + (sg - dg) * share) >> 8));
}

inline void NormalFillGray(uint8_t* out, uint8_t gray, uint8_t alpha, const uint8_t* dst, int32_t count) {
  if (alpha == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t r = dst[2 * i + 1] == 0 ? static_cast<uint16_t>((alpha << 8) | gray)
                                           : NormalPixelGray(gray, alpha, dst[2 * i], dst[2 * i + 1]);
    out[2 * i] = static_cast<uint8_t>(r);
    out[2 * i + 1] = static_cast<uint8_t>(r >> 8);
  }
}

inline CKLBlendState NormalBlend() {
  CKLBlendState b;
  b.pixelGray = NormalPixelGray;
  b.pixel32 = NormalPixel32;
  b.fill32 = NormalFill32;
  b.fillGray = NormalFillGray;
  return b;
}

struct Pt {
  double x, y;
};

// A closed polygon per subpath, in pixels.
using Polygons = std::vector<std::vector<Pt>>;

inline CKLFixed Fx(double v) { return static_cast<int64_t>(std::llround(v * CKLFixed::kOne)); }

inline void AddPolygons(CKLPath& path, const Polygons& polys) {
  for (const auto& poly : polys) {
    path.MoveTo(Fx(poly[0].x), Fx(poly[0].y));
    for (size_t i = 1; i < poly.size(); ++i) path.LineTo(Fx(poly[i].x), Fx(poly[i].y));
    path.ClosePath();
  }
}

// Exact per-pixel coverage (0..1) of the polygons over a width x height grid under the nonzero
// or even-odd rule. Strips between every y where something changes (vertices, crossings of
// edges, of pixel columns and of rows) have a covered length linear in y in every column, so
// the midpoint gives the exact integral.
// `simple`, when given, receives 1 for every pixel whose windings are one value, or 0 and one of
// +1 and -1. Only there do a pixel's signed cell areas give its coverage exactly: where windings
// of both signs or above one share a pixel, an accumulating rasteriser sees their sum.
inline std::vector<double> ExactCoverage(const Polygons& polys, int width, int height, bool evenOdd,
                                         std::vector<char>* simple = nullptr) {
  struct Seg {
    double x0, y0, x1, y1;
  };
  std::vector<Seg> segs;
  for (const auto& poly : polys) {
    for (size_t i = 0; i < poly.size(); ++i) {
      const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
      if (a.y != b.y) segs.push_back({a.x, a.y, b.x, b.y});
    }
  }
  std::vector<double> ys;
  for (int k = 0; k <= height; ++k) ys.push_back(k);
  for (const Seg& s : segs) {
    ys.push_back(s.y0);
    ys.push_back(s.y1);
    for (int k = 0; k <= width; ++k) {
      if ((s.x0 - k) * (s.x1 - k) < 0) ys.push_back(s.y0 + (k - s.x0) * (s.y1 - s.y0) / (s.x1 - s.x0));
    }
  }
  for (size_t i = 0; i < segs.size(); ++i) {
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const Seg& a = segs[i];
      const Seg& b = segs[j];
      const double d = (a.x1 - a.x0) * (b.y1 - b.y0) - (a.y1 - a.y0) * (b.x1 - b.x0);
      if (d == 0) continue;
      const double t = ((b.x0 - a.x0) * (b.y1 - b.y0) - (b.y0 - a.y0) * (b.x1 - b.x0)) / d;
      const double u = ((b.x0 - a.x0) * (a.y1 - a.y0) - (b.y0 - a.y0) * (a.x1 - a.x0)) / d;
      if (t > 0 && t < 1 && u > 0 && u < 1) ys.push_back(a.y0 + t * (a.y1 - a.y0));
    }
  }
  std::sort(ys.begin(), ys.end());
  std::vector<double> cov(static_cast<size_t>(width) * height, 0.0);
  std::vector<uint64_t> windings(cov.size(), 0);  // bit 32 + w for every winding w seen
  auto note = [&](int row, double xa, double xb, int w) {
    const int first = std::max(0, static_cast<int>(std::floor(xa)));
    for (int c = first; c < width && c < xb; ++c) {
      if (std::min(xb, c + 1.0) > std::max(xa, static_cast<double>(c))) {
        windings[static_cast<size_t>(row) * width + c] |= uint64_t{1} << std::clamp(w + 32, 0, 63);
      }
    }
  };
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const double ya = std::max(ys[i], 0.0), yb = std::min(ys[i + 1], static_cast<double>(height));
    if (yb <= ya) continue;
    const double ym = (ya + yb) / 2;
    const int row = static_cast<int>(std::floor(ym));
    std::vector<std::pair<double, int>> xs;
    for (const Seg& s : segs) {
      if (ym > std::min(s.y0, s.y1) && ym < std::max(s.y0, s.y1)) {
        xs.push_back({s.x0 + (ym - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0), s.y1 > s.y0 ? 1 : -1});
      }
    }
    std::sort(xs.begin(), xs.end());
    note(row, -1e9, xs.empty() ? 1e9 : xs.front().first, 0);
    if (!xs.empty()) note(row, xs.back().first, 1e9, 0);
    int winding = 0;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      winding += xs[k].second;
      note(row, xs[k].first, xs[k + 1].first, winding);
      const bool inside = evenOdd ? (winding & 1) != 0 : winding != 0;
      if (!inside) continue;
      const double xa = std::max(xs[k].first, 0.0), xb = std::min(xs[k + 1].first, static_cast<double>(width));
      for (int c = static_cast<int>(std::floor(xa)); c < width && c < xb; ++c) {
        const double len = std::min(xb, c + 1.0) - std::max(xa, static_cast<double>(c));
        if (len > 0) cov[static_cast<size_t>(row) * width + c] += len * (yb - ya);
      }
    }
  }
  if (simple != nullptr) {
    simple->assign(cov.size(), 0);
    const uint64_t zero = uint64_t{1} << 32, plus = uint64_t{1} << 33, minus = uint64_t{1} << 31;
    for (size_t k = 0; k < cov.size(); ++k) {
      const uint64_t w = windings[k];
      (*simple)[k] = (w & (w - 1)) == 0 || (w & ~(zero | plus)) == 0 || (w & ~(zero | minus)) == 0;
    }
  }
  return cov;
}

}  // namespace kltest
