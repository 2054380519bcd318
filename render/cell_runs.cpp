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
  if (!pattern->content || !state) return;
  // The cell shows only inside its BBox, as a stamped cell does; it is clipped to the part it
  // can paint.
  CKLPath cellBox;
  cellBox.AddRect(TilingCellBox(pattern, ctm));
  if (!BeginNestedState(&saved, &savedMask)) return;
  PlaceState(state, ctm);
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

CKLRect CPDFGRender::TilingCellBox(const CPDFPatTiling* pattern, const CKLMatrix& cellToDevice) const {
  // The defaults of a fresh state.
  CKLFixed width = CKLFixed::kOne, miterLimit = 10 * CKLFixed::kOne;
  if (state) {
    width = std::max(width, state->lineWidth);
    miterLimit = std::max(miterLimit, state->miterLimit);
  }
  return pattern->CellBox(cellToDevice, width, miterLimit);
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
  if (!state) return;
  CKLMatrix cellMatrix = pattern->matrix;
  cellMatrix.Concat(baseMatrix);
  if (!pattern->TileRange(boxHasArea ? box : area, TilingCellBox(pattern, cellMatrix), &range) ||
      !EnterPattern(pattern))
    return;
  RunTilingCells(pattern, range, color);
  LeavePattern();
}
