// CPDFFontType1: the simple fonts of Subtype Type1, MMType1 and Type1C. Load turns the dictionary
// into four 256-entry tables indexed by the code byte (width, glyph, Unicode value, text), so the
// procedures decode, measure and draw one byte at a time by table look-up.
#pragma once

#include "fonts/font.h"
#include "fonts/font_simple.h"
#include "fonts/shape_font.h"

class CPDFFontType1 : public CPDFFont {
 public:
  // The FontDescriptor's CharSet was rewritten by FixConformance: the check skips it.
  static constexpr uint16_t kFlagCharSetWritten = kFlagClass40;

  CPDFFontType1();
  ~CPDFFontType1() override = default;

  void Load() override;
  uint32_t GetNextCode(uint32_t code) override;
  uint32_t GetCodeUnicode(uint32_t code) override;
  // With an embedded program, 0 also for a character whose code names a glyph it lacks.
  uint32_t UnicodeToCode(uint32_t character) override;

  // --- Archival conformance and copying (font_type1_conformance.cpp) ---
  // 1 without a dictionary or descriptor, else the first problem of: a glyph name the font uses
  // missing from the CharSet (unless it was rewritten), an encoding that is not MacRoman,
  // MacExpert or WinAnsi (by name or as BaseEncoding), text that cannot be extracted, a program
  // that is not embedded.
  int32_t CheckConformance() override;
  // Repairs kProblemCharSet: the CharSet of the descriptor becomes the names of every glyph the
  // font uses, and the descriptor a direct dictionary of the font, which is stored for the save.
  int32_t FixConformance(int32_t problem) override;
  CPDFFont* CopyToDocument(CPDFParser* target) override;

  // --- New text, through the installed file that serves the font ---
  void AddStyleFlags(uint32_t bits) override { shapeFont.styleFlags |= bits; }
  void SetStyleFlags(uint32_t bits) override { shapeFont.styleFlags = bits; }
  // The widths of the codes WriteText writes.
  CKLFixed GetTextWidth(const char16_t* text, int32_t length) override;
  CKLFixed GetCharWidth(uint32_t character) override;
  // Shapes the text and writes each glyph as the one-byte code of its first character; without an
  // installed face to shape with, writes each character as its code.
  void WriteText(const char16_t* text, int32_t singleLine, CKLStream* out) override;

  static uint32_t DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                             uint32_t* character, char16_t units[4], int32_t* unitCount);
  static int32_t CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width);
  static void GlyphOutline(CPDFFont* font, uint32_t code, uint32_t unicode, CKLGlyphPath* path);

  uint16_t firstChar = 0;
  uint16_t lastChar = 0;
  CKLFixed widths[256] = {};  // of code firstChar + i at index i
  uint16_t codeToGlyph[256] = {};
  uint32_t codeToUnicode[256] = {};
  uint16_t codeText[256][4] = {};
  // Codes whose glyph name has a suffix or joins letters (one.os, a.sc, T_h): variants of the
  // character they read as, not the character itself.
  bool variantCodes[256] = {};
  CKLCodeMemo codeMemo;
  // Closed until the first WriteText.
  CKLShapeFont shapeFont;
};
