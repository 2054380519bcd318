// Transparency groups inside soft-mask content: painted on a layer of their own by a nested gray
// target and composited back as one object.
#include <algorithm>
#include <new>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/op_list.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "raster/bitmap.h"
#include "render/form_draw.h"
#include "render/gray_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;

}  // namespace

void CPDFGRenderGray::DrawGroup(CPDFForm* form, CPDFResources* resources) {
  CPDFGState* s = state;
  if (!bitmap || !form->ops) return;
  const CKLRect box = KLFormBox(form);
  const bool big = KLIsLargeBox(box);
  CKLMatrix m = form->matrix;
  m.Concat(s->ctm);
  CKLRect g = box;
  m.TransformRect(g);
  if (g.x0 < g.x1 && g.y0 < g.y1)
    KLIntersectRect(g, s->clipBox);
  else
    g = s->clipBox;
  if (s->softMask.bitmap) s->softMask.ClampRect(g);
  const int64_t x0 = std::max<int64_t>(0, KLFloorPixel(g.x0)), y0 = std::max<int64_t>(0, KLFloorPixel(g.y0));
  const int64_t w = std::min<int64_t>(KLCeilPixel(g.x1), bitmap->width) - x0;
  const int64_t h = std::min<int64_t>(KLCeilPixel(g.y1), bitmap->height) - y0;
  if (w <= 0 || h <= 0) return;
  const bool isolated = form->isolated != 0;
  const bool knockout = form->knockout != 0;
  const bool withBackdrop = !isolated && !KLFormBlendsOnlyNormally(form);
  CKLBmpGray layer(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!layer.IsUsable()) return;
  CKLBmp8 groupShape;
  if (withBackdrop) {
    groupShape = CKLBmp8(static_cast<int32_t>(w), static_cast<int32_t>(h), (static_cast<int32_t>(w) + 3) & ~3);
    if (!groupShape.IsUsable()) return;
    for (int64_t row = 0; row < h; ++row)
      KLMemCpy(layer.Row(static_cast<int32_t>(row)), bitmap->Row(static_cast<int32_t>(y0 + row)) + x0 * 2, w * 2);
  } else {
    layer.ClearPixels();
  }

  CPDFGRenderGray nested;
  nested.nestingDepth = nestingDepth;
  nested.bitmap = &layer;
  nested.shape = withBackdrop ? &groupShape : nullptr;
  CPDFGState* ns = nested.state;
  if (!ns) return;
  ns->clipBox = CKLRect{0, 0, w * kOne, h * kOne};
  if (form->groupSpace && form->groupSpace->IsCMYK()) nested.flags |= kOverprintSim;
  nested.flags |= kGroupTarget | (isolated ? kIsolatedGroup : 0) | (knockout ? kKnockoutGroup : 0);
  ns->fillSpace = s->fillSpace;
  nested.SetFillColor(&nested, &s->fillColor);
  ns->strokeSpace = s->strokeSpace;
  ns->strokePattern = nullptr;
  nested.SetStrokeColor(&nested, &s->strokeColor);
  if (big) ns->flags |= CPDFGState::kLargeBox;
  if (s->flags & (CPDFGState::kClipNarrowed | CPDFGState::kOuterClipped)) ns->flags |= CPDFGState::kOuterClipped;

  CKLMatrix run = m;
  run.e = KLWrapSub(run.e, x0 * kOne);
  run.f = KLWrapSub(run.f, y0 * kOne);
  // The group's content shows only inside its BBox.
  ns->ctm = run;
  nested.ClipToBox(box);
  CPDFContentRun record{0, run, form->ops, form->resources ? form->resources : resources, &nested, nullptr};
  CPDFOpList::RunNested(&record);
  if (nested.untouched) return;

  const int32_t ox = static_cast<int32_t>(x0), oy = static_cast<int32_t>(y0);
  if (s->clipMask.bitmap)
    layer.MaskMin(s->clipMask.bitmap, s->clipMask.x - ox, s->clipMask.y - oy);
  else
    layer.ClipRect(s->clipBox, ox, oy);
  if (s->softMask.bitmap) layer.MaskMin(s->softMask.bitmap, s->softMask.x - ox, s->softMask.y - oy);
  if (withBackdrop) {
    if (fillAlpha < 253 || knockout || s->softMask.bitmap || s->blendMode > 1) {
      layer.Fade(static_cast<uint32_t>(fillAlpha));
      layer.MaskMul(&groupShape, 0, 0);
    }
  } else {
    layer.Fade(static_cast<uint32_t>(fillAlpha));
  }
  CompositeBitmap(ox, oy, &layer);
}
