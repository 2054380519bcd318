#include "render/rgba_target.h"

#include <algorithm>

#include "content/color_space.h"
#include "raster/blend_kernels.h"
#include "raster/bmp_device.h"
#include "shading/shading_mesh.h"

namespace {

// The device form of a state colour: the colour space's conversion with the alpha byte replaced.
uint32_t DeviceColor(const CPDFCSBase* space, const CPDFColor& color, int32_t alpha) {
  uint8_t bgra[4] = {0, 0, 0, 255};
  if (space) space->ToBGRA(space, &color, bgra);
  return static_cast<uint32_t>(bgra[0]) | static_cast<uint32_t>(bgra[1]) << 8 | static_cast<uint32_t>(bgra[2]) << 16 |
         static_cast<uint32_t>(alpha & 0xFF) << 24;
}

uint32_t WithAlpha(uint32_t color, int32_t alpha) {
  return (color & 0x00FFFFFF) | static_cast<uint32_t>(alpha & 0xFF) << 24;
}

// The surface pixels of a box as a bitmap that leaves them to the surface.
class SurfaceBox {
 public:
  SurfaceBox(const CKLBmp32& surface, int32_t x, int32_t y, int32_t width, int32_t height) {
    bitmap.pixels = surface.Row(y) + 4 * static_cast<ptrdiff_t>(x);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.stride = surface.stride;
  }
  ~SurfaceBox() { bitmap.pixels = nullptr; }
  SurfaceBox(const SurfaceBox&) = delete;
  SurfaceBox& operator=(const SurfaceBox&) = delete;

  CKLBmp32 bitmap;
};

// A side of a box's one-pixel border, at (x, y) in the box, and the pixels it holds aside.
struct BorderSide {
  int32_t x, y;
  CKLBmp32 pixels;
};

// The sides of the border of a width x height box, none twice; their count.
int32_t BorderOf(int32_t width, int32_t height, BorderSide sides[4]) {
  int32_t n = 0;
  const auto add = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    sides[n].x = x;
    sides[n].y = y;
    sides[n++].pixels = CKLBmp32(w, h, 4 * w);
  };
  add(0, 0, width, 1);
  if (height > 1) add(0, height - 1, width, 1);
  if (height > 2) add(0, 1, 1, height - 2);
  if (height > 2 && width > 1) add(width - 1, 1, 1, height - 2);
  return n;
}

// Exchanges a side's pixels with those of the surface under it.
void SwapSide(BorderSide& side, const CKLBmp32& surface, int32_t x, int32_t y) {
  const ptrdiff_t bytes = 4 * static_cast<ptrdiff_t>(side.pixels.width);
  for (int32_t r = 0; r < side.pixels.height; ++r) {
    uint8_t* kept = side.pixels.Row(r);
    std::swap_ranges(kept, kept + bytes, surface.Row(y + side.y + r) + 4 * static_cast<ptrdiff_t>(x + side.x));
  }
}

// Every pixel of the coverage inside its one-pixel border is 255.
bool OpaqueInside(const CKLBmp8& coverage) {
  for (int32_t y = 1; y + 1 < coverage.height; ++y) {
    const uint8_t* row = coverage.Row(y);
    for (int32_t x = 1; x + 1 < coverage.width; ++x) {
      if (row[x] != 255) return false;
    }
  }
  return true;
}

CPDFGRenderRGBA* Self(CPDFGRender* target) { return static_cast<CPDFGRenderRGBA*>(target); }

void ResetStatesRGBA(CPDFGRender* target) {
  CPDFGRenderRGBA* self = Self(target);
  CPDFGRender::BaseResetStates(target);
  self->fillColor = self->strokeColor = 0xFF000000;
  if (self->device && self->state) self->ResetClip();
}

int32_t PopStateRGBA(CPDFGRender* target) {
  bool popped;
  const int32_t remains = CPDFGRender::PopOne(target, &popped);
  if (popped && remains) Self(target)->DeriveColors();
  return remains;
}

void SetFillColorRGBA(CPDFGRender* target, const CPDFColor* color) {
  CPDFGRenderRGBA* self = Self(target);
  CPDFGState* state = self->state;
  if (!state) return;
  state->fillColor = *color;
  state->fillPattern = nullptr;
  self->fillColor = DeviceColor(state->fillSpace, *color, state->fillAlpha);
}

void SetStrokeColorRGBA(CPDFGRender* target, const CPDFColor* color) {
  CPDFGRenderRGBA* self = Self(target);
  CPDFGState* state = self->state;
  if (!state) return;
  state->strokeColor = *color;
  self->strokeColor = DeviceColor(state->strokeSpace, *color, state->strokeAlpha);
}

}  // namespace

CPDFGRenderRGBA::CPDFGRenderRGBA() {
  ResetStates = ResetStatesRGBA;
  PopState = PopStateRGBA;
  SetFillColor = SetFillColorRGBA;
  SetStrokeColor = SetStrokeColorRGBA;
}

CPDFGRenderRGBA::~CPDFGRenderRGBA() = default;

bool CPDFGRenderRGBA::SurfaceSize(int32_t* width, int32_t* height) const {
  if (!device) return false;
  *width = device->width;
  *height = device->height;
  return true;
}

void CPDFGRenderRGBA::DeriveColors() {
  if (!state) return;
  fillColor = DeviceColor(state->fillSpace, state->fillColor, state->fillAlpha);
  strokeColor = DeviceColor(state->strokeSpace, state->strokeColor, state->strokeAlpha);
}

void CPDFGRenderRGBA::EndContent() {
  currentOp = nullptr;
  currentOps = nullptr;
  if (device) device->flush(device);
}

void CPDFGRenderRGBA::SetFillAlpha(const CKLFixed* alpha) {
  if (!state || !alpha) return;
  state->fillAlpha = AlphaByte(alpha);
  fillColor = WithAlpha(fillColor, state->fillAlpha);
}

void CPDFGRenderRGBA::SetStrokeAlpha(const CKLFixed* alpha) {
  if (!state || !alpha) return;
  state->strokeAlpha = AlphaByte(alpha);
  strokeColor = WithAlpha(strokeColor, state->strokeAlpha);
}

void CPDFGRenderRGBA::ResetPage() {
  fillColor = strokeColor = 0xFF000000;
  CPDFGRender::ResetPage();
}

void CPDFGRenderRGBA::RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask) {
  CPDFGRender::RestoreStates(saved, savedMask);
  DeriveColors();
}

void CPDFGRenderRGBA::SetDevice(CKLBmpDevice* target) {
  device = target;
  if (state) ResetClip();
}

void CPDFGRenderRGBA::ApplyBlendMode() {
  if (device && state) KLSelectBlend(&device->blend, state->blendMode);
}

bool CPDFGRenderRGBA::ShadeInPlace(const CPDFShading* shading, int32_t x, int32_t y, int32_t width, int32_t height,
                                   const CKLBmp8* coverage) {
  // A mesh's pixels are opaque, each its last element's colour, so that under Normal blending a
  // fully covered pixel of the layer would only replace the surface's. Groups count their shape
  // on the way in, and overprint darkens: those keep the layer.
  if (!device || !device->IsDrawable() || !state || !shading || shading->shadingType < CPDFShading::kFreeForm)
    return false;
  if (device->blit != CKLBmpDevice::Blit || (device->flags & (CKLBmpDevice::kReplace | CKLBmpDevice::kStroking)) ||
      state->blendMode > 1)
    return false;
  const CKLBmp32& surface = device->surface;
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > surface.width - x || height > surface.height - y)
    return false;
  if (coverage && (coverage->width != width || coverage->height != height || !OpaqueInside(*coverage))) return false;
  // Under a coverage its border is painted aside, on cleared pixels as in a layer, and then
  // masked and composited as the layer's would be.
  BorderSide sides[4];
  const int32_t count = coverage ? BorderOf(width, height, sides) : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!sides[i].pixels.IsUsable()) return false;
  }
  for (int32_t i = 0; i < count; ++i) SwapSide(sides[i], surface, x, y);
  {
    SurfaceBox box(surface, x, y, width, height);
    static_cast<const CPDFShadingMesh*>(shading)->PaintBGRA(state->ctm, x, y, coverage, &box.bitmap);
  }
  device->GrowDirty(x, y, x + width, y + height);
  for (int32_t i = 0; i < count; ++i) {
    BorderSide& side = sides[i];
    SwapSide(side, surface, x, y);
    side.pixels.MaskMin(coverage, -side.x, -side.y);
    CompositeLayer(x + side.x, y + side.y, &side.pixels);
  }
  device->FlushIfDue();
  return true;
}
