// Annotations made from objects of a test's store, as a page makes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "annots/annot.h"
#include "core/path.h"
#include "core/pdf_parser.h"

namespace kltest {

// The annotation of object `num 0 R` of the open store, loaded; null when the factory makes none
// or makes a class other than T.
template <class T = CPDFAnnot>
std::unique_ptr<T> MakeAnnot(CPDFParser* store, int32_t num) {
  CPDFObj ref;
  ref.SetRef(num, 0);
  CPDFAnnot* a = CPDFAnnot::Create(store, nullptr, &ref);
  T* typed = dynamic_cast<T*>(a);
  if (!typed) delete a;
  return std::unique_ptr<T>(typed);
}

// Entry `key` of the stored dictionary of object `num 0 R`, references resolved; null when the
// object is no dictionary or lacks the entry.
inline CPDFObj StoredEntry(CPDFParser* store, int32_t num, const char* key) {
  CPDFObj dict, out;
  store->FetchObject(dict, CPDFRef{num, 0});
  if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(store, out, dict.dict->Find(key));
  return out;
}

// The numbers of an array, integers and reals alike; empty for anything else.
inline std::vector<double> Numbers(const CPDFObj& array) {
  std::vector<double> out;
  for (int32_t i = 0; array.tag == PDFOBJ_ARRAY && i < array.array->count; ++i) {
    const CPDFObj* v = array.array->At(i);
    out.push_back(v->tag == PDFOBJ_REAL ? static_cast<double>(v->real) / (int64_t{1} << 26)
                                        : static_cast<double>(v->w[0]));
  }
  return out;
}

// Pre-draw callbacks of an annotation's draw: one that leaves the annotation out, one that draws
// it green.
inline int64_t Suppress(void*, CPDFAnnot*, const CKLMatrix&, CPDFAnnotDrawRect*) { return int64_t{1} << 32; }
inline int64_t Green(void*, CPDFAnnot*, const CKLMatrix&, CPDFAnnotDrawRect*) { return 0x8000FF00; }

// An expected path element: its operator and its point in user-space units.
struct Element {
  int32_t op;
  double x, y;
};
constexpr int32_t M = CKLPath::kMoveTo, L = CKLPath::kLineTo, C = CKLPath::kCubicControl, H = CKLPath::kClose;

}  // namespace kltest
