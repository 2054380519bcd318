// Helpers of the COM tests: a private registry per test, reading and dumping it, and loading
// the built module as a host process would.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "com/kelvo_idl.h"
#include "platform/com_activation.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace kltest {

inline std::u16string ToU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::u16string GuidText(REFGUID guid) {
  char16_t text[KL_GUID_STRING_LENGTH + 1];
  StringFromGUID2(guid, text, KL_GUID_STRING_LENGTH + 1);
  return text;
}

inline bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A string value (the default one for a null name), or nothing.
inline std::optional<std::u16string> ReadString(HKEY root, const std::u16string& path,
                                                const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char16_t buffer[1024];
  DWORD bytes = sizeof buffer, type = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  std::u16string value(buffer, bytes / 2);
  while (!value.empty() && value.back() == 0) value.pop_back();
  return value;
}

inline void DumpKey(HKEY key, const std::u16string& path,
                    std::map<std::u16string, std::u16string>* out) {
  (*out)[path] = u"<key>";
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    BYTE data[2048];
    DWORD nameLength = 512, bytes = sizeof data, type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &bytes) != ERROR_SUCCESS) {
      break;
    }
    (*out)[path + u"|" + std::u16string(name, nameLength)] =
        std::u16string(reinterpret_cast<char16_t*>(data), bytes / 2) + u"#" + char16_t(u'0' + type);
  }
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD nameLength = 512;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    std::u16string sub(name, nameLength);
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, sub.c_str(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
      DumpKey(child, path + u"\\" + sub, out);
      RegCloseKey(child);
    }
  }
}

// Every key and value of both hives.
inline std::map<std::u16string, std::u16string> DumpRegistry() {
  std::map<std::u16string, std::u16string> out;
  DumpKey(HKEY_LOCAL_MACHINE, u"HKLM", &out);
  DumpKey(HKEY_CURRENT_USER, u"HKCU", &out);
  return out;
}

inline void CreateKey(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline const std::u16string& ModulePath() {
  static const std::u16string path = ToU16(KELVO_MODULE_PATH);
  return path;
}

// The module's DLL entry points, loaded through the platform's loader (which runs DllMain).
struct KelvoModule {
  void* handle = nullptr;
  BOOL(WINAPI* DllMain)(HINSTANCE, DWORD, LPVOID) = nullptr;
  HRESULT(STDMETHODCALLTYPE* DllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDMETHODCALLTYPE* DllCanUnloadNow)() = nullptr;
  HRESULT(STDMETHODCALLTYPE* DllRegisterServer)() = nullptr;
  HRESULT(STDMETHODCALLTYPE* DllUnregisterServer)() = nullptr;
  HRESULT(STDMETHODCALLTYPE* DllInstall)(BOOL, LPCWSTR) = nullptr;
};

// Every test gets an empty registry of its own, a COM-initialised thread, and a freshly loaded
// module (module state such as the per-user flag starts clear).
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    registryDir_ = TempDir() + "/registry-" + std::to_string(++serial);
    std::filesystem::create_directories(registryDir_);
    setenv("KELVO_REGISTRY_DIR", registryDir_.c_str(), 1);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_NE(CoLoadLibrary(ModulePath().c_str(), TRUE), nullptr);
    m_.handle = dlopen(KELVO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(m_.handle, nullptr);
    Bind(&m_.DllMain, "DllMain");
    Bind(&m_.DllGetClassObject, "DllGetClassObject");
    Bind(&m_.DllCanUnloadNow, "DllCanUnloadNow");
    Bind(&m_.DllRegisterServer, "DllRegisterServer");
    Bind(&m_.DllUnregisterServer, "DllUnregisterServer");
    Bind(&m_.DllInstall, "DllInstall");
  }

  void TearDown() override {
    if (m_.handle) dlclose(m_.handle);
    // The last CoUninitialize unloads the module once nothing holds it.
    CoUninitialize();
  }

  template <class Fn>
  void Bind(Fn* fn, const char* name) {
    *fn = reinterpret_cast<Fn>(dlsym(m_.handle, name));
    ASSERT_NE(*fn, nullptr) << name;
  }

  std::u16string ClsidKey(REFCLSID clsid) const { return u"CLSID\\" + GuidText(clsid); }

  std::string registryDir_;
  KelvoModule m_;
};

}  // namespace kltest
