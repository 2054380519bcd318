// The function factory, the Domain and Range shared by every kind, and the Identity, Exponential
// and Stitching kinds.
#include "content/function.h"

#include <algorithm>
#include <cmath>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "content/postscript_function.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"

// What one Create shares with the functions it makes on the way: how deep it is, the objects it
// is inside of (a reference back to one of them is a cycle) and how many functions it made.
struct CPDFFuncNesting {
  // The number of chain slots in use.
  int depth = 0;
  // Counts over the whole Create and is never lowered, so it bounds the total work of a wide tree
  // as depth bounds a tall one.
  int made = 0;
  int32_t chain[kl_limits::kMaxFunctionNesting] = {};
};

namespace {

// The dictionary is borrowed from the value and must not outlive it.
const CPDFDict* DictOf(const CPDFObj* value) {
  if (value->tag == PDFOBJ_DICT) return value->dict;
  if (value->tag == PDFOBJ_STREAM) return &value->stream->dict;
  return nullptr;
}

CPDFFunction* NewOfType(int32_t functionType) {
  switch (functionType) {
    case 0: return new (std::nothrow) CPDFFuncSampled;
    case 2: return new (std::nothrow) CPDFFuncExponential;
    case 3: return new (std::nothrow) CPDFFuncStitching;
    case 4: return new (std::nothrow) CPDFFuncPostScript;
    default: return nullptr;
  }
}

}  // namespace

// The nesting record lives on this stack frame, so functions may point to it only while they load.
CPDFFunction* CPDFFunction::Create(const CPDFObj* value, CPDFParser* parser) {
  CPDFFuncNesting nesting;
  return CreateNested(value, parser, &nesting);
}

CPDFFunction* CPDFFunction::CreateNested(const CPDFObj* value, CPDFParser* parser,
                                         CPDFFuncNesting* nesting) {
  // The depth test also keeps the write to chain below within its array.
  if (!value || nesting->depth >= kl_limits::kMaxFunctionNesting ||
      nesting->made >= kl_limits::kMaxFunctionCount) {
    return nullptr;
  }
  CPDFObj resolved;
  int32_t objNum = 0;
  if (value->tag == PDFOBJ_REF) {
    if (!parser) return nullptr;
    // Only enclosing functions are in the chain. If object 7 is a stitching function that lists 7
    // 0 R among its Functions, chain[0] is 7 when the inner reference arrives, and null comes
    // back, which makes the outer Load fail as well.
    for (int i = 0; i < nesting->depth; ++i) {
      if (nesting->chain[i] == value->ref.num) return nullptr;
    }
    objNum = value->ref.num;
    parser->FetchObject(resolved, value->ref);
    // From here on value points to the local copy, which lives until this call returns and so
    // covers the whole Load.
    value = &resolved;
  }
  CPDFFunction* f = nullptr;
  if (value->tag == PDFOBJ_NAME) {
    if (!value->IsName("Identity")) return nullptr;
    f = new (std::nothrow) CPDFFuncIdentity;
  } else if (const CPDFDict* dict = DictOf(value)) {
    f = NewOfType(CPDFParser::GetInt(parser, dict->Find("FunctionType"), -1));
  }
  if (!f) return nullptr;
  ++nesting->made;
  // Pushed before Load and popped after it, so two sub-functions in a row may name the same object
  // without counting as a cycle. A direct value is entered as 0.
  nesting->chain[nesting->depth++] = objNum;
  f->nesting = nesting;
  const bool ok = f->Load(value, parser);
  // Cleared because the record goes away when the outermost Create returns.
  f->nesting = nullptr;
  --nesting->depth;
  if (!ok) {
    delete f;
    return nullptr;
  }
  return f;
}

// The kinds below call this first and rely on the domain, inputs and hasRange it sets.
bool CPDFFunction::Load(const CPDFObj* value, CPDFParser* parser) {
  const CPDFDict* dict = DictOf(value);
  if (!dict) return false;
  CPDFObj domainValue;
  CPDFParser::CopyResolved(parser, domainValue, dict->Find("Domain"));
  if (domainValue.tag != PDFOBJ_ARRAY) return false;
  const CPDFArray* domainArray = domainValue.array;
  // Checked before anything is stored, as domain holds kMaxInputs pairs. An odd last number is
  // dropped: five values make two pairs.
  if (domainArray->count / 2 > kMaxInputs) return false;
  inputs = static_cast<uint16_t>(domainArray->count / 2);
  for (int i = 0; i < inputs; ++i) {
    CPDFParser::GetNumber(parser, domain[i][0], domainArray->At(2 * i));
    CPDFParser::GetNumber(parser, domain[i][1], domainArray->At(2 * i + 1));
  }

  CPDFObj rangeValue;
  CPDFParser::CopyResolved(parser, rangeValue, dict->Find("Range"));
  if (rangeValue.tag == PDFOBJ_ARRAY) {
    const CPDFArray* rangeArray = rangeValue.array;
    if (rangeArray->count / 2 > kMaxOutputs) return false;
    hasRange = 1;
    // outputs is provisional, since the Exponential kind replaces it from C0; rangePairs keeps the
    // number of pairs read here.
    outputs = rangePairs = static_cast<uint16_t>(rangeArray->count / 2);
    for (int j = 0; j < outputs; ++j) {
      CPDFParser::GetNumber(parser, range[j][0], rangeArray->At(2 * j));
      CPDFParser::GetNumber(parser, range[j][1], rangeArray->At(2 * j + 1));
    }
  }
  return true;
}

void CPDFFunction::ClampToRange(CKLFixed* out, int n) const {
  for (int j = 0; j < n; ++j) out[j] = ClampOutput(j, out[j]);
}

// ClearValues writes eight 16-byte blocks, 128 bytes, which is exactly sixteen 8-byte values. A
// change to either limit or to the size of CKLFixed must change it too.
static_assert(CPDFFunction::kMaxInputs == 16 && CPDFFunction::kMaxOutputs == 16 && sizeof(CKLFixed) == 8);

// The array must have room for all 16 values; the stores are unaligned, so it needs no special
// alignment.
void CPDFFunction::ClearValues(CKLFixed* v) {
#ifdef __SSE2__
  auto* p = reinterpret_cast<__m128i*>(v);
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(p, zero);
  _mm_storeu_si128(p + 1, zero);
  _mm_storeu_si128(p + 2, zero);
  _mm_storeu_si128(p + 3, zero);
  _mm_storeu_si128(p + 4, zero);
  _mm_storeu_si128(p + 5, zero);
  _mm_storeu_si128(p + 6, zero);
  _mm_storeu_si128(p + 7, zero);
#else
  std::fill(v, v + 16, CKLFixed(0));
#endif
}

// Each stride is also the number of values per point: with inStride 1 and outStride 3, point 2
// reads in[2] and writes out[6] to out[8].
void CPDFFunction::EvaluateEach(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                                CKLFixed* out, int32_t outStride, int32_t count) {
  const int32_t given = inStride < kMaxInputs ? inStride : kMaxInputs;
  const int32_t taken = outStride < kMaxOutputs ? outStride : kMaxOutputs;
  for (int32_t p = 0; p < count; ++p) {
    CKLFixed point[kMaxInputs];
    CKLFixed values[kMaxOutputs];
    // Evaluate works on full-size local arrays, so callers can pass tightly packed ones. Clearing
    // both for each point gives inputs that were not supplied, and outputs the function does not
    // write, the value 0.
    ClearValues(point);
    ClearValues(values);
    for (int32_t k = 0; k < given; ++k) point[k] = in[int64_t{p} * inStride + k];
    f->Evaluate(point, values);
    // Outputs past the sixteenth are filled with 0, as values has no more to give.
    for (int32_t j = 0; j < outStride; ++j) out[int64_t{p} * outStride + j] = j < taken ? values[j] : CKLFixed(0);
  }
}

// --- Identity ---

void CPDFFuncIdentity::EvaluateIdentity(const CPDFFunction*, const CKLFixed* in, CKLFixed* out) {
  // Copies all 16 values whatever the caller uses, so both arrays must be full size.
  for (int i = 0; i < kMaxInputs; ++i) out[i] = in[i];
}

// --- Exponential ---

bool CPDFFuncExponential::Load(const CPDFObj* value, CPDFParser* parser) {
  if (!CPDFFunction::Load(value, parser) || inputs != 1) return false;
  const CPDFDict* dict = DictOf(value);
  CPDFObj c0Value;
  CPDFParser::CopyResolved(parser, c0Value, dict->Find("C0"));
  if (c0Value.tag == PDFOBJ_ARRAY) {
    if (c0Value.array->count > kMaxOutputs) return false;
    // C0 decides the number of outputs, replacing the one Range gave.
    outputs = static_cast<uint16_t>(c0Value.array->count);
    for (int j = 0; j < outputs; ++j) CPDFParser::GetNumber(parser, c0[j], c0Value.array->At(j));
  } else {
    outputs = 1;
    c0[0] = 0;
  }
  CPDFObj c1Value;
  CPDFParser::CopyResolved(parser, c1Value, dict->Find("C1"));
  if (c1Value.tag == PDFOBJ_ARRAY) {
    for (int j = 0; j < outputs; ++j) CPDFParser::GetNumber(parser, c1[j], c1Value.array->At(j));
  } else {
    // Without a C1 array there is a single output, even when C0 listed more.
    outputs = 1;
    c1[0] = CKLFixed::kOne;
  }
  // These defaults do not clamp anything in EvaluateExponential, because hasRange stays 0.
  if (!hasRange) {
    for (int j = 0; j < outputs; ++j) {
      range[j][0] = 0;
      range[j][1] = CKLFixed::kOne;
    }
  }
  CPDFParser::GetNumber(parser, exponent, dict->Find("N"));
  // The float copy saves converting for powf at each evaluation; the fixed one serves the exact
  // comparisons with 0 and 1.
  exponentF = CKLFixed::ToFloat(exponent);
  return true;
}

void CPDFFuncExponential::EvaluateExponential(const CPDFFunction* f, const CKLFixed* in,
                                              CKLFixed* out) {
  const auto* self = static_cast<const CPDFFuncExponential*>(f);
  const CKLFixed x = Clamp(in[0], self->domain[0][0], self->domain[0][1]);
  CKLFixed t;
  // The cases with a known answer skip the float power and its rounding: N of 0 gives 1 for every
  // x, while x of 1 or N of 1 gives x itself.
  if (self->exponent == 0) {
    t = CKLFixed::kOne;
  } else if (x == CKLFixed::kOne || self->exponent == CKLFixed::kOne) {
    t = x;
  } else {
    t = FixedFromFloat(powf(CKLFixed::ToFloat(x), self->exponentF));
  }
  for (int j = 0; j < self->outputs; ++j) {
    // At the end of the ramp the result is C1 exactly, with no arithmetic.
    if (t == CKLFixed::kOne) {
      out[j] = self->c1[j];
      continue;
    }
    // t beyond [0, 1] (a negative or large exponent) can pass the 64-bit range.
    const __int128 sum = static_cast<__int128>(t) * self->c1[j] +
                         (static_cast<__int128>(CKLFixed::kOne) - t) * self->c0[j];
    // The product of two values with 26 fraction bits has 52, and the shift brings it back to 26.
    // For x 0.5 and N 2, t is 0.25; with C0 0.2 and C1 1 the result is 0.25 + 0.75 * 0.2 = 0.4.
    const __int128 v = sum >> 26;
    out[j] = v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v);
  }
  if (self->hasRange) self->ClampToRange(out, self->outputs);
}

// --- Stitching ---

CPDFFuncStitching::~CPDFFuncStitching() {
  // Null when Load failed before the block was made.
  if (!functions) return;
  for (int32_t j = 0; j < count; ++j) delete functions[j];
  // Frees bounds, encode and scale too, as they lie in the same block.
  KLFree(functions);
}

bool CPDFFuncStitching::Load(const CPDFObj* value, CPDFParser* parser) {
  if (!CPDFFunction::Load(value, parser) || inputs != 1) return false;
  const CPDFDict* dict = DictOf(value);
  CPDFObj list, boundsValue, encodeValue;
  CPDFParser::CopyResolved(parser, list, dict->Find("Functions"));
  CPDFParser::CopyResolved(parser, boundsValue, dict->Find("Bounds"));
  CPDFParser::CopyResolved(parser, encodeValue, dict->Find("Encode"));
  if (list.tag != PDFOBJ_ARRAY || boundsValue.tag != PDFOBJ_ARRAY ||
      encodeValue.tag != PDFOBJ_ARRAY) {
    return false;
  }
  const int32_t k = list.array->count;
  // For k = 3 this asks for 2 bounds and 6 Encode values. Limiting k first also keeps 2 * k and
  // the block size small.
  if (k < 1 || k > kl_limits::kMaxFunctionCount || boundsValue.array->count != k - 1 ||
      encodeValue.array->count != 2 * k) {
    return false;
  }
  // One block: k sub-functions, k + 1 bounds, 2k Encode values, k scales.
  const size_t bytes = sizeof(CPDFFunction*) * k + sizeof(CKLFixed) * (4 * static_cast<size_t>(k) + 1);
  void* block = KLCalloc(1, bytes);
  if (!block) return false;
  functions = static_cast<CPDFFunction**>(block);
  bounds = reinterpret_cast<CKLFixed*>(functions + k);
  encode = bounds + k + 1;
  scale = encode + 2 * k;

  // Domain closes the Bounds at both ends, so sub-function j covers bounds[j] to bounds[j + 1]
  // with no special case for the first or last.
  bounds[0] = domain[0][0];
  bounds[k] = domain[0][1];
  for (int32_t j = 1; j < k; ++j) CPDFParser::GetNumber(parser, bounds[j], boundsValue.array->At(j - 1));
  for (int32_t j = 0; j < 2 * k; ++j) CPDFParser::GetNumber(parser, encode[j], encodeValue.array->At(j));
  for (int32_t j = 0; j < k; ++j) {
    const CKLFixed width = KLSatSub(bounds[j + 1], bounds[j]);
    // An interval of no width gets scale 0 instead of a division by zero, and its input becomes
    // the first Encode value.
    scale[j] = width == 0 ? CKLFixed(0)
                          : CKLFixed::Div(KLSatSub(encode[2 * j + 1], encode[2 * j]), width);
  }
  for (int32_t j = 0; j < k; ++j) {
    functions[j] = CreateNested(list.array->At(j), parser, nesting);
    // Raised before the test, so the destructor covers every slot filled so far; deleting a null
    // one does nothing.
    count = j + 1;
    if (!functions[j]) return false;
  }
  return true;
}

void CPDFFuncStitching::EvaluateStitching(const CPDFFunction* f, const CKLFixed* in,
                                          CKLFixed* out) {
  const auto* self = static_cast<const CPDFFuncStitching*>(f);
  const CKLFixed x = Clamp(in[0], self->domain[0][0], self->domain[0][1]);
  // Stops at the last sub-function at the latest. With bounds 0, 0.5, 1 and Encode 0 1 for both
  // halves, x = 0.75 gives j = 1 and scale 2, so the sub-function gets (0.75 - 0.5) * 2 + 0 = 0.5.
  int32_t j = 0;
  while (j < self->count - 1 && self->bounds[j + 1] < x) ++j;
  // Full size and zeroed although one input is used, because a sub-function such as Identity reads
  // all 16.
  CKLFixed sub[kMaxInputs] = {};
  sub[0] = KLSatAdd(CKLFixed::MulSat(KLSatSub(x, self->bounds[j]), self->scale[j]),
                    self->encode[2 * j]);
  self->functions[j]->Evaluate(sub, out);
}
