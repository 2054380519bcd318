// Sample decoding of images: colour, index, mask and gray bitmaps from the decode stream.
//
// Every decoder decodes an area of the image (CKLImageArea): it reads the stream one row at a
// time, drops the rows above the area, stops below it, and keeps only the area's columns. At
// steps of 1 each row is converted straight into its bitmap row; at larger steps the values of
// each block of samples are summed as the rows go by and the block's mean is converted once,
// so memory and conversions follow the bitmap, not the image. Samples become component values
// through one table per component (the sample scaled to 0-255, or taken as a palette index for
// Indexed spaces, then mapped through the Decode pair); samples wider than 8 bits enter the table
// by their top 8 bits. Rows that the data no longer fill decode as zero bytes.
#include <algorithm>
#include <cstring>
#include <new>

#include "content/color_space.h"
#include "content/image.h"
#include "core/limits.h"
#include "core/memory.h"
#include "filters/dct_stage.h"
#include "filters/jpx_stage.h"
#include "filters/pdf_stream.h"
#include "filters/webp_stage.h"
#include "raster/bitmap.h"

// ---- Areas ----

namespace {

// Largest step of an area: block sums of up to 4096 x 4096 samples of 255 fit in 32 bits.
constexpr int64_t kMaxAreaStep = 4096;

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

CKLImageArea CKLImageArea::Whole(int32_t width, int32_t height, int64_t maxPixels) {
  CKLImageArea area{width, height, 0, 0, width, height, 1, 1};
  while (area.stepX < kMaxAreaStep && int64_t{area.Width()} * area.Height() > maxPixels) {
    ++area.stepX;
    ++area.stepY;
  }
  return area;
}

bool CKLImageArea::IsValid() const {
  return gridWidth > 0 && gridHeight > 0 && x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 && x1 <= gridWidth &&
         y1 <= gridHeight && stepX >= 1 && stepY >= 1;
}

bool CKLImageArea::Covers(const CKLImageArea& o) const {
  if (!IsValid() || !o.IsValid()) return false;
  if (gridWidth != o.gridWidth || gridHeight != o.gridHeight) return false;
  return x0 <= o.x0 && y0 <= o.y0 && x1 >= o.x1 && y1 >= o.y1 && stepX <= o.stepX && stepY <= o.stepY;
}

CKLImageArea CKLImageArea::OnGrid(int32_t width, int32_t height) const {
  if (width == gridWidth && height == gridHeight) return *this;
  CKLImageArea a{width, height, 0, 0, width, height, 1, 1};
  a.x0 = static_cast<int32_t>(int64_t{x0} * width / gridWidth);
  a.y0 = static_cast<int32_t>(int64_t{y0} * height / gridHeight);
  a.x1 = static_cast<int32_t>(std::max(CeilDiv(int64_t{x1} * width, gridWidth), int64_t{a.x0} + 1));
  a.y1 = static_cast<int32_t>(std::max(CeilDiv(int64_t{y1} * height, gridHeight), int64_t{a.y0} + 1));
  a.x1 = std::min(a.x1, width);
  a.y1 = std::min(a.y1, height);
  a.x0 = std::min(a.x0, a.x1 - 1);
  a.y0 = std::min(a.y0, a.y1 - 1);
  a.stepX = static_cast<int32_t>(std::max<int64_t>(int64_t{stepX} * width / gridWidth, 1));
  a.stepY = static_cast<int32_t>(std::max<int64_t>(int64_t{stepY} * height / gridHeight, 1));
  return a;
}

namespace {

// One sample of `bits` (1 to 16) at sample position `index` of a row, most significant bit first.
// The row buffer carries 3 zero bytes after its end.
inline uint32_t RawSample(const uint8_t* row, int64_t index, int32_t bits) {
  if (bits == 8) return row[index];
  const int64_t bit = index * bits;
  const uint8_t* p = row + (bit >> 3);
  const uint32_t window = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  return (window >> (24 - bits - static_cast<int32_t>(bit & 7))) & ((1u << bits) - 1);
}

// Rounded quotient of a signed numerator by a positive denominator.
inline int32_t RoundDiv(int64_t num, int64_t den) {
  return static_cast<int32_t>(num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den));
}

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The bytes of one-bit samples: each byte of data spreads to 8 bytes, v0 for a 0 bit and v1 for
// a 1, through one table of 256 words.
class CKLBitSpreader {
 public:
  void Init(uint8_t v0, uint8_t v1) {
    for (uint32_t b = 0; b < 256; ++b) {
      uint8_t bytes[8];
      for (int32_t i = 0; i < 8; ++i) bytes[i] = (b >> (7 - i)) & 1 ? v1 : v0;
      KLMemCpy(&table_[b], bytes, 8);
    }
    v0_ = v0;
    v1_ = v1;
  }
  // Samples [first, first + count) of a row of one-bit samples into `out`.
  void Spread(const uint8_t* row, int64_t first, int64_t count, uint8_t* out) const {
    int64_t i = 0;
    for (; i < count && ((first + i) & 7); ++i) out[i] = Bit(row, first + i);
    for (; i + 8 <= count; i += 8) std::memcpy(out + i, &table_[row[(first + i) >> 3]], 8);
    for (; i < count; ++i) out[i] = Bit(row, first + i);
  }

 private:
  uint8_t Bit(const uint8_t* row, int64_t x) const { return (row[x >> 3] >> (7 - (x & 7))) & 1 ? v1_ : v0_; }
  uint64_t table_[256] = {};
  uint8_t v0_ = 0;
  uint8_t v1_ = 0;
};

// How the samples of one image become component values, and its colour key.
class CKLSampleMap {
 public:
  // False for images that are not decoded: no components, or more than 16 components or bits.
  bool Init(const CPDFImage& image, int32_t componentCount) {
    comps = componentCount;
    bits = image.bitsPerComponent;
    if (comps < 1 || comps > CPDFImage::kMaxComponents || bits < 1 || bits > CPDFImage::kMaxBitsPerComponent)
      return false;
    const CPDFCSBase* space = image.colorSpace;
    indexed = space && space->type == CPDFCSBase::kIndexed;
    const bool decode = (image.flags & CPDFImage::kDecodeArrays) != 0;
    const int32_t tableBits = bits > 8 ? 8 : bits;
    const int32_t top = (1 << tableBits) - 1;
    identity = bits == 8 && !decode;
    for (int32_t k = 0; k < comps; ++k) {
      for (int32_t s = 0; s <= top; ++s) {
        int32_t v = indexed ? s : s * 255 / top;
        if (decode && indexed) {
          v = image.decodeMin[k] + RoundDiv(int64_t{s} * (image.decodeMax[k] - image.decodeMin[k]), top);
        } else if (decode) {
          v = image.decodeMin[k] + RoundDiv(int64_t{v} * (image.decodeMax[k] - image.decodeMin[k]), 255);
        }
        table[k][s] = ClampByte(v);
      }
    }
    keyed = (image.flags & CPDFImage::kMasked) && !image.maskImage;
    for (int32_t k = 0; k < comps && keyed; ++k) {
      keyMin[k] = image.colorKeyMin[k];
      keyMax[k] = image.colorKeyMax[k];
    }
    if (bits == 1 && comps == 1) bitValues.Init(table[0][0], table[0][1]);
    return true;
  }

  int64_t RowBytes(int64_t width) const { return (width * comps * bits + 7) >> 3; }

  // Component value of sample position `index`.
  uint8_t Value(const uint8_t* row, int64_t index, int32_t k) const {
    const uint32_t raw = RawSample(row, index, bits);
    return table[k][bits > 8 ? raw >> (bits - 8) : raw];
  }
  // The entry of the raw sample at `index` into a table of 256 (its top 8 bits when wider).
  uint32_t Entry(const uint8_t* row, int64_t index) const {
    const uint32_t raw = RawSample(row, index, bits);
    return bits > 8 ? raw >> (bits - 8) : raw;
  }

  // Component values of pixels [first, first + count), comps bytes each.
  void Unpack(const uint8_t* row, int64_t first, int64_t count, uint8_t* out) const {
    if (bits == 1 && comps == 1) {
      bitValues.Spread(row, first, count, out);
      return;
    }
    for (int64_t x = first; x < first + count; ++x) {
      for (int32_t k = 0; k < comps; ++k) *out++ = Value(row, x * comps + k, k);
    }
  }

  // True when every raw sample of pixel `pixel` lies within its colour-key range.
  bool KeyedOut(const uint8_t* row, int64_t pixel) const {
    for (int32_t k = 0; k < comps; ++k) {
      const int64_t raw = RawSample(row, pixel * comps + k, bits);
      if (raw < keyMin[k] || raw > keyMax[k]) return false;
    }
    return true;
  }

  int32_t comps = 0;
  int32_t bits = 0;
  bool identity = false;  // 8-bit samples are their own component values
  bool indexed = false;
  bool keyed = false;
  int32_t keyMin[CPDFImage::kMaxComponents] = {};
  int32_t keyMax[CPDFImage::kMaxComponents] = {};
  uint8_t table[CPDFImage::kMaxComponents][256] = {};
  CKLBitSpreader bitValues;  // one-bit, one-component samples to values
};

// The rows of a decode stream, read one at a time into a buffer of its own, with the alpha row of
// JPEG 2000 data beside each when asked for. Once the data has ended (a read delivering nothing,
// or part of a row) every further row reads as zero bytes.
class CKLImageRows {
 public:
  CKLImageRows(CPDFStream* source, int64_t rowBytes, int64_t alphaSamples = 0)
      : stream_(source), bytes_(rowBytes), alphaSamples_(alphaSamples) {
    if (rowBytes > 0 && rowBytes <= kl_limits::kMaxFileAllocation)
      row = static_cast<uint8_t*>(KLCalloc(static_cast<size_t>(rowBytes) + 3, 1));
    if (row && alphaSamples > 0 && alphaSamples <= INT32_MAX) {
      alpha = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(alphaSamples)));
      if (!alpha) {
        KLFree(row);
        row = nullptr;
      }
    }
  }
  ~CKLImageRows() {
    KLFree(row);
    KLFree(alpha);
  }
  CKLImageRows(const CKLImageRows&) = delete;
  CKLImageRows& operator=(const CKLImageRows&) = delete;

  // The next row; false when it holds no data (the buffer is then all zero).
  bool Next() {
    if (ended_) return false;
    const int64_t got = stream_ ? kl_filters::ReadFully(stream_, row, bytes_) : 0;
    delivered = got > 0 ? got : 0;
    if (got < bytes_) {
      // Only what earlier rows wrote needs clearing: a wide row that the data never reached
      // stays untouched memory.
      if (written_ > delivered) KLMemSet(row + delivered, 0, written_ - delivered);
      ended_ = true;
    }
    written_ = std::max(written_, delivered);
    if (alpha) ReadAlpha();
    return got > 0;
  }
  // Reads and drops `count` rows.
  void Skip(int32_t count) {
    for (int32_t i = 0; i < count && !ended_; ++i) Next();
  }
  bool Ended() const { return ended_; }
  // Whole pixels of `pixelBits` that the last row read holds.
  int64_t WholePixels(int64_t pixelBits) const { return delivered * 8 / pixelBits; }

  uint8_t* row = nullptr;
  uint8_t* alpha = nullptr;  // the alpha of the row's pixels; 255 where the data gives none
  int64_t delivered = 0;     // bytes of the last row read that came from the data

 private:
  void ReadAlpha() {
    auto* jpx = static_cast<CPDFStreamJPX*>(stream_);
    const int32_t got = CPDFStreamJPX::ReadAlpha(jpx, alpha, static_cast<int32_t>(alphaSamples_));
    const int64_t kept = got > 0 ? got : 0;
    KLMemSet(alpha + kept, 255, alphaSamples_ - kept);
  }

  CPDFStream* stream_;
  int64_t bytes_;
  int64_t alphaSamples_;
  int64_t written_ = 0;  // bytes of the buffer that a read has written
  bool ended_ = false;
};

// floor(x / n) for x below 2^32 by one multiplication: m = ceil(2^64 / n), exact for every such x.
class CKLDivider {
 public:
  explicit CKLDivider(uint32_t n) : n_(n), m_(n > 1 ? ~uint64_t{0} / n + 1 : 0) {}
  uint32_t Div(uint32_t x) const {
    return n_ > 1 ? static_cast<uint32_t>((static_cast<unsigned __int128>(x) * m_) >> 64) : x;
  }

 private:
  uint32_t n_;
  uint64_t m_;
};

// The sums of the blocks of one block row of an area: per output pixel the values of `channels`
// bytes of every sample of its block (each weighted by its alpha when there is one), and the
// weights. A sample without a weight counts fully; a row counted empty has weight 0 (it makes the
// block transparent), a row counted as zeros has value 0 at full weight.
class CKLBlockSums {
 public:
  ~CKLBlockSums() {
    KLFree(sums_);
    KLFree(weights_);
    KLFree(spread_);
  }
  bool Init(int32_t channels, int64_t span, int32_t step, int32_t outWidth) {
    channels_ = channels;
    span_ = span;
    step_ = step;
    width_ = outWidth;
    full_ = static_cast<int32_t>(span / step);
    const int64_t count = int64_t{outWidth} * channels;
    sums_ = static_cast<uint32_t*>(KLCalloc(static_cast<size_t>(count), sizeof(uint32_t)));
    weights_ = static_cast<uint32_t*>(KLCalloc(static_cast<size_t>(outWidth), sizeof(uint32_t)));
    // Bits of narrow blocks spread to bytes first; wide ones are counted.
    if (channels == 1 && step < kCountedStep) spread_ = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(span)));
    return sums_ && weights_ && (channels != 1 || step >= kCountedStep || spread_);
  }

  // A row of `span` samples of `channels` value bytes each; `weights` null: all full.
  void Add(const uint8_t* values, const uint8_t* weights) {
    ++rows_;
    if (!weights) {
      ++fullRows_;
      AddPlain(values);
      return;
    }
    weighted_ = true;
    for (int32_t o = 0; o < width_; ++o) {
      const int64_t end = std::min<int64_t>(int64_t{o + 1} * step_, span_);
      uint32_t* sum = sums_ + int64_t{o} * channels_;
      for (int64_t i = int64_t{o} * step_; i < end; ++i) {
        const uint32_t w = weights[i];
        weights_[o] += w;
        const uint8_t* v = values + i * channels_;
        for (int32_t c = 0; c < channels_; ++c) sum[c] += Div255(w * v[c]);
      }
    }
  }
  // A row of one-bit samples from sample `first` on (one channel): v0 for a 0 bit, v1 for a 1.
  void AddBits(const uint8_t* row, int64_t first, uint8_t v0, uint8_t v1, const CKLBitSpreader& spreader) {
    if (spread_) {
      spreader.Spread(row, first, span_, spread_);
      Add(spread_, nullptr);
      return;
    }
    ++rows_;
    ++fullRows_;
    for (int32_t o = 0; o < width_; ++o) {
      const int64_t begin = first + int64_t{o} * step_;
      const int64_t end = first + std::min<int64_t>(int64_t{o + 1} * step_, span_);
      const uint32_t ones = CountOnes(row, begin, end);
      sums_[o] += ones * v1 + static_cast<uint32_t>(end - begin - ones) * v0;
    }
  }
  void AddEmpty(int32_t count) { rows_ += count; }
  void AddZeros(int32_t count) {
    rows_ += count;
    fullRows_ += count;
  }
  int32_t Rows() const { return rows_; }

  // The means of the rows added since the last call: `out` gets outWidth x channels values,
  // `alpha` outWidth alphas; a block of weight 0 gives zeros. The sums restart.
  void Take(uint8_t* out, uint8_t* alpha) {
    if (!weighted_ && rows_ == fullRows_) {
      TakeFull(out, alpha);
    } else {
      TakeWeighted(out, alpha);
    }
    rows_ = fullRows_ = 0;
    weighted_ = false;
  }

 private:
  // Blocks narrower than this many one-bit samples are summed from bytes, wider ones counted.
  static constexpr int32_t kCountedStep = 32;

  static uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

  static uint32_t CountOnes(const uint8_t* row, int64_t begin, int64_t end) {
    uint32_t ones = 0;
    while (begin < end && (begin & 7)) {
      ones += (row[begin >> 3] >> (7 - (begin & 7))) & 1;
      ++begin;
    }
    for (; begin + 64 <= end; begin += 64) {
      uint64_t word;
      std::memcpy(&word, row + (begin >> 3), 8);
      ones += static_cast<uint32_t>(__builtin_popcountll(word));
    }
    for (; begin + 8 <= end; begin += 8) ones += static_cast<uint32_t>(__builtin_popcount(row[begin >> 3]));
    for (; begin < end; ++begin) ones += (row[begin >> 3] >> (7 - (begin & 7))) & 1;
    return ones;
  }

  // Whole blocks of a fixed step of one channel, the loop unrolled by the compiler.
  template <int kStep>
  void AddSteps1(const uint8_t* v) {
    for (int32_t o = 0; o < full_; ++o, v += kStep) {
      uint32_t sum = 0;
      for (int i = 0; i < kStep; ++i) sum += v[i];
      sums_[o] += sum;
    }
  }

  void AddPlain(const uint8_t* values) {
    const int64_t whole = int64_t{full_} * step_;
    if (channels_ == 1) {
      switch (step_) {
        case 1:
          for (int32_t o = 0; o < full_; ++o) sums_[o] += values[o];
          break;
        case 2:
          AddSteps1<2>(values);
          break;
        case 3:
          AddSteps1<3>(values);
          break;
        case 4:
          AddSteps1<4>(values);
          break;
        default:
          for (int32_t o = 0; o < full_; ++o) {
            const uint8_t* v = values + int64_t{o} * step_;
            uint32_t sum = 0;
            for (int32_t i = 0; i < step_; ++i) sum += v[i];
            sums_[o] += sum;
          }
      }
    } else {
      const uint8_t* v = values;
      uint32_t* sum = sums_;
      for (int32_t o = 0; o < full_; ++o, sum += channels_) {
        for (int32_t i = 0; i < step_; ++i, v += channels_) {
          for (int32_t c = 0; c < channels_; ++c) sum[c] += v[c];
        }
      }
    }
    // The block cut short by the area's edge.
    if (whole < span_) {
      uint32_t* sum = sums_ + int64_t{full_} * channels_;
      for (int64_t i = whole; i < span_; ++i) {
        for (int32_t c = 0; c < channels_; ++c) sum[c] += values[i * channels_ + c];
      }
    }
  }

  // Every sample counted fully: the rounded quotient of each sum by the samples of its block.
  void TakeFull(uint8_t* out, uint8_t* alpha) {
    const uint32_t n = static_cast<uint32_t>(step_) * static_cast<uint32_t>(rows_);
    const CKLDivider divider(n);
    const int64_t count = int64_t{full_} * channels_;
    for (int64_t i = 0; i < count; ++i) {
      out[i] = static_cast<uint8_t>(divider.Div(sums_[i] + n / 2));
      sums_[i] = 0;
    }
    if (full_ < width_) {
      const uint32_t last = static_cast<uint32_t>(span_ - int64_t{full_} * step_) * static_cast<uint32_t>(rows_);
      for (int32_t c = 0; c < channels_; ++c) {
        out[count + c] = static_cast<uint8_t>((sums_[count + c] + last / 2) / last);
        sums_[count + c] = 0;
      }
    }
    KLMemSet(alpha, 255, width_);
  }

  void TakeWeighted(uint8_t* out, uint8_t* alpha) {
    for (int32_t o = 0; o < width_; ++o) {
      const int64_t columns = std::min<int64_t>(int64_t{o + 1} * step_, span_) - int64_t{o} * step_;
      const uint64_t n = static_cast<uint64_t>(columns) * rows_;
      const uint64_t weight = weights_[o] + 255 * static_cast<uint64_t>(columns) * fullRows_;
      uint32_t* sum = sums_ + int64_t{o} * channels_;
      for (int32_t c = 0; c < channels_; ++c) {
        *out++ = weight ? static_cast<uint8_t>(std::min<uint64_t>((sum[c] * uint64_t{255} + weight / 2) / weight, 255)) : 0;
        sum[c] = 0;
      }
      alpha[o] = n ? static_cast<uint8_t>((weight + n / 2) / n) : 0;
      weights_[o] = 0;
    }
  }

  uint32_t* sums_ = nullptr;
  uint32_t* weights_ = nullptr;  // explicit weights; full rows are counted in fullRows_
  uint8_t* spread_ = nullptr;    // a row of one-bit samples as bytes
  int32_t channels_ = 1;
  int64_t span_ = 0;
  int32_t step_ = 1;
  int32_t width_ = 0;
  int32_t full_ = 0;  // blocks of a whole step
  int32_t rows_ = 0;
  int32_t fullRows_ = 0;
  bool weighted_ = false;  // explicit weights were added
};

// Room for `count` bytes; null when too large.
uint8_t* AllocBytes(int64_t count) {
  return count > 0 && count <= kl_limits::kMaxFileAllocation ? static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(count)))
                                                             : nullptr;
}

// A row converter turns the rows of an area into bitmap rows. At steps of 1, Direct converts one
// grid row into one bitmap row; at larger steps, Sum adds a grid row to the block sums and Finish
// converts a row of block means (`channels` values and an alpha per pixel).
//
// Runs the rows of `area` through `conv` into `bitmap` (area-sized, bottom-up, zero-filled): the
// rows above the area are read and dropped, the rows below it are not read. Rows past the end of
// the data stay as the bitmap was made; a block row that the data ends inside is finished with
// its missing rows counted empty (transparent) or, when `missingIsZero`, as zero values.
template <class Converter>
bool RunArea(CKLImageRows& rows, const CKLImageArea& area, Converter& conv, CKLBmp& bitmap, bool missingIsZero) {
  const bool reduce = area.stepX > 1 || area.stepY > 1;
  CKLBlockSums sums;
  uint8_t* means = nullptr;
  uint8_t* alpha = nullptr;
  if (reduce) {
    if (!sums.Init(conv.channels, int64_t{area.x1} - area.x0, area.stepX, bitmap.width)) return false;
    means = AllocBytes(int64_t{bitmap.width} * conv.channels);
    alpha = AllocBytes(bitmap.width);
    if (!means || !alpha) {
      KLFree(means);
      KLFree(alpha);
      return false;
    }
  }
  rows.Skip(area.y0);
  int32_t out = 0;
  for (int32_t y = area.y0; y < area.y1 && out < bitmap.height && !rows.Ended(); ++y) {
    const bool data = rows.Next();
    uint8_t* target = bitmap.Row(bitmap.height - 1 - out);
    if (!reduce) {
      if (data) conv.Direct(rows, target);
      ++out;
      continue;
    }
    if (data) {
      conv.Sum(rows, sums);
    } else if (missingIsZero) {
      sums.AddZeros(1);
    } else {
      sums.AddEmpty(1);
    }
    if (sums.Rows() == area.stepY || y + 1 == area.y1) {
      sums.Take(means, alpha);
      conv.Finish(means, alpha, target);
      ++out;
    }
  }
  if (reduce && sums.Rows() > 0 && out < bitmap.height) {
    const int64_t blockEnd = std::min<int64_t>(area.y0 + int64_t{out + 1} * area.stepY, area.y1);
    const int32_t missing = static_cast<int32_t>(blockEnd - area.y0 - int64_t{out} * area.stepY - sums.Rows());
    if (missingIsZero) {
      sums.AddZeros(missing);
    } else {
      sums.AddEmpty(missing);
    }
    sums.Take(means, alpha);
    conv.Finish(means, alpha, bitmap.Row(bitmap.height - 1 - out));
  }
  KLFree(means);
  KLFree(alpha);
  return true;
}

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t ToPixel(const CPDFCSBase* space, const uint8_t* values, int32_t comps) {
  CPDFColor color = {};
  for (int32_t k = 0; k < comps; ++k) color.comps[k] = values[k];
  uint8_t bgra[4] = {};
  space->ToBGRA(space, &color, bgra);
  return kOpaque | uint32_t{bgra[2]} << 16 | uint32_t{bgra[1]} << 8 | bgra[0];
}

uint8_t ToGrayByte(const CPDFCSBase* space, const uint8_t* values, int32_t comps) {
  CPDFColor color = {};
  for (int32_t k = 0; k < comps; ++k) color.comps[k] = values[k];
  uint8_t gray = 0;
  space->ToGray(space, &color, &gray);
  return gray;
}

// Pixels of the 256 component values of one component through the colour space; with a sample
// map, of its table entries (pixels by raw sample).
void BuildPixelPalette(const CKLSampleMap* map, const CPDFCSBase* space, uint32_t* palette) {
  for (int32_t i = 0; i < 256; ++i) {
    const uint8_t value = map ? map->table[0][i] : static_cast<uint8_t>(i);
    palette[i] = ToPixel(space, &value, 1);
  }
}

// What the colour and gray converters share: the area's columns of a row as values (component
// values, or for Indexed spaces the converted colour) and, where some are not opaque, weights.
class CKLAreaValues {
 public:
  // `alphaOf` makes a colour-keyed pixel, a pixel past the end of a short row and the alpha of
  // JPEG 2000 data the weight of the sample.
  bool Init(const CKLSampleMap* map, const CKLImageArea& area, int32_t channels) {
    map_ = map;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    this->channels = channels;
    scratch_ = AllocBytes(span_ * channels);
    weights_ = AllocBytes(span_);
    return scratch_ && weights_;
  }
  ~CKLAreaValues() {
    KLFree(scratch_);
    KLFree(weights_);
  }
  CKLAreaValues() = default;
  CKLAreaValues(const CKLAreaValues&) = delete;
  CKLAreaValues& operator=(const CKLAreaValues&) = delete;

  // The component values of the area's columns: the row itself where the samples are their own
  // values.
  const uint8_t* Components(const uint8_t* row) {
    if (map_->identity) return row + first_ * map_->comps;
    map_->Unpack(row, first_, span_, scratch_);
    return scratch_;
  }
  uint8_t* Scratch() { return scratch_; }
  // Weights of the area's columns, or null when all are opaque.
  const uint8_t* Weights(const CKLImageRows& rows) {
    const int64_t whole = rows.WholePixels(int64_t{map_->comps} * map_->bits) - first_;
    if (!map_->keyed && !rows.alpha && whole >= span_) return nullptr;
    for (int64_t i = 0; i < span_; ++i) {
      const int64_t x = first_ + i;
      uint8_t w = rows.alpha ? rows.alpha[x] : 255;
      if (i >= whole || (map_->keyed && map_->KeyedOut(rows.row, x))) w = 0;
      weights_[i] = w;
    }
    return weights_;
  }
  int64_t First() const { return first_; }
  int64_t Span() const { return span_; }

  int32_t channels = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  int64_t first_ = 0;
  int64_t span_ = 0;
  uint8_t* scratch_ = nullptr;
  uint8_t* weights_ = nullptr;
};

// Colour rows into 32-bit pixels.
class CKLColorConverter {
 public:
  bool Init(const CKLSampleMap& map, const CPDFCSBase* space, const CKLImageArea& area) {
    map_ = &map;
    space_ = space;
    BuildPixelPalette(&map, space, byEntry_);
    if (map.comps == 1 && !map.indexed) BuildPixelPalette(nullptr, space, byValue_);
    if (map.comps == 1 && map.bits == 1) entries_.Init(0, 1);
    channels = map.indexed ? 3 : map.comps;
    stepX = area.stepX;
    return values_.Init(&map, area, channels);
  }

  void Direct(const CKLImageRows& rows, uint8_t* target) {
    uint32_t* out = reinterpret_cast<uint32_t*>(target);
    const int64_t first = values_.First(), count = values_.Span();
    const uint8_t* row = rows.row;
    if (map_->comps == 1 && map_->bits == 1) {
      uint8_t* bits = values_.Scratch();
      entries_.Spread(row, first, count, bits);
      for (int64_t x = 0; x < count; ++x) out[x] = byEntry_[bits[x]];
    } else if (map_->comps == 1) {
      for (int64_t x = 0; x < count; ++x) out[x] = byEntry_[map_->Entry(row, first + x)];
    } else {
      space_->RowToBGRA(space_, out, values_.Components(row), static_cast<int32_t>(count * map_->comps));
    }
    const uint8_t* weights = values_.Weights(rows);
    if (!weights) return;
    // Pixels past the end of a short row are transparent; keyed ones keep their colour bytes.
    const int64_t whole = rows.WholePixels(int64_t{map_->comps} * map_->bits) - first;
    for (int64_t x = 0; x < count; ++x) {
      out[x] = x >= whole ? 0 : (out[x] & 0x00FFFFFFu) | uint32_t{weights[x]} << 24;
    }
  }

  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    const uint8_t* weights = values_.Weights(rows);
    if (!map_->indexed) {
      if (map_->comps == 1 && map_->bits == 1 && !weights) {
        sums.AddBits(rows.row, values_.First(), map_->table[0][0], map_->table[0][1], map_->bitValues);
      } else {
        sums.Add(values_.Components(rows.row), weights);
      }
      return;
    }
    // Palette indices do not average: their colours do.
    uint8_t* bgr = values_.Scratch();
    for (int64_t x = 0; x < values_.Span(); ++x) {
      const uint32_t pixel = byEntry_[map_->Entry(rows.row, values_.First() + x)];
      bgr[3 * x] = static_cast<uint8_t>(pixel);
      bgr[3 * x + 1] = static_cast<uint8_t>(pixel >> 8);
      bgr[3 * x + 2] = static_cast<uint8_t>(pixel >> 16);
    }
    sums.Add(bgr, weights);
  }

  void Finish(const uint8_t* means, const uint8_t* alpha, uint8_t* target) {
    uint32_t* out = reinterpret_cast<uint32_t*>(target);
    const int32_t count = static_cast<int32_t>((values_.Span() + stepX - 1) / stepX);
    if (map_->indexed) {
      for (int32_t x = 0; x < count; ++x)
        out[x] = uint32_t{means[3 * x]} | uint32_t{means[3 * x + 1]} << 8 | uint32_t{means[3 * x + 2]} << 16;
    } else if (map_->comps == 1) {
      for (int32_t x = 0; x < count; ++x) out[x] = byValue_[means[x]];
    } else {
      space_->RowToBGRA(space_, out, means, count * map_->comps);
    }
    for (int32_t x = 0; x < count; ++x) out[x] = alpha[x] ? (out[x] & 0x00FFFFFFu) | uint32_t{alpha[x]} << 24 : 0;
  }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  const CPDFCSBase* space_ = nullptr;
  CKLAreaValues values_;
  CKLBitSpreader entries_;  // one-bit samples as their entries, 0 and 1
  uint32_t byEntry_[256];   // pixels by raw sample (its table entry)
  uint32_t byValue_[256];   // pixels by component value
};

// WebP rows (B, G, R and, with alpha, A bytes a pixel) into 32-bit pixels.
class CKLWebPConverter {
 public:
  bool Init(bool alpha, const CKLImageArea& area) {
    alpha_ = alpha;
    stepX = area.stepX;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    bgr_ = AllocBytes(span_ * 3);
    weights_ = alpha ? AllocBytes(span_) : nullptr;
    return bgr_ && (!alpha || weights_);
  }
  ~CKLWebPConverter() {
    KLFree(bgr_);
    KLFree(weights_);
  }

  void Direct(const CKLImageRows& rows, uint8_t* out) {
    const int32_t size = alpha_ ? 4 : 3;
    const uint8_t* in = rows.row + first_ * size;
    if (alpha_) {
      KLMemCpy(out, in, span_ * 4);
      return;
    }
    for (int64_t x = 0; x < span_; ++x) {
      out[4 * x] = in[3 * x];
      out[4 * x + 1] = in[3 * x + 1];
      out[4 * x + 2] = in[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }

  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    if (!alpha_) {
      sums.Add(rows.row + first_ * 3, nullptr);
      return;
    }
    const uint8_t* in = rows.row + first_ * 4;
    for (int64_t x = 0; x < span_; ++x) {
      bgr_[3 * x] = in[4 * x];
      bgr_[3 * x + 1] = in[4 * x + 1];
      bgr_[3 * x + 2] = in[4 * x + 2];
      weights_[x] = in[4 * x + 3];
    }
    sums.Add(bgr_, weights_);
  }

  void Finish(const uint8_t* means, const uint8_t* alpha, uint8_t* out) {
    const int64_t count = (span_ + stepX - 1) / stepX;
    for (int64_t x = 0; x < count; ++x) {
      out[4 * x] = means[3 * x];
      out[4 * x + 1] = means[3 * x + 1];
      out[4 * x + 2] = means[3 * x + 2];
      out[4 * x + 3] = alpha[x];
    }
  }

  int32_t channels = 3;
  int32_t stepX = 1;

 private:
  bool alpha_ = false;
  int64_t first_ = 0;
  int64_t span_ = 0;
  uint8_t* bgr_ = nullptr;
  uint8_t* weights_ = nullptr;
};

// Codec reduction: a DCT or JPX stage whose image has the dictionary's size decodes at a power of
// two below its full size (at most 8 for DCT, the library's least scale, and 32 for JPX, five
// resolution levels), as far as the area's steps allow on both axes; the area moves to the grid
// that the stage then delivers. Other stages deliver the image's own grid.
CKLImageArea ReduceInCodec(CPDFStream* stream, const CKLImageArea& area) {
  const bool dct = stream->type == STREAM_DCT;
  if (!dct && stream->type != STREAM_JPX) return area;
  const int32_t most = dct ? 8 : 32;
  int32_t factor = 1, level = 0;
  while (factor < most && area.stepX >= factor * 2 && area.stepY >= factor * 2) factor *= 2, ++level;
  if (factor == 1) return area;
  int32_t width = area.gridWidth, height = area.gridHeight;
  const bool reduced =
      dct ? CPDFStreamDCT::Reduce(static_cast<CPDFStreamDCT*>(stream), factor, area.gridWidth, area.gridHeight, &width, &height)
          : CPDFStreamJPX::Decode(static_cast<CPDFStreamJPX*>(stream), level, area.gridWidth, area.gridHeight, &width, &height);
  return reduced ? area.OnGrid(width, height) : area;
}

}  // namespace

// ---- Colour bitmaps ----

CKLImageArea CPDFImage::StartArea(const CKLImageArea* asked) {
  CKLImageArea area = asked && asked->IsValid() && asked->gridWidth == width && asked->gridHeight == height
                          ? *asked
                          : DefaultArea();
  requestedArea = area;
  if (decodeStream) area = ReduceInCodec(decodeStream, area);
  decodedArea = area;
  return area;
}

namespace {

// A zero-filled bitmap of the area's size; null when it cannot be made.
template <class Bitmap>
Bitmap* Usable(Bitmap* bitmap) {
  if (bitmap && bitmap->IsUsable()) return bitmap;
  delete bitmap;
  return nullptr;
}
CKLBmp32* NewColorBitmap(const CKLImageArea& area) {
  const int32_t w = area.Width();
  return Usable(w <= INT32_MAX / 4 ? new (std::nothrow) CKLBmp32(w, area.Height(), 4 * w) : nullptr);
}
CKLBmp8* NewByteBitmap(const CKLImageArea& area) {
  const int32_t w = area.Width();
  return Usable(w <= INT32_MAX - 3 ? new (std::nothrow) CKLBmp8(w, area.Height(), (w + 3) & ~3) : nullptr);
}
CKLBmpGray* NewGrayBitmap(const CKLImageArea& area) {
  CKLBmpGray* bitmap = Usable(new (std::nothrow) CKLBmpGray(area.Width(), area.Height()));
  if (bitmap) bitmap->ClearPixels();
  return bitmap;
}

// The JPEG 2000 stage whose alpha channel gives the pixels' alpha, or null.
CPDFStreamJPX* AlphaStage(const CPDFImage& image) {
  if (!(image.flags & CPDFImage::kJPXAlpha) || !image.decodeStream || image.decodeStream->type != STREAM_JPX)
    return nullptr;
  return static_cast<CPDFStreamJPX*>(image.decodeStream);
}

}  // namespace

CKLBmp32* CPDFImage::DecodeRGBA(const CKLImageArea* asked) {
  if (!decodeStream) return colorBitmap;
  if ((flags & kImageMask) || !colorSpace) return nullptr;
  // Alpha in the data is the image's soft mask; without it there is nothing to draw.
  if ((flags & kSMaskInData) && !(flags & kJPXAlpha)) return nullptr;
  const CKLImageArea area = StartArea(asked);
  CKLBmp32* bitmap = NewColorBitmap(area);
  bool ok = bitmap != nullptr;
  if (ok && decodeStream->type == STREAM_WEBP) {
    const bool alpha = (flags & kMasked) != 0;
    CKLWebPConverter conv;
    CKLImageRows rows(decodeStream, int64_t{width} * (alpha ? 4 : 3));
    ok = rows.row && conv.Init(alpha, area) && RunArea(rows, area, conv, *bitmap, false);
  } else if (ok) {
    CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
    CKLColorConverter* conv = new (std::nothrow) CKLColorConverter;
    ok = map && conv && map->Init(*this, colorSpace->components) && conv->Init(*map, colorSpace, area);
    if (ok) {
      CPDFStreamJPX* jpx = AlphaStage(*this);
      CKLImageRows rows(decodeStream, map->RowBytes(area.gridWidth), jpx ? area.gridWidth : 0);
      ok = rows.row && RunArea(rows, area, *conv, *bitmap, false);
    }
    delete conv;
    delete map;
  }
  if (!ok) {
    delete bitmap;
    bitmap = nullptr;
  }
  DropDecodeStream();
  colorBitmap = bitmap;
  return bitmap;
}

// ---- Index bitmaps ----

namespace {

// One-component samples of 1 or 8 bits as indices: the byte itself, or 0 and 255 for the bits.
class CKLIndexConverter {
 public:
  bool Init(int32_t bits, const CKLImageArea& area) {
    bits_ = bits;
    stepX = area.stepX;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    if (bits == 1) spreader_.Init(0, 255);
    return true;
  }
  void Direct(const CKLImageRows& rows, uint8_t* out) {
    if (bits_ == 8) {
      KLMemCpy(out, rows.row + first_, span_);
    } else {
      spreader_.Spread(rows.row, first_, span_, out);
    }
  }
  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    if (bits_ == 8) {
      sums.Add(rows.row + first_, nullptr);
    } else {
      sums.AddBits(rows.row, first_, 0, 255, spreader_);
    }
  }
  void Finish(const uint8_t* means, const uint8_t*, uint8_t* out) { KLMemCpy(out, means, (span_ + stepX - 1) / stepX); }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  int32_t bits_ = 8;
  int64_t first_ = 0;
  int64_t span_ = 0;
  CKLBitSpreader spreader_;
};

// The 1-bit palette: the two colours at 0 and 255 and a blend between them.
void BlendPalette(uint32_t c0, uint32_t c255, uint32_t* palette) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t pixel = kOpaque;
    for (int32_t shift = 0; shift < 24; shift += 8) {
      const uint32_t a = (c0 >> shift) & 0xFF;
      const uint32_t b = (c255 >> shift) & 0xFF;
      pixel |= ((a * (255 - i) + b * i) / 255) << shift;
    }
    palette[i] = pixel;
  }
}

}  // namespace

CKLBmp8* CPDFImage::DecodeIndexed(uint8_t* callerPalette, const CKLImageArea* asked) {
  if (indexBitmap) {
    KLMemCpy(callerPalette, palette, 1024);
    return indexBitmap;
  }
  if ((flags & (kImageMask | kSMaskInData | kMasked | kJPXAlpha)) || !colorSpace || colorSpace->components != 1 ||
      !decodeStream || (bitsPerComponent != 8 && bitsPerComponent != 1))
    return nullptr;
  if (bitsPerComponent == 8 && colorSpace->type != CPDFCSBase::kDeviceGray && colorSpace->type != CPDFCSBase::kCalGray)
    return nullptr;
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  uint8_t* kept = palette ? palette : static_cast<uint8_t*>(KLAlloc(1024));
  const CKLImageArea area = StartArea(asked);
  CKLBmp8* bitmap = NewByteBitmap(area);
  bool ok = map && kept && bitmap && map->Init(*this, 1);
  if (ok) {
    uint32_t colors[256];
    BuildPixelPalette(map, colorSpace, colors);
    if (bitsPerComponent == 1) BlendPalette(colors[0], colors[1], colors);
    KLMemCpy(kept, colors, 1024);
    CKLIndexConverter conv;
    conv.Init(bitsPerComponent, area);
    CKLImageRows rows(decodeStream, map->RowBytes(area.gridWidth));
    ok = rows.row && RunArea(rows, area, conv, *bitmap, true);
  }
  delete map;
  DropDecodeStream();
  if (!ok) {
    delete bitmap;
    if (kept != palette) KLFree(kept);
    return nullptr;
  }
  palette = kept;
  indexBitmap = bitmap;
  KLMemCpy(callerPalette, palette, 1024);
  return bitmap;
}

// ---- Mask bitmaps ----

namespace {

// One-component samples as coverage values through the sample map's table.
class CKLCoverageConverter {
 public:
  bool Init(const CKLSampleMap& map, const CKLImageArea& area) {
    map_ = &map;
    stepX = area.stepX;
    first_ = area.x0;
    span_ = int64_t{area.x1} - area.x0;
    scratch_ = map.identity ? nullptr : AllocBytes(span_);
    return map.identity || scratch_;
  }
  ~CKLCoverageConverter() { KLFree(scratch_); }
  void Direct(const CKLImageRows& rows, uint8_t* out) {
    if (map_->identity) {
      KLMemCpy(out, rows.row + first_, span_);
    } else {
      map_->Unpack(rows.row, first_, span_, out);
    }
  }
  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    if (map_->bits == 1) {
      sums.AddBits(rows.row, first_, map_->table[0][0], map_->table[0][1], map_->bitValues);
    } else if (map_->identity) {
      sums.Add(rows.row + first_, nullptr);
    } else {
      map_->Unpack(rows.row, first_, span_, scratch_);
      sums.Add(scratch_, nullptr);
    }
  }
  void Finish(const uint8_t* means, const uint8_t*, uint8_t* out) { KLMemCpy(out, means, (span_ + stepX - 1) / stepX); }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  int64_t first_ = 0;
  int64_t span_ = 0;
  uint8_t* scratch_ = nullptr;
};

}  // namespace

bool CPDFImage::DecodeCoverage(bool stencil, const CKLImageArea* asked) {
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  if (!map) return false;
  bool ok = map->Init(*this, 1);
  if (ok && stencil) {
    const bool inverted = (flags & kDecodeArrays) && decodeMin[0] > 0;
    map->table[0][0] = inverted ? 0 : 255;
    map->table[0][1] = inverted ? 255 : 0;
    map->bitValues.Init(map->table[0][0], map->table[0][1]);
  }
  const CKLImageArea saved[2] = {requestedArea, decodedArea};
  const CKLImageArea area = ok ? StartArea(asked) : CKLImageArea{};
  CKLBmp8* bitmap = ok ? NewByteBitmap(area) : nullptr;
  CKLCoverageConverter conv;
  CKLImageRows rows(decodeStream, ok ? map->RowBytes(area.gridWidth) : 0);
  ok = ok && bitmap && rows.row && conv.Init(*map, area) && RunArea(rows, area, conv, *bitmap, true);
  delete map;
  if (!ok) {
    delete bitmap;
    requestedArea = saved[0];
    decodedArea = saved[1];
    return false;
  }
  delete decodeStream;
  decodeStream = nullptr;
  maskBitmap = bitmap;
  return true;
}

CKLBmp8* CPDFImage::DecodeMask(const CKLImageArea* area) {
  if (!decodeStream) return maskBitmap;
  if (!(flags & kImageMask)) return DecodeSoftMask(area);
  return DecodeCoverage(true, area) ? maskBitmap : nullptr;
}

CKLBmp8* CPDFImage::DecodeSoftMask(const CKLImageArea* area) {
  if (colorSpace && colorSpace->type != CPDFCSBase::kDeviceGray) return nullptr;
  if (!decodeStream) return maskBitmap;
  return DecodeCoverage(false, area) ? maskBitmap : nullptr;
}

// ---- Gray bitmaps ----

namespace {

// Colour rows into gray and alpha.
class CKLGrayConverter {
 public:
  bool Init(const CKLSampleMap& map, const CPDFCSBase* space, const CKLImageArea& area) {
    map_ = &map;
    space_ = space;
    for (int32_t i = 0; i < 256; ++i) {
      byEntry_[i] = ToGrayByte(space, &map.table[0][i], 1);
      const uint8_t value = static_cast<uint8_t>(i);
      byValue_[i] = map.comps == 1 ? ToGrayByte(space, &value, 1) : 0;
    }
    channels = map.indexed ? 1 : map.comps;
    stepX = area.stepX;
    return values_.Init(&map, area, channels);
  }

  void Direct(const CKLImageRows& rows, uint8_t* target) {
    uint16_t* out = reinterpret_cast<uint16_t*>(target);
    const int64_t first = values_.First(), count = values_.Span();
    if (map_->comps == 1) {
      for (int64_t x = 0; x < count; ++x) out[x] = static_cast<uint16_t>(0xFF00 | byEntry_[map_->Entry(rows.row, first + x)]);
    } else {
      space_->RowToGrayAlpha(space_, out, values_.Components(rows.row), static_cast<int32_t>(count * map_->comps));
    }
    const uint8_t* weights = values_.Weights(rows);
    if (!weights) return;
    for (int64_t x = 0; x < count; ++x) out[x] = weights[x] ? static_cast<uint16_t>((out[x] & 0xFF) | weights[x] << 8) : 0;
  }

  void Sum(const CKLImageRows& rows, CKLBlockSums& sums) {
    const uint8_t* weights = values_.Weights(rows);
    if (!map_->indexed) {
      if (map_->comps == 1 && map_->bits == 1 && !weights) {
        sums.AddBits(rows.row, values_.First(), map_->table[0][0], map_->table[0][1], map_->bitValues);
      } else {
        sums.Add(values_.Components(rows.row), weights);
      }
      return;
    }
    uint8_t* grays = values_.Scratch();
    for (int64_t x = 0; x < values_.Span(); ++x) grays[x] = byEntry_[map_->Entry(rows.row, values_.First() + x)];
    sums.Add(grays, weights);
  }

  void Finish(const uint8_t* means, const uint8_t* alpha, uint8_t* target) {
    uint16_t* out = reinterpret_cast<uint16_t*>(target);
    const int32_t count = static_cast<int32_t>((values_.Span() + stepX - 1) / stepX);
    if (map_->indexed) {
      for (int32_t x = 0; x < count; ++x) out[x] = means[x];
    } else if (map_->comps == 1) {
      for (int32_t x = 0; x < count; ++x) out[x] = byValue_[means[x]];
    } else {
      space_->RowToGrayAlpha(space_, out, means, count * map_->comps);
    }
    for (int32_t x = 0; x < count; ++x) out[x] = alpha[x] ? static_cast<uint16_t>((out[x] & 0xFF) | alpha[x] << 8) : 0;
  }

  int32_t channels = 1;
  int32_t stepX = 1;

 private:
  const CKLSampleMap* map_ = nullptr;
  const CPDFCSBase* space_ = nullptr;
  CKLAreaValues values_;
  uint8_t byEntry_[256];  // gray by raw sample (its table entry)
  uint8_t byValue_[256];  // gray by component value
};

}  // namespace

int32_t CPDFImage::DecodeGray(const CKLImageArea* asked) {
  if ((flags & kImageMask) || !colorSpace || !decodeStream) return 0;
  if ((flags & kSMaskInData) && !(flags & kJPXAlpha)) return 0;
  CKLSampleMap* map = new (std::nothrow) CKLSampleMap;
  CKLGrayConverter* conv = new (std::nothrow) CKLGrayConverter;
  const CKLImageArea area = StartArea(asked);
  delete grayBitmap;
  grayBitmap = NewGrayBitmap(area);
  bool ok = map && conv && grayBitmap && map->Init(*this, colorSpace->components) && conv->Init(*map, colorSpace, area);
  if (ok) {
    CPDFStreamJPX* jpx = AlphaStage(*this);
    CKLImageRows rows(decodeStream, map->RowBytes(area.gridWidth), jpx ? area.gridWidth : 0);
    ok = rows.row && RunArea(rows, area, *conv, *grayBitmap, false);
  }
  delete conv;
  delete map;
  if (!ok) {
    delete grayBitmap;
    grayBitmap = nullptr;
  }
  return ok ? 1 : 0;
}
