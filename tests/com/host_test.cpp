// A separate host process activates the module through a private registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_support.h"

namespace kltest {
namespace {

TEST(HostTest, ActivatesCallsAndUnloadsTheModule) {
  std::string registry = TempDir() + "/host-registry";
  std::filesystem::create_directories(registry);
  setenv("KELVO_REGISTRY_DIR", registry.c_str(), 1);
  ToolResult r = RunTool({KELVO_TEST_HOST, KELVO_MODULE_PATH}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("0 failed"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kltest
