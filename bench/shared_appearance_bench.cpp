// A page of many annotations that share one appearance stream, as commenting tools write them
// (40,000 Text annotations whose AP N is one icon form), rendered at 72 dpi by kelvo-host
// (IKelvoDoc::RenderPage), by mutool draw and by pdftoppm, each in a process of its own. The file
// is made once into $TMPDIR/kelvo-bench.
//
// BM_SharedAppearance: argument 0 is ours, 1 mutool, 2 pdftoppm. Counters: the child's
// processor time in ms (`cpu_ms`) and its peak memory in MiB (`peak_MB`); the benchmark's time is
// the child's wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifdef KELVO_HOST
namespace {

constexpr int kAnnots = 40000;

// One Letter page whose Annots are kAnnots Text annotations in a grid of 200 x 200, all drawn
// from object 5, a small icon.
const std::string& SharedAppearanceFile() {
  static const std::string path = [] {
    const std::string out = klbench::BenchDir() + "/annots-40000-shared-ap.pdf";
    if (klbench::Exists(out)) return out;
    constexpr int kFirst = 6;  // 4: the Annots array, 5: the icon
    std::vector<std::string> b;
    b.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    b.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 4 0 R >>");
    std::string refs;
    refs.reserve(kAnnots * 10);
    for (int i = 0; i < kAnnots; ++i) refs += std::to_string(kFirst + i) + " 0 R ";
    b.push_back("[" + refs + "]");
    const std::string icon = "1 0.8 0 rg 0 0 0 RG 0.5 w 1 1 18 18 re B 0 0 0 rg 4 12 12 2 re f 4 7 9 2 re f";
    b.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length " + std::to_string(icon.size()) +
                " >>\nstream\n" + icon + "\nendstream");
    for (int i = 0; i < kAnnots; ++i) {
      const double x = 6 + (i % 200) * 3.0, y = 6 + (i / 200) * 3.9;
      char rect[96];
      std::snprintf(rect, sizeof rect, "%.1f %.1f %.1f %.1f", x, y, x + 3, y + 3);
      b.push_back(std::string("<< /Type /Annot /Subtype /Text /F 4 /Rect [") + rect +
                  "] /Contents (note) /C [1 0.8 0] /AP << /N 5 0 R >> >>");
    }
    klbench::WritePdf(out, b, nullptr);
    return out;
  }();
  return path;
}

void BM_SharedAppearance(benchmark::State& state) {
  const std::string& file = SharedAppearanceFile();
  const std::string out = klbench::BenchDir() + "/annots-shared-ap";
  std::vector<std::string> argv;
  switch (state.range(0)) {
    case 0:
      if (!klbench::HostRegistered()) {
        state.SkipWithError("kelvo-host could not register the server");
        return;
      }
      argv = {klbench::Built(KELVO_HOST), "render", file, out + ".bmp"};
      break;
    case 1: argv = {"mutool", "draw", "-q", "-r", "72", "-o", out + ".pnm", file}; break;
    default: argv = {"pdftoppm", "-r", "72", "-singlefile", file, out}; break;
  }
  klbench::ChildUsage usage;
  for (auto _ : state) {
    if (!klbench::RunChild(argv, &usage)) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(usage.seconds);
  }
  state.counters["cpu_ms"] = usage.cpuSeconds * 1000;
  state.counters["peak_MB"] = static_cast<double>(usage.maxRssKb) / 1024;
}

}  // namespace

BENCHMARK(BM_SharedAppearance)->DenseRange(0, 2)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
