/*
 * Implements the tree-view window class: the window procedure finds the state kept for the window
 * and passes messages on to handlers for items, input and painting. Handlers change the item
 * forest, the caret and the top row, then invalidate the window so that a later WM_PAINT draws the
 * result. Expanding, selecting and deleting send WM_NOTIFY to the parent midway, and the parent
 * may change the tree or destroy the window before that returns. Such code therefore carries
 * handles across the call, looks them up again and tests `destroyed`. Rows have one fixed height,
 * and positions come from counting shown items.
 */
#include "platform/tree_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/commctrl.h"
#include "platform/tree_items.h"

namespace {

typedef CKLTreeItems::Index Index;
constexpr Index kNone = CKLTreeItems::kNone;

constexpr int kRowHeight = 18;
constexpr int kIndent = 19;
constexpr int kIconGap = 3;
constexpr int kLabelPadding = 2;
constexpr int kCharAdvance = 6;  // each character of a label is drawn as a block this far apart
// Odd, so the bars of the plus sign have an exact middle pixel.
constexpr int kButtonSide = 9;
constexpr int kWheelRows = 3;
// Also bounds the label's width to 4096 * 6 = 24576 pixels, so the layout sums stay far inside an
// int.
constexpr size_t kMaxLabelChars = 4096;  // beyond any window's width

struct TreeView {
  HWND window = nullptr;
  CKLTreeItems items;
  // An index, not a handle: DeleteSubtree clears it before freeing the slot, so it cannot come to
  // name a reused one.
  Index caret = kNone;
  int topRow = 0;  // first row shown
  // Image lists belong to the program; the view does not destroy them.
  HIMAGELIST normalImages = nullptr;
  HIMAGELIST stateImages = nullptr;
  bool destroyed = false;  // set at WM_NCDESTROY: handlers running then must stop
};

// The state of each tree window. A handler holds its view while it runs, so a window destroyed
// from a notification leaves the view alive until the handler returns.
struct ViewTable {
  // Guards the map alone. A TreeView is used without the lock once it has been looked up.
  std::mutex lock;
  std::unordered_map<HWND, std::shared_ptr<TreeView>> views;
};

ViewTable& Views() {
  static ViewTable* table = new ViewTable;  // outlives every static user
  return *table;
}

std::shared_ptr<TreeView> ViewOf(HWND window) {
  ViewTable& table = Views();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.views.find(window);
  // The reference is copied under the lock, so the entry may be erased while the caller still uses
  // the view.
  return it == table.views.end() ? nullptr : it->second;
}

bool AddView(HWND window) {
  ViewTable& table = Views();
  std::lock_guard<std::mutex> hold(table.lock);
  try {
    auto view = std::make_shared<TreeView>();
    view->window = window;
    table.views[window] = view;
  } catch (const std::bad_alloc&) {
    // Makes WM_NCCREATE fail, and with it the creation of the window.
    return false;
  }
  return true;
}

void RemoveView(HWND window) {
  ViewTable& table = Views();
  std::lock_guard<std::mutex> hold(table.lock);
  table.views.erase(window);
}

DWORD Style(const TreeView& v) { return DWORD(GetWindowLongPtrW(v.window, GWL_STYLE)); }

RECT Client(const TreeView& v) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(v.window, &client);
  return client;
}

int PageRows(const TreeView& v) {
  const RECT client = Client(v);
  // Counts whole rows: a client 100 high gives 5, though part of a sixth is drawn. The minimum of
  // 1 keeps the scrolling sums valid in a tiny window.
  return std::max(1, int(client.bottom - client.top) / kRowHeight);
}

void Redraw(const TreeView& v) { InvalidateRect(v.window, nullptr, TRUE); }

// --- Notifications -------------------------------------------------------------------------

TVITEMW Describe(const TreeView& v, Index i) {
  TVITEMW item = {};
  // No item is described as all zeroes, so the parent sees a null hItem.
  if (i == kNone) return item;
  item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  item.hItem = v.items.Handle(i);
  item.state = v.items.At(i).state;
  item.stateMask = 0xFFFFu;
  item.lParam = v.items.At(i).param;
  return item;
}

LRESULT Notify(const TreeView& v, UINT code, UINT action, Index old, Index now) {
  const HWND parent = GetParent(v.window);
  // Zero also means "allowed" to the callers that ask permission, so a window without a parent can
  // still expand and select.
  if (!parent) return 0;
  NMTREEVIEWW notice = {};
  notice.hdr.hwndFrom = v.window;
  notice.hdr.idFrom = UINT_PTR(GetWindowLongPtrW(v.window, GWLP_ID));
  notice.hdr.code = code;
  notice.action = action;
  notice.itemOld = Describe(v, old);
  notice.itemNew = Describe(v, now);
  // The send is synchronous: the parent's handler runs before this returns, and indices held by
  // the caller may be stale afterwards. `notice` lives on this stack, so its address is good only
  // during the call.
  return SendMessageW(parent, WM_NOTIFY, notice.hdr.idFrom, reinterpret_cast<LPARAM>(&notice));
}

// --- Geometry ------------------------------------------------------------------------------

struct RowLayout {
  bool button;  // the expand button sits in the column left of iconLeft
  int iconLeft;
  int labelLeft;
  int labelRight;
};

// Example: level 1 with TVS_LINESATROOT, images 16 wide and 5 characters give 2 columns, iconLeft
// 38, labelLeft 38 + 16 + 3 = 57 and labelRight 57 + 4 + 30 = 91.
RowLayout Layout(const TreeView& v, Index i) {
  const DWORD style = Style(v);
  const int level = v.items.Level(i);
  const int columns = level + ((style & TVS_LINESATROOT) ? 1 : 0);
  int imageWidth = 0;
  int imageHeight = 0;
  if (!v.normalImages || !ImageList_GetIconSize(v.normalImages, &imageWidth, &imageHeight)) imageWidth = 0;
  RowLayout row;
  // Without TVS_LINESATROOT a root has no column to its left, and so no button.
  row.button = (style & TVS_HASBUTTONS) && columns > 0 && v.items.HasChildren(i);
  // The cap keeps the product inside an int however deep the tree is.
  row.iconLeft = std::min(columns, 1 << 16) * kIndent;
  row.labelLeft = row.iconLeft + (imageWidth > 0 ? imageWidth + kIconGap : 0);
  const size_t chars = std::min(v.items.At(i).text.size(), kMaxLabelChars);
  row.labelRight = row.labelLeft + 2 * kLabelPadding + int(chars) * kCharAdvance;
  return row;
}

// Negative for rows scrolled off the top. With at most 2^24 items the product fits an int.
int RowTop(const TreeView& v, int row) { return (row - v.topRow) * kRowHeight; }

void ClampTop(TreeView& v) {
  // The last page stays full: 20 rows with 5 to a page allow a top row up to 15, and fewer rows
  // than a page allow only 0. Needed after a change that can remove rows or resize the window.
  const int last = std::max(0, v.items.ShownCount() - PageRows(v));
  v.topRow = std::clamp(v.topRow, 0, last);
}

Index HitTest(const TreeView& v, int x, int y, UINT* flags) {
  const RECT client = Client(v);
  *flags = 0;
  if (y < 0) *flags |= TVHT_ABOVE;
  if (y >= client.bottom) *flags |= TVHT_BELOW;
  if (x < 0) *flags |= TVHT_TOLEFT;
  if (x >= client.right) *flags |= TVHT_TORIGHT;
  // Outside the client, flags may combine, as above and to the left. Leaving here also keeps a
  // negative y from the division below, which rounds toward zero and would turn -5 into row 0.
  if (*flags) return kNone;
  const Index i = v.items.AtRow(v.topRow + y / kRowHeight);
  if (i == kNone) {
    *flags = TVHT_NOWHERE;
    return kNone;
  }
  const RowLayout row = Layout(v, i);
  // The whole column left of the icon acts as the button, not just the small box drawn in it.
  if (x < row.iconLeft) {
    *flags = row.button && x >= row.iconLeft - kIndent ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  } else if (x < row.labelLeft) {
    *flags = TVHT_ONITEMICON;
  } else if (x < row.labelRight) {
    *flags = TVHT_ONITEMLABEL;
  } else {
    *flags = TVHT_ONITEMRIGHT;
  }
  return i;
}

// --- Expanding, selecting, deleting ---------------------------------------------------------

BOOL Select(TreeView& v, HTREEITEM handle, UINT action);

// `byUser`: the user clicked or pressed a key. A program's TVM_EXPAND notifies only until the
// item has once been expanded (TVIS_EXPANDEDONCE), as callers of the control expect.
BOOL Expand(TreeView& v, HTREEITEM handle, UINT code, bool byUser) {
  Index i = v.items.Find(handle);
  if (i == kNone) return FALSE;
  UINT action = code & TVE_ACTIONMASK;
  // Resolved before notifying, so the parent is told the actual action rather than a toggle.
  if (action == TVE_TOGGLE) action = v.items.Expanded(i) ? TVE_COLLAPSE : TVE_EXPAND;
  if (action != TVE_EXPAND && action != TVE_COLLAPSE) return FALSE;
  const bool expand = action == TVE_EXPAND;
  if (expand && !v.items.HasChildren(i)) return FALSE;
  // Already as wanted: this succeeds without notifying anyone.
  if (v.items.Expanded(i) == expand) return TRUE;
  // Decided before TVIS_EXPANDEDONCE is set below, so that the same answer governs both the
  // notification before the change and the one after it.
  const bool notify = byUser || !(v.items.At(i).state & TVIS_EXPANDEDONCE);
  if (notify) {
    // A nonzero answer from the parent forbids the change.
    if (Notify(v, TVN_ITEMEXPANDINGW, action, kNone, i) != 0) return FALSE;
    if (v.destroyed || (i = v.items.Find(handle)) == kNone) return FALSE;
    // The parent may have expanded or collapsed the item itself while it was being notified.
    if (v.items.Expanded(i) == expand) return TRUE;
  }
  // Taken only after the notification: children inserted there can move the items' storage.
  UINT& state = v.items.At(i).state;
  // TVIS_EXPANDEDONCE outlasts a collapse, which keeps later expansions by the program silent.
  state = expand ? state | TVIS_EXPANDED | TVIS_EXPANDEDONCE : state & ~UINT{TVIS_EXPANDED};
  ClampTop(v);
  Redraw(v);
  // The caret does not stay inside a collapsed item.
  if (!expand && v.caret != kNone && v.items.IsAncestor(i, v.caret)) Select(v, handle, TVC_UNKNOWN);
  // Select may have notified too, so both the window and the item are checked again.
  if (notify && !v.destroyed && (i = v.items.Find(handle)) != kNone) {
    Notify(v, TVN_ITEMEXPANDEDW, action, kNone, i);
  }
  return TRUE;
}

// Expands the item's collapsed ancestors and scrolls it into view. True when it scrolled and
// nothing had to be expanded.
BOOL EnsureVisible(TreeView& v, HTREEITEM handle) {
  bool expanded = false;
  // Opens one ancestor per pass, from the outside in, and starts afresh each time because Expand
  // may let the parent change the tree.
  for (;;) {
    const Index i = v.items.Find(handle);
    if (v.destroyed || i == kNone) return FALSE;
    Index hidden = kNone;  // the outermost collapsed ancestor
    for (Index a = v.items.At(i).parent; a != kNone; a = v.items.At(a).parent) {
      // The walk goes upward, so the last assignment is the outermost collapsed one.
      if (!v.items.Expanded(a)) hidden = a;
    }
    if (hidden == kNone) break;
    if (!Expand(v, v.items.Handle(hidden), TVE_EXPAND, false)) return FALSE;
    expanded = true;
  }
  const int row = v.items.RowOf(v.items.Find(handle));
  const int before = v.topRow;
  if (row < v.topRow) v.topRow = row;
  // Scrolls no further than needed: for row 12 with 5 to a page, the top becomes 8 and the item
  // sits in the last whole row.
  if (row >= v.topRow + PageRows(v)) v.topRow = row - PageRows(v) + 1;
  if (v.topRow == before) return FALSE;
  Redraw(v);
  return !expanded;
}

BOOL Select(TreeView& v, HTREEITEM handle, UINT action) {
  // A null handle clears the selection, while a stale one fails.
  Index target = handle ? v.items.Find(handle) : kNone;
  if (handle && target == kNone) return FALSE;
  // Selecting the caret again neither notifies nor scrolls.
  if (target == v.caret) return TRUE;
  if (Notify(v, TVN_SELCHANGINGW, action, v.caret, target) != 0) return FALSE;
  if (v.destroyed) return FALSE;
  if (handle && (target = v.items.Find(handle)) == kNone) return FALSE;
  // Read after the notification, since the parent may have moved the caret or deleted its item
  // meanwhile.
  const Index old = v.caret;
  // The caret and TVIS_SELECTED change together; items.Set refuses that bit so the two cannot
  // part.
  if (old != kNone) v.items.At(old).state &= ~UINT{TVIS_SELECTED};
  if (target != kNone) v.items.At(target).state |= TVIS_SELECTED;
  v.caret = target;
  Redraw(v);
  Notify(v, TVN_SELCHANGEDW, action, old, target);
  // The parent may have deleted the item or destroyed the window by now; EnsureVisible checks for
  // both.
  if (handle) EnsureVisible(v, handle);
  return TRUE;
}

// Deletes the item and its descendants, deepest first, telling the parent of each while its
// handle is still good. The parent may change the tree meanwhile: everything is looked up again
// after each notification.
void DeleteSubtree(TreeView& v, HTREEITEM handle) {
  // Each pass goes down to one leaf; A holding B holding C is freed as C, B, A. The loop ends when
  // the handle itself no longer resolves.
  for (;;) {
    Index leaf = v.items.Find(handle);
    if (v.destroyed || leaf == kNone) return;
    while (v.items.At(leaf).first != kNone) leaf = v.items.At(leaf).first;
    if (!v.items.At(leaf).deleteNotified) {
      // Set before sending, so a nested deletion by the parent does not announce the item twice.
      // It also holds if the parent adds a child here: the child is deleted first and this item is
      // then freed without a second notice.
      v.items.At(leaf).deleteNotified = true;
      const HTREEITEM leafHandle = v.items.Handle(leaf);
      Notify(v, TVN_DELETEITEMW, 0, leaf, kNone);
      if (v.destroyed) return;
      // Looked up by handle, because the index could already belong to a new item.
      leaf = v.items.Find(leafHandle);
      if (leaf == kNone || v.items.At(leaf).first != kNone) continue;
    }
    // Losing the caret to a deletion selects nothing else and fires nothing.
    if (v.caret == leaf) v.caret = kNone;
    v.items.Free(leaf);
  }
}

BOOL Delete(TreeView& v, HTREEITEM handle) {
  if (!handle || handle == TVI_ROOT) {
    // The first root is fetched anew each round, since the parent may add or delete roots while
    // being notified.
    for (Index root = v.items.FirstRoot(); root != kNone && !v.destroyed; root = v.items.FirstRoot()) {
      DeleteSubtree(v, v.items.Handle(root));
    }
  } else {
    if (v.items.Find(handle) == kNone) return FALSE;
    DeleteSubtree(v, handle);
  }
  // One clamp and redraw serve the whole deletion.
  if (!v.destroyed) {
    ClampTop(v);
    Redraw(v);
  }
  return TRUE;
}

// --- Messages ------------------------------------------------------------------------------

LRESULT InsertItem(TreeView& v, const TVINSERTSTRUCTW* insert) {
  if (!insert) return 0;
  Index parent = kNone;
  if (insert->hParent && insert->hParent != TVI_ROOT) {
    parent = v.items.Find(insert->hParent);
    // A stale parent handle fails instead of quietly making a root.
    if (parent == kNone) return 0;
  }
  const Index i = v.items.Insert(parent, insert->hInsertAfter, insert->item);
  if (i == kNone) return 0;
  // No clamp is needed: an insertion can only add rows, so the top row stays in range.
  Redraw(v);
  return reinterpret_cast<LRESULT>(v.items.Handle(i));
}

HTREEITEM NextItem(const TreeView& v, WPARAM code, HTREEITEM handle) {
  const CKLTreeItems& items = v.items;
  const Index i = items.Find(handle);
  Index found = kNone;
  switch (code) {
    case TVGN_ROOT: found = items.FirstRoot(); break;
    case TVGN_CARET: found = v.caret; break;
    case TVGN_FIRSTVISIBLE: found = items.AtRow(v.topRow); break;
    // The last row of the whole expanded tree, whether or not it is scrolled into view.
    case TVGN_LASTVISIBLE: found = items.LastShown(); break;
    case TVGN_CHILD:
      if (!handle || handle == TVI_ROOT) found = items.FirstRoot();
      else if (i != kNone) found = items.At(i).first;
      break;
    case TVGN_NEXT: found = i == kNone ? kNone : items.At(i).next; break;
    case TVGN_PREVIOUS: found = i == kNone ? kNone : items.At(i).previous; break;
    case TVGN_PARENT: found = i == kNone ? kNone : items.At(i).parent; break;
    // NextShown relies on its item being shown, so hidden items are turned away first.
    case TVGN_NEXTVISIBLE: found = i != kNone && items.Shown(i) ? items.NextShown(i) : kNone; break;
    case TVGN_PREVIOUSVISIBLE: found = i != kNone && items.Shown(i) ? items.PreviousShown(i) : kNone; break;
    default: break;  // TVGN_DROPHILITE: never set
  }
  return items.Handle(found);
}

BOOL SelectItem(TreeView& v, WPARAM code, HTREEITEM handle) {
  switch (code) {
    case TVGN_CARET: return Select(v, handle, TVC_UNKNOWN);
    case TVGN_DROPHILITE: return TRUE;
    case TVGN_FIRSTVISIBLE: {
      const Index i = v.items.Find(handle);
      // A hidden item has no row: RowOf would give -1.
      if (i == kNone || !v.items.Shown(i)) return FALSE;
      v.topRow = v.items.RowOf(i);
      // Near the end, the item may land below the top: with 20 rows and 5 to a page, row 18 gives
      // top row 15.
      ClampTop(v);
      Redraw(v);
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL ItemRect(const TreeView& v, BOOL labelOnly, RECT* rect) {
  if (!rect) return FALSE;
  HTREEITEM handle;
  // Copied out before the rectangle is overwritten with the result; memcpy avoids reading a RECT
  // through a handle pointer.
  std::memcpy(&handle, rect, sizeof handle);  // the item comes in the rectangle's place
  const Index i = v.items.Find(handle);
  if (i == kNone || !v.items.Shown(i)) return FALSE;
  const int top = RowTop(v, v.items.RowOf(i));
  const RowLayout row = Layout(v, i);
  *rect = labelOnly ? RECT{row.labelLeft, top, row.labelRight, top + kRowHeight}
                    : RECT{0, top, Client(v).right, top + kRowHeight};
  return TRUE;
}

BOOL GetItem(const TreeView& v, TVITEMW* item) {
  if (!item) return FALSE;
  const Index i = v.items.Find(item->hItem);
  if (i == kNone) return FALSE;
  v.items.Get(i, item);
  return TRUE;
}

BOOL SetItem(TreeView& v, const TVITEMW* item) {
  if (!item) return FALSE;
  const Index i = v.items.Find(item->hItem);
  if (i == kNone || !v.items.Set(i, *item)) return FALSE;
  // The state bits can collapse an item here without any notification, which leaves fewer rows.
  ClampTop(v);
  Redraw(v);
  return TRUE;
}

LRESULT HitTestMessage(const TreeView& v, TVHITTESTINFO* info) {
  if (!info) return 0;
  const Index i = HitTest(v, info->pt.x, info->pt.y, &info->flags);
  info->hItem = v.items.Handle(i);
  return reinterpret_cast<LRESULT>(info->hItem);
}

HIMAGELIST SetImageList(TreeView& v, WPARAM which, HIMAGELIST list) {
  HIMAGELIST* slot = which == TVSIL_NORMAL ? &v.normalImages : which == TVSIL_STATE ? &v.stateImages : nullptr;
  if (!slot) return nullptr;
  HIMAGELIST previous = *slot;
  *slot = list;
  Redraw(v);
  // The old list goes back to the caller, who may then destroy it or put it back.
  return previous;
}

// --- Input ---------------------------------------------------------------------------------

void KeyDown(TreeView& v, WPARAM key) {
  const CKLTreeItems& items = v.items;
  const Index caret = v.caret;
  Index target = kNone;
  if (caret == kNone) {
    // With nothing selected, any move starts at the first row shown.
    if (key == VK_DOWN || key == VK_UP || key == VK_HOME || key == VK_END || key == VK_PRIOR ||
        key == VK_NEXT || key == VK_LEFT || key == VK_RIGHT) {
      target = items.AtRow(v.topRow);
    }
  } else {
    // A caret under a collapsed item, possible when the parent refuses to move the selection, has
    // row -1 and is counted from the top.
    const int row = std::max(0, items.RowOf(caret));
    switch (key) {
      case VK_DOWN: target = items.NextShown(caret); break;
      case VK_UP: target = items.PreviousShown(caret); break;
      case VK_HOME: target = items.FirstRoot(); break;
      case VK_END: target = items.LastShown(); break;
      // Paging moves one row less than a page, so one row stays in common: from row 10 with 5 to a
      // page, up goes to 6 and down to 14.
      case VK_PRIOR: target = items.AtRow(std::max(0, row - (PageRows(v) - 1))); break;
      case VK_NEXT: target = items.AtRow(std::min(items.ShownCount() - 1, row + PageRows(v) - 1)); break;
      case VK_RIGHT:
        if (!items.HasChildren(caret)) break;
        // Right opens a closed item first and enters it on the next press; Left mirrors this by
        // closing, then going to the parent.
        if (!items.Expanded(caret)) Expand(v, items.Handle(caret), TVE_EXPAND, true);
        else target = items.At(caret).first;
        break;
      case VK_LEFT:
        if (items.Expanded(caret) && items.HasChildren(caret)) Expand(v, items.Handle(caret), TVE_COLLAPSE, true);
        else target = items.At(caret).parent;
        break;
      default: break;
    }
  }
  // Branches that called Expand leave `target` at kNone, so no index from before a notification is
  // used here.
  if (target != kNone && target != caret) Select(v, items.Handle(target), TVC_BYKEYBOARD);
}

void ButtonDown(TreeView& v, LPARAM lParam, bool doubleClick) {
  SetFocus(v.window);
  // Moving the focus sends messages at once, and a handler of those may destroy this window.
  if (v.destroyed) return;
  const POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  UINT flags = 0;
  const Index i = HitTest(v, point.x, point.y, &flags);
  if (i == kNone) return;
  const HTREEITEM handle = v.items.Handle(i);
  if (flags & TVHT_ONITEMBUTTON) {
    Expand(v, handle, TVE_TOGGLE, true);
    return;
  }
  // With full-row selection, the indent and the space right of the label count as the item too.
  const bool fullRow = (Style(v) & TVS_FULLROWSELECT) && (flags & (TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT));
  if (!(flags & TVHT_ONITEM) && !fullRow) return;
  Select(v, handle, TVC_BYMOUSE);
  // Select may have let the parent delete the item; Expand looks the handle up again and does
  // nothing if it is gone.
  if (doubleClick && !v.destroyed) Expand(v, handle, TVE_TOGGLE, true);
}

void Wheel(TreeView& v, WPARAM wParam) {
  // Turning forward gives a positive delta and moves toward the first row, 3 rows for a delta of
  // 120. Multiplying first lets a delta of 40 still move one row.
  v.topRow -= GET_WHEEL_DELTA_WPARAM(wParam) * kWheelRows / WHEEL_DELTA;
  ClampTop(v);
  Redraw(v);
}

// --- Painting ------------------------------------------------------------------------------

void Fill(HDC dc, RECT rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  if (!brush) return;
  FillRect(dc, &rect, brush);
  // The brush is made for each call and must be released here, or painting would use up GDI
  // handles.
  DeleteObject(brush);
}

void PaintButton(HDC dc, int left, int top, bool expanded) {
  // Centres the 9-pixel box: 5 pixels in from the column's left edge and 4 down from the row's
  // top.
  const int x = left + (kIndent - kButtonSide) / 2;
  const int y = top + (kRowHeight - kButtonSide) / 2;
  const COLORREF frame = RGB(128, 128, 128);
  Fill(dc, {x, y, x + kButtonSide, y + 1}, frame);
  Fill(dc, {x, y + kButtonSide - 1, x + kButtonSide, y + kButtonSide}, frame);
  Fill(dc, {x, y, x + 1, y + kButtonSide}, frame);
  Fill(dc, {x + kButtonSide - 1, y, x + kButtonSide, y + kButtonSide}, frame);
  const int mid = kButtonSide / 2;
  Fill(dc, {x + 2, y + mid, x + kButtonSide - 2, y + mid + 1}, RGB(0, 0, 0));
  // The horizontal bar alone is a minus; a collapsed item gets the vertical bar as well, making a
  // plus.
  if (!expanded) Fill(dc, {x + mid, y + 2, x + mid + 1, y + kButtonSide - 2}, RGB(0, 0, 0));
}

void PaintRow(const TreeView& v, HDC dc, Index i, int top, int width, bool focused) {
  const RowLayout row = Layout(v, i);
  const CKLTreeItems::Item& item = v.items.At(i);
  // Without focus, the selection shows only with TVS_SHOWSELALWAYS, and then in grey. The band is
  // filled first so that the button, image and label land on top of it.
  const bool selected = i == v.caret && (focused || (Style(v) & TVS_SHOWSELALWAYS));
  if (selected) {
    const RECT band = (Style(v) & TVS_FULLROWSELECT) ? RECT{0, top, width, top + kRowHeight}
                                                     : RECT{row.labelLeft, top, row.labelRight, top + kRowHeight};
    Fill(dc, band, focused ? RGB(0, 120, 215) : RGB(204, 204, 204));
  }
  if (row.button) PaintButton(dc, row.iconLeft - kIndent, top, v.items.Expanded(i));
  int imageWidth = 0;
  int imageHeight = 0;
  if (v.normalImages && ImageList_GetIconSize(v.normalImages, &imageWidth, &imageHeight)) {
    ImageList_Draw(v.normalImages, i == v.caret ? item.selectedImage : item.image, dc, row.iconLeft,
                   top + (kRowHeight - imageHeight) / 2, ILD_TRANSPARENT);
  }
  const COLORREF ink = selected && focused ? RGB(255, 255, 255) : RGB(0, 0, 0);
  const size_t chars = std::min(item.text.size(), kMaxLabelChars);
  for (size_t k = 0; k < chars; ++k) {
    const int x = row.labelLeft + kLabelPadding + int(k) * kCharAdvance;
    // Stops at the right edge, so a long label costs no more than its visible part.
    if (x >= width) break;
    // Each character is a block 4 wide and 8 high; spaces and control characters leave a gap.
    if (item.text[k] > u' ') Fill(dc, {x, top + 5, x + kCharAdvance - 2, top + kRowHeight - 5}, ink);
  }
}

void Paint(TreeView& v) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(v.window, &paint);
  if (!dc) return;
  const RECT client = Client(v);
  // The whole client must be filled, because WM_ERASEBKGND reports the background as done without
  // drawing it.
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const bool focused = GetFocus() == v.window;
  int top = 0;
  // Runs until a row would start below the client, so a partly visible last row is drawn too.
  for (Index i = v.items.AtRow(v.topRow); i != kNone && top < client.bottom; i = v.items.NextShown(i)) {
    PaintRow(v, dc, i, top, client.right, focused);
    top += kRowHeight;
  }
  EndPaint(v.window, &paint);
}

// --- The window procedure ------------------------------------------------------------------

LRESULT TreeMessage(TreeView& v, UINT message, WPARAM wParam, LPARAM lParam) {
  // Meaningful only for the messages that pass a handle; the others reinterpret lParam as a
  // pointer.
  const auto item = reinterpret_cast<HTREEITEM>(lParam);
  switch (message) {
    case TVM_INSERTITEMW: return InsertItem(v, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam));
    case TVM_DELETEITEM: return Delete(v, item);
    case TVM_EXPAND: return Expand(v, item, UINT(wParam), false);
    case TVM_GETITEMRECT: return ItemRect(v, BOOL(wParam), reinterpret_cast<RECT*>(lParam));
    case TVM_GETCOUNT: return LRESULT(v.items.Count());
    case TVM_GETINDENT: return kIndent;
    case TVM_GETITEMHEIGHT: return kRowHeight;
    case TVM_GETVISIBLECOUNT: return PageRows(v);
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wParam == TVSIL_NORMAL ? v.normalImages
                                       : wParam == TVSIL_STATE ? v.stateImages
                                                               : nullptr);
    case TVM_SETIMAGELIST:
      return reinterpret_cast<LRESULT>(SetImageList(v, wParam, reinterpret_cast<HIMAGELIST>(lParam)));
    case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(NextItem(v, wParam, item));
    case TVM_SELECTITEM: return SelectItem(v, wParam, item);
    case TVM_HITTEST: return HitTestMessage(v, reinterpret_cast<TVHITTESTINFO*>(lParam));
    case TVM_ENSUREVISIBLE: return EnsureVisible(v, item);
    case TVM_GETITEMW: return GetItem(v, reinterpret_cast<TVITEMW*>(lParam));
    case TVM_SETITEMW: return SetItem(v, reinterpret_cast<const TVITEMW*>(lParam));
    default: return 0;
  }
}

LRESULT WINAPI TreeViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The state must exist before later messages look it up, and FALSE stops the window from being
    // created.
    if (!AddView(window)) return FALSE;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // This reference keeps `v` alive for the whole call, even if a nested message destroys the
  // window.
  const std::shared_ptr<TreeView> view = ViewOf(window);
  // Covers messages that arrive before WM_NCCREATE or after WM_NCDESTROY.
  if (!view) return DefWindowProcW(window, message, wParam, lParam);
  TreeView& v = *view;
  if (message >= TV_FIRST && message <= TVM_SETITEMW) return TreeMessage(v, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: return 0;
    case WM_DESTROY:
      // Done while the window and its state still exist, so the parent gets TVN_DELETEITEM for the
      // items and can release what their lParam refers to.
      Delete(v, TVI_ROOT);
      return 0;
    case WM_NCDESTROY:
      // Tells handlers further up the stack to stop. Their own references, and `view` here, keep
      // the state until they return.
      v.destroyed = true;
      RemoveView(window);
      break;
    case WM_SIZE:
      ClampTop(v);
      Redraw(v);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Redraw(v);
      return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills the background
    case WM_PAINT:
      Paint(v);
      return 0;
    case WM_KEYDOWN:
      KeyDown(v, wParam);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      ButtonDown(v, lParam, message == WM_LBUTTONDBLCLK);
      return 0;
    case WM_MOUSEWHEEL:
      Wheel(v, wParam);
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool KLRegisterTreeViewClass() {
  // A local static runs the registration once, also with several threads calling; later calls
  // repeat the first result, even a failure.
  static const bool registered = [] {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = TreeViewProc;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = WC_TREEVIEWW;
    return RegisterClassExW(&windowClass) != 0;
  }();
  return registered;
}
