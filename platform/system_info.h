// System information with the Windows names and meaning: the version, and the Windows directory,
// which here is an emulated one. Its Fonts folder holds the standard font files of Windows
// (arial*.ttf, times*.ttf, cour*.ttf) as links to the metric-compatible Liberation fonts, and
// symbol.ttf and zapfdingbats.ttf as links to the URW base-35 symbol and dingbat faces.
#pragma once

#include <string>

#include "platform/win_types.h"

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

// An NT platform, version 10.0. FALSE when the structure's size field is not its size.
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// The emulated Windows directory: KELVO_WINDOWS_DIR, else ~/.local/share/kelvo/windows (under
// XDG_DATA_HOME when that is set). Its Fonts folder is made, with the standard links, on the
// call. Returns the length without the NUL; when the buffer is too small, the size needed with
// the NUL and nothing written; 0 on failure.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

// The user's cache folder of the library: $XDG_CACHE_HOME/kelvo, else ~/.cache/kelvo; made on the
// call. Empty when there is no such folder and it cannot be made.
std::string KLUserCacheDirectory();
