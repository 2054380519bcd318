// Pages of real files rendered at 150 dpi by kelvo-host (IKelvoDoc::RenderPage into a BMP), by
// mutool draw (PNM) and by pdftoppm (PPM), page by page: each tool a process per page that opens
// the file, renders the page and writes it uncompressed, the three tools one after the other on
// each page so that the machine's load falls on all of them alike. Counters: milliseconds per
// page of each tool, and our time over each peer's (below 1: we are faster).
//
// Files of the corpus (argument: their index below):
//   0 pdfjs/tracemonkey_with_annotations.pdf  a typeset paper of 14 pages
//   1 pdfjs/pdkids.pdf                        a 55-page book
//   2 pdfjs/personwithdog.pdf                 a vector drawing
//   3 pdfjs/issue12963.pdf                    8 scanned pages (300 dpi JBIG2 and RGB)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

const char* const kFiles[] = {"pdfjs/tracemonkey_with_annotations.pdf", "pdfjs/pdkids.pdf",
                              "pdfjs/personwithdog.pdf", "pdfjs/issue12963.pdf"};
constexpr char kScale[] = "2.0833333";  // 150 dpi in pixels per point
constexpr char kDpi[] = "150";

enum Tool { kKelvo, kMutool, kPdftoppm, kTools };

// kelvo-host finds the server through a registry of the benchmark's own.
bool Registered() {
  static const bool registered = [] {
    const std::string registry = klbench::BenchDir() + "/registry";
    std::filesystem::create_directories(registry);
    setenv("KELVO_REGISTRY_DIR", registry.c_str(), 1);
    double seconds = 0;
    long rss = 0;
    return klbench::RunChild({KELVO_HOST, "register", "--user"}, &seconds, &rss);
  }();
  return registered;
}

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

std::vector<std::string> Command(Tool tool, const std::string& file, int page, const std::string& out) {
  const std::string n = std::to_string(page);
  switch (tool) {
    case kKelvo: return {KELVO_HOST, "render", file, out + ".bmp", "--page", n, "--scale", kScale};
    case kMutool: return {"mutool", "draw", "-q", "-r", kDpi, "-c", "rgb", "-o", out + ".pnm", file, n};
    case kPdftoppm: return {"pdftoppm", "-r", kDpi, "-f", n, "-l", n, "-singlefile", file, out};
    case kTools: break;
  }
  return {};
}

void BM_RenderPages(benchmark::State& state) {
  const std::string file = klbench::CorpusDir() + "/" + kFiles[state.range(0)];
  const int pages = PageCount(file);
  if (pages == 0) {
    state.SkipWithError("the file is missing or pdfinfo cannot read it");
    return;
  }
  if (!Registered()) {
    state.SkipWithError("kelvo-host could not register the server");
    return;
  }
  const std::string out = klbench::BenchDir() + "/render-page";
  double total[kTools] = {};
  for (auto _ : state) {
    double ours = 0;
    for (int page = 1; page <= pages; ++page) {
      for (int tool = 0; tool < kTools; ++tool) {
        double seconds = 0;
        long rss = 0;
        if (!klbench::RunChild(Command(static_cast<Tool>(tool), file, page, out), &seconds, &rss)) {
          state.SkipWithError(("page " + std::to_string(page) + ": tool " + std::to_string(tool) + " failed").c_str());
          return;
        }
        total[tool] += seconds;
        if (tool == kKelvo) ours += seconds;
      }
    }
    state.SetIterationTime(ours);
  }
  for (const char* ext : {".bmp", ".pnm", ".ppm"}) std::remove((out + ext).c_str());
  const double runs = static_cast<double>(state.iterations()) * pages;
  state.counters["pages"] = pages;
  state.counters["kelvo_ms"] = total[kKelvo] * 1000 / runs;
  state.counters["mutool_ms"] = total[kMutool] * 1000 / runs;
  state.counters["pdftoppm_ms"] = total[kPdftoppm] * 1000 / runs;
  state.counters["x_mutool"] = total[kKelvo] / total[kMutool];
  state.counters["x_pdftoppm"] = total[kKelvo] / total[kPdftoppm];
}

BENCHMARK(BM_RenderPages)->DenseRange(0, 3)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
