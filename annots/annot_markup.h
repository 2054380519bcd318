// The text markup annotations: Highlight, Underline, Squiggly and StrikeOut. Each marks runs of
// page text given as quadrilaterals (QuadPoints, four points each: the upper edge from point 1 to
// point 2, the lower edge from point 3 to point 4). Their appearance is made when an annotation
// without one is loaded and again at every colour change: a band with bulging ends painted in
// the Multiply blend mode, a line along the lower edge, a zigzag along it, or a line through the
// middle. The points are read once and never written back.
#pragma once

#include <cstdint>

#include "annots/annot.h"
#include "core/array.h"
#include "core/fixed.h"
#include "core/rect.h"

class CKLPath;
class CKLStrBuf;
class CKLXFDFWriter;

class CPDFAnnotTextMarkup : public CPDFAnnot {
 public:
  // The class of a Highlight, Underline, Squiggly or StrikeOut `typeCode`, not loaded; null for
  // any other code or when memory runs out.
  static CPDFAnnotTextMarkup* New(uint16_t typeCode);
  ~CPDFAnnotTextMarkup() override { Clear(); }

  // The common entries, then QuadPoints; an annotation without an appearance gets one.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Rebuilds the appearance in the new colour (one new graphics state for its opacity), then
  // writes C and CA. Nothing at all without an appearance. When the content cannot be made the
  // appearance and the colour stay as they were.
  void SetColor(uint32_t argb) override;
  // The element with the points as coords.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  // Every four points form one quadrilateral; the count is a multiple of 4.
  const CKLPoint* QuadPoints() const { return quadPoints.Data(); }
  int32_t QuadPointCount() const { return static_cast<int32_t>(quadPoints.Count()); }

  // A regeneration draws at most this many points in all; edges beyond it are drawn straight.
  static constexpr int64_t kMaxAppearancePoints = int64_t{1} << 16;

 protected:
  explicit CPDFAnnotTextMarkup(uint16_t typeCode) : CPDFAnnot(typeCode) {}

  // The path of one quadrilateral `q` (four points) and its line width; `pointsLeft` is what the
  // regeneration may still draw, lowered by what this path takes.
  virtual void AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* pointsLeft) const = 0;
  virtual const char* ElementName() const = 0;
  // Highlight fills its path in the Multiply blend mode; the others stroke theirs.
  bool Fills() const { return type == kHighlight; }

 private:
  // The name of a new graphics state with both alphas of `alpha` in the appearance resources;
  // null when none could be made.
  const char* AddMarkupState(uint8_t alpha);
  // The marks in the colour into the appearance; false when they could not be drawn.
  bool DrawMarks(uint32_t argb);
  // The content of every quadrilateral; false when it could not be made whole.
  bool BuildContent(uint32_t argb, const char* gs, CKLStrBuf* content) const;
  void WriteCoords(CKLXFDFWriter& w) const;

  CKLArray<CKLPoint> quadPoints;
};

class CPDFAnnotHilight : public CPDFAnnotTextMarkup {
 public:
  CPDFAnnotHilight() : CPDFAnnotTextMarkup(kHighlight) {}

 protected:
  // The axis-aligned box of the points, its short ends bulging by a quarter of its height.
  void AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* pointsLeft) const override;
  const char* ElementName() const override { return "highlight"; }
};

class CPDFAnnotUnderline : public CPDFAnnotTextMarkup {
 public:
  CPDFAnnotUnderline() : CPDFAnnotTextMarkup(kUnderline) {}

 protected:
  // The lower edge, 1.5 wide.
  void AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* pointsLeft) const override;
  const char* ElementName() const override { return "underline"; }
};

class CPDFAnnotSquiggly : public CPDFAnnotTextMarkup {
 public:
  CPDFAnnotSquiggly() : CPDFAnnotTextMarkup(kSquiggly) {}

  // A zigzag step below this (a tiny amplitude) or more points than this on one edge draw the
  // edge as a straight line.
  static constexpr int64_t kMinStep = CKLFixed::kOne / 2;
  static constexpr int64_t kMaxEdgePoints = 10000;

 protected:
  // A level edge zigzags an eighth of the quadrilateral's height up and down, in steps of 1.414
  // amplitudes; an upright one an eighth of its width, in steps of 3; a slanted edge is a
  // straight line 1.5 wide.
  void AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* pointsLeft) const override;
  const char* ElementName() const override { return "squiggly"; }
};

class CPDFAnnotStrikeout : public CPDFAnnotTextMarkup {
 public:
  CPDFAnnotStrikeout() : CPDFAnnotTextMarkup(kStrikeOut) {}

 protected:
  // From the middle of the left side to the middle of the right side, 1.5 wide.
  void AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* pointsLeft) const override;
  const char* ElementName() const override { return "strikeout"; }
};
