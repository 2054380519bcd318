// Image sample decoding: a scanned letter page at 300 dpi (8-bit gray and 1-bit, Flate-coded)
// and a colour photo at 150 dpi (DCT), each an image XObject of a one-page PDF. Ours decodes the
// image as the RGBA target asks for it: the index bitmap where the image allows one, else the
// 32-bit bitmap. Beside it, pdfimages extracts the same image from the same file as a process
// (startup and PNM output included): ratio per peer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/image_samples.h"
#include "content/image.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "raster/bitmap.h"
#include "tests/core/mem_store_util.h"

namespace {

using klbench::ImageKind;
using klbench::kPhoto;

std::string PdfPath(ImageKind kind) {
  const std::string path = klbench::BenchDir() + "/image-decode-" + klbench::kImageKindNames[kind] + ".pdf";
  const std::string text = klbench::ImagePagePdf(kind);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

int64_t Pixels(ImageKind kind) {
  return kind == kPhoto ? int64_t{klbench::kPhotoWidth} * klbench::kPhotoHeight
                        : int64_t{klbench::kScanWidth} * klbench::kScanHeight;
}

// Loads the image from a store in memory and decodes it as the RGBA target does.
void BM_ImageDecode(benchmark::State& state) {
  const ImageKind kind = static_cast<ImageKind>(state.range(0));
  kltest::MemStore mem;
  mem.AddStream(4, klbench::Image(kind).entries, klbench::Image(kind).data);
  CPDFParser& store = mem.Open();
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
    benchmark::DoNotOptimize(made->pixels);
  }
  state.SetItemsProcessed(state.iterations() * Pixels(kind));
}
BENCHMARK(BM_ImageDecode)->Arg(klbench::kGray8)->Arg(klbench::kBits1)->Arg(kPhoto)->ArgName("gray8_bit1_photo")->Unit(benchmark::kMillisecond);

// pdfimages on the same file, its PNM output thrown into the benchmarks' directory.
void BM_ImageDecodePdfimagesTool(benchmark::State& state) {
  const ImageKind kind = static_cast<ImageKind>(state.range(0));
  const std::string path = PdfPath(kind);
  for (auto _ : state) {
    double seconds = 0;
    long rss = 0;
    if (!klbench::RunChild({"pdfimages", path, path + "-out"}, &seconds, &rss)) {
      state.SkipWithError("pdfimages missing or failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * Pixels(kind));
}
BENCHMARK(BM_ImageDecodePdfimagesTool)
    ->Arg(klbench::kGray8)->Arg(klbench::kBits1)->Arg(kPhoto)->ArgName("gray8_bit1_photo")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
