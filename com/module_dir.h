// The module directory kept in g_moduleDir: the module's path cut after its last separator.
#pragma once

#include "platform/win_types.h"

// Ends `path` right after its last '/' or '\', so the directory keeps its separator; a path
// without separator is left unchanged.
void KLTruncateToDirectory(WCHAR* path);
