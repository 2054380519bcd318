#include "render/soft_mask.h"

#include <algorithm>
#include <new>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/function.h"
#include "content/op_list.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "raster/bitmap.h"
#include "render/form_draw.h"
#include "render/gray_target.h"

namespace {

// The gray of the BC colour in the group's colour space; 0 (black) without either.
uint8_t BackdropGray(const CPDFForm* group, const CKLFixed* backdrop, int32_t backdropCount) {
  const CPDFCSBase* space = group->groupSpace;
  if (!space || !backdrop) return 0;
  CPDFColor color = {};
  const int32_t n = std::min<int32_t>(space->components, CPDFColor::kMaxComponents);
  for (int32_t i = 0; i < n && i < backdropCount; ++i) color.comps[i] = CKLFixed::ToByte(backdrop[i]);
  uint8_t gray = 0;
  space->ToGray(space, &color, &gray);
  return gray;
}

// A mask byte through the transfer function; results are clamped to 0..255, so outputs a little
// above 1 (or below 0) stay at the ends instead of wrapping around.
uint8_t TransferByte(const CPDFFunction* transfer, int32_t byte) {
  CKLFixed in[CPDFFunction::kMaxInputs] = {};
  CKLFixed out[CPDFFunction::kMaxOutputs] = {};
  in[0] = (static_cast<int64_t>(byte) << 26) / 255;
  transfer->Evaluate(in, out);
  const int64_t v = KLWrapAdd(KLWrapMul(out[0], 255), 0x3000000) >> 26;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

KLSoftMaskResult KLBuildSoftMask(CPDFGRender* caller, const CKLMatrix& ctm, const CKLRect& clipBox, CPDFForm* group,
                                 uint8_t luminosity, const CKLFixed* backdrop, int32_t backdropCount,
                                 CPDFFunction* transfer, CPDFResources* resources, CPDFGMask* mask) {
  // A luminosity mask is the group composited over its backdrop colour, opaque (black without
  // BC); outside the group's box the mask has the backdrop's value. An alpha mask measures only
  // what the group paints: nothing shows outside its box.
  const uint8_t backdropGray = luminosity ? BackdropGray(group, backdrop, backdropCount) : 0;
  const bool backdropShows = luminosity && (transfer ? TransferByte(transfer, backdropGray) : backdropGray) != 0;

  CKLMatrix m = group->matrix;
  m.Concat(ctm);
  const CKLRect groupBox = KLFormBox(group);
  const bool emptyGroup = groupBox.x0 >= groupBox.x1 || groupBox.y0 >= groupBox.y1;
  CKLRect box = groupBox;
  m.TransformRect(box);
  if (box.x0 < box.x1 && box.y0 < box.y1 && !backdropShows) {
    box.x0 = std::max<int64_t>(box.x0, clipBox.x0);
    box.y0 = std::max<int64_t>(box.y0, clipBox.y0);
    box.x1 = std::min<int64_t>(box.x1, clipBox.x1);
    box.y1 = std::min<int64_t>(box.y1, clipBox.y1);
  } else {
    box = clipBox;
  }
  const int64_t ox = KLFloorPixel(box.x0), oy = KLFloorPixel(box.y0);
  const int64_t w = KLCeilPixel(box.x1) - ox, h = KLCeilPixel(box.y1) - oy;
  *mask = CPDFGMask{};
  mask->x = static_cast<int32_t>(std::clamp<int64_t>(ox, INT32_MIN, INT32_MAX));
  mask->y = static_cast<int32_t>(std::clamp<int64_t>(oy, INT32_MIN, INT32_MAX));
  // A group whose BBox has no area paints nothing: its mask hides everything, unless a backdrop
  // shows through.
  if (w <= 0 || h <= 0 || (emptyGroup && !backdropShows)) return KLSoftMaskResult::kEmptyArea;
  if (w > INT32_MAX || h > INT32_MAX) return KLSoftMaskResult::kNoMemory;
  CKLBmpGray layer(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!layer.IsUsable()) return KLSoftMaskResult::kNoMemory;
  if (luminosity) {
    uint8_t* first = layer.Row(0);
    for (int32_t x = 0; x < layer.width; ++x) {
      first[x * 2] = backdropGray;
      first[x * 2 + 1] = 255;
    }
    for (int32_t y = 1; y < layer.height; ++y) KLMemCpy(layer.Row(y), first, int64_t{layer.width} * 2);
  } else {
    layer.ClearPixels();
  }
  m.e = KLWrapSub(m.e, ox * CKLFixed::kOne);
  m.f = KLWrapSub(m.f, oy * CKLFixed::kOne);
  if (!emptyGroup && caller->EnterNested()) {
    CPDFGRenderGray target;
    target.nestingDepth = caller->nestingDepth;
    target.bitmap = &layer;
    if (target.state) {
      target.state->clipBox = CKLRect{0, 0, w * CKLFixed::kOne, h * CKLFixed::kOne};
      if (KLIsLargeBox(groupBox)) target.state->flags |= CPDFGState::kLargeBox;
      // The group's content shows only inside its BBox.
      target.state->ctm = m;
      target.ClipToBox(groupBox);
    }
    target.flags |= CPDFGRender::kTopLevelRun;
    CPDFContentRun run{0, m, group->ops, group->resources ? group->resources : resources, &target, nullptr};
    CPDFOpList::Run(&run);
    target.flags &= ~CPDFGRender::kTopLevelRun;
    caller->LeaveNested();
  }
  mask->bitmap = luminosity ? CKLBmp8::FromGrayChannel(layer) : CKLBmp8::FromAlphaChannel(layer);
  CPDFGRenderPainter::SoftMaskTransfer(transfer, mask->bitmap);
  return KLSoftMaskResult::kMade;
}

void CPDFGRenderPainter::SoftMaskTransfer(const CPDFFunction* transfer, CKLBmp8* mask) {
  if (!transfer || !mask) return;
  uint8_t table[256];
  for (int32_t i = 0; i < 256; ++i) table[i] = TransferByte(transfer, i);
  mask->MapBytes(table);
}
