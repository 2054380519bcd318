/*
 * Implements a small set of GDI calls on 32-bit surfaces held in process memory. A handle is the
 * pointer to its own structure, entered in a registry under a kind, and callers' handles are
 * looked up there before use. Bitmaps come from one allocator, are selected into a device context,
 * and drawing then resolves the context to its surface, clips the rectangle and changes the
 * pixels. Each surface counts the contexts holding it, so it must be deselected, or those contexts
 * deleted, before it can be deleted. The screen DPI is one process-wide value, shared by all
 * contexts.
 */
#include "platform/gdi.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/gdi_object.h"
#include "platform/large_pages.h"

namespace {

// Largest surface block, as for any bitmap of the engine.
constexpr int64_t kMaxSurfaceBytes = int64_t{1} << 30;
constexpr int kDefaultDpi = 96;

std::atomic<int> g_screenDpi{kDefaultDpi};

// A 32-bit surface, registered, its pixels zero-filled or left untouched for the caller; null
// when the size is refused or memory runs out.
KLDibSection* NewSurface(int64_t width, int64_t height, bool bottomUp, bool zeroed = true) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  const int64_t stride = width * 4;
  // The limit is inclusive: 16384 by 16384 pixels take exactly 1 << 30 bytes and pass, while one
  // more row is refused.
  if (stride * height > kMaxSurfaceBytes) return nullptr;
  auto* s = static_cast<KLDibSection*>(std::calloc(1, sizeof(KLDibSection)));
  if (s == nullptr) return nullptr;
  const auto bytes = static_cast<size_t>(stride * height);
  s->pixels = static_cast<uint8_t*>(zeroed ? std::calloc(bytes, 1) : KLAllocLargePages(bytes));
  // Both kinds of pixel block are released with std::free, here and in DeleteObject, so either
  // allocation must stay compatible with it.
  if (s->pixels == nullptr || !KLGdiRegister(s, KLGdiKind::kBitmap)) {
    std::free(s->pixels);
    std::free(s);
    return nullptr;
  }
  // Drawing touches a fresh block for the first time, page by page.
  KLAdviseLargePages(s->pixels, bytes);
  s->width = static_cast<int32_t>(width);
  s->height = static_cast<int32_t>(height);
  s->bottomUp = bottomUp;
  s->stride = stride;
  return s;
}

// The rectangle's part that drawing through the DC writes; empty when there is none.
KLSpan ClipRect(const KLDeviceContext* dc, const KLDibSection* s, const RECT& rect) {
  // Widened before subtracting, since a rectangle from INT32_MIN to INT32_MAX is 4294967295 wide,
  // more than an int holds.
  return KLClipToDc(dc, s, rect.left, rect.top, int64_t{rect.right} - rect.left,
                    int64_t{rect.bottom} - rect.top);
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  // Zeroed memory is the starting state: no surface selected and no clip set.
  auto* dc = static_cast<KLDeviceContext*>(std::calloc(1, sizeof(KLDeviceContext)));
  if (dc != nullptr && !KLGdiRegister(dc, KLGdiKind::kDeviceContext)) {
    std::free(dc);
    return nullptr;
  }
  return dc;
}

BOOL DeleteDC(HDC dc) {
  if (!KLGdiUnregister(dc, KLGdiKind::kDeviceContext)) return FALSE;
  // Gives back this context's hold on the bitmap, which DeleteObject would otherwise refuse
  // forever.
  if (dc->surface != nullptr) --dc->surface->selections;
  std::free(dc);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB) return nullptr;
  // A negative height means rows stored top-down. It is negated in 64 bits, so INT32_MIN becomes
  // 2147483648, which NewSurface refuses as too large.
  KLDibSection* s = NewSurface(
      h.biWidth, h.biHeight < 0 ? -int64_t{h.biHeight} : int64_t{h.biHeight}, h.biHeight > 0);
  if (s != nullptr && bits != nullptr) *bits = s->pixels;
  return s;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  return NewSurface(width, height, false);
}

KLDibSection* KLNewBlankSurface(int32_t width, int32_t height, uint32_t pixel) {
  // The pixels are left uninitialized. Until a block is written, its flag in unwritten is 1 and
  // its colour stands in blockPixels, so code that reads pixels must call KLSurfaceReady first.
  KLDibSection* s = NewSurface(width, height, false, false);
  if (s == nullptr) return nullptr;
  // Rounded up so that a partial block at the right or bottom edge gets its own entry: one pixel
  // more than a full block gives 2 columns.
  s->blockColumns = (width + kKLSurfaceBlock - 1) / kKLSurfaceBlock;
  s->blockRows = (height + kKLSurfaceBlock - 1) / kKLSurfaceBlock;
  const int64_t blocks = int64_t{s->blockColumns} * s->blockRows;
  s->unwrittenBlocks = blocks;
  s->unwritten = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(blocks)));
  s->blockPixels = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(blocks) * sizeof(uint32_t)));
  if (s->unwritten == nullptr || s->blockPixels == nullptr) {
    // Works on the half-built surface: it is registered, held by no context, and the array that
    // failed is null, which std::free accepts.
    DeleteObject(s);
    return nullptr;
  }
  std::memset(s->unwritten, 1, static_cast<size_t>(blocks));
  std::fill_n(s->blockPixels, blocks, pixel);
  return s;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (KLGdiKindOf(dc) != KLGdiKind::kDeviceContext) return nullptr;
  if (object != nullptr && KLGdiKindOf(object) != KLGdiKind::kBitmap) return nullptr;
  KLDibSection* previous = dc->surface;
  auto* next = static_cast<KLDibSection*>(object);
  // Reselecting the same bitmap lowers and raises its count, leaving it unchanged. A null object
  // just deselects.
  if (previous != nullptr) --previous->selections;
  if (next != nullptr) ++next->selections;
  dc->surface = next;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  switch (KLGdiKindOf(object)) {
    case KLGdiKind::kBrush: {
      auto* brush = static_cast<KLBrush*>(object);
      // Stock brushes are shared, so deleting one reports success and leaves it alive.
      if (brush->stock) return TRUE;
      if (!KLGdiUnregister(brush, KLGdiKind::kBrush)) return FALSE;
      std::free(brush);
      return TRUE;
    }
    case KLGdiKind::kBitmap: {
      auto* s = static_cast<KLDibSection*>(object);
      // The count is tested first, so a refused bitmap stays registered and usable.
      if (s->selections > 0 || !KLGdiUnregister(s, KLGdiKind::kBitmap)) return FALSE;
      std::free(s->pixels);
      std::free(s->unwritten);
      std::free(s->blockPixels);
      std::free(s);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto* brush = static_cast<KLBrush*>(std::malloc(sizeof(KLBrush)));
  if (brush == nullptr) return nullptr;
  *brush = KLBrush{color & 0xFFFFFFu, false, false};
  if (!KLGdiRegister(brush, KLGdiKind::kBrush)) {
    std::free(brush);
    return nullptr;
  }
  return brush;
}

HGDIOBJ GetStockObject(int object) { return KLGdiStockBrush(object); }

int GetDeviceCaps(HDC dc, int index) {
  const KLDibSection* s = KLGdiLazySurface(dc);
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return g_screenDpi.load();
    case HORZRES:
      return s != nullptr ? s->width : 0;
    case VERTRES:
      return s != nullptr ? s->height : 0;
    case BITSPIXEL:
      return 32;
    case PLANES:
      return 1;
    default:
      return 0;
  }
}

void KLSetScreenDpi(int dpi) { g_screenDpi.store(dpi > 0 ? dpi : kDefaultDpi); }

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  KLDibSection* s = KLGdiLazySurface(dc);
  // Only a bad argument or a missing surface gives 0; a hollow brush or a fully clipped rectangle
  // counts as success.
  if (s == nullptr || rect == nullptr || KLGdiKindOf(brush) != KLGdiKind::kBrush) return 0;
  if (brush->hollow) return 1;
  const KLSpan r = ClipRect(dc, s, *rect);
  if (r.Empty()) return 1;
  KLSurfaceFill(s, r, KLPixelOf(brush->color));
  return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  KLDibSection* s = KLGdiLazySurface(dc);
  if (s == nullptr || rect == nullptr) return FALSE;
  const KLSpan r = ClipRect(dc, s, *rect);
  if (r.Empty()) return TRUE;
  // Inverting reads the old pixels, so blocks not yet written must receive their colour first.
  KLSurfaceReady(s, r);
  for (int64_t y = r.top; y < r.bottom; ++y) {
    uint32_t* row = KLSurfaceRow(s, y);
    // The top byte is kept: 0xFF102030 becomes 0xFFEFDFCF, and a second inversion restores it.
    for (int64_t x = r.left; x < r.right; ++x) row[x] ^= 0x00FFFFFFu;
  }
  return TRUE;
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  if (dc == nullptr || KLGdiKindOf(dc) != KLGdiKind::kDeviceContext) return ERROR;
  KLSpan& c = dc->clip;
  // The first call starts from the widest range, and later ones can only shrink it: 0 to 100
  // followed by 50 to 200 leaves 50 to 100.
  if (!dc->clipped) c = KLSpan{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  dc->clipped = true;
  c = KLSpan{std::max<int64_t>(c.left, left), std::max<int64_t>(c.top, top), std::min<int64_t>(c.right, right),
             std::min<int64_t>(c.bottom, bottom)};
  return c.Empty() ? NULLREGION : SIMPLEREGION;
}

BYTE* KLSurfacePixels(HDC dc, int* width, int* height, bool* topDown) {
  const KLDibSection* s = KLGdiSurface(dc);
  if (width != nullptr) *width = s != nullptr ? s->width : 0;
  if (height != nullptr) *height = s != nullptr ? s->height : 0;
  if (topDown != nullptr) *topDown = s != nullptr && !s->bottomUp;
  // The surface still owns these pixels, so the pointer is valid only until the bitmap is deleted.
  // Without a surface the sizes are 0 and topDown is false.
  return s != nullptr ? s->pixels : nullptr;
}
