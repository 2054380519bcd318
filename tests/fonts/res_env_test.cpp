#include "fonts/res_env.h"

#include <gtest/gtest.h>

#include <string>

#include "fonts/cmap_store.h"
#include "fonts/sys_font_table.h"
#include "tests/support/test_support.h"

namespace {

// The resource directory gets its separator once, and the store records both file paths even
// when the files are not there.
TEST(ResEnv, SetResourceDirNamesBothFiles) {
  const std::string dir = kltest::TempDir();
  struct Case {
    std::string given;
  } cases[] = {{dir}, {dir + "/"}};
  for (const Case& c : cases) {
    CPDFResEnv env;
    EXPECT_EQ(env.SetResourceDir(c.given.c_str()), 0);
    ASSERT_NE(env.cmapStore, nullptr);
    ASSERT_NE(env.fontTable, nullptr);
    EXPECT_STREQ(env.cmapStore->cmapsFile.path, (dir + "/cmaps.dat").c_str()) << c.given;
    EXPECT_STREQ(env.cmapStore->umapsFile.path, (dir + "/umaps.dat").c_str()) << c.given;
    // Missing files leave every predefined map unavailable.
    EXPECT_EQ(env.cmapStore->GetCMap("UniGB-UCS2-H"), nullptr);
  }
}

// Set-up again replaces what the first set-up made; a directory too long for the path buffer is
// cut rather than overflowing it.
TEST(ResEnv, SetResourceDirAgainAndOverlongDirectories) {
  CPDFResEnv env;
  env.SetResourceDir("/nowhere");
  const CPDFCMapStore* first = env.cmapStore;
  ASSERT_NE(first, nullptr);
  const std::string longDir(3000, 'd');
  env.SetResourceDir(longDir.c_str());
  ASSERT_NE(env.cmapStore, nullptr);
  ASSERT_NE(env.cmapStore->cmapsFile.path, nullptr);
  EXPECT_LT(std::string(env.cmapStore->cmapsFile.path).size(), 512u);
  EXPECT_EQ(std::string(env.cmapStore->cmapsFile.path).substr(std::string(env.cmapStore->cmapsFile.path).size() - 10), "/cmaps.dat");
}

}  // namespace
