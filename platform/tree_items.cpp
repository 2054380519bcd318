/*
 * Keeps a forest of items in one vector and links parents, children and siblings by slot index, so
 * the links survive the vector's growth. Insertion checks the position, takes a slot, stores the
 * fields and only then links the item; freeing undoes the links and returns the slot to a free
 * list. Callers hold handles, which are checked against the slot's generation, while plain indices
 * pass through At unchecked. Row numbers are not cached: the walks derive them from the links and
 * the expanded bits, so they cost time in proportion to the rows passed.
 */
#include "platform/tree_items.h"

#include <algorithm>
#include <new>

namespace {

// Handles are the slot (plus one) in the low half and the slot's generation in the high half;
// generations stay below 2^31, so no handle equals a TVI_* value.
constexpr uint32_t kMaxGeneration = 0x7FFFFFFFu;
constexpr size_t kMaxItems = size_t{1} << 24;

// Folds A to Z alone, so the order does not depend on a locale; accented letters compare by code
// unit.
char16_t FoldCase(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool SortsBefore(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return FoldCase(x) < FoldCase(y); });
}

}  // namespace

CKLTreeItems::Index CKLTreeItems::Find(HTREEITEM handle) const {
  const auto value = reinterpret_cast<ULONG_PTR>(handle);
  // For example, 0x0000000300000005 names slot 4 at generation 3. A low half of zero would
  // underflow the slot, so it is refused below.
  const uint64_t slot = (value & 0xFFFFFFFFu);
  const uint64_t generation = value >> 32;
  if (slot == 0 || slot > items_.size() || generation == 0 || generation > kMaxGeneration) return kNone;
  const Item& item = items_[slot - 1];
  // A freed slot keeps its generation until it is reused, so `used` is what refuses a stale handle
  // in between.
  return item.used && item.generation == generation ? Index(slot - 1) : kNone;
}

HTREEITEM CKLTreeItems::Handle(Index index) const {
  if (index == kNone) return nullptr;
  const ULONG_PTR value = (ULONG_PTR{items_[index].generation} << 32) | (ULONG_PTR{index} + 1);
  return reinterpret_cast<HTREEITEM>(value);
}

CKLTreeItems::Index CKLTreeItems::Allocate() {
  if (count_ >= kMaxItems) return kNone;
  Index index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // The free list holds at most one entry per slot, hence the reserve. Growing items_ may move
    // every item: no Item reference may be kept across this call.
    try {
      free_.reserve(items_.size() + 1);  // Free then never needs memory
      items_.emplace_back();
    } catch (const std::bad_alloc&) {
      return kNone;
    }
    index = Index(items_.size() - 1);
  }
  Item& item = items_[index];
  // The first use of a slot gives generation 1, and the count wraps from kMaxGeneration to 1
  // because Find refuses 0. It is computed before the reset below wipes it.
  const uint32_t generation = item.generation >= kMaxGeneration ? 1 : item.generation + 1;
  item = Item();
  item.generation = generation;
  item.used = true;
  ++count_;
  return index;
}

// Finds the last sibling before the first one that sorts after `text`, so equal texts keep their
// order of insertion: "b" among "A", "B", "c" goes after "B". This assumes the siblings are
// already in order.
CKLTreeItems::Index CKLTreeItems::SortedPredecessor(Index parent, const std::u16string& text) const {
  Index predecessor = kNone;
  for (Index i = parent == kNone ? firstRoot_ : At(parent).first; i != kNone; i = At(i).next) {
    if (SortsBefore(text, At(i).text)) break;
    predecessor = i;
  }
  return predecessor;
}

void CKLTreeItems::Link(Index index, Index parent, Index predecessor) {
  Index& first = parent == kNone ? firstRoot_ : At(parent).first;
  Index& last = parent == kNone ? lastRoot_ : At(parent).last;
  Item& item = At(index);
  item.parent = parent;
  item.previous = predecessor;
  // Read before `first` or the predecessor's link is overwritten with the new item. In an empty
  // list this is kNone, and the item becomes both first and last.
  item.next = predecessor == kNone ? first : At(predecessor).next;
  (item.previous == kNone ? first : At(item.previous).next) = index;
  (item.next == kNone ? last : At(item.next).previous) = index;
}

CKLTreeItems::Index CKLTreeItems::Insert(Index parent, HTREEITEM after, const TVITEMW& fields) {
  Index predecessor = kNone;
  const bool sorted = after == TVI_SORT;
  if (after == TVI_LAST) {
    predecessor = parent == kNone ? lastRoot_ : At(parent).last;
  } else if (after != TVI_FIRST && !sorted) {
    predecessor = Find(after);
    // A sibling under another parent is refused, as linking to it would join two child lists.
    if (predecessor == kNone || At(predecessor).parent != parent) return kNone;
  }
  const Index index = Allocate();
  if (index == kNone) return kNone;
  // The item is not linked yet, so a failure here leaves the siblings untouched.
  if (!Set(index, fields)) {
    Free(index);
    return kNone;
  }
  // Sorting has to wait until the text is stored; an item without text sorts as an empty string.
  if (sorted) predecessor = SortedPredecessor(parent, At(index).text);
  Link(index, parent, predecessor);
  return index;
}

// With a previous A and a next C, A and C end up linked to each other; at an end of the list, the
// parent's or the forest's end pointer moves instead.
void CKLTreeItems::Free(Index index) {
  Item& item = At(index);
  Index& first = item.parent == kNone ? firstRoot_ : At(item.parent).first;
  Index& last = item.parent == kNone ? lastRoot_ : At(item.parent).last;
  // An item not linked yet (a failed insertion) has no neighbours and is no first or last child.
  if (first == index || item.previous != kNone) (item.previous == kNone ? first : At(item.previous).next) = item.next;
  if (last == index || item.next != kNone) (item.next == kNone ? last : At(item.next).previous) = item.previous;
  item.used = false;
  item.text = std::u16string();
  --count_;
  free_.push_back(index);
}

bool CKLTreeItems::StoreText(Item& item, LPCWSTR text) {
  if (!text || text == LPSTR_TEXTCALLBACKW) {
    item.text.clear();
    return true;
  }
  try {
    item.text.assign(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CKLTreeItems::Set(Index index, const TVITEMW& fields) {
  Item& item = At(index);
  // Text goes first because it is the one step that can fail: on false, no field has changed.
  if ((fields.mask & TVIF_TEXT) && !StoreText(item, fields.pszText)) return false;
  if (fields.mask & TVIF_IMAGE) item.image = fields.iImage;
  if (fields.mask & TVIF_SELECTEDIMAGE) item.selectedImage = fields.iSelectedImage;
  if (fields.mask & TVIF_PARAM) item.param = fields.lParam;
  if (fields.mask & TVIF_CHILDREN) item.children = fields.cChildren;
  if (fields.mask & TVIF_STATE) {
    const UINT settable = fields.stateMask & ~UINT{TVIS_SELECTED};
    // Bits outside the mask survive: state 0x60 with mask 0x20 and new state 0 becomes 0x40.
    item.state = (item.state & ~settable) | (fields.state & settable);
  }
  return true;
}

void CKLTreeItems::Get(Index index, TVITEMW* fields) const {
  const Item& item = At(index);
  if ((fields->mask & TVIF_TEXT) && fields->pszText && fields->cchTextMax > 0) {
    // With cchTextMax 4, "folder" comes back as "fol". The test for a positive size keeps the
    // subtraction from wrapping.
    const size_t n = std::min(item.text.size(), size_t(fields->cchTextMax) - 1);
    std::copy_n(item.text.data(), n, fields->pszText);
    fields->pszText[n] = 0;
  }
  if (fields->mask & TVIF_IMAGE) fields->iImage = item.image;
  if (fields->mask & TVIF_SELECTEDIMAGE) fields->iSelectedImage = item.selectedImage;
  if (fields->mask & TVIF_PARAM) fields->lParam = item.param;
  if (fields->mask & TVIF_CHILDREN) {
    // A count set by the program wins over the real links; otherwise the answer is 1 or 0.
    fields->cChildren = item.children == kChildrenCounted ? (item.first != kNone ? 1 : 0) : item.children;
  }
  if (fields->mask & TVIF_STATE) fields->state = item.state & fields->stateMask;
}

bool CKLTreeItems::HasChildren(Index index) const {
  const Item& item = At(index);
  // A nonzero `children` counts even with no child linked, so the parent window can add the
  // children when the item is expanded.
  return item.first != kNone || (item.children != kChildrenCounted && item.children != 0);
}

int CKLTreeItems::Level(Index index) const {
  int level = 0;
  for (Index i = At(index).parent; i != kNone; i = At(i).parent) ++level;
  return level;
}

bool CKLTreeItems::Shown(Index index) const {
  for (Index i = At(index).parent; i != kNone; i = At(i).parent) {
    if (!Expanded(i)) return false;
  }
  return true;
}

bool CKLTreeItems::IsAncestor(Index ancestor, Index index) const {
  for (Index i = At(index).parent; i != kNone; i = At(i).parent) {
    if (i == ancestor) return true;
  }
  return false;
}

CKLTreeItems::Index CKLTreeItems::NextShown(Index index) const {
  // Preorder step: first child if open, else the next sibling of the item or of its nearest
  // ancestor that has one. The item itself must be shown, or the climb may return a hidden
  // sibling.
  if (Expanded(index) && At(index).first != kNone) return At(index).first;
  for (Index i = index; i != kNone; i = At(i).parent) {
    if (At(i).next != kNone) return At(i).next;
  }
  return kNone;
}

CKLTreeItems::Index CKLTreeItems::PreviousShown(Index index) const {
  Index i = At(index).previous;
  // The row above is the parent for a first child; otherwise it is the deepest open last
  // descendant of the previous sibling.
  if (i == kNone) return At(index).parent;
  while (Expanded(i) && At(i).last != kNone) i = At(i).last;
  return i;
}

CKLTreeItems::Index CKLTreeItems::LastShown() const {
  Index i = lastRoot_;
  while (i != kNone && Expanded(i) && At(i).last != kNone) i = At(i).last;
  return i;
}

int CKLTreeItems::RowOf(Index index) const {
  int row = 0;
  // Hidden items are never visited, so they give -1.
  for (Index i = firstRoot_; i != kNone; i = NextShown(i), ++row) {
    if (i == index) return row;
  }
  return -1;
}

CKLTreeItems::Index CKLTreeItems::AtRow(int row) const {
  if (row < 0) return kNone;
  Index i = firstRoot_;
  for (; i != kNone && row > 0; --row) i = NextShown(i);
  return i;
}

int CKLTreeItems::ShownCount() const {
  int rows = 0;
  for (Index i = firstRoot_; i != kNone; i = NextShown(i)) ++rows;
  return rows;
}
