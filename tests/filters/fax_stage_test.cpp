// The CCITT fax stage over hand-coded rows: the coding modes, the parameters, the output layout
// and damaged data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/limits.h"
#include "filters/fax_stage.h"
#include "tests/filters/filter_test_util.h"

namespace kltest {
namespace {

// Bytes of a string of '0' and '1' (other characters ignored), padded with 0 bits.
Bytes Bits(const std::string& text) {
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

KLFilterParams Fax(int32_t k, int32_t columns, int32_t rows = 0, bool blackIs1 = true,
                   bool align = false) {
  KLFilterParams p;
  p.k = k;
  p.faxColumns = columns;
  p.rows = rows;
  p.blackIs1 = blackIs1;
  p.encodedByteAlign = align;
  return p;
}

// Reads rows of `rowBytes` until the stage delivers nothing or `maxRows` were read.
std::vector<Bytes> Rows(const Bytes& data, const KLFilterParams& p, int32_t rowBytes,
                        int maxRows = 64) {
  Bytes input = data;
  CPDFStream* stage =
      KLCreateStage(STREAM_FAX, input.data(), static_cast<int64_t>(input.size()), true, p);
  std::vector<Bytes> rows;
  if (!stage) return rows;
  Bytes row(static_cast<size_t>(rowBytes));
  while (static_cast<int>(rows.size()) < maxRows) {
    const int32_t n = stage->ReadBytes(row.data(), rowBytes);
    if (n <= 0) break;
    EXPECT_EQ(n, rowBytes);
    rows.push_back(row);
  }
  delete stage;
  return rows;
}

const std::string kEOL = "000000000001";
// Columns 8: white 2, black 4, white 2 (black as 1 bits: 00111100).
const std::string kRow1D = "0111 011 0111";
// The same row in Group 4 against an all-white reference: horizontal (white 2, black 4), V0.
const std::string kRow2DFirst = "001 0111 011 1";

TEST(FaxStage, CodingModesDecodeTheSameRow) {
  struct Case {
    const char* what;
    int32_t k;
    std::string bits;
    int rows;
  };
  const Case cases[] = {
      {"1-D without end-of-line codes", 0, kRow1D + kRow1D, 2},
      {"1-D after end-of-line codes", 0, kEOL + kRow1D + kEOL + kRow1D, 2},
      {"1-D after fill and end-of-line", 0, "0000" + kEOL + kRow1D + "000" + kEOL + kRow1D, 2},
      // Twelve 0 bits and more before the 1 of the end-of-line code.
      {"1-D after long fill", 0, "0000000000000000001" + kRow1D + kRow1D, 2},
      // Mixed: a 1-D row, then 2-D rows (V0 V0 V0 copies the row above), any positive K.
      {"mixed", 4, kEOL + "1" + kRow1D + kEOL + "0" + "111" + kEOL + "0" + "111", 3},
      {"mixed with fill", 1, kEOL + "1" + kRow1D + "00000" + kEOL + "0" + "111", 2},
      {"Group 4", -1, kRow2DFirst + "111" + "111", 3},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> rows = Rows(Bits(c.bits), Fax(c.k, 8, c.rows), 1);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows)) << c.what;
    for (const Bytes& row : rows) EXPECT_EQ(row, Bytes{0x3C}) << c.what;
  }
}

TEST(FaxStage, FirstGroup4RowAgainstTheImaginaryWhiteRow) {
  // V0 against the white row ends the row at once: all white. The 0 bits after it are no code.
  std::vector<Bytes> rows = Rows(Bits("1"), Fax(-1, 8, 0, false), 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Bytes{0xFF});
}

TEST(FaxStage, BlackIs1ChoosesThePolarity) {
  EXPECT_EQ(Rows(Bits(kRow2DFirst), Fax(-1, 8, 1, true), 1), std::vector<Bytes>{{0x3C}});
  EXPECT_EQ(Rows(Bits(kRow2DFirst), Fax(-1, 8, 1, false), 1), std::vector<Bytes>{{0xC3}});
}

TEST(FaxStage, EndOfBlockGivesWhiteRows) {
  const Bytes data = Bits(kRow2DFirst + kEOL + kEOL);
  // The caller decides where the image ends, whatever Rows says.
  for (int32_t rows : {0, 3}) {
    std::vector<Bytes> got = Rows(data, Fax(-1, 8, rows, false), 1, 10);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0], Bytes{0xC3});
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], Bytes{0xFF}) << i;
  }
}

TEST(FaxStage, MixedStreamsStartWithAOneDimensionalRow) {
  // The first row tagged two-dimensional gives nothing.
  EXPECT_TRUE(Rows(Bits(kEOL + "0" + "111"), Fax(4, 8), 1).empty());
}

TEST(FaxStage, EncodedByteAlignStartsRowsOnBytes) {
  // Each row padded with 0 bits to the next byte.
  const std::string row1D = kRow1D + "00000";
  EXPECT_EQ(Rows(Bits(row1D + row1D), Fax(0, 8, 0, true, true), 1),
            (std::vector<Bytes>{{0x3C}, {0x3C}}));
  const std::string first2D = kRow2DFirst + "00000";
  EXPECT_EQ(Rows(Bits(first2D + "111" + "00000" + "111"), Fax(-1, 8, 3, true, true), 1),
            (std::vector<Bytes>{{0x3C}, {0x3C}, {0x3C}}));
  // End-of-line codes padded so that each ends on a byte: the fill goes with the code.
  EXPECT_EQ(Rows(Bits("0000" + kEOL + kRow1D + "00000" + kEOL + kRow1D), Fax(0, 8, 0, true, true),
                 1),
            (std::vector<Bytes>{{0x3C}, {0x3C}}));
}

// Black (1) from `from` to `to` - 1 in a row of `columns` pixels.
Bytes RowWithBlack(int32_t columns, int32_t from, int32_t to) {
  Bytes row(static_cast<size_t>((columns + 7) / 8));
  for (int32_t x = from; x < to; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return row;
}

TEST(FaxStage, LongRunsSumMakeUpCodes) {
  // White 2600 = 2560 + 40, black 400 = 384 + 16.
  std::vector<Bytes> rows =
      Rows(Bits("000000011111 00101001 000000110100 0000010111"), Fax(0, 3000, 1), 375);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], RowWithBlack(3000, 2600, 3000));
  // White 5200 = 2560 + 2560 + 64 + 16, black 800 = 768 + 32.
  rows = Rows(Bits("000000011111 000000011111 11011 101010 0000001001100 000001101010"),
              Fax(0, 6000, 1), 750);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], RowWithBlack(6000, 5200, 6000));
}

TEST(FaxStage, UncompressedModeInGroup4) {
  // Enter; 1 (black), 01 (white, black), 000001 (five white); exit after two white pixels, next
  // run white; then V0 to the row's end.
  std::vector<Bytes> rows =
      Rows(Bits("0000001111 1 01 000001 000000001 0 1"), Fax(-1, 16, 1), 2);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Bytes{0xA0, 0x00}));
}

TEST(FaxStage, VerticalCodesAfterAnUncompressedEscapeFollowTheRowAbove) {
  // Row 1: black 10-13, 20-23, 30-33, 40-43 (horizontal codes: white 10 black 4, white 6 black 4,
  // ...), V0 to the end. Row 2: V0 V0 copy the first run; five white pixels and a black one in
  // uncompressed mode; after the escape the search for b1 goes on from where it was: V0 V0 copy
  // the run at 30 and V0 V0 the run at 40, V0 ends the row.
  const std::string row1 = "001 00111 011" "001 1110 011" "001 1110 011" "001 1110 011" "1";
  const std::string row2 = "1 1" "0000001111 000001 1 0000001 0" "1 1 1 1 1";
  std::vector<Bytes> rows = Rows(Bits(row1 + row2), Fax(-1, 64, 2), 8);
  ASSERT_EQ(rows.size(), 2u);
  Bytes first(8), second(8);
  for (int x = 0; x < 64; ++x) {
    const bool run = x >= 10 && x % 10 < 4 && x < 44;
    if (run) first[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    if ((run && x / 10 != 2) || x == 19) second[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  EXPECT_EQ(rows[0], first);
  EXPECT_EQ(rows[1], second);
}

TEST(FaxStage, WideRowWithAChangeForEveryBit) {
  // A million columns and some 1,300 bytes: uncompressed mode codes 10,000 pixels of alternating
  // colour, one changing element per bit of data, then V0 ends the row white.
  const int32_t columns = 1000000, busy = 10000;
  std::string bits = "0000001111";
  for (int i = 0; i < busy / 2; ++i) bits += "01";
  bits += "0000001 0" "1";
  std::vector<Bytes> rows = Rows(Bits(bits), Fax(-1, columns, 1), columns / 8);
  ASSERT_EQ(rows.size(), 1u);
  Bytes want(columns / 8);
  for (int x = 1; x < busy; x += 2) want[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  EXPECT_TRUE(SameBytes(rows[0], want));
}

TEST(FaxStage, EachReadDeliversOneRow) {
  // Rows of 90 pixels (12 bytes): white 2, black 88 (64 + 24).
  const std::string row = "0111 0000001111 00000010111";
  const Bytes data = Bits(row + row + row);
  const Bytes black = RowWithBlack(90, 2, 90);
  Bytes input = data;
  CPDFStream* stage = KLCreateStage(STREAM_FAX, input.data(), static_cast<int64_t>(input.size()),
                                    true, Fax(0, 90, 0, true));
  // A longer request: the row at its start, white after it, the whole length returned.
  Bytes buffer(20, 0x55);
  ASSERT_EQ(stage->ReadBytes(buffer.data(), 20), 20);
  Bytes want = black;
  want.resize(20, 0x00);
  EXPECT_EQ(buffer, want);
  // A shorter one: the row's first bytes, nothing past the request; the rest of the row is gone.
  buffer.assign(20, 0x55);
  ASSERT_EQ(stage->ReadBytes(buffer.data(), 5), 5);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), Bytes(black.begin(), black.begin() + 5));
  EXPECT_EQ(buffer[5], 0x55);
  ASSERT_EQ(stage->ReadBytes(buffer.data(), 12), 12);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), black);
  EXPECT_EQ(stage->ReadBytes(buffer.data(), 12), 0) << "three rows, then the data has ended";
  delete stage;
  // White is 1 bits without BlackIs1.
  std::vector<Bytes> rows = Rows(Bits(row), Fax(0, 90, 0, false), 14);
  ASSERT_EQ(rows.size(), 1u);
  want = black;
  for (uint8_t& b : want) b = static_cast<uint8_t>(~b);
  want.resize(14, 0xFF);
  EXPECT_EQ(rows[0], want);
}

TEST(FaxStage, ColumnsOutsideTheLimitsDeliverNothing) {
  const Bytes data = Bits(kRow1D);
  for (int32_t columns : {0, -8, kl_limits::kMaxFaxColumns + 1, INT32_MAX}) {
    EXPECT_TRUE(Rows(data, Fax(0, columns), 1).empty()) << columns;
  }
  // The widest row allowed decodes: a white row of the whole width.
  const int32_t widest = kl_limits::kMaxFaxColumns;
  std::string white;
  for (int i = 0; i < widest / 2560; ++i) white += "000000011111";
  white += "010011001 00110101";  // 1536 and 0
  std::vector<Bytes> rows = Rows(Bits(white), Fax(0, widest, 1, true), widest / 8);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Bytes(widest / 8, 0));
}

TEST(FaxStage, DamagedDataEndsTheImage) {
  // Ten 0 bits where a row starts are no code: without progress the data ends instead of
  // repeating white rows for ever.
  EXPECT_EQ(Rows(Bits(kRow1D + "0000000000 10"), Fax(0, 8), 1, 1000),
            std::vector<Bytes>{{0x3C}});
  // A Group 4 extension code other than uncompressed mode ends the image; the rows before it
  // stay delivered.
  EXPECT_EQ(Rows(Bits(kRow2DFirst + "111" + "0000001000" + "111"), Fax(-1, 8), 1, 1000),
            (std::vector<Bytes>{{0x3C}, {0x3C}}));
  // A damaged two-dimensional row of a mixed stream gives nothing for that read; the next
  // end-of-line code brings the decoder back.
  Bytes input = Bits(kEOL + "1" + kRow1D + kEOL + "0" + "0000001000" + kEOL + "1" + kRow1D);
  CPDFStream* stage = KLCreateStage(STREAM_FAX, input.data(), static_cast<int64_t>(input.size()),
                                    true, Fax(2, 8));
  uint8_t row = 0;
  EXPECT_EQ(stage->ReadBytes(&row, 1), 1);
  EXPECT_EQ(row, 0x3C);
  EXPECT_EQ(stage->ReadBytes(&row, 1), 0);
  EXPECT_EQ(stage->ReadBytes(&row, 1), 1);
  EXPECT_EQ(row, 0x3C);
  delete stage;
}

TEST(FaxStage, RandomDataEndsOrTurnsWhite) {
  // Whatever the data, a read either consumes input or the stage is past its end of block and
  // delivers white rows: reading stops within a bound set by the input's size.
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    Bytes data = RandomBytes(rng, 1 + rng() % 200);
    if (round % 3 == 0) {
      for (uint8_t& b : data) b &= static_cast<uint8_t>(rng());  // more 0 bits: codes of fill
    }
    const int32_t k = static_cast<int32_t>(rng() % 3) - 1;
    const int32_t columns = 1 + static_cast<int32_t>(rng() % 300);
    const int32_t rowBytes = (columns + 7) / 8;
    const int bound = static_cast<int>(data.size()) * 8 + 2;
    std::vector<Bytes> rows = Rows(data, Fax(k, columns, 0, true), rowBytes, bound + 50);
    if (static_cast<int>(rows.size()) > bound) {
      for (size_t i = bound; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], Bytes(rowBytes, 0)) << "round " << round << " row " << i;
    }
  }
}

}  // namespace
}  // namespace kltest
