// CKLFaxDecoder: the CCITT row decoder (ITU-T T.4 and T.6) shared by the fax stage and JBIG2's
// MMR bitmaps. Group 3 one-dimensional (K = 0) and mixed (K > 0) rows and Group 4 (K < 0) rows are
// decoded into changing-element lists: the positions where the colour changes along the row,
// starting with the end of the first white run. A two-dimensional row walks the list of the row
// above, so a row costs time in its codes, not in its width.
#pragma once

#include <cstdint>

class CKLFaxDecoder {
 public:
  CKLFaxDecoder() = default;
  ~CKLFaxDecoder();
  CKLFaxDecoder(const CKLFaxDecoder&) = delete;
  CKLFaxDecoder& operator=(const CKLFaxDecoder&) = delete;

  // Widest row the decoder takes: runs summed past it could overflow a position.
  static constexpr int32_t kMaxColumns = int32_t{1} << 30;

  // Decodes `data` (kept by the caller) in rows of `columns` pixels. False, and no rows, when the
  // columns are outside 1 to kMaxColumns or the lists cannot be had.
  bool Init(const uint8_t* data, int64_t length, int32_t k, int32_t columns, bool encodedByteAlign);
  // Decodes the next row; false when there is none.
  bool NextRow();
  // Paints the row decoded last into `row`, (columns + 7) / 8 bytes: black pixels are 1 bits on
  // 0, or 0 bits on 1 without `blackIs1`.
  void RenderRow(uint8_t* row, bool blackIs1) const;
  // After the rows of a Group 4 block: passes over its end-of-block code when that comes next,
  // and returns the bytes of input the block used, a partly used byte counted whole.
  int64_t EndBlock();

 private:
  // Where the bit reader stands; saved and restored to put bits back.
  struct BitState {
    const uint8_t* next;  // next input byte not yet in the buffer
    uint64_t bits;        // buffered bits, the next one in bit 63
    int32_t count;        // valid bits in the buffer
    int32_t padding;      // of those, 0 bits added past the end of the input
  };

  // --- bit reader ---
  // Tops the buffer up to at least 56 bits; past the end of the input it adds 0 bits and counts
  // them as padding.
  void Fill() {
    if (inputEnd_ - bits_.next >= 8) {
      FillFast();
    } else {
      FillSlow();
    }
  }
  void FillFast();
  void FillSlow();
  uint32_t Peek(int n) const { return static_cast<uint32_t>(bits_.bits >> (64 - n)); }
  void Skip(int n) {
    bits_.bits <<= n;
    bits_.count -= n;
  }
  // Every bit of the input has been consumed (or more: padding was consumed).
  bool InputUsedUp() const { return bits_.next == inputEnd_ && bits_.count <= bits_.padding; }
  int64_t BitPosition() const;
  void AlignToByte() { Skip(bits_.count & 7); }

  // --- rows ---
  bool DecodeRow1D();
  bool DecodeRowMixed();
  bool DecodeRow2D();
  // One Modified Huffman row into the current line.
  void DecodeRowMH();
  // The rows of mixed and Group 4 streams: true when a row was decoded.
  bool DecodeTwoDimensional(bool group4);
  // Runs summed over make-up codes up to the terminating code; -1 for an end-of-line code, a
  // damaged code or the end of the input.
  [[gnu::always_inline]] inline int32_t DecodeWhiteRun();
  [[gnu::always_inline]] inline int32_t DecodeBlackRun();
  // Uncompressed mode of a Group 4 row; false when the data is damaged.
  bool DecodeUncompressed(int32_t& a0, int32_t& count);
  // Moves to the start of the next end-of-line code; false (position unchanged) when none
  // follows.
  bool SeekEOL();
  // The tag bit after the next end-of-line code, or 0 when there is none.
  int32_t ReadEOLTag();
  // After a one-dimensional row of an aligned stream: to the next byte unless an end-of-line
  // code (with its fill) follows, which the next row consumes.
  void AlignAfterRow();
  void SwapLines();
  // Ends the current line: closes an open black run at a0 when the row ended early, closes the
  // last run at the row's end and puts the search sentinels after it.
  void FinishLine(int32_t count, int32_t a0, bool complete);
  // Inverts the bits of pixels start to end - 1.
  static void PaintRun(uint8_t* row, int32_t start, int32_t end);

  int32_t k_ = 0;
  int32_t columns_ = 0;
  bool byteAlign_ = false;
  bool firstRow_ = true;
  bool ended_ = false;          // no more rows
  bool endOfBlock_ = false;     // Group 4 end of block: later rows are white
  int64_t noEOLFrom_ = -1;      // no end-of-line code starts at or after this bit position
  int32_t lineCapacity_ = 0;    // entries of each changing-element list
  int32_t* lineBlock_ = nullptr;
  int32_t* reference_ = nullptr;
  int32_t* current_ = nullptr;
  int32_t currentCount_ = 0;
  const uint8_t* inputStart_ = nullptr;
  const uint8_t* inputEnd_ = nullptr;
  BitState bits_{};
};
