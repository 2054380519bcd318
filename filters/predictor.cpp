#include "filters/predictor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/limits.h"
#include "core/memory.h"

CPDFStreamPredictor::CPDFStreamPredictor(uint8_t* in, int64_t length, bool notOwned)
    : CPDFStream(in, length, notOwned) {}

CPDFStreamPredictor::~CPDFStreamPredictor() { FreeRows(this); }

void CPDFStreamPredictor::FreeRows(CPDFStreamPredictor* stage) {
  KLFree(stage->rowBuffer);
  stage->rowBuffer = nullptr;
}

void CPDFStreamPredictor::Setup(CPDFStreamPredictor* stage, int32_t pred, int32_t cols,
                                int32_t clrs, int32_t bpc) {
  FreeRows(stage);
  stage->predictor = pred;
  stage->columns = cols;
  stage->colors = clrs;
  stage->bitsPerComponent = bpc;
  if (cols < 1 || clrs < 1 || bpc < 1) return;
  // All in 64 bits: each factor fits in 31 bits, and the bound is checked before multiplying on.
  constexpr int64_t kMaxBits = kl_limits::kMaxPredictorRow * 8;
  int64_t pixelBits = int64_t{clrs} * bpc;
  if (pixelBits > kMaxBits) return;
  int64_t rowBits = pixelBits * cols;
  if (rowBits > kMaxBits) return;
  int64_t bpp = (pixelBits + 7) >> 3;
  int64_t rowLength = bpp + ((rowBits + 7) >> 3);
  if (rowLength < 1 || rowLength > kl_limits::kMaxPredictorRow) return;
  // Current row, raw row with its tag byte, copy of the row above (Paeth).
  auto* rows = static_cast<uint8_t*>(KLCalloc(static_cast<size_t>(3 * rowLength + 1), 1));
  if (!rows) return;
  stage->rowBuffer = rows;
  stage->bytesPerPixel = bpp;
  stage->rowLength = rowLength;
  stage->position = rowLength;
}

int64_t CPDFStreamPredictor::ReadUnderlying(uint8_t* buffer, int64_t length) {
  int64_t got = 0;
  while (got < length) {
    int32_t ask = static_cast<int32_t>(std::min<int64_t>(length - got, INT32_MAX));
    int32_t n = pfnReadRaw(this, buffer + got, ask);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

int32_t CPDFStreamPredictor::Read(CPDFStream* base, uint8_t* buffer, int32_t length) {
  auto* stage = static_cast<CPDFStreamPredictor*>(base);
  int32_t total = 0;
  while (total < length) {
    int64_t available = stage->rowLength - stage->position;
    if (available <= 0) {
      if (!stage->DecodeRow()) break;
      stage->position = stage->bytesPerPixel;
      continue;
    }
    int32_t n = static_cast<int32_t>(std::min<int64_t>(available, length - total));
    std::memcpy(buffer + total, stage->rowBuffer + stage->position, static_cast<size_t>(n));
    stage->position += n;
    total += n;
  }
  return total;
}

bool CPDFStreamPredictor::DecodeRow() {
  if (predictor >= 10) return DecodePngRow();
  uint8_t* row = rowBuffer + bytesPerPixel;
  int64_t dataLength = rowLength - bytesPerPixel;
  int64_t got = ReadUnderlying(row, dataLength);
  if (got == 0) return false;
  // A row cut short is delivered whole; its missing bytes are zero.
  std::memset(row + got, 0, static_cast<size_t>(dataLength - got));
  if (predictor == 2) UndoTiffDifferencing();
  return true;
}

namespace {

inline uint8_t Paeth(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

#ifdef __SSE2__
// Sub on sixteen bytes: each byte plus the sum of the bytes kBpp, 2 kBpp, ... before it in the
// vector, `before` (the kBpp bytes ahead of the vector) added into the first kBpp. Byte sums wrap
// as the scalar ones do.
template <int kBpp>
inline __m128i SubPrefix(__m128i x, uint32_t before) {
  x = _mm_add_epi8(x, _mm_cvtsi32_si128(static_cast<int>(before)));
  x = _mm_add_epi8(x, _mm_slli_si128(x, kBpp));
  x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * kBpp));
  if constexpr (kBpp == 3) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * kBpp));
  return x;
}

// Sub over rows of three- or four-byte pixels (RGB, CMYK, RGBA) sixteen bytes at once: each byte
// depends on the one kBpp before only, wherever a vector starts. Returns where the scalar loop
// goes on.
template <int kBpp>
int64_t UndoSubVectors(uint8_t* row, const uint8_t* in, int64_t end) {
  constexpr uint32_t kPixel = kBpp == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
  int64_t i = kBpp;
  for (; i + 16 <= end; i += 16) {
    uint32_t before;
    std::memcpy(&before, row + i - kBpp, 4);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), SubPrefix<kBpp>(x, before & kPixel));
  }
  return i;
}
#endif

}  // namespace

bool CPDFStreamPredictor::DecodePngRow() {
  const int64_t bpp = bytesPerPixel;
  const int64_t end = rowLength;
  uint8_t* row = rowBuffer;
  uint8_t* raw = rowBuffer + rowLength;  // tag byte, then the row's data bytes
  // The tag and the row's bytes come in one read; a row with no data byte ends the data.
  int64_t got = ReadUnderlying(raw, end - bpp + 1);
  if (got <= 1) return false;
  const uint8_t tag = raw[0];
  const uint8_t* in = raw + 1 - bpp;  // in[i] is the raw byte of row position i
  if (tag == 4) {
    // Paeth keeps the bytes of the row above where the data ends inside the row.
    uint8_t* above = raw + rowLength + 1;
    std::memcpy(above, row, static_cast<size_t>(end));
    int64_t stop = bpp + got - 1;
    for (int64_t i = bpp; i < stop; ++i) {
      row[i] = static_cast<uint8_t>(in[i] + Paeth(row[i - bpp], above[i], above[i - bpp]));
    }
    return true;
  }
  // Elsewhere the missing bytes of a cut row decode as zero bytes.
  std::memset(raw + got, 0, static_cast<size_t>(end - bpp + 1 - got));
  switch (tag) {
    case 1: {
      int64_t i = bpp;
#ifdef __SSE2__
      if (bpp == 3) i = UndoSubVectors<3>(row, in, end);
      if (bpp == 4) i = UndoSubVectors<4>(row, in, end);
#endif
      for (; i < end; ++i) row[i] = static_cast<uint8_t>(in[i] + row[i - bpp]);
      break;
    }
    case 2: {
      int64_t i = bpp;
#ifdef __SSE2__
      for (; i + 16 <= end; i += 16) {  // each byte on its own: sixteen at once
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(raw, above));
      }
#endif
      for (; i < end; ++i) row[i] = static_cast<uint8_t>(in[i] + row[i]);
      break;
    }
    case 3:
      for (int64_t i = bpp; i < end; ++i) {
        row[i] = static_cast<uint8_t>(in[i] + ((row[i - bpp] + row[i]) >> 1));
      }
      break;
    default:
      std::memcpy(row + bpp, raw + 1, static_cast<size_t>(end - bpp));
      break;
  }
  return true;
}

void CPDFStreamPredictor::UndoTiffDifferencing() {
  uint8_t* row = rowBuffer + bytesPerPixel;
  const int64_t dataLength = rowLength - bytesPerPixel;
  const int64_t n = bitsPerComponent;
  if (n == 8) {
    for (int64_t i = colors; i < dataLength; ++i)
      row[i] = static_cast<uint8_t>(row[i] + row[i - colors]);
    return;
  }
  const int64_t samples = int64_t{columns} * colors;
  if (n == 16) {
    for (int64_t s = colors; s < samples; ++s) {
      uint8_t* p = row + 2 * s;
      const uint8_t* q = row + 2 * (s - colors);
      unsigned v = ((unsigned{p[0]} << 8 | p[1]) + (unsigned{q[0]} << 8 | q[1])) & 0xFFFF;
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    }
    return;
  }
  if (n > 32) return;  // no sample width of PDF: rows pass unchanged
  // Any other width, in place, most significant bit first: each sample adds the decoded sample
  // of its component one pixel to the left. Pad bits at the row's end are left as they came.
  const uint64_t mask = n == 32 ? 0xFFFFFFFFu : (uint64_t{1} << n) - 1;
  auto get = [&](int64_t s) {
    uint64_t v = 0;
    for (int64_t bit = s * n, stop = bit + n; bit < stop; ++bit) {
      v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
    return v;
  };
  auto put = [&](int64_t s, uint64_t v) {
    for (int64_t bit = s * n + n - 1, first = s * n; bit >= first; --bit, v >>= 1) {
      uint8_t m = static_cast<uint8_t>(0x80 >> (bit & 7));
      row[bit >> 3] = static_cast<uint8_t>((v & 1) ? (row[bit >> 3] | m) : (row[bit >> 3] & ~m));
    }
  };
  for (int64_t s = colors; s < samples; ++s) put(s, (get(s) + get(s - colors)) & mask);
}
