// CPDFFontType0: the composite font (Subtype Type0). Over what its descendant gives (CPDFFontCID)
// it reads the Encoding (Identity-H, Identity-V, a predefined CMap or an embedded one, which
// also sets the writing mode) and the ToUnicode map, and draws each CID through the embedded
// program (by the CIDToGIDMap, or the CID itself) or through the chosen face's Unicode charmap.
#pragma once

#include <cstdint>

#include "fonts/font_cid.h"
#include "fonts/shape_font.h"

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
  void AddStyleFlags(uint32_t bits) override { shapeFont.styleFlags |= bits; }
  void SetStyleFlags(uint32_t bits) override { shapeFont.styleFlags = bits; }

  // --- New text (font_type0_text.cpp), through the shaping font ---
  CKLFixed GetTextWidth(const char16_t* text, int32_t length) override;
  CKLFixed GetCharHeight() override;
  CKLFixed GetCharWidth(uint32_t character) override;
  // The code of a character: its code in the predefined CJK encoding of the font's collection
  // (GB1, CNS1, Korea1, Japan1), else the shaping font's glyph, which is marked used.
  uint32_t UnicodeToCode(uint32_t character) override;
  void WriteText(const char16_t* text, int32_t singleLine, CKLStream* out) override;
  void KeepCharacters(const char16_t* text, int64_t length) override;
  // Runs of the text cut where the document's face of the font's family kerns.
  CPDFKerningRun* GetKerningRuns(const char16_t* text, int32_t* count) override;
  // Opens the shaping font on first use from the installed file that serves the font; false
  // when none does.
  bool OpenShapeFont() { return CPDFFont::OpenShapeFont(&shapeFont); }

  // --- Objects for new text (font_type0_embed.cpp) ---
  // Rewrites the font's objects from the shaping font once text changed since the last build:
  // 1 when they are up to date or were written, 0 when no installed file serves the font.
  int32_t BuildEmbeddedFont() override;
  // The horizontal (Identity-H) and vertical (Identity-V) writers, with the face whose synthetic
  // style is baked into the program, or none: 1 when written or when there is nothing to write.
  int32_t WriteEmbeddedFont(CKLFontFace* styled);
  int32_t WriteEmbeddedFontV(CKLFontFace* styled);

  // --- Saving and copying (font_type0_save.cpp) ---
  int32_t CheckConformance() override;
  // Repairs a missing CIDSet (0 or kProblemCIDSet) or, for Identity encodings, a missing
  // CIDToGIDMap.
  int32_t FixConformance(int32_t code) override;
  CPDFFont* CopyToDocument(CPDFParser* target) override;

  // Conformance problems.
  static constexpr int32_t kProblemCIDSet = 0x6020B102;
  static constexpr int32_t kProblemCIDToGIDMap = 0x6020B0C2;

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
  // The glyph of the embedded program that draws the CID: false when the program is not the
  // chosen face or the CID lies beyond the CIDToGIDMap.
  bool EmbeddedGlyph(uint32_t cid, uint32_t* glyph) const;
  // The text of the name of the CID's glyph in a name-keyed program (at most four units); 0, and
  // `units` untouched, when the font has no such program or the rules of glyph names read no
  // character in the name.
  int32_t GlyphNameText(uint32_t cid, uint16_t units[4]) const;

  CPDFCMap* encoding = nullptr;  // one reference; null for Identity-H, Identity-V and unusable values
  CPDFUMap* unicodeMap = nullptr;  // one reference: the ToUnicode map, else the collection's
  bool unicodeByCode = false;  // the map is a ToUnicode map, keyed by character code
  bool unicodeIsCode = false;  // ToUnicode names an identity map: each code is its own text
  bool encodingIsUtf16 = false;  // a predefined UTF-16 CMap: a four-byte code is a surrogate pair
  // The font program of new text, with its style flags (1 synthetic bold, 2 synthetic italic,
  // 8 program from an installed file, 0x10 vertical), used codes and glyph texts; closed until
  // first needed.
  CKLShapeFont shapeFont;
  // Unicode value to code of the predefined CJK encoding (65536 entries), built by the first
  // UnicodeToCode; null for the other orderings or when it cannot be had.
  uint16_t* codeTable = nullptr;
  bool codeTableTried = false;

 private:
  void ReleaseMaps();
  void ReadEncoding();
  void ReadToUnicode();
  void BuildCodeTable();
  int32_t WriteEmbedded(CKLFontFace* styled, bool vertical);
  // Marks the glyphs of the codes that the current width list names, so that text written
  // before stays in the subset.
  void KeepUsedCodes(bool vertical);
  bool WriteProgram(CKLFontFace* styled, const CPDFRef& ref);
  // The map from CIDs (the installed file's glyph numbers) to the glyphs of the program written.
  bool WriteCIDToGIDMap(const CPDFRef& ref);
  bool WriteCIDSet(const CPDFRef& ref);
  // W and DW, or W2 and DW2, of the glyphs that have a text.
  void WriteWidths(CPDFDict* cidFont, bool vertical) const;
  // Stores a changed descendant: under its own number when DescendantFonts refers to it, else
  // in a new DescendantFonts array of the font dictionary, which is stored too.
  void StoreDescendant(const CPDFObj* descendantValue, const CPDFDict* changed);
};

// The descriptor of a font for new text from its TrueType file: Type, FontName (when given),
// Flags 4, CapHeight 1000, StemV, FontBBox, ItalicAngle, Ascent and Descent.
void KLFillNewTextDescriptor(CPDFDict* descriptor, const CKLTrueTypeFile& file, const char* fontName);
// CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> of a CIDFont for new text.
void KLSetIdentitySystemInfo(CPDFDict* cidFont);
