// The images the image benchmarks decode and draw: a scanned letter page at 300 dpi (8-bit gray and
// 1-bit, Flate-coded) and a colour photo at 150 dpi (DCT), and a one-page PDF drawing one of them
// over the whole page.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/filters/jpeg_fixture.h"
#include "tests/support/pdf_builder.h"

namespace klbench {

constexpr int kScanWidth = 2550, kScanHeight = 3300;    // letter at 300 dpi
constexpr int kPhotoWidth = 1275, kPhotoHeight = 1650;  // letter at 150 dpi

enum ImageKind { kGray8, kBits1, kPhoto };
inline const char* const kImageKindNames[] = {"gray8-300dpi", "bits1-300dpi", "photo-150dpi"};

// A scan: paper with a little noise and lines of dark words.
inline std::vector<uint8_t> ScanSamples(bool oneBit) {
  std::mt19937 rng(5);
  const size_t rowBytes = oneBit ? (kScanWidth + 7) / 8 : kScanWidth;
  std::vector<uint8_t> out(rowBytes * kScanHeight, 0);
  for (int y = 0; y < kScanHeight; ++y) {
    const bool textLine = y > 300 && y < 3000 && y % 50 < 30;
    for (int x = 0; x < kScanWidth; ++x) {
      const bool ink = textLine && x > 300 && x < 2250 && (x / 40 + y / 50) % 7 != 0 && rng() % 3 == 0;
      const int gray = ink ? static_cast<int>(rng() % 60) : 235 + static_cast<int>(rng() % 20);
      if (!oneBit)
        out[y * rowBytes + x] = static_cast<uint8_t>(gray);
      else if (gray >= 128)
        out[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return out;
}

// A photo: smooth colour fields with some texture, as JPEG at quality 85.
inline std::vector<uint8_t> PhotoJpeg() {
  std::vector<uint8_t> px(size_t{kPhotoWidth} * kPhotoHeight * 3);
  std::mt19937 rng(9);
  for (int y = 0; y < kPhotoHeight; ++y)
    for (int x = 0; x < kPhotoWidth; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
      const int n = static_cast<int>(rng() % 16);
      p[0] = static_cast<uint8_t>((x * 255 / kPhotoWidth + n) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / kPhotoHeight + n) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) / 12 % 2 ? 200 : 60) + n);
    }
  return kltest::EncodeRgbJpeg(px.data(), kPhotoWidth, kPhotoHeight);
}

// An image XObject's dictionary entries (without /Length) and its coded data.
struct ImageSample {
  std::string entries;
  std::string data;
};

inline ImageSample MakeImageSample(ImageKind kind) {
  if (kind == kPhoto) {
    const std::vector<uint8_t> jpeg = PhotoJpeg();
    return {"/Type /XObject /Subtype /Image /Width " + std::to_string(kPhotoWidth) + " /Height " +
                std::to_string(kPhotoHeight) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
            std::string(jpeg.begin(), jpeg.end())};
  }
  const std::vector<uint8_t> samples = ScanSamples(kind == kBits1);
  uLongf size = compressBound(static_cast<uLong>(samples.size()));
  std::string flate(size, '\0');
  compress2(reinterpret_cast<Bytef*>(flate.data()), &size, samples.data(), static_cast<uLong>(samples.size()), 6);
  flate.resize(size);
  return {"/Type /XObject /Subtype /Image /Width " + std::to_string(kScanWidth) + " /Height " +
              std::to_string(kScanHeight) + " /ColorSpace /DeviceGray /BitsPerComponent " +
              (kind == kBits1 ? "1" : "8") + " /Filter /FlateDecode",
          flate};
}

// Made once per kind.
inline const ImageSample& Image(ImageKind kind) {
  static const ImageSample images[] = {MakeImageSample(kGray8), MakeImageSample(kBits1), MakeImageSample(kPhoto)};
  return images[kind];
}

// A letter page whose content draws the image (object 5, resource /Im) over the whole page.
inline std::string ImagePagePdf(ImageKind kind) {
  const ImageSample& image = Image(kind);
  return kltest::ContentPagePdf(612, 792, "q 612 0 0 792 0 0 cm /Im Do Q", "/XObject << /Im 5 0 R >>",
                                {kltest::StreamObject(image.entries, image.data)});
}

}  // namespace klbench
