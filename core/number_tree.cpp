#include "core/number_tree.h"

#include "core/limits.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"

CPDFNumberTree::CPDFNumberTree(CPDFNumberTree&& other) noexcept {
  *this = static_cast<CPDFNumberTree&&>(other);
}

CPDFNumberTree& CPDFNumberTree::operator=(CPDFNumberTree&& other) noexcept {
  kids = static_cast<CKLArray<CPDFNumberTree>&&>(other.kids);
  entries = static_cast<decltype(entries)&&>(other.entries);
  return *this;
}

void CPDFNumberTree::Clear() {
  kids.Clear();
  entries.Clear();
}

void CPDFNumberTree::Load(CPDFParser* store, const CPDFObj* value) {
  Clear();
  CPDFObjNumSet loaded;
  LoadAt(store, value, &loaded, 0);
}

void CPDFNumberTree::LoadDict(CPDFParser* store, const CPDFDict* dict) {
  Clear();
  if (!dict) return;
  CPDFObjNumSet loaded;
  LoadDictAt(store, dict, &loaded, 0);
}

void CPDFNumberTree::LoadAt(CPDFParser* store, const CPDFObj* value, CPDFObjNumSet* loaded,
                            int depth) {
  if (!value) return;
  // Each node object loads once per tree: loops end and shared kids cannot multiply.
  if (value->tag == PDFOBJ_REF &&
      (loaded->Contains(value->ref.num) || !loaded->Add(value->ref.num)))
    return;
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag == PDFOBJ_DICT) LoadDictAt(store, resolved.dict, loaded, depth);
}

void CPDFNumberTree::LoadDictAt(CPDFParser* store, const CPDFDict* dict, CPDFObjNumSet* loaded,
                                int depth) {
  CPDFObj held;
  const CPDFArray* kidValues = CPDFParser::GetArray(store, dict->Find("Kids"), held);
  if (kidValues && depth + 1 < kl_limits::kMaxNameTreeDepth) {
    for (int32_t i = 0; i < kidValues->count; ++i) {
      const CPDFObj& item = kidValues->items[i];
      if (item.tag != PDFOBJ_DICT && item.tag != PDFOBJ_REF) continue;
      CPDFNumberTree* kid = kids.AppendSlot();
      if (!kid) break;
      kid->LoadAt(store, &item, loaded, depth + 1);
      if (kid->entries.Empty() && kid->kids.Empty()) kids.RemoveLast();
    }
    kids.Trim();
  }
  CPDFObj heldNums;
  if (const CPDFArray* nums = CPDFParser::GetArray(store, dict->Find("Nums"), heldNums))
    LoadNums(store, *nums);
}

void CPDFNumberTree::LoadNums(CPDFParser* store, const CPDFArray& nums) {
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
