// The viewer's search matching (CKLVSearchJob::FindMatches) over the text of every page of a
// document, collected once beforehand as a search step collects it: the patterns below, without
// and with match case and whole words, each over every page. Extraction is left out, so that
// what the matcher costs shows; BM_ExtractText times the extraction.
//
// Files (argument): 0 pdfjs/tracemonkey_with_annotations.pdf (14 pages, a typeset paper),
// 1 pdfjs/pdkids.pdf (55 pages, a book). Counters: records of all pages, hits of all patterns
// (the same before and after a change of speed alone), and nanoseconds per record and pattern.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "com/text_search.h"
#include "core/pdf_doc.h"
#include "core/stream.h"

namespace {

const char* const kFiles[] = {"pdfjs/tracemonkey_with_annotations.pdf", "pdfjs/pdkids.pdf"};

struct Pattern {
  const char16_t* text;
  int32_t matchCase;
  int32_t wholeWord;
};

// A frequent word, a long one, capitals against a page in small letters, words that are absent,
// a line break in the pattern and letters beyond ASCII.
constexpr Pattern kPatterns[] = {
    {u"the", 0, 0},         {u"efficiently", 0, 0}, {u"TRACE", 0, 0},       {u"Trace", 1, 0},
    {u"trace", 0, 1},       {u"zebra crossing", 0, 0}, {u"of the", 0, 1},  {u"caf\u00E9", 0, 0},
    {u"\u03C0\u03B1", 0, 0},
};

// The text of every page, as a search step collects it; empty when the file does not open.
std::vector<std::unique_ptr<CKLVSearchPage>> CollectPages(const std::string& path) {
  std::vector<std::unique_ptr<CKLVSearchPage>> pages;
  CKLStreamFile file;
  if (file.Open(path.c_str()) != CKLFile::kOpened) return pages;
  CPDFDoc doc;
  if (doc.Open(&file, nullptr, CPDFDoc::kOpenLinearized) != CPDFDoc::KLERR_OK ||
      doc.LoadCatalog(klbench::Environment()) != CPDFDoc::KLERR_OK)
    return pages;
  for (int32_t i = 0; i < doc.GetPageCount(); ++i) {
    CPDFPage* page = doc.GetPage(i);
    if (!page) continue;
    auto text = std::make_unique<CKLVSearchPage>();
    int32_t cancel = 0;
    doc.CollectPageText(page, &text->text, &cancel);
    doc.ReleasePage(page);
    pages.push_back(std::move(text));
  }
  return pages;
}

void BM_SearchMatches(benchmark::State& state) {
  const auto pages = CollectPages(klbench::CorpusDir() + "/" + kFiles[state.range(0)]);
  if (pages.empty()) {
    state.SkipWithError("the file is missing or does not open");
    return;
  }
  int64_t records = 0;
  for (const auto& page : pages) records += page->text.Count();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Pattern& pattern : kPatterns) {
      for (const auto& page : pages) {
        CKLVSearchJob::FindMatches(page.get(), pattern.text, pattern.matchCase, pattern.wholeWord);
        hits += page->HitCount();
      }
    }
  }
  const double runs = static_cast<double>(state.iterations()) * static_cast<double>(std::size(kPatterns));
  state.counters["records"] = static_cast<double>(records);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["ns_per_record"] =
      benchmark::Counter(runs * static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SearchMatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
