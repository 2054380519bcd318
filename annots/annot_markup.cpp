#include "annots/annot_markup.h"

#include <new>
#include <utility>

#include "annots/xfdf_export.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "platform/number_format.h"

namespace {

constexpr int64_t kLineWidth = CKLFixed::kOne * 3 / 2;
// An upright edge zigzags in steps of 3.0 whatever its amplitude.
constexpr int64_t kUprightStep = 3 * CKLFixed::kOne;
// The names after "rgs00" run from gs01 to gs99999.
constexpr int32_t kMaxStateNumber = 99999;

// |v| >> 3 without overflow for any value.
CKLFixed EighthOfDistance(CKLFixed a, CKLFixed b) {
  const int64_t d = KLWrapSub(a, b);
  const uint64_t magnitude = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  return static_cast<int64_t>(magnitude >> 3);
}

// (a + b) >> 1 without overflow.
CKLFixed Middle(CKLFixed a, CKLFixed b) {
  return static_cast<int64_t>((static_cast<__int128>(int64_t{a}) + int64_t{b}) >> 1);
}

// A zigzag from `from` to `to` along one axis (x when `level`, else y): points `amplitude` to
// either side of `across`, the first at `from`, then one every `step` while the last lies before
// `to`. False, with nothing added, when the step is below the floor or the edge would take more
// points than one edge or the rest of the appearance may have.
bool AddZigzag(CKLPath* path, bool level, CKLFixed from, CKLFixed to, CKLFixed across, CKLFixed amplitude,
               CKLFixed step, int64_t* pointsLeft) {
  if (step < CPDFAnnotSquiggly::kMinStep) return false;
  const __int128 length = static_cast<__int128>(int64_t{to}) - int64_t{from};
  const __int128 lines = length > 0 ? (length + int64_t{step} - 1) / int64_t{step} : 0;
  if (lines > CPDFAnnotSquiggly::kMaxEdgePoints || lines >= *pointsLeft) return false;
  *pointsLeft -= static_cast<int64_t>(lines) + 1;
  auto point = [&](CKLFixed along, CKLFixed offset, bool move) {
    const CKLFixed side = KLWrapAdd(across, offset);
    const CKLFixed x = level ? along : side, y = level ? side : along;
    if (move) {
      path->MoveTo(x, y);
    } else {
      path->LineTo(x, y);
    }
  };
  point(from, amplitude, true);
  CKLFixed at = from;
  for (int64_t i = 0; i < static_cast<int64_t>(lines); ++i) {
    amplitude = KLWrapNeg(amplitude);
    at = KLWrapAdd(at, step);
    point(at, amplitude, false);
  }
  return true;
}

}  // namespace

CPDFAnnotTextMarkup* CPDFAnnotTextMarkup::New(uint16_t typeCode) {
  switch (typeCode) {
    case kHighlight:
      return new (std::nothrow) CPDFAnnotHilight;
    case kUnderline:
      return new (std::nothrow) CPDFAnnotUnderline;
    case kSquiggly:
      return new (std::nothrow) CPDFAnnotSquiggly;
    case kStrikeOut:
      return new (std::nothrow) CPDFAnnotStrikeout;
    default:
      return nullptr;
  }
}

void CPDFAnnotTextMarkup::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFObj held;
  const CPDFArray* values = CPDFParser::GetArray(store, dict->Find("QuadPoints"), held);
  // Whole quadrilaterals only: a trailing group of fewer than eight numbers is left out.
  const int32_t quads = values ? values->count / 8 : 0;
  if (quads > 0 && quadPoints.Resize(int64_t{quads} * 4)) {
    for (int32_t i = 0; i < quads * 4; ++i) {
      CPDFParser::GetNumber(store, quadPoints[i].x, values->At(2 * i));
      CPDFParser::GetNumber(store, quadPoints[i].y, values->At(2 * i + 1));
    }
  }
  if (!appearance && NewDrawnAppearance()) DrawMarks(color);
}

void CPDFAnnotTextMarkup::Clear() {
  quadPoints.Clear();
  CPDFAnnot::Clear();
}

bool CPDFAnnotTextMarkup::DrawMarks(uint32_t argb) {
  if (!appearance || !store) return false;
  const char* gs = AddMarkupState(static_cast<uint8_t>(argb >> 24));
  if (!gs) return false;
  CKLStrBuf content;
  if (!BuildContent(argb, gs, &content)) return false;
  // Without quadrilaterals the form keeps what it showed.
  if (content.length > 0) {
    appearance->SetContent(rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  }
  return true;
}

void CPDFAnnotTextMarkup::SetColor(uint32_t argb) {
  if (store && StoreDrawnAppearance() && DrawMarks(argb)) CPDFAnnot::SetColor(argb);
}

const char* CPDFAnnotTextMarkup::AddMarkupState(uint8_t alpha) {
  // The resources as the document holds them now, before a name is chosen.
  appearance->Refresh();
  CPDFObj state;
  {
    CPDFDict d;
    d.SetName("Type", "ExtGState");
    d.SetReal("ca", ByteToReal(alpha));
    d.SetReal("CA", ByteToReal(alpha));
    // The band darkens the text under it instead of covering it.
    if (Fills()) d.SetName("BM", "Multiply");
    if (d.count != (Fills() ? 4 : 3)) return nullptr;
    state.SetDict(&d);
  }
  if (state.tag != PDFOBJ_DICT) return nullptr;
  return AddStateObject("rgs00", kMaxStateNumber, state);
}

bool CPDFAnnotTextMarkup::BuildContent(uint32_t argb, const char* gs, CKLStrBuf* content) const {
  uint8_t bgr[3];
  CKLPath::ColourBytes(argb, bgr);
  CKLPath path;
  int64_t pointsLeft = kMaxAppearancePoints;
  const CKLPoint* points = quadPoints.Data();
  for (int64_t i = 0; i + 4 <= quadPoints.Count(); i += 4) {
    // One path for all quadrilaterals: its elements stay allocated.
    path.count = 0;
    path.box.SetEmpty();
    CKLFixed width = kLineWidth;
    AddQuad(&path, points + i, &width, &pointsLeft);
    // Every path starts with a move; none means its elements could not be had.
    if (path.count == 0) return false;
    char* text = Fills() ? path.ToFillContent(bgr, gs) : path.ToStrokeContent(width, bgr, gs, 1, 1);
    if (!text) return false;
    const bool appended = content->Append(text);
    KLFree(text);
    if (!appended) return false;
  }
  return true;
}

int32_t CPDFAnnotTextMarkup::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  const char* element = ElementName();
  CKLXFDFWriter w(out);
  WriteXFDFHead(w, element, pageNumber, color);
  WriteCoords(w);
  return WriteXFDFTail(w, element, pageNumber);
}

void CPDFAnnotTextMarkup::WriteCoords(CKLXFDFWriter& w) const {
  w.Write("coords=\"", 8);
  // Points are gathered in the writer's scratch and written when it is nearly full.
  constexpr int32_t kPointRoom = 2 * 48 + 2;
  int32_t used = 0;
  for (int64_t i = 0; i < quadPoints.Count(); ++i) {
    if (used + kPointRoom > CKLXFDFWriter::kScratchSize) {
      w.Write(w.scratch, used);
      used = 0;
    }
    char* p = w.scratch + used;
    char* const end = w.scratch + CKLXFDFWriter::kScratchSize;
    if (i > 0) *p++ = ',';
    int n = KLFormatFixed(p, static_cast<size_t>(end - p), CKLFixed::ToFloat(quadPoints[i].x), 4);
    p += n > 0 ? n : 0;
    *p++ = ',';
    n = KLFormatFixed(p, static_cast<size_t>(end - p), CKLFixed::ToFloat(quadPoints[i].y), 4);
    p += n > 0 ? n : 0;
    used = static_cast<int32_t>(p - w.scratch);
  }
  w.Write(w.scratch, used);
  w.Write("\" ", 2);
}

void CPDFAnnotHilight::AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* /*width*/, int64_t* /*pointsLeft*/) const {
  CKLFixed x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
  for (int i = 1; i < 4; ++i) {
    x0 = q[i].x < x0 ? q[i].x : x0;
    x1 = q[i].x > x1 ? q[i].x : x1;
    y0 = q[i].y < y0 ? q[i].y : y0;
    y1 = q[i].y > y1 ? q[i].y : y1;
  }
  const CKLFixed d = KLWrapSub(y1, y0) >> 2;
  path->MoveTo(x0, y0);
  path->LineTo(x1, y0);
  path->CurveTo(KLWrapAdd(x1, d), y0, KLWrapAdd(x1, d), y1, x1, y1);
  path->LineTo(x0, y1);
  path->CurveTo(KLWrapSub(x0, d), y1, KLWrapSub(x0, d), y0, x0, y0);
  path->ClosePath();
}

void CPDFAnnotUnderline::AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* /*pointsLeft*/) const {
  path->MoveTo(q[2].x, q[2].y);
  path->LineTo(q[3].x, q[3].y);
  *width = kLineWidth;
}

void CPDFAnnotStrikeout::AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* /*pointsLeft*/) const {
  path->MoveTo(q[0].x, Middle(q[0].y, q[3].y));
  path->LineTo(q[1].x, Middle(q[1].y, q[2].y));
  *width = kLineWidth;
}

void CPDFAnnotSquiggly::AddQuad(CKLPath* path, const CKLPoint* q, CKLFixed* width, int64_t* pointsLeft) const {
  CKLPoint from = q[2], to = q[3];
  *width = kLineWidth;
  if (from.y == to.y || from.x == to.x) {
    const bool level = from.y == to.y;
    if (level ? from.x > to.x : from.y > to.y) std::swap(from, to);
    // An eighth of the distance from point 1 across the edge.
    const CKLFixed amplitude = level ? EighthOfDistance(q[0].y, from.y) : EighthOfDistance(q[0].x, from.x);
    *width = amplitude >> 1;
    const CKLFixed step =
        level ? CKLFixed(static_cast<int64_t>(static_cast<float>(int64_t{amplitude}) * 1.414f)) : CKLFixed(kUprightStep);
    if (level ? AddZigzag(path, true, from.x, to.x, from.y, amplitude, step, pointsLeft)
              : AddZigzag(path, false, from.y, to.y, from.x, amplitude, step, pointsLeft)) {
      return;
    }
  }
  path->MoveTo(from.x, from.y);
  path->LineTo(to.x, to.y);
}
