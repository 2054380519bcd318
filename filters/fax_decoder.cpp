#include "filters/fax_decoder.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "filters/fax_codes.h"

namespace {

using namespace kl_fax;

// A run sum stops growing here: a damaged row may repeat make-up codes without end.
constexpr int32_t kMaxRunSum = int32_t{1} << 24;
// Entries kept free at the end of a changing-element list: a closing entry, the row's end and
// the search sentinels.
constexpr int32_t kListReserve = 8;
// End-of-line code: eleven 0 bits and a 1.
constexpr uint32_t kEOL = 1;
// Group 4 end-of-block code: two end-of-line codes.
constexpr uint32_t kEOFB = kEOL << 12 | kEOL;

inline int LeadingZeros(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

}  // namespace

CKLFaxDecoder::~CKLFaxDecoder() { KLFree(lineBlock_); }

bool CKLFaxDecoder::Init(const uint8_t* data, int64_t length, int32_t k, int32_t columns,
                         bool encodedByteAlign) {
  k_ = k;
  byteAlign_ = encodedByteAlign;
  inputStart_ = data;
  inputEnd_ = data && length > 0 ? data + length : data;
  bits_ = BitState{inputStart_, 0, 0, 0};
  if (columns < 1 || columns > kMaxColumns) return false;
  columns_ = columns;
  // Every changing element of a row takes at least one bit of the data, so a row never has more
  // of them than the data has bits: the lists are sized by the data when it is the smaller.
  const int64_t bits = (inputEnd_ - inputStart_) * int64_t{8};
  lineCapacity_ = static_cast<int32_t>(std::min<int64_t>(columns, bits) + 128);
  lineBlock_ = static_cast<int32_t*>(KLCalloc(2 * static_cast<size_t>(lineCapacity_), sizeof(int32_t)));
  if (!lineBlock_) return false;
  reference_ = lineBlock_;
  current_ = lineBlock_ + lineCapacity_;
  // Both lists start as the imaginary all-white row, which the first two-dimensional row of a
  // Group 4 image takes as its reference.
  FinishLine(0, 0, false);
  SwapLines();
  FinishLine(0, 0, false);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Bit reader

// Bits past the count are the input's own next bits, so or-ing them in again is harmless.
inline void CKLFaxDecoder::FillFast() {
  BitState& s = bits_;
  uint64_t word;
  std::memcpy(&word, s.next, 8);
  word = __builtin_bswap64(word);
  s.bits |= word >> s.count;
  const int32_t bytes = (63 - s.count) >> 3;
  s.next += bytes;
  s.count += bytes * 8;
}

void CKLFaxDecoder::FillSlow() {
  BitState& s = bits_;
  while (s.count <= 55) {
    uint64_t byte = 0;
    if (s.next < inputEnd_) {
      byte = *s.next++;
    } else {
      s.padding += 8;
    }
    s.bits |= byte << (56 - s.count);
    s.count += 8;
  }
}

int64_t CKLFaxDecoder::BitPosition() const {
  return (bits_.next - inputStart_) * int64_t{8} - (bits_.count - bits_.padding);
}

// ---------------------------------------------------------------------------------------------
// Runs

inline int32_t CKLFaxDecoder::DecodeWhiteRun() {
  int32_t run = 0;
  for (;;) {
    if (bits_.count < 16) Fill();
    uint16_t e = kWhiteTable[Peek(kWhiteBits)];
    if ((e & 15) == kEscape) e = kWhiteLongTable[Peek(7 + kWhiteLongBits) & 31];
    const int32_t length = e & 15;
    if (length == 0) {
      // Ten 0 bits: an end-of-line code or fill ends the row. Any other code that cannot be
      // decoded is passed over.
      if (Peek(10) == 0) return -1;
      Skip(10);
      if (bits_.count < bits_.padding) return -1;
      continue;
    }
    Skip(length);
    const int32_t part = e >> 4;
    run += part;
    if (part < 64) return run;
    run = std::min(run, kMaxRunSum);
  }
}

inline int32_t CKLFaxDecoder::DecodeBlackRun() {
  int32_t run = 0;
  for (;;) {
    if (bits_.count < 16) Fill();
    uint16_t e = kBlackTable[Peek(kBlackBits)];
    if ((e & 15) == kEscape) e = kBlackLongTable[Peek(4 + kBlackLongBits) & 511];
    const int32_t length = e & 15;
    if (length == 0) return -1;
    Skip(length);
    const int32_t part = e >> 4;
    run += part;
    if (part < 64) return run;
    run = std::min(run, kMaxRunSum);
  }
}

// ---------------------------------------------------------------------------------------------
// Changing-element lists

void CKLFaxDecoder::SwapLines() { std::swap(reference_, current_); }

void CKLFaxDecoder::FinishLine(int32_t n, int32_t a0, bool complete) {
  int32_t* line = current_;
  // A black run still open where the row ended early is closed there: the rest is white.
  if (!complete && (n & 1)) line[n++] = a0;
  if (n == 0 || line[n - 1] < columns_) line[n++] = columns_;
  for (int32_t i = 0; i < 4; ++i) line[n + i] = columns_;
  currentCount_ = n;
}

// ---------------------------------------------------------------------------------------------
// One-dimensional rows

void CKLFaxDecoder::DecodeRowMH() {
  int32_t* line = current_;
  const int32_t columns = columns_;
  const int32_t limit = lineCapacity_ - kListReserve;
  int32_t n = 0;
  int32_t a0 = 0;
  bool complete = false;
  while (n < limit) {
    if (bits_.count < 16) Fill();
    // Ten 0 bits where a white code is expected: an end-of-line code or fill ends the row.
    if (Peek(10) == 0) break;
    const int32_t white = DecodeWhiteRun();
    if (white < 0) break;
    a0 = std::min(a0 + white, columns);
    line[n++] = a0;
    if (a0 >= columns) {
      complete = true;
      break;
    }
    const int32_t black = DecodeBlackRun();
    if (black < 0) break;
    a0 = std::min(a0 + black, columns);
    line[n++] = a0;
    if (a0 >= columns) {
      complete = true;
      break;
    }
  }
  FinishLine(n, a0, complete);
}

void CKLFaxDecoder::AlignAfterRow() {
  if (!byteAlign_) return;
  if (bits_.count < 32) Fill();
  // Fill bits before an end-of-line code are consumed with it by the next row.
  const int32_t zeros = LeadingZeros(bits_.bits);
  if (zeros >= 11 && zeros < bits_.count - bits_.padding) return;
  AlignToByte();
}

bool CKLFaxDecoder::DecodeRow1D() {
  if (InputUsedUp()) return false;
  if (bits_.count < 32) Fill();
  const uint32_t head = Peek(12);
  if (head == kEOL) {
    Skip(12);
  } else if (head == 0) {
    // Fill before an end-of-line code: consumed up to and including the next 1 bit, or put back
    // when the input ends first.
    const BitState saved = bits_;
    Skip(12);
    for (;;) {
      if (bits_.count < 32) Fill();
      const int32_t real = bits_.count - bits_.padding;
      if (real <= 0) {
        bits_ = saved;
        break;
      }
      const int32_t zeros = LeadingZeros(bits_.bits);
      if (zeros < real) {
        Skip(zeros + 1);
        break;
      }
      Skip(real);
    }
  }
  DecodeRowMH();
  AlignAfterRow();
  return true;
}

bool CKLFaxDecoder::SeekEOL() {
  const int64_t start = BitPosition();
  if (noEOLFrom_ >= 0 && start >= noEOLFrom_) return false;
  const BitState saved = bits_;
  for (;;) {
    if (bits_.count < 32) Fill();
    const int32_t real = bits_.count - bits_.padding;
    if (real < 12) break;
    const int32_t zeros = LeadingZeros(bits_.bits);
    if (zeros >= real) {
      // No 1 bit in the buffer: keep eleven 0 bits, which may begin a code.
      Skip(real - 11);
      continue;
    }
    if (zeros >= 11) {
      Skip(zeros - 11);
      return true;
    }
    Skip(zeros + 1);
  }
  bits_ = saved;
  noEOLFrom_ = start;
  return false;
}

int32_t CKLFaxDecoder::ReadEOLTag() {
  if (!SeekEOL()) return 0;
  Skip(12);
  if (bits_.count < 16) Fill();
  const int32_t tag = static_cast<int32_t>(Peek(1));
  Skip(1);
  return tag;
}

bool CKLFaxDecoder::DecodeRowMixed() {
  if (InputUsedUp()) return false;
  if (firstRow_) {
    // The first row must be one-dimensional; until one is found nothing is decoded.
    if (ReadEOLTag() != 1) return false;
    DecodeRowMH();
    AlignAfterRow();
    firstRow_ = false;
    return true;
  }
  if (ReadEOLTag() == 1) {
    DecodeRowMH();
    AlignAfterRow();
    return true;
  }
  if (bits_.count < bits_.padding) return false;
  return DecodeTwoDimensional(false);
}

bool CKLFaxDecoder::DecodeRow2D() {
  if (InputUsedUp()) return false;
  return DecodeTwoDimensional(true);
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional rows

bool CKLFaxDecoder::DecodeUncompressed(int32_t& a0, int32_t& n) {
  int32_t* line = current_;
  const int32_t columns = columns_;
  const int32_t limit = lineCapacity_ - kListReserve;
  int32_t at = std::max(a0, 0);
  // Pixels of one colour (0 white, 1 black) from `at`; the colour of the run being built is the
  // parity of the list's length.
  auto emit = [&](int32_t colour, int32_t count) {
    if (count <= 0) return;
    if ((n & 1) != colour) line[n++] = at;
    at = std::min(at + count, columns);
  };
  while (n < limit) {
    if (bits_.count < 32) Fill();
    const int32_t zeros = LeadingZeros(bits_.bits);
    // Longer runs of 0 bits than any code has: damaged data or the end of the input.
    if (zeros > 10 || zeros >= bits_.count - bits_.padding) return false;
    Skip(zeros + 1);
    if (zeros <= 4) {
      emit(0, zeros);
      emit(1, 1);
    } else if (zeros == 5) {
      emit(0, 5);
    } else {
      // Exit code: up to four white pixels, then the colour of the next run.
      emit(0, zeros - 6);
      const int32_t colour = static_cast<int32_t>(Peek(1));
      Skip(1);
      if ((n & 1) != colour) line[n++] = at;
      a0 = at;
      return bits_.count >= bits_.padding;
    }
  }
  return false;
}

bool CKLFaxDecoder::DecodeTwoDimensional(bool group4) {
  SwapLines();
  const int32_t* ref = reference_;
  int32_t* line = current_;
  const int32_t columns = columns_;
  const int32_t limit = lineCapacity_ - kListReserve;
  int32_t n = 0;
  int32_t a0 = -1;  // before the first pixel
  int32_t search = 0;
  for (;;) {
    if (bits_.count < 32) Fill();
    // b1: the first changing element of the reference line right of a0 whose colour is the
    // opposite of the current one (even entries start black runs, odd ones white runs); b2 the
    // next. The lists end with sentinels at the row's end, which stop the search.
    int32_t i = search > 0 ? search - 1 : 0;
    i += (i ^ n) & 1;
    while (ref[i] <= a0) i += 2;
    search = i;
    const int32_t b1 = ref[i];
    const uint8_t entry = kModeTable[Peek(kModeBits)];
    const int32_t mode = entry >> 4;
    if (mode >= kVertical - 3 && mode <= kVertical + 3) {
      Skip(entry & 15);
      int32_t a1 = b1 + mode - kVertical;
      a1 = std::clamp(a1, std::max(a0, 0), columns);
      line[n++] = a1;
      a0 = a1;
    } else if (mode == kHorizontal) {
      Skip(entry & 15);
      const bool white = (n & 1) == 0;
      const int32_t first = white ? DecodeWhiteRun() : DecodeBlackRun();
      if (first < 0) break;
      const int32_t second = white ? DecodeBlackRun() : DecodeWhiteRun();
      if (second < 0) break;
      const int32_t a1 = std::min(std::max(a0, 0) + first, columns);
      const int32_t a2 = std::min(a1 + second, columns);
      line[n++] = a1;
      line[n++] = a2;
      a0 = a2;
    } else if (mode == kPass) {
      Skip(entry & 15);
      a0 = ref[i + 1];
    } else if (mode == kExtension) {
      if (!group4 || Peek(10) != 0x0F) break;
      Skip(10);
      // a0 only moves on, so the search for b1 resumes where it stood.
      if (!DecodeUncompressed(a0, n)) break;
    } else {
      // Seven 0 bits. Mixed streams end the row on it as damaged. In Group 4 data an end-of-line
      // code (the end-of-block code is two) ends the data, and later rows are white; anything
      // else is damage or the end of the input, which ends the image after this row.
      if (!group4) break;
      if (Peek(12) == kEOL) {
        endOfBlock_ = true;
      } else {
        ended_ = true;
      }
      FinishLine(n, a0, false);
      return true;
    }
    if (a0 >= columns) {
      FinishLine(n, columns, true);
      if (group4 && byteAlign_) AlignToByte();
      return bits_.count >= bits_.padding || !group4;
    }
    if (n >= limit) break;
  }
  // Damaged data: a Group 4 image ends here; a mixed stream looks for the next end-of-line code
  // on the next read. The line is still closed, as the next row reads it.
  FinishLine(n, a0, false);
  if (group4) ended_ = true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Output

void CKLFaxDecoder::PaintRun(uint8_t* row, int32_t start, int32_t end) {
  if (start >= end) return;
  const int32_t first = start >> 3;
  const int32_t last = (end - 1) >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (start & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF00 >> (((end - 1) & 7) + 1));
  if (first == last) {
    row[first] ^= head & tail;
    return;
  }
  row[first] ^= head;
  // Whole bytes inside the run belong to no other run and still hold the white value.
  const int32_t middle = last - first - 1;
  if (middle > 0) std::memset(row + first + 1, row[first + 1] ^ 0xFF, static_cast<size_t>(middle));
  row[last] ^= tail;
}

void CKLFaxDecoder::RenderRow(uint8_t* row, bool blackIs1) const {
  std::memset(row, blackIs1 ? 0x00 : 0xFF, static_cast<size_t>((columns_ + 7) / 8));
  const int32_t* line = current_;
  const int32_t n = currentCount_;
  for (int32_t i = 0; i + 1 < n; i += 2) PaintRun(row, line[i], line[i + 1]);
}

int64_t CKLFaxDecoder::EndBlock() {
  Fill();
  if (Peek(24) == kEOFB) Skip(24);
  // Padding read past the end counts for nothing.
  return std::min((BitPosition() + 7) / 8, int64_t{inputEnd_ - inputStart_});
}

bool CKLFaxDecoder::NextRow() {
  if (!lineBlock_ || ended_) return false;
  if (endOfBlock_) {
    FinishLine(0, 0, false);  // a white row
  } else {
    const int64_t before = BitPosition();
    const bool decoded = k_ < 0 ? DecodeRow2D() : k_ == 0 ? DecodeRow1D() : DecodeRowMixed();
    if (!decoded) return false;
    // A row that consumed no input would repeat for ever: the data has ended.
    if (BitPosition() == before && !endOfBlock_) {
      ended_ = true;
      return false;
    }
  }
  return true;
}

