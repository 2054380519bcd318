// MMR-coded JBIG2 bitmaps: each row two-dimensionally coded against the row above (the first
// against an imaginary white row), with the run-length codes of fax coding for horizontal mode.
#include <cstring>

#include "filters/fax_codes.h"
#include "filters/jbig2_decoder.h"

namespace {

// Bits of the coded data, most significant first; bits past the end are 0.
class MMRBits {
 public:
  MMRBits(const uint8_t* data, int64_t length) : data_(data), length_(length) {}
  uint32_t Peek(int32_t n) const {
    const int64_t byte = pos_ >> 3;
    uint32_t v = 0;
    for (int64_t i = 0; i < 4; ++i) v = (v << 8) | (byte + i < length_ ? data_[byte + i] : 0u);
    return (v << (pos_ & 7)) >> (32 - n);
  }
  void Skip(int32_t n) { pos_ += n; }
  bool Exhausted() const { return pos_ >= length_ * 8; }

 private:
  const uint8_t* data_;
  int64_t length_;
  int64_t pos_ = 0;
};

inline int32_t Pixel(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void SetBits(uint8_t* row, int64_t from, int64_t to) {
  for (int64_t x = from; x < to; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// The first changing element of the reference row after a0 whose colour is not `colour`.
int32_t FindB1(const uint8_t* ref, int32_t a0, int32_t width, int32_t colour) {
  if (!ref) return width;
  int32_t x = a0 < 0 ? 0 : a0 + 1;
  int32_t prev = a0 < 0 ? 0 : Pixel(ref, a0);
  for (; x < width; ++x) {
    const int32_t cur = Pixel(ref, x);
    if (cur != prev && cur != colour) return x;
    prev = cur;
  }
  return width;
}

int32_t NextChange(const uint8_t* ref, int32_t from, int32_t width) {
  if (!ref || from >= width) return width;
  const int32_t colour = Pixel(ref, from);
  for (int32_t x = from + 1; x < width; ++x) {
    if (Pixel(ref, x) != colour) return x;
  }
  return width;
}

// One run of `colour` (make-up codes summed up to the terminating code); -1 for a bad code.
int64_t DecodeRun(MMRBits* bits, int32_t colour) {
  int64_t total = 0;
  for (;;) {
    const uint32_t next = bits->Peek(13);
    uint16_t entry;
    if (colour) {
      entry = kl_fax::kBlackTable[next >> (13 - kl_fax::kBlackBits)];
      if ((entry & 15) == kl_fax::kEscape) entry = kl_fax::kBlackLongTable[next & 511];
    } else {
      entry = kl_fax::kWhiteTable[next >> (13 - kl_fax::kWhiteBits)];
      if ((entry & 15) == kl_fax::kEscape) entry = kl_fax::kWhiteLongTable[(next >> 1) & 31];
    }
    const int32_t length = entry & 15;
    if (length == 0 || length == kl_fax::kEscape) return -1;
    bits->Skip(length);
    total += entry >> 4;
    if ((entry >> 4) < 64) return total;
  }
}

// Decodes one row into `row` (cleared by the caller); codes that are not mode codes end it.
void DecodeRow(MMRBits* bits, const uint8_t* ref, uint8_t* row, int32_t width) {
  int32_t a0 = -1;
  int32_t colour = 0;
  while (a0 < width && !bits->Exhausted()) {
    const uint8_t code = kl_fax::kModeTable[bits->Peek(kl_fax::kModeBits)];
    const int32_t mode = code >> 4;
    const int32_t b1 = FindB1(ref, a0, width, colour);
    const int32_t start = a0 < 0 ? 0 : a0;
    if ((code & 15) == 0 || mode == kl_fax::kExtension || mode == kl_fax::kZeros) return;
    bits->Skip(code & 15);
    if (mode == kl_fax::kPass) {
      const int32_t b2 = NextChange(ref, b1, width);
      if (colour) SetBits(row, start, b2);
      a0 = b2;
      continue;
    }
    if (mode == kl_fax::kHorizontal) {
      // A run of the current colour, then one of the other.
      const int64_t run1 = DecodeRun(bits, colour);
      const int64_t run2 = run1 < 0 ? -1 : DecodeRun(bits, colour ^ 1);
      if (run2 < 0) return;
      const int64_t mid = start + run1 < width ? start + run1 : width;
      const int64_t end = mid + run2 < width ? mid + run2 : width;
      if (colour) {
        SetBits(row, start, mid);
      } else {
        SetBits(row, mid, end);
      }
      a0 = static_cast<int32_t>(end);
      continue;
    }
    const int32_t shift = mode - kl_fax::kVertical;
    // Vertical modes.
    const int64_t a1 = int64_t{b1} + shift;
    if (a1 > width || a1 < 0 || a1 < a0) return;
    if (colour) SetBits(row, start, a1);
    a0 = static_cast<int32_t>(a1);
    colour ^= 1;
  }
}

}  // namespace

int32_t CKLJBig2Decoder::DecodeMMR(const CKLBitReader* reader, CKLJBig2Bitmap* bitmap) {
  MMRBits bits(reader->next, reader->remaining > 0 ? reader->remaining : 0);
  for (int32_t y = 0; y < bitmap->height; ++y) {
    DecodeRow(&bits, y ? bitmap->Row(y - 1) : nullptr, bitmap->Row(y), bitmap->width);
  }
  return 0;
}
