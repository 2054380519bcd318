// The tree-view window class (WC_TREEVIEWW): items in rows of a fixed height, indented per level,
// the caret item highlighted; keyboard and mouse move the caret and expand items, and the parent
// hears of it through WM_NOTIFY.
//
// Choices where callers could see a difference:
// - A click selects at WM_LBUTTONDOWN (there is no drag to wait for); a click on an item's button
//   toggles it, a double click on an item toggles it too.
// - Deleting the caret item leaves no caret and sends no selection notification.
// - Collapsing an item that holds the caret moves the caret to it with TVC_UNKNOWN, whatever
//   collapsed it.
// - TVM_EXPAND notifies the parent only until the item has once been expanded
//   (TVIS_EXPANDEDONCE); the user's expanding and collapsing always notify.
// - TVM_SELECTITEM expands the collapsed ancestors of the item it selects and scrolls it into view.
#pragma once

// Registers the class for the process (once); false when that failed.
bool KLRegisterTreeViewClass();
