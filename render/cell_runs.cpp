// The cells of tiling patterns run on the target itself, once per tile: each in a parentless copy
// of the current state, inside the nesting bracket, leaving the state chain as it found it.
#include <algorithm>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/draw_chain.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "render/render_target.h"
#include "shading/pattern.h"

namespace {

// Tiling patterns being filled on this thread.
thread_local CKLDrawChain t_patternChain;

// The state's CTM and the text rendering base that follows it.
void PlaceState(CPDFGState* state, const CKLMatrix& ctm) {
  state->ctm = ctm;
  CKLMatrix base = state->textMatrix;
  base.Concat(ctm);
  state->textRenderBase = base;
}

}  // namespace

bool CPDFGRender::EnterPattern(const CPDFPatTiling* pattern) {
  if (!t_patternChain.CanEnter(pattern->ref.num) || !EnterNested()) return false;
  t_patternChain.Push(pattern->ref.num);
  return true;
}

void CPDFGRender::LeavePattern() {
  t_patternChain.Pop();
  LeaveNested();
}

void CPDFGRender::RunTilingCell(CPDFPatTiling* pattern, const CKLMatrix& ctm,
                                const uint8_t color[4]) {
  CPDFGState* saved;
  CPDFGMask savedMask;
  if (!pattern->content || !BeginNestedState(&saved, &savedMask)) return;
  PlaceState(state, ctm);
  // The cell shows only inside its BBox, as a stamped cell does.
  const CKLRect& b = pattern->bbox;
  CKLPath cellBox;
  cellBox.AddRect(CKLRect{std::min(b.x0, b.x1), std::min(b.y0, b.y1), std::max(b.x0, b.x1), std::max(b.y0, b.y1)});
  ClipPath(&cellBox, 1);
  // An uncoloured cell paints in the given colour until its content sets its own, which it may
  // also inside a glyph that paints in the text's colour.
  state->flags &= ~CPDFGState::kTextColorOnly;
  state->fillSpace = &g_PDFCSDeviceRGB;
  state->strokeSpace = &g_PDFCSDeviceRGB;
  state->strokePattern = nullptr;
  const CPDFColor paint{{color[2], color[1], color[0], 0}};
  SetFillColor(this, &paint);
  SetStrokeColor(this, &paint);
  CPDFContentRun run{1,
                     CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0},
                     pattern->content,
                     pattern->resources,
                     this,
                     nullptr};
  CPDFOpList::Run(&run);
  RestoreStates(saved, savedMask);
}

void CPDFGRender::RunTilingCells(CPDFPatTiling* pattern, const CPDFTileRange& range, const uint8_t color[4]) {
  for (int64_t j = range.j0; j < range.j1; ++j) {
    for (int64_t i = range.i0; i < range.i1; ++i) {
      if (KLWorkSpent()) return;
      // The pattern space maps into the default space of the page, not into the current CTM.
      CKLMatrix ctm = range.TileMatrix(i, j);
      ctm.Concat(baseMatrix);
      RunTilingCell(pattern, ctm, color);
    }
  }
}

void CPDFGRender::FillPattern(CPDFPatTiling* pattern, const CKLRect& area, const CKLRect& box,
                              const uint8_t color[4]) {
  if (!pattern || !pattern->content) return;
  const bool boxHasArea = box.x0 < box.x1 && box.y0 < box.y1;
  CPDFTileRange range;
  if (!pattern->TileRange(boxHasArea ? box : area, &range) || !EnterPattern(pattern)) return;
  RunTilingCells(pattern, range, color);
  LeavePattern();
}
