// The tree-view window class (WC_TREEVIEWW): items in rows of a fixed height, indented per level,
// the caret item highlighted; keyboard and mouse move the caret and expand items, and the parent
// hears of it through WM_NOTIFY.
#pragma once

// Registers the class for the process (once); false when that failed.
bool KLRegisterTreeViewClass();
