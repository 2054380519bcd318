// The items of a tree-view control: a forest of items with text, images, state and data, named by
// handles that never point into memory (the handle of a deleted item is refused, also once its
// storage is reused). No notifications and no drawing: the window (tree_view.cpp) does those.
#pragma once

#include <string>
#include <vector>

#include "platform/commctrl.h"

class CKLTreeItems {
 public:
  typedef uint32_t Index;  // storage slot of an item
  static constexpr Index kNone = UINT32_MAX;

  struct Item {
    std::u16string text;
    int image = 0;
    int selectedImage = 0;
    int children = kChildrenCounted;
    LPARAM param = 0;
    UINT state = 0;
    Index parent = kNone;
    Index first = kNone;
    Index last = kNone;
    Index next = kNone;
    Index previous = kNone;
    uint32_t generation = 0;
    bool used = false;
    bool deleteNotified = false;
  };

  // The item a handle names, or kNone for null, TVI_* and stale handles.
  Index Find(HTREEITEM handle) const;
  HTREEITEM Handle(Index index) const;
  Item& At(Index index) { return items_[index]; }
  const Item& At(Index index) const { return items_[index]; }
  size_t Count() const { return count_; }
  Index FirstRoot() const { return firstRoot_; }

  // A new item under `parent` (kNone: a root) placed by `after` (TVI_FIRST, TVI_LAST, TVI_SORT by
  // case-blind text order, or a sibling's handle) with the fields `item.mask` names. kNone for a
  // bad `after` or no memory.
  Index Insert(Index parent, HTREEITEM after, const TVITEMW& item);
  // Unlinks and frees an item that has no children.
  void Free(Index index);
  // Stores the fields `item.mask` names; TVIS_SELECTED is left to the caret. False when the
  // text could not be stored.
  bool Set(Index index, const TVITEMW& item);
  // Fills the fields `item->mask` names; text is cut to cchTextMax - 1 units and terminated.
  void Get(Index index, TVITEMW* item) const;

  bool HasChildren(Index index) const;
  bool Expanded(Index index) const { return (At(index).state & TVIS_EXPANDED) != 0; }
  int Level(Index index) const;
  // True when every ancestor is expanded.
  bool Shown(Index index) const;
  bool IsAncestor(Index ancestor, Index index) const;
  // Neighbours in the order the rows are drawn (children of collapsed items skipped).
  Index NextShown(Index index) const;
  Index PreviousShown(Index index) const;
  Index LastShown() const;
  // Row of a shown item counted from the first root, and the item of a row (kNone past the end).
  int RowOf(Index index) const;
  Index AtRow(int row) const;
  int ShownCount() const;

 private:
  static constexpr int kChildrenCounted = -2;  // TVIF_CHILDREN never set: answer from the items

  bool StoreText(Item& item, LPCWSTR text);
  Index Allocate();
  Index SortedPredecessor(Index parent, const std::u16string& text) const;
  void Link(Index index, Index parent, Index predecessor);

  std::vector<Item> items_;
  std::vector<Index> free_;
  size_t count_ = 0;
  Index firstRoot_ = kNone;
  Index lastRoot_ = kNone;
};
