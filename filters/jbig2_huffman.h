// Huffman coding of JBIG2: code table descriptions (the standard tables and custom ones read
// from table segments), the decoding tables built from them, and the bit reader that decodes
// with them.
#pragma once

#include <cstdint>

#include "core/array.h"
#include "core/bit_reader.h"

struct CKLJBig2CodeLine {
  int32_t prefixLength;
  int32_t rangeLength;
  int32_t rangeLow;
};

// A code table description. The lower range line comes second to last (third to last with
// HTOOB), then the upper range line, then with HTOOB the out-of-band line; a range line of prefix
// length 0 is a range the table does not have.
struct CKLJBig2CodeTable {
  int32_t htoob;
  int32_t count;
  const CKLJBig2CodeLine* lines;

  // The standard table B.n, n from 1 to 15; null for any other n.
  static const CKLJBig2CodeTable* Standard(int32_t n);
};

class CKLJBig2HuffTable;

// A table read from a table segment: the description, the lines it points to, and its decoding
// table, built once when the segment is read (null when its codes over-subscribe the code space).
struct CKLJBig2CustomTable {
  CKLJBig2CodeTable table = {0, 0, nullptr};
  CKLArray<CKLJBig2CodeLine> storage;
  CKLJBig2HuffTable* built = nullptr;

  CKLJBig2CustomTable() = default;
  ~CKLJBig2CustomTable();
  CKLJBig2CustomTable(const CKLJBig2CustomTable&) = delete;
  CKLJBig2CustomTable& operator=(const CKLJBig2CustomTable&) = delete;
};

// A decoding table: a lookup of the next b bits (b at most 16), and the codes longer than b bits.
class CKLJBig2HuffTable {
 public:
  enum : uint8_t { kOutOfBand = 1, kLowerRange = 2, kLongCode = 4 };

  struct Entry {
    int32_t value;
    uint8_t bits;       // bits the code (and an expanded range) consumes
    uint8_t rangeBits;  // range bits read after them
    uint8_t flags;
  };

  // Null when the code lengths over-subscribe the code space or memory runs out.
  static CKLJBig2HuffTable* Build(const CKLJBig2CodeTable* table);
  // A table for code lengths: line i has the i-th length, no range bits and the value i.
  static CKLJBig2HuffTable* BuildFromLengths(const int32_t* lengths, int32_t count);
  // The decoding table of the standard table B.n, built once for the process and shared; null
  // for any other n or without memory.
  static const CKLJBig2HuffTable* Standard(int32_t n);
  static void Delete(CKLJBig2HuffTable* table) { delete table; }

 private:
  friend class CKLJBig2HuffReader;
  struct LongCode {
    uint32_t code;
    int32_t length;
    int32_t line;
  };

  // rangeLines: the table ends with its lower and upper range lines (and the out-of-band line).
  bool Fill(const CKLJBig2CodeLine* lines, int32_t count, int32_t htoob, bool rangeLines);

  int32_t width_ = 0;
  CKLArray<Entry> entries_;
  CKLArray<LongCode> longCodes_;  // by length, then code
  CKLArray<CKLJBig2CodeLine> lines_;
};

// Reads bits and Huffman codes, most significant bit first, over a block; bits past its end
// read as 0.
class CKLJBig2HuffReader {
 public:
  // Starts at the reader's current byte.
  void Init(const CKLBitReader* reader);

  // A value of `table`; *oob is set for the out-of-band value. A pattern no code covers yields
  // 0 and consumes nothing.
  int32_t Decode(const CKLJBig2HuffTable* table, int32_t* oob);
  // The next n bits (1 to 32) as an unsigned value.
  uint32_t ReadBits(int32_t n);
  void AlignToByte();
  // Skips the bytes from the next whole byte on; the reader then stands after them.
  void SkipBytes(int64_t n);

  // True once reading has gone past the end of the data.
  bool Exhausted() const { return bitPos_ > length_ * 8; }
  // Bytes from the start of the data to the next bit to be read, rounded down.
  int64_t BytePosition() const { return bitPos_ >> 3; }
  const uint8_t* Data() const { return data_; }
  int64_t Length() const { return length_; }

  // The four bytes from `pos` on, big-endian; bytes past the end are 0.
  uint32_t PeekU32(int64_t pos) const;

 private:
  uint32_t Peek32() const;  // the 32 bits from the current bit on

  const uint8_t* data_ = nullptr;
  int64_t length_ = 0;
  int64_t bitPos_ = 0;
};
