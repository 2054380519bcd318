// CKLBmpDevice: the drawing surface of the painting render targets. A 32-bit surface with a
// blend state, seven drawing operations and a flush held as function pointers, flags, a dirty
// rectangle and the time of the last flush. The operations clip to the surface, composite
// through the blend kernels (or write without compositing), grow the dirty rectangle and, on a
// page device, hand finished areas to the flush every tenth of a second so that a viewer can
// show partial results. A group device keeps a shape bitmap beside its surface: the union of
// the alphas painted into the group.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/path.h"
#include "core/rect.h"
#include "raster/bitmap.h"
#include "raster/blend_state.h"
#include "raster/raster.h"

struct CKLBmpDevice {
  enum : uint32_t {
    kReplace = 1,           // write the source without compositing (knockout groups)
    kStroking = 2,          // a stroke is being painted: masks and blits take Darken
    kNoProgressiveFlush = 4,
    kFlushed = 8,           // set by every flush
  };
  // More than this many clock milliseconds after the last flush, an operation flushes.
  static constexpr uint32_t kFlushIntervalMs = 100;

  // ---- The operation table; every operation takes the device first ----
  // Colours are one 32-bit word 0xAARRGGBB (bytes B, G, R, A).
  void (*fillMask)(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour) = nullptr;
  void (*blit)(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source) = nullptr;
  void (*fillRect)(CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour) = nullptr;
  int32_t (*fillPath)(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                      const uint32_t* colour) = nullptr;
  int32_t (*fillPathEvenOdd)(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                             const uint32_t* colour) = nullptr;
  int32_t (*drawImage)(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image) = nullptr;
  int32_t (*drawImageMask)(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                           const CKLBmp8* indices) = nullptr;
  void (*flush)(CKLBmpDevice* d) = nullptr;

  CKLBmp32 surface;  // owned
  int32_t width = 0;
  int32_t height = 0;
  CKLBlendState blend;
  uint32_t flags = 0;
  uint32_t lastFlushMs = 0;  // KLClockMs of the last flush
  // Pixel rectangle [x0, x1) x [y0, y1) painted since the last flush; empty when x0 >= x1.
  int32_t dirtyX0 = INT32_MAX;
  int32_t dirtyY0 = INT32_MAX;
  int32_t dirtyX1 = INT32_MIN;
  int32_t dirtyY1 = INT32_MIN;
  // Every pixel painted since the surface was made lies in [x0, x1) x [y0, y1); empty when x0 >= x1.
  int32_t paintedX0 = INT32_MAX;
  int32_t paintedY0 = INT32_MAX;
  int32_t paintedX1 = INT32_MIN;
  int32_t paintedY1 = INT32_MIN;

  // Page device: what FlushDirtyRect composites over; set by the render target.
  CKLBmp32* output = nullptr;
  CKLBmp32* background = nullptr;
  uint32_t backgroundColour = 0;
  // Set when the owner has not filled the output over a background colour: the first flush writes
  // every pixel of it (the colour where the surface is clear) and then stores it here, for a
  // window to show only whole; null from then on.
  std::atomic<CKLBmp32*>* showOutput = nullptr;
  // Group device: the union of the alphas painted, one byte per surface pixel.
  CKLBmp8 shape;

  // A page device over the pixel rectangle: a zero-filled surface of its size, the plain
  // operations, FlushDirtyRect as flush, an empty dirty rectangle and the clock read now. An
  // unusable size or a failed allocation leaves a device without pixels, on which every
  // operation draws nothing.
  CKLBmpDevice(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // The same over a zero-filled surface the caller hands over.
  explicit CKLBmpDevice(CKLBmp32&& zeroSurface);
  // An empty device for InitSurface or InitGroup.
  CKLBmpDevice();
  ~CKLBmpDevice() = default;
  CKLBmpDevice(const CKLBmpDevice&) = delete;
  CKLBmpDevice& operator=(const CKLBmpDevice&) = delete;

  // The surface becomes (x1 - x0) x (y1 - y0): rows copied from `source` at (x0, y0) (parts
  // outside the source zero), or zero-filled without a source. Blend index 0, flags 0, the
  // image operations drawing nothing and MarkFlushed as flush; operations 0-4 are the maker's.
  static void InitSurface(CKLBmpDevice* d, const CKLBmp32* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // A group device over a copy of `backdrop` in the pixel rectangle: the group operations, a
  // zero-filled shape bitmap, ResetDirty as flush, an empty dirty rectangle, the clock read now,
  // no progressive flush, and replace when `knockout` is set. False when the surface or the
  // shape could not be made (the device then draws nothing).
  static bool InitGroup(CKLBmpDevice* d, const CKLBmp32* backdrop, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        bool knockout);

  // ---- Page operations ----
  static void FillMask(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour);
  static void Blit(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source);
  static void FillRect(CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour);
  static int32_t FillPath(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                          const uint32_t* colour);
  static int32_t FillPathEvenOdd(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                                 const uint32_t* colour);

  // ---- Group operations: as the page operations, and the shape records what they paint ----
  static void GroupFillMask(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp8* mask, const uint32_t* colour);
  static void GroupBlit(CKLBmpDevice* d, int32_t x, int32_t y, const CKLBmp32* source);
  static void GroupFillRect(CKLBmpDevice* d, const CKLRect* rect, const uint32_t* colour);
  static int32_t GroupFillPath(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                               const uint32_t* colour);
  static int32_t GroupFillPathEvenOdd(CKLBmpDevice* d, const CKLPath* path, const CKLRect* box, CKLRaster* raster,
                                      const uint32_t* colour);

  // ---- Image operations of a page device ----
  // The image scaled into `dest` (device pixels; a reversed pair mirrors that axis), replacing
  // the surface pixels it covers and mixing its edges by their coverage; `banded` selects the
  // filtered draw. For opaque images under Normal blending, where replacing is compositing. 1,
  // or 0 when nothing could be drawn.
  static int32_t DrawImage(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image);
  // The same for an index bitmap through its 256 B, G, R, A palette words.
  static int32_t DrawImageMask(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                               const CKLBmp8* indices);

  // The group forms: drawn as above, and the image's alpha (for an index bitmap its palette
  // entries' alphas), scaled the same way, joins the shape: S = U[S][alpha] inside the
  // destination, the shape unchanged outside it.
  static int32_t GroupDrawImage(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image);
  static int32_t GroupDrawImageMask(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                                    const CKLBmp8* indices);

  // Image operations of a device that draws no images: nothing, 0.
  static int32_t DrawNothing(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const CKLBmp32* image);
  static int32_t DrawNothingMask(CKLBmpDevice* d, const CKLRect* dest, int32_t banded, const uint32_t* palette,
                                 const CKLBmp8* indices);

  // ---- Flushes ----
  // Sets kFlushed and nothing else.
  static void MarkFlushed(CKLBmpDevice* d);
  // With a dirty rectangle: sets kFlushed, empties it and records the clock; else nothing.
  static void ResetDirty(CKLBmpDevice* d);

  bool IsDrawable() const { return surface.IsUsable(); }
  bool DirtyEmpty() const { return dirtyX0 >= dirtyX1 || dirtyY0 >= dirtyY1; }
  CKLBmp32::Area Painted() const { return CKLBmp32::Area{paintedX0, paintedY0, paintedX1, paintedY1}; }
  void EmptyDirty();
  void GrowDirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // Calls the flush when progressive flushing is on and more than kFlushIntervalMs passed.
  void FlushIfDue();
};

// The flush of a page device: composites the dirty rectangle of the surface into the output
// bitmap at the same position, in row bands by BitmapWorkerCount: over the background bitmap,
// leaving output pixels under a transparent surface pixel as they are, or, without one, over the
// background colour, which the output's owner has filled it with, so that a transparent surface
// pixel gives (or leaves) that colour. Then empties the dirty rectangle and records the clock.
// With an empty dirty rectangle it does nothing; without a usable output bitmap it only sets
// kFlushed. An output still to be shown (showOutput) is written whole: over the background
// colour inside the dirty rectangle, the colour itself outside it.
void FlushDirtyRect(CKLBmpDevice* d);
