// What the RGBA target adds to the shared painting of transparency groups: the group's device and
// its nested RGBA target, and the soft mask's step when the group is composited back.
//
// A group on a transparent layer paints with the page operations, or, as a knockout group, with
// the group operations in replace mode: an object then replaces only the pixels it paints, where
// the page operations would replace whole blitted rectangles. Over a copy of its backdrop a
// group paints with the group operations, which record its shape; a knockout group there paints
// on the knockout device below. In either knockout group, a group drawn at no opacity uncovers
// the initial backdrop where it covers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "raster/bitmap.h"
#include "raster/bmp_device.h"
#include "raster/raster_tables.h"
#include "render/rgba_target.h"

namespace {

// A knockout group over its backdrop. Every object is painted alone, with the page operations,
// on a transparent device of the group's size; it is then composited with its own blend mode
// over the group's initial backdrop, and the result replaces what earlier objects of the group
// left in the pixels it paints. Those pixels join the shape whole: the backdrop is already in
// them.
struct KnockoutDevice : CKLBmpDevice {
  CKLBmpDevice objects;  // the object being painted
  CKLBmp32 backdrop;     // the group's initial backdrop

  KnockoutDevice(const CKLBmp32* page, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
      : objects(0, 0, x1 - x0, y1 - y0) {
    objects.flags |= kNoProgressiveFlush;
    if (!InitGroup(this, page, x0, y0, x1, y1, false) || !objects.IsDrawable()) return;
    backdrop = CKLBmp32(surface.width, surface.height, surface.stride);
    if (!backdrop.IsUsable()) return;
    std::memcpy(backdrop.pixels, surface.pixels, static_cast<size_t>(surface.stride) * surface.height);
    fillMask = [](CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour) {
      Self(d)->objects.fillMask(&Self(d)->objects, x, y, mask, colour);
      Self(d)->Knock();
    };
    blit = [](CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source) {
      Self(d)->objects.blit(&Self(d)->objects, x, y, source);
      Self(d)->Knock();
    };
    fillRect = [](CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour) {
      Self(d)->objects.fillRect(&Self(d)->objects, rect, colour);
      Self(d)->Knock();
    };
    fillPath = [](CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                  const uint32_t* colour) {
      const int32_t r = Self(d)->objects.fillPath(&Self(d)->objects, path, box, raster, colour);
      Self(d)->Knock();
      return r;
    };
    fillPathEvenOdd = [](CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                         const uint32_t* colour) {
      const int32_t r = Self(d)->objects.fillPathEvenOdd(&Self(d)->objects, path, box, raster, colour);
      Self(d)->Knock();
      return r;
    };
    drawImage = [](CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image) {
      const int32_t r = Self(d)->objects.drawImage(&Self(d)->objects, dest, banded, image);
      Self(d)->Knock();
      return r;
    };
    drawImageMask = [](CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                       const CKLBmp8* indices) {
      const int32_t r = Self(d)->objects.drawImageMask(&Self(d)->objects, dest, banded, palette, indices);
      Self(d)->Knock();
      return r;
    };
  }

  static KnockoutDevice* Self(CKLBmpDevice* d) { return static_cast<KnockoutDevice*>(d); }
  bool IsReady() const { return IsDrawable() && backdrop.IsUsable(); }

  // The object just painted, composited over the backdrop into the group; its device is left
  // transparent again.
  void Knock() {
    if (objects.DirtyEmpty()) return;
    const int32_t x0 = std::max(objects.dirtyX0, 0), y0 = std::max(objects.dirtyY0, 0);
    const int32_t x1 = std::min(objects.dirtyX1, surface.width), y1 = std::min(objects.dirtyY1, surface.height);
    objects.EmptyDirty();
    if (x0 >= x1 || y0 >= y1) return;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* object = objects.surface.Row(y) + 4 * x0;
      uint8_t* out = surface.Row(y) + 4 * x0;
      const uint8_t* under = backdrop.Row(y) + 4 * x0;
      uint8_t* s = shape.Row(y) + x0;
      for (int32_t i = 0; i < x1 - x0; ++i, object += 4, out += 4, under += 4) {
        if (object[3] == 0) continue;
        if (under[3] == 0)
          std::memcpy(out, object, 4);
        else
          blend.pixel32(out, object, under);
        s[i] = 255;
        std::memset(object, 0, 4);
      }
    }
    GrowDirty(x0, y0, x1, y1);
  }
};

// The pixel `out` given way to `back` (clear when null) by the coverage c, 2 to 255: the two
// mixed by c in premultiplied form, back in straight alpha.
void GiveWay(uint8_t* out, const uint8_t* back, uint32_t c) {
  static const uint8_t kClear[4] = {0, 0, 0, 0};
  if (!back) back = kClear;
  if (c >= 255) {
    std::memcpy(out, back, 4);
    return;
  }
  const uint32_t keep = out[3] * (255 - c), take = back[3] * c, a = keep + take;
  if (a == 0) {
    std::memset(out, 0, 4);
    return;
  }
  for (int32_t i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>((out[i] * keep + back[i] * take + a / 2) / a);
  out[3] = static_cast<uint8_t>(KLDivRound255(a));
}

class RgbaGroupCanvas : public CPDFGRenderPainter::GroupCanvas {
 public:
  // Holds one of the two devices (the knockout device is not deleted through its base).
  RgbaGroupCanvas(std::unique_ptr<CKLBmpDevice> device, std::unique_ptr<KnockoutDevice> knockout, bool withShape)
      : device_(std::move(device)), knockout_(std::move(knockout)), withShape_(withShape) {
    target_.SetDevice(Device());
    if (knockout_) target_.knockoutBackdrop = &knockout_->backdrop;
  }
  CPDFGRenderPainter* Target() override { return &target_; }
  bool Painted() const override { return (Device()->flags & CKLBmpDevice::kFlushed) != 0; }
  CKLBmp* Surface() override { return &Device()->surface; }
  const CKLBmp8* Shape() const override { return withShape_ ? &Device()->shape : nullptr; }

 private:
  CKLBmpDevice* Device() const { return knockout_ ? knockout_.get() : device_.get(); }

  std::unique_ptr<CKLBmpDevice> device_;
  std::unique_ptr<KnockoutDevice> knockout_;
  bool withShape_;
  CPDFGRenderRGBA target_;
};

}  // namespace

std::unique_ptr<CPDFGRenderPainter::GroupCanvas> CPDFGRenderRGBA::NewGroupCanvas(int32_t x, int32_t y, int32_t width,
                                                                                int32_t height, const GroupKind& kind) {
  if (!device) return nullptr;
  const int32_t x1 = x + width, y1 = y + height;
  std::unique_ptr<CKLBmpDevice> group;
  std::unique_ptr<KnockoutDevice> knockout;
  if (kind.overBackdrop && kind.knockout) {
    knockout.reset(new (std::nothrow) KnockoutDevice(&device->surface, x, y, x1, y1));
    if (!knockout || !knockout->IsReady()) return nullptr;
  } else if (!kind.overBackdrop && !kind.knockout) {
    group.reset(new (std::nothrow) CKLBmpDevice(x, y, x1, y1));
    if (!group || !group->IsDrawable()) return nullptr;
    group->flags = CKLBmpDevice::kNoProgressiveFlush;
  } else {
    group.reset(new (std::nothrow) CKLBmpDevice());
    if (!group || !CKLBmpDevice::InitGroup(group.get(), kind.overBackdrop ? &device->surface : nullptr, x, y, x1, y1,
                                           kind.knockout))
      return nullptr;
  }
  std::unique_ptr<GroupCanvas> canvas(
      new (std::nothrow) RgbaGroupCanvas(std::move(group), std::move(knockout), kind.overBackdrop));
  return canvas;
}

void CPDFGRenderRGBA::SoftMaskGroup(CKLBmp* surface, bool overBackdrop, int32_t x, int32_t y) const {
  const CPDFGMask& soft = state->softMask;
  CKLBmp32* layer = static_cast<CKLBmp32*>(surface);
  if (soft.matte >> 24)
    layer->MaskMatte(soft.bitmap, soft.matte, soft.x - x, soft.y - y);
  else if (overBackdrop)
    layer->MaskMin(soft.bitmap, soft.x - x, soft.y - y);
  else
    layer->MaskMul(soft.bitmap, soft.x - x, soft.y - y);
}

void CPDFGRenderRGBA::Uncover(int32_t x, int32_t y, const CKLBmp* surface, const CKLBmp8* shape) {
  if (!device || !device->IsDrawable() || !device->shape.IsUsable()) return;
  const auto* layer = static_cast<const CKLBmp32*>(surface);
  CKLBmp32& out = device->surface;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(out.width, int64_t{x} + layer->width));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(out.height, int64_t{y} + layer->height));
  if (x0 >= x1 || y0 >= y1) return;
  for (int32_t row = y0; row < y1; ++row) {
    const uint8_t* src = layer->Row(row - y) + 4 * (x0 - x);
    const uint8_t* cover = shape ? shape->Row(row - y) + (x0 - x) : nullptr;
    const uint8_t* back = knockoutBackdrop ? knockoutBackdrop->Row(row) + 4 * x0 : nullptr;
    uint8_t* px = out.Row(row) + 4 * x0;
    uint8_t* s = device->shape.Row(row) + x0;
    for (int32_t i = 0; i < x1 - x0; ++i) {
      const uint32_t c = cover ? std::min(src[4 * i + 3], cover[i]) : src[4 * i + 3];
      if (c <= 1) continue;
      GiveWay(px + 4 * i, back ? back + 4 * i : nullptr, c);
      // What gave way leaves the group's shape with it.
      s[i] = static_cast<uint8_t>(KLDivRound255(s[i] * (255 - c)));
    }
  }
  device->GrowDirty(x0, y0, x1, y1);
}
