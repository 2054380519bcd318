// Cross-reference reading and the repair scan over large synthetic files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"

namespace {

// objects small objects with a binary stream after every tenth, then a classic table.
std::string LargeFile(int objects, int64_t* xrefPos) {
  std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::string offsets;
  char row[32];
  uint32_t seed = 12345;
  for (int n = 1; n <= objects; ++n) {
    std::snprintf(row, sizeof row, "%010zu 00000 n\r\n", s.size());
    offsets += row;
    if (n % 10 == 0) {
      std::string data(4000, '\0');
      for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
      s += std::to_string(n) + " 0 obj\n<</Length 4000/Filter/FlateDecode>>\nstream\n" + data +
           "\nendstream\nendobj\n";
    } else {
      s += std::to_string(n) + " 0 obj\n<</Type/Annot/Rect[10 20 30 40]/P 3 0 R/Contents(t)>>\nendobj\n";
    }
  }
  *xrefPos = static_cast<int64_t>(s.size());
  s += "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f\r\n" + offsets;
  s += "trailer\n<</Size " + std::to_string(objects + 1) + "/Root 1 0 R>>\nstartxref\n" +
       std::to_string(*xrefPos) + "\n%%EOF\n";
  return s;
}

void BM_ClassicTable(benchmark::State& state) {
  int64_t xref = 0;
  std::string file = LargeFile(100000, &xref);
  for (auto _ : state) {
    CKLStreamMemFix source(file.data(), static_cast<int32_t>(file.size()));
    CPDFParser store;
    store.source = &source;
    benchmark::DoNotOptimize(store.LoadXRefSection(store.FindStartXRef()));
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ClassicTable)->Unit(benchmark::kMillisecond);

void BM_RepairScan(benchmark::State& state) {
  int64_t xref = 0;
  std::string file = LargeFile(20000, &xref);
  for (auto _ : state) {
    CKLStreamMemFix source(file.data(), static_cast<int32_t>(file.size()));
    CPDFParser store;
    store.source = &source;
    benchmark::DoNotOptimize(store.RebuildXRef(1));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_RepairScan)->Unit(benchmark::kMillisecond);

}  // namespace
