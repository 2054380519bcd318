// What a user of the controls waits for, through kelvo-host as a host runs them, a process per
// job, beside mutool doing the same work at the same scale. Run it on one core
// (taskset -c N build-bench/bench/kelvo_bench --benchmark_filter='Viewer|OutlineCommand').
// Needs the corpus.
//
// BM_ViewerFirstView: `kelvo-host view FILE --size 1280x1024 shot OUT.png` on the typeset paper
// (the control sited, every tile in the view rendered, the window saved) beside one page
// rendered by `mutool draw -r 96 -o /dev/null FILE 1`.
// BM_ViewerScroll/dpi: the same view at 72 or 144 dpi jumping to the top of each page in turn,
// less the same view without the jumps, per page; beside mutool rendering every page in one
// process less its first page alone, per page.
// BM_OutlineCommand/i: `kelvo-host outline FILE` (the outline control filled and every item
// printed) beside `mutool show FILE outline`, on three files with outlines of 9 to 20 items.
//
// Counters: processor milliseconds of the children (`kelvo_ms`, `mutool_ms`, the median of the
// iterations), their ratio `x_mutool` and the children's peak memory in MB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifdef KELVO_HOST

namespace {

constexpr char kPaper[] = "pdfjs/tracemonkey_with_annotations.pdf";
constexpr int kPaperPages = 14;
constexpr const char* kOutlineFiles[] = {"pdfjs/nested_outline.pdf", "pdfjs/issue10900.pdf",
                                         "pdfjs/xfa_filled_imm1344e.pdf"};

using Command = std::vector<std::string>;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Processor time and peak memory of each command over the iterations.
struct Samples {
  std::vector<double> ms;
  long peakKb = 0;
  bool Run(const Command& command) {
    klbench::ChildUsage usage;
    if (!klbench::RunChild(command, &usage)) return false;
    ms.push_back(usage.cpuSeconds * 1000);
    peakKb = std::max(peakKb, usage.maxRssKb);
    return true;
  }
};

std::string ShotPath() { return klbench::BenchDir() + "/viewer-shot.png"; }

Command View(const std::string& file, const Command& steps) {
  Command command = {KELVO_HOST, "view", file, "--size", "1280x1024"};
  command.insert(command.end(), steps.begin(), steps.end());
  command.push_back("shot");
  command.push_back(ShotPath());
  return command;
}

// Runs ours and mutool's commands (each the first less the second when a second is given) in
// every iteration and reports the medians, divided by `per`.
void Compare(benchmark::State& state, const Command& ours, const Command& oursBase, const Command& peer,
             const Command& peerBase, double per) {
  if (!klbench::HostRegistered() || !klbench::Exists(ours[2])) {
    state.SkipWithError("kelvo-host cannot register or the corpus file is missing");
    return;
  }
  Samples kelvo, kelvoBase, mutool, mutoolBase;
  for (auto _ : state) {
    if (!kelvo.Run(ours) || !mutool.Run(peer) || (!oursBase.empty() && !kelvoBase.Run(oursBase)) ||
        (!peerBase.empty() && !mutoolBase.Run(peerBase))) {
      state.SkipWithError("a command failed");
      return;
    }
  }
  const double kelvoMs = (Median(kelvo.ms) - Median(kelvoBase.ms)) / per;
  const double mutoolMs = (Median(mutool.ms) - Median(mutoolBase.ms)) / per;
  state.counters["kelvo_ms"] = kelvoMs;
  state.counters["mutool_ms"] = mutoolMs;
  state.counters["x_mutool"] = mutoolMs > 0 ? kelvoMs / mutoolMs : 0;
  state.counters["kelvo_peak_MB"] = kelvo.peakKb / 1024.0;
  state.counters["mutool_peak_MB"] = mutool.peakKb / 1024.0;
}

void BM_ViewerFirstView(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kPaper;
  Compare(state, View(file, {}), {}, {"mutool", "draw", "-q", "-r", "96", "-o", "/dev/null", file, "1"}, {}, 1);
}
BENCHMARK(BM_ViewerFirstView)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_ViewerScroll(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kPaper;
  const std::string dpi = std::to_string(state.range(0));
  const std::string scale = std::to_string(state.range(0) / 96.0);
  Command jumps = {"scale", scale};
  for (int page = 1; page < kPaperPages; ++page) {
    // A top above the page shows it from its top edge.
    for (const std::string& word : {std::string("jump"), std::to_string(page), std::string("100000")})
      jumps.push_back(word);
  }
  const Command mutool = {"mutool", "draw", "-q", "-r", dpi, "-o", "/dev/null", file};
  Command mutoolFirst = mutool;
  mutoolFirst.push_back("1");
  Compare(state, View(file, jumps), View(file, {"scale", scale}), mutool, mutoolFirst, kPaperPages - 1);
}
BENCHMARK(BM_ViewerScroll)->Arg(72)->Arg(144)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OutlineCommand(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kOutlineFiles[state.range(0)];
  Compare(state, {KELVO_HOST, "outline", file}, {}, {"mutool", "show", file, "outline"}, {}, 1);
}
BENCHMARK(BM_OutlineCommand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

#endif  // KELVO_HOST
