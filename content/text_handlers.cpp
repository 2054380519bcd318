// Handlers of the text-object, text-state, text-positioning and text-showing operators. They keep
// the text state of the current graphics state; glyphs are drawn by the target.
#include "content/op_handlers.h"
#include "content/resources.h"
#include "core/path.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace {

using kl_ops::IntOperand;
using kl_ops::StateOf;

inline CKLFixed Num(const CPDFContentOp* op, int32_t i) { return PDFOperandNumber(op->Operand(i)); }

constexpr CKLMatrix kIdentity{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};

// One text-state field from the first operand.
int32_t SetNumber(const CPDFContentOp* op, CPDFGRender* target, CKLFixed CPDFGState::*field) {
  // The member pointer picks the field to set. Without an operand or a state the field keeps its
  // value, and the operator still returns 0.
  CPDFGState* state = StateOf(target);
  if (op->operandCount >= 1 && state) state->*field = Num(op, 0);
  return 0;
}

// Counts from the start of the line, not from where the last text ended: with a leading of 12, a
// line started at 700 is followed by one at 688, and curX returns to the line's start.
void ToNextLine(CPDFGState* state) {
  state->lineStartY = KLWrapSub(state->lineStartY, state->leading);
  state->curX = state->lineStartX;
  state->curY = state->lineStartY;
}

// An operand that is not a string still reaches ShowText, as null.
void ShowOperand(const CPDFObj* v, CPDFGRender* target) {
  target->ShowText(v->tag == PDFOBJ_STRING ? &v->str : nullptr);
}

}  // namespace

namespace kl_ops {

// With an identity text matrix the text-to-device base is the CTM alone. The text clip is emptied
// even when there is no state, so that EndText clips only to what this text object gathered.
int32_t BeginText(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  if (CPDFGState* state = StateOf(target)) {
    state->textMatrix = kIdentity;
    state->textRenderBase = state->ctm;
    state->lineStartX = state->lineStartY = state->curX = state->curY = 0;
  }
  CPDFGRender::EmptyPath(&target->textClip);
  return 0;
}

int32_t EndText(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (!state || target->textClip.count <= 1) return 0;
  // The text clip path is in device space.
  const CKLMatrix ctm = state->ctm;
  // ClipPath works under the current matrix, so the identity keeps a path already in device space
  // from being transformed twice.
  state->ctm = kIdentity;
  target->ClipPath(&target->textClip, 1);
  // The state is looked up again after ClipPath instead of through the earlier pointer, and gets
  // its matrix back. Emptying the path afterwards keeps a later EndText from applying it again.
  if (CPDFGState* after = StateOf(target)) after->ctm = ctm;
  CPDFGRender::EmptyPath(&target->textClip);
  return 0;
}

int32_t CharSpacing(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return SetNumber(op, target, &CPDFGState::charSpacing);
}
int32_t WordSpacing(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return SetNumber(op, target, &CPDFGState::wordSpacing);
}
int32_t Leading(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return SetNumber(op, target, &CPDFGState::leading);
}
int32_t Rise(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return SetNumber(op, target, &CPDFGState::rise);
}

int32_t HorizScale(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  // Tz is a percentage: the fixed-point value divided by 100, truncated toward zero.
  if (op->operandCount >= 1 && state) state->horizScale = static_cast<int64_t>(Num(op, 0)) / 100;
  return 0;
}

int32_t Font(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount < 1 || !state) return 0;
  CPDFFont* font = nullptr;
  const CPDFObj* name = op->Operand(0);
  if (name->tag == PDFOBJ_NAME) {
    if (CPDFResEntry<CPDFFont>* entry = KLFindInScope(res, &CPDFResources::FindFont, name->name)) {
      ++entry->uses;
      font = entry->object;
    }
  }
  // A name that is not found, or an operand that is not a name, sets a null font; the previous
  // font does not stay in force. A missing size becomes 0.
  state->font = font;
  state->fontSize = op->operandCount >= 2 ? Num(op, 1) : CKLFixed(0);
  return 0;
}

int32_t RenderMode(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  int32_t mode = 0;
  if (op->operandCount >= 1 && state && IntOperand(op->Operand(0), &mode)) state->renderMode = mode;
  return 0;
}

// Offsets add to the start of the current line, not to the end of the text shown on it, so "0 -12"
// goes straight below that start. The leading stays as it was.
int32_t MoveText(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount < 2 || !state) return 0;
  state->lineStartX = KLWrapAdd(state->lineStartX, Num(op, 0));
  state->lineStartY = KLWrapAdd(state->lineStartY, Num(op, 1));
  state->curX = state->lineStartX;
  state->curY = state->lineStartY;
  return 0;
}

int32_t MoveTextLeading(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount < 2 || !state) return 0;
  const CKLFixed ty = Num(op, 1);
  state->lineStartX = KLWrapAdd(state->lineStartX, Num(op, 0));
  // The leading is the move with its sign turned: a ty of -14 sets 14, so each NextLine after it
  // goes down by another 14.
  state->leading = KLWrapNeg(ty);
  state->lineStartY = KLWrapAdd(state->lineStartY, ty);
  state->curX = state->lineStartX;
  state->curY = state->lineStartY;
  return 0;
}

int32_t TextMatrix(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount < 6 || !state) return 0;
  // Line positions are measured inside the text matrix, so a new matrix starts them from 0 again.
  state->lineStartX = state->lineStartY = state->curX = state->curY = 0;
  state->textMatrix = op->GetMatrix();
  state->textRenderBase = state->textMatrix;
  // The text matrix applies first and the CTM after it; BeginText sets the same product for an
  // identity text matrix.
  state->textRenderBase.Concat(state->ctm);
  return 0;
}

int32_t NextLine(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  if (CPDFGState* state = StateOf(target)) ToNextLine(state);
  return 0;
}

int32_t ShowString(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  // The last operand is the string, so extra operands before it are ignored.
  if (op->operandCount >= 1) ShowOperand(op->Operand(op->operandCount - 1), target);
  return 0;
}

int32_t NextLineShow(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  // Checked before moving: without a string the line does not advance either.
  if (op->operandCount < 1 || !state) return 0;
  ToNextLine(state);
  ShowOperand(op->Operand(op->operandCount - 1), target);
  return 0;
}

int32_t SpacedNextLineShow(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount < 3 || !state) return 0;
  // Both spacings are set before the string is shown, so they apply to it, and they stay in the
  // state for text shown later.
  state->wordSpacing = Num(op, 0);
  state->charSpacing = Num(op, 1);
  ToNextLine(state);
  ShowOperand(op->Operand(2), target);
  return 0;
}

int32_t ShowArray(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 1) return 0;
  const CPDFObj* array = op->Operand(0);
  // Unlike a wrong operand of ShowString, one that is not an array never reaches the target.
  if (array->tag == PDFOBJ_ARRAY) target->ShowTextArray(array->array);
  return 0;
}

// d1 declares a glyph that is only a shape: it paints in the text's colours, so the colour
// operators of its procedure (forms and glyphs it shows included) are ignored from here on.
// Outside a glyph it does nothing.
int32_t GlyphShape(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (state && target->type3Count > 0) state->flags |= CPDFGState::kTextColorOnly;
  return 0;
}

}  // namespace kl_ops
