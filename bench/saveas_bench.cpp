// Complete copies of real files of 1 to 3 MB: `kelvo-host saveas FILE OUT` (the open through the
// module, IKelvoDoc::SaveAs) beside `mutool clean FILE OUT`, each in a child process, one after
// the other in every iteration so that the machine's load falls on both alike. Counters: each
// tool's processor time (user + system) in ms, the lowest of the iterations (the figure least
// disturbed by other work on the machine), and ours over mutool's (below 1: we are faster).
// Needs the corpus. Files (argument: their index below):
//   0 pdfjs/PDFJS-9279-reduced.pdf        3.0 MB, one page, cross-reference stream
//   1 pdfjs/xfa_filled_imm1344e.pdf       3.0 MB, a form, object streams
//   2 pdfjs/issue5481.pdf                 1.7 MB, linearized
//   3 qpdf/fax-decode-parms.pdf           1.6 MB, ten scanned pages
//   4 qpdf/image-streams.pdf              3.0 MB, a version 1.3 file (scanned whole at open)
//   5 pdfjs/tracemonkey_with_annotations.pdf  1.0 MB, no binary comment (scanned whole at open)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

const char* const kFiles[] = {
    "pdfjs/PDFJS-9279-reduced.pdf", "pdfjs/xfa_filled_imm1344e.pdf", "pdfjs/issue5481.pdf",
    "qpdf/fax-decode-parms.pdf",    "qpdf/image-streams.pdf",        "pdfjs/tracemonkey_with_annotations.pdf",
};
constexpr int kFileCount = static_cast<int>(sizeof kFiles / sizeof kFiles[0]);

void BM_SaveAsCopy(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kFiles[state.range(0)];
  if (!klbench::Exists(file)) {
    state.SkipWithError("the corpus file is missing");
    return;
  }
  if (!klbench::HostRegistered()) {
    state.SkipWithError("kelvo-host could not register the server");
    return;
  }
  const std::string out = klbench::BenchDir() + "/saveas-out.pdf";
  const std::vector<std::string> ours = {klbench::Built(KELVO_HOST), "saveas", file, out};
  const std::vector<std::string> mutool = {"mutool", "clean", file, out};
  double kelvoMs = 1e30, mutoolMs = 1e30;
  for (auto _ : state) {
    klbench::ChildUsage a, b;
    if (!klbench::RunChild(ours, &a) || !klbench::RunChild(mutool, &b)) {
      state.SkipWithError("a tool failed");
      break;
    }
    state.SetIterationTime(a.cpuSeconds);
    kelvoMs = std::min(kelvoMs, a.cpuSeconds * 1000.0);
    mutoolMs = std::min(mutoolMs, b.cpuSeconds * 1000.0);
  }
  std::filesystem::remove(out);
  state.counters["kelvo_ms"] = kelvoMs;
  state.counters["mutool_ms"] = mutoolMs;
  state.counters["x_mutool"] = mutoolMs > 0 ? kelvoMs / mutoolMs : 0;
}

BENCHMARK(BM_SaveAsCopy)
    ->DenseRange(0, kFileCount - 1)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
