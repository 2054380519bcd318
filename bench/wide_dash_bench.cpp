// Dashed strokes whose path runs far beyond the page: only the dashes that may reach the page
// are made. Through kelvo-host as a host runs it, a process a job, beside mutool rendering the
// same page, on one processor ($KELVO_BENCH_CPU, else the first allowed).
//
// BM_WideDashRender/i: `kelvo-host render FILE OUT.bmp --scale 2` beside
// `mutool draw -r 144 -c rgb -o OUT.pnm FILE 1` (raw pixels at the same resolution).
// i = 0: a Square annotation of 120 x 80 with /BS << /W 1000000 /S /D /D [3 1] >> (the case
// square-border-wide-dashed.pdf of $KELVO_CASES, else ../shared/cases beside the checkout): its
// border's centre line is a square a million units wide round the page. 1: a line 2,000,000
// units long across a page, 2 wide, dashed [3 3] (made once into $TMPDIR/kelvo-bench).
//
// Counters: the children's processor milliseconds (`kelvo_ms`, `mutool_ms`, the medians of the
// iterations, each running ours and mutool's in turn), `x_mutool` their ratio, and peak memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifdef KELVO_HOST
namespace {

const std::string& SquareBorderFile() {
  static const std::string path = [] {
    const char* env = std::getenv("KELVO_CASES");
    const std::string cases = env && *env ? env : std::string(KELVO_SOURCE_DIR) + "/../shared/cases";
    return cases + "/square-border-wide-dashed.pdf";
  }();
  return path;
}

const std::string& LongLineFile() {
  static const std::string path = [] {
    const std::string out = klbench::BenchDir() + "/dashed-line-2m.pdf";
    if (klbench::Exists(out)) return out;
    const std::string content = "2 w [3 3] 0 d -1000000 100 m 1000000 100 l S";
    klbench::WritePdf(out,
                      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
                      nullptr);
    return out;
  }();
  return path;
}

void BM_WideDashRender(benchmark::State& state) {
  const std::string& file = state.range(0) == 0 ? SquareBorderFile() : LongLineFile();
  if (!klbench::Exists(file)) {
    state.SkipWithError("the case file is missing");
    return;
  }
  const std::vector<std::string> ours = {klbench::Built(KELVO_HOST), "render", file,
                                         klbench::BenchDir() + "/wide-dash-kelvo.bmp", "--scale", "2"};
  const std::vector<std::string> mutool = {
      "mutool", "draw", "-q", "-r", "144", "-c", "rgb", "-o", klbench::BenchDir() + "/wide-dash-mutool.pnm", file, "1"};
  klbench::CompareWithMutool(state, ours, mutool, [] { return true; });
}

BENCHMARK(BM_WideDashRender)->DenseRange(0, 1)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
#endif
