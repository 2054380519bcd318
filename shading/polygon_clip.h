// Cuts a convex or concave polygon to an axis-aligned window, interpolating the value each
// vertex carries (a packed colour, a table index) at the cuts. The shading rasterisers work in
// 32-bit subpixels with products of coordinates and values, so what they are fed must stay near
// the destination; the parts cut away lie outside it.
#pragma once

#include <cstdint>

namespace kl_shading {

// A vertex in subpixels (relative to the destination) with its value; `mix(a, b, g)` gives the
// value g / 4096 of the way from b to a.
template <class Value>
struct ClipVertex {
  int64_t x;
  int64_t y;
  Value value;
};

// Keeps the part of `in` (n vertices, coordinates within +-2^30) inside the half-plane of the
// axis (0 x, 1 y) on the `low` side of `bound` (its >= side) or the other; the count written
// to `out`, which needs room for n + 1 vertices.
template <class Value, class Mix>
int32_t ClipHalfPlane(const ClipVertex<Value>* in, int32_t n, ClipVertex<Value>* out, int axis,
                      bool low, int64_t bound, Mix mix) {
  const auto coord = [axis](const ClipVertex<Value>& v) { return axis == 0 ? v.x : v.y; };
  const auto inside = [&](const ClipVertex<Value>& v) {
    return low ? coord(v) >= bound : coord(v) <= bound;
  };
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const ClipVertex<Value>& a = in[i];
    const ClipVertex<Value>& b = in[i + 1 < n ? i + 1 : 0];
    if (inside(a)) out[m++] = a;
    if (inside(a) == inside(b)) continue;
    // The cut lies (b - bound) / (b - a) of the way from b to a.
    const int64_t num = coord(b) - bound, den = coord(b) - coord(a);
    const int64_t g = num * 4096 / den;
    ClipVertex<Value> cut;
    if (axis == 0) {
      cut.x = bound;
      cut.y = b.y + (a.y - b.y) * num / den;
    } else {
      cut.y = bound;
      cut.x = b.x + (a.x - b.x) * num / den;
    }
    cut.value = mix(a.value, b.value, g);
    out[m++] = cut;
  }
  return m;
}

}  // namespace kl_shading
