// FunctionType 0: samples decoded once at load into fractions of 1.0, interpolated with 8-bit
// weights at evaluation.
#include <new>

#include "content/function.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"

namespace {

// Longest sample data read from the stream.
constexpr int64_t kMaxSampleData = 0x800000;

bool IsSupportedWidth(int32_t bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32: return true;
    default: return false;
  }
}

// Reads the pair at 2i, 2i + 1 of an array value when it has both items.
bool ReadPair(CPDFParser* parser, const CPDFObj& arrayValue, int i, CKLFixed pair[2]) {
  if (arrayValue.tag != PDFOBJ_ARRAY || arrayValue.array->count < 2 * i + 2) return false;
  CPDFParser::GetNumber(parser, pair[0], arrayValue.array->At(2 * i));
  CPDFParser::GetNumber(parser, pair[1], arrayValue.array->At(2 * i + 1));
  return true;
}

}  // namespace

CPDFFuncSampled::~CPDFFuncSampled() { KLFree(samples); }

bool CPDFFuncSampled::Load(const CPDFObj* value, CPDFParser* parser) {
  if (!CPDFFunction::Load(value, parser) || value->tag != PDFOBJ_STREAM || !hasRange) return false;
  const CPDFDict& dict = value->stream->dict;

  CPDFObj sizeValue;
  CPDFParser::CopyResolved(parser, sizeValue, dict.Find("Size"));
  if (sizeValue.tag != PDFOBJ_ARRAY || sizeValue.array->count != inputs) return false;
  int64_t count = outputs;
  for (int k = 0; k < inputs; ++k) {
    size[k] = CPDFParser::GetInt(parser, sizeValue.array->At(k), 0);
    if (size[k] < 1) return false;
    stride[k] = static_cast<int32_t>(count);
    count *= size[k];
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
      encode[k][1] = int64_t{size[k] - 1} << 26;
    }
    scale[k] = CKLFixed::Div(KLSatSub(encode[k][1], encode[k][0]),
                             KLSatSub(domain[k][1], domain[k][0]));
  }
  plainDecode = 1;
  for (int j = 0; j < outputs; ++j) {
    if (!ReadPair(parser, decodeValue, j, decode[j])) {
      decode[j][0] = range[j][0];
      decode[j][1] = range[j][1];
    }
    if (decode[j][0] != 0 || decode[j][1] != CKLFixed::kOne) plainDecode = 0;
  }

  samples = static_cast<int32_t*>(KLCalloc(static_cast<size_t>(total) + 1, sizeof(int32_t)));
  return samples && ReadSamples(value, parser, bits);
}

bool CPDFFuncSampled::ReadSamples(const CPDFObj* value, CPDFParser* parser, int32_t bits) {
  if (!parser) return false;
  CPDFStream* stage = parser->OpenStream(value->stream);
  if (!stage) return false;
  int64_t length = (static_cast<int64_t>(bits) * total + 7) / 8;
  if (length > kMaxSampleData) length = kMaxSampleData;
  uint8_t* data = CPDFStream::ReadAll(stage, kMaxSampleData, &length);
  delete stage;
  if (!data) return false;

  // Only whole samples present in the data are read; the rest of the table stays 0.
  const int64_t available = length * 8 / bits;
  const int64_t n = available < total ? available : total;
  if (bits == 8) {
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

// The value of output offset (its index plus the offsets of the inputs before k) interpolated
// over inputs k and up; each level keeps the top 18 bits of what it mixes, as the 8-bit weights
// need.
int64_t CPDFFuncSampled::Interpolate(int k, int64_t offset, const int32_t* lo, const int32_t* hi,
                                     const int32_t* weight) const {
  if (k == inputs) return samples[offset];
  if (lo[k] == hi[k]) return Interpolate(k + 1, offset + int64_t{lo[k]} * stride[k], lo, hi, weight);
  const int64_t high = Interpolate(k + 1, offset + int64_t{hi[k]} * stride[k], lo, hi, weight);
  const int64_t low = Interpolate(k + 1, offset + int64_t{lo[k]} * stride[k], lo, hi, weight);
  return (high >> 8) * (256 - weight[k]) + (low >> 8) * weight[k];
}

void CPDFFuncSampled::EvaluateSampled(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out) {
  const auto* self = static_cast<const CPDFFuncSampled*>(f);
  int32_t lo[kMaxInputs], hi[kMaxInputs], weight[kMaxInputs];
  for (int k = 0; k < self->inputs; ++k) {
    CKLFixed t = KLSatSub(in[k], self->domain[k][0]);
    if (self->scale[k] != CKLFixed::kOne) t = CKLFixed::MulSat(t, self->scale[k]);
    t = KLSatAdd(t, self->encode[k][0]);
    const int64_t last = int64_t{self->size[k] - 1} << 26;
    if (t < 0) t = 0;
    if (t > last) t = last;
    lo[k] = static_cast<int32_t>(t >> 26);
    hi[k] = static_cast<int32_t>((t + 0x3FFFFFF) >> 26);
    weight[k] = static_cast<int32_t>(((int64_t{hi[k]} << 26) - t) >> 18);
  }
  for (int j = 0; j < self->outputs; ++j) {
    CKLFixed y = self->Interpolate(0, j, lo, hi, weight);
    if (!self->plainDecode) {
      y = KLSatAdd(self->decode[j][0],
                   CKLFixed::MulSat(y, KLSatSub(self->decode[j][1], self->decode[j][0])));
    }
    out[j] = y;
  }
  self->ClampToRange(out, self->outputs);
}
