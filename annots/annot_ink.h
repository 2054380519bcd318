// CPDFAnnotInk: freehand strokes (InkList), kept as one path smoothed through the midpoints of
// the drawn points, stroked with round caps and joins in the border's width and dash. The
// appearance is rebuilt at load when the file has none and after every change of colour, width,
// dash or rectangle; moving or resizing the rectangle moves and scales the strokes with it.
#pragma once

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/path.h"

class CPDFArray;

class CPDFAnnotInk : public CPDFAnnot {
 public:
  CPDFAnnotInk() : CPDFAnnot(kInk) {}
  ~CPDFAnnotInk() override { Clear(); }

  // The base entries, InkList, BS (or a three-item Border); without an appearance one is made.
  // A direct dictionary of the page's Annots gets an object of its own first, put into Annots in
  // its place; when that cannot be done it keeps no generated appearance.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Rebuilds the appearance in `argb`, then writes C and CA as the base does. Nothing without an
  // appearance.
  void SetColor(uint32_t argb) override;
  void Repaint() override;
  // Maps the strokes from the current rectangle onto `r` and scales the width by the smaller
  // factor; Rect, BS and InkList are written in one change. False, with nothing changed, for an
  // empty current rectangle, no appearance, a factor or width not above 0, a locked annotation
  // or a failed write.
  bool SetRect(const CKLRect& r) override;
  // An ink element with its width and the points of every stroke.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  const CPDFAnnotBorder* Border() const override { return &border; }
  // Grows Rect by half the change on every side; the strokes stay. A width not above 0 is refused.
  bool SetBorderWidth(float width) override;
  // Dashed with the values, or solid without a dash for a count of 0.
  bool SetBorderDash(const float* values, int32_t count) override;
  // Makes `path` the strokes: InkList is rewritten from its points (curve controls included) and
  // the appearance rebuilt. False, with nothing changed, for a locked annotation or a failed write.
  bool SetInkPath(const CKLPath& path);

  CKLPath inkPath;
  CPDFAnnotBorder border;

 private:
  // The strokes of an InkList array into `inkPath`.
  void LoadStrokes(const CPDFArray* strokes);
  // The strokes in the colour into the appearance.
  void DrawStrokes(uint32_t argb);
  // Writes Rect, BS from `fresh` and InkList from `path`, each when given, in one change; on
  // success the annotation takes them and rebuilds its appearance. False for a locked annotation.
  bool Reshape(const CKLRect* r, CPDFAnnotBorder* fresh, const CKLPath* path);
  // The points of `path` as InkList strokes; false when memory ran out.
  static bool InkListOf(const CKLPath& path, CPDFArray* out);
};
