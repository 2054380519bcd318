#include "core/name_tree.h"

// Loading is not built yet.
CPDFNameTree::CPDFNameTree(CPDFNameTree&& other) noexcept { *this = static_cast<CPDFNameTree&&>(other); }

CPDFNameTree& CPDFNameTree::operator=(CPDFNameTree&& other) noexcept {
  kids = static_cast<CKLArray<CPDFNameTree>&&>(other.kids);
  entries = static_cast<decltype(entries)&&>(other.entries);
  return *this;
}

void CPDFNameTree::Clear() {
  kids.Clear();
  entries.Clear();
}
