// Text conversion between UTF-16 and the byte code pages with the Windows names and meaning.
// The ANSI code page (CP_ACP) is Windows-1252; UTF-8 is the other page supported.
#pragma once

#include <string>

#include "platform/win_types.h"

#define CP_ACP 0u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

// Converts `srcBytes` bytes of `src` (-1: up to and including its NUL) into UTF-16 and returns
// the number of units written, or, when `dstUnits` is 0, the number needed. 0 on failure: a
// null source, a length of 0 or below -1, an output too small, an unknown code page or flag, or
// with MB_ERR_INVALID_CHARS a malformed UTF-8 sequence. Without that flag each malformed UTF-8
// sequence becomes U+FFFD. Every 1252 byte maps, the five bytes the page leaves undefined to
// the C1 controls of the same value.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstUnits);

// Converts UTF-16 to bytes, with the same length and counting rules. For 1252 a unit that the
// page cannot hold becomes `defaultChar[0]` ('?' when null) and sets *usedDefault to TRUE; no
// look-alike substitution is made. For UTF-8 both must be null; an unpaired surrogate becomes
// U+FFFD, or fails with WC_ERR_INVALID_CHARS.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcUnits, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, BOOL* usedDefault);

// `bytes` (up to its first NUL) in UTF-16; empty when the code page is unknown.
std::u16string KLWiden(UINT codePage, const std::string& bytes);
