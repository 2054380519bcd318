#include "render/text_target_rewrite.h"

#include <cstring>
#include <new>

#include "content/op_list.h"
#include "core/stream.h"

namespace {

bool IsShowOperation(uint8_t opcode) {
  return opcode == PDFOP_Tj || opcode == PDFOP_TJ || opcode == PDFOP_Quote || opcode == PDFOP_DoubleQuote;
}

bool Put(CKLStream* out, const char* text) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  return out->Write(out, text, n) == n;
}

}  // namespace

CKLStreamMem* CPDFGRenderText::BeginRewrite(const CPDFContentOp* op) {
  if (!op || !IsShowOperation(op->opcode)) return nullptr;
  CKLStreamMem* out = new (std::nothrow) CKLStreamMem;
  if (!out) return nullptr;
  bool ok = true;
  for (int32_t i = 0; ok && i + 1 < op->operandCount; ++i) {
    CPDFObj operand;
    operand.Assign(op->Operand(i));
    ok = operand.Write(out, nullptr) && Put(out, " ");
  }
  ok = ok && Put(out, op->opcode == PDFOP_TJ ? "[] " : "() ") && Put(out, PDFOpNameStrings[op->opcode]) && Put(out, " ");
  if (ok) return out;
  delete out;
  return nullptr;
}

bool CPDFGRenderText::IsExcluded(int32_t index) const {
  for (const CPDFTextRange& r : exclusions)
    if (r.first <= index && index <= r.last) return true;
  return false;
}

CPDFGRenderText::Rewriter::Rewriter(CPDFGRenderText* target, bool vertical)
    : t_(target),
      active_(!target->exclusions.Empty() && target->currentOps && target->currentOp &&
              IsShowOperation(target->currentOp->opcode)),
      vertical_(vertical) {}

CPDFGRenderText::Rewriter::~Rewriter() {
  values_.Clear();
  delete stream_;
}

// The last record stored decides, so a glyph that stored nothing follows the one before it.
void CPDFGRenderText::Rewriter::Step(int64_t offset) {
  const bool excluded = t_->IsExcluded(t_->Count() - 1);
  if (excluding_ < 0) {
    if (!excluded) return;
    saved_ = Position();
    excluding_ = offset;
    if (keptFrom_ < offset) AppendKept(keptFrom_, offset);
  } else if (!excluded) {
    EnsureStream();
    keptFrom_ = offset;
    AppendMove();
    excluding_ = -1;
  }
}

void CPDFGRenderText::Rewriter::CollectString() {
  if (!string_) return;
  const int64_t length = string_->data ? string_->length : 0;
  if (excluding_ < 0 && keptFrom_ == 0) {
    // Nothing of this string was excluded: it goes over whole (an empty one too).
    AppendKept(0, length);
    return;
  }
  EnsureStream();
  if (excluding_ < 0)
    AppendKept(keptFrom_, length);
  else
    AppendMove();
  excluding_ = -1;
}

// Numbers keep their value, a fraction included, so the kept text does not shift.
void CPDFGRenderText::Rewriter::CollectNumber(const CPDFObj* item) {
  const int32_t before = values_.count;
  if (item->tag == PDFOBJ_INT || item->tag == PDFOBJ_REAL)
    values_.Append(item);
  else
    values_.AppendInt(0);
  Appended(before);
}

void CPDFGRenderText::Rewriter::Store() {
  CKLStreamMem* out = stream_;
  stream_ = nullptr;
  const bool ok = out && !failed_ && values_.Write(out, nullptr) && Put(out, " TJ");
  values_.Clear();
  if (!ok) {
    delete out;
    return;
  }
  t_->currentOps->SetRewrittenContent(t_->currentOp, out);
}

CKLFixed CPDFGRenderText::Rewriter::Position() const {
  return vertical_ ? t_->state->curY : t_->state->curX;
}

void CPDFGRenderText::Rewriter::EnsureStream() {
  if (stream_ || failed_) return;
  stream_ = BeginRewrite(t_->currentOp);
  if (!stream_) failed_ = true;
}

void CPDFGRenderText::Rewriter::AppendKept(int64_t from, int64_t to) {
  const int32_t before = values_.count;
  values_.AppendString(string_->data + from, static_cast<int32_t>(to - from));
  Appended(before);
  if (!failed_ && values_.items[before].str.length != to - from) failed_ = true;
}

// The TJ number that moves from where the exclusion began to the current position. It keeps its
// fraction to the hundredth of a unit (what the writer shows), so the kept text does not shift,
// while the last bits of fixed-point widths do not turn whole numbers into reals.
void CPDFGRenderText::Rewriter::AppendMove() {
  const int64_t moved = KLWrapMul(KLWrapSub(saved_, Position()), 1000);
  const int32_t hundredths = ToHundredths(CKLFixed::Div(CKLFixed(moved), scale_));
  const int32_t before = values_.count;
  if (hundredths % 100 == 0)
    values_.AppendInt(hundredths / 100);
  else
    values_.AppendReal(FromHundredths(hundredths));
  Appended(before);
}

// A failed growth empties the array: the rewritten operation would be wrong, so none is stored.
void CPDFGRenderText::Rewriter::Appended(int32_t before) {
  if (values_.count != before + 1) failed_ = true;
}
