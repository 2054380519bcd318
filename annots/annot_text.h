// CPDFAnnotText: the note annotation. Its appearance is one of the sixteen icon drawings in a
// 20 x 20 box, filled with the annotation colour and drawn in the annotation's rectangle; the
// engine makes it when the dictionary has none and makes it again at every colour change.
#pragma once

#include "annots/annot.h"
#include "core/bytes.h"

class CPDFAnnotText : public CPDFAnnot {
 public:
  CPDFAnnotText() : CPDFAnnot(kText) {}
  ~CPDFAnnotText() override { Clear(); }

  // The base entries, Name and State; without an appearance, an icon appearance in the colour.
  // IRT is read by the base (relatedNum), which the page links replies by.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Draws the icon in the colour (translucent through an ExtGState when alpha is below 250), then
  // writes C and CA as the base does. Rect stays as it is; one without area becomes 20 x 20 at
  // its lower left corner. Nothing when no appearance form can be stored.
  void SetColor(uint32_t argb) override;
  // The element "text", with the icon's name unless it is Note.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  int32_t icon = 0;  // index into the icon table, from Name
  CKLBytes state;    // State

 private:
  // The icon into the appearance; a cached rectangle without area becomes 20 x 20 (true then).
  bool DrawIcon(uint32_t argb);
};
