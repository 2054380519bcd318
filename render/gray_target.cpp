/*
 * Paints paths, rectangles, coverage masks and finished layers into a borrowed bitmap of gray and
 * alpha byte pairs. State and colour changes arrive through the functions installed by the
 * constructor, which keep the cached gray and alpha in step with the graphics state, so the paint
 * routines work with plain bytes. FillDevicePath chooses the route for a path: straight into the
 * bitmap when the clip allows it, otherwise through a coverage bitmap and FillMask. The paint
 * routines cut their area to the bitmap, select a blend kernel, clear `untouched` and then run
 * over the rows, also recording alpha in `shape` when one is set.
 */
#include "render/gray_target.h"

#include <algorithm>

#include "content/color_space.h"
#include "raster/blend_kernels.h"
#include "core/memory.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

// Without a colour space the result is 0, which is black.
int32_t GrayOf(const CPDFCSBase* space, const CPDFColor& color) {
  uint8_t gray = 0;
  if (space) space->ToGray(space, &color, &gray);
  return gray;
}

// The cast is unchecked; it holds because the constructor below installs these functions on gray
// targets.
CPDFGRenderGray* Self(CPDFGRender* target) { return static_cast<CPDFGRenderGray*>(target); }

// The base reset runs first, then the cached bytes return to the defaults of a fresh state: gray
// 0, alpha 255.
void ResetStatesGray(CPDFGRender* target) {
  CPDFGRenderGray* self = Self(target);
  CPDFGRender::BaseResetStates(target);
  self->fillGray = self->strokeGray = 0;
  self->fillAlpha = self->strokeAlpha = 255;
  if (self->bitmap && self->state) self->ResetClip();
}

int32_t PopStateGray(CPDFGRender* target) {
  bool popped;
  const int32_t remains = CPDFGRender::PopOne(target, &popped);
  // The state that comes back may have other colours and alphas, so the cached bytes are computed
  // again. If nothing was popped they still match the current state.
  if (popped && remains) Self(target)->DeriveColors();
  return remains;
}

// The gray is computed in the state's present fill space, so a new space has to be in place before
// its colour is set. Clearing the pattern makes the plain colour take effect.
void SetFillColorGray(CPDFGRender* target, const CPDFColor* color) {
  CPDFGRenderGray* self = Self(target);
  if (!self->state) return;
  self->state->fillColor = *color;
  self->state->fillPattern = nullptr;
  self->fillGray = GrayOf(self->state->fillSpace, *color);
}

void SetStrokeColorGray(CPDFGRender* target, const CPDFColor* color) {
  CPDFGRenderGray* self = Self(target);
  if (!self->state) return;
  self->state->strokeColor = *color;
  self->state->strokePattern = nullptr;
  self->strokeGray = GrayOf(self->state->strokeSpace, *color);
}

}  // namespace

// These calls go through function pointers, not virtual methods, so overriding alone would not
// reach them.
CPDFGRenderGray::CPDFGRenderGray() {
  ResetStates = ResetStatesGray;
  PopState = PopStateGray;
  SetFillColor = SetFillColorGray;
  SetStrokeColor = SetStrokeColorGray;
}

CPDFGRenderGray::~CPDFGRenderGray() = default;

// Needed whenever the current state is exchanged for another instead of edited in place. Without a
// state the old bytes stay.
void CPDFGRenderGray::DeriveColors() {
  if (!state) return;
  fillGray = GrayOf(state->fillSpace, state->fillColor);
  fillAlpha = state->fillAlpha;
  strokeGray = GrayOf(state->strokeSpace, state->strokeColor);
  strokeAlpha = state->strokeAlpha;
}

void CPDFGRenderGray::SetFillAlpha(const CKLFixed* alpha) {
  if (!state || !alpha) return;
  // The value goes into the state as well as the cache; otherwise the next DeriveColors would
  // bring back the old alpha.
  fillAlpha = state->fillAlpha = AlphaByte(alpha);
}

void CPDFGRenderGray::SetStrokeAlpha(const CKLFixed* alpha) {
  if (!state || !alpha) return;
  strokeAlpha = state->strokeAlpha = AlphaByte(alpha);
}

void CPDFGRenderGray::ResetPage() {
  CPDFGRender::ResetPage();
  fillGray = strokeGray = 0;
  fillAlpha = strokeAlpha = 255;
}

void CPDFGRenderGray::RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask) {
  CPDFGRender::RestoreStates(saved, savedMask);
  // Has to follow the base call, because the colours are read from the state it has just put back.
  DeriveColors();
}

bool CPDFGRenderGray::SurfaceSize(int32_t* width, int32_t* height) const {
  if (!bitmap) return false;
  *width = bitmap->width;
  *height = bitmap->height;
  return true;
}

void CPDFGRenderGray::LoadBlend() {
  // Both bits are masked and compared with one, so the test holds only if darkening is on and
  // knockout is off. With both set, the state's own blend mode applies.
  const bool darken = (flags & (kOverprintDarken | kKnockoutGroup)) == kOverprintDarken;
  KLSelectBlend(&blend, darken ? kKLBlendDarken : (state ? state->blendMode : kKLBlendNormal));
}

// Paints one gray through an 8-bit coverage bitmap whose top-left pixel lies at (x, y) and may be
// outside the target. An alpha below 2 could not reach the threshold of 3 used for pixels, so it
// returns at once.
void CPDFGRenderGray::FillMask(int32_t x, int32_t y, const CKLBmp8* coverage, int32_t gray, int32_t alpha) {
  if (alpha < 2 || !bitmap || !bitmap->IsUsable() || !coverage || !coverage->IsUsable()) return;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  // The sum is made in 64 bits, since a position near the 32-bit limit plus a width would
  // overflow.
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(bitmap->width, static_cast<int64_t>(x) + coverage->width));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(bitmap->height, static_cast<int64_t>(y) + coverage->height));
  if (x0 >= x1 || y0 >= y1) return;
  LoadBlend();
  // Cleared before any coverage is read, so a mask that is zero throughout still counts as a
  // paint.
  untouched = 0;
  const KLBlendPixelGrayFn kernel = blend.pixelGray;
  const uint8_t g = static_cast<uint8_t>(gray);
  for (int32_t row = y0; row < y1; ++row) {
    // Skips the coverage cut off at the top and left: with x = -3, x0 is 0 and reading starts at
    // coverage column 3.
    const uint8_t* cov = coverage->Row(row - y) + (x0 - x);
    uint8_t* dst = bitmap->Row(row) + x0 * 2;
    uint8_t* sh = shape ? shape->Row(row) + x0 : nullptr;
    for (int32_t i = 0; i < x1 - x0; ++i, dst += 2) {
      const int32_t m = cov[i];
      // Adding 1 lets full coverage keep the alpha exactly: 256 * 255 >> 8 is 255. Coverage 127
      // with alpha 128 gives 128 * 128 >> 8 = 64.
      const int32_t s = ((m + 1) * alpha) >> 8;
      if (sh && m >= 2) sh[i] = KLAlphaUnion[sh[i]][s];
      if (s > 253) {
        dst[0] = g;
        dst[1] = 255;
      } else if (s >= 3) {
        // Nothing lies beneath a fully transparent pixel, so the source is stored as it is and the
        // kernel is not called.
        if (dst[1] == 0) {
          dst[0] = g;
          dst[1] = static_cast<uint8_t>(s);
        } else {
          // The kernel returns the gray in the low byte and the alpha in the high byte.
          const uint16_t word = kernel(g, static_cast<uint8_t>(s), dst[0], dst[1]);
          dst[0] = static_cast<uint8_t>(word);
          dst[1] = static_cast<uint8_t>(word >> 8);
        }
      }
    }
  }
}

void CPDFGRenderGray::FillRect(const CKLRect& rect, int32_t gray, int32_t alpha) {
  if (!bitmap || !bitmap->IsUsable()) return;
  int64_t x0 = KLFloorPixel(rect.x0), y0 = KLFloorPixel(rect.y0), x1 = KLCeilPixel(rect.x1), y1 = KLCeilPixel(rect.y1);
  if (x0 >= x1 || y0 >= y1) return;
  // Clamped while still 64 bits wide, so the later casts to 32 bits cannot lose anything.
  x0 = std::clamp<int64_t>(x0, 0, bitmap->width);
  x1 = std::clamp<int64_t>(x1, 0, bitmap->width);
  y0 = std::clamp<int64_t>(y0, 0, bitmap->height);
  y1 = std::clamp<int64_t>(y1, 0, bitmap->height);
  if (x0 >= x1 || y0 >= y1) return;
  LoadBlend();
  untouched = 0;
  const int32_t count = static_cast<int32_t>(x1 - x0);
  const bool composite = !(flags & kKnockoutGroup) && alpha <= 253;
  const uint8_t g = static_cast<uint8_t>(gray), a = static_cast<uint8_t>(alpha);
  for (int64_t row = y0; row < y1; ++row) {
    uint8_t* dst = bitmap->Row(static_cast<int32_t>(row)) + x0 * 2;
    uint8_t* sh = shape ? shape->Row(static_cast<int32_t>(row)) + x0 : nullptr;
    if (composite) {
      if (a != 0) blend.fillGray(dst, g, a, dst, count);
      if (sh)
        for (int32_t i = 0; i < count; ++i) sh[i] = KLAlphaUnion[sh[i]][a];
    } else {
      // Replaces gray and alpha instead of blending. In a knockout group, alpha 100 over an opaque
      // pixel therefore leaves 100, and the shape is overwritten in the same way.
      for (int32_t i = 0; i < count; ++i) {
        dst[i * 2] = g;
        dst[i * 2 + 1] = a;
      }
      if (sh) KLMemSet(sh, a, count);
    }
  }
}

// Blends a gray layer, placed with its top-left pixel at (x, y), into the bitmap. The layer must
// already be clipped, masked and faded, because only the bitmap's edges and the blend mode are
// applied here.
void CPDFGRenderGray::CompositeBitmap(int32_t x, int32_t y, const CKLBmpGray* layer) {
  if (!bitmap || !bitmap->IsUsable() || !layer || !layer->IsUsable()) return;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(bitmap->width, static_cast<int64_t>(x) + layer->width));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(bitmap->height, static_cast<int64_t>(y) + layer->height));
  if (x0 >= x1 || y0 >= y1) return;
  LoadBlend();
  untouched = 0;
  const KLBlendPixelGrayFn kernel = blend.pixelGray;
  // Under Normal an opaque source pixel (a shading's layer is mostly such) gives itself.
  const uint8_t replacing = kernel == KLBlendPixelGray[kKLBlendNormal] ? 255 : 0;
  for (int32_t row = y0; row < y1; ++row) {
    const uint8_t* src = layer->Row(row - y) + (x0 - x) * 2;
    uint8_t* dst = bitmap->Row(row) + x0 * 2;
    uint8_t* sh = shape ? shape->Row(row) + x0 : nullptr;
    for (int32_t i = 0; i < x1 - x0; ++i, src += 2, dst += 2) {
      const uint8_t sa = src[1];
      if (sa == 0) continue;
      if (sh && sa >= 2) sh[i] = KLAlphaUnion[sh[i]][sa];
      // Under other kernels `replacing` is 0, a value `sa` cannot have after the test above, so
      // only a transparent destination is then overwritten directly.
      if (dst[1] == 0 || sa == replacing) {
        dst[0] = src[0];
        dst[1] = sa;
      } else {
        const uint16_t word = kernel(src[0], sa, dst[0], dst[1]);
        dst[0] = static_cast<uint8_t>(word);
        dst[1] = static_cast<uint8_t>(word >> 8);
      }
    }
  }
}

void CPDFGRenderGray::FillRasterPath(const CKLPath* devicePath, const CKLRect& rect, int32_t gray, int32_t alpha,
                                     int32_t nonzero) {
  if (!bitmap || !bitmap->IsUsable()) return;
  // Compared in fixed point before rounding: a box that merely touches an edge of the bitmap has
  // nothing to paint.
  if (rect.y1 <= 0 || rect.x1 <= 0 || rect.y0 >= bitmap->height * kOne || rect.x0 >= bitmap->width * kOne) return;
  const int64_t top = std::max<int64_t>(0, KLFloorPixel(rect.y0)), bottom = std::min<int64_t>(bitmap->height, KLCeilPixel(rect.y1));
  const int64_t left = std::max<int64_t>(0, KLFloorPixel(rect.x0)), right = std::min<int64_t>(bitmap->width, KLCeilPixel(rect.x1));
  if (top >= bottom || left >= right) return;
  // The raster starts at the first painted column; the path's parts left of it still set the
  // winding, and parts outside the columns cost nothing per pixel.
  raster.Clear();
  // The origin is given in 1/128 pixel, so column 3 becomes 384. Raster column 0 then stands for
  // bitmap column `left`, which is why ox and oy are passed to the fill below.
  raster.Begin(static_cast<int32_t>(left * 128), static_cast<int32_t>(top * 128), static_cast<int32_t>(bottom - top));
  raster.ClipColumns(0, static_cast<int32_t>(right - left));
  devicePath->FeedRasterizer(&raster);
  KLSelectBlend(&blend, state ? state->blendMode : kKLBlendNormal);
  untouched = 0;
  // Gray sits above alpha here, the reverse of a kernel's result: gray 0x80 with alpha 0xFF gives
  // 0x80FF. Both must be within 0 to 255 or they would run into each other.
  const uint32_t word = static_cast<uint32_t>(gray) << 8 | static_cast<uint32_t>(alpha);
  const int32_t ox = static_cast<int32_t>(left), oy = static_cast<int32_t>(top);
  if (shape) {
    if (nonzero)
      raster.FillGrayShape(bitmap, shape, ox, oy, word, &blend);
    else
      raster.FillGrayShapeEvenOdd(bitmap, shape, ox, oy, word, &blend);
  } else {
    if (nonzero)
      raster.FillGray(bitmap, ox, oy, word, &blend);
    else
      raster.FillGrayEvenOdd(bitmap, ox, oy, word, &blend);
  }
}

// A stroke arrives as a path to be filled, so the two cases differ only in the cached bytes they
// use.
void CPDFGRenderGray::PaintDevicePath(const CKLPath* devicePath, bool stroke, int32_t nonzero) {
  if (stroke)
    FillDevicePath(devicePath, strokeGray, strokeAlpha, nonzero);
  else
    FillDevicePath(devicePath, fillGray, fillAlpha, nonzero);
}

// Without masks, clipping is a matter of boxes and often needs no coverage bitmap. With a clip
// mask or soft mask, the path always goes through BuildCoverage.
void CPDFGRenderGray::FillDevicePath(const CKLPath* devicePath, int32_t gray, int32_t alpha, int32_t nonzero) {
  CPDFGState* s = state;
  if (!s || !bitmap) return;
  CKLRect r = devicePath->box;
  const bool isRect = devicePath->IsRect();
  if (!s->clipMask.bitmap && !s->softMask.bitmap) {
    const CKLRect& c = s->clipBox;
    // Inside the clip box: no coverage bitmap.
    if (s->drawnClip.ContainsRect(r, kOne) || ClipCoversSurface(c)) {
      // FillRect would widen a rectangle without width or height to a whole pixel, so such a path
      // goes to the rasterizer instead.
      if (!(flags & kShowing) && isRect && r.x0 < r.x1 && r.y0 < r.y1)
        FillRect(r, gray, alpha);
      else
        FillRasterPath(devicePath, r, gray, alpha, nonzero);
      return;
    }
    // From here on `r` is the part inside the clip box, and a path wholly outside it ends here.
    if (!KLIntersectRect(r, c)) return;
    // A rectangle cut by a box is still a rectangle, so the cut one is rasterized directly. A
    // single rectangle has the same interior under both winding rules, hence the fixed 1.
    if (isRect) {
      CKLPath rect;
      rect.AddRect(r);
      if (rect.count > 0) FillRasterPath(&rect, r, gray, alpha, 1);
      return;
    }
  }
  NarrowToMasks(r);
  CKLBmp8 coverage;
  int32_t ox, oy;
  // The offsets have no initial value and are read only after BuildCoverage has succeeded; if it
  // fails, nothing is painted.
  if (BuildCoverage(devicePath, isRect, nonzero, r, &coverage, &ox, &oy)) FillMask(ox, oy, &coverage, gray, alpha);
}

