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
  // Before the first read, for an image whose first component is width x height: decodes it now,
  // `level` resolution levels below the full one (each halving both sides) as far as the code
  // stream has levels, and gives the size of the samples delivered. False when the stage delivers
  // nothing or the image has another size (nothing decoded then).
  static bool Decode(CPDFStreamJPX* stage, int32_t level, int32_t width, int32_t height, int32_t* outWidth,
                     int32_t* outHeight);
  // Before the first read: a JP2 file whose palette would give the colours delivers its indices
  // instead, one component, for an Indexed colour space to look up.
  static void KeepIndices(CPDFStreamJPX* stage);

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
  bool RunDecoder(bool pixels, int32_t level);
  // Decodes the pixels `level` levels down (the full resolution when that fails); the stage
  // delivers nothing after a failure.
  void DecodePixels(int32_t level);
  int32_t Resolutions(opj_codec_t* codec) const;
  // False when the image's components, `level` levels down, would take more memory than a
  // stage may hold.
  bool WithinLimits(int32_t level) const;
  void TakePrecision(const opj_image_comp_t& first);
  // Columns of a JP2 file's palette that the library applies (a pclr box with a cmap box), 0
  // without one.
  int32_t PaletteColumns() const;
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
  int32_t width_ = 0;  // the first component's grid, as decoded
  int32_t height_ = 0;
  int32_t fullWidth_ = 0;  // the first component's grid at full resolution
  int32_t fullHeight_ = 0;
  int32_t paletteColumns_ = 0;
  bool keepIndices_ = false;
  int64_t sampleIndex_ = 0;  // next pixel of the colour components
  int64_t alphaIndex_ = 0;   // next sample of the alpha component
  int64_t signOffset_ = 0;
  int32_t shift_ = 0;        // right shift reducing a sample to 8 bits
  Plane planes_[5];          // delivered components, then alpha
  int32_t* maps_ = nullptr;  // row offsets and columns of the upsampled planes
};
