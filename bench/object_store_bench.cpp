// Object store: fetching every object of a document by its recorded position, and the repair
// path that finds headers near wrong positions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/pdf_parser.h"
#include "core/stream.h"

namespace {

struct SampleDoc {
  std::string text;
  std::vector<int64_t> offsets;  // by object number
};

// 2000 page-like dictionaries, each referring to the next.
const SampleDoc& Sample() {
  static const SampleDoc doc = [] {
    SampleDoc d;
    d.text = "%PDF-1.7\n";
    // Object 0 has no text here; its placeholder makes the index equal the object number.
    d.offsets.push_back(0);
    for (int i = 1; i <= 2000; ++i) {
      // Taken before the header is appended, so it points at the object number's first digit: 9
      // for object 1, right after the nine bytes of "%PDF-1.7\n".
      d.offsets.push_back(static_cast<int64_t>(d.text.size()));
      d.text += std::to_string(i) +
                " 0 obj\n<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] " +
                "/Resources << /Font << /F1 5 0 R >> >> /Contents " + std::to_string(i + 1) +
                " 0 R /Rotate 0 /Title (page) >>\nendobj\n";
    }
    return d;
  }();
  return doc;
}

// Records each position `shift` bytes too early. With 5, object 1 is sought at byte 4, inside the
// file header, and later ones at the "dobj" of the preceding "endobj"; with 0 the positions are
// exact.
void FetchAll(benchmark::State& state, int64_t shift) {
  const SampleDoc& doc = Sample();
  std::string bytes = doc.text;
  for (auto _ : state) {
    CKLStreamMemFix source(bytes.data(), static_cast<int32_t>(bytes.size()));
    // A new store each pass, so nothing fetched or repaired earlier carries over; filling its
    // table is therefore timed too.
    CPDFParser store;
    store.source = &source;
    store.flags = CPDFParser::kFlagTableRead | CPDFParser::kFlagStreamRead;
    store.ResizeXRef(static_cast<int64_t>(doc.offsets.size()));
    for (size_t n = 1; n < doc.offsets.size(); ++n) {
      store.entries[n] = CPDFXRefEntry{kXRefOffset, 0, doc.offsets[n] - shift};
    }
    int64_t found = 0;
    for (int32_t n = 1; n < static_cast<int32_t>(doc.offsets.size()); ++n) {
      CPDFObj v;
      store.FetchObject(v, CPDFRef{n, 0});
      found += v.tag == PDFOBJ_DICT;
    }
    benchmark::DoNotOptimize(found);
  }
  // The placeholder is left out: 2001 offsets make 2000 fetches per pass.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.offsets.size() - 1));
}

void BM_FetchAtPositions(benchmark::State& state) { FetchAll(state, 0); }
BENCHMARK(BM_FetchAtPositions);

void BM_FetchRepairingPositions(benchmark::State& state) { FetchAll(state, 5); }
BENCHMARK(BM_FetchRepairingPositions);

}  // namespace
