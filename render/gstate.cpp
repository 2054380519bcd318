/*
 * Creates, copies and frees graphics states with their masks and dash arrays, and answers whether
 * a drawing may skip clipping or an image should be smoothed. A copy owns its dash array but only
 * borrows its masks, so the state that owns a mask has to outlive the copies that use it. Boxes
 * are in fixed point with 26 fraction bits.
 */
#include "render/gstate.h"

#include <algorithm>
#include <new>

#include "core/memory.h"
#include "raster/bitmap.h"

// The pointer is cleared, so a second call does nothing. The position is left as it was.
void CPDFGMask::Release() {
  if (bitmap && !borrowed) delete bitmap;
  bitmap = nullptr;
  borrowed = 0;
  matte = 0;
}

CKLRect CPDFGMask::PixelRect() const {
  CKLRect r;
  // Widened first, because even pixel 100 exceeds 32 bits once scaled by 2^26. Without a bitmap
  // the rectangle has no area.
  r.x0 = static_cast<int64_t>(x) * CKLFixed::kOne;
  r.y0 = static_cast<int64_t>(y) * CKLFixed::kOne;
  r.x1 = (static_cast<int64_t>(x) + (bitmap ? bitmap->width : 0)) * CKLFixed::kOne;
  r.y1 = (static_cast<int64_t>(y) + (bitmap ? bitmap->height : 0)) * CKLFixed::kOne;
  return r;
}

// A rectangle outside the mask comes out inverted, with x0 above x1 or y0 above y1, so callers
// have to test for an empty result.
void CPDFGMask::ClampRect(CKLRect& r) const {
  const CKLRect m = PixelRect();
  r.x0 = std::max<int64_t>(r.x0, m.x0);
  r.y0 = std::max<int64_t>(r.y0, m.y0);
  r.x1 = std::min<int64_t>(r.x1, m.x1);
  r.y1 = std::min<int64_t>(r.y1, m.y1);
}

CPDFGState* CPDFGState::New() { return new (std::nothrow) CPDFGState(); }

CPDFGState* CPDFGState::CopyFrom(const CPDFGState* source, CPDFGState* parent) {
  if (!source) return New();
  CPDFGState* copy = new (std::nothrow) CPDFGState(*source);
  if (!copy) return nullptr;
  // The member-wise copy still points at the source's dash array. It must be detached before the
  // copy can be deleted, or the array would be freed twice.
  copy->dash = nullptr;
  copy->dashCount = 0;
  copy->dashPhase = 0;
  if (source->dash && source->dashCount > 0) {
    copy->dash = static_cast<CKLFixed*>(KLAlloc(sizeof(CKLFixed) * static_cast<size_t>(source->dashCount)));
    if (copy->dash) {
      std::copy(source->dash, source->dash + source->dashCount, copy->dash);
      copy->dashCount = source->dashCount;
      copy->dashPhase = source->dashPhase;
    }
  }
  copy->softMask = source->softMask.Borrowed();
  copy->clipMask = source->clipMask.Borrowed();
  copy->parent = parent;
  // The count belongs to the source alone; a copied one would make the new state swallow Q
  // operators that should pop it.
  copy->unpushed = 0;
  return copy;
}

void CPDFGState::Delete(CPDFGState* state) {
  if (!state) return;
  state->softMask.Release();
  state->clipMask.Release();
  state->ClearDash();
  delete state;
}

void CPDFGState::ClearDash() {
  KLFree(dash);
  dash = nullptr;
  dashCount = 0;
  dashPhase = 0;
}

void CPDFGState::SetDash(const CKLFixed* entries, int32_t count, CKLFixed phase) {
  // The old array is freed before the new entries are read, so `entries` must not point into this
  // state's own dash.
  ClearDash();
  if (!entries || count <= 0) return;
  dash = static_cast<CKLFixed*>(KLAlloc(sizeof(CKLFixed) * static_cast<size_t>(count)));
  if (!dash) return;
  std::copy(entries, entries + count, dash);
  // With 3 or more entries a zero would stop the walk; 1/65536 unit keeps the pattern moving.
  if (count >= 3)
    for (int32_t i = 0; i < count; ++i)
      if (dash[i] == 0) dash[i] = 1024;
  dashCount = count;
  dashPhase = phase;
}

namespace {

// The rectangle lies inside the drawn clip grown by one pixel, or the clip box covers the device.
int32_t InsideClip(const CKLRect& drawn, const CKLRect& clip, const CKLRect& rect, int32_t deviceWidth,
                   int32_t deviceHeight) {
  if (drawn.ContainsRect(rect, CKLFixed::kOne)) return 1;
  // Rounded up to whole pixels: a clip 99.5 pixels wide counts as 100 and so spans a 100-pixel
  // device.
  const int64_t w = (KLWrapSub(clip.x1, clip.x0) + (CKLFixed::kOne - 1)) >> 26;
  const int64_t h = (KLWrapSub(clip.y1, clip.y0) + (CKLFixed::kOne - 1)) >> 26;
  return w >= deviceWidth && h >= deviceHeight;
}

}  // namespace

int32_t CPDFGState::IsUnclipped(const CKLRect& rect, int32_t deviceWidth, int32_t deviceHeight) const {
  if (clipMask.bitmap || softMask.bitmap) return 0;
  return InsideClip(drawnClip, clipBox, rect, deviceWidth, deviceHeight);
}

int32_t CPDFGState::IsUnclippedOpaque(const CKLRect& rect, int32_t deviceWidth, int32_t deviceHeight) const {
  if (blendMode >= 2 || ctm.b != 0 || ctm.c != 0 || fillAlpha < 253) return 0;
  return IsUnclipped(rect, deviceWidth, deviceHeight);
}

int32_t CPDFGState::ShouldInterpolate(int32_t interpolate, int32_t width, int32_t height) const {
  if (interpolate) return 1;
  constexpr int64_t kEight = 8 * CKLFixed::kOne;
  // (a, b) is one image pixel's step along a row, so its length is the magnification even when
  // rotated: a = 3, b = 4 gives 5, below the limit of 8.
  if (KLVectorLength(ctm.a, ctm.b) >= kEight) return 0;
  return KLVectorLength(ctm.c, ctm.d) < kEight && width > 8 && height > 8 ? 1 : 0;
}
