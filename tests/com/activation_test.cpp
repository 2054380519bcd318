// Activation through the registry: initialisation rules and the failures of a bad server
// registration.
#include <zlib.h>

#include <thread>

#include "tests/com/com_test_support.h"

namespace kltest {
namespace {

using ActivationTest = ComTest;

// The apartment mode belongs to a thread. Repeating the same mode answers S_FALSE but still
// counts, so it needs its own CoUninitialize; a refused change of mode does not count and gets
// none.
TEST_F(ActivationTest, InitialisationPerThread) {
  // The fixture initialised this thread apartment-threaded.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // A new thread starts uninitialised whatever this one did, and is then free to choose the
  // multithreaded mode.
  std::thread other([] {
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  });
  other.join();
}

TEST_F(ActivationTest, BadRegistrations) {
  const CLSID clsid = {0x0BADC0DE, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::u16string key = u"Software\\Classes\\CLSID\\" + GuidText(clsid);
  // A non-null start value shows that a failed activation clears the result.
  void* object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  CreateKey(HKEY_LOCAL_MACHINE, key);  // no InprocServer32
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);

  // Replaces the default value of InprocServer32, named by a null value name, so each call points
  // the same class at another file.
  auto setServer = [&](const std::u16string& path) {
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + u"\\InprocServer32").c_str(), 0, nullptr,
                              0, KEY_WRITE, nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: the 22 characters of the first path take
    // (22 + 1) * 2 = 46.
    ASSERT_EQ(RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             DWORD((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(hkey);
  };
  setServer(u"/nonexistent/server.so");
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_DLLNOTFOUND);

  // A library that is no server: it has no DllGetClassObject.
  Dl_info info;
  // dladdr gives the path of the loaded library that holds zlibVersion, a file known to exist and
  // load.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
  setServer(ToU16(info.dli_fname));
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_ERRORINDLL);

  // The module registered for a class it does not serve.
  setServer(ModulePath());
  // Here the library loads and its DllGetClassObject is found, but it refuses the class
  // identifier.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The key has only an in-process server, so asking for a local one finds no registration.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace kltest
