#include "platform/commctrl.h"

#include <gtest/gtest.h>

namespace {

// The classes initialised are process-wide, so one test follows them from the start.
TEST(CommonControls, OnlyAWellFormedRequestInitialisesAndClassesAccumulate) {
  constexpr DWORD kOtherClass = 0x00004000u;
  EXPECT_FALSE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES));
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
  const DWORD size = sizeof(INITCOMMONCONTROLSEX);
  for (DWORD wrongSize : {0u, size - 1, size + 1, 2 * size}) {
    INITCOMMONCONTROLSEX request = {wrongSize, ICC_TREEVIEW_CLASSES};
    EXPECT_FALSE(InitCommonControlsEx(&request)) << wrongSize;
  }
  EXPECT_FALSE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES));

  INITCOMMONCONTROLSEX tree = {size, ICC_TREEVIEW_CLASSES};
  EXPECT_TRUE(InitCommonControlsEx(&tree));
  EXPECT_TRUE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES));
  EXPECT_FALSE(KLCommonControlsInitialised(kOtherClass));
  EXPECT_FALSE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES | kOtherClass));

  INITCOMMONCONTROLSEX other = {size, kOtherClass};
  EXPECT_TRUE(InitCommonControlsEx(&other));
  EXPECT_TRUE(KLCommonControlsInitialised(ICC_TREEVIEW_CLASSES | kOtherClass));
  EXPECT_TRUE(InitCommonControlsEx(&tree));
  EXPECT_TRUE(KLCommonControlsInitialised(kOtherClass));
}

}  // namespace
