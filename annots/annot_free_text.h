// CPDFAnnotFreeText: text shown inside the annotation rectangle, in the font and colour of its
// default appearance (DA) or rich-text style, on an optional background, inside a border, with an
// optional callout line ending in a line ending. The engine writes the appearance itself, and
// again at every change made through the setters: in the font DA names while that font writes
// every character of the text, else in the document's new-text font.
#pragma once

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "content/resources.h"
#include "core/array.h"
#include "core/bytes.h"
#include "core/fixed.h"
#include "core/pdf_obj.h"

class CKLStrBuf;
class CKLTextLines;
class CPDFFont;

class CPDFAnnotFreeText : public CPDFAnnot {
 public:
  CPDFAnnotFreeText() : CPDFAnnot(kFreeText) {}
  ~CPDFAnnotFreeText() override { Clear(); }

  // Reads Q, DA, RD, Rotate, RC or DS, CL, BS and LE. Without an appearance form it makes one and
  // builds it, unless the document has no usable new-text font: then the dictionary stays as read.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;

  // Rewrites the appearance for `text` (a PDF text string) and, on success, Contents, DA and DS.
  // The font is DA's own (from the appearance's resources, else the form's DR) when it writes
  // every character of `text`, so that the text keeps its look and its lines; DA then keeps it.
  // Otherwise DA is rewritten for the new-text font. False, with nothing changed, without an
  // appearance form or a new-text font; false, with the dictionary left alone, when the font
  // cannot be added to the appearance's resources.
  bool BuildAppearance(const CKLBytes& text);

  // The words a rebuild writes: Contents, else the text of RC, else what the appearance shows.
  // False when none has any while the appearance is one the file holds (it may show words no
  // text of the file gives), or when it shows a character that neither an installed face nor a
  // font of the appearance draws: drawing it again would lose them.
  bool WordsForRebuild(CKLBytes* out);

  // The background (C), painted with its own alpha; an alpha of 0 removes it. The same colour
  // does nothing. CA, the opacity of the whole annotation, is written when the text has the new
  // alpha too.
  void SetColor(uint32_t argb) override;
  // Colour of the text, border and callout, painted with its own alpha: DA gets one fill colour.
  // CA is written when the background (if any) has the new alpha too. The same colour does
  // nothing.
  void SetTextColor(uint32_t argb);
  bool SetContents(const void* data, int32_t length) override;

  // The document takes the stroke colour from the text colour and the fill colour from C.
  uint32_t StrokeColor() const override { return textColor; }
  void SetStrokeColor(uint32_t argb) override { SetTextColor(argb); }
  const CPDFAnnotBorder* Border() const override { return &border; }
  // Write BS and rebuild. A negative width or a dash the border refuses changes nothing.
  bool SetBorderWidth(float width) override;
  bool SetBorderDash(const float* values, int32_t count) override;

  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  // The text matrix and line width (em) that a build uses for the current rotation, rectangle
  // and differences, at the font size or at `size`.
  CKLMatrix TextMatrix() const { return TextMatrix(fontSize); }
  CKLMatrix TextMatrix(CKLFixed size) const;
  CKLFixed WrapWidth() const { return WrapWidth(fontSize); }
  CKLFixed WrapWidth(CKLFixed size) const;
  // How far the text keeps from the inner rectangle: 2, or twice a border wider than 1.
  CKLFixed Padding() const;
  // The size the text of `lines` is drawn at: the font size while the text fits the box at it (no
  // word wider than a line, the last line's baseline inside the box), else the largest size in
  // tenths of a point that fits, down to a quarter of the font size (at least a point); there
  // words too wide are cut. Each size tried lays out no more lines than the box holds at it.
  CKLFixed FittedSize(CKLTextLines* lines) const;
  CKLFixed SmallestFittedSize() const;
  // The default appearance with every "/Name size Tf" turned into the new-text font at the font
  // size; a string without such an operator stays as it is.
  void RewriteDefaultAppearance(CKLStrBuf* out) const;

  CPDFObj defaultAppearance;  // DA as read; after a build, the string written
  CKLBytes daFontName;        // the resource name DA's Tf selects
  int32_t justification = 0;  // Q
  int32_t rotation = 0;       // Rotate; 90, 180 and 270 turn the text
  CKLFixed callout[6] = {0, 0, 0, 0, 0, 0};
  int32_t calloutCount = 0;             // 0, 2 or 3 points
  CKLFixed inset[4] = {0, 0, 0, 0};     // RD: left, bottom, right, top
  uint32_t textColor = 0;               // DA's fill colour; alpha: CA, or as set
  int32_t startEnding = 0;              // LE
  int32_t endEnding = 0;
  uint32_t styleColor = 0;              // RC / DS colour; a nonzero alpha fills the text with it
  CKLFixed fontSize = 12 * CKLFixed::kOne;  // DA's, up to kl_limits::kMaxAppearanceFontSize
  CPDFAnnotBorder border;

  static constexpr const char* kFontName = "KLF001";
  // The resource name under which an appearance keeps the form it was drawn around.
  static constexpr const char* kKeptFormName = "KLX001";

 private:
  void LoadStyleColor(const CPDFDict* dict);
  void LoadCallout(const CPDFDict* dict);
  void LoadLineEndings(const CPDFDict* dict);
  void RunDefaultAppearance();
  bool HasNewTextFont() const;
  // The border's stroke state, the background and the border, with `inside` (content, or null)
  // drawn over the background and under the border.
  void WriteBody(CKLStrBuf* content, const char* inside);
  void WriteCallout(CKLStrBuf* content, const CKLMatrix& m);
  // The lines that may show at `size` with the text matrix `m`: a line whose baseline lies two
  // sizes past the edge of the box the lines move towards shows no glyph, nor do those after it.
  int64_t ShownLines(const CKLMatrix& m, CKLFixed size) const;
  // The appearance for `text`, the default appearance it wrote into `da`; false when the font
  // could not be had.
  bool ComposeAppearance(const CKLBytes& text, CKLStrBuf* da);
  // True when DA's own font writes all of `text` and the appearance's resources bind it under
  // DA's name (taken from DR when they did not).
  bool BindOwnFont(const CKLArray<char16_t>& text);
  // The family DS names for DA's own font: its BaseFont without a subset tag; null without one.
  const char* OwnFontFamily() const;
  bool StoreBuilt(const CKLBytes& text, const CKLStrBuf& da);
  // After a build in the new-text font, in a document with a form: that font put into the
  // AcroForm's DR under the name DA gives it, so that a reader rebuilding the appearance from DA
  // finds it. A document without a form gets none: the appearance's resources hold the font.
  void AddDefaultFont();

  // WordsForRebuild without the test of the characters.
  bool ReadWords(CKLBytes* out);
  // RC's text, and the text the appearance shows with its lines parted by line breaks: false
  // when there is none, or the appearance shows a character whose text is not known.
  bool RichTextWords(CKLArray<char16_t>* out) const;
  bool AppearanceWords(CKLArray<char16_t>* out);

  // A change of the box (its colour, border width or dash) needs no words: when they cannot be
  // drawn again, the appearance as it was is kept whole, as a form drawn over the new background
  // and under the new border. The form the appearance keeps so, {0, 0} when it keeps none.
  CPDFRef FormKeptIn();
  // Whether `kept` can be drawn inside the appearance as the page showed it (a stream with an
  // area and resources of its own), and the matrix that puts it there.
  bool KeptFormFits(const CPDFRef& kept, CKLMatrix* fit) const;
  // What a change of the box draws: the words, else the form it keeps (`kept`): the one kept
  // already, or the appearance as the document holds it. False, with nothing changed, when it can
  // have neither.
  bool BoxRedraw(CKLBytes* words, CPDFRef* kept);
  // The appearance drawn again: from the words, or around the kept form (Contents, DA and DS
  // then stay as they are).
  void RedrawBox(const CKLBytes& words, const CPDFRef& kept);

  bool ownFont_ = false;  // the last build wrote in DA's own font
  bool WriteBorderStyle();
};
