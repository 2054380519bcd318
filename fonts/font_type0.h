// CPDFFontType0: the composite font (Subtype Type0). Over what its descendant gives (CPDFFontCID)
// it reads the Encoding (Identity-H, Identity-V, a predefined CMap or an embedded one, which
// also sets the writing mode) and the ToUnicode map, and draws each CID through the embedded
// program (by the CIDToGIDMap, or the CID itself) or through the chosen face's Unicode charmap.
#pragma once

#include <cstdint>

#include "fonts/font_cid.h"

class CPDFCMap;
class CPDFUMap;

class CPDFFontType0 : public CPDFFontCID {
 public:
  CPDFFontType0();
  ~CPDFFontType0() override;

  void Load() override;
  // The next code after `code` that the chosen face's charmap maps; 0 when none.
  uint32_t GetNextCode(uint32_t code) override;
  uint32_t GetCodeUnicode(uint32_t code) override { return code; }
  // As the base, through the descendant's FontDescriptor.
  void MarkForSave(CPDFUsageMap* map) override;
  void AddStyleFlags(uint32_t bits) override { styleFlags |= bits; }

  // Drops every loaded part and loads again from the font's object as the document now holds it
  // (after the font's objects were rewritten).
  void Reload();

  // Returns the CID of the next code and its text: through ToUnicode by the code, else through
  // the collection's Unicode map by the CID, else the CID itself.
  static uint32_t DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                             uint32_t* character, char16_t units[4], int32_t* unitCount);
  static void GlyphOutline(CPDFFont* font, uint32_t cid, uint32_t unicode, CKLGlyphPath* path);

  // The glyph of the chosen face that draws the CID with text `unicode`.
  uint32_t GlyphIndex(uint32_t cid, uint32_t unicode);

  CPDFCMap* encoding = nullptr;  // one reference; null for Identity-H, Identity-V and unusable values
  CPDFUMap* unicodeMap = nullptr;  // one reference: the ToUnicode map, else the collection's
  bool unicodeByCode = false;  // the map is a ToUnicode map, keyed by character code
  // Of the font used for new text: 1 synthetic bold, 2 synthetic italic, 8 program from an
  // installed file, 0x10 vertical.
  uint32_t styleFlags = 0;

 private:
  void ReleaseMaps();
  void ReadEncoding();
  void ReadToUnicode();
};
