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
    // The row is made before the object is appended, so s.size() is where that object's header
    // will begin; each row is exactly 20 bytes, the entry size of a classic table.
    std::snprintf(row, sizeof row, "%010zu 00000 n\r\n", s.size());
    offsets += row;
    if (n % 10 == 0) {
      std::string data(4000, '\0');
      // The fixed seed gives the same bytes on each run, so timings compare over identical files.
      for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
      s += std::to_string(n) + " 0 obj\n<</Length 4000/Filter/FlateDecode>>\nstream\n" + data +
           "\nendstream\nendobj\n";
    } else {
      s += std::to_string(n) + " 0 obj\n<</Type/Annot/Rect[10 20 30 40]/P 3 0 R/Contents(t)>>\nendobj\n";
    }
  }
  *xrefPos = static_cast<int64_t>(s.size());
  // Entry 0 heads the free list, so 100000 objects give a section count and a Size of 100001.
  s += "xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f\r\n" + offsets;
  s += "trailer\n<</Size " + std::to_string(objects + 1) + "/Root 1 0 R>>\nstartxref\n" +
       std::to_string(*xrefPos) + "\n%%EOF\n";
  return s;
}

void BM_ClassicTable(benchmark::State& state) {
  int64_t xref = 0;
  std::string file = LargeFile(100000, &xref);
  for (auto _ : state) {
    // A new source and parser per pass keep one pass's table from serving the next; the file,
    // about 49 MB, is built once outside the timed loop and its size fits int32_t.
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

// 200,000 empty sections chained by Prev, the newest naming object 1: the chain is read up to
// the document's section bound.
void BM_LongPrevChain(benchmark::State& state) {
  std::string file = "%PDF-1.7\n1 0 obj 1 endobj\n";
  int64_t prev = -1;
  for (int i = 0; i < 200000; ++i) {
    const int64_t at = static_cast<int64_t>(file.size());
    // The first section lands at offset 26 and has no Prev; the second carries /Prev 26, and so
    // on, which leaves prev at the newest section.
    file += "xref\n0 0\ntrailer<</Size 2" + (prev >= 0 ? "/Prev " + std::to_string(prev) : std::string()) + ">>\n";
    prev = at;
  }
  for (auto _ : state) {
    CKLStreamMemFix source(file.data(), static_cast<int32_t>(file.size()));
    CPDFParser store;
    store.source = &source;
    // The file has no startxref, so the newest section's position is passed in directly.
    store.LoadXRefSection(prev);
    store.LoadPendingSections();
    benchmark::DoNotOptimize(store.entryCount);
  }
}
BENCHMARK(BM_LongPrevChain)->Unit(benchmark::kMillisecond);

// 2,000 fetches of an object whose recorded position leads to no header in a 5 MB file.
void BM_MissingObjectFetches(benchmark::State& state) {
  std::string file = "%PDF-1.7\n1 0 obj 1 endobj\n" + std::string(5 << 20, ' ');
  for (auto _ : state) {
    CKLStreamMemFix source(file.data(), static_cast<int32_t>(file.size()));
    CPDFParser store;
    store.source = &source;
    store.flags = CPDFParser::kFlagTableRead;
    store.ResizeXRef(3);
    // The header and object 1 fill bytes 0 to 25, so position 30 lies among the spaces; the table
    // is resized to 3 first so that index 2 exists.
    store.entries[2] = CPDFXRefEntry{kXRefOffset, 0, 30};
    // One parser serves all 2000 fetches, so whatever the first leaves in it is there for the
    // rest.
    for (int i = 0; i < 2000; ++i) {
      CPDFObj v;
      store.FetchObject(v, CPDFRef{2, 0});
    }
  }
}
BENCHMARK(BM_MissingObjectFetches)->Unit(benchmark::kMillisecond);

}  // namespace
