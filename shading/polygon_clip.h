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

// The most vertices a cut can leave of a polygon of n. Each edge gives at most its inside start
// and a crossing; crossings come in pairs around each inside run, and runs are no more than the
// inside or the outside vertices, so k inside vertices give at most k + 2 min(k, n - k). A convex
// polygon keeps to n + 1; one that crosses itself (a folded quad) reaches 3n / 2.
constexpr int32_t ClipRoom(int32_t n) { return n + n / 2; }

// Keeps the part of `in` (its first n vertices, coordinates within +-2^30) inside the half-plane
// of the axis (0 x, 1 y) on the `low` side of `bound` (its >= side) or the other; the count
// written to `out`, whose size must hold ClipRoom of the size of `in`.
template <class Value, int32_t In, int32_t Out, class Mix>
int32_t ClipHalfPlane(const ClipVertex<Value> (&in)[In], int32_t n, ClipVertex<Value> (&out)[Out], int axis,
                      bool low, int64_t bound, Mix mix) {
  static_assert(Out >= ClipRoom(In), "the output must hold what any polygon of the input leaves");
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
