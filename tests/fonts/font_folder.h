// A machine of the test's own for the installed-font scan: a fonts folder holding links to some
// Debian fonts, an empty registry, an emulated Windows directory and a cache folder, all in
// temporary folders named by the environment for the life of the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace kltest {

class TestMachine {
 public:
  // `fonts`: absolute paths of font files linked into the fonts folder under their own names.
  explicit TestMachine(const std::vector<std::string>& fonts) : root_(NewRoot()) {
    fontDir = root_ + "/fonts";
    registryDir = root_ + "/registry";
    windowsDir = root_ + "/windows";
    cacheDir = root_ + "/cache";
    mkdir(fontDir.c_str(), 0755);
    for (const std::string& f : fonts) {
      const std::string name = f.substr(f.find_last_of('/') + 1);
      if (symlink(f.c_str(), (fontDir + "/" + name).c_str()) != 0) std::abort();
    }
    Set("KELVO_FONT_DIRS", fontDir);
    Set("KELVO_REGISTRY_DIR", registryDir);
    Set("KELVO_WINDOWS_DIR", windowsDir);
    Set("XDG_CACHE_HOME", cacheDir);
  }
  ~TestMachine() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.first) {
        setenv(it->first.c_str(), it->second.second.c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name, value.c_str(), 1);
  }

  std::string fontDir, registryDir, windowsDir, cacheDir;

 private:
  static std::string NewRoot() {
    static int serial = 0;
    const std::string root = TempDir() + "/machine" + std::to_string(++serial);
    mkdir(root.c_str(), 0755);
    return root;
  }

  std::string root_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace kltest
