// Transparency groups on the RGBA target: a group is painted on a device of its own by a nested
// target and composited back as one object, faded by the fill alpha, limited by the clip and the
// soft mask, and blended with the current blend mode.
#include <algorithm>
#include <memory>
#include <new>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/op_list.h"
#include "content/xobject.h"
#include "raster/bitmap.h"
#include "raster/bmp_device.h"
#include "render/form_draw.h"
#include "render/rgba_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

}  // namespace

void CPDFGRenderRGBA::DrawGroup(CPDFForm* form, CPDFResources* resources) {
  CPDFGState* s = state;
  ApplyBlendMode();
  if (!s || !device || s->fillAlpha < 3 || !form->ops) return;
  const CKLRect box = KLFormBox(form);
  CKLMatrix m = form->matrix;
  m.Concat(s->ctm);
  CKLRect d = box;
  m.TransformRect(d);
  if (d.x0 < d.x1 && d.y0 < d.y1) {
    d.x0 = std::max<int64_t>(d.x0, s->clipBox.x0);
    d.y0 = std::max<int64_t>(d.y0, s->clipBox.y0);
    d.x1 = std::min<int64_t>(d.x1, s->clipBox.x1);
    d.y1 = std::min<int64_t>(d.y1, s->clipBox.y1);
  } else {
    d = s->clipBox;
  }
  if (s->softMask.bitmap) s->softMask.ClampRect(d);
  const int64_t gx = std::max<int64_t>(0, KLFloorPixel(d.x0)), gy = std::max<int64_t>(0, KLFloorPixel(d.y0));
  const int64_t w = std::min<int64_t>(KLCeilPixel(d.x1), device->width) - gx;
  const int64_t h = std::min<int64_t>(KLCeilPixel(d.y1), device->height) - gy;
  if (w < 1 || h < 1) return;
  const bool isolated = form->isolated != 0;
  const bool knockout = form->knockout != 0;
  // A non-isolated group that only blends normally looks the same on a transparent layer; only
  // other blend modes need the backdrop and the group's shape.
  const bool layerKind = isolated || KLFormBlendsOnlyNormally(form);

  const int32_t x0 = static_cast<int32_t>(gx), y0 = static_cast<int32_t>(gy);
  const int32_t x1 = static_cast<int32_t>(gx + w), y1 = static_cast<int32_t>(gy + h);
  // A knockout group paints with the group operations even on a transparent layer: a nested
  // object then replaces only the pixels it paints.
  const bool pageOps = layerKind && !knockout;
  std::unique_ptr<CKLBmpDevice> group(pageOps ? new (std::nothrow) CKLBmpDevice(x0, y0, x1, y1)
                                              : new (std::nothrow) CKLBmpDevice());
  if (!group) return;
  if (pageOps)
    group->flags = CKLBmpDevice::kNoProgressiveFlush;
  else if (!CKLBmpDevice::InitGroup(group.get(), layerKind ? nullptr : &device->surface, x0, y0, x1, y1, knockout))
    return;
  if (!group->IsDrawable()) return;

  CPDFGRenderRGBA nested;
  nested.nestingDepth = nestingDepth;
  nested.imageSmoothing = imageSmoothing;
  nested.flags |= kGroupTarget | (isolated ? kIsolatedGroup : 0);
  if (form->groupSpace && form->groupSpace->IsCMYK()) nested.flags |= kOverprintSim;
  CPDFGState* ns = nested.state;
  if (!ns) return;
  ns->fillSpace = s->fillSpace;
  nested.SetFillColor(&nested, &s->fillColor);
  ns->strokeSpace = s->strokeSpace;
  ns->strokePattern = nullptr;
  nested.SetStrokeColor(&nested, &s->strokeColor);
  if (KLIsLargeBox(box)) ns->flags |= CPDFGState::kLargeBox;
  if (s->flags & (CPDFGState::kClipNarrowed | CPDFGState::kOuterClipped)) ns->flags |= CPDFGState::kOuterClipped;
  nested.device = group.get();
  ns->clipBox = CKLRect{0, 0, w * kOne, h * kOne};
  CKLMatrix run = m;
  run.e = KLWrapSub(run.e, gx * kOne);
  run.f = KLWrapSub(run.f, gy * kOne);
  // The group's content shows only inside its BBox.
  ns->ctm = run;
  nested.ClipToBox(box);
  CPDFContentRun record{0, run, form->ops, form->resources ? form->resources : resources, &nested, nullptr};
  CPDFOpList::RunNested(&record);
  if (!(group->flags & CKLBmpDevice::kFlushed)) return;

  CKLBmp32& surface = group->surface;
  const int32_t ox = x0, oy = y0;
  if (s->clipMask.bitmap)
    surface.MaskMin(s->clipMask.bitmap, s->clipMask.x - ox, s->clipMask.y - oy);
  else
    surface.ClipRect(s->clipBox, ox, oy);
  const CPDFGMask& soft = s->softMask;
  if (soft.bitmap) {
    if (soft.matte >> 24)
      surface.MaskMatte(soft.bitmap, soft.matte, soft.x - ox, soft.y - oy);
    else if (layerKind)
      surface.MaskMul(soft.bitmap, soft.x - ox, soft.y - oy);
    else
      surface.MaskMin(soft.bitmap, soft.x - ox, soft.y - oy);
  }
  if (layerKind) {
    surface.Fade(static_cast<uint32_t>(s->fillAlpha));
  } else if (s->fillAlpha < 253 || knockout || soft.bitmap || s->blendMode > 1) {
    surface.Fade(static_cast<uint32_t>(s->fillAlpha));
    surface.MaskMul(&group->shape, 0, 0);
  }
  device->blit(device, ox, oy, &surface);
}
