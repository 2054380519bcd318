#include "shading/pattern.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "content/ext_gstate.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/resources_cache.h"
#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "shading/shading.h"

CPDFPattern::CPDFPattern(int16_t type, uint16_t initialFlags)
    : patternType(type), flags(initialFlags) {
  bbox.SetEmpty();
}

CPDFPattern* CPDFPattern::Create(CPDFParser* owner, const CPDFObj* value) {
  if (!value) return nullptr;
  CPDFObj resolved;
  CPDFParser::CopyResolved(owner, resolved, value);
  const CPDFDict* dict = resolved.tag == PDFOBJ_DICT     ? resolved.dict
                         : resolved.tag == PDFOBJ_STREAM ? &resolved.stream->dict
                                                         : nullptr;
  if (!dict) return nullptr;
  const CPDFObj* typeEntry = dict->Find("PatternType");
  CPDFPattern* pattern;
  if (typeEntry && CPDFParser::GetInt(owner, typeEntry, 0) == kTiling) {
    pattern = new (std::nothrow) CPDFPatTiling;
  } else {
    pattern = new (std::nothrow) CPDFPatShading;
  }
  if (!pattern) return nullptr;
  pattern->owner = owner;
  pattern->object = std::move(resolved);
  if (value->tag == PDFOBJ_REF) pattern->ref = value->ref;
  return pattern;
}

const CPDFDict* CPDFPattern::Dict() const {
  if (object.tag == PDFOBJ_DICT) return object.dict;
  if (object.tag == PDFOBJ_STREAM) return &object.stream->dict;
  return nullptr;
}

namespace {

// A number exactly: mantissa x 2^twos x 5^fives, the mantissa free of factors 2 and 5 (or 0).
struct ExactNumber {
  __int128 mantissa = 0;
  int32_t twos = 0;
  int32_t fives = 0;

  ExactNumber Times(const ExactNumber& o) const {
    ExactNumber p{mantissa * o.mantissa, twos + o.twos, fives + o.fives};
    for (; p.mantissa != 0 && p.mantissa % 2 == 0; ++p.twos) p.mantissa /= 2;
    for (; p.mantissa != 0 && p.mantissa % 5 == 0; ++p.fives) p.mantissa /= 5;
    if (p.mantissa == 0) p.twos = p.fives = 0;
    return p;
  }
  bool operator==(const ExactNumber& o) const = default;
};

// A matrix entry as the file writes it: an integer, or the digits a real was read from while
// they still give the value held; else the value held, in units of 2^-26. Up to 2^63 each, so
// that a product of two fits.
ExactNumber WrittenNumber(CPDFParser* owner, const CPDFObj* item) {
  CPDFObj v;
  CPDFParser::CopyResolved(owner, v, item);
  if (v.tag == PDFOBJ_INT) return ExactNumber{v.w[0], 0, 0};
  if (v.tag != PDFOBJ_REAL) return ExactNumber{};
  int64_t digits = 0;
  int32_t decimals = 0;
  if (KLUnpackDecimal(v.w[1], &digits, &decimals) && KLDecimalValue(digits, decimals) == v.real)
    return ExactNumber{digits, -decimals, -decimals};
  return ExactNumber{int64_t{v.real}, -26, 0};
}

// The pattern Matrix. GetMatrix makes a translation of a matrix whose a, b, c and d are all 0,
// which would show the pattern space at full size; a pattern whose Matrix flattens its space onto
// a line or a point, in the file's own numbers or in those held (numbers below the fixed-point
// unit), keeps a, b, c and d at 0 and paints nothing. Any other Matrix is used, however small.
void ReadPatternMatrix(CPDFParser* owner, const CPDFObj* value, CKLMatrix* out) {
  CPDFParser::GetMatrix(owner, *out, value);
  CPDFObj held;
  const CPDFArray* items = CPDFParser::GetArray(owner, value, held);
  if (!items || items->count < 6) return;
  ExactNumber n[4];
  for (int32_t i = 0; i < 4; ++i) n[i] = WrittenNumber(owner, items->At(i));
  CKLMatrix written = *out;
  CPDFParser::GetNumber(owner, written.a, items->At(0));
  CPDFParser::GetNumber(owner, written.b, items->At(1));
  CPDFParser::GetNumber(owner, written.c, items->At(2));
  CPDFParser::GetNumber(owner, written.d, items->At(3));
  if (n[0].Times(n[3]) == n[1].Times(n[2]) || written.IsSingular()) out->a = out->b = out->c = out->d = 0;
}

}  // namespace

// ---- Tiling patterns ----

CPDFPatTiling::~CPDFPatTiling() {
  KLUnlockResources(resources);
  delete content;
}

void CPDFPatTiling::Load() {
  if (flags & kLoaded) return;
  flags |= kLoaded;
  if (content || object.tag != PDFOBJ_STREAM || !owner) return;
  CPDFStream* stage = owner->OpenStream(object.stream);
  if (!stage) return;
  content = new (std::nothrow) CPDFOpList;
  if (content) CPDFOpList::Parse(&stage, 1, content, nullptr);
  delete stage;

  const CPDFDict& dict = object.stream->dict;
  const uint16_t paintType =
      static_cast<uint16_t>(CPDFParser::GetInt(owner, dict.Find("PaintType"), 0) & 3);
  const uint16_t tilingType =
      static_cast<uint16_t>(CPDFParser::GetInt(owner, dict.Find("TilingType"), 0) & 3);
  flags = static_cast<uint16_t>(kLoaded | (paintType << kPaintTypeShift) |
                                (tilingType << kTilingTypeShift));
  CPDFParser::GetRect(owner, bbox, dict.Find("BBox"));
  CKLFixed step;
  CPDFParser::GetNumber(owner, step, dict.Find("XStep"));
  xStep = step < 0 ? KLSatSub(0, step) : static_cast<int64_t>(step);
  CPDFParser::GetNumber(owner, step, dict.Find("YStep"));
  yStep = step < 0 ? KLSatSub(0, step) : static_cast<int64_t>(step);
  ReadPatternMatrix(owner, dict.Find("Matrix"), &matrix);

  resources = KLLockResources(owner, dict.Find("Resources"), object.stream->objNum);
  paintBounded = content && KLFindPaintBounds(*content, &paintBounds);
}

// ---- Shading patterns ----

CPDFPatShading::~CPDFPatShading() {
  delete shading;
  delete extGState;
}

void CPDFPatShading::Load() {
  if (flags & kLoaded) return;
  flags |= kLoaded;
  const CPDFDict* dict = Dict();
  if (!dict) return;
  shading = CPDFShading::Create(owner, dict->Find("Shading"));
  if (!shading) return;
  shading->Load();
  ReadPatternMatrix(owner, dict->Find("Matrix"), &matrix);
  if (const CPDFObj* gs = dict->Find("ExtGState")) {
    extGState = new (std::nothrow) CPDFExtGState;
    if (extGState) extGState->Load(owner, gs);
  }
}

// ---- Tiles ----

namespace {

int64_t Floor(CKLFixed v) { return v >> 26; }
int64_t Ceil(CKLFixed v) { return KLSatAdd(v, CKLFixed::kOne - 1) >> 26; }

// The tiles along one axis whose cells [lo + k step, hi + k step] meet [from, to], as
// [*first, *end): from the tile whose origin is at or before `from` (or earlier when a cell is
// wider than the step) up to the last tile that starts before `to`. False for a step of 0.
bool AxisRange(CKLFixed from, CKLFixed to, CKLFixed lo, CKLFixed hi, CKLFixed step, int64_t* first,
               int64_t* end) {
  if (step == 0) return false;
  if (step > 0) {
    *first = std::min(Floor(CKLFixed::Div(KLWrapSub(from, lo), step)),
                      KLSatAdd(Floor(CKLFixed::Div(KLWrapSub(from, hi), step)), 1));
    *end = Ceil(CKLFixed::Div(KLWrapSub(to, lo), step));
  } else {
    *first = std::min(Floor(CKLFixed::Div(KLWrapSub(to, hi), step)),
                      KLSatAdd(Floor(CKLFixed::Div(KLWrapSub(to, lo), step)), 1));
    *end = Ceil(CKLFixed::Div(KLWrapSub(from, hi), step));
  }
  return true;
}

}  // namespace

CKLMatrix CPDFTileRange::TileMatrix(int64_t i, int64_t j) const {
  CKLMatrix m = matrix;
  if (rotated) {
    const CKLFixed u = KLWrapMul(i, xStep), t = KLWrapMul(j, yStep);
    m.e = KLWrapAdd(KLWrapAdd(matrix.e, CKLFixed::Mul(u, matrix.a)), CKLFixed::Mul(t, matrix.c));
    m.f = KLWrapAdd(KLWrapAdd(matrix.f, CKLFixed::Mul(u, matrix.b)), CKLFixed::Mul(t, matrix.d));
  } else {
    m.e = KLWrapAdd(matrix.e, KLWrapMul(i, xStep));
    m.f = KLWrapAdd(matrix.f, KLWrapMul(j, yStep));
  }
  return m;
}

bool CPDFPatTiling::TileRange(const CKLRect& area, CPDFTileRange* range) const {
  // A box written with its corners the other way round.
  const CKLRect box{std::min(bbox.x0, bbox.x1), std::min(bbox.y0, bbox.y1),
                    std::max(bbox.x0, bbox.x1), std::max(bbox.y0, bbox.y1)};
  return TileRange(area, box, range);
}

bool CPDFPatTiling::TileRange(const CKLRect& area, const CKLRect& box, CPDFTileRange* range) const {
  if (area.x0 >= area.x1 || area.y0 >= area.y1) return false;
  if (bbox.x0 == CKLRect::kEmptyMin && bbox.x1 == CKLRect::kEmptyMax) return false;
  if (matrix.IsSingular()) return false;
  range->matrix = matrix;
  range->rotated = !matrix.IsAxisAligned();
  bool ok;
  if (range->rotated) {
    // The area in pattern space, against the cell box and the steps.
    CKLMatrix inverse = matrix;
    inverse.Invert();
    CKLRect r = area;
    inverse.TransformRect(r);
    range->xStep = xStep;
    range->yStep = yStep;
    ok = AxisRange(r.x0, r.x1, box.x0, box.x1, xStep, &range->i0, &range->i1) &&
         AxisRange(r.y0, r.y1, box.y0, box.y1, yStep, &range->j0, &range->j1);
  } else {
    // The cell of tile 0 in parent space, against the steps scaled by the Matrix.
    CKLRect cell = box;
    matrix.TransformRect(cell);
    range->xStep = CKLFixed::Mul(xStep, matrix.a);
    range->yStep = CKLFixed::Mul(yStep, matrix.d);
    ok = AxisRange(area.x0, area.x1, cell.x0, cell.x1, range->xStep, &range->i0, &range->i1) &&
         AxisRange(area.y0, area.y1, cell.y0, cell.y1, range->yStep, &range->j0, &range->j1);
  }
  if (!ok || range->Columns() <= 0 || range->Rows() <= 0) return false;
  if (range->Columns() > kl_limits::kMaxTilesPerFill || range->Rows() > kl_limits::kMaxTilesPerFill)
    return false;
  return range->Columns() * range->Rows() <= kl_limits::kMaxTilesPerFill;
}

CKLRect CPDFPatTiling::CellBox(const CKLMatrix& cellToDevice, CKLFixed lineWidth, CKLFixed miterLimit) const {
  const CKLRect box{std::min(bbox.x0, bbox.x1), std::min(bbox.y0, bbox.y1),
                    std::max(bbox.x0, bbox.x1), std::max(bbox.y0, bbox.y1)};
  if (!paintBounded) return box;
  CKLRect painted = KLPaintedBox(paintBounds, lineWidth, miterLimit);
  if (painted.x0 > painted.x1 || painted.y0 > painted.y1) return box;
  // Two device pixels in pattern space: hairlines and anti-aliased edges reach that far.
  const float a = CKLFixed::ToFloat(cellToDevice.a), b = CKLFixed::ToFloat(cellToDevice.b);
  const float c = CKLFixed::ToFloat(cellToDevice.c), d = CKLFixed::ToFloat(cellToDevice.d);
  const float det = std::abs(a * d - b * c);
  if (!(det > 1.0e-9f)) return box;
  const float margin = 2.0f * std::sqrt(a * a + b * b + c * c + d * d) / det;
  if (!(margin < 1.0e9f)) return box;
  const CKLFixed m = CKLFixed::FromFloat(margin);
  painted = CKLRect{KLSatSub(painted.x0, m), KLSatSub(painted.y0, m), KLSatAdd(painted.x1, m), KLSatAdd(painted.y1, m)};
  const CKLRect inside{std::max(box.x0, painted.x0), std::max(box.y0, painted.y0), std::min(box.x1, painted.x1),
                       std::min(box.y1, painted.y1)};
  return inside.x0 < inside.x1 && inside.y0 < inside.y1 ? inside : box;
}
