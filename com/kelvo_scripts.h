// The module's registry scripts, generated from com/rgs/<id>_<name>.rgs.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

struct KLRegistryScript {
  UINT id;
  const char16_t* text;
};

extern const KLRegistryScript g_registryScripts[];
extern const size_t g_registryScriptCount;
