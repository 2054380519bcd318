// Drawing a page that is one image, decode included: a scanned letter page at 300 dpi (8-bit
// gray and 1-bit, Flate-coded) and a colour photo at 150 dpi (DCT), each the only content of a
// one-page PDF, rendered at 150 dpi. Ours opens the file and renders the page in this process
// (BM_DrawImagePage/kind); beside it `mutool draw` and `pdftoppm` render the same file in a
// child process, start-up and output included (BM_DrawImagePagePeer/kind/peer, peer 1 mutool,
// 2 pdftoppm), and report their time over ours as `peer_over_ours`.
// The files are made once into $TMPDIR/kelvo-bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/image_samples.h"
#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "fonts/res_env.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"

namespace {

using klbench::ImageKind;
using klbench::kImageKindNames;

constexpr int kDpi = 150;

struct File {
  std::string path;
  std::vector<uint8_t> bytes;
};

const File& PageFile(ImageKind kind) {
  static File files[3];
  File& f = files[kind];
  if (!f.bytes.empty()) return f;
  const std::string text = klbench::ImagePagePdf(kind);
  f.bytes.assign(text.begin(), text.end());
  f.path = klbench::BenchDir() + "/image-page-" + kImageKindNames[kind] + ".pdf";
  if (FILE* out = std::fopen(f.path.c_str(), "wb")) {
    std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);
  }
  return f;
}

// Opens the document and renders its page at kDpi over white, as a page render does.
bool RenderOurs(const std::vector<uint8_t>& pdf) {
  CKLStreamMemFix source(const_cast<uint8_t*>(pdf.data()), static_cast<int32_t>(pdf.size()));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, 0) != CPDFDoc::KLERR_OK) return false;
  static CPDFResEnv env;
  if (doc.LoadCatalog(&env) != CPDFDoc::KLERR_OK) return false;
  CPDFPage* page = doc.GetPage(0);
  if (!page) return false;
  bool ok = false;
  if (page->LockContent(nullptr)) {
    const int w = 612 * kDpi / 72, h = 792 * kDpi / 72;
    CKLBmp32 output(w, h);
    if (output.IsUsable()) {
      for (int y = 0; y < h; ++y) std::fill_n(reinterpret_cast<uint32_t*>(output.Row(y)), w, 0xFFFFFFFFu);
      CPDFPageDevice device(&output, 0xFFFFFFFF);
      CPDFGRenderRGBA target;
      target.SetDevice(&device.device);
      const int64_t s = int64_t{kDpi} * CKLFixed::kOne / 72;
      page->Render(&target, CKLMatrix{s, 0, 0, -s, 0, int64_t{h} * CKLFixed::kOne}, 0, nullptr);
      ok = device.IsUsable();
      benchmark::DoNotOptimize(output.pixels);
    }
    page->UnlockContent();
  }
  doc.ReleasePage(page);
  return ok;
}

double SecondsOurs(const std::vector<uint8_t>& pdf) {
  const auto start = std::chrono::steady_clock::now();
  RenderOurs(pdf);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool RunPeer(int peer, const std::string& path, double* seconds) {
  const std::string r = std::to_string(kDpi);
  const std::string outBase = klbench::BenchDir() + "/image-page-out";
  long rss = 0;
  return klbench::RunChild(peer == 1 ? std::vector<std::string>{"mutool", "draw", "-q", "-r", r, "-o", outBase + ".ppm", path, "1"}
                                     : std::vector<std::string>{"pdftoppm", "-r", r, "-f", "1", "-l", "1", path, outBase},
                           seconds, &rss);
}

void BM_DrawImagePage(benchmark::State& state) {
  const File& f = PageFile(static_cast<ImageKind>(state.range(0)));
  state.SetLabel(kImageKindNames[state.range(0)]);
  for (auto _ : state) {
    if (!RenderOurs(f.bytes)) {
      state.SkipWithError("the page did not render");
      return;
    }
  }
}

void BM_DrawImagePagePeer(benchmark::State& state) {
  const ImageKind kind = static_cast<ImageKind>(state.range(0));
  const int peer = static_cast<int>(state.range(1));
  const File& f = PageFile(kind);
  state.SetLabel(std::string(kImageKindNames[kind]) + (peer == 1 ? " mutool draw" : " pdftoppm"));
  // Ours beside it: the best of three renders.
  double ours = SecondsOurs(f.bytes);
  for (int i = 0; i < 2; ++i) ours = std::min(ours, SecondsOurs(f.bytes));
  double best = 1e9;
  for (auto _ : state) {
    double seconds = 0;
    if (!RunPeer(peer, f.path, &seconds)) {
      state.SkipWithError("the peer failed or is missing");
      return;
    }
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  state.counters["peer_over_ours"] = best / ours;
}

BENCHMARK(BM_DrawImagePage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawImagePagePeer)
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
