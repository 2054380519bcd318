// Image records for the target tests, built with their decodings in place so that nothing is
// loaded or decoded again, and matrices written in doubles.
#pragma once

#include <cstdint>

#include "content/image.h"
#include "core/fixed.h"
#include "core/matrix.h"
#include "raster/bitmap.h"

namespace kltest {

// A mask or stencil record holding its decoded coverage, `value` everywhere.
inline CPDFImage* MaskImage(int w, int h, uint8_t value, uint16_t flags = 0) {
  auto* image = new CPDFImage;
  image->width = w;
  image->height = h;
  image->flags = flags;
  image->maskBitmap = new CKLBmp8(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->maskBitmap->Row(y)[x] = value;
  return image;
}

inline CKLMatrix Matrix(double a, double b, double c, double d, double e, double f) {
  auto fx = [](double v) { return static_cast<int64_t>(v * CKLFixed::kOne); };
  return CKLMatrix{fx(a), fx(b), fx(c), fx(d), fx(e), fx(f)};
}

}  // namespace kltest
