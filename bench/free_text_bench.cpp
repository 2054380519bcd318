// A FreeText annotation without an appearance whose Contents is long: the engine lays the text
// out as it loads the page, at the size that fits the box (down to a quarter of DA's), and draws
// it; an edit lays it out again. Both through kelvo-host as a host runs them, a process a job,
// beside mutool rendering the same page, all on one processor ($KELVO_BENCH_CPU, else the first
// allowed).
//
// BM_FreeTextRender/i: `kelvo-host render FILE OUT.bmp` (page 1 at 72 dpi) beside
// `mutool draw -r 72 -c rgb -o OUT.pnm FILE 1` (raw pixels at the same resolution).
// BM_FreeTextEdit/i: `kelvo-host view COPY click X Y annot StrokeColor 0xFFFF0000 save` on a fresh
// copy of the file (the viewer's first view, the annotation clicked, its text colour changed, which
// builds its appearance again, and the document saved), beside the same mutool render.
// i = 0: 1 MB of words in a 1000 x 1000 box (the case freetext-contents-1mb.pdf.gz of
// $KELVO_CASES, else ../shared/cases beside the checkout), 1: 200 KB in a 160 x 160 box, made once
// into $TMPDIR/kelvo-bench.
//
// Counters: the children's processor milliseconds (`kelvo_ms`, `mutool_ms`, the medians of the
// iterations, each running ours and mutool's in turn), `x_mutool` their ratio, and peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifdef KELVO_HOST
namespace {

std::string CasesDir() {
  const char* env = std::getenv("KELVO_CASES");
  return env && *env ? env : std::string(KELVO_SOURCE_DIR) + "/../shared/cases";
}

// The case as reported: 1 MB of Contents in a box as large as its page.
const std::string& MegabyteFile() {
  static const std::string path = [] {
    const std::string out = klbench::BenchDir() + "/freetext-contents-1mb.pdf";
    if (klbench::Exists(out)) return out;
    const std::string gz = CasesDir() + "/freetext-contents-1mb.pdf.gz";
    const std::string command = "gzip -dc '" + gz + "' > '" + out + "'";
    if (!klbench::Exists(gz) || std::system(command.c_str()) != 0) std::remove(out.c_str());
    return out;
  }();
  return path;
}

// 200 KB of the same words in a 160 x 160 box on a 200 x 200 page.
const std::string& SmallBoxFile() {
  static const std::string path = [] {
    const std::string out = klbench::BenchDir() + "/freetext-contents-200kb.pdf";
    if (klbench::Exists(out)) return out;
    std::string words;
    while (words.size() < 200000) words += "word ";
    const std::string annot = "<< /Type /Annot /Subtype /FreeText /Rect [20 20 180 180] " +
                              std::string("/DA (/Helv 12 Tf 0 g) /Contents (") + words + ") >>";
    klbench::WritePdf(
        out,
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DR << /Font << /Helv 5 0 R >> >> "
         ">> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>", annot,
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        nullptr);
    return out;
  }();
  return path;
}

struct Case {
  const std::string& file;
  const char* clickX;  // a point of the annotation in the viewer's 1024 x 768 window
  const char* clickY;
};

Case CaseOf(int64_t i) {
  return i == 0 ? Case{MegabyteFile(), "512", "384"} : Case{SmallBoxFile(), "510", "135"};
}

using Command = std::vector<std::string>;

Command MutoolRender(const std::string& file) {
  return {"mutool", "draw", "-q",
          "-r",     "72",   "-c",
          "rgb",    "-o",   klbench::BenchDir() + "/freetext-mutool.pnm",
          file,     "1"};
}

void BM_FreeTextRender(benchmark::State& state) {
  const Case c = CaseOf(state.range(0));
  if (!klbench::Exists(c.file)) {
    state.SkipWithError("the case file is missing");
    return;
  }
  const Command ours = {klbench::Built(KELVO_HOST), "render", c.file,
                        klbench::BenchDir() + "/freetext-kelvo.bmp"};
  klbench::CompareWithMutool(state, ours, MutoolRender(c.file), [] { return true; });
}

void BM_FreeTextEdit(benchmark::State& state) {
  const Case c = CaseOf(state.range(0));
  if (!klbench::Exists(c.file)) {
    state.SkipWithError("the case file is missing");
    return;
  }
  const std::string copy = klbench::BenchDir() + "/freetext-edited.pdf";
  const Command ours = {klbench::Built(KELVO_HOST),
                        "view",
                        copy,
                        "click",
                        c.clickX,
                        c.clickY,
                        "annot",
                        "StrokeColor",
                        "0xFFFF0000",
                        "save"};
  klbench::CompareWithMutool(state, ours, MutoolRender(c.file), [&] {
    std::error_code error;
    std::filesystem::copy_file(c.file, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    return !error;
  });
}

BENCHMARK(BM_FreeTextRender)
    ->DenseRange(0, 1)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeTextEdit)
    ->DenseRange(0, 1)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
#endif
