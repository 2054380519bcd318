// The operator handlers of the interpreter, shared by the handler table and nothing else. Each
// follows the handler protocol of content_run.h.
#pragma once

#include <cstdint>

#include "content/content_run.h"
#include "core/pdf_obj.h"

class CPDFGState;

namespace kl_ops {

#define KL_OP_HANDLER(name) int32_t name(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target)

// Graphics state, paths, painting, clipping, XObjects and marked content.
KL_OP_HANDLER(Nothing);
KL_OP_HANDLER(Save);
KL_OP_HANDLER(Restore);
KL_OP_HANDLER(Concat);
KL_OP_HANDLER(LineWidth);
KL_OP_HANDLER(LineCap);
KL_OP_HANDLER(LineJoin);
KL_OP_HANDLER(MiterLimit);
KL_OP_HANDLER(Dash);
KL_OP_HANDLER(MoveTo);
KL_OP_HANDLER(LineTo);
KL_OP_HANDLER(CurveTo);
KL_OP_HANDLER(CurveToV);
KL_OP_HANDLER(CurveToY);
KL_OP_HANDLER(ClosePath);
KL_OP_HANDLER(Rect);
KL_OP_HANDLER(Stroke);
KL_OP_HANDLER(CloseStroke);
KL_OP_HANDLER(Fill);
KL_OP_HANDLER(FillEvenOdd);
KL_OP_HANDLER(FillStroke);
KL_OP_HANDLER(FillStrokeEvenOdd);
KL_OP_HANDLER(CloseFillStroke);
KL_OP_HANDLER(CloseFillStrokeEvenOdd);
KL_OP_HANDLER(Clip);
KL_OP_HANDLER(ClipEvenOdd);
KL_OP_HANDLER(EndPath);
KL_OP_HANDLER(DoXObject);
KL_OP_HANDLER(InlineImage);
KL_OP_HANDLER(BeginMarked);
KL_OP_HANDLER(EndMarked);

// Colours, shadings and ExtGState.
KL_OP_HANDLER(StrokeGray);
KL_OP_HANDLER(FillGray);
KL_OP_HANDLER(StrokeRGB);
KL_OP_HANDLER(FillRGB);
KL_OP_HANDLER(StrokeCMYK);
KL_OP_HANDLER(FillCMYK);
KL_OP_HANDLER(StrokeSpace);
KL_OP_HANDLER(FillSpace);
KL_OP_HANDLER(StrokeColor);
KL_OP_HANDLER(FillColor);
KL_OP_HANDLER(StrokeColorN);
KL_OP_HANDLER(FillColorN);
KL_OP_HANDLER(Shade);
KL_OP_HANDLER(ExtGState);

// Text objects, text state, positioning and showing.
KL_OP_HANDLER(BeginText);
KL_OP_HANDLER(EndText);
KL_OP_HANDLER(CharSpacing);
KL_OP_HANDLER(WordSpacing);
KL_OP_HANDLER(HorizScale);
KL_OP_HANDLER(Leading);
KL_OP_HANDLER(Font);
KL_OP_HANDLER(RenderMode);
KL_OP_HANDLER(Rise);
KL_OP_HANDLER(MoveText);
KL_OP_HANDLER(MoveTextLeading);
KL_OP_HANDLER(TextMatrix);
KL_OP_HANDLER(NextLine);
KL_OP_HANDLER(ShowString);
KL_OP_HANDLER(NextLineShow);
KL_OP_HANDLER(SpacedNextLineShow);
KL_OP_HANDLER(ShowArray);
KL_OP_HANDLER(GlyphShape);

#undef KL_OP_HANDLER

// Operand helpers.
// An integer operand: an integer, or a real rounded; false for anything else.
bool IntOperand(const CPDFObj* v, int32_t* out);
// The text of a name operand or the bytes of a string operand; null for anything else.
const char* NameOperand(const CPDFObj* v);
// The target's current state; null when it has none.
CPDFGState* StateOf(CPDFGRender* target);

}  // namespace kl_ops
