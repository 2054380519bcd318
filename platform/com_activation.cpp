/*
 * Activates in-process COM classes: finds a class's module path in the registry, loads the module
 * with dlopen and asks its DllGetClassObject for a factory. Loaded modules stay in one
 * process-wide table under a mutex, shared with CoLoadLibrary. They leave it when their
 * DllCanUnloadNow answers S_OK, during CoFreeUnusedLibraries or when the last CoInitialize over
 * all threads is matched. A separate count and mode per thread decide whether CoGetClassObject may
 * run there.
 */
#include "platform/com_activation.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "platform/codepage.h"
#include "platform/global_interface_table.h"
#include "platform/registry.h"

namespace {

struct LoadedServer {
  std::string path;
  void* handle;  // dlopen handle
  HINSTANCE base;
  KLDllMainFn dllMain;
  KLDllGetClassObjectFn getClassObject;
  KLDllCanUnloadNowFn canUnloadNow;
};

struct ServerTable {
  std::mutex lock;
  std::vector<LoadedServer> servers;
  int initCount = 0;  // CoInitialize calls not yet matched, over all threads
};

ServerTable& Table() {
  static ServerTable* table = new ServerTable;  // outlives every static destructor
  return *table;
}

struct ThreadState {
  int count = 0;
  DWORD mode = 0;
};
thread_local ThreadState t_com;

// Called with the table locked.
LoadedServer* FindOrLoad(const std::string& path, HRESULT* hr) {
  ServerTable& table = Table();
  for (LoadedServer& s : table.servers) {
    if (s.path == path) return &s;
  }
  // Its functions are bound as they are first called: a process drawing one page calls few of
  // the hundreds the module imports.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    *hr = CO_E_DLLNOTFOUND;
    return nullptr;
  }
  LoadedServer s;
  s.path = path;
  s.handle = handle;
  s.dllMain = reinterpret_cast<KLDllMainFn>(dlsym(handle, "DllMain"));
  s.getClassObject = reinterpret_cast<KLDllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  s.canUnloadNow = reinterpret_cast<KLDllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
  Dl_info info;
  // DllGetClassObject is required, while the other two exports may be missing. Its address also
  // lets dladdr find where the module is mapped, which serves as the HINSTANCE.
  if (!s.getClassObject || !dladdr(reinterpret_cast<void*>(s.getClassObject), &info)) {
    dlclose(handle);
    *hr = CO_E_ERRORINDLL;
    return nullptr;
  }
  s.base = static_cast<HINSTANCE>(info.dli_fbase);
  // A module enters the table only after its DllMain has accepted the attach, so a refused one is
  // never found by later calls.
  if (s.dllMain && !s.dllMain(s.base, DLL_PROCESS_ATTACH, nullptr)) {
    dlclose(handle);
    *hr = CO_E_ERRORINDLL;
    return nullptr;
  }
  table.servers.push_back(s);
  // Points into the vector, so the next load or unload can invalidate it; callers take what they
  // need before unlocking.
  return &table.servers.back();
}

// Reads the default value of HKCR\CLSID\{clsid}\InprocServer32.
HRESULT ServerPath(REFCLSID clsid, std::string* path) {
  char16_t key[80] = u"CLSID\\";
  // The GUID text starts right after the 6 units of the prefix; with braces and NUL it takes 39
  // units, within the 40 allowed.
  StringFromGUID2(clsid, key + 6, 40);
  std::u16string sub = std::u16string(key) + u"\\InprocServer32";
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, sub.c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS) {
    return REGDB_E_CLASSNOTREG;
  }
  DWORD type = 0, bytes = 0;
  LONG rc = RegQueryValueExW(hkey, nullptr, nullptr, &type, nullptr, &bytes);
  std::u16string value;
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= 2) {
    value.resize(bytes / 2);
    rc = RegQueryValueExW(hkey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                          &bytes);
    // The stored size may include the terminator, which the loop below strips: "a.so" with its NUL
    // is 10 bytes, so 5 units here and 4 in the end.
    value.resize(bytes / 2);
  } else {
    rc = ERROR_FILE_NOT_FOUND;
  }
  RegCloseKey(hkey);
  while (!value.empty() && value.back() == 0) value.pop_back();
  if (rc != ERROR_SUCCESS || value.empty()) return REGDB_E_CLASSNOTREG;
  *path = KLUtf16ToUtf8(value.c_str());
  return S_OK;
}

// `holdLock` is false when the caller already has the table locked; the mutex is not recursive, so
// taking it again would hang.
void FreeUnused(bool holdLock) {
  ServerTable& table = Table();
  std::unique_lock<std::mutex> guard(table.lock, std::defer_lock);
  if (holdLock) guard.lock();
  for (size_t i = 0; i < table.servers.size();) {
    // A copy, because the entry is erased before its DllMain and handle are used.
    LoadedServer s = table.servers[i];
    // A module without DllCanUnloadNow is never unloaded.
    if (!s.canUnloadNow || s.canUnloadNow() != S_OK) {
      ++i;
      continue;
    }
    // The next entry moves into position i, so the index stays put on this path.
    table.servers.erase(table.servers.begin() + ptrdiff_t(i));
    // The detach call must come before dlclose, which may unmap the code it runs.
    if (s.dllMain) s.dllMain(s.base, DLL_PROCESS_DETACH, nullptr);
    dlclose(s.handle);
  }
}

}  // namespace

std::string KLUtf16ToUtf8(LPCWSTR text) {
  if (!text || !text[0]) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the NUL, so 1 means no text and 0 a failed conversion. For "ab" it is 3,
  // and the final resize leaves 2.
  if (bytes <= 1) return std::string();
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(size_t(bytes - 1));
  return out;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // Only the apartment bit counts as the mode; calls that differ in other flags do not conflict.
  DWORD mode = coInit & COINIT_APARTMENTTHREADED;
  // A refused call raises neither count, so it must not be paired with CoUninitialize.
  if (t_com.count > 0 && t_com.mode != mode) return RPC_E_CHANGED_MODE;
  t_com.mode = mode;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    ++Table().initCount;
  }
  // S_FALSE marks a nested call on this thread, which still needs its own CoUninitialize.
  return t_com.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // An unmatched call stops here, so it cannot use up another thread's share of the process-wide
  // count.
  if (t_com.count == 0) return;
  --t_com.count;
  ServerTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (--table.initCount == 0) FreeUnused(false);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = ServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  KLDllGetClassObjectFn getClassObject;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    LoadedServer* server = FindOrLoad(path, &hr);
    if (!server) return hr;
    // Only the function pointer leaves the lock. The server's code then runs with the table
    // unlocked and can activate other classes itself.
    getClassObject = server->getClassObject;
  }
  return getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The system's own class: no registry and no server module. A module's copy of the
  // platform never sees its host's CoInitialize, so none is asked for.
  if (IsEqualCLSID(clsid, CLSID_StdGlobalInterfaceTable)) {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return KLGetGlobalInterfaceTable(riid, ppv);
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, riid, ppv);
  // The factory serves this one call and is released whether or not the object was made.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() { FreeUnused(true); }

HINSTANCE CoLoadLibrary(LPCWSTR path, BOOL) {
  std::string file = KLUtf16ToUtf8(path);
  if (file.empty()) return nullptr;
  HRESULT hr = S_OK;
  std::lock_guard<std::mutex> guard(Table().lock);
  // The reason for a failed load is dropped; the caller just gets null.
  LoadedServer* server = FindOrLoad(file, &hr);
  return server ? server->base : nullptr;
}
