// Decode throughput of the image codec stages beside the libraries they drive, on the same data
// in one run: each stage, the library called directly as its own tool calls it, and the tool
// itself as a process (startup and file output included). The fax decoder is ours: beside it
// stand libtiff's decoder in process and tiffcp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filters/jpx_stage.h"
#include "filters/stage_factory.h"
#include "tests/filters/jpeg_fixture.h"

// Measures how fast encoded images are turned back into pixels. A synthetic fax page and a
// synthetic photo are made from fixed seeds and encoded once per format, each result kept in a
// function-local static and also written to a temporary file. The stage benchmarks drain the
// encoded bytes from memory, while the tool benchmarks spawn a program on the file, so the
// function that encodes a format must run before its path is used. Rates count decoded bytes, not
// compressed ones, which makes the figures for one format comparable.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// The directory is made on the first call and shared by later ones, so equal names give the same
// file and a second write replaces the first. mkdtemp fills in the X's in place, which is why the
// pattern is a writable array; if it fails, files go straight into /tmp.
std::string TempPath(const std::string& name) {
  static const std::string dir = [] {
    char pattern[] = "/tmp/kelvo-codecs-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir + "/" + name;
}

bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing comes first in the condition so that the file is closed even after a short write; its
  // result counts because buffered data may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes ReadFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// Runs a tool with its output thrown away; false when it could not run or failed.
bool RunTool(const std::vector<std::string>& args) {
  // The pointers borrow the strings of `args`, which must stay unchanged until the spawn; the null
  // entry ends the list as exec requires.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times a tool run per iteration; skipped when the tool is missing or fails.
void ToolBench(benchmark::State& state, const std::vector<std::string>& args, int64_t bytes) {
  // This first run is untimed: it finds out whether the tool works, and leaves its files and
  // program pages in the cache for the timed runs. The results of the timed runs are not checked.
  if (!RunTool(args)) {
    state.SkipWithError("tool missing or failed");
    return;
  }
  for (auto _ : state) RunTool(args);
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Reads a stage whole in reads of `chunk` bytes (a row, for row-by-row stages).
int64_t DrainStage(int type, Bytes& input, const KLFilterParams& p, int32_t chunk) {
  // The stage is created and deleted on every call, so its setup is part of the measured time. It
  // reads from the caller's buffer, which is used again for the next iteration.
  CPDFStream* stage = KLCreateStage(type, input.data(), static_cast<int64_t>(input.size()), true, p);
  Bytes buffer(static_cast<size_t>(chunk));
  int64_t total = 0;
  // Zero and negative results both end the loop, so a decoding error looks like the end of the
  // data and merely gives a smaller total.
  for (int32_t n; (n = stage->ReadBytes(buffer.data(), chunk)) > 0;) total += n;
  delete stage;
  return total;
}

// ---------------------------------------------------------------------------------------------
// CCITT fax: an A4 page at 300 dpi of text-like glyph rows.

constexpr uint32_t kPageWidth = 2480, kPageHeight = 3508;
constexpr uint32_t kPageRowBytes = (kPageWidth + 7) / 8;

// Draws 62 lines of random strokes, 50 rows apart, inside a margin of 200 pixels. Bits start at 0
// (white) and a set bit is black, matching the MINISWHITE tag in EncodeFax.
Bytes TextPage() {
  Bytes page(size_t{kPageRowBytes} * kPageHeight, 0);
  uint32_t s = 12345;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  auto set = [&](uint32_t x, uint32_t y) {
    // The leftmost pixel is the high bit of its byte: x = 10 sets 0x20 in byte 1 of the row.
    // Points outside the page are dropped.
    if (x < kPageWidth && y < kPageHeight) page[y * kPageRowBytes + x / 8] |= 0x80 >> (x % 8);
  };
  for (uint32_t line = 200; line + 40 < kPageHeight - 200; line += 50) {
    // Glyphs advance by 18 to 25 pixels, and about one in six is pushed 20 further, like a gap
    // between words.
    for (uint32_t x = 200; x + 30 < kPageWidth - 200; x += 18 + next() % 8) {
      if (next() % 6 == 0) x += 20;
      for (uint32_t k = 0, strokes = 3 + next() % 3; k < strokes; ++k) {
        // A stroke starts at most 13 across and 23 down and is at most 17 long, so it reaches
        // offset 29 or 39 (13 + 16, 23 + 16): within the 30 x 40 box the loop conditions keep
        // free.
        const uint32_t x0 = x + next() % 14, y0 = line + next() % 24, len = 4 + next() % 14;
        const bool across = next() % 2;
        for (uint32_t i = 0; i < len; ++i)
          for (uint32_t t = 0; t < 3; ++t) across ? set(x0 + i, y0 + t) : set(x0 + t, y0 + i);
      }
    }
  }
  return page;
}

// One encoded page in two shapes: the TIFF file for libtiff and tiffcp, and the bare compressed
// strip for our stage. The strip stays empty if the file cannot be opened.
struct FaxData {
  std::string tiffPath;
  Bytes strip;
};

// The page written by libtiff in one strip (compression, Group 3 options).
FaxData EncodeFax(uint16_t compression, uint32_t group3Options, const char* name) {
  static const Bytes page = TextPage();
  FaxData d;
  d.tiffPath = TempPath(name);
  TIFF* t = TIFFOpen(d.tiffPath.c_str(), "w");
  if (!t) return d;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPageWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPageHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // This tag belongs to the Group 3 codec, so it can be set only once the compression has been
  // chosen.
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, group3Options);
  // One strip for the whole page: the stage needs a single continuous stream, and BM_FaxLibtiff
  // decodes strip 0 alone.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kPageHeight);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(page.data()), static_cast<tmsize_t>(page.size()));
  TIFFClose(t);
  // The file is reopened to fetch the strip raw, still compressed, without the TIFF structure
  // around it.
  t = TIFFOpen(d.tiffPath.c_str(), "r");
  if (!t) return d;
  d.strip.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, d.strip.data(), static_cast<tmsize_t>(d.strip.size()));
  TIFFClose(t);
  return d;
}

// The first call encodes the three forms together, whichever is asked for, before the caller's
// timed loop starts.
const FaxData& FaxForm(int form) {
  static const FaxData g4 = EncodeFax(COMPRESSION_CCITTFAX4, 0, "g4.tif");
  static const FaxData g3 = EncodeFax(COMPRESSION_CCITTFAX3, 0, "g3-1d.tif");
  static const FaxData g32d = EncodeFax(COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "g3-2d.tif");
  return form == 0 ? g4 : form == 1 ? g3 : g32d;
}

// The K parameter as PDF defines it, in the order of FaxForm: negative for Group 4, zero for
// one-dimensional Group 3, positive for mixed Group 3. The two orders must stay in step.
constexpr int32_t kFaxK[] = {-1, 0, 4};

void BM_FaxStage(benchmark::State& state) {
  const FaxData& d = FaxForm(static_cast<int>(state.range(0)));
  Bytes input = d.strip;
  KLFilterParams p;
  p.k = kFaxK[state.range(0)];
  p.faxColumns = kPageWidth;
  p.rows = kPageHeight;
  for (auto _ : state) benchmark::DoNotOptimize(DrainStage(STREAM_FAX, input, p, kPageRowBytes));
  state.SetBytesProcessed(state.iterations() * int64_t{kPageRowBytes} * kPageHeight);
}
BENCHMARK(BM_FaxStage)->Arg(0)->Arg(1)->Arg(2)->ArgName("g4_g3_g32d")->Unit(benchmark::kMillisecond);

void BM_FaxLibtiff(benchmark::State& state) {
  const FaxData& d = FaxForm(static_cast<int>(state.range(0)));
  // Opened once outside the loop, so that only reading and decoding the strip are timed.
  TIFF* t = TIFFOpen(d.tiffPath.c_str(), "r");
  if (!t) {
    state.SkipWithError("libtiff cannot open the page");
    return;
  }
  Bytes out(size_t{kPageRowBytes} * kPageHeight);
  for (auto _ : state) {
    TIFFReadEncodedStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  TIFFClose(t);
  state.SetBytesProcessed(state.iterations() * int64_t{kPageRowBytes} * kPageHeight);
}
BENCHMARK(BM_FaxLibtiff)->Arg(0)->Arg(1)->Arg(2)->ArgName("g4_g3_g32d")->Unit(benchmark::kMillisecond);

void BM_FaxTiffcpTool(benchmark::State& state) {
  const FaxData& d = FaxForm(static_cast<int>(state.range(0)));
  ToolBench(state, {"tiffcp", "-c", "none", d.tiffPath, TempPath("plain.tif")},
            int64_t{kPageRowBytes} * kPageHeight);
}
// Wall time is used because the work happens in a child process, whose processor time is not in
// this thread's.
BENCHMARK(BM_FaxTiffcpTool)
    ->Arg(0)->Arg(1)->Arg(2)->ArgName("g4_g3_g32d")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// A photograph-like RGB image for the DCT, JPX and WebP stages.

constexpr int kPhotoWidth = 2400, kPhotoHeight = 1600;
constexpr int64_t kPhotoBytes = int64_t{kPhotoWidth} * kPhotoHeight * 3;

Bytes PhotoPixels() {
  Bytes px(static_cast<size_t>(kPhotoBytes));
  uint32_t s = 777;
  size_t i = 0;
  for (int y = 0; y < kPhotoHeight; ++y)
    for (int x = 0; x < kPhotoWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        s = s * 1103515245u + 12345u;
        // Two gradients plus a step of 0, 40 or 80 per 97 x 61 tile. At x = 97, y = 0, c = 0 this
        // is 27 + 0 + 40 = 67. Noise of -3 to 4 is then added, and the cast wraps, so 0 - 3
        // becomes 253.
        const int smooth = (x * (2 + c) / 7 + y * (3 - c) / 5 + ((x / 97 + y / 61) % 3) * 40) & 0xFF;
        px[i++] = static_cast<uint8_t>(smooth + static_cast<int>((s >> 28) & 7) - 3);
      }
  return px;
}

const Bytes& Photo() {
  static const Bytes px = PhotoPixels();
  return px;
}

// ---------------------------------------------------------------------------------------------
// DCT: baseline 4:2:0 JPEG, quality 85.

const Bytes& Jpeg() {
  static const Bytes jpeg = [] {
    Bytes out = kltest::EncodeRgbJpeg(Photo().data(), kPhotoWidth, kPhotoHeight);
    WriteFile(TempPath("photo.jpg"), out);
    return out;
  }();
  return jpeg;
}

void BM_DctStage(benchmark::State& state) {
  Bytes input = Jpeg();
  for (auto _ : state) benchmark::DoNotOptimize(DrainStage(STREAM_DCT, input, {}, kPhotoWidth * 3));
  state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_DctStage)->Unit(benchmark::kMillisecond);

// The library's decode loop as djpeg runs it, without the output file.
void BM_DctLibjpeg(benchmark::State& state) {
  const Bytes& jpeg = Jpeg();
  Bytes row(kPhotoWidth * 3);
  // The decompressor is built and destroyed in each iteration, as DrainStage does with a stage, so
  // both sides pay for setup.
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The error handler must be in place before the create call, which may already report through
    // it. The standard one ends the process on a fatal error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // jpeg_read_scanlines advances output_scanline; every row must be read before
    // jpeg_finish_decompress. The rows overwrite one another in a single buffer.
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_DctLibjpeg)->Unit(benchmark::kMillisecond);

void BM_DctDjpegTool(benchmark::State& state) {
  // Called for its side effect, the file photo.jpg, since this benchmark may be the only one
  // selected.
  Jpeg();
  ToolBench(state, {"djpeg", "-outfile", "/dev/null", TempPath("photo.jpg")}, kPhotoBytes);
}
BENCHMARK(BM_DctDjpegTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// JPX: a lossless JP2 written by opj_compress.

const Bytes& Jp2() {
  static const Bytes jp2 = [] {
    const Bytes& px = Photo();
    Bytes planar(px.size());
    const size_t n = px.size() / 3;
    // Raw input for opj_compress holds one whole component after another: with n pixels, the third
    // sample of pixel 1 moves from px[5] to planar[2n + 1].
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < 3; ++c) planar[c * n + i] = px[i * 3 + c];
    const std::string raw = TempPath("photo.raw"), out = TempPath("photo.jp2");
    WriteFile(raw, planar);
    const std::string format =
        std::to_string(kPhotoWidth) + "," + std::to_string(kPhotoHeight) + ",3,8,u";
    // The empty result is kept as well, so a failed encoding is not tried again and both JPX
    // benchmarks skip.
    if (!RunTool({"opj_compress", "-i", raw, "-o", out, "-F", format})) return Bytes{};
    return ReadFile(out);
  }();
  return jp2;
}

void BM_JpxStage(benchmark::State& state) {
  Bytes input = Jp2();
  if (input.empty()) {
    state.SkipWithError("opj_compress missing");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(DrainStage(STREAM_JPX, input, {}, 1 << 20));
  state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_JpxStage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpxOpjDecompressTool(benchmark::State& state) {
  if (Jp2().empty()) {
    state.SkipWithError("opj_compress missing");
    return;
  }
  std::vector<std::string> args = {"opj_decompress", "-i", TempPath("photo.jp2"), "-o",
                                   TempPath("photo-out.ppm")};
  // An argument of 0 leaves the option out, and the tool uses its own default.
  if (state.range(0) > 0) args.insert(args.end(), {"-threads", std::to_string(state.range(0))});
  ToolBench(state, args, kPhotoBytes);
}
BENCHMARK(BM_JpxOpjDecompressTool)
    ->Arg(0)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// WebP: lossy, quality 80.

const Bytes& WebP() {
  static const Bytes webp = [] {
    uint8_t* out = nullptr;
    const size_t size =
        WebPEncodeRGB(Photo().data(), kPhotoWidth, kPhotoHeight, kPhotoWidth * 3, 80, &out);
    // The encoder allocates the output itself, so it is copied and then released with WebPFree.
    Bytes data(out, out + size);
    WebPFree(out);
    WriteFile(TempPath("photo.webp"), data);
    return data;
  }();
  return webp;
}

void BM_WebPStage(benchmark::State& state) {
  Bytes input = WebP();
  for (auto _ : state) benchmark::DoNotOptimize(DrainStage(STREAM_WEBP, input, {}, 1 << 20));
  state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_WebPStage)->Unit(benchmark::kMillisecond);

void BM_WebPLibwebp(benchmark::State& state) {
  const Bytes& webp = WebP();
  for (auto _ : state) {
    int w = 0, h = 0;
    // The library allocates a new picture on each call, so the timing includes that allocation and
    // its release.
    uint8_t* px = WebPDecodeBGR(webp.data(), webp.size(), &w, &h);
    benchmark::DoNotOptimize(px);
    WebPFree(px);
  }
  state.SetBytesProcessed(state.iterations() * kPhotoBytes);
}
BENCHMARK(BM_WebPLibwebp)->Unit(benchmark::kMillisecond);

void BM_WebPDwebpTool(benchmark::State& state) {
  WebP();
  ToolBench(state, {"dwebp", TempPath("photo.webp"), "-ppm", "-o", TempPath("photo-out.ppm")},
            kPhotoBytes);
}
BENCHMARK(BM_WebPDwebpTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
