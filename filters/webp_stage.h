// WebP decoder stage over libwebp: the whole image is decoded when the stage is made, as blue,
// green, red (and alpha when asked for) bytes, rows top to bottom with nothing between them.
#pragma once

#include <cstdint>

#include "filters/pdf_stream.h"

class CPDFStreamWebP : public CPDFStream {
 public:
  CPDFStreamWebP(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamWebP() override;

  // Decodes the whole input: 4 bytes a pixel with `alpha`, else 3. Data that cannot be decoded,
  // or an image larger than the limits, leaves a stage that delivers nothing.
  static void Decode(CPDFStreamWebP* stage, bool alpha);
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);
  // Frees the pixels and closes the stage.
  virtual void FreeOutput();

  // Read by image decoding, which takes the image to have alpha when pixelBytes is
  // width x height x 4.
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;  // from libwebp
  int32_t pixelBytes = 0;
  int32_t readCursor = 0;
};
