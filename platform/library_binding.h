// Functions of a shared library looked up by name, for libraries loaded only when first needed.
#pragma once

#include "platform/kernel.h"

// Binds `slot` to the function `name` of `module`; false when it is missing.
template <class Fn>
bool KLBindFunction(HMODULE module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
  return *slot != nullptr;
}

// Loads `soname` and binds its functions through `bind`; the library stays for the life of the
// process, as a linked one would. Null (and the library let go) when anything is missing.
template <class Bind>
HMODULE KLLoadLibrary(const char* soname, Bind bind) {
  HMODULE module = LoadLibraryA(soname);
  if (!module || bind(module)) return module;
  FreeLibrary(module);
  return nullptr;
}
