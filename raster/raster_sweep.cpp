// The coverage sweeps: one walk over each row's sorted cells, from the left, keeping the running
// cover f (the winding times 128). Between cells lies a span of constant coverage, painted by
// one kernel call or one fill; each cell's own pixel takes the coverage of its area. The walk is
// a template over the fill rule and a painter, so no pixel pays for a call through a pointer
// beyond the blend kernels themselves.
#include <algorithm>
#include <cstring>

#include "raster/bitmap.h"
#include "raster/blend_kernels.h"
#include "raster/raster.h"
#include "raster/raster_tables.h"
#include "raster/thread_task.h"

namespace {

// kNonZero and kNonZeroThin differ only in CellCoverage, and both let the winding add up without
// bound. kEvenOdd also needs the folding in AddCover and the parity that goes with it.
enum class Rule { kNonZero, kNonZeroThin, kEvenOdd };

// Under kEvenOdd, f holds only what is left after whole windings are taken out, from -127 to 127,
// and parity says whether an odd number of them was taken out. Under the nonzero rules f is the
// full sum and parity stays false.
struct Walk {
  int64_t f = 0;
  bool parity = false;
};

// Cover of 128 or more saturates to `a`, so overlapping windings never exceed the colour's alpha.
// Below that it scales and rounds down: a = 255 with cover 64 gives 127.
inline int32_t Scale128(int32_t a, int64_t cover) { return cover >= 128 ? a : static_cast<int32_t>((a * cover) >> 7); }

inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

template <Rule kRule>
inline int32_t SpanCoverage(const Walk& w, int32_t a) {
  int64_t cover = Abs(w.f);
  // An odd number of whole windings inverts the remainder. A winding of 160 is folded to f = 32
  // with parity set, and 128 - 32 = 96 is three quarters covered.
  if (kRule == Rule::kEvenOdd && w.parity) cover = 128 - cover;
  return Scale128(a, cover);
}

template <Rule kRule>
inline int32_t CellCoverage(const Walk& w, const CKLRasterCell& cell, int32_t a) {
  // f is the cover left of the cell and f + m the cover right of it. With f = 128, m = 0 and area
  // -8192, the area formula below would give 191 of 255; the thin rule keeps the run's 255.
  if (kRule == Rule::kNonZeroThin) {
    const int64_t f = w.f, m = cell.cover;
    // Where the winding changes sign, or edges cancel inside a covered run, the run's
    // coverage holds instead of a value their areas would reduce.
    if ((f > 0 && f + m < 0) || (f < 0 && f + m > 0) || (m == 0 && Abs(f) > 3)) {
      return Scale128(a, std::min<int64_t>(Abs(f), 128));
    }
  }
  // A full pixel is 128 x 256 = 32768, so the cover coming from the left is scaled by 256 before
  // the cell's own signed area is added. For f = 64, area -4096 and a = 255, v is 12288 and the
  // result 95.
  int64_t v = Abs(int64_t{cell.area} + 256 * w.f);
  if (kRule == Rule::kEvenOdd && w.parity) {
    v = 32768 - v;
    // The area comes on top of a folded f that may already be close to 128, so v can pass 32768
    // and the inverted value must be held at 0.
    if (v < 0) v = 0;
  }
  return v > 32768 ? a : static_cast<int32_t>((a * v) >> 15);
}

template <Rule kRule>
inline void AddCover(Walk& w, int32_t cover) {
  // For the nonzero rules this sum is all there is to do. Only even-odd goes on to fold it.
  w.f += cover;
  if (kRule != Rule::kEvenOdd) return;
  int64_t k = 0;
  // Both branches take out just enough whole windings to bring f back within -127 to 127: -300
  // gives k = 2 and f = -44, 300 gives k = 2 and f = 44, and exactly 128 or -128 gives k = 1 and f
  // = 0.
  if (w.f < -127) {
    k = ((-w.f - 128) >> 7) + 1;
    w.f += 128 * k;
  } else if (w.f >= 128) {
    k = w.f >> 7;
    w.f -= 128 * k;
  }
  // Only an odd number of windings removed changes inside to outside. An even number cancels out.
  if (k & 1) w.parity = !w.parity;
}

// Walks one sorted row. Painter: Span(p0, p1, w, reachesRightEdge), Cell(c, w), End(p).
template <Rule kRule, typename Painter>
void WalkRow(const CKLRasterRow& row, int32_t dx, int32_t width, int32_t a, Painter& paint) {
  // p is the first pixel not painted yet. With a positive dx the walk starts at the raster's own
  // column 0, so the target pixels left of it are untouched unless a cell lies there.
  int64_t p = dx > 0 ? dx : 0;
  Walk w;
  const CKLRasterCell* cell = row.cells;
  for (int32_t i = 0; i < row.count; ++i, ++cell) {
    // Widened before dx is added, since the sum of two 32-bit values may not fit in 32 bits.
    const int64_t c = int64_t{cell->x} + dx;
    if (c < 0) {
      // Nothing is painted for a cell left of the target, but its cover still reaches AddCover
      // below, so the span from column 0 starts with the right winding.
      p = 0;
    } else if (c >= width) {
      // A cell at or beyond `width` proves that the run goes on to the right edge. The cells are
      // sorted, so no later one can matter and the row ends here without End.
      if (p < width) paint.Span(static_cast<int32_t>(p), width, SpanCoverage<kRule>(w, a), true);
      return;
    } else {
      if (c > p) paint.Span(static_cast<int32_t>(p), static_cast<int32_t>(c), SpanCoverage<kRule>(w, a), false);
      paint.Cell(static_cast<int32_t>(c), CellCoverage<kRule>(w, *cell, a));
      p = c + 1;
    }
    // Added only after the cell's pixel is painted: the span before the cell and the cell itself
    // both need the cover from its left, and the new sum holds from column c + 1 on.
    AddCover<kRule>(w, cell->cover);
  }
  // Reached when no cell lies at or beyond `width`, an empty row included. What remains from p on
  // counts as uncovered, whatever w holds.
  paint.End(static_cast<int32_t>(p));
}

// ---- Painters ----

struct MaskPainter {
  uint8_t* row;
  int32_t stride;
  // Spans of coverage 0 are written too, so the mask needs no clearing before the sweep.
  void Span(int32_t p0, int32_t p1, int32_t w, bool) { std::memset(row + p0, w, static_cast<size_t>(p1 - p0)); }
  void Cell(int32_t c, int32_t w) { row[c] = static_cast<uint8_t>(w); }
  // Clears up to the stride rather than the width, so the padding after the last pixel is zeroed
  // with it.
  void End(int32_t p) {
    if (p < stride) std::memset(row + p, 0, static_cast<size_t>(stride - p));
  }
};

// What happens to the separate 8-bit coverage plane beside the target: not touched, merged with
// the new coverage through KLAlphaUnion, or overwritten by it.
enum class Shape { kNone, kUnion, kSet };

// 32-bit fills. kReplace writes spans without compositing.
template <bool kReplace, Shape kShape>
struct Painter32 {
  uint8_t* row;
  uint8_t* shape;
  uint32_t rgb;  // the colour without its alpha
  KLBlendFill32Fn fill;
  KLBlendPixel32Fn pixel;
  bool normal;  // pixel is the Normal kernel, taken inline: edge pixels are many

  void Span(int32_t p0, int32_t p1, int32_t w, bool edge) {
    const int32_t n = p1 - p0;
    const uint32_t colour = rgb | (static_cast<uint32_t>(w) << 24);
    if (kReplace) {
      // A span between cells is dropped at coverage 0 to 2, while one that runs to the right edge
      // is written whatever its coverage. A dropped span leaves both pixels and shape as they
      // were.
      if (!(w > 2 || edge)) return;
      auto* out = reinterpret_cast<uint32_t*>(row) + p0;
      for (int32_t i = 0; i < n; ++i) out[i] = colour;
      if (kShape == Shape::kSet) std::memset(shape + p0, w, static_cast<size_t>(n));
      return;
    }
    // The compositing case drops an edge span only at coverage 0, but any other span already at 2
    // or less.
    if (edge ? w == 0 : w <= 2) return;
    fill(row + 4 * p0, colour, row + 4 * p0, n);
    if (kShape == Shape::kUnion) {
      // Fixes the column w of the table once for the whole span; stepping by 256 then picks the
      // row. A shape value of 3 with w = 10 reads entry 3 * 256 + 10, the same as
      // KLAlphaUnion[3][10] in Cell.
      const uint8_t* u = KLAlphaUnion[0] + w;
      for (int32_t i = 0; i < n; ++i) shape[p0 + i] = u[shape[p0 + i] * 256];
    }
  }
  // Cells composite even when kReplace is set, because an edge pixel is only partly covered; only
  // spans overwrite.
  void Cell(int32_t c, int32_t w) {
    if (kShape == Shape::kUnion) shape[c] = KLAlphaUnion[shape[c]][w];
    // Must come before the return for w == 0, so that an uncovered cell also sets its shape value
    // to 0.
    if (kShape == Shape::kSet) shape[c] = static_cast<uint8_t>(w);
    if (w == 0) return;
    uint8_t* px = row + 4 * c;
    const uint32_t colour = rgb | (static_cast<uint32_t>(w) << 24);
    // A pixel with alpha 0 has nothing to blend with, so it takes the colour and coverage as they
    // are and the kernel call is saved.
    if (px[3] != 0) {
      uint8_t src[4];
      std::memcpy(src, &colour, 4);
      if (normal) {
        KLNormalPixel(px, src, px, KLAlphaUnion, KLAlphaDivide);
      } else {
        pixel(px, src, px);
      }
    } else {
      std::memcpy(px, &colour, 4);
    }
  }
  void End(int32_t) {}
};

// Pixels are byte pairs, gray then alpha. With kDirectOpaque, nearly opaque spans are stored
// without going through the blend kernel.
template <Shape kShape, bool kDirectOpaque>
struct PainterGray {
  uint8_t* row;
  uint8_t* shape;
  uint8_t gray;
  KLBlendFillGrayFn fill;
  KLBlendPixelGrayFn pixel;

  void Span(int32_t p0, int32_t p1, int32_t w, bool edge) {
    const int32_t n = p1 - p0;
    // Coverage 253 to 255 is rounded up to fully opaque here, for the alpha and, when there is
    // one, the shape alike. This applies to spans only; cells keep their exact coverage.
    if (kDirectOpaque && w >= 253) {
      for (int32_t i = 0; i < n; ++i) row[2 * (p0 + i)] = gray, row[2 * (p0 + i) + 1] = 255;
      if (kShape == Shape::kUnion) std::memset(shape + p0, 255, static_cast<size_t>(n));
      return;
    }
    if (edge ? w == 0 : w <= 2) return;
    fill(row + 2 * p0, gray, static_cast<uint8_t>(w), row + 2 * p0, n);
    if (kShape == Shape::kUnion) {
      const uint8_t* u = KLAlphaUnion[0] + w;
      for (int32_t i = 0; i < n; ++i) shape[p0 + i] = u[shape[p0 + i] * 256];
    }
  }
  void Cell(int32_t c, int32_t w) {
    if (kShape == Shape::kUnion) shape[c] = KLAlphaUnion[shape[c]][w];
    if (w == 0) return;
    uint8_t* px = row + 2 * c;
    if (px[1] != 0) {
      // The kernel returns both results in one 16-bit value, gray in the low byte and alpha in the
      // high byte.
      const uint16_t r = pixel(gray, static_cast<uint8_t>(w), px[0], px[1]);
      px[0] = static_cast<uint8_t>(r);
      px[1] = static_cast<uint8_t>(r >> 8);
    } else {
      px[0] = gray;
      px[1] = static_cast<uint8_t>(w);
    }
  }
  void End(int32_t) {}
};

// ---- Rows ----

// The raster rows and target rows a fill at offset (dx, dy) uses; false when none.
struct RowRange {
  int32_t firstRaster;
  int32_t firstTarget;
  int32_t count;
};

// Row y of the raster lands on row y + dy of the target. With 10 raster rows and a target 5 high,
// dy = -3 gives raster rows 3 to 7 on target rows 0 to 4, and dy = 4 gives raster row 0 on target
// row 4. `out` is meaningful only when the result is true.
bool RowsFor(const CKLRaster& r, const CKLBmp& target, int32_t dx, int32_t dy, RowRange& out) {
  if (!target.IsUsable() || r.rowCount <= 0) return false;
  if (int64_t{target.width} - dx < 1) return false;
  int64_t n;
  if (dy >= 0) {
    out.firstRaster = 0;
    out.firstTarget = dy;
    n = std::min<int64_t>(r.rowCount, int64_t{target.height} - dy);
  } else {
    // Negated in 64 bits, as the lowest 32-bit dy has no 32-bit negation, and capped at the row
    // count so that the result fits. If dy moves every row off the top, n below is 0 or less and
    // the fill is refused.
    out.firstRaster = static_cast<int32_t>(std::min<int64_t>(-int64_t{dy}, r.rowCount));
    out.firstTarget = 0;
    n = std::min<int64_t>(int64_t{r.rowCount} + dy, target.height);
  }
  if (n <= 0) return false;
  out.count = static_cast<int32_t>(n);
  return true;
}

// Sorts and walks raster rows [first, first + count); make(i) gives the painter of the i-th.
template <Rule kRule, typename Make>
void SweepRows(CKLRasterRow* rows, int32_t first, int32_t count, int32_t dx, int32_t width, int32_t a, Make make) {
  for (int32_t i = 0; i < count; ++i) {
    CKLRasterRow& row = rows[first + i];
    // WalkRow relies on ascending columns. Sorting works on the raster's own rows, so two sweeps
    // must not handle the same row at the same time.
    row.SortCells();
    auto painter = make(i);
    WalkRow<kRule>(row, dx, width, a, painter);
  }
}

// Picks the rule once per fill, so the test of sweepMode stays out of the loops over rows and
// cells.
template <typename Make>
void SweepNonZero(int32_t sweepMode, CKLRasterRow* rows, int32_t first, int32_t count, int32_t dx, int32_t width,
                  int32_t a, Make make) {
  if (sweepMode == 0) {
    SweepRows<Rule::kNonZeroThin>(rows, first, count, dx, width, a, make);
  } else {
    SweepRows<Rule::kNonZero>(rows, first, count, dx, width, a, make);
  }
}

// ---- Mask ----

// Masks up to this wide (a glyph's) are swept from column sums instead of sorted cells.
constexpr int32_t kColumnSumsWidth = 512;

// WalkRow of a nonzero rule over a row's cells as they were added: the cells of each column
// summed, as sorting merges them, and walked column by column. Under a nonzero rule the order of
// the covers does not matter, so the covers of the cells left of column 0 are summed in one;
// of the cells at or right of `width` only their being there counts. `cover`, `area` and
// `present` hold `width` zeros and are left so.
template <Rule kRule, typename Painter>
void WalkRowByColumns(const CKLRasterRow& row, int32_t width, int32_t a, Painter& paint, int32_t* cover, int32_t* area,
                      uint8_t* present) {
  // The walk adds covers straight to w.f and never calls AddCover, so the parity an even-odd rule
  // needs would not be kept.
  static_assert(kRule != Rule::kEvenOdd);
  Walk w;
  bool right = false;
  // An empty range to start with: if no cell falls within the columns, the loop below does not run
  // and the row is finished by the code after it.
  int32_t lo = width, hi = -1;
  const CKLRasterCell* cell = row.cells;
  for (int32_t i = 0; i < row.count; ++i, ++cell) {
    const int32_t c = cell->x;
    if (c < 0) {
      w.f += cell->cover;
    } else if (c >= width) {
      right = true;
    } else {
      cover[c] += cell->cover;
      area[c] += cell->area;
      // A flag of its own is needed, since cells of opposite winding can sum to 0 in a column that
      // does have cells.
      present[c] = 1;
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
  }
  int32_t p = 0;
  // With a = 255 and width 8, take sums of cover 128, area 16384 in column 2 and -128, -16384 in
  // column 5. Columns 0 and 1 get 0, column 2 gets 127, columns 3 and 4 get 255, column 5 gets
  // 127, and End clears from 6 on.
  for (int32_t c = lo; c <= hi; ++c) {
    if (!present[c]) continue;
    if (c > p) paint.Span(p, c, SpanCoverage<kRule>(w, a), false);
    const CKLRasterCell merged{c, cover[c], area[c], 0};
    paint.Cell(c, CellCoverage<kRule>(w, merged, a));
    p = c + 1;
    w.f += merged.cover;
    // Zeroing each column as it is left costs only the columns used, and gives the next row the
    // clean buffers it expects.
    cover[c] = area[c] = 0;
    present[c] = 0;
  }
  if (right) {
    if (p < width) paint.Span(p, width, SpanCoverage<kRule>(w, a), true);
    return;
  }
  paint.End(p);
}

// Needs a mask no wider than kColumnSumsWidth, which Mask checks, because the buffers are fixed
// arrays on the stack. They are zeroed once, for the mask's width only; after that each row hands
// them on empty.
template <Rule kRule>
void MaskByColumns(CKLRaster& r, CKLBmp8* mask, int32_t n) {
  int32_t cover[kColumnSumsWidth], area[kColumnSumsWidth];
  uint8_t present[kColumnSumsWidth];
  const auto columns = static_cast<size_t>(mask->width);
  std::memset(cover, 0, columns * sizeof cover[0]);
  std::memset(area, 0, columns * sizeof area[0]);
  std::memset(present, 0, columns);
  for (int32_t i = 0; i < n; ++i) {
    MaskPainter painter{mask->Row(i), mask->stride};
    WalkRowByColumns<kRule>(r.rows[i], mask->width, 255, painter, cover, area, present);
  }
}

template <bool kEvenOdd>
void Mask(CKLRaster& r, CKLBmp8* mask) {
  // With no raster rows the mask is left as it was, not cleared.
  if (mask == nullptr || !mask->IsUsable() || r.rowCount <= 0) return;
  const int32_t n = std::min(r.rowCount, mask->height);
  auto make = [mask](int32_t i) { return MaskPainter{mask->Row(i), mask->stride}; };
  if (kEvenOdd) {
    SweepRows<Rule::kEvenOdd>(r.rows, 0, n, 0, mask->width, 255, make);
  } else if (mask->width <= kColumnSumsWidth) {
    if (r.sweepMode == 0) {
      MaskByColumns<Rule::kNonZeroThin>(r, mask, n);
    } else {
      MaskByColumns<Rule::kNonZero>(r, mask, n);
    }
  } else {
    SweepNonZero(r.sweepMode, r.rows, 0, n, 0, mask->width, 255, make);
  }
  // Mask rows below the raster's last row have no coverage, so after a sweep no row holds old
  // contents.
  for (int32_t y = n; y < mask->height; ++y) std::memset(mask->Row(y), 0, static_cast<size_t>(mask->stride));
}

// ---- Gray ----

template <bool kEvenOdd, Shape kShape, bool kDirectOpaque>
void Gray(CKLRaster& r, CKLBmpGray* target, CKLBmp8* shape, int32_t dx, int32_t dy, uint32_t colour,
          const CKLBlendState* blend) {
  if (target == nullptr || blend == nullptr || blend->fillGray == nullptr || blend->pixelGray == nullptr) return;
  // The shape is addressed with the target's rows and columns, so it must be at least as large in
  // both directions.
  if (kShape != Shape::kNone && (shape == nullptr || !shape->IsUsable() || shape->width < target->width ||
                                 shape->height < target->height)) {
    return;
  }
  RowRange rr;
  if (!RowsFor(r, *target, dx, dy, rr)) return;
  // The colour carries gray in bits 8 to 15 and alpha in the low byte: 0x80FF is gray 128 at full
  // alpha.
  const uint8_t gray = static_cast<uint8_t>(colour >> 8);
  const int32_t a = static_cast<int32_t>(colour & 0xFF);
  auto make = [&](int32_t i) {
    uint8_t* shapeRow = kShape != Shape::kNone ? shape->Row(rr.firstTarget + i) : nullptr;
    return PainterGray<kShape, kDirectOpaque>{target->Row(rr.firstTarget + i), shapeRow, gray, blend->fillGray,
                                              blend->pixelGray};
  };
  if (kEvenOdd) {
    SweepRows<Rule::kEvenOdd>(r.rows, rr.firstRaster, rr.count, dx, target->width, a, make);
  } else {
    SweepNonZero(r.sweepMode, r.rows, rr.firstRaster, rr.count, dx, target->width, a, make);
  }
}

// ---- 32-bit ----

template <bool kEvenOdd, bool kReplace, Shape kShape, bool kThin>
void Sweep32(CKLRasterRow* rows, const CKLRasterFillCtx& ctx, int32_t firstRaster, int32_t firstTarget,
             int32_t count) {
  CKLBmp32* target = ctx.target;
  const uint32_t rgb = ctx.colour & 0xFFFFFF;
  const int32_t a = static_cast<int32_t>(ctx.colour >> 24);
  // Compared once per fill; the painter then tests a flag instead of calling through the pointer
  // for each edge pixel.
  const bool normal = ctx.blend->pixel32 == KLBlendPixel32[kKLBlendNormal];
  auto make = [&](int32_t i) {
    uint8_t* shapeRow = kShape != Shape::kNone ? ctx.shape->Row(firstTarget + i) : nullptr;
    return Painter32<kReplace, kShape>{target->Row(firstTarget + i), shapeRow, rgb, ctx.blend->fill32,
                                       ctx.blend->pixel32, normal};
  };
  constexpr Rule kRule = kEvenOdd ? Rule::kEvenOdd : kThin ? Rule::kNonZeroThin : Rule::kNonZero;
  SweepRows<kRule>(rows, firstRaster, count, ctx.dx, target->width, a, make);
}

// Checks the pointers and the shape's size only. Whether the target itself can be used is left to
// RowsFor, which callers run next.
bool Usable(const CKLRasterFillCtx* ctx, bool needShape) {
  if (ctx == nullptr || ctx->target == nullptr || ctx->blend == nullptr) return false;
  if (ctx->blend->fill32 == nullptr || ctx->blend->pixel32 == nullptr) return false;
  return !needShape || (ctx->shape != nullptr && ctx->shape->IsUsable() &&
                        ctx->shape->width >= ctx->target->width && ctx->shape->height >= ctx->target->height);
}

template <bool kEvenOdd, bool kReplace, Shape kShape>
void Fill32Single(CKLRaster& r, const CKLRasterFillCtx* ctx, bool thinAllowed) {
  if (!Usable(ctx, kShape != Shape::kNone)) return;
  RowRange rr;
  if (!RowsFor(r, *ctx->target, ctx->dx, ctx->dy, rr)) return;
  // The replacing fills pass thinAllowed as false and so use the plain nonzero rule whatever
  // sweepMode says.
  if (!kEvenOdd && thinAllowed && r.sweepMode == 0) {
    Sweep32<kEvenOdd, kReplace, kShape, true>(r.rows, *ctx, rr.firstRaster, rr.firstTarget, rr.count);
  } else {
    Sweep32<kEvenOdd, kReplace, kShape, false>(r.rows, *ctx, rr.firstRaster, rr.firstTarget, rr.count);
  }
}

// Extra band workers for `rows` rows of a fill `width` pixels wide.
int32_t BandWorkers(int32_t rows, int32_t width) {
  // The result is at most 3, which the arrays in FillBanded are sized for. 1000 rows of 1000
  // pixels make 1,000,000, so 2 extra workers and three bands; with 40 rows or fewer the fill is
  // never split.
  if (rows < 41 || g_KLWorkerCount < 3) return 0;
  const int64_t area = int64_t{rows} * width;
  return area < 490001 ? 0 : area < 980001 ? 1 : area < 1470001 ? 2 : 3;
}

void FillBanded(CKLRaster& r, const CKLRasterFillCtx* ctx, void (*bandFn)(void*)) {
  if (!Usable(ctx, false)) return;
  RowRange rr;
  if (!RowsFor(r, *ctx->target, ctx->dx, ctx->dy, rr)) return;
  const int32_t workers = BandWorkers(rr.count, ctx->width);
  // The last band takes the remainder: 1000 rows in three bands are split into 333, 333 and 334.
  const int32_t perBand = rr.count / (workers + 1);
  CKLRasterBand bands[4];
  CKLThreadTask tasks[3];
  for (int32_t k = 0; k <= workers; ++k) {
    const int32_t first = k * perBand;
    const int32_t end = k == workers ? rr.count : first + perBand;
    // Bands cover separate raster rows and separate target rows, so the threads can sort and paint
    // without locks. The context is shared and only read.
    bands[k] = CKLRasterBand{ctx,
                             ctx->target->Row(rr.firstTarget + first),
                             ctx->target->stride,
                             ctx->target->width,
                             rr.firstRaster + first,
                             rr.firstRaster + end,
                             r.sweepMode,
                             r.rows};
  }
  for (int32_t k = 0; k < workers; ++k) {
    tasks[k].function = bandFn;
    tasks[k].argument = &bands[k];
    // A band whose thread cannot start is painted here instead.
    if (!tasks[k].Start()) bandFn(&bands[k]);
  }
  // The calling thread paints the last band itself, which for a small fill is the only one.
  bandFn(&bands[workers]);
  // The tasks point into `bands` on this stack and paint into the caller's bitmap, so none may
  // still be running when this returns.
  for (int32_t k = 0; k < workers; ++k) tasks[k].Join();
}

// `arg` must point to a CKLRasterBand. Everything the sweep needs comes from it and its context,
// since a thread entry has no raster object.
template <bool kEvenOdd>
void Band32(void* arg) {
  const auto* band = static_cast<const CKLRasterBand*>(arg);
  const CKLRasterFillCtx& ctx = *band->ctx;
  const int32_t count = band->endRow - band->firstRow;
  if (count <= 0) return;
  // Turns the band's row pointer back into a row index, which Sweep32 expects: 1,332,000 bytes
  // past the first pixel at a stride of 4000 is row 333.
  const int32_t firstTarget = static_cast<int32_t>((band->targetRow - ctx.target->pixels) / ctx.target->stride);
  if (!kEvenOdd && band->sweepMode == 0) {
    Sweep32<false, false, Shape::kNone, true>(band->rows, ctx, band->firstRow, firstTarget, count);
  } else {
    Sweep32<kEvenOdd, false, Shape::kNone, false>(band->rows, ctx, band->firstRow, firstTarget, count);
  }
}

}  // namespace

void CKLRaster::SweepMask(CKLBmp8* mask) { Mask<false>(*this, mask); }

// Sweeps a raster whose coverage was summed directly into a grid, one cover and one area per
// column and row, so there are no cells to sort. It uses the plain nonzero rule and consumes the
// grid: all sums are back at 0 afterwards.
void CKLRaster::SweepGridMask(CKLBmp8* mask) {
  const int32_t width = grid_.columns;
  if (width <= 0 || !mask || !mask->IsUsable()) return;
  const int32_t n = std::min(rowCount, mask->height);
  const int32_t w = std::min(width, mask->width);
  // Runs over all raster rows, not only those the mask has, because the sums of the rest must be
  // emptied too.
  for (int32_t r = 0; r < rowCount; ++r) {
    int32_t* cover = grid_.cover + static_cast<int64_t>(r) * width;
    int32_t* area = grid_.area + static_cast<int64_t>(r) * width;
    Grid::RowState& state = grid_.rowState[r];
    // Sums lie in the columns up to the last cell only; each is emptied as it is read.
    int32_t emptied = 0;
    if (r < n) {
      // Each pixel as a cell of its sums: where none lies, that is the coverage of the span
      // around it. Past the last cell the row is clear, unless cells lie right of it.
      uint8_t* out = mask->Row(r);
      const int32_t end = state.right ? w : std::min(state.last + 1, w);
      Walk walk;
      // The cover of everything left of column 0, which the first pixel must start from.
      walk.f = state.left;
      for (int32_t c = 0; c < end; ++c) {
        const int32_t cellCover = cover[c];
        out[c] = static_cast<uint8_t>(CellCoverage<Rule::kNonZero>(walk, CKLRasterCell{c, cellCover, area[c], 0}, 255));
        walk.f += cellCover;
        cover[c] = area[c] = 0;
      }
      emptied = end;
      std::memset(out + end, 0, static_cast<size_t>(mask->stride - end));
    }
    // Clears what the pixel loop did not reach: columns beyond a narrower mask, or the whole used
    // part of a row below the mask. With the last sum in column 9 and a mask 6 wide, columns 6 to
    // 9 are zeroed here.
    if (state.last >= emptied) {
      std::memset(cover + emptied, 0, static_cast<size_t>(state.last + 1 - emptied) * sizeof(int32_t));
      std::memset(area + emptied, 0, static_cast<size_t>(state.last + 1 - emptied) * sizeof(int32_t));
    }
    state = Grid::RowState{};
  }
  // Marks the grid as used up; another call before it is set again returns at the width test.
  grid_.columns = 0;
  for (int32_t y = n; y < mask->height; ++y) std::memset(mask->Row(y), 0, static_cast<size_t>(mask->stride));
}
void CKLRaster::SweepMaskEvenOdd(CKLBmp8* mask) { Mask<true>(*this, mask); }

void CKLRaster::FillGray(CKLBmpGray* target, int32_t dx, int32_t dy, uint32_t colour, const CKLBlendState* blend) {
  Gray<false, Shape::kNone, false>(*this, target, nullptr, dx, dy, colour, blend);
}
void CKLRaster::FillGrayEvenOdd(CKLBmpGray* target, int32_t dx, int32_t dy, uint32_t colour,
                                const CKLBlendState* blend) {
  Gray<true, Shape::kNone, false>(*this, target, nullptr, dx, dy, colour, blend);
}
void CKLRaster::FillGrayShape(CKLBmpGray* target, CKLBmp8* shape, int32_t dx, int32_t dy, uint32_t colour,
                              const CKLBlendState* blend) {
  Gray<false, Shape::kUnion, false>(*this, target, shape, dx, dy, colour, blend);
}
void CKLRaster::FillGrayShapeEvenOdd(CKLBmpGray* target, CKLBmp8* shape, int32_t dx, int32_t dy, uint32_t colour,
                                     const CKLBlendState* blend) {
  // The only gray fill here that stores nearly opaque spans directly instead of blending them.
  Gray<true, Shape::kUnion, true>(*this, target, shape, dx, dy, colour, blend);
}

void CKLRaster::Fill32Band(void* band) { Band32<false>(band); }
void CKLRaster::Fill32EvenOddBand(void* band) { Band32<true>(band); }
// Sorts the rows in place on several threads when the fill is large, so the raster must not be
// changed or swept elsewhere until this returns.
void CKLRaster::Fill32MT(const CKLRasterFillCtx* ctx) { FillBanded(*this, ctx, Fill32Band); }
void CKLRaster::Fill32EvenOddMT(const CKLRasterFillCtx* ctx) { FillBanded(*this, ctx, Fill32EvenOddBand); }

void CKLRaster::Fill32Replace(const CKLRasterFillCtx* ctx) { Fill32Single<false, true, Shape::kNone>(*this, ctx, false); }
void CKLRaster::Fill32EvenOddReplace(const CKLRasterFillCtx* ctx) {
  Fill32Single<true, true, Shape::kNone>(*this, ctx, false);
}
// Adds the painted coverage to the group's shape and, unlike the replacing fills, follows
// sweepMode.
void CKLRaster::FillGroup(const CKLRasterFillCtx* ctx) { Fill32Single<false, false, Shape::kUnion>(*this, ctx, true); }
void CKLRaster::FillGroupEvenOdd(const CKLRasterFillCtx* ctx) {
  Fill32Single<true, false, Shape::kUnion>(*this, ctx, false);
}
// Spans overwrite both the pixels and the shape, so what the group held under them is lost rather
// than merged.
void CKLRaster::FillGroupReplace(const CKLRasterFillCtx* ctx) {
  Fill32Single<false, true, Shape::kSet>(*this, ctx, false);
}
void CKLRaster::FillGroupEvenOddReplace(const CKLRasterFillCtx* ctx) {
  Fill32Single<true, true, Shape::kSet>(*this, ctx, false);
}
