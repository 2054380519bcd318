#include "platform/module_resources.h"

#include <string_view>

const KLResource* KLFindResource(const KLResource* table, size_t count, const char16_t* type,
                                 UINT id) {
  if (!table || !type) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (table[i].id == id && std::u16string_view(table[i].type) == type) return &table[i];
  }
  return nullptr;
}
