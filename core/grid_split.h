// A matrix's translation split at the device's pixel grid. Draws that map device pixels back
// through a matrix map only the fraction through its inverse and reach other pixels in whole
// steps, so that a pixel's source point does not depend on where the device's origin lies.
#pragma once

#include <cstdint>

#include "core/matrix.h"

// Which way the step to the grid is rounded to 2^-14 pixel, the precision the inverse of a
// matrix with a page-sized translation has, so that whole renders keep their pixels: the shadings
// were drawn with the step rounded away from the translation, images with the translation itself
// rounded down.
enum class KLGridRounding { kAwayFromTranslation, kTowardTranslation };

// The whole pixel at or left of and above the translation, and the step from the translation
// back to that pixel's corner, from -1 to 0.
struct CKLGridSplit {
  int64_t pixelX, pixelY;
  CKLFixed backX, backY;
};

CKLGridSplit KLSplitTranslation(const CKLMatrix& m, KLGridRounding rounding);
