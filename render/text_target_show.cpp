// The show slots of the text target: each glyph gets a box in text space, mapped to page space by
// the text rendering base; a glyph drawn over its own record is left out; the first glyph of a
// show (and, in TJ arrays, the first after every number) is tested for a line break or a word
// break, the other glyphs for a word break; then its units are stored and the position advances.
// The eight slots differ only in the rules that ShowSlot holds.
#include <algorithm>

#include "core/bytes.h"
#include "core/matrix.h"
#include "core/pdf_obj.h"
#include "fonts/font.h"
#include "fonts/font_type3.h"
#include "render/text_target.h"
#include "render/text_target_rewrite.h"

namespace {

// The glyph box height in text space.
enum class Height { kEm, kFontBox, kSize };
// What a TJ number scales with.
enum class NumberScale { kWidth, kSize, kAbsSize };

CKLFixed Abs(CKLFixed v) { return v < 0 ? CKLFixed(KLWrapNeg(v)) : v; }

}  // namespace

struct CPDFGRenderText::ShowSlot {
  bool vertical;          // writing mode the slot switches the target to
  Height height;
  bool oneEmWide;         // the box is one em wide whatever the advance
  bool verticalMetrics;   // the position vector's vy and the advance w1 apply
  bool tests;             // the first glyph is tested for line and word breaks
  bool numbersRetest;     // the first glyph after a non-string TJ element is tested again
  bool widenBeforeTests;  // a zero-width box is widened before the tests rather than after
  NumberScale numbers;
};

const CPDFGRenderText::ShowSlot& CPDFGRenderText::SlotRules(int32_t slot) {
  constexpr bool kH = false, kV = true;
  // Slots 4 to 11, in order: outline string and array, their vertical forms, then the Type3 ones.
  static constexpr ShowSlot kSlots[8] = {
      {kH, Height::kEm, false, false, true, false, false, NumberScale::kWidth},
      {kH, Height::kEm, false, false, true, true, false, NumberScale::kWidth},
      {kV, Height::kEm, true, true, true, false, false, NumberScale::kSize},
      {kV, Height::kEm, true, true, true, true, false, NumberScale::kSize},
      {kH, Height::kFontBox, false, true, true, false, true, NumberScale::kAbsSize},
      // Type3 TJ arrays test after numbers too: their word gaps are written as numbers as well.
      {kH, Height::kFontBox, false, true, true, true, true, NumberScale::kAbsSize},
      {kV, Height::kSize, false, true, false, false, true, NumberScale::kSize},
      {kV, Height::kSize, false, true, false, false, true, NumberScale::kSize},
  };
  return kSlots[slot - 4];
}

void CPDFGRenderText::ShowString(CPDFFont* font, const CKLBytes* text) { Show(font, text, nullptr, SlotRules(4)); }
void CPDFGRenderText::ShowArray(CPDFFont* font, const CPDFArray* array) { Show(font, nullptr, array, SlotRules(5)); }
void CPDFGRenderText::ShowStringV(CPDFFont* font, const CKLBytes* text) { Show(font, text, nullptr, SlotRules(6)); }
void CPDFGRenderText::ShowArrayV(CPDFFont* font, const CPDFArray* array) { Show(font, nullptr, array, SlotRules(7)); }
void CPDFGRenderText::ShowType3String(CPDFFont* font, const CKLBytes* text) { Show(font, text, nullptr, SlotRules(8)); }
void CPDFGRenderText::ShowType3Array(CPDFFont* font, const CPDFArray* array) { Show(font, nullptr, array, SlotRules(9)); }
void CPDFGRenderText::ShowType3StringV(CPDFFont* font, const CKLBytes* text) { Show(font, text, nullptr, SlotRules(10)); }
void CPDFGRenderText::ShowType3ArrayV(CPDFFont* font, const CPDFArray* array) { Show(font, nullptr, array, SlotRules(11)); }

// One show on the text target: the values read once from the state and the font, and the walk
// over the glyphs.
class CPDFGRenderText::ShowWalker {
 public:
  ShowWalker(CPDFGRenderText* target, CPDFFont* font, const ShowSlot& slot)
      : t_(target), font_(font), slot_(slot), s_(target->state), rewriter_(target, slot.vertical) {
    sy_ = s_->fontSize;
    sx_ = CKLFixed::Mul(sy_, s_->horizScale);
    // The CTM holds still for the whole show.
    pageX_ = KLVectorLength(s_->ctm.a, s_->ctm.b);
    pageY_ = KLVectorLength(s_->ctm.c, s_->ctm.d);
    rewriter_.SetScale(slot.vertical ? sy_ : sx_);
    tc_ = slot.vertical ? s_->charSpacing : CKLFixed::Mul(s_->charSpacing, s_->horizScale);
    tw_ = slot.vertical ? s_->wordSpacing : CKLFixed::Mul(s_->wordSpacing, s_->horizScale);
    // The box spans from the descent to the ascent, at least one em tall.
    const CKLFixed ascent = font->descriptor.ascent;
    CKLFixed descent = font->descriptor.descent;
    if (KLWrapSub(ascent, descent) < 1000 * CKLFixed::kOne) descent = CKLFixed(KLWrapSub(ascent, 1000 * CKLFixed::kOne));
    const CKLFixed d = CKLFixed(static_cast<int64_t>(descent) / 1000);
    const CKLFixed em = CKLFixed(KLWrapSub(static_cast<int64_t>(ascent) / 1000, d));
    r_ = CKLFixed::Div(d, em);
    switch (slot.height) {
      case Height::kEm:
        h_ = CKLFixed::Mul(em, sy_);
        break;
      case Height::kFontBox: {
        h_ = CKLFixed::Mul(em, sy_);
        if (font->kind == CPDFFont::kType3) {
          const auto* t3 = static_cast<const CPDFFontType3*>(font);
          const CKLFixed l = KLVectorLength(t3->fontMatrix.c, t3->fontMatrix.d);
          const CKLFixed boxHeight = CKLFixed(KLWrapSub(t3->fontBox.y1, t3->fontBox.y0));
          // A font box of no height (all zeros says nothing of the glyphs) keeps the em, so its
          // boxes still meet the window.
          if (boxHeight != 0) h_ = CKLFixed::Mul(CKLFixed::Mul(sy_, l), boxHeight);
        }
        break;
      }
      case Height::kSize:
        h_ = sy_;
        break;
    }
    // The page font size of the word-break test. A Type3 font's glyph space need not be an em of
    // 1000 units: its box height stands for the font size there.
    const CKLFixed sizeInText = slot.height == Height::kFontBox ? CKLFixed::Mul(Abs(h_), s_->horizScale) : sx_;
    size_ = CKLFixed::Mul(pageX_, sizeInText);
  }

  void Bytes(const CKLBytes& s) {
    rewriter_.BeginString(s);
    const uint8_t* bytes = s.data;
    int64_t remaining = bytes ? s.length : 0;
    while (remaining > 0) {
      int32_t consumed = 0;
      uint32_t character = 0;
      char16_t units[4] = {};
      int32_t unitCount = 0;
      const uint32_t code = font_->DecodeCharProc
                                ? font_->DecodeCharProc(font_, bytes, remaining, &consumed, &character, units, &unitCount)
                                : *bytes;
      // A font that consumes no byte still moves on by one, so no show can stall.
      if (consumed < 1) consumed = 1;
      if (consumed > remaining) consumed = static_cast<int32_t>(remaining);
      CPDFGlyphWidth w{0, 0, 0, 0};
      if (font_->CharWidthProc) font_->CharWidthProc(font_, code, &w);
      Glyph(w, character, units, std::clamp(unitCount, 0, 4));
      rewriter_.Glyph(bytes - s.data);
      Advance(w, consumed == 1 && *bytes == 32);
      bytes += consumed;
      remaining -= consumed;
    }
    rewriter_.EndString();
  }

  // A TJ element that is not a string: a number moves the position; any element may make the
  // next glyph be tested again.
  void Number(const CPDFObj* item) {
    const CKLFixed n = item->tag == PDFOBJ_REAL  ? item->real
                       : item->tag == PDFOBJ_INT ? CKLFixed(KLWrapShl(item->w[0], 26))
                                                 : CKLFixed(0);
    const CKLFixed scale = slot_.numbers == NumberScale::kWidth  ? sx_
                           : slot_.numbers == NumberScale::kSize ? sy_
                                                                 : Abs(sy_);
    const CKLFixed move = CKLFixed(CKLFixed::Mul(n, scale) / 1000);
    if (slot_.vertical)
      s_->curY = KLWrapSub(s_->curY, move);
    else
      s_->curX = KLWrapSub(s_->curX, move);
    if (slot_.numbersRetest) first_ = true;
    rewriter_.Number(item);
  }

  // Stores the rewritten operation, when the show removed anything.
  void Finish() { rewriter_.Finish(); }

 private:
  void Glyph(const CPDFGlyphWidth& w, uint32_t character, const char16_t* units, int32_t unitCount) {
    CKLRect box;
    box.x0 = KLWrapSub(s_->curX, CKLFixed::Mul(w.vx, sx_));
    box.x1 = KLWrapAdd(box.x0, slot_.oneEmWide ? sx_ : CKLFixed::Mul(w.w0, sx_));
    int64_t y0 = KLWrapAdd(s_->curY, s_->rise);
    if (slot_.verticalMetrics) y0 = KLWrapSub(y0, CKLFixed::Mul(w.vy, sy_));
    box.y0 = KLWrapAdd(y0, CKLFixed::Mul(r_, h_));
    box.y1 = KLWrapAdd(box.y0, h_);
    CPDFGlyphQuad quad = CPDFGlyphQuad::Map(box, s_->ctm);
    s_->ctm.TransformRect(box);
    if (slot_.widenBeforeTests) Widen(box, quad);
    CKLRect stored = box;
    CPDFGlyphQuad storedQuad = quad;
    Widen(stored, storedQuad);
    // A glyph drawn again over itself (fake bold, a shadow) is stored once and tests nothing.
    // Glyphs that do not advance all stand at one place: those are no second pass.
    if (const CKLFixed advance = PageAdvance(w); advance != 0 && t_->IsDuplicate(units, unitCount, stored, size_, advance))
      return;
    if (slot_.tests && first_) {
      const int32_t line = t_->IsNewLine(quad);
      if (line == kNewLine)
        t_->AddLineBreak();
      else if (line == kLineInBlock || t_->IsWordBreak(font_, character, quad, size_))
        t_->AddSpace();
      first_ = false;
    } else if (slot_.tests && t_->IsWordBreakWithinShow(font_, character, box, quad, size_)) {
      t_->AddSpace();
    }
    t_->AddChars(units, unitCount, stored, &storedQuad);
  }

  // The length of the glyph's advance in page space (the CTM is the text rendering base).
  CKLFixed PageAdvance(const CPDFGlyphWidth& w) const {
    if (slot_.verticalMetrics && slot_.vertical)
      return CKLFixed::Mul(Abs(CKLFixed::Mul(w.w1, sy_)), pageY_);
    return CKLFixed::Mul(Abs(CKLFixed::Mul(w.w0, sx_)), pageX_);
  }

  // A glyph without width still gets a box half a unit wide, its quad with it.
  static void Widen(CKLRect& box, CPDFGlyphQuad& quad) {
    if (box.x1 > box.x0) return;
    box.x1 = KLWrapAdd(box.x0, kMinGlyphWidth);
    quad.ux += CKLFixed::ToFloat(CKLFixed(kMinGlyphWidth));
  }

  void Advance(const CPDFGlyphWidth& w, bool space) {
    s_->curX = KLWrapAdd(s_->curX, CKLFixed::Mul(w.w0, sx_));
    if (slot_.verticalMetrics) s_->curY = KLWrapAdd(s_->curY, CKLFixed::Mul(w.w1, sy_));
    const int64_t spacing = space ? KLWrapAdd(tc_, tw_) : static_cast<int64_t>(tc_);
    if (slot_.vertical)
      s_->curY = KLWrapAdd(s_->curY, spacing);
    else
      s_->curX = KLWrapAdd(s_->curX, spacing);
  }

  CPDFGRenderText* t_;
  CPDFFont* font_;
  const ShowSlot& slot_;
  CPDFGState* s_;
  CKLFixed sy_, sx_, tc_, tw_, r_, h_, size_;
  CKLFixed pageX_, pageY_;  // page lengths of the CTM's unit vectors along x and y
  Rewriter rewriter_;
  bool first_ = true;
};

void CPDFGRenderText::Show(CPDFFont* font, const CKLBytes* text, const CPDFArray* array, const ShowSlot& slot) {
  if (!state || !font) return;
  // A change between vertical and horizontal writing always ends the line.
  if ((vertical != 0) != slot.vertical) {
    vertical = slot.vertical ? 1 : 0;
    AddLineBreak();
  }
  CPDFGState* s = state;
  const CKLMatrix saved = s->ctm;
  s->ctm = s->textRenderBase;
  ShowWalker walker(this, font, slot);
  if (text) {
    walker.Bytes(*text);
  } else if (array) {
    for (int32_t i = 0; i < array->count; ++i) {
      const CPDFObj* item = array->At(i);
      if (item->tag == PDFOBJ_STRING)
        walker.Bytes(item->str);
      else
        walker.Number(item);
    }
  }
  s->ctm = saved;
  walker.Finish();
}
