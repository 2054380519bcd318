// CPDFAnnotStamp: the rubber stamp. Its Name picks a row of the style table of standard stamps;
// a stamp without an appearance gets the drawing of its row (the row's shape filled and outlined,
// its label centred in the new-text font) once, at load, and Name is written to match. Nothing
// draws it again later: the colour setter is the base one.
#pragma once

#include <cstdint>

#include "annots/annot.h"

class CKLPath;

// One row of the style table.
struct KLStampStyle {
  const char* name;   // as written in Name
  const char* label;  // ANSI text, possibly empty
  uint32_t fill;      // 0xAARRGGBB; alpha 0: no interior
  uint32_t outline;   // 0xAARRGGBB; the outline and the label
  int32_t shape;      // CPDFAnnotStamp::kShape..., negative in the end row
};

extern const KLStampStyle g_KLStampStyles[];

class CPDFAnnotStamp : public CPDFAnnot {
 public:
  enum : int32_t { kShapeBox = 0, kShapeTag = 1, kShapeCross = 2, kShapeCheck = 3 };
  static constexpr int32_t kStyleCount = 23;

  CPDFAnnotStamp() : CPDFAnnot(kStamp) {}
  ~CPDFAnnotStamp() override = default;

  // The base entries and the row of Name; without an appearance, the drawing of that row (row 0
  // when the name matched none).
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  // The base export for a stamp of the table; false, with `out` untouched, for any other.
  bool ExportDict(CPDFDict* out) const override;

  // The row whose name is `name`, or `name` after any two leading bytes; -1 for none.
  static int32_t StyleOf(const char* name);
  // Draws row `row` (0 for a row outside the table) into the appearance form and writes Name.
  void BuildAppearance(int32_t row);

  // --- The outlines of the table's shapes in box `b` (annots/stamp_shapes.cpp) ---
  // Appended to `path`. A box has corners of a sixth of its smaller side; a tag points left with
  // its right corners rounded; the cross and the check mark keep their proportions, in the
  // square of the smaller side at the box's lower left corner.
  static void BuildBoxShape(const CKLRect& b, CKLPath* path);
  static void BuildTagShape(const CKLRect& b, CKLPath* path);
  static void BuildCrossShape(const CKLRect& b, CKLPath* path);
  static void BuildCheckShape(const CKLRect& b, CKLPath* path);

  int32_t styleIndex = 0;
  // Name matched a row, or the drawing of a row was made.
  int32_t isStandardStamp = 0;
};
