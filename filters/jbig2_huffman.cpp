/*
 * Turns lists of code lines into prefix-code lookup tables and decodes values from a bit stream
 * with them. Build and BuildFromLengths both hand their lines to Fill, which assigns the codes and
 * writes the lookup. Decode then peeks 32 bits, indexes the lookup with the leading ones and moves
 * on by the number of bits the entry names; codes too long for the lookup are found by scanning a
 * separate list. Reading changes the reader's bit position and leaves the table alone, so one
 * table can serve several readers, but a reader needs Init before it has data.
 */
#include "filters/jbig2_huffman.h"

#include <array>
#include <new>
#include <utility>

namespace {

// The standard tables B.1 to B.15. Each ends with its lower and upper range lines (prefix length
// 0 where the table has no such range) and, with HTOOB, the out-of-band line.
constexpr CKLJBig2CodeLine kB1[] = {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {0, 32, -1}, {3, 32, 65808}};
// Codes follow from the lengths and the line order. Here lengths 1 to 5 take 0, 10, 110, 1110 and
// 11110, the absent lower range takes none, and the two lines of length 6 get 111110 (upper range)
// and 111111 (out-of-band). Swapping lines of equal length would swap their codes.
constexpr CKLJBig2CodeLine kB2[] = {{1, 0, 0}, {2, 0, 1},   {3, 0, 2},  {4, 3, 3},
                                    {5, 6, 11}, {0, 32, -1}, {6, 32, 75}, {6, 0, 0}};
// A lower range line holds the highest value of its range: the first line covers -256 to -1, and
// the lower range counts down from -257.
constexpr CKLJBig2CodeLine kB3[] = {{8, 8, -256}, {1, 0, 0},      {2, 0, 1},   {3, 0, 2}, {4, 3, 3},
                                    {5, 6, 11},   {8, 32, -257}, {7, 32, 75}, {6, 0, 0}};
constexpr CKLJBig2CodeLine kB4[] = {{1, 0, 1}, {2, 0, 2},   {3, 0, 3},  {4, 3, 4},
                                    {5, 6, 12}, {0, 32, -1}, {5, 32, 76}};
constexpr CKLJBig2CodeLine kB5[] = {{7, 8, -255}, {1, 0, 1},     {2, 0, 2},  {3, 0, 3},
                                    {4, 3, 4},    {5, 6, 12},    {7, 32, -256}, {6, 32, 76}};
constexpr CKLJBig2CodeLine kB6[] = {{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512}, {4, 7, -256},
                                    {5, 6, -128},   {5, 5, -64},   {4, 5, -32},  {2, 7, 0},
                                    {3, 7, 128},    {3, 8, 256},   {4, 9, 512},  {4, 10, 1024},
                                    {6, 32, -2049}, {6, 32, 2048}};
constexpr CKLJBig2CodeLine kB7[] = {{4, 9, -1024}, {3, 8, -512},   {4, 7, -256}, {5, 6, -128},
                                    {5, 5, -64},   {4, 5, -32},    {4, 5, 0},    {5, 5, 32},
                                    {5, 6, 64},    {4, 7, 128},    {3, 8, 256},  {3, 9, 512},
                                    {3, 10, 1024}, {5, 32, -1025}, {5, 32, 2048}};
constexpr CKLJBig2CodeLine kB8[] = {{8, 3, -15}, {9, 1, -7},  {8, 1, -5},   {9, 0, -3},   {7, 0, -2},
                                    {4, 0, -1},  {2, 1, 0},   {5, 0, 2},    {6, 0, 3},    {3, 4, 4},
                                    {6, 1, 20},  {4, 4, 22},  {4, 5, 38},   {5, 6, 70},   {5, 7, 134},
                                    {6, 7, 262}, {7, 8, 390}, {6, 10, 646}, {9, 32, -16}, {9, 32, 1670},
                                    {2, 0, 0}};
constexpr CKLJBig2CodeLine kB9[] = {{8, 4, -31},  {9, 2, -15},  {8, 2, -11},   {9, 1, -7},
                                    {7, 1, -5},   {4, 1, -3},   {3, 1, -1},    {3, 1, 1},
                                    {5, 1, 3},    {6, 1, 5},    {3, 5, 7},     {6, 2, 39},
                                    {4, 5, 43},   {4, 6, 75},   {5, 7, 139},   {5, 8, 267},
                                    {6, 8, 523},  {7, 9, 779},  {6, 11, 1291}, {9, 32, -32},
                                    {9, 32, 3339}, {2, 0, 0}};
constexpr CKLJBig2CodeLine kB10[] = {{7, 4, -21},  {8, 0, -5},   {7, 0, -4},    {5, 0, -3},
                                     {2, 2, -2},   {5, 0, 2},    {6, 0, 3},     {7, 0, 4},
                                     {8, 0, 5},    {2, 6, 6},    {5, 5, 70},    {6, 5, 102},
                                     {6, 6, 134},  {6, 7, 198},  {6, 8, 326},   {6, 9, 582},
                                     {6, 10, 1094}, {7, 11, 2118}, {8, 32, -22}, {8, 32, 4166},
                                     {2, 0, 0}};
constexpr CKLJBig2CodeLine kB11[] = {{1, 0, 1},  {2, 1, 2},  {4, 0, 4},  {4, 1, 5},  {5, 1, 7},
                                     {5, 2, 9},  {6, 2, 13}, {7, 2, 17}, {7, 3, 21}, {7, 4, 29},
                                     {7, 5, 45}, {7, 6, 77}, {0, 32, 0}, {7, 32, 141}};
// The upper range of B.12 is an ordinary line of range length 32, which decodes alike.
constexpr CKLJBig2CodeLine kB12[] = {{1, 0, 1},  {2, 0, 2},  {3, 1, 3},  {5, 0, 5},   {5, 1, 6},
                                     {6, 1, 8},  {7, 0, 10}, {7, 1, 11}, {7, 2, 13},  {7, 3, 17},
                                     {7, 4, 25}, {8, 5, 41}, {8, 32, 73}, {0, 32, 0}, {0, 32, 0}};
constexpr CKLJBig2CodeLine kB13[] = {{1, 0, 1},  {3, 0, 2},  {4, 0, 3},  {5, 0, 4},  {4, 1, 5},
                                     {3, 3, 7},  {6, 1, 15}, {6, 2, 17}, {6, 3, 21}, {6, 4, 29},
                                     {6, 5, 45}, {7, 6, 77}, {0, 32, 0}, {7, 32, 141}};
constexpr CKLJBig2CodeLine kB14[] = {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1},
                                     {3, 0, 2},  {0, 32, 0}, {0, 32, 0}};
constexpr CKLJBig2CodeLine kB15[] = {{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1},
                                     {1, 0, 0},   {3, 0, 1},  {4, 0, 2},  {5, 1, 3},  {6, 2, 5},
                                     {7, 4, 9},   {7, 32, -25}, {7, 32, 25}};

template <size_t N>
constexpr CKLJBig2CodeTable TableOf(const CKLJBig2CodeLine (&lines)[N], int32_t htoob) {
  // The lines are pointed to, not copied, so the array must outlive the table; the ones above last
  // for the whole process.
  return {htoob, static_cast<int32_t>(N), lines};
}

constexpr CKLJBig2CodeTable kStandard[15] = {
    TableOf(kB1, 0),  TableOf(kB2, 1),  TableOf(kB3, 1),  TableOf(kB4, 0),  TableOf(kB5, 0),
    TableOf(kB6, 0),  TableOf(kB7, 0),  TableOf(kB8, 1),  TableOf(kB9, 1),  TableOf(kB10, 1),
    TableOf(kB11, 0), TableOf(kB12, 0), TableOf(kB13, 0), TableOf(kB14, 0), TableOf(kB15, 0),
};

// Caps the lookup at 2^16 entries. A longer code marks the slot of its first 16 bits and goes into
// longCodes_.
constexpr int32_t kMaxLookupBits = 16;
// A code with its range bits takes entries of its own for every value only up to this many bits
// in all; longer ones read their range bits after the lookup, which keeps the lookup small (a
// lookup of 2^16 entries costs more to fill than most pages take to decode).
constexpr int32_t kExpandedBits = 10;
// Equals the width of the window Decode compares codes in, and sizes the per-length arrays in
// Fill.
constexpr int32_t kMaxCodeLength = 32;

}  // namespace

const CKLJBig2CodeTable* CKLJBig2CodeTable::Standard(int32_t n) {
  return n >= 1 && n <= 15 ? &kStandard[n - 1] : nullptr;
}

// The decoding table is owned here and freed with the description. Copying is deleted in the
// header, so two objects cannot free the same table.
CKLJBig2CustomTable::~CKLJBig2CustomTable() { CKLJBig2HuffTable::Delete(built); }

namespace {

// The decoding table of standard table B.N, built when first asked for (a table of up to 2^16
// entries: building all fifteen for a stream that needs two costs more than decoding a page) and
// kept for the process.
template <int32_t N>
const CKLJBig2HuffTable* BuiltStandard() {
  struct Owner {
    CKLJBig2HuffTable* table = CKLJBig2HuffTable::Build(&kStandard[N - 1]);
    ~Owner() { CKLJBig2HuffTable::Delete(table); }
  };
  // A function-local static is initialised once even when several threads arrive together. A
  // failed build is kept too: the pointer then stays null for later calls.
  static const Owner owner;
  return owner.table;
}

// Expands indices 0 to 14 into the functions for B.1 to B.15. Storing function pointers builds no
// table; that waits until one is called.
template <int32_t... I>
constexpr auto StandardGetters(std::integer_sequence<int32_t, I...>) {
  return std::array<const CKLJBig2HuffTable* (*)(), sizeof...(I)>{BuiltStandard<I + 1>...};
}

}  // namespace

const CKLJBig2HuffTable* CKLJBig2HuffTable::Standard(int32_t n) {
  static constexpr auto kGetters = StandardGetters(std::make_integer_sequence<int32_t, 15>{});
  return n >= 1 && n <= 15 ? kGetters[n - 1]() : nullptr;
}

// An empty description is accepted even without lines, but a positive count needs them. The caller
// owns the result and releases it with Delete.
CKLJBig2HuffTable* CKLJBig2HuffTable::Build(const CKLJBig2CodeTable* table) {
  if (!table || table->count < 0 || (table->count > 0 && !table->lines)) return nullptr;
  auto* built = new (std::nothrow) CKLJBig2HuffTable;
  if (built && !built->Fill(table->lines, table->count, table->htoob, true)) {
    delete built;
    built = nullptr;
  }
  return built;
}

// Symbols of equal length get codes in index order: lengths {2, 1, 2} give symbol 1 the code 0,
// symbol 0 the code 10 and symbol 2 the code 11. A length of 0 leaves the symbol without a code.
// Passing false for rangeLines keeps the last symbols from being taken for range lines.
CKLJBig2HuffTable* CKLJBig2HuffTable::BuildFromLengths(const int32_t* lengths, int32_t count) {
  CKLArray<CKLJBig2CodeLine> lines;
  if (count < 0 || !lines.Resize(count)) return nullptr;
  for (int32_t i = 0; i < count; ++i) lines[i] = {lengths[i], 0, i};
  auto* built = new (std::nothrow) CKLJBig2HuffTable;
  if (built && !built->Fill(lines.Data(), count, 0, false)) {
    delete built;
    built = nullptr;
  }
  return built;
}

// Works in two passes: the first assigns codes and settles width_, the second writes the entries.
// They cannot be merged, since an entry's position and repeat count depend on the final width. On
// false the table may be half filled, and both callers delete it.
bool CKLJBig2HuffTable::Fill(const CKLJBig2CodeLine* lines, int32_t count, int32_t htoob,
                             bool rangeLines) {
  if (!lines_.AppendRange(lines, count)) return false;
  // Canonical prefix codes: lengths counted, first code per length, codes in line order.
  int64_t lengthCount[kMaxCodeLength + 1] = {};
  for (const CKLJBig2CodeLine& line : lines_) {
    // Must precede the counting, because the length indexes an array of 33 elements and later
    // serves as a shift count.
    if (line.prefixLength < 0 || line.prefixLength > kMaxCodeLength) return false;
    if (line.rangeLength < 0 || line.rangeLength > 32) return false;
    if (line.prefixLength > 0) ++lengthCount[line.prefixLength];
  }
  uint64_t nextCode[kMaxCodeLength + 1] = {};
  uint64_t first = 0;
  // The first code of a length is the first code of the previous length plus the number of codes
  // there, doubled. Lengths 1, 2, 3, 3 give first codes 0, 2 (10) and 6 (110). Fewer than 2^31
  // lines keep the sum within 2^62, so it cannot wrap and hide an excess of codes.
  for (int32_t len = 1; len <= kMaxCodeLength; ++len) {
    first = (first + static_cast<uint64_t>(len > 1 ? lengthCount[len - 1] : 0)) * 2;
    nextCode[len] = first;
  }
  CKLArray<uint32_t> codes;
  if (!codes.Resize(count)) return false;
  bool hasLong = false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = lines_[i].prefixLength;
    if (p == 0) continue;
    // With three codes of length 1 the third would be 2, which does not fit in one bit. Lengths
    // that leave code space unused are accepted.
    if (nextCode[p] >= (uint64_t{1} << p)) return false;  // over-subscribed
    codes[i] = static_cast<uint32_t>(nextCode[p]++);
    // For B.1 the totals are 5, 10, 19 and 35: the first two lines are expanded and need 10 bits,
    // the others need just their 3 prefix bits, so the width becomes 10.
    const int32_t total = p + lines_[i].rangeLength;
    if (p > kMaxLookupBits) {
      hasLong = true;
    } else if (total <= kExpandedBits) {
      if (total > width_) width_ = total;
    } else if (p > width_) {
      width_ = p;
    }
  }
  if (hasLong) width_ = kMaxLookupBits;
  // Without any codes the width is 0 and there is a single entry. Slots no code reaches stay as
  // Resize leaves them; Decode's result of 0 with nothing consumed depends on those being zero.
  if (!entries_.Resize(int64_t{1} << width_)) return false;

  const int32_t lowerLine = rangeLines ? count - 2 - (htoob ? 1 : 0) : -1;
  const int32_t oobLine = rangeLines && htoob ? count - 1 : -1;
  for (int32_t i = 0; i < count; ++i) {
    const CKLJBig2CodeLine& line = lines_[i];
    const int32_t p = line.prefixLength;
    if (p == 0) continue;
    uint8_t flags = 0;
    if (i == lowerLine) flags |= kLowerRange;
    if (i == oobLine) flags |= kOutOfBand;
    if (p > kMaxLookupBits) {
      if (!longCodes_.Append({codes[i], p, i})) return false;
      // Long codes that share their first 16 bits mark the same slot. No shorter code can own it,
      // as no code is a prefix of another.
      entries_[codes[i] >> (p - kMaxLookupBits)] = {0, 0, 0, kLongCode};
      continue;
    }
    const int32_t r = line.rangeLength;
    if (p + r <= kExpandedBits) {
      // Expanded: every value of the range has its own entries.
      const int32_t spread = width_ - p - r;
      // In B.1 the first line has code 0, 4 range bits and width 10, so spread is 5 and each value
      // fills 32 entries: value 3 takes entries 96 to 127 and consumes 5 bits.
      for (uint32_t v = 0; v < (uint32_t{1} << r); ++v) {
        const uint32_t offset = (flags & kLowerRange) ? 0u - v : v;
        const Entry e = {static_cast<int32_t>(static_cast<uint32_t>(line.rangeLow) + offset),
                         static_cast<uint8_t>(p + r), 0, flags};
        const uint32_t base = ((codes[i] << r) | v) << spread;
        for (uint32_t k = 0; k < (uint32_t{1} << spread); ++k) entries_[base + k] = e;
      }
    } else {
      const Entry e = {line.rangeLow, static_cast<uint8_t>(p), static_cast<uint8_t>(r), flags};
      // The third line of B.1 has code 110, so base is 6 << 7 = 768 and entries 768 to 895 are
      // filled; its 16 range bits are read afterwards.
      const uint32_t base = codes[i] << (width_ - p);
      for (uint32_t k = 0; k < (uint32_t{1} << (width_ - p)); ++k) entries_[base + k] = e;
    }
  }
  // Long codes are tried shortest first.
  for (int64_t i = 1; i < longCodes_.Count(); ++i) {
    // Only a strictly longer neighbour is swapped, so codes of one length keep their line order,
    // which is also ascending code order.
    for (int64_t j = i; j > 0 && longCodes_[j - 1].length > longCodes_[j].length; --j) {
      const LongCode t = longCodes_[j];
      longCodes_[j] = longCodes_[j - 1];
      longCodes_[j - 1] = t;
    }
  }
  return true;
}

// Takes over the bit offset as well, so reading can begin inside a byte. The data is borrowed and
// must outlive the reader; a negative remaining count becomes an empty block.
void CKLJBig2HuffReader::Init(const CKLBitReader* reader) {
  data_ = reader->next;
  length_ = reader->remaining > 0 ? reader->remaining : 0;
  bitPos_ = reader->bitOffset;
}

uint32_t CKLJBig2HuffReader::PeekU32(int64_t pos) const {
  uint32_t v = 0;
  for (int64_t i = 0; i < 4; ++i) {
    const int64_t at = pos + i;
    v = (v << 8) | (at >= 0 && at < length_ ? data_[at] : 0u);
  }
  return v;
}

uint32_t CKLJBig2HuffReader::Peek32() const {
  const int64_t byte = bitPos_ >> 3;
  const int shift = static_cast<int>(bitPos_ & 7);
  // Starting inside a byte, 32 bits can span five. At bit offset 3 the 40 bits are shifted right
  // by 5, and the cast drops the 3 bits already read.
  const uint64_t five = (static_cast<uint64_t>(PeekU32(byte)) << 8) |
                        (byte + 4 < length_ ? data_[byte + 4] : 0u);
  return static_cast<uint32_t>(five >> (8 - shift));
}

uint32_t CKLJBig2HuffReader::ReadBits(int32_t n) {
  // Returning here avoids a shift by 32, which is undefined. Lines without range bits rely on
  // getting 0 with the position unchanged.
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  const uint32_t v = n == 32 ? Peek32() : Peek32() >> (32 - n);
  // The position may run past the end; Exhausted reports that afterwards.
  bitPos_ += n;
  return v;
}

void CKLJBig2HuffReader::AlignToByte() { bitPos_ = (bitPos_ + 7) & ~int64_t{7}; }

void CKLJBig2HuffReader::SkipBytes(int64_t n) {
  // Alignment happens even when n is 0 or less. From bit 13, skipping 2 bytes goes to bit 16 and
  // then to 32.
  AlignToByte();
  if (n > 0) bitPos_ += n * 8;
}

int32_t CKLJBig2HuffReader::Decode(const CKLJBig2HuffTable* table, int32_t* oob) {
  *oob = 0;
  const uint32_t window = Peek32();
  const int32_t width = table->width_;
  // Width 0 is handled apart because shifting the window by 32 is undefined.
  const CKLJBig2HuffTable::Entry& e = table->entries_[width ? window >> (32 - width) : 0];
  if (e.flags & CKLJBig2HuffTable::kLongCode) {
    for (const CKLJBig2HuffTable::LongCode& code : table->longCodes_) {
      if ((window >> (32 - code.length)) != code.code) continue;
      bitPos_ += code.length;
      const CKLJBig2CodeLine& line = table->lines_[code.line];
      const uint32_t range = ReadBits(line.rangeLength);
      return static_cast<int32_t>(static_cast<uint32_t>(line.rangeLow) + range);
    }
    return 0;
  }
  // For an expanded entry this covers code and range bits together. It must come before ReadBits,
  // which continues right after the code.
  bitPos_ += e.bits;
  *oob = e.flags & CKLJBig2HuffTable::kOutOfBand;
  if (!e.rangeBits) return e.value;
  const uint32_t range = ReadBits(e.rangeBits);
  const uint32_t low = static_cast<uint32_t>(e.value);
  // Unsigned arithmetic makes overflow wrap. In B.3 a lower range of 5 gives -257 - 5 = -262.
  return static_cast<int32_t>((e.flags & CKLJBig2HuffTable::kLowerRange) ? low - range : low + range);
}
