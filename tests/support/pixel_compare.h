// Comparing rendered pages with the peers' renderings. Engines anti-alias differently, so pages
// are never compared byte for byte: a page agrees with a peer when at most 2 % of its pixels
// differ by more than 64 (largest channel) from every pixel of the peer's 3x3 neighbourhood at
// the same position, and the interiors of flat areas match within 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kltest {

// An opaque RGB image, three bytes per pixel, rows top to bottom without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Reads a binary PPM (P6, maxval 255), PGM (P5) or PBM (P4) file; gray is spread to three channels.
std::optional<RgbImage> ReadPnm(const std::string& path);

// Reads a 32-bit BMP file (rows stored bottom-up or top-down), taken as opaque.
std::optional<RgbImage> ReadBmpImage(const std::string& path);

// Pixels of a 32-bit bitmap (bytes blue, green, red, alpha per pixel, `stride` bytes per row),
// taken as opaque: alpha is ignored.
RgbImage RgbFromBgra(const uint8_t* pixels, int width, int height, int stride);

enum class Peer { kPdftoppm, kMutool };
const char* PeerName(Peer peer);

// Page `page` (1-based) of the file rendered by the peer at `dpi` over white, its crop box;
// nullopt when the peer is missing, fails, runs longer than `seconds` or produces no image. A
// password is tried as the user's, then (for pdftoppm, which tells them apart) as the owner's.
// Safe to call from several threads.
std::optional<RgbImage> RenderWithPeer(Peer peer, const std::string& pdfPath, int page, int dpi,
                                       const std::string* password = nullptr, int seconds = 60);

struct PixelAgreement {
  int64_t pixels = 0;        // compared pixels (the overlap of the two images)
  int64_t farOff = 0;        // pixels off by more than 64 from the whole 3x3 neighbourhood
  int64_t interior = 0;      // pixels inside flat areas of the peer's image
  int64_t interiorOff = 0;   // of those, pixels off by more than 2
  int maxInteriorDiff = 0;   // largest channel difference inside flat areas
  bool sizeMismatch = false; // the sizes differ by more than one pixel either way

  double FarShare() const { return pixels ? static_cast<double>(farOff) / pixels : 1.0; }
  // The page rule: at most 2 % of the pixels far off.
  bool Agrees() const { return !sizeMismatch && pixels > 0 && farOff * 50 <= pixels; }
  // The stricter rule for drawings of flat fills: the page rule and every flat area within 2.
  bool AgreesWithInteriors() const { return Agrees() && interiorOff == 0; }
  std::string Describe() const;
};

// Compares our image with a peer's. Images whose sizes differ by one pixel (rounding of the page
// size) are compared over their overlap. A pixel is interior when the peer's 5x5 neighbourhood
// around it holds one colour.
PixelAgreement ComparePixels(const RgbImage& ours, const RgbImage& peer);

// Writes the image as a binary PPM (for looking at a failure).
bool WritePpm(const std::string& path, const RgbImage& image);

}  // namespace kltest
