// Images on the gray target, which paints soft masks and everything inside them. The samples
// decode straight into a gray-and-alpha bitmap; the image's own Mask or SMask becomes the
// state's soft mask while the image is drawn. Opaque, unrotated images under Normal blending
// scale straight into the layer; everything else goes through a layer of the clipped device box
// that is clipped, masked, faded and composited.
#include "content/image.h"
#include "raster/bitmap.h"
#include "render/gray_target.h"

namespace {

bool Usable(const CKLBmp* b) { return b != nullptr && b->IsUsable(); }

// The samples in gray and alpha into the image's gray bitmap, once: a later draw finds the
// bitmap and no decode stream. Stencils, SMaskInData images and images without a colour space
// make none.
void DecodeGrayBitmap(CPDFImage* image, const CKLImageArea& area) {
  if (!image->decodeStream) return;
  if ((image->flags & CPDFImage::kImageMask) || !image->colorSpace) return;
  image->DecodeGray(&area);
  image->DropDecodeStream();
}

}  // namespace

void CPDFGRenderGray::DropForeignDecoding(CPDFImage* image) const {
  if (image->colorBitmap || image->indexBitmap) image->FreeDecoded();
}

bool CPDFGRenderGray::DecodeSamples(CPDFImage* image, const CKLImageArea& area, ImageSamples* samples) {
  DecodeGrayBitmap(image, area);
  if (!Usable(image->grayBitmap)) return false;
  samples->bitmap = image->grayBitmap;
  return true;
}

void CPDFGRenderGray::DrawSamples(const CKLRect& box, const CKLBmp& bitmap, const ImageSamples&, int32_t masked,
                                  int32_t interpolate) {
  DrawGrayImage(box, static_cast<const CKLBmpGray*>(&bitmap), masked, interpolate);
}

void CPDFGRenderGray::DrawGrayImage(const CKLRect& boxIn, const CKLBmpGray* image, int32_t colorKeyed,
                                    int32_t interpolate) {
  CPDFGState* s = state;
  const CKLMatrix& m = s->ctm;
  const bool smooth = imageSmoothing && s->ShouldInterpolate(interpolate, image->width, image->height);
  // Straight into the layer only where nothing composites: no shape to record the image in and
  // no overprint darkening.
  if (!colorKeyed && !shape && !(flags & kOverprintDarken) &&
      s->IsUnclippedOpaque(boxIn, bitmap->width, bitmap->height)) {
    CKLRect r;
    m.MapImageCorners(r, image->width, image->height, 0, 0);
    KLRoundImageRect(r);
    if (smooth ? image->DrawScaledMT(r, bitmap) : image->DrawScaled(r, bitmap)) {
      untouched = 0;
      return;
    }
  }
  CKLRect box = boxIn;
  NarrowToMasks(box);
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
  const int64_t x0 = KLFloorPixel(box.x0), y0 = KLFloorPixel(box.y0);
  const int64_t w = std::max(KLCeilPixel(box.x1), x0 + 1) - x0, h = std::max(KLCeilPixel(box.y1), y0 + 1) - y0;
  if (w > INT32_MAX / 2 || h > INT32_MAX) return;
  CKLBmpGray layer(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!layer.IsUsable()) return;
  layer.ClearPixels();
  const int32_t x = static_cast<int32_t>(x0), y = static_cast<int32_t>(y0);
  if (!m.IsAxisAligned()) {
    image->DrawTransformed(m, x, y, &layer);
  } else {
    CKLRect r;
    m.MapImageCorners(r, image->width, image->height, x, y);
    if (smooth)
      image->DrawScaledMT(r, &layer);
    else
      image->DrawScaled(r, &layer);
  }
  if (s->clipMask.bitmap)
    layer.MaskMin(s->clipMask.bitmap, s->clipMask.x - x, s->clipMask.y - y);
  else
    layer.ClipRect(s->clipBox, x, y);
  if (s->softMask.bitmap) layer.MaskMin(s->softMask.bitmap, s->softMask.x - x, s->softMask.y - y);
  layer.Fade(static_cast<uint32_t>(s->fillAlpha));
  CompositeBitmap(x, y, &layer);
}
