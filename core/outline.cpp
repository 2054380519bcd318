#include "core/outline.h"

#include <new>

#include "core/array.h"
#include "core/action.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"

// One outline load: the store and the item dictionaries loaded so far, so that each loads once.
// The chains are loaded with a stack of their own rather than by recursion, in the order a
// recursive walk takes (an item's children before its next sibling), so an outline of any depth
// loads whole; the work is bounded by the items, each loaded once.
struct CPDFOutlineLoad {
  // A chain being loaded: the items linked so far under `parent` (null for the top level).
  struct Chain {
    CPDFObj first;  // the chain's first item value, until it is loaded
    CPDFOutlineItem* parent = nullptr;
    CPDFRef parentRef = {0, 0};
    CPDFOutlineItem* head = nullptr;
    CPDFOutlineItem* tail = nullptr;
    int32_t linked = 0;
    bool done = false;  // the top-level chain ended (it stays on the stack to be taken)
  };

  CPDFParser* store;
  CPDFObjNumSet loaded;
  // What the items' actions hold, under one bound for the whole outline: items that all name
  // one large script do not copy it once each.
  int64_t actionBytes = 0;
  CKLArray<Chain> chains;

  // Loads the chain that starts at `first` into head/tail (the top level: no parent).
  void LoadTopLevel(const CPDFObj* first, const CPDFRef& rootRef, CPDFOutlineItem*& head,
                    CPDFOutlineItem*& tail);
  // Starts the chain of `parent`'s children from its First value.
  bool PushChain(const CPDFObj* first, CPDFOutlineItem* parent, const CPDFRef& parentRef);
  // Loads the next item of the top chain, or ends the chain when there is none.
  void Step();
  void EndChain();
  // Fills `item` from `value`, its First value into `first`; false when the value does not
  // resolve to a dictionary or was loaded already.
  bool LoadItem(CPDFOutlineItem* item, const CPDFObj* value, CPDFObj& first);
  void ReadColor(CPDFOutlineItem* item, const CPDFDict* dict);
  // A reference to an item met before is refused; a reference is marked as met.
  bool Claim(const CPDFObj* value);
};

bool CPDFOutlineLoad::Claim(const CPDFObj* value) {
  if (value->tag != PDFOBJ_REF) return true;
  if (loaded.Contains(value->ref.num)) return false;
  return loaded.Add(value->ref.num);
}

bool CPDFOutlineLoad::LoadItem(CPDFOutlineItem* item, const CPDFObj* value, CPDFObj& first) {
  if (!value || !Claim(value)) return false;
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag != PDFOBJ_DICT) return false;
  if (value->tag == PDFOBJ_REF) item->ref = value->ref;
  const CPDFDict* dict = resolved.dict;
  CPDFObj title;
  CPDFParser::CopyResolved(store, title, dict->Find("Title"));
  if (title.tag == PDFOBJ_STRING) item->title.Set(title.str.data, title.str.length);
  if (const CPDFObj* prev = dict->Find("Prev")) item->prevValue.Assign(prev);
  if (const CPDFObj* next = dict->Find("Next")) item->nextValue.Assign(next);
  item->count = CPDFParser::GetInt(store, dict->Find("Count"), 0);
  // Open only when Count says so, as other readers show it: negative is closed, and so is 0 (or
  // none), which leaves the item's state unsaid.
  if (item->count <= 0) item->flags &= ~CPDFOutlineItem::kOpen;
  // INT32_MIN stays as it is: its negation does not exist.
  if (item->count < 0 && item->count != INT32_MIN) item->count = -item->count;
  if (const CPDFObj* dest = dict->Find("Dest"))
    item->action = CPDFAction::Create(store, dest, actionBytes);
  else if (const CPDFObj* action = dict->Find("A"))
    item->action = CPDFAction::Create(store, action, actionBytes);
  item->flags |= CPDFParser::GetInt(store, dict->Find("F"), 0);
  ReadColor(item, dict);
  if (const CPDFObj* firstValue = dict->Find("First")) first.Assign(firstValue);
  return true;
}

void CPDFOutlineLoad::LoadTopLevel(const CPDFObj* first, const CPDFRef& rootRef,
                                   CPDFOutlineItem*& head, CPDFOutlineItem*& tail) {
  if (!PushChain(first, nullptr, rootRef)) return;
  // The top-level chain is the bottom of the stack.
  while (!chains[0].done) Step();
  const Chain& top = chains[0];
  head = top.head;
  tail = top.tail;
  chains.Clear();
}

bool CPDFOutlineLoad::PushChain(const CPDFObj* first, CPDFOutlineItem* parent, const CPDFRef& parentRef) {
  Chain* chain = chains.AppendSlot();
  if (!chain) return false;
  chain->first.Assign(first);
  chain->parent = parent;
  chain->parentRef = parentRef;
  return true;
}

void CPDFOutlineLoad::Step() {
  Chain& chain = chains.Last();
  const bool atFirst = !chain.head;
  if (!atFirst && chain.tail->nextValue.tag != PDFOBJ_REF) {
    EndChain();
    return;
  }
  CPDFOutlineItem* item = new (std::nothrow) CPDFOutlineItem;
  CPDFObj first;
  const CPDFObj* value = atFirst ? &chain.first : &chain.tail->nextValue;
  if (!item || !LoadItem(item, value, first)) {
    CPDFOutlineItem::Delete(item);
    EndChain();
    return;
  }
  chain.first.Clear();
  item->parent = chain.parent;
  if (atFirst) {
    chain.head = item;
  } else {
    // The first item of a chain keeps no parent reference.
    item->parentRef = chain.parentRef;
    item->prevSibling = chain.tail;
    chain.tail->nextSibling = item;
  }
  chain.tail = item;
  ++chain.linked;
  // The item's children load before its next sibling.
  if (first.tag != PDFOBJ_NULL) PushChain(&first, item, item->ref);
}

void CPDFOutlineLoad::EndChain() {
  Chain& chain = chains.Last();
  chain.first.Clear();
  if (chain.tail) chain.tail->nextValue.Clear();
  // The top-level chain stays for LoadTopLevel to take.
  if (!chain.parent) {
    chain.done = true;
    return;
  }
  if (chain.head) {
    chain.parent->firstChild = chain.head;
    chain.parent->lastChild = chain.tail;
    chain.parent->count = chain.linked;
  }
  chains.RemoveLast();
}

void CPDFOutlineLoad::ReadColor(CPDFOutlineItem* item, const CPDFDict* dict) {
  CPDFObj color;
  CPDFParser::CopyResolved(store, color, dict->Find("C"));
  if (color.tag != PDFOBJ_ARRAY) return;
  for (int32_t i = 0; i < 3; ++i) {
    CKLFixed component = 0;
    CPDFParser::GetNumber(store, component, color.array->At(i));
    item->color[2 - i] = CKLFixed::ToByte(component);
  }
}

CPDFOutlineItem::~CPDFOutlineItem() { delete action; }

void CPDFOutlineItem::Delete(CPDFOutlineItem* item) {
  // The children of each item are spliced into the chain right after it, so the whole tree is
  // deleted in one pass along the chain, without recursion or room of its own.
  while (item) {
    if (item->firstChild) {
      item->lastChild->nextSibling = item->nextSibling;
      item->nextSibling = item->firstChild;
      item->firstChild = item->lastChild = nullptr;
    }
    CPDFOutlineItem* next = item->nextSibling;
    delete item;
    item = next;
  }
}

CPDFOutlines::~CPDFOutlines() { CPDFOutlineItem::Delete(first); }

void CPDFOutlines::Load(CPDFParser* store, const CPDFObj* value) {
  if (!value) return;
  CPDFObj resolved;
  CPDFParser::CopyResolved(store, resolved, value);
  if (resolved.tag != PDFOBJ_DICT) return;
  if (value->tag == PDFOBJ_REF) ref = value->ref;
  CPDFOutlineLoad load{store, {}, 0, {}};
  // The root is no item: an item's First or Next that leads back to it ends there.
  load.Claim(value);
  if (const CPDFObj* firstValue = resolved.dict->Find("First")) load.LoadTopLevel(firstValue, ref, first, last);
  count = CPDFParser::GetInt(store, resolved.dict->Find("Count"), 0);
}
