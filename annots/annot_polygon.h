// CPDFAnnotPolygon and CPDFAnnotPolyline: outlines through a list of points, read from Path (lines
// and curves) or Vertices and kept in page coordinates. A Polygon closes the outline of its
// Vertices and fills it with the interior colour; a PolyLine leaves it open and ends it with the
// line endings of LE, filling the closed ones with the interior colour. Both keep their interior
// colour (IC) and border style (BS) for a host to read and change; every change that shows
// rebuilds the appearance, and moving or resizing the rectangle maps the outline with it.
#pragma once

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "core/path.h"

class CPDFAnnotPolygon : public CPDFAnnot {
 public:
  explicit CPDFAnnotPolygon(uint16_t typeCode = kPolygon) : CPDFAnnot(typeCode) {}
  ~CPDFAnnotPolygon() override { Clear(); }

  // The base entries, IC, BS and the outline; without an appearance, one is made in the base
  // colour.
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;
  // Draws the outline in `argb` (any alpha), then writes C and CA as the base does; nothing at
  // all without an appearance form. Rect is rewritten only when the drawing leaves it grown by
  // the width (with one unit of slack).
  void SetColor(uint32_t argb) override;
  void Repaint() override;
  // Maps the outline from the current rectangle onto `r` (about the appearance BBox's lower left
  // corner) and scales the width by the smaller factor; writes Rect, BS and Vertices in one
  // change. False, with nothing changed, for a locked annotation, an empty current rectangle, no
  // appearance, a factor or scaled width not above 0, more points than a PDF array holds, or a
  // failed write.
  bool SetRect(const CKLRect& r) override;
  // The polygon or polyline element with its vertices child.
  int32_t ExportXFDF(int32_t pageNumber, CKLStream* out) override;

  // False when there is no interior (its alpha is 0).
  bool GetInteriorColor(uint32_t* argb) const override;
  // Writes IC [r g b], painted with the alpha given, or removes IC for an alpha of 0.
  bool SetInteriorColor(uint32_t argb) override;
  const CPDFAnnotBorder* Border() const override { return &border; }
  // Grows Rect by half the change on every side, so that the outline's stroke widens equally
  // inwards and outwards; the outline and Vertices stay as they are. A negative width is refused.
  bool SetBorderWidth(float width) override;
  bool SetBorderDash(const float* values, int32_t count) override;
  // Replaces the outline by `path` (page coordinates) with its curves flattened, writing it as
  // Vertices (a Path entry, which would take precedence at the next load, is removed), then
  // rebuilds the appearance. False, with nothing changed, for a path without elements, a locked
  // annotation, more points than a PDF array holds, or a failed write.
  bool SetGeometry(const CKLPath& path);

  // IC as 0xAARRGGBB: the alpha is the one it is painted with, 0 without IC.
  uint32_t interiorColor = 0;
  // Moves, lines, cubic curves (from Path only) and, for a Polygon, a final close.
  CKLPath geometry;
  CPDFAnnotBorder border;

 protected:
  // What the appearance strokes and what it fills with the interior colour; the stroke path's
  // box is the box of the drawing.
  virtual void BuildPaths(CKLPath* stroke, CKLPath* fill) const;
  // Attributes of the element between the width and the subject.
  virtual void WriteXFDFOwnAttributes(CKLXFDFWriter& /*w*/) const {}

 private:
  void LoadGeometry(const CPDFDict* dict);
  void LoadPath(const CPDFArray& items);
  void LoadVertices(const CPDFArray& numbers);
  // Rewrites Rect when the drawing lies outside it grown by the width.
  void KeepRectAboutDrawing(const CKLRect& drawn);
  // The outline (and interior) in the colour into the appearance, keeping Rect about it.
  void DrawShape(uint32_t argb);
  // The outline mapped by `m` with its curves flattened; false when memory ran out.
  bool FlatGeometry(const CKLMatrix& m, CKLPath* out) const;
  // One change of the dictionary: Rect from `r`, Vertices from `flat` (when it has elements) and
  // BS from `fresh`, each only when given. The annotation takes them only when the write
  // succeeded, then rebuilds its appearance.
  bool Reshape(const CKLRect* r, CKLPath* flat, CPDFAnnotBorder* fresh);
  // The colour of a direct IC array; its alpha is the annotation's, 0 without IC.
  uint32_t InteriorFromDict(const CPDFDict* dict) const;
  void WriteXFDFVertices(CKLXFDFWriter& w) const;
};

class CPDFAnnotPolyline : public CPDFAnnotPolygon {
 public:
  CPDFAnnotPolyline() : CPDFAnnotPolygon(kPolyLine) {}
  ~CPDFAnnotPolyline() override { Clear(); }

  // LE, then everything a Polygon reads (its outline left open).
  void Load(CPDFParser* store, CPDFAcroForm* form, const CPDFDict* dict) override;
  void Clear() override;

  int32_t startEnding = 0;  // LE codes
  int32_t endEnding = 0;

 protected:
  // The endings at both ends of the outline, then the outline; the closed endings also into
  // `fill`.
  void BuildPaths(CKLPath* stroke, CKLPath* fill) const override;
  // head and tail.
  void WriteXFDFOwnAttributes(CKLXFDFWriter& w) const override;

 private:
  void LoadEndings(CPDFParser* store, const CPDFDict* dict);
};
