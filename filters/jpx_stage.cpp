/*
 * Decodes a JPEG 2000 image held in memory through OpenJPEG and hands it out as bytes, colour and
 * alpha through separate readers. Open runs the library over the header alone and settles which
 * components are delivered; KeepIndices may then switch a palette image to its indices. The first
 * Read, or a Decode before it, runs the library again from the start of the input for the pixels.
 * From then on Read and ReadAlpha walk the decoded planes, each with its own position.
 * componentCount links these steps: zero or less stops decoding and delivery, and a library error
 * sets it to -1.
 */
#include "filters/jpx_stage.h"

#include <algorithm>
#include <cstring>

#include "core/big_endian.h"
#include "core/limits.h"
#include "core/memory.h"
#include "filters/codec_library.h"
#include "platform/kernel.h"
#include "raster/thread_task.h"

namespace {

constexpr OPJ_SIZE_T kStreamBuffer = 4096;
constexpr int32_t kMaxDecoderThreads = 6;
// Delivered components take slots 0 to 3 of planes_, so alpha keeps one fixed slot whatever their
// number.
constexpr int kAlphaPlane = 4;

}  // namespace

CPDFStreamJPX::CPDFStreamJPX(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_JPX;
  pfnRead = &CPDFStreamJPX::Read;
  // The base constructor has already turned a null input or a negative length into 0, which
  // RunDecoder refuses. This copy must stay fixed, since remaining moves while the library reads.
  inputLength_ = remaining;
  if (const CKLOpenJpegLibrary* opj = CKLOpenJpegLibrary::Get()) {
    opj->opj_set_default_decoder_parameters(&params_);
  }
}

// The base destructor closes the stage once more; that works because ReleaseImage and the base
// Close clear the pointers they free.
CPDFStreamJPX::~CPDFStreamJPX() { Close(this); }

// Planes point into both image_ and maps_, so all three are dropped together. DecodePixels also
// needs this before its second attempt, because opj_read_header stores a new image over the
// pointer.
void CPDFStreamJPX::ReleaseImage() {
  // An image comes only from the bound library.
  if (image_) CKLOpenJpegLibrary::Get()->opj_image_destroy(image_);
  image_ = nullptr;
  KLFree(maps_);
  maps_ = nullptr;
  for (Plane& plane : planes_) plane = Plane{};
}

void CPDFStreamJPX::Close(CPDFStream* base) {
  auto* stage = static_cast<CPDFStreamJPX*>(base);
  stage->ReleaseImage();
  CPDFStream::Close(stage);
}

void CPDFStreamJPX::OnError(const char*, void* stage) {
  // The library cannot be stopped from here, so the error is left as a mark that RunDecoder tests
  // before it returns. A run fails through it even when each library call reported success.
  static_cast<CPDFStreamJPX*>(stage)->componentCount = -1;
}

void CPDFStreamJPX::OnMessage(const char*, void*) {}

// ---------------------------------------------------------------------------------------------
// The library's input over the stage's buffer. The end of the data is (size_t)-1 for reads and
// -1 for forward skips, as the library expects.

OPJ_SIZE_T CPDFStreamJPX::StreamRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<CPDFStreamJPX*>(user);
  if (s->remaining <= 0) return static_cast<OPJ_SIZE_T>(-1);
  const OPJ_SIZE_T n = std::min<OPJ_SIZE_T>(count, static_cast<OPJ_SIZE_T>(s->remaining));
  std::memcpy(buffer, s->cursor, n);
  s->cursor += n;
  s->remaining -= static_cast<int64_t>(n);
  return n;
}

OPJ_OFF_T CPDFStreamJPX::StreamSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<CPDFStreamJPX*>(user);
  if (count > 0 && s->remaining <= 0) return -1;
  const int64_t at = s->inputLength_ - s->remaining;
  // The move is cut at both ends of the input and the distance really covered is returned: at 90
  // of 100 bytes, a skip of 20 ends at 100 and gives 10.
  const int64_t to = std::clamp<int64_t>(at + count, 0, s->inputLength_);
  s->cursor = s->input + to;
  s->remaining = s->inputLength_ - to;
  return to - at;
}

// A position outside the input is clamped and still reported as reached; after a seek to the end
// or beyond, the next StreamRead gives the end marker.
OPJ_BOOL CPDFStreamJPX::StreamSeek(OPJ_OFF_T position, void* user) {
  auto* s = static_cast<CPDFStreamJPX*>(user);
  const int64_t to = std::clamp<int64_t>(position, 0, s->inputLength_);
  s->cursor = s->input + to;
  s->remaining = s->inputLength_ - to;
  return OPJ_TRUE;
}

// ---------------------------------------------------------------------------------------------
// Decoding

bool CPDFStreamJPX::WithinLimits(int32_t level) const {
  int64_t bytes = 0;
  for (OPJ_UINT32 c = 0; c < image_->numcomps; ++c) {
    const opj_image_comp_t& comp = image_->comps[c];
    const int64_t samples = (int64_t{comp.w} >> level) * (int64_t{comp.h} >> level);
    if (samples > kl_limits::kMaxImagePixels) return false;
    bytes += samples * static_cast<int64_t>(sizeof(OPJ_INT32));
    if (bytes > kl_limits::kMaxImageMemory) return false;
  }
  return true;
}

// Fewest resolution levels that a component of the main header codes, 0 when unknown.
int32_t CPDFStreamJPX::Resolutions(opj_codec_t* codec) const {
  const CKLOpenJpegLibrary* opj = CKLOpenJpegLibrary::Get();  // bound, as a codec was made
  opj_codestream_info_v2_t* info = opj->opj_get_cstr_info(codec);
  if (!info) return 0;
  int32_t fewest = 0;
  if (info->m_default_tile_info.tccp_info) {
    for (OPJ_UINT32 c = 0; c < info->nbcomps; ++c) {
      const int32_t levels = static_cast<int32_t>(std::min<OPJ_UINT32>(info->m_default_tile_info.tccp_info[c].numresolutions, 32));
      // One reduction applies to all components, so the smallest count decides: with 6 and 4
      // levels the result is 4, and RunDecoder then drops at most 3.
      if (c == 0 || levels < fewest) fewest = levels;
    }
  }
  opj->opj_destroy_cstr_info(&info);
  return fewest;
}

bool CPDFStreamJPX::RunDecoder(bool pixels, int32_t level) {
  const CKLOpenJpegLibrary* opj = CKLOpenJpegLibrary::Get();
  if (!opj || !input || inputLength_ <= 0) return false;
  // A raw codestream starts with the marker FF 4F; anything else is given to the JP2 reader, which
  // expects boxes.
  const bool codestream = inputLength_ >= 2 && input[0] == 0xFF && input[1] == 0x4F;
  opj_codec_t* codec = opj->opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!codec) return false;
  opj->opj_set_error_handler(codec, &CPDFStreamJPX::OnError, this);
  opj->opj_set_warning_handler(codec, &CPDFStreamJPX::OnMessage, this);
  opj->opj_set_info_handler(codec, &CPDFStreamJPX::OnMessage, this);
  // Without this flag the library would replace the indices by the palette's columns while
  // decoding, although KeepIndices has already set the layout to one component.
  if (keepIndices_) params_.flags |= OPJ_DPARAMETERS_IGNORE_PCLR_CMAP_CDEF_FLAG;
  bool ok = opj->opj_setup_decoder(codec, &params_) != OPJ_FALSE;
  if (g_KLWorkerCount >= 0) {
    // A process kept to one processor decodes on its own thread: workers would only take turns
    // with it.
    const int32_t processors = static_cast<int32_t>(std::min<DWORD>(KLProcessorCount(), kMaxDecoderThreads));
    // The smallest of the three counts wins: 8 workers on 12 processors give 6 threads, 3 workers
    // give 3. A negative worker count skips the call and leaves the library's own setting.
    opj->opj_codec_set_threads(codec, processors > 1 ? std::min({g_KLWorkerCount, kMaxDecoderThreads, processors}) : 0);
  }
  opj_stream_t* stream = ok ? opj->opj_stream_create(kStreamBuffer, OPJ_TRUE) : nullptr;
  if (stream) {
    // Each run starts at the first byte, since the header probe and the pixel decode are separate
    // runs with separate codecs.
    cursor = input;
    remaining = inputLength_;
    // The null argument is the function that would free the user data: the stage outlives the
    // stream and is not the library's to free.
    opj->opj_stream_set_user_data(stream, this, nullptr);
    opj->opj_stream_set_user_data_length(stream, static_cast<OPJ_UINT64>(inputLength_));
    opj->opj_stream_set_read_function(stream, &CPDFStreamJPX::StreamRead);
    opj->opj_stream_set_skip_function(stream, &CPDFStreamJPX::StreamSkip);
    opj->opj_stream_set_seek_function(stream, &CPDFStreamJPX::StreamSeek);
    ok = opj->opj_read_header(stream, codec, &image_) != OPJ_FALSE && image_;
    if (ok && pixels && level > 0) {
      // The lowest resolution cannot be dropped, so 6 resolutions allow level 5 at most. An
      // unknown count of 0 gives -1, which leaves the image at full size.
      level = std::min(level, Resolutions(codec) - 1);
      if (level > 0) {
        // The factor has to be set between reading the header and decoding, because the number of
        // levels is known only from the header.
        ok = opj->opj_set_decoded_resolution_factor(codec, static_cast<OPJ_UINT32>(level)) !=
             OPJ_FALSE;
      }
    }
    // The decoded components must fit before the library allocates them.
    if (ok && pixels) {
      ok = WithinLimits(std::max(level, 0)) && opj->opj_decode(codec, stream, image_) != OPJ_FALSE;
    }
    opj->opj_stream_destroy(stream);
  } else {
    ok = false;
  }
  opj->opj_destroy_codec(codec);
  // StreamRead and its companions moved the stage's own cursor, so it is put back to the start
  // after success and failure alike.
  cursor = input;
  remaining = inputLength_;
  return ok && componentCount >= 0;
}

namespace {

// The contents of the first box of type `type` among the boxes in [at, end); false when none.
bool FindBox(const uint8_t* at, const uint8_t* end, uint32_t type, const uint8_t*& contents,
             const uint8_t*& contentsEnd) {
  // A box starts with a 4-byte big-endian length, header included, and a 4-byte type. Fewer than 8
  // bytes left cannot hold one and end the search.
  while (end - at >= 8) {
    uint64_t length = KLReadBE32(at);
    int64_t header = 8;
    // Length 1 means that the real length follows the type as 64 bits, which makes the header 16
    // bytes.
    if (length == 1) {
      if (end - at < 16) return false;
      length = uint64_t{KLReadBE32(at + 8)} << 32 | KLReadBE32(at + 12);
      header = 16;
    } else if (length == 0) {
      // Length 0 means that the box runs to the end of the enclosing range.
      length = static_cast<uint64_t>(end - at);
    }
    // The lower bound guarantees that each step moves forward by at least a header, so the loop
    // ends; the upper bound keeps the contents inside the range.
    if (length < static_cast<uint64_t>(header) || length > static_cast<uint64_t>(end - at))
      return false;
    if (KLReadBE32(at + 4) == type) {
      contents = at + header;
      contentsEnd = at + length;
      return true;
    }
    at += length;
  }
  return false;
}

}  // namespace

int32_t CPDFStreamJPX::PaletteColumns() const {
  const uint8_t* end = input + inputLength_;
  const uint8_t *header, *headerEnd, *pclr, *pclrEnd, *cmap, *cmapEnd;
  // jp2h is a box of boxes, so its contents become the range for the inner searches.
  if (!FindBox(input, end, 0x6A703268 /* jp2h */, header, headerEnd) ||
      !FindBox(header, headerEnd, 0x70636C72 /* pclr */, pclr, pclrEnd) || pclrEnd - pclr < 3 ||
      !FindBox(header, headerEnd, 0x636D6170 /* cmap */, cmap, cmapEnd)) {
    return 0;
  }
  // The palette box starts with a 2-byte entry count, and the column count is the third byte.
  return pclr[2];
}

OPJ_COLOR_SPACE CPDFStreamJPX::FileColorSpace() const {
  const uint8_t* end = input + inputLength_;
  const uint8_t *header, *headerEnd, *colr, *colrEnd;
  // Seven bytes are needed: method, precedence and approximation take one each, then the
  // enumerated colour space takes four. Method 1 is the enumerated one; with another method those
  // four bytes are not a colour space number.
  if (!FindBox(input, end, 0x6A703268 /* jp2h */, header, headerEnd) ||
      !FindBox(header, headerEnd, 0x636F6C72 /* colr */, colr, colrEnd) || colrEnd - colr < 7 ||
      colr[0] != 1) {
    return OPJ_CLRSPC_UNSPECIFIED;
  }
  switch (KLReadBE32(colr + 3)) {
    case 12:
      return OPJ_CLRSPC_CMYK;
    case 16:
      return OPJ_CLRSPC_SRGB;
    case 17:
      return OPJ_CLRSPC_GRAY;
    case 18:
      return OPJ_CLRSPC_SYCC;
    case 24:
      return OPJ_CLRSPC_EYCC;
    default:
      return OPJ_CLRSPC_UNSPECIFIED;
  }
}

void CPDFStreamJPX::ChooseLayout() {
  int32_t n = static_cast<int32_t>(std::min<OPJ_UINT32>(image_->numcomps, 0x7FFF));
  // The library turns the palette's indices into as many components as the palette has columns.
  paletteColumns_ = n == 1 ? PaletteColumns() : 0;
  // Open calls this before KeepIndices can act, so a palette image is first laid out with its
  // colours.
  if (paletteColumns_ > 0 && !keepIndices_) n = paletteColumns_;
  OPJ_COLOR_SPACE space = image_->color_space;
  if (space == OPJ_CLRSPC_UNSPECIFIED || space == OPJ_CLRSPC_UNKNOWN) space = FileColorSpace();
  int32_t count = 0;
  int32_t alpha = -1;
  // Components beyond those of the colour space are read as alpha, starting with the next one:
  // sRGB with 4 components gives 3 colours and alpha from component 3.
  if ((space == OPJ_CLRSPC_SRGB || space == OPJ_CLRSPC_SYCC) && n > 3) {
    count = 3, alpha = 3;
  } else if (space == OPJ_CLRSPC_GRAY && n > 1) {
    count = 1, alpha = 1;
  } else if (space == OPJ_CLRSPC_CMYK && n > 4) {
    count = 4, alpha = 4;
  } else if (n == 2) {
    count = 1, alpha = 1;
  } else if (n > 4) {
    count = 4, alpha = 4;
  } else if (n == 1 || n == 3 || n == 4) {
    count = n;
  }
  componentCount = static_cast<int16_t>(count);
  alphaComponent = static_cast<int16_t>(alpha);
  if (image_->numcomps > 0) {
    TakePrecision(image_->comps[0]);
    // Decode compares the caller's size with these, which stay at full resolution while width_ and
    // height_ follow the decoded level.
    fullWidth_ = static_cast<int32_t>(std::min<OPJ_UINT32>(image_->comps[0].w, INT32_MAX));
    fullHeight_ = static_cast<int32_t>(std::min<OPJ_UINT32>(image_->comps[0].h, INT32_MAX));
  }
}

void CPDFStreamJPX::TakePrecision(const opj_image_comp_t& first) {
  precision = static_cast<int16_t>(std::min<OPJ_UINT32>(first.prec, 0x7FFF));
  // Signed samples are moved up by half their range to start at 0: with 8 bits, -128 to 127
  // becomes 0 to 255.
  signOffset_ = first.sgnd && first.prec >= 1 && first.prec <= 32 ? int64_t{1} << (first.prec - 1) : 0;
  // Only the top 8 bits are kept, so 12-bit samples shift by 4 and 4095 becomes 255. Samples of 8
  // bits or fewer pass unscaled, and the cap of 40 keeps the shift valid for a 64-bit value.
  shift_ = first.prec > 8 ? static_cast<int32_t>(std::min<OPJ_UINT32>(first.prec - 8, 40)) : 0;
}

void CPDFStreamJPX::Open(CPDFStreamJPX* s) {
  // The size is checked when the pixels are decoded, at the level they are decoded at.
  const bool ok = s->RunDecoder(false, 0);
  if (ok) {
    s->ChooseLayout();
  } else if (s->componentCount >= 0) {
    s->componentCount = 0;
  }
  // The probe's image has no pixels and is not reused, as DecodePixels reads the header again.
  s->ReleaseImage();
  s->sampleIndex_ = s->alphaIndex_ = 0;
}

void CPDFStreamJPX::KeepIndices(CPDFStreamJPX* s) {
  // Once the pixels are decoded the palette has been applied and the indices are gone, so a late
  // call changes nothing.
  if (s->paletteColumns_ <= 0 || s->decoded_ || s->componentCount <= 0) return;
  s->keepIndices_ = true;
  s->componentCount = 1;
  s->alphaComponent = -1;
}

bool CPDFStreamJPX::Decode(CPDFStreamJPX* s, int32_t level, int32_t width, int32_t height, int32_t* outWidth,
                           int32_t* outHeight) {
  if (!s->decoded_) {
    // This test precedes any decoding, so a size mismatch leaves the stage ready for a normal
    // Read. Once the image is decoded, the arguments are ignored and the existing size is
    // reported.
    if (s->componentCount <= 0 || s->fullWidth_ != width || s->fullHeight_ != height) return false;
    s->DecodePixels(level);
  }
  if (!s->image_) return false;
  *outWidth = s->width_;
  *outHeight = s->height_;
  return true;
}

void CPDFStreamJPX::DecodePixels(int32_t level) {
  // Set before the attempt, so that a failed image is not decoded again on each later Read.
  decoded_ = true;
  const int16_t count = componentCount;
  bool ok = RunDecoder(true, level);
  if (!ok && level > 0) {
    // A tile coded with fewer levels than the main header: the whole resolution then.
    ReleaseImage();
    // The failed run may have set the count to -1 through OnError, and RunDecoder would then
    // reject the second run as well.
    componentCount = count;
    ok = RunDecoder(true, 0);
  }
  if (ok) ok = PreparePlanes();
  if (!ok) {
    // A -1 from the library is left in place; other failures become 0.
    if (componentCount > 0) componentCount = 0;
    ReleaseImage();
    return;
  }
  componentCount = count;
}

// The planes of components that share the first component's grid read it directly; others get a
// map from each output row and column to their own samples, through the reference grid that all
// components share, clamped to their own size.
bool CPDFStreamJPX::MapPlane(int32_t component, Plane& plane, int32_t*& maps) {
  // The layout was chosen from the header and the boxes, so the decoded image may hold fewer
  // components than it names.
  if (component < 0 || static_cast<OPJ_UINT32>(component) >= image_->numcomps) return false;
  const opj_image_comp_t& first = image_->comps[0];
  const opj_image_comp_t& comp = image_->comps[component];
  if (!comp.data || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0) return false;
  plane.data = comp.data;
  if (comp.w == first.w && comp.h == first.h && comp.dx == first.dx && comp.dy == first.dy &&
      comp.x0 == first.x0 && comp.y0 == first.y0) {
    return true;
  }
  int32_t* rows = maps;
  int32_t* columns = maps + height_;
  // Only planes with a different grid use up map space; the others returned above without moving
  // the pointer.
  maps += height_ + width_;
  for (int32_t y = 0; y < height_; ++y) {
    const int64_t reference = (int64_t{first.y0} + y) * first.dy;
    // With a first component at step 1 and this one at step 2, both starting at 0, output row 5
    // reads row 5 / 2 = 2. The clamp repeats the last row where this component ends earlier.
    const int64_t row = std::clamp<int64_t>(reference / comp.dy - comp.y0, 0, comp.h - 1);
    // The offset already includes the component's own width, so Sample only adds the column.
    rows[y] = static_cast<int32_t>(row * comp.w);
  }
  for (int32_t x = 0; x < width_; ++x) {
    const int64_t reference = (int64_t{first.x0} + x) * first.dx;
    columns[x] = static_cast<int32_t>(
        std::clamp<int64_t>(reference / comp.dx - comp.x0, 0, comp.w - 1));
  }
  plane.rowOffsets = rows;
  plane.columns = columns;
  return true;
}

bool CPDFStreamJPX::PreparePlanes() {
  if (!image_ || image_->numcomps == 0) return false;
  for (OPJ_UINT32 c = 0; c < image_->numcomps; ++c) {
    if (!image_->comps[c].data) return false;
  }
  const opj_image_comp_t& first = image_->comps[0];
  width_ = static_cast<int32_t>(first.w);
  height_ = static_cast<int32_t>(first.h);
  if (width_ <= 0 || height_ <= 0) return false;
  // A palette's entries may be deeper than its indices.
  TakePrecision(first);
  const int32_t planes = componentCount + (alphaComponent >= 0 ? 1 : 0);
  // One block has room for a row and a column map of every plane, the worst case, with 4 bytes per
  // entry.
  maps_ = static_cast<int32_t*>(
      KLAlloc(static_cast<size_t>(planes) * (static_cast<size_t>(width_) + height_) * 4));
  if (!maps_) return false;
  int32_t* maps = maps_;
  for (int32_t c = 0; c < componentCount; ++c) {
    if (!MapPlane(c, planes_[c], maps)) return false;
  }
  return alphaComponent < 0 || MapPlane(alphaComponent, planes_[kAlphaPlane], maps);
}

inline uint8_t CPDFStreamJPX::Sample(const Plane& plane, int32_t x, int32_t y,
                                     int64_t index) const {
  const int32_t s = plane.rowOffsets ? plane.data[plane.rowOffsets[y] + plane.columns[x]]
                                     : plane.data[index];
  // The offset is 64 bits wide, so the sum cannot overflow even for 32-bit samples.
  return static_cast<uint8_t>((s + signOffset_) >> shift_);
}

int32_t CPDFStreamJPX::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* s = static_cast<CPDFStreamJPX*>(base);
  if (s->componentCount <= 0 || length <= 0) return 0;
  if (!s->decoded_) s->DecodePixels(0);
  if (!s->image_) return 0;
  const int32_t n = s->componentCount;
  const int64_t total = int64_t{s->width_} * s->height_;
  // Only whole pixels are delivered: 100 bytes at 3 components give 33 pixels and 99 bytes, and a
  // length below one pixel gives 0.
  const int64_t pixels = std::min<int64_t>(length / n, total - s->sampleIndex_);
  if (pixels <= 0) return 0;
  int64_t index = s->sampleIndex_;
  uint8_t* out = buffer;
  if (n == 3 && s->planes_[0].rowOffsets == nullptr && s->planes_[1].rowOffsets == nullptr &&
      s->planes_[2].rowOffsets == nullptr) {
    // Three components on one grid, as most colour images are: the planes read in step.
    const int32_t* p0 = s->planes_[0].data + index;
    const int32_t* p1 = s->planes_[1].data + index;
    const int32_t* p2 = s->planes_[2].data + index;
    const int64_t offset = s->signOffset_;
    const int32_t shift = s->shift_;
    for (int64_t i = 0; i < pixels; ++i, out += 3) {
      out[0] = static_cast<uint8_t>((p0[i] + offset) >> shift);
      out[1] = static_cast<uint8_t>((p1[i] + offset) >> shift);
      out[2] = static_cast<uint8_t>((p2[i] + offset) >> shift);
    }
    s->sampleIndex_ = index + pixels;
    return static_cast<int32_t>(pixels * n);
  }
  // Turns the running index back into a position, so a read can resume inside a row: index 25 at
  // width 10 is row 2, column 5.
  int32_t y = static_cast<int32_t>(index / s->width_);
  int32_t x = static_cast<int32_t>(index - int64_t{y} * s->width_);
  for (int64_t i = 0; i < pixels; ++i, ++index) {
    for (int32_t c = 0; c < n; ++c) *out++ = s->Sample(s->planes_[c], x, y, index);
    if (++x == s->width_) x = 0, ++y;
  }
  s->sampleIndex_ = index;
  return static_cast<int32_t>(pixels * n);
}

int32_t CPDFStreamJPX::ReadAlpha(CPDFStreamJPX* s, uint8_t* buffer, int32_t count) {
  // This does not start the decoding: it gives 0 until Read or Decode has produced the image.
  if (s->alphaComponent < 0 || !s->image_ || count <= 0) return 0;
  const int64_t total = int64_t{s->width_} * s->height_;
  // alphaIndex_ is separate from sampleIndex_, so colour and alpha can be read in any
  // interleaving.
  const int64_t samples = std::min<int64_t>(count, total - s->alphaIndex_);
  if (samples <= 0) return 0;
  int64_t index = s->alphaIndex_;
  int32_t y = static_cast<int32_t>(index / s->width_);
  int32_t x = static_cast<int32_t>(index - int64_t{y} * s->width_);
  const Plane& plane = s->planes_[kAlphaPlane];
  for (int64_t i = 0; i < samples; ++i, ++index) {
    buffer[i] = s->Sample(plane, x, y, index);
    if (++x == s->width_) x = 0, ++y;
  }
  s->alphaIndex_ = index;
  return static_cast<int32_t>(samples);
}
