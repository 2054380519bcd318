/*
 * Load reduces the axis to a colour table, an axis kind, a shift and a reciprocal, and painting
 * only reads them. PixelFill takes its colours from AxialShader, which turns a point into an
 * offset from the axis start, projects it with AxisParameter and looks the result up with ColorAt.
 * Load must therefore run before a fill, and a shading it leaves unusable paints nothing. Numbers
 * are fixed point with 26 fraction bits.
 */
#include "shading/shading_axial.h"

#include <cstring>

#include "content/color_space.h"
#include "core/pdf_parser.h"
#include "shading/pixel_fill.h"

namespace {

// Negates in unsigned arithmetic because the lowest int64_t has no positive counterpart; it gives
// 2^63 here instead of overflowing.
uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The pixel colour source of the band painter.
struct AxialShader {
  const CPDFShadingAxial* shading;
  void ColorAt(CKLFixed x, CKLFixed y, uint8_t bgra[4]) const {
    const CKLFixed s = shading->AxisParameter(KLWrapSub(x, shading->x0), KLWrapSub(y, shading->y0));
    std::memcpy(bgra, shading->ColorAt(s), 4);
  }
  // An axis along x or y ignores the other coordinate: when the steps from column to column
  // (m.a, m.b) move along that one alone, a row has one parameter and one colour.
  bool RowHasOneColour(const CKLMatrix& m) const {
    return (shading->axisKind == CPDFShadingAxial::kHorizontal && m.a == 0) ||
           (shading->axisKind == CPDFShadingAxial::kVertical && m.b == 0);
  }
};

}  // namespace

void CPDFShadingAxial::Load() {
  if (loaded) return;
  loaded = 1;
  const bool spaceUsable = LoadCommon();
  const CPDFDict* dict = Dict();
  if (!dict) return;

  CKLFixed coords[4] = {};
  const bool coordsUsable = NumbersEntry("Coords", coords, 4) == 4;
  x0 = coords[0];
  y0 = coords[1];
  x1 = coords[2];
  y1 = coords[3];
  dx = KLWrapSub(x1, x0);
  dy = KLWrapSub(y1, y0);

  CKLFixed domain[2] = {t0, t1};
  NumbersEntry("Domain", domain, 2);
  t0 = domain[0];
  t1 = domain[1];

  // Load also succeeds when the entry is absent, so the count is what refuses a shading without a
  // Function.
  const bool functionsUsable = functions.Load(owner, dict->Find("Function")) && functions.count > 0;

  CPDFObj extend;
  ArrayEntry("Extend", extend);
  if (extend.tag == PDFOBJ_ARRAY) {
    extend0 = CPDFParser::GetBool(owner, extend.array->At(0), 0) ? 1 : 0;
    extend1 = CPDFParser::GetBool(owner, extend.array->At(1), 0) ? 1 : 0;
  }

  usable = spaceUsable && coordsUsable && functionsUsable ? 1 : 0;
  if (!usable) return;

  CKLFixed out[16];
  uint8_t gray;
  const int64_t span = KLWrapSub(t1, t0);
  for (int32_t k = 0; k < kTableSize; ++k) {
    // Entry k stands for t0 + k (t1 - t0) / 1024: with Domain [0 2], k = 256 gives 0.5. The last
    // entry, k = 1024, falls on t1 itself, hence 1025 entries.
    const CKLFixed t = KLWrapAdd(KLWrapMul(1024, t0), KLWrapMul(k, span)) >> 10;
    functions.Evaluate(&t, 1, out);
    ColorOf(colorSpace, out, table[k], &gray);
  }

  // The shift keeps the squared length and the projection of long axes inside 64 bits.
  const uint64_t ax = Magnitude(dx), ay = Magnitude(dy);
  // The smallest shift that brings both lengths below 256.0 is taken. An axis of 300 by 400 gets
  // shift 8 and is measured as 1.171875 by 1.5625.
  constexpr uint64_t k256 = uint64_t{256} << 26;
  if (ax < k256 && ay < k256) {
    precisionShift = 0;
  } else if ((ax >> 8) < k256 && (ay >> 8) < k256) {
    precisionShift = 8;
  } else if ((ax >> 16) < k256 && (ay >> 16) < k256) {
    precisionShift = 16;
  } else {
    precisionShift = 24;
  }
  constexpr int64_t kOneSquared = int64_t{1} << 52;
  if (dx == 0 && dy == 0) {
    reciprocal = static_cast<int64_t>(0xFE00000000000000);  // -2147483648.0
    precisionShift = 0;
    axisKind = kZeroLength;
  } else if (dx == 0) {
    // Along a single coordinate the parameter is offset / length, so no square is needed: dy = 200
    // gives about 0.005, and an offset of 50 then about 0.25. The shift returns to 0 because
    // AxisParameter tests it before the axis kind.
    reciprocal = kOneSquared / dy;
    precisionShift = 0;
    axisKind = kVertical;
  } else if (dy == 0) {
    reciprocal = kOneSquared / dx;
    precisionShift = 0;
    axisKind = kHorizontal;
  } else {
    axisKind = kOblique;
    const CKLFixed a = static_cast<int64_t>(ax >> precisionShift);
    const CKLFixed b = static_cast<int64_t>(ay >> precisionShift);
    const int64_t q = KLWrapAdd(CKLFixed::Mul(b, b), CKLFixed::Mul(a, a));
    // The squares of a very short axis can come out as 0, which must not become the divisor.
    reciprocal = q == 0 ? INT64_MAX : kOneSquared / q;
  }
}

CKLFixed CPDFShadingAxial::AxisParameter(CKLFixed relX, CKLFixed relY) const {
  const int h = precisionShift;
  if (h > 0) {
    // Computes (offset . axis) / length^2. The reciprocal belongs to an axis scaled down by 2^h,
    // so its square is 2^2h too small; one shift on the deltas and one on the sum match that. For
    // 300 by 400 the end point gives 976.5625, then about 3.8147, and times 0.262144 about 1.0.
    const CKLFixed p = KLWrapAdd(CKLFixed::Mul(dy >> h, relY), CKLFixed::Mul(dx >> h, relX)) >> h;
    return CKLFixed::Mul(p, reciprocal);
  }
  if (axisKind == kHorizontal) return CKLFixed::Mul(relX, reciprocal);
  if (axisKind == kVertical) return CKLFixed::Mul(relY, reciprocal);
  return CKLFixed::Mul(KLWrapAdd(CKLFixed::Mul(dy, relY), CKLFixed::Mul(dx, relX)), reciprocal);
}

const uint8_t* CPDFShadingAxial::ColorAt(CKLFixed s) const {
  // Without a Background entry these bytes are all 0, so the pixel is transparent.
  if ((s < 0 && !extend0) || (s > CKLFixed::kOne && !extend1)) return background;
  if (s < 0) return table[0];
  if (s > CKLFixed::kOne) return table[kTableSize - 1];
  // s lies in 0 to 1.0 here, so the index runs from 0 to 1024; 0.25 reads entry 256.
  return table[s >> 16];
}

template <class Dest>
int32_t CPDFShadingAxial::Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                               const CKLBmp8& coverage, Dest* dest) const {
  if (!usable || (ctm.a == 0 && ctm.b == 0 && ctm.c == 0 && ctm.d == 0)) return 0;
  const CKLMatrix identity{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  const AxialShader shader{this};
  return kl_shading::PixelFill<kl_shading::PointMode::kSummed>(shader, ctm, identity, originX,
                                                               originY, coverage, dest);
}

int32_t CPDFShadingAxial::FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                   const CKLBmp8& coverage, CKLBmp32* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}

int32_t CPDFShadingAxial::FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                                   const CKLBmp8& coverage, CKLBmpGray* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}
