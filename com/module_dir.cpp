/*
 * Stores the module directory and trims paths in place, accepting either separator.
 */
#include "com/module_dir.h"

#include "com/kelvo_module.h"

WCHAR g_moduleDir[kModuleDirCapacity];

void KLTruncateToDirectory(WCHAR* path) {
  WCHAR* end = nullptr;
  for (WCHAR* p = path; *p; ++p) {
    if (*p == u'/' || *p == u'\\') end = p + 1;
  }
  if (end) *end = 0;
}
