// CPDFGRenderText: the render target that turns a page into text. Instead of painting, its show
// slots store one CPDFTextChar per UTF-16 unit of every character shown, with the character's box
// in page space (hundredths of a unit), and insert records of their own: 13 and 10 where a new
// line begins, 32 where the gap before a character is wide. Right-to-left runs are stored in
// reading order, and marked content with replacement text (ActualText, Alt, E) stores the
// replacement units instead of the glyphs' own. The records in array order are the reading
// order that search, selection and copy work on by index.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/rect.h"
#include "render/render_target.h"

class CKLStreamMem;
class CPDFFont;

// One stored UTF-16 unit with its box in hundredths of a page-space unit.
struct CPDFTextChar {
  int32_t code;      // the unit; 13 then 10 for an inserted line break, 32 for an inserted space
  int32_t sequence;  // records that existed when this one was added
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  CPDFFont* font;  // the state's font when the record was added; not owned
};

// An inclusive range of record indices whose characters the target removes from the content it
// runs (text_target_rewrite.cpp).
struct CPDFTextRange {
  int32_t first;
  int32_t last;
};

// One open BMC or BDC sequence on the text target. Only the innermost node's replacement text
// and block flag are consulted.
struct CPDFStructNode {
  // Block flag values: inside a heading, paragraph or table row only the first line test can
  // break the line.
  static constexpr int32_t kNotBlock = 0;
  static constexpr int32_t kBlockUntested = 1;
  static constexpr int32_t kBlockTested = 2;

  // Reads the block flag from the tag and the replacement text from the inline properties (the
  // last present of ActualText, Alt and E wins); links itself as the parent's child.
  CPDFStructNode(const char* tag, const CPDFDict* properties, CPDFStructNode* parent);
  ~CPDFStructNode();
  CPDFStructNode(const CPDFStructNode&) = delete;
  CPDFStructNode& operator=(const CPDFStructNode&) = delete;

  bool HasReplacement() const { return replacement && replacement[0] != 0; }

  char16_t* replacement = nullptr;  // owned, NUL-terminated; null when absent
  int32_t position = 0;             // next unused unit of the replacement
  int32_t blockFlag = kNotBlock;
  CPDFStructNode* parent = nullptr;
  CPDFStructNode* child = nullptr;
};

// A glyph's box as drawn: a parallelogram in page space (units), from the corner at the text-space
// box's (x0, y0) along the sides that the text space's x and y become. Lines and words are found
// along the baseline the glyph stands on, whatever its angle on the page.
struct CPDFGlyphQuad {
  double x = 0, y = 0;
  double ux = 0, uy = 0;  // the side along the text space's x
  double vx = 0, vy = 0;  // the side along its y

  // The text-space box `box` mapped by `m`.
  static CPDFGlyphQuad Map(const CKLRect& box, const CKLMatrix& m);
  // An upright box of hundredths, as a stored record has.
  static CPDFGlyphQuad Upright(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // The interval that the corners cover along the unit vector (ex, ey).
  void Project(double ex, double ey, double* lo, double* hi) const;
};

class CPDFGRenderText : public CPDFGRender {
 public:
  // A zero-width glyph's box is this wide (page units, fixed).
  static constexpr int64_t kMinGlyphWidth = CKLFixed::kOne / 2;
  // A replacement unit flushed at EMC is this wide.
  static constexpr int64_t kFlushedUnitWidth = CKLFixed::kOne / 16;
  // Characters from here on start or continue a right-to-left run.
  static constexpr uint32_t kRightToLeftFirst = 0x0590;

  CPDFGRenderText();
  ~CPDFGRenderText() override;

  int32_t IsTextCollector() override { return 1; }
  void ShowString(CPDFFont* font, const CKLBytes* text) override;
  void ShowArray(CPDFFont* font, const CPDFArray* array) override;
  void ShowStringV(CPDFFont* font, const CKLBytes* text) override;
  void ShowArrayV(CPDFFont* font, const CPDFArray* array) override;
  void ShowType3String(CPDFFont* font, const CKLBytes* text) override;
  void ShowType3Array(CPDFFont* font, const CPDFArray* array) override;
  void ShowType3StringV(CPDFFont* font, const CKLBytes* text) override;
  void ShowType3ArrayV(CPDFFont* font, const CPDFArray* array) override;
  // Loads the group form and nothing else: no text is masked.
  void SetSoftMask(CPDFForm* group, uint8_t luminosity, const CKLFixed* backdrop, int32_t backdropCount,
                   CPDFFunction* transfer, CPDFResources* resources) override;
  int32_t BeginMarkedContent(const char* tag, const CPDFDict* properties) override;
  void EndMarkedContent() override;
  int32_t DrawImage(CPDFImage*) override { return 0; }
  // Runs the form's content on this target; its BBox does not clip text.
  void DrawForm(CPDFForm* form, CPDFResources* resources) override;
  // Empties the records (keeping their storage), the run start and the writing mode.
  void ResetPage() override;
  // Clipping never removes text.
  void ClipPath(const CKLPath*, int32_t) override {}

  // Stores the n units of one character with its page-space box (fixed); see text_target.cpp.
  // `quad` is the glyph as drawn; null: the box itself.
  void AddChars(const char16_t* units, int32_t n, const CKLRect& box, const CPDFGlyphQuad* quad = nullptr);
  // Appends 13 and 10 after the last record and starts a new line.
  void AddLineBreak();
  // Appends a space after the last record.
  void AddSpace();
  // Answers of IsNewLine.
  static constexpr int32_t kSameLine = 0;
  static constexpr int32_t kNewLine = 1;
  // A further line of a heading, paragraph or table row, which joins the element's text with a
  // space rather than a line break.
  static constexpr int32_t kLineInBlock = 2;
  // Whether a glyph drawn as `glyph` starts a new line: across its baseline it overlaps the last
  // glyph by less than 60 %, and it is no sub- or superscript of the current line (see
  // ContinuesLine).
  int32_t IsNewLine(const CPDFGlyphQuad& glyph);
  // A horizontal gap wider than this share of the page font size (thousandths) parts words.
  static constexpr int64_t kWordGapPerMille = 150;
  // 1 when the gap before the character (value `character`, page font size `fontSize`) is a
  // word break: wider than the threshold of the writing mode, or the character placed wholly
  // before the last one along the line (text drawn out of order), outside right-to-left runs.
  int32_t IsWordBreak(const CPDFFont* font, uint32_t character, const CPDFGlyphQuad& glyph, CKLFixed fontSize) const;
  // The same for a glyph of a show after its first: glyphs set apart within one string (letter
  // spacing, a space drawn as a gap) part words as they do between shows. The gap is measured
  // from the last record, so that a glyph without text (code 0) reads as a gap. Never inside a
  // right-to-left run, whose records are not in drawing order, where replacement text spells the
  // words, or before a glyph the window drops.
  int32_t IsWordBreakWithinShow(const CPDFFont* font, uint32_t character, const CKLRect& box, const CPDFGlyphQuad& glyph,
                                CKLFixed fontSize) const;
  // A glyph drawn over a record of the current line with the same font and units and nearly the
  // same box: a second pass of fake bold or a shadow, which the text holds once. Each edge lies
  // within a tenth of the page font size and within half the glyph's own advance (page space),
  // so that a doubled letter, one advance further on, stays two in any font. `box` is the box
  // the glyph would be stored with.
  bool IsDuplicate(const char16_t* units, int32_t n, const CKLRect& box, CKLFixed fontSize, CKLFixed advance) const;
  // How far back from the last record IsDuplicate looks.
  static constexpr int32_t kDuplicateReach = 256;
  // The record whose box centre is nearest (x, y) in hundredths; -1 without records.
  int32_t CharAtPoint(int32_t x, int32_t y) const;

  int32_t Count() const { return static_cast<int32_t>(records.Count()); }

  // A new stream holding the head of the rewritten show operation `op`: its operands but the
  // last, an empty string or array, and its operator. Null when it cannot be made.
  static CKLStreamMem* BeginRewrite(const CPDFContentOp* op);
  // True when some exclusion range holds the record index.
  bool IsExcluded(int32_t index) const;

  // Page-space fixed value to hundredths, rounded half upwards (saturated to int32), and back.
  static int32_t ToHundredths(CKLFixed v) {
    const __int128 h = (static_cast<__int128>(static_cast<int64_t>(v)) * 100 + (int64_t{1} << 25)) >> 26;
    return static_cast<int32_t>(h < INT32_MIN ? INT32_MIN : h > INT32_MAX ? INT32_MAX : h);
  }
  static CKLFixed FromHundredths(int32_t v);

  CKLArray<CPDFTextChar> records;
  int32_t runStart = 0;       // first record of the current line
  int32_t lineRight = INT32_MIN;  // right edge of the current line's rightmost record (hundredths)
  int32_t rightToLeft = 0;    // 1 while a right-to-left run is open on the current line
  CPDFStructNode* openNode = nullptr;  // innermost open marked-content node; nodes are owned
  int32_t vertical = 0;       // 1 after vertical text, 0 after horizontal text
  // The last glyph appended, as drawn, while the records end with it (and perhaps an inserted
  // space): lastGlyphEnd is the record count then, else -1.
  CPDFGlyphQuad lastGlyph;
  int32_t lastGlyphEnd = -1;
  // The first glyph appended to the current line and the way the line runs (unit vector);
  // lineBegun is false until then.
  CPDFGlyphQuad lineGlyph;
  double lineRunX = 1, lineRunY = 0;
  bool lineBegun = false;
  CKLRect window{};           // page-space rectangle set by the caller; boxes outside it are dropped
  // Records whose characters a show removes from its operation: while this is empty no operation
  // is rewritten. Order does not matter.
  CKLArray<CPDFTextRange> exclusions;

 private:
  struct ShowSlot;
  class ShowWalker;
  class Rewriter;

  static const ShowSlot& SlotRules(int32_t slot);
  void Show(CPDFFont* font, const CKLBytes* text, const CPDFArray* array, const ShowSlot& slot);
  // The code stored for one unit: the next replacement unit inside marked content with
  // replacement text (false when it is used up), else the unit itself.
  bool NextCode(char16_t unit, int32_t* code);
  void AppendUnits(const char16_t* units, int32_t n, const CPDFTextChar& proto);
  void InsertUnits(const char16_t* units, int32_t n, const CKLRect& box, const CPDFTextChar& proto);
  void EndNode();
  // DrawForm's run of a loaded form.
  void RunForm(CPDFForm* form, CPDFResources* resources);
  // Where a glyph lies against the last one along the way the text runs, in hundredths: `gap`
  // from the last glyph's far edge to its near edge, `behind` from its far edge to the last
  // glyph's near edge (positive when it lies wholly before it), and in vertical writing `across`,
  // the narrower extent of the two across the run.
  struct RunPlace {
    int64_t gap;
    int64_t behind;
    int64_t across;
  };
  RunPlace PlaceOnRun(const CPDFGlyphQuad& glyph) const;
  // The unit vector along which the current show's text runs on the page: the text space's x, or
  // down its y in vertical writing, as the CTM turns it; a negative size (or horizontal scale)
  // draws the other way.
  void RunDirection(double* ex, double* ey) const;
  // The last record as drawn: the last glyph appended while the records end with it, else the
  // record's own box.
  CPDFGlyphQuad LastGlyph() const;
  // A glyph that starts where the current line ends (past the middle of the last glyph, and
  // close after it), along the line's way, no taller than the line's first glyph and raised or
  // lowered from it by less than its height: a subscript or superscript, or the line going on
  // after one.
  bool ContinuesLine(const CPDFGlyphQuad& glyph, double ex, double ey) const;
  // Whether a page-space box meets the window, as a stored character's must.
  bool InWindow(const CKLRect& b) const;
  CPDFFont* CurrentFont() const { return state ? state->font : nullptr; }
};
