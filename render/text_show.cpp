// Text showing on the painting targets: the show slots walk a string or a TJ array through the
// font's procedures. Outline fonts collect every glyph of one show in the glyph scratch path and
// draw it once by render mode; Type3 glyphs run their own content in a nested state.
#include <algorithm>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "core/bytes.h"
#include "core/pdf_obj.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/font_type3.h"
#include "render/render_target.h"

namespace {

constexpr CKLMatrix kIdentity{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};

bool IsStrokingMode(int32_t mode) { return mode == 1 || mode == 2 || mode == 5 || mode == 6; }

bool HasNonZeroByte(const CKLBytes& s) {
  for (int32_t i = 0; i < s.length; ++i)
    if (s.data[i] != 0) return true;
  return false;
}

// A TJ number moves the position by n x scale / 1000, truncated toward zero.
CKLFixed Adjustment(const CPDFObj* item, CKLFixed scale) {
  const CKLFixed n = item->tag == PDFOBJ_REAL ? item->real : CKLFixed(KLWrapShl(item->w[0], 26));
  return CKLFixed::Mul(n, scale) / 1000;
}

// What one show operation reads of the state once.
struct ShowParams {
  CKLFixed size;
  CKLFixed hs;  // size x horizontal scaling
  CKLFixed h;
  CKLFixed tc;
  CKLFixed tw;
  CKLFixed rise;
  int32_t mode;
};

ShowParams ParamsOf(const CPDFGState* s) {
  ShowParams p;
  p.size = s->fontSize;
  p.h = s->horizScale;
  p.hs = CKLFixed::Mul(p.size, p.h);
  p.tc = s->charSpacing;
  p.tw = s->wordSpacing;
  p.rise = s->rise;
  p.mode = s->renderMode;
  return p;
}

}  // namespace

void CPDFGRender::ShowText(const CKLBytes* text) {
  if (IsContentHidden() || !state || !state->font || !text) return;
  CPDFFont* font = state->font;
  font->EnsureLoaded();
  PrepareFontFace(font);
  flags |= kShowing;
  if (!(flags & kTextShown) && HasNonZeroByte(*text)) flags |= kTextShown;
  const bool vertical = font->flags & CPDFFont::kFlagVertical;
  if (font->kind == CPDFFont::kType3) {
    if (vertical) {
      ShowType3StringV(font, text);
    } else {
      ShowType3String(font, text);
    }
  } else if (vertical) {
    ShowStringV(font, text);
  } else {
    ShowString(font, text);
  }
  flags &= ~kShowing;
}

void CPDFGRender::ShowTextArray(const CPDFArray* array) {
  if (IsContentHidden() || !state || !state->font || !array) return;
  CPDFFont* font = state->font;
  font->EnsureLoaded();
  PrepareFontFace(font);
  flags |= kShowing;
  const bool vertical = font->flags & CPDFFont::kFlagVertical;
  if (font->kind == CPDFFont::kType3) {
    if (vertical) {
      ShowType3ArrayV(font, array);
    } else {
      ShowType3Array(font, array);
    }
  } else if (vertical) {
    ShowArrayV(font, array);
  } else {
    ShowArray(font, array);
  }
  flags &= ~kShowing;
}

void CPDFGRender::PrepareFontFace(CPDFFont* font) {
  if (font->face)
    font->face->SetStyle((font->flags & CPDFFont::kFlagBold) ? 1 : 0, (font->flags & CPDFFont::kFlagItalic) ? 1 : 0,
                         (font->flags & CPDFFont::kFlagVertical) ? 1 : 0);
}

void CPDFGRender::ShowString(CPDFFont* font, const CKLBytes* text) { ShowOutlines(font, text, nullptr, false); }
void CPDFGRender::ShowArray(CPDFFont* font, const CPDFArray* array) { ShowOutlines(font, nullptr, array, false); }
void CPDFGRender::ShowStringV(CPDFFont* font, const CKLBytes* text) { ShowOutlines(font, text, nullptr, true); }
void CPDFGRender::ShowArrayV(CPDFFont* font, const CPDFArray* array) { ShowOutlines(font, nullptr, array, true); }

void CPDFGRender::ShowOutlines(CPDFFont* font, const CKLBytes* text, const CPDFArray* array, bool vertical) {
  if (!state || !font) return;
  EmptyPath(&glyph.path);
  const ShowParams p = ParamsOf(state);
  const CKLFixed tcScaled = CKLFixed::Mul(p.tc, p.h);
  const CKLFixed twScaled = CKLFixed::Mul(p.tw, p.h);
  glyph.scaleX = p.hs;
  glyph.scaleY = p.size;
  const bool stroking = IsStrokingMode(p.mode);
  const CKLMatrix savedCTM = state->ctm;
  if (!stroking) state->ctm = state->textRenderBase;

  auto showBytes = [&](const CKLBytes& s) {
    const uint8_t* bytes = s.data;
    int64_t remaining = bytes ? s.length : 0;
    while (remaining > 0) {
      int32_t consumed = 0;
      uint32_t character = 0;
      char16_t units[4];
      int32_t unitCount = 0;
      const uint32_t code = font->DecodeCharProc ? font->DecodeCharProc(font, bytes, remaining, &consumed, &character, units, &unitCount)
                                                 : *bytes;
      // A font that consumes no byte still moves on by one, so the loop always ends.
      if (consumed < 1 || consumed > remaining) consumed = consumed < 1 ? 1 : static_cast<int32_t>(remaining);
      CPDFGlyphWidth w{0, 0, 0, 0};
      if (font->CharWidthProc) font->CharWidthProc(font, code, &w);
      glyph.originX = KLWrapSub(state->curX, CKLFixed::Mul(w.vx, p.hs));
      glyph.originY = KLWrapAdd(state->curY, p.rise);
      if (vertical) glyph.originY = KLWrapSub(glyph.originY, CKLFixed::Mul(w.vy, p.size));
      if (p.mode != 3) font->GlyphOutlineProc(font, code, character, &glyph);
      const bool space = consumed == 1 && *bytes == 32;
      if (vertical) {
        state->curX = KLWrapAdd(state->curX, CKLFixed::Mul(w.w0, p.hs));
        state->curY = KLWrapAdd(state->curY, KLWrapAdd(CKLFixed::Mul(w.w1, p.size), tcScaled));
        if (space) state->curY = KLWrapAdd(state->curY, twScaled);
      } else {
        state->curX = KLWrapAdd(state->curX, KLWrapAdd(CKLFixed::Mul(w.w0, p.hs), tcScaled));
        if (space) state->curX = KLWrapAdd(state->curX, twScaled);
      }
      bytes += consumed;
      remaining -= consumed;
    }
  };

  if (text) {
    showBytes(*text);
  } else if (array) {
    for (int32_t i = 0; i < array->count; ++i) {
      const CPDFObj* item = array->At(i);
      if (item->tag == PDFOBJ_STRING) {
        if (vertical && stroking && !(flags & kTextShown) && HasNonZeroByte(item->str)) flags |= kTextShown;
        showBytes(item->str);
      } else if (item->tag == PDFOBJ_INT || item->tag == PDFOBJ_REAL) {
        if (vertical) {
          state->curY = KLWrapSub(state->curY, Adjustment(item, p.size));
        } else {
          state->curX = KLWrapSub(state->curX, Adjustment(item, p.hs));
        }
      }
    }
  }

  if (stroking) {
    glyph.path.ApplyMatrix(state->textMatrix);
    DrawGlyphPath(&glyph.path);
  } else {
    DrawGlyphPath(&glyph.path);
    if (state) state->ctm = savedCTM;
  }
}

void CPDFGRender::DrawGlyphPath(const CKLPath* p) {
  if (!state) return;
  if ((state->flags & CPDFGState::kEmptyTextClip) && !state->clipMask.bitmap && !state->softMask.bitmap) return;
  const int32_t mode = state->renderMode;
  if (p->count < 2 || !p->elements) {
    if (mode >= 4) state->flags |= CPDFGState::kEmptyTextClip;
    return;
  }
  switch (mode) {
    case 0:
      FillPathOp(this, p, 1, 0);
      break;
    case 1:
      StrokePathOp(this, p, 0);
      break;
    case 2:
      FillPathOp(this, p, 1, 0);
      StrokePathOp(this, p, 0);
      break;
    case 4:
      FillPathOp(this, p, 1, 1);
      break;
    case 5:
      StrokePathOp(this, p, 1);
      break;
    case 6:
      FillPathOp(this, p, 1, 1);
      StrokePathOp(this, p, 1);
      break;
    case 7: {
      CKLPath copy;
      p->CopyTo(&copy);
      copy.ApplyMatrix(state->ctm);
      AddToTextClip(&copy);
      break;
    }
    default:
      break;
  }
}

void CPDFGRender::ShowType3String(CPDFFont* font, const CKLBytes* text) { ShowType3(font, text, nullptr, 8); }
void CPDFGRender::ShowType3Array(CPDFFont* font, const CPDFArray* array) { ShowType3(font, nullptr, array, 9); }
void CPDFGRender::ShowType3StringV(CPDFFont* font, const CKLBytes* text) { ShowType3(font, text, nullptr, 10); }
void CPDFGRender::ShowType3ArrayV(CPDFFont* font, const CPDFArray* array) { ShowType3(font, nullptr, array, 11); }

void CPDFGRender::ShowType3(CPDFFont* font, const CKLBytes* text, const CPDFArray* array, int32_t slot) {
  if (!state || !font || font->kind != CPDFFont::kType3) return;
  auto* t3 = static_cast<CPDFFontType3*>(font);
  const ShowParams p = ParamsOf(state);
  // The vertical string slot spaces without the horizontal scaling.
  const CKLFixed tc = slot == 10 ? p.tc : CKLFixed::Mul(p.tc, p.h);
  const CKLFixed tw = slot == 10 ? p.tw : CKLFixed::Mul(p.tw, p.h);
  const bool vertical = slot >= 10;
  CPDFGState* outer = state;
  const CKLMatrix savedCTM = outer->ctm;
  outer->ctm = outer->textRenderBase;

  auto showBytes = [&](const CKLBytes& s) {
    const uint8_t* bytes = s.data;
    int64_t remaining = bytes ? s.length : 0;
    while (remaining > 0 && state == outer) {
      int32_t consumed = 0;
      uint32_t character = 0;
      char16_t units[4];
      int32_t unitCount = 0;
      const uint32_t code = font->DecodeCharProc(font, bytes, remaining, &consumed, &character, units, &unitCount);
      if (consumed < 1 || consumed > remaining) consumed = consumed < 1 ? 1 : static_cast<int32_t>(remaining);
      CPDFGlyphWidth w{0, 0, 0, 0};
      font->CharWidthProc(font, code, &w);
      const CKLFixed x = KLWrapSub(outer->curX, CKLFixed::Mul(w.vx, p.hs));
      const CKLFixed y = KLWrapAdd(KLWrapSub(outer->curY, CKLFixed::Mul(w.vy, p.size)), p.rise);
      if (p.mode != 3) RunType3Glyph(t3, code, p.hs, p.size, x, y);
      const bool space = consumed == 1 && *bytes == 32;
      outer->curX = KLWrapAdd(outer->curX, CKLFixed::Mul(w.w0, p.hs));
      outer->curY = KLWrapAdd(outer->curY, CKLFixed::Mul(w.w1, p.size));
      if (vertical) {
        outer->curY = KLWrapAdd(outer->curY, tc);
        if (space) outer->curY = KLWrapAdd(outer->curY, tw);
      } else {
        outer->curX = KLWrapAdd(outer->curX, tc);
        if (space) outer->curX = KLWrapAdd(outer->curX, tw);
      }
      bytes += consumed;
      remaining -= consumed;
    }
  };

  if (text) {
    showBytes(*text);
  } else if (array) {
    for (int32_t i = 0; i < array->count; ++i) {
      const CPDFObj* item = array->At(i);
      if (item->tag == PDFOBJ_STRING) {
        if (slot == 9 && IsStrokingMode(p.mode) && !(flags & kTextShown) && HasNonZeroByte(item->str)) flags |= kTextShown;
        showBytes(item->str);
      } else if (item->tag == PDFOBJ_INT || item->tag == PDFOBJ_REAL) {
        if (vertical) {
          outer->curY = KLWrapSub(outer->curY, Adjustment(item, p.hs));
        } else {
          outer->curX = KLWrapSub(outer->curX, Adjustment(item, p.hs));
        }
      }
    }
  }
  outer->ctm = savedCTM;
}

void CPDFGRender::RunType3Glyph(CPDFFontType3* font, uint32_t code, CKLFixed hs, CKLFixed size, CKLFixed x, CKLFixed y) {
  // A glyph that shows its own font (at any depth of this target) would never end.
  for (int32_t i = 0; i < type3Count; ++i)
    if (type3Active[i] == font) return;
  if (type3Count >= kMaxType3Depth || !EnterNested()) return;
  CPDFGState* saved = nullptr;
  CPDFGMask savedMask;
  if (!BeginNestedState(&saved, &savedMask)) {
    LeaveNested();
    return;
  }
  const CKLMatrix& fm = font->fontMatrix;
  CKLMatrix g{CKLFixed::Mul(fm.a, hs), CKLFixed::Mul(fm.b, size), CKLFixed::Mul(fm.c, hs), CKLFixed::Mul(fm.d, size),
              KLWrapAdd(CKLFixed::Mul(fm.e, hs), x), KLWrapAdd(CKLFixed::Mul(fm.f, size), y)};
  g.Concat(state->ctm);
  state->ctm = g;
  type3Active[type3Count++] = font;
  CPDFOpList* procedure = code < 256 ? font->glyphProcs[code] : nullptr;
  if (procedure) {
    CPDFContentRun run{1, kIdentity, procedure, font->resources, this, nullptr};
    CPDFOpList::Run(&run);
  } else if (font->resources) {
    font->resources->decodedBytes = 0;
  }
  --type3Count;
  RestoreStates(saved, savedMask);
  LeaveNested();
}
