// Destinations: a destination array read into its page and view, or the name of a named one.
#include "core/dest.h"

#include <cstring>
#include <iterator>

#include "core/pdf_parser.h"

namespace {

// The fit names in the order of their modes (1 to 8) and how many numbers follow each.
struct KLFitName {
  const char* name;
  int32_t numbers;
};
constexpr KLFitName kFitNames[] = {{"XYZ", 3},  {"Fit", 0},  {"FitH", 1},  {"FitV", 1},
                                   {"FitR", 4}, {"FitB", 0}, {"FitBH", 1}, {"FitBV", 1}};

int32_t FitModeOf(const CPDFObj& value) {
  if (value.tag != PDFOBJ_NAME) return CPDFDest::kNoFit;
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kFitNames)); ++i) {
    if (std::strcmp(value.name, kFitNames[i].name) == 0) return i + 1;
  }
  return CPDFDest::kNoFit;
}

}  // namespace

void CPDFDest::Load(CPDFParser* store, const CPDFObj* value) {
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag != PDFOBJ_ARRAY) {
    CPDFParser::GetBytes(store, name, &resolved);
    return;
  }
  const CPDFArray& items = *resolved.array;
  pageIndex = -1;
  // The page is taken as written: a reference names the page object without fetching it.
  if (const CPDFObj* page = items.At(0)) {
    if (page->tag == PDFOBJ_INT) pageIndex = page->Int32();
    if (page->tag == PDFOBJ_REF) pageRef = page->ref;
  }
  CPDFObj fit;
  CPDFParser::CopyResolved(store, fit, items.At(1));
  const int32_t mode = FitModeOf(fit);
  if (mode == kNoFit) return;
  fitMode = mode;
  zoom = 0;
  // Items beyond the end count as null and read as 0, as does anything that is no number.
  CKLFixed n[4];
  bool given[4] = {};
  for (int32_t i = 0; i < kFitNames[mode - 1].numbers; ++i) {
    given[i] = CPDFParser::IsNumber(store, items.At(2 + i));
    CPDFParser::GetNumber(store, n[i], items.At(2 + i));
  }
  // A left or top that is null (or missing) keeps the view's own: the destination gives none,
  // and the coordinate stays at its empty value.
  switch (mode) {
    case kXYZ:
      if (given[0]) position.x0 = n[0];
      if (given[1]) position.y0 = n[1];
      zoom = n[2];
      break;
    case kFitH:
    case kFitBH:
      if (given[0]) position.y0 = n[0];
      break;
    case kFitV:
    case kFitBV:
      if (given[0]) position.x0 = n[0];
      break;
    case kFitR:
      position = CKLRect{n[0], n[1], n[2], n[3]};
      break;
    default:
      break;
  }
}
