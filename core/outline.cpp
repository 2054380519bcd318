#include "core/outline.h"

#include <new>

#include "core/action.h"
#include "core/obj_num_set.h"
#include "core/pdf_parser.h"

namespace {

// Outlines nest far less deeply in real files; the cap keeps the loader's and the deleter's
// recursion bounded on crafted ones.
constexpr int kMaxOutlineDepth = 100;

}  // namespace

// One outline load: the store and the item dictionaries loaded so far, so that each loads once.
struct CPDFOutlineLoad {
  CPDFParser* store;
  CPDFObjNumSet loaded;
  // What the items' actions hold, under one bound for the whole outline: items that all name
  // one large script do not copy it once each.
  int64_t actionBytes = 0;

  // Fills `item` from `value`; false when it does not resolve to a dictionary, was loaded
  // already or lies too deep.
  bool LoadItem(CPDFOutlineItem* item, const CPDFObj* value, int depth);
  // Loads the chain that starts at `first` under `parent` (null for the top level) into
  // first/last; returns the number of items linked.
  int32_t LoadChain(const CPDFObj* first, CPDFOutlineItem* parent, const CPDFRef& parentRef,
                    CPDFOutlineItem*& head, CPDFOutlineItem*& tail, int depth);
  void ReadColor(CPDFOutlineItem* item, const CPDFDict* dict);
  // A reference to an item met before is refused; a reference is marked as met.
  bool Claim(const CPDFObj* value);
};

bool CPDFOutlineLoad::Claim(const CPDFObj* value) {
  if (value->tag != PDFOBJ_REF) return true;
  if (loaded.Contains(value->ref.num)) return false;
  return loaded.Add(value->ref.num);
}

bool CPDFOutlineLoad::LoadItem(CPDFOutlineItem* item, const CPDFObj* value, int depth) {
  if (!value || depth > kMaxOutlineDepth || !Claim(value)) return false;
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
  if (item->count < 0) {
    // INT32_MIN stays as it is: its negation does not exist.
    if (item->count != INT32_MIN) item->count = -item->count;
    item->flags &= ~CPDFOutlineItem::kOpen;
  }
  if (const CPDFObj* dest = dict->Find("Dest"))
    item->action = CPDFAction::Create(store, dest, actionBytes);
  else if (const CPDFObj* action = dict->Find("A"))
    item->action = CPDFAction::Create(store, action, actionBytes);
  item->flags |= CPDFParser::GetInt(store, dict->Find("F"), 0);
  ReadColor(item, dict);
  if (const CPDFObj* first = dict->Find("First")) {
    CPDFOutlineItem* head = nullptr;
    CPDFOutlineItem* tail = nullptr;
    const int32_t linked = LoadChain(first, item, item->ref, head, tail, depth + 1);
    if (head) {
      item->firstChild = head;
      item->lastChild = tail;
      item->count = linked;
    }
  }
  return true;
}

int32_t CPDFOutlineLoad::LoadChain(const CPDFObj* first, CPDFOutlineItem* parent,
                                   const CPDFRef& parentRef, CPDFOutlineItem*& head,
                                   CPDFOutlineItem*& tail, int depth) {
  CPDFOutlineItem* item = new (std::nothrow) CPDFOutlineItem;
  if (!item) return 0;
  if (!LoadItem(item, first, depth)) {
    CPDFOutlineItem::Delete(item);
    return 0;
  }
  item->parent = parent;
  head = tail = item;
  int32_t linked = 1;
  while (tail->nextValue.tag == PDFOBJ_REF) {
    CPDFOutlineItem* next = new (std::nothrow) CPDFOutlineItem;
    if (!next) break;
    if (!LoadItem(next, &tail->nextValue, depth)) {
      CPDFOutlineItem::Delete(next);
      break;
    }
    next->parent = parent;
    next->parentRef = parentRef;
    next->prevSibling = tail;
    tail->nextSibling = next;
    tail = next;
    ++linked;
  }
  tail->nextValue.Clear();
  return linked;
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

CPDFOutlineItem::~CPDFOutlineItem() {
  delete action;
  // Siblings are deleted in a loop, children by recursion bounded by the load's depth cap.
  CPDFOutlineItem* child = firstChild;
  while (child) {
    CPDFOutlineItem* next = child->nextSibling;
    child->nextSibling = nullptr;
    delete child;
    child = next;
  }
}

void CPDFOutlineItem::Delete(CPDFOutlineItem* item) {
  while (item) {
    CPDFOutlineItem* next = item->nextSibling;
    item->nextSibling = nullptr;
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
  CPDFOutlineLoad load{store, {}, 0};
  // The root is no item: an item's First or Next that leads back to it ends there.
  load.Claim(value);
  if (const CPDFObj* firstValue = resolved.dict->Find("First"))
    load.LoadChain(firstValue, nullptr, ref, first, last, 1);
  count = CPDFParser::GetInt(store, resolved.dict->Find("Count"), 0);
}
