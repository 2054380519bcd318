/*
 * Changes a parser's in-memory objects for a while and restores its entries, slots and counters
 * afterwards. The constructor notes the slot count and numbering, Replace and Add both go through
 * Set, which logs the old state, and Revert plays that log backwards. The parser must outlive the
 * patch unless Revert has already run.
 */
#include "core/store_patch.h"

#include "core/pdf_parser.h"

CPDFStorePatch::CPDFStorePatch(CPDFParser* store)
    : store_(store),
      slots_(store->newObjs.Count()),
      nextObjNum_(store->nextObjNum),
      largestNumber_(store->largestNumber),
      lowFree_(store->lowFree),
      numbersExhausted_(store->numbersExhausted) {}

bool CPDFStorePatch::Set(const CPDFRef& ref, const CPDFObj& value, bool fresh) {
  if (!store_) return false;
  const CPDFXRefEntry* e = store_->FindEntry(ref.num);
  Undo undo{ref.num, fresh, e ? *e : CPDFXRefEntry{}, false, CPDFObj(), false, false};
  if (e && e->IsInMemory()) {
    const CPDFNewObj* held = store_->newObjs[e->offset];
    undo.hadSlot = true;
    undo.value.Assign(&held->value);
    undo.unsaved = held->unsaved;
    undo.otherChange = held->otherChange;
  }
  // Logged before GetNewObj touches the store, so a change that fails halfway can still be taken
  // back.
  if (!undo_.Append(std::move(undo))) return false;
  CPDFNewObj* slot = store_->GetNewObj(ref.num, ref.gen);
  if (!slot) return false;
  slot->value.Assign(&value);
  slot->number = ref.num;
  slot->generation = ref.gen;
  return true;
}

bool CPDFStorePatch::Replace(const CPDFRef& ref, const CPDFObj& value) { return Set(ref, value, false); }

CPDFRef CPDFStorePatch::Add(const CPDFObj& value) {
  if (!store_) return CPDFRef{0, 0};
  const int64_t number = store_->NewObjNum();
  if (store_->numbersExhausted) return CPDFRef{0, 0};
  const CPDFRef ref{static_cast<int32_t>(number), 0};
  return Set(ref, value, true) ? ref : CPDFRef{0, 0};
}

void CPDFStorePatch::Revert() {
  if (!store_) return;
  // Backwards, because one object may be changed twice: for A to B to C the log holds A, then B,
  // and only the reverse order ends at A.
  for (int64_t i = undo_.Count() - 1; i >= 0; --i) {
    Undo& undo = undo_[i];
    CPDFXRefEntry* e = store_->FindEntry(undo.number);
    if (!e) continue;
    if (undo.hadSlot) {
      // For an entry in memory, offset is the index of its slot in newObjs.
      CPDFNewObj* slot = store_->newObjs[undo.entry.offset];
      slot->value = std::move(undo.value);
      slot->unsaved = undo.unsaved;
      slot->otherChange = undo.otherChange;
    }
    *e = undo.entry;
    // A number handed out below the others is marked as named; it is free again.
    if (undo.fresh) store_->referenced.Remove(undo.number);
  }
  undo_.Clear();
  // Slots added since the constructor go only after the entries have been put back.
  while (store_->newObjs.Count() > slots_) {
    delete store_->newObjs.Last();
    store_->newObjs.RemoveLast();
  }
  store_->nextObjNum = nextObjNum_;
  store_->largestNumber = largestNumber_;
  store_->lowFree = lowFree_;
  store_->numbersExhausted = numbersExhausted_;
  // Once taken back, the store is left alone: it may be changed again before the patch goes.
  store_ = nullptr;
}
