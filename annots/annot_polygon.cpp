#include "annots/annot_polygon.h"


#include "annots/line_ending.h"
#include "annots/shape_appearance.h"
#include "annots/xfdf_export.h"
#include "content/xobject.h"
#include "core/limits.h"
#include "core/pdf_parser.h"

namespace {

using F = CKLFixed;

// The point of element `i`; a close has none of its own and gives the start of its subpath.
CKLPoint PointOf(const CKLPath& path, int32_t i) {
  for (int32_t j = i; j >= 0; --j) {
    const CKLPathElement& e = path.elements[j];
    if (j == i ? e.op != CKLPath::kClose : e.op == CKLPath::kMoveTo) return {e.x, e.y};
  }
  return {0, 0};
}

// x y for every element of a flat path; a close goes back to the start of its subpath, unless the
// outline is already there (so that writing a reloaded outline again does not grow it). False
// when a PDF array could not hold them all or memory ran out.
bool VerticesArray(const CKLPath& flat, CPDFArray* out) {
  if (int64_t{flat.count} * 2 > kl_limits::kMaxContainerItems) return false;
  int32_t expected = 0;
  CKLPoint start{0, 0}, last{0, 0};
  for (int32_t i = 0; i < flat.count; ++i) {
    const CKLPathElement& e = flat.elements[i];
    CKLPoint p{e.x, e.y};
    if (e.op == CKLPath::kClose) {
      if (last.x == start.x && last.y == start.y) continue;
      p = start;
    } else if (e.op == CKLPath::kMoveTo) {
      start = p;
    }
    out->AppendReal(p.x);
    out->AppendReal(p.y);
    expected += 2;
    last = p;
  }
  return out->count == expected;
}

}  // namespace

// ---- Loading ----

void CPDFAnnotPolygon::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  interiorColor = InteriorFromDict(dict);
  border.ReadOfAnnot(store, dict);
  LoadGeometry(dict);
  if (!appearance && NewDrawnAppearance()) DrawShape(color);
}

uint32_t CPDFAnnotPolygon::InteriorFromDict(const CPDFDict* dict) const {
  uint32_t ic = 0;
  return ColorFromArray(dict->Find("IC"), &ic) ? (ic & 0x00FFFFFF) | (color & 0xFF000000) : 0;
}

void CPDFAnnotPolygon::LoadGeometry(const CPDFDict* dict) {
  // Path takes precedence whenever it is an array, even one too short to use.
  const CPDFObj* path = dict->Find("Path");
  if (path && path->tag == PDFOBJ_ARRAY) return LoadPath(*path->array);
  const CPDFObj* vertices = dict->Find("Vertices");
  if (vertices && vertices->tag == PDFOBJ_ARRAY) LoadVertices(*vertices->array);
}

void CPDFAnnotPolygon::LoadPath(const CPDFArray& items) {
  if (items.count < 3) return;
  // Without a start point there is no outline to add the segments to.
  const CPDFObj* first = items.At(0);
  if (first->tag != PDFOBJ_ARRAY || first->array->count < 2) return;
  F x, y;
  geometry.MoveTo(CPDFParser::GetNumber(store, x, first->array->At(0)),
                  CPDFParser::GetNumber(store, y, first->array->At(1)));
  for (int32_t i = 1; i < items.count; ++i) {
    const CPDFObj* item = items.At(i);
    if (item->tag != PDFOBJ_ARRAY || (item->array->count != 2 && item->array->count != 6)) continue;
    F n[6];
    for (int32_t k = 0; k < item->array->count; ++k)
      CPDFParser::GetNumber(store, n[k], item->array->At(k));
    if (item->array->count == 2) {
      geometry.LineTo(n[0], n[1]);
    } else {
      geometry.CurveTo(n[0], n[1], n[2], n[3], n[4], n[5]);
    }
  }
}

void CPDFAnnotPolygon::LoadVertices(const CPDFArray& numbers) {
  if (numbers.count < 4) return;
  // An odd last number has no partner and is left out.
  for (int32_t i = 0; i + 1 < numbers.count; i += 2) {
    F x, y;
    CPDFParser::GetNumber(store, x, numbers.At(i));
    CPDFParser::GetNumber(store, y, numbers.At(i + 1));
    if (i == 0) {
      geometry.MoveTo(x, y);
    } else {
      geometry.LineTo(x, y);
    }
  }
  if (type == kPolygon) geometry.ClosePath();
}

void CPDFAnnotPolygon::Clear() {
  border.Reset();
  interiorColor = 0;
  geometry.Reset();
  CPDFAnnot::Clear();
}

void CPDFAnnotPolyline::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  // Before the rest, whose appearance draws the endings.
  LoadEndings(parser, dict);
  CPDFAnnotPolygon::Load(parser, form, dict);
}

void CPDFAnnotPolyline::LoadEndings(CPDFParser* parser, const CPDFDict* dict) {
  KLReadLineEndings(parser, dict->Find("LE"), &startEnding, &endEnding);
}

void CPDFAnnotPolyline::Clear() {
  startEnding = endEnding = 0;
  CPDFAnnotPolygon::Clear();
}

// ---- Appearance ----

void CPDFAnnotPolygon::BuildPaths(CKLPath* stroke, CKLPath* fill) const {
  geometry.CopyTo(stroke);
  if ((interiorColor >> 24) != 0) geometry.CopyTo(fill);
}

void CPDFAnnotPolyline::BuildPaths(CKLPath* stroke, CKLPath* fill) const {
  const int32_t n = geometry.count;
  if (n < 1) return;
  // The endings need a direction at each end; the outline itself is not shortened by them.
  if (n >= 2) {
    CKLPoint first = PointOf(geometry, 0), second = PointOf(geometry, 1);
    BuildLineEnding(stroke, fill, &first, &second, startEnding, &border.width);
    CKLPoint last = PointOf(geometry, n - 1), before = PointOf(geometry, n - 2);
    BuildLineEnding(stroke, fill, &last, &before, endEnding, &border.width);
  }
  for (int32_t i = 0; i < n; ++i)
    stroke->AddPoint(geometry.elements[i].op, geometry.elements[i].x, geometry.elements[i].y);
  const CKLRect& b = geometry.box;
  stroke->GrowBBox2(b.x0, b.y0, b.x1, b.y1);
}

void CPDFAnnotPolygon::KeepRectAboutDrawing(const CKLRect& drawn) {
  // The rectangle grown by the width is only a test: keeping it would let Rect drift outward at
  // every rebuild.
  const CKLFixed w = border.width;
  const CKLRect room{KLSatSub(rect.x0, w), KLSatSub(rect.y0, w), KLSatAdd(rect.x1, w),
                     KLSatAdd(rect.y1, w)};
  if (room.ContainsRect(drawn, F::kOne)) return;
  // The box of the ink, half the width around the outline: the outline's own box has no height
  // for a level line.
  const CKLFixed half = CKLFixed(w >> 1);
  const CKLRect inked{KLSatSub(drawn.x0, half), KLSatSub(drawn.y0, half), KLSatAdd(drawn.x1, half),
                      KLSatAdd(drawn.y1, half)};
  // A drawing kept in memory keeps its rectangle there too, until a change stores both.
  if (appearance->inMemory) {
    rect = inked;
    return;
  }
  // Written even for a locked annotation, whose appearance this rebuild replaces all the same:
  // a form box left about other points would hide the drawing.
  CPDFObj dict;
  if (!FetchDict(dict)) return;
  dict.dict->SetRect("Rect", &inked);
  if (Holds(dict.dict, "Rect", PDFOBJ_ARRAY) && StoreDict(dict.dict)) rect = inked;
}

void CPDFAnnotPolygon::SetColor(uint32_t argb) {
  if (!StoreDrawnAppearance()) return;
  DrawShape(argb);
  CPDFAnnot::SetColor(argb);
}

void CPDFAnnotPolygon::Repaint() {
  if (StoreDrawnAppearance()) DrawShape(color);
}

void CPDFAnnotPolygon::DrawShape(uint32_t argb) {
  CKLPath stroke, fill;
  BuildPaths(&stroke, &fill);
  // Without an outline the appearance stays as it is.
  if (stroke.count > 0) {
    KeepRectAboutDrawing(stroke.box);
    const bool filled = (interiorColor >> 24) != 0 && fill.count > 1;
    const KLShapeStates states(this, static_cast<uint8_t>(argb >> 24),
                               filled ? static_cast<uint8_t>(interiorColor >> 24) : uint8_t{0}, border);
    // A Polygon's fill reaches the centre line of its border, so it goes under the stroke; the
    // fill of a PolyLine's endings lies inside their outlines.
    KLShapeStyle style{border.width, argb, interiorColor, 0, 0};
    style.fillUnder = type == kPolygon;
    KLSetShapeAppearance(this, stroke, filled ? &fill : nullptr, style, states);
  }
}

// ---- Setters ----

bool CPDFAnnotPolygon::FlatGeometry(const CKLMatrix& m, CKLPath* out) const {
  CKLPath moved;
  geometry.CopyTo(&moved);
  moved.ApplyMatrix(m);
  moved.FlattenTo(out);
  return geometry.count == 0 || out->count > 0;
}

bool CPDFAnnotPolygon::Reshape(const CKLRect* r, CKLPath* flat, CPDFAnnotBorder* fresh) {
  if (ref.num == 0 || (flags & kLocked)) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  if (r) {
    dict.dict->SetRect("Rect", r);
    if (!Holds(dict.dict, "Rect", PDFOBJ_ARRAY)) return false;
  }
  if (flat && flat->count > 0) {
    CPDFArray vertices;
    if (!VerticesArray(*flat, &vertices)) return false;
    dict.dict->SetArray("Vertices", &vertices);
    if (!Holds(dict.dict, "Vertices", PDFOBJ_ARRAY)) return false;
    // A Path would be read in its place at the next load.
    dict.dict->SetValue("Path", nullptr);
  }
  if (fresh) {
    if (!SetBorderEntry(dict.dict, *fresh)) return false;
  }
  if (!StoreDict(dict.dict)) return false;
  if (r) rect = *r;
  if (flat && flat->count > 0) geometry.MoveFrom(*flat);
  if (fresh) border.Swap(*fresh);
  Repaint();
  return true;
}

bool CPDFAnnotPolygon::SetRect(const CKLRect& n) {
  KLRectScale scale;
  if (!KLScaleToRect(*this, n, border.width, &scale)) return false;
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border)) return false;
  fresh.width = scale.width;
  const CKLMatrix m = KLRectMoveMatrix(*this, n, scale);
  CKLPath flat;
  if (!FlatGeometry(m, &flat)) return false;
  return Reshape(&n, &flat, &fresh);
}

bool CPDFAnnotPolygon::SetGeometry(const CKLPath& path) {
  CKLPath flat;
  path.FlattenTo(&flat);
  if (flat.count == 0) return false;
  return Reshape(nullptr, &flat, nullptr);
}

bool CPDFAnnotPolygon::SetBorderWidth(float width) {
  CKLFixed w = 0;
  if (!CPDFAnnotBorder::FixedFromHost(width, &w) || w < 0) return false;
  if (w == border.width) return (flags & kLocked) == 0;
  // Half the change on every side; the outline stays where it is.
  const int64_t d = (static_cast<int64_t>(w) - static_cast<int64_t>(border.width)) >> 1;
  const CKLRect grown{KLSatSub(rect.x0, d), KLSatSub(rect.y0, d), KLSatAdd(rect.x1, d),
                      KLSatAdd(rect.y1, d)};
  if (grown.x1 < grown.x0 || grown.y1 < grown.y0) return false;
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border)) return false;
  fresh.width = w;
  // The outline stays as the file gives it.
  return Reshape(&grown, nullptr, &fresh);
}

bool CPDFAnnotPolygon::SetBorderDash(const float* values, int32_t count) {
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border) || !fresh.SetDash(values, count)) return false;
  return Reshape(nullptr, nullptr, &fresh);
}

bool CPDFAnnotPolygon::GetInteriorColor(uint32_t* argb) const {
  if ((interiorColor >> 24) == 0) return false;
  *argb = interiorColor;
  return true;
}

bool CPDFAnnotPolygon::SetInteriorColor(uint32_t argb) {
  if (flags & kLocked) return false;
  if (argb == interiorColor) return true;
  return WriteInteriorColor(argb, &interiorColor);
}

// ---- Export ----

int32_t CPDFAnnotPolygon::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  const char* element = type == kPolyLine ? "polyline" : "polygon";
  CKLXFDFWriter w(out);
  WriteXFDFHead(w, element, pageNumber, color);
  if (interiorColor >> 24) w.Color("interior-color", interiorColor);
  if (border.width != F::kOne) w.Decimal("width", F::ToFloat(border.width));
  WriteXFDFOwnAttributes(w);
  WriteXFDFTagEnd(w);
  WriteXFDFVertices(w);
  return WriteXFDFClose(w, element, pageNumber);
}

void CPDFAnnotPolyline::WriteXFDFOwnAttributes(CKLXFDFWriter& w) const {
  const auto name = [](int32_t code) {
    return code >= 0 && code < kLineEndingCount ? KLLineEndingNames[code] : "None";
  };
  if (startEnding != 0) w.Attribute("head", name(startEnding));
  if (endEnding != 0) w.Attribute("tail", name(endEnding));
}

void CPDFAnnotPolygon::WriteXFDFVertices(CKLXFDFWriter& w) const {
  w.Write("<vertices>", 10);
  // A Polygon's closing element is implied by the element itself.
  int32_t end = geometry.count;
  if (type == kPolygon && end > 0 && geometry.elements[end - 1].op == CKLPath::kClose) --end;
  for (int32_t i = 0; i < end && w.ok; ++i) {
    const CKLPoint p = PointOf(geometry, i);
    if (i > 0) w.Write(";", 1);
    w.Coordinates(F::ToFloat(p.x), F::ToFloat(p.y));
  }
  w.Write("</vertices>\n", 12);
}
