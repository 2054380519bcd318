// The built-in encodings of simple fonts: 256 glyph names each, null where a code has none.
#pragma once

#include <cstdint>

extern const char* const g_KLStandardEncoding[256];
extern const char* const g_KLWinAnsiEncoding[256];
extern const char* const g_KLMacRomanEncoding[256];
extern const char* const g_KLMacExpertEncoding[256];
extern const char* const g_KLSymbolEncoding[256];
extern const char* const g_KLExpertEncoding[256];

using KLEncodingTable = const char* const*;

// The table a base-encoding name selects: "MacRomanEncoding", "MacExpertEncoding" or
// "WinAnsiEncoding"; null for any other name (StandardEncoding included) or none.
KLEncodingTable KLEncodingByName(const char* name);
// The first code whose name in the table equals `name` (bytes; null entries skipped); 0 when
// none.
int32_t KLEncodingCodeOf(KLEncodingTable table, const char* name);
