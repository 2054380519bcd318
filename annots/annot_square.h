// CPDFAnnotSquare: the Square and Circle annotations. Their rectangle as callers see it is the
// inner one, the annotation rectangle reduced by the rectangle differences (RD), so that a
// caller moving the shape keeps the margin that its border or cloudy edge needs. They also keep
// their interior colour (IC) and border style (BS), which a host reads and changes; every change
// that shows rebuilds the appearance: the rectangle or ellipse stroked inside the inner rectangle,
// filled inside the stroke when there is an interior.
#pragma once

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/fixed.h"

class CKLPath;

class CPDFAnnotSquare : public CPDFAnnot {
 public:
  explicit CPDFAnnotSquare(uint16_t typeCode) : CPDFAnnot(typeCode) {}
  ~CPDFAnnotSquare() override { Clear(); }

  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Rebuilds the appearance in the new colour, storing one drawn only until now, and writes C
  // and CA as the base does. Nothing at all for an alpha below 3.
  void SetColor(uint32_t argb) override;
  void Repaint() override;
  // Rect reduced by the differences.
  void GetRect(CKLRect* out) const override;
  // Writes the outer rectangle of `inner`; false when either is empty, then as the base. The
  // appearance is not rebuilt.
  bool SetRect(const CKLRect& inner) override;
  // A square or circle element with its interior colour and a width other than 1.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  // False when there is no interior (its alpha is 0).
  bool GetInteriorColor(uint32_t* argb) const override;
  // Writes IC [r g b], or removes IC for an alpha of 0. The interior is painted with the alpha
  // given (read from a file: the annotation's CA).
  bool SetInteriorColor(uint32_t argb) override;
  const CPDFAnnotBorder* Border() const override { return &border; }
  // Writes BS with the new width, and grows Rect by half the change on every side so that the
  // centre line of the border stays where it was. A negative width is refused.
  bool SetBorderWidth(float width) override;
  // Writes BS with the dash (dashed), or solid without D for a count of 0.
  bool SetBorderDash(const float* values, int32_t count) override;

  // The differences of the left, bottom, right and top sides.
  CKLFixed inset[4] = {0, 0, 0, 0};
  // IC as 0xAARRGGBB: the alpha is the one it is painted with, 0 without IC.
  uint32_t interiorColor = 0;
  CPDFAnnotBorder border;

 private:
  // Writes `fresh` as BS, and `grown` as Rect when given, in one change of the dictionary; on
  // success the annotation takes both. False, with nothing changed, for a locked annotation or a
  // failed write.
  bool WriteBorder(CPDFAnnotBorder* fresh, const CKLRect* grown);
  // Replaces the appearance content by the shape in `argb`.
  void BuildAppearance(uint32_t argb);
  // The unit shape in the box [0, 2] x [0, 2], mapped by `m`.
  void AddShape(CKLPath* path, const CKLMatrix& m) const;
};
