/*
 * Prepares the surface a page is drawn on and connects it to an output bitmap or, without one, to
 * rows written to a file. The constructors differ in what lies under the drawing: a copy of the
 * output's pixels or one flat colour. A kept surface passes from one device to the next, so that
 * only the painted box needs clearing; the CPDFKeptSurface must therefore outlive the device using
 * it.
 */
#include "render/page_device.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"

namespace {

// An absent or unusable output counts as size 0, which lets the constructors build the device
// before they check it.
int32_t UsableWidth(const CKLBmp32* output) { return output && output->IsUsable() ? output->width : 0; }
int32_t UsableHeight(const CKLBmp32* output) { return output && output->IsUsable() ? output->height : 0; }

// A new zero-filled surface; unusable when a side is not positive or memory runs out.
CKLBmp32 NewSurface(int32_t width, int32_t height) { return CKLBmp32(width, height, width > 0 ? 4 * width : 0); }

}  // namespace

// Reuses the kept surface only at exactly the same size. Clearing just the painted box relies on
// Keep having received an area that covers every pixel drawn.
CKLBmp32 CPDFKeptSurface::Take(int32_t width, int32_t height) {
  if (!surface_.IsUsable() || surface_.width != width || surface_.height != height)
    return NewSurface(width, height);
  // The upper bound is clamped to at least the lower one, so an inverted box such as 50 to 10
  // becomes 50 to 50 and clears nothing.
  const int32_t x0 = std::clamp(painted_.x0, 0, width), x1 = std::clamp(painted_.x1, x0, width);
  const int32_t y0 = std::clamp(painted_.y0, 0, height), y1 = std::clamp(painted_.y1, y0, height);
  if (x0 == 0 && x1 == width) {
    std::memset(surface_.Row(y0), 0, static_cast<size_t>(surface_.stride) * static_cast<size_t>(y1 - y0));
  } else {
    for (int32_t y = y0; y < y1; ++y) std::memset(surface_.Row(y) + 4 * x0, 0, static_cast<size_t>(x1 - x0) * 4);
  }
  return std::move(surface_);
}

void CPDFKeptSurface::Keep(CKLBmp32&& surface, const CKLBmp32::Area& painted) {
  surface_ = std::move(surface);
  painted_ = painted;
}

CPDFPageDevice::CPDFPageDevice(CKLBmp32* output)
    : device(0, 0, UsableWidth(output), UsableHeight(output)) {
  if (!output || !output->IsUsable() || !device.IsDrawable()) return;
  // A separate copy keeps the original pixels available once drawing reaches the output. If it
  // cannot be made, the device is left without an output.
  background = CKLBmp32(output->width, output->height, device.surface.stride);
  if (!background.IsUsable()) return;
  const int64_t rowBytes = static_cast<int64_t>(output->width) * 4;
  for (int32_t y = 0; y < output->height; ++y) KLMemCpy(background.Row(y), output->Row(y), rowBytes);
  device.output = output;
  // Points into this object, so the page device must stay at its address while the device is in
  // use.
  device.background = &background;
}

CPDFPageDevice::CPDFPageDevice(CKLBmp32* output, uint32_t backgroundColour)
    : device(0, 0, UsableWidth(output), UsableHeight(output)) {
  if (!output || !output->IsUsable() || !device.IsDrawable()) return;
  device.output = output;
  device.backgroundColour = backgroundColour;
}

// Here `kept` must not be null, unlike in the constructor without an output.
CPDFPageDevice::CPDFPageDevice(CKLBmp32* output, uint32_t backgroundColour, CPDFKeptSurface* kept,
                               std::atomic<CKLBmp32*>* shown)
    : device(kept->Take(UsableWidth(output), UsableHeight(output))), kept_(kept) {
  if (!output || !output->IsUsable() || !device.IsDrawable()) return;
  device.output = output;
  device.backgroundColour = backgroundColour;
  device.showOutput = shown;
}

CPDFPageDevice::CPDFPageDevice(int32_t width, int32_t height, uint32_t backgroundColour, CPDFKeptSurface* kept)
    : device(kept ? kept->Take(width, height) : NewSurface(width, height)), hasOutput_(false), kept_(kept) {
  device.backgroundColour = backgroundColour;
  // The dirty rectangle is never emptied: it ends as the box of everything painted.
  device.flush = CKLBmpDevice::MarkFlushed;
  device.flags |= CKLBmpDevice::kNoProgressiveFlush;
}

CPDFPageDevice::~CPDFPageDevice() {
  // The painted area goes along with the surface, since the next Take clears nothing else.
  if (kept_ && device.IsDrawable()) kept_->Keep(std::move(device.surface), device.Painted());
}

bool CPDFPageDevice::SaveRows(CKLFile* file, int32_t rows) const {
  const CKLBmp32::Area painted{device.dirtyX0, device.dirtyY0, device.dirtyX1, device.dirtyY1};
  return IsUsable() && device.surface.WriteRowsOver(file, rows, device.backgroundColour, painted);
}

bool CPDFPageDevice::SaveRowsClearing(CKLFile* file, int32_t rows) {
  const CKLBmp32::Area painted{device.dirtyX0, device.dirtyY0, device.dirtyX1, device.dirtyY1};
  if (!IsUsable() || !device.surface.WriteRowsOverClearing(file, rows, device.backgroundColour, painted)) return false;
  // The rows written are already cleared, so both boxes now start below them: painted rows 20 to
  // 500 with `rows` 100 become 100 to 500. A failed write returns earlier and leaves the boxes
  // whole.
  device.dirtyY0 = std::max(device.dirtyY0, rows);
  device.paintedY0 = std::max(device.paintedY0, rows);
  return true;
}

// The output is filled with the background before its pointer is published, so whoever loads the
// pointer does not find old pixels. Resetting showOutput makes later calls do nothing.
void CPDFPageDevice::ShowOutput() {
  CKLBmp32* output = device.output;
  if (device.showOutput == nullptr || output == nullptr) return;
  for (int32_t y = 0; y < output->height; ++y)
    KLMemSet32(reinterpret_cast<uint32_t*>(output->Row(y)), device.backgroundColour, output->width);
  device.showOutput->store(output);
  device.showOutput = nullptr;
}
