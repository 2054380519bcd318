// Image sample decoding: a scanned letter page at 300 dpi (8-bit gray and 1-bit, Flate-coded)
// and a colour photo at 150 dpi (DCT), each an image XObject of a one-page PDF. Ours decodes the
// image as the RGBA target asks for it: the index bitmap where the image allows one, else the
// 32-bit bitmap. Beside it, pdfimages extracts the same image from the same file as a process
// (startup and PNM output included): ratio per peer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "content/image.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "raster/bitmap.h"
#include "tests/core/mem_store_util.h"
#include "tests/filters/jpeg_fixture.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kPageWidth = 2550;  // letter at 300 dpi
constexpr int32_t kPageHeight = 3300;
constexpr int32_t kPhotoWidth = 1275;  // letter at 150 dpi
constexpr int32_t kPhotoHeight = 1650;

enum Kind { kGray8, kBits1, kPhoto };

// A scan: a light, slightly noisy paper tone with lines of dark "words".
Bytes ScanSamples(bool oneBit) {
  std::mt19937 rng(7);
  const int64_t rowBytes = oneBit ? (kPageWidth + 7) / 8 : kPageWidth;
  Bytes out(static_cast<size_t>(rowBytes * kPageHeight), 0);
  for (int32_t y = 0; y < kPageHeight; ++y) {
    const bool textRow = y > 300 && y < 3000 && (y % 50) < 30;
    for (int32_t x = 0; x < kPageWidth; ++x) {
      const bool ink = textRow && x > 300 && x < 2250 && ((x / 40 + y / 50) % 7) != 0 && (rng() % 3) == 0;
      const uint8_t gray = ink ? static_cast<uint8_t>(rng() % 60) : static_cast<uint8_t>(235 + rng() % 20);
      if (!oneBit) {
        out[static_cast<size_t>(y * rowBytes + x)] = gray;
      } else if (gray >= 128) {
        out[static_cast<size_t>(y * rowBytes + x / 8)] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  return out;
}

Bytes Deflate(const Bytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(size);
  return out;
}

// Smooth colour gradients with texture, coded at quality 85.
Bytes PhotoJpeg() {
  Bytes rgb(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3);
  std::mt19937 rng(11);
  for (int32_t y = 0; y < kPhotoHeight; ++y) {
    for (int32_t x = 0; x < kPhotoWidth; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
      p[0] = static_cast<uint8_t>((x * 255 / kPhotoWidth + rng() % 16) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / kPhotoHeight + rng() % 16) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) / 12 + rng() % 16) & 0xFF);
    }
  }
  return kltest::EncodeRgbJpeg(rgb.data(), kPhotoWidth, kPhotoHeight);
}

// The image's dictionary entries and its coded data.
struct ImageData {
  std::string entries;
  std::string data;
};

ImageData MakeImage(Kind kind) {
  if (kind == kPhoto) {
    const Bytes jpeg = PhotoJpeg();
    return {"/Width " + std::to_string(kPhotoWidth) + " /Height " + std::to_string(kPhotoHeight) +
                " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
            std::string(jpeg.begin(), jpeg.end())};
  }
  const Bytes flate = Deflate(ScanSamples(kind == kBits1));
  return {"/Width " + std::to_string(kPageWidth) + " /Height " + std::to_string(kPageHeight) +
              " /ColorSpace /DeviceGray /BitsPerComponent " + (kind == kBits1 ? "1" : "8") + " /Filter /FlateDecode",
          std::string(flate.begin(), flate.end())};
}

const ImageData& Image(Kind kind) {
  static const ImageData images[] = {MakeImage(kGray8), MakeImage(kBits1), MakeImage(kPhoto)};
  return images[kind];
}

// A one-page PDF whose page shows the image, with a cross-reference table.
std::string OnePagePdf(const ImageData& image) {
  const std::string content = "q 612 0 0 792 0 0 cm /Im Do Q";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image " + image.entries + " /Length " + std::to_string(image.data.size()) +
          " >>\nstream\n" + image.data + "\nendstream",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string text = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(text.size());
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    text += line;
  }
  return text + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

std::string PdfPath(Kind kind) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kelvo-image-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  const std::string path = dir + "/image" + std::to_string(kind) + ".pdf";
  const std::string text = OnePagePdf(Image(kind));
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

// Loads the image from a store in memory and decodes it as the RGBA target does.
void BM_ImageDecode(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  kltest::MemStore mem;
  mem.AddStream(4, "/Type /XObject /Subtype /Image " + Image(kind).entries, Image(kind).data);
  CPDFParser& store = mem.Open();
  int64_t pixels = 0;
  for (auto _ : state) {
    CPDFImage image;
    image.store = &store;
    CPDFObj ref;
    ref.SetRef(4, 0);
    CPDFParser::CopyResolved(&store, image.value, &ref);
    image.flags |= CPDFImage::kFewXObjects;
    image.Load();
    uint8_t palette[1024];
    const CKLBmp* made = image.DecodeIndexed(palette);
    if (!made) made = image.DecodeRGBA();
    if (!made) {
      state.SkipWithError("not decoded");
      return;
    }
    pixels = int64_t{image.width} * image.height;
    benchmark::DoNotOptimize(made->pixels);
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_ImageDecode)->Arg(kGray8)->Arg(kBits1)->Arg(kPhoto)->ArgName("gray8_bit1_photo")->Unit(benchmark::kMillisecond);

// pdfimages on the same file, its PNM output thrown into a temporary directory.
void BM_ImageDecodePdfimagesTool(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const std::string path = PdfPath(kind);
  const std::string out = path + "-out";
  std::vector<std::string> args = {"pdfimages", path, out};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("pdfimages missing or failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * (kind == kPhoto ? int64_t{kPhotoWidth} * kPhotoHeight
                                                                 : int64_t{kPageWidth} * kPageHeight));
}
BENCHMARK(BM_ImageDecodePdfimagesTool)
    ->Arg(kGray8)->Arg(kBits1)->Arg(kPhoto)->ArgName("gray8_bit1_photo")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
