// Opening two generated files beside the peer tools, each tool in a child process whose wall time
// and peak memory (ru_maxrss) are taken in the same run:
//   - 100,000 pages whose dictionaries lie in object streams (qpdf --object-streams=generate);
//   - 150 MB of pages with binary stream bodies whose startxref is wrong, so it is repaired.
// Our side is kelvo-open, which prints the page count and every page's size as
// `pdfinfo -f 1 -l N` does; mutool prints every page's boxes, qpdf counts the pages.
// The files are made once into $TMPDIR/kelvo-bench (qpdf must be installed).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using klbench::BenchDir;
using klbench::Exists;
using klbench::ObjectStreamsFile;
using klbench::RunChild;
using klbench::WritePdf;

// 1,000 pages, each with a 150 KB image of random bytes; the startxref points nowhere.
const std::string& RepairFile() {
  static const std::string path = [] {
    const std::string out = BenchDir() + "/repair-150mb.pdf";
    if (Exists(out)) return out;
    constexpr int kPages = 1000, kImage = 150000;
    std::mt19937 rng(11);
    std::vector<std::string> b;
    std::string kids;
    for (int p = 0; p < kPages; ++p) kids += std::to_string(3 + 2 * p) + " 0 R ";
    b.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    b.push_back("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    for (int p = 0; p < kPages; ++p) {
      b.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im " +
                  std::to_string(4 + 2 * p) + " 0 R >> >> >>");
      std::string data(kImage, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      b.push_back("<< /Type /XObject /Subtype /Image /Width 500 /Height 100 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Length " + std::to_string(kImage) + " >>\nstream\n" + data + "\nendstream");
    }
    WritePdf(out, b, "123456");
    return out;
  }();
  return path;
}

enum Tool { kKelvo, kPdfinfo, kMutool, kQpdf };

std::vector<std::string> Command(Tool tool, const std::string& file) {
  switch (tool) {
    case kKelvo: return {klbench::Built(KELVO_OPEN), file};
    case kPdfinfo: return {"pdfinfo", "-f", "1", "-l", "1000000", file};
    case kMutool: return {"mutool", "pages", file};
    case kQpdf: return {"qpdf", "--show-npages", file};
  }
  return {};
}

void TimeOpen(benchmark::State& state, const std::string& file, Tool tool) {
  if (file.empty() || !Exists(file)) {
    state.SkipWithError("the file could not be made");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    double seconds = 0;
    long rss = 0;
    // qpdf warns and exits with 3 on a repaired file; its time still counts.
    const bool ok = RunChild(Command(tool, file), &seconds, &rss);
    if (!ok && tool != kQpdf) {
      state.SkipWithError("the tool failed");
      return;
    }
    state.SetIterationTime(seconds);
    if (rss > peak) peak = rss;
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_OpenObjectStreams(benchmark::State& state) {
  TimeOpen(state, ObjectStreamsFile(), static_cast<Tool>(state.range(0)));
}
void BM_OpenRepairing(benchmark::State& state) {
  TimeOpen(state, RepairFile(), static_cast<Tool>(state.range(0)));
}

// Argument: 0 kelvo-open, 1 pdfinfo, 2 mutool, 3 qpdf.
BENCHMARK(BM_OpenObjectStreams)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRepairing)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
