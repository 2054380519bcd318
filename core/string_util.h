// Byte-string and UTF-16 string helpers, independent of the C locale. UTF-16 strings are
// NUL-terminated arrays of WCHAR.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

// Copies at most n bytes, stopping after a copied 0; when n bytes were copied without a 0, a 0 is
// written at dst[n] (dst holds n + 1 bytes).
void KLStrCopyN(char* dst, const char* src, int32_t n);

// Decimal text of v into buf (12 bytes); returns the number of characters.
int32_t KLIntToStr(char* buf, int32_t v);
// The same for 64 bits (buf holds 21 bytes).
int32_t KLInt64ToStr(char* buf, int64_t v);

// Optional sign and decimal digits up to the first other byte; 0 for null text or no digits.
// The value wraps in 32 bits.
int32_t KLAtoi(const char* text);

// Hexadecimal digits up to the first other byte, accumulated in 32 bits.
uint32_t KLHexToInt(const char* text);

// The 32-bit FNV-1a hash of the bytes before the NUL (tools/gen_font_metrics.py indexes the glyph
// list by it).
uint32_t KLHashBytes(const char* text);

// Units before the NUL; 0 for null.
int32_t KLWcsLen(const WCHAR* text);
// Copies the units and the NUL; nothing when either pointer is null.
void KLWcsCpy(WCHAR* dst, const WCHAR* src);
// a minus b at the first unit that differs, 0 when equal. Null compares as the empty text.
int32_t KLWcsCmp(const WCHAR* a, const WCHAR* b);
// Index of the first occurrence of unit, or -1. Null text gives -1.
int32_t KLWcsFind(const WCHAR* text, WCHAR unit);
