// Pattern and shading pages at 300 dpi, one page per process on one core: `kelvo-host render` (a
// 32-bit BMP) beside pdftoppm (PPM) and `mutool draw -c rgb` (raw RGB in a PNM), each into a file
// that does not exist yet. The pages: page 1 of the corpus files holding tiling patterns, two
// pages of patch shadings, and three pages made here whose tiling patterns are skewed or turned,
// with cells that overlap their neighbours or leave gaps between them, filled, stroked and clipped.
//
// BM_PatternPages: every page rendered by the three tools one after the other, five times over
// ($KELVO_BENCH_RUNS), each page counting with the median processor time (user + system) of its
// runs; $KELVO_BENCH_PAGES keeps the pages whose path contains it. It pins itself, and so its
// children, to one processor ($KELVO_BENCH_CPU, else the first it may run on). Printed per page:
// ms of each tool and our time over pdftoppm's and over mutool's. Counters: our total over
// pdftoppm's (`x_pdftoppm`), the geometric mean of the per-page ratios (`x_pdftoppm_geomean`,
// the same over mutool in `x_mutool_geomean`) and the share of pages at or under pdftoppm's time
// (`share_le_pdftoppm`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

constexpr char kScale[] = "4.1666667";  // 300 dpi in pixels per point
constexpr char kDpi[] = "300";

struct PatternPage {
  std::string path;  // below the corpus, or absolute for a page made here
  int page;
};

// Page 1 of the corpus files whose objects hold a tiling pattern (PatternType 1), but for
// tiling-pattern-large-steps.pdf, whose page is too long for kelvo-host at 300 dpi, and
// poppler-937-0-fuzzed.pdf, which mutool cannot draw; then two pages of tensor-product patch
// shadings.
const char* const kCorpusPages[] = {
    "pdfjs/ContentStreamNoCycleType3insideType3.pdf", "pdfjs/bug1771477.pdf",
    "pdfjs/colorkeymask.pdf", "pdfjs/comments.pdf", "pdfjs/highlights.pdf",
    "pdfjs/issue11473.pdf", "pdfjs/issue13561_reduced.pdf", "pdfjs/issue15716.pdf",
    "pdfjs/issue16038.pdf", "pdfjs/issue18894.pdf", "pdfjs/issue8565.pdf",
    "pdfjs/quadpoints.pdf", "pdfjs/scorecard_reduced.pdf", "pdfjs/tracemonkey_freetext.pdf",
    "pdfjs/tracemonkey_with_annotations.pdf", "pdfjs/personwithdog.pdf", "pdfjs/bug1703683_page2_reduced.pdf",
};

// Cells of the made pages: two diagonals, an arc and a square; eleven strokes under a clip
// and a curve.
const char kSparseCell[] =
    "0 0.4 0.8 RG 1.2 w 2 2 m 18 18 l S 2 18 m 18 2 l S 0.8 0.1 0.1 rg 10 10 m 16 10 l 16 16 l 10 16 l h f "
    "0 0.6 0 RG 0.6 w 4 10 m 4 13.3 6.7 16 10 16 c S";
const char kClippedCell[] =
    "q 2 2 m 18 4 l 16 18 l 3 15 l h W n 0 0.3 0.7 RG 0.5 w 0 0 m 20 20 l S 2 0 m 18 20 l S 4 0 m 16 20 l S "
    "6 0 m 14 20 l S 8 0 m 12 20 l S 10 0 m 10 20 l S 12 0 m 8 20 l S 14 0 m 6 20 l S 16 0 m 4 20 l S "
    "18 0 m 2 20 l S 20 0 m 0 20 l S Q 0.8 0.1 0.1 RG 1 w 4 10 m 4 13.3 6.7 16 10 16 c 13.3 16 16 13.3 16 10 c S";

// A letter page filled with one tiling pattern of the given Matrix, BBox, steps and cell.
std::string MadePatternPage(const std::string& name, const std::string& matrix, const std::string& bbox,
                            const std::string& xStep, const std::string& yStep, const std::string& cell) {
  const std::string path = klbench::BenchDir() + "/" + name;
  if (klbench::Exists(path)) return path;
  const std::string page = "/Pattern cs /P scn 0 0 612 792 re f";
  klbench::WritePdf(
      path,
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Pattern << /P 5 0 R >> >> "
       "/Contents 4 0 R >>",
       "<< /Length " + std::to_string(page.size()) + " >>\nstream\n" + page + "\nendstream",
       "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [" + bbox + "] /XStep " + xStep +
           " /YStep " + yStep + " /Matrix [" + matrix + "] /Resources << >> /Length " +
           std::to_string(cell.size()) + " >>\nstream\n" + cell + "\nendstream"},
      nullptr);
  return path;
}

std::vector<PatternPage> Pages() {
  std::vector<PatternPage> pages;
  for (const char* path : kCorpusPages) pages.push_back({path, 1});
  pages.push_back(
      {MadePatternPage("pattern-skewed-overlapping.pdf", "1 0.3 0.45 1 3 7", "0 0 20 20", "14", "14", kSparseCell), 1});
  pages.push_back(
      {MadePatternPage("pattern-turned-gapped.pdf", "0.866 0.5 -0.5 0.866 10 0", "0 0 20 20", "26", "24", kSparseCell),
       1});
  pages.push_back(
      {MadePatternPage("pattern-skewed-clipped.pdf", "1 0.3 0.45 1 3 7", "0 0 20 20", "16", "16", kClippedCell), 1});
  if (const char* only = std::getenv("KELVO_BENCH_PAGES"); only && *only) {
    std::erase_if(pages, [only](const PatternPage& p) { return p.path.find(only) == std::string::npos; });
  }
  return pages;
}

enum Tool { kKelvo, kPdftoppm, kMutool, kTools };

std::vector<std::string> Command(Tool tool, const std::string& file, int page, const std::string& out) {
  const std::string n = std::to_string(page);
  switch (tool) {
    case kKelvo: return {klbench::Built(KELVO_HOST), "render", file, out + ".bmp", "--page", n, "--scale", kScale};
    case kPdftoppm: return {"pdftoppm", "-r", kDpi, "-f", n, "-l", n, "-singlefile", file, out};
    case kMutool: return {"mutool", "draw", "-q", "-r", kDpi, "-c", "rgb", "-o", out + ".pnm", file, n};
    case kTools: break;
  }
  return {};
}

void RemoveOutputs(const std::string& out) {
  for (const char* ext : {".bmp", ".ppm", ".pnm"}) std::remove((out + ext).c_str());
}

int Runs() {
  const char* runs = std::getenv("KELVO_BENCH_RUNS");
  return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 5;
}

void BM_PatternPages(benchmark::State& state) {
  const klbench::OneCorePin pin;
  if (const char* problem = klbench::HostOnOneCoreProblem(pin)) {
    state.SkipWithError(problem);
    return;
  }
  const std::vector<PatternPage> pages = Pages();
  const std::string out = klbench::BenchDir() + "/pattern-page";
  double ours = 0, theirs = 0, logPdftoppm = 0, logMutool = 0;
  size_t atMost = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> cpu(pages.size() * kTools);
    for (int run = 0; run < Runs(); ++run) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const std::string file =
            pages[i].path.front() == '/' ? pages[i].path : klbench::CorpusDir() + "/" + pages[i].path;
        for (int tool = 0; tool < kTools; ++tool) {
          // A new file each time: no tool pays for cutting back the last one's.
          RemoveOutputs(out);
          klbench::ChildUsage usage;
          if (!klbench::RunChild(Command(static_cast<Tool>(tool), file, pages[i].page, out), &usage)) {
            state.SkipWithError((pages[i].path + ": tool " + std::to_string(tool) + " failed").c_str());
            return;
          }
          cpu[kTools * i + tool].push_back(usage.cpuSeconds);
        }
      }
    }
    ours = theirs = logPdftoppm = logMutool = 0;
    atMost = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      const double k = klbench::Median(cpu[kTools * i + kKelvo]), p = klbench::Median(cpu[kTools * i + kPdftoppm]),
                   m = klbench::Median(cpu[kTools * i + kMutool]);
      ours += k;
      theirs += p;
      logPdftoppm += std::log(k / p);
      logMutool += std::log(k / m);
      atMost += k <= p;
      std::printf("%-48s page %d  kelvo %7.1f ms  pdftoppm %7.1f ms  mutool %7.1f ms  %.2fx pdftoppm  %.2fx mutool\n",
                  pages[i].path.c_str(), pages[i].page, k * 1000, p * 1000, m * 1000, k / p, k / m);
    }
    state.SetIterationTime(ours);
  }
  RemoveOutputs(out);
  const double n = static_cast<double>(std::max<size_t>(pages.size(), 1));
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["kelvo_ms"] = ours * 1000 / n;
  state.counters["pdftoppm_ms"] = theirs * 1000 / n;
  state.counters["x_pdftoppm"] = ours / theirs;
  state.counters["x_pdftoppm_geomean"] = std::exp(logPdftoppm / n);
  state.counters["x_mutool_geomean"] = std::exp(logMutool / n);
  state.counters["share_le_pdftoppm"] = static_cast<double>(atMost) / n;
}

BENCHMARK(BM_PatternPages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
