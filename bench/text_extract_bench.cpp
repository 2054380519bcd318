// The text of every page of the files below, extracted in this process through the engine
// (CPDFDoc::CollectPageText into the text target, the records turned into UTF-8 text) beside
// `pdftotext` and `mutool draw -F txt` over the whole file, each a child process, in the same
// iteration so that the machine's load falls on all three alike. Files 0 to 2 need the corpus.
//
// Our time is this process's processor time (user + system) for opening the file, reading the
// catalog and collecting every page; the peers' is their child's, which also holds their process
// start. `pdftotext_first_ms` is pdftotext on page 1 alone: its start and open, which its
// per-page figure spreads over the pages.
//
// Counters: ms per page for each tool, our time over pdftotext's and mutool's (below 1: we are
// faster; the goal is at most 0.5 of pdftotext's), and the UTF-8 bytes each of us and pdftotext
// wrote, to see that the work is alike.
//
// BM_ExtractTextProcess runs kelvo-text over every page of the same files as a child process, as
// a user would, beside pdftotext over the whole file: both processes start, open the file and
// print every page, so `x_pdftotext` compares like with like. Its counters: processor ms per page
// of each and our time over pdftotext's.
//
// Files (argument: their index below):
//   0 pdfjs/tracemonkey_with_annotations.pdf  14 pages  a typeset paper
//   1 pdfjs/pdkids.pdf                        55 pages  a book
//   2 the paper 25 times over, made once by qpdf into the bench folder: 350 pages that name the
//     same embedded Type 1 fonts, the case of a long typeset book
//   3 20 pages of 60 forms each, made once into the bench folder, every form carrying the same
//     long resource list (80 ExtGStates, a quarter with soft masks, and 60 shading patterns over
//     sampled functions) and showing one line of text, as some layout programs write pages: the
//     case of resources that text extraction never uses

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "fonts/res_env.h"
#include "render/text_target.h"
#include "tests/render/text_records.h"

namespace {

const char* const kFiles[] = {"pdfjs/tracemonkey_with_annotations.pdf", "pdfjs/pdkids.pdf"};
constexpr int kBookCopies = 25;

// File 3: pages of forms that each list every ExtGState and pattern of the document.
std::string FormsWithLongResourcesFile() {
  const std::string out = klbench::BenchDir() + "/forms-long-resources.pdf";
  if (klbench::Exists(out)) return out;
  constexpr int kPages = 20, kForms = 60, kStates = 80;
  std::vector<std::string> b = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont "
                                "/Helvetica /Encoding /WinAnsiEncoding >>"};
  const auto add = [&b](const std::string& body) {
    b.push_back(body);
    return std::to_string(b.size()) + " 0 R";
  };
  const auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string resources = klbench::LongResourceList(add, "3 0 R");
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    std::string xobjects, content;
    for (int f = 0; f < kForms; ++f) {
      const std::string text = "q /GS" + std::to_string(f % kStates) + " gs BT /F1 9 Tf 40 " +
                               std::to_string(780 - f * 12) + " Td (line " + std::to_string(f) + " of page " +
                               std::to_string(p + 1) + ") Tj ET Q";
      xobjects += " /X" + std::to_string(f) + " " +
                  add(stream("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << " + resources + " >>", text));
      content += "/X" + std::to_string(f) + " Do\n";
    }
    const std::string contents = add(stream("", content));
    kids += add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents " + contents +
                " /Resources << /XObject <<" + xobjects + " >> " + resources + " >> >>") + " ";
  }
  b[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  klbench::WritePdf(out, b, nullptr);
  return out;
}

// The path of file `index`; the book is made on first use (empty when qpdf cannot make it).
std::string FileOf(int64_t index) {
  if (index < 2) return klbench::CorpusDir() + "/" + kFiles[index];
  if (index == 3) return FormsWithLongResourcesFile();
  const std::string book = klbench::BenchDir() + "/paper-book.pdf";
  if (access(book.c_str(), R_OK) == 0) return book;
  std::vector<std::string> argv = {"qpdf", "--empty", "--pages"};
  for (int i = 0; i < kBookCopies; ++i) argv.push_back(klbench::CorpusDir() + "/" + kFiles[0]);
  argv.insert(argv.end(), {"--", book});
  klbench::ChildUsage usage;
  return klbench::RunChild(argv, &usage) ? book : std::string();
}

double CpuSeconds() {
  struct rusage used = {};
  getrusage(RUSAGE_SELF, &used);
  const auto time = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return time(used.ru_utime) + time(used.ru_stime);
}


// Every page's text, as UTF-8, a page after the other; 0 pages when the file does not open.
int ExtractAll(const std::string& path, size_t* bytes) {
  CKLStreamFile file;
  if (file.Open(path.c_str()) != CKLFile::kOpened) return 0;
  CPDFDoc doc;
  if (doc.Open(&file, nullptr, CPDFDoc::kOpenLinearized) != CPDFDoc::KLERR_OK ||
      doc.LoadCatalog(klbench::Environment()) != CPDFDoc::KLERR_OK)
    return 0;
  CPDFGRenderText target;
  std::string text;
  const int32_t count = doc.GetPageCount();
  for (int32_t i = 0; i < count; ++i) {
    CPDFPage* page = doc.GetPage(i);
    if (!page) continue;
    int32_t cancel = 0;
    doc.CollectPageText(page, &target, &cancel);
    doc.ReleasePage(page);
    text += kltest::RecordsUtf8(target);
    text += '\f';
  }
  *bytes = text.size();
  return count;
}

size_t PdftotextBytes(const std::string& path) {
  FILE* p = popen(("pdftotext -q '" + path + "' - 2>/dev/null").c_str(), "r");
  if (!p) return 0;
  size_t n = 0;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, p)) > 0;) n += got;
  pclose(p);
  return n;
}

enum Peer { kPdftotext, kPdftotextFirst, kMutool, kPeers };

std::vector<std::string> PeerCommand(Peer peer, const std::string& file) {
  switch (peer) {
    case kPdftotext: return {"pdftotext", "-q", file, "/dev/null"};
    case kPdftotextFirst: return {"pdftotext", "-q", "-f", "1", "-l", "1", file, "/dev/null"};
    case kMutool: return {"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file};
    case kPeers: break;
  }
  return {};
}

void BM_ExtractText(benchmark::State& state) {
  const std::string file = FileOf(state.range(0));
  size_t ourBytes = 0;
  // Once outside the timing: the installed fonts are read on the first lookup, as in a host.
  int pages = ExtractAll(file, &ourBytes);
  if (pages == 0) {
    state.SkipWithError("the file is missing or does not open");
    return;
  }
  double ours = 0;
  double peers[kPeers] = {};
  for (auto _ : state) {
    const double start = CpuSeconds();
    pages = ExtractAll(file, &ourBytes);
    const double spent = CpuSeconds() - start;
    ours += spent;
    state.SetIterationTime(spent);
    for (int peer = 0; peer < kPeers; ++peer) {
      klbench::ChildUsage usage;
      if (!klbench::RunChild(PeerCommand(static_cast<Peer>(peer), file), &usage)) {
        state.SkipWithError(("peer " + std::to_string(peer) + " failed").c_str());
        return;
      }
      peers[peer] += usage.cpuSeconds;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  const double perPage = 1000 / (runs * pages);
  state.counters["pages"] = pages;
  state.counters["kelvo_ms"] = ours * perPage;
  state.counters["pdftotext_ms"] = peers[kPdftotext] * perPage;
  state.counters["mutool_ms"] = peers[kMutool] * perPage;
  state.counters["pdftotext_first_ms"] = peers[kPdftotextFirst] * 1000 / runs;
  state.counters["x_pdftotext"] = ours / peers[kPdftotext];
  state.counters["x_mutool"] = ours / peers[kMutool];
  state.counters["kelvo_bytes"] = static_cast<double>(ourBytes);
  state.counters["pdftotext_bytes"] = static_cast<double>(PdftotextBytes(file));
}

BENCHMARK(BM_ExtractText)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExtractTextProcess(benchmark::State& state) {
  const std::string file = FileOf(state.range(0));
  size_t bytes = 0;
  const int pages = ExtractAll(file, &bytes);
  if (pages == 0) {
    state.SkipWithError("the file is missing or does not open");
    return;
  }
  const std::vector<std::string> ours = {klbench::Built(KELVO_TEXT), file};
  double cpu[2] = {};
  for (auto _ : state) {
    double spent = 0;
    for (int tool = 0; tool < 2; ++tool) {
      klbench::ChildUsage usage;
      if (!klbench::RunChild(tool == 0 ? ours : PeerCommand(kPdftotext, file), &usage)) {
        state.SkipWithError(tool == 0 ? "kelvo-text failed" : "pdftotext failed");
        return;
      }
      cpu[tool] += usage.cpuSeconds;
      if (tool == 0) spent = usage.seconds;
    }
    state.SetIterationTime(spent);
  }
  const double perPage = 1000 / (static_cast<double>(state.iterations()) * pages);
  state.counters["pages"] = pages;
  state.counters["kelvo_text_ms"] = cpu[0] * perPage;
  state.counters["pdftotext_ms"] = cpu[1] * perPage;
  state.counters["x_pdftotext"] = cpu[0] / cpu[1];
}

BENCHMARK(BM_ExtractTextProcess)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
