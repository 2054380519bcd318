// DCT (JPEG) decoder stage over libjpeg-turbo: the whole input is the library's memory source and
// the decoded samples are delivered row by row, one scanline decoded at a time.
#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "filters/pdf_stream.h"

struct CKLJpegLibrary;

class CPDFStreamDCT : public CPDFStream {
 public:
  CPDFStreamDCT(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamDCT() override;

  // Reads the header; `colorTransform` 0 keeps YCbCr or RGB samples as stored unless an Adobe
  // marker says otherwise. Decompression starts at the first read. A failure leaves a stage that
  // delivers nothing.
  static void Start(CPDFStreamDCT* stage, int32_t colorTransform);
  // Before the first read, for an image of width x height: delivers it reduced by `factor` (2, 4
  // or 8) each way, through the library's scaled decoding, and gives the size delivered. False,
  // with nothing changed, for another size, another factor, or once reading has begun.
  static bool Reduce(CPDFStreamDCT* stage, int32_t factor, int32_t width, int32_t height, int32_t* outWidth,
                     int32_t* outHeight);
  static void Close(CPDFStream* stage);
  // Rows back to back, each components x width bytes; a request may span rows.
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

  int32_t components = 0;  // samples per pixel of the output

 private:
  // The library's error manager and where a fatal error returns to.
  struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf exit;
  };

  // The library's fatal-error exit: returns to the guarded call that raised it.
  [[noreturn]] static void OnError(j_common_ptr decompressor);
  // Runs one library call; false when it raised a fatal error, which also ends the stage. Only
  // the library's own frames lie between the guard and the error exit, so nothing of ours is
  // skipped by the jump.
  template <class Call>
  bool Guarded(Call call);
  bool ReadHeader(int32_t colorTransform);
  // Starts decompression and decodes the first scanline; false on failure.
  bool Begin();
  // Decodes the next scanline into `row`; false when none could be had.
  bool DecodeRow(uint8_t* row);
  void Fail() { width_ = height_ = 0; }

  const CKLJpegLibrary* jpeg_ = nullptr;  // the bound library; null when it cannot be loaded
  jpeg_decompress_struct decompressor_{};
  ErrorManager errors_{};
  bool created_ = false;  // only with the library
  bool started_ = false;
  uint8_t* row_ = nullptr;    // one decoded scanline, with slack
  int64_t rowCursor_ = 0;     // next byte of the row to deliver
  int64_t rowLength_ = 0;     // components x width: the bytes of one row
  int32_t rowsRead_ = 0;      // scanlines decoded so far
  int32_t width_ = 0;         // of the rows delivered; both 0: failed or finished badly
  int32_t height_ = 0;
};
