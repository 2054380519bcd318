// CPDFFontTrueType: the simple font of Subtype TrueType. One-byte codes (two-byte codes for
// Chinese fonts served through a Unicode charmap), widths from Widths or the standard-14
// metrics, glyphs of the chosen face through code tables built at load time by one of five
// builders (Unicode charmap, named encoding, Apple Roman, MS Symbol, fallback).
#pragma once

#include "fonts/encodings.h"
#include "fonts/font.h"
#include "fonts/font_simple.h"

class CPDFUMap;
struct KLGlyphNames;

class CPDFFontTrueType : public CPDFFont {
 public:
  CPDFFontTrueType();
  ~CPDFFontTrueType() override;

  void Load() override;
  uint32_t GetNextCode(uint32_t code) override;
  uint32_t GetCodeUnicode(uint32_t code) override;
  // The one-byte code of a character, and new text measured by the codes' widths.
  uint32_t UnicodeToCode(uint32_t character) override;
  CKLFixed GetTextWidth(const char16_t* text, int32_t length) override;
  CKLFixed GetCharWidth(uint32_t character) override;
  int32_t CheckConformance() override;
  CPDFFont* CopyToDocument(CPDFParser* target) override;

  static uint32_t DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                             uint32_t* character, char16_t units[4], int32_t* unitCount);
  static int32_t CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width);
  static void GlyphOutline(CPDFFont* font, uint32_t code, uint32_t unicode, CKLGlyphPath* path);

  // The builders of the code tables; `names` may be null where a builder allows none.
  void MapByUnicode(const char* const* names);
  void MapByEncoding(const char* const* names, KLEncodingTable table);
  void MapByMacCharmap(const char* const* names);
  // The first character the face's Unicode charmap gives each of the 256 glyphs (0 where none),
  // leaving the selected charmap as it was.
  void UnicodeOfGlyphs(const uint32_t glyphs[256], uint32_t unicode[256]);
  void MapBySymbolCharmap(const char* const* names);
  // A font without names on a face without a Unicode charmap: each code draws the glyph the
  // selected Apple Roman or Symbol charmap gives it, and reads as that glyph's character (by the
  // face's Unicode charmap or the glyph's name), else as the other unnamed codes.
  void MapByOwnCharmap();
  void MapDefault(const char* const* names);

  uint16_t firstChar = 0;
  uint16_t lastChar = 0;
  CPDFUMap* twoByteMap = nullptr;  // "GBK-EUC-UCS2" for fonts of ordering GB1
  CKLFixed widths[256] = {};       // of code firstChar + i at index i
  uint16_t codeToGlyph[256] = {};
  uint32_t codeToUnicode[256] = {};
  uint16_t codeText[256][4] = {};
  CKLCodeMemo codeMemo;

 private:
  // The glyph, Unicode value and text (the value expanded) of a code.
  void SetCode(int32_t code, uint32_t glyph, uint32_t unicode);
  // The same, the value and text those of a glyph name (all the letters of a ligature).
  void SetNamedCode(int32_t code, uint32_t glyph, const char* name);
  // The same from a name already read: its first character and its text (GlyphNameToText).
  void SetReadCode(int32_t code, uint32_t glyph, uint32_t first, const char16_t units[4]);
  // The text of a code that of a glyph name; none for null.
  void SetNamedText(int32_t code, const char* name);
  // The glyph and the value of a glyph's name, the code itself where it has none, and no text.
  void SetGlyphCode(int32_t code, uint32_t glyph, uint32_t unicode);
  // The text of the codes the builders left without: the glyph's own name, else the code where
  // the font's own charmap files the glyph under it (unless `codesAreCharacters` is false), else
  // for a text font without the glyph the StandardEncoding name, else U+FFFD for a code that
  // draws a glyph and nothing for one that draws nothing.
  void SpellUnnamedCodes(bool codesAreCharacters);
  // The glyph of a code through the selected charmap (a symbol charmap also at 0xF000 and up).
  uint32_t GlyphByCode(uint32_t code);
};
