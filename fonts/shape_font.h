// Text shaping for new text. CKLShapeFont holds the font program that one PDF font embeds for
// the text the engine writes: the open font file, its TrueType tables (CKLTrueTypeFile) and GSUB
// table (CKLGsub), and two records that grow while text is shaped: the code points used (for
// the embedded font's character map) and the text of every glyph used (for the ToUnicode map).
//
// ShapeText turns UTF-16 text into a CKLGlyphRun: lines (cut at CR and LF), runs of one kind
// (white space, left-to-right, right-to-left), and per run the glyphs with their advances and
// the characters each stands for; the direction marks (U+200E, U+200F) take none. Arabic letters get their joining forms (init, medi, fina,
// isol), then ccmp, rlig, calt and liga substitutions apply; vertical text takes "vert" forms.
// Every glyph returned is marked used in the font file, so that the subset written later holds it.
//
// The glyph run is the block that the text writers of the appearance code call CKLTextBlock: its
// two writers, WriteCID (2-byte codes) and WriteSimple (1-byte codes), write it as text operators.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/gsub.h"
#include "fonts/truetype_file.h"

class CPDFFont;

// The text of every glyph shaped so far, sorted by glyph; the first text of a glyph wins. Glyph 0
// (a character the font lacks) is recorded without text.
class CKLGlyphTextMap {
 public:
  static constexpr int64_t kStep = 8;
  static constexpr int32_t kInlineUnits = 4;

  struct Entry {
    uint16_t glyph;
    uint16_t unitCount;
    char16_t inlineUnits[kInlineUnits];
    char16_t* heap;  // all units when more than kInlineUnits are needed (KLAlloc), else null
    const char16_t* Units() const { return heap ? heap : inlineUnits; }
  };

  CKLGlyphTextMap() = default;
  ~CKLGlyphTextMap() { Clear(); }
  CKLGlyphTextMap(const CKLGlyphTextMap&) = delete;
  CKLGlyphTextMap& operator=(const CKLGlyphTextMap&) = delete;

  // Records the text of `glyph` from `count` code points, unless the glyph has one already.
  // False only when the map could not grow.
  bool Add(uint16_t glyph, const uint32_t* codePoints, int32_t count);
  const Entry* Find(uint16_t glyph) const;
  int64_t Count() const { return entries.Count(); }
  void Clear();

  CKLArray<Entry> entries;

 private:
  // Index of the first entry whose glyph is not below `glyph`.
  int64_t LowerBound(uint16_t glyph) const;
};

// One glyph of a run.
struct CKLShapedGlyph {
  uint16_t glyph;
  uint16_t code;      // the code the caller's font gives the first character, else the glyph
  uint16_t advance;   // thousandths of an em
  uint16_t consumed;  // characters it stands for
  const uint32_t* text;  // the first of them
};

// One run of a line: white space, left-to-right or right-to-left characters.
struct CKLGlyphSpan {
  uint32_t glyphCount;
  uint16_t direction;  // 1 right-to-left, 0 otherwise
  uint32_t charCount;
  int32_t advance;  // sum of the glyph advances, thousandths of an em
  const uint32_t* text;
  CKLShapedGlyph* glyphs;
};

struct CKLGlyphLine {
  uint32_t runCount;
  uint32_t charCount;
  const uint32_t* text;
  CKLGlyphSpan** runs;  // a null entry is skipped by the writers
};

// The result of ShapeText, owned by its caller and freed with CKLGlyphRun::Free.
struct CKLGlyphRun {
  uint32_t* codePoints;  // count + 1 values, the last 0
  uint32_t count;
  uint32_t lineCount;
  CKLGlyphLine** lines;

  static void Free(CKLGlyphRun* run);

  // The text operators of every line: "<hex> Tj" for a left-to-right run, a "TJ" array that lays
  // the glyphs from right to left for a right-to-left run, "T*" between lines unless
  // `singleLine`. Each line is a paragraph whose direction its first character with a direction
  // gives; its runs are put in the order they show, in place, first.
  // WriteCID writes each code as four hexadecimal digits, WriteSimple its low byte as two.
  void WriteCID(CKLStream* out, int32_t singleLine);
  void WriteSimple(CKLStream* out, int32_t singleLine);

 private:
  void Write(CKLStream* out, int32_t singleLine, bool twoBytes);
};

// The appearance code's name of the shaped block.
using CKLTextBlock = CKLGlyphRun;

class CKLShapeFont {
 public:
  // Style flags.
  static constexpr uint32_t kBold = 1;
  static constexpr uint32_t kItalic = 2;
  static constexpr uint32_t kInstalled = 8;
  static constexpr uint32_t kVertical = 0x10;

  CKLShapeFont() = default;
  ~CKLShapeFont() { Close(); }
  CKLShapeFont(const CKLShapeFont&) = delete;
  CKLShapeFont& operator=(const CKLShapeFont&) = delete;

  // Opens face `faceIndex` of the font file (closing what was open). False when the file cannot
  // be opened or read as a font directory; a file whose tables cannot be read is held open
  // without a table set, and ShapeText then returns null unless a font spells the text.
  bool Open(const char* path, int32_t faceIndex);
  // Frees the GSUB table, the glyph texts, the used codes and the table set; closes the file.
  void Close();

  uint32_t open = 0;
  uint32_t collection = 0;
  uint32_t styleFlags = 0;
  CKLStreamFile file{CKLFileBlocks::kSmallBlockSize};
  CKLTrueTypeFile fontFile;
  CKLGsub gsub;
  CKLRangeSet usedCodes;
  CKLGlyphTextMap glyphTexts;
};

// The glyph of a code point: the format 12 groups first, then, for a character up to U+FFFF, the
// 16-bit map; 0 when the font lacks it.
uint16_t KLNominalGlyph(const CKLTrueTypeFile& file, uint32_t c);

// Shapes `length` UTF-16 units of `text` (fewer when a 0 unit comes first). With
// `lineBreaksAsSpaces` CR and LF become spaces and there is one line. `font`, when given, turns
// each glyph's first character into the code written (CPDFFont::UnicodeToCode); without a font
// file of any glyph it spells the text unshaped, a glyph per character that has a code. Null
// without text, or without both a table set and a font.
CKLGlyphRun* ShapeText(CKLShapeFont* holder, const char16_t* text, int32_t length, int32_t lineBreaksAsSpaces,
                       CPDFFont* font);
