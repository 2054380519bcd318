// GDI, headless: memory device contexts with a selected 32-bit DIB section as their surface,
// and device-independent bitmaps drawn onto them. A surface's pixels are the block that
// CreateDIBSection returns, so a test (or the viewer) reads back exactly what was drawn.
#pragma once

#include "platform/win_types.h"

struct KLDeviceContext;
struct KLDibSection;
typedef KLDeviceContext* HDC;
typedef KLDibSection* HBITMAP;
typedef void* HGDIOBJ;

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];  // the colour table runs on past the declared entry
};

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

// A memory DC with no surface selected; the argument is ignored. Null when memory runs out.
HDC CreateCompatibleDC(HDC reference);
// Frees the DC (its bitmap stays); FALSE for a pointer that is no live DC.
BOOL DeleteDC(HDC dc);

// A 32-bit BI_RGB DIB section (the only kind a surface may be), zero-filled; *bits receives its
// pixel block, rows of 4 * width bytes, bottom-up or top-down as the header's height says.
// Null for another format, a size that is not positive or too large, or no memory.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// Selects a DIB section into the DC (null selects none) and returns the one selected before (null
// at first). Only bitmaps are selected here: a brush or an unknown object answers null.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees a DIB section or a brush; FALSE while the bitmap is selected into a DC, and for a pointer
// that is no live GDI object (a handle already deleted is refused, not freed twice). Stock
// objects are left alone and answer TRUE.
BOOL DeleteObject(HGDIOBJ object);

// Copies the source rectangle (xSrc, ySrc, width, height) of a device-independent bitmap to
// (xDest, yDest) of the DC's surface, clipped to the surface. `bits` holds `lines` scan lines
// from `startScan` on; scan 0 is the bottom row of a bottom-up bitmap and the top row of a
// top-down one, and ySrc counts from that same edge. 32-bit sources are copied word for word;
// 8-bit sources go through their colour table (256 entries when biClrUsed is 0). Returns the
// number of scan lines given, or 0 for a DC without surface or an unsupported bitmap.
INT SetDIBitsToDevice(HDC dc, INT xDest, INT yDest, DWORD width, DWORD height, INT xSrc, INT ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                      UINT colorUse);

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

typedef DWORD COLORREF;  // 0x00BBGGRR
#define RGB(r, g, b) \
  ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))

struct KLBrush;
typedef KLBrush* HBRUSH;

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SRCCOPY 0x00CC0020u
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01

struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};

// A 32-bit top-down DIB section of the given size, zero-filled, for SelectObject; null for a size
// that is not positive.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Brushes are solid colours; stock objects are never freed (DeleteObject ignores them).
HBRUSH CreateSolidBrush(COLORREF color);
HGDIOBJ GetStockObject(int object);
// LOGPIXELSX and LOGPIXELSY answer the headless screen resolution (96 unless set), for any DC or
// none; HORZRES and VERTRES the size of the DC's surface (0 without one); BITSPIXEL 32; PLANES 1;
// any other index 0.
int GetDeviceCaps(HDC dc, int index);
// A resolution that is not positive restores 96.
void KLSetScreenDpi(int dpi);

// Drawing writes only the part of the destination rectangle that lies on the DC's surface.
// Rectangles are right and bottom exclusive; y counts down from the surface's top row.

// Narrows what drawing through the DC may write to the part of its clip rectangle (at first the
// whole surface) inside this one; every drawing call below then leaves the pixels outside it
// alone. The clip stays with the DC until it is deleted or released. NULLREGION when nothing is
// left to draw in, SIMPLEREGION otherwise, ERROR for a pointer that is no live DC.
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);

// Fills the rectangle with the brush's colour, the fourth byte 0; NULL_BRUSH paints nothing.
// 0 for a DC without surface or a pointer that is no brush.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Inverts red, green and blue of every pixel of the rectangle; the fourth byte is kept.
BOOL InvertRect(HDC dc, const RECT* rect);
// Copies a rectangle between the surfaces of two DCs (SRCCOPY only; the same surface may overlap).
// FALSE for a negative size or a source rectangle that is not wholly on the source surface.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
            DWORD rop);
// As SetDIBitsToDevice, scaled from the source rectangle to the destination rectangle: each
// destination pixel takes the source pixel under its centre, source column
// xSrc + (2i + 1) * srcWidth / (2 * destWidth) for destination column i (rows alike). SRCCOPY
// only. No mirroring: a size below 1 is refused, as is a source rectangle that is not wholly in
// the bitmap. Returns srcHeight, the number of scan lines used, or 0 on failure.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop);
// Blends the source rectangle, scaled as StretchDIBits scales, over the destination, all four
// bytes of a pixel alike. Every division by 255 rounds to the nearest integer. With the constant
// alpha a and without AC_SRC_ALPHA, each byte becomes (src * a + dst * (255 - a)) / 255; with
// AC_SRC_ALPHA the source is premultiplied: with s = srcAlpha * a / 255, each byte becomes
// src * a / 255 + dst * (255 - s) / 255 (at most 255). FALSE, drawing nothing, for a size below 1,
// a source rectangle not wholly on the source surface, rectangles that overlap on one surface,
// BlendOp other than AC_SRC_OVER, BlendFlags not 0 or another AlphaFormat.
BOOL AlphaBlend(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC source, int xSrc,
                int ySrc, int srcWidth, int srcHeight, BLENDFUNCTION blend);

// The selected surface of a DC: its pixel block as CreateDIBSection made it (4 bytes a pixel:
// blue, green, red, unused), its size and row order; null without a surface.
BYTE* KLSurfacePixels(HDC dc, int* width, int* height, bool* topDown);
// Top-down 32-bit pixels (blue, green, red, unused; rows of 4 * width bytes) saved as a PNG (RGB,
// 8 bits) or a 24-bit bottom-up BMP; false, leaving no half-written file, when the file cannot
// be written (closing it included).
bool KLWritePng(const char* path, const BYTE* pixels, int width, int height);
bool KLWriteBmp(const char* path, const BYTE* pixels, int width, int height);
// The same with the rows asked for one at a time: `rowAt` puts display row `y` (top-down) of
// `width` 32-bit pixels into `row`, or answers false to give the file up.
using KLPictureRowSource = bool (*)(void* context, int y, BYTE* row);
bool KLWritePngRows(const char* path, int width, int height, KLPictureRowSource rowAt, void* context);
bool KLWriteBmpRows(const char* path, int width, int height, KLPictureRowSource rowAt, void* context);
