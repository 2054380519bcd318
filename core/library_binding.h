// Functions of a shared library looked up by name, for libraries loaded only when first needed.
#pragma once

#include "platform/kernel.h"

// Binds `slot` to the function `name` of `module`; false when it is missing.
template <class Fn>
bool KLBindFunction(HMODULE module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
  return *slot != nullptr;
}
