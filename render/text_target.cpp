#include "render/text_target.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/xobject.h"
#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "core/text_convert.h"
#include "fonts/font.h"

namespace {

constexpr int64_t kHalf = 0x2000000;  // half of one in fixed point
constexpr CKLMatrix kIdentity{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};

int32_t Saturate(__int128 v) {
  return static_cast<int32_t>(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
}

bool IsWhiteSpace(uint32_t c) { return (c >= 9 && c <= 13) || c == 32; }

// Control characters, tab aside, are no text: broken maps give form feeds and the like, which
// would part pages and lines where the page has none. Line breaks are the target's own records.
bool IsControl(int32_t c) { return c >= 0 && c < 32 && c != 9; }

bool IsRightToLeft(uint32_t c) {
  return (c >= CPDFGRenderText::kRightToLeftFirst && c <= 0x079F) || (c >= 0xFB50 && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

// Full-width digits and Latin letters become their ASCII forms; full-width punctuation stays.
int32_t FoldFullWidth(int32_t c) {
  if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) return c - 0xFEE0;
  return c;
}

}  // namespace

// ---- Glyphs as drawn ----

CPDFGlyphQuad CPDFGlyphQuad::Map(const CKLRect& box, const CKLMatrix& m) {
  constexpr double kUnit = 1.0 / static_cast<double>(CKLFixed::kOne);
  const auto units = [](CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) * kUnit; };
  CKLFixed cx = box.x0, cy = box.y0;
  m.TransformXY(cx, cy);
  const double w = units(box.x1) - units(box.x0), h = units(box.y1) - units(box.y0);
  CPDFGlyphQuad q;
  q.x = units(cx);
  q.y = units(cy);
  q.ux = units(m.a) * w;
  q.uy = units(m.b) * w;
  q.vx = units(m.c) * h;
  q.vy = units(m.d) * h;
  return q;
}

CPDFGlyphQuad CPDFGlyphQuad::Upright(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  CPDFGlyphQuad q;
  q.x = x0 / 100.0;
  q.y = y0 / 100.0;
  q.ux = (static_cast<double>(x1) - x0) / 100.0;
  q.vy = (static_cast<double>(y1) - y0) / 100.0;
  return q;
}

void CPDFGlyphQuad::Project(double ex, double ey, double* lo, double* hi) const {
  const double base = x * ex + y * ey, along = ux * ex + uy * ey, across = vx * ex + vy * ey;
  *lo = base + std::min(along, 0.0) + std::min(across, 0.0);
  *hi = base + std::max(along, 0.0) + std::max(across, 0.0);
}

// ---- Marked-content nodes ----

CPDFStructNode::CPDFStructNode(const char* tag, const CPDFDict* properties, CPDFStructNode* up) : parent(up) {
  if (parent) parent->child = this;
  static constexpr const char* kBlockTags[] = {"H", "H1", "H2", "H3", "H4", "H5", "H6", "P", "TR"};
  if (tag && std::binary_search(std::begin(kBlockTags), std::end(kBlockTags), tag,
                                [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }))
    blockFlag = kBlockUntested;
  if (!properties) return;
  // The last present of the three wins: E over Alt over ActualText.
  for (const char* key : {"ActualText", "Alt", "E"}) {
    const CPDFObj* value = properties->Find(key);
    if (!value || value->tag != PDFOBJ_STRING || value->str.length <= 0) continue;
    delete[] replacement;
    const int32_t capacity = value->str.length + 1;
    replacement = new (std::nothrow) char16_t[static_cast<size_t>(capacity)];
    if (!replacement) continue;
    const int32_t written = PDFTextToUTF16(&value->str, replacement, capacity);
    replacement[std::clamp(written, 0, capacity - 1)] = 0;
  }
}

CPDFStructNode::~CPDFStructNode() { delete[] replacement; }

// ---- The target ----

CPDFGRenderText::CPDFGRenderText() = default;

CPDFGRenderText::~CPDFGRenderText() {
  while (openNode) {
    CPDFStructNode* up = openNode->parent;
    delete openNode;
    openNode = up;
  }
}

CKLFixed CPDFGRenderText::FromHundredths(int32_t v) { return CKLFixed(KLWrapShl(v, 26) / 100); }

void CPDFGRenderText::SetSoftMask(CPDFForm* group, uint8_t, const CKLFixed*, int32_t, CPDFFunction*, CPDFResources*) {
  if (group) group->Load();
}

void CPDFGRenderText::ResetPage() {
  CPDFGRender::ResetPage();
  records.Reset();
  runStart = 0;
  lineRight = INT32_MIN;
  vertical = 0;
  lastGlyphEnd = -1;
  lineBegun = false;
}

void CPDFGRenderText::DrawForm(CPDFForm* form, CPDFResources* resources) {
  if (IsContentHidden() || !form || !state) return;
  if ((state->flags & CPDFGState::kEmptyTextClip) && !state->clipMask.bitmap && !state->softMask.bitmap) return;
  // A form read for this draw gives its reading back after it, so that a page holds what the forms
  // being drawn need rather than every form it drew. One that the page draws again after that stays
  // read: content that draws a form twice tends to draw it more. Rewritten operations stay in the
  // form's list.
  const bool readHere = !form->loaded && form->unloadedIn != KLWorkId() && exclusions.Empty();
  form->Load();
  RunForm(form, resources);
  if (readHere) form->Unload();
}

void CPDFGRenderText::RunForm(CPDFForm* form, CPDFResources* resources) {
  if (!form->ops || !EnterNested()) return;
  CPDFGState* saved = nullptr;
  CPDFGMask savedMask;
  if (!BeginNestedState(&saved, &savedMask)) {
    LeaveNested();
    return;
  }
  ConcatCTM(form->matrix);
  CPDFContentRun run{1, kIdentity, form->ops, form->resources ? form->resources : resources, this, nullptr};
  CPDFOpList::Run(&run);
  RestoreStates(saved, savedMask);
  LeaveNested();
}

// ---- Records ----

bool CPDFGRenderText::NextCode(char16_t unit, int32_t* code) {
  if (!openNode || !openNode->HasReplacement()) {
    *code = unit;
    return true;
  }
  const char16_t r = openNode->replacement[openNode->position];
  if (r == 0) return false;
  ++openNode->position;
  *code = r;
  return true;
}

void CPDFGRenderText::AddChars(const char16_t* units, int32_t n, const CKLRect& b, const CPDFGlyphQuad* quad) {
  if (!units || n <= 0) return;
  if (!InWindow(b)) return;
  const uint32_t first = units[0];
  if (first == 0) return;
  const int32_t count = Count();
  runStart = std::min(runStart, count);
  if (!rightToLeft && IsRightToLeft(first)) {
    // Spaces and digits that began the line belong to the run and are turned once; any other
    // character before it keeps the line left to right.
    const bool onlyDigitsAndSpaces = std::all_of(records.begin() + runStart, records.end(), [](const CPDFTextChar& r) {
      return r.code == 32 || (r.code >= '0' && r.code <= '9');
    });
    if (onlyDigitsAndSpaces) {
      std::reverse(records.begin() + runStart, records.end());
      rightToLeft = 1;
    }
  }
  const CPDFTextChar proto{0, 0, ToHundredths(b.x0), ToHundredths(b.y0), ToHundredths(b.x1), ToHundredths(b.y1),
                           CurrentFont()};
  if (rightToLeft && (IsWhiteSpace(first) || IsRightToLeft(first))) {
    InsertUnits(units, n, b, proto);
    // The records need not end with this glyph now.
    lastGlyphEnd = -1;
    return;
  }
  AppendUnits(units, n, proto);
  if (Count() == count) return;
  lastGlyph = quad ? *quad : CPDFGlyphQuad::Upright(proto.x0, proto.y0, proto.x1, proto.y1);
  lastGlyphEnd = Count();
  if (!lineBegun && state) {
    lineGlyph = lastGlyph;
    RunDirection(&lineRunX, &lineRunY);
    lineBegun = true;
  }
}

void CPDFGRenderText::AppendUnits(const char16_t* units, int32_t n, const CPDFTextChar& proto) {
  for (int32_t i = 0; i < n; ++i) {
    CPDFTextChar r = proto;
    if (!NextCode(units[i], &r.code) || IsControl(r.code)) continue;
    r.code = FoldFullWidth(r.code);
    r.sequence = Count();
    // A record that cannot be stored is dropped; those stored before stay.
    if (records.Append(r)) lineRight = std::max(lineRight, r.x1);
  }
}

// Each character goes before the first record of its line that lies left of it, so that the run
// reads from right to left whichever way the content draws it.
void CPDFGRenderText::InsertUnits(const char16_t* units, int32_t n, const CKLRect& b, const CPDFTextChar& proto) {
  const int64_t top = proto.y1, bottom = proto.y0;
  const __int128 across = static_cast<__int128>(25) * (3 * static_cast<__int128>(static_cast<int64_t>(b.x1)) + b.x0);
  const int64_t x = Saturate((across + kHalf) >> 26);
  const auto mid = [](const CPDFTextChar& r) { return (static_cast<int64_t>(r.y0) + r.y1) >> 1; };
  const int32_t count = Count();
  int32_t at = runStart;
  while (at < count && mid(records[at]) > top) ++at;
  while (at < count && records[at].x0 > x && mid(records[at]) > bottom) ++at;
  int32_t written = 0;
  for (int32_t i = 0; i < n; ++i) {
    CPDFTextChar r = proto;
    if (!NextCode(units[i], &r.code) || IsControl(r.code)) continue;
    r.sequence = count + i;
    if (!records.Insert(at + written, r)) continue;
    ++written;
    lineRight = std::max(lineRight, r.x1);
  }
}

void CPDFGRenderText::AddLineBreak() {
  const int32_t count = Count();
  if (count > 0 && records.Reserve(count + 2)) {
    const CPDFTextChar& last = records[count - 1];
    const int32_t right = Saturate(static_cast<int64_t>(last.x1) + 1);
    const CPDFTextChar cr{13, count, last.x1, last.y0, right, last.y1, CurrentFont()};
    CPDFTextChar lf = cr;
    lf.code = 10;
    lf.sequence = count + 1;
    records.Append(cr);
    records.Append(lf);
  }
  runStart = Count();
  lineRight = INT32_MIN;
  rightToLeft = 0;
  lineBegun = false;
}

void CPDFGRenderText::AddSpace() {
  const int32_t count = Count();
  if (count == 0 || IsWhiteSpace(static_cast<uint32_t>(records[count - 1].code))) return;
  const CPDFTextChar& last = records[count - 1];
  const int64_t half = (static_cast<int64_t>(last.y1) - last.y0) >> 1;
  const CPDFTextChar space{32, count, last.x1, last.y0, Saturate(last.x1 + half), last.y1, CurrentFont()};
  if (!records.Append(space)) return;
  lineRight = std::max(lineRight, space.x1);
  // The glyph before the space still stands for the line.
  if (lastGlyphEnd == count) lastGlyphEnd = Count();
}

int32_t CPDFGRenderText::IsNewLine(const CPDFGlyphQuad& glyph) {
  const int32_t count = Count();
  if (count == 0) return 0;
  // Inside a heading, paragraph or table row only the first test breaks the line; the element's
  // further lines join it with a space, so that its words stay apart.
  bool inBlock = false;
  if (openNode && openNode->blockFlag != CPDFStructNode::kNotBlock) {
    inBlock = openNode->blockFlag == CPDFStructNode::kBlockTested;
    openNode->blockFlag = CPDFStructNode::kBlockTested;
  }
  if (records[count - 1].code == 10 || !state) return 0;
  // Measured across the baseline, whatever its angle: text turned a quarter runs its lines as
  // columns, as vertical text does.
  double ex = 1, ey = 0;
  RunDirection(&ex, &ey);
  double lo = 0, hi = 0, l0 = 0, l1 = 0;
  glyph.Project(-ey, ex, &lo, &hi);
  LastGlyph().Project(-ey, ex, &l0, &l1);
  const double overlap = std::min(hi, l1) - std::max(lo, l0);
  const double ext = std::min(hi - lo, l1 - l0);
  if (5 * overlap >= 3 * ext || ContinuesLine(glyph, ex, ey)) return kSameLine;
  return inBlock ? kLineInBlock : kNewLine;
}

bool CPDFGRenderText::ContinuesLine(const CPDFGlyphQuad& glyph, double ex, double ey) const {
  if (!lineBegun || lastGlyphEnd != Count()) return false;
  // Along the line's way, give or take a few degrees.
  constexpr double kSameWay = 0.999;
  if (ex * lineRunX + ey * lineRunY < kSameWay) return false;
  double l0 = 0, l1 = 0, g0 = 0, g1 = 0, k0 = 0, k1 = 0;
  lineGlyph.Project(-ey, ex, &l0, &l1);
  glyph.Project(-ey, ex, &g0, &g1);
  lastGlyph.Project(-ey, ex, &k0, &k1);
  // No taller than the line (a quarter more for another font of its size), and raised or
  // lowered by less than its height.
  const double height = l1 - l0;
  if (!(height > 0) || g1 - g0 > 1.25 * height || std::fabs((g0 + g1) - (l0 + l1)) / 2 >= height) return false;
  // Past the middle of the last glyph, and no further from it than half the smaller height of
  // the two.
  double a0 = 0, a1 = 0;
  lastGlyph.Project(ex, ey, &a0, &a1);
  glyph.Project(ex, ey, &g0, &g1);
  return g0 >= (a0 + a1) / 2 && g0 <= a1 + std::min(height, k1 - k0) / 2;
}

void CPDFGRenderText::RunDirection(double* ex, double* ey) const {
  const CKLMatrix& m = state->ctm;
  double x = static_cast<double>(static_cast<int64_t>(m.a)), y = static_cast<double>(static_cast<int64_t>(m.b));
  bool flipped = (state->fontSize < 0) != (state->horizScale < 0);
  if (vertical) {
    x = -static_cast<double>(static_cast<int64_t>(m.c));
    y = -static_cast<double>(static_cast<int64_t>(m.d));
    flipped = state->fontSize < 0;
  }
  const double length = std::hypot(x, y);
  if (length > 0 && std::isfinite(length)) {
    x /= length;
    y /= length;
  } else {
    x = 1;
    y = 0;
  }
  *ex = flipped ? -x : x;
  *ey = flipped ? -y : y;
}

CPDFGlyphQuad CPDFGRenderText::LastGlyph() const {
  if (lastGlyphEnd == Count()) return lastGlyph;
  const CPDFTextChar& last = records[Count() - 1];
  return CPDFGlyphQuad::Upright(last.x0, last.y0, last.x1, last.y1);
}

CPDFGRenderText::RunPlace CPDFGRenderText::PlaceOnRun(const CPDFGlyphQuad& glyph) const {
  double ex = 1, ey = 0;
  RunDirection(&ex, &ey);
  const CPDFGlyphQuad last = LastGlyph();
  double b0 = 0, b1 = 0, a0 = 0, a1 = 0;
  glyph.Project(ex, ey, &b0, &b1);
  last.Project(ex, ey, &a0, &a1);
  const auto hundredths = [](double v) { return std::llround(std::clamp(v * 100, -9e15, 9e15)); };
  RunPlace p{};
  p.gap = hundredths(b0 - a1);
  p.behind = hundredths(a0 - b1);
  if (vertical) {
    glyph.Project(-ey, ex, &b0, &b1);
    last.Project(-ey, ex, &a0, &a1);
    p.across = hundredths(std::min(b1 - b0, a1 - a0));
  }
  return p;
}

int32_t CPDFGRenderText::IsWordBreak(const CPDFFont* font, uint32_t character, const CPDFGlyphQuad& glyph,
                                     CKLFixed size) const {
  const int32_t count = Count();
  if (!font || !state || count == 0 || character == 32) return 0;
  const CPDFTextChar& last = records[count - 1];
  if (IsWhiteSpace(static_cast<uint32_t>(last.code))) return 0;
  const RunPlace place = PlaceOnRun(glyph);
  // Text placed back before what was drawn last starts another word; right-to-left runs are
  // drawn that way.
  const bool fromTheRight = rightToLeft || IsRightToLeft(character) || IsRightToLeft(static_cast<uint32_t>(last.code));
  if (place.behind > 0 && !fromTheRight) return 1;
  // Down a column: a gap wider than half the narrower glyph.
  if (vertical) return place.gap > (place.across >> 1) ? 1 : 0;
  if (size < 0) size = CKLFixed(KLWrapNeg(size));
  // One rule for every character: a font's MissingWidth says nothing of its word gaps.
  const __int128 threshold = (static_cast<__int128>(static_cast<int64_t>(size)) * kWordGapPerMille / 10 + kHalf) >> 26;
  return place.gap > threshold ? 1 : 0;
}

int32_t CPDFGRenderText::IsWordBreakWithinShow(const CPDFFont* font, uint32_t character, const CKLRect& b,
                                               const CPDFGlyphQuad& glyph, CKLFixed size) const {
  // A glyph the window drops gets no space before it: the glyphs dropped before it are no gap.
  if (rightToLeft || IsRightToLeft(character) || (openNode && openNode->HasReplacement()) || !InWindow(b)) return 0;
  return IsWordBreak(font, character, glyph, size);
}

bool CPDFGRenderText::IsDuplicate(const char16_t* units, int32_t n, const CKLRect& b, CKLFixed size,
                                  CKLFixed advance) const {
  const int32_t count = Count();
  if (!units || n <= 0 || count == 0 || !state || (openNode && openNode->HasReplacement())) return false;
  if (size < 0) size = CKLFixed(KLWrapNeg(size));
  if (advance < 0) advance = CKLFixed(KLWrapNeg(advance));
  // A tenth of the size and half the advance, in hundredths.
  const int64_t tenth = (static_cast<__int128>(static_cast<int64_t>(size)) * 10 + kHalf) >> 26;
  const int64_t half = (static_cast<__int128>(static_cast<int64_t>(advance)) * 50 + kHalf) >> 26;
  const int64_t tolerance = std::max<int64_t>(1, std::min(tenth, half));
  const int64_t x0 = ToHundredths(b.x0), x1 = ToHundredths(b.x1);
  // A glyph wider than two tolerances that starts beyond the line's right edge less one ends too
  // far right to cover any record of the line: text running on as usual costs no search.
  if (x0 >= lineRight - tolerance && x1 - x0 > 2 * tolerance) return false;
  const int64_t y0 = ToHundredths(b.y0), y1 = ToHundredths(b.y1);
  const auto close = [tolerance](int64_t a, int64_t c) { return a - c < tolerance && c - a < tolerance; };
  const auto same = [](int32_t stored, char16_t unit) { return stored == unit || stored == FoldFullWidth(unit); };
  const int32_t from = std::max({runStart, count - kDuplicateReach, 0});
  for (int32_t i = count - 1; i >= from; --i) {
    const CPDFTextChar& r = records[i];
    if (r.font != CurrentFont() || !same(r.code, units[0]) || !close(r.x0, x0) || !close(r.y0, y0) ||
        !close(r.x1, x1) || !close(r.y1, y1))
      continue;
    int32_t k = 1;
    while (k < n && i + k < count && same(records[i + k].code, units[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

bool CPDFGRenderText::InWindow(const CKLRect& b) const {
  return std::max(window.x0, b.x0) < std::min(window.x1, b.x1) && std::max(window.y0, b.y0) < std::min(window.y1, b.y1);
}

int32_t CPDFGRenderText::CharAtPoint(int32_t x, int32_t y) const {
  const int32_t count = Count();
  if (count < 1) return -1;
  // Any distance beats the first: a point very far from every character still finds the nearest.
  int64_t best = INT64_MAX;
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    const CPDFTextChar& r = records[i];
    const int64_t dy = (static_cast<int64_t>(r.y1) + r.y0 - 2 * static_cast<int64_t>(y)) >> 8;
    const int64_t dx = (static_cast<int64_t>(r.x1) + r.x0 - 2 * static_cast<int64_t>(x)) >> 8;
    const int64_t d = dy * dy + dx * dx;
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

// ---- Marked content ----

int32_t CPDFGRenderText::BeginMarkedContent(const char* tag, const CPDFDict* properties) {
  const int32_t before = markedCount;
  CPDFGRender::BeginMarkedContent(tag, properties);
  // A node exists only for an entry on the stack, so that every EMC ends the node of its BMC.
  if (markedCount == before) return 0;
  CPDFStructNode* node = new (std::nothrow) CPDFStructNode(tag, properties, openNode);
  if (!node) return 0;
  openNode = node;
  marked[markedCount - 1].value = 1;
  return 0;
}

void CPDFGRenderText::EndMarkedContent() {
  const bool ownsNode = markedUnpushed == 0 && markedCount > 0 && !marked[markedCount - 1].property &&
                        marked[markedCount - 1].value == 1;
  CPDFGRender::EndMarkedContent();
  if (ownsNode && openNode) EndNode();
}

void CPDFGRenderText::EndNode() {
  CPDFStructNode* node = openNode;
  // Replacement units left over once glyphs used some are stored after the last character.
  if (Count() > 0 && node->HasReplacement() && node->position > 0 && node->replacement[node->position] != 0) {
    const CPDFTextChar last = records[Count() - 1];
    CKLRect box{FromHundredths(last.x1), FromHundredths(last.y0), 0, FromHundredths(last.y1)};
    // Each unit once, also one that the window drops.
    int32_t p = node->position;
    for (; node->replacement[p] != 0; ++p) {
      node->position = p;
      box.x1 = KLWrapAdd(box.x0, kFlushedUnitWidth);
      AddChars(&node->replacement[p], 1, box);
      box.x0 = box.x1;
    }
    node->position = p;
  }
  openNode = node->parent;
  if (openNode) openNode->child = nullptr;
  delete node;
}
