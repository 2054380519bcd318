#include "platform/file_open.h"

#include <errno.h>
#include <stdlib.h>

#include "platform/codepage.h"

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  if (path == nullptr || mode == nullptr || path[0] == 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Text and binary mode are the same here; 'e' keeps the descriptor out of child processes.
  char narrowMode[16];
  size_t m = 0;
  for (const WCHAR* p = mode; *p != 0; ++p) {
    bool known = *p == u'r' || *p == u'w' || *p == u'a' || *p == u'+' || *p == u'b' || *p == u'x' || *p == u't';
    if (!known || m + 2 >= sizeof(narrowMode)) {
      errno = EINVAL;
      return nullptr;
    }
    if (*p != u't') narrowMode[m++] = static_cast<char>(*p);
  }
  if (m == 0) {
    errno = EINVAL;
    return nullptr;
  }
  narrowMode[m++] = 'e';
  narrowMode[m] = '\0';

  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  char* name = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (name == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, name, size, nullptr, nullptr);
  FILE* file = fopen(name, narrowMode);
  int saved = errno;
  free(name);
  errno = saved;
  return file;
}
