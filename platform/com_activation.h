// COM activation: per-thread initialisation, and creation of objects of in-process servers
// found through the registry (HKCR\CLSID\{clsid}\InprocServer32). A server module is loaded
// once per process with dlopen, receives DllMain(process attach) as from the system loader, and
// is unloaded (DllMain(process detach), dlclose) by CoFreeUnusedLibraries once its
// DllCanUnloadNow answers S_OK.
#pragma once

#include <string>

#include "platform/com_interfaces.h"

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

// The entry points a server module exports.
extern "C" {
typedef BOOL(WINAPI* KLDllMainFn)(HINSTANCE module, DWORD reason, LPVOID reserved);
typedef HRESULT(STDMETHODCALLTYPE* KLDllGetClassObjectFn)(REFCLSID clsid, REFIID riid, void** ppv);
typedef HRESULT(STDMETHODCALLTYPE* KLDllCanUnloadNowFn)();
}

// S_OK for the first call on a thread, S_FALSE for further ones (each needs its
// CoUninitialize); RPC_E_CHANGED_MODE when the thread was initialised in the other mode.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// The last CoUninitialize of the process frees the servers that can be unloaded.
void CoUninitialize();

// The class object of `clsid` from its registered in-process server. REGDB_E_CLASSNOTREG when
// the class or its InprocServer32 key is missing, CO_E_DLLNOTFOUND when the module does not
// load, CO_E_ERRORINDLL when it lacks DllGetClassObject or refuses the load,
// CO_E_NOTINITIALIZED on a thread without CoInitialize.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID riid,
                         void** ppv);
// CoGetClassObject, then IClassFactory::CreateInstance. CLSID_StdGlobalInterfaceTable is
// built in: the process's Global Interface Table, found without the registry on any thread.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** ppv);
// Unloads every loaded server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Loads a server module as CoGetClassObject does (path in UTF-16), or finds it loaded; returns
// its base address, the module handle its DllMain received, or null. Used by registration
// tools, which call the module's exports themselves. Every loaded server is a candidate for
// CoFreeUnusedLibraries, whatever `autoFree` says.
HINSTANCE CoLoadLibrary(LPCWSTR path, BOOL autoFree);

// A UTF-16 path as the UTF-8 bytes that the file system takes.
std::string KLUtf16ToUtf8(LPCWSTR text);
