#include "render/rgba_target.h"

#include "content/color_space.h"
#include "raster/blend_kernels.h"
#include "raster/bmp_device.h"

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

