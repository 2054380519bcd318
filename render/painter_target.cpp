#include "render/painter_target.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "render/form_draw.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

CKLRect PixelRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) { return CKLRect{x0 * kOne, y0 * kOne, x1 * kOne, y1 * kOne}; }

// The device box `clip`, two pixels wider, in user space: the box round its corners taken back
// through the CTM. False when the CTM has no inverse or the box lies beyond the fixed-point range.
bool UserBox(const CKLMatrix& ctm, const CKLRect& clip, CKLRect* out) {
  const auto real = [](CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / kOne; };
  const double a = real(ctm.a), b = real(ctm.b), c = real(ctm.c), d = real(ctm.d), e = real(ctm.e), f = real(ctm.f);
  const double det = a * d - b * c;
  if (clip.x0 > clip.x1 || clip.y0 > clip.y1 || det == 0 || !std::isfinite(det)) return false;
  const double xs[2] = {real(clip.x0) - 2, real(clip.x1) + 2}, ys[2] = {real(clip.y0) - 2, real(clip.y1) + 2};
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const double x : xs) {
    for (const double y : ys) {
      const double u = (d * (x - e) - c * (y - f)) / det, v = (a * (y - f) - b * (x - e)) / det;
      x0 = std::min(x0, u);
      x1 = std::max(x1, u);
      y0 = std::min(y0, v);
      y1 = std::max(y1, v);
    }
  }
  constexpr double kLargest = 1.0e11;  // within the fixed-point range, with room to spare
  if (!(x0 > -kLargest && y0 > -kLargest && x1 < kLargest && y1 < kLargest)) return false;
  *out = CKLRect{static_cast<int64_t>(std::floor(x0 * kOne)), static_cast<int64_t>(std::floor(y0 * kOne)),
                 static_cast<int64_t>(std::ceil(x1 * kOne)), static_cast<int64_t>(std::ceil(y1 * kOne))};
  return true;
}

}  // namespace

bool KLIntersectRect(CKLRect& r, const CKLRect& o) {
  r.x0 = std::max<int64_t>(r.x0, o.x0);
  r.y0 = std::max<int64_t>(r.y0, o.y0);
  r.x1 = std::min<int64_t>(r.x1, o.x1);
  r.y1 = std::min<int64_t>(r.y1, o.y1);
  return r.x0 < r.x1 && r.y0 < r.y1;
}

CPDFGRenderPainter::~CPDFGRenderPainter() {
  raster.Free();
  strokeOutline.Reset();
}

CKLRect CPDFGRenderPainter::SurfaceBounds() const {
  int32_t w, h;
  if (!SurfaceSize(&w, &h)) return CPDFGState::EmptyBox();
  return PixelRect(0, 0, w, h);
}

bool CPDFGRenderPainter::ClipCoversSurface(const CKLRect& clip) const {
  int32_t w, h;
  if (!SurfaceSize(&w, &h)) return false;
  return KLCeilPixel(KLWrapSub(clip.x1, clip.x0)) >= w && KLCeilPixel(KLWrapSub(clip.y1, clip.y0)) >= h;
}

void CPDFGRenderPainter::ResetClip() {
  if (!state) return;
  state->clipMask.Release();
  state->clipBox = SurfaceBounds();
  state->drawnClip = CPDFGState::OpenBox();
}

void CPDFGRenderPainter::ClipRect(const CKLRect& rectIn, int32_t inDeviceSpace, int32_t noClipMask) {
  CPDFGState* s = state;
  if (!s || rectIn.x0 >= rectIn.x1 || rectIn.y0 >= rectIn.y1) return;
  CKLRect rect = rectIn;
  if (!inDeviceSpace) s->ctm.TransformRect(rect);
  const CKLRect region = noClipMask ? s->clipBox : s->clipMask.PixelRect();
  // Already inside the rectangle, within a pixel. The clip as drawn decides, not its part on the
  // surface: a surface showing part of a larger render keeps the clip that render keeps.
  if (rect.ContainsRect(noClipMask ? s->drawnClip : region, kOne)) return;
  CKLRect inter = region;
  KLIntersectRect(inter, rect);
  CKLRect drawn = s->drawnClip;
  KLIntersectRect(drawn, rect);
  const int64_t px0 = KLFloorPixel(inter.x0), px1 = KLCeilPixel(inter.x1);
  const int64_t py0 = KLFloorPixel(inter.y0), py1 = KLCeilPixel(inter.y1);
  if (px0 >= px1 || py0 >= py1) {
    ResetClip();
    s->clipBox = CKLRect{0, 0, 0, 0};
    s->drawnClip = s->clipBox;
    return;
  }
  if (noClipMask) {
    // A box alone: four numbers change, nothing is allocated.
    ResetClip();
    s->clipBox = inter;
    s->drawnClip = drawn;
    return;
  }
  s->clipBox = inter;
  s->drawnClip = drawn;
  CKLBmp8* mask = new (std::nothrow) CKLBmp8(static_cast<int32_t>(px1 - px0), static_cast<int32_t>(py1 - py0));
  if (!mask || !mask->IsUsable()) {
    delete mask;
    return;
  }
  const int32_t mx = static_cast<int32_t>(px0), my = static_cast<int32_t>(py0);
  mask->FillOpaque();
  mask->ClipRect(inter, mx, my);
  mask->MaskMin(s->clipMask.bitmap, s->clipMask.x - mx, s->clipMask.y - my);
  ResetClip();
  s->clipMask = CPDFGMask{mask, 0, 0, mx, my};
  s->drawnClip = drawn;
}

void CPDFGRenderPainter::ClipToBox(const CKLRect& box) {
  if (!state || KLIsLargeBox(box)) return;
  if (state->ctm.IsAxisAligned()) {
    ClipRect(box, 0, state->clipMask.bitmap ? 0 : 1);
    return;
  }
  CKLPath rect;
  rect.AddRect(box);
  ClipPath(&rect, 1);
}

void CPDFGRenderPainter::ClipPath(const CKLPath* path, int32_t nonzero) {
  CPDFGState* s = state;
  if (!s || !path || path->count == 0 || !path->elements) return;
  if (path->count < 3 || !path->BoundsIntersect(s->ctm, s->clipBox)) {
    // An empty clip: nothing shows in this state any more.
    s->clipBox.x1 = s->clipBox.x0;
    s->clipBox.y1 = s->clipBox.y0;
    s->drawnClip = s->clipBox;
    s->clipMask.Release();
    return;
  }
  // A rectangle has at most 6 elements once trailing moves are dropped. Longer paths are fed
  // through the CTM without a device copy, which for a clip of many subpaths would cost more
  // than its mask.
  int32_t used = path->count;
  while (used > 1 && path->elements[used - 1].op == CKLPath::kMoveTo) --used;
  if (used > 6) {
    ClipToMask(path, &s->ctm, path->TransformedBox(s->ctm), nonzero);
    return;
  }
  CKLPath copy;
  path->CopyTo(&copy);
  if (copy.count == 0 || !copy.elements) {
    // No memory for the copy: the clip becomes empty rather than staying wider.
    ResetClip();
    s->clipBox = CKLRect{0, 0, 0, 0};
    s->drawnClip = s->clipBox;
    return;
  }
  copy.ApplyMatrix(s->ctm);
  // m l l l ending on the first point's x or y is a rectangle that was left open.
  if (copy.count == 4 && copy.elements[3].op == CKLPath::kLineTo &&
      (copy.elements[3].x == copy.elements[0].x || copy.elements[3].y == copy.elements[0].y))
    copy.AddPoint(CKLPath::kClose, 0, 0);
  if (copy.IsRect()) {
    ClipRect(copy.box, 1, s->clipMask.bitmap ? 0 : 1);
    return;
  }
  ClipToMask(&copy, nullptr, copy.box, nonzero);
}

void CPDFGRenderPainter::ClipToMask(const CKLPath* path, const CKLMatrix* ctm, const CKLRect& d, int32_t nonzero) {
  CPDFGState* s = state;
  const CKLRect k = s->clipMask.bitmap ? s->clipMask.PixelRect() : s->clipBox;
  const int64_t px0 = KLFloorPixel(std::max<int64_t>(k.x0, d.x0)), px1 = KLCeilPixel(std::min<int64_t>(k.x1, d.x1));
  const int64_t py0 = KLFloorPixel(std::max<int64_t>(k.y0, d.y0)), py1 = KLCeilPixel(std::min<int64_t>(k.y1, d.y1));
  if (px0 >= px1 || py0 >= py1) {
    ResetClip();
    s->clipBox = CKLRect{0, 0, 0, 0};
    s->drawnClip = s->clipBox;
    return;
  }
  CKLRect drawn = s->drawnClip;
  KLIntersectRect(drawn, d);
  s->clipBox = PixelRect(px0, py0, px1, py1);
  s->drawnClip = drawn;
  CKLBmp8* mask = new (std::nothrow) CKLBmp8(static_cast<int32_t>(px1 - px0), static_cast<int32_t>(py1 - py0));
  if (!mask || !mask->IsUsable()) {
    delete mask;
    return;
  }
  raster.Clear();
  // One row more than the mask: the raster drops its last subpixel line, which the mask's last
  // row keeps as it would inside a taller mask.
  raster.Begin(static_cast<int32_t>(px0 * 128), static_cast<int32_t>(py0 * 128), mask->height + 1);
  // With the columns limited to the mask, a row holds at most a cell per column once merged.
  raster.ClipColumns(0, mask->width);
  if (ctm)
    path->FeedRasterizer(&raster, *ctm);
  else
    path->FeedRasterizer(&raster);
  if (nonzero)
    raster.SweepMask(mask);
  else
    raster.SweepMaskEvenOdd(mask);
  const int32_t mx = static_cast<int32_t>(px0), my = static_cast<int32_t>(py0);
  if (s->clipMask.bitmap) {
    mask->MaskMin(s->clipMask.bitmap, s->clipMask.x - mx, s->clipMask.y - my);
    ResetClip();
  }
  s->clipMask = CPDFGMask{mask, 0, 0, mx, my};
  s->drawnClip = drawn;
}

void CPDFGRenderPainter::NarrowToMasks(CKLRect& box) const {
  if (state->clipMask.bitmap)
    state->clipMask.ClampRect(box);
  else
    KLIntersectRect(box, state->clipBox);
  if (state->softMask.bitmap) state->softMask.ClampRect(box);
}

bool CPDFGRenderPainter::BuildCoverage(const CKLPath* devicePath, bool isRect, int32_t nonzero, const CKLRect& box,
                                       CKLBmp8* coverage, int32_t* originX, int32_t* originY) {
  const int64_t px0 = KLFloorPixel(box.x0), px1 = KLCeilPixel(box.x1);
  const int64_t py0 = KLFloorPixel(box.y0), py1 = KLCeilPixel(box.y1);
  if (px0 >= px1 || py0 >= py1) return false;
  *coverage = CKLBmp8(static_cast<int32_t>(px1 - px0), static_cast<int32_t>(py1 - py0));
  if (!coverage->IsUsable()) return false;
  if (isRect) {
    // A rectangle covers the whole pixels of its box; only the clip softens its edges.
    coverage->FillOpaque();
  } else {
    raster.Clear();
    // One row more, as for a clip mask: the coverage's last row is whole.
    raster.Begin(static_cast<int32_t>(px0 * 128), static_cast<int32_t>(py0 * 128), coverage->height + 1);
    // Parts of the path outside the box cost nothing per pixel.
    raster.ClipColumns(0, coverage->width);
    devicePath->FeedRasterizer(&raster);
    if (nonzero)
      raster.SweepMask(coverage);
    else
      raster.SweepMaskEvenOdd(coverage);
  }
  const int32_t ox = static_cast<int32_t>(px0), oy = static_cast<int32_t>(py0);
  LimitCoverage(coverage, ox, oy);
  *originX = ox;
  *originY = oy;
  return true;
}

void CPDFGRenderPainter::LimitCoverage(CKLBmp8* coverage, int32_t ox, int32_t oy) const {
  const CPDFGState* s = state;
  if (s->clipMask.bitmap)
    coverage->MaskMin(s->clipMask.bitmap, s->clipMask.x - ox, s->clipMask.y - oy);
  else
    coverage->ClipRect(s->clipBox, ox, oy);
  if (s->softMask.bitmap) coverage->MaskMin(s->softMask.bitmap, s->softMask.x - ox, s->softMask.y - oy);
}

bool CPDFGRenderPainter::BuildStrokeOutline(const CKLPath* path, CKLFixed width) {
  const CPDFGState* s = state;
  const CKLFixed scale = KLVectorLength(s->ctm.a, s->ctm.b);
  EmptyPath(&strokeOutline);
  if (s->dash && s->dashCount > 0) {
    // A dash cycle shorter than 1/4096 unit on the device shows nothing.
    if (s->dashCount > 1 && CKLFixed::Mul(KLWrapAdd(s->dash[0], s->dash[1]), scale) < 0x4000) return false;
    // Only dashes that may reach the clip are made: a long path mostly outside it, or a line
    // far wider than the page, would make millions.
    CKLRect reach;
    const bool bounded = UserBox(s->ctm, s->clipBox, &reach);
    path->StrokeDashed(s->dash, s->dashCount, s->dashPhase, width, scale, s->lineCap, s->lineJoin, s->miterLimit,
                       &strokeOutline, bounded ? &reach : nullptr);
  } else {
    path->StrokeOutline(width, scale, s->lineCap, s->lineJoin, s->miterLimit, &strokeOutline);
  }
  return strokeOutline.elements && strokeOutline.count >= 2;
}

CPDFGRenderPainter::OverprintScope::OverprintScope(CPDFGRenderPainter* target, uint32_t stateFlag)
    : target_(target),
      saved_(target->SwitchOverprint((target->flags & kOverprintSim) && (target->state->flags & stateFlag))) {}

CPDFGRenderPainter::OverprintScope::~OverprintScope() { target_->SwitchOverprint(saved_); }
