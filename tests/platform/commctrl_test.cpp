/*
 * Follows common-control registration from nothing initialised to two classes. CreateTree serves
 * as a probe: creating the window has to fail until the tree-view class has been requested.
 */
#include "platform/commctrl.h"

#include <gtest/gtest.h>

namespace {

HWND CreateTree() {
  return CreateWindowExW(0, WC_TREEVIEWW, nullptr, WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                         nullptr);
}

// The classes initialised are process-wide, so one test follows them from the start.
TEST(CommonControls, OnlyAWellFormedRequestInitialisesAndClassesAccumulate) {
  constexpr DWORD kOtherClass = 0x00004000u;
  EXPECT_FALSE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES));
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
  const DWORD size = sizeof(INITCOMMONCONTROLSEX);
  // The structure must declare its exact size. A byte less or more is refused, and the check after
  // the loop shows that no refused request registered the class.
  for (DWORD wrongSize : {0u, size - 1, size + 1, 2 * size}) {
    INITCOMMONCONTROLSEX request = {wrongSize, ICC_TREEVIEW_CLASSES};
    EXPECT_FALSE(InitCommonControlsEx(&request)) << wrongSize;
  }
  EXPECT_FALSE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES));
  EXPECT_EQ(CreateTree(), nullptr) << "the tree-view class exists once it was asked for";

  INITCOMMONCONTROLSEX tree = {size, ICC_TREEVIEW_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&tree));
  EXPECT_TRUE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES));
  HWND window = CreateTree();
  EXPECT_NE(window, nullptr);
  DestroyWindow(window);
  EXPECT_FALSE(KLCommonControlsInitialised(kOtherClass));
  // A mask of several classes is answered true only when each of them is initialised.
  EXPECT_FALSE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES | kOtherClass));

  INITCOMMONCONTROLSEX other = {size, kOtherClass};
  EXPECT_TRUE(InitCommonControlsEx(&other));
  EXPECT_TRUE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES | kOtherClass));
  // Asking again for a class succeeds and leaves the other one in place.
  EXPECT_TRUE(InitCommonControlsEx(&tree));
  EXPECT_TRUE(KLCommonControlsInitialised(kOtherClass));
}

}  // namespace
