// CPDFFontType3: glyphs that are content streams. Load parses each CharProcs stream once into an
// operation list; the render targets run a code's list with the font's matrix and resources
// themselves (they branch on kType3), so the glyph-outline procedure stays the base no-op.
#pragma once

#include "core/matrix.h"
#include "core/rect.h"
#include "fonts/font.h"

class CPDFOpList;
class CPDFResources;

class CPDFFontType3 : public CPDFFont {
 public:
  CPDFFontType3();
  ~CPDFFontType3() override;

  void Load() override;
  uint32_t GetNextCode(uint32_t code) override;
  uint32_t GetCodeUnicode(uint32_t code) override;

  static uint32_t DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                             uint32_t* character, char16_t units[4], int32_t* unitCount);
  static int32_t CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width);

  CKLMatrix fontMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  CKLRect fontBox{};
  uint32_t firstChar = 0;
  uint32_t lastChar = 0;
  CKLFixed widths[256] = {};  // text-space advance of code firstChar + i, matrix scale applied
  uint32_t codeToUnicode[256] = {};
  CPDFOpList* glyphProcs[256] = {};  // owned; codes naming one glyph share it
  CPDFResources* resources = nullptr;  // owned, locked for the font's life

 private:
  void FreeGlyphProcs();
};
