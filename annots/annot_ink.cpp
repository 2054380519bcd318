#include "annots/annot_ink.h"

#include <utility>

#include "annots/shape_appearance.h"
#include "annots/xfdf_export.h"
#include "core/pdf_parser.h"
#include "platform/number_format.h"

namespace {

using F = CKLFixed;

// A stroke that stays on one point is drawn as a dot: a line this long (2^-20) with round caps.
constexpr int64_t kDotLength = 64;
constexpr int32_t kRoundStyle = 1;

// Appends the point as "x,y" with four decimals, then `tail`.
void WritePoint(CKLXFDFWriter& w, CKLFixed x, CKLFixed y, const char* tail) {
  char text[96];
  int n = KLFormatFixed(text, 40, F::ToFloat(x), 4);
  if (n <= 0) n = 0;
  text[n++] = ',';
  const int m = KLFormatFixed(text + n, 40, F::ToFloat(y), 4);
  w.Write(text, n + (m > 0 ? m : 0));
  w.Write(tail);
}

// The gesture of one InkList stroke: nothing for fewer than two numbers, one point with its
// semicolon for two or three, else every complete pair, the last without a semicolon.
void WriteGesture(CKLXFDFWriter& w, CPDFParser* store, const CPDFObj* stroke) {
  w.Write("<gesture>", 9);
  CPDFObj held;
  const CPDFArray* points = CPDFParser::GetArray(store, stroke, held);
  const int32_t n = points ? points->count : 0;
  CKLFixed x, y;
  if (n == 2 || n == 3) {
    WritePoint(w, CPDFParser::GetNumber(store, x, points->At(0)), CPDFParser::GetNumber(store, y, points->At(1)), ";");
  } else if (n >= 4) {
    const int32_t last = n / 2 - 1;
    for (int32_t k = 0; k <= last; ++k) {
      CPDFParser::GetNumber(store, x, points->At(2 * k));
      CPDFParser::GetNumber(store, y, points->At(2 * k + 1));
      WritePoint(w, x, y, k < last ? ";" : "");
    }
  }
  w.Write("</gesture>\n", 11);
}

}  // namespace

void CPDFAnnotInk::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFObj heldStrokes;
  if (const CPDFArray* strokes = CPDFParser::GetArray(store, dict->Find("InkList"), heldStrokes)) LoadStrokes(strokes);
  border.ReadOfAnnot(store, dict);
  if (appearance || !NewDrawnAppearance()) return;
  // The drawing's box, kept with it until a change stores both (a lock keeps a user from moving
  // the strokes, not the drawing from having a box).
  if ((rect.x1 <= rect.x0 || rect.y1 <= rect.y0) && inkPath.count > 0) {
    const CKLFixed half = border.width >> 1;
    const CKLRect& b = inkPath.box;
    rect = CKLRect{KLSatSub(b.x0, half), KLSatSub(b.y0, half), KLSatAdd(b.x1, half), KLSatAdd(b.y1, half)};
  }
  DrawStrokes(color);
}

void CPDFAnnotInk::LoadStrokes(const CPDFArray* strokes) {
  CKLPath path;
  CKLFixed x, y;
  for (int32_t s = 0; s < strokes->count; ++s) {
    CPDFObj held;
    const CPDFArray* points = CPDFParser::GetArray(store, strokes->At(s), held);
    if (!points || points->count < 2) continue;
    path.MoveTo(CPDFParser::GetNumber(store, x, points->At(0)), CPDFParser::GetNumber(store, y, points->At(1)));
    const CKLFixed x0 = x, y0 = y;
    const int32_t moved = path.count;
    for (int32_t i = 2; i + 1 < points->count; i += 2) {
      path.LineTo(CPDFParser::GetNumber(store, x, points->At(i)), CPDFParser::GetNumber(store, y, points->At(i + 1)));
      path.SmoothTail();
    }
    // A stroke that never leaves its first point (one point, or the same point again) is a dot.
    if (path.count == moved) path.LineTo(KLWrapAdd(x0, kDotLength), KLWrapAdd(y0, kDotLength));
  }
  path.CopyTo(&inkPath);
}

void CPDFAnnotInk::Clear() {
  border.Reset();
  inkPath.Reset();
  inkPath.box.SetEmpty();
  CPDFAnnot::Clear();
}

void CPDFAnnotInk::DrawStrokes(uint32_t argb) {
  const KLShapeStates states(this, static_cast<uint8_t>(argb >> 24), 0, border);
  // An empty path leaves the content as it was.
  KLSetShapeAppearance(this, inkPath, nullptr, KLShapeStyle{border.width, argb, 0, kRoundStyle, kRoundStyle}, states);
}

void CPDFAnnotInk::SetColor(uint32_t argb) {
  if (!StoreDrawnAppearance()) return;
  DrawStrokes(argb);
  CPDFAnnot::SetColor(argb);
}

void CPDFAnnotInk::Repaint() {
  if (StoreDrawnAppearance()) DrawStrokes(color);
}

bool CPDFAnnotInk::SetRect(const CKLRect& n) {
  KLRectScale scale;
  if (!KLScaleToRect(*this, n, border.width, &scale)) return false;
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border)) return false;
  fresh.width = scale.width;
  // The strokes are in page space: the old rectangle maps onto the new one, whatever box the
  // appearance had.
  CKLPath moved;
  inkPath.CopyTo(&moved);
  if (moved.count != inkPath.count) return false;
  moved.Translate(KLWrapNeg(rect.x0), KLWrapNeg(rect.y0));
  moved.Scale(scale.sx, scale.sy);
  moved.Translate(n.x0, n.y0);
  return Reshape(&n, &fresh, &moved);
}

bool CPDFAnnotInk::SetBorderWidth(float width) {
  CKLFixed w = 0;
  if (!CPDFAnnotBorder::FixedFromHost(width, &w) || w <= 0) return false;
  if (w == border.width) return (flags & kLocked) == 0;
  // Half the change on every side; the strokes stay where they are.
  const int64_t d = (static_cast<int64_t>(w) - static_cast<int64_t>(border.width)) >> 1;
  const CKLRect grown{KLSatSub(rect.x0, d), KLSatSub(rect.y0, d), KLSatAdd(rect.x1, d), KLSatAdd(rect.y1, d)};
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border)) return false;
  fresh.width = w;
  return Reshape(&grown, &fresh, nullptr);
}

bool CPDFAnnotInk::SetBorderDash(const float* values, int32_t count) {
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border) || !fresh.SetDash(values, count)) return false;
  return Reshape(nullptr, &fresh, nullptr);
}

bool CPDFAnnotInk::SetInkPath(const CKLPath& path) { return Reshape(nullptr, nullptr, &path); }

bool CPDFAnnotInk::Reshape(const CKLRect* r, CPDFAnnotBorder* fresh, const CKLPath* path) {
  if (flags & kLocked) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  if (r) {
    dict.dict->SetRect("Rect", r);
    if (!Holds(dict.dict, "Rect", PDFOBJ_ARRAY)) return false;
  }
  if (fresh) {
    if (!SetBorderEntry(dict.dict, *fresh)) return false;
  }
  if (path) {
    CPDFArray strokes;
    if (!InkListOf(*path, &strokes)) return false;
    dict.dict->SetArray("InkList", &strokes);
    const CPDFObj* written = dict.dict->Find("InkList");
    if (!written || written->tag != PDFOBJ_ARRAY || written->array->count != strokes.count) return false;
  }
  if (!StoreDict(dict.dict)) return false;
  if (r) rect = *r;
  if (fresh) border.Swap(*fresh);
  if (path) path->CopyTo(&inkPath);
  Repaint();
  return true;
}

bool CPDFAnnotInk::InkListOf(const CKLPath& path, CPDFArray* out) {
  CPDFArray stroke;
  int32_t expected = 0;
  CKLFixed startX = 0, startY = 0;
  const auto finish = [&]() {
    if (expected == 0) return true;
    if (stroke.count != expected) return false;
    const int32_t before = out->count;
    out->AppendArray(&stroke);
    stroke.Clear();
    expected = 0;
    return out->count == before + 1;
  };
  for (int32_t i = 0; i < path.count; ++i) {
    const CKLPathElement& e = path.elements[i];
    if (e.op == CKLPath::kMoveTo) {
      if (!finish()) return false;
      startX = e.x;
      startY = e.y;
    }
    // A close returns to the stroke's first point.
    const bool close = e.op == CKLPath::kClose;
    stroke.AppendReal(close ? startX : e.x);
    stroke.AppendReal(close ? startY : e.y);
    expected += 2;
  }
  return finish();
}

int32_t CPDFAnnotInk::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  CKLXFDFWriter w(out);
  WriteXFDFHead(w, "ink", pageNumber, color);
  if (border.width != F::kOne) w.Decimal("width", F::ToFloat(border.width));
  WriteXFDFSubjectTitle(w);
  w.Write(">\n", 2);
  CPDFObj dict;
  if (!FetchDict(dict)) return 0;
  CPDFObj held;
  if (const CPDFArray* strokes = CPDFParser::GetArray(store, dict.dict->Find("InkList"), held)) {
    w.Write("<inklist>\n", 10);
    for (int32_t s = 0; s < strokes->count && w.ok; ++s) WriteGesture(w, store, strokes->At(s));
    w.Write("</inklist>\n", 11);
  }
  WriteXFDFPopup(pageNumber, w);
  w.Write("</ink>\n", 7);
  return w.ok ? 1 : 0;
}
