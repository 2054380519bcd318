// Decoding an area of an image while its rows are read: the area a bitmap holds (CKLImageArea),
// the rows of a decode stream (CKLImageRows), the sums of the blocks of samples that each bitmap
// pixel stands for (CKLBlockSums), one-bit samples spread to bytes by table (CKLBitSpreader),
// and RunArea, which drives a row converter of the decoders in image_decode.cpp over them.
// Memory follows the bitmap: the sums hold one block row, and only the area's rows and columns
// are kept.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "core/bit_count.h"
#include "core/limits.h"
#include "core/memory.h"
#include "filters/pdf_stream.h"
#include "raster/bitmap.h"
#include "raster/raster_tables.h"

// The part of an image that a decoded bitmap holds, and at what size: columns [x0, x1) and rows
// [y0, y1) (counted from the top) of a grid of gridWidth x gridHeight samples spread over the
// whole image, each bitmap pixel the mean of a block of stepX x stepY of them (blocks at the far
// edges may be cut short). A render target asks for the area that its draw shows at the
// resolution it is drawn, on the grid of the image's own samples; a decoder whose codec reduces
// while decoding answers on the coarser grid that the codec delivers.
struct CKLImageArea {
  // Largest step: block sums of up to 4096 x 4096 samples of 255 fit in 32 bits.
  static constexpr int32_t kMaxStep = 4096;

  int32_t gridWidth = 0;
  int32_t gridHeight = 0;
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t stepX = 1;
  int32_t stepY = 1;

  // The whole grid, blocks of the smallest equal steps that bring it to at most `maxPixels`.
  static CKLImageArea Whole(int32_t width, int32_t height, int64_t maxPixels);
  int32_t Width() const { return static_cast<int32_t>((int64_t{x1} - x0 + stepX - 1) / stepX); }
  int32_t Height() const { return static_cast<int32_t>((int64_t{y1} - y0 + stepY - 1) / stepY); }
  bool IsWhole() const { return x0 == 0 && y0 == 0 && x1 == gridWidth && y1 == gridHeight; }
  // Valid: a grid, and a non-empty rectangle inside it with positive steps.
  bool IsValid() const;
  // This area, asked for on the same grid, holds all of `other` at least as finely.
  bool Covers(const CKLImageArea& other) const;
  // The same part of the image on a grid of width x height over it: the rectangle widened to
  // whole samples of that grid, the steps shrunk by the same ratio (at least 1).
  CKLImageArea OnGrid(int32_t width, int32_t height) const;
};

// Room for `count` bytes from the heap (KLFree), or null when too large or out of memory.
uint8_t* KLImageScratch(int64_t count);

// The bytes of one-bit samples: each byte of data spreads to 8 bytes, v0 for a 0 bit and v1 for
// a 1, from one shared table of every byte's bits as bytes of 0 and 1. Init builds nothing: every
// small image mask of a page (a Type3 font's glyphs, inline stencils) makes its own spreader.
class CKLBitSpreader {
 public:
  void Init(uint8_t v0, uint8_t v1) {
    v0_ = v0;
    v1_ = v1;
    flip_ = uint64_t{static_cast<uint8_t>(v0 ^ v1)};
    base_ = uint64_t{v0} * 0x0101010101010101u;
  }
  // Samples [first, first + count) of a row of one-bit samples into `out`.
  void Spread(const uint8_t* row, int64_t first, int64_t count, uint8_t* out) const {
    int64_t i = 0;
    for (; i < count && ((first + i) & 7); ++i) out[i] = Bit(row, first + i);
    for (; i + 8 <= count; i += 8) {
      uint64_t bits;
      std::memcpy(&bits, kBitBytes[row[(first + i) >> 3]].data(), 8);
      // Bytes of 0 or 1 times v0 ^ v1 carry nothing into their neighbours.
      const uint64_t values = bits * flip_ ^ base_;
      std::memcpy(out + i, &values, 8);
    }
    for (; i < count; ++i) out[i] = Bit(row, first + i);
  }

 private:
  // Each byte's eight bits, most significant first, as bytes of 0 and 1.
  static const std::array<std::array<uint8_t, 8>, 256> kBitBytes;

  uint8_t Bit(const uint8_t* row, int64_t x) const { return (row[x >> 3] >> (7 - (x & 7))) & 1 ? v1_ : v0_; }
  uint64_t flip_ = 0;
  uint64_t base_ = 0;
  uint8_t v0_ = 0;
  uint8_t v1_ = 0;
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
  // The alpha samples of the row from the JPEG 2000 stage; 255 past what it delivers.
  void ReadAlpha();

  CPDFStream* stream_;
  int64_t bytes_;
  int64_t alphaSamples_;
  int64_t written_ = 0;  // bytes of the buffer that a read has written
  bool ended_ = false;
};

// floor(x / n) for x below 2^32 by one multiplication: m = ceil(2^64 / n), exact for every such x.
class CKLDivider {
 public:
  explicit CKLDivider(uint32_t n)
      : n_(n), m_(n > 1 ? ~uint64_t{0} / n + 1 : 0),
        small_(n >= 1 && n <= kSmall ? ((uint64_t{1} << 32) + n - 1) / n : 0) {}
  uint32_t Div(uint32_t x) const {
    return n_ > 1 ? static_cast<uint32_t>((static_cast<unsigned __int128>(x) * m_) >> 64) : x;
  }
  // The rounded mean of n bytes that add up to `sum`. For n up to kSmall a 64-bit product does:
  // with s = ceil(2^32 / n) = (2^32 + e) / n, e < n, and x = sum + n / 2 < 256 n, x s / 2^32 is
  // x / n plus x e / (2^32 n) < 256 n^2 / (2^32 n) <= 1 / n, too little to reach the next whole
  // number, so it floors to floor(x / n).
  uint32_t Mean(uint32_t sum) const {
    const uint32_t x = sum + n_ / 2;
    return small_ ? static_cast<uint32_t>((uint64_t{x} * small_) >> 32) : Div(x);
  }

 private:
  static constexpr uint32_t kSmall = 4096;
  uint32_t n_;
  uint64_t m_;
  uint64_t small_;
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
    KLFree(columns_);
  }
  // Blocks of `step` samples across and `rows` rows down.
  bool Init(int32_t channels, int64_t span, int32_t step, int32_t rows, int32_t outWidth) {
    channels_ = channels;
    span_ = span;
    step_ = step;
    width_ = outWidth;
    full_ = static_cast<int32_t>(span / step);
    const int64_t count = int64_t{outWidth} * channels;
    sums_ = static_cast<uint32_t*>(KLCalloc(static_cast<size_t>(count), sizeof(uint32_t)));
    weights_ = static_cast<uint32_t*>(KLCalloc(static_cast<size_t>(outWidth), sizeof(uint32_t)));
    if (rows > 1) columns_ = static_cast<uint16_t*>(KLAlloc(static_cast<size_t>(span * channels) * sizeof(uint16_t)));
    // Bits of narrow blocks spread to bytes first; wide ones are counted.
    if (channels == 1 && step < kCountedStep) spread_ = static_cast<uint8_t*>(KLAlloc(static_cast<size_t>(span)));
    return sums_ && weights_ && (rows <= 1 || columns_) && (channels != 1 || step >= kCountedStep || spread_);
  }

  // A row of `span` samples of `channels` value bytes each; `weights` null: all full.
  void Add(const uint8_t* values, const uint8_t* weights) {
    ++rows_;
    if (!weights) {
      ++fullRows_;
      AddPlain(values);
      return;
    }
    weighted_ = summed_ = true;
    for (int32_t o = 0; o < width_; ++o) {
      const int64_t end = std::min<int64_t>(int64_t{o + 1} * step_, span_);
      uint32_t* sum = sums_ + int64_t{o} * channels_;
      for (int64_t i = int64_t{o} * step_; i < end; ++i) {
        const uint32_t w = weights[i];
        weights_[o] += w;
        const uint8_t* v = values + i * channels_;
        for (int32_t c = 0; c < channels_; ++c) sum[c] += KLDivRound255(w * v[c]);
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
    summed_ = true;
    for (int32_t o = 0; o < width_; ++o) {
      const int64_t begin = first + int64_t{o} * step_;
      const int64_t end = first + std::min<int64_t>(int64_t{o + 1} * step_, span_);
      const uint32_t ones = KLCountBits(row, begin, end);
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
    if (!weighted_ && rows_ == fullRows_ && !summed_ && columnRows_ > 0) {
      // Only plain rows, all in the column sums: their means straight from there.
      TakeColumns(out);
      KLMemSet(alpha, 255, width_);
    } else {
      FoldColumns();
      if (!weighted_ && rows_ == fullRows_) {
        TakeFull(out, alpha);
      } else {
        TakeWeighted(out, alpha);
      }
    }
    rows_ = fullRows_ = columnRows_ = 0;
    weighted_ = summed_ = false;
  }

 private:
  // Blocks narrower than this many one-bit samples are summed from bytes, wider ones counted.
  static constexpr int32_t kCountedStep = 32;


  // Rows summed per column before their blocks are: 256 rows of 255 fit in 16 bits.
  static constexpr int32_t kColumnRows = 256;

  // Blocks of several rows: the rows go into the column sums, 16 bytes at a time (the first
  // row of the sums is stored, so they need no clearing), and their blocks are summed once per
  // block row (or per kColumnRows rows) rather than once per row.
  void AddPlain(const uint8_t* values) {
    if (!columns_) {
      AddBlocks(values);
      summed_ = true;
      return;
    }
    const int64_t count = span_ * channels_;
    uint16_t* column = columns_;
    const bool first = columnRows_ == 0;
    int64_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
      __m128i* low = reinterpret_cast<__m128i*>(column + i);
      __m128i* high = reinterpret_cast<__m128i*>(column + i + 8);
      __m128i lowSum = _mm_unpacklo_epi8(v, zero), highSum = _mm_unpackhi_epi8(v, zero);
      if (!first) {
        lowSum = _mm_add_epi16(_mm_loadu_si128(low), lowSum);
        highSum = _mm_add_epi16(_mm_loadu_si128(high), highSum);
      }
      _mm_storeu_si128(low, lowSum);
      _mm_storeu_si128(high, highSum);
    }
    for (; i < count; ++i) column[i] = static_cast<uint16_t>((first ? 0 : column[i]) + values[i]);
    if (++columnRows_ == kColumnRows) FoldColumns();
  }

  // Calls put(block, channel, sum) with the sums of the blocks of one row of `values`, of `kCh`
  // channels (0: channels_), the block cut short by the area's edge last. A whole block is
  // summed in registers.
  template <int kCh, class Value, class Put>
  void SumBlocksOf(const Value* values, Put put) const {
    const int32_t channels = kCh > 0 ? kCh : channels_, step = step_, full = full_;
    const Value* v = values;
    for (int32_t o = 0; o < full; ++o) {
      if constexpr (kCh > 0) {
        // Unrolled, so that the block's sums stay in registers.
        uint32_t block[kCh] = {};
        for (int32_t i = 0; i < step; ++i, v += kCh) {
#pragma GCC unroll 4
          for (int c = 0; c < kCh; ++c) block[c] += v[c];
        }
#pragma GCC unroll 4
        for (int c = 0; c < kCh; ++c) put(o, c, block[c]);
      } else {
        for (int32_t c = 0; c < channels; ++c) {
          uint32_t block = 0;
          for (int32_t i = 0; i < step; ++i) block += v[i * channels + c];
          put(o, c, block);
        }
        v += int64_t{step} * channels;
      }
    }
    if (full < width_) {
      for (int32_t c = 0; c < channels; ++c) {
        uint32_t block = 0;
        for (int64_t i = int64_t{full} * step; i < span_; ++i) block += values[i * channels + c];
        put(full, c, block);
      }
    }
  }

  template <class Value, class Put>
  void SumBlocks(const Value* values, Put put) const {
    if (channels_ == 1) {
      SumBlocksOf<1>(values, put);
    } else if (channels_ == 3) {
      SumBlocksOf<3>(values, put);
    } else if (channels_ == 4) {
      SumBlocksOf<4>(values, put);
    } else {
      SumBlocksOf<0>(values, put);
    }
  }

  template <class Value>
  void AddBlocks(const Value* values) {
    uint32_t* const sums = sums_;
    const int64_t channels = channels_;
    SumBlocks(values, [sums, channels](int32_t o, int32_t c, uint32_t sum) { sums[o * channels + c] += sum; });
  }

  // The column sums into the block sums; the column sums restart.
  void FoldColumns() {
    if (columnRows_ == 0) return;
    AddBlocks(columns_);
    summed_ = true;
    columnRows_ = 0;
  }

  // TakeFull for block sums that the column sums alone hold.
  void TakeColumns(uint8_t* out) {
    const uint32_t rows = static_cast<uint32_t>(rows_);
    const CKLDivider whole(static_cast<uint32_t>(step_) * rows);
    const CKLDivider edge(static_cast<uint32_t>(span_ - int64_t{full_} * step_) * rows);
    const int32_t full = full_;
    const int64_t channels = channels_;
    SumBlocks(columns_, [&whole, &edge, out, full, channels](int32_t o, int32_t c, uint32_t sum) {
      out[o * channels + c] = static_cast<uint8_t>((o < full ? whole : edge).Mean(sum));
    });
  }

  // Every sample counted fully: the rounded quotient of each sum by the samples of its block.
  void TakeFull(uint8_t* out, uint8_t* alpha) {
    const uint32_t n = static_cast<uint32_t>(step_) * static_cast<uint32_t>(rows_);
    const CKLDivider divider(n);
    const int64_t count = int64_t{full_} * channels_;
    for (int64_t i = 0; i < count; ++i) {
      out[i] = static_cast<uint8_t>(divider.Mean(sums_[i]));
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
  uint16_t* columns_ = nullptr;  // per sample byte, the plain rows not yet in the block sums
  int32_t columnRows_ = 0;       // rows in the column sums
  int32_t channels_ = 1;
  int64_t span_ = 0;
  int32_t step_ = 1;
  int32_t width_ = 0;
  int32_t full_ = 0;  // blocks of a whole step
  int32_t rows_ = 0;
  int32_t fullRows_ = 0;
  bool weighted_ = false;  // explicit weights were added
  bool summed_ = false;    // the block sums hold something
};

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
    if (!sums.Init(conv.channels, int64_t{area.x1} - area.x0, area.stepX, area.stepY, bitmap.width)) return false;
    means = KLImageScratch(int64_t{bitmap.width} * conv.channels);
    alpha = KLImageScratch(bitmap.width);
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
