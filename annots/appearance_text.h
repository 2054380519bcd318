// Text of the appearance streams the engine writes itself. Measuring gives the extent of a text at
// a font before it is laid out; the CKLStrBuf operations that append text operators (SetFont,
// SetExtGState, ShowText, WriteText) are declared in core/str_buf.h and defined in
// appearance_text.cpp. Text is UTF-16 ending in 0; one leading U+202B (right-to-left embedding)
// is skipped by every operation that takes text.
#pragma once

#include "content/resources.h"
#include "core/array.h"
#include "core/bytes.h"
#include "core/rect.h"
#include "core/str_buf.h"

class CPDFFont;
class CPDFForm;
class CPDFParser;

// The resource name of the new-text font in the appearance streams the engine writes.
inline constexpr char kKLNewTextFontName[] = "KLF001";

// The new-text font entry of `form`'s resources, for text the engine writes into the form: the
// entry already there, else one added for the store's new-text font (the document keeps the font;
// the resources refer to it by number). Null when the store has no new-text font, the font does
// not load or the entry cannot be added, or the entry found holds no font.
CPDFResEntry<CPDFFont>* KLNewTextFontEntry(CPDFParser* store, CPDFForm* form);

// Appends the UTF-16 units of a PDF text string, without a 0 after them. False when memory ran
// out.
bool KLAppendPDFText(const CKLBytes& text, CKLArray<char16_t>* out);

// True when `font` has every character of `text` but white space and controls (which any font
// of the text around them shows).
bool KLFontShowsText(CPDFFont* font, const char16_t* text, int64_t length);
// True when `font` writes new text (CPDFFont::WritesNewText) and shows all of `text`: text set
// in it needs no other font, and a reader that lays it out again from the font shows it all.
bool KLFontWritesText(CPDFFont* font, const char16_t* text, int64_t length);

// The fonts of an appearance drawn again, for the characters no installed face has: each such
// font draws the characters its codes read as (by its ToUnicode map or its glyph names). While
// one lives, text laid out on this thread sets a character that neither its font, the new-text
// font nor an installed face has in the first font of `form`'s resources (one of the document's
// simple fonts) that reads a code as it, by that code, so that the glyphs the old appearance
// drew stay. Scopes nest; the innermost serves.
class CKLStandInFonts {
 public:
  explicit CKLStandInFonts(CPDFForm* form);
  ~CKLStandInFonts();
  CKLStandInFonts(const CKLStandInFonts&) = delete;
  CKLStandInFonts& operator=(const CKLStandInFonts&) = delete;

  // The innermost on this thread; null when none lives.
  static CKLStandInFonts* Current();
  // The font that draws `c`; null when none of them does.
  CPDFFont* Find(uint32_t c);
  // True when `font` is one of them; they write by code alone.
  bool Holds(const CPDFFont* font) const;
  // The code of `c` in `font`, one of them: 0 when it has none.
  uint8_t CodeOf(const CPDFFont* font, uint32_t c);

 private:
  struct Glyph {
    uint32_t character;
    CPDFFont* font;
    uint8_t code;
  };
  // Read from the form's resources on the first question.
  void Build();
  const Glyph* Lookup(uint32_t c);

  CPDFForm* form_;
  CKLStandInFonts* outer_;
  bool built_ = false;
  CKLArray<CPDFFont*> fonts_;  // one reference each
  CKLArray<Glyph> glyphs_;     // by character; the first font of a character serves
};

// True when every character of `length` units of `text` but white space and controls has a font
// to draw it: the new-text font, an installed face or a stand-in font of this thread's scope.
// False without a new-text font.
bool KLNewTextShowsText(CPDFParser* store, const char16_t* text, int64_t length);

// One word of a paragraph that CKLTextLines lays out: a run of alphabetic characters, a run of
// right-to-left characters, or one other character; a line break is a word of one space.
struct CKLLayoutWord {
  const char16_t* units = nullptr;  // in the text, or a space for a line break
  int64_t length = 0;
  int64_t end = 0;          // the word's end in the text
  CKLFixed width = 0;       // em
  CKLFixed charWidths = 0;  // the sum of its characters' widths, once charWidthsKnown
  bool charWidthsKnown = false;
};

// A paragraph: where it ends in the text, its direction and the words cut from it so far.
struct CKLLayoutParagraph {
  int64_t end = 0;
  int64_t cut = 0;  // where the next word starts
  bool rightToLeft = false;
  CKLArray<CKLLayoutWord> words;
};

// A word's text and its width: a text laid out measures each word it holds once, however often
// the word occurs.
struct CKLMeasuredWord {
  const char16_t* units = nullptr;  // null: a free slot
  int64_t length = 0;
  uint32_t hash = 0;
  CKLFixed width = 0;
};

struct CKLLayoutPass;

// A text laid out in lines at one font, as CKLStrBuf::WriteText lays it out. Each word is measured
// once, when a layout first reaches it, so that the text can be laid out at several widths for
// the price of one measuring; a layout that stops after some lines neither measures nor writes
// what follows them. The text (UTF-16 ending in 0) is read in place: it must outlive the object.
class CKLTextLines {
 public:
  static constexpr int64_t kAllLines = INT64_MAX;

  // Without wrapping the text is one line, each line break (CR LF, CR or LF) a space.
  CKLTextLines(CPDFFont* font, const char16_t* text, bool wrap);
  CKLTextLines(const CKLTextLines&) = delete;
  CKLTextLines& operator=(const CKLTextLines&) = delete;

  CPDFFont* Font() const { return font_; }
  // The lines the text wraps into in a box `boxWidth` em wide, counted up to `maxLines`, and in
  // `cuts` the cuts made inside words (each alone wider than a line) on the lines counted.
  int64_t CountLines(const CKLFixed& boxWidth, int64_t maxLines, int64_t* cuts);
  // Writes the text's first `maxLines` lines as CKLStrBuf::WriteText writes the whole text, and
  // answers as it does. The font is the buffer's current one from here on, a binding of the font
  // measured with (the resources that bind it may have been read again since); fonts for
  // characters it lacks are added for the characters of those lines alone.
  int32_t Write(CKLStrBuf* buf, int32_t align, const CKLFixed& boxWidth, int64_t maxLines);

 private:
  CKLLayoutPass Pass(int32_t align, const CKLFixed& boxWidth, int64_t maxLines) const;
  // Lays out up to the pass's line limit, writing into `buf` unless it is null.
  void Run(CKLStrBuf* buf, CKLLayoutPass* pass);
  // Paragraph n, found when a layout first reaches it; null past the last.
  CKLLayoutParagraph* ParagraphAt(int64_t n);
  // Whether the paragraph has word n, cut and measured when a layout first reaches it.
  bool HasWord(CKLLayoutParagraph* p, int64_t n);
  // Lays out the paragraph's lines. A word that fits on no line and cannot be split drops the
  // rest of the paragraph.
  void LayOutParagraph(CKLStrBuf* buf, CKLLayoutPass* pass, CKLLayoutParagraph* p);
  // The width of a word's units, measured where the text holds them first.
  CKLFixed WordWidth(const char16_t* units, int64_t length);
  CKLFixed CharWidths(CKLLayoutWord* word);
  // The units of the word's first part: up to the first character but the first whose running
  // width exceeds `limit`; the whole word when there is none. `headWidths` gets their widths.
  int64_t CutPoint(const CKLLayoutWord& word, CKLFixed limit, CKLFixed* headWidths);
  // Ends a line with the first part of `word`, which keeps the rest. False when it cannot be cut.
  bool WriteHead(CKLStrBuf* buf, CKLLayoutPass* pass, CKLLayoutWord* word);
  // Counts a line and, writing, writes it.
  void EndLine(CKLStrBuf* buf, CKLLayoutPass* pass, CKLArray<char16_t>* line, CKLFixed width);

  CPDFFont* font_;
  const char16_t* text_;
  bool wrap_;
  int64_t found_ = 0;  // where the next paragraph starts
  CKLArray<CKLLayoutParagraph> paragraphs_;
  // Open addressing in a power of two of slots, at most half of them taken.
  CKLArray<CKLMeasuredWord> measured_;
  int64_t measuredCount_ = 0;
};

// The BaseFont of the standard font a DA font name stands for: the abbreviations forms use
// (Helv, HeBo, TiRo, Cour, ZaDb, ...) and the names and aliases of the fourteen standard fonts
// (Helvetica, Arial, Times-Roman, Courier, ...); null for any other name.
const char* KLStandardFontName(const char* name);
// A new Type 1 font object for the standard font `baseFont` (in WinAnsiEncoding, but Symbol and
// ZapfDingbats in their own) when it writes all of `length` units of `text` and an installed
// face serves it; {0, 0} otherwise, with nothing added to the document.
CPDFRef KLNewStandardFont(CPDFParser* store, const char* baseFont, const char16_t* text,
                          int64_t length);

// The extent of `text` at `font` into `extent`, which is returned. Horizontal text: x is the
// widest line (each run of characters adds its width x size and one character spacing, each
// space also the word spacing), y is minus the line advance per non-empty line. Vertical text
// (CPDFFont::kFlagVertical): y is the tallest column (each character adds its height x line
// advance and the spacings), x is minus the size per column. (0, 0) without a font or text. A
// null value pointer counts as 0.
CKLPoint* KLMeasureText(CKLPoint* extent, CPDFResEntry<CPDFFont>* font, const char16_t* text,
                        const CKLFixed* size, const CKLFixed* lineAdvance,
                        const CKLFixed* charSpacing, const CKLFixed* wordSpacing);

// KLMeasureText with the four values as floats (CKLFixed::FromFloat). It does not wrap.
CKLPoint* KLMeasureTextWrapped(CKLPoint* extent, CPDFResEntry<CPDFFont>* font, const char16_t* text,
                               float size, float lineAdvance, float charSpacing, float wordSpacing);
