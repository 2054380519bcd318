// Content streams: a generated 50 MB content stream tokenised into an operation list, and
// tokenised and interpreted against the target that draws nothing. Throughput in content bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "content/content_run.h"
#include "content/op_list.h"
#include "filters/pdf_stream.h"
#include "render/render_target.h"

namespace {

// Paths with curves, rectangles, clips, colours, state changes and text operators in the mix of
// a drawing-heavy page, repeated to about 50 MB.
const std::string& GeneratedContent() {
  static const std::string content = [] {
    std::string s;
    s.reserve(52 << 20);
    char block[1024];
    for (int i = 0; s.size() < (50u << 20); ++i) {
      const double x = (i % 500) * 1.25, y = (i % 700) * 0.75;
      std::snprintf(block, sizeof block,
                    "q 1 0 0 1 %.2f %.2f cm 0.5 0.25 0.125 rg 0.2 G 1.5 w [3 1] 0 d\n"
                    "%.3f %.3f m %.3f %.3f l %.3f %.3f %.3f %.3f %.3f %.3f c h f\n"
                    "%.2f %.2f 40 20 re W n 0 0 1 0 k %.2f %.2f 12.5 8 re B\n"
                    "BT /F1 9.5 Tf 1 0 0 1 %.2f %.2f Tm 12 TL (Sample text %d) Tj T* [(A) -120 (B)] TJ ET Q\n",
                    x, y, x, y, x + 10.5, y, x + 12, y + 3, x + 14, y + 7, x + 10, y + 10, x, y, x + 1, y + 1,
                    x + 2, y + 20, i);
      s += block;
    }
    return s;
  }();
  return content;
}

// Parses the content as one stream read from memory.
void Parse(const std::string& content, CPDFOpList* ops) {
  CPDFStream stage(reinterpret_cast<uint8_t*>(const_cast<char*>(content.data())), static_cast<int64_t>(content.size()),
                   true);
  CPDFStream* stages[1] = {&stage};
  CPDFOpList::Parse(stages, 1, ops, nullptr);
}

void BM_ContentTokenize(benchmark::State& state) {
  const std::string& content = GeneratedContent();
  for (auto _ : state) {
    CPDFOpList ops;
    Parse(content, &ops);
    benchmark::DoNotOptimize(ops.firstOps);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_ContentTokenize)->Unit(benchmark::kMillisecond);

void BM_ContentTokenizeAndRun(benchmark::State& state) {
  const std::string& content = GeneratedContent();
  for (auto _ : state) {
    CPDFOpList ops;
    Parse(content, &ops);
    CPDFGRenderEmpty target;
    CPDFContentRun run;
    run.ops = &ops;
    run.target = &target;
    benchmark::DoNotOptimize(CPDFOpList::Run(&run));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_ContentTokenizeAndRun)->Unit(benchmark::kMillisecond);

}  // namespace
