// CPDFAnnotSquare: the Square and Circle annotations. Their rectangle as callers see it is the
// inner one, the annotation rectangle reduced by the rectangle differences (RD), so that a
// caller moving the shape keeps the margin that its border or cloudy edge needs. They also keep
// their interior colour (IC) and border style (BS), which a host reads and changes.
#pragma once

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/fixed.h"

class CPDFAnnotSquare : public CPDFAnnot {
 public:
  explicit CPDFAnnotSquare(uint16_t typeCode) : CPDFAnnot(typeCode) {}
  ~CPDFAnnotSquare() override { Clear(); }

  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Rect reduced by the differences.
  void GetRect(CKLRect* out) const override;
  // Writes the outer rectangle of `inner`; false when either is empty, then as the base.
  bool SetRect(const CKLRect& inner) override;

  // False when there is no interior (its alpha is 0).
  bool GetInteriorColor(uint32_t* argb) const override;
  // Writes IC [r g b], or removes IC for an alpha of 0. A colour with an alpha keeps the
  // annotation's own (CA), with which the interior is painted.
  bool SetInteriorColor(uint32_t argb) override;
  const CPDFAnnotBorder* Border() const override { return &border; }
  // Writes BS with the new width, and grows Rect by half the change on every side so that the
  // centre line of the border stays where it was. A negative width is refused.
  bool SetBorderWidth(float width) override;
  // Writes BS with the dash (dashed), or solid without D for a count of 0.
  bool SetBorderDash(const float* values, int32_t count) override;
  // The appearance is not rebuilt by these setters yet.

  // The differences of the left, bottom, right and top sides.
  CKLFixed inset[4] = {0, 0, 0, 0};
  // IC as 0xAARRGGBB: the alpha is the annotation's (255 after a CMYK IC), 0 without IC.
  uint32_t interiorColor = 0;
  CPDFAnnotBorder border;

 private:
  // Writes `fresh` as BS, and `grown` as Rect when given, in one change of the dictionary; on
  // success the annotation takes both. False, with nothing changed, for a locked annotation or a
  // failed write.
  bool WriteBorder(CPDFAnnotBorder* fresh, const CKLRect* grown);
};
