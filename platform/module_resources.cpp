#include "platform/module_resources.h"

#include <dlfcn.h>

#include <string_view>

const KLResource* KLFindResource(const KLResource* table, size_t count, const char16_t* type,
                                 UINT id) {
  if (!table || !type) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (table[i].id == id && std::u16string_view(table[i].type) == type) return &table[i];
  }
  return nullptr;
}

const KLResource* KLModuleResourceTable(HINSTANCE instance, size_t* count) {
  *count = 0;
  Dl_info module;
  if (!instance || dladdr(instance, &module) == 0 || !module.dli_fbase) return nullptr;
  // The executable is known to the loader by an empty name: it is reached through a null path.
  void* handle = dlopen(module.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) handle = dlopen(nullptr, RTLD_LAZY);
  if (!handle) return nullptr;
  void* symbol = dlsym(handle, KL_MODULE_RESOURCES_EXPORT);
  dlclose(handle);
  // A lookup through a handle also searches the module's dependencies: only its own export counts.
  Dl_info owner;
  if (!symbol || dladdr(symbol, &owner) == 0 || owner.dli_fbase != module.dli_fbase) return nullptr;
  return reinterpret_cast<KLModuleResourcesFn>(symbol)(count);
}
