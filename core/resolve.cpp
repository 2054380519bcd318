// Reading values "through" references: each accessor looks at the value itself first and
// resolves it only when it is not of a wanted kind.
#include <cstring>

#include "core/bytes.h"
#include "core/pdf_parser.h"

// Reads values that may be direct objects or references as integers, booleans, numbers, bytes,
// arrays, rectangles or matrices. The scalar accessors test the value in place first and, on a
// mismatch, let CopyResolved fetch the referenced object or copy the value into a local one, then
// test that. Resolve skips the copy and hands back a pointer to the caller's value or to its
// holder. Rectangles and matrices read their elements through GetNumber, so an element may itself
// be a reference.
void CPDFParser::CopyResolved(CPDFParser* store, CPDFObj& out, const CPDFObj* value) {
  out.Clear();
  if (!value) return;
  if (store && value->tag == PDFOBJ_REF) {
    store->FetchObject(out, value->ref);
    return;
  }
  out.Assign(value);
}

// The result points at value or at holder, so both must stay alive while it is used. With a null
// store a reference comes back as it is, so callers still have to check the tag.
const CPDFObj* CPDFParser::Resolve(CPDFParser* store, const CPDFObj* value, CPDFObj& holder) {
  if (!value || !store || value->tag != PDFOBJ_REF) return value;
  store->FetchObject(holder, value->ref);
  return &holder;
}

namespace {

bool IntOf(const CPDFObj& v, int32_t& result) {
  int64_t value = 0;
  if (!KLIntOrRounded(&v, &value)) return false;
  result = static_cast<int32_t>(value);
  return true;
}

bool NumberOf(const CPDFObj& v, CKLFixed& out) {
  if (v.tag == PDFOBJ_INT) {
    // An integer is scaled by 2^26 to fixed point: 3 becomes 201326592. A real is taken over
    // without scaling.
    out = KLWrapShl(v.w[0], 26);
    return true;
  }
  if (v.tag == PDFOBJ_REAL) {
    out = v.real;
    return true;
  }
  return false;
}

}  // namespace

int32_t CPDFParser::GetInt(CPDFParser* store, const CPDFObj* value, int32_t def) {
  if (!value) return def;
  int32_t result = def;
  if (IntOf(*value, result)) return result;
  CPDFObj resolved;
  CopyResolved(store, resolved, value);
  return IntOf(resolved, result) ? result : def;
}

int32_t CPDFParser::GetBool(CPDFParser* store, const CPDFObj* value, int32_t def) {
  if (!value) return def;
  if (value->tag == PDFOBJ_BOOL) return static_cast<int32_t>(value->w[0]);
  CPDFObj resolved;
  CopyResolved(store, resolved, value);
  return resolved.tag == PDFOBJ_BOOL ? static_cast<int32_t>(resolved.w[0]) : def;
}

bool CPDFParser::IsNumber(CPDFParser* store, const CPDFObj* value) {
  if (!value) return false;
  if (value->tag == PDFOBJ_INT || value->tag == PDFOBJ_REAL) return true;
  CPDFObj holder;
  const CPDFObj* resolved = Resolve(store, value, holder);
  // resolved cannot be null here, since value was checked above and Resolve returns either it or
  // the holder.
  return resolved->tag == PDFOBJ_INT || resolved->tag == PDFOBJ_REAL;
}

CKLFixed& CPDFParser::GetNumber(CPDFParser* store, CKLFixed& out, const CPDFObj* value) {
  out = 0;
  if (!value || NumberOf(*value, out)) return out;
  CPDFObj resolved;
  CopyResolved(store, resolved, value);
  if (!NumberOf(resolved, out)) out = 0;
  return out;
}

namespace {

void RectOfArray(CPDFParser* store, CKLRect& out, const CPDFArray& a) {
  // Items past the fourth are ignored, and the corners keep their array order: [10 20 5 8] gives
  // x0 = 10 and x1 = 5.
  if (a.count < 4) {
    out = CKLRect{0, 0, 0, 0};
    return;
  }
  CPDFParser::GetNumber(store, out.x0, &a.items[0]);
  CPDFParser::GetNumber(store, out.y0, &a.items[1]);
  CPDFParser::GetNumber(store, out.x1, &a.items[2]);
  CPDFParser::GetNumber(store, out.y1, &a.items[3]);
}

}  // namespace

void CPDFParser::GetRect(CPDFParser* store, CKLRect& out, const CPDFObj* value) {
  // A null value leaves out as the caller set it, unlike a value of the wrong kind, which empties
  // it.
  if (!value) return;
  if (value->tag == PDFOBJ_ARRAY) {
    RectOfArray(store, out, *value->array);
    return;
  }
  CPDFObj resolved;
  CopyResolved(store, resolved, value);
  if (resolved.tag == PDFOBJ_ARRAY) {
    RectOfArray(store, out, *resolved.array);
  } else {
    out.SetEmpty();
  }
}

namespace {

bool BytesOf(const CPDFObj& v, CKLBytes& out) {
  if (v.tag == PDFOBJ_STRING) {
    out.Copy(&v.str);
    return true;
  }
  if (v.tag == PDFOBJ_NAME) {
    out.Set(v.name, static_cast<int32_t>(std::strlen(v.name)));
    return true;
  }
  return false;
}

}  // namespace

void CPDFParser::GetBytes(CPDFParser* store, CKLBytes& out, const CPDFObj* value) {
  out.Clear();
  if (!value || BytesOf(*value, out)) return;
  CPDFObj resolved;
  CopyResolved(store, resolved, value);
  BytesOf(resolved, out);
}

const CPDFArray* CPDFParser::GetArray(CPDFParser* store, const CPDFObj* value, CPDFObj& held) {
  const CPDFObj* resolved = Resolve(store, value, held);
  return resolved && resolved->tag == PDFOBJ_ARRAY ? resolved->array : nullptr;
}

void CPDFParser::GetMatrix(CPDFParser* store, CKLMatrix& out, const CPDFObj* value) {
  // The identity stands when value is null, is no array or has fewer than six items.
  out = CKLMatrix{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  if (!value) return;
  CPDFObj resolved;
  const CPDFObj* v = value;
  if (v->tag != PDFOBJ_ARRAY) {
    CopyResolved(store, resolved, value);
    v = &resolved;
  }
  if (v->tag != PDFOBJ_ARRAY || v->array->count < 6) return;
  const CPDFArray& a = *v->array;
  // An item that is not a number reads as 0, not as its identity value.
  GetNumber(store, out.a, a.At(0));
  GetNumber(store, out.b, a.At(1));
  GetNumber(store, out.c, a.At(2));
  GetNumber(store, out.d, a.At(3));
  GetNumber(store, out.e, a.At(4));
  GetNumber(store, out.f, a.At(5));
  // A matrix that would flatten everything becomes a translation.
  if (out.a == 0 && out.b == 0 && out.c == 0 && out.d == 0) out.a = out.d = CKLFixed::kOne;
}
