// Bitmaps: blocks of pixel rows that the engine paints, masks and writes out.
//   CKLBmp8     one byte per pixel (coverage, masks, gray levels, palette indices);
//               stride (width + 3) & ~3, the BMP row size.
//   CKLBmpGray  gray then alpha; stride (2 * width + 2) & ~3.
//   CKLBmp32    blue, green, red, alpha (the word 0xAARRGGBB); stride 4 * width.
// Alpha is straight, never premultiplied. Row y starts at pixels + y * stride; row 0 is the first
// row in memory, and which edge of the picture it shows is the caller's convention.
//
// A constructor that cannot allocate, or whose block would overflow or exceed
// kl_limits::kMaxBitmapBytes, leaves pixels null and width, height and stride 0: callers test
// pixels before use. Every operation on an unusable bitmap does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/matrix.h"
#include "core/rect.h"
#include "platform/gdi.h"

class CKLBmp8;
class CKLBmpGray;
class CKLBmp32;
class CKLFile;
struct CKLScaleBand;

class CKLBmp {
 public:
  enum : int32_t { kFormat8 = 8, kFormatGray = 16, kFormat32 = 32 };

  virtual ~CKLBmp();
  CKLBmp(const CKLBmp&) = delete;
  CKLBmp& operator=(const CKLBmp&) = delete;

  // A new bitmap of the same class turned a quarter: new pixel (x, y) = old pixel (y, H - 1 - x).
  // Null when it cannot be made. The caller owns it.
  virtual CKLBmp* Rotate90() const = 0;

  // ---- Scaled draws (bitmap_scale.cpp) ----
  // This bitmap drawn into `rect` of `dest` (destination pixels; x1 < x0 or y1 < y0 mirrors
  // that axis). Each destination pixel takes the source pixel at its centre, blended by the
  // share of it that the rectangle covers. Only pixels inside the clipped rectangle are
  // written. 1; 0 when dest is unusable, of another format, or memory runs out.
  virtual int32_t DrawScaled(const CKLRect& rect, CKLBmp* dest) const = 0;
  // The smoothed form: a 3 x 3 mean below a quarter of the size, an area mean below double,
  // bilinear beyond, in row bands on workers when the setting allows. Rectangles or
  // destinations under 4 pixels go to DrawScaled.
  virtual int32_t DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const = 0;

  // Multiplies by (alpha + 1) / 256: every byte of an 8-bit bitmap, the alpha of the others.
  // Above 252 nothing changes; at 2 or less the bitmap is cleared (32-bit: alpha only). 1.
  virtual int32_t Fade(uint32_t alpha) = 0;
  // The mask's pixel (0, 0) lies on this bitmap's pixel (x, y). Inside the overlap each value (the
  // pixel of an 8-bit bitmap, the alpha of the others) becomes min(v, m), resp. ((m + 1) v) >> 8;
  // everything outside becomes 0. 1, or 0 with no overlap (bitmap cleared) or a null mask (kept).
  virtual int32_t MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) = 0;
  virtual int32_t MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) = 0;
  // Keeps the part inside `rect` (device units; pixel (0, 0) of this bitmap lies at device
  // (originX, originY)), fades the pixels its edges cross and zeroes the rest. 1.
  virtual int32_t ClipRect(const CKLRect& rect, int32_t originX, int32_t originY) = 0;
  // Draws the bitmap at (x, y) of the device context through SetDIBitsToDevice; row 0 at the
  // top when topDown is set. 32-bit: the scan lines drawn; 8-bit: white at 0, black at 255;
  // gray: nothing.
  virtual int32_t DrawToDC(HDC dc, int32_t x, int32_t y, bool topDown) const = 0;
  // Writes the bitmap as a BMP file to the open file; row 0 is the top row when topDown is set,
  // else the bottom row. False when nothing could be written or a write fell short.
  virtual bool SaveBMP(CKLFile* file, bool topDown) const;

  // ---- Affine draws (bitmap_affine.cpp) ----
  // This bitmap drawn through `m` (source pixel (u, v) lands on device (a u + c v + e,
  // b u + d v + f)) into `dest`, whose pixel (0, 0) lies at device (originX, originY). Every
  // destination pixel is written: where its footprint lies outside the source it becomes 0, so
  // dest is a fresh bitmap that the caller composites onward. 1; 0 when dest is unusable or of
  // another format.
  // Area sampling over each destination pixel's footprint in the source.
  virtual int32_t DrawAffine(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const = 0;
  // The same for magnification, reading at most two source columns and rows a pixel; extreme
  // magnification goes to DrawAffineBilinear, footprints wider than a source pixel to
  // DrawAffine.
  virtual int32_t DrawAffineZoom(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const = 0;
  // Bilinear samples at each destination pixel's corner; the image fades out over one pixel
  // at its edges.
  virtual int32_t DrawAffineBilinear(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const = 0;

  // DrawAffineZoom for a source under 1024 x 1024 pixels magnified along both axes of `m`
  // (lengths above 1.0), else DrawAffine. 0 without drawing when dest is null, unusable or of
  // another format.
  int32_t DrawTransformed(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const;

  // Zeroes stride * height bytes.
  void ClearPixels();
  bool IsUsable() const { return pixels != nullptr && width > 0 && height > 0; }
  uint8_t* Row(int32_t y) const { return pixels + static_cast<ptrdiff_t>(y) * stride; }

  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  int32_t format = 0;

 protected:
  explicit CKLBmp(int32_t fmt) : format(fmt) {}
  // Allocates stride * rows bytes; on any failure pixels stay null and the sizes 0.
  void Allocate(int64_t w, int64_t h, int64_t rowBytes, int64_t minRowBytes, bool zero);
  void TakeFrom(CKLBmp& other);
  void FreePixels();
};

class CKLBmp8 : public CKLBmp {
 public:
  CKLBmp8() : CKLBmp(kFormat8) {}
  // Stride (width + 3) & ~3, pixels not cleared.
  CKLBmp8(int32_t w, int32_t h);
  // The stride as given (at least the width), pixels zero-filled.
  CKLBmp8(int32_t w, int32_t h, int32_t rowStride);
  CKLBmp8(CKLBmp8&& other) noexcept : CKLBmp(kFormat8) { TakeFrom(other); }
  CKLBmp8& operator=(CKLBmp8&& other) noexcept;
  ~CKLBmp8() override = default;

  CKLBmp* Rotate90() const override;
  int32_t Fade(uint32_t alpha) override;
  int32_t MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) override;
  int32_t MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) override;
  // dst[i] := the union of the coverages dst[i] and src[i], as painting one over the other
  // gives: d + s - d s / 255 rounded to the nearest (0 and 255 exact), for i < n.
  static void UniteRow(uint8_t* dst, const uint8_t* src, int32_t n);
  // The same for columns [from, end) of a row whose columns from *written on have never been
  // written: those are copied (uniting with nothing leaves a coverage as it is) and any gap
  // before `from` cleared, so that coverages side by side are written once, not cleared and then
  // united. *written becomes at least `end`. Equal to clearing the row first and uniting each.
  static void UniteRowAfter(uint8_t* row, const uint8_t* src, int32_t from, int32_t end, int32_t* written) {
    if (from >= end) return;
    if (from > *written) {
      std::memset(row + *written, 0, static_cast<size_t>(from - *written));
      *written = from;
    }
    const int32_t shared = (end < *written ? end : *written) - from;
    if (shared > 0) UniteRow(row + from, src, shared);
    if (end > *written) {
      std::memcpy(row + *written, src + (*written - from), static_cast<size_t>(end - *written));
      *written = end;
    }
  }
  // Coverage form: min() with the covered fraction on the 0..255 scale. A rectangle reaching
  // into the first and last column and row leaves the bitmap as it is.
  int32_t ClipRect(const CKLRect& rect, int32_t originX, int32_t originY) override;
  int32_t DrawToDC(HDC dc, int32_t x, int32_t y, bool topDown) const override;
  bool SaveBMP(CKLFile* file, bool topDown) const override;
  // As DrawToDC with the direct ramp: black at 0, white at 255.
  int32_t DrawToDCDirect(HDC dc, int32_t x, int32_t y, bool topDown) const;
  // Every byte of stride * height becomes 255.
  void FillOpaque();
  // Every byte of stride * height becomes table[byte].
  void MapBytes(const uint8_t* table);
  // At most 16 x 16 pixels, all 255: a mask that hides nothing, cheap to find out.
  bool IsSmallOpaque() const;
  // A new bitmap of the layer's size holding the gray (resp. alpha) byte of every pixel; null
  // when the layer has no pixels or no memory is left. The caller owns it.
  static CKLBmp8* FromGrayChannel(const CKLBmpGray& layer);
  static CKLBmp8* FromAlphaChannel(const CKLBmpGray& layer);

  int32_t DrawScaled(const CKLRect& rect, CKLBmp* dest) const override;
  int32_t DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const override;
  int32_t DrawAffine(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  int32_t DrawAffineZoom(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  int32_t DrawAffineBilinear(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  // Band workers of DrawScaledMT, one per sampling kind; each writes the band's rows.
  static void ScaleBandSmooth(const CKLScaleBand& band);
  static void ScaleBandBox(const CKLScaleBand& band);
  static void ScaleBandBilinear(const CKLScaleBand& band);

  // ---- Palette draws: the bytes are indices into 256 colour words (B, G, R, A) ----
  // As DrawScaled and DrawScaledMT, into a 32-bit destination.
  int32_t DrawIndexed(const CKLRect& rect, const uint32_t* palette, CKLBmp32* dest) const;
  int32_t DrawIndexedMT(const CKLRect& rect, const uint32_t* palette, CKLBmp32* dest) const;
  static void IndexedBandSmooth(const CKLScaleBand& band);
  static void IndexedBandBox(const CKLScaleBand& band);
  static void IndexedBandBilinear(const CKLScaleBand& band);
  // As DrawAffine, DrawAffineZoom and DrawAffineBilinear, into a 32-bit destination.
  int32_t DrawIndexedAffine(const CKLMatrix& m, const uint32_t* palette, int32_t originX, int32_t originY,
                            CKLBmp32* dest) const;
  int32_t DrawIndexedAffineZoom(const CKLMatrix& m, const uint32_t* palette, int32_t originX, int32_t originY,
                                CKLBmp32* dest) const;
  int32_t DrawIndexedAffineBilinear(const CKLMatrix& m, const uint32_t* palette, int32_t originX,
                                    int32_t originY, CKLBmp32* dest) const;
};

class CKLBmpGray : public CKLBmp {
 public:
  CKLBmpGray() : CKLBmp(kFormatGray) {}
  // Stride (2 * width + 2) & ~3, pixels not cleared.
  CKLBmpGray(int32_t w, int32_t h);
  CKLBmpGray(CKLBmpGray&& other) noexcept : CKLBmp(kFormatGray) { TakeFrom(other); }
  CKLBmpGray& operator=(CKLBmpGray&& other) noexcept;
  ~CKLBmpGray() override = default;

  CKLBmp* Rotate90() const override;
  int32_t Fade(uint32_t alpha) override;
  int32_t MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) override;
  int32_t MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) override;
  // Alpha times the covered fraction in 1/256; a rectangle narrower than one pixel column or
  // row clears the bitmap.
  int32_t ClipRect(const CKLRect& rect, int32_t originX, int32_t originY) override;
  int32_t DrawToDC(HDC dc, int32_t x, int32_t y, bool topDown) const override;
  // An 8-bit file of the gray bytes.
  bool SaveBMP(CKLFile* file, bool topDown) const override;

  // Zeroes `count` two-byte pixels.
  static void ClearRun(uint8_t* pixel, int32_t count);

  int32_t DrawScaled(const CKLRect& rect, CKLBmp* dest) const override;
  int32_t DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const override;
  int32_t DrawAffine(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  int32_t DrawAffineZoom(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  int32_t DrawAffineBilinear(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  // Band workers of DrawScaledMT, one per sampling kind; each writes the band's rows.
  static void ScaleBandSmooth(const CKLScaleBand& band);
  static void ScaleBandBox(const CKLScaleBand& band);
  static void ScaleBandBilinear(const CKLScaleBand& band);
};

class CKLBmp32 : public CKLBmp {
 public:
  CKLBmp32() : CKLBmp(kFormat32) {}
  // Stride 4 * width, pixels not cleared.
  CKLBmp32(int32_t w, int32_t h);
  // The stride as given (at least 4 * width), pixels zero-filled.
  CKLBmp32(int32_t w, int32_t h, int32_t rowStride);
  CKLBmp32(CKLBmp32&& other) noexcept : CKLBmp(kFormat32) { TakeFrom(other); }
  CKLBmp32& operator=(CKLBmp32&& other) noexcept;
  ~CKLBmp32() override = default;

  CKLBmp* Rotate90() const override;
  int32_t Fade(uint32_t alpha) override;
  int32_t MaskMin(const CKLBmp8* mask, int32_t x, int32_t y) override;
  int32_t MaskMul(const CKLBmp8* mask, int32_t x, int32_t y) override;
  int32_t ClipRect(const CKLRect& rect, int32_t originX, int32_t originY) override;
  int32_t DrawToDC(HDC dc, int32_t x, int32_t y, bool topDown) const override;
  bool SaveBMP(CKLFile* file, bool topDown) const override;
  // A pixel rectangle [x0, x1) x [y0, y1).
  struct Area {
    int32_t x0, y0, x1, y1;
  };
  // The headers of a 32-bit BMP of width x height, for rows written after them in pieces by
  // WriteRowsOver; false when not written.
  static bool SaveBMPHeaders(CKLFile* file, int32_t width, int32_t height, bool topDown);
  // The bytes of that BMP file, headers and rows.
  static int64_t BMPFileBytes(int32_t width, int32_t height);
  // Rows [0, rows) of a 32-bit BMP without headers: each pixel of `painted` composited over the
  // colour `background` (0xAARRGGBB) on its way out, as a page device's flush composites it, and
  // every pixel outside it written as the background without being read; the bitmap is left as it
  // is. False when not written whole.
  bool WriteRowsOver(CKLFile* file, int32_t rows, uint32_t background, const Area& painted) const;
  // The same, and each pixel of `painted` in those rows is left zero by the pass that reads it:
  // a band surface drawn on again needs no second pass to clear what was written.
  bool WriteRowsOverClearing(CKLFile* file, int32_t rows, uint32_t background, const Area& painted);
  // Each pixel of `area` (clipped to both bitmaps) whose `surface` pixel is not clear becomes
  // that pixel composited over the colour `background`, as WriteRowsOver writes it; where the
  // surface is clear this bitmap keeps what it holds.
  void CompositeOver(const CKLBmp32& surface, const Area& area, uint32_t background);
  // Rows [y0, y1) of this bitmap written whole: inside `painted` (clipped to both bitmaps) each
  // pixel of `surface` composited over the colour `background` as WriteRowsOver writes it, the
  // background elsewhere; nothing is read from this bitmap.
  void WriteOver(const CKLBmp32& surface, const Area& painted, int32_t y0, int32_t y1, uint32_t background);

  // Un-blends a matte colour (a 32-bit pixel word) with the mask as alpha: c = m + (c - m) / t,
  // alpha times (t + 1) / 256; mask bytes below 2 clear the pixel. Placement and result as
  // MaskMin.
  int32_t MaskMatte(const CKLBmp8* mask, uint32_t matte, int32_t x, int32_t y);

  int32_t DrawScaled(const CKLRect& rect, CKLBmp* dest) const override;
  int32_t DrawScaledMT(const CKLRect& rect, CKLBmp* dest) const override;
  int32_t DrawAffine(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  int32_t DrawAffineZoom(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  int32_t DrawAffineBilinear(const CKLMatrix& m, int32_t originX, int32_t originY, CKLBmp* dest) const override;
  // Band workers of DrawScaledMT, one per sampling kind; each writes the band's rows.
  static void ScaleBandSmooth(const CKLScaleBand& band);
  static void ScaleBandBox(const CKLScaleBand& band);
  static void ScaleBandBilinear(const CKLScaleBand& band);
};
