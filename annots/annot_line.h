// CPDFAnnotLine: a straight segment between the two points of L, with a line ending at each end,
// optional leader lines (LL, LLE, LLO), a caption from Contents and the border's width and dash. The engine rebuilds the
// appearance at load when the file has none, and after every change.
#pragma once

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/fixed.h"

class CKLPath;
class CKLStrBuf;

class CPDFAnnotLine : public CPDFAnnot {
 public:
  CPDFAnnotLine() : CPDFAnnot(kLine) {}
  ~CPDFAnnotLine() override { Clear(); }

  // The base entries, IC, L, LE, LL, LLE, LLO, BS and Cap/CP; without an appearance, one is made
  // in the base colour.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Draws the line in `argb`, then writes C and CA as the base does. Nothing without an
  // appearance form or for an alpha below 3. Rect is rewritten only when the drawing does not fit
  // it (grown by the width, one unit of slack); the cached rectangle never grows otherwise.
  void SetColor(uint32_t argb) override;
  void Repaint() override;
  // Scales and moves the line with the rectangle, about the appearance BBox's lower left corner,
  // and scales the width by the smaller factor. False, with nothing changed, for an empty current
  // rectangle, no appearance, a non-positive factor or width, or a failed write.
  bool SetRect(const CKLRect& r) override;

  // False without an interior (alpha 0).
  bool GetInteriorColor(uint32_t* argb) const override;
  // IC [r g b] painted with the alpha given; an alpha of 0 removes IC.
  bool SetInteriorColor(uint32_t argb) override;
  const CPDFAnnotBorder* Border() const override { return &border; }
  // Grows Rect by half the change on every side and keeps the points; a width not above 0 is
  // refused.
  bool SetBorderWidth(float width) override;
  bool SetBorderDash(const float* values, int32_t count) override;
  // The element "line" with interior colour, width, start, end, head and tail.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  enum : int32_t { kNoCaption = 0, kCaptionInline, kCaptionTop };

  // IC as 0xAARRGGBB with the alpha it is painted with (read from a file: the annotation's
  // opacity); 0 without IC (no fill).
  uint32_t interiorColor = 0;
  CPDFAnnotBorder border;
  CKLFixed leaderLength = 0;     // LL, signed
  CKLFixed leaderExtension = 0;  // LLE
  CKLFixed leaderOffset = 0;     // LLO
  int32_t caption = kNoCaption;
  CKLFixed x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // L
  // The box of the last drawing made (line, endings, leader lines and caption), before the
  // stroke width.
  CKLRect drawing;
  int32_t startEnding = 0;  // LE codes
  int32_t endEnding = 0;

 private:
  // The line, its endings and caption in the colour into the appearance, Rect grown to hold them.
  void DrawLine(uint32_t argb);
  // Line, endings and leader lines into `stroke` and `fill`.
  void BuildPaths(CKLPath* stroke, CKLPath* fill) const;
  // The caption from Contents into `out` (a white box and the text at size 8), growing `drawn` by
  // its box; nothing without a new-text font, contents or a caption placement.
  void BuildCaption(const CKLPath& stroke, CKLStrBuf* out, CKLRect* drawn);
  // Writes Rect `r`, L from `points` and BS with `width` in one change; the cache takes all of
  // them only when the write succeeded, then the appearance is rebuilt.
  bool Reshape(const CKLRect& r, const CKLFixed points[4], CKLFixed width);
  // Writes BS from `fresh`; on success the border becomes it and the appearance is rebuilt.
  bool WriteBorder(CPDFAnnotBorder* fresh);
};
