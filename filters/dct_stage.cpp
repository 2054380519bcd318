/*
 * Decodes JPEG data row by row through libjpeg. The constructor creates the decompressor, Start
 * reads the header and sets the component count, Reduce may then pick a smaller output size, and
 * the first Read starts decompression, after which the size is fixed. Library errors leave through
 * OnError, which jumps back into Guarded and turns them into a false return.
 */
#include "filters/dct_stage.h"

#include <algorithm>
#include <cstring>

#include "core/limits.h"
#include "core/memory.h"
#include "filters/codec_library.h"

namespace {

// Slack after the row buffer, as some SIMD paths of the library write whole vectors.
constexpr int64_t kRowSlack = 32;

bool IsYCbCrOrRGB(J_COLOR_SPACE space) { return space == JCS_YCbCr || space == JCS_RGB; }

// Goes by the output colour space, so it is valid only once ReadHeader has settled that; the
// default case relies on jpeg_calc_output_dimensions having filled output_components.
int32_t ComponentsOf(const jpeg_decompress_struct& d) {
  switch (d.out_color_space) {
    case JCS_GRAYSCALE:
      return 1;
    case JCS_RGB:
    case JCS_YCbCr:
      return 3;
    case JCS_CMYK:
    case JCS_YCCK:
      return 4;
    default:
      return d.output_components;
  }
}

}  // namespace

CPDFStreamDCT::CPDFStreamDCT(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_DCT;
  // Guesses four output bytes per input byte, so 1000 gives 4000, and saturates where the product
  // would overflow.
  sizeHint = remaining > INT64_MAX / 4 ? INT64_MAX : remaining * 4;
  pfnRead = &CPDFStreamDCT::Read;
  jpeg_ = CKLJpegLibrary::Get();
  if (!jpeg_) return;
  decompressor_.err = jpeg_->jpeg_std_error(&errors_.base);
  // Must follow jpeg_std_error, which installs a default handler that exits the process.
  errors_.base.error_exit = &CPDFStreamDCT::OnError;
  // Set before creation, because OnError needs it if creation itself fails; the library keeps err
  // and client_data when it clears the struct.
  decompressor_.client_data = this;
  // The version and struct size let the library reject a caller built against a different layout,
  // which leaves created_ false.
  created_ = Guarded([this] {
    jpeg_->jpeg_CreateDecompress(&decompressor_, JPEG_LIB_VERSION, sizeof decompressor_);
  });
}

CPDFStreamDCT::~CPDFStreamDCT() { Close(this); }

// Clearing row_ and created_ keeps the destructor from releasing them again after an explicit
// Close.
void CPDFStreamDCT::Close(CPDFStream* base) {
  auto* stage = static_cast<CPDFStreamDCT*>(base);
  KLFree(stage->row_);
  stage->row_ = nullptr;
  // Destroying releases everything the library's memory manager holds, after an error as well.
  if (stage->created_) stage->jpeg_->jpeg_destroy_decompress(&stage->decompressor_);
  stage->created_ = false;
  stage->Fail();
  CPDFStream::Close(stage);
}

// libjpeg requires that this handler not return. The jump target is valid only while a Guarded
// call is on the stack.
void CPDFStreamDCT::OnError(j_common_ptr decompressor) {
  auto* stage = static_cast<CPDFStreamDCT*>(decompressor->client_data);
  stage->Fail();
  longjmp(stage->errors_.exit, 1);
}

template <class Call>
bool CPDFStreamDCT::Guarded(Call call) {
  if (setjmp(errors_.exit) != 0) {
    Fail();
    return false;
  }
  call();
  return true;
}

bool CPDFStreamDCT::ReadHeader(int32_t colorTransform) {
  if (remaining <= 0) return false;
  int result = 0;
  if (!Guarded([&] {
        // The library reads from this memory without copying it, so the input must outlive
        // decoding.
        jpeg_->jpeg_mem_src(&decompressor_, cursor, static_cast<unsigned long>(remaining));
        result = jpeg_->jpeg_read_header(&decompressor_, TRUE);
      }) ||
      result != JPEG_HEADER_OK) {
    return false;
  }
  // Multiplied in 64 bits: 65000 by 65000 is 4225000000, beyond int32_t.
  const int64_t pixels = int64_t{decompressor_.image_width} * decompressor_.image_height;
  if (pixels <= 0 || pixels > kl_limits::kMaxImagePixels) return false;
  // Progressive data keeps the whole image's coefficients: the library may hold no more than
  // this, and fails (with no backing store) rather than take more.
  decompressor_.mem->max_memory_to_use = static_cast<long>(kl_limits::kMaxImageMemory);
  // With no Adobe marker to overrule it, a colorTransform of 0 delivers the samples as stored, by
  // making the output space equal the file's so that no conversion runs. This has to precede
  // jpeg_calc_output_dimensions, which derives the component count from the output space.
  if (colorTransform == 0 && !decompressor_.saw_Adobe_marker &&
      IsYCbCrOrRGB(decompressor_.jpeg_color_space) &&
      IsYCbCrOrRGB(decompressor_.out_color_space)) {
    decompressor_.out_color_space = decompressor_.jpeg_color_space;
  }
  width_ = static_cast<int32_t>(decompressor_.image_width);
  height_ = static_cast<int32_t>(decompressor_.image_height);
  return Guarded([this] { jpeg_->jpeg_calc_output_dimensions(&decompressor_); });
}

void CPDFStreamDCT::Start(CPDFStreamDCT* s, int32_t colorTransform) {
  if (!s->created_ || !s->ReadHeader(colorTransform)) {
    s->Fail();
    return;
  }
  s->components = ComponentsOf(s->decompressor_);
}

bool CPDFStreamDCT::Reduce(CPDFStreamDCT* s, int32_t factor, int32_t width, int32_t height, int32_t* outWidth,
                           int32_t* outHeight) {
  // The caller's size must match the stage's current one, and scaling cannot change once
  // decompression has started.
  if (s->started_ || s->width_ != width || s->height_ != height || s->width_ == 0) return false;
  if (factor != 2 && factor != 4 && factor != 8) return false;
  s->decompressor_.scale_num = 1;
  s->decompressor_.scale_denom = static_cast<unsigned int>(factor);
  if (!s->Guarded([s] { s->jpeg_->jpeg_calc_output_dimensions(&s->decompressor_); })) return false;
  // The library rounds up: a width of 1001 at factor 4 becomes 251.
  s->width_ = static_cast<int32_t>(s->decompressor_.output_width);
  s->height_ = static_cast<int32_t>(s->decompressor_.output_height);
  *outWidth = s->width_;
  *outHeight = s->height_;
  return s->width_ > 0 && s->height_ > 0;
}

bool CPDFStreamDCT::Begin() {
  // Set before anything can fail, so Read tries Begin only once.
  started_ = true;
  boolean started = FALSE;
  if (!Guarded([&] { started = jpeg_->jpeg_start_decompress(&decompressor_); }) || !started) {
    return false;
  }
  const int64_t outputRow = int64_t{components} * decompressor_.output_width;
  rowLength_ = int64_t{components} * width_;
  // The library writes rows of its own output width, so a mismatch with width_ would make the
  // buffer sizes wrong.
  if (components <= 0 || outputRow != rowLength_ || rowLength_ > INT32_MAX) return false;
  row_ = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(rowLength_ + kRowSlack)));
  if (!row_ || !DecodeRow(row_)) return false;
  rowCursor_ = 0;
  return true;
}

bool CPDFStreamDCT::DecodeRow(uint8_t* row) {
  JDIMENSION lines = 0;
  if (!Guarded([&] {
        JSAMPROW rows[1] = {row};
        lines = jpeg_->jpeg_read_scanlines(&decompressor_, rows, 1);
      })) {
    return false;
  }
  if (lines != 1) return false;
  ++rowsRead_;
  return true;
}

// Keeps one decoded row in row_, with rowCursor_ marking what was delivered. With 300-byte rows, a
// first request for 1000 copies row 1, decodes rows 2 and 3 straight into the buffer, then decodes
// row 4 into row_ and copies 100 bytes; the next call resumes there.
int32_t CPDFStreamDCT::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* s = static_cast<CPDFStreamDCT*>(base);
  if (s->width_ == 0 || s->height_ == 0 || length <= 0) return 0;
  if (!s->started_ && !s->Begin()) {
    s->Fail();
    return 0;
  }
  if (!s->row_) return 0;
  int64_t got = 0;
  for (;;) {
    const int64_t n = std::min<int64_t>(s->rowLength_ - s->rowCursor_, length - got);
    std::memcpy(buffer + got, s->row_ + s->rowCursor_, static_cast<size_t>(n));
    s->rowCursor_ += n;
    got += n;
    if (got >= length || s->rowsRead_ >= s->height_) break;
    // Whole rows the request spans are decoded straight into it; a row is counted as delivered
    // only once the library has decoded all of it.
    if (length - got >= s->rowLength_) {
      if (!s->DecodeRow(buffer + got)) break;
      got += s->rowLength_;
      // rowCursor_ still equals rowLength_, so the next pass copies nothing and goes on to the
      // following row.
      continue;
    }
    if (!s->DecodeRow(s->row_)) break;
    // Reset only after success, so a row that failed midway is not delivered.
    s->rowCursor_ = 0;
  }
  return static_cast<int32_t>(got);
}
