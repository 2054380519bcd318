// What the simple fonts (Type1, TrueType) share: while loading, the glyph names of the 256 codes
// from an Encoding entry, widths, and the text of each code from a ToUnicode stream; for a save,
// whether their text can be extracted, and their copy into another document.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/fixed.h"
#include "fonts/encodings.h"

class CPDFDict;
class CPDFFont;
class CPDFParser;
class CPDFObj;
class CPDFUMap;
struct CPDFStdFont;

// 256 glyph names, each a copy (malloc) or null.
struct KLGlyphNames {
  char* names[256] = {};
  KLGlyphNames() = default;
  ~KLGlyphNames() { Clear(); }
  KLGlyphNames(const KLGlyphNames&) = delete;
  KLGlyphNames& operator=(const KLGlyphNames&) = delete;
  void Clear();
  void Set(int32_t code, const char* name);
  const char* operator[](int32_t code) const { return names[code]; }
};

// What an Encoding value says: the table that a name (or a dictionary's BaseEncoding) selects
// with KLEncodingByName, and the names of a Differences array (codes outside 0 to 255 ignored).
struct KLEncodingEntry {
  bool isName = false;
  bool isDict = false;
  KLEncodingTable base = nullptr;
  KLGlyphNames differences;
};
void KLReadEncoding(CPDFParser* store, const CPDFObj* value, KLEncodingEntry* out);

// Widths array items i into widths[i] as number / 1000 (at most 256 items; the rest are ignored).
// False when the value is not an array.
bool KLReadWidths(CPDFParser* store, const CPDFObj* value, CKLFixed widths[256]);

// The units of each code 0 to 255 from a ToUnicode stream (one to four, NUL-padded) into `text`;
// a code the map lacks keeps the text it holds (the encoding's). The name Identity-H (or any
// name beginning Identity) makes each code its own text. False, `text` unchanged, when the value
// is no such name and not a stream that opens, or its data is DCT or JPX coded.
bool KLReadToUnicode(CPDFParser* store, const CPDFObj* value, uint16_t text[256][4]);

// The last code 1 to 255 whose Unicode value is `character` in a code-to-Unicode table; 0 when
// none. With `variants` (per code: its glyph is a variant such as one.os or a.sc), a variant's
// code is taken only when no plain glyph has the character. A space is code 32 where that is a
// space; U+00A0 without a code of its own is a space at another code, where WinAnsi and
// MacRoman hold their no-break space.
uint32_t KLCodeOfUnicode(const uint32_t codeToUnicode[256], uint32_t character, const bool* variants = nullptr);
// The codes KLCodeOfUnicode last gave characters in a table that no longer changes (a loaded
// font's), so that text written in the font does not search the table for each character. Any
// thread may ask.
class CKLCodeMemo {
 public:
  uint32_t CodeOf(const uint32_t codeToUnicode[256], uint32_t character,
                  const bool* variants = nullptr);

 private:
  static constexpr uint32_t kSlots = 64;
  // By character modulo kSlots: (character + 1) << 8 | code; 0 when empty.
  std::atomic<uint64_t> slots_[kSlots] = {};
};
// New text in a simple font is written as the code of each character (UnicodeToCode): its advance
// in em is the sum of those codes' widths (Widths, else the standard-14 metrics).
CKLFixed KLSimpleCharWidth(CPDFFont* font, uint32_t character);
CKLFixed KLSimpleTextWidth(CPDFFont* font, const char16_t* text, int32_t length);

// Whether the text a font dictionary shows can be extracted: it has a ToUnicode entry, or its
// Encoding is MacRomanEncoding, MacExpertEncoding, WinAnsiEncoding, Identity-H or Identity-V, by
// name or as a dictionary's BaseEncoding.
bool KLHasExtractableText(CPDFParser* store, const CPDFDict* fontDict);

// The font made again in `target` as a new object: the dictionary with its values resolved, the
// FontDescriptor copied with its font program (CopyFontDescriptor), a ToUnicode stream copied
// compressed. A value that cannot be had (a stream that does not open, a reference to nothing) is
// left out. The new font (one reference for the caller); null when the font is no dictionary or
// the object cannot be stored.
CPDFFont* KLCopySimpleFont(CPDFFont* font, const CPDFDict* fontDict, CPDFParser* target);
