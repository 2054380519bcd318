// The fixed data that turns glyph names into numbers: the fourteen standard-font records (built-in
// encoding, ascent, descent and the AFM widths of the standard 14 fonts), the BaseFont aliases
// that select them, the glyph list, and the expansion of a Unicode value into the text that
// extraction reports for a font without a ToUnicode map.
#pragma once

#include <cstdint>

#include "fonts/encodings.h"

// The names are held in the rows, not pointed to: tables of pointers are relocated, and so
// written, page by page in every process that loads the module.
struct KLGlyphWidth {
  char name[15];    // NUL-terminated
  uint16_t width;  // in 1000ths of em
};

struct KLGlyphName {
  uint32_t unicode;
  char name[40];  // NUL-terminated
};

// A built-in glyph of a standard font. The records carry none: every look-up finds nothing.
struct KLBuiltinGlyphs {
  const uint32_t* keys = nullptr;
  const uint16_t* glyphs = nullptr;
  int32_t count = 0;
};

struct CPDFStdFont {
  KLEncodingTable encoding;
  int16_t ascent;   // 1000ths of em
  int16_t descent;  // 1000ths of em
  KLBuiltinGlyphs builtin;
  const KLGlyphWidth* widths;  // sorted by name bytes; null: every glyph has `widthCount` as width
  int32_t widthCount;
};

// Record numbers of the alias table.
enum : int32_t { kKLStdSymbol = 8, kKLStdZapfDingbats = 13, kKLStdFontCount = 14 };

extern const CPDFStdFont g_KLStdFonts[kKLStdFontCount];
// The generated data (font_metrics_data.cpp).
extern const KLGlyphWidth* const g_KLBase14WidthTables[14];
extern const int32_t g_KLBase14WidthCounts[14];
// The ZapfDingbats font's own encoding (from its AFM), the encoding of its record: the font draws
// its dingbats by these names, as every reader of it does.
extern const char* const g_KLZapfDingbatsEncoding[256];
extern const KLGlyphName g_KLGlyphList[];
extern const int32_t g_KLGlyphListCount;
// The rows by the FNV-1a hash of their names (KLHashBytes): a power of two of slots at most half
// full, each a row's index plus one or 0, a row whose slot is taken in the next free one.
extern const uint16_t g_KLGlyphListSlots[];
extern const int32_t g_KLGlyphListSlotCount;

// The record of a BaseFont name (exact bytes), or null.
const CPDFStdFont* FindBase14Font(const char* name);
// Number of alias rows, for tests of the table.
int32_t KLBase14AliasCount();
// The Unicode value of a glyph name: its first character by GlyphNameToText's rules, or the
// presentation form of a ligature named by its letters (f_f_i); 0 when none (and for null).
uint32_t GlyphNameToUnicode(const char* name);
// The UTF-16 text of a glyph name, NUL-terminated when shorter than four units; returns the unit
// count. A suffix from the first period on is ignored (one.os, a.sc), underscores part the
// characters of a ligature (T_h), and each part is "a" + decimal digits (the code numbers of
// simple fonts; no character without `codeNames`), a glyph-list name, "uni" + groups of four hex
// digits (two groups of a surrogate pair one character), or "u" + four to six hex digits. Each
// character is expanded as ExpandUnicode does. With `first`, the name's first character too (0
// for none): GlyphNameToUnicode's answer when `codeNames`, without reading the name again.
int32_t GlyphNameToText(const char* name, char16_t units[4], bool codeNames = true, uint32_t* first = nullptr);
// The Unicode dingbat of a ZapfDingbats glyph name, by the name's code in the font's own
// encoding; 0 for a name the font does not have.
uint32_t ZapfDingbatsNameToUnicode(const char* name);
// 1 and the width of a glyph name in a record's table (the fixed width when the record has no
// table); 0 and 0 when the table lacks the name.
int32_t FindBase14Width(const CPDFStdFont* font, const char* name, int32_t* width);
// The UTF-16 text of a character, NUL-terminated (at most three units): a surrogate pair beyond
// U+FFFF; empty for 0 and for values beyond U+10FFFF.
void ExpandUnicode(uint32_t character, char16_t units[4]);
// Number of expansion rows, for tests of the table.
int32_t KLExpandUnicodeRowCount();
// The glyph of a built-in key, 0 when absent (always, as the records carry no glyphs).
uint16_t FindBuiltinGlyph(const KLBuiltinGlyphs* set, uint32_t key);
