// Drawing a page that is one image, decode included: a scanned letter page at 300 dpi (8-bit
// gray and 1-bit, Flate-coded) and a colour photo at 150 dpi (DCT), each the only content of a
// one-page PDF, rendered at 150 dpi. Ours opens the file and renders the page in this process
// (BM_DrawImagePage/kind); beside it `mutool draw` and `pdftoppm` render the same file in a
// child process, start-up and output included (BM_DrawImagePagePeer/kind/peer, peer 1 mutool,
// 2 pdftoppm), and report their time over ours as `peer_over_ours`.
// The files are made once into $TMPDIR/kelvo-bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "fonts/res_env.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/filters/jpeg_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kDpi = 150;
constexpr int kScanWidth = 2550, kScanHeight = 3300;    // letter at 300 dpi
constexpr int kPhotoWidth = 1275, kPhotoHeight = 1650;  // letter at 150 dpi

enum Kind { kGray8, kBits1, kPhoto };
const char* const kKindNames[] = {"gray8-300dpi", "bits1-300dpi", "photo-150dpi"};

std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-bench";
  mkdir(dir.c_str(), 0700);
  return dir;
}

// A scan: paper with a little noise and lines of dark words.
Bytes ScanSamples(bool oneBit) {
  std::mt19937 rng(5);
  const size_t rowBytes = oneBit ? (kScanWidth + 7) / 8 : kScanWidth;
  Bytes out(rowBytes * kScanHeight, 0);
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

Bytes Deflate(const Bytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(size);
  return out;
}

// A photo: smooth colour fields with some texture, as JPEG at quality 85.
Bytes PhotoJpeg() {
  Bytes px(size_t{kPhotoWidth} * kPhotoHeight * 3);
  std::mt19937 rng(9);
  for (int y = 0; y < kPhotoHeight; ++y)
    for (int x = 0; x < kPhotoWidth; ++x) {
      uint8_t* p = &px[(size_t{static_cast<size_t>(y)} * kPhotoWidth + x) * 3];
      const int n = static_cast<int>(rng() % 16);
      p[0] = static_cast<uint8_t>((x * 255 / kPhotoWidth + n) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / kPhotoHeight + n) & 0xFF);
      p[2] = static_cast<uint8_t>(((x + y) / 12 % 2 ? 200 : 60) + n);
    }
  return kltest::EncodeRgbJpeg(px.data(), kPhotoWidth, kPhotoHeight);
}

// A letter page whose content draws the image over the whole page.
Bytes PagePdf(const std::string& imageDict, const Bytes& data) {
  const std::string content = "q 612 0 0 792 0 0 cm /Im Do Q";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << /Im 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + o + "\nendobj\n";
  }
  offsets.push_back(out.size());
  out += "5 0 obj\n<< /Type /XObject /Subtype /Image " + imageDict + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n";
  out.append(data.begin(), data.end());
  out += "\nendstream\nendobj\n";
  const size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char row[24];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
    out += row;
  }
  out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

struct File {
  std::string path;
  Bytes bytes;
};

const File& PageFile(Kind kind) {
  static File files[3];
  File& f = files[kind];
  if (!f.bytes.empty()) return f;
  const std::string w = std::to_string(kScanWidth), h = std::to_string(kScanHeight);
  switch (kind) {
    case kGray8:
      f.bytes = PagePdf("/Width " + w + " /Height " + h + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                        Deflate(ScanSamples(false)));
      break;
    case kBits1:
      f.bytes = PagePdf("/Width " + w + " /Height " + h + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                        Deflate(ScanSamples(true)));
      break;
    case kPhoto:
      f.bytes = PagePdf("/Width " + std::to_string(kPhotoWidth) + " /Height " + std::to_string(kPhotoHeight) +
                            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                        PhotoJpeg());
      break;
  }
  f.path = BenchDir() + "/image-page-" + kKindNames[kind] + ".pdf";
  if (FILE* out = std::fopen(f.path.c_str(), "wb")) {
    std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    std::fclose(out);
  }
  return f;
}

// Opens the document and renders its page at kDpi over white, as a page render does.
bool RenderOurs(const Bytes& pdf) {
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

double SecondsOurs(const Bytes& pdf) {
  const auto start = std::chrono::steady_clock::now();
  RenderOurs(pdf);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool RunPeer(int peer, const std::string& path, double* seconds) {
  const std::string r = std::to_string(kDpi);
  const std::string outBase = BenchDir() + "/image-page-out";
  std::vector<std::string> argv = peer == 1 ? std::vector<std::string>{"mutool", "draw", "-q", "-r", r, "-o", outBase + ".ppm", path, "1"}
                                            : std::vector<std::string>{"pdftoppm", "-r", r, "-f", "1", "-l", "1", path, outBase};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_DrawImagePage(benchmark::State& state) {
  const File& f = PageFile(static_cast<Kind>(state.range(0)));
  state.SetLabel(kKindNames[state.range(0)]);
  for (auto _ : state) {
    if (!RenderOurs(f.bytes)) {
      state.SkipWithError("the page did not render");
      return;
    }
  }
}

void BM_DrawImagePagePeer(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const int peer = static_cast<int>(state.range(1));
  const File& f = PageFile(kind);
  state.SetLabel(std::string(kKindNames[kind]) + (peer == 1 ? " mutool draw" : " pdftoppm"));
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
