// What the GDI handles of this process point at, and the registry of live objects that tells a
// live handle from a stale or foreign pointer. Shared by the GDI and window-painting source files
// only.
#pragma once

#include <cstdint>

#include "platform/gdi.h"

enum class KLGdiKind : uint8_t { kNone, kDeviceContext, kBitmap, kBrush };

struct KLDibSection {
  int32_t width;
  int32_t height;
  bool bottomUp;
  int64_t stride;
  uint8_t* pixels;
  int32_t selections;  // DCs it is selected into
  // A window surface is made without touching its memory: each block of kKLSurfaceBlock pixels
  // square not yet written reads as its pixel in `blockPixels` (the surface's colour when made),
  // and is filled only when a drawing covers part of it with something else or something reads
  // it; a fill makes the blocks it covers whole unwritten again, reading as its colour. Null
  // while every block is written.
  uint8_t* unwritten;  // one flag a block, rows of blockColumns
  int32_t blockColumns;
  int32_t blockRows;
  int64_t unwrittenBlocks;
  uint32_t* blockPixels;  // one a block, rows of blockColumns; null but for window surfaces
};

constexpr int32_t kKLSurfaceBlock = 64;

// A half-open rectangle in 64-bit coordinates, so that sums of 32-bit values never overflow.
struct KLSpan {
  int64_t left;
  int64_t top;
  int64_t right;
  int64_t bottom;
  bool Empty() const { return left >= right || top >= bottom; }
};

struct KLDeviceContext {
  KLDibSection* surface;
  bool clipped;  // drawing writes only inside `clip`
  KLSpan clip;
};

struct KLBrush {
  COLORREF color;
  bool hollow;  // paints nothing
  bool stock;   // never freed
};

// Records a new object; false when memory runs out (the caller frees the object).
bool KLGdiRegister(const void* object, KLGdiKind kind);
// Forgets an object: true only for the one caller that unregisters a live object of that kind.
bool KLGdiUnregister(const void* object, KLGdiKind kind);
// The kind of a live object (stock brushes included); kNone for anything else.
KLGdiKind KLGdiKindOf(const void* object);
// The surface of a live DC, null without one; its unwritten blocks are filled first, so that
// every pixel can be read and written.
KLDibSection* KLGdiSurface(HDC dc);
// The same with unwritten blocks left as they are: the caller readies or covers what it touches.
KLDibSection* KLGdiLazySurface(HDC dc);
// The stock brush for GetStockObject's index, null for another index.
KLBrush* KLGdiStockBrush(int index);

// Display row `row` (0 at the top) of a surface.
inline uint32_t* KLSurfaceRow(const KLDibSection* s, int64_t row) {
  const int64_t memoryRow = s->bottomUp ? s->height - 1 - row : row;
  return reinterpret_cast<uint32_t*>(s->pixels + memoryRow * s->stride);
}

// A surface pixel (blue, green, red, 0 in memory) of a colour.
inline uint32_t KLPixelOf(COLORREF color) {
  return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}

// The part of (x, y, width, height) that lies on the surface.
inline KLSpan KLClipToSurface(const KLDibSection* s, int64_t x, int64_t y, int64_t width,
                              int64_t height) {
  KLSpan r{x, y, x + width, y + height};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > s->width) r.right = s->width;
  if (r.bottom > s->height) r.bottom = s->height;
  return r;
}

// The part of (x, y, width, height) that drawing through the DC writes: on its surface `s` and
// inside its clip rectangle.
inline KLSpan KLClipToDc(const KLDeviceContext* dc, const KLDibSection* s, int64_t x, int64_t y,
                         int64_t width, int64_t height) {
  KLSpan r = KLClipToSurface(s, x, y, width, height);
  if (!dc->clipped) return r;
  if (r.left < dc->clip.left) r.left = dc->clip.left;
  if (r.top < dc->clip.top) r.top = dc->clip.top;
  if (r.right > dc->clip.right) r.right = dc->clip.right;
  if (r.bottom > dc->clip.bottom) r.bottom = dc->clip.bottom;
  return r;
}

// Sets `count` pixels from `first` to `pixel`.
void KLFillPixels(uint32_t* first, int64_t count, uint32_t pixel);

// A top-down window surface whose pixels all read as `pixel` until written; null when the size is
// refused or memory runs out.
KLDibSection* KLNewBlankSurface(int32_t width, int32_t height, uint32_t pixel);
// Fills the unwritten blocks that the span touches, before its pixels are read or partly written.
void KLSurfaceReady(KLDibSection* s, const KLSpan& span);
// Before every pixel of the span is written: the unwritten blocks inside it are only marked
// written, those it touches in part are filled.
void KLSurfaceCover(KLDibSection* s, const KLSpan& span);
// Fills the span (inside the surface) with `pixel`; on a window surface the blocks it covers
// whole are left (or become) unwritten, reading as the pixel, and those it covers in part that
// already read as the pixel stay unwritten.
void KLSurfaceFill(KLDibSection* s, const KLSpan& span, uint32_t pixel);
// Copies display row `row` from column `left` to `right` into `out`, unwritten blocks as their
// pixel, without changing the surface.
void KLReadSurfaceRow(const KLDibSection* s, int64_t row, int64_t left, int64_t right,
                      uint32_t* out);
