// Handlers of the graphics-state, path, painting, clipping, XObject, inline-image and
// marked-content operators.
#include <new>

#include "content/draw_chain.h"
#include "content/image.h"
#include "content/op_handlers.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/path.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace kl_ops {

// An integer passes through as it is and a real is rounded; any other type returns false and
// leaves `out` untouched, so callers keep their state unchanged on a bad operand.
bool IntOperand(const CPDFObj* v, int32_t* out) {
  if (v->tag == PDFOBJ_INT) {
    *out = v->Int32();
    return true;
  }
  // Reals carry 26 fraction bits, so 0x2000000 is one half and the shift floors: 1.5 becomes 2,
  // and -1.5 becomes -1, halves going up. KLWrapAdd lets a huge value wrap where a plain signed
  // addition would be undefined.
  if (v->tag == PDFOBJ_REAL) {
    *out = static_cast<int32_t>(KLWrapAdd(v->real, 0x2000000) >> 26);
    return true;
  }
  return false;
}

// A string operand serves as a name too, with "" for one without data; other types give null. The
// pointer goes into the operand's own storage, so it must not be freed or kept longer than the
// operand.
const char* NameOperand(const CPDFObj* v) {
  if (v->tag == PDFOBJ_NAME) return v->name;
  if (v->tag == PDFOBJ_STRING) return v->str.data ? reinterpret_cast<const char*>(v->str.data) : "";
  return nullptr;
}

// The result can be null; the handlers here test it before touching the state.
CPDFGState* StateOf(CPDFGRender* target) { return target->state; }

}  // namespace kl_ops

namespace {

using kl_ops::StateOf;

// Does no count check of its own: a handler must have compared operandCount with its highest index
// first.
inline CKLFixed Num(const CPDFContentOp* op, int32_t i) { return PDFOperandNumber(op->Operand(i)); }

// A pending W or W* applies to the path being painted, whatever paints it: the clip box test
// decides whether the clip narrowed, then the target clips. The pending bits are cleared.
void ApplyPendingClip(CPDFGRender* target, CPDFGState* state) {
  // Kept in a local because the bits are cleared before ClipPath is called, and the fill rule is
  // still needed there.
  const uint32_t pending = state->flags & (CPDFGState::kEvenOddClipPending | CPDFGState::kNonzeroClipPending);
  if (!pending) return;
  CKLPath& path = target->path;
  // Narrowing is sticky here: once the flag is set, or when the path is no rectangle, the box test
  // is skipped and the flag is set.
  if ((state->flags & CPDFGState::kClipNarrowed) || !path.IsRect()) {
    state->flags |= CPDFGState::kClipNarrowed;
  } else {
    // A copy is transformed, as the path itself still goes to ClipPath untransformed.
    CKLRect box = path.box;
    state->ctm.TransformRect(box);
    const CKLRect& c = state->clipBox;
    const int64_t one = CKLFixed::kOne;
    // The box may fall short of the clip box by up to one unit a side and still cover it: for a
    // clip from 0 to 600 in x, a box from 1 to 599 passes and one from 2 to 599 does not. Each
    // side is compared with both clip corners, so the test holds whichever corner is the smaller.
    const bool covers = box.x0 <= KLWrapAdd(c.x0, one) && box.x0 <= KLWrapAdd(c.x1, one) &&
                        box.x1 >= KLWrapSub(c.x0, one) && box.x1 >= KLWrapSub(c.x1, one) &&
                        box.y0 <= KLWrapAdd(c.y0, one) && box.y0 <= KLWrapAdd(c.y1, one) &&
                        box.y1 >= KLWrapSub(c.y0, one) && box.y1 >= KLWrapSub(c.y1, one);
    if (covers) {
      state->flags &= ~CPDFGState::kClipNarrowed;
    } else {
      state->flags |= CPDFGState::kClipNarrowed;
    }
  }
  state->flags &= ~(CPDFGState::kEvenOddClipPending | CPDFGState::kNonzeroClipPending);
  // The second argument is 1 for the nonzero rule and 0 for even-odd. The equality works because
  // Clip and ClipEvenOdd each clear the other's bit.
  target->ClipPath(&path, pending == CPDFGState::kNonzeroClipPending ? 1 : 0);
}

// What every painting operator ends with: the pending clip, then an empty path.
int32_t FinishPath(CPDFGRender* target) {
  // Painting handlers call this after they paint, so a path is not clipped by itself, and the clip
  // is taken before the path is emptied, as it needs the points. Without a state the path is still
  // emptied.
  if (CPDFGState* state = StateOf(target)) ApplyPendingClip(target, state);
  CPDFGRender::EmptyPath(&target->path);
  return 0;
}

// Hidden content skips just the fill. Callers still go on to FinishPath, so a pending clip takes
// effect and the path does not leak into the next one.
void FillUnlessHidden(CPDFGRender* target, int32_t nonzero) {
  if (!target->IsContentHidden()) target->FillPathOp(target, &target->path, nonzero, 0);
}

// Forms being drawn on this thread.
thread_local CKLDrawChain t_formChain;

// Keeps a form that invokes itself, directly or through others, from recursing without end: its
// object number stays on the chain while it is drawn, and a number the chain refuses is skipped
// silently. Push and Pop must stay paired, so an early return between them would leave the number
// behind.
void DrawForm(CPDFForm* form, CPDFResources* res, CPDFGRender* target) {
  const int32_t number = form->value.tag == PDFOBJ_STREAM ? form->value.stream->objNum : 0;
  if (!t_formChain.CanEnter(number)) return;
  t_formChain.Push(number);
  target->DrawForm(form, res);
  t_formChain.Pop();
}

// Images drawn from resources with this many XObjects count toward the decoded-image total.
constexpr int64_t kManyXObjects = 3;
constexpr int64_t kDecodedImageLimit = 0xC800000;  // 200 MiB

// The flag is set before DrawImage so that it is up to date during the draw.
void DrawImageXObject(CPDFImage* image, CPDFResEntry<CPDFXObject>* entry, CPDFResources* res, CPDFGRender* target) {
  const bool many = res->xobjects.Count() >= kManyXObjects;
  if (many) {
    image->flags &= static_cast<uint16_t>(~CPDFImage::kFewXObjects);
  } else {
    image->flags |= CPDFImage::kFewXObjects;
  }
  // DoXObject has already raised `uses`, so 1 means the first use; later uses of the same entry do
  // not add its size again.
  if (!target->DrawImage(image) || !many || entry->uses != 1) return;
  const int64_t size = image->DecodedSize();
  // An image that would pass the limit is freed after its draw and not counted. With 190 MiB
  // counted, one of 15 MiB is freed, while a later one of 5 MiB is still kept and brings the total
  // to 195.
  if (res->decodedBytes + size > kDecodedImageLimit) {
    image->FreeDecoded();
  } else {
    res->decodedBytes += size;
  }
}

}  // namespace

namespace kl_ops {

int32_t Nothing(const CPDFContentOp*, CPDFResources*, CPDFGRender*) { return 0; }

int32_t Save(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  target->PushState(target);
  return 0;
}

// When there is no saved state to pop, the states are reset instead, so a surplus restore is not
// an error.
int32_t Restore(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  if (!target->PopState(target)) target->ResetStates(target);
  return 0;
}

// Missing operands return kContentHandlerStop here, whereas handlers such as LineWidth, MoveTo and
// Rect ignore the operator and return 0.
int32_t Concat(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 6) return kContentHandlerStop;
  target->ConcatCTM(op->GetMatrix());
  return 0;
}

int32_t LineWidth(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount >= 1 && state) state->lineWidth = Num(op, 0);
  return 0;
}

int32_t LineCap(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  int32_t cap = 0;
  if (op->operandCount >= 1 && state && IntOperand(op->Operand(0), &cap)) state->lineCap = cap;
  return 0;
}

int32_t LineJoin(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 1) return kContentHandlerStop;
  CPDFGState* state = StateOf(target);
  int32_t join = 0;
  if (state && IntOperand(op->Operand(0), &join)) state->lineJoin = join;
  return 0;
}

int32_t MiterLimit(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  if (op->operandCount >= 1 && state) state->miterLimit = Num(op, 0);
  return 0;
}

int32_t Dash(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 2) return kContentHandlerStop;
  const CPDFObj* array = op->Operand(0);
  if (array->tag != PDFOBJ_ARRAY || !StateOf(target)) return 0;
  const int32_t n = array->array->count;
  // An empty array means a solid line, so the phase operand is not read and 0 is passed.
  if (n == 0) {
    const CKLFixed noPhase = 0;
    target->SetDash(nullptr, 0, &noPhase);
    return 0;
  }
  // A temporary buffer owned by this function and freed after SetDash. If it cannot be allocated,
  // the previous dash stays in force.
  CKLFixed* entries = static_cast<CKLFixed*>(KLAlloc(sizeof(CKLFixed) * static_cast<size_t>(n)));
  if (!entries) return 0;
  for (int32_t i = 0; i < n; ++i) entries[i] = PDFOperandNumber(array->array->At(i));
  const CKLFixed phase = Num(op, 1);
  target->SetDash(entries, n, &phase);
  KLFree(entries);
  return 0;
}

int32_t MoveTo(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount >= 2) target->path.MoveTo(Num(op, 0), Num(op, 1));
  return 0;
}

int32_t LineTo(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount >= 2) target->path.LineToKeepingZeroLength(Num(op, 0), Num(op, 1));
  return 0;
}

int32_t CurveTo(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 6) return kContentHandlerStop;
  target->path.CurveTo(Num(op, 0), Num(op, 1), Num(op, 2), Num(op, 3), Num(op, 4), Num(op, 5));
  return 0;
}

// Four operands suffice because the first control point is the current point, which the path
// knows.
int32_t CurveToV(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 4) return kContentHandlerStop;
  target->path.CurveToV(Num(op, 0), Num(op, 1), Num(op, 2), Num(op, 3));
  return 0;
}

int32_t CurveToY(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 4) return kContentHandlerStop;
  // The second control point is the end point.
  const CKLFixed x3 = Num(op, 2), y3 = Num(op, 3);
  target->path.CurveTo(Num(op, 0), Num(op, 1), x3, y3, x3, y3);
  return 0;
}

int32_t ClosePath(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  target->path.ClosePath();
  return 0;
}

int32_t Rect(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  if (op->operandCount < 4) return 0;
  const CKLFixed x = Num(op, 0), y = Num(op, 1);
  // Width and height may be negative: 100 50 -20 10 gives right = 80 and top = 60, so `right` can
  // lie left of x.
  const CKLFixed right = KLWrapAdd(x, Num(op, 2)), top = KLWrapAdd(y, Num(op, 3));
  // From (x, y) along the bottom first, as ISO 32000 defines re: a dash starts where peers start it.
  CKLPath& path = target->path;
  path.MoveTo(x, y);
  path.LineTo(right, y);
  path.LineTo(right, top);
  path.LineTo(x, top);
  path.ClosePath();
  return 0;
}

int32_t Stroke(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  target->StrokePath();
  return FinishPath(target);
}

int32_t CloseStroke(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  // Closed before stroking, so that the closing edge is stroked as well.
  target->path.ClosePath();
  target->StrokePath();
  return FinishPath(target);
}

int32_t Fill(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  FillUnlessHidden(target, 1);
  return FinishPath(target);
}

int32_t FillEvenOdd(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  FillUnlessHidden(target, 0);
  return FinishPath(target);
}

int32_t FillStroke(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  FillUnlessHidden(target, 1);
  // The stroke comes after the fill and so lies over its edge.
  target->StrokePath();
  return FinishPath(target);
}

int32_t FillStrokeEvenOdd(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  FillUnlessHidden(target, 0);
  target->StrokePath();
  return FinishPath(target);
}

int32_t CloseFillStroke(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  target->path.ClosePath();
  return FillStroke(op, res, target);
}

int32_t CloseFillStrokeEvenOdd(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  target->path.ClosePath();
  return FillStrokeEvenOdd(op, res, target);
}

// Nothing is clipped yet: the bit waits for the next operator that ends in FinishPath. Of several
// clip operators before it, the last one decides the rule.
int32_t Clip(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  if (CPDFGState* state = StateOf(target)) {
    state->flags &= ~CPDFGState::kEvenOddClipPending;
    state->flags |= CPDFGState::kNonzeroClipPending;
  }
  return 0;
}

int32_t ClipEvenOdd(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  if (CPDFGState* state = StateOf(target)) {
    state->flags &= ~CPDFGState::kNonzeroClipPending;
    state->flags |= CPDFGState::kEvenOddClipPending;
  }
  return 0;
}

// Paints nothing, but still applies a pending clip, which is how a path is used for clipping
// alone.
int32_t EndPath(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) { return FinishPath(target); }

int32_t DoXObject(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  if (op->operandCount < 1 || !res) return 0;
  CPDFResEntry<CPDFXObject>* entry = KLFindInScope(res, &CPDFResources::FindXObject, NameOperand(op->Operand(0)));
  if (!entry || !entry->object) return 0;
  // Raised before drawing because DrawImageXObject recognises the first use by a count of 1.
  ++entry->uses;
  if (entry->object->kind == CPDFXObject::kKindImage) {
    DrawImageXObject(static_cast<CPDFImage*>(entry->object), entry, res, target);
  } else {
    DrawForm(static_cast<CPDFForm*>(entry->object), res, target);
  }
  return 0;
}

int32_t InlineImage(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  // For this operator firstOperand is an index into the list's inlineImages, not the position of
  // an operand.
  CPDFInlineImage* record = op->list->inlineImages.At(op->firstOperand);
  if (!record) return 0;
  // A form's content is shared by every use of the form: drawn from other resources, the image
  // is made again, as its colour space may be theirs.
  if (record->image && record->image->InlineResources() != res) {
    // Reloading the old image would not do: LoadInline returns early once the size is set, and its
    // colour space may be borrowed from the former resources. The pointer is nulled so that a
    // failed allocation below leaves nothing dangling.
    delete record->image;
    record->image = nullptr;
  }
  if (!record->image) {
    // The image stays with the record for later runs. After a failed allocation nothing is drawn,
    // and the next run tries again.
    record->image = new (std::nothrow) CPDFImage;
    if (!record->image) return 0;
  }
  // Loads once; later runs only refresh the kept source, which a draw at another size reads again.
  record->image->LoadInline(record->dict, record->data, record->length, res);
  target->DrawImage(record->image);
  return 0;
}

// EndMarked closes a level without checking what opened it, so every path past the name check must
// open exactly one, even when the property list is unusable.
int32_t BeginMarked(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  if (op->operandCount < 1) return 0;
  const CPDFObj* tag = op->Operand(0);
  if (tag->tag != PDFOBJ_NAME) return 0;
  if (op->operandCount < 2) {
    target->BeginMarkedContent(tag->name, nullptr);
    return 0;
  }
  const CPDFObj* second = op->Operand(1);
  if (second->tag == PDFOBJ_DICT) {
    target->BeginMarkedContent(tag->name, second->dict);
    return 0;
  }
  // A named property list is looked up just for the OC tag; for other tags, or when the lookup
  // finds no object, the name is dropped and the content opens with a null dictionary.
  if (res && tag->IsName("OC")) {
    if (CPDFResEntry<CPDFProperty>* entry = KLFindInScope(res, &CPDFResources::FindProperty, NameOperand(second))) {
      if (entry->object) {
        ++entry->uses;
        target->BeginOptionalContent(entry->object);
        return 0;
      }
    }
  }
  target->BeginMarkedContent(tag->name, nullptr);
  return 0;
}

int32_t EndMarked(const CPDFContentOp*, CPDFResources*, CPDFGRender* target) {
  target->EndMarkedContent();
  return 0;
}

}  // namespace kl_ops
