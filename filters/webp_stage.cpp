/*
 * Decodes a whole WebP image in one step and then hands out its pixels as a byte stream. Decode
 * must run before the first read, since without pixels Read delivers nothing. The pixel buffer
 * belongs to the library that made it and goes back there when the stage is destroyed.
 */
#include "filters/webp_stage.h"

#include <algorithm>
#include <cstring>

#include "core/limits.h"
#include "filters/codec_library.h"

CPDFStreamWebP::CPDFStreamWebP(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {
  type = STREAM_WEBP;
  pfnRead = &CPDFStreamWebP::Read;
}

CPDFStreamWebP::~CPDFStreamWebP() { FreeOutput(); }

// Can be called repeatedly: the pointer is cleared after the release, and Read then returns 0.
void CPDFStreamWebP::FreeOutput() {
  // Pixels come only from the bound library.
  if (pixels) CKLWebPLibrary::Get()->WebPFree(pixels);
  pixels = nullptr;
  pixelBytes = 0;
  CPDFStream::Close(this);
}

void CPDFStreamWebP::Decode(CPDFStreamWebP* s, bool alpha) {
  s->readCursor = 0;
  s->width = s->height = s->pixelBytes = 0;
  const CKLWebPLibrary* webp = CKLWebPLibrary::Get();
  if (!webp || !s->cursor || s->remaining <= 0) return;
  const auto size = static_cast<size_t>(s->remaining);
  WebPBitstreamFeatures features;
  // The header alone gives the dimensions, so an oversized image is refused before memory is spent
  // on its pixels.
  if (webp->WebPGetFeaturesInternal(s->cursor, size, &features, WEBP_DECODER_ABI_VERSION) !=
      VP8_STATUS_OK) {
    return;
  }
  const int64_t bytesPerPixel = alpha ? 4 : 3;
  const int64_t area = int64_t{features.width} * features.height;
  // The INT32_MAX bound lets pixelBytes and readCursor stay 32-bit; 1000 x 500 with alpha needs
  // 2,000,000 bytes.
  if (features.width <= 0 || features.height <= 0 || area > kl_limits::kMaxImagePixels ||
      area * bytesPerPixel > std::min<int64_t>(kl_limits::kMaxImageMemory, INT32_MAX)) {
    return;
  }
  int width = 0, height = 0;
  uint8_t* decoded = alpha ? webp->WebPDecodeBGRA(s->cursor, size, &width, &height)
                           : webp->WebPDecodeBGR(s->cursor, size, &width, &height);
  if (!decoded) return;
  // pixelBytes is computed from the header's dimensions, so the decoded ones must agree with them.
  if (width != features.width || height != features.height) {
    webp->WebPFree(decoded);
    return;
  }
  s->pixels = decoded;
  s->width = width;
  s->height = height;
  s->pixelBytes = static_cast<int32_t>(area * bytesPerPixel);
}

int32_t CPDFStreamWebP::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* s = static_cast<CPDFStreamWebP*>(base);
  if (!s->pixels || length <= 0) return 0;
  const int32_t n = std::min(length, s->pixelBytes - s->readCursor);
  if (n <= 0) return 0;
  std::memcpy(buffer, s->pixels + s->readCursor, static_cast<size_t>(n));
  s->readCursor += n;
  return n;
}
