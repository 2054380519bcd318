/*
 * Supplies the default graphics-state, marked-content and nested-run behaviour that concrete
 * render targets build on, plus a target that draws nothing and only records results. State pushes
 * and pops, colours and painting go through operation pointers set in the constructor. The current
 * state can be null, after a failed allocation or a surplus Q, so methods test it before use.
 * Saves and marked-content entries that find no memory are counted instead, which keeps their
 * closing operators paired. A nested run calls EnterNested, BeginNestedState, RestoreStates and
 * LeaveNested, in that order.
 */
#include "render/render_target.h"

#include <algorithm>
#include <new>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/resources.h"
#include "core/bytes.h"
#include "core/limits.h"
#include "core/memory.h"

namespace {

void NoFill(CPDFGRender*, const CKLPath*, int32_t, int32_t) {}
void NoStroke(CPDFGRender*, const CKLPath*, int32_t) {}

}  // namespace

CPDFGRender::CPDFGRender()
    : PushState(BasePushState),
      ResetStates(BaseResetStates),
      PopState(BasePopState),
      SetFillColor(BaseSetFillColor),
      SetStrokeColor(BaseSetStrokeColor),
      FillPathOp(NoFill),
      StrokePathOp(NoStroke) {
  state = CPDFGState::New();
}

CPDFGRender::~CPDFGRender() {
  markedCount = 0;
  markedUnpushed = 0;
  // The subclass's PopState has gone with the subclass; the base one frees the same way.
  DeleteChain(state);
  state = nullptr;
  FreeMarkedContent();
  textClip.Reset();
  path.Reset();
  glyph.path.Reset();
}

void CPDFGRender::BeginContent() {
  currentOp = nullptr;
  currentOps = nullptr;
}
void CPDFGRender::EndContent() {
  currentOp = nullptr;
  currentOps = nullptr;
}
int32_t CPDFGRender::IsTextCollector() { return 0; }

void CPDFGRender::SetBlendMode(int32_t index) {
  if (index != 0 && state) state->blendMode = index;
}

// The operand has 26 fraction bits and 0x2000000 is half a unit, added to round. One half, raw
// 0x2000000, gives 255 * 2^25 + 2^25 = 2^33, and shifted by 26 that is 128.
int32_t CPDFGRender::AlphaByte(const CKLFixed* alpha) {
  const int64_t v = *alpha;
  if (v >= CKLFixed::kOne) return 255;
  if (v <= 0) return 0;
  return static_cast<int32_t>((v * 255 + 0x2000000) >> 26);
}

void CPDFGRender::SetStrokeAlpha(const CKLFixed* alpha) {
  if (state && alpha) state->strokeAlpha = AlphaByte(alpha);
}

// Repeated calls compound: starting at 255, an operand of one half gives 128, and the same operand
// again gives 64.
void CPDFGRender::SetFillAlpha(const CKLFixed* alpha) {
  if (!state || !alpha) return;
  // The base multiplies; the painting targets replace. The product is kept within a byte.
  const int64_t v = (KLWrapMul(state->fillAlpha, *alpha) + 0x2000000) >> 26;
  state->fillAlpha = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
}

int32_t CPDFGRender::BeginOptionalContent(CPDFProperty* property) {
  // Once an entry could not be pushed, later ones are not pushed either, so that each EMC
  // undoes the most recent BMC/BDC.
  if (markedUnpushed == 0 && markedCount == markedCapacity && markedCapacity <= INT32_MAX - kMarkedContentStep) {
    const int32_t grown = markedCapacity + kMarkedContentStep;
    CPDFMarkedContent* block = new (std::nothrow) CPDFMarkedContent[grown];
    if (block) {
      std::copy(marked, marked + markedCount, block);
      delete[] marked;
      marked = block;
      markedCapacity = grown;
    }
  }
  // The returned depth does not count this level. IsContentHidden goes on answering from the last
  // entry that was really pushed.
  if (markedUnpushed > 0 || markedCount == markedCapacity) {
    ++markedUnpushed;
    return markedCount;
  }
  marked[markedCount++] = CPDFMarkedContent{property, 0};
  return markedCount;
}

// Pushes a null property, which never hides content, so that the matching EMC has an entry to take
// off.
int32_t CPDFGRender::BeginMarkedContent(const char*, const CPDFDict*) {
  BeginOptionalContent(nullptr);
  return 0;
}

void CPDFGRender::EndMarkedContent() {
  if (markedUnpushed > 0)
    --markedUnpushed;
  else if (markedCount > 0)
    --markedCount;
}

void CPDFGRender::FreeMarkedContent() {
  delete[] marked;
  marked = nullptr;
  markedCount = 0;
  markedCapacity = 0;
  markedUnpushed = 0;
}

bool CPDFGRender::IsContentHidden() const {
  if (markedCount <= 0) return false;
  const CPDFProperty* top = marked[markedCount - 1].property;
  return top && top->visible == 0;
}

void CPDFGRender::ResetPage() {
  EmptyPath(&path);
  EmptyPath(&textClip);
}

void CPDFGRender::EndPage() {}
void CPDFGRender::DrawShading(CPDFShading*) {}

void CPDFGRender::EmptyPath(CKLPath* p) {
  p->count = 0;
  p->box.SetEmpty();
}

void CPDFGRender::SetCTM(const CKLMatrix& m) {
  // Stored even without a state, since BaseResetStates starts its new state from this matrix.
  baseMatrix = m;
  if (!state) return;
  state->ctm = m;
  CKLMatrix base = state->textMatrix;
  base.Concat(m);
  state->textRenderBase = base;
}

void CPDFGRender::ConcatCTM(const CKLMatrix& m) {
  if (!state) {
    state = CPDFGState::New();
    if (!state) return;
  }
  // The new matrix applies first, then the old CTM: under a scale of 2, a translation by 10 moves
  // the origin by 20 device units. baseMatrix is left alone, so a reset undoes this.
  CKLMatrix ctm = m;
  ctm.Concat(state->ctm);
  state->ctm = ctm;
  CKLMatrix base = state->textMatrix;
  base.Concat(ctm);
  state->textRenderBase = base;
}

void CPDFGRender::FillPath(int32_t nonzero) {
  if (!IsContentHidden()) FillPathOp(this, &path, nonzero, 0);
}

// The shortening is written to the path itself, so later readers see two elements too. Points A,
// B, A become A, B; the end points must match exactly.
void CPDFGRender::StrokePath() {
  if (IsContentHidden()) return;
  // A closed segment traced there and back, with round ends, is one open segment.
  if (state && state->lineCap == 1 && state->lineJoin == 1 && path.count == 3 && path.elements &&
      path.elements[2].x == path.elements[0].x && path.elements[2].y == path.elements[0].y)
    path.count = 2;
  StrokePathOp(this, &path, 0);
}


void CPDFGRender::SetDash(const CKLFixed* entries, int32_t count, const CKLFixed* phase) {
  if (state) state->SetDash(entries, count, phase ? *phase : CKLFixed(0));
}

void CPDFGRender::ResetSoftMask() {
  if (!state) return;
  state->softMask.Release();
  if (groupSoftMask.bitmap) state->softMask = groupSoftMask.Borrowed();
}

bool CPDFGRender::EnterNested() {
  if (nestingDepth >= kl_limits::kMaxDrawNesting || KLWorkSpent()) return false;
  ++nestingDepth;
  return true;
}

bool CPDFGRender::BeginNestedState(CPDFGState** saved, CPDFGMask* savedMask) {
  if (!state || !KLSpendWork(1)) return false;
  // Without a parent, a surplus Q in the nested run can free only the copy and never reaches the
  // saved chain.
  CPDFGState* copy = CPDFGState::CopyFrom(state, nullptr);
  if (!copy) return false;
  *savedMask = groupSoftMask;
  *saved = state;
  state = copy;
  // Taken before the copy is marked as borrowing, so the group's mask does not pick up that mark.
  // ResetSoftMask in the nested run falls back to this mask.
  groupSoftMask = copy->softMask;
  copy->softMask.borrowed = copy->softMask.bitmap ? 1 : 0;
  return true;
}

void CPDFGRender::DeleteChain(CPDFGState* head) {
  while (head) {
    // Read before Delete, which ends the life of head.
    CPDFGState* parent = head->parent;
    CPDFGState::Delete(head);
    head = parent;
  }
}

// Saves left open by the nested run are freed too. The nested chain ends at the parentless copy,
// so saved is not touched; if the run popped everything, there is nothing to free.
void CPDFGRender::RestoreStates(CPDFGState* saved, const CPDFGMask& savedMask) {
  DeleteChain(state);
  state = saved;
  groupSoftMask = savedMask;
}

void CPDFGRender::AddToTextClip(const CKLPath* add) {
  if (add->count > 0 && add->elements) {
    // Summed in 64 bits so that two large counts cannot overflow. Storage grows to the exact need:
    // 10 elements plus 5 with room for 12 reallocates to 15.
    const int64_t needed = static_cast<int64_t>(textClip.count) + add->count;
    if (needed > textClip.capacity) {
      void* block = needed <= INT32_MAX ? KLRealloc(textClip.elements, sizeof(CKLPathElement) * static_cast<size_t>(needed))
                                        : nullptr;
      if (!block) {
        textClip.Reset();
        textClip.box.SetEmpty();
      } else {
        textClip.elements = static_cast<CKLPathElement*>(block);
        textClip.capacity = static_cast<int32_t>(needed);
      }
    }
    if (needed <= textClip.capacity) {
      std::copy(add->elements, add->elements + add->count, textClip.elements + textClip.count);
      textClip.count = static_cast<int32_t>(needed);
      textClip.GrowBBox2(add->box.x0, add->box.y0, add->box.x1, add->box.y1);
    }
  }
  // Set even when the added path is empty or could not be stored.
  if (state) state->flags |= CPDFGState::kClipNarrowed;
}

void CPDFGRender::BasePushState(CPDFGRender* target) {
  if (!target->state) return;
  CPDFGState* copy = CPDFGState::CopyFrom(target->state, target->state);
  if (!copy) {
    // No memory: the state stays current and the matching Q consumes this level.
    ++target->state->unpushed;
    return;
  }
  target->state = copy;
}

int32_t CPDFGRender::PopOne(CPDFGRender* target, bool* popped) {
  *popped = false;
  CPDFGState* top = target->state;
  if (!top) return 0;
  if (top->unpushed > 0) {
    --top->unpushed;
    return 1;
  }
  // The root state can be popped as well: state becomes null, popped is true and the result is 0.
  // An unpushed level gives 1 with popped false, so callers can tell the two apart.
  CPDFGState* parent = top->parent;
  if (parent) {
    parent->lineStartX = top->lineStartX;
    parent->lineStartY = top->lineStartY;
    parent->curX = top->curX;
    parent->curY = top->curY;
  }
  CPDFGState::Delete(top);
  target->state = parent;
  *popped = true;
  return parent ? 1 : 0;
}

int32_t CPDFGRender::BasePopState(CPDFGRender* target) {
  bool popped;
  return PopOne(target, &popped);
}

void CPDFGRender::BaseResetStates(CPDFGRender* target) {
  DeleteChain(target->state);
  target->state = CPDFGState::New();
  if (target->state) target->state->ctm = target->baseMatrix;
  EmptyPath(&target->textClip);
  EmptyPath(&target->path);
}

void CPDFGRender::BaseSetFillColor(CPDFGRender* target, const CPDFColor* color) {
  if (!target->state) return;
  target->state->fillColor = *color;
  // A plain colour replaces any pattern set earlier; the pattern is only let go of here, not
  // freed.
  target->state->fillPattern = nullptr;
}

void CPDFGRender::BaseSetStrokeColor(CPDFGRender* target, const CPDFColor* color) {
  if (target->state) target->state->strokeColor = *color;
}

// These values remain the recorded results if EndPage finds no state, because it then returns
// before recording.
void CPDFGRenderEmpty::ResetPage() {
  CPDFGRender::ResetPage();
  fillAlpha = 255;
  strokeAlpha = 255;
  unbalancedSaves = 0;
  if (state) finalCTM = state->ctm;
}

void CPDFGRenderEmpty::EndPage() {
  // Each pass removes one unpushed level or one state. Two pushed saves with one failed save on
  // top take three passes, leaving unbalancedSaves at 3 and the root current.
  while (state && (state->parent || state->unpushed > 0)) {
    PopState(this);
    ++unbalancedSaves;
  }
  if (!state) return;
  clipFlag = (state->flags & CPDFGState::kClipNarrowed) ? 1 : 0;
  finalCTM = state->ctm;
  fillAlpha = static_cast<uint8_t>(state->fillAlpha);
  strokeAlpha = static_cast<uint8_t>(state->strokeAlpha);
}
