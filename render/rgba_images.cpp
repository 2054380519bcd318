// Images on the RGBA target. An image decodes itself into an index bitmap with a palette or into
// a 32-bit bitmap; opaque, unrotated images under Normal blending go straight into the device
// surface, everything else through one layer of the clipped device box that is clipped, masked,
// faded and composited. An image's own Mask or SMask, unless it is small, decodes on the drawing
// thread's side worker while the samples decode on the calling one.
#include "content/color_space.h"
#include "content/image.h"
#include "raster/bitmap.h"
#include "raster/bmp_device.h"
#include "render/rgba_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// Decoded images of this many bytes or more are not turned for the quarter-turn shortcut.
constexpr int64_t kMaxTurnedBytes = 0x10000000;
// Index bitmaps wider or higher than this are always area-sampled when rotated.
constexpr int32_t kZoomSourceLimit = 1024;

bool Usable(const CKLBmp* b) { return b != nullptr && b->IsUsable(); }

// The layer for a draw through the clip and the masks: the device box narrowed to them, in
// whole pixels, zero-filled. False when nothing of it shows or there is no memory.
bool MakeLayer(const CPDFGRenderRGBA& target, CKLRect box, CKLBmp32* layer, int32_t* x, int32_t* y) {
  target.NarrowToMasks(box);
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return false;
  const int64_t px = KLFloorPixel(box.x0), py = KLFloorPixel(box.y0);
  const int64_t w = KLCeilPixel(box.x1) - px, h = KLCeilPixel(box.y1) - py;
  if (w > INT32_MAX / 4 || h > INT32_MAX) return false;
  *layer = CKLBmp32(static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(w * 4));
  *x = static_cast<int32_t>(px);
  *y = static_cast<int32_t>(py);
  return layer->IsUsable();
}

}  // namespace

void CPDFGRenderRGBA::DropForeignDecoding(CPDFImage* image) const {
  if (image->grayBitmap) image->FreeDecoded();
}

bool CPDFGRenderRGBA::DecodeSamples(CPDFImage* image, const CKLImageArea& area, ImageSamples* samples) {
  image->AdoptShared(false, area);
  const CKLBmp8* indexed = image->DecodeIndexed(reinterpret_cast<uint8_t*>(samples->palette), &area);
  const CKLBmp32* rgba = Usable(indexed) ? nullptr : image->DecodeRGBA(&area);
  image->OfferShared(false);
  if (Usable(indexed)) {
    samples->bitmap = indexed;
    samples->indexed = true;
    return true;
  }
  if (!Usable(rgba)) return false;
  samples->bitmap = rgba;
  return true;
}

bool CPDFGRenderRGBA::TurnsSamples(const CPDFImage& image, const ImageSamples& samples) const {
  return samples.indexed || image.DecodedSize() < kMaxTurnedBytes;
}

void CPDFGRenderRGBA::DrawSamples(const CKLRect& box, const CKLBmp& bitmap, const ImageSamples& samples,
                                  int32_t masked, int32_t interpolate) {
  if (samples.indexed)
    DrawIndexedImage(box, static_cast<const CKLBmp8*>(&bitmap), samples.palette, interpolate);
  else
    DrawRGBAImage(box, static_cast<const CKLBmp32*>(&bitmap), masked, interpolate);
}

void CPDFGRenderRGBA::DrawIndexedImage(const CKLRect& box, const CKLBmp8* bitmap, const uint32_t* palette,
                                       int32_t interpolate) {
  CPDFGState* s = state;
  const CKLMatrix& m = s->ctm;
  const int32_t smooth = s->ShouldInterpolate(interpolate, bitmap->width, bitmap->height) ? imageSmoothing : 0;
  // Overprint simulation composites; the direct path would replace.
  if (!(device->flags & CKLBmpDevice::kStroking) && s->IsUnclippedOpaque(box, device->width, device->height)) {
    CKLRect r;
    m.MapImageCorners(r, bitmap->width, bitmap->height, 0, 0);
    KLRoundImageRect(r);
    if (device->drawImageMask(device, &r, smooth, palette, bitmap)) return;
  }
  CKLBmp32 layer;
  int32_t x, y;
  if (!MakeLayer(*this, box, &layer, &x, &y)) return;
  if (!m.IsAxisAligned()) {
    const bool zoom = bitmap->width <= kZoomSourceLimit && bitmap->height <= kZoomSourceLimit &&
                      KLVectorLength(m.a, m.b) > kOne && KLVectorLength(m.c, m.d) > kOne;
    if (zoom)
      bitmap->DrawIndexedAffineZoom(m, palette, x, y, &layer);
    else
      bitmap->DrawIndexedAffine(m, palette, x, y, &layer);
  } else {
    CKLRect r;
    m.MapImageCorners(r, bitmap->width, bitmap->height, x, y);
    if (smooth)
      bitmap->DrawIndexedMT(r, palette, &layer);
    else
      bitmap->DrawIndexed(r, palette, &layer);
  }
  FinishImageLayer(&layer, x, y, s->clipBox);
}

void CPDFGRenderRGBA::DrawRGBAImage(const CKLRect& box, const CKLBmp32* bitmap, int32_t hasMask, int32_t interpolate) {
  CPDFGState* s = state;
  const CKLMatrix& m = s->ctm;
  const int32_t smooth = s->ShouldInterpolate(interpolate, bitmap->width, bitmap->height) ? imageSmoothing : 0;
  if (!(device->flags & CKLBmpDevice::kStroking) && !hasMask && s->IsUnclippedOpaque(box, device->width, device->height)) {
    CKLRect r;
    m.MapImageCorners(r, bitmap->width, bitmap->height, 0, 0);
    KLRoundImageRect(r);
    if (device->drawImage(device, &r, smooth, bitmap)) return;
  }
  CKLBmp32 layer;
  int32_t x, y;
  if (!MakeLayer(*this, box, &layer, &x, &y)) return;
  CKLRect clip = s->clipBox;
  if (!m.IsAxisAligned()) {
    bitmap->DrawTransformed(m, x, y, &layer);
  } else {
    CKLRect r;
    m.MapImageCorners(r, bitmap->width, bitmap->height, x, y);
    KLRoundImageRect(r);
    if (smooth)
      bitmap->DrawScaledMT(r, &layer);
    else
      bitmap->DrawScaled(r, &layer);
    // The image keeps whole pixels; so does its clip box.
    KLRoundImageRect(clip);
  }
  FinishImageLayer(&layer, x, y, clip);
}

void CPDFGRenderRGBA::FinishImageLayer(CKLBmp32* layer, int32_t x, int32_t y, const CKLRect& clip) {
  const CPDFGState* s = state;
  if (s->clipMask.bitmap)
    layer->MaskMin(s->clipMask.bitmap, s->clipMask.x - x, s->clipMask.y - y);
  else
    layer->ClipRect(clip, x, y);
  const CPDFGMask& soft = s->softMask;
  if (soft.bitmap) {
    if (soft.matte >> 24)
      layer->MaskMatte(soft.bitmap, soft.matte, soft.x - x, soft.y - y);
    else
      layer->MaskMin(soft.bitmap, soft.x - x, soft.y - y);
  }
  layer->Fade(static_cast<uint32_t>(s->fillAlpha));
  device->blit(device, x, y, layer);
}
