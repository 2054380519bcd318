// JPEG 2000 decoder stage over OpenJPEG: JP2 files and raw codestreams. The header is probed when
// the stage is made; the first read decodes the whole image, and reads then deliver interleaved
// samples reduced to bytes. Components stored at a coarser sampling than the first are
// upsampled to its grid.
#pragma once

#include <cstdint>

#include <openjpeg.h>

#include "filters/pdf_stream.h"

class CPDFStreamJPX : public CPDFStream {
 public:
  CPDFStreamJPX(uint8_t* input, int64_t length, bool inputNotOwned);
  ~CPDFStreamJPX() override;

  // The header probe: sets the component count, the alpha component and the precision.
  static void Open(CPDFStreamJPX* stage);
  static void Close(CPDFStream* stage);
  // Whole pixels of `componentCount` samples each; decodes the image on the first call.
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);
  // Up to `count` samples of the alpha component, continuing where the last call stopped;
  // returns how many, 0 without an alpha component or once every pixel's alpha was read.
  static int32_t ReadAlpha(CPDFStreamJPX* stage, uint8_t* buffer, int32_t count);

  // Read by image decoding.
  int16_t componentCount = 0;  // 1, 3 or 4 per pixel; 0 nothing to deliver; -1 library error
  int16_t spare = 0;
  int16_t precision = 0;        // bits per sample of the first component
  int16_t alphaComponent = -1;  // -1: none

 private:
  // Where one component's samples for the first component's grid are found.
  struct Plane {
    const int32_t* data = nullptr;
    const int32_t* rowOffsets = nullptr;  // per output row; null: the same grid as the output
    const int32_t* columns = nullptr;     // per output column
  };

  static void OnError(const char* message, void* stage);
  static void OnMessage(const char* message, void* stage);
  static OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* stage);
  static OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* stage);
  static OPJ_BOOL StreamSeek(OPJ_OFF_T position, void* stage);

  // Runs the library over the input: the header, and the pixels when `pixels` is set. The image
  // is left in image_ (null when none was had).
  bool RunDecoder(bool pixels);
  // False when the image's components would take more memory than a stage may hold.
  bool WithinLimits() const;
  // Chooses the delivered components from the header's colour space and component count.
  void ChooseLayout();
  // The colour space of a JP2 file's colour specification box (enumerated method), unspecified
  // without one: the library fills the image's colour space only when it decodes the pixels.
  OPJ_COLOR_SPACE FileColorSpace() const;
  // Sets up the planes of the delivered components and the alpha component; false when one of
  // them lacks samples.
  bool PreparePlanes();
  bool MapPlane(int32_t component, Plane& plane, int32_t*& maps);
  uint8_t Sample(const Plane& plane, int32_t x, int32_t y, int64_t index) const;
  void ReleaseImage();

  opj_dparameters_t params_{};
  opj_image_t* image_ = nullptr;
  bool decoded_ = false;
  int64_t inputLength_ = 0;
  int32_t width_ = 0;  // the first component's grid
  int32_t height_ = 0;
  int64_t sampleIndex_ = 0;  // next pixel of the colour components
  int64_t alphaIndex_ = 0;   // next sample of the alpha component
  int64_t signOffset_ = 0;
  int32_t shift_ = 0;        // right shift reducing a sample to 8 bits
  Plane planes_[5];          // delivered components, then alpha
  int32_t* maps_ = nullptr;  // row offsets and columns of the upsampled planes
};
