// The font files of this machine, as the stand-in's registry and Windows folder present them.
// Internal to platform/.
#pragma once

#include <string>
#include <vector>

class KLRegKey;

// The .ttf and .ttc files below the system font folders, sorted by path: the folders named by
// KELVO_FONT_DIRS (separated by ':'; set and empty: none), else /usr/share/fonts and
// /usr/local/share/fonts. Files reached through a link count; linked folders are not entered.
std::vector<std::string> KLSystemFontFiles();

// The emulated Windows directory (no trailing separator), its Fonts folder made and the standard
// font files linked into it; empty when it cannot be made.
std::string KLWindowsDirectory();

// What decides the built-in keys; they are made again when it changes.
std::string KLBuiltinKeysSignature();

// Fills `machine` (the root of HKEY_LOCAL_MACHINE) with the keys this machine provides without a
// hive: the installed fonts under SOFTWARE\Microsoft\Windows NT\CurrentVersion\Fonts (only when
// there are font folders) and the fonts of the code pages under
// Software\Classes\MIME\Database\Codepage.
void KLFillBuiltinKeys(KLRegKey& machine);
