// What image drawing shares between the RGBA and the gray target: visibility, stencil masks,
// and an image's own mask turned into a soft mask of the state for the time of its draw.
#include <algorithm>
#include <new>

#include "content/image.h"
#include "raster/bitmap.h"
#include "render/painter_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

int64_t FloorFixed(int64_t v) { return KLFloorPixel(v) * kOne; }
int64_t CeilFixed(int64_t v) { return KLCeilPixel(v) * kOne; }

void RoundAxis(CKLFixed& first, CKLFixed& second) {
  if (second < first) {
    second = FloorFixed(second);
    first = CeilFixed(first);
  } else {
    second = CeilFixed(second);
    first = FloorFixed(first);
  }
}

}  // namespace

void KLRoundImageRect(CKLRect& r) {
  RoundAxis(r.x0, r.x1);
  RoundAxis(r.y0, r.y1);
}

void KLTurnImageMatrix(CKLMatrix& m, int32_t width, int32_t height) {
  CKLFixed x0 = 0, y0 = 0;
  CKLFixed x1 = int64_t{width} * kOne, y1 = int64_t{height} * kOne;
  m.TransformXY(x0, y0);
  m.TransformXY(x1, y1);
  const CKLMatrix quarter = m;
  m.a = KLWrapNeg(quarter.c);
  m.d = quarter.b;
  m.b = m.c = 0;
  m.e = m.a > 0 ? std::min<int64_t>(x0, x1) : std::max<int64_t>(x0, x1);
  m.f = m.d > 0 ? std::min<int64_t>(y0, y1) : std::max<int64_t>(y0, y1);
}

bool CPDFGRenderPainter::ImageDeviceBox(CKLRect* box) const {
  const CPDFGState* s = state;
  if (!s || IsContentHidden()) return false;
  if ((s->flags & CPDFGState::kEmptyTextClip) && !s->clipMask.bitmap && !s->softMask.bitmap) return false;
  CKLRect u{0, 0, kOne, kOne};
  s->ctm.TransformRect(u);
  const CKLRect& c = s->clipBox;
  if (std::max<int64_t>(u.x0, c.x0) >= std::min<int64_t>(u.x1, c.x1)) return false;
  if (std::max<int64_t>(u.y0, c.y0) >= std::min<int64_t>(u.y1, c.y1)) return false;
  *box = u;
  return true;
}

void CPDFGRenderPainter::BuildImageSoftMask(CKLRect box, const CKLBmp8* mask, uint32_t matte, int32_t interpolate) {
  CPDFGState* s = state;
  s->softMask.Release();
  int32_t sw, sh;
  if (!mask || !mask->IsUsable() || !SurfaceSize(&sw, &sh)) return;
  box.x0 = std::max<int64_t>(box.x0, 0);
  box.y0 = std::max<int64_t>(box.y0, 0);
  box.x1 = std::min<int64_t>(box.x1, int64_t{sw} * kOne);
  box.y1 = std::min<int64_t>(box.y1, int64_t{sh} * kOne);
  const int64_t px = KLFloorPixel(box.x0), py = KLFloorPixel(box.y0);
  const int64_t w = KLCeilPixel(box.x1) - px, h = KLCeilPixel(box.y1) - py;
  if (w < 1 || h < 1) return;
  const int32_t mw = static_cast<int32_t>(w), mh = static_cast<int32_t>(h);
  CKLBmp8* soft = new (std::nothrow) CKLBmp8(mw, mh, (mw + 3) & ~3);
  if (!soft || !soft->IsUsable()) {
    delete soft;
    return;
  }
  const int32_t x = static_cast<int32_t>(px), y = static_cast<int32_t>(py);
  s->softMask = CPDFGMask{soft, 0, matte, x, y};
  if (!s->ctm.IsAxisAligned()) {
    mask->DrawTransformed(s->ctm, x, y, soft);
    return;
  }
  CKLRect r;
  s->ctm.MapImageCorners(r, mask->width, mask->height, x, y);
  KLRoundImageRect(r);
  if (imageSmoothing && s->ShouldInterpolate(interpolate, mask->width, mask->height))
    mask->DrawScaledMT(r, soft);
  else
    mask->DrawScaled(r, soft);
}

bool CPDFGRenderPainter::InstallImageMask(CPDFImage* image, const CKLRect& box, int32_t interpolate, CPDFGMask* saved) {
  CKLBmp8* mask = nullptr;
  if (image->maskImage)
    mask = image->maskImage->DecodeMask();
  else if (image->softMaskImage)
    mask = image->softMaskImage->DecodeSoftMask();
  if (!mask || !mask->IsUsable()) return false;
  CPDFGState* s = state;
  *saved = s->softMask;
  s->softMask = CPDFGMask{};
  const CKLMatrix ctm = s->ctm;
  s->ctm.DivideRows(mask->width, mask->height);
  // Without a matte, a mask that hides nothing needs no soft mask at all.
  if ((image->matteColor >> 24) == 0 && (image->MaskSkipped() || mask->IsSmallOpaque()))
    image->SetMaskSkipped(true);
  else
    BuildImageSoftMask(box, mask, image->matteColor, interpolate);
  s->ctm = ctm;
  return true;
}

void CPDFGRenderPainter::DrawStencil(CPDFImage* image, const CKLRect& box) {
  CPDFGState* s = state;
  CKLBmp8* stencil = image->DecodeMask();
  if (!stencil || !stencil->IsUsable()) return;
  const CPDFGMask saved = s->softMask;
  s->softMask = CPDFGMask{};
  const CKLMatrix ctm = s->ctm;
  CKLPath rect;
  if ((image->matteColor >> 24) == 0 && (image->MaskSkipped() || stencil->IsSmallOpaque())) {
    image->SetMaskSkipped(true);
    rect.AddRect(CKLRect{0, 0, kOne, kOne});
    FillPathOp(this, &rect, 1, 0);
  } else {
    rect.AddRect(CKLRect{0, 0, int64_t{stencil->width} * kOne, int64_t{stencil->height} * kOne});
    s->ctm.DivideRows(stencil->width, stencil->height);
    BuildImageSoftMask(box, stencil, image->matteColor, image->flags & CPDFImage::kInterpolate);
    FillPathOp(this, &rect, 1, 0);
    s->softMask.Release();
  }
  s->softMask = saved;
  s->ctm = ctm;
}
