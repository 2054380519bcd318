// Pages with images drawn by the RGBA target next to the peers' renderings, at 72 and 150 dpi,
// flat areas included: upscaled images, stencils, explicit masks, soft masks with Matte, colour
// keys, Decode arrays, quarter turns and mirrors, rotated placement, clipping and fading, blend
// modes and transparency groups, images inside a soft mask (the gray target), inline images and
// the sample kinds. The images are written by the test, uncompressed or with Flate.
//
// We smooth images and masks magnified less than eightfold; both peers keep them sharp unless
// Interpolate asks otherwise. So the sharp fixtures magnify eightfold or more at 72 dpi, and the
// smoothed ones (Interpolate, a fourfold upscale) are held to mutool, which filters as we do.
// DeviceCMYK is left out: the peers convert it differently (mutool naively, pdftoppm within 3 of
// us).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/engine_render.h"
#include "tests/support/jpx_fixture.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Peer;

std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string Image(const std::string& dict, const std::string& data) {
  return Stream("/Type /XObject /Subtype /Image " + dict, data);
}

std::string FlateImage(const std::string& dict, const std::string& data) {
  return Image(dict + " /Filter /FlateDecode", kltest::DeflateText(data));
}

// Samples of `bits` bits, `comps` per pixel, rows padded to whole bytes; f(x, y, c) gives each.
std::string Samples(int w, int h, int comps, int bits, const std::function<int(int, int, int)>& f) {
  std::string out;
  for (int y = 0; y < h; ++y) {
    uint32_t acc = 0;
    int used = 0;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        const int v = f(x, y, c);
        if (bits == 16) {
          out += static_cast<char>(v >> 8);
          out += static_cast<char>(v & 0xFF);
          continue;
        }
        acc = acc << bits | static_cast<uint32_t>(v & ((1 << bits) - 1));
        used += bits;
        if (used == 8) {
          out += static_cast<char>(acc);
          acc = 0;
          used = 0;
        }
      }
    if (used > 0) out += static_cast<char>(acc << (8 - used));
  }
  return out;
}

// An 8-bit RGB image of distinct blocky colours: each pixel is far from its neighbours.
std::string Blocks(int w, int h) {
  return Samples(w, h, 3, 8, [](int x, int y, int c) {
    const int v[3] = {(x * 83 + y * 29) % 256, (y * 71 + 40) % 256, ((x + y) * 47 + 90) % 256};
    return v[c];
  });
}

// Each pixel of an 8-bit image of w x h pixels and `comps` components repeated k times each way.
std::string Upscaled(const std::string& samples, int w, int h, int comps, int k) {
  std::string out;
  for (int y = 0; y < h * k; ++y)
    for (int x = 0; x < w * k; ++x) out += samples.substr((static_cast<size_t>(y / k) * w + x / k) * comps, comps);
  return out;
}

std::string Hex(const std::string& bytes) {
  return kltest::Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + ">";
}

// A disc of radius r in a w x h grid: 1 inside.
int Disc(int x, int y, int w, int h, double r) {
  const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
  return dx * dx + dy * dy <= r * r ? 1 : 0;
}

const char kStripes[] =
    "0.9 0.9 0.2 rg 0 0 200 50 re f 0.2 0.8 0.9 rg 0 50 200 50 re f 0.6 0.3 0.8 rg 0 100 200 50 re f\n";

// A one-page document of 200 x 150 points; further objects start at number 5.
std::string Page(const std::string& content, const std::string& resources, const std::vector<std::string>& more = {}) {
  return kltest::ContentPagePdf(200, 150, content, resources, more);
}

struct Fixture {
  std::string name;
  std::string pdf;
};

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> f;
  const std::string blocks = Image("/Width 8 /Height 6 /ColorSpace /DeviceRGB /BitsPerComponent 8", Blocks(8, 6));
  f.push_back({"upscaled with Decode",
               Page("q 96 0 0 72 4 70 cm /A Do Q q 64 0 0 64 120 80 cm /G Do Q q 80 0 0 60 110 5 cm /B Do Q\n",
                    "/XObject << /A 5 0 R /G 6 0 R /B 7 0 R >>",
                    {blocks,
                     FlateImage("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
                                Samples(4, 4, 1, 8, [](int x, int y, int) { return (x * 4 + y) * 16; })),
                     Image("/Width 8 /Height 6 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
                           Samples(8, 6, 1, 1, [](int x, int y, int) { return (x + y) % 3 == 0; }))})});
  f.push_back({"interpolated upscales",
               Page("q 96 0 0 72 4 70 cm /A Do Q q 48 0 0 48 130 90 cm /S Do Q\n", "/XObject << /A 5 0 R /S 6 0 R >>",
                    {Image("/Width 8 /Height 6 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true", Blocks(8, 6)),
                     Image("/Width 12 /Height 12 /ColorSpace /DeviceGray /BitsPerComponent 8",
                           Samples(12, 12, 1, 8, [](int x, int y, int) { return x * 20 + y * 2; }))})});
  f.push_back({"stencil masks",
               Page(std::string(kStripes) +
                        "0.9 0 0 rg q 90 0 0 90 5 30 cm /M Do Q 0 0 0.8 rg q 90 0 0 90 100 30 cm /N Do Q "
                        "0 0.6 0 rg q 20 0 0 20 175 5 cm /One Do Q\n",
                    "/XObject << /M 5 0 R /N 6 0 R /One 7 0 R >>",
                    {Image("/Width 10 /Height 10 /ImageMask true /BitsPerComponent 1",
                           Samples(10, 10, 1, 1, [](int x, int y, int) { return 1 - (Disc(x, y, 10, 10, 4.6) - Disc(x, y, 10, 10, 2)); })),
                     Image("/Width 10 /Height 10 /ImageMask true /Decode [1 0]",
                           Samples(10, 10, 1, 1, [](int x, int y, int) { return (x / 3 + y / 4) % 2; })),
                     Image("/Width 1 /Height 1 /ImageMask true /BitsPerComponent 1", std::string(1, '\0'))})});
  f.push_back({"explicit mask",
               Page(std::string(kStripes) + "q 130 0 0 130 35 10 cm /I Do Q\n", "/XObject << /I 5 0 R >>",
                    {Image("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask 6 0 R", Blocks(8, 8)),
                     Image("/Width 16 /Height 16 /ImageMask true /BitsPerComponent 1",
                           Samples(16, 16, 1, 1, [](int x, int y, int) { return 1 - Disc(x, y, 16, 16, 7); }))})});
  // The colour is premultiplied by the soft mask against a white matte, as Matte asks.
  const auto premultiplied = [](int x, int y, int c) {
    const int colour[3] = {200, 40 + x * 20, 30};
    const int alpha = 40 + y * 30;
    return 255 + alpha * (colour[c] - 255) / 255;
  };
  f.push_back({"soft masks with and without Matte",
               Page(std::string(kStripes) + "q 80 0 0 80 10 35 cm /I Do Q q 80 0 0 80 110 35 cm /J Do Q\n",
                    "/XObject << /I 5 0 R /J 7 0 R >>",
                    {Image("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R",
                           Samples(8, 8, 3, 8, premultiplied)),
                     Image("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [1 1 1]",
                           Samples(8, 8, 1, 8, [](int, int y, int) { return 40 + y * 30; })),
                     Image("/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 8 0 R", Blocks(4, 4)),
                     FlateImage("/Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                Samples(16, 16, 1, 8, [](int x, int y, int) { return Disc(x, y, 16, 16, 7) ? 255 : 60; }))})});
  f.push_back({"colour key",
               Page(std::string(kStripes) + "q 120 0 0 90 40 30 cm /K Do Q\n", "/XObject << /K 5 0 R >>",
                    {Image("/Width 8 /Height 6 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [0 10 0 255 0 255]",
                           Samples(8, 6, 3, 8, [](int x, int y, int c) { return (x + y) % 3 == 0 && c == 0 ? 5 : 100 + c * 60; }))})});
  const std::string asym = Image("/Width 5 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8", Blocks(5, 4));
  f.push_back({"quarter turns and mirrors",
               Page("q 40 0 0 32 5 110 cm /R Do Q q -40 0 0 32 95 110 cm /R Do Q q 40 0 0 -32 105 142 cm /R Do Q "
                    "q 0 40 -32 0 190 100 cm /R Do Q q 0 -40 32 0 10 50 cm /R Do Q q 0 40 32 0 60 10 cm /R Do Q "
                    "q 0 -40 -32 0 142 50 cm /R Do Q\n",
                    "/XObject << /R 5 0 R >>", {asym})});
  const double c30 = std::sqrt(3.0) / 2, s30 = 0.5;
  char rotated[128];
  std::snprintf(rotated, sizeof rotated, "q %.4f %.4f %.4f %.4f 70 10 cm /I Do Q\n", 120 * c30, 120 * s30, -80 * s30, 80 * c30);
  f.push_back({"30-degree placement",
               Page(rotated, "/XObject << /I 5 0 R >>",
                    {Image("/Width 12 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8", Blocks(12, 8))})});
  f.push_back({"clipped and faded",
               Page(std::string(kStripes) +
                        "q 100 75 m 160 75 l 100 135 l h W n /H gs 160 0 0 120 20 15 cm /A Do Q "
                        "q 10.5 10.5 60.25 40.5 re W n 96 0 0 72 0 0 cm /A Do Q\n",
                    "/XObject << /A 5 0 R >> /ExtGState << /H << /ca 0.5 >> >>", {blocks})});
  f.push_back({"blended and grouped",
               Page(std::string(kStripes) + "/M gs q 96 0 0 72 4 70 cm /A Do Q /N gs /G1 Do\n",
                    "/ExtGState << /M << /BM /Multiply >> /N << /BM /Normal /ca 0.6 >> >> /XObject << /A 5 0 R /G1 6 0 R >>",
                    {blocks, Stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency >> "
                                    "/Resources << /XObject << /A 5 0 R >> >>",
                                    "q 80 0 0 60 110 5 cm /A Do Q q 0 72 -96 0 196 60 cm /A Do Q")})});
  // The mask group draws an upscaled image, a turned one, a stencil and an image with its own
  // SMask on the gray target.
  f.push_back({"images inside a soft mask",
               Page(std::string(kStripes) + "/SM gs 0.8 0 0 rg 0 0 200 150 re f\n", "/ExtGState << /SM 5 0 R >>",
                    {"<< /Type /ExtGState /SMask << /S /Luminosity /G 6 0 R >> >>",
                     Stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /CS /DeviceGray >> "
                            "/Resources << /XObject << /G 7 0 R /M 8 0 R /S 9 0 R >> >>",
                            "q 100 0 0 100 5 25 cm /G Do Q q 0 60 -60 0 190 10 cm /G Do Q 1 g q 60 0 0 60 125 80 cm /M Do Q "
                            "q 48 0 0 48 20 40 cm /S Do Q"),
                     Image("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                           Samples(4, 4, 1, 8, [](int x, int y, int) { return 255 - (x * 4 + y) * 16; })),
                     Image("/Width 8 /Height 8 /ImageMask true",
                           Samples(8, 8, 1, 1, [](int x, int y, int) { return 1 - Disc(x, y, 8, 8, 3.5); })),
                     Image("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 10 0 R",
                           Samples(4, 4, 1, 8, [](int x, int y, int) { return 40 + 50 * x + 10 * y; })),
                     Image("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                           Samples(4, 4, 1, 8, [](int x, int y, int) { return x == y ? 0 : 60 * x + 20; }))})});
  // Inline images are always smoothed: their sizes keep the filter near 1:1 at both resolutions.
  f.push_back({"inline images",
               Page("q 36 0 0 27 10 100 cm BI /W 40 /H 30 /CS /RGB /BPC 8 /F /AHx ID " + Hex(Upscaled(Blocks(4, 3), 4, 3, 3, 10)) +
                        " EI Q 0 0 0.7 rg q 36 0 0 36 110 90 cm BI /IM true /W 40 /H 40 /D [1 0] /F /AHx ID " +
                        Hex(Samples(40, 40, 1, 1, [](int x, int y, int) { return (x / 10 + y / 10) % 2; })) +
                        " EI Q q 27 0 0 18 20 20 cm BI /W 30 /H 20 /CS /G /BPC 8 /F /AHx ID " +
                        Hex(Samples(30, 20, 1, 8, [](int x, int y, int) { return (x / 10) * 80 + (y / 10) * 30; })) + " EI Q\n",
                    "")});
  f.push_back({"sample kinds",
               Page("q 48 0 0 48 2 100 cm /P Do Q q 48 0 0 48 102 100 cm /W Do Q "
                    "q 48 0 0 48 152 100 cm /F Do Q q 96 0 0 48 2 40 cm /L Do Q\n",
                    "/XObject << /P 5 0 R /W 6 0 R /F 7 0 R /L 8 0 R >>",
                    {Image("/Width 6 /Height 6 /ColorSpace [/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>] /BitsPerComponent 2",
                           Samples(6, 6, 1, 2, [](int x, int y, int) { return (x + 2 * y) % 4; })),
                     Image("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 16",
                           Samples(4, 4, 1, 16, [](int x, int y, int) { return (x * 4 + y) * 4369; })),
                     Image("/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 4",
                           Samples(4, 4, 3, 4, [](int x, int y, int c) { return (x * 5 + y * 3 + c * 7) % 16; })),
                     Image("/Width 8 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1",
                           Samples(8, 4, 1, 1, [](int x, int y, int) { return (x ^ y) & 1; }))})});
  // Images of millions of samples drawn a few hundred pixels wide: each pixel the mean of the
  // samples it covers, as both peers filter them.
  f.push_back({"large images drawn small",
               Page(std::string(kStripes) + "q 96 0 0 72 2 75 cm /P Do Q q 96 0 0 72 102 75 cm /T Do Q q 96 0 0 64 52 5 cm /M Do Q\n",
                    "/XObject << /P 5 0 R /T 6 0 R /M 7 0 R >>",
                    {FlateImage("/Width 1600 /Height 1200 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                Samples(1600, 1200, 3, 8, [](int x, int y, int c) {
                                  const int v[3] = {x * 255 / 1600, y * 255 / 1200, ((x / 200 + y / 150) % 2) * 180 + 40};
                                  return v[c];
                                })),
                     FlateImage("/Width 2400 /Height 1800 /ColorSpace /DeviceGray /BitsPerComponent 1",
                                Samples(2400, 1800, 1, 1, [](int x, int y, int) { return (x / 120 + y / 90) % 3 != 0; })),
                     FlateImage("/Width 8 /Height 6 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 8 0 R", Blocks(8, 6)),
                     FlateImage("/Width 3000 /Height 2000 /ColorSpace /DeviceGray /BitsPerComponent 1",
                                Samples(3000, 2000, 1, 1, [](int x, int y, int) { return Disc(x / 100, y / 100, 30, 20, 8.5); }))})});
  if (kltest::HaveTool("opj_compress")) {
    // The alpha channel of JPEG 2000 data is the image's soft mask when SMaskInData asks for it.
    // pdftoppm reads this image's components out of order; we agree with mutool.
    const std::string alpha = kltest::OpjCompressed("alpha-in-data.j2k", 64, 48, 4, "RGB_ALPHA", [](int x, int y, int c) {
      const int v[4] = {200, x * 4, y * 5, Disc(x, y, 64, 48, 22) ? 255 : 40};
      return v[c];
    });
    // A JP2 file whose code stream holds palette indices, under an Indexed space of the same colours.
    const std::string indices = kltest::OpjCompressed("palette-indices.j2k", 64, 48, 1, "GRAYSCALE",
                                                      [](int x, int y, int) { return (x / 16 + y / 12) % 4; });
    const std::vector<uint8_t> colours = {230, 40, 40, 40, 160, 60, 50, 60, 200, 250, 220, 60};
    f.push_back({"JPEG 2000 alpha and palette",
                 Page(std::string(kStripes) + "q 96 0 0 72 2 40 cm /A Do Q q 96 0 0 72 102 40 cm /P Do Q\n",
                      "/XObject << /A 5 0 R /P 6 0 R >>",
                      {Image("/Width 64 /Height 48 /ColorSpace /DeviceRGB /SMaskInData 1 /Filter /JPXDecode",
                             kltest::AlphaJp2(alpha, 64, 48)),
                       Image("/Width 64 /Height 48 /ColorSpace [/Indexed /DeviceRGB 3 <E62828 28A03C 323CC8 FADC3C>] "
                             "/BitsPerComponent 8 /Filter /JPXDecode",
                             kltest::PaletteJp2(indices, 64, 48, colours))})});
    // An alpha that falls across the image, drawn more than eight times its size (unsmoothed):
    // each sample's own alpha over the stripes, not its colour over white.
    const std::string gradient = kltest::OpjCompressed("alpha-gradient.j2k", 16, 12, 4, "RGB_ALPHA", [](int x, int, int c) {
      const int v[4] = {30, 40, 220, x * 17};
      return v[c];
    }, 2);
    f.push_back({"JPEG 2000 alpha gradient drawn large",
                 Page(std::string(kStripes) + "q 200 0 0 150 0 0 cm /G Do Q\n", "/XObject << /G 5 0 R >>",
                      {Image("/Width 16 /Height 12 /ColorSpace /DeviceRGB /SMaskInData 1 /Filter /JPXDecode",
                             kltest::AlphaJp2(gradient, 16, 12))})});
  }
  return f;
}

TEST(ImageConformance, ImagesAgreeWithAPeer) {
  if (!kltest::HaveTool("pdftoppm") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "pdftoppm or mutool missing";
  const std::string dir = kltest::TempDir();
  for (const Fixture& fixture : Fixtures()) {
    const std::string path = dir + "/" + fixture.name + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(path, fixture.pdf));
    const std::vector<uint8_t> bytes(fixture.pdf.begin(), fixture.pdf.end());
    for (int dpi : {72, 150}) {
      const kltest::PeerComparison r = kltest::CompareWithPeers(path, bytes, dpi, {Peer::kPdftoppm, Peer::kMutool}, true);
      std::printf("%s at %d dpi:%s\n", fixture.name.c_str(), dpi, r.detail.c_str());
      EXPECT_TRUE(r.agrees) << fixture.name << " at " << dpi << " dpi:" << r.detail;
    }
  }
}

}  // namespace
