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
BOOL DeleteDC(HDC dc);

// A 32-bit BI_RGB DIB section (the only kind a surface may be), zero-filled; *bits receives its
// pixel block, rows of 4 * width bytes, bottom-up or top-down as the header's height says.
// Null for another format, a size that is not positive or too large, or no memory.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// Selects a DIB section into the DC and returns the one selected before (null at first).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees a DIB section; FALSE while it is selected into a DC.
BOOL DeleteObject(HGDIOBJ object);

// Copies the source rectangle (xSrc, ySrc, width, height) of a device-independent bitmap to
// (xDest, yDest) of the DC's surface, clipped to the surface. `bits` holds `lines` scan lines
// from `startScan` on; scan 0 is the bottom row of a bottom-up bitmap and the top row of a
// top-down one, and ySrc counts from that same edge. 32-bit sources are copied word for word;
// 8-bit sources go through their colour table (256 entries when biClrUsed is 0). Returns the
// number of scan lines given, or 0 for a DC without surface or an unsupported bitmap.
INT SetDIBitsToDevice(HDC dc, INT xDest, INT yDest, DWORD width, DWORD height, INT xSrc, INT ySrc,
                      UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT colorUse);
