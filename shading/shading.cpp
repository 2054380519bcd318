/*
 * Turns a shading dictionary or stream into an object of the class for its ShadingType, and holds
 * what those classes share: the entries read on load, evaluating the colour functions, and turning
 * fixed-point components into pixels. Create only stores the resolved object; LoadCommon must run
 * before anything uses the colour space, bounding box or background. Function outputs go either
 * one colour at a time through ColorOf or in rows through ColorsOf, and both choose between byte
 * and whole-number components by the colour space.
 */
#include "shading/shading.h"

#include <algorithm>
#include <cstring>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "content/color_space.h"
#include "content/function.h"
#include "core/cpu_features.h"
#include "core/pdf_parser.h"
#include "raster/thread_task.h"
#include "shading/shading_axial.h"
#include "shading/shading_func.h"
#include "shading/shading_patch.h"
#include "shading/shading_radial.h"
#include "shading/shading_triangle.h"

// The worker count that PixelFill hands to KLRunBands. Four rows or fewer give 0 however wide they
// are, as does an area up to 40000 pixels. For instance 800 x 600 = 480000 gives 1, 1000 x 1000
// gives 2, and 3 needs at least 1470001 pixels.
int32_t ShadingWorkerCount(uint32_t width, uint32_t height) {
  const uint32_t area = width * height;
  if (height <= 4 || g_KLWorkerCount <= 2 || area <= 40000) return 0;
  if (area >= 1470001) return 3;
  if (area >= 980001) return 2;
  return 1;
}

// ---- Functions ----

bool CPDFShadingFunctions::Load(CPDFParser* owner, const CPDFObj* value) {
  Clear();
  // A missing entry counts as success with no functions; only a value that cannot be used makes
  // the load fail.
  if (!value) return true;
  CPDFObj resolved;
  CPDFParser::CopyResolved(owner, resolved, value);
  if (resolved.tag != PDFOBJ_ARRAY) {
    items[0] = CPDFFunction::Create(&resolved, owner);
    count = 1;
    return items[0] != nullptr;
  }
  const CPDFArray* array = resolved.array;
  // Checked before count is set, so a refused array leaves the set empty.
  if (array->count < 1 || array->count > kMaxCount) return false;
  // Set before the loop so that, when a later function fails, Clear still reaches and deletes
  // those already made.
  count = array->count;
  for (int32_t i = 0; i < count; ++i) {
    items[i] = CPDFFunction::Create(array->At(i), owner);
    if (!items[i]) return false;
  }
  return true;
}

void CPDFShadingFunctions::Clear() {
  for (int32_t i = 0; i < count; ++i) {
    delete items[i];
    items[i] = nullptr;
  }
  count = 0;
}

// Inputs the caller does not give are 0. A single function writes all its outputs to out; with
// several, function i supplies component i alone.
void CPDFShadingFunctions::Evaluate(const CKLFixed* in, int32_t inputCount, CKLFixed* out) const {
  CKLFixed inputs[CPDFFunction::kMaxInputs];
  CPDFFunction::ClearValues(inputs);
  for (int32_t i = 0; i < inputCount && i < CPDFFunction::kMaxInputs; ++i) inputs[i] = in[i];
  CPDFFunction::ClearValues(out);
  if (count == 1) {
    if (items[0]) items[0]->Evaluate(inputs, out);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!items[i]) continue;
    // Each function writes to a scratch array, since one with more than one output would otherwise
    // overwrite components of its neighbours in out.
    CKLFixed single[CPDFFunction::kMaxOutputs];
    CPDFFunction::ClearValues(single);
    items[i]->Evaluate(inputs, single);
    out[i] = single[0];
  }
}

// Evaluates many points at once: point p reads its inputs at in[p * inputCount] and writes its
// outputs from out[p * outStride].
void CPDFShadingFunctions::EvaluateRow(const CKLFixed* in, int32_t inputCount, CKLFixed* out,
                                       int32_t outStride, int32_t points) const {
  if (count == 1 && items[0]) {
    items[0]->EvaluateRow(in, inputCount, out, outStride, points);
    return;
  }
  // Components that no function supplies must read as 0, so every slot of every point is cleared
  // first.
  for (int32_t p = 0; p < points; ++p) std::fill(out + int64_t{p} * outStride, out + int64_t{p + 1} * outStride, CKLFixed(0));
  // One function a component: each gives its first output.
  constexpr int32_t kRun = 64;
  CKLFixed first[kRun];
  // The bound on outStride keeps a surplus function from writing into the next point's values.
  for (int32_t i = 0; i < count && i < outStride; ++i) {
    if (!items[i]) continue;
    // 150 points are taken as runs of 64, 64 and 22, so the scratch array stays a fixed size. With
    // a stride of 4, function 1 puts point 66 at out[265].
    for (int32_t base = 0; base < points; base += kRun) {
      const int32_t n = points - base < kRun ? points - base : kRun;
      items[i]->EvaluateRow(in + int64_t{base} * inputCount, inputCount, first, 1, n);
      for (int32_t q = 0; q < n; ++q) out[int64_t{base + q} * outStride + i] = first[q];
    }
  }
}

// ---- The base ----

CPDFShading* CPDFShading::Create(CPDFParser* owner, const CPDFObj* value) {
  if (!value) return nullptr;
  CPDFObj resolved;
  CPDFParser::CopyResolved(owner, resolved, value);
  // This points into resolved, so it must not be used once resolved has been moved into the
  // shading below.
  const CPDFDict* dict = resolved.tag == PDFOBJ_DICT     ? resolved.dict
                         : resolved.tag == PDFOBJ_STREAM ? &resolved.stream->dict
                                                         : nullptr;
  if (!dict) return nullptr;
  const CPDFObj* typeEntry = dict->Find("ShadingType");
  if (!typeEntry) return nullptr;
  CPDFShading* shading = nullptr;
  switch (CPDFParser::GetInt(owner, typeEntry, 0)) {
    case kFunctionBased:
      shading = new (std::nothrow) CPDFShadingFunc;
      break;
    case kAxial:
      shading = new (std::nothrow) CPDFShadingAxial;
      break;
    case kRadial:
      shading = new (std::nothrow) CPDFShadingRadial;
      break;
    case kFreeForm:
      shading = new (std::nothrow) CPDFShadingFreeForm;
      break;
    case kLatticeForm:
      shading = new (std::nothrow) CPDFShadingLatticeForm;
      break;
    case kCoons:
      shading = new (std::nothrow) CPDFShadingCoons;
      break;
    case kTensor:
      shading = new (std::nothrow) CPDFShadingTensor;
      break;
    default:
      return nullptr;
  }
  if (!shading) return nullptr;
  shading->owner = owner;
  // The shading keeps the resolved object itself, which Dict and the entry readers go back to
  // later. The caller owns the returned shading.
  shading->object = std::move(resolved);
  return shading;
}

CPDFShading::~CPDFShading() { delete colorSpace; }

const CPDFDict* CPDFShading::Dict() const {
  if (object.tag == PDFOBJ_DICT) return object.dict;
  if (object.tag == PDFOBJ_STREAM) return &object.stream->dict;
  return nullptr;
}

// Components of these spaces are whole numbers, such as a table index, rather than fractions of 0
// to 1 scaled to a byte.
bool CPDFShading::HasWholeComponents(const CPDFCSBase* space) {
  return space->type == CPDFCSBase::kIndexed || space->IsLab();
}

// Rounds a value with 26 fraction bits to the nearest integer, halves upward, by adding one half
// before the shift: 2.5 gives 3 and -2.5 gives -2. The clamp to 2^30 either way makes the
// narrowing to 32 bits lossless.
int32_t CPDFShading::WholeComponent(CKLFixed v) {
  constexpr int64_t kLimit = int64_t{1} << 30;
  const int64_t rounded = KLWrapAdd(v, 0x2000000) >> 26;
  return static_cast<int32_t>(rounded > kLimit ? kLimit : rounded < -kLimit ? -kLimit : rounded);
}

int32_t CPDFShading::ComponentOf(const CPDFCSBase* space, CKLFixed v) {
  return HasWholeComponents(space) ? WholeComponent(v) : CKLFixed::ToByte(v);
}

void CPDFShading::ColorOf(const CPDFCSBase* space, const CKLFixed* out, uint8_t bgra[4],
                          uint8_t* gray) {
  // Zeroed so that components past the space's own count hold 0.
  CPDFColor color{};
  for (int32_t i = 0; i < space->components && i < CPDFColor::kMaxComponents; ++i)
    color.comps[i] = ComponentOf(space, out[i]);
  space->ToBGRA(space, &color, bgra);
  // Set after the conversion, which may leave alpha unset or write its own.
  bgra[3] = 255;
  space->ToGray(space, &color, gray);
}

// Gives n opaque colours, colour p's components starting at values[p * stride]. Spaces listed here
// whose components are bytes take the row conversion; the others are converted one colour at a
// time.
void CPDFShading::ColorsOf(const CPDFCSBase* space, const CKLFixed* values, int32_t stride,
                           int32_t n, uint8_t* bgra) {
  if (space->type == CPDFCSBase::kDeviceGray || space->type == CPDFCSBase::kDeviceRGB ||
      space->type == CPDFCSBase::kDeviceCMYK ||
      ((space->type == CPDFCSBase::kSeparation || space->type == CPDFCSBase::kDeviceN) &&
       !HasWholeComponents(space))) {
    RowColorsOf(space, values, stride, n, bgra);
    return;
  }
  const int32_t components = std::min<int32_t>(space->components, CPDFColor::kMaxComponents);
  CPDFColor color{};
  // The component conversion is passed in, so the space is tested once for the call and not for
  // each value.
  const auto convert = [&](auto component) {
    for (int32_t p = 0; p < n; ++p, values += stride, bgra += 4) {
      for (int32_t i = 0; i < components; ++i) color.comps[i] = component(values[i]);
      space->ToBGRA(space, &color, bgra);
      bgra[3] = 255;
    }
  };
  if (HasWholeComponents(space)) convert(&WholeComponent);
  else convert([](CKLFixed v) -> int32_t { return CKLFixed::ToByte(v); });
}

namespace {

// The first `components` values of m colours as bytes, colour p's at values[p * stride].
inline void AnyBytesOf(const CKLFixed* values, int32_t stride, int32_t m, int32_t components, uint8_t* bytes) {
  for (int32_t p = 0; p < m; ++p, values += stride, bytes += components) {
    for (int32_t i = 0; i < components; ++i) bytes[i] = CKLFixed::ToByte(values[i]);
  }
}

// AnyBytesOf of a count known when compiled.
template <int32_t kComponents>
void BytesOf(const CKLFixed* values, int32_t stride, int32_t m, uint8_t* bytes) {
  AnyBytesOf(values, stride, m, kComponents, bytes);
}

#if defined(__x86_64__)
// ToByte of 4 x m values in a row, four at once: the value clamped to [0, 1], times 255, plus
// one half, >> 26.
KL_TARGET_AVX2 void BytesAvx2(const CKLFixed* values, int32_t m, uint8_t* bytes) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi64x(CKLFixed::kOne);
  const __m256i half = _mm256_set1_epi64x(CKLFixed::kOne / 2);
  const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (int32_t p = 0; p < m; ++p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 4 * p));
    // Clamping first keeps the value within 0 to 2^26, so the multiplication cannot overflow and
    // the unsigned shift is right.
    v = _mm256_blendv_epi8(v, zero, _mm256_cmpgt_epi64(zero, v));
    v = _mm256_blendv_epi8(v, one, _mm256_cmpgt_epi64(v, one));
    // v * 256 - v is v * 255, formed without a 64-bit multiplication. For 0.5, 2^25 * 255 + 2^25 =
    // 2^33, and the shift by 26 gives 128.
    const __m256i scaled = _mm256_srli_epi64(_mm256_add_epi64(_mm256_sub_epi64(_mm256_slli_epi64(v, 8), v), half), 26);
    // Each result fits the low half of its 64-bit lane; the permutation brings those four halves
    // together in the lower 128 bits. Being at most 255, they pass both saturating packs
    // unchanged.
    const __m128i words = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(scaled, lowHalves));
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(words, words), words);
    const int32_t four = _mm_cvtsi128_si32(packed);
    std::memcpy(bytes + 4 * p, &four, 4);
  }
}
#endif

// BytesOf<kComponents>, in 256-bit vectors where the colours' values lie in one run (no values
// between colours) and the processor has them.
template <int32_t kComponents>
void ComponentBytesOf(const CKLFixed* values, int32_t stride, int32_t m, uint8_t* bytes) {
#if defined(__x86_64__)
  if (stride == kComponents && KLCpuHasAVX2()) {
    // With no gaps between colours the values form one sequence, so a group of four may span two
    // colours. Five colours of three components make 15 values: three groups of four, then three
    // values singly.
    const int32_t total = m * kComponents, vectored = total / 4 * 4;
    BytesAvx2(values, total / 4, bytes);
    // The rest is done singly because another load of four would read past the last value.
    for (int32_t i = vectored; i < total; ++i) bytes[i] = CKLFixed::ToByte(values[i]);
    return;
  }
#endif
  BytesOf<kComponents>(values, stride, m, bytes);
}

}  // namespace

void CPDFShading::RowColorsOf(const CPDFCSBase* space, const CKLFixed* values, int32_t stride,
                              int32_t n, uint8_t* bgra) {
  // Their row conversion of byte components gives each pixel what ToBGRA gives its colour, and
  // runs a tint transform on the whole run at once.
  constexpr int32_t kRun = 64;
  // Must not exceed kMaxComponents, which sizes the byte buffer; LoadCommon refuses spaces outside
  // that range.
  const int32_t components = space->components;
  // An alternate space may leave alpha unset, where ColorOf gives 255; device spaces give 255.
  const bool setsAlpha = space->type == CPDFCSBase::kSeparation || space->type == CPDFCSBase::kDeviceN;
  uint8_t bytes[kRun * CPDFColor::kMaxComponents];
  uint32_t pixels[kRun];
  for (int32_t base = 0; base < n; base += kRun, values += int64_t{kRun} * stride) {
    const int32_t m = n - base < kRun ? n - base : kRun;
    if (components == 1) ComponentBytesOf<1>(values, stride, m, bytes);
    else if (components == 3) ComponentBytesOf<3>(values, stride, m, bytes);
    else if (components == 4) ComponentBytesOf<4>(values, stride, m, bytes);
    else AnyBytesOf(values, stride, m, components, bytes);
    // The length is counted in component bytes, not pixels: 64 colours of three components pass
    // 192.
    space->RowToBGRA(space, pixels, bytes, m * components);
    for (int32_t p = 0; setsAlpha && p < m; ++p) pixels[p] |= 0xFF000000u;
    std::memcpy(bgra + 4 * int64_t{base}, pixels, 4 * static_cast<size_t>(m));
  }
}

// Fails without a usable colour space, though the bounding box has been read by then. A missing
// Background is no failure.
bool CPDFShading::LoadCommon() {
  const CPDFDict* dict = Dict();
  if (!dict) return false;
  if (const CPDFObj* cs = dict->Find("ColorSpace")) colorSpace = CPDFCSBase::Create(cs, owner);
  // Component arrays hold kMaxComponents values, and a pattern space has no colour of its own to
  // interpolate, so such spaces are dropped as if absent.
  if (colorSpace &&
      (colorSpace->components < 1 || colorSpace->components > CPDFColor::kMaxComponents ||
       colorSpace->type == CPDFCSBase::kPattern)) {
    delete colorSpace;
    colorSpace = nullptr;
  }
  CPDFParser::GetRect(owner, bbox, dict->Find("BBox"));
  if (!colorSpace) return false;

  CKLFixed values[CPDFColor::kMaxComponents] = {};
  CPDFObj entry;
  CPDFParser::CopyResolved(owner, entry, dict->Find("Background"));
  if (entry.tag == PDFOBJ_ARRAY) {
    // A short array gives 0 for the components it lacks.
    for (int32_t i = 0; i < colorSpace->components && i < entry.array->count; ++i)
      CPDFParser::GetNumber(owner, values[i], entry.array->At(i));
    // Any array counts, even an empty one, which gives the colour of all-zero components. In a
    // three-component byte space, [1 0.5] becomes 255, 128, 0.
    hasBackground = 1;
    ColorOf(colorSpace, values, background, &backgroundGray);
  }
  return true;
}

// Leaves out cleared when the dictionary or entry is missing or is not an array, so a caller need
// only test the tag.
void CPDFShading::ArrayEntry(const char* key, CPDFObj& out) const {
  out.Clear();
  const CPDFDict* dict = Dict();
  if (!dict) return;
  CPDFParser::CopyResolved(owner, out, dict->Find(key));
  if (out.tag != PDFOBJ_ARRAY) out.Clear();
}

// Reads at most max numbers and returns how many elements it took. Slots beyond that are
// untouched, so defaults set by the caller survive: four elements with max 6 leave the last two as
// they were.
int32_t CPDFShading::NumbersEntry(const char* key, CKLFixed* values, int32_t max) const {
  CPDFObj array;
  ArrayEntry(key, array);
  if (array.tag != PDFOBJ_ARRAY) return 0;
  const int32_t n = array.array->count < max ? array.array->count : max;
  for (int32_t i = 0; i < n; ++i) CPDFParser::GetNumber(owner, values[i], array.array->At(i));
  return n;
}
