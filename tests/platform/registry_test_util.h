// Helpers shared by the registry and registrar tests: a private registry directory per test and a
// text dump of both hives through the public functions, to compare registry states.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace kltest {

inline std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Appends every key and value below `key` (opened with KEY_READ), one line each, in enumeration order.
inline void DumpKey(HKEY key, const std::string& path, std::string& out) {
  for (DWORD i = 0;; ++i) {
    char16_t name[16384];
    DWORD cch = 16384;
    DWORD type = 0;
    BYTE data[4096];
    DWORD cb = sizeof data;
    LONG rc = RegEnumValueW(key, i, name, &cch, nullptr, &type, data, &cb);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      out += path + " !value enumeration error " + std::to_string(rc) + "\n";
      break;
    }
    out += path + " : " + Narrow(std::u16string_view(name, cch)) + " = " + std::to_string(type) + ":";
    for (DWORD b = 0; b < cb; ++b) out += std::to_string(data[b]) + ",";
    out += "\n";
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD cch = 256;
    LONG rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      out += path + " !key enumeration error " + std::to_string(rc) + "\n";
      break;
    }
    std::string child = path + "\\" + Narrow(std::u16string_view(name, cch));
    out += child + "\n";
    HKEY sub;
    if (RegOpenKeyExW(key, std::u16string(name, cch).c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      DumpKey(sub, child, out);
      RegCloseKey(sub);
    }
  }
}

// The whole registry as text: both stored hives.
inline std::string DumpRegistry() {
  std::string out;
  DumpKey(HKEY_LOCAL_MACHINE, "HKLM", out);
  DumpKey(HKEY_CURRENT_USER, "HKCU", out);
  return out;
}

// Gives each test an empty registry of its own.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = TempDir() + "/registry-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    setenv("KELVO_REGISTRY_DIR", dir_.c_str(), 1);
  }

  std::string dir_;
};

}  // namespace kltest
