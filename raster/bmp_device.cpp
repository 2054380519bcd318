/*
 * Paints masks, bitmaps, rectangles, paths and scaled images onto a 32-bit surface, and composites
 * what changed onto an output bitmap. An operation clips its target to a box on the surface,
 * paints it with the device's blend kernels, the rasterizer or an image scaler, and then grows the
 * dirty rectangle. Page devices flush that rectangle to the output when enough time has passed;
 * group devices flush nowhere and keep a shape bitmap of accumulated alpha beside the surface.
 * InitSurface has to run before the operation pointers are set, because it resets some of them.
 * Mask and blit rows are split into bands that share one job structure and write separate rows.
 */
#include "raster/bmp_device.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "platform/clock.h"
#include "raster/blend_kernels.h"
#include "raster/raster_tables.h"
#include "raster/thread_task.h"

namespace {

// Runs of eight B, G, R, A pixels from `p`, tested two pixels to a word: none has any alpha, and
// all are opaque.
uint64_t LoadPixelPair(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Alpha is byte 3 of a pixel, so on a little-endian load it sits in bits 24..31 and 56..63 of a
// two-pixel word.
constexpr uint64_t kPairAlphas = 0xFF000000FF000000ull;
bool ClearRun8(const uint8_t* p) {
  // OR keeps an alpha bit set in any of the eight pixels, so one pixel of alpha 1 is enough to
  // fail the test.
  const uint64_t any = LoadPixelPair(p) | LoadPixelPair(p + 8) | LoadPixelPair(p + 16) | LoadPixelPair(p + 24);
  return (any & kPairAlphas) == 0;
}
bool OpaqueRun8(const uint8_t* p) {
  // AND keeps a bit only where all eight pixels have it, so a single alpha of 254 clears bit 0 of
  // its byte and fails the test.
  const uint64_t all = LoadPixelPair(p) & LoadPixelPair(p + 8) & LoadPixelPair(p + 16) & LoadPixelPair(p + 24);
  return (all & kPairAlphas) == kPairAlphas;
}

// A pixel box [x0, x1) x [y0, y1) on the surface.
struct Box {
  // The ends are exclusive, so equal or reversed edges make an empty box; Width and Height are
  // meaningful only after Empty has been ruled out.
  int32_t x0, y0, x1, y1;
  int32_t Width() const { return x1 - x0; }
  int32_t Height() const { return y1 - y0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

constexpr int64_t kFixedOne = CKLFixed::kOne;

// Whole pixels below (floor) and above (ceiling) a device coordinate, held in int32 range.
int64_t FloorPixel(CKLFixed v) { return static_cast<int64_t>(v) >> 26; }
int64_t CeilPixel(CKLFixed v) {
  const int64_t raw = v;
  // Adding kFixedOne - 1 would overflow for coordinates this close to INT64_MAX. Otherwise the sum
  // rounds up: a raw value of 2^26 + 1, just over one pixel, gives 2.
  if (raw > INT64_MAX - (kFixedOne - 1)) return INT64_MAX >> 26;
  return (raw + (kFixedOne - 1)) >> 26;
}

// Clamps in 64 bits before narrowing, so a far-off coordinate lands on the nearer limit instead of
// wrapping. Needs lo <= hi.
int32_t ClampTo(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi)); }

// The surface box a source of sw x sh pixels placed at (x, y) covers, and where in the source
// the box starts.
Box PlacedBox(const CKLBmpDevice& d, int32_t x, int32_t y, int32_t sw, int32_t sh, int32_t& sx, int32_t& sy) {
  // With x = -3, sw = 10 and a surface 100 wide the box is [0, 7) and sx is 3, so source column 3
  // lands on surface column 0. The end is summed in 64 bits because x + sw can exceed int32.
  Box b{ClampTo(x, 0, d.surface.width), ClampTo(y, 0, d.surface.height),
        ClampTo(int64_t{x} + sw, 0, d.surface.width), ClampTo(int64_t{y} + sh, 0, d.surface.height)};
  // Widened before negation, since -INT32_MIN does not fit in int32. A source wholly left of the
  // surface gets sx = sw, but its box is empty then and callers stop before using it.
  sx = x < 0 ? static_cast<int32_t>(std::min<int64_t>(-int64_t{x}, sw)) : 0;
  sy = y < 0 ? static_cast<int32_t>(std::min<int64_t>(-int64_t{y}, sh)) : 0;
  return b;
}

// The surface box of a device-space rectangle rounded outwards; negative starts count as 0.
Box RectBox(const CKLBmpDevice& d, const CKLRect& r) {
  // Edges at 1.25 and 3.5 pixels give [1, 4). The edges are not sorted here, so a mirrored
  // rectangle comes out empty; image drawing sorts its rectangle first for that reason.
  return Box{ClampTo(FloorPixel(r.x0), 0, d.surface.width), ClampTo(FloorPixel(r.y0), 0, d.surface.height),
             ClampTo(CeilPixel(r.x1), 0, d.surface.width), ClampTo(CeilPixel(r.y1), 0, d.surface.height)};
}

// Copying through memcpy avoids any alignment or aliasing demand on the byte pointer.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool Replacing(const CKLBmpDevice& d) { return (d.flags & CKLBmpDevice::kReplace) != 0; }

// While a stroke is painted (and the device is not replacing), masks and blits take Darken, so
// that overlapping parts of one stroke do not darken each other twice; the found index comes
// back afterwards with all its kernels.
class StrokeDarken {
 public:
  explicit StrokeDarken(CKLBmpDevice* d) : d_(d), saved_(d->blend.mode) {
    // Active only when the stroking bit is set and the replace bit is not; testing both bits in
    // one comparison covers the two conditions.
    active_ = (d->flags & (CKLBmpDevice::kStroking | CKLBmpDevice::kReplace)) == CKLBmpDevice::kStroking;
    // Band functions read their kernel from d->blend, so this object must exist before the bands
    // start and outlive them.
    if (active_) KLSelectBlend(&d->blend, kKLBlendDarken);
  }
  ~StrokeDarken() {
    if (active_) KLSelectBlend(&d_->blend, saved_);
  }
  // A copy would restore the blend index a second time, possibly after someone else has changed
  // it.
  StrokeDarken(const StrokeDarken&) = delete;
  StrokeDarken& operator=(const StrokeDarken&) = delete;

 private:
  CKLBmpDevice* d_;
  int32_t saved_;
  bool active_;
};

void Finish(CKLBmpDevice* d, const Box& b) {
  // The dirty rectangle must grow first: a flush that is due sends out and then empties it, and
  // the pixels just painted have to be included.
  d->GrowDirty(b.x0, b.y0, b.x1, b.y1);
  d->FlushIfDue();
}

// ---- FillMask ----

struct MaskJob {
  // Lives on the stack of FillMaskImpl and is only read by the bands. sx and sy are the mask
  // column and row that fall on the box's top left corner.
  CKLBmpDevice* d;
  const CKLBmp8* mask;
  Box box;
  int32_t sx, sy;
  uint32_t colour;
};

// One mask byte of a knockout group: the colour at alpha ((m + 1) * ac) >> 8 replaces the
// surface pixel px, and the alpha its shape byte s.
template <bool kGroup>
inline void ReplaceMaskPixel(uint8_t* px, uint8_t* s, uint32_t m, uint32_t rgb, int32_t ac) {
  // Mask bytes 0 and 1 leave both surface and shape as they were, so a knockout does not erase
  // what lies outside the mask.
  if (m <= 1) return;
  // With m = 128 and ac = 200 this is 129 * 200 >> 8 = 100. The + 1 makes a full mask byte of 255
  // give exactly ac.
  const int32_t a = (ac * static_cast<int32_t>(m + 1)) >> 8;
  // Alpha is straight, so the colour bytes go in unscaled and only the alpha carries the coverage.
  Store32(px, rgb | static_cast<uint32_t>(a) << 24);
  if (kGroup) *s = static_cast<uint8_t>(a);
}

template <bool kGroup, bool kReplace>
void FillMaskRows(void* context, int32_t first, int32_t count) {
  // first and count are rows relative to the box, not surface rows. Bands have disjoint rows and
  // need no locking.
  const auto* job = static_cast<const MaskJob*>(context);
  CKLBmpDevice* d = job->d;
  const uint32_t rgb = job->colour & 0xFFFFFF;
  const int32_t ac = static_cast<int32_t>(job->colour >> 24);
  const KLBlendMask32Fn blendRow = d->blend.mask32;
  const int32_t n = job->box.Width();
  for (int32_t row = first; row < first + count; ++row) {
    const int32_t y = job->box.y0 + row;
    const uint8_t* m = job->mask->Row(job->sy + row) + job->sx;
    uint8_t* px = d->surface.Row(y) + 4 * job->box.x0;
    uint8_t* s = kGroup ? d->shape.Row(y) + job->box.x0 : nullptr;
    // The replace variant never calls the blend kernel, so the device's blend index has no effect
    // on it.
    if (kReplace) {
      for (int32_t i = 0; i < n; ++i) ReplaceMaskPixel<kGroup>(px + 4 * i, kGroup ? s + i : nullptr, m[i], rgb, ac);
      continue;
    }
    blendRow(px, m, job->colour, n);
    if (kGroup) {
      // Uses the same scaled alpha as the mask kernel, so shape and surface agree on the coverage.
      // For m = 0 the product is at most 255 and shifts down to 0.
      for (int32_t i = 0; i < n; ++i) s[i] = KLAlphaUnion[s[i]][((m[i] + 1) * ac) >> 8];
    }
  }
}

template <bool kGroup>
void FillMaskImpl(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour) {
  if (!d->IsDrawable() || mask == nullptr || !mask->IsUsable() || colour == nullptr) return;
  // A colour alpha of 0 or 1 paints nothing and leaves the dirty rectangle alone.
  if ((*colour >> 24) <= 1) return;
  MaskJob job{d, mask, {}, 0, 0, *colour};
  job.box = PlacedBox(*d, x, y, mask->width, mask->height, job.sx, job.sy);
  if (job.box.Empty()) return;
  {
    // The inner block ends before Finish, so the found blend index is back in place by the time a
    // flush can run.
    StrokeDarken darken(d);
    const KLBandFn rows = Replacing(*d) ? FillMaskRows<kGroup, true> : FillMaskRows<kGroup, false>;
    // KLRunBands splits the box's height into row ranges; the worker count is derived from the
    // box's size.
    KLRunBands(job.box.Height(), BitmapWorkerCount(job.box.Width(), job.box.Height()), rows, &job);
  }
  Finish(d, job.box);
}

// ---- Blit ----

struct BlitJob {
  CKLBmpDevice* d;
  const CKLBmp32* source;
  Box box;
  int32_t sx, sy;
};

template <bool kGroup, bool kReplace>
void BlitRows(void* context, int32_t first, int32_t count) {
  const auto* job = static_cast<const BlitJob*>(context);
  CKLBmpDevice* d = job->d;
  // Read once per band, after StrokeDarken may have switched the kernels in BlitImpl.
  const KLBlendRow32Fn rowKernel = d->blend.row32;
  const int32_t n = job->box.Width();
  for (int32_t row = first; row < first + count; ++row) {
    const int32_t y = job->box.y0 + row;
    const uint8_t* src = job->source->Row(job->sy + row) + 4 * job->sx;
    uint8_t* dst = d->surface.Row(y) + 4 * job->box.x0;
    if (!kGroup) {
      if (kReplace) {
        // A replacing blit outside a group copies whole rows, clear source pixels included, so
        // those erase what was on the surface.
        std::memcpy(dst, src, static_cast<size_t>(n) * 4);
      } else {
        rowKernel(dst, src, dst, n);
      }
      continue;
    }
    uint8_t* s = d->shape.Row(y) + job->box.x0;
    // Source and destination rows are handed over separately, and the destination doubles as the
    // out row, which the row kernels allow.
    if (!kReplace) rowKernel(dst, src, dst, n);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t as = src[4 * i + 3];
      // Source alphas of 0 and 1 add nothing to the shape, and in a knockout group they leave the
      // surface pixel standing too.
      if (as <= 1) continue;
      if (kReplace) Store32(dst + 4 * i, Load32(src + 4 * i));
      s[i] = KLAlphaUnion[s[i]][as];
    }
  }
}

template <bool kGroup>
void BlitImpl(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source) {
  if (!d->IsDrawable() || source == nullptr || !source->IsUsable()) return;
  BlitJob job{d, source, {}, 0, 0};
  job.box = PlacedBox(*d, x, y, source->width, source->height, job.sx, job.sy);
  // An empty box returns before any blend switch, and nothing is marked dirty.
  if (job.box.Empty()) return;
  {
    StrokeDarken darken(d);
    const KLBandFn rows = Replacing(*d) ? BlitRows<kGroup, true> : BlitRows<kGroup, false>;
    KLRunBands(job.box.Height(), BitmapWorkerCount(job.box.Width(), job.box.Height()), rows, &job);
  }
  Finish(d, job.box);
}

// ---- FillRect ----

template <bool kGroup>
void FillRectImpl(CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour) {
  if (!d->IsDrawable() || rect == nullptr || colour == nullptr) return;
  const Box b = RectBox(*d, *rect);
  if (b.Empty()) return;
  // The dirty rectangle grows even when the colour turns out too faint to draw.
  d->GrowDirty(b.x0, b.y0, b.x1, b.y1);
  const uint32_t c = *colour;
  const uint8_t ac = static_cast<uint8_t>(c >> 24);
  const int32_t n = b.Width();
  // Replacing writes the colour at whatever alpha it has, even 0, and a group's shape takes that
  // alpha outright instead of joining it.
  if (Replacing(*d)) {
    for (int32_t y = b.y0; y < b.y1; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(d->surface.Row(y)) + b.x0;
      KLMemSet32(row, c, n);
      if (kGroup) std::memset(d->shape.Row(y) + b.x0, ac, static_cast<size_t>(n));
    }
  } else if (ac > 2) {
    const KLBlendFill32Fn fill = d->blend.fill32;
    // Points into the 256 x 256 table at column ac, so stepping by 256 walks down the rows: s = 3
    // and ac = 128 read entry 3 * 256 + 128 = 896.
    const uint8_t* unionWith = KLAlphaUnion[0] + ac;  // unionWith[s * 256] = U[s][ac]
    for (int32_t y = b.y0; y < b.y1; ++y) {
      uint8_t* row = d->surface.Row(y) + 4 * b.x0;
      // The surface row is both destination and out, and the kernel blends it in place.
      fill(row, c, row, n);
      if (!kGroup) continue;
      uint8_t* s = d->shape.Row(y) + b.x0;
      for (int32_t i = 0; i < n; ++i) s[i] = unionWith[s[i] * 256];
    }
  }
  // Finish is not used here because the dirty rectangle has already grown; the flush still comes
  // after the pixels are written.
  d->FlushIfDue();
}

// ---- FillPath ----

enum class PathSweep { kPage, kGroup };

template <PathSweep kKind, bool kEvenOdd>
int32_t FillPathImpl(CKLBmpDevice* d, const CKLPath* path, const CKLRect* bbox, CKLRaster* raster,
                     const uint32_t* colour) {
  // The result is 1 on every path through this function, so a caller cannot tell from it whether
  // anything was painted.
  if (!d->IsDrawable() || path == nullptr || bbox == nullptr || raster == nullptr || colour == nullptr) return 1;
  const CKLRect& r = *bbox;
  // Rejects boxes wholly off the surface before the raster is touched. The surface size is
  // multiplied in 64 bits to match the fixed-point coordinates.
  if (r.y1 <= 0 || r.x1 <= 0 || r.y0 >= int64_t{d->surface.height} * kFixedOne ||
      r.x0 >= int64_t{d->surface.width} * kFixedOne) {
    return 1;
  }
  Box b = RectBox(*d, r);
  // The raster counts in 1/128 pixel within int32: no path reaches beyond 2^22 pixels.
  constexpr int32_t kRasterPixels = CKLRaster::kCoordLimit / 128 - 1;
  // Limiting the ends also guards the start: a box beginning past the limit becomes empty, so b.x0
  // * 128 and b.y0 * 128 below stay under the raster's coordinate limit.
  b.x1 = std::min(b.x1, kRasterPixels);
  b.y1 = std::min(b.y1, kRasterPixels);
  if (b.Empty()) return 1;
  // The raster starts at the box's clamped left column: parts of the path left of it still set
  // the winding there, and nothing far off the surface costs anything per pixel.
  // One row more than the box: the raster keeps edges above its last subpixel line only, and an
  // outline ending exactly on the box's bottom must not lose that line.
  raster->Clear();
  // For a box of rows 10 to 20 this begins at subpixel row 1280 with 11 rows. Origin and column
  // limits must be set before the path feeds its edges.
  raster->Begin(b.x0 * 128, b.y0 * 128, b.Height() + 1);
  raster->ClipColumns(0, b.Width());
  path->FeedRasterizer(raster);
  // The shape goes along only for a group. The blend state is the device's own, without the switch
  // to Darken that masks and blits make while stroking.
  const CKLRasterFillCtx ctx{&d->surface, kKind == PathSweep::kGroup ? &d->shape : nullptr, &d->blend, b.x0, b.y0,
                             *colour, b.Width()};
  const bool replace = Replacing(*d);
  // Kind and winding rule are fixed by the template arguments; only replacing is decided at run
  // time, from the device's flags.
  if (kKind == PathSweep::kPage) {
    if (kEvenOdd) {
      replace ? raster->Fill32EvenOddReplace(&ctx) : raster->Fill32EvenOddMT(&ctx);
    } else {
      replace ? raster->Fill32Replace(&ctx) : raster->Fill32MT(&ctx);
    }
  } else {
    if (kEvenOdd) {
      replace ? raster->FillGroupEvenOddReplace(&ctx) : raster->FillGroupEvenOdd(&ctx);
    } else {
      replace ? raster->FillGroupReplace(&ctx) : raster->FillGroup(&ctx);
    }
  }
  // The whole clipped box becomes dirty, not just the pixels the path covered.
  Finish(d, b);
  return 1;
}

// ---- Flush of a page device ----

struct FlushJob {
  // The box is in surface pixels, which are also the output's and the background's pixels: all
  // three share one origin.
  CKLBmpDevice* d;
  Box box;
};

// Most of a page is clear: the output's owner filled it with the background colour, over which
// the rest is composited.
void FlushOverColour(void* context, int32_t first, int32_t count) {
  const auto* job = static_cast<const FlushJob*>(context);
  const Box& b = job->box;
  // Band rows are counted from the box's top, so b.y0 is added to make the area absolute.
  job->d->output->CompositeOver(job->d->surface, CKLBmp32::Area{b.x0, b.y0 + first, b.x1, b.y0 + first + count},
                                job->d->backgroundColour);
}

// An output still to be shown: its rows written whole, the surface over the colour inside the box.
void FlushWhole(void* context, int32_t first, int32_t count) {
  const auto* job = static_cast<const FlushJob*>(context);
  const Box& b = job->box;
  // Here first and count are rows of the output itself, not of the box, because rows above and
  // below the box have to be written too.
  job->d->output->WriteOver(job->d->surface, CKLBmp32::Area{b.x0, b.y0, b.x1, b.y1}, first, first + count,
                            job->d->backgroundColour);
}

// Over a background bitmap, as KLCompositeOver does pixel by pixel; runs of eight clear pixels
// are passed over and runs of eight opaque ones copied.
void FlushOverBitmap(void* context, int32_t first, int32_t count) {
  const auto* job = static_cast<const FlushJob*>(context);
  CKLBmpDevice* d = job->d;
  const int32_t n = job->box.Width();
  for (int32_t row = first; row < first + count; ++row) {
    const int32_t y = job->box.y0 + row;
    const uint8_t* src = d->surface.Row(y) + 4 * job->box.x0;
    uint8_t* out = d->output->Row(y) + 4 * job->box.x0;
    const uint8_t* bg = d->background->Row(y) + 4 * job->box.x0;
    int32_t i = 0;
    // A width of 19 makes two runs of eight and leaves three pixels to the single-pixel loop
    // below.
    for (; n - i >= 8; i += 8) {
      // Passing over a clear run relies on the output already showing the background there.
      if (ClearRun8(src + 4 * i)) continue;
      if (OpaqueRun8(src + 4 * i)) {
        std::memcpy(out + 4 * i, src + 4 * i, 32);
        continue;
      }
      for (int32_t k = i; k < i + 8; ++k) KLCompositeOver(out + 4 * k, src + 4 * k, bg + 4 * k);
    }
    for (; i < n; ++i) KLCompositeOver(out + 4 * i, src + 4 * i, bg + 4 * i);
  }
}

}  // namespace

// ---- Set-up ----

CKLBmpDevice::CKLBmpDevice() {
  blend.mode = 0;
  // Fills in all the kernels, so a device built this way has a usable blend state before
  // InitSurface is called.
  KLSelectBlend(&blend, 0);
}

namespace {

void SetPageOperations(CKLBmpDevice* d) {
  d->fillMask = CKLBmpDevice::FillMask;
  d->blit = CKLBmpDevice::Blit;
  d->fillRect = CKLBmpDevice::FillRect;
  d->fillPath = CKLBmpDevice::FillPath;
  d->fillPathEvenOdd = CKLBmpDevice::FillPathEvenOdd;
  d->drawImage = CKLBmpDevice::DrawImage;
  d->drawImageMask = CKLBmpDevice::DrawImageMask;
  d->flush = FlushDirtyRect;
  // Counting starts now, so the first progressive flush waits a full interval instead of coming
  // with the first operation.
  d->lastFlushMs = KLClockMs();
}

}  // namespace

CKLBmpDevice::CKLBmpDevice(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  InitSurface(this, nullptr, x0, y0, x1, y1);
  SetPageOperations(this);
}

CKLBmpDevice::CKLBmpDevice(CKLBmp32&& zeroSurface) {
  // The empty rectangle gives no surface but resets flags, blend state and both rectangles; the
  // bitmap is moved in afterwards. Its pixels are taken as they are, nothing here clears them.
  InitSurface(this, nullptr, 0, 0, 0, 0);
  surface = std::move(zeroSurface);
  width = surface.width;
  height = surface.height;
  SetPageOperations(this);
}

void CKLBmpDevice::InitSurface(CKLBmpDevice* d, const CKLBmp32* source, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1) {
  // Taken in 64 bits, since the distance between two int32 values can be almost 2^32.
  const int64_t w = int64_t{x1} - x0, h = int64_t{y1} - y0;
  d->surface = CKLBmp32();
  // A reversed, empty or oversized rectangle leaves the default bitmap in place, with width and
  // height read from it.
  if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) {
    d->surface = CKLBmp32(static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(std::min<int64_t>(w * 4, INT32_MAX)));
  }
  d->width = d->surface.width;
  d->height = d->surface.height;
  if (source != nullptr && source->IsUsable() && d->surface.IsUsable()) {
    // Rows of the source inside the rectangle; the rest stays zero.
    const int64_t cx0 = std::max<int64_t>(x0, 0), cx1 = std::min<int64_t>(x1, source->width);
    const int64_t cy0 = std::max<int64_t>(y0, 0), cy1 = std::min<int64_t>(y1, source->height);
    // Without the column test a source entirely to one side would make cx1 - cx0 negative, and the
    // cast to size_t would turn it into a huge length.
    for (int64_t y = cy0; y < cy1 && cx0 < cx1; ++y) {
      // For a rectangle from x0 = -2 to 8 and a source 5 wide, source columns 0..4 go to surface
      // columns 2..6.
      std::memcpy(d->surface.Row(static_cast<int32_t>(y - y0)) + 4 * (cx0 - x0), source->Row(static_cast<int32_t>(y)) + 4 * cx0,
                  static_cast<size_t>(cx1 - cx0) * 4);
    }
  }
  KLSelectBlend(&d->blend, 0);
  d->flags = 0;
  // Only this reset empties the painted rectangle; flushes empty the dirty one alone, so this one
  // keeps the extent of everything painted since set-up.
  d->paintedX0 = d->paintedY0 = INT32_MAX;
  d->paintedX1 = d->paintedY1 = INT32_MIN;
  // The mask, blit, rectangle and path pointers are not touched here; whoever calls InitSurface
  // sets them.
  d->drawImage = DrawNothing;
  d->drawImageMask = DrawNothingMask;
  d->flush = MarkFlushed;
  d->EmptyDirty();
}

bool CKLBmpDevice::InitGroup(CKLBmpDevice* d, const CKLBmp32* backdrop, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             bool knockout) {
  InitSurface(d, backdrop, x0, y0, x1, y1);
  d->fillMask = GroupFillMask;
  d->blit = GroupBlit;
  d->fillRect = GroupFillRect;
  d->fillPath = GroupFillPath;
  d->fillPathEvenOdd = GroupFillPathEvenOdd;
  d->drawImage = GroupDrawImage;
  d->drawImageMask = GroupDrawImageMask;
  d->flush = ResetDirty;
  d->lastFlushMs = KLClockMs();
  // Assigned after InitSurface has zeroed the flags. Progressive flushing is off, so ResetDirty
  // runs only when flush is called directly; a knockout group is a replacing one.
  d->flags = kNoProgressiveFlush | (knockout ? uint32_t{kReplace} : 0u);
  d->shape = CKLBmp8();
  // One byte per pixel, with the row length rounded up to a multiple of 4: a width of 10 gives
  // rows of 12 bytes.
  if (d->surface.IsUsable()) d->shape = CKLBmp8(d->surface.width, d->surface.height, (d->surface.width + 3) & ~3);
  // Also catches a surface that could not be made, because the shape is then left as the default
  // bitmap.
  if (!d->shape.IsUsable()) {
    d->surface = CKLBmp32();  // a group without its shape would lose what it paints
    d->width = d->height = 0;
    return false;
  }
  return true;
}

// ---- Dirty rectangle and flushes ----

void CKLBmpDevice::EmptyDirty() {
  // Reversed extremes are the neutral start for the min and max in GrowDirty: the first box added
  // becomes the rectangle exactly.
  dirtyX0 = dirtyY0 = INT32_MAX;
  dirtyX1 = dirtyY1 = INT32_MIN;
}

void CKLBmpDevice::GrowDirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Keeps one bounding box, so two small boxes at opposite corners make everything between them
  // dirty. Callers pass only non-empty boxes.
  dirtyX0 = std::min(dirtyX0, x0);
  dirtyY0 = std::min(dirtyY0, y0);
  dirtyX1 = std::max(dirtyX1, x1);
  dirtyY1 = std::max(dirtyY1, y1);
  paintedX0 = std::min(paintedX0, x0);
  paintedY0 = std::min(paintedY0, y0);
  paintedX1 = std::max(paintedX1, x1);
  paintedY1 = std::max(paintedY1, y1);
}

void CKLBmpDevice::FlushIfDue() {
  if ((flags & kNoProgressiveFlush) != 0 || flush == nullptr) return;
  // The time is checked only when something is painted; after the last operation the rest stays
  // dirty until flush is called directly.
  if (KLClockMs() - lastFlushMs > kFlushIntervalMs) flush(this);
}

// Sets the flag alone and keeps the dirty rectangle and the flush time.
void CKLBmpDevice::MarkFlushed(CKLBmpDevice* d) { d->flags |= kFlushed; }

void CKLBmpDevice::ResetDirty(CKLBmpDevice* d) {
  // An empty rectangle returns before the flag is set, so kFlushed is set here only after
  // something was painted.
  if (d->DirtyEmpty()) return;
  d->flags |= kFlushed;
  d->EmptyDirty();
  d->lastFlushMs = KLClockMs();
}

void FlushDirtyRect(CKLBmpDevice* d) {
  if (d->DirtyEmpty()) return;
  d->flags |= CKLBmpDevice::kFlushed;
  CKLBmp32* out = d->output;
  // Without an output the dirty rectangle and the flush time are kept, so the area accumulates and
  // goes out once an output is there.
  if (out == nullptr || !out->IsUsable()) return;
  // Only where surface, output and background all have pixels.
  int32_t right = std::min(d->surface.width, out->width), bottom = std::min(d->surface.height, out->height);
  if (d->background != nullptr) {
    right = std::min(right, d->background->width);
    bottom = std::min(bottom, d->background->height);
  }
  FlushJob job{d, Box{std::max(d->dirtyX0, 0), std::max(d->dirtyY0, 0), std::min(d->dirtyX1, right),
                      std::min(d->dirtyY1, bottom)}};
  // First showing over a plain colour: the rows are written before the pointer is stored, so
  // whoever picks it up finds them filled. Clearing showOutput makes later flushes composite just
  // the dirty box.
  if (d->showOutput != nullptr && d->background == nullptr) {
    KLRunBands(out->height, BitmapWorkerCount(out->width, out->height), FlushWhole, &job);
    d->showOutput->store(out);
    d->showOutput = nullptr;
  } else if (!job.box.Empty() && d->surface.IsUsable() && (d->background == nullptr || d->background->IsUsable())) {
    const KLBandFn rows = d->background != nullptr ? FlushOverBitmap : FlushOverColour;
    KLRunBands(job.box.Height(), BitmapWorkerCount(job.box.Width(), job.box.Height()), rows, &job);
  }
  // Emptied even when the clipped box had no pixels; dirt outside the output is dropped, not kept
  // for later.
  d->EmptyDirty();
  d->lastFlushMs = KLClockMs();
}

// ---- The operations ----

void CKLBmpDevice::FillMask(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour) {
  // The static wrappers have the signatures of the device's operation pointers and fix the
  // template arguments, so the choice between page and group is made once, at set-up.
  FillMaskImpl<false>(d, x, y, mask, colour);
}
void CKLBmpDevice::GroupFillMask(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour) {
  FillMaskImpl<true>(d, x, y, mask, colour);
}
void CKLBmpDevice::Blit(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source) { BlitImpl<false>(d, x, y, source); }
void CKLBmpDevice::GroupBlit(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source) {
  BlitImpl<true>(d, x, y, source);
}
void CKLBmpDevice::FillRect(CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour) {
  FillRectImpl<false>(d, rect, colour);
}
void CKLBmpDevice::GroupFillRect(CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour) {
  FillRectImpl<true>(d, rect, colour);
}
int32_t CKLBmpDevice::FillPath(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                               const uint32_t* colour) {
  return FillPathImpl<PathSweep::kPage, false>(d, path, box, raster, colour);
}
int32_t CKLBmpDevice::FillPathEvenOdd(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                                      const uint32_t* colour) {
  return FillPathImpl<PathSweep::kPage, true>(d, path, box, raster, colour);
}
int32_t CKLBmpDevice::GroupFillPath(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                                    const uint32_t* colour) {
  return FillPathImpl<PathSweep::kGroup, false>(d, path, box, raster, colour);
}
int32_t CKLBmpDevice::GroupFillPathEvenOdd(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box,
                                           CKLRaster* raster, const uint32_t* colour) {
  return FillPathImpl<PathSweep::kGroup, true>(d, path, box, raster, colour);
}

namespace {

// The surface pixels a scaled draw into `r` touches: the rectangle sorted and rounded outwards.
void FinishImage(CKLBmpDevice* d, const CKLRect& r) {
  // A mirrored image has x0 > x1 or y0 > y1, which RectBox would turn into an empty box.
  const CKLRect sorted{std::min<int64_t>(r.x0, r.x1), std::min<int64_t>(r.y0, r.y1), std::max<int64_t>(r.x0, r.x1),
                       std::max<int64_t>(r.y0, r.y1)};
  const Box b = RectBox(*d, sorted);
  if (!b.Empty()) Finish(d, b);
}

// Joins an image's alpha, scaled into `dest` as the image was drawn, to the group's shape.
void AddImageShape(CKLBmpDevice* d, const CKLRect& dest, int32_t banded, const CKLBmp8& alpha) {
  const CKLRect sorted{std::min<int64_t>(dest.x0, dest.x1), std::min<int64_t>(dest.y0, dest.y1),
                       std::max<int64_t>(dest.x0, dest.x1), std::max<int64_t>(dest.y0, dest.y1)};
  const Box b = RectBox(*d, sorted);
  if (b.Empty() || !d->shape.IsUsable()) return;
  // Covers only the visible part of the destination, so an image scaled far beyond the surface
  // costs no more than the surface's size.
  CKLBmp8 cover(b.Width(), b.Height(), (b.Width() + 3) & ~3);
  if (!cover.IsUsable()) return;
  const int64_t dx = int64_t{b.x0} << 26, dy = int64_t{b.y0} << 26;
  // Moves the destination to the cover's origin: an edge at 10.25 pixels in a box starting at 10
  // becomes 0.25. The unsorted rectangle is used, so a mirrored image gets a mirrored alpha.
  const CKLRect local{dest.x0 - dx, dest.y0 - dy, dest.x1 - dx, dest.y1 - dy};
  // Takes the same banded or single variant as the image itself; if scaling fails the shape is
  // left alone.
  if (!(banded ? alpha.DrawScaledMT(local, &cover) : alpha.DrawScaled(local, &cover))) return;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* c = cover.Row(y);
    uint8_t* s = d->shape.Row(b.y0 + y) + b.x0;
    for (int32_t x = 0; x < b.Width(); ++x) s[x] = KLAlphaUnion[s[x]][c[x]];
  }
}

// One byte per pixel of `width` x `height`, from `alphaOf` of each source pixel; unusable
// without memory.
template <typename AlphaOf>
CKLBmp8 AlphaBitmap(int32_t width, int32_t height, AlphaOf alphaOf) {
  CKLBmp8 alpha(width, height, (width + 3) & ~3);
  if (!alpha.IsUsable()) return alpha;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = alpha.Row(y);
    for (int32_t x = 0; x < width; ++x) row[x] = alphaOf(x, y);
  }
  return alpha;
}

}  // namespace

int32_t CKLBmpDevice::DrawImage(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image) {
  if (!d->IsDrawable() || dest == nullptr || image == nullptr || !image->IsUsable()) return 0;
  // The scaler gets only the rectangle and the surface, so the device's blend kernels and replace
  // flag play no part in drawing images.
  const int32_t drawn = banded ? image->DrawScaledMT(*dest, &d->surface) : image->DrawScaled(*dest, &d->surface);
  if (drawn) FinishImage(d, *dest);
  return drawn;
}

int32_t CKLBmpDevice::DrawImageMask(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                                    const CKLBmp8* indices) {
  if (!d->IsDrawable() || dest == nullptr || palette == nullptr || indices == nullptr || !indices->IsUsable()) return 0;
  // Each index byte selects a 32-bit colour, so the palette needs an entry for every index value
  // the bitmap holds.
  const int32_t drawn = banded ? indices->DrawIndexedMT(*dest, palette, &d->surface)
                               : indices->DrawIndexed(*dest, palette, &d->surface);
  if (drawn) FinishImage(d, *dest);
  return drawn;
}

int32_t CKLBmpDevice::GroupDrawImage(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image) {
  // DrawImage has checked the pointers by the time it succeeds, so image can be read below. Its
  // Finish cannot flush before the shape is updated, as groups set kNoProgressiveFlush.
  if (!DrawImage(d, dest, banded, image)) return 0;
  // The shape is left as it was when its alpha copy cannot be made: the image still shows.
  const CKLBmp8 alpha = AlphaBitmap(image->width, image->height,
                                    [image](int32_t x, int32_t y) { return image->Row(y)[4 * x + 3]; });
  if (alpha.IsUsable()) AddImageShape(d, *dest, banded, alpha);
  return 1;
}

int32_t CKLBmpDevice::GroupDrawImageMask(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                                         const CKLBmp8* indices) {
  if (!DrawImageMask(d, dest, banded, palette, indices)) return 0;
  const CKLBmp8 alpha = AlphaBitmap(indices->width, indices->height, [indices, palette](int32_t x, int32_t y) {
    // The top byte of a palette colour is its alpha, so the shape gets the alpha that the indexed
    // image was drawn with.
    return static_cast<uint8_t>(palette[indices->Row(y)[x]] >> 24);
  });
  if (alpha.IsUsable()) AddImageShape(d, *dest, banded, alpha);
  return 1;
}

// Returns 0, the same answer as a draw that painted nothing, so a device with only InitSurface
// behind it can still be called.
int32_t CKLBmpDevice::DrawNothing(CKLBmpDevice*, const CKLRect*, int32_t, const CKLBmp32*) { return 0; }
int32_t CKLBmpDevice::DrawNothingMask(CKLBmpDevice*, const CKLRect*, int32_t, const uint32_t*, const CKLBmp8*) {
  return 0;
}
