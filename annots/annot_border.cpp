/*
 * Turns a PDF border description into a width, a style index and an owned dash array, and writes
 * back only what differs. ReadOfAnnot picks the source and hands a BS dictionary to Read, which
 * starts from the defaults of Reset; WriteChanges runs Read on the target dictionary to learn what
 * it already says. The dash pointer and its count change together, with null going with 0.
 * CopyFrom, SetDash and Swap let a caller prepare a change on a second object and take it over
 * once nothing can fail.
 */
#include "annots/annot_border.h"

#include <cmath>
#include <new>
#include <utility>

#include "core/limits.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

// Reset frees the old dash, so this relies on the member initializer having set the pointer to
// null.
CPDFAnnotBorder::CPDFAnnotBorder() { Reset(); }

CPDFAnnotBorder::~CPDFAnnotBorder() { delete[] dash; }

void CPDFAnnotBorder::Reset() {
  width = CKLFixed::kOne;
  style = kSolid;
  delete[] dash;
  dash = new (std::nothrow) CKLFixed[1];
  dashCount = dash ? 1 : 0;
  if (dash) dash[0] = 3 * CKLFixed::kOne;
}

namespace {

// The position of a letter is its style value, so the order must match the enum: 'D' at index 1 is
// kDashed.
constexpr char kStyleNames[] = "SDBIU";

}  // namespace

void CPDFAnnotBorder::Read(CPDFParser* store, const CPDFDict* bs) {
  Reset();
  if (!bs) return;
  if (const CPDFObj* w = bs->Find("W")) CPDFParser::GetNumber(store, width, w);
  CPDFObj held;
  const CPDFObj* s = CPDFParser::Resolve(store, bs->Find("S"), held);
  // Only a one-letter name counts; a longer or unknown one leaves the style solid.
  if (s && s->tag == PDFOBJ_NAME && s->name[0] && !s->name[1]) {
    for (int32_t i = 0; kStyleNames[i]; ++i) {
      if (s->name[0] == kStyleNames[i]) style = i;
    }
  }
  CPDFObj heldDash;
  const CPDFArray* d = CPDFParser::GetArray(store, bs->Find("D"), heldDash);
  if (!d) return;
  // A D array replaces the default dash even when empty, which leaves no dash at all.
  delete[] dash;
  dash = nullptr;
  dashCount = 0;
  if (d->count == 0) return;
  // The count is what the file holds, so the allocation is bounded by the file.
  dash = new (std::nothrow) CKLFixed[d->count];
  if (!dash) return;
  dashCount = d->count;
  for (int32_t i = 0; i < d->count; ++i) CPDFParser::GetNumber(store, dash[i], d->At(i));
}

void CPDFAnnotBorder::ReadOfAnnot(CPDFParser* store, const CPDFDict* annot) {
  CPDFObj bs;
  CPDFParser::CopyResolved(store, bs, annot->Find("BS"));
  if (bs.tag == PDFOBJ_DICT) return Read(store, bs.dict);
  Reset();
  CPDFObj held;
  const CPDFArray* old = CPDFParser::GetArray(store, annot->Find("Border"), held);
  if (!old || old->count < 3) return;
  CPDFParser::GetNumber(store, width, old->At(2));
  CPDFObj heldDash;
  const CPDFArray* d = old->count > 3 ? CPDFParser::GetArray(store, old->At(3), heldDash) : nullptr;
  // Unlike an empty D in Read, an empty array here keeps the default dash of 3 and the solid
  // style.
  if (!d || d->count == 0) return;
  CKLFixed* values = new (std::nothrow) CKLFixed[d->count];
  if (!values) return;
  for (int32_t i = 0; i < d->count; ++i) CPDFParser::GetNumber(store, values[i], d->At(i));
  delete[] dash;
  dash = values;
  dashCount = d->count;
  // Border names no style, so a dash array implies it: [0 0 2 [4 2]] gives width 2, dashed, with
  // dash 4 and 2.
  style = kDashed;
}

bool CPDFAnnotBorder::WriteChanges(CPDFParser* store, CPDFDict* bs) const {
  CPDFAnnotBorder held;
  held.Read(store, bs);
  // Compares effective values: a dictionary without W reads as width 1, so a width of 1 adds no
  // entry.
  if (held.width != width) {
    bs->SetReal("W", width);
    const CPDFObj* w = bs->Find("W");
    if (!w || w->tag != PDFOBJ_REAL) return false;
  }
  if (held.style != style && style >= kSolid && style <= kUnderline) {
    const char name[2] = {kStyleNames[style], 0};
    bs->SetName("S", name);
    const CPDFObj* s = bs->Find("S");
    if (!s || s->tag != PDFOBJ_NAME) return false;
  }
  if (!dash || dashCount <= 0) {
    bs->SetValue("D", nullptr);
    return true;
  }
  bool same = held.dash && held.dashCount == dashCount;
  for (int32_t i = 0; same && i < dashCount; ++i) same = held.dash[i] == dash[i];
  if (same) return true;
  CPDFArray values;
  for (int32_t i = 0; i < dashCount; ++i) values.AppendReal(dash[i]);
  bs->SetArray("D", &values);
  const CPDFObj* d = bs->Find("D");
  return d && d->tag == PDFOBJ_ARRAY && d->array->count == dashCount;
}

// Scales by 2^26 and drops any remaining fraction: 1.5 becomes 100663296. The output is written
// only on success.
bool CPDFAnnotBorder::FixedFromHost(float value, CKLFixed* out) {
  // Host values outside what a fixed-point number holds would wrap into nonsense.
  constexpr float kLimit = 137438953472.0f;  // 2^37 = 2^63 / 2^26
  if (!std::isfinite(value) || value >= kLimit || value <= -kLimit) return false;
  *out = static_cast<int64_t>(value * 67108864.0f);
  return true;
}

bool CPDFAnnotBorder::SetDash(const float* values, int32_t count) {
  // A longer array would be given up when the file is read again.
  if (count < 0 || count > kl_limits::kMaxContainerItems || (count > 0 && !values)) return false;
  if (count == 0) {
    delete[] dash;
    dash = nullptr;
    dashCount = 0;
    style = kSolid;
    return true;
  }
  // Converted into a new array first, so a bad value halfway through leaves the current dash and
  // style intact.
  CKLFixed* fresh = new (std::nothrow) CKLFixed[count];
  if (!fresh) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!FixedFromHost(values[i], &fresh[i])) {
      delete[] fresh;
      return false;
    }
  }
  delete[] dash;
  dash = fresh;
  dashCount = count;
  style = kDashed;
  return true;
}

bool CPDFAnnotBorder::CopyFrom(const CPDFAnnotBorder& other) {
  CKLFixed* fresh = nullptr;
  if (other.dash && other.dashCount > 0) {
    fresh = new (std::nothrow) CKLFixed[other.dashCount];
    if (!fresh) return false;
    for (int32_t i = 0; i < other.dashCount; ++i) fresh[i] = other.dash[i];
  }
  // The old array is freed after the copy is complete, so copying an object onto itself also
  // works.
  delete[] dash;
  dash = fresh;
  dashCount = fresh ? other.dashCount : 0;
  width = other.width;
  style = other.style;
  return true;
}

// Exchanges the pointers without allocating, so it cannot fail; each object then owns the other's
// former array.
void CPDFAnnotBorder::Swap(CPDFAnnotBorder& other) {
  std::swap(width, other.width);
  std::swap(style, other.style);
  std::swap(dash, other.dash);
  std::swap(dashCount, other.dashCount);
}
