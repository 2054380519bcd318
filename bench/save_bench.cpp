// One change saved as an incremental update beside a full rewrite, on generated files:
//   BM_SaveObjectStreams: 100,000 pages, their dictionaries in object streams (the file that
//     BM_OpenObjectStreams opens; qpdf gave it an ID);
//   BM_SaveLargeImages: 150 MB in 100 pages of 1.5 MB images of random bytes (labelled
//     DCTDecode, so that nobody needs to decode them), with an ID;
//   BM_SaveLargeImagesNoId: the same without an ID, which a save then makes from a digest of the
//     whole file;
//   BM_SaveMillionOutlineItems: one page and an outline of 1,000,000 items in one list, each
//     going to the page (140 MB, no ID): a copy's cost per object, over a million objects.
// Each iteration works on a fresh copy, made outside the timed part. Argument:
//   0 kelvo-save: the engine opens the copy for update, sets the Info Title and appends the
//     update (CPDFDoc::Save);
//   1 kelvo-save --open-only: the same open alone, so the save's own cost is the difference;
//   2 `qpdf copy out`, which writes the whole file again;
//   3 the same with --stream-data=preserve (stream data copied as it is: the least a rewrite does);
//   4 kelvo-save --rewrite: the engine writes the whole document into a new file, as SaveAs does;
//   5 `mutool clean copy out`, the other peer's rewrite.
// Every tool runs as a child process; the time is its processor time (user + system), peak_MB its
// peak memory (ru_maxrss), wall_ms its wall time and written_KB what it wrote (the update, or
// qpdf's whole output). The files are made once into $TMPDIR/kelvo-bench (qpdf must be installed).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using klbench::BenchDir;
using klbench::ChildUsage;
using klbench::Exists;
using klbench::RunChild;

// 100 pages, each with its own 1.5 MB image, about 150 MB in all; with or without an ID.
std::string LargeImagesFile(bool withId) {
  const std::string out = BenchDir() + (withId ? "/images-150mb.pdf" : "/images-150mb-no-id.pdf");
  if (Exists(out)) return out;
  constexpr int kPages = 100, kWidth = 1000, kHeight = 500;
  constexpr int kImage = kWidth * kHeight * 3;
  std::mt19937 rng(23);
  std::vector<std::string> b;
  std::string kids;
  for (int p = 0; p < kPages; ++p) kids += std::to_string(3 + 3 * p) + " 0 R ";
  b.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  b.push_back("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
  const std::string draw = "q 612 0 0 306 0 243 cm /Im Do Q";
  for (int p = 0; p < kPages; ++p) {
    const int page = 3 + 3 * p;
    b.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                std::to_string(page + 1) + " 0 R /Resources << /XObject << /Im " +
                std::to_string(page + 2) + " 0 R >> >> >>");
    b.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                "\nendstream");
    std::string data(kImage, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    b.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " +
                std::to_string(kHeight) +
                " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                std::to_string(kImage) + " >>\nstream\n" + data + "\nendstream");
  }
  klbench::WritePdf(
      out, b, nullptr,
      withId ? "/ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>] " : "");
  return out;
}

// One page and an outline of one list of 1,000,000 items, each with its title and destination.
std::string MillionOutlineItemsFile() {
  const std::string out = BenchDir() + "/outline-1000000.pdf";
  if (Exists(out)) return out;
  constexpr int kItems = 1000000, kFirst = 5;
  std::vector<std::string> b = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Outlines /First " + std::to_string(kFirst) + " 0 R /Last " + std::to_string(kFirst + kItems - 1) +
          " 0 R /Count " + std::to_string(kItems) + " >>"};
  for (int i = 0; i < kItems; ++i) {
    std::string item = "<< /Title (Item " + std::to_string(i) + ") /Parent 4 0 R /Dest [3 0 R /XYZ 0 792 0]";
    if (i > 0) item += " /Prev " + std::to_string(kFirst + i - 1) + " 0 R";
    if (i + 1 < kItems) item += " /Next " + std::to_string(kFirst + i + 1) + " 0 R";
    b.push_back(item + " >>");
  }
  klbench::WritePdf(out, b, nullptr);
  return out;
}

void SaveOneChange(benchmark::State& state, const std::string& file) {
  if (file.empty() || !Exists(file)) {
    state.SkipWithError("the file could not be made");
    return;
  }
  const int work = static_cast<int>(state.range(0));
  const std::string copy = BenchDir() + "/save-copy.pdf";
  const std::string out = BenchDir() + "/save-out.pdf";
  const std::vector<std::string> commands[] = {{klbench::Built(KELVO_SAVE), copy},
                                               {klbench::Built(KELVO_SAVE), copy, "--open-only"},
                                               {"qpdf", copy, out},
                                               {"qpdf", "--stream-data=preserve", copy, out},
                                               {klbench::Built(KELVO_SAVE), copy, "--rewrite", out},
                                               {"mutool", "clean", copy, out}};
  const std::vector<std::string>& argv = commands[work];
  long peakKb = 0;
  double wall = 0;
  int64_t written = 0;
  for (auto _ : state) {
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    ChildUsage used;
    if (!RunChild(argv, &used)) {
      state.SkipWithError("the tool failed");
      break;
    }
    state.SetIterationTime(used.cpuSeconds);
    wall += used.seconds;
    if (used.maxRssKb > peakKb) peakKb = used.maxRssKb;
    written = work >= 2 ? static_cast<int64_t>(std::filesystem::file_size(out))
                        : static_cast<int64_t>(std::filesystem::file_size(copy) -
                                               std::filesystem::file_size(file));
  }
  std::filesystem::remove(copy);
  std::filesystem::remove(out);
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
  state.counters["wall_ms"] = benchmark::Counter(wall * 1000.0, benchmark::Counter::kAvgIterations);
  state.counters["written_KB"] = static_cast<double>(written) / 1024.0;
}

void BM_SaveObjectStreams(benchmark::State& state) {
  SaveOneChange(state, klbench::ObjectStreamsFile());
}
void BM_SaveLargeImages(benchmark::State& state) { SaveOneChange(state, LargeImagesFile(true)); }
void BM_SaveLargeImagesNoId(benchmark::State& state) {
  SaveOneChange(state, LargeImagesFile(false));
}
void BM_SaveMillionOutlineItems(benchmark::State& state) { SaveOneChange(state, MillionOutlineItemsFile()); }

// Argument: 0 kelvo-save, 1 kelvo-save --open-only, 2 qpdf, 3 qpdf --stream-data=preserve,
// 4 kelvo-save --rewrite, 5 mutool clean.
BENCHMARK(BM_SaveObjectStreams)
    ->DenseRange(0, 5)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLargeImages)
    ->DenseRange(0, 5)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLargeImagesNoId)
    ->DenseRange(0, 5)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SaveMillionOutlineItems)
    ->DenseRange(0, 5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
