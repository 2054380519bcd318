#include "core/number_tree.h"

// Loading is not built yet.
CPDFNumberTree::CPDFNumberTree(CPDFNumberTree&& other) noexcept { *this = static_cast<CPDFNumberTree&&>(other); }

CPDFNumberTree& CPDFNumberTree::operator=(CPDFNumberTree&& other) noexcept {
  kids = static_cast<CKLArray<CPDFNumberTree>&&>(other.kids);
  entries = static_cast<decltype(entries)&&>(other.entries);
  return *this;
}

void CPDFNumberTree::Clear() {
  kids.Clear();
  entries.Clear();
}
