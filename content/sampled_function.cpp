// FunctionType 0: samples decoded once at load into fractions of 1.0, interpolated with 8-bit
// weights at evaluation.
#include <algorithm>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "content/function.h"
#include "core/cpu_features.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

namespace {

// Longest sample data read from the stream.
constexpr int64_t kMaxSampleData = 0x800000;

// The widths ReadSamples can unpack: 8 has a loop of its own, 16, 24 and 32 go by whole bytes, and
// 1, 2, 4 and 12 go bit by bit. Load refuses any other, including the 0 of a missing
// BitsPerSample, so ReadSamples can divide by the width.
bool IsSupportedWidth(int32_t bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32: return true;
    default: return false;
  }
}

// Reads the pair at 2i, 2i + 1 of an array value when it has both items.
bool ReadPair(CPDFParser* parser, const CPDFObj& arrayValue, int i, CKLFixed pair[2]) {
  // Pair i needs items 2i and 2i + 1, so pair 1 needs an array of at least 4. On false the pair is
  // left untouched for the caller's default; a short array thus gives its first pairs and leaves
  // the rest to defaults.
  if (arrayValue.tag != PDFOBJ_ARRAY || arrayValue.array->count < 2 * i + 2) return false;
  CPDFParser::GetNumber(parser, pair[0], arrayValue.array->At(2 * i));
  CPDFParser::GetNumber(parser, pair[1], arrayValue.array->At(2 * i + 1));
  return true;
}

}  // namespace

CPDFFuncSampled::~CPDFFuncSampled() { KLFree(samples); }

// Fills the grid's strides, the scale of each input and the decoding of each output before reading
// the samples, because ReadSamples needs the total. Range is required: it is the default for
// Decode.
bool CPDFFuncSampled::Load(const CPDFObj* value, CPDFParser* parser) {
  if (!CPDFFunction::Load(value, parser) || value->tag != PDFOBJ_STREAM || !hasRange) return false;
  const CPDFDict& dict = value->stream->dict;

  CPDFObj sizeValue;
  CPDFParser::CopyResolved(parser, sizeValue, dict.Find("Size"));
  if (sizeValue.tag != PDFOBJ_ARRAY || sizeValue.array->count != inputs) return false;
  // Outputs of one grid point lie side by side and the first input varies fastest, so an input's
  // stride is the outputs times the sizes before it. With 3 outputs and sizes 4 and 5 the strides
  // are 3 and 12, and the total is 60.
  int64_t count = outputs;
  for (int k = 0; k < inputs; ++k) {
    size[k] = CPDFParser::GetInt(parser, sizeValue.array->At(k), 0);
    if (size[k] < 1) return false;
    stride[k] = static_cast<int32_t>(count);
    count *= size[k];
    // Checked after each factor, so the product is bounded before the next size multiplies it and
    // before it is narrowed into a stride.
    if (count > kl_limits::kMaxFunctionSamples) return false;
  }
  total = static_cast<int32_t>(count);

  const int32_t bits = CPDFParser::GetInt(parser, dict.Find("BitsPerSample"), 0);
  if (!IsSupportedWidth(bits)) return false;

  CPDFObj encodeValue, decodeValue;
  CPDFParser::CopyResolved(parser, encodeValue, dict.Find("Encode"));
  CPDFParser::CopyResolved(parser, decodeValue, dict.Find("Decode"));
  for (int k = 0; k < inputs; ++k) {
    if (!ReadPair(parser, encodeValue, k, encode[k])) {
      encode[k][0] = 0;
      // By default the domain spans the whole grid: a size of 5 encodes to 0 through 4, in fixed
      // point with 26 fraction bits.
      encode[k][1] = int64_t{size[k] - 1} << 26;
    }
    // Grid steps per unit of input: Encode [0, 4] over Domain [0, 1] gives 4.
    scale[k] = CKLFixed::Div(KLSatSub(encode[k][1], encode[k][0]),
                             KLSatSub(domain[k][1], domain[k][0]));
  }
  // Stays 1 only if each output decodes to exactly [0, 1]. Decoded then returns its value as it
  // is, and EvaluateSampledRow may go without clamping.
  plainDecode = 1;
  for (int j = 0; j < outputs; ++j) {
    if (!ReadPair(parser, decodeValue, j, decode[j])) {
      decode[j][0] = range[j][0];
      decode[j][1] = range[j][1];
    }
    if (decode[j][0] != 0 || decode[j][1] != CKLFixed::kOne) plainDecode = 0;
  }

  // The extra item is for MixRowAvx2, which loads four samples even for three outputs: with a
  // total of 60 the last corner is 57 and the load reaches index 60. Zero filling also covers
  // samples the stream does not have.
  samples = static_cast<int32_t*>(KLCalloc(static_cast<size_t>(total) + 1, sizeof(int32_t)));
  return samples && ReadSamples(value, parser, bits);
}

bool CPDFFuncSampled::ReadSamples(const CPDFObj* value, CPDFParser* parser, int32_t bits) {
  if (!parser) return false;
  CPDFStream* stage = parser->OpenStream(value->stream);
  if (!stage) return false;
  // Rounded up to whole bytes: 5 samples of 4 bits are 20 bits, so 3 bytes. ReadAll takes the
  // length by address, and the number of samples present is worked out from what it holds
  // afterwards.
  int64_t length = (static_cast<int64_t>(bits) * total + 7) / 8;
  if (length > kMaxSampleData) length = kMaxSampleData;
  uint8_t* data = CPDFStream::ReadAll(stage, kMaxSampleData, &length);
  delete stage;
  if (!data) return false;

  // Only whole samples present in the data are read; the rest of the table stays 0.
  const int64_t available = length * 8 / bits;
  const int64_t n = available < total ? available : total;
  if (bits == 8) {
    // Dividing by 255 makes the byte 255 exactly 1.0 (2^26), while 128 becomes 33686018. The shift
    // needs 64 bits, as 255 << 26 does not fit in 32.
    for (int64_t i = 0; i < n; ++i) samples[i] = static_cast<int32_t>((int64_t{data[i]} << 26) / 255);
  } else if (bits == 16 || bits == 24 || bits == 32) {
    // 32-bit samples keep their three high bytes.
    const int bytes = bits / 8;
    const int used = bits == 16 ? 2 : 3;
    const int64_t divisor = used == 2 ? 65535 : 16777215;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* p = data + i * bytes;
      int64_t v = 0;
      for (int b = 0; b < used; ++b) v = v << 8 | p[b];
      samples[i] = static_cast<int32_t>((v << 26) / divisor);
    }
  } else {
    const int64_t divisor = (int64_t{1} << bits) - 1;
    // The bit position runs on through the data, high bit first, with no padding between samples
    // or grid rows. With 12 bits, sample 1 starts at bit 12: byte 1, shifted right by 3.
    int64_t bit = 0;
    for (int64_t i = 0; i < n; ++i) {
      int64_t v = 0;
      for (int b = 0; b < bits; ++b, ++bit) v = v << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
      samples[i] = static_cast<int32_t>((v << 26) / divisor);
    }
  }
  KLFree(data);
  return true;
}

// Maps an input to the two grid positions around it and the 8-bit weight of the lower one. With a
// domain and encoding that start at 0 and a scale of 4, the input 0.3 lands at 1.2: lo 1, hi 2,
// weight 204 of 256. On a whole position lo equals hi and the weight is 0.
inline CPDFFuncSampled::Place CPDFFuncSampled::Axis::PlaceOf(CKLFixed x) const {
  CKLFixed t = KLSatSub(x, domainStart);
  if (scale != CKLFixed::kOne) t = CKLFixed::MulSat(t, scale);
  t = KLSatAdd(t, encodeStart);
  // Clamping after encoding gives an input beyond either end the sample at that end, and keeps
  // both positions inside the table.
  if (t < 0) t = 0;
  if (t > last) t = last;
  Place place;
  place.lo = static_cast<int32_t>(t >> 26);
  place.hi = static_cast<int32_t>((t + 0x3FFFFFF) >> 26);
  place.weight = static_cast<int32_t>(((int64_t{place.hi} << 26) - t) >> 18);
  return place;
}

// The value of output offset (its index plus the offsets of the inputs before k) interpolated
// over inputs k and up; each level keeps the top 18 bits of what it mixes, as the 8-bit weights
// need.
int64_t CPDFFuncSampled::Interpolate(int k, int64_t offset, const int32_t* lo, const int32_t* hi,
                                     const int32_t* weight) const {
  if (k == inputs) return samples[offset];
  // An input exactly on a grid position needs one branch, not two. Mixing the sample with itself
  // would also cut off its low 8 bits.
  if (lo[k] == hi[k]) return Interpolate(k + 1, offset + int64_t{lo[k]} * stride[k], lo, hi, weight);
  const int64_t high = Interpolate(k + 1, offset + int64_t{hi[k]} * stride[k], lo, hi, weight);
  const int64_t low = Interpolate(k + 1, offset + int64_t{lo[k]} * stride[k], lo, hi, weight);
  // The weights add up to 256, which restores the 8 bits shifted out. With 1.0 above, 0 below and
  // a weight of 64, the result is 2^18 * 192, or 0.75.
  return (high >> 8) * (256 - weight[k]) + (low >> 8) * weight[k];
}

CKLFixed CPDFFuncSampled::Decoded(int j, int64_t y) const {
  if (plainDecode) return y;
  return KLSatAdd(decode[j][0], CKLFixed::MulSat(y, KLSatSub(decode[j][1], decode[j][0])));
}

// The places are found once and serve all outputs; an output's index is its starting offset, since
// the outputs of a grid point are adjacent.
void CPDFFuncSampled::EvaluateSampled(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out) {
  const auto* self = static_cast<const CPDFFuncSampled*>(f);
  int32_t lo[kMaxInputs], hi[kMaxInputs], weight[kMaxInputs];
  for (int k = 0; k < self->inputs; ++k) {
    const Place place = self->AxisOf(k).PlaceOf(in[k]);
    lo[k] = place.lo;
    hi[k] = place.hi;
    weight[k] = place.weight;
  }
  for (int j = 0; j < self->outputs; ++j) out[j] = self->Decoded(j, self->Interpolate(0, j, lo, hi, weight));
  self->ClampToRange(out, self->outputs);
}

namespace {

// Interpolate's step over one input: the value at or above weighted by 256 - weight and the one
// below by weight, each cut to its top 18 bits; on a sample itself (no span), that sample whole.
inline int64_t Mix(int64_t high, int64_t low, int32_t weight, bool onSample) {
  return onSample ? low : (high >> 8) * (256 - weight) + (low >> 8) * weight;
}

}  // namespace

inline CPDFFuncSampled::Cell CPDFFuncSampled::RowCells::CellOf(const CKLFixed* point,
                                                               int32_t inStride) const {
  Cell cell;
  cell.x = x.PlaceOf(inStride > 0 ? point[0] : CKLFixed(0));
  cell.y = y.PlaceOf(inStride > 1 ? point[1] : CKLFixed(0));
  cell.corner = samples + int64_t{cell.x.lo} * strideX + int64_t{cell.y.lo} * strideY;
  // A step is 0 when the point lies on a grid position, so the far corner is the near one and
  // nothing is read past the last row or column.
  cell.stepX = (cell.x.hi - cell.x.lo) * strideX;
  cell.stepY = (cell.y.hi - cell.y.lo) * strideY;
  return cell;
}

// An input the function lacks gets an axis whose only position is 0: lo and hi are both 0, so its
// stride is multiplied by 0 and its mix is skipped.
CPDFFuncSampled::RowCells CPDFFuncSampled::RowCellsOf() const {
  const Axis none{0, CKLFixed::kOne, 0, 0};
  return RowCells{inputs > 0 ? AxisOf(0) : none, inputs > 1 ? AxisOf(1) : none, samples, stride[0], stride[1]};
}

// Mixes over the second input first and the first input last, the nesting Interpolate has, so the
// bits are cut at the same steps. Outputs beyond outStride are dropped, and room beyond the
// outputs is set to 0.
template <bool kClamps>
void CPDFFuncSampled::MixRow(const CKLFixed* in, int32_t inStride, CKLFixed* out, int32_t outStride,
                             int32_t count) const {
  const int32_t n = std::min<int32_t>(outputs, outStride);
  CKLFixed lowest[kMaxOutputs], highest[kMaxOutputs];
  for (int32_t j = 0; j < n; ++j) OutputBounds(j, &lowest[j], &highest[j]);
  const RowCells cells = RowCellsOf();
  for (int32_t p = 0; p < count; ++p, in += inStride, out += outStride) {
    const Cell cell = cells.CellOf(in, inStride);
    const bool onX = cell.x.lo == cell.x.hi, onY = cell.y.lo == cell.y.hi;
    const int32_t* corner = cell.corner;
    for (int32_t j = 0; j < n; ++j, ++corner) {
      const int64_t below = Mix(corner[cell.stepY], corner[0], cell.y.weight, onY);
      const int64_t above = Mix(corner[cell.stepX + cell.stepY], corner[cell.stepX], cell.y.weight, onY);
      const int64_t v = Mix(above, below, cell.x.weight, onX);
      out[j] = kClamps ? Clamp(Decoded(j, v), lowest[j], highest[j]) : CKLFixed(v);
    }
    for (int32_t j = n; j < outStride; ++j) out[j] = 0;
  }
}

#if defined(__x86_64__)
namespace {

KL_TARGET_AVX2 inline __m128i Load4(const int32_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }
// Mix on four outputs at once, in 32 bits: samples and their mixes lie in [0, 1] (2^26).
KL_TARGET_AVX2 inline __m128i Mix4(__m128i high, __m128i low, int32_t weight, bool onSample) {
  if (onSample) return low;
  // No product exceeds 32 bits: a sample of at most 2^26 shifted right by 8 is at most 2^18, and
  // times 256 that is 2^26 again.
  return _mm_add_epi32(_mm_mullo_epi32(_mm_srai_epi32(high, 8), _mm_set1_epi32(256 - weight)),
                       _mm_mullo_epi32(_mm_srai_epi32(low, 8), _mm_set1_epi32(weight)));
}

// MixRow<false> of a function of n = 3 or 4 outputs, each point's outputs mixed together. Four
// samples are read from each corner: with three outputs the fourth is the next sample, or the 0
// past the table's end.
KL_TARGET_AVX2 void MixRowAvx2(const CPDFFuncSampled::RowCells& cells, int32_t n, const CKLFixed* in,
                          int32_t inStride, CKLFixed* out, int32_t outStride, int32_t count) {
  for (int32_t p = 0; p < count; ++p, in += inStride, out += outStride) {
    const CPDFFuncSampled::Cell cell = cells.CellOf(in, inStride);
    const bool onX = cell.x.lo == cell.x.hi, onY = cell.y.lo == cell.y.hi;
    const int32_t* c = cell.corner;
    const __m128i below = Mix4(Load4(c + cell.stepY), Load4(c), cell.y.weight, onY);
    const __m128i above = Mix4(Load4(c + cell.stepX + cell.stepY), Load4(c + cell.stepX), cell.y.weight, onY);
    const __m128i v = Mix4(above, below, cell.x.weight, onX);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtepi32_epi64(v));
    const __m128i last = _mm_cvtepi32_epi64(_mm_unpackhi_epi64(v, v));
    // With three outputs only one value is stored here: a fourth would land on the next point's
    // first output, or past the end of the row when outStride is 3.
    if (n == 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), last);
    else out[2] = _mm_cvtsi128_si64(last);
    for (int32_t j = n; j < outStride; ++j) out[j] = 0;
  }
}

}  // namespace
#endif

void CPDFFuncSampled::EvaluateSampledRow(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                                         CKLFixed* out, int32_t outStride, int32_t count) {
  const auto* self = static_cast<const CPDFFuncSampled*>(f);
  if (self->inputs > 2) {
    EvaluateEach(f, in, inStride, out, outStride, count);
    return;
  }
  // Interpolated samples lie in [0, 1]: without Decode, Ranges that hold [0, 1] leave them be.
  bool clamps = !self->plainDecode;
  for (int j = 0; j < self->outputs; ++j) {
    CKLFixed lo, hi;
    self->OutputBounds(j, &lo, &hi);
    // A Range of exactly [0, 1] or wider needs no clamping; one such as [0, 0.5] sends the whole
    // row through MixRow<true>.
    if (lo > 0 || hi < CKLFixed::kOne) clamps = true;
  }
  if (clamps) {
    self->MixRow<true>(in, inStride, out, outStride, count);
    return;
  }
#if defined(__x86_64__)
  const int32_t n = self->outputs;
  // MixRowAvx2 writes all n outputs of each point, so it needs the room for them; MixRow, which
  // cuts to outStride, takes the narrower rows.
  if ((n == 3 || n == 4) && outStride >= n && KLCpuHasAVX2()) {
    MixRowAvx2(self->RowCellsOf(), n, in, inStride, out, outStride, count);
    return;
  }
#endif
  self->MixRow<false>(in, inStride, out, outStride, count);
}
