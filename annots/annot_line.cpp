/*
 * Reads a line annotation from its dictionary, turns it into drawing content and writes edits
 * back. The fields hold the geometry, and each drawing is made afresh from them in DrawLine, which
 * takes the paths first, then the caption placed on them, and then checks whether the rectangle
 * still holds the result. Changes of rectangle, width or dash go to the dictionary first; only
 * after a successful store do the fields take the new values and Repaint runs, so a failed write
 * leaves the fields alone. A colour change runs the other way, drawing before the base class
 * records the colour.
 */
#include "annots/annot_line.h"

#include <cstring>

#include "annots/appearance_text.h"
#include "annots/line_ending.h"
#include "annots/shape_appearance.h"
#include "annots/xfdf_export.h"
#include "content/xobject.h"
#include "core/matrix.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/text_convert.h"
#include "fonts/font.h"

namespace {

using F = CKLFixed;

// A quarter turn in radians, added to the line's direction to get the perpendicular used for
// leaders and their offset.
constexpr float kDeg90 = 1.5707964f;
constexpr float kDeg180 = 3.1415927f;
// Below this alpha nothing is drawn.
constexpr uint8_t kMinAlpha = 3;

// Goes `length` from the point in direction `phi` (radians); a negative length goes the opposite
// way. Sums saturate, so a far point stops at the limit instead of wrapping round.
CKLPoint At(const CKLPoint& from, CKLFixed length, float phi) {
  return {KLSatAdd(from.x, F::Mul(length, KLCos(phi))), KLSatAdd(from.y, F::Mul(length, KLSin(phi)))};
}

// Height of one caption line in fixed point. It must agree with the 8.0f given to measuring, font
// and leading in BuildCaption, or the white box and the text differ in height.
constexpr int64_t kCaptionSize = 8 * F::kOne;

// Lines of `text`, a CR LF pair ending one.
int64_t LineCount(const char16_t* text) {
  // Starts at 1 because text without a break is still one line. In "a\r\nb" the CR is passed over
  // and the LF counted, giving 2.
  int64_t lines = 1;
  for (const char16_t* c = text; *c; ++c) {
    if (*c == u'\n' || (*c == u'\r' && c[1] != u'\n')) ++lines;
  }
  return lines;
}

// Has no special case for an empty rectangle: its corners widen `box` like those of any other.
void Unite(CKLRect* box, const CKLRect& other) {
  if (other.x0 < box->x0) box->x0 = other.x0;
  if (other.y0 < box->y0) box->y0 = other.y0;
  if (other.x1 > box->x1) box->x1 = other.x1;
  if (other.y1 > box->y1) box->y1 = other.y1;
}

}  // namespace

void CPDFAnnotLine::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  // IC is read only as a direct array; its alpha is the annotation's opacity, CMYK included.
  const CPDFObj* ic = dict->Find("IC");
  if (ic && ic->tag == PDFOBJ_ARRAY) {
    uint32_t rgb = 0;
    // Takes the alpha from `color`, so the base entries must be loaded first: red at opacity 0x80
    // becomes 0x80FF0000. An array that yields no colour gives 0, which means no fill.
    interiorColor = ColorFromArray(ic, &rgb) ? (rgb & 0x00FFFFFF) | (color & 0xFF000000) : 0;
  }
  const CPDFObj* l = dict->Find("L");
  // An L of any other length is ignored and the points keep their values.
  if (l && l->tag == PDFOBJ_ARRAY && l->array->count == 4) {
    CKLFixed* points[4] = {&x1, &y1, &x2, &y2};
    for (int32_t i = 0; i < 4; ++i) CPDFParser::GetNumber(store, *points[i], l->array->At(i));
  }
  KLReadLineEndings(store, dict->Find("LE"), &startEnding, &endEnding);
  CPDFParser::GetNumber(store, leaderLength, dict->Find("LL"));
  CPDFParser::GetNumber(store, leaderOffset, dict->Find("LLO"));
  CPDFParser::GetNumber(store, leaderExtension, dict->Find("LLE"));
  border.ReadOfAnnot(store, dict);
  if (CPDFParser::GetBool(store, dict->Find("Cap"), 0)) {
    CPDFObj cp;
    CPDFParser::CopyResolved(store, cp, dict->Find("CP"));
    // Any CP other than the name Top, a missing one included, means inline.
    caption = cp.tag == PDFOBJ_NAME && std::strcmp(cp.name, "Top") == 0 ? kCaptionTop : kCaptionInline;
  }
  // Comes last because drawing uses all the fields read above. A form is requested only when the
  // file supplied none.
  if (!appearance && NewDrawnAppearance()) DrawLine(color);
}

void CPDFAnnotLine::Clear() {
  border.Reset();
  interiorColor = 0;
  leaderLength = leaderExtension = leaderOffset = 0;
  caption = kNoCaption;
  x1 = y1 = x2 = y2 = 0;
  drawing = CKLRect();
  startEnding = endEnding = 0;
  CPDFAnnot::Clear();
}

// The segment must stay the first two elements of `stroke`: BuildCaption finds the line's middle
// from them, after any leader shift.
void CPDFAnnotLine::BuildPaths(CKLPath* stroke, CKLPath* fill) const {
  stroke->MoveTo(x1, y1);
  stroke->LineTo(x2, y2);
  // The endings may pull the ends in; the stored points stay.
  CKLPoint p1{x1, y1}, p2{x2, y2};
  BuildLineEnding(stroke, fill, &p1, &p2, startEnding, &border.width);
  // The points are swapped so that the end being decorated comes first; p1 may already have been
  // pulled in by the first ending.
  BuildLineEnding(stroke, fill, &p2, &p1, endEnding, &border.width);
  if (leaderLength == 0 && leaderOffset <= 0 && leaderExtension <= 0) return;
  const float phi = KLAtan2(KLSatSub(p2.y, p1.y), KLSatSub(p2.x, p1.x)) + kDeg90;
  // A negative extension length draws the extension of a downward leader downward.
  const CKLFixed extension = leaderLength > 0 ? leaderExtension : CKLFixed(KLWrapNeg(leaderExtension));
  // Distance the whole drawing moves along the perpendicular, with the sign of LL: LL 20 and LLO 5
  // give 25, LL -20 and LLO 5 give -25.
  const CKLFixed offset = leaderLength > 0 ? KLSatAdd(leaderOffset, leaderLength) : KLSatSub(leaderLength, leaderOffset);
  for (const CKLPoint* p : {&p1, &p2}) {
    const CKLPoint from = At(*p, leaderLength, phi);
    const CKLPoint to = At(*p, extension, phi + kDeg180);
    stroke->MoveTo(from.x, from.y);
    stroke->LineTo(to.x, to.y);
  }
  // Shifts both paths alike, so filled endings stay on their outlines.
  const CKLFixed dx = F::Mul(offset, KLCos(phi)), dy = F::Mul(offset, KLSin(phi));
  stroke->Translate(dx, dy);
  fill->Translate(dx, dy);
}

// Works from the finished stroke path, so the caption follows a line shifted by its leaders. Each
// early return leaves `out` and `drawn` untouched.
void CPDFAnnotLine::BuildCaption(const CKLPath& stroke, CKLStrBuf* out, CKLRect* drawn) {
  if (caption == kNoCaption || contents.length == 0 || stroke.count == 0) return;
  CPDFResEntry<CPDFFont>* font = KLNewTextFontEntry(store, appearance);
  if (!font) return;
  const int32_t units = PDFTextLength(&contents);
  if (units <= 0) return;
  // One unit more than the text length, for the terminating zero that LineCount stops at.
  char16_t* text = static_cast<char16_t*>(KLAlloc((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
  if (!text) return;
  PDFTextToUTF16(&contents, text, units + 1);
  CKLPoint extent{};
  KLMeasureTextWrapped(&extent, font, text, 8.0f, 8.0f, 0, 0);
  const CKLPathElement& a = stroke.elements[0];
  const CKLPathElement& b = stroke.elements[stroke.count > 1 ? 1 : 0];
  const CKLPoint mid{KLWrapAdd(a.x, b.x) >> 1, KLWrapAdd(a.y, b.y) >> 1};
  const CKLFixed width = extent.x;
  const CKLFixed height = kCaptionSize * LineCount(text);
  // An inline caption wider than three quarters of the drawing moves above the line: at a drawing
  // width of 100, a caption 80 wide exceeds 75 and goes on top.
  const bool top = caption == kCaptionTop || width > (KLWrapMul(KLWrapSub(drawn->x1, drawn->x0), 3) >> 2);
  CKLRect box;
  box.x0 = KLSatSub(mid.x, width >> 1);
  box.x1 = KLSatAdd(box.x0, width);
  // With the middle at y 100 and two lines (height 16), a top caption spans 100 to 116 and an
  // inline one 92 to 108.
  box.y0 = top ? static_cast<int64_t>(mid.y) : KLSatSub(mid.y, height >> 1);
  box.y1 = KLSatAdd(mid.y, top ? static_cast<int64_t>(height) : height >> 1);
  // Font descriptors count in thousandths of the text size, so 0.008 is size 8 over 1000: an
  // ascent of 750 puts the first baseline 6 below the box top.
  const CKLFixed ascent = static_cast<int64_t>(static_cast<float>(static_cast<int64_t>(font->object->descriptor.ascent)) * 0.008f);
  CKLPath backdrop;
  backdrop.AddRect(box);
  out->SetFillRGB(0xFFFFFFFF);
  // The white box must precede the text, or it would cover it.
  out->FillPath(backdrop);
  out->SetFillRGB(0xFF000000);
  out->Append("BT\r\n");
  out->SetFont(font, 8.0f);
  out->textForm = appearance;
  out->SetLeading(8.0f);
  out->MoveText(F::ToFloat(box.x0), F::ToFloat(KLSatSub(box.y1, ascent)));
  out->ShowText(text);
  out->Append("ET\r\n");
  KLFree(text);
  // Lets DrawLine's fit test take the caption into account.
  Unite(drawn, box);
}

void CPDFAnnotLine::SetColor(uint32_t argb) {
  if ((argb >> 24) < kMinAlpha || !StoreDrawnAppearance()) return;
  // Passes `argb` because `color` still holds the old value until the base call below.
  DrawLine(argb);
  CPDFAnnot::SetColor(argb);
}

void CPDFAnnotLine::Repaint() {
  // Alpha is tested first, so a line too faint to draw does not get as far as
  // StoreDrawnAppearance.
  if ((color >> 24) >= kMinAlpha && StoreDrawnAppearance()) DrawLine(color);
}

void CPDFAnnotLine::DrawLine(uint32_t argb) {
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  if (!appearance || alpha < kMinAlpha) return;
  CKLPath stroke, fill;
  BuildPaths(&stroke, &fill);
  CKLRect drawn = stroke.box;
  CKLStrBuf captionText;
  BuildCaption(stroke, &captionText, &drawn);
  // The rectangle grown by the width is only a test: keeping it would let Rect drift outward
  // at every rebuild.
  const CKLRect room{KLSatSub(rect.x0, border.width), KLSatSub(rect.y0, border.width),
                     KLSatAdd(rect.x1, border.width), KLSatAdd(rect.y1, border.width)};
  // A drawing outside it takes the box of its ink, half the width around the path: the path's
  // own box has no height for a level line.
  const CKLFixed half = CKLFixed(border.width >> 1);
  // A level line at y 50 with width 2 gets a box from 49 to 51.
  const CKLRect inked{KLSatSub(drawn.x0, half), KLSatSub(drawn.y0, half), KLSatAdd(drawn.x1, half),
                      KLSatAdd(drawn.y1, half)};
  if (!room.ContainsRect(drawn, F::kOne)) {
    // A drawing kept in memory keeps its rectangle there too, until a change stores both.
    if (appearance->inMemory) {
      rect = inked;
    } else {
      // The base version must be named: this class's own SetRect would scale the points and come
      // back here through Reshape and Repaint.
      CPDFAnnot::SetRect(inked);
    }
  }
  drawing = drawn;

  const bool filled = (interiorColor >> 24) != 0 && fill.count >= 2;
  // The states carry the opacities alone: a dash is set around the stroke fragment, which
  // restores it with its own q/Q.
  const CPDFAnnotBorder solid;
  // The default border keeps the dash out of the states, where it would also reach the fill.
  const KLShapeStates states(this, alpha, filled ? static_cast<uint8_t>(interiorColor >> 24) : uint8_t{0}, solid);
  CKLStrBuf content;
  const bool dashed = border.style == CPDFAnnotBorder::kDashed && border.dashCount > 0;
  if (dashed) {
    content.Append("q\r\n");
    content.SetDash(border.dash, border.dashCount);
  }
  uint8_t rgb[3];
  CKLPath::ColourBytes(argb, rgb);
  content.AppendOwned(stroke.ToStrokeContent(border.width, rgb, states.Stroke(), 0, 0));
  if (dashed) content.Append("Q\r\n");
  if (filled) {
    CKLPath::ColourBytes(interiorColor, rgb);
    content.AppendOwned(fill.ToFillContent(rgb, states.Fill()));
  }
  // The caption goes last so that its white box hides the line behind it.
  content.Append(captionText.Text(), captionText.length);
  // The form's box is the rectangle, so that the drawing lands where its points are: viewers
  // stretch the box onto the rectangle, and the path's own box may have no height.
  const CKLRect box = rect.x0 < rect.x1 && rect.y0 < rect.y1 ? rect : inked;
  appearance->SetContent(box, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
}

// All checks and the store come before the first field is assigned; an annotation without an
// object number is refused.
bool CPDFAnnotLine::Reshape(const CKLRect& r, const CKLFixed points[4], CKLFixed width) {
  if (ref.num == 0 || (flags & kLocked)) return false;
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border)) return false;
  fresh.width = width;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  dict.dict->SetRect("Rect", &r);
  // SetRect's outcome is judged by looking the entry up again. The same check follows the write of
  // L.
  if (!Holds(dict.dict, "Rect", PDFOBJ_ARRAY)) return false;
  CPDFObj l;
  CPDFParser::CopyResolved(store, l, dict.dict->Find("L"));
  // Points that stay where they are keep the file's digits.
  const bool moved = points[0] != x1 || points[1] != y1 || points[2] != x2 || points[3] != y2;
  if (moved && l.tag == PDFOBJ_ARRAY && l.array->count >= 4) {
    CPDFArray fresh4;
    for (int32_t i = 0; i < 4; ++i) fresh4.AppendReal(points[i]);
    if (fresh4.count != 4) return false;
    dict.dict->SetArray("L", &fresh4);
    if (!Holds(dict.dict, "L", PDFOBJ_ARRAY)) return false;
  }
  // The border entry is checked first, so a failure there stops the store.
  if (!SetBorderEntry(dict.dict, fresh) || !StoreDict(dict.dict)) return false;
  rect = r;
  x1 = points[0];
  y1 = points[1];
  x2 = points[2];
  y2 = points[3];
  border.Swap(fresh);
  // Must follow the assignments, since it draws from the fields; DrawLine may then enlarge `rect`
  // again.
  Repaint();
  return true;
}

bool CPDFAnnotLine::SetRect(const CKLRect& n) {
  KLRectScale scale;
  if (!KLScaleToRect(*this, n, border.width, &scale)) return false;
  const CKLMatrix m = KLRectMoveMatrix(*this, n, scale);
  CKLPoint p1{x1, y1}, p2{x2, y2};
  m.TransformPoint(p1);
  m.TransformPoint(p2);
  const CKLFixed points[4] = {p1.x, p1.y, p2.x, p2.y};
  // Only points and width are scaled. Leader lengths and caption size keep their values and are
  // redrawn around the new points.
  return Reshape(n, points, scale.width);
}

bool CPDFAnnotLine::GetInteriorColor(uint32_t* argb) const {
  // On false, `argb` is left unwritten.
  if ((interiorColor >> 24) == 0) return false;
  *argb = interiorColor;
  return true;
}

bool CPDFAnnotLine::SetInteriorColor(uint32_t argb) {
  if (!appearance) return false;
  // An unchanged colour needs no write, but a locked annotation still reports failure.
  if (argb == interiorColor) return !(flags & kLocked);
  return WriteInteriorColor(argb, &interiorColor);
}

bool CPDFAnnotLine::SetBorderWidth(float width) {
  CKLFixed w = 0;
  if (!CPDFAnnotBorder::FixedFromHost(width, &w) || w <= 0 || !appearance) return false;
  if (w == border.width) return (flags & kLocked) == 0;
  // Half the change on every side; the points stay where they are.
  const int64_t d = (static_cast<int64_t>(w) - static_cast<int64_t>(border.width)) >> 1;
  const CKLRect grown{KLSatSub(rect.x0, d), KLSatSub(rect.y0, d), KLSatAdd(rect.x1, d), KLSatAdd(rect.y1, d)};
  // Thinning can use up a flat rectangle: 2 high, from width 5 to 1, loses 2 on both sides and is
  // refused.
  if (grown.x1 <= grown.x0 || grown.y1 <= grown.y0) return false;
  const CKLFixed points[4] = {x1, y1, x2, y2};
  return Reshape(grown, points, w);
}

bool CPDFAnnotLine::WriteBorder(CPDFAnnotBorder* fresh) {
  if (flags & kLocked) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  if (!SetBorderEntry(dict.dict, *fresh) || !StoreDict(dict.dict)) return false;
  // The swap leaves the old border in the caller's `fresh`.
  border.Swap(*fresh);
  Repaint();
  return true;
}

bool CPDFAnnotLine::SetBorderDash(const float* values, int32_t count) {
  CPDFAnnotBorder fresh;
  // The dash is set on a copy, so a refused one leaves `border` as it was.
  if (!fresh.CopyFrom(border) || !fresh.SetDash(values, count)) return false;
  return WriteBorder(&fresh);
}

int32_t CPDFAnnotLine::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  CKLXFDFWriter w(out);
  WriteXFDFHead(w, "line", pageNumber, color);
  if (interiorColor >> 24) w.Color("interior-color", interiorColor);
  if (border.width != F::kOne) w.Decimal("width", F::ToFloat(border.width));
  w.Point("start", F::ToFloat(x1), F::ToFloat(y1));
  w.Point("end", F::ToFloat(x2), F::ToFloat(y2));
  // A code outside the table becomes "None" instead of indexing past the names.
  const auto name = [](int32_t code) { return code >= 0 && code < kLineEndingCount ? KLLineEndingNames[code] : "None"; };
  if (startEnding != 0) w.Attribute("head", name(startEnding));
  if (endEnding != 0) w.Attribute("tail", name(endEnding));
  return WriteXFDFTail(w, "line", pageNumber);
}
