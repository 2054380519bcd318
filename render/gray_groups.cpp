// What the gray target adds to the shared painting of transparency groups inside soft-mask
// content: a gray layer of the group's own with a nested gray target, and the soft mask's step
// when the layer is composited back.
#include <memory>
#include <new>

#include "core/memory.h"
#include "raster/bitmap.h"
#include "render/gray_target.h"

namespace {

class GrayGroupCanvas : public CPDFGRenderPainter::GroupCanvas {
 public:
  CPDFGRenderPainter* Target() override { return &target; }
  bool Painted() const override { return !target.untouched; }
  CKLBmp* Surface() override { return &layer; }
  const CKLBmp8* Shape() const override { return target.shape; }

  CKLBmpGray layer;
  CKLBmp8 shape;
  CPDFGRenderGray target;
};

}  // namespace

std::unique_ptr<CPDFGRenderPainter::GroupCanvas> CPDFGRenderGray::NewGroupCanvas(int32_t x, int32_t y, int32_t width,
                                                                                int32_t height, const GroupKind& kind) {
  if (!bitmap) return nullptr;
  std::unique_ptr<GrayGroupCanvas> canvas(new (std::nothrow) GrayGroupCanvas);
  if (!canvas) return nullptr;
  canvas->layer = CKLBmpGray(width, height);
  if (!canvas->layer.IsUsable()) return nullptr;
  if (kind.overBackdrop) {
    canvas->shape = CKLBmp8(width, height, (width + 3) & ~3);
    if (!canvas->shape.IsUsable()) return nullptr;
    for (int32_t row = 0; row < height; ++row)
      KLMemCpy(canvas->layer.Row(row), bitmap->Row(y + row) + int64_t{x} * 2, int64_t{width} * 2);
    canvas->target.shape = &canvas->shape;
  } else {
    canvas->layer.ClearPixels();
  }
  canvas->target.bitmap = &canvas->layer;
  return canvas;
}

void CPDFGRenderGray::SoftMaskGroup(CKLBmp* surface, bool, int32_t x, int32_t y) const {
  const CPDFGMask& soft = state->softMask;
  surface->MaskMin(soft.bitmap, soft.x - x, soft.y - y);
}
