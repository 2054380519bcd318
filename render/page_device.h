// CPDFPageDevice: the device bitmap a page is rendered through. Everything the RGBA target paints
// lands on a transparent surface of the output bitmap's size; the device's flush composites the
// painted area over a copy of what the output held before (the page background, white for a
// page render) into the output bitmap, at the end of every run and every tenth of a second while
// a long page is painted. A page that is only written out needs no output bitmap: its surface
// is composited over the background colour as the file is written (SaveRows).
#pragma once

#include <atomic>

#include "raster/bitmap.h"
#include "raster/bmp_device.h"

// A page surface kept from one render to the next of its size, with the box that render painted:
// only that box is cleared before it serves again, where new memory would cost the system a
// clearing of all of it and a fault for each large page.
class CPDFKeptSurface {
 public:
  // A zero-filled surface of width x height: the kept one when it has that size, else new
  // (unusable when memory runs out).
  CKLBmp32 Take(int32_t width, int32_t height);
  // Keeps `surface`, on which nothing lies outside `painted`; the one kept before goes.
  void Keep(CKLBmp32&& surface, const CKLBmp32::Area& painted);
  // Lets the kept surface go.
  void Release() { surface_ = CKLBmp32(); }

 private:
  CKLBmp32 surface_;
  CKLBmp32::Area painted_{0, 0, 0, 0};
};

class CPDFPageDevice {
 public:
  // The caller keeps `output` alive and has filled it with the background, which the device
  // copies. Unusable when the surface or the copy cannot be made.
  explicit CPDFPageDevice(CKLBmp32* output);
  // The same over a background of one colour (0xAARRGGBB) that the caller has filled the output
  // with, opaque white for a page: no copy is made.
  CPDFPageDevice(CKLBmp32* output, uint32_t backgroundColour);
  // The same over an output the caller has not filled: the first flush writes all of it (the
  // colour where nothing is painted) and only then stores it into `shown`; ShowOutput does it
  // when no flush has. The surface comes from `kept` and goes back to it with the device.
  CPDFPageDevice(CKLBmp32* output, uint32_t backgroundColour, CPDFKeptSurface* kept,
                 std::atomic<CKLBmp32*>* shown);
  // A surface of width x height pixels over a background colour, without an output bitmap and
  // without progressive flushes; its dirty rectangle grows over everything painted, which
  // SaveRows alone reads. With `kept`, the surface comes from it and goes back to it with the
  // device: one band's memory serves every band of a page drawn band by band. Unusable when the
  // surface cannot be made.
  CPDFPageDevice(int32_t width, int32_t height, uint32_t backgroundColour, CPDFKeptSurface* kept = nullptr);
  CPDFPageDevice(const CPDFPageDevice&) = delete;
  CPDFPageDevice& operator=(const CPDFPageDevice&) = delete;
  ~CPDFPageDevice();

  bool IsUsable() const { return device.IsDrawable() && (device.output != nullptr || !hasOutput_); }
  // Rows [0, rows) of the surface over the background colour, as the rows of a bottom-up 32-bit
  // BMP file, without headers: a band of a page written in pieces. False when the device is
  // unusable or the rows were not written whole.
  bool SaveRows(CKLFile* file, int32_t rows) const;
  // The same, leaving those rows of the surface clear and the device painted only in the rows
  // after them: the next band takes the surface back without a pass to clear them.
  bool SaveRowsClearing(CKLFile* file, int32_t rows);
  // An output not yet shown is filled with the background colour and stored for showing: a page
  // that painted nothing.
  void ShowOutput();

  CKLBmpDevice device;
  CKLBmp32 background;  // the output's pixels before anything was painted, when copied

 private:
  bool hasOutput_ = true;
  CPDFKeptSurface* kept_ = nullptr;
};
