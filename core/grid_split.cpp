/*
 * Splits each translation with a flooring shift, so -0.25 gives pixel -1 and a step back of -0.75.
 */
#include "core/grid_split.h"

namespace {

constexpr int kDroppedBits = 26 - 14;

CKLFixed RoundDown(int64_t v) { return KLWrapShl(v >> kDroppedBits, kDroppedBits); }

// A fraction of 1 raw unit gives -4096 rounded away, 0 otherwise.
CKLFixed BackToGrid(CKLFixed v, KLGridRounding rounding) {
  const int64_t fraction = v & (CKLFixed::kOne - 1);
  return rounding == KLGridRounding::kAwayFromTranslation
             ? RoundDown(KLWrapNeg(fraction))
             : CKLFixed(KLWrapNeg(RoundDown(fraction)));
}

}  // namespace

CKLGridSplit KLSplitTranslation(const CKLMatrix& m, KLGridRounding rounding) {
  return CKLGridSplit{m.e >> 26, m.f >> 26, BackToGrid(m.e, rounding), BackToGrid(m.f, rounding)};
}
