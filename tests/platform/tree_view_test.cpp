/*
 * Drives a tree view control through window messages and checks its item order, handles,
 * notifications, keyboard and mouse input, scrolling and painting. The fixture creates a parent
 * window with the tree inside it; the parent's window procedure reaches the running test through a
 * global pointer, logs each notification and lets a test callback answer it or interfere. Many
 * tests build the same five-item outline, act on it and then compare the log. The helpers that
 * read the log also empty it, so the order in which they are called matters.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/commctrl.h"
#include "platform/icon.h"

namespace {

// Given to the tree as its menu handle on creation, and expected back in both idFrom and wParam of
// each notification.
constexpr UINT_PTR kTreeId = 7;
constexpr DWORD kOutlineStyle = 0x50001225u;  // as the outline control creates its tree

// A notification as the parent saw it.
struct Notice {
  UINT code;
  // A TVC_ cause for selection changes, a TVE_ action for expansions.
  UINT action;
  // Which side is filled depends on the code: deletions carry their item in the old fields,
  // expansions in the new ones, and selection changes use both.
  HTREEITEM oldItem;
  HTREEITEM newItem;
  LPARAM oldParam;
  LPARAM newParam;
};

// The parent window records the tree's notifications; a test may act on one (and answer it).
struct Parent {
  std::vector<Notice> notices;
  // Runs after the notice is logged, and its result becomes the answer to WM_NOTIFY. A nonzero
  // answer refuses a TVN_SELCHANGINGW or TVN_ITEMEXPANDINGW; without a callback the answer is 0.
  std::function<LRESULT(const NMTREEVIEWW&)> react;
  // Must match the sender of each notification. It is filled in once creation has returned, so a
  // notification sent during creation would set badHeader.
  HWND tree = nullptr;
  // Stays set once raised, so a single check at the end of the test covers all its notifications.
  bool badHeader = false;
};
// Points at the running test's record_, and is null between tests so that a late message cannot
// reach a fixture that is gone.
Parent* g_parent = nullptr;

LRESULT WINAPI ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_NOTIFY || !g_parent) return DefWindowProcW(window, message, wParam, lParam);
  // Relies on each WM_NOTIFY to this parent carrying a full NMTREEVIEWW; another kind of child
  // control would need its own branch.
  const auto& n = *reinterpret_cast<const NMTREEVIEWW*>(lParam);
  if (n.hdr.hwndFrom != g_parent->tree || n.hdr.idFrom != kTreeId || wParam != kTreeId) g_parent->badHeader = true;
  // The values are copied because the structure only lives for the call. Logging comes before the
  // callback, so notifications the callback causes land after this one.
  g_parent->notices.push_back({n.hdr.code, n.action, n.itemOld.hItem, n.itemNew.hItem, n.itemOld.lParam, n.itemNew.lParam});
  return g_parent->react ? g_parent->react(n) : 0;
}

const WCHAR kParentClass[] = u"KLTreeTestParent";

// Owns the parent window and, through it, the tree, since destroying a parent destroys its
// children.
class TreeView : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX init = {sizeof init, ICC_TREEVIEW_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXW parentClass = {};
    parentClass.cbSize = sizeof parentClass;
    parentClass.lpfnWndProc = ParentProc;
    parentClass.lpszClassName = kParentClass;
    RegisterClassExW(&parentClass);  // once per process; later calls find it registered
    parent_ = CreateWindowExW(0, kParentClass, u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 240, 200, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    g_parent = &record_;
    tree_ = CreateWindowExW(0, WC_TREEVIEWW, nullptr, kOutlineStyle, 0, 0, 200, 180, parent_,
                            reinterpret_cast<HMENU>(kTreeId), nullptr, nullptr);
    ASSERT_NE(tree_, nullptr);
    record_.tree = tree_;
  }

  void TearDown() override {
    // Destroyed while g_parent is still set, so the notifications of the dying tree have their
    // headers checked too. The null test matters because TearDown also runs after a failed SetUp.
    if (parent_) DestroyWindow(parent_);
    g_parent = nullptr;
    EXPECT_FALSE(record_.badHeader) << "every notification names the tree and its id";
  }

  // Returns null when the control refuses the parent or the sibling. Each item gets image 0 and
  // selected image 1, which the read-back and painting tests count on.
  HTREEITEM Insert(HTREEITEM parent, const std::u16string& text, LPARAM param, HTREEITEM after = TVI_LAST) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = const_cast<LPWSTR>(text.c_str());
    // Not a limit on the text: the 10000-unit title passes through here and must be stored whole.
    insert.item.cchTextMax = 64;
    insert.item.iImage = 0;
    insert.item.iSelectedImage = 1;
    insert.item.lParam = param;
    return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  }

  // The outline's shape: three roots, the first with two children; the first root expanded.
  void BuildOutline() {
    // The item data mirrors the outline, 11 and 12 lying under 1, so an expected deletion order
    // such as 11, 12, 1, 2, 3 can be read off it.
    r1_ = Insert(TVI_ROOT, u"Chapter 1", 1);
    c1_ = Insert(r1_, u"Section 1.1", 11);
    c2_ = Insert(r1_, u"Section 1.2", 12);
    r2_ = Insert(TVI_ROOT, u"Chapter 2", 2);
    r3_ = Insert(TVI_ROOT, u"Chapter 3", 3);
    ASSERT_TRUE(r1_ && c1_ && c2_ && r2_ && r3_);
    // Must follow the insertions, because an item without children refuses to expand.
    Send(TVM_EXPAND, TVE_EXPAND, Next(TVGN_ROOT));
    // Drops the notices of the expansion, so a test starts with an empty log.
    record_.notices.clear();
  }

  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) { return SendMessageW(tree_, message, wParam, lParam); }
  // With this overload beside the LPARAM one, a plain 0 as the last argument would be ambiguous,
  // hence the LPARAM{0} in the calls; nullptr selects this one.
  LRESULT Send(UINT message, WPARAM wParam, HTREEITEM item) {
    return Send(message, wParam, reinterpret_cast<LPARAM>(item));
  }
  // The item may be left out for codes that do not start from one, such as TVGN_ROOT or
  // TVGN_CARET.
  HTREEITEM Next(UINT code, HTREEITEM item = nullptr) {
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, code, item));
  }
  UINT State(HTREEITEM item) {
    TVITEMW read = {};
    read.mask = TVIF_HANDLE | TVIF_STATE;
    read.hItem = item;
    read.stateMask = 0xFFFF;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
    return read.state;
  }
  bool Expanded(HTREEITEM item) { return (State(item) & TVIS_EXPANDED) != 0; }
  // The item's row or label rectangle; false when it is not shown.
  bool Rect(HTREEITEM item, bool label, RECT* rect) {
    // TVM_GETITEMRECT reads the item handle from the start of the very rectangle it then fills.
    // Copying the bytes avoids writing a handle through a RECT pointer.
    std::memcpy(rect, &item, sizeof item);
    return Send(TVM_GETITEMRECT, label, reinterpret_cast<LPARAM>(rect)) != 0;
  }
  // Sent straight to the tree, past the message queue and the focus.
  void Key(UINT key) { Send(WM_KEYDOWN, key, LPARAM{0}); }
  // Only the press is sent, so selecting and toggling have to happen on button down.
  void Click(int x, int y) { Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y)); }

  // The SELCHANGED notices since the last call, as (new item, action).
  std::vector<std::pair<HTREEITEM, UINT>> Selections() {
    // Clears the whole log, other codes included, so a test that also needs those must look at
    // record_.notices first.
    std::vector<std::pair<HTREEITEM, UINT>> seen;
    for (const Notice& n : record_.notices) {
      if (n.code == TVN_SELCHANGEDW) seen.emplace_back(n.newItem, n.action);
    }
    record_.notices.clear();
    return seen;
  }
  // Gives the codes in order of arrival and, like Selections, empties the log.
  std::vector<UINT> Codes() {
    std::vector<UINT> codes;
    for (const Notice& n : record_.notices) codes.push_back(n.code);
    record_.notices.clear();
    return codes;
  }

  Parent record_;
  HWND parent_ = nullptr;
  HWND tree_ = nullptr;
  HTREEITEM r1_ = nullptr, c1_ = nullptr, c2_ = nullptr, r2_ = nullptr, r3_ = nullptr;
};

TEST_F(TreeView, TheOutlineShapeWalksInTreeAndRowOrder) {
  BuildOutline();
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 5);
  EXPECT_EQ(Next(TVGN_ROOT), r1_);
  EXPECT_EQ(Next(TVGN_CHILD, TVI_ROOT), r1_);
  EXPECT_EQ(Next(TVGN_NEXT, r1_), r2_);
  EXPECT_EQ(Next(TVGN_NEXT, r3_), nullptr);
  EXPECT_EQ(Next(TVGN_PREVIOUS, r2_), r1_);
  EXPECT_EQ(Next(TVGN_PREVIOUS, r1_), nullptr);
  EXPECT_EQ(Next(TVGN_CHILD, r1_), c1_);
  EXPECT_EQ(Next(TVGN_CHILD, r2_), nullptr);
  EXPECT_EQ(Next(TVGN_PARENT, c2_), r1_);
  EXPECT_EQ(Next(TVGN_PARENT, r1_), nullptr);
  // Building and expanding the outline selects nothing.
  EXPECT_EQ(Next(TVGN_CARET), nullptr);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE), r1_);
  EXPECT_EQ(Next(TVGN_LASTVISIBLE), r3_);
  EXPECT_TRUE(Expanded(r1_));
  EXPECT_FALSE(Expanded(r2_));
  EXPECT_FALSE(Expanded(r3_));

  const std::vector<HTREEITEM> rows = {r1_, c1_, c2_, r2_, r3_};
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    EXPECT_EQ(Next(TVGN_NEXTVISIBLE, rows[i]), rows[i + 1]) << i;
    EXPECT_EQ(Next(TVGN_PREVIOUSVISIBLE, rows[i + 1]), rows[i]) << i;
  }
  EXPECT_EQ(Next(TVGN_NEXTVISIBLE, r3_), nullptr);

  // Rows follow that order at a fixed height; children are indented by one level.
  const LRESULT height = Send(TVM_GETITEMHEIGHT, 0, LPARAM{0});
  ASSERT_GT(height, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    RECT row;
    ASSERT_TRUE(Rect(rows[i], false, &row)) << i;
    // Nothing has scrolled, so the tops count from 0: r2_, the fourth row, starts at 3 * height.
    EXPECT_EQ(row.top, LONG(i * height));
    EXPECT_EQ(row.bottom - row.top, height);
  }
  RECT parentLabel, childLabel;
  ASSERT_TRUE(Rect(r1_, true, &parentLabel));
  ASSERT_TRUE(Rect(c1_, true, &childLabel));
  EXPECT_EQ(childLabel.left - parentLabel.left, Send(TVM_GETINDENT, 0, LPARAM{0}));

  // Collapsed, the children leave the rows and cannot be walked to as visible items.
  Send(TVM_EXPAND, TVE_COLLAPSE, r1_);
  EXPECT_EQ(Next(TVGN_NEXTVISIBLE, r1_), r2_);
  EXPECT_EQ(Next(TVGN_NEXTVISIBLE, c1_), nullptr);
  RECT hidden;
  EXPECT_FALSE(Rect(c1_, false, &hidden));
  RECT second;
  ASSERT_TRUE(Rect(r2_, false, &second));
  // With two rows gone, r2_ moves up from 3 * height to the second row.
  EXPECT_EQ(second.top, height);
}

TEST_F(TreeView, InsertionPlacesItemsFirstLastSortedOrAfterASibling) {
  const HTREEITEM b = Insert(TVI_ROOT, u"b", 2);
  const HTREEITEM d = Insert(TVI_ROOT, u"d", 4);
  const HTREEITEM a = Insert(TVI_ROOT, u"a", 1, TVI_FIRST);
  // The list is a, b, d at this point. "C" lands between b and d only if case is ignored; by code
  // unit it would sort before "a".
  const HTREEITEM c = Insert(TVI_ROOT, u"C", 3, TVI_SORT);
  const HTREEITEM e = Insert(TVI_ROOT, u"e", 5, d);
  std::vector<HTREEITEM> order;
  for (HTREEITEM i = Next(TVGN_ROOT); i; i = Next(TVGN_NEXT, i)) order.push_back(i);
  EXPECT_EQ(order, (std::vector<HTREEITEM>{a, b, c, d, e}));

  // Belongs to a, which makes it a real handle but a wrong sibling for an insertion under b.
  const HTREEITEM child = Insert(a, u"child", 6);
  EXPECT_EQ(Insert(b, u"x", 7, child), nullptr) << "after an item of another parent";
  EXPECT_EQ(Insert(TVI_ROOT, u"x", 7, reinterpret_cast<HTREEITEM>(0x12345)), nullptr);
  EXPECT_EQ(Send(TVM_INSERTITEMW, 0, LPARAM{0}), 0);
  // Five roots and one child: the refused insertions left nothing behind.
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 6);
}

TEST_F(TreeView, DeletingTheRootEmptiesTheTreeAndMakesEveryHandleStale) {
  BuildOutline();
  // Puts the caret on an item about to go, so that the deletion has a caret to clear.
  Send(TVM_SELECTITEM, TVGN_CARET, c2_);
  record_.notices.clear();
  EXPECT_TRUE(Send(TVM_DELETEITEM, 0, TVI_ROOT));
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 0);
  EXPECT_EQ(Next(TVGN_ROOT), nullptr);
  EXPECT_EQ(Next(TVGN_CARET), nullptr);

  // One TVN_DELETEITEMW per item, with its data, children before their parent.
  std::vector<LPARAM> deleted;
  for (const Notice& n : record_.notices) {
    // Holds for the whole log, so losing the caret this way sends no selection notice.
    EXPECT_EQ(n.code, TVN_DELETEITEMW);
    deleted.push_back(n.oldParam);
  }
  EXPECT_EQ(deleted, (std::vector<LPARAM>{11, 12, 1, 2, 3}));

  // New items reuse the storage; the old handles stay refused.
  const HTREEITEM fresh = Insert(TVI_ROOT, u"new", 9);
  ASSERT_NE(fresh, nullptr);
  for (HTREEITEM stale : {r1_, c1_, c2_, r2_, r3_}) {
    // As storage is reused, a handle has to tell more than the item's place, or an old one would
    // reach the new item.
    EXPECT_NE(stale, fresh);
    TVITEMW read = {};
    read.mask = TVIF_HANDLE | TVIF_PARAM;
    read.hItem = stale;
    EXPECT_FALSE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
    EXPECT_FALSE(Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(Next(TVGN_NEXT, stale), nullptr);
    EXPECT_FALSE(Send(TVM_DELETEITEM, 0, stale));
    EXPECT_FALSE(Send(TVM_EXPAND, TVE_EXPAND, stale));
    EXPECT_FALSE(Send(TVM_SELECTITEM, TVGN_CARET, stale));
    EXPECT_EQ(Insert(stale, u"orphan", 0), nullptr);
  }
  // Only the fresh item remains: neither the deletions nor the insertions through old handles took
  // effect.
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 1);
}

TEST_F(TreeView, DeletingOneItemTakesItsChildrenAndTheCaretWithIt) {
  BuildOutline();
  Send(TVM_SELECTITEM, TVGN_CARET, c1_);
  record_.notices.clear();
  EXPECT_TRUE(Send(TVM_DELETEITEM, 0, r1_));
  // Two children and their parent; the caret that sat on c1_ disappears without a selection
  // notice.
  EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_DELETEITEMW, TVN_DELETEITEMW, TVN_DELETEITEMW}));
  EXPECT_EQ(Next(TVGN_ROOT), r2_);
  EXPECT_EQ(Next(TVGN_PREVIOUS, r2_), nullptr);
  EXPECT_EQ(Next(TVGN_CARET), nullptr);
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 2);
}

TEST_F(TreeView, AParentThatDeletesFromInsideADeleteNotificationIsSafe) {
  BuildOutline();
  // On the first item's notification the parent empties the whole tree itself.
  record_.react = [this](const NMTREEVIEWW& n) -> LRESULT {
    // Data 11 is c1_, the first item reported, so the nested call empties the tree while the
    // deletion of r1_ is still under way.
    if (n.hdr.code == TVN_DELETEITEMW && n.itemOld.lParam == 11) Send(TVM_DELETEITEM, 0, TVI_ROOT);
    return 0;
  };
  // The outer call still has to succeed, although the nested one has already removed its item.
  EXPECT_TRUE(Send(TVM_DELETEITEM, 0, r1_));
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 0);
  std::vector<LPARAM> deleted;
  for (const Notice& n : record_.notices) deleted.push_back(n.oldParam);
  // Sorted because the nested deletion may change the order; what counts is that no item is
  // missing or reported twice.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<LPARAM>{1, 2, 3, 11, 12})) << "each item is reported once";
}

TEST_F(TreeView, TitlesOfAnyLengthAndContentAreKeptWholeAndReadBackCut) {
  std::u16string longTitle;
  for (int i = 0; i < 10000; ++i) longTitle.push_back(char16_t(u'a' + i % 26));
  // Control characters, a line separator, a noncharacter, a surrogate pair and a lone low
  // surrogate, which must all survive as plain 16-bit units. The space before "end" is needed: the
  // letter e is a hex digit and would be read as part of the last escape.
  const std::u16string controls = u"\x01\t\r\n\x1B\x7F\x85\u2028\xFFFF\xD83D\xDE00\xDC00 end";
  const std::u16string titles[] = {longTitle, controls, u""};
  for (const std::u16string& title : titles) {
    const HTREEITEM item = Insert(TVI_ROOT, title, 0);
    ASSERT_NE(item, nullptr);
    // A buffer large enough gets the title whole.
    std::vector<WCHAR> whole(title.size() + 1, u'#');
    TVITEMW read = {};
    read.mask = TVIF_HANDLE | TVIF_TEXT;
    read.hItem = item;
    read.pszText = whole.data();
    read.cchTextMax = int(whole.size());
    ASSERT_TRUE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(std::u16string(whole.data()), title);
    // Smaller buffers get cchTextMax - 1 units, terminated, and nothing past them is touched.
    for (int capacity : {64, 2, 1}) {
      // Eight spare units behind the stated capacity show any write past it.
      std::vector<WCHAR> cut(capacity + 8, u'#');
      read.pszText = cut.data();
      read.cchTextMax = capacity;
      ASSERT_TRUE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
      // The long title keeps 63 units at capacity 64, one at capacity 2 and none at capacity 1,
      // where only the terminator fits.
      const size_t kept = std::min(title.size(), size_t(capacity - 1));
      EXPECT_EQ(std::u16string(cut.data()), title.substr(0, kept)) << capacity;
      // Starts behind index kept, which holds the terminator.
      for (size_t k = kept + 1; k < cut.size(); ++k) EXPECT_EQ(cut[k], u'#') << capacity << " " << k;
    }
    // A capacity of 0 is still a successful read; it just leaves the buffer alone.
    read.cchTextMax = 0;
    whole.assign(4, u'#');
    read.pszText = whole.data();
    ASSERT_TRUE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(whole[0], u'#') << "no room: nothing written";
  }
  // TVM_SETITEMW replaces the text and the other fields the mask names.
  const HTREEITEM item = Insert(TVI_ROOT, u"old", 5);
  TVITEMW set = {};
  set.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_PARAM;
  set.hItem = item;
  // cchTextMax stays 0 in this structure, so the text must be taken up to its terminator.
  set.pszText = const_cast<LPWSTR>(controls.c_str());
  set.iImage = 4;
  set.lParam = 77;
  ASSERT_TRUE(Send(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&set)));
  WCHAR buffer[64];
  TVITEMW read = {};
  read.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
  read.hItem = item;
  read.pszText = buffer;
  read.cchTextMax = 64;
  ASSERT_TRUE(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
  EXPECT_EQ(std::u16string(buffer), controls);
  EXPECT_EQ(read.iImage, 4);
  // The mask of the set call did not name the selected image, so the 1 from Insert survives.
  EXPECT_EQ(read.iSelectedImage, 1);
  EXPECT_EQ(read.lParam, 77);
  EXPECT_EQ(read.cChildren, 0);
}

TEST_F(TreeView, ArrowKeysMoveTheCaretAmongShownRowsAndTellTheParentByKeyboard) {
  BuildOutline();
  SetFocus(tree_);
  Key(VK_DOWN);  // nothing selected yet: the first row
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{r1_, TVC_BYKEYBOARD}}));

  struct Step {
    UINT key;
    HTREEITEM selected;  // null: the caret stays
  };
  // LEFT on the childless c2_ goes to its parent, and RIGHT on the expanded r1_ goes to its first
  // child. UP on the first row and RIGHT on the childless c1_ do nothing. Each step starts from
  // the caret the one before it left.
  const Step steps[] = {
      {VK_DOWN, c1_}, {VK_DOWN, c2_}, {VK_DOWN, r2_}, {VK_UP, c2_}, {VK_LEFT, r1_},
      {VK_DOWN, c1_}, {VK_END, r3_},  {VK_HOME, r1_}, {VK_UP, nullptr}, {VK_RIGHT, c1_},
      {VK_RIGHT, nullptr},
  };
  for (const Step& step : steps) {
    const HTREEITEM before = Next(TVGN_CARET);
    Key(step.key);
    // Also empties the log, so each step is compared with its own notices only.
    const auto seen = Selections();
    if (!step.selected) {
      EXPECT_TRUE(seen.empty()) << step.key;
      EXPECT_EQ(Next(TVGN_CARET), before);
      continue;
    }
    EXPECT_EQ(seen, (std::vector<std::pair<HTREEITEM, UINT>>{{step.selected, TVC_BYKEYBOARD}})) << step.key;
    EXPECT_EQ(Next(TVGN_CARET), step.selected);
    EXPECT_TRUE(State(step.selected) & TVIS_SELECTED);
    EXPECT_FALSE(State(before) & TVIS_SELECTED);
  }
}

TEST_F(TreeView, LeftAndRightCollapseAndExpandWithNotificationsAndSelChangingComesFirst) {
  BuildOutline();
  Send(TVM_SELECTITEM, TVGN_CARET, r1_);
  record_.notices.clear();
  // On an expanded item LEFT collapses it and leaves the caret where it is, so there are two
  // notices and no selection change.
  Key(VK_LEFT);
  EXPECT_FALSE(Expanded(r1_));
  ASSERT_EQ(record_.notices.size(), 2u);
  EXPECT_EQ(record_.notices[0].code, TVN_ITEMEXPANDINGW);
  EXPECT_EQ(record_.notices[1].code, TVN_ITEMEXPANDEDW);
  for (const Notice& n : record_.notices) {
    EXPECT_EQ(n.action, TVE_COLLAPSE);
    EXPECT_EQ(n.newItem, r1_);
    EXPECT_EQ(n.newParam, 1);
  }
  record_.notices.clear();
  Key(VK_RIGHT);
  EXPECT_TRUE(Expanded(r1_));
  ASSERT_EQ(record_.notices.size(), 2u);
  EXPECT_EQ(record_.notices[0].action, TVE_EXPAND);
  record_.notices.clear();

  // A move tells the parent twice: changing (which may refuse), then changed, with both items.
  Key(VK_DOWN);
  ASSERT_EQ(record_.notices.size(), 2u);
  for (const Notice& n : record_.notices) {
    EXPECT_EQ(n.oldItem, r1_);
    EXPECT_EQ(n.newItem, c1_);
    EXPECT_EQ(n.oldParam, 1);
    EXPECT_EQ(n.newParam, 11);
    EXPECT_EQ(n.action, TVC_BYKEYBOARD);
  }
  EXPECT_EQ(record_.notices[0].code, TVN_SELCHANGINGW);
  EXPECT_EQ(record_.notices[1].code, TVN_SELCHANGEDW);
  record_.notices.clear();

  // Refusing TVN_SELCHANGINGW ends the move there: no TVN_SELCHANGEDW follows.
  record_.react = [](const NMTREEVIEWW& n) -> LRESULT { return n.hdr.code == TVN_SELCHANGINGW ? TRUE : 0; };
  Key(VK_DOWN);
  EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_SELCHANGINGW}));
  EXPECT_EQ(Next(TVGN_CARET), c1_) << "the parent refused the change";
  // Replaces the callback that refused selections; with that one still in place, the first LEFT
  // could not move the caret from c1_ to r1_.
  record_.react = [](const NMTREEVIEWW& n) -> LRESULT { return n.hdr.code == TVN_ITEMEXPANDINGW ? TRUE : 0; };
  Key(VK_LEFT);  // to the parent
  Key(VK_LEFT);  // collapse, refused
  EXPECT_TRUE(Expanded(r1_));
}

TEST_F(TreeView, SelectingByProgramFiresTvcUnknownOnceAndRevealsTheItem) {
  BuildOutline();
  // Hides c2_, so that selecting it further down has something to reveal.
  Send(TVM_EXPAND, TVE_COLLAPSE, r1_);
  record_.notices.clear();
  EXPECT_TRUE(Send(TVM_SELECTITEM, TVGN_CARET, r2_));
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{r2_, TVC_UNKNOWN}}));
  EXPECT_TRUE(Send(TVM_SELECTITEM, TVGN_CARET, r2_));
  EXPECT_TRUE(Selections().empty()) << "selecting the caret again changes nothing";

  // A child of a collapsed item: its parent is expanded to show it.
  EXPECT_TRUE(Send(TVM_SELECTITEM, TVGN_CARET, c2_));
  EXPECT_EQ(Next(TVGN_CARET), c2_);
  EXPECT_TRUE(Expanded(r1_));
  // Selections passes over expansion notices, so this says nothing about whether revealing the
  // item sends any.
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{c2_, TVC_UNKNOWN}}));

  // Selecting nothing clears the caret.
  EXPECT_TRUE(Send(TVM_SELECTITEM, TVGN_CARET, nullptr));
  EXPECT_EQ(Next(TVGN_CARET), nullptr);
  EXPECT_FALSE(State(c2_) & TVIS_SELECTED);
  // Clearing is reported like any other change, with a null new item.
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{nullptr, TVC_UNKNOWN}}));
}

TEST_F(TreeView, ProgramExpansionNotifiesUntilTheItemWasOnceExpanded) {
  BuildOutline();
  EXPECT_TRUE(Send(TVM_EXPAND, TVE_EXPAND, r1_)) << "already expanded";
  EXPECT_TRUE(Codes().empty());
  EXPECT_FALSE(Send(TVM_EXPAND, TVE_EXPAND, r2_)) << "no children to show";
  // Gives c1_ a child, without which it could not be expanded.
  const HTREEITEM grandchild = Insert(c1_, u"deeper", 111);
  record_.notices.clear();
  // This first expansion notifies and sets TVIS_EXPANDEDONCE. From then on, collapsing or
  // expanding c1_ by message is silent.
  EXPECT_TRUE(Send(TVM_EXPAND, TVE_TOGGLE, c1_));
  EXPECT_TRUE(Expanded(c1_));
  EXPECT_TRUE(State(c1_) & TVIS_EXPANDEDONCE);
  EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW}));
  EXPECT_EQ(Next(TVGN_NEXTVISIBLE, c1_), grandchild);
  EXPECT_TRUE(Send(TVM_EXPAND, TVE_TOGGLE, c1_));
  EXPECT_FALSE(Expanded(c1_));
  // The silence covers program changes only: r1_ was expanded by BuildOutline, yet keys and clicks
  // on it still notify in the other tests.
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(Send(TVM_EXPAND, TVE_EXPAND, c1_));
  EXPECT_TRUE(Codes().empty());
}

TEST_F(TreeView, ClicksSelectByMouseAndTheButtonTogglesTheItem) {
  BuildOutline();
  RECT label;
  ASSERT_TRUE(Rect(c1_, true, &label));
  Click((label.left + label.right) / 2, (label.top + label.bottom) / 2);
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{c1_, TVC_BYMOUSE}}));
  EXPECT_EQ(GetFocus(), tree_);

  // Full-row selection: right of the label still picks the row.
  RECT row;
  ASSERT_TRUE(Rect(r2_, false, &row));
  // A rectangle's right edge is exclusive, so right - 2 is still inside the row.
  Click(row.right - 2, row.top + 2);
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{r2_, TVC_BYMOUSE}}));

  // Below the last row: nothing.
  ASSERT_TRUE(Rect(r3_, false, &row));
  Click(10, row.bottom + 5);
  EXPECT_TRUE(Selections().empty());

  // The first root's button, found by hit-testing its row.
  Send(TVM_SELECTITEM, TVGN_CARET, c1_);
  record_.notices.clear();
  ASSERT_TRUE(Rect(r1_, false, &row));
  TVHITTESTINFO hit = {};
  hit.pt.y = row.top + 4;
  // Stops at the first point on the button and leaves it in hit, where both clicks below pick it
  // up.
  for (hit.pt.x = 0; hit.pt.x < 60; ++hit.pt.x) {
    Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    if (hit.flags == TVHT_ONITEMBUTTON) break;
  }
  // Tells a found button from a scan that ran out at x = 60.
  ASSERT_EQ(hit.flags, TVHT_ONITEMBUTTON);
  EXPECT_EQ(hit.hItem, r1_);
  Click(hit.pt.x, hit.pt.y);
  EXPECT_FALSE(Expanded(r1_));
  // The caret leaves the collapsed child for its parent, as a program change.
  EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_SELCHANGINGW, TVN_SELCHANGEDW, TVN_ITEMEXPANDEDW}));
  EXPECT_EQ(Next(TVGN_CARET), r1_);
  Click(hit.pt.x, hit.pt.y);
  EXPECT_TRUE(Expanded(r1_));
  EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW}));
}

TEST_F(TreeView, InputInjectedAsAUserWouldReachesTheTree) {
  BuildOutline();
  RECT label;
  ASSERT_TRUE(Rect(c2_, true, &label));
  // The tree sits at 0,0 in the parent, so its label coordinates are passed on unchanged.
  ASSERT_TRUE(KLInjectMouse(parent_, WM_LBUTTONDOWN, label.left + 2, label.top + 2));
  ASSERT_TRUE(KLInjectMouse(parent_, WM_LBUTTONUP, label.left + 2, label.top + 2));
  KLPumpMessages();
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{c2_, TVC_BYMOUSE}}));
  // Names no window, so it depends on the click before it having given the tree the focus.
  ASSERT_TRUE(KLInjectKey(VK_DOWN, true));
  ASSERT_TRUE(KLInjectKey(VK_DOWN, false));
  KLPumpMessages();
  EXPECT_EQ(Selections(), (std::vector<std::pair<HTREEITEM, UINT>>{{r2_, TVC_BYKEYBOARD}}));
}

TEST_F(TreeView, HitTestNamesThePartOfTheRowUnderThePoint) {
  BuildOutline();
  RECT label;
  ASSERT_TRUE(Rect(c2_, true, &label));
  TVHITTESTINFO hit = {};
  hit.pt = {label.left + 1, label.top + 1};
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), c2_);
  EXPECT_EQ(hit.flags, TVHT_ONITEMLABEL);
  hit.pt = {label.right + 1, label.top + 1};
  Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  EXPECT_EQ(hit.flags, TVHT_ONITEMRIGHT);
  // c2_ is a child, so x = 1 falls in the indent to the left of its label.
  hit.pt = {1, label.top + 1};
  Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  EXPECT_EQ(hit.flags, TVHT_ONITEMINDENT);
  hit.pt = {5, -3};
  EXPECT_EQ(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0);
  EXPECT_EQ(hit.flags, TVHT_ABOVE);
  // Still inside the tree's height of 180 but below its five rows, so there is no item to return.
  hit.pt = {5, 170};
  EXPECT_EQ(Send(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0);
  EXPECT_EQ(hit.flags, TVHT_NOWHERE);
}

TEST_F(TreeView, EnsureVisibleScrollsAndTheCaretFollowsTheKeyboardOffScreen) {
  std::vector<HTREEITEM> items;
  for (int i = 0; i < 40; ++i) items.push_back(Insert(TVI_ROOT, u"item", i));
  const LRESULT page = Send(TVM_GETVISIBLECOUNT, 0, LPARAM{0});
  ASSERT_GT(page, 0);
  // If all 40 rows fitted, nothing would scroll and the checks below would prove nothing.
  ASSERT_LT(page, 40);
  Send(TVM_ENSUREVISIBLE, 0, items[30]);
  RECT row;
  ASSERT_TRUE(Rect(items[30], false, &row));
  EXPECT_GE(row.top, 0);
  EXPECT_LE(row.bottom, 180);
  // Scrolls just far enough to make item 30 the last full row: with a page of 10, the first row is
  // 30 - 10 + 1 = 21.
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE), items[30 - page + 1]);
  Send(TVM_SELECTITEM, TVGN_CARET, items[0]);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE), items[0]);
  Key(VK_END);
  ASSERT_TRUE(Rect(items[39], false, &row));
  EXPECT_LE(row.bottom, 180);
  // The wheel scrolls three rows a notch, and not past the first row.
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), LPARAM{0});
  // VK_END left row 40 - page on top, and one notch up takes off three: with a page of 10, from 30
  // to 27.
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE), items[40 - page - 3]);
  // A hundred notches would be 300 rows. The delta of 12000 still fits the signed 16-bit field
  // that carries it.
  Send(WM_MOUSEWHEEL, MAKEWPARAM(0, 100 * WHEEL_DELTA), LPARAM{0});
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE), items[0]);
  EXPECT_EQ(Next(TVGN_CARET), items[39]) << "scrolling leaves the caret";
}

TEST_F(TreeView, ImageListsAreSetAndPaintingShowsRowsImagesAndTheSelection) {
  BuildOutline();
  // Image 0 red, image 1 (the caret's) green.
  std::vector<uint32_t> redPixels(256, 0xFF0000u), greenPixels(256, 0x00FF00u);
  // One bit per pixel makes 16 rows of 2 bytes; zero bits leave the whole icon opaque.
  const BYTE mask[32] = {};
  HICON redIcon = CreateIcon(nullptr, 16, 16, 1, 32, mask, reinterpret_cast<const BYTE*>(redPixels.data()));
  HICON greenIcon = CreateIcon(nullptr, 16, 16, 1, 32, mask, reinterpret_cast<const BYTE*>(greenPixels.data()));
  HIMAGELIST list = ImageList_Create(16, 16, ILC_MASK, 2, 2);
  // The returned indexes matter, because Insert gave the items images 0 and 1.
  ASSERT_EQ(ImageList_AddIcon(list, redIcon), 0);
  ASSERT_EQ(ImageList_AddIcon(list, greenIcon), 1);
  // The image list holds its own copies, so the icons can go at once.
  DestroyIcon(redIcon);
  DestroyIcon(greenIcon);
  // Returns the list set before, which is none here.
  EXPECT_EQ(Send(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(list)), 0);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(Send(TVM_GETIMAGELIST, TVSIL_NORMAL, LPARAM{0})), list);

  Send(TVM_SELECTITEM, TVGN_CARET, c1_);
  SetFocus(tree_);
  InvalidateRect(tree_, nullptr, TRUE);
  // Paints at once, so the pixels read next are up to date.
  UpdateWindow(tree_);
  int width = 0, height = 0;
  const BYTE* bits = KLWindowPixels(tree_, &width, &height);
  ASSERT_NE(bits, nullptr);
  // Treats the pixels as 32-bit values in rows of width, top row first, and drops the top byte
  // before comparing colours.
  auto at = [&](LONG x, LONG y) { return reinterpret_cast<const uint32_t*>(bits)[y * width + x] & 0xFFFFFFu; };

  RECT label, row, icon;
  ASSERT_TRUE(Rect(r1_, true, &label));
  ASSERT_TRUE(Rect(r1_, false, &row));
  // The image is 16 pixels wide and ends 3 pixels to the left of the label.
  icon = {label.left - 3 - 16, row.top, label.left - 3, row.bottom};
  const LONG middle = (row.top + row.bottom) / 2;
  EXPECT_EQ(at(icon.left + 8, middle), 0xFF0000u) << "an item shows image 0";
  EXPECT_EQ(at(width - 2, middle), 0xFFFFFFu) << "the background is white";
  ASSERT_TRUE(Rect(c1_, false, &row));
  ASSERT_TRUE(Rect(c1_, true, &label));
  const LONG caretMiddle = (row.top + row.bottom) / 2;
  EXPECT_EQ(at(label.left - 3 - 8, caretMiddle), 0x00FF00u) << "the caret shows its selected image";
  EXPECT_NE(at(width - 2, caretMiddle), 0xFFFFFFu) << "the caret's whole row is highlighted";
  EXPECT_EQ(at(width - 2, height - 2), 0xFFFFFFu) << "below the rows stays white";
  // A label's characters leave marks inside its rectangle.
  ASSERT_TRUE(Rect(r2_, true, &label));
  bool inked = false;
  // One line through the middle of the label is enough: without text it would be white from end to
  // end.
  for (LONG x = label.left; x < label.right; ++x) inked |= at(x, (label.top + label.bottom) / 2) != 0xFFFFFFu;
  EXPECT_TRUE(inked);

  // Takes the list away from the tree before destroying it, so the tree is not left holding a dead
  // handle.
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(Send(TVM_SETIMAGELIST, TVSIL_NORMAL, LPARAM{0})), list);
  ImageList_Destroy(list);
}

TEST_F(TreeView, DestroyingTheWindowReportsEveryItemDeleted) {
  BuildOutline();
  DestroyWindow(tree_);
  std::vector<LPARAM> deleted;
  for (const Notice& n : record_.notices) {
    // Other codes are passed over, so the test fixes only the deletions and their order.
    if (n.code == TVN_DELETEITEMW) deleted.push_back(n.oldParam);
  }
  EXPECT_EQ(deleted, (std::vector<LPARAM>{11, 12, 1, 2, 3}));
  // The window is gone, so the message reaches nothing and yields 0.
  EXPECT_EQ(Send(TVM_GETCOUNT, 0, LPARAM{0}), 0);
}

TEST_F(TreeView, AParentThatDestroysTheTreeFromANotificationIsSafe) {
  // Each round destroys the tree from inside one of these notifications.
  const UINT codes[] = {TVN_SELCHANGINGW, TVN_SELCHANGEDW, TVN_ITEMEXPANDINGW, TVN_DELETEITEMW};
  for (UINT code : codes) {
    // The first round uses the tree from SetUp; later ones need a new one, as the round before
    // destroyed theirs.
    if (!tree_) {
      tree_ = CreateWindowExW(0, WC_TREEVIEWW, nullptr, kOutlineStyle, 0, 0, 200, 180, parent_,
                              reinterpret_cast<HMENU>(kTreeId), nullptr, nullptr);
      ASSERT_NE(tree_, nullptr);
      record_.tree = tree_;
    }
    BuildOutline();
    record_.react = [this, code](const NMTREEVIEWW& n) -> LRESULT {
      if (n.hdr.code == code && tree_) {
        const HWND tree = tree_;
        // Cleared before DestroyWindow, because the destruction sends TVN_DELETEITEMW and would
        // otherwise enter this branch again. record_.tree keeps the old handle, so those notices
        // still pass the header check.
        tree_ = nullptr;
        DestroyWindow(tree);
      }
      return 0;
    };
    // A copy, because the callback clears tree_ and the handle is still needed for IsWindow.
    const HWND tree = tree_;
    // This sends both selection codes, the collapse below sends TVN_ITEMEXPANDINGW and the
    // deletion TVN_DELETEITEMW. Once the tree is gone, the remaining steps are skipped.
    Send(TVM_SELECTITEM, TVGN_CARET, c1_);
    if (tree_) SendMessageW(tree, WM_KEYDOWN, VK_LEFT, 0);  // to the parent
    if (tree_) SendMessageW(tree, WM_KEYDOWN, VK_LEFT, 0);  // collapse
    if (tree_) SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    EXPECT_EQ(tree_, nullptr) << code;
    EXPECT_FALSE(IsWindow(tree)) << code;
    // Has to be removed before the next round, or BuildOutline would run with a callback that
    // destroys the tree.
    record_.react = nullptr;
    record_.notices.clear();
  }
}

}  // namespace
