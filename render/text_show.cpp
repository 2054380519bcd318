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
#include "fonts/glyph_outline.h"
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

// How a show walks its characters: the spacing added after every glyph and after a one-byte
// space, the scale of TJ numbers, the writing direction, and whether TJ strings with a non-zero
// byte mark text shown.
struct ShowWalk {
  CKLFixed tc;
  CKLFixed tw;
  CKLFixed adjustScale;
  bool vertical;
  bool markArrayText;
};

// Walks a string or a TJ array over the position of the current state: each character is
// decoded, measured and handed to `place(code, character, x, y)` with its glyph origin, then the
// position advances. A walk whose glyphs left another state current ends there.
template <class Place>
void WalkShow(CPDFGRender* target, CPDFFont* font, const CKLBytes* text, const CPDFArray* array, const ShowParams& p,
              const ShowWalk& walk, Place&& place) {
  CPDFGState* pos = target->state;
  auto showBytes = [&](const CKLBytes& s) {
    const uint8_t* bytes = s.data;
    int64_t remaining = bytes ? s.length : 0;
    while (remaining > 0 && target->state == pos) {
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
      // Horizontal fonts give no vertical metrics (w1, vx and vy 0).
      const CKLFixed x = KLWrapSub(pos->curX, CKLFixed::Mul(w.vx, p.hs));
      const CKLFixed y = KLWrapSub(KLWrapAdd(pos->curY, p.rise), CKLFixed::Mul(w.vy, p.size));
      place(code, character, x, y);
      const bool space = consumed == 1 && *bytes == 32;
      const CKLFixed spacing = space ? CKLFixed(KLWrapAdd(walk.tc, walk.tw)) : walk.tc;
      pos->curX = KLWrapAdd(pos->curX, CKLFixed::Mul(w.w0, p.hs));
      pos->curY = KLWrapAdd(pos->curY, CKLFixed::Mul(w.w1, p.size));
      if (walk.vertical) {
        pos->curY = KLWrapAdd(pos->curY, spacing);
      } else {
        pos->curX = KLWrapAdd(pos->curX, spacing);
      }
      bytes += consumed;
      remaining -= consumed;
    }
  };
  if (text) {
    showBytes(*text);
    return;
  }
  if (!array) return;
  for (int32_t i = 0; i < array->count; ++i) {
    const CPDFObj* item = array->At(i);
    if (item->tag == PDFOBJ_STRING) {
      if (walk.markArrayText && !(target->flags & CPDFGRender::kTextShown) && HasNonZeroByte(item->str))
        target->flags |= CPDFGRender::kTextShown;
      showBytes(item->str);
    } else if (item->tag == PDFOBJ_INT || item->tag == PDFOBJ_REAL) {
      if (walk.vertical) {
        pos->curY = KLWrapSub(pos->curY, Adjustment(item, walk.adjustScale));
      } else {
        pos->curX = KLWrapSub(pos->curX, Adjustment(item, walk.adjustScale));
      }
    }
  }
}

}  // namespace

// The glyphs of one outline show, drawn in batches of at most kGlyphBatch so that a show of any
// length holds a bounded path. Glyphs that fall outside the clip box are dropped first in the
// painting modes (the clipping modes keep every glyph for the text clip). A filled batch is
// drawn from coverage masks where the target can; otherwise the batch's outlines are filled or
// stroked by the render mode as one path.
class CPDFGRender::GlyphBatches {
 public:
  GlyphBatches(CPDFGRender* target, int32_t mode, const CKLMatrix& userCTM) : t_(target), mode_(mode) {
    const CPDFGState* s = target->state;
    // A target without a clip box (one that paints nothing) sees every glyph.
    cull_ = mode >= 0 && mode <= 2 && s->clipBox.x0 <= s->clipBox.x1 && s->clipBox.y0 <= s->clipBox.y1;
    if (!cull_) return;
    toDevice_ = s->textRenderBase;
    visible_ = s->clipBox;
    // A stroke reaches beyond the outline by up to half the line width times the miter limit.
    CKLFixed margin = 2 * CKLFixed::kOne;
    if (mode != 0) {
      const CKLFixed norm = KLWrapAdd(KLWrapAdd(Abs(userCTM.a), Abs(userCTM.b)), KLWrapAdd(Abs(userCTM.c), Abs(userCTM.d)));
      const CKLFixed miter = s->miterLimit > CKLFixed::kOne ? s->miterLimit : CKLFixed(CKLFixed::kOne);
      const CKLFixed reach = CKLFixed::MulSat(CKLFixed::MulSat(Abs(s->lineWidth), miter), norm);
      if (reach > (int64_t{1} << 56)) {
        cull_ = false;
        return;
      }
      margin = KLWrapAdd(margin, reach);
    }
    visible_.x0 = KLWrapSub(visible_.x0, margin);
    visible_.y0 = KLWrapSub(visible_.y0, margin);
    visible_.x1 = KLWrapAdd(visible_.x1, margin);
    visible_.y1 = KLWrapAdd(visible_.y1, margin);
  }

  // False for a glyph whose outline lies wholly outside the clip box.
  bool Shows(const CKLPlacedGlyph& g) const {
    if (!cull_) return true;
    const CKLGlyphOutline* o = g.outline;
    const int64_t sx = g.ScaleX(t_->glyph.scaleX), sy = t_->glyph.scaleY;
    const auto at = [](CKLFixed origin, int64_t scale, int64_t v) {
      return CKLFixed(KLWrapAdd(origin, KLWrapMul(scale, v) >> 14));
    };
    CKLFixed x0 = at(g.originX, sx, o->xMin), x1 = at(g.originX, sx, o->xMax);
    CKLFixed y0 = at(g.originY, sy, o->yMin + g.lift), y1 = at(g.originY, sy, o->yMax + g.lift);
    CKLRect box{x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0};
    toDevice_.TransformRect(box);
    return box.x1 >= visible_.x0 && box.x0 <= visible_.x1 && box.y1 >= visible_.y0 && box.y0 <= visible_.y1;
  }

  // Draws what the show collected since the last batch; `last` at the end of the show.
  void Draw(bool last) {
    CKLArray<CKLPlacedGlyph>& placed = t_->placedGlyphs;
    CKLGlyphPath& gp = t_->glyph;
    const CPDFGState* s = t_->state;
    if (!s) return;
    if (mode_ == 0 && !placed.Empty() && gp.path.count == 0) {
      const bool hidden = (s->flags & CPDFGState::kEmptyTextClip) && !s->clipMask.bitmap && !s->softMask.bitmap;
      if (hidden || t_->FillGlyphMasks(placed)) {
        placed.Clear();
        drew_ = true;
        return;
      }
    }
    for (const CKLPlacedGlyph& g : placed) PlacedGlyphToPath(g, &gp);
    placed.Clear();
    CKLPath& path = gp.path;
    // A batch without outlines waits for the rest of the show, and the end of a show whose
    // earlier batches drew has nothing more to say about an empty text clip.
    if (path.count < 2 && (!last || drew_)) return;
    if (IsStrokingMode(mode_)) path.ApplyMatrix(s->textMatrix);
    t_->DrawGlyphPath(&path);
    drew_ = true;
    if (!last) EmptyPath(&path);
  }

 private:
  static CKLFixed Abs(CKLFixed v) { return v < 0 ? CKLFixed(KLWrapNeg(v)) : v; }

  CPDFGRender* t_;
  int32_t mode_;
  bool cull_ = false;
  bool drew_ = false;
  CKLMatrix toDevice_{};
  CKLRect visible_{};
};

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
  placedGlyphs.Clear();
  const ShowParams p = ParamsOf(state);
  glyph.scaleX = p.hs;
  glyph.scaleY = p.size;
  const bool stroking = IsStrokingMode(p.mode);
  const CKLMatrix savedCTM = state->ctm;
  if (!stroking) state->ctm = state->textRenderBase;
  GlyphBatches batches(this, p.mode, savedCTM);
  glyph.placed = &placedGlyphs;
  const ShowWalk walk{CKLFixed::Mul(p.tc, p.h), CKLFixed::Mul(p.tw, p.h), vertical ? p.size : p.hs, vertical,
                      vertical && stroking};
  WalkShow(this, font, text, array, p, walk, [&](uint32_t code, uint32_t character, CKLFixed x, CKLFixed y) {
    if (p.mode == 3) return;
    glyph.originX = x;
    glyph.originY = y;
    const int64_t before = placedGlyphs.Count();
    font->GlyphOutlineProc(font, code, character, &glyph);
    if (placedGlyphs.Count() > before && !batches.Shows(placedGlyphs.Last())) placedGlyphs.RemoveLast();
    if (placedGlyphs.Count() >= kGlyphBatch) batches.Draw(false);
  });
  batches.Draw(true);
  glyph.placed = nullptr;
  if (!stroking && state) state->ctm = savedCTM;
}

bool CPDFGRender::FillGlyphMasks(const CKLArray<CKLPlacedGlyph>&) { return false; }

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
  const bool vertical = slot >= 10;
  // The vertical string slot spaces without the horizontal scaling.
  const ShowWalk walk{slot == 10 ? p.tc : CKLFixed::Mul(p.tc, p.h), slot == 10 ? p.tw : CKLFixed::Mul(p.tw, p.h), p.hs,
                      vertical, slot == 9 && IsStrokingMode(p.mode)};
  CPDFGState* outer = state;
  const CKLMatrix savedCTM = outer->ctm;
  outer->ctm = outer->textRenderBase;
  WalkShow(this, font, text, array, p, walk, [&](uint32_t code, uint32_t, CKLFixed x, CKLFixed y) {
    if (p.mode != 3) RunType3Glyph(t3, code, p.hs, p.size, x, y);
  });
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
    // A font without resources of its own uses those of the content that shows the text.
    const CPDFResourceScope* shown = KLResourceScope();
    CPDFContentRun run{1, kIdentity, procedure, font->resources ? font->resources : shown ? shown->resources : nullptr,
                       this, nullptr};
    CPDFOpList::Run(&run);
  } else if (font->resources) {
    font->resources->decodedBytes = 0;
  }
  --type3Count;
  RestoreStates(saved, savedMask);
  LeaveNested();
}
