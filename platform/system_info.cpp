#include "platform/system_info.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/system_fonts.h"

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return FALSE;
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  const std::string dir = KLWindowsDirectory();
  if (dir.empty()) return 0;
  // The UTF-8 name in the ANSI code page, as the engine holds paths.
  const std::u16string wide = KLWiden(CP_UTF8, dir);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  if (!buffer || size < static_cast<UINT>(bytes)) return static_cast<UINT>(bytes);
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, buffer, bytes, nullptr, nullptr);
  return static_cast<UINT>(bytes - 1);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  const std::string dir = KLWindowsDirectory();
  if (dir.empty()) return 0;
  const int units = MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), -1, nullptr, 0);
  if (units <= 0) return 0;
  if (!buffer || size < static_cast<UINT>(units)) return static_cast<UINT>(units);
  MultiByteToWideChar(CP_UTF8, 0, dir.c_str(), -1, buffer, units);
  return static_cast<UINT>(units - 1);
}

std::string KLUserCacheDirectory() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (home && *home) {
    base = std::string(home) + "/.cache";
  } else {
    return "";
  }
  const std::string dir = base + "/kelvo";
  // Only the last two levels may be missing; their parents are the user's.
  for (const std::string& level : {base, dir}) {
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return "";
  }
  // A link in the folder's place would send the caches elsewhere: the folder is ours or none.
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : "";
}
