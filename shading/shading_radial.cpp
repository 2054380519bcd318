#include "shading/shading_radial.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_features.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "raster/bitmap.h"
#include "raster/raster_shade.h"
#include "shading/pixel_fill.h"

namespace {

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The concentric colour source of the band painter.
struct ConcentricShader {
  const CPDFShadingRadial* shading;
  static constexpr int32_t kRowPoints = CPDFShadingRadial::kRowPoints;
  void ColorRow(const CKLFixed* points, int32_t n, uint8_t* bgra) const { shading->ColorRow(points, n, bgra); }
};

// A concentric shading of one colour: a row asks for it once.
struct OneColourShader {
  const CPDFShadingRadial* shading;
  void ColorAt(CKLFixed x, CKLFixed y, uint8_t bgra[4]) const { shading->ColorAt(x, y, bgra); }
  bool RowHasOneColour(const CKLMatrix&) const { return true; }
};

#if defined(__x86_64__)
// CKLFixed::Mul(x, q) for the one q of a fill, in the forms Mul takes for x, with factors that
// fit the 32-bit signed multiplies of four lanes at once: x below 2^31 in magnitude gives
// x * high + ((x * low) >> lowShift); x medium but not small ((x >> 12) * medium) >> mediumShift.
struct ConcentricProduct {
  bool usable = false;
  int64_t high = 0, low = 0, medium = 0;
  int lowShift = 0, mediumShift = 0;

  explicit ConcentricProduct(int64_t q) {
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (fits(q)) {
      low = q;
      lowShift = 26;
    } else {
      high = q >> 26;
      low = (q >> 12) & 0x3FFF;
      lowShift = 14;
    }
    if (q >= -(int64_t{1} << 31) && q <= int64_t{1} << 28) {
      medium = q;
      mediumShift = 14;
    } else {
      medium = q >> 12;
      mediumShift = 2;
    }
    usable = fits(high) && fits(medium);
  }
};

// The 64-bit arithmetic shift the 256-bit integer instructions lack.
KL_TARGET_AVX2 inline __m256i ShiftSigned(__m256i v, __m128i shift) {
  const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
  return _mm256_xor_si256(_mm256_srl_epi64(_mm256_xor_si256(v, sign), shift), sign);
}

// All ones in the lanes whose value lies in [-2^bits, 2^bits).
KL_TARGET_AVX2 inline __m256i Within(__m256i v, int bits) {
  const __m256i shifted = _mm256_add_epi64(v, _mm256_set1_epi64x(int64_t{1} << bits));
  return _mm256_cmpeq_epi64(_mm256_srl_epi64(shifted, _mm_cvtsi32_si128(bits + 1)), _mm256_setzero_si256());
}

KL_TARGET_AVX2 inline __m256i Magnitudes(__m256i v) {
  const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
  return _mm256_blendv_epi8(v, _mm256_sub_epi64(_mm256_setzero_si256(), v), negative);
}

// Whole doubles below 2^51 in magnitude and the integers they equal, through the bits of
// 1.5 x 2^52 plus the value.
constexpr int64_t kMagicBits = 0x4338000000000000;
constexpr double kMagic = 6755399441055744.0;

KL_TARGET_AVX2 inline __m256d ExactDoubles(__m256i v) {
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(v, _mm256_set1_epi64x(kMagicBits))),
                       _mm256_set1_pd(kMagic));
}

// ColorAt's distances of four points whose coordinates lie below 2^50 in magnitude: the
// single-precision coordinates (one rounding from the exact doubles), the double sum of their
// squares, its square root rounded to single precision, truncated.
KL_TARGET_AVX2 inline __m256i Distances(__m256i rx, __m256i ry) {
  const __m256d unit = _mm256_set1_pd(1.0 / 67108864.0);
  const __m256d fx = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(ExactDoubles(rx))), unit);
  const __m256d fy = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(ExactDoubles(ry))), unit);
  const __m256d root = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(fx, fx), _mm256_mul_pd(fy, fy)));
  const __m256d h = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(root)), _mm256_set1_pd(67108864.0));
  const __m256d whole = _mm256_round_pd(h, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256i hypotenuse = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(whole, _mm256_set1_pd(kMagic))),
                                              _mm256_set1_epi64x(kMagicBits));
  // A point on an axis lies at the other coordinate's magnitude.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d = _mm256_blendv_epi8(hypotenuse, Magnitudes(rx), _mm256_cmpeq_epi64(ry, zero));
  return _mm256_blendv_epi8(d, Magnitudes(ry), _mm256_cmpeq_epi64(rx, zero));
}

// ColorRow four points at a time; a group with a coordinate or a product beyond the ranges the
// lanes take exactly goes through ColorAt. Returns how many points it coloured. The work runs
// in passes over the whole run, each short enough that the processor overlaps many groups of
// its long chain of dependent steps.
KL_TARGET_AVX2 int32_t ConcentricColorsAvx2(const CPDFShadingRadial& shading, const ConcentricProduct& q,
                                            const CKLFixed* points, int32_t n, uint8_t* bgra) {
  constexpr int32_t kGroups = CPDFShadingRadial::kRowPoints / 4;
  const int32_t groups = std::min(n, CPDFShadingRadial::kRowPoints) / 4;
  alignas(32) int64_t distances[4 * kGroups];
  int32_t taken[kGroups];
  for (int32_t g = 0; g < groups; ++g) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + 8 * g));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(points + 8 * g + 4));
    const __m256i rx = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i ry = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_store_si256(reinterpret_cast<__m256i*>(distances + 4 * g), Distances(rx, ry));
    taken[g] = _mm256_movemask_epi8(_mm256_and_si256(Within(rx, 50), Within(ry, 50)));
  }

  const __m256i r0 = _mm256_set1_epi64x(shading.r0), one = _mm256_set1_epi64x(CKLFixed::kOne);
  const __m256i allOnes = _mm256_set1_epi64x(-1), zero = _mm256_setzero_si256();
  const __m256i transparentBelow = shading.extend0 ? zero : allOnes;
  const __m256i transparentAbove = shading.extend1 ? zero : allOnes;
  const __m256i high = _mm256_set1_epi64x(q.high), low = _mm256_set1_epi64x(q.low);
  const __m256i medium = _mm256_set1_epi64x(q.medium), half = _mm256_set1_epi64x(0x2000000);
  const __m128i lowShift = _mm_cvtsi32_si128(q.lowShift), mediumShift = _mm_cvtsi32_si128(q.mediumShift);
  const __m128i by8 = _mm_cvtsi32_si128(8), by12 = _mm_cvtsi32_si128(12);
  const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  // Each group's four table entries as the bytes of one word, and its transparent lanes.
  uint32_t entries[kGroups];
  int32_t transparentLanes[kGroups];
  for (int32_t g = 0; g < groups; ++g) {
    const __m256i x = _mm256_sub_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(distances + 4 * g)), r0);
    const __m256i small = Within(x, 31);
    // Medium and not small. x = 2^31, small in Mul, is whole in x >> 12 and gives the same product.
    const __m256i notSmall = _mm256_andnot_si256(small, Within(x, 42));
    taken[g] &= _mm256_movemask_epi8(_mm256_or_si256(small, notSmall));
    const __m256i smallProduct =
        _mm256_add_epi64(_mm256_mul_epi32(x, high), ShiftSigned(_mm256_mul_epi32(x, low), lowShift));
    const __m256i mediumProduct = ShiftSigned(_mm256_mul_epi32(ShiftSigned(x, by12), medium), mediumShift);
    const __m256i s = ShiftSigned(_mm256_blendv_epi8(mediumProduct, smallProduct, small), by8);
    const __m256i below = _mm256_cmpgt_epi64(zero, s), above = _mm256_cmpgt_epi64(s, one);
    const __m256i clamped = _mm256_blendv_epi8(_mm256_andnot_si256(below, s), one, above);
    const __m256i index =
        _mm256_srli_epi64(_mm256_add_epi64(_mm256_sub_epi64(_mm256_slli_epi64(clamped, 8), clamped), half), 26);
    const __m128i words = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(index, lowHalves));
    entries[g] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(words, words), words)));
    transparentLanes[g] = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(
        _mm256_and_si256(below, transparentBelow), _mm256_and_si256(above, transparentAbove))));
  }

  // Looked up one by one: a gather is slower on processors that guard it in microcode.
  uint32_t backgroundBits;
  std::memcpy(&backgroundBits, shading.background, 4);
  for (int32_t g = 0; g < groups; ++g, points += 8, bgra += 16) {
    if (taken[g] != -1) {
      for (int32_t i = 0; i < 4; ++i) shading.ColorAt(points[2 * i], points[2 * i + 1], bgra + 4 * i);
      continue;
    }
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t colour =
          (transparentLanes[g] >> i) & 1 ? backgroundBits : shading.table[(entries[g] >> (8 * i)) & 255];
      std::memcpy(bgra + 4 * i, &colour, 4);
    }
  }
  return 4 * groups;
}
#endif

}  // namespace

void CPDFShadingRadial::Load() {
  if (loaded) return;
  loaded = 1;
  const bool spaceUsable = LoadCommon();
  const CPDFDict* dict = Dict();
  if (!dict) return;

  CKLFixed coords[6] = {};
  const bool coordsUsable = NumbersEntry("Coords", coords, 6) == 6;
  x0 = coords[0];
  y0 = coords[1];
  r0 = coords[2];
  x1 = coords[3];
  y1 = coords[4];
  r1 = coords[5];
  if (r1 != r0) inverseSpan = (int64_t{1} << 60) / KLWrapSub(r1, r0);

  CKLFixed domain[2] = {t0, t1};
  NumbersEntry("Domain", domain, 2);
  t0 = domain[0];
  t1 = domain[1];

  CPDFObj extend;
  ArrayEntry("Extend", extend);
  if (extend.tag == PDFOBJ_ARRAY) {
    extend0 = CPDFParser::GetBool(owner, extend.array->At(0), 0) ? 1 : 0;
    extend1 = CPDFParser::GetBool(owner, extend.array->At(1), 0) ? 1 : 0;
  }
  const bool functionsUsable = functions.Load(owner, dict->Find("Function")) && functions.count > 0;
  usable = spaceUsable && coordsUsable && functionsUsable ? 1 : 0;
  if (!usable) return;

  CKLFixed out[16];
  uint8_t bgra[4], gray;
  const CKLFixed span = KLWrapSub(t1, t0);
  for (int32_t i = 0; i < kTableSize; ++i) {
    const CKLFixed m = (int64_t{i} << 26) / 255;
    const CKLFixed t = KLWrapAdd(t0, CKLFixed::Mul(span, m));
    functions.Evaluate(&t, 1, out);
    ColorOf(colorSpace, out, bgra, &gray);
    table[i] = bgra[0] | (uint32_t{bgra[1]} << 8) | (uint32_t{bgra[2]} << 16) | 0xFF000000u;
  }
  oneColour = extend0 && extend1 && std::all_of(table, table + kTableSize, [&](uint32_t c) { return c == table[0]; });
}

// ---- One centre ----

void CPDFShadingRadial::ColorAt(CKLFixed relX, CKLFixed relY, uint8_t bgra[4]) const {
  CKLFixed d;
  if (relX == 0 || relY == 0) {
    d = static_cast<int64_t>(std::min<uint64_t>(Magnitude(relX == 0 ? relY : relX), INT64_MAX));
  } else {
    const double fx = CKLFixed::ToFloat(relX);
    const double fy = CKLFixed::ToFloat(relY);
    // The single-precision hypotenuse, rounded once from the exact double sum of squares.
    const double h = static_cast<double>(static_cast<float>(std::sqrt(fx * fx + fy * fy))) * 67108864.0;
    d = h >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(h);
  }
  // The inverse span at 2^34 per unit makes s come out as CKLFixed after the shift.
  const CKLFixed s = CKLFixed::Mul(KLWrapSub(d, r0), inverseSpan) >> 8;
  uint32_t color;
  if ((s < 0 && !extend0) || (s > CKLFixed::kOne && !extend1)) {
    std::memcpy(bgra, background, 4);
    return;
  }
  if (s >= CKLFixed::kOne) {
    color = table[kTableSize - 1];
  } else if (s <= 0) {
    color = table[0];
  } else {
    color = table[(s * 255 + 0x2000000) >> 26];
  }
  bgra[0] = static_cast<uint8_t>(color);
  bgra[1] = static_cast<uint8_t>(color >> 8);
  bgra[2] = static_cast<uint8_t>(color >> 16);
  bgra[3] = static_cast<uint8_t>(color >> 24);
}

void CPDFShadingRadial::ColorRow(const CKLFixed* points, int32_t n, uint8_t* bgra) const {
  int32_t done = 0;
#if defined(__x86_64__)
  const ConcentricProduct product(inverseSpan);
  if (product.usable && KLCpuHasAVX2()) done = ConcentricColorsAvx2(*this, product, points, n, bgra);
#endif
  for (int32_t p = done; p < n; ++p) ColorAt(points[2 * p], points[2 * p + 1], bgra + 4 * p);
}

template <class Dest>
int32_t CPDFShadingRadial::FillConcentric(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                          const CKLBmp8& coverage, Dest* dest) const {
  if (r0 == r1) return 1;
  const CKLMatrix toCentre{CKLFixed::kOne, 0, 0, CKLFixed::kOne, KLWrapNeg(x0), KLWrapNeg(y0)};
  if (oneColour)
    return kl_shading::PixelFill<kl_shading::PointMode::kSummed>(OneColourShader{this}, ctm, toCentre, originX,
                                                                 originY, coverage, dest);
  return kl_shading::PixelFill<kl_shading::PointMode::kSummed>(ConcentricShader{this}, ctm, toCentre, originX,
                                                               originY, coverage, dest);
}

// ---- Two centres ----

int32_t CPDFShadingRadial::StepCount(const CKLMatrix& ctm) const {
  CKLRect box;
  box.x0 = std::min<int64_t>(KLWrapSub(x0, r0), KLWrapSub(x1, r1));
  box.x1 = std::max<int64_t>(KLWrapAdd(x0, r0), KLWrapAdd(x1, r1));
  box.y0 = std::min<int64_t>(KLWrapSub(y0, r0), KLWrapSub(y1, r1));
  box.y1 = std::max<int64_t>(KLWrapAdd(y0, r0), KLWrapAdd(y1, r1));
  ctm.TransformRect(box);
  const int64_t size = KLSatAdd(KLSatSub(box.x1, box.x0), KLSatSub(box.y1, box.y0));
  const int64_t n = KLSatAdd(size / 2, 0x2000000) >> 26;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 32, 512));
}

// The state of one two-centre fill: the raster, the destination, the circles' centres in device
// space and the apex.
struct CPDFShadingRadial::TwoCentreFill {
  const CPDFShadingRadial& shading;
  const CKLMatrix& ctm;
  int32_t originX, originY, width, height;
  CKLRasterShade raster;
  CKLPoint centre0{0, 0}, centre1{0, 0};
  bool hasApex = false;
  CKLPoint apex{0, 0};

  // A point of a circle at angle index k, in device space.
  CKLPoint CirclePoint(CKLFixed cx, CKLFixed cy, CKLFixed r, int32_t k) const {
    const auto product = [&](CKLFixed c) -> int64_t {
      if (Magnitude(r) > uint64_t{1024} << 26) return KLWrapMul(r >> 20, c) >> 6;
      return KLWrapMul(r, c) >> 26;
    };
    CKLPoint p{KLWrapAdd(cx, product(KLCosIndex(k))), KLWrapAdd(cy, product(KLSinIndex(k)))};
    ctm.TransformPoint(p);
    return p;
  }

  void FindCentresAndApex() {
    const CPDFShadingRadial& s = shading;
    centre0 = CKLPoint{s.x0, s.y0};
    centre1 = CKLPoint{s.x1, s.y1};
    ctm.TransformPoint(centre0);
    ctm.TransformPoint(centre1);
    if (s.r0 == s.r1) return;
    constexpr uint64_t kBig = uint64_t{2097152} << 26;
    const auto big = [&](CKLFixed a, CKLFixed b) {
      return Magnitude(a) > kBig && Magnitude(b) > kBig;
    };
    int shift = 0;
    if (big(s.r1, s.x0) || big(s.r1, s.y0) || big(s.r0, s.x1) || big(s.r0, s.y1)) shift = 8;
    const CKLFixed r0 = s.r0 >> shift, r1 = s.r1 >> shift;
    const CKLFixed divisor = KLWrapSub(s.r1, s.r0) >> (2 * shift);
    apex.x = CKLFixed::Div(
        KLWrapSub(CKLFixed::Mul(r1, s.x0 >> shift), CKLFixed::Mul(r0, s.x1 >> shift)), divisor);
    apex.y = CKLFixed::Div(
        KLWrapSub(CKLFixed::Mul(r1, s.y0 >> shift), CKLFixed::Mul(r0, s.y1 >> shift)), divisor);
    ctm.TransformPoint(apex);
    hasApex = true;
  }

  // Both circles walked in angle steps, half a turn each way from the direction of the axis:
  // step(previous P0, previous P1, current P0, current P1) for every step. Each half passes the
  // far end of the centre line by one step.
  template <class Step>
  void Turn(int32_t n, Step step) {
    const CPDFShadingRadial& s = shading;
    const float theta = KLAtan2(KLWrapSub(s.y1, s.y0), KLWrapSub(s.x1, s.x0));
    for (const float direction : {1.0f, -1.0f}) {
      const int32_t k0 = KLAngleIndex(theta);
      CKLPoint p0 = CirclePoint(s.x0, s.y0, s.r0, k0), p1 = CirclePoint(s.x1, s.y1, s.r1, k0);
      for (int32_t j = 1; j <= n + 1; ++j) {
        const int32_t k = KLAngleIndex(
            theta + direction * (3.1415927f * static_cast<float>(j) / static_cast<float>(n)));
        const CKLPoint c0 = CirclePoint(s.x0, s.y0, s.r0, k), c1 = CirclePoint(s.x1, s.y1, s.r1, k);
        step(p0, p1, c0, c1);
        p0 = c0;
        p1 = c1;
      }
    }
  }

  // The rows [first, end) of the destination where a polygon (subpixels relative to it) reaches
  // its columns with a pixel to spare on either side, false if none: in the other rows its cells
  // all lie beside the columns and add up to no winding, so they paint nothing. The part between
  // the two sides reaches from the highest to the lowest of the corners there and the points
  // where the edges cross the sides.
  bool RowsReaching(const int32_t* xs, const int32_t* ys, int32_t n, int32_t& first, int32_t& end) const {
    const int64_t left = -128, right = (int64_t{width} + 1) * 128;
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    const auto take = [&](int64_t y) {
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    };
    for (int32_t i = 0; i < n; ++i) {
      const int64_t x0 = xs[i], y0 = ys[i], x1 = xs[(i + 1) % n], y1 = ys[(i + 1) % n];
      if (x0 >= left && x0 <= right) take(y0);
      for (const int64_t side : {left, right}) {
        if ((x0 < side) != (x1 < side)) take(y0 + (y1 - y0) * (side - x0) / (x1 - x0));
      }
    }
    if (top > bottom) return false;
    // A subpixel to spare for the rounding of the crossings.
    first = static_cast<int32_t>(std::clamp<int64_t>((top - 1) >> 7, 0, height));
    end = static_cast<int32_t>(std::clamp<int64_t>(((bottom + 1) >> 7) + 1, 0, height));
    return first < end;
  }

  // A polygon of device points with table indices, in subpixels relative to the destination,
  // and the rows [first, end) where it is painted. Small: a fill keeps up to 3078 of them.
  struct Piece {
    int32_t xs[4], ys[4];
    uint8_t values[4];
    int32_t n, first, end;
  };

  // Pieces kept in painting order, so that those whose pixels later pieces paint over are left
  // out; with none kept (no memory for them) each piece is painted as it comes.
  Piece* pieces = nullptr;
  int32_t pieceCount = 0, pieceCapacity = 0;

  ~TwoCentreFill() { KLFree(pieces); }

  void KeepPieces(int32_t capacity) {
    pieces = static_cast<Piece*>(KLAlloc(static_cast<size_t>(capacity) * sizeof(Piece)));
    pieceCapacity = pieces != nullptr ? capacity : 0;
  }

  // Feeds a polygon of device points with table indices and sweeps it: the table colour at the
  // index, opaque, over what earlier polygons painted.
  void Polygon(const CKLPoint* points, const int32_t* values, int32_t n, CKLBmp32* dest) {
    // Not cut at the destination's sides: the raster takes every row's cells from the whole
    // edges, keeping of those beyond the sides what the sweep needs, so that the pixels do not
    // depend on which rows and columns the destination has.
    constexpr int64_t kDeviceLimit = int64_t{1} << 49;
    constexpr int64_t kRelativeLimit = CKLRaster::kCoordLimit;  // the raster's own bound
    const auto relative = [&](CKLFixed v, int32_t origin) {
      const int64_t s = (std::clamp<int64_t>(v, -kDeviceLimit, kDeviceLimit) >> 19) - int64_t{origin} * 128;
      return static_cast<int32_t>(std::clamp(s, -kRelativeLimit, kRelativeLimit));
    };
    Piece piece{};
    piece.n = n;
    for (int32_t i = 0; i < n; ++i) {
      piece.xs[i] = relative(points[i].x, originX);
      piece.ys[i] = relative(points[i].y, originY);
      piece.values[i] = static_cast<uint8_t>(values[i]);
    }
    if (!RowsReaching(piece.xs, piece.ys, n, piece.first, piece.end)) return;
    if (pieceCount < pieceCapacity)
      pieces[pieceCount++] = piece;
    else
      Sweep(piece, piece.first, piece.end, dest, nullptr);
  }

  // Rasterises rows [first, end) of a piece and paints them into `dest`, over what is there, or
  // with `under`, under what the pieces after it painted.
  void Sweep(const Piece& piece, int32_t first, int32_t end, CKLBmp32* dest, CKLShadeUnderlay* under) {
    raster.Clear();
    raster.Begin(0, 0, end);
    raster.firstRow = first;
    raster.columns = width;
    raster.startX = raster.curX = piece.xs[0];
    raster.startY = raster.curY = piece.ys[0];
    raster.startValue = raster.curValue = piece.values[0];
    for (int32_t i = 1; i < piece.n; ++i) raster.LineTo(piece.xs[i], piece.ys[i], piece.values[i]);
    raster.LineTo(raster.startX, raster.startY, raster.startValue);
    if (under != nullptr)
      raster.FillUnder(dest, shading.table, *under);
    else
      raster.Fill(dest, shading.table);
  }

  // The columns where a piece can paint, row by row: its cells in a row lie in the columns its
  // edges cross within the row, and it paints nothing beside them.
  struct PieceColumns {
    struct Edge {
      double top, bottom, x, slope;  // x at `top`
    } edges[4];
    int32_t count = 0;

    explicit PieceColumns(const Piece& piece) {
      for (int32_t i = 0; i < piece.n; ++i) {
        const double x0 = piece.xs[i], y0 = piece.ys[i];
        const double x1 = piece.xs[(i + 1) % piece.n], y1 = piece.ys[(i + 1) % piece.n];
        if (y0 == y1) continue;
        const double slope = (x1 - x0) / (y1 - y0);
        edges[count++] = y0 < y1 ? Edge{y0, y1, x0, slope} : Edge{y1, y0, x1, slope};
      }
    }
    // Row `row`'s columns [first, last], a column to spare on either side for the rounding of
    // the crossings; first > last where no edge crosses the row. The cells' subpixel columns lie
    // within a subpixel of the exact crossings, so truncation widened by one stands for floor
    // and ceiling.
    void Row(int32_t row, int64_t& first, int64_t& last) const {
      const double top = 128.0 * row, bottom = top + 128.0;
      double left = INFINITY, right = -INFINITY;
      for (int32_t i = 0; i < count; ++i) {
        const Edge& e = edges[i];
        const double from = std::max(e.top, top), to = std::min(e.bottom, bottom);
        if (from >= to) continue;
        const double xa = e.x + e.slope * (from - e.top), xb = e.x + e.slope * (to - e.top);
        left = std::min(left, std::min(xa, xb));
        right = std::max(right, std::max(xa, xb));
      }
      first = left > right ? 1 : ((static_cast<int64_t>(left) - 1) >> 7) - 1;
      last = left > right ? 0 : ((static_cast<int64_t>(right) + 1) >> 7) + 1;
    }
  };

  // Whether every pixel of a row that a piece can paint is set in the row's `sealed` bits.
  bool RowSealed(const PieceColumns& columns, int32_t row, const uint64_t* sealed) const {
    int64_t first, last;
    columns.Row(row, first, last);
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, width - 1);
    if (first > last) return true;
    const int64_t firstWord = first >> 6, lastWord = last >> 6;
    for (int64_t word = firstWord; word <= lastWord; ++word) {
      uint64_t mask = ~uint64_t{0};
      if (word == firstWord) mask &= ~uint64_t{0} << (first & 63);
      if (word == lastWord) mask &= ~uint64_t{0} >> (63 - (last & 63));
      if ((sealed[word] & mask) != mask) return false;
    }
    return true;
  }

  // Paints the kept pieces as painting them in order would: in order, or, with `skipCovered`,
  // last first under each other, so that each pixel is painted opaque once and the rows of a
  // piece where the pieces after it have sealed every pixel it can paint need no rasterising.
  // Most pieces of a fill lie under later ones.
  void PaintPieces(CKLBmp32* dest, bool skipCovered) {
    CKLShadeUnderlay under;
    if (skipCovered && under.Reserve(width, height)) {
      for (int32_t i = pieceCount - 1; i >= 0 && !under.overflow; --i) {
        const Piece& piece = pieces[i];
        const PieceColumns columns(piece);
        const auto sealedRow = [&](int32_t row) { return RowSealed(columns, row, under.sealed + row * under.wordsPerRow); };
        int32_t first = piece.first, end = std::min(piece.end, height);
        while (first < end && sealedRow(first)) ++first;
        while (first < end && sealedRow(end - 1)) --end;
        if (first < end) Sweep(piece, first, end, dest, &under);
      }
      if (!under.overflow) {
        under.Finish(dest);
        return;
      }
    }
    for (int32_t i = 0; i < pieceCount; ++i) Sweep(pieces[i], pieces[i].first, pieces[i].end, dest, nullptr);
  }

  void Triangle(const CKLPoint& a, const CKLPoint& b, const CKLPoint& c, int32_t value, CKLBmp32* dest) {
    const CKLPoint points[3] = {a, b, c};
    const int32_t values[3] = {value, value, value};
    Polygon(points, values, 3, dest);
  }

  // The strip of one angle step from a circle's chord outwards: along the rays from the apex,
  // or, for circles of one radius, along the axis from `behind` to `ahead`. A step whose rays
  // part by a right angle or more passes the apex; its piece is a sliver along the tangent
  // there, left out.
  void Strip(const CKLPoint& previous, const CKLPoint& current, const CKLPoint& behind, const CKLPoint& ahead,
             int32_t value, CKLBmp32* dest) {
    constexpr double kPixel = 67108864.0;
    // How far the strip's sides are carried, in pixels: the same for every destination, so that
    // they cross its rows where they cross any other's. Two rays less than a right angle apart,
    // carried that far, enclose any destination within half of it, and stay inside the raster's
    // coordinate bound.
    constexpr double kReach = 1 << 20;
    const auto ray = [&](const CKLPoint& p, double& dx, double& dy) {
      const CKLPoint& from = hasApex ? apex : behind;
      const CKLPoint& to = hasApex ? p : ahead;
      dx = static_cast<double>(KLWrapSub(to.x, from.x)) / kPixel;
      dy = static_cast<double>(KLWrapSub(to.y, from.y)) / kPixel;
      return std::hypot(dx, dy);
    };
    double px, py, cx, cy;
    const double lp = ray(previous, px, py), lc = ray(current, cx, cy);
    if (lp == 0 || lc == 0 || px * cx + py * cy <= 0) return;
    // Carried by an offset from the ray alone: moving the page by whole pixels moves the far
    // points by as much.
    const auto far = [&](const CKLPoint& p, double dx, double dy, double length) {
      const double k = kReach * kPixel / length;
      return CKLPoint{KLWrapAdd(p.x, std::llround(dx * k)), KLWrapAdd(p.y, std::llround(dy * k))};
    };
    const CKLPoint strip[4] = {previous, current, far(current, cx, cy, lc), far(previous, px, py, lp)};
    const int32_t values[4] = {value, value, value, value};
    Polygon(strip, values, 4, dest);
  }

  // One angle step of the circles before circle 0 (Extend 0, in colour-table entry 0) and after
  // circle 1 (Extend 1, entry 255): the triangle to the apex on the side where the circles
  // shrink to it, else the strip out to the border.
  void PaintExtend0(const CKLPoint& previous, const CKLPoint& current, CKLBmp32* dest) {
    if (hasApex && shading.r0 < shading.r1)
      Triangle(previous, current, apex, 0, dest);
    else
      Strip(previous, current, centre1, centre0, 0, dest);
  }
  void PaintExtend1(const CKLPoint& previous, const CKLPoint& current, CKLBmp32* dest) {
    if (hasApex && shading.r1 < shading.r0)
      Triangle(previous, current, apex, 255, dest);
    else
      Strip(previous, current, centre0, centre1, 255, dest);
  }
};

int32_t CPDFShadingRadial::FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                    const CKLBmp8& coverage, CKLBmp32* dest) const {
  return FillBGRA(ctm, originX, originY, coverage, dest, true);
}

int32_t CPDFShadingRadial::FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                    const CKLBmp8& coverage, CKLBmp32* dest, bool skipCovered) const {
  if (!usable || !dest || dest->width != coverage.width || dest->height != coverage.height)
    return 0;
  if (x0 == x1 && y0 == y1) return FillConcentric(ctm, originX, originY, coverage, dest);
  if (!dest->IsUsable()) return 1;
  TwoCentreFill fill{*this, ctm, originX, originY, dest->width, dest->height, {}};
  fill.FindCentresAndApex();
  const int32_t n = StepCount(ctm);
  // Three turns of two halves, n + 1 steps each.
  fill.KeepPieces(6 * (n + 1));
  // A pixel takes the largest parameter of the circles through it, so the pieces are painted
  // from the smallest parameter up: the circles before circle 0, the quadrilaterals between the
  // circles, then the circles beyond circle 1. The quadrilaterals go from the side the circles
  // move towards round to the side they leave, where the larger of a pixel's two parameters
  // lies; the extension pieces of one side all have one colour.
  if (extend0) fill.Turn(n, [&](const CKLPoint& p0, const CKLPoint&, const CKLPoint& c0, const CKLPoint&) {
    fill.PaintExtend0(p0, c0, dest);
  });
  fill.Turn(n, [&](const CKLPoint& p0, const CKLPoint& p1, const CKLPoint& c0, const CKLPoint& c1) {
    const CKLPoint quad[4] = {p0, p1, c1, c0};
    const int32_t values[4] = {0, 255, 255, 0};
    fill.Polygon(quad, values, 4, dest);
  });
  if (extend1) fill.Turn(n, [&](const CKLPoint&, const CKLPoint& p1, const CKLPoint&, const CKLPoint& c1) {
    fill.PaintExtend1(p1, c1, dest);
  });
  fill.PaintPieces(dest, skipCovered);
  if (hasBackground && background[3] >= 3) {
    for (int32_t r = 0; r < dest->height; ++r) {
      uint8_t* p = dest->Row(r);
      for (int32_t c = 0; c < dest->width; ++c, p += 4) {
        const uint32_t a = p[3];
        if (a == 0) {
          std::memcpy(p, background, 4);
        } else if (a < 250) {
          for (int i = 0; i < 3; ++i)
            p[i] = static_cast<uint8_t>((background[i] * (256 - a) + p[i] * a) >> 8);
          p[3] = 255;
        }
      }
    }
  }
  dest->MaskMin(&coverage, 0, 0);
  return 1;
}

int32_t CPDFShadingRadial::FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                    const CKLBmp8& coverage, CKLBmpGray* dest) const {
  if (!usable || !dest || dest->width != coverage.width || dest->height != coverage.height)
    return 0;
  if (x0 == x1 && y0 == y1) return FillConcentric(ctm, originX, originY, coverage, dest);
  if (!dest->IsUsable()) return 1;
  // Painted as on a 32-bit destination, extensions and Background included, then taken to gray:
  // quadrilaterals blended by their own anti-aliased coverage would leave translucent seams.
  CKLBmp32 colour(dest->width, dest->height, 4 * dest->width);
  if (!colour.IsUsable()) return 0;
  FillBGRA(ctm, originX, originY, coverage, &colour);
  for (int32_t r = 0; r < dest->height; ++r) {
    const uint8_t* p = colour.Row(r);
    uint8_t* g = dest->Row(r);
    for (int32_t c = 0; c < dest->width; ++c, p += 4, g += 2) {
      g[0] = static_cast<uint8_t>((p[2] * 306u + p[1] * 601u + p[0] * 117u) >> 10);
      g[1] = p[3];
    }
  }
  return 1;
}
