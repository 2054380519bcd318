// Opening two generated files beside the peer tools, each tool in a child process whose wall time
// and peak memory (ru_maxrss) are taken in the same run:
//   - 100,000 pages whose dictionaries lie in object streams (qpdf --object-streams=generate);
//   - 150 MB of pages with binary stream bodies whose startxref is wrong, so it is repaired.
// Our side is kelvo-open, which prints the page count and every page's size as
// `pdfinfo -f 1 -l N` does; mutool prints every page's boxes, qpdf counts the pages.
// The files are made once into $TMPDIR/kelvo-bench (qpdf must be installed).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using klbench::BenchDir;
using klbench::RunChild;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Objects 1 .. n written with a classic table; `bodies[i]` is object i + 1.
void WritePdf(const std::string& path, const std::vector<std::string>& bodies, const char* startxref) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::fwrite(head.data(), 1, head.size(), f);
  long long at = static_cast<long long>(head.size());
  std::vector<long long> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(at);
    const std::string obj = std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    std::fwrite(obj.data(), 1, obj.size(), f);
    at += static_cast<long long>(obj.size());
  }
  std::string xref = "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char row[32];
  for (long long off : offsets) {
    std::snprintf(row, sizeof row, "%010lld 00000 n \n", off);
    xref += row;
  }
  xref += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          (startxref ? std::string(startxref) : std::to_string(at)) + "\n%%EOF\n";
  std::fwrite(xref.data(), 1, xref.size(), f);
  std::fclose(f);
}

// Pages under 100 nodes of 1,000, sharing one content stream and one font.
const std::string& ObjectStreamsFile() {
  static const std::string path = [] {
    const std::string dir = BenchDir();
    const std::string out = dir + "/pages-100000-objstm.pdf";
    if (Exists(out)) return out;
    constexpr int kNodes = 100, kPerNode = 1000;
    std::vector<std::string> b;
    const int firstNode = 5, firstPage = firstNode + kNodes;  // 3: the content, 4: the font
    std::string kids;
    for (int n = 0; n < kNodes; ++n) kids += std::to_string(firstNode + n) + " 0 R ";
    b.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    b.push_back("<< /Type /Pages /Count " + std::to_string(kNodes * kPerNode) + " /Kids [" + kids + "] >>");
    const std::string text = "BT /F1 12 Tf 72 712 Td (page) Tj ET";
    b.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    b.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int n = 0; n < kNodes; ++n) {
      std::string nodeKids;
      for (int p = 0; p < kPerNode; ++p) nodeKids += std::to_string(firstPage + n * kPerNode + p) + " 0 R ";
      b.push_back("<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(kPerNode) + " /Kids [" + nodeKids + "] >>");
    }
    for (int n = 0; n < kNodes; ++n) {
      for (int p = 0; p < kPerNode; ++p) {
        b.push_back("<< /Type /Page /Parent " + std::to_string(firstNode + n) +
                    " 0 R /MediaBox [0 0 612 792] /Contents 3 0 R /Resources << /Font << /F1 4 0 R >> >> >>");
      }
    }
    const std::string plain = dir + "/pages-100000-plain.pdf";
    WritePdf(plain, b, nullptr);
    const std::string cmd = "qpdf --object-streams=generate '" + plain + "' '" + out + "'";
    if (std::system(cmd.c_str()) != 0) std::remove(out.c_str());
    std::remove(plain.c_str());
    return out;
  }();
  return path;
}

// 1,000 pages, each with a 150 KB image of random bytes; the startxref points nowhere.
const std::string& RepairFile() {
  static const std::string path = [] {
    const std::string out = BenchDir() + "/repair-150mb.pdf";
    if (Exists(out)) return out;
    constexpr int kPages = 1000, kImage = 150000;
    std::mt19937 rng(11);
    std::vector<std::string> b;
    std::string kids;
    for (int p = 0; p < kPages; ++p) kids += std::to_string(3 + 2 * p) + " 0 R ";
    b.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    b.push_back("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids + "] >>");
    for (int p = 0; p < kPages; ++p) {
      b.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im " +
                  std::to_string(4 + 2 * p) + " 0 R >> >> >>");
      std::string data(kImage, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      b.push_back("<< /Type /XObject /Subtype /Image /Width 500 /Height 100 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Length " + std::to_string(kImage) + " >>\nstream\n" + data + "\nendstream");
    }
    WritePdf(out, b, "123456");
    return out;
  }();
  return path;
}

enum Tool { kKelvo, kPdfinfo, kMutool, kQpdf };

std::vector<std::string> Command(Tool tool, const std::string& file) {
  switch (tool) {
    case kKelvo: return {KELVO_OPEN, file};
    case kPdfinfo: return {"pdfinfo", "-f", "1", "-l", "1000000", file};
    case kMutool: return {"mutool", "pages", file};
    case kQpdf: return {"qpdf", "--show-npages", file};
  }
  return {};
}

void TimeOpen(benchmark::State& state, const std::string& file, Tool tool) {
  if (file.empty() || !Exists(file)) {
    state.SkipWithError("the file could not be made");
    return;
  }
  long peak = 0;
  for (auto _ : state) {
    double seconds = 0;
    long rss = 0;
    // qpdf warns and exits with 3 on a repaired file; its time still counts.
    const bool ok = RunChild(Command(tool, file), &seconds, &rss);
    if (!ok && tool != kQpdf) {
      state.SkipWithError("the tool failed");
      return;
    }
    state.SetIterationTime(seconds);
    if (rss > peak) peak = rss;
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
}

void BM_OpenObjectStreams(benchmark::State& state) {
  TimeOpen(state, ObjectStreamsFile(), static_cast<Tool>(state.range(0)));
}
void BM_OpenRepairing(benchmark::State& state) {
  TimeOpen(state, RepairFile(), static_cast<Tool>(state.range(0)));
}

// Argument: 0 kelvo-open, 1 pdfinfo, 2 mutool, 3 qpdf.
BENCHMARK(BM_OpenObjectStreams)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRepairing)->DenseRange(0, 3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
