// System information with the Windows names and meaning: the version, and the Windows directory,
// which here is an emulated one. Its Fonts folder holds the standard font files of Windows
// (arial*.ttf, times*.ttf, cour*.ttf) as links to the metric-compatible Liberation fonts, and
// symbol.ttf and zapfdingbats.ttf as links to the URW base-35 symbol and dingbat faces.
#pragma once

#include <string>
#include <vector>

#include "platform/file_update.h"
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
// call. Empty when there is no such folder and it cannot be made, or a link stands in its place.
std::string KLUserCacheDirectory();

// What the installed fonts are read from, for a cache of what was read: the font folders, the
// Windows directory and the registry folder. The signature names them as the environment sets
// them now, without making or walking anything.
std::string KLInstalledFontsSignature();
// A path and its stamp; a missing one keeps the default stamp (size -1).
struct KLPathStamp {
  std::string path;
  KLFileStamp stamp;
};
// Every folder the font walk entered, stamped before the walk read it (walking first when it has
// not run for this environment), then the Windows Fonts folder, made with its links, and the
// machine's registry hive, stamped now. What was read from them after this call holds while each
// keeps its stamp: a font added, removed or renamed moves the stamp of its folder.
std::vector<KLPathStamp> KLInstalledFontsStamps();
