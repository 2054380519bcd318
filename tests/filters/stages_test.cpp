// Decoder stages over memory data: the small text encodings, Flate, LZW and the predictors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "filters/ascii_stages.h"
#include "filters/flate_stage.h"
#include "filters/lzw_stage.h"
#include "filters/runlength_stage.h"
#include "tests/filters/filter_test_util.h"

namespace kltest {
namespace {

struct TextCase {
  const char* input;
  Bytes expected;
};

TEST(AsciiHexStage, SkipsEverythingButDigits) {
  const TextCase cases[] = {
      {"48 65 6C 6c 6F>", {0x48, 0x65, 0x6C, 0x6C, 0x6F}},
      {"4>1", {0x41}},  // '>' does not end the data
      {"4", {0x40}},    // an odd final digit is followed by 0
      {"", {}},
      {"zz\n\t", {}},
      {"a B\r\nc", {0xAB, 0xC0}},
  };
  for (const TextCase& c : cases) {
    for (int32_t chunk : {1, 2, 4096}) {
      EXPECT_EQ(Decode(STREAM_ASCIIHEX, ToBytes(c.input), {}, chunk), c.expected) << c.input;
    }
  }
}

TEST(Ascii85Stage, GroupsZerosAndEndMarkers) {
  const TextCase cases[] = {
      {"9jqo^~>", {0x4D, 0x61, 0x6E, 0x20}},
      {"9jn~>", {0x4D, 0x61}},  // three digits give two bytes
      {"9~>", {}},              // one digit gives nothing
      {"z", {0, 0, 0, 0}},
      {"!!z!!!", {0, 0, 0, 0, 0, 0, 0, 0}},  // 'z' inside a group, then the group's five '!'
      {"9jqo^", {0x4D, 0x61, 0x6E, 0x20}},   // no "~>": decoded to the end of the input
      {"9jqo^~BOu!r", {0x4D, 0x61, 0x6E, 0x20}},
      {"9j qo\n^\x7f", {0x4D, 0x61, 0x6E, 0x20}},
      {"9jqo^\xff"
       "BOu!r",
       {0x4D, 0x61, 0x6E, 0x20}},
      {"s8W-!", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"uuuuu", {0x08, 0x78, 0x0E, 0xC4}},  // overflows 32 bits: kept modulo 2^32
  };
  for (const TextCase& c : cases) {
    for (int32_t chunk : {1, 3, 4096}) {
      EXPECT_EQ(Decode(STREAM_ASCII85, ToBytes(c.input), {}, chunk), c.expected) << c.input;
    }
  }
}

TEST(RunLengthStage, LiteralAndRepeatedRuns) {
  struct Case {
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      {{0x02, 'a', 'b', 'c', 0xFE, 'x', 0x80}, {'a', 'b', 'c', 'x', 'x', 'x'}},
      {{0x80, 0x00, 'a'}, {}},
      {{0x04, 'a', 'b'}, {'a', 'b'}},  // literal run cut by the end of the input
      {{0x00, 'a', 0xFF}, {'a'}},      // a repeat length with no byte after it
      {{0x81, 'q'}, Bytes(128, 'q')},  // the longest run
      {{0x7F}, {}},
  };
  for (const Case& c : cases) {
    for (int32_t chunk : {1, 5, 4096})
      EXPECT_EQ(Decode(STREAM_RUNLEN, c.input, {}, chunk), c.expected);
  }
}

TEST(FlateStage, InflatesInAnyReadSize) {
  Bytes plain = SampleData(200000);
  Bytes packed = Deflate(plain);
  for (int32_t chunk : {1, 100, 8191, 8192, 8193, 1 << 20}) {
    EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, packed, {}, chunk), plain)) << chunk;
  }
}

TEST(FlateStage, WindowFilledExactlyByTheLastBytes) {
  for (size_t n : {size_t{8192}, size_t{16384}, size_t{8191}, size_t{0}}) {
    Bytes plain = SampleData(n, 7);
    for (int32_t chunk : {1, 4096, 8192})
      EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, Deflate(plain), {}, chunk), plain));
  }
}

TEST(FlateStage, DamagedData) {
  Bytes plain = SampleData(50000, 3);
  Bytes packed = Deflate(plain);
  // Garbage after the end of the compressed data is ignored.
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e', '\n'});
  EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, trailing), plain));
  // Raw deflate without the zlib header delivers nothing.
  Bytes raw(packed.begin() + 2, packed.end());
  EXPECT_TRUE(Decode(STREAM_FLATE, raw).empty());
  // Cut data delivers what was decoded before the cut.
  Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
  Bytes part = Decode(STREAM_FLATE, cut);
  EXPECT_GT(part.size(), 1000u);
  EXPECT_LT(part.size(), plain.size());
  EXPECT_TRUE(std::equal(part.begin(), part.end(), plain.begin()));
  // Corrupted data stops where zlib stops, after delivering what came before.
  Bytes bad = packed;
  bad[packed.size() / 2] ^= 0x55;
  Bytes badOut = Decode(STREAM_FLATE, bad, {}, 512);
  size_t same = 0;
  while (same < badOut.size() && same < plain.size() && badOut[same] == plain[same]) ++same;
  EXPECT_GT(same, 1000u);
  EXPECT_TRUE(Decode(STREAM_FLATE, {}).empty());
  // A wrong checksum after the data takes nothing from what it guards.
  Bytes sum = packed;
  sum.back() ^= 0x01;
  EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, sum), plain));
  // A header zlib refuses delivers nothing: its check, the method, a window over 32 KiB and a
  // preset dictionary.
  const auto header = [&](uint8_t cmf, uint8_t flg) {
    Bytes b = packed;
    b[0] = cmf;
    b[1] = static_cast<uint8_t>((flg & 0xE0) | (31 - ((cmf * 256 + (flg & 0xE0)) % 31)) % 31);
    return b;
  };
  EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, header(0x78, 0x80)), plain));
  EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, header(0x28, 0x00)), plain));  // a 1 KiB window
  Bytes check = packed;
  check[1] ^= 0x01;
  for (const Bytes& refused : {check, header(0x77, 0x00), header(0x88, 0x00), header(0x78, 0x20)})
    EXPECT_TRUE(Decode(STREAM_FLATE, refused).empty());
}

TEST(LzwStage, RoundTripsBothEarlyChangeSettings) {
  for (int ec : {0, 1}) {
    // Long enough to fill the table several times.
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{300000}}) {
      Bytes plain = SampleData(n, 11 + static_cast<uint32_t>(n));
      KLFilterParams p;
      p.earlyChange = ec;
      for (int32_t chunk : {1, 4096, 1 << 20}) {
        EXPECT_TRUE(SameBytes(Decode(STREAM_LZW, LzwEncode(plain, ec), p, chunk), plain))
            << ec << " " << n;
      }
    }
  }
}

TEST(LzwStage, WidthSwitchFollowsEarlyChange) {
  // Data encoded for one setting goes wrong under the other once codes reach 10 bits.
  Bytes plain = SampleData(5000, 5);
  KLFilterParams p;
  p.earlyChange = 0;
  EXPECT_NE(Decode(STREAM_LZW, LzwEncode(plain, 1), p), plain);
  p.earlyChange = 1;
  EXPECT_NE(Decode(STREAM_LZW, LzwEncode(plain, 0), p), plain);
}

// Packs 9-bit codes most significant bit first, padding the last byte with zero bits.
Bytes Codes9(std::initializer_list<int> codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc = (acc << 9) | static_cast<uint32_t>(c);
    bits += 9;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
    acc &= (1u << bits) - 1;
  }
  if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

TEST(LzwStage, CodeEdgeCases) {
  struct Case {
    const char* what;
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      {"no clear code first", Codes9({'a', 'b', 258, 257}), ToBytes("abab")},
      {"code equal to the next code", Codes9({256, 'a', 258, 257}), ToBytes("aaa")},
      {"next code right after a clear: no previous string", Codes9({256, 258, 'a', 257}), {}},
      {"next code after a clear mid-data", Codes9({'x', 256, 258, 'a', 257}), ToBytes("x")},
      {"code beyond the table", Codes9({256, 'a', 'b', 300, 'c', 257}), ToBytes("ab")},
      {"end code stops", Codes9({'a', 257, 'b', 'c', 257}), ToBytes("a")},
      // Without an end code, the code in the final byte is not decoded.
      {"no end code", Codes9({'a', 'b', 'c', 'd'}), ToBytes("abc")},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(STREAM_LZW, c.input), c.expected) << c.what;
}

// PNG-filters rows of `width` bytes with the given tag per row (bytes per pixel bpp).
Bytes PngEncode(const Bytes& plain, size_t width, size_t bpp, const std::vector<int>& tags) {
  Bytes out;
  Bytes prev(width, 0);
  for (size_t r = 0; r * width < plain.size(); ++r) {
    const uint8_t* row = plain.data() + r * width;
    int tag = tags[r % tags.size()];
    out.push_back(static_cast<uint8_t>(tag));
    for (size_t i = 0; i < width; ++i) {
      int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      if (tag == 1) pred = a;
      if (tag == 2) pred = b;
      if (tag == 3) pred = (a + b) / 2;
      if (tag == 4) {
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out.push_back(static_cast<uint8_t>(row[i] - pred));
    }
    prev.assign(row, row + width);
  }
  return out;
}

TEST(Predictor, PngRowsEachWithItsOwnFilter) {
  // Columns 4 with 8-bit gray, 3 columns of 16-bit RGB (6 bytes per pixel), and rows of 8-bit
  // RGB and CMYK long enough to be taken several pixels at once, with pixels left over.
  struct Shape {
    int columns, colors, bpc;
    size_t width, bpp;
  };
  for (Shape s : {Shape{4, 1, 8, 4, 1}, Shape{3, 3, 16, 18, 6}, Shape{7, 1, 2, 2, 1}, Shape{37, 3, 8, 111, 3},
                  Shape{29, 4, 8, 116, 4}, Shape{6, 3, 8, 18, 3}}) {
    Bytes plain = SampleData(s.width * 40, 9);
    for (int predictor : {10, 12, 15}) {
      KLFilterParams p;
      p.predictor = predictor;
      p.columns = s.columns;
      p.colors = s.colors;
      p.bitsPerComponent = s.bpc;
      Bytes coded = Deflate(PngEncode(plain, s.width, s.bpp, {0, 1, 2, 3, 4, 7}));
      for (int32_t chunk : {1, 3, 4096})
        EXPECT_TRUE(SameBytes(Decode(STREAM_FLATE, coded, p, chunk), plain))
            << s.width << " " << chunk;
      Bytes lzw = LzwEncode(PngEncode(plain, s.width, s.bpp, {2, 4}), 1);
      EXPECT_TRUE(SameBytes(Decode(STREAM_LZW, lzw, p), plain)) << s.width;
    }
  }
}

TEST(Predictor, PngEndsAtRowBoundaryOrDeliversACutPaethRow) {
  KLFilterParams p;
  p.predictor = 12;
  p.columns = 4;
  Bytes two = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  EXPECT_EQ(Decode(STREAM_FLATE, Deflate(two), p), (Bytes{1, 2, 3, 4, 2, 3, 4, 5}));
  // A Paeth row cut after two bytes: the rest keeps the row above.
  Bytes cut = {0, 1, 2, 3, 4, 4, 5, 5};
  EXPECT_EQ(Decode(STREAM_FLATE, Deflate(cut), p), (Bytes{1, 2, 3, 4, 6, 11, 3, 4}));
  // A tag with no row after it ends the data.
  Bytes tagOnly = {0, 1, 2, 3, 4, 1};
  EXPECT_EQ(Decode(STREAM_FLATE, Deflate(tagOnly), p), (Bytes{1, 2, 3, 4}));
}

TEST(Predictor, TiffDifferencing) {
  struct Case {
    const char* what;
    int colors, bpc, columns;
    Bytes input, expected;
  };
  const Case cases[] = {
      {"8-bit RGB adds the byte three before",
       3,
       8,
       2,
       {10, 20, 30, 1, 2, 3},
       {10, 20, 30, 11, 22, 33}},
      {"8-bit wraps", 1, 8, 3, {200, 100, 0}, {200, 44, 44}},
      {"16-bit carries into the high byte",
       1,
       16,
       2,
       {0x00, 0xFF, 0x00, 0x01},
       {0x00, 0xFF, 0x01, 0x00}},
      // 10 one-bit columns: the last 6 bits of each row's second byte come from the input.
      {"1-bit keeps the pad bits", 1, 1, 10, {0xA5, 0xFF, 0xFF, 0x3F}, {0xC6, 0xBF, 0xAA, 0x3F}},
      {"4-bit samples", 2, 4, 2, {0x12, 0x3F}, {0x12, 0x41}},
      {"2-bit samples", 1, 2, 4, {0x55}, {0x6C}},
  };
  for (const Case& c : cases) {
    KLFilterParams p;
    p.predictor = 2;
    p.colors = c.colors;
    p.bitsPerComponent = c.bpc;
    p.columns = c.columns;
    EXPECT_EQ(Decode(STREAM_FLATE, Deflate(c.input), p), c.expected) << c.what;
    EXPECT_EQ(Decode(STREAM_LZW, LzwEncode(c.input, 1), p), c.expected) << c.what;
  }
}

TEST(Predictor, ParametersThatInstallNone) {
  Bytes data = {2, 1, 1, 1, 1, 2, 1, 1, 1, 1};
  Bytes packed = Deflate(data);
  struct Case {
    const char* what;
    int predictor, columns, colors, bpc;
    bool installed;
  };
  const Case cases[] = {
      {"Predictor 1", 1, 4, 1, 8, false},
      {"Columns 0", 12, 0, 1, 8, false},
      {"Colors 0", 12, 4, 0, 8, false},
      {"negative BitsPerComponent", 12, 4, 1, -8, false},
      {"row over 32 bits", 12, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, false},
      {"row past the limit", 12, 1 << 22, 8, 8, false},
      {"pixel past the limit", 12, 1, 1 << 20, 1 << 10, false},
      {"sane row", 12, 4, 1, 8, true},
  };
  for (const Case& c : cases) {
    auto* stage = static_cast<CPDFStreamFlate*>(
        KLCreateStage(STREAM_FLATE, packed.data(), static_cast<int64_t>(packed.size()), true,
                      KLFilterParams{c.predictor, c.columns, c.colors, c.bpc}));
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->rowBuffer != nullptr, c.installed) << c.what;
    Bytes out = Drain(stage);
    EXPECT_EQ(out == data, !c.installed) << c.what;
  }
}

TEST(Predictor, CopyModeForOtherValues) {
  Bytes data = SampleData(10, 2);
  for (int predictor : {0, 3, 5, 9, -4}) {
    KLFilterParams p;
    p.predictor = predictor;
    p.columns = 4;
    // Rows pass unchanged; the cut last row is delivered whole, padded with zeros.
    Bytes expected = data;
    expected.resize(12, 0);
    EXPECT_EQ(Decode(STREAM_FLATE, Deflate(data), p), expected) << predictor;
  }
}

// A stage that delivers `total` bytes of 'x' and counts its reads.
struct CountingStage : CPDFStream {
  CountingStage(int64_t n) : CPDFStream(nullptr, 0, true), left(n) { pfnRead = &ReadFn; }
  static int32_t ReadFn(CPDFStream* base, uint8_t* buffer, int32_t length) {
    auto* s = static_cast<CountingStage*>(base);
    ++s->reads;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(length, s->left));
    std::memset(buffer, 'x', static_cast<size_t>(n));
    s->left -= n;
    return n;
  }
  int64_t left;
  int reads = 0;
};

TEST(ReadAll, HintsLimitsAndTheZeroByte) {
  struct Case {
    const char* what;
    int64_t available, hint, limit, expected;
  };
  const Case cases[] = {
      {"no hint", 5000, 0, 1 << 20, 5000},
      {"exact first block reads once more", 2048, 2048, 1 << 20, 2048},
      {"negative DL neither fails nor overruns", 3000, -5, 1 << 20, 3000},
      {"huge DL is clamped to the limit", 3000, int64_t{1} << 40, 1 << 20, 3000},
      // Cut at a block boundary below the limit: 1024 + 1024 + 2048 + 4096.
      {"limit cuts", 100000, 1024, 10000, 8192},
      // The hint is clamped to the limit: an empty first read, then one block.
      {"first two reads whatever the limit", 100000, 1024, 0, 1024},
      {"nothing", 0, 0, 1 << 20, 0},
  };
  for (const Case& c : cases) {
    CountingStage stage(c.available);
    int64_t length = c.hint;
    uint8_t* data = CPDFStream::ReadAll(&stage, c.limit, &length);
    ASSERT_NE(data, nullptr) << c.what;
    EXPECT_EQ(length, c.expected) << c.what;
    EXPECT_EQ(data[length], 0) << c.what;
    std::memset(data + length, 0, 4);  // room past the data
    std::free(data);
  }
}

TEST(ReadAll, ExactFirstBlockThenEnd) {
  CountingStage stage(1024);
  int64_t length = 1000;
  uint8_t* data = CPDFStream::ReadAll(&stage, 1 << 20, &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 1024);
  EXPECT_EQ(stage.reads, 2);  // the full first block, then one more empty read
  std::free(data);
}

// A plain stage over its own whole input gives that buffer up instead of copying it; a stage
// already read from, one whose input is the caller's, or one past the limit copies as before.
TEST(ReadAll, PlainStagesHandTheirInputOver) {
  struct Case {
    const char* what;
    int64_t size, readFirst, limit;
    bool notOwned, handedOver;
    int64_t expected;
  };
  const Case cases[] = {
      {"whole owned input", 300000, 0, 1 << 20, false, true, 300000},
      {"small owned input", 3, 0, 1 << 20, false, true, 3},
      {"partly read", 5000, 100, 1 << 20, false, false, 4900},
      {"input of the caller", 5000, 0, 1 << 20, true, false, 5000},
      {"beyond the limit: cut at a block boundary", 100000, 0, 10000, false, false, 11264},
  };
  for (const Case& c : cases) {
    const Bytes content = SampleData(static_cast<size_t>(c.size), 3);
    auto* input = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(c.size)));
    std::memcpy(input, content.data(), content.size());
    CPDFStream* stage = KLCreateStage(STREAM_PLAIN, input, c.size, c.notOwned, {});
    ASSERT_NE(stage, nullptr) << c.what;
    uint8_t skipped[128];
    ASSERT_EQ(stage->ReadBytes(skipped, static_cast<int32_t>(c.readFirst)), c.readFirst) << c.what;
    int64_t length = 0;
    uint8_t* data = CPDFStream::ReadAll(stage, c.limit, &length);
    ASSERT_NE(data, nullptr) << c.what;
    ASSERT_EQ(length, c.expected) << c.what;
    EXPECT_TRUE(std::equal(data, data + length, content.begin() + c.readFirst)) << c.what;
    EXPECT_EQ(data[length], 0) << c.what;
    std::memset(data + length, 0, 4);  // room past the data
    EXPECT_EQ(stage->input == nullptr, c.handedOver) << c.what;
    uint8_t more[16];
    if (c.handedOver) {
      EXPECT_EQ(stage->ReadBytes(more, 16), 0) << c.what;
    }
    std::free(data);
    delete stage;
    if (c.notOwned) std::free(input);
  }
}

TEST(ReadAll, UsesTheStageHint) {
  Bytes plain = SampleData(100000, 4);
  Bytes packed = Deflate(plain);
  CPDFStream* stage =
      KLCreateStage(STREAM_FLATE, packed.data(), static_cast<int64_t>(packed.size()), true, {});
  EXPECT_EQ(stage->sizeHint, 4 * static_cast<int64_t>(packed.size()));
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, 1 << 27, &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data, data + length), plain);
  std::free(data);
  delete stage;
}

}  // namespace
}  // namespace kltest
