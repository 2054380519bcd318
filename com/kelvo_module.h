// The module object of Kelvo.so and the globals set when it loads.
#pragma once

#include "platform/atl_module.h"

class CKelvoModule : public CKLAtlModule {
 public:
  CKelvoModule();
};

extern CKelvoModule g_module;

// The module's base address, from DllMain(process attach); resources are found through it.
extern HINSTANCE g_hInstance;

// Capacity of g_moduleDir in characters.
constexpr DWORD kModuleDirCapacity = 2048;

// The module's directory with its trailing '/', set at process attach; the engine reads its
// resource files from there.
extern WCHAR g_moduleDir[kModuleDirCapacity];
