// Hand-made glyph outlines for the tests of glyph paths and masks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fonts/font_face.h"

namespace kltest {

// An outline of the points, tags and contour ends given, with the bounds a face's outline cache
// gives its outlines.
struct HandOutline {
  std::vector<CKLOutlinePoint> points;
  std::vector<uint8_t> tags;
  std::vector<uint16_t> ends;
  CKLGlyphOutline view() {
    CKLGlyphOutline o{static_cast<uint16_t>(ends.size()), static_cast<uint16_t>(points.size()), points.data(),
                      tags.data(), ends.data(), 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < points.size(); ++i) {
      o.xMin = i == 0 ? points[i].x : std::min(o.xMin, points[i].x);
      o.xMax = i == 0 ? points[i].x : std::max(o.xMax, points[i].x);
      o.yMin = i == 0 ? points[i].y : std::min(o.yMin, points[i].y);
      o.yMax = i == 0 ? points[i].y : std::max(o.yMax, points[i].y);
    }
    return o;
  }
};

}  // namespace kltest
