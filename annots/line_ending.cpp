#include "annots/line_ending.h"

#include <cstring>

#include "core/matrix.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

const char* const KLLineEndingNames[kLineEndingCount] = {
    "None", "OpenArrow", "ClosedArrow", "Square", "Circle", "Butt", "Diamond", "ROpenArrow", "RClosedArrow", "Slash",
};

namespace {

using F = CKLFixed;

// Offsets added to the line's angle, in single precision. The table lookup truncates the angle,
// so 30 degrees lands on 29.88: the arrows' exact shape depends on these very values.
constexpr float kDeg30 = 0.5235988f;
constexpr float kDeg60 = 1.0471976f;
constexpr float kDeg90 = 1.5707964f;
constexpr float kDegMinus120 = -2.0943952f;

// w times a small whole factor, saturating.
CKLFixed Times(CKLFixed w, int64_t factor) {
  int64_t r = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(w), factor, &r)) return w < 0 ? INT64_MIN : INT64_MAX;
  return r;
}

// The raw value times `factor` in single precision, truncated toward zero; products beyond the
// 64-bit range saturate instead of converting to nothing defined.
CKLFixed ScaleRaw(CKLFixed v, float factor) {
  constexpr float kTwoTo63 = 9223372036854775808.0f;
  const float p = static_cast<float>(static_cast<int64_t>(v)) * factor;
  if (p >= kTwoTo63) return INT64_MAX;
  if (p < -kTwoTo63) return INT64_MIN;
  return static_cast<int64_t>(p);
}

// `from` moved by `length` in the direction of the table angle `phi`.
CKLPoint At(const CKLPoint& from, CKLFixed length, float phi) {
  return {KLSatAdd(from.x, F::Mul(length, KLCos(phi))), KLSatAdd(from.y, F::Mul(length, KLSin(phi)))};
}

// Two arms of length `arm` from `tip`, at about 30 degrees either side of `theta`.
void AddArrow(CKLPath* path, const CKLPoint& tip, CKLFixed arm, float theta, bool closed) {
  const CKLPoint left = At(tip, arm, theta + kDeg30);
  const CKLPoint right = At(tip, arm, theta - kDeg30);
  path->MoveTo(left.x, left.y);
  path->LineTo(tip.x, tip.y);
  path->LineTo(right.x, right.y);
  if (closed) path->ClosePath();
}

void AddSquare(CKLPath* path, const CKLPoint& c, CKLFixed half) {
  const CKLFixed x0 = KLSatSub(c.x, half), x1 = KLSatAdd(c.x, half);
  const CKLFixed y0 = KLSatSub(c.y, half), y1 = KLSatAdd(c.y, half);
  path->MoveTo(x0, y0);
  path->LineTo(x1, y0);
  path->LineTo(x1, y1);
  path->LineTo(x0, y1);
  path->ClosePath();
}

void AddDiamond(CKLPath* path, const CKLPoint& c, CKLFixed half) {
  path->MoveTo(KLSatSub(c.x, half), c.y);
  path->LineTo(c.x, KLSatSub(c.y, half));
  path->LineTo(KLSatAdd(c.x, half), c.y);
  path->LineTo(c.x, KLSatAdd(c.y, half));
  path->ClosePath();
}

void AddSegment(CKLPath* path, const CKLPoint& a, const CKLPoint& b) {
  path->MoveTo(a.x, a.y);
  path->LineTo(b.x, b.y);
}

}  // namespace

int32_t KLLineEndingFromName(const char* name) {
  if (name == nullptr) return kLineEndingNone;
  for (int32_t i = 0; i < kLineEndingCount; ++i) {
    if (std::strcmp(name, KLLineEndingNames[i]) == 0) return i;
  }
  return kLineEndingNone;
}

namespace {

// The code of an LE item: a name, or a string compared as one.
int32_t EndingCode(CPDFParser* store, const CPDFObj* value) {
  CPDFObj item;
  CPDFParser::CopyResolved(store, item, value);
  if (item.tag == PDFOBJ_NAME) return KLLineEndingFromName(item.name);
  if (item.tag != PDFOBJ_STRING || !item.str.data) return kLineEndingNone;
  // A string longer than any name matches none.
  char name[16] = {};
  std::memcpy(name, item.str.data, item.str.length < 15 ? item.str.length : 15);
  return KLLineEndingFromName(name);
}

}  // namespace

bool KLReadLineEndings(CPDFParser* store, const CPDFObj* le, int32_t* start, int32_t* end) {
  if (!le || le->tag != PDFOBJ_ARRAY || le->array->count != 2) return false;
  *start = EndingCode(store, le->array->At(0));
  *end = EndingCode(store, le->array->At(1));
  return true;
}

void BuildLineEnding(CKLPath* stroke, CKLPath* fill, CKLPoint* end, const CKLPoint* other, int32_t code,
                     const CKLFixed* width) {
  if (code <= kLineEndingNone || code >= kLineEndingCount) return;
  const CKLFixed w = *width;
  const CKLPoint p0 = *end;
  // Straight up when the two points coincide.
  const float theta = KLAtan2(KLSatSub(other->y, p0.y), KLSatSub(other->x, p0.x));
  const CKLPoint centre = At(p0, w, theta);
  const CKLFixed outer = Times(w, 3);
  const CKLFixed inner = Times(w, 5) >> 1;
  // The interior of an arrow sits one width further in, with arms shortened by 2 w cos 30.
  const CKLFixed innerArm = KLSatSub(Times(w, 9), ScaleRaw(w, 1.732f));
  switch (code) {
    case kLineEndingOpenArrow:
    case kLineEndingClosedArrow: {
      const bool closed = code == kLineEndingClosedArrow;
      AddArrow(stroke, At(p0, Times(w, 2), theta), Times(w, 9), theta, closed);
      if (closed) AddArrow(fill, At(p0, outer, theta), innerArm, theta, true);
      *end = centre;
      break;
    }
    case kLineEndingROpenArrow:
    case kLineEndingRClosedArrow: {
      const bool closed = code == kLineEndingRClosedArrow;
      AddArrow(stroke, centre, Times(w, 9), theta, closed);
      if (closed) AddArrow(fill, At(p0, Times(w, 2), theta), innerArm, theta, true);
      break;
    }
    case kLineEndingSquare:
      AddSquare(stroke, centre, outer);
      AddSquare(fill, centre, inner);
      *end = centre;
      break;
    case kLineEndingCircle:
      stroke->AddCircle(centre.x, centre.y, outer, false);
      fill->AddCircle(centre.x, centre.y, inner, false);
      *end = centre;
      break;
    case kLineEndingDiamond:
      AddDiamond(stroke, centre, outer);
      AddDiamond(fill, centre, inner);
      *end = centre;
      break;
    case kLineEndingButt:
      AddSegment(stroke, At(p0, outer, theta + kDeg90), At(p0, outer, theta - kDeg90));
      break;
    case kLineEndingSlash:
      AddSegment(stroke, At(p0, Times(w, 9), theta + kDeg60), At(p0, Times(w, 9), theta + kDegMinus120));
      break;
  }
}
