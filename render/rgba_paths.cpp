// Device paths and glyph masks painted on the RGBA target.
#include "raster/bmp_device.h"
#include "render/rgba_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

}  // namespace

bool CPDFGRenderRGBA::FillGlyphMasks(const CKLArray<CKLPlacedGlyph>& glyphs) {
  CPDFGState* s = state;
  if (!s || !device || s->fillPattern) return false;
  // A fill too transparent to see paints nothing, and mode 0 adds nothing to the text clip.
  if ((fillColor >> 24) < 3) return true;
  CKLBmp8 coverage;
  int32_t ox = 0, oy = 0;
  if (!BuildGlyphCoverage(glyphs, &coverage, &ox, &oy)) return false;
  if (!coverage.IsUsable()) return true;
  ApplyBlendMode();
  CPDFGRenderRGBA::OverprintScope overprint(this, CPDFGState::kFillOverprint);
  device->fillMask(device, ox, oy, &coverage, &fillColor);
  return true;
}

void CPDFGRenderRGBA::PaintDevicePath(const CKLPath* devicePath, bool stroke, int32_t nonzero) {
  FillDevicePath(devicePath, stroke ? &strokeColor : &fillColor, nonzero);
}

void CPDFGRenderRGBA::FillDevicePath(const CKLPath* devicePath, const uint32_t* color, int32_t nonzero) {
  CPDFGState* s = state;
  if (!s || !device) return;
  const bool isRect = devicePath->IsRect();
  CKLRect box = devicePath->box;
  const bool overprint = (device->flags & CKLBmpDevice::kStroking) != 0;
  const bool masked = s->clipMask.bitmap || s->softMask.bitmap;
  // Inside the clip box: straight into the device, without a coverage bitmap.
  if (!overprint && !masked && (s->drawnClip.ContainsRect(box, kOne) || ClipCoversSurface(s->clipBox))) {
    if (!(flags & kShowing) && isRect && KLWrapSub(box.x1, box.x0) > 8 * kOne && KLWrapSub(box.y1, box.y0) > 8 * kOne) {
      device->fillRect(device, &box, color);
      return;
    }
    if ((nonzero ? device->fillPath : device->fillPathEvenOdd)(device, devicePath, &box, &raster, color)) return;
  }
  NarrowToMasks(box);
  if (!s->softMask.bitmap && isRect && !s->clipMask.bitmap) {
    // A rectangle cut by the clip box is still a rectangle: fill the intersection directly.
    if (!KLIntersectRect(box, s->clipBox)) return;
    if (!overprint && s->IsUnclipped(box, device->width, device->height)) {
      CKLPath rect;
      rect.AddRect(box);
      if (rect.count > 0 && device->fillPath(device, &rect, &box, &raster, color)) return;
    }
  }
  CKLBmp8 coverage;
  int32_t ox, oy;
  if (BuildCoverage(devicePath, isRect, nonzero, box, &coverage, &ox, &oy)) device->fillMask(device, ox, oy, &coverage, color);
}
