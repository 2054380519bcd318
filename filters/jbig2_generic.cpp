// Generic and refinement regions of JBIG2: the arithmetic generic decoding with its four
// templates, typical prediction and adaptive template pixels, MMR regions, and the generic
// refinement decoding; the segments that carry them.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/big_endian.h"
#include "filters/fax_decoder.h"
#include "filters/jbig2_decoder.h"

namespace {

// SLTPCX: the context in which typical prediction's bit is coded, per template.
constexpr uint32_t kSltpContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
constexpr int32_t kAtCount[4] = {4, 1, 1, 1};
// CONTEXT bit of each adaptive pixel.
constexpr int32_t kAtShift[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};

void CopyPreviousRow(CKLJBig2Bitmap* bitmap, int32_t y) {
  uint8_t* row = bitmap->Row(y);
  if (y == 0) {
    std::memset(row, 0, static_cast<size_t>(bitmap->stride));
  } else {
    std::memcpy(row, bitmap->Row(y - 1), static_cast<size_t>(bitmap->stride));
  }
}

// A copy of a row with 8 zero bytes on each side, so that pixel reads need no bounds test.
class PaddedRow {
 public:
  static constexpr int32_t kPadBytes = 8;
  bool Init(int32_t stride) { return bytes_.Resize(int64_t{stride} + 2 * kPadBytes); }
  void Load(const uint8_t* row, int32_t stride) {
    if (row) {
      std::memcpy(bytes_.Data() + kPadBytes, row, static_cast<size_t>(stride));
    } else {
      std::memset(bytes_.Data() + kPadBytes, 0, static_cast<size_t>(stride));
    }
  }
  // The bytes of the row start at Bytes() + kPadBytes.
  const uint8_t* Bytes() const { return bytes_.Data(); }
  // Pixel x, for x from -64 to width + 63.
  uint32_t Pixel(int32_t x) const {
    const int32_t at = x + kPadBytes * 8;
    return (bytes_[at >> 3] >> (7 - (at & 7))) & 1;
  }

 private:
  CKLArray<uint8_t> bytes_;
};

// Pixels from..from + 23 of a row as bits 23..0 (pixel from + 8 + k is bit 15 - k); those before
// column 0 read as 0. Only bytes up to (from + 23) / 8 are read.
inline uint32_t RowWindow(const uint8_t* row, int64_t from) {
  uint32_t w = 0;
  const int64_t first = from >> 3;
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t at = first + i;
    if (at >= 0 && at * 8 <= from + 23) w |= static_cast<uint32_t>(row[at]) << (24 - 8 * i);
  }
  return static_cast<uint32_t>((uint64_t{w} << (from & 7)) >> 8) & 0xFFFFFF;
}

// The pixels that enter CONTEXT's runs as decoding moves along 8 pixels: lane k (16 bits) holds
// those entering after pixel x0 + k, each at its run's lowest bit.
class EnteringPixels {
 public:
  // A line's 8 entering pixels (the first as bit 7), for the run whose lowest bit is `bit`.
  void Add(uint32_t byte, int32_t bit) {
    first_ |= kNibbleLanes[byte >> 4] << bit;
    second_ |= kNibbleLanes[byte & 15] << bit;
  }
  // The lane of pixel x0 + k, for k from 0 to 7 in turn.
  uint32_t Next(int32_t k) {
    const uint32_t lane = static_cast<uint32_t>(first_ & 0xFFFF);
    first_ = k == 3 ? second_ : first_ >> 16;
    return lane;
  }

 private:
  // The 4 pixels of a nibble, the first as bit 3, each at the bottom of its own lane.
  static constexpr uint64_t kNibbleLanes[16] = {
      0x0000000000000000, 0x0001000000000000, 0x0000000100000000, 0x0001000100000000,
      0x0000000000010000, 0x0001000000010000, 0x0000000100010000, 0x0001000100010000,
      0x0000000000000001, 0x0001000000000001, 0x0000000100000001, 0x0001000100000001,
      0x0000000000010001, 0x0001000000010001, 0x0000000100010001, 0x0001000100010001};
  uint64_t first_ = 0;
  uint64_t second_ = 0;
};

// With the nominal adaptive pixels, CONTEXT is a run of neighbours from each row (y, y - 1 and
// y - 2), each run's rightmost pixel in its lowest bit. Moving on one pixel shifts CONTEXT left,
// keeps each run but its oldest pixel (`keep`), and brings in the new pixel x - 1 at bit 0 and
// pixels x + lead1 of row y - 1 at `bit1` and x + lead2 of row y - 2 at `bit2`. Other adaptive
// pixels replace the bits of the nominal ones (`nominalAt`).
struct GenericRuns {
  uint32_t keep;
  int32_t bit1, lead1;
  int32_t bit2, lead2;  // bit2 0: the template has no pixel of row y - 2
  uint32_t nominalAt;
};
constexpr GenericRuns kRuns[4] = {{0xF7EE, 4, 3, 11, 2, 1u << 4 | 1u << 10 | 1u << 11 | 1u << 15},
                                  {0x1DF6, 3, 3, 9, 2, 1u << 3},
                                  {0x037A, 2, 2, 7, 1, 1u << 2},
                                  {0x03EE, 4, 2, 0, 0, 1u << 4}};
// CONTEXT with every pixel black, per template.
constexpr uint32_t kAllBlack[4] = {0xFFFF, 0x1FFF, 0x03FF, 0x03FF};

// Whether decoding stands in a plain area: CONTEXT `cx` is all white or all black, and that
// colour is the context's more probable symbol. As long as the pixels entering CONTEXT keep to
// that colour, every pixel has the same context and, while the decoder can take them as one run
// (MpsRunRoom), that colour.
inline bool PlainContext(uint32_t cx, uint32_t black, const uint8_t* contexts) {
  // Of CONTEXT's values only 0 and `black` (all ones) have a successor with no bit of `black`
  // above the lowest: one test for both.
  if (((cx + 1) & black) > 1) return false;
  return (contexts[cx] >> 7) == (cx & 1);
}

// How many columns from `from` on, up to `most`, are `fill` (0 or all ones) on each of the lines
// (`lines[i]` being column 0; 8 bytes past column from + most must be there to read).
inline int64_t PlainColumns(const uint8_t* const* lines, int32_t count, uint64_t fill, int64_t from,
                            int64_t most) {
  for (int64_t n = 0; n < most;) {
    const int64_t x = from + n;
    uint64_t other = 0;
    for (int32_t i = 0; i < count; ++i) other |= KLReadBE64(lines[i] + (x >> 3)) ^ fill;
    // Columns x onwards at the top; the bits shifted in stand for columns not looked at.
    other <<= x & 7;
    if (other) {
      const int64_t plain = n + __builtin_clzll(other);
      return plain < most ? plain : most;
    }
    n += 64 - (x & 7);
  }
  return most;
}

// Whether the last `back` pixels decoded (`history` as the decoding loops keep it) are all
// white, or all black when `black` is not 0; false past the 32 that it holds.
inline bool DecodedPlain(uint32_t history, int32_t back, uint32_t black) {
  if (back > 32) return false;
  const uint32_t mask = static_cast<uint32_t>((uint64_t{1} << back) - 1);
  return ((history ^ (black ? ~0u : 0)) & mask) == 0;
}

// `count` pixels from x0 (a byte's first; plain runs keep it so) cut to whole bytes, unless
// they reach the row's end at `width`.
inline int64_t WholeBytes(int64_t count, int32_t x0, int32_t width) {
  return x0 + count < width ? count & ~int64_t{7} : count;
}

// Puts `count` pixels, white or black when `black` is not 0, into the row being decoded at *x0
// (a byte's first) and moves *x0 and `history` (the pixels decoded so far, the last as bit 0)
// past them. The bits past them in their last byte stay 0.
inline void PutPlain(uint8_t* row, int64_t count, uint32_t black, int32_t* x0, uint32_t* history) {
  const int64_t bytes = (count + 7) >> 3;
  std::memset(row + (*x0 >> 3), black ? 0xFF : 0, static_cast<size_t>(bytes));
  if (count & 7) row[(*x0 >> 3) + bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (count & 7));
  const uint32_t fill = black ? ~0u : 0;
  *history = count >= 32 ? fill : *history << count | (fill >> (32 - count));
  *x0 += static_cast<int32_t>(count);
}

// Takes up to `most` pixels from *x0 on as a run of the plain context `cx` when the decoder can,
// and puts them into the row; whether it did.
inline bool TakePlainRun(CKLMQDecoder* decoder, const uint8_t* contexts, uint32_t cx, int64_t most,
                         int32_t width, uint8_t* row, int32_t* x0, uint32_t* history) {
  // Not even a byte: not worth asking the decoder.
  if (WholeBytes(most, *x0, width) <= 0) return false;
  const int64_t count = WholeBytes(decoder->MpsRunRoom(contexts + cx, most), *x0, width);
  if (count <= 0) return false;
  decoder->SkipMpsRun(contexts + cx, static_cast<uint32_t>(count));
  PutPlain(row, count, cx, x0, history);
  return true;
}

// The nominal adaptive pixels of each template (x, y offsets).
constexpr int8_t kNominalAt[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

bool IsNominal(int32_t t, const int8_t* at) {
  for (int32_t i = 0; i < 2 * kAtCount[t]; ++i) {
    if (at[i] != kNominalAt[t][i]) return false;
  }
  return true;
}

// The adaptive pixels at any offsets, 8 at a time: per output byte, each pixel's byte holds it
// for the 8 columns (column x0 + k as bit 7 - k). A pixel on a row above comes from that row
// copied shifted by its x offset; one on the row being decoded from bytes already written, or
// from the pixels just decoded when it lies among the last 8; one not decoded yet reads 0.
class GenericAtPixels {
 public:
  bool Init(int32_t t, const int8_t* at, int32_t stride) {
    count_ = kAtCount[t];
    for (int32_t i = 0; i < count_; ++i) {
      dx_[i] = at[2 * i];
      dy_[i] = at[2 * i + 1];
      // One among the last 8 pixels decoded: (history >> historyShift) & historyMask.
      historyShift_[i] =
          dy_[i] == 0 && dx_[i] < 0 && dx_[i] >= -8 ? static_cast<uint32_t>(-dx_[i] - 1) : 0;
      historyMask_[i] = dy_[i] == 0 && dx_[i] < 0 && dx_[i] >= -8 ? 1 : 0;
    }
    stride_ = stride;
    // 8 bytes more a line for PlainColumns.
    lineBytes_ = int64_t{stride} + 8;
    return lines_.Resize(kMaxCount * lineBytes_);
  }
  void LoadRows(const CKLJBig2Bitmap* bitmap, int32_t y) {
    for (int32_t i = 0; i < count_; ++i) {
      const CKLJBig2Bitmap* source = dy_[i] < 0 ? bitmap : nullptr;
      CKLJBig2Bitmap::CopyRow(source, int64_t{y} + dy_[i], dx_[i], Line(i), stride_);
    }
  }
  // The bytes of the adaptive pixels for columns x0 to x0 + 7 of `row`, the row being decoded.
  void Bytes(const uint8_t* row, int32_t x0, uint32_t* out) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (dy_[i] < 0) {
        out[i] = lines_[i * lineBytes_ + (x0 >> 3)];
      } else if (dy_[i] == 0 && dx_[i] < -8) {
        out[i] = (RowWindow(row, int64_t{x0} + dx_[i] - 8) >> 8) & 0xFF;
      } else {
        out[i] = 0;
      }
    }
  }
  // Whether a run from here, of white pixels or black when `black` is not 0, keeps the adaptive
  // pixels on the row being decoded of that colour (those decoded before it are in `history`),
  // and those not decoded yet (white) too.
  bool PlainOnRow(uint32_t history, uint32_t black) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (dy_[i] < 0) continue;
      const bool plain =
          dy_[i] == 0 && dx_[i] < 0 ? DecodedPlain(history, -dx_[i], black) : black == 0;
      if (!plain) return false;
    }
    return true;
  }
  // How many pixels from x0 on, up to `most`, have the adaptive pixels on rows above white, or
  // black when `black` is not 0.
  int64_t PlainAbove(int32_t x0, int64_t most, uint32_t black) const {
    const uint8_t* above[kMaxCount];
    int32_t aboveCount = 0;
    for (int32_t i = 0; i < count_; ++i) {
      if (dy_[i] < 0) above[aboveCount++] = lines_.Data() + i * lineBytes_;
    }
    return PlainColumns(above, aboveCount, black ? ~uint64_t{0} : 0, x0, most);
  }
  uint32_t HistoryShift(int32_t i) const { return historyShift_[i]; }
  uint32_t HistoryMask(int32_t i) const { return historyMask_[i]; }

 private:
  static constexpr int32_t kMaxCount = 4;
  uint8_t* Line(int32_t i) { return lines_.Data() + i * lineBytes_; }
  int32_t count_ = 0;
  int32_t dx_[kMaxCount] = {};
  int32_t dy_[kMaxCount] = {};
  uint32_t historyShift_[kMaxCount] = {};
  uint32_t historyMask_[kMaxCount] = {};
  int32_t stride_ = 0;
  int64_t lineBytes_ = 0;
  CKLArray<uint8_t> lines_;
};

// Nominal: the adaptive pixels are the nominal ones, so CONTEXT is its runs alone. Skip: the
// pixels set in `skip` are left 0 undecoded (kept out of the other forms' inner loop).
template <int32_t T, bool Nominal, bool Skip>
void DecodeGenericRows(bool tpgdon, GenericAtPixels* atPixels, CKLMQDecoder* mq,
                       CKLJBig2Bitmap* bitmap, uint8_t* contexts, PaddedRow* above,
                       PaddedRow* twoAbove, const CKLJBig2Bitmap* skip) {
  constexpr GenericRuns kR = kRuns[T];
  const int32_t width = bitmap->width;
  const int32_t stride = bitmap->stride;
  uint32_t historyShift[4] = {}, historyMask[4] = {};
  for (int32_t i = 0; i < kAtCount[T]; ++i) {
    historyShift[i] = atPixels->HistoryShift(i);
    historyMask[i] = atPixels->HistoryMask(i);
  }
  // A local copy keeps the decoder's registers out of reach of the row writes.
  CKLMQDecoder decoder = *mq;
  int32_t ltp = 0;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (tpgdon) {
      ltp ^= decoder.DecodeBit(contexts + kSltpContext[T]);
      if (ltp) {
        CopyPreviousRow(bitmap, y);
        continue;
      }
    }
    above->Load(y >= 1 ? bitmap->Row(y - 1) : nullptr, stride);
    if constexpr (kR.bit2 != 0) twoAbove->Load(y >= 2 ? bitmap->Row(y - 2) : nullptr, stride);
    if constexpr (!Nominal) atPixels->LoadRows(bitmap, y);
    uint8_t* row = bitmap->Row(y);
    const uint8_t* line1 = above->Bytes();
    const uint8_t* line2 = twoAbove->Bytes();
    // The runs at x = 0, from x = -8 where they hold only pixels before column 0.
    uint32_t cx = 0;
    for (int32_t x = -8; x < 0; ++x) {
      cx = (cx << 1) & kR.keep;
      cx |= above->Pixel(x + 1 + kR.lead1) << kR.bit1;
      if constexpr (kR.bit2 != 0) cx |= twoAbove->Pixel(x + 1 + kR.lead2) << kR.bit2;
    }
    // The pixels of the row decoded so far, the last as bit 0.
    uint32_t history = 0;
    const uint8_t* const lines[2] = {line1 + PaddedRow::kPadBytes, line2 + PaddedRow::kPadBytes};
    // Whole bytes of output at a time, or plain runs.
    for (int32_t x0 = 0; x0 < width;) {
      if constexpr (!Skip) {
        // With other adaptive pixels, CONTEXT's runs still hold the nominal ones: they are to be
        // plain as well.
        if (PlainContext(cx, kAllBlack[T], contexts) &&
            (Nominal || atPixels->PlainOnRow(history, cx))) {
          // Pixels x0 + 1 + lead to x0 + n + lead of the rows above enter over n pixels, with
          // leads of at most 3.
          const int64_t left = width - x0;
          int64_t most = std::min(
              PlainColumns(lines, kR.bit2 ? 2 : 1, cx ? ~uint64_t{0} : 0, x0 + 1, left + 3) - 3,
              left);
          if constexpr (!Nominal) {
            if (most > 0) most = atPixels->PlainAbove(x0, most, cx);
          }
          if (most > 0 && TakePlainRun(&decoder, contexts, cx, most, width, row, &x0, &history)) {
            continue;
          }
        }
      }
      // Pixels x0 .. x0 + 15 of the rows above, x0 + m at bit 15 - m: pixel x0 + k + 1 + lead
      // enters after pixel x0 + k.
      const int32_t at = (x0 >> 3) + PaddedRow::kPadBytes;
      EnteringPixels entering;
      entering.Add(
          ((static_cast<uint32_t>(line1[at]) << 8 | line1[at + 1]) >> (7 - kR.lead1)) & 0xFF,
          kR.bit1);
      if constexpr (kR.bit2 != 0) {
        entering.Add(
            ((static_cast<uint32_t>(line2[at]) << 8 | line2[at + 1]) >> (7 - kR.lead2)) & 0xFF,
            kR.bit2);
      }
      uint32_t atBytes[4] = {};
      if constexpr (!Nominal) atPixels->Bytes(row, x0, atBytes);
      const int32_t end = width - x0 < 8 ? width - x0 : 8;
      const uint32_t skipByte = Skip ? skip->Row(y)[x0 >> 3] : 0;
      for (int32_t k = 0; k < end; ++k) {
        uint32_t context = cx;
        if constexpr (!Nominal) {
          context &= ~kR.nominalAt;
          for (int32_t i = 0; i < kAtCount[T]; ++i) {
            const uint32_t bit =
                ((atBytes[i] >> (7 - k)) & 1) | ((history >> historyShift[i]) & historyMask[i]);
            context |= bit << kAtShift[T][i];
          }
        }
        // A skipped pixel is 0 and takes nothing from the data.
        const uint32_t d = Skip && ((skipByte << k) & 0x80)
                               ? 0
                               : static_cast<uint32_t>(decoder.DecodeBit(contexts + context));
        history = history << 1 | d;
        cx = ((cx << 1) & kR.keep) | d | entering.Next(k);
      }
      row[x0 >> 3] = static_cast<uint8_t>(history << (8 - end));
      x0 += 8;
    }
  }
  *mq = decoder;
}

// Calls `run` with the decoding form of template t and adaptive pixels.
template <bool Skip, typename Run>
void RunGenericRows(int32_t t, bool nominal, Run run) {
  switch (t * 2 + nominal) {
    case 0: run(DecodeGenericRows<0, false, Skip>); break;
    case 1: run(DecodeGenericRows<0, true, Skip>); break;
    case 2: run(DecodeGenericRows<1, false, Skip>); break;
    case 3: run(DecodeGenericRows<1, true, Skip>); break;
    case 4: run(DecodeGenericRows<2, false, Skip>); break;
    case 5: run(DecodeGenericRows<2, true, Skip>); break;
    case 6: run(DecodeGenericRows<3, false, Skip>); break;
    default: run(DecodeGenericRows<3, true, Skip>); break;
  }
}

}  // namespace

int64_t KLJBig2GenericContextSize(int32_t gbTemplate) {
  return gbTemplate == 0 ? 1 << 16 : gbTemplate == 1 ? 1 << 13 : 1 << 10;
}

int64_t KLJBig2RefineContextSize(int32_t grTemplate) { return grTemplate == 0 ? 1 << 13 : 1 << 10; }

int32_t CKLJBig2Decoder::DecodeGeneric(const CKLJBig2GenericParams* params, CKLMQDecoder* mq,
                                       CKLJBig2Bitmap* bitmap, uint8_t* contexts,
                                       const CKLJBig2Bitmap* skip) {
  const int32_t t = params->gbTemplate;
  if (params->mmr || t < 0 || t > 3) return -1;
  // No rows, nothing coded: the row buffers of a wide bitmap would be made for nothing.
  if (bitmap->height <= 0) return 0;
  const bool nominal = IsNominal(t, params->at);
  GenericAtPixels atPixels;
  PaddedRow above, twoAbove;
  if (!above.Init(bitmap->stride) || !twoAbove.Init(bitmap->stride)) return -1;
  if (!nominal && !atPixels.Init(t, params->at, bitmap->stride)) return -1;
  const bool tp = params->tpgdon != 0;
  auto run = [&](auto decode) { decode(tp, &atPixels, mq, bitmap, contexts, &above, &twoAbove, skip); };
  if (skip) {
    RunGenericRows<true>(t, nominal, run);
  } else {
    RunGenericRows<false>(t, nominal, run);
  }
  return 0;
}

namespace {

// Rows of the refinement neighbourhood, copied so that pixel x of the bitmap being decoded sits
// at the same place in each: the bitmap's row above, the reference's rows from ry - 1 to ry + 1
// under it, and the rows of the two adaptive pixels shifted by their offsets. A byte of zeros
// before and after keeps x - 1 and x + 1 inside.
class RefineRows {
 public:
  enum : int32_t { kUp, kAbove, kMid, kBelow, kAt1, kAt2, kLineCount };
  bool Init(int32_t width) {
    bytes_ = (int64_t{width} + 7) / 8 + 2;
    // 8 bytes more at the end, read with the last line's last window and plain pixels.
    if (!buffer_.Resize(kLineCount * bytes_ + 8)) return false;
    for (int32_t i = 0; i < kLineCount; ++i) lines_[i] = buffer_.Data() + i * bytes_;
    return true;
  }
  // The reference reads 0 from column `refEnd` on (its width moved by dx), where its rows' last
  // byte may hold other bits.
  void Load(const CKLJBig2Bitmap* bitmap, const CKLJBig2Bitmap* reference, int32_t y, int64_t dx,
            int64_t dy, int64_t refEnd) {
    CKLJBig2Bitmap::CopyRow(bitmap, y - 1, -8, lines_[kUp], bytes_);
    // A row down, the reference's rows move up a line: one of them is new.
    int32_t first = 0;
    if (loaded_ && y == loadedY_ + 1) {
      std::rotate(lines_ + kAbove, lines_ + kMid, lines_ + kBelow + 1);
      first = 2;
    }
    for (int32_t i = first; i < 3; ++i) {
      CKLJBig2Bitmap::CopyRow(reference, y - dy - 1 + i, -dx - 8, lines_[kAbove + i], bytes_);
      ClearFrom(lines_[kAbove + i], refEnd);
    }
    loaded_ = true;
    loadedY_ = y;
  }
  // The adaptive pixels of template 0: the first from a row of the bitmap above y (none when
  // at[1] is not negative), the second from the reference.
  void LoadAt(const CKLJBig2Bitmap* bitmap, const CKLJBig2Bitmap* reference, int32_t y, int64_t dx,
              int64_t dy, const int8_t* at, int64_t refEnd) {
    const CKLJBig2Bitmap* a1Source = at[1] < 0 ? bitmap : nullptr;
    CKLJBig2Bitmap::CopyRow(a1Source, int64_t{y} + at[1], at[0] - 8, lines_[kAt1], bytes_);
    CKLJBig2Bitmap::CopyRow(reference, y - dy + at[3], -dx + at[2] - 8, lines_[kAt2], bytes_);
    ClearFrom(lines_[kAt2], refEnd - at[2]);
  }
  // Column 0 of a line, with a byte before it and a byte and 7 more readable after its last.
  const uint8_t* Columns(int32_t line) const { return lines_[line] + 1; }
  // Pixels x0 - 8 to x0 + 15 of a line, x0 a multiple of 8 below the width: pixel x0 + k is
  // bit 15 - k, and (window >> (14 - k)) & 7 holds x0 + k - 1, x0 + k and x0 + k + 1 as bits 2,
  // 1 and 0.
  uint32_t Window(int32_t line, int32_t x0) const {
    // Four bytes in one load; the fourth is dropped.
    return KLReadBE32(lines_[line] + (x0 >> 3)) >> 8;
  }

 private:
  // Clears a line's pixels from column `end` on (line pixel p stands for column p - 8).
  void ClearFrom(uint8_t* line, int64_t end) const {
    const int64_t p = end + 8 > 0 ? end + 8 : 0;
    if (p >= bytes_ * 8) return;
    const int64_t byte = p >> 3;
    line[byte] &= static_cast<uint8_t>(0xFF00 >> (p & 7));
    std::memset(line + byte + 1, 0, static_cast<size_t>(bytes_ - byte - 1));
  }
  CKLArray<uint8_t> buffer_;
  int64_t bytes_ = 0;
  // The lines in the buffer; the reference's take turns as decoding moves down.
  uint8_t* lines_[kLineCount] = {};
  bool loaded_ = false;
  int32_t loadedY_ = 0;  // the row of the lines loaded last
};

// Where template 0's first adaptive pixel comes from when it lies on the row being decoded:
// the last pixels decoded (a register of 32, `historyShift` back), or whole bytes of the row
// already written (`rowOffset`, for offsets of 8 and more). Elsewhere it comes from its line.
struct RefineAt1 {
  bool onRow = false;
  uint32_t historyShift = 0;
  uint32_t historyMask = 0;
  int32_t rowOffset = 0;  // 0: not read from the row

  static RefineAt1 Locate(const int8_t* at) {
    RefineAt1 a;
    if (at[1] != 0 || at[0] >= 0) return a;
    a.onRow = true;
    if (at[0] >= -8) {
      a.historyShift = static_cast<uint32_t>(-at[0] - 1);
      a.historyMask = 1;
    } else {
      a.rowOffset = at[0];
    }
    return a;
  }
};

// CONTEXT of a refinement template without its adaptive pixels, from the 3-pixel windows of
// the rows at x (x - 1, x, x + 1 as bits 2, 1, 0) and pixel x - 1.
template <int32_t T>
inline uint32_t RefineContext(uint32_t left, uint32_t up, uint32_t above, uint32_t mid,
                              uint32_t below) {
  if constexpr (T == 0) return left | (up & 3) << 1 | below << 4 | mid << 7 | (above & 3) << 10;
  return left | up << 1 | (below & 3) << 4 | mid << 6 | ((above >> 1) & 1) << 9;
}

// That CONTEXT is a run of pixels from each row, each run's rightmost pixel in its lowest bit.
// Moving on one pixel shifts it left, keeps each run but its oldest pixel (`keep`), and brings
// in pixel x - 1 at bit 0 and each line's next pixel at its run's lowest bit (`enter`, for the
// bitmap's row above and the reference's rows ry - 1, ry and ry + 1), `ahead` pixels past x.
struct RefineRuns {
  uint32_t keep;
  int32_t enter[4];
  int32_t ahead[4];
};
constexpr RefineRuns kRefineRuns[2] = {{0x0B64, {1, 10, 7, 4}, {1, 1, 1, 1}},
                                       {0x01AC, {1, 9, 6, 4}, {1, 0, 1, 1}}};
// Template 0's nominal adaptive pixels, (-1, -1) of both bitmaps, lengthen the runs of the
// bitmap's row above and of the reference's row ry - 1 by one pixel each.
constexpr uint32_t kRefineNominalKeep = 0x0B64 | 1u << 3 | 1u << 12;
constexpr int8_t kRefineNominalAt[4] = {-1, -1, -1, -1};

// Typical prediction over the 8 pixels of windows at x0 (pixel x0 + k as bit 15 - k): the
// pixels whose 3 x 3 reference neighbourhood agrees (`typical`), and those where it is black.
inline void TypicalPixels(uint32_t wAbove, uint32_t wMid, uint32_t wBelow, uint32_t* typical,
                          uint32_t* black) {
  const uint32_t all = wAbove & wMid & wBelow, any = wAbove | wMid | wBelow;
  *black = all & all << 1 & all >> 1;
  *typical = *black | ~(any | any << 1 | any >> 1);
}

// CONTEXT of the runs at x0 from the windows there (pixel x0 - 1 of the row as `left`).
template <int32_t T, bool Nominal>
inline uint32_t RefineRunsAt(uint32_t left, uint32_t wUp, uint32_t wAbove, uint32_t wMid,
                             uint32_t wBelow) {
  uint32_t cx = RefineContext<T>(left, (wUp >> 14) & 7, (wAbove >> 14) & 7, (wMid >> 14) & 7,
                                 (wBelow >> 14) & 7);
  if constexpr (Nominal) cx |= ((wUp >> 16) & 1) << 3 | ((wAbove >> 16) & 1) << 12;
  return cx;
}

// The refinement decoding with template T, CONTEXT kept as its runs; template 0's adaptive
// pixels come from the windows of their own lines or from the row being decoded.
template <int32_t T, bool Nominal>
void DecodeRefineRows(const CKLJBig2RefineParams* params, CKLMQDecoder* mq, CKLJBig2Bitmap* bitmap,
                      uint8_t* contexts, RefineRows* rows) {
  constexpr RefineRuns kR = kRefineRuns[T];
  constexpr uint32_t kKeep = Nominal ? kRefineNominalKeep : kR.keep;
  // Template 0's adaptive pixels apart from CONTEXT's runs.
  constexpr bool kApart = T == 0 && !Nominal;
  constexpr uint32_t kAllBlack = T == 0 ? 0x1FFF : 0x03FF;
  const CKLJBig2Bitmap* ref = params->reference;
  const int8_t* at = params->at;
  const int32_t width = bitmap->width;
  const RefineAt1 a1Row = RefineAt1::Locate(at);
  const int64_t refEnd = int64_t{ref ? ref->width : 0} + params->dx;
  // Typical prediction reuses one context of the template as its own.
  const uint32_t sltpContext = T == 0 ? 0x0100 : 0x0080;
  // A local copy keeps the decoder's registers out of reach of the row writes.
  CKLMQDecoder decoder = *mq;
  int32_t ltp = 0;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    if (params->tpgron) ltp ^= decoder.DecodeBit(contexts + sltpContext);
    rows->Load(bitmap, ref, y, params->dx, params->dy, refEnd);
    if constexpr (kApart) rows->LoadAt(bitmap, ref, y, params->dx, params->dy, at, refEnd);
    const uint8_t* const lines[4] = {
        rows->Columns(RefineRows::kUp), rows->Columns(RefineRows::kAbove),
        rows->Columns(RefineRows::kMid), rows->Columns(RefineRows::kBelow)};
    const uint8_t* const* refLines = lines + 1;
    // Rows of typical prediction have a loop of their own, so that the others test nothing.
    auto decodeRow = [&](auto typicalRow) {
      constexpr bool kTypicalRow = decltype(typicalRow)::value;
      uint8_t* row = bitmap->Row(y);
      // The pixels of the row decoded so far, the last as bit 0.
      uint32_t history = 0;
      uint32_t cx = 0;
      // Whether CONTEXT's runs are to be formed from the windows (at the start of the row and
      // after pixels that typical prediction gave).
      bool fresh = true;
      for (int32_t x0 = 0; x0 < width;) {
        const uint32_t wUp = rows->Window(RefineRows::kUp, x0),
                       wAbove = rows->Window(RefineRows::kAbove, x0),
                       wMid = rows->Window(RefineRows::kMid, x0),
                       wBelow = rows->Window(RefineRows::kBelow, x0);
        if (fresh) cx = RefineRunsAt<T, Nominal>(history & 1, wUp, wAbove, wMid, wBelow);
        fresh = false;
        const int64_t left = width - x0;
        if constexpr (kTypicalRow) {
          // Typical pixels, whose 3 x 3 reference neighbourhood is plain, follow the reference:
          // n of them from x0 on where its columns x0 - 1 to x0 + n are.
          const uint32_t colour = (wMid >> 15) & 1;
          const int64_t plain =
              PlainColumns(refLines, 3, colour ? ~uint64_t{0} : 0, x0 - 1, left + 2);
          const int64_t count = WholeBytes(std::min(plain - 2, left), x0, width);
          if (count > 0) {
            PutPlain(row, count, colour, &x0, &history);
            fresh = true;
            continue;
          }
        } else {
          // CONTEXT with the adaptive pixels kept apart as plain as the runs.
          const uint32_t plainCx = kApart && cx ? cx | 1u << 3 | 1u << 12 : cx;
          if (PlainContext(plainCx, kAllBlack, contexts)) {
            // Pixels x0 + 1 + ahead to x0 + n + ahead of the lines enter over n pixels, with
            // aheads of at most 1.
            const uint64_t fill = cx ? ~uint64_t{0} : 0;
            int64_t most = std::min(PlainColumns(lines, 4, fill, x0 + 1, left + 1) - 1, left);
            if constexpr (kApart) {
              // The adaptive pixels of each pixel x from their lines at x, or for the first on
              // the row being decoded from the pixels decoded before x0.
              const uint8_t* const atLines[2] = {rows->Columns(RefineRows::kAt2),
                                                 rows->Columns(RefineRows::kAt1)};
              if (a1Row.onRow && !DecodedPlain(history, -at[0], cx)) most = 0;
              if (most > 0) most = PlainColumns(atLines, a1Row.onRow ? 1 : 2, fill, x0, most);
            }
            if (most > 0 &&
                TakePlainRun(&decoder, contexts, plainCx, most, width, row, &x0, &history)) {
              continue;
            }
          }
        }
        const int32_t end = left < 8 ? static_cast<int32_t>(left) : 8;
        uint32_t typical = 0, black = 0;
        if constexpr (kTypicalRow) TypicalPixels(wAbove, wMid, wBelow, &typical, &black);
        // Pixel x0 + k + 1 + ahead of each line enters after pixel x0 + k.
        EnteringPixels entering;
        entering.Add((wUp >> (7 - kR.ahead[0])) & 0xFF, kR.enter[0]);
        entering.Add((wAbove >> (7 - kR.ahead[1])) & 0xFF, kR.enter[1]);
        entering.Add((wMid >> (7 - kR.ahead[2])) & 0xFF, kR.enter[2]);
        entering.Add((wBelow >> (7 - kR.ahead[3])) & 0xFF, kR.enter[3]);
        uint32_t wAt1 = 0, wAt2 = 0;
        if constexpr (kApart) {
          wAt2 = rows->Window(RefineRows::kAt2, x0);
          if (!a1Row.onRow) {
            wAt1 = rows->Window(RefineRows::kAt1, x0);
          } else if (a1Row.rowOffset) {
            wAt1 = RowWindow(row, int64_t{x0} + a1Row.rowOffset - 8);
          }
        }
        for (int32_t k = 0; k < end; ++k) {
          uint32_t d;
          if (kTypicalRow && ((typical >> (15 - k)) & 1)) {
            d = (black >> (15 - k)) & 1;
          } else {
            uint32_t context = cx;
            if constexpr (kApart) {
              const uint32_t a1 =
                  ((wAt1 >> (15 - k)) & 1) | ((history >> a1Row.historyShift) & a1Row.historyMask);
              context |= a1 << 3 | ((wAt2 >> (15 - k)) & 1) << 12;
            }
            d = static_cast<uint32_t>(decoder.DecodeBit(contexts + context));
          }
          history = history << 1 | d;
          cx = ((cx << 1) & kKeep) | d | entering.Next(k);
        }
        row[x0 >> 3] = static_cast<uint8_t>(history << (8 - end));
        x0 += 8;
      }
    };
    if (ltp) {
      decodeRow(std::true_type{});
    } else {
      decodeRow(std::false_type{});
    }
  }
  *mq = decoder;
}

}  // namespace

int32_t CKLJBig2Decoder::DecodeRefinement(const CKLJBig2RefineParams* params, CKLMQDecoder* mq,
                                          CKLJBig2Bitmap* bitmap, uint8_t* contexts) {
  if (bitmap->width <= 0 || bitmap->height <= 0) return 0;
  RefineRows rows;
  if (!rows.Init(bitmap->width)) return 0;
  if (params->grTemplate) {
    DecodeRefineRows<1, false>(params, mq, bitmap, contexts, &rows);
  } else if (std::memcmp(params->at, kRefineNominalAt, sizeof kRefineNominalAt) == 0) {
    DecodeRefineRows<0, true>(params, mq, bitmap, contexts, &rows);
  } else {
    DecodeRefineRows<0, false>(params, mq, bitmap, contexts, &rows);
  }
  return 0;
}

int32_t CKLJBig2Decoder::DecodeMMR(CKLBitReader* reader, CKLJBig2Bitmap* bitmap) {
  // Group 4 rows, the first against an imaginary white row; rows after the data ends stay white.
  if (bitmap->height <= 0) return 0;
  CKLFaxDecoder fax;
  if (!fax.Init(reader->next, reader->remaining, -1, bitmap->width, false)) return 0;
  for (int32_t y = 0; y < bitmap->height && fax.NextRow(); ++y) fax.RenderRow(bitmap->Row(y), true);
  const int64_t used = fax.EndBlock();
  reader->next += used;
  reader->remaining -= static_cast<int32_t>(used);
  return 0;
}

int32_t CKLJBig2Decoder::ReadGenericRegion(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 18) return -2;
  const CKLJBig2RegionInfo info = CKLJBig2RegionInfo::Read(data);
  const uint32_t flags = data->ReadU8();
  CKLJBig2GenericParams params;
  params.mmr = flags & 1;
  params.gbTemplate = (flags >> 1) & 3;
  params.tpgdon = (flags >> 3) & 1;
  if (!params.mmr) {
    const int32_t atBytes = params.gbTemplate == 0 ? 8 : 2;
    if (data->remaining < atBytes) return -2;
    for (int32_t i = 0; i < atBytes; ++i) params.at[i] = static_cast<int8_t>(data->ReadU8());
  }
  // Only the rows down to the last that shows are decoded; a region that would not show is not.
  CKLJBig2RegionPart part;
  if (!RegionPart(segment, info, true, &part)) return 0;
  if (!SpendPixels(info.width, part.y1)) return -1;
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, part.y1);
  if (!region) return -2;
  if (params.mmr) {
    DecodeMMR(data, region);
  } else {
    CKLArray<uint8_t> contexts;
    if (!contexts.Resize(KLJBig2GenericContextSize(params.gbTemplate))) {
      CKLJBig2Bitmap::Release(region);
      return -2;
    }
    CKLMQDecoder mq;
    CKLMQDecoder::Init(&mq, data);
    DecodeGeneric(&params, &mq, region, contexts.Data());
  }
  return PlaceRegion(segment, region, info.x, info.y, info.op);
}

int32_t CKLJBig2Decoder::ReadRefinementRegion(CKLJBig2Segment* segment, CKLBitReader* data) {
  if (data->remaining < 18) return -2;
  const CKLJBig2RegionInfo info = CKLJBig2RegionInfo::Read(data);
  const uint32_t flags = data->ReadU8();
  CKLJBig2RefineParams params;
  params.grTemplate = flags & 1;
  params.tpgron = (flags >> 1) & 1;
  if (params.grTemplate == 0) {
    if (data->remaining < 4) return -2;
    for (int8_t& a : params.at) a = static_cast<int8_t>(data->ReadU8());
  }
  // The reference: an intermediate region that this segment refers to (taken over from it), or
  // the page itself under the region.
  CKLJBig2Bitmap* reference = nullptr;
  if (!segment->referred.Empty()) {
    for (uint32_t number : segment->referred) {
      CKLJBig2Segment* found = FindSegmentForUpdate(number);
      if (!found || !found->region) continue;
      const int32_t type = found->Type();
      if (type != 4 && type != 20 && type != 36 && type != 40) continue;
      reference = found->region;
      found->region = nullptr;
      break;
    }
    if (!reference) return -2;
  } else {
    CKLJBig2Page* page = CurrentPage();
    if (!page || !page->bitmap) return -2;
    reference = page->bitmap;
    CKLJBig2Bitmap::AddRef(reference);
    params.dx = -int64_t{info.x};
    params.dy = -int64_t{info.y};
  }
  params.reference = reference;
  CKLJBig2RegionPart part;
  if (!RegionPart(segment, info, true, &part)) {
    CKLJBig2Bitmap::Release(reference);
    return 0;
  }
  if (!SpendPixels(info.width, part.y1)) {
    CKLJBig2Bitmap::Release(reference);
    return -1;
  }
  CKLJBig2Bitmap* region = CKLJBig2Bitmap::Create(info.width, part.y1);
  CKLArray<uint8_t> contexts;
  if (!region || !contexts.Resize(KLJBig2RefineContextSize(params.grTemplate))) {
    CKLJBig2Bitmap::Release(region);
    CKLJBig2Bitmap::Release(reference);
    return -2;
  }
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, data);
  DecodeRefinement(&params, &mq, region, contexts.Data());
  CKLJBig2Bitmap::Release(reference);
  return PlaceRegion(segment, region, info.x, info.y, info.op);
}
