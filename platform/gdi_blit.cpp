// Copies onto DC surfaces: device-independent bitmaps at their size or scaled, surface to surface,
// and blended.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/gdi.h"
#include "platform/gdi_object.h"

namespace {

// A device-independent bitmap as the copies read it.
struct DibSource {
  const uint8_t* bits;
  int64_t width;
  int64_t height;
  int64_t stride;
  bool topDown;
  bool indexed;           // 8 bits through `palette`, else 32 bits
  uint32_t palette[256];  // surface pixels; entries past the colour table are black
};

bool ReadDib(const void* bits, const BITMAPINFO* info, UINT usage, DibSource* out) {
  if (bits == nullptr || info == nullptr || usage != DIB_RGB_COLORS) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int bpp = h.biBitCount;
  if ((bpp != 8 && bpp != 32) || h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB ||
      h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) {
    return false;
  }
  out->bits = static_cast<const uint8_t*>(bits);
  out->width = h.biWidth;
  out->height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
  out->topDown = h.biHeight < 0;
  out->stride = ((out->width * bpp + 31) / 32) * 4;
  out->indexed = bpp == 8;
  if (out->indexed) {
    const uint32_t entries = h.biClrUsed != 0 && h.biClrUsed < 256 ? h.biClrUsed : 256;
    // The colour table follows the header, wherever the header says it ends.
    const auto* table =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
    for (uint32_t i = 0; i < 256; ++i) {
      const RGBQUAD q = i < entries ? table[i] : RGBQUAD{0, 0, 0, 0};
      out->palette[i] =
          uint32_t{q.rgbBlue} | (uint32_t{q.rgbGreen} << 8) | (uint32_t{q.rgbRed} << 16);
    }
  }
  return true;
}

// Scan line `scan` counted from the bitmap's first row in memory.
const uint8_t* DibScan(const DibSource& dib, int64_t scan) { return dib.bits + scan * dib.stride; }

// The scan holding display row `row` (0 at the top).
int64_t ScanOfRow(const DibSource& dib, int64_t row) {
  return dib.topDown ? row : dib.height - 1 - row;
}

// The display row of the top of a source rectangle whose y counts from the bitmap's first scan.
int64_t TopRowOf(const DibSource& dib, int64_t ySrc, int64_t height) {
  return dib.topDown ? ySrc : dib.height - ySrc - height;
}

// The source pixel under the centre of destination pixel i when srcSize pixels span destSize.
int64_t SourceIndex(int64_t i, int64_t srcSize, int64_t destSize) {
  return (2 * i + 1) * srcSize / (2 * destSize);
}

// x / 255 rounded to the nearest integer, exact for 0 <= x <= 255 * 255.
inline uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// The source column of each clipped destination column: `count` entries from destination x
// `first`, relative to a destination rectangle at `xDest`.
std::unique_ptr<int64_t[]> SourceColumns(int64_t first, int64_t count, int64_t xDest, int64_t xSrc,
                                         int64_t srcWidth, int64_t destWidth) {
  std::unique_ptr<int64_t[]> cols(new (std::nothrow) int64_t[static_cast<size_t>(count)]);
  if (cols == nullptr) return nullptr;
  for (int64_t i = 0; i < count; ++i)
    cols[i] = xSrc + SourceIndex(first + i - xDest, srcWidth, destWidth);
  return cols;
}

// Copies `count` pixels of a DIB row (from column `col` on) to a surface row.
void CopyDibRun(const DibSource& dib, const uint8_t* in, int64_t col, uint32_t* out,
                int64_t count) {
  if (!dib.indexed) {
    std::memcpy(out, in + col * 4, static_cast<size_t>(count) * 4);
    return;
  }
  for (int64_t i = 0; i < count; ++i) out[i] = dib.palette[in[col + i]];
}

// Copies the DIB row's pixels at the given columns to a surface row.
void CopyDibColumns(const DibSource& dib, const uint8_t* in, const int64_t* cols, uint32_t* out,
                    int64_t count) {
  if (dib.indexed) {
    for (int64_t i = 0; i < count; ++i) out[i] = dib.palette[in[cols[i]]];
  } else {
    for (int64_t i = 0; i < count; ++i) std::memcpy(&out[i], in + cols[i] * 4, 4);
  }
}

bool Overlap(const KLSpan& a, const KLSpan& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Blends `count` source pixels (at `cols`) over a destination row with a constant alpha.
void BlendConstant(const uint8_t* in, const int64_t* cols, uint8_t* out, int64_t count,
                   uint32_t alpha) {
  const uint32_t keep = 255 - alpha;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* s = in + cols[i] * 4;
    uint8_t* d = out + i * 4;
    for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(Div255(s[c] * alpha + d[c] * keep));
  }
}

// Blends premultiplied source pixels, their alpha scaled by the constant alpha, over a row.
void BlendPremultiplied(const uint8_t* in, const int64_t* cols, uint8_t* out, int64_t count,
                        uint32_t alpha) {
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* s = in + cols[i] * 4;
    uint8_t* d = out + i * 4;
    const uint32_t keep = 255 - Div255(s[3] * alpha);
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = Div255(s[c] * alpha) + Div255(d[c] * keep);
      d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  }
}

}  // namespace

INT SetDIBitsToDevice(HDC dc, INT xDest, INT yDest, DWORD width, DWORD height, INT xSrc, INT ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT colorUse) {
  KLDibSection* surface = KLGdiLazySurface(dc);
  DibSource dib;
  if (surface == nullptr || !ReadDib(bits, info, colorUse, &dib)) return 0;
  const int64_t firstRow = TopRowOf(dib, ySrc, height);
  // Destination columns and rows that drawing through the DC writes and that take a pixel of
  // the bitmap.
  const KLSpan on = KLClipToDc(dc, surface, xDest, yDest, width, height);
  const int64_t i0 = std::max(on.left - xDest, -int64_t{xSrc});
  const int64_t i1 = std::min(on.right - xDest, dib.width - xSrc);
  const int64_t j0 = std::max(on.top - yDest, -firstRow);
  const int64_t j1 = std::min(on.bottom - yDest, dib.height - firstRow);
  // Scans outside the lines given stay as they were; when every row takes one, nothing is kept.
  if (i0 < i1 && j0 < j1) {
    const KLSpan box{xDest + i0, yDest + j0, xDest + i1, yDest + j1};
    const int64_t firstScan = ScanOfRow(dib, firstRow + j0), lastScan = ScanOfRow(dib, firstRow + j1 - 1);
    const int64_t end = int64_t{startScan} + lines;
    if (std::min(firstScan, lastScan) >= startScan && std::max(firstScan, lastScan) < end) {
      KLSurfaceCover(surface, box);
    } else {
      KLSurfaceReady(surface, box);
    }
  }
  for (int64_t j = j0; j < j1 && i0 < i1; ++j) {
    const int64_t scan = ScanOfRow(dib, firstRow + j);
    if (scan < startScan || scan >= int64_t{startScan} + lines) continue;
    CopyDibRun(dib, DibScan(dib, scan - startScan), xSrc + i0,
               KLSurfaceRow(surface, yDest + j) + (xDest + i0), i1 - i0);
  }
  return static_cast<INT>(lines);
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop) {
  KLDibSection* surface = KLGdiLazySurface(dc);
  DibSource dib;
  if (surface == nullptr || rop != SRCCOPY || !ReadDib(bits, info, usage, &dib)) return 0;
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || xSrc < 0 ||
      ySrc < 0 || int64_t{xSrc} + srcWidth > dib.width || int64_t{ySrc} + srcHeight > dib.height) {
    return 0;
  }
  const KLSpan d = KLClipToDc(dc, surface, xDest, yDest, destWidth, destHeight);
  if (d.Empty()) return srcHeight;
  const int64_t count = d.right - d.left;
  const bool sameWidth = srcWidth == destWidth;
  std::unique_ptr<int64_t[]> cols;
  if (!sameWidth) {
    cols = SourceColumns(d.left, count, xDest, xSrc, srcWidth, destWidth);
    if (cols == nullptr) return 0;
  }
  KLSurfaceCover(surface, d);
  const int64_t topRow = TopRowOf(dib, ySrc, srcHeight);
  for (int64_t y = d.top; y < d.bottom; ++y) {
    const uint8_t* in =
        DibScan(dib, ScanOfRow(dib, topRow + SourceIndex(y - yDest, srcHeight, destHeight)));
    uint32_t* out = KLSurfaceRow(surface, y) + d.left;
    if (sameWidth) {
      CopyDibRun(dib, in, xSrc + d.left - xDest, out, count);
    } else {
      CopyDibColumns(dib, in, cols.get(), out, count);
    }
  }
  return srcHeight;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
            DWORD rop) {
  KLDibSection* to = KLGdiLazySurface(dest);
  KLDibSection* from = KLGdiLazySurface(source);
  if (to == nullptr || from == nullptr || rop != SRCCOPY || width < 0 || height < 0 || xSrc < 0 ||
      ySrc < 0 || int64_t{xSrc} + width > from->width || int64_t{ySrc} + height > from->height) {
    return FALSE;
  }
  const KLSpan d = KLClipToDc(dest, to, x, y, width, height);
  if (d.Empty()) return TRUE;
  const int64_t sx = xSrc + (d.left - x);
  const int64_t sy = ySrc + (d.top - y);
  const int64_t rows = d.bottom - d.top;
  KLSurfaceReady(from, KLSpan{sx, sy, sx + (d.right - d.left), sy + rows});
  KLSurfaceCover(to, d);
  const size_t bytes = static_cast<size_t>(d.right - d.left) * 4;
  // Within one surface, rows moving down are copied from the bottom up so no row is read after
  // it was overwritten.
  const bool upward = to == from && d.top > sy;
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t j = upward ? rows - 1 - k : k;
    std::memmove(KLSurfaceRow(to, d.top + j) + d.left, KLSurfaceRow(from, sy + j) + sx, bytes);
  }
  return TRUE;
}

BOOL AlphaBlend(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC source, int xSrc,
                int ySrc, int srcWidth, int srcHeight, BLENDFUNCTION blend) {
  KLDibSection* to = KLGdiLazySurface(dest);
  KLDibSection* from = KLGdiLazySurface(source);
  if (to == nullptr || from == nullptr || blend.BlendOp != AC_SRC_OVER || blend.BlendFlags != 0 ||
      (blend.AlphaFormat != 0 && blend.AlphaFormat != AC_SRC_ALPHA)) {
    return FALSE;
  }
  if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 || xSrc < 0 ||
      ySrc < 0 || int64_t{xSrc} + srcWidth > from->width ||
      int64_t{ySrc} + srcHeight > from->height) {
    return FALSE;
  }
  const KLSpan srcRect{xSrc, ySrc, int64_t{xSrc} + srcWidth, int64_t{ySrc} + srcHeight};
  const KLSpan destRect{xDest, yDest, int64_t{xDest} + destWidth, int64_t{yDest} + destHeight};
  if (to == from && Overlap(srcRect, destRect)) return FALSE;
  const KLSpan d = KLClipToDc(dest, to, xDest, yDest, destWidth, destHeight);
  if (d.Empty()) return TRUE;
  const int64_t count = d.right - d.left;
  const std::unique_ptr<int64_t[]> cols =
      SourceColumns(d.left, count, xDest, xSrc, srcWidth, destWidth);
  if (cols == nullptr) return FALSE;
  KLSurfaceReady(from, srcRect);
  KLSurfaceReady(to, d);
  const uint32_t alpha = blend.SourceConstantAlpha;
  for (int64_t y = d.top; y < d.bottom; ++y) {
    const auto* in = reinterpret_cast<const uint8_t*>(
        KLSurfaceRow(from, ySrc + SourceIndex(y - yDest, srcHeight, destHeight)));
    auto* out = reinterpret_cast<uint8_t*>(KLSurfaceRow(to, y) + d.left);
    if (blend.AlphaFormat == AC_SRC_ALPHA) {
      BlendPremultiplied(in, cols.get(), out, count, alpha);
    } else {
      BlendConstant(in, cols.get(), out, count, alpha);
    }
  }
  return TRUE;
}
