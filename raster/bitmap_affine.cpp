// Affine draws: one bitmap into another through a general matrix. Every destination pixel is
// traced back into the source through the inverse matrix: DrawAffine averages the source over
// the pixel's footprint (an axis-aligned box in source space, 1/4096 pixel units), DrawAffineZoom
// does the same for magnification in 1/2^21 pixel units reading at most four source pixels, and
// DrawAffineBilinear interpolates between the four pixels around the corner's image. The
// palette forms read index bytes and draw colour words into a 32-bit bitmap.
//
// Source positions advance by the inverse matrix's elements per column and row, so no pixel
// divides by more than a constant of the draw, which a multiply replaces (KLDivider); only
// footprints cut by the source's edges divide by their own size.
#include <cstring>
#include <initializer_list>

#include "core/grid_split.h"
#include "raster/bitmap.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

// Inverse elements beyond 2^24 source pixels per destination pixel show the source at no
// visible size; refusing them keeps every position and product in 64 bits.
constexpr int64_t kInverseLimit = int64_t{1} << 50;

// floor(n / d) for n < 2^63 and d >= 1 by a multiply: the estimate is the quotient or one less.
struct KLDivider {
  uint64_t d = 1;
  uint64_t m = ~uint64_t{0};
  KLDivider() = default;
  explicit KLDivider(uint64_t divisor) : d(divisor), m(~uint64_t{0} / divisor) {}
  uint64_t operator()(uint64_t n) const {
    uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * m) >> 64);
    if (n - q * d >= d) ++q;
    return q;
  }
  // n / divisor, through the multiply when the divisor is this one's.
  uint64_t Over(uint64_t n, uint64_t divisor) const { return divisor == d ? (*this)(n) : n / divisor; }
};

inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// The inverse matrix and where destination pixel (0, 0) starts in the source.
struct Trace {
  int64_t a, b, c, d;  // source step per destination column (a, b) and row (c, d)
  int64_t x, y;        // source position of the corner of destination pixel (0, 0)

  // Position of the corner of destination pixel (col, row). Origins and steps so far out that
  // it leaves the 64-bit range wrap without undefined behaviour; every read is bounds-checked
  // against the source whatever the position.
  int64_t X(int64_t col, int64_t row) const { return KLWrapAdd(KLWrapAdd(x, KLWrapMul(a, col)), KLWrapMul(c, row)); }
  int64_t Y(int64_t col, int64_t row) const { return KLWrapAdd(KLWrapAdd(y, KLWrapMul(b, col)), KLWrapMul(d, row)); }
};

// False when the matrix gives the source no visible area.
bool TraceOf(const CKLMatrix& m, int32_t ox, int32_t oy, Trace& t) {
  const bool singular = m.IsAxisAligned()
                            ? (m.a == 0 || m.d == 0)
                            : KLWrapSub(CKLFixed::Mul(m.a, m.d), CKLFixed::Mul(m.b, m.c)) == 0;
  if (singular) return false;
  CKLMatrix n{m.a, m.b, m.c, m.d, 0, 0};
  n.Invert();
  for (int64_t v : {int64_t{n.a}, int64_t{n.b}, int64_t{n.c}, int64_t{n.d}}) {
    if (v > kInverseLimit || v < -kInverseLimit) return false;
  }
  const CKLGridSplit grid = KLSplitTranslation(m, KLGridRounding::kTowardTranslation);
  CKLFixed x = grid.backX, y = grid.backY;
  n.TransformXY(x, y);
  const int64_t columns = int64_t{ox} - grid.pixelX, rows = int64_t{oy} - grid.pixelY;
  const Trace steps{n.a, n.b, n.c, n.d, x, y};
  t = Trace{n.a, n.b, n.c, n.d, steps.X(columns, rows), steps.Y(columns, rows)};
  return true;
}

// The footprint along one source axis from the steps p and q of that coordinate: the larger
// spans the box, the smaller shifts it by half its value. From `lo` to `lo + size`, relative
// to the corner, in CKLFixed.
void FootprintAxis(int64_t p, int64_t q, int64_t& lo, int64_t& size) {
  if (Abs(q) > Abs(p)) {
    const int64_t t = p;
    p = q;
    q = t;
  }
  lo = (q >> 1) + (p < 0 ? p : 0);
  size = Abs(p);
}

void ClearBitmap(CKLBmp* dest) {
  const size_t rowBytes = static_cast<size_t>(dest->width) * (dest->format / 8);
  for (int32_t y = 0; y < dest->height; ++y) std::memset(dest->Row(y), 0, rowBytes);
}

// ---- Area sampling ----

// The footprint in grid units of 2^-kBits source pixel.
template <int kBits>
struct AreaGrid {
  static constexpr int64_t kUnit = int64_t{1} << kBits;
  int64_t x0, y0;          // offsets from the corner
  int64_t w, h;            // width and height
  int64_t area;            // (w * h) >> kBits, at most 2^62
  int64_t limitX, limitY;  // the source's width and height
  KLDivider byArea, byWidth, byHeight, byProduct;  // area, w, h and w * h (when it fits)

  AreaGrid(const Trace& t, int32_t sw, int32_t sh) {
    int64_t lo, size;
    FootprintAxis(t.a, t.c, lo, size);
    x0 = lo >> (26 - kBits);
    w = size >> (26 - kBits);
    FootprintAxis(t.b, t.d, lo, size);
    y0 = lo >> (26 - kBits);
    h = size >> (26 - kBits);
    const __int128 product = static_cast<__int128>(w) * h;
    constexpr int64_t kMax = int64_t{1} << 62;
    area = (product >> kBits) > kMax ? kMax : static_cast<int64_t>(product >> kBits);
    limitX = int64_t{sw} << kBits;
    limitY = int64_t{sh} << kBits;
    if (area > 0) {
      byArea = KLDivider(static_cast<uint64_t>(area));
      byWidth = KLDivider(static_cast<uint64_t>(w));
      byHeight = KLDivider(static_cast<uint64_t>(h));
      if (product <= kMax) byProduct = KLDivider(static_cast<uint64_t>(product));
    }
  }
};

// What one destination pixel sees of the source, kCh channels.
//   several rows and columns: s = sum of value * column weight * row weight, kept whole (the
//     weights of a footprint then add up to its clipped area exactly); mean = s / (Wc * Hc);
//     z = (Wc * Hc) >> kBits; the share of a sum is (s >> kBits) / area.
//   one row (column): s = sum of value * column (row) weight; mean = s / Wc (Hc); z = Wc
//     (Hc); the share of a sum is s / w (h).
//   one pixel: s = the pixel; z = (Wc * Hc) >> kBits; the share of it is s * z / area.
template <int kCh>
struct AreaSample {
  uint64_t s[kCh];
  uint64_t z;
  int shape;  // 0 several, 1 one row or column, 2 one pixel
  int shift;  // kBits for several
  uint64_t meanDiv;
  const KLDivider* mean;
  uint64_t shareDiv;
  const KLDivider* share;

  uint64_t Mean(int k) const { return shape == 2 ? s[k] : mean->Over(s[k], meanDiv); }
  // v * z / the footprint's size along the sampled axes: v scaled by the share of the
  // footprint inside the source (v itself when it lies wholly inside).
  uint64_t Scaled(uint64_t v) const { return z == shareDiv ? v : share->Over(v * z, shareDiv); }
  // The channel's share of the footprint (alpha of the gray and 32-bit results).
  uint64_t ShareOf(int k) const { return shape == 2 ? Scaled(s[k]) : share->Over(s[k] >> shift, shareDiv); }
};

inline uint8_t Byte(uint64_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

// Weight of the first and last covered cell of an axis in grid units.
template <int kBits>
inline void EdgeWeights(int64_t v0, int64_t v1, int64_t& first, int64_t& last) {
  constexpr int64_t kUnit = int64_t{1} << kBits;
  first = ((v0 + kUnit) & ~(kUnit - 1)) - v0;
  last = v1 & (kUnit - 1);
  if (last == 0) last = kUnit;
}

// Sum of value * column weight along one row of the footprint, per channel.
template <int kBits, int kCh>
inline void RowSum(const uint8_t* p, int64_t count, uint64_t firstWeight, uint64_t lastWeight, uint64_t* out) {
  uint64_t mid[kCh] = {};
  for (int64_t c = 1; c < count - 1; ++c) {
    for (int k = 0; k < kCh; ++k) mid[k] += p[c * kCh + k];
  }
  const uint8_t* q = p + (count - 1) * kCh;
  for (int k = 0; k < kCh; ++k) out[k] = p[k] * firstWeight + (mid[k] << kBits) + q[k] * lastWeight;
}

// Fills `out` for the pixel whose corner lies at source (X, Y); false when it is to be 0.
template <int kBits, int kCh>
bool SampleArea(const CKLBmp& src, const AreaGrid<kBits>& g, int64_t X, int64_t Y, AreaSample<kCh>& out) {
  constexpr int64_t kUnit = int64_t{1} << kBits;
  int64_t x0 = (X >> (26 - kBits)) + g.x0, y0 = (Y >> (26 - kBits)) + g.y0;
  int64_t x1 = x0 + g.w, y1 = y0 + g.h;
  if (x1 < 0 || x0 >= g.limitX || y1 < 0 || y0 >= g.limitY) return false;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > g.limitX) x1 = g.limitX;
  if (y1 > g.limitY) y1 = g.limitY;
  const int64_t wc = x1 - x0, hc = y1 - y0;
  if (wc <= 0 || hc <= 0) return false;
  const int64_t c0 = x0 >> kBits, c1 = (x1 - 1) >> kBits;
  const int64_t r0 = y0 >> kBits, r1 = (y1 - 1) >> kBits;
  const uint8_t* first = src.Row(static_cast<int32_t>(r0)) + c0 * kCh;
  out.shift = 0;
  if (c0 == c1 && r0 == r1) {
    for (int k = 0; k < kCh; ++k) out.s[k] = first[k];
    out.shape = 2;
    out.z = static_cast<uint64_t>((wc * hc) >> kBits);
    out.shareDiv = static_cast<uint64_t>(g.area);
    out.share = &g.byArea;
    return true;
  }
  int64_t cw0, cw1, rw0, rw1;
  EdgeWeights<kBits>(x0, x1, cw0, cw1);
  EdgeWeights<kBits>(y0, y1, rw0, rw1);
  out.shape = 1;
  if (r0 == r1) {
    RowSum<kBits, kCh>(first, c1 - c0 + 1, static_cast<uint64_t>(cw0), static_cast<uint64_t>(cw1), out.s);
    out.z = out.meanDiv = static_cast<uint64_t>(wc);
    out.mean = &g.byWidth;
    out.shareDiv = static_cast<uint64_t>(g.w);
    out.share = &g.byWidth;
    return true;
  }
  if (c0 == c1) {
    for (int k = 0; k < kCh; ++k) out.s[k] = 0;
    for (int64_t r = r0; r <= r1; ++r) {
      const uint64_t rw = static_cast<uint64_t>(r == r0 ? rw0 : r == r1 ? rw1 : kUnit);
      const uint8_t* p = src.Row(static_cast<int32_t>(r)) + c0 * kCh;
      for (int k = 0; k < kCh; ++k) out.s[k] += p[k] * rw;
    }
    out.z = out.meanDiv = static_cast<uint64_t>(hc);
    out.mean = &g.byHeight;
    out.shareDiv = static_cast<uint64_t>(g.h);
    out.share = &g.byHeight;
    return true;
  }
  // The weights separate: each row's column-weighted sum times the row's weight. A footprint
  // of about a source pixel, the usual one, covers two rows of two: their sums written out.
  if (r1 == r0 + 1 && c1 == c0 + 1) {
    const uint8_t* second = src.Row(static_cast<int32_t>(r1)) + c0 * kCh;
    const uint64_t w0 = static_cast<uint64_t>(cw0), w1 = static_cast<uint64_t>(cw1);
#pragma GCC unroll 4
    for (int k = 0; k < kCh; ++k) {
      out.s[k] = (first[k] * w0 + first[kCh + k] * w1) * static_cast<uint64_t>(rw0) +
                 (second[k] * w0 + second[kCh + k] * w1) * static_cast<uint64_t>(rw1);
    }
  } else {
    for (int k = 0; k < kCh; ++k) out.s[k] = 0;
    for (int64_t r = r0; r <= r1; ++r) {
      const uint64_t rw = static_cast<uint64_t>(r == r0 ? rw0 : r == r1 ? rw1 : kUnit);
      uint64_t row[kCh];
      RowSum<kBits, kCh>(src.Row(static_cast<int32_t>(r)) + c0 * kCh, c1 - c0 + 1, static_cast<uint64_t>(cw0),
                         static_cast<uint64_t>(cw1), row);
      for (int k = 0; k < kCh; ++k) out.s[k] += row[k] * rw;
    }
  }
  out.shape = 0;
  out.shift = kBits;
  out.z = static_cast<uint64_t>((wc * hc) >> kBits);
  out.meanDiv = static_cast<uint64_t>(wc * hc);
  out.mean = &g.byProduct;
  out.shareDiv = static_cast<uint64_t>(g.area);
  out.share = &g.byArea;
  return true;
}

// Results of an area sample, per destination format.
// Each has Whole(d, p) for a footprint lying wholly within source pixel p, where every formula
// gives the pixel itself.
struct AreaOut8 {
  static constexpr int kCh = 1, kOutBpp = 1;
  void operator()(uint8_t* d, const AreaSample<1>& a) const { d[0] = Byte(a.Scaled(a.Mean(0))); }
  void Whole(uint8_t* d, const uint8_t* p) const { d[0] = p[0]; }
};

template <int kBpp>
struct AreaOutAlpha {
  static constexpr int kCh = kBpp, kOutBpp = kBpp;
  void operator()(uint8_t* d, const AreaSample<kBpp>& a) const {
    for (int k = 0; k < kBpp - 1; ++k) d[k] = Byte(a.Mean(k));
    d[kBpp - 1] = Byte(a.ShareOf(kBpp - 1));
  }
  void Whole(uint8_t* d, const uint8_t* p) const { std::memcpy(d, p, kBpp); }
};

struct AreaOutIndexed {
  static constexpr int kCh = 1, kOutBpp = 4;
  const uint32_t* palette;
  void operator()(uint8_t* d, const AreaSample<1>& a) const {
    const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + Byte(a.Mean(0)));
    std::memcpy(d, e, 3);
    d[3] = Byte(a.Scaled(e[3]));
  }
  void Whole(uint8_t* d, const uint8_t* p) const { std::memcpy(d, palette + p[0], 4); }
};

template <int kBits, class Out>
void DrawArea(const CKLBmp& src, const Trace& t, const AreaGrid<kBits>& g, CKLBmp* dest, const Out& out) {
  constexpr int kOutBpp = Out::kOutBpp;
  constexpr int64_t kCell = ~((int64_t{1} << kBits) - 1);
  AreaSample<Out::kCh> sample;
  for (int32_t y = 0; y < dest->height; ++y) {
    uint8_t* d = dest->Row(y);
    int64_t X = t.X(0, y), Y = t.Y(0, y);
    for (int32_t x = 0; x < dest->width; ++x, d += kOutBpp) {
      // Magnifying, most footprints lie within one source pixel.
      const int64_t x0 = (X >> (26 - kBits)) + g.x0, y0 = (Y >> (26 - kBits)) + g.y0;
      const int64_t x1 = x0 + g.w - 1, y1 = y0 + g.h - 1;
      if (x0 >= 0 && y0 >= 0 && x1 < g.limitX && y1 < g.limitY && (x0 & kCell) == (x1 & kCell) &&
          (y0 & kCell) == (y1 & kCell)) {
        out.Whole(d, src.Row(static_cast<int32_t>(y0 >> kBits)) + (x0 >> kBits) * Out::kCh);
      } else if (SampleArea<kBits>(src, g, X, Y, sample)) {
        out(d, sample);
      } else {
        std::memset(d, 0, kOutBpp);
      }
      X = KLWrapAdd(X, t.a);
      Y = KLWrapAdd(Y, t.b);
    }
  }
}

// ---- Bilinear sampling at the corner ----

// The source pixels around (X, Y) that lie inside the source, with their CKLFixed weights.
struct Corner {
  int64_t px, py;
  int64_t fx, fy;  // fractions, CKLFixed
};

inline Corner CornerOf(int64_t X, int64_t Y) { return {X >> 26, Y >> 26, X & (kOne - 1), Y & (kOne - 1)}; }

// 16-bit interpolation of a byte inside the source (8-bit and gray bitmaps, palette indices).
inline uint32_t Inside16(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t P, uint32_t Q) {
  return ((0x10000 - Q) * ((p00 * (0x10000 - P) + P * p10) >> 15) + Q * ((p01 * (0x10000 - P) + P * p11) >> 15)) >> 17;
}

// The neighbours of a corner in the edge band: up to two columns and rows inside the source.
struct Band {
  int64_t col[2], row[2];
  int64_t wcol[2], wrow[2];  // CKLFixed weights
  int nc = 0, nr = 0;
};

inline Band BandOf(const Corner& k, int64_t sw, int64_t sh) {
  Band b;
  if (k.px >= 0) b.col[b.nc] = k.px, b.wcol[b.nc++] = kOne - k.fx;
  if (k.px + 1 < sw) b.col[b.nc] = k.px + 1, b.wcol[b.nc++] = k.fx;
  if (k.py >= 0) b.row[b.nr] = k.py, b.wrow[b.nr++] = kOne - k.fy;
  if (k.py + 1 < sh) b.row[b.nr] = k.py + 1, b.wrow[b.nr++] = k.fy;
  return b;
}

// 8-bit and gray: the bytes of every pixel. In the edge band the missing neighbours count as 0.
template <int kBpp>
void BilinearBytes(const CKLBmp& src, const Corner& k, uint8_t* d) {
  const int64_t sw = src.width, sh = src.height;
  if (k.px >= 0 && k.px < sw - 1 && k.py >= 0 && k.py < sh - 1) {
    const uint8_t* r0 = src.Row(static_cast<int32_t>(k.py)) + k.px * kBpp;
    const uint8_t* r1 = src.Row(static_cast<int32_t>(k.py + 1)) + k.px * kBpp;
    const uint32_t P = static_cast<uint32_t>((k.fx + 512) >> 10), Q = static_cast<uint32_t>((k.fy + 512) >> 10);
    for (int c = 0; c < kBpp; ++c) d[c] = static_cast<uint8_t>(Inside16(r0[c], r0[kBpp + c], r1[c], r1[kBpp + c], P, Q));
    return;
  }
  const Band b = BandOf(k, sw, sh);
  int64_t sum[kBpp] = {};
  for (int i = 0; i < b.nr; ++i) {
    const uint8_t* row = src.Row(static_cast<int32_t>(b.row[i]));
    for (int j = 0; j < b.nc; ++j) {
      const int64_t w = CKLFixed::Mul(b.wcol[j], b.wrow[i]);
      for (int c = 0; c < kBpp; ++c) sum[c] += row[b.col[j] * kBpp + c] * w;
    }
  }
  for (int c = 0; c < kBpp; ++c) d[c] = static_cast<uint8_t>((sum[c] + 0x2000000) >> 26);
}

// 32-bit, from a corner rounded to 1/256 pixel: weights in 1/256; in the edge band the colour
// comes from the inside pixels alone and only the alpha fades.
void Bilinear32(const CKLBmp& src, const Corner& corner, uint8_t* d) {
  const int64_t sw = src.width, sh = src.height;
  const int64_t px = corner.px, py = corner.py;
  const uint32_t l = static_cast<uint32_t>(corner.fx >> 18), k = static_cast<uint32_t>(corner.fy >> 18);
  if (px >= 0 && px < sw - 1 && py >= 0 && py < sh - 1) {
    const uint8_t* r0 = src.Row(static_cast<int32_t>(py)) + px * 4;
    const uint8_t* r1 = src.Row(static_cast<int32_t>(py + 1)) + px * 4;
    for (int c = 0; c < 4; ++c) {
      d[c] = static_cast<uint8_t>(((r0[c] * (256 - l) + r0[4 + c] * l) * (256 - k) + (r1[c] * (256 - l) + r1[4 + c] * l) * k) >> 16);
    }
    return;
  }
  uint32_t wc[2], wr[2];
  int64_t cols[2], rows[2];
  int nc = 0, nr = 0;
  if (px >= 0) cols[nc] = px, wc[nc++] = 256 - l;
  if (px + 1 < sw) cols[nc] = px + 1, wc[nc++] = l;
  if (py >= 0) rows[nr] = py, wr[nr++] = 256 - k;
  if (py + 1 < sh) rows[nr] = py + 1, wr[nr++] = k;
  const uint8_t* a = src.Row(static_cast<int32_t>(rows[0])) + cols[0] * 4;
  uint8_t mix[4];
  if (nc == 2) {
    const uint8_t* b = a + 4;
    for (int c = 0; c < 4; ++c) mix[c] = static_cast<uint8_t>((a[c] * (256 - l) + b[c] * l) >> 8);
  } else if (nr == 2) {
    const uint8_t* b = src.Row(static_cast<int32_t>(rows[1])) + cols[0] * 4;
    for (int c = 0; c < 4; ++c) mix[c] = static_cast<uint8_t>((a[c] * (256 - k) + b[c] * k) >> 8);
  } else {
    std::memcpy(mix, a, 4);
  }
  const uint32_t w1 = nc == 2 ? 256 : wc[0], w2 = nr == 2 ? 256 : wr[0];
  std::memcpy(d, mix, 3);
  d[3] = static_cast<uint8_t>((mix[3] * w1 * w2) >> 16);
}

// Palette: the index interpolated; in the edge band it comes from the inside pixels and the
// entry's alpha fades with the weight of the inside part.
void BilinearIndexed(const CKLBmp& src, const uint32_t* palette, const Corner& k, uint8_t* d) {
  const int64_t sw = src.width, sh = src.height;
  if (k.px >= 0 && k.px < sw - 1 && k.py >= 0 && k.py < sh - 1) {
    const uint8_t* r0 = src.Row(static_cast<int32_t>(k.py)) + k.px;
    const uint8_t* r1 = src.Row(static_cast<int32_t>(k.py + 1)) + k.px;
    const uint32_t P = static_cast<uint32_t>((k.fx + 512) >> 10), Q = static_cast<uint32_t>((k.fy + 512) >> 10);
    std::memcpy(d, palette + Byte(Inside16(r0[0], r0[1], r1[0], r1[1], P, Q)), 4);
    return;
  }
  const Band b = BandOf(k, sw, sh);
  const uint8_t first = src.Row(static_cast<int32_t>(b.row[0]))[b.col[0]];
  int64_t index = first, weight;
  if (b.nc == 2) {
    const uint8_t second = src.Row(static_cast<int32_t>(b.row[0]))[b.col[1]];
    index = (first * (kOne - k.fx) + second * k.fx + 0x2000000) >> 26;
    weight = b.wrow[0];
  } else if (b.nr == 2) {
    const uint8_t second = src.Row(static_cast<int32_t>(b.row[1]))[b.col[0]];
    index = (first * (kOne - k.fy) + second * k.fy + 0x2000000) >> 26;
    weight = b.wcol[0];
  } else {
    weight = CKLFixed::Mul(b.wcol[0], b.wrow[0]);
  }
  const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + Byte(static_cast<uint64_t>(index)));
  std::memcpy(d, e, 3);
  d[3] = static_cast<uint8_t>((CKLFixed::ToByte(weight) * (e[3] + 1u)) >> 8);
}

// Walks every destination pixel; `pixel(d, corner)` writes one. A source one pixel wide (or,
// for the 32-bit form, one pixel high) shows its pixel where the corner lies on it and leaves
// the rest of the destination as it was. The 32-bit form rounds corners to 1/256 pixel.
template <int kOutBpp, bool k32, typename Pixel, typename Copy>
void DrawCorners(const CKLBmp& src, const Trace& t, CKLBmp* dest, Pixel pixel, Copy copy) {
  const int64_t sw = src.width, sh = src.height;
  constexpr int64_t kHalf = int64_t{1} << 17, kStep = ~((int64_t{1} << 18) - 1);
  for (int32_t y = 0; y < dest->height; ++y) {
    uint8_t* d = dest->Row(y);
    int64_t X = t.X(0, y), Y = t.Y(0, y);
    for (int32_t x = 0; x < dest->width; ++x, d += kOutBpp) {
      const Corner k = k32 ? CornerOf(KLWrapAdd(X, kHalf) & kStep, KLWrapAdd(Y, kHalf) & kStep) : CornerOf(X, Y);
      if (sw == 1) {
        if (X >= 0 && Y >= 0 && k.px < 1 && k.py < sh) copy(d, 0, k.py);
      } else if (k32 && sh == 1) {
        if (X >= 0 && Y >= 0 && k.px < sw && k.py < 1) copy(d, k.px, 0);
      } else if (k.px < -1 || k.py < -1 || k.px >= sw || k.py >= sh) {
        std::memset(d, 0, kOutBpp);
      } else {
        pixel(d, k);
      }
      X = KLWrapAdd(X, t.a);
      Y = KLWrapAdd(Y, t.b);
    }
  }
}

bool Usable(const CKLBmp* b) { return b != nullptr && b->IsUsable(); }

template <int kBpp>
int32_t BilinearOf(const CKLBmp& src, const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) {
  if (!Usable(dest) || dest->format != src.format) return 0;
  Trace t;
  if (!src.IsUsable() || !TraceOf(m, ox, oy, t)) {
    ClearBitmap(dest);
    return 1;
  }
  auto copy = [&src](uint8_t* d, int64_t x, int64_t y) {
    std::memcpy(d, src.Row(static_cast<int32_t>(y)) + x * kBpp, kBpp);
  };
  if constexpr (kBpp == 4) {
    DrawCorners<4, true>(src, t, dest, [&src](uint8_t* d, const Corner& k) { Bilinear32(src, k, d); }, copy);
  } else {
    DrawCorners<kBpp, false>(src, t, dest, [&src](uint8_t* d, const Corner& k) { BilinearBytes<kBpp>(src, k, d); },
                             copy);
  }
  return 1;
}

// Area sampling in 1/4096 pixel; a footprint too small for that grid samples bilinearly.
template <class Out, typename Bilinear>
int32_t AreaOf(const CKLBmp& src, const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest, const Out& out,
               Bilinear bilinear) {
  Trace t;
  if (!src.IsUsable() || !TraceOf(m, ox, oy, t)) {
    ClearBitmap(dest);
    return 1;
  }
  const AreaGrid<12> g(t, src.width, src.height);
  if (g.area == 0) return bilinear();
  DrawArea<12>(src, t, g, dest, out);
  return 1;
}

// Area sampling in 1/2^21 pixel for footprints of at most one source pixel each way.
template <class Out, typename Bilinear, typename Area>
int32_t ZoomOf(const CKLBmp& src, const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest, const Out& out,
               Bilinear bilinear, Area area) {
  Trace t;
  if (!src.IsUsable() || !TraceOf(m, ox, oy, t)) {
    ClearBitmap(dest);
    return 1;
  }
  const AreaGrid<21> g(t, src.width, src.height);
  if (g.area < 1024) return bilinear();
  // A wider footprint covers more than the two columns or rows this form weighs.
  if (g.w > AreaGrid<21>::kUnit || g.h > AreaGrid<21>::kUnit) return area();
  DrawArea<21>(src, t, g, dest, out);
  return 1;
}

}  // namespace

// ---- The three classes ----

int32_t CKLBmp8::DrawAffine(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format) return 0;
  return AreaOf(*this, m, ox, oy, dest, AreaOut8{}, [&] { return DrawAffineBilinear(m, ox, oy, dest); });
}

int32_t CKLBmpGray::DrawAffine(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format) return 0;
  return AreaOf(*this, m, ox, oy, dest, AreaOutAlpha<2>{}, [&] { return DrawAffineBilinear(m, ox, oy, dest); });
}

int32_t CKLBmp32::DrawAffine(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format) return 0;
  return AreaOf(*this, m, ox, oy, dest, AreaOutAlpha<4>{}, [&] { return DrawAffineBilinear(m, ox, oy, dest); });
}

int32_t CKLBmp8::DrawAffineZoom(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format) return 0;
  return ZoomOf(*this, m, ox, oy, dest, AreaOut8{}, [&] { return DrawAffineBilinear(m, ox, oy, dest); },
                [&] { return DrawAffine(m, ox, oy, dest); });
}

int32_t CKLBmpGray::DrawAffineZoom(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format) return 0;
  return ZoomOf(*this, m, ox, oy, dest, AreaOutAlpha<2>{}, [&] { return DrawAffineBilinear(m, ox, oy, dest); },
                [&] { return DrawAffine(m, ox, oy, dest); });
}

int32_t CKLBmp32::DrawAffineZoom(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  if (!Usable(dest) || dest->format != format) return 0;
  return ZoomOf(*this, m, ox, oy, dest, AreaOutAlpha<4>{}, [&] { return DrawAffineBilinear(m, ox, oy, dest); },
                [&] { return DrawAffine(m, ox, oy, dest); });
}

int32_t CKLBmp8::DrawAffineBilinear(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  return BilinearOf<1>(*this, m, ox, oy, dest);
}

int32_t CKLBmpGray::DrawAffineBilinear(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  return BilinearOf<2>(*this, m, ox, oy, dest);
}

int32_t CKLBmp32::DrawAffineBilinear(const CKLMatrix& m, int32_t ox, int32_t oy, CKLBmp* dest) const {
  return BilinearOf<4>(*this, m, ox, oy, dest);
}

// ---- Palette draws ----

int32_t CKLBmp8::DrawIndexedAffine(const CKLMatrix& m, const uint32_t* palette, int32_t ox, int32_t oy,
                                   CKLBmp32* dest) const {
  if (!Usable(dest) || palette == nullptr) return 0;
  return AreaOf(*this, m, ox, oy, dest, AreaOutIndexed{palette},
                [&] { return DrawIndexedAffineBilinear(m, palette, ox, oy, dest); });
}

int32_t CKLBmp8::DrawIndexedAffineZoom(const CKLMatrix& m, const uint32_t* palette, int32_t ox, int32_t oy,
                                       CKLBmp32* dest) const {
  if (!Usable(dest) || palette == nullptr) return 0;
  return ZoomOf(*this, m, ox, oy, dest, AreaOutIndexed{palette},
                [&] { return DrawIndexedAffineBilinear(m, palette, ox, oy, dest); },
                [&] { return DrawIndexedAffine(m, palette, ox, oy, dest); });
}

int32_t CKLBmp8::DrawIndexedAffineBilinear(const CKLMatrix& m, const uint32_t* palette, int32_t ox, int32_t oy,
                                           CKLBmp32* dest) const {
  if (!Usable(dest) || palette == nullptr) return 0;
  Trace t;
  if (!IsUsable() || !TraceOf(m, ox, oy, t)) {
    ClearBitmap(dest);
    return 1;
  }
  DrawCorners<4, false>(
      *this, t, dest, [this, palette](uint8_t* d, const Corner& k) { BilinearIndexed(*this, palette, k, d); },
      [this, palette](uint8_t* d, int64_t x, int64_t y) {
        std::memcpy(d, palette + Row(static_cast<int32_t>(y))[x], 4);
      });
  return 1;
}
