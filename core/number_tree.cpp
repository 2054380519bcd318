/*
 * Empties a number tree node and hands it to CPDFTreeWalk to be filled, while LoadLeaves turns one
 * node's flat key and value array into entries.
 */
#include "core/number_tree.h"

#include "core/pdf_parser.h"
#include "core/tree_walk.h"

CPDFNumberTree::CPDFNumberTree(CPDFNumberTree&& other) noexcept {
  *this = static_cast<CPDFNumberTree&&>(other);
}

CPDFNumberTree& CPDFNumberTree::operator=(CPDFNumberTree&& other) noexcept {
  kids = static_cast<CKLArray<CPDFNumberTree>&&>(other.kids);
  entries = static_cast<decltype(entries)&&>(other.entries);
  return *this;
}

void CPDFNumberTree::Clear() {
  // Takes the node with its kids still in place, so it has to run before kids.Clear().
  CPDFTreeWalk<CPDFNumberTree>::ClearKids(this);
  kids.Clear();
  entries.Clear();
}

void CPDFNumberTree::Load(CPDFParser* store, const CPDFObj* value) {
  Clear();
  CPDFTreeWalk<CPDFNumberTree>::Load(this, store, value);
}

void CPDFNumberTree::LoadDict(CPDFParser* store, const CPDFDict* dict) {
  Clear();
  CPDFTreeWalk<CPDFNumberTree>::LoadDict(this, store, dict);
}

void CPDFNumberTree::LoadLeaves(CPDFParser* store, const CPDFRef&, const CPDFArray* leaves) {
  if (!leaves) return;
  const CPDFArray& nums = *leaves;
  // An odd last item has no partner and is dropped: 5 items give 2 pairs, read from items 0 to 3.
  const int64_t pairs = nums.count / 2;
  if (!entries.Resize(pairs)) {
    entries.Clear();
    return;
  }
  for (int64_t i = 0; i < pairs; ++i) {
    entries[i].key = CPDFParser::GetInt(store, &nums.items[2 * i], 0);
    entries[i].value.Assign(&nums.items[2 * i + 1]);
  }
}
