// What a user of the controls waits for, through kelvo-host as a host runs them, a process per
// job, beside mutool doing the same work at the same scale, both on one core, and both on several
// (below). Needs the corpus.
//
// The viewer's tiles are uncompressed pixels, so mutool writes its pages uncompressed too
// (`-c rgb`, PNM): that is the figure the viewer is held to.
//
// BM_ViewerFirstView/i: `kelvo-host view FILE --size 1280x1024` (the control sited, the document
// opened, every tile in the view rendered and painted) beside page 1 rendered by `mutool draw -r 96
// -c rgb -o OUT.pnm FILE 1`. Beside them, as `png_*`, the same view saved by `shot OUT.png` and
// mutool writing the page as PNG.
// BM_ViewerScroll/dpi/i: the same view at 96 or 144 dpi jumping to the top of each page in turn,
// through the document a few times over, less the same view without the jumps, per jump; beside
// mutool rendering the same pages as many times in one process (uncompressed) less its first page
// alone, per page. A process varies by tens of milliseconds from run to run, so every file is
// scrolled through often enough for some 300 ms of drawing: a page of a few tenths of a
// millisecond scrolled through once would measure that variation instead of the scroll.
// BM_OutlineCommand/i: `kelvo-host outline FILE` (the outline control filled and every item
// printed) beside `mutool show FILE outline`, on three files with outlines of 9 to 20 items.
//
// Every child runs on one processor ($KELVO_BENCH_CPU, else the first allowed), ours and mutool's
// alike. Counters: processor milliseconds of the children (`kelvo_ms`, `mutool_ms`, the median of
// the iterations, each iteration running ours and mutool's in turn, a scroll less its base run in
// the same iteration), their ratio `x_mutool` and the children's peak memory in MB.
//
// BM_ViewerFirstViewCores/i and BM_ViewerScrollCores/dpi/i: the same first views (uncompressed)
// and scrolls with every child on several processors ($KELVO_BENCH_CPUS, such as 5-7, else all
// that are allowed), and in each iteration again on one of them alone, each in turn: processors
// of one machine differ (their other load, how fast fresh memory comes), and a one-core figure
// taken always on the same one would measure that difference instead. Counters are wall
// milliseconds, since the viewer's threads share the work: `kelvo_ms` and `mutool_ms` on the
// processors, `x_mutool` their ratio, `kelvo_one_core_ms` and `mutool_one_core_ms` on one of
// them, `x_one_core` ours on the processors over ours on one, `mutool_x_one_core` the same for
// mutool, which runs one thread (what differs from 1 there is the machine's), and `cores`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifdef KELVO_HOST

namespace {

// The first view: files of different kinds, page 1 of each.
constexpr const char* kViewFiles[] = {
    "pdfjs/tracemonkey_with_annotations.pdf",  // 0 a typeset paper
    "pdfjs/issue2462.pdf",                     // 1 a second typeset paper (pdfLaTeX)
    "pdfjs/pdkids.pdf",                        // 2 a book
    "pdfjs/issue11931.pdf",                    // 3 a 16:9 slide
    "pdfjs/personwithdog.pdf",                 // 4 a vector drawing with shadings
    "pdfjs/issue12963.pdf",                    // 5 a scanned page (300 dpi RGB)
    "pdfjs/issue918.pdf",                      // 6 Type 3 fonts (bitmap glyphs of a TeX paper)
    "pdfjs/images.pdf",                        // 7 large photos with soft masks, drawn small
    "pdfjs/issue5481.pdf",                     // 8 a full-page JPX photo
    "pdfjs/160F-2019.pdf",                     // 9 some 60 form XObjects, nested
    "pdfjs/bug1669099.pdf",                    // 10 images with one-bit masks
};
constexpr int kViewFileCount = static_cast<int>(sizeof kViewFiles / sizeof kViewFiles[0]);

// Scrolling: documents of 14 to 20 pages, each page scrolled to in turn, `rounds` times over.
struct ScrollFile {
  const char* path;
  int pages;
  int rounds;
};
constexpr ScrollFile kScrollFiles[] = {
    {"pdfjs/tracemonkey_with_annotations.pdf", 14, 2},  // 0 a typeset paper
    {"pdfjs/pdkids.pdf", 20, 2},                        // 1 a book (its first 20 pages)
    {"pdfjs/page_with_number_and_link.pdf", 17, 24},    // 2 a word processor's document
    {"pdfjs/standard_fonts.pdf", 14, 2},                // 3 the standard fonts, page by page
};

constexpr int kScrollFileCount = static_cast<int>(sizeof kScrollFiles / sizeof kScrollFiles[0]);

// Pages drawn after the first view: every page of every round but the first one's first.
int ScrollJumps(const ScrollFile& scroll) { return scroll.pages * scroll.rounds - 1; }

constexpr const char* kOutlineFiles[] = {"pdfjs/nested_outline.pdf", "pdfjs/issue10900.pdf",
                                         "pdfjs/xfa_filled_imm1344e.pdf"};

using Command = std::vector<std::string>;

// Processor and wall time and peak memory of each command over the iterations.
struct Samples {
  std::vector<double> ms;
  std::vector<double> wallMs;
  long peakKb = 0;
  bool Run(const Command& command) {
    if (command.empty()) return true;
    klbench::ChildUsage usage;
    if (!klbench::RunChild(command, &usage)) return false;
    ms.push_back(usage.cpuSeconds * 1000);
    wallMs.push_back(usage.seconds * 1000);
    peakKb = std::max(peakKb, usage.maxRssKb);
    return true;
  }
  const std::vector<double>& Ms(bool wall) const { return wall ? wallMs : ms; }
};

// The median over the iterations of each one's time less its base's, run moments apart: the
// machine's load drifts over a run by more than a short scroll takes.
double MedianLess(const Samples& samples, const Samples& base, bool wall) {
  std::vector<double> differences = samples.Ms(wall);
  const std::vector<double>& less = base.Ms(wall);
  for (size_t i = 0; i < differences.size() && i < less.size(); ++i) differences[i] -= less[i];
  return klbench::Median(differences);
}

std::string BenchFile(const char* name) { return klbench::BenchDir() + "/" + name; }

Command View(const std::string& file, const Command& steps) {
  Command command = {klbench::Built(KELVO_HOST), "view", file, "--size", "1280x1024"};
  command.insert(command.end(), steps.begin(), steps.end());
  return command;
}

Command Shot(Command view) {
  view.push_back("shot");
  view.push_back(BenchFile("viewer-shot.png"));
  return view;
}

// mutool drawing `pages` of `file` at `dpi` into one file, uncompressed RGB or PNG.
Command Mutool(const std::string& file, const std::string& dpi, const std::string& pages,
               bool png = false) {
  return {"mutool", "draw", "-q",
          "-r",     dpi,    "-c",
          "rgb",    "-o",   BenchFile(png ? "mutool-page.png" : "mutool-page.pnm"),
          file,     pages};
}

// One measured pair: ours and mutool's commands, each less its base command when it has one.
struct Pair {
  Command ours, oursBase, peer, peerBase;
  Samples kelvo, kelvoBase, mutool, mutoolBase;

  // Each command once; `reversed` runs them last to first.
  bool RunOnce(bool reversed = false) {
    if (reversed)
      return mutoolBase.Run(peerBase) && kelvoBase.Run(oursBase) && mutool.Run(peer) &&
             kelvo.Run(ours);
    return kelvo.Run(ours) && mutool.Run(peer) && kelvoBase.Run(oursBase) &&
           mutoolBase.Run(peerBase);
  }
  // Processor time, or wall time with `wall`.
  double KelvoMs(double per, bool wall = false) const {
    return MedianLess(kelvo, kelvoBase, wall) / per;
  }
  double MutoolMs(double per, bool wall = false) const {
    return MedianLess(mutool, mutoolBase, wall) / per;
  }
};

bool Ready(benchmark::State& state, const std::string& file) {
  if (klbench::HostRegistered() && klbench::Exists(file)) return true;
  state.SkipWithError("kelvo-host cannot register or the corpus file is missing");
  return false;
}

// Runs every pair in every iteration and reports the medians, divided by `per`, the first pair's
// plainly and the others' under their prefixes.
void Compare(benchmark::State& state, std::vector<Pair>& pairs,
             const std::vector<std::string>& prefixes, double per) {
  const klbench::OneCorePin pin;
  if (!pin.pinned()) {
    state.SkipWithError("could not pin the benchmark to one processor");
    return;
  }
  for (auto _ : state) {
    for (Pair& pair : pairs) {
      if (!pair.RunOnce()) {
        state.SkipWithError("a command failed");
        return;
      }
    }
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const double kelvoMs = pairs[i].KelvoMs(per), mutoolMs = pairs[i].MutoolMs(per);
    const std::string& p = prefixes[i];
    state.counters[p + "kelvo_ms"] = kelvoMs;
    state.counters[p + "mutool_ms"] = mutoolMs;
    state.counters[p + "x_mutool"] = mutoolMs > 0 ? kelvoMs / mutoolMs : 0;
    if (i > 0) continue;
    state.counters["kelvo_peak_MB"] = pairs[i].kelvo.peakKb / 1024.0;
    state.counters["mutool_peak_MB"] = pairs[i].mutool.peakKb / 1024.0;
  }
}

// Runs the pair on the processors of $KELVO_BENCH_CPUS (else all allowed) and, in each iteration,
// a copy of it on one of them alone, the next one each iteration, in turn first and last; reports
// wall times divided by `per`.
void CompareOnCores(benchmark::State& state, Pair pair, double per) {
  const klbench::CoresPin cores;
  if (!cores.pinned()) {
    state.SkipWithError("could not pin the benchmark to the processors asked for");
    return;
  }
  Pair alone = pair;
  int aloneRuns = 0;
  auto runAlone = [&](bool reversed) {
    const klbench::OneCorePin one(cores.at(aloneRuns++));
    return one.pinned() && alone.RunOnce(reversed);
  };
  // Every other iteration runs everything in the reverse order: a short process gains or loses
  // by what ran just before it, here as much as the differences to be shown.
  bool reversed = false;
  for (auto _ : state) {
    if (reversed && !runAlone(true)) {
      state.SkipWithError("a command failed on one processor");
      return;
    }
    if (!pair.RunOnce(reversed)) {
      state.SkipWithError("a command failed");
      return;
    }
    if (!reversed && !runAlone(false)) {
      state.SkipWithError("a command failed on one processor");
      return;
    }
    reversed = !reversed;
  }
  const double kelvoMs = pair.KelvoMs(per, true), mutoolMs = pair.MutoolMs(per, true);
  const double kelvoOneMs = alone.KelvoMs(per, true), mutoolOneMs = alone.MutoolMs(per, true);
  state.counters["cores"] = cores.count();
  state.counters["kelvo_ms"] = kelvoMs;
  state.counters["mutool_ms"] = mutoolMs;
  state.counters["x_mutool"] = mutoolMs > 0 ? kelvoMs / mutoolMs : 0;
  state.counters["kelvo_one_core_ms"] = kelvoOneMs;
  state.counters["mutool_one_core_ms"] = mutoolOneMs;
  state.counters["x_one_core"] = kelvoOneMs > 0 ? kelvoMs / kelvoOneMs : 0;
  state.counters["mutool_x_one_core"] = mutoolOneMs > 0 ? mutoolMs / mutoolOneMs : 0;
}

// Page 1 of the file in the first view, uncompressed, and written as PNG.
Pair FirstViewPair(const std::string& file, bool png) {
  Pair pair;
  pair.ours = png ? Shot(View(file, {})) : View(file, {});
  pair.peer = Mutool(file, "96", "1", png);
  return pair;
}

// The view jumping to the top of each page in turn at `dpi`, round after round, less the view
// alone; mutool draws the same pages as often.
Pair ScrollPair(const ScrollFile& scroll, const std::string& file, int64_t dpi) {
  const std::string scale = std::to_string(dpi / 96.0);
  Command jumps = {"scale", scale};
  std::string pages;
  for (int round = 0; round < scroll.rounds; ++round) {
    // The view opens on the first page: the first round goes on from the second.
    for (int page = round == 0 ? 1 : 0; page < scroll.pages; ++page) {
      // A top above the page shows it from its top edge.
      for (const std::string& word :
           {std::string("jump"), std::to_string(page), std::string("100000")})
        jumps.push_back(word);
    }
    pages += (round == 0 ? "1-" : ",1-") + std::to_string(scroll.pages);
  }
  Pair pair;
  pair.ours = View(file, jumps);
  pair.oursBase = View(file, {"scale", scale});
  pair.peer = Mutool(file, std::to_string(dpi), pages);
  pair.peerBase = Mutool(file, std::to_string(dpi), "1");
  return pair;
}

void BM_ViewerFirstView(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kViewFiles[state.range(0)];
  if (!Ready(state, file)) return;
  state.SetLabel(kViewFiles[state.range(0)]);
  std::vector<Pair> pairs = {FirstViewPair(file, false), FirstViewPair(file, true)};
  Compare(state, pairs, {"", "png_"}, 1);
}
BENCHMARK(BM_ViewerFirstView)
    ->DenseRange(0, kViewFileCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void BM_ViewerFirstViewCores(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kViewFiles[state.range(0)];
  if (!Ready(state, file)) return;
  state.SetLabel(kViewFiles[state.range(0)]);
  CompareOnCores(state, FirstViewPair(file, false), 1);
}
BENCHMARK(BM_ViewerFirstViewCores)
    ->DenseRange(0, kViewFileCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

void BM_ViewerScroll(benchmark::State& state) {
  const ScrollFile& scroll = kScrollFiles[state.range(1)];
  const std::string file = klbench::CorpusDir() + "/" + scroll.path;
  if (!Ready(state, file)) return;
  state.SetLabel(scroll.path);
  std::vector<Pair> pairs = {ScrollPair(scroll, file, state.range(0))};
  Compare(state, pairs, {""}, ScrollJumps(scroll));
}
BENCHMARK(BM_ViewerScroll)
    ->ArgsProduct({{96, 144}, benchmark::CreateDenseRange(0, kScrollFileCount - 1, 1)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ViewerScrollCores(benchmark::State& state) {
  const ScrollFile& scroll = kScrollFiles[state.range(1)];
  const std::string file = klbench::CorpusDir() + "/" + scroll.path;
  if (!Ready(state, file)) return;
  state.SetLabel(scroll.path);
  CompareOnCores(state, ScrollPair(scroll, file, state.range(0)), ScrollJumps(scroll));
}
BENCHMARK(BM_ViewerScrollCores)
    ->ArgsProduct({{96, 144}, benchmark::CreateDenseRange(0, kScrollFileCount - 1, 1)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

void BM_OutlineCommand(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kOutlineFiles[state.range(0)];
  if (!Ready(state, file)) return;
  std::vector<Pair> pairs(1);
  pairs[0].ours = {klbench::Built(KELVO_HOST), "outline", file};
  pairs[0].peer = {"mutool", "show", file, "outline"};
  Compare(state, pairs, {""}, 1);
}
BENCHMARK(BM_OutlineCommand)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

#endif  // KELVO_HOST
