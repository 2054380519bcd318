// Feeds a search pattern and a whole document through the viewer's text search and selection: the
// text of the document's first pages collected as a search step collects it, the pattern matched
// with the input's flags, each hit's runs and text taken as the view paints it, and selections
// between points from the input widened to words and copied out. Input: one flag byte (1 match
// case, 2 whole word), one byte n, n UTF-16LE units of pattern, then the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "com/arabic_forms.h"
#include "com/page_slot.h"
#include "com/text_search.h"
#include "com/text_selection.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "core/stream.h"

namespace {

constexpr int32_t kPages = 2;

void CheckHits(const CKLVSearchPage& page) {
  const int32_t count = page.text.Count();
  int32_t after = 0;
  for (const CKLVSearchHit& hit : page.hits) {
    // Hits lie inside the records, in order, and never overlap.
    if (hit.first < after || hit.end < hit.first || hit.end > count) std::abort();
    after = hit.end;
    if (char16_t* units = page.GetText(hit.first, hit.end)) {
      KLVHasArabicMarks(units);
      KLFree(units);
    }
    KLVForEachTextRun(page.text.records.Data(), hit.first, hit.end, [](const CPDFTextChar& run) {
      if (run.x0 > run.x1 && run.y0 > run.y1) std::abort();
    });
  }
}

// Selections over the page's box, between corners and points the pattern's units place.
void Select(CPDFDoc* doc, int32_t index, const char16_t* pattern, int32_t units) {
  CKLVSelection selection(doc, index);
  const CKLFixed right = KLVPoints(doc->GetPageWidth(index)), top = KLVPoints(doc->GetPageHeight(index));
  CKLFixed points[][4] = {{0, top, right, 0}, {right, 0, 0, top}, {right / 2, top / 2, right / 2, top / 2}};
  if (units >= 2) {
    points[2][0] = CKLFixed::Mul(right, CKLFixed(int64_t{pattern[0]} << 10));
    points[2][1] = CKLFixed::Mul(top, CKLFixed(int64_t{pattern[1]} << 10));
  }
  for (const auto& p : points) {
    selection.SetRange(p[0], p[1], p[2], p[3]);
    const int32_t count = selection.text.Count();
    if (selection.start > selection.end || selection.end >= count) std::abort();
    int32_t length = 0;
    if (char16_t* text = selection.SelectedText(&length)) {
      if (length < 0 || length > count) std::abort();
      KLFree(text);
    }
    selection.ClearRange();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  const int32_t flags = data[0];
  const int32_t units = data[1];
  if (size < 2 + 2 * static_cast<size_t>(units)) return 0;
  char16_t pattern[CKLVSearchJob::kPatternUnits] = {};
  for (int32_t i = 0; i < units; ++i) pattern[i] = static_cast<char16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  const size_t offset = 2 + 2 * static_cast<size_t>(units);
  CKLStreamMemFix source(const_cast<uint8_t*>(data + offset), static_cast<int32_t>(size - offset));
  CPDFDoc doc;
  if (doc.Open(&source, nullptr, CPDFDoc::kOpenLinearized) == CPDFDoc::KLERR_OK &&
      doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK) {
    const int32_t count = doc.GetPageCount();
    for (int32_t i = 0; i < count && i < kPages; ++i) {
      CPDFPage* page = doc.GetPage(i);
      if (!page) continue;
      int32_t cancel = 0;
      if (CKLVSearchPage* text =
              CKLVSearchJob::ExtractPage(&doc, page, pattern, flags & 1, (flags >> 1) & 1, &cancel)) {
        CheckHits(*text);
        delete text;
      }
      doc.ReleasePage(page);
      Select(&doc, i, pattern, units);
    }
  }
  doc.Close();
  return 0;
}
