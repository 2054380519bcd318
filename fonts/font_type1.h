// CPDFFontType1: the simple fonts of Subtype Type1, MMType1 and Type1C. Load turns the dictionary
// into four 256-entry tables indexed by the code byte (width, glyph, Unicode value, text), so the
// procedures decode, measure and draw one byte at a time by table look-up.
#pragma once

#include "fonts/font.h"

class CPDFFontType1 : public CPDFFont {
 public:
  CPDFFontType1();
  ~CPDFFontType1() override = default;

  void Load() override;
  uint32_t GetNextCode(uint32_t code) override;
  uint32_t GetCodeUnicode(uint32_t code) override;
  uint32_t UnicodeToCode(uint32_t character) override;

  static uint32_t DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                             uint32_t* character, char16_t units[4], int32_t* unitCount);
  static int32_t CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width);
  static void GlyphOutline(CPDFFont* font, uint32_t code, uint32_t unicode, CKLGlyphPath* path);

  uint16_t firstChar = 0;
  uint16_t lastChar = 0;
  CKLFixed widths[256] = {};  // of code firstChar + i at index i
  uint16_t codeToGlyph[256] = {};
  uint16_t codeToUnicode[256] = {};
  uint16_t codeText[256][4] = {};
};
