// Annotations made from objects of a test's store, as a page makes them.
#pragma once

#include <cstdint>
#include <memory>

#include "annots/annot.h"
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

}  // namespace kltest
