#include "render/page_device.h"

#include "core/memory.h"

CPDFPageDevice::CPDFPageDevice(CKLBmp32* output)
    : device(0, 0, output && output->IsUsable() ? output->width : 0, output && output->IsUsable() ? output->height : 0) {
  if (!output || !output->IsUsable() || !device.IsDrawable()) return;
  background = CKLBmp32(output->width, output->height, device.surface.stride);
  if (!background.IsUsable()) return;
  const int64_t rowBytes = static_cast<int64_t>(output->width) * 4;
  for (int32_t y = 0; y < output->height; ++y) KLMemCpy(background.Row(y), output->Row(y), rowBytes);
  device.output = output;
  device.background = &background;
}

CPDFPageDevice::CPDFPageDevice(CKLBmp32* output, uint32_t backgroundColour)
    : device(0, 0, output && output->IsUsable() ? output->width : 0, output && output->IsUsable() ? output->height : 0) {
  if (!output || !output->IsUsable() || !device.IsDrawable()) return;
  device.output = output;
  device.backgroundColour = backgroundColour;
}

CPDFPageDevice::CPDFPageDevice(int32_t width, int32_t height, uint32_t backgroundColour)
    : device(0, 0, width, height), hasOutput_(false) {
  device.backgroundColour = backgroundColour;
  // The dirty rectangle is never emptied: it ends as the box of everything painted.
  device.flush = CKLBmpDevice::MarkFlushed;
  device.flags |= CKLBmpDevice::kNoProgressiveFlush;
}

bool CPDFPageDevice::SaveBMP(CKLFile* file) const {
  const CKLBmp32::Area painted{device.dirtyX0, device.dirtyY0, device.dirtyX1, device.dirtyY1};
  return IsUsable() && device.surface.SaveBMPOver(file, false, device.backgroundColour, painted);
}
