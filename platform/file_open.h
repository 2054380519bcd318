// Opening files by UTF-16 name, as the wide-character C runtime does.
#pragma once

#include <cstdio>

#include "platform/win_types.h"

// Opens `path` (UTF-16, converted to the UTF-8 file-system name) with `mode`, which may use
// the letters r w a + b t x. Null on failure, with errno set; a path holding an unpaired
// surrogate or a mode with other letters gives EINVAL. The descriptor is not inherited by
// child processes.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
