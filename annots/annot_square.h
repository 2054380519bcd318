// CPDFAnnotSquare: the Square and Circle annotations. Their rectangle as callers see it is the
// inner one, the annotation rectangle reduced by the rectangle differences (RD), so that a
// caller moving the shape keeps the margin that its border or cloudy edge needs.
#pragma once

#include "annots/annot.h"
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

  // The differences of the left, bottom, right and top sides.
  CKLFixed inset[4] = {0, 0, 0, 0};
};
