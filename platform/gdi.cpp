#include "platform/gdi.h"

#include <cstdlib>
#include <cstring>

struct KLDibSection {
  int32_t width;
  int32_t height;
  bool bottomUp;
  int64_t stride;
  uint8_t* pixels;
  int32_t selections;  // DCs it is selected into
};

struct KLDeviceContext {
  KLDibSection* surface;
};

namespace {

// Largest surface block, as for any bitmap of the engine.
constexpr int64_t kMaxSurfaceBytes = int64_t{1} << 30;

// Display row `row` (0 at the top) of a surface.
uint32_t* SurfaceRow(const KLDibSection* s, int32_t row) {
  const int64_t memoryRow = s->bottomUp ? s->height - 1 - row : row;
  return reinterpret_cast<uint32_t*>(s->pixels + memoryRow * s->stride);
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
  auto* dc = static_cast<KLDeviceContext*>(std::calloc(1, sizeof(KLDeviceContext)));
  return dc;
}

BOOL DeleteDC(HDC dc) {
  if (dc == nullptr) return FALSE;
  if (dc->surface != nullptr) --dc->surface->selections;
  std::free(dc);
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN) {
    return nullptr;
  }
  const int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  const int64_t stride = int64_t{h.biWidth} * 4;
  if (stride * height > kMaxSurfaceBytes) return nullptr;
  auto* s = static_cast<KLDibSection*>(std::calloc(1, sizeof(KLDibSection)));
  if (s == nullptr) return nullptr;
  s->pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride * height), 1));
  if (s->pixels == nullptr) {
    std::free(s);
    return nullptr;
  }
  s->width = h.biWidth;
  s->height = static_cast<int32_t>(height);
  s->bottomUp = h.biHeight > 0;
  s->stride = stride;
  if (bits != nullptr) *bits = s->pixels;
  return s;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (dc == nullptr) return nullptr;
  KLDibSection* previous = dc->surface;
  auto* next = static_cast<KLDibSection*>(object);
  if (previous != nullptr) --previous->selections;
  if (next != nullptr) ++next->selections;
  dc->surface = next;
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  auto* s = static_cast<KLDibSection*>(object);
  if (s == nullptr || s->selections > 0) return FALSE;
  std::free(s->pixels);
  std::free(s);
  return TRUE;
}

INT SetDIBitsToDevice(HDC dc, INT xDest, INT yDest, DWORD width, DWORD height, INT xSrc, INT ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT colorUse) {
  if (dc == nullptr || dc->surface == nullptr || bits == nullptr || info == nullptr) return 0;
  if (colorUse != DIB_RGB_COLORS) return 0;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int bpp = h.biBitCount;
  if ((bpp != 8 && bpp != 32) || h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN) {
    return 0;
  }
  const int64_t srcWidth = h.biWidth;
  const int64_t srcHeight = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  const bool topDown = h.biHeight < 0;
  const int64_t srcStride = ((srcWidth * bpp + 31) / 32) * 4;
  const uint32_t paletteSize = h.biClrUsed != 0 && h.biClrUsed < 256 ? h.biClrUsed : 256;
  // The colour table follows the header, wherever the header says it ends.
  const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
  const KLDibSection* surface = dc->surface;
  const auto* source = static_cast<const uint8_t*>(bits);
  // The top row of the source rectangle, counted from the top.
  const int64_t firstRow = topDown ? int64_t{ySrc} : srcHeight - ySrc - int64_t{height};

  for (int64_t j = 0; j < int64_t{height}; ++j) {
    const int64_t destY = int64_t{yDest} + j;
    const int64_t row = firstRow + j;
    if (destY < 0 || destY >= surface->height || row < 0 || row >= srcHeight) continue;
    const int64_t scan = topDown ? row : srcHeight - 1 - row;
    if (scan < startScan || scan >= int64_t{startScan} + lines) continue;
    const uint8_t* in = source + (scan - startScan) * srcStride;
    uint32_t* out = SurfaceRow(surface, static_cast<int32_t>(destY));
    for (int64_t i = 0; i < int64_t{width}; ++i) {
      const int64_t destX = int64_t{xDest} + i;
      const int64_t col = int64_t{xSrc} + i;
      if (destX < 0 || destX >= surface->width || col < 0 || col >= srcWidth) continue;
      if (bpp == 32) {
        std::memcpy(&out[destX], in + col * 4, 4);
      } else {
        const uint32_t index = in[col];
        const RGBQUAD q = index < paletteSize ? palette[index] : RGBQUAD{0, 0, 0, 0};
        out[destX] = uint32_t{q.rgbBlue} | (uint32_t{q.rgbGreen} << 8) | (uint32_t{q.rgbRed} << 16);
      }
    }
  }
  return static_cast<INT>(lines);
}
