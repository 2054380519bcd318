// Pages of real files rendered at 150 dpi by kelvo-host (IKelvoDoc::RenderPage into a BMP), by
// mutool draw (PNM) and by pdftoppm (PPM). The files mix kinds of page, so that no single one
// can be tuned to. Needs the corpus.
//
// BM_RenderPages: a process per page for every tool (each opens the file, renders the page and
// writes it uncompressed), the three tools one after the other on each page so that the
// machine's load falls on all of them alike. Counters per file: processor time (user + system)
// per page of each tool in ms, our time over each peer's (below 1: we are faster), our peak
// memory and mutool's in KiB and their ratio.
//
// BM_RenderPagesOneProcess: every page of a file in one process per tool (kelvo-render-pages
// through the module, mutool draw and pdftoppm over the whole file), so that a page pays no
// process or document set-up: ms per page of each tool and the ratios.
//
// BM_OnePageOneCore/set: one page per process on one core, as a user renders a page: `kelvo-host
// render` (a 32-bit BMP) beside `mutool draw -c rgb` (raw RGB in a PNM), both at 150 dpi, each
// into a file that does not exist yet. The benchmark pins itself, and so its children, to one
// processor ($KELVO_BENCH_CPU, else the first it may run on); every page is rendered by the two
// tools one after the other, five times over (three over the corpus), and each page counts with
// the median processor time (user + system) of its runs. Sets: 0 typeset, the 28 pages of two
// typeset papers (a pdfTeX paper of 1.4 without a binary comment line, and the same paper as a
// later producer rewrote it, with comments); 1 mixed, page 1 of the twelve files below and of fifteen files
// taken at even steps from the corpus list (kSampled); 2 corpus, page 1 of every PDF file of the
// corpus, in path order ($KELVO_BENCH_PAGES keeps the paths that contain it, $KELVO_BENCH_LIMIT
// that many of them at even steps), a page that either tool fails on left out; 3 jbig2, the
// pages of set 2 whose file holds a JBIG2 image (their decoding beside the rest of a page's work). Counters: ms per page of each
// tool, our total over mutool's (`x_mutool`; below 1: we are faster), the geometric mean of the
// per-page ratios (`x_mutool_geomean`), the shares of pages at or under 0.8 and 1.0 of mutool's
// time (`share_le_0.8`, `share_le_1.0`), the share of pages whose peak memory is at or under
// mutool's (`share_peak_le_mutool`) and the pages left out (`failed`); the pages above mutool in
// time or in peak memory are printed, the furthest first.
//
// Files of the corpus (argument: their index below) and the pages rendered:
//   0 pdfjs/tracemonkey_with_annotations.pdf  all 14  a typeset paper
//   1 pdfjs/issue2462.pdf                     page 1  a second typeset paper (pdfLaTeX)
//   2 pdfjs/pdkids.pdf                        all 55  a book
//   3 pdfjs/issue11931.pdf                    page 1  a 16:9 slide
//   4 pdfjs/personwithdog.pdf                 page 1  a vector drawing with shadings
//   5 pdfjs/issue12963.pdf                    all 8   scanned pages (300 dpi JBIG2 and RGB)
//   6 pdfjs/issue918.pdf                      page 1  Type 3 fonts (bitmap glyphs of a TeX paper)
//   7 pdfjs/issue5549.pdf                     page 1  a large JPX image
//   8 pdfjs/issue19360.pdf                    page 1  shadings of a layout program
//   9 pdfjs/scorecard_reduced.pdf             page 1  tiling patterns
//  10 pdfjs/160F-2019.pdf                     page 1  some 60 form XObjects, nested
//  11 pdfjs/bug1669099.pdf                    page 1  images with one-bit masks
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"

namespace {

struct BenchFile {
  const char* path;
  bool allPages;  // else page 1 only
};

const BenchFile kFiles[] = {
    {"pdfjs/tracemonkey_with_annotations.pdf", true},
    {"pdfjs/issue2462.pdf", false},
    {"pdfjs/pdkids.pdf", true},
    {"pdfjs/issue11931.pdf", false},
    {"pdfjs/personwithdog.pdf", false},
    {"pdfjs/issue12963.pdf", true},
    {"pdfjs/issue918.pdf", false},
    {"pdfjs/issue5549.pdf", false},
    {"pdfjs/issue19360.pdf", false},
    {"pdfjs/scorecard_reduced.pdf", false},
    {"pdfjs/160F-2019.pdf", false},
    {"pdfjs/bug1669099.pdf", false},
};
constexpr int kFileCount = static_cast<int>(sizeof kFiles / sizeof kFiles[0]);
constexpr char kScale[] = "2.0833333";  // 150 dpi in pixels per point
constexpr char kDpi[] = "150";

enum Tool { kKelvo, kMutool, kPdftoppm, kTools };

// pdfinfo's page count, 0 when it cannot read the file.
int PageCount(const std::string& file) {
  FILE* p = popen(("pdfinfo '" + file + "' 2>/dev/null").c_str(), "r");
  if (!p) return 0;
  char line[512];
  int pages = 0;
  while (std::fgets(line, sizeof line, p)) std::sscanf(line, "Pages: %d", &pages);
  pclose(p);
  return pages;
}

// The file of the benchmark's argument and its page count, or a skip with the reason.
bool SetUp(benchmark::State& state, std::string* file, int* pages) {
  *file = klbench::CorpusDir() + "/" + kFiles[state.range(0)].path;
  *pages = PageCount(*file);
  if (*pages == 0) {
    state.SkipWithError("the corpus file is missing or pdfinfo cannot read it");
    return false;
  }
  if (!klbench::HostRegistered()) {
    state.SkipWithError("kelvo-host could not register the server");
    return false;
  }
  return true;
}

std::vector<std::string> PageCommand(Tool tool, const std::string& file, int page, const std::string& out) {
  const std::string n = std::to_string(page);
  switch (tool) {
    case kKelvo: return {klbench::Built(KELVO_HOST), "render", file, out + ".bmp", "--page", n, "--scale", kScale};
    case kMutool: return {"mutool", "draw", "-q", "-r", kDpi, "-c", "rgb", "-o", out + ".pnm", file, n};
    case kPdftoppm: return {"pdftoppm", "-r", kDpi, "-f", n, "-l", n, "-singlefile", file, out};
    case kTools: break;
  }
  return {};
}

// Every page of the file, each tool in one process; every page lands on the same output file.
std::vector<std::string> FileCommand(Tool tool, const std::string& file, const std::string& out) {
  switch (tool) {
    case kKelvo: return {klbench::Built(KELVO_RENDER_PAGES), file, out + ".bmp", kScale};
    case kMutool: return {"mutool", "draw", "-q", "-r", kDpi, "-c", "rgb", "-o", out + ".pnm", file};
    case kPdftoppm: return {"pdftoppm", "-r", kDpi, file, out};
    case kTools: break;
  }
  return {};
}

void RemoveOutputs(const std::string& out) {
  for (const char* ext : {".bmp", ".pnm", ".ppm"}) std::remove((out + ext).c_str());
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(out).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("render-all-", 0) == 0) std::filesystem::remove(entry.path());
  }
}

void Report(benchmark::State& state, const double cpu[kTools], double pages) {
  state.counters["pages"] = pages;
  state.counters["kelvo_ms"] = cpu[kKelvo] * 1000 / pages;
  state.counters["mutool_ms"] = cpu[kMutool] * 1000 / pages;
  state.counters["pdftoppm_ms"] = cpu[kPdftoppm] * 1000 / pages;
  state.counters["x_mutool"] = cpu[kKelvo] / cpu[kMutool];
  state.counters["x_pdftoppm"] = cpu[kKelvo] / cpu[kPdftoppm];
}

void BM_RenderPages(benchmark::State& state) {
  std::string file;
  int pages = 0;
  if (!SetUp(state, &file, &pages)) return;
  if (!kFiles[state.range(0)].allPages) pages = 1;
  const std::string out = klbench::BenchDir() + "/render-page";
  double cpu[kTools] = {};
  long peak[kTools] = {};
  for (auto _ : state) {
    double ours = 0;
    for (int page = 1; page <= pages; ++page) {
      for (int tool = 0; tool < kTools; ++tool) {
        klbench::ChildUsage usage;
        if (!klbench::RunChild(PageCommand(static_cast<Tool>(tool), file, page, out), &usage)) {
          state.SkipWithError(("page " + std::to_string(page) + ": tool " + std::to_string(tool) + " failed").c_str());
          return;
        }
        cpu[tool] += usage.cpuSeconds;
        peak[tool] = std::max(peak[tool], usage.maxRssKb);
        if (tool == kKelvo) ours += usage.cpuSeconds;
      }
    }
    state.SetIterationTime(ours);
  }
  RemoveOutputs(out);
  Report(state, cpu, static_cast<double>(state.iterations()) * pages);
  state.counters["kelvo_peak_kb"] = static_cast<double>(peak[kKelvo]);
  state.counters["mutool_peak_kb"] = static_cast<double>(peak[kMutool]);
  state.counters["x_mutool_peak"] = static_cast<double>(peak[kKelvo]) / static_cast<double>(peak[kMutool]);
}

void BM_RenderPagesOneProcess(benchmark::State& state) {
  std::string file;
  int pages = 0;
  if (!SetUp(state, &file, &pages)) return;
  const std::string out = klbench::BenchDir() + "/render-all-";
  double cpu[kTools] = {};
  for (auto _ : state) {
    for (int tool = 0; tool < kTools; ++tool) {
      klbench::ChildUsage usage;
      if (!klbench::RunChild(FileCommand(static_cast<Tool>(tool), file, out), &usage)) {
        state.SkipWithError(("tool " + std::to_string(tool) + " failed").c_str());
        return;
      }
      cpu[tool] += usage.cpuSeconds;
      if (tool == kKelvo) state.SetIterationTime(usage.cpuSeconds);
    }
  }
  RemoveOutputs(out);
  Report(state, cpu, static_cast<double>(state.iterations()) * pages);
}

// ---- One page per process on one core ----

struct SetPage {
  std::string path;  // below the corpus
  int page;
};

// Page 1 of files taken at even steps from the corpus's sorted list of readable files (the
// twelve above left out, and a file whose page 1 falls outside RenderPage's sizes at 150 dpi
// replaced by the next one).
const char* const kSampled[] = {
    "pdfjs/annotation-choice-widget.pdf", "pdfjs/bitmap-halftone-template1.pdf",
    "pdfjs/bitmap-symbol-texthuffrefinecustompos.pdf", "pdfjs/bug1675139.pdf", "pdfjs/bug816075.pdf",
    "pdfjs/function_based_shading.pdf", "pdfjs/issue11913.pdf", "pdfjs/issue14502.pdf", "pdfjs/issue17056.pdf",
    "pdfjs/issue19800.pdf", "pdfjs/issue5475.pdf", "pdfjs/issue6413.pdf", "pdfjs/issue8565.pdf",
    "pdfjs/named_dest_collision_for_editor.pdf", "pdfjs/tracemonkey_a11y.pdf",
};

// Page 1 of every PDF file below the corpus (or of those holding a JBIG2 image), by path; narrowed by $KELVO_BENCH_PAGES, then
// $KELVO_BENCH_LIMIT pages taken at even steps.
bool HoldsJbig2(const std::string& path) {
  std::ifstream in(std::filesystem::path(klbench::CorpusDir()) / path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return text.find("JBIG2Decode") != std::string::npos;
}

std::vector<SetPage> CorpusPages(bool jbig2Only) {
  std::vector<SetPage> pages;
  const std::filesystem::path root = klbench::CorpusDir();
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf")
      pages.push_back({entry.path().lexically_relative(root).string(), 1});
  }
  std::sort(pages.begin(), pages.end(), [](const SetPage& a, const SetPage& b) { return a.path < b.path; });
  if (jbig2Only) std::erase_if(pages, [](const SetPage& p) { return !HoldsJbig2(p.path); });
  if (const char* only = std::getenv("KELVO_BENCH_PAGES"); only && *only) {
    std::erase_if(pages, [only](const SetPage& p) { return p.path.find(only) == std::string::npos; });
  }
  if (const char* limit = std::getenv("KELVO_BENCH_LIMIT"); limit && *limit) {
    const long n = std::atol(limit);
    if (n < 0 || static_cast<size_t>(n) >= pages.size()) return pages;
    std::vector<SetPage> spread;
    for (long i = 0; i < n; ++i) spread.push_back(pages[static_cast<size_t>(i) * pages.size() / static_cast<size_t>(n)]);
    return spread;
  }
  return pages;
}

std::vector<SetPage> PagesOfSet(int64_t set) {
  std::vector<SetPage> pages;
  if (set == 0) {
    for (const char* paper : {"pdfjs/tracemonkey_with_annotations.pdf", "pdfjs/comments.pdf"})
      for (int page = 1; page <= 14; ++page) pages.push_back({paper, page});
    return pages;
  }
  if (set == 2 || set == 3) return CorpusPages(set == 3);
  for (const BenchFile& f : kFiles) pages.push_back({f.path, 1});
  for (const char* f : kSampled) pages.push_back({f, 1});
  return pages;
}

// Runs of each page: fewer over the whole corpus, which is long ($KELVO_BENCH_RUNS there).
int RunsOfSet(int64_t set) {
  if (set != 2) return 5;
  const char* runs = std::getenv("KELVO_BENCH_RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
}

void BM_OnePageOneCore(benchmark::State& state) {
  const klbench::OneCorePin pin;
  if (const char* problem = klbench::HostOnOneCoreProblem(pin)) {
    state.SkipWithError(problem);
    return;
  }
  const std::vector<SetPage> pages = PagesOfSet(state.range(0));
  // Only the corpus may hold pages that a tool cannot render: they are left out.
  const bool skipFailures = state.range(0) >= 2;
  const std::string out = klbench::BenchDir() + "/one-page";
  double ours = 0, theirs = 0, logRatios = 0;
  size_t counted = 0, atMost08 = 0, atMost10 = 0, failed = 0, peakAtMost = 0;
  std::vector<std::pair<double, std::string>> slower, larger;
  for (auto _ : state) {
    std::vector<std::vector<double>> cpu(pages.size() * 2);
    std::vector<long> peak(pages.size() * 2);
    std::vector<bool> left(pages.size());
    for (int run = 0; run < RunsOfSet(state.range(0)); ++run) {
      for (size_t i = 0; i < pages.size(); ++i) {
        if (left[i]) continue;
        const std::string file = klbench::CorpusDir() + "/" + pages[i].path;
        const std::string n = std::to_string(pages[i].page);
        const std::vector<std::string> commands[2] = {
            {klbench::Built(KELVO_HOST), "render", file, out + ".bmp", "--page", n, "--scale", kScale},
            {"mutool", "draw", "-q", "-r", kDpi, "-c", "rgb", "-o", out + ".pnm", file, n}};
        for (int tool = 0; tool < 2 && !left[i]; ++tool) {
          // A new file each time: neither tool pays for cutting back the last one's.
          RemoveOutputs(out);
          klbench::ChildUsage usage;
          if (!klbench::RunChild(commands[tool], &usage)) {
            if (!skipFailures) {
              state.SkipWithError((pages[i].path + " page " + n + ": tool " + std::to_string(tool) + " failed").c_str());
              return;
            }
            left[i] = true;
            break;
          }
          cpu[2 * i + tool].push_back(usage.cpuSeconds);
          peak[2 * i + tool] = std::max(peak[2 * i + tool], usage.maxRssKb);
        }
      }
    }
    ours = theirs = logRatios = 0;
    counted = atMost08 = atMost10 = failed = peakAtMost = 0;
    slower.clear();
    larger.clear();
    for (size_t i = 0; i < pages.size(); ++i) {
      if (left[i]) {
        ++failed;
        continue;
      }
      const double k = klbench::Median(cpu[2 * i]), m = klbench::Median(cpu[2 * i + 1]);
      ours += k;
      theirs += m;
      const double ratio = k / m;
      logRatios += std::log(ratio);
      ++counted;
      atMost08 += ratio <= 0.8;
      atMost10 += ratio <= 1.0;
      const std::string name = pages[i].path + " page " + std::to_string(pages[i].page);
      if (ratio > 1.0) slower.emplace_back(ratio, name);
      const double peakRatio = static_cast<double>(peak[2 * i]) / static_cast<double>(std::max(peak[2 * i + 1], 1L));
      if (peakRatio <= 1.0) ++peakAtMost;
      else larger.emplace_back(peakRatio, name);
    }
    state.SetIterationTime(ours);
  }
  RemoveOutputs(out);
  std::sort(slower.rbegin(), slower.rend());
  std::sort(larger.rbegin(), larger.rend());
  for (const auto& [ratio, page] : slower) std::printf("above mutool: %.2fx  %s\n", ratio, page.c_str());
  for (const auto& [ratio, page] : larger) std::printf("peak memory above mutool: %.2fx  %s\n", ratio, page.c_str());
  const double n = static_cast<double>(std::max<size_t>(counted, 1));
  state.counters["pages"] = static_cast<double>(counted);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["kelvo_ms"] = ours * 1000 / n;
  state.counters["mutool_ms"] = theirs * 1000 / n;
  state.counters["x_mutool"] = ours / theirs;
  state.counters["x_mutool_geomean"] = std::exp(logRatios / n);
  state.counters["share_le_0.8"] = static_cast<double>(atMost08) / n;
  state.counters["share_le_1.0"] = static_cast<double>(atMost10) / n;
  state.counters["share_peak_le_mutool"] = static_cast<double>(peakAtMost) / n;
}

BENCHMARK(BM_RenderPages)->DenseRange(0, kFileCount - 1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePageOneCore)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The typeset paper and the book: pages that share their fonts and resources.
BENCHMARK(BM_RenderPagesOneProcess)->Arg(0)->Arg(2)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
