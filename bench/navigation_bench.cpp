// Loading a large outline and every named destination beside the peer tools, each tool in a child
// process whose wall time and peak memory are taken in the same run. The file (made once into
// $TMPDIR/kelvo-bench) has 100 pages, 100,000 named destinations in a two-level name tree and
// 100,000 outline items (1,000 top-level items of 99 children each) whose Dest names one of them,
// as typeset documents link their bookmarks. Our side is kelvo-nav, which prints the outline as
// `mutool show FILE outline` does (with every item's page), timed beside it, and every named
// destination with its page as `pdfinfo -dests` does, timed beside that; and both in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using klbench::BenchDir;
using klbench::Exists;
using klbench::RunChild;
using klbench::WritePdf;

constexpr int kPages = 100;
constexpr int kNames = 100000;
constexpr int kLeafNames = 100;
constexpr int kTopItems = 1000;
constexpr int kChildren = 99;

std::string DestName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "d%06d", i);
  return name;
}

const std::string& NavigationFile() {
  static const std::string path = [] {
    const std::string out = BenchDir() + "/navigation-100k.pdf";
    if (Exists(out)) return out;
    // 1 catalog, 2 pages, 3 .. 102 pages, 103 Names root, 104 .. leaves, then the outline root
    // and its items.
    const int leaves = kNames / kLeafNames;
    const int namesRoot = 3 + kPages;
    const int outlineRoot = namesRoot + 1 + leaves;
    const int firstItem = outlineRoot + 1;
    const int items = kTopItems * (1 + kChildren);
    std::vector<std::string> b;
    b.push_back("<< /Type /Catalog /Pages 2 0 R /Names << /Dests " + std::to_string(namesRoot) +
                " 0 R >> /Outlines " + std::to_string(outlineRoot) + " 0 R >>");
    std::string kids;
    for (int p = 0; p < kPages; ++p) kids += std::to_string(3 + p) + " 0 R ";
    b.push_back("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    for (int p = 0; p < kPages; ++p) b.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    std::string leafRefs;
    for (int l = 0; l < leaves; ++l) leafRefs += std::to_string(namesRoot + 1 + l) + " 0 R ";
    b.push_back("<< /Kids [" + leafRefs + "] >>");
    for (int l = 0; l < leaves; ++l) {
      const int first = l * kLeafNames, last = first + kLeafNames - 1;
      std::string pairs;
      for (int i = first; i <= last; ++i)
        pairs += "(" + DestName(i) + ") [" + std::to_string(3 + i % kPages) + " 0 R /XYZ 0 " +
                 std::to_string(100 + i % 600) + " 0] ";
      b.push_back("<< /Limits [(" + DestName(first) + ") (" + DestName(last) + ")] /Names [" + pairs + "] >>");
    }
    // Item k is object firstItem + k: top-level items at k = t * 100, their children after them.
    b.push_back("<< /Type /Outlines /First " + std::to_string(firstItem) + " 0 R /Last " +
                std::to_string(firstItem + (kTopItems - 1) * (1 + kChildren)) + " 0 R /Count " +
                std::to_string(kTopItems) + " >>");
    for (int k = 0; k < items; ++k) {
      const int top = k / (1 + kChildren), child = k % (1 + kChildren);
      const int num = firstItem + k;
      std::string item = "<< /Title (Item " + std::to_string(top) + "." + std::to_string(child) + ") /Dest (" +
                         DestName((k * 7919) % kNames) + ")";
      if (child == 0) {
        item += " /Parent " + std::to_string(outlineRoot) + " 0 R /First " + std::to_string(num + 1) + " 0 R /Last " +
                std::to_string(num + kChildren) + " 0 R /Count -" + std::to_string(kChildren);
        if (top + 1 < kTopItems) item += " /Next " + std::to_string(num + 1 + kChildren) + " 0 R";
      } else {
        item += " /Parent " + std::to_string(num - child) + " 0 R";
        if (child < kChildren) item += " /Next " + std::to_string(num + 1) + " 0 R";
      }
      b.push_back(item + " >>");
    }
    WritePdf(out, b, nullptr);
    return out;
  }();
  return path;
}

enum Tool { kKelvoOutline, kMutool, kKelvoDests, kPdfinfo, kKelvoBoth };

void BM_OutlineAndNamedDests(benchmark::State& state) {
  const std::string& file = NavigationFile();
  if (!Exists(file)) {
    state.SkipWithError("the file could not be made");
    return;
  }
  std::vector<std::string> argv;
  switch (static_cast<Tool>(state.range(0))) {
    case kKelvoOutline: argv = {klbench::Built(KELVO_NAV), "--outline", file}; break;
    case kMutool: argv = {"mutool", "show", file, "outline"}; break;
    case kKelvoDests: argv = {klbench::Built(KELVO_NAV), "--dests", file}; break;
    case kPdfinfo: argv = {"pdfinfo", "-dests", file}; break;
    case kKelvoBoth: argv = {klbench::Built(KELVO_NAV), file}; break;
  }
  long peak = 0;
  for (auto _ : state) {
    double seconds = 0;
    long rss = 0;
    if (!RunChild(argv, &seconds, &rss)) {
      state.SkipWithError("the tool failed");
      return;
    }
    state.SetIterationTime(seconds);
    if (rss > peak) peak = rss;
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

// Argument: 0 kelvo-nav --outline, 1 mutool (outline), 2 kelvo-nav --dests, 3 pdfinfo (named
// destinations), 4 kelvo-nav (both).
BENCHMARK(BM_OutlineAndNamedDests)->DenseRange(0, 4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
