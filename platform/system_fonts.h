// The font files of this machine, as the stand-in's registry and Windows folder present them.
// Internal to platform/.
#pragma once

#include <string>
#include <vector>

#include "platform/registry_hive.h"

// The .ttf and .ttc files below the system font folders, sorted by path: the folders named by
// KELVO_FONT_DIRS (separated by ':'; set and empty: none), else /usr/share/fonts and
// /usr/local/share/fonts. Files reached through a link count; linked folders are not entered.
std::vector<std::string> KLSystemFontFiles();

// The emulated Windows directory (no trailing separator), its Fonts folder made and the standard
// font files linked into it; empty when it cannot be made.
std::string KLWindowsDirectory();

// What decides the built-in keys; they are made again when it changes.
std::string KLBuiltinKeysSignature();

// Fills `machine` (the root of HKEY_LOCAL_MACHINE) with the fonts of the code pages under
// Software\Classes\MIME\Database\Codepage, which this machine provides without a hive.
void KLFillBuiltinKeys(KLRegKey& machine);

// True when `path`, below HKEY_LOCAL_MACHINE, names a key that KLFillBuiltinKeys makes; the
// registry makes them only when a caller reaches for one.
bool KLReachesCodePageKeys(const KLRegPath& path);

// Adds the installed fonts under SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts (only when
// there are font folders). It walks the font folders, so the registry makes the key only when a
// caller reaches for it (KLReachesFontsKey).
void KLFillBuiltinFontsKey(KLRegKey& machine);

// True when `path`, below HKEY_LOCAL_MACHINE, names the fonts key, a key below it or one of the
// keys on the way to it that only it makes (SOFTWARE\Microsoft and further).
bool KLReachesFontsKey(const KLRegPath& path);
