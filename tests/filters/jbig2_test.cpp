#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/limits.h"
#include "filters/jbig2_decoder.h"
#include "filters/jbig2_stage.h"
#include "tests/filters/jbig2_test_encoder.h"
#include "tests/filters/jbig2dec_oracle.h"
#include "tests/filters/tiff_file.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

struct BitmapRef {
  CKLJBig2Bitmap* b;
  explicit BitmapRef(CKLJBig2Bitmap* bitmap) : b(bitmap) {}
  ~BitmapRef() { CKLJBig2Bitmap::Release(b); }
  CKLJBig2Bitmap* operator->() const { return b; }
  CKLJBig2Bitmap* get() const { return b; }
};

// A bitmap from rows of '#' (black) and '.'.
CKLJBig2Bitmap* FromText(const std::vector<std::string>& rows) {
  CKLJBig2Bitmap* b = CKLJBig2Bitmap::Create(rows.empty() ? 0 : rows[0].size(), rows.size());
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) b->SetPixel(x, y, rows[y][x] == '#');
  }
  return b;
}

std::vector<std::string> ToText(const CKLJBig2Bitmap* b) {
  std::vector<std::string> rows(b->height, std::string(b->width, '.'));
  for (int y = 0; y < b->height; ++y) {
    for (int x = 0; x < b->width; ++x) rows[y][x] = CKLJBig2Bitmap::GetPixel(b, x, y) ? '#' : '.';
  }
  return rows;
}

// A bitmap with structure (blobs and lines) so that contexts repeat, plus some noise.
CKLJBig2Bitmap* Sample(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  CKLJBig2Bitmap* b = CKLJBig2Bitmap::Create(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool shape = ((x / 5 + y / 3) % 4 == 0) || (x - y + 100) % 17 < 2;
      b->SetPixel(x, y, shape ^ (rng() % 23 == 0));
    }
  }
  // A few repeated rows for typical prediction.
  for (int y = 4; y < h; y += 7) std::memcpy(b->Row(y), b->Row(y - 1), b->stride);
  return b;
}

CKLBitReader ReaderOver(const Bytes& data) {
  CKLBitReader r;
  r.next = data.data();
  r.remaining = static_cast<int32_t>(data.size());
  return r;
}

TEST(JBig2Bitmap, StrideAndPixelsOutside) {
  for (const auto& c : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {8, 1}, {9, 2}, {17, 3}}) {
    BitmapRef b(CKLJBig2Bitmap::Create(c.first, 3));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(b->stride, c.second) << c.first;
  }
  BitmapRef b(FromText({"##", "##"}));
  EXPECT_EQ(CKLJBig2Bitmap::GetPixel(b.get(), -1, 0), 0);
  EXPECT_EQ(CKLJBig2Bitmap::GetPixel(b.get(), 2, 0), 0);
  EXPECT_EQ(CKLJBig2Bitmap::GetPixel(b.get(), 1, 1), 1);
  EXPECT_EQ(CKLJBig2Bitmap::Create(-1, 4), nullptr);
  EXPECT_EQ(CKLJBig2Bitmap::Create(int64_t{1} << 31, 1), nullptr) << "wider than 32 bits";
  EXPECT_EQ(CKLJBig2Bitmap::Create(100000, 100000), nullptr) << "beyond the allocation bound";
}

TEST(JBig2Bitmap, CopyRowAtWholeAndPartByteOffsets) {
  BitmapRef b(Sample(45, 3, 7));
  for (int64_t y : {-1, 0, 2, 3}) {
    for (int64_t from : {-200, -72, -16, -9, -8, -3, 0, 5, 8, 16, 40, 48, 300}) {
      for (int64_t bytes : {0, 1, 3, 8, 12}) {
        // No bytes come with no buffer, as for a zero-width region.
        std::vector<uint8_t> out(bytes, 0xAA);
        CKLJBig2Bitmap::CopyRow(b.get(), y, from, out.data(), bytes);
        for (int64_t i = 0; i < bytes * 8; ++i) {
          // Pixels past the width but inside the row's last byte are the row's own bits.
          const int64_t x = from + i;
          const bool inRow = y >= 0 && y < 3 && x >= 0 && x < b->stride * 8;
          const int want =
              inRow ? (b->Row(static_cast<int32_t>(y))[x >> 3] >> (7 - (x & 7))) & 1 : 0;
          ASSERT_EQ((out[i >> 3] >> (7 - (i & 7))) & 1, want)
              << y << " " << from << " " << bytes << " " << i;
        }
      }
    }
  }
}

TEST(JBig2Bitmap, ComposeOperatorsAtOffsets) {
  const std::vector<std::string> black5 = {"#####", "#####", "#####", "#####", "#####"};
  const std::vector<std::string> black3 = {"###", "###", "###"};
  const std::vector<std::string> white3 = {"...", "...", "..."};
  struct Case {
    std::vector<std::string> dest, source;
    int x, y, op;
    std::vector<std::string> want;
  } cases[] = {
      {black5, black3, 1, 1, JBIG2_COMPOSE_REPLACE, black5},
      {black5, white3, 1, 1, JBIG2_COMPOSE_REPLACE, {"#####", "#...#", "#...#", "#...#", "#####"}},
      {black5, white3, 1, 1, JBIG2_COMPOSE_AND, {"#####", "#...#", "#...#", "#...#", "#####"}},
      {{"#.#", "...", "#.#"}, {"#"}, 0, 0, JBIG2_COMPOSE_XNOR, {"#.#", "...", "#.#"}},
      {{"...", "...", "..."}, {"."}, 1, 1, JBIG2_COMPOSE_XNOR, {"...", ".#.", "..."}},
      // OR at (-2, -1) draws the source from its third column and second row on.
      {{".....", ".....", "....."}, {"##.#", "..##", "...#"}, -2, -1, JBIG2_COMPOSE_OR,
       {"##...", ".#...", "....."}},
      {{"#..#", "####"}, {"##", "##"}, 2, 0, JBIG2_COMPOSE_XOR, {"#.#.", "##.."}},
      {{"........."}, {"#########"}, 3, 0, JBIG2_COMPOSE_OR, {"...######"}},
  };
  for (const Case& c : cases) {
    BitmapRef d(FromText(c.dest));
    BitmapRef s(FromText(c.source));
    CKLJBig2Bitmap::Compose(d.get(), s.get(), c.x, c.y, c.op);
    EXPECT_EQ(ToText(d.get()), c.want) << "op " << c.op << " at " << c.x << "," << c.y;
  }
}

TEST(JBig2Bitmap, ComposeAgreesWithPixelByPixelComposition) {
  // Word-wise composition against the rule applied to each pixel: sizes and offsets that cut
  // words at every bit, past both edges, with every operator.
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const int dw = 1 + rng() % 150, dh = 1 + rng() % 5;
    // Every fourth round the source covers the destination exactly: the whole-bitmap form.
    const bool whole = round % 4 == 3;
    const int sw = whole ? dw : 1 + rng() % 150, sh = whole ? dh : 1 + rng() % 5;
    BitmapRef dest(Sample(dw, dh, rng()));
    BitmapRef source(Sample(sw, sh, rng()));
    const int x = whole ? 0 : static_cast<int>(rng() % 300) - 150, y = whole ? 0 : static_cast<int>(rng() % 9) - 4;
    const int op = round % 5;
    std::vector<std::string> want = ToText(dest.get());
    for (int sy = 0; sy < sh; ++sy) {
      for (int sx = 0; sx < sw; ++sx) {
        const int tx = x + sx, ty = y + sy;
        if (tx < 0 || ty < 0 || tx >= dw || ty >= dh) continue;
        const bool d = want[ty][tx] == '#', s = CKLJBig2Bitmap::GetPixel(source.get(), sx, sy);
        const bool v = op == 0 ? d || s : op == 1 ? d && s : op == 2 ? d != s : op == 3 ? d == s : s;
        want[ty][tx] = v ? '#' : '.';
      }
    }
    CKLJBig2Bitmap::Compose(dest.get(), source.get(), x, y, op);
    ASSERT_EQ(ToText(dest.get()), want) << "op " << op << " at " << x << "," << y << " onto " << dw;
  }
}

TEST(JBig2Page, StripedPageGrowsBelowItsBitmap) {
  CKLJBig2Page page;
  page.striped = 1;
  page.bitmap = CKLJBig2Bitmap::Create(64, 128);
  BitmapRef region(CKLJBig2Bitmap::Create(16, 50));
  page.ComposeRegion(region.get(), 0, 0, JBIG2_COMPOSE_OR);
  EXPECT_EQ(page.bitmap->height, 128);
  page.ComposeRegion(region.get(), 0, 100, JBIG2_COMPOSE_OR);
  EXPECT_EQ(page.bitmap->height, 150);
  CKLJBig2Bitmap::Release(page.bitmap);
}

TEST(JBig2Coding, ArithmeticRoundTripOfBitsIntegersAndSymbolIds) {
  std::mt19937 rng(7);
  std::vector<int> bits;
  std::vector<int64_t> ints = {0, 1, -1, 3, 4, -19, 20, 83, 84, 339, 340, 4435, 4436, -4436,
                               INT32_MAX, -INT32_MAX, 123456};
  for (int i = 0; i < 3000; ++i) bits.push_back(rng() % 10 < (i % 3 == 0 ? 9 : 2));
  std::vector<uint8_t> cxBits(3), cxInt(512), cxId(1 << 5);
  MQEncoder e;
  for (size_t i = 0; i < bits.size(); ++i) e.Encode(&cxBits[i % 3], bits[i]);
  for (int64_t v : ints) e.EncodeInt(cxInt.data(), v);
  e.EncodeInt(cxInt.data(), 0, true);
  for (uint32_t id : {0u, 31u, 17u, 5u}) e.EncodeIAID(cxId.data(), 5, id);
  const Bytes data = e.Finish();

  std::vector<uint8_t> dBits(3), dInt(512), dId(1 << 5);
  CKLBitReader r = ReaderOver(data);
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, &r);
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(mq.DecodeBit(&dBits[i % 3]), bits[i]) << i;
  for (int64_t v : ints) {
    int32_t got = 0;
    ASSERT_EQ(mq.DecodeInt(dInt.data(), &got), 0);
    EXPECT_EQ(got, v);
  }
  int32_t unused = 0;
  EXPECT_EQ(mq.DecodeInt(dInt.data(), &unused), 1) << "S = 1 with V = 0 is out of band";
  for (uint32_t id : {0u, 31u, 17u, 5u}) EXPECT_EQ(mq.DecodeIAID(dId.data(), 5), id);
  // Past the data the decoder keeps going without reading outside it.
  for (int i = 0; i < 1000; ++i) mq.DecodeBit(&dBits[0]);
}

TEST(JBig2Coding, DataRunsOutOnlyPastCompleteData) {
  // Complete data never counts as run out, however skewed its decisions (long runs of the more
  // probable symbol take few bits); decoding on past it does, soon.
  for (int permille : {500, 100, 1, 0}) {
    std::mt19937 rng(static_cast<uint32_t>(permille));
    std::vector<int> bits;
    for (int i = 0; i < 200000; ++i) bits.push_back(static_cast<int>(rng() % 1000) < permille);
    uint8_t cx = 0;
    MQEncoder e;
    for (int bit : bits) e.Encode(&cx, bit);
    const Bytes data = e.Finish();
    cx = 0;
    CKLBitReader r = ReaderOver(data);
    CKLMQDecoder mq;
    CKLMQDecoder::Init(&mq, &r);
    for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(mq.DecodeBit(&cx), bits[i]) << permille << " " << i;
    EXPECT_FALSE(mq.Exhausted()) << permille;
    int64_t more = 0;
    while (!mq.Exhausted() && more < 10000000) mq.DecodeBit(&cx), ++more;
    EXPECT_TRUE(mq.Exhausted()) << permille;
  }
}

// Bits as '0'/'1' text, packed most significant first.
Bytes BitsOfText(const std::string& text) {
  Bytes out((text.size() + 7) / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

TEST(JBig2Coding, StandardTablesAreCompleteCodes) {
  for (int n = 1; n <= 15; ++n) {
    const CKLJBig2CodeTable* t = CKLJBig2CodeTable::Standard(n);
    ASSERT_NE(t, nullptr);
    double kraft = 0;
    for (int i = 0; i < t->count; ++i) {
      if (t->lines[i].prefixLength) kraft += 1.0 / (1u << t->lines[i].prefixLength);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "table B." << n;
    CKLJBig2HuffTable* built = CKLJBig2HuffTable::Build(t);
    EXPECT_NE(built, nullptr) << n;
    CKLJBig2HuffTable::Delete(built);
  }
  EXPECT_EQ(CKLJBig2CodeTable::Standard(0), nullptr);
  EXPECT_EQ(CKLJBig2CodeTable::Standard(16), nullptr);
}

TEST(JBig2Coding, HuffmanValuesOfStandardTables) {
  struct Case {
    int table;
    std::string bits;
    int32_t value;
    int oob;
  } cases[] = {
      {1, "00000", 0, 0},
      {1, "00101", 5, 0},
      {1, "1000000001", 17, 0},
      {1, "111" "00000000000000000000000000000010", 65810, 0},
      {2, "0", 0, 0},
      {2, "10", 1, 0},
      {2, "1110" "111", 10, 0},
      {2, "111111", 0, 1},
      {3, "11111110" "00000000", -256, 0},
      {3, "11111111" "00000000000000000000000000000001", -258, 0},
      {3, "111110", 0, 1},
      {15, "0", 0, 0},
      {15, "1111111" "00000000000000000000000000000011", 28, 0},
  };
  for (const Case& c : cases) {
    CKLJBig2HuffTable* table = CKLJBig2HuffTable::Build(CKLJBig2CodeTable::Standard(c.table));
    const Bytes data = BitsOfText(c.bits);
    CKLBitReader r = ReaderOver(data);
    CKLJBig2HuffReader huff;
    huff.Init(&r);
    int32_t oob = -1;
    EXPECT_EQ(huff.Decode(table, &oob), c.value) << "B." << c.table << " " << c.bits;
    EXPECT_EQ(oob, c.oob) << "B." << c.table << " " << c.bits;
    CKLJBig2HuffTable::Delete(table);
  }
}

TEST(JBig2Coding, OverSubscribedTableIsRefused) {
  const CKLJBig2CodeLine lines[] = {{1, 0, 0}, {1, 0, 1}, {2, 0, 2}};
  const CKLJBig2CodeTable t = {0, 3, lines};
  EXPECT_EQ(CKLJBig2HuffTable::Build(&t), nullptr);
  const int32_t lengths[] = {1, 2, 3, 3, 1};
  EXPECT_EQ(CKLJBig2HuffTable::BuildFromLengths(lengths, 5), nullptr);
  // Codes longer than the lookup still decode.
  std::vector<int32_t> skewed;
  for (int i = 1; i <= 20; ++i) skewed.push_back(i);
  skewed.push_back(20);
  CKLJBig2HuffTable* long_ = CKLJBig2HuffTable::BuildFromLengths(skewed.data(), 21);
  ASSERT_NE(long_, nullptr);
  const Bytes data = BitsOfText(std::string(19, '1') + "0" + std::string(19, '1') + "1");
  CKLBitReader r = ReaderOver(data);
  CKLJBig2HuffReader huff;
  huff.Init(&r);
  int32_t oob = 0;
  EXPECT_EQ(huff.Decode(long_, &oob), 19);
  EXPECT_EQ(huff.Decode(long_, &oob), 20);
  CKLJBig2HuffTable::Delete(long_);
}

// The rows of a generic region of width x height decoded from `data`, with its contexts starting
// as `contexts` (all zero when none are given).
std::vector<std::string> DecodedGeneric(const Bytes& data, int tmpl, bool tpgdon, const int8_t* at,
                                        int width, int height, std::vector<uint8_t> contexts = {}) {
  if (contexts.empty()) contexts.resize(KLJBig2GenericContextSize(tmpl));
  BitmapRef got(CKLJBig2Bitmap::Create(width, height));
  CKLBitReader r = ReaderOver(data);
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, &r);
  CKLJBig2GenericParams params;
  params.gbTemplate = tmpl;
  params.tpgdon = tpgdon;
  std::memcpy(params.at, at, sizeof params.at);
  EXPECT_EQ(CKLJBig2Decoder::DecodeGeneric(&params, &mq, got.get(), contexts.data()), 0);
  return ToText(got.get());
}

// The rows of a refinement region of width x height decoded from `data`.
std::vector<std::string> DecodedRefinement(const Bytes& data, int tmpl,
                                           const CKLJBig2Bitmap* reference, int dx, int dy,
                                           bool tpgron, const int8_t* at, int width, int height) {
  BitmapRef got(CKLJBig2Bitmap::Create(width, height));
  std::vector<uint8_t> contexts(KLJBig2RefineContextSize(tmpl));
  CKLBitReader r = ReaderOver(data);
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, &r);
  CKLJBig2RefineParams params;
  params.grTemplate = tmpl;
  params.reference = reference;
  params.dx = dx;
  params.dy = dy;
  params.tpgron = tpgron;
  std::memcpy(params.at, at, sizeof params.at);
  CKLJBig2Decoder::DecodeRefinement(&params, &mq, got.get(), contexts.data());
  return ToText(got.get());
}

TEST(JBig2Regions, GenericTemplatesMatchAPlainContextOfEveryPixel) {
  struct Case {
    int tmpl;
    bool tpgdon;
    int8_t at[8];
  } cases[] = {
      {0, false, {3, -1, -3, -1, 2, -2, -2, -2}},  // nominal
      {0, false, {-1, -1, 4, -3, -5, 0, 1, -4}},
      {0, true, {3, -1, -3, -1, 2, -2, -2, -2}},
      {1, false, {3, -1}},
      // Honoured, not replaced by the nominal pixel as a stricter reading would have it without
      // TPGDON: the corpus's bitmap-template1-customat.pdf is coded so, and both peers draw it.
      {1, false, {-2, -2}},
      {1, true, {1, -1}},
      {2, false, {2, -1}},
      {2, false, {3, -1}},
      {2, false, {-2, -1}},
      {2, true, {-3, 0}},
      {3, false, {2, -1}},
      {3, true, {-4, -3}},
      // Far and unusual pixels: on the row being decoded at every kind of distance, at the ends
      // of the offsets' range, and not decoded yet (read as 0).
      {0, false, {-1, 0, -8, 0, -9, 0, -128, 0}},
      {0, true, {-16, 0, -17, 0, 127, -1, -128, -128}},
      {0, false, {5, 0, 0, 0, 9, -1, -9, -2}},
      {0, false, {-7, -5, 13, -3, -40, -1, 70, -9}},
      {1, false, {-30, 0}},
      {1, true, {100, -20}},
      {2, false, {-5, 0}},
      {3, false, {-64, -64}},
  };
  for (const Case& c : cases) {
    for (int width : {1, 9, 67, 200}) {
      BitmapRef want(Sample(width, 23, width + c.tmpl));
      const Bytes data = EncodeGeneric(want.get(), c.tmpl, c.tpgdon, c.at);
      EXPECT_EQ(DecodedGeneric(data, c.tmpl, c.tpgdon, c.at, width, 23), ToText(want.get()))
          << "template " << c.tmpl << " tpgdon " << c.tpgdon << " width " << width;
    }
  }
}

TEST(JBig2Regions, RefinementWithOffsetsAndTypicalPrediction) {
  BitmapRef reference(Sample(37, 30, 3));
  // Bits past the width in the rows' last byte (as a page of default pixel 1 has) read as 0.
  for (int y = 0; y < reference->height; ++y) reference->Row(y)[4] |= 0x07;
  // Adaptive pixels: the nominal ones, others next to the pixel, and farther ones.
  // The first pixel on the row being decoded at every kind of distance, not decoded yet, or
  // below; the second past the reference's edges.
  const int8_t ats[][4] = {{-1, -1, -1, -1}, {-1, -1, 1, -2},  {-1, 0, 1, 1},   {1, -1, 0, 0},
                           {-3, -2, 2, -1},  {-2, 0, -1, 1},   {-8, 0, 12, 3},  {-9, 0, -20, -2},
                           {-33, 0, 40, 0},  {3, 0, -128, -5}, {0, 2, 127, 29}, {20, -7, 3, -31}};
  for (const int8_t* at : ats) {
    for (int tmpl : {0, 1}) {
      for (bool tpgron : {false, true}) {
        for (int dx : {0, 2, -3, 7}) {
          if (tmpl == 1 && at != ats[0]) continue;  // template 1 has no adaptive pixels
          // The refined bitmap: the reference shifted and retouched.
          BitmapRef want(CKLJBig2Bitmap::Create(43, 31));
          CKLJBig2Bitmap::Compose(want.get(), reference.get(), dx, 1, JBIG2_COMPOSE_OR);
          for (int i = 0; i < 40; ++i) want->SetPixel((i * 7) % 43, (i * 5) % 31, i % 2);
          const Bytes data = EncodeRefinement(want.get(), reference.get(), tmpl, dx, 1, tpgron, at);
          EXPECT_EQ(DecodedRefinement(data, tmpl, reference.get(), dx, 1, tpgron, at, 43, 31),
                    ToText(want.get()))
              << tmpl << " " << tpgron << " " << dx << " AT " << int{at[0]} << "," << int{at[1]}
              << " " << int{at[2]} << "," << int{at[3]};
        }
      }
    }
  }
}

// A bitmap of wide plain areas: white ground, black blocks and discs (one reaching the right
// edge), a few specks, and rows that repeat, so that runs of one context last for hundreds of
// pixels and end in every position of a byte.
CKLJBig2Bitmap* PlainSample(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  CKLJBig2Bitmap* b = CKLJBig2Bitmap::Create(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 3, dy = y - h / 2;
      const bool block = x >= w / 2 + 3 && y >= 7 && y < h - 11;
      const bool disc = dx * dx + dy * dy < h * h / 9;
      const bool edge = x >= w - 13 && y > h / 3;
      b->SetPixel(x, y, (block || disc || edge) ^ (rng() % 997 == 0));
    }
  }
  for (int y = 9; y < h; y += 13) std::memcpy(b->Row(y), b->Row(y - 1), b->stride);
  return b;
}

TEST(JBig2Regions, PlainAreasDecodeAsEveryPixelWould) {
  // Plain areas go through the decoder as runs; they must give what pixel-by-pixel coding gave,
  // with every template, with typical prediction, at row ends inside a byte and with the
  // reference moved or narrower and wider than the region.
  // Adaptive pixels: the nominal ones, and others on rows above, among the pixels just decoded,
  // farther back on the row than 32 pixels, and not decoded yet.
  const struct {
    int tmpl;
    int8_t at[8];
  } generics[] = {{0, {3, -1, -3, -1, 2, -2, -2, -2}},
                  {0, {-1, 0, 4, -3, -5, 0, 1, -4}},
                  {0, {-32, 0, -7, -1, 9, -2, -2, -2}},
                  {0, {-33, 0, -3, -1, 2, -2, -2, -2}},
                  {1, {3, -1}},
                  {1, {-20, -5}},
                  {2, {2, -1}},
                  {2, {-3, 0}},
                  {3, {2, -1}},
                  {3, {4, 0}}};
  for (const auto& c : generics) {
    for (bool tpgdon : {false, true}) {
      for (int width : {8, 61, 333}) {
        BitmapRef want(PlainSample(width, 90, width + c.tmpl));
        const Bytes data = EncodeGeneric(want.get(), c.tmpl, tpgdon, c.at);
        EXPECT_EQ(DecodedGeneric(data, c.tmpl, tpgdon, c.at, width, 90), ToText(want.get()))
            << "template " << c.tmpl << " AT " << int{c.at[0]} << "," << int{c.at[1]} << " tpgdon "
            << tpgdon << " width " << width;
      }
    }
  }
  // Contexts carried over (as a symbol dictionary's are) with the surest estimates, in which a
  // plain context expects the other colour, or the all-black context expects black although an
  // adaptive pixel not decoded yet keeps it from being that context: those pixels are not plain
  // runs. The first row's second byte opens black in the white context, once the decoder has
  // room for a run.
  const struct {
    int tmpl;
    int8_t at[8];
    uint8_t white, black;  // the starting states of the all-white and all-black contexts
  } carried[] = {{0, {3, -1, -3, -1, 2, -2, -2, -2}, 0x80 | 45, 45},
                 {1, {3, -1}, 0x80 | 45, 45},
                 {2, {2, -1}, 0x80 | 45, 45},
                 {3, {2, -1}, 0x80 | 45, 45},
                 {3, {4, 0}, 45, 0x80 | 45}};
  for (const auto& c : carried) {
    BitmapRef want(PlainSample(200, 60, 5));
    for (int x = 0; x < 24; ++x) want->SetPixel(x, 0, x == 0 || x >= 8);
    std::vector<uint8_t> start(KLJBig2GenericContextSize(c.tmpl));
    start[0] = c.white;
    start[c.tmpl == 0 ? 0xFFFF : c.tmpl == 1 ? 0x1FFF : 0x3FF] = c.black;
    std::vector<uint8_t> contexts = start;
    MQEncoder e;
    EncodeGenericInto(e, contexts.data(), want.get(), c.tmpl, false, c.at);
    EXPECT_EQ(DecodedGeneric(e.Finish(), c.tmpl, false, c.at, 200, 60, start), ToText(want.get()))
        << "template " << c.tmpl << " AT " << int{c.at[0]} << "," << int{c.at[1]}
        << " carried over";
  }
  const int8_t kNominal[4] = {-1, -1, -1, -1}, kOnRow[4] = {-2, 0, 1, -1},
               kAbove[4] = {3, -2, -4, 2}, kFarBack[4] = {-40, 0, 0, 0}, kAhead[4] = {2, 0, 1, 1};
  struct Refinement {
    int tmpl;
    const int8_t* at;
    int refWidth, dx, dy;
  } refinements[] = {{0, kNominal, 301, 0, 0},    {0, kNominal, 333, -7, 2},
                     {0, kNominal, 250, 9, -3},   {1, kNominal, 301, 0, 0},
                     {1, kNominal, 340, -12, -1}, {1, kNominal, 290, 3, 4},
                     {0, kOnRow, 320, -5, 1},     {0, kAbove, 301, 2, 0},
                     {0, kFarBack, 280, 0, 2},    {0, kAhead, 301, -1, -1}};
  for (const Refinement& c : refinements) {
    for (bool tpgron : {false, true}) {
      BitmapRef reference(PlainSample(c.refWidth, 96, 7));
      // The refined bitmap: the reference moved, with a few pixels changed in its plain areas.
      BitmapRef want(CKLJBig2Bitmap::Create(301, 90));
      CKLJBig2Bitmap::Compose(want.get(), reference.get(), c.dx, c.dy, JBIG2_COMPOSE_OR);
      for (int i = 0; i < 30; ++i) want->SetPixel((i * 97) % 301, (i * 31) % 90, i % 2);
      const Bytes data =
          EncodeRefinement(want.get(), reference.get(), c.tmpl, c.dx, c.dy, tpgron, c.at);
      EXPECT_EQ(DecodedRefinement(data, c.tmpl, reference.get(), c.dx, c.dy, tpgron, c.at, 301, 90),
                ToText(want.get()))
          << "template " << c.tmpl << " tpgron " << tpgron << " reference " << c.refWidth << " at "
          << c.dx << "," << c.dy << " AT " << int{c.at[0]} << "," << int{c.at[1]} << " "
          << int{c.at[2]} << "," << int{c.at[3]};
    }
  }
}

// --- Whole streams -------------------------------------------------------------------------

// A segment header with a short referred-to list and a 1-byte page association.
void Segment(Bytes& out, uint32_t number, int type, const std::vector<uint8_t>& referred, const Bytes& data) {
  Put32(out, number);
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(referred.size() << 5));
  out.insert(out.end(), referred.begin(), referred.end());
  out.push_back(1);
  Put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

Bytes PageInfo(uint32_t width, uint32_t height, int flags = 0, uint16_t striping = 0) {
  Bytes d;
  Put32(d, width);
  Put32(d, height);
  Put32(d, 0);
  Put32(d, 0);
  d.push_back(static_cast<uint8_t>(flags));
  d.push_back(static_cast<uint8_t>(striping >> 8));
  d.push_back(static_cast<uint8_t>(striping));
  return d;
}

// An arithmetic generic region (template 0, nominal AT pixels) holding `bitmap` at (x, y).
Bytes GenericRegion(const CKLJBig2Bitmap* bitmap, uint32_t x, uint32_t y, int op) {
  static const int8_t kAt[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  Bytes d;
  Put32(d, bitmap->width);
  Put32(d, bitmap->height);
  Put32(d, x);
  Put32(d, y);
  d.push_back(static_cast<uint8_t>(op));
  d.push_back(0);
  d.insert(d.end(), kAt, kAt + 8);
  const Bytes coded = EncodeGeneric(bitmap, 0, false, kAt);
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// The page the stage delivers, turned back into 1 = black.
std::vector<std::string> DecodeStream(Bytes stream, int width, const Bytes& globals = {}) {
  CPDFStreamJBIG2 stage(stream.data(), static_cast<int64_t>(stream.size()), true,
                        globals.empty() ? nullptr : globals.data(), static_cast<int64_t>(globals.size()));
  Bytes out;
  uint8_t buffer[7];  // small reads, to cross the cursor arithmetic
  for (int32_t n; (n = CPDFStreamJBIG2::Read(&stage, buffer, sizeof buffer)) > 0;) {
    out.insert(out.end(), buffer, buffer + n);
  }
  const int stride = (width + 7) / 8;
  std::vector<std::string> rows;
  for (size_t y = 0; stride && (y + 1) * stride <= out.size(); ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) row += (~out[y * stride + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(JBig2Stream, PagesRegionsAndTheEndOfTheData) {
  BitmapRef square(FromText({"###", "#.#", "###"}));
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(6, 4));
  Segment(s, 1, 38, {}, GenericRegion(square.get(), 2, 1, JBIG2_COMPOSE_OR));
  const std::vector<std::string> want = {"......", "..###.", "..#.#.", "..###."};
  EXPECT_EQ(DecodeStream(s, 6), want);
  Bytes trailing = s;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(DecodeStream(trailing, 6), want) << "fewer than 11 stray bytes";
  Bytes ended = s;
  Segment(ended, 2, 51, {}, {});
  Segment(ended, 3, 38, {}, GenericRegion(square.get(), 0, 0, JBIG2_COMPOSE_XOR));
  EXPECT_EQ(DecodeStream(ended, 6), want) << "segments after the end of file are ignored";
  Bytes twoPages = s;
  Segment(twoPages, 2, 48, {}, PageInfo(6, 4, 4));
  Segment(twoPages, 3, 38, {}, GenericRegion(square.get(), 0, 0, JBIG2_COMPOSE_XOR));
  EXPECT_EQ(DecodeStream(twoPages, 6), want) << "the first page is delivered";
  // A region over a page whose default pixel is black.
  Bytes black;
  Segment(black, 0, 48, {}, PageInfo(6, 2, 4));
  Segment(black, 1, 38, {}, GenericRegion(square.get(), 4, 0, JBIG2_COMPOSE_REPLACE));
  EXPECT_EQ(DecodeStream(black, 6), (std::vector<std::string>{"######", "#####."}));
}

TEST(JBig2Stream, UnknownHeightGrowsByRegionsNotByStripes) {
  BitmapRef bar(FromText({"####"}));
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(4, 0xFFFFFFFFu, 0, 0x8000 | 2));
  Segment(s, 1, 38, {}, GenericRegion(bar.get(), 0, 3, JBIG2_COMPOSE_OR));
  Bytes stripe;
  Put32(stripe, 5);
  Segment(s, 2, 50, {}, stripe);
  Segment(s, 3, 49, {}, {});
  EXPECT_EQ(DecodeStream(s, 4), (std::vector<std::string>{"....", "....", "....", "####"}));
}

TEST(JBig2Stream, RefinementOfAnIntermediateGenericRegion) {
  // An intermediate generic region (type 36) refined onto the page, with and without typical
  // prediction. Both are decoded, although a stricter reading skips type 36 and leaves a region
  // with TPGRON blank: the corpus's bitmap-refine*.pdf, bitmap-composite-and-xnor-refine.pdf and
  // bitmap-refine-tpgron.pdf are coded so, and both peers draw them.
  BitmapRef square(FromText({"####.", "#..#.", "#..#.", "####."}));
  BitmapRef refined(FromText({"####.", "#.##.", "#..#.", "#####"}));
  for (int tpgron : {0, 1}) {
    Bytes intermediate = GenericRegion(square.get(), 0, 0, JBIG2_COMPOSE_OR);
    Bytes refinement;
    Put32(refinement, 5);
    Put32(refinement, 4);
    Put32(refinement, 1);
    Put32(refinement, 0);
    refinement.push_back(JBIG2_COMPOSE_OR);
    refinement.push_back(static_cast<uint8_t>(1 | tpgron << 1));  // template 1
    const Bytes coded = EncodeRefinement(refined.get(), square.get(), 1, 0, 0, tpgron, nullptr);
    refinement.insert(refinement.end(), coded.begin(), coded.end());
    Bytes s;
    Segment(s, 0, 48, {}, PageInfo(7, 4));
    Segment(s, 1, 36, {}, intermediate);
    Segment(s, 2, 42, {1}, refinement);
    EXPECT_EQ(DecodeStream(s, 7), (std::vector<std::string>{".####..", ".#.##..", ".#..#..", ".#####."}))
        << "TPGRON " << tpgron;
  }
}

TEST(JBig2Stream, RefinementRegionAtTheFarEdgesOfTheCoordinates) {
  // A refinement of the page at x or y = -2^31 lies off the page; the offset of its reference,
  // the negated position, needs more than 32 bits.
  BitmapRef square(FromText({"###", "#.#", "###"}));
  for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0x80000000u, 0}, {0, 0x80000000u}}) {
    Bytes refinement;
    Put32(refinement, 4);
    Put32(refinement, 4);
    Put32(refinement, x);
    Put32(refinement, y);
    refinement.push_back(JBIG2_COMPOSE_OR);
    refinement.push_back(1);  // template 1
    refinement.insert(refinement.end(), {0x00, 0x00, 0xFF, 0xAC});
    Bytes s;
    Segment(s, 0, 48, {}, PageInfo(6, 4));
    Segment(s, 1, 38, {}, GenericRegion(square.get(), 2, 1, JBIG2_COMPOSE_OR));
    Segment(s, 2, 42, {}, refinement);
    EXPECT_EQ(DecodeStream(s, 6), (std::vector<std::string>{"......", "..###.", "..#.#.", "..###."})) << x << " " << y;
  }
}

TEST(JBig2Stream, SegmentHeaderForms) {
  // Referred-to numbers take 1, 2 or 4 bytes by the segment's own number.
  for (const auto& c : std::vector<std::pair<uint32_t, int>>{{256, 1}, {257, 2}, {65536, 2}, {65537, 4}}) {
    Bytes h;
    Put32(h, c.first);
    h.push_back(0);
    h.push_back(2 << 5);
    for (int i = 0; i < 2 * c.second; ++i) h.push_back(static_cast<uint8_t>(i == c.second - 1 ? 7 : 0));
    h.push_back(1);
    Put32(h, 9);
    CKLBitReader r = ReaderOver(h);
    CKLJBig2Segment seg;
    ASSERT_TRUE(CKLJBig2Decoder::ReadSegmentHeader(&seg, &r)) << c.first;
    ASSERT_EQ(seg.referred.Count(), 2);
    EXPECT_EQ(seg.referred[0], 7u) << c.first;
    EXPECT_EQ(seg.referred[1], 0u);
    EXPECT_EQ(seg.dataLength, 9u);
    EXPECT_EQ(r.remaining, 0);
  }
  // The long form: a 29-bit count and its retention bytes.
  Bytes h;
  Put32(h, 3);
  h.push_back(0x40);  // four-byte page association
  Put32(h, 0xE0000009);
  h.insert(h.end(), {0, 0});  // retention flags for 10 bits
  for (int i = 0; i < 9; ++i) h.push_back(static_cast<uint8_t>(i));
  Put32(h, 1);
  Put32(h, 0);
  CKLBitReader r = ReaderOver(h);
  CKLJBig2Segment seg;
  ASSERT_TRUE(CKLJBig2Decoder::ReadSegmentHeader(&seg, &r));
  EXPECT_EQ(seg.referred.Count(), 9);
  EXPECT_EQ(seg.referred[8], 8u);
  EXPECT_EQ(seg.page, 1u);
  // A count that the bytes left cannot hold is refused.
  Bytes bad;
  Put32(bad, 3);
  bad.push_back(0);
  Put32(bad, 0xFFFFFFFF);
  CKLBitReader rb = ReaderOver(bad);
  EXPECT_FALSE(CKLJBig2Decoder::ReadSegmentHeader(&seg, &rb));
}

TEST(JBig2Stream, CodeTableSegments) {
  // HTOOB 0, HTPS 2, HTRS 2, low 0, high 4: one line (2, 2) covering 0..3, then the lower and
  // upper prefixes: 2 + 2 + 2 + 2 = 8 bits, one byte exactly.
  Bytes table = {0x02 | 0x10};
  Put32(table, 0);
  Put32(table, 4);
  table.push_back(0b01'10'11'11);
  CKLJBig2Decoder exact;
  Bytes s;
  Segment(s, 0, 53, {}, table);
  EXPECT_EQ(exact.ReadSegments(s.data(), s.size()), 1);
  const CKLJBig2Segment* found = exact.FindSegment(0);
  ASSERT_NE(found, nullptr);
  ASSERT_NE(found->table, nullptr);
  EXPECT_EQ(found->table->table.count, 3);
  EXPECT_EQ(found->table->table.lines[0].prefixLength, 1);
  EXPECT_EQ(found->table->table.lines[0].rangeLength, 2);
  // Without the byte of lines the fields run past the data: no table, and parsing ends.
  CKLJBig2Decoder cut;
  Bytes s2;
  Segment(s2, 0, 53, {}, Bytes(table.begin(), table.begin() + 9));
  EXPECT_EQ(cut.ReadSegments(s2.data(), s2.size()), 1);
  EXPECT_EQ(cut.FindSegment(0)->table, nullptr);
  // HTRS 8 allows range lengths past 32 bits: the line is refused before its range is added up.
  Bytes wide = {0x02 | 0x70};
  Put32(wide, 0);
  Put32(wide, 100);
  wide.insert(wide.end(), {0b0111'0010, 0b0001'0000, 0, 0});  // prefix 01, range 200
  CKLJBig2Decoder refused;
  Bytes s3;
  Segment(s3, 0, 53, {}, wide);
  EXPECT_EQ(refused.ReadSegments(s3.data(), s3.size()), 1);
  EXPECT_EQ(refused.FindSegment(0)->table, nullptr);
}

TEST(JBig2Stream, HostileSizesAndCountsEndCleanly) {
  BitmapRef dot(FromText({"#"}));
  const std::vector<Bytes> streams = [&] {
    std::vector<Bytes> list;
    Bytes huge;
    Segment(huge, 0, 48, {}, PageInfo(0xFFFFFFFF, 0xFFFFFFFF));
    list.push_back(huge);
    Bytes gigantic;
    Segment(gigantic, 0, 48, {}, PageInfo(200000, 200000));
    list.push_back(gigantic);
    Bytes cut;
    Segment(cut, 0, 48, {}, PageInfo(8, 8));
    Put32(cut, 1);
    cut.push_back(38);
    cut.push_back(0);
    cut.push_back(1);
    Put32(cut, 0xFFFFFFFF);  // longer than what is left
    cut.insert(cut.end(), 30, 0xAA);
    list.push_back(cut);
    Bytes pages;
    for (uint32_t i = 0; i < 20000; ++i) Segment(pages, i, 48, {}, PageInfo(1, 1));
    list.push_back(pages);
    Bytes noPage;
    Segment(noPage, 0, 38, {}, GenericRegion(dot.get(), 0, 0, 0));
    list.push_back(noPage);
    // An intermediate region of no width whose adaptive pixels are not the nominal ones, one a
    // whole byte to the left: rows of no bytes.
    Bytes noWidth;
    Segment(noWidth, 0, 48, {}, PageInfo(8, 8));
    Bytes region;
    for (uint32_t v : {0u, 4u, 0u, 0u}) Put32(region, v);
    const int8_t at[8] = {-8, -1, -3, -1, 2, -2, -2, -2};
    region.insert(region.end(), {JBIG2_COMPOSE_OR, 0});
    region.insert(region.end(), at, at + 8);
    region.insert(region.end(), {0xAC, 0x7F, 0xFF, 0xAC});
    Segment(noWidth, 1, 36, {}, region);
    list.push_back(noWidth);
    return list;
  }();
  for (const Bytes& s : streams) {
    const auto rows = DecodeStream(s, 8);
    EXPECT_LE(rows.size(), 8u);
  }
}

// An MMR generic region holding `rows` coded rows (the coded data after the flags byte).
Bytes MmrRegion(uint32_t width, uint32_t height, const std::string& rows) {
  Bytes d;
  Put32(d, width);
  Put32(d, height);
  Put32(d, 0);
  Put32(d, 0);
  d.push_back(JBIG2_COMPOSE_OR);
  d.push_back(1);  // MMR
  const Bytes coded = BitsOfText(rows);
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

TEST(JBig2Stream, MmrRowsOfAWidePage) {
  // 20481 columns: the first row is white up to a black last pixel (horizontal mode: eight
  // make-up codes of 2560, a terminating 0, black 1); every later row copies the row above with
  // two V0 codes. The rows are as wide as the page but their codes are few.
  const int width = 2560 * 8 + 1, height = 16;
  std::string rows = "001";
  for (int i = 0; i < 8; ++i) rows += "000000011111";
  rows += "00110101" "010";
  for (int y = 1; y < height; ++y) rows += "11";
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(width, height));
  Segment(s, 1, 38, {}, MmrRegion(width, height, rows));
  std::string row(width, '.');
  row.back() = '#';
  EXPECT_EQ(DecodeStream(s, width), std::vector<std::string>(height, row));
}

// A symbol dictionary (arithmetic, template 0, nominal AT pixels) exporting `symbols`, each in a
// height class of its own.
Bytes SymbolDictionary(const std::vector<const CKLJBig2Bitmap*>& symbols) {
  static const int8_t kAt[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  Bytes d = {0, 0};
  for (const int8_t at : kAt) d.push_back(static_cast<uint8_t>(at));
  Put32(d, static_cast<uint32_t>(symbols.size()));
  Put32(d, static_cast<uint32_t>(symbols.size()));
  std::vector<uint8_t> dh(512), dw(512), ex(512), generic(65536);
  MQEncoder e;
  int height = 0;
  for (const CKLJBig2Bitmap* symbol : symbols) {
    e.EncodeInt(dh.data(), symbol->height - height);
    height = symbol->height;
    e.EncodeInt(dw.data(), symbol->width);
    EncodeGenericInto(e, generic.data(), symbol, 0, false, kAt);
    e.EncodeInt(dw.data(), 0, true);
  }
  e.EncodeInt(ex.data(), 0);  // no input symbols passed over
  e.EncodeInt(ex.data(), static_cast<int64_t>(symbols.size()));  // all new ones exported
  const Bytes coded = e.Finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

// An immediate text region (arithmetic, top-left corner, one strip) of `width` x `height` at
// (x, y) placing symbol 0 of a single-symbol dictionary with its top-left pixel at (s, t).
Bytes TextRegion(uint32_t width, uint32_t height, int32_t x, int32_t y, int s, int t) {
  Bytes d;
  Put32(d, width);
  Put32(d, height);
  Put32(d, static_cast<uint32_t>(x));
  Put32(d, static_cast<uint32_t>(y));
  d.push_back(JBIG2_COMPOSE_OR);
  d.insert(d.end(), {0x00, 0x10});  // REFCORNER 1
  Put32(d, 1);
  std::vector<uint8_t> cx(CKLJBig2TextParams::kValueCount * 512);
  auto at = [&](int which) { return cx.data() + which * 512; };
  MQEncoder e;
  e.EncodeInt(at(CKLJBig2TextParams::kDT), 0);
  e.EncodeInt(at(CKLJBig2TextParams::kDT), t);
  e.EncodeInt(at(CKLJBig2TextParams::kFS), s);
  e.EncodeInt(at(CKLJBig2TextParams::kDS), 0, true);
  const Bytes coded = e.Finish();
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

TEST(JBig2Stream, SymbolDictionaryStopsWhereItsDataRunsOut) {
  // A symbol dictionary of a few coded bytes whose symbols have no page to be bounded by: the
  // values past the end of its data are refused instead of decoding ever wider made-up symbols
  // until the budget of the stream is spent, which took seconds. A fuzzer's find.
  const Bytes s = FromHex(
      "00004000003000010000001300000006000000040000000000000000002a003000010000001300000001000000"
      "00000016000000000000010000000100000007000100abffff00012400010000001f0000000500000001000000"
      "19000083fffdffff5f300000e5d3000000");
  CKLJBig2Decoder decoder;
  decoder.ReadSegments(s.data(), static_cast<int64_t>(s.size()));
  // Most of the budget is left.
  EXPECT_TRUE(decoder.SpendPixels(kl_limits::kMaxJBig2Pixels / 2, 1));
}

TEST(JBig2Stream, RegionsAreDecodedAsFarAsTheyShow) {
  BitmapRef square(FromText({"###", "#.#", "###"}));
  BitmapRef corner(FromText({"###", "#..", "#..", "#..", "#.."}));
  const Bytes dict = SymbolDictionary({corner.get()});
  const std::vector<std::string> blank(4, "......");
  // An arithmetic region of three million rows: only coded zeros, which decode to something.
  auto tall = [](uint32_t width, int32_t y) {
    Bytes d;
    Put32(d, width);
    Put32(d, 3000000);
    Put32(d, 0);
    Put32(d, static_cast<uint32_t>(y));
    d.push_back(JBIG2_COMPOSE_OR);
    d.push_back(0);
    d.insert(d.end(), {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
    d.insert(d.end(), 8, 0);
    return d;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, Bytes>> segments;  // type, data
    std::vector<std::string> want;
  } cases[] = {
      {"cut by the page's last row", {{38, GenericRegion(square.get(), 2, 2, JBIG2_COMPOSE_OR)}},
       {"......", "......", "..###.", "..#.#."}},
      {"below the page", {{38, tall(64, 1000)}}, blank},
      {"above the page but for its last row", {{38, tall(300, -2999999)}}, blank},
      {"a text region cut on all sides", {{0, dict}, {6, TextRegion(40, 3000000, -10, -5, 11, 6)}},
       {"......", ".###..", ".#....", ".#...."}},
      {"a text region below the page", {{0, dict}, {6, TextRegion(40, 3000000, 0, 4, 0, 0)}}, blank},
  };
  for (const Case& c : cases) {
    Bytes s;
    Segment(s, 0, 48, {}, PageInfo(6, 4));
    uint8_t number = 1;
    for (const auto& [type, data] : c.segments) {
      // Text regions refer to the dictionary before them.
      Segment(s, number, type, type == 6 ? std::vector<uint8_t>{static_cast<uint8_t>(number - 1)} : std::vector<uint8_t>{}, data);
      ++number;
    }
    SaveFuzzSeed("jbig2", c.what, std::string(2, '\0') + std::string(s.begin(), s.end()));
    EXPECT_EQ(DecodeStream(s, 6), c.want) << c.what;
  }
}

TEST(JBig2Stream, TextRegionWithoutDictionariesDrawsNothing) {
  BitmapRef square(FromText({"###", "#.#", "###"}));
  BitmapRef dot(FromText({"#"}));
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(6, 4));
  Segment(s, 1, 38, {}, GenericRegion(square.get(), 2, 1, JBIG2_COMPOSE_OR));
  Segment(s, 2, 6, {}, TextRegion(6, 4, 0, 0, 0, 0));
  Segment(s, 3, 38, {}, GenericRegion(dot.get(), 0, 0, JBIG2_COMPOSE_OR));
  EXPECT_EQ(DecodeStream(s, 6), (std::vector<std::string>{"#.....", "..###.", "..#.#.", "..###."}));
}

TEST(JBig2Stream, FileHeaderOrganisations) {
  BitmapRef square(FromText({"###", "#.#", "###"}));
  const std::vector<std::pair<int, Bytes>> segments = {
      {48, PageInfo(6, 4)}, {38, GenericRegion(square.get(), 2, 1, JBIG2_COMPOSE_OR)}, {49, {}}, {51, {}}};
  const Bytes id = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  const std::vector<std::string> want = {"......", "..###.", "..#.#.", "..###."};
  // Sequential: each header followed by its data, after the file header with a page count.
  Bytes sequential = id;
  sequential.push_back(0x01);
  Put32(sequential, 1);
  for (size_t i = 0; i < segments.size(); ++i) Segment(sequential, i, segments[i].first, {}, segments[i].second);
  EXPECT_EQ(DecodeStream(sequential, 6), want);
  // Random access, page count unknown: every header, then every segment's data.
  Bytes headers = id, data;
  headers.push_back(0x02);
  for (size_t i = 0; i < segments.size(); ++i) {
    Bytes one;
    Segment(one, i, segments[i].first, {}, segments[i].second);
    headers.insert(headers.end(), one.begin(), one.end() - static_cast<long>(segments[i].second.size()));
    data.insert(data.end(), segments[i].second.begin(), segments[i].second.end());
  }
  headers.insert(headers.end(), data.begin(), data.end());
  EXPECT_EQ(DecodeStream(headers, 6), want);
}

TEST(JBig2Text, EightCornersAndTranspositionPlaceASymbol) {
  // One 3 x 5 symbol placed once at S = 4, T = 5 in a 12 x 12 region: its top-left corner is
  // (x, y) for each corner and transposition.
  BitmapRef symbol(FromText({"###", "#..", "#..", "#..", "#.."}));
  CKLJBig2SymbolDict* dict = CKLJBig2SymbolDict::Create(1);
  dict->symbols[0] = symbol.get();
  CKLJBig2Bitmap::AddRef(symbol.get());
  struct Case {
    int transposed, corner, x, y;
  } cases[] = {
      {0, 1, 4, 5}, {0, 0, 4, 1}, {0, 3, 4, 5}, {0, 2, 4, 1},
      {1, 1, 5, 4}, {1, 3, 3, 4}, {1, 0, 5, 4}, {1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    CKLJBig2TextParams p;
    p.numInstances = 1;
    p.transposed = c.transposed;
    p.refCorner = c.corner;
    ASSERT_TRUE(p.MakeContexts(1));
    std::vector<uint8_t> cx(CKLJBig2TextParams::kValueCount * 512 + 1);
    auto at = [&](int which) { return cx.data() + which * 512; };
    MQEncoder e;
    e.EncodeInt(at(CKLJBig2TextParams::kDT), 0);  // initial STRIPT 0
    e.EncodeInt(at(CKLJBig2TextParams::kDT), 5);  // the strip's T
    e.EncodeInt(at(CKLJBig2TextParams::kFS), 4);  // first S
    e.EncodeInt(at(CKLJBig2TextParams::kDS), 0, true);
    const Bytes data = e.Finish();
    CKLBitReader r = ReaderOver(data);
    CKLMQDecoder mq;
    CKLMQDecoder::Init(&mq, &r);
    BitmapRef region(CKLJBig2Bitmap::Create(12, 12));
    CKLJBig2Decoder decoder;
    const CKLJBig2SymbolDict* dicts[] = {dict};
    EXPECT_EQ(decoder.DecodeTextRegion(&p, dicts, 1, region.get(), nullptr, nullptr, &mq), 0);
    BitmapRef want(CKLJBig2Bitmap::Create(12, 12));
    CKLJBig2Bitmap::Compose(want.get(), symbol.get(), c.x, c.y, JBIG2_COMPOSE_OR);
    EXPECT_EQ(ToText(region.get()), ToText(want.get())) << c.transposed << " corner " << c.corner;
  }
  CKLJBig2SymbolDict::Release(dict);
}

TEST(JBig2Text, StripRunningPastTheInstanceCountStopsThere) {
  // One instance announced, three coded before the strip's out-of-band value: the first is drawn
  // and the region stops there. Decoding such a strip to its end instead lets damaged data run
  // while the decoding budget lasts (a fuzzed stream took 11 s), the arithmetic decoder never
  // running out of bits.
  BitmapRef dot(FromText({"#"}));
  CKLJBig2SymbolDict* dict = CKLJBig2SymbolDict::Create(1);
  dict->symbols[0] = dot.get();
  CKLJBig2Bitmap::AddRef(dot.get());
  CKLJBig2TextParams p;
  p.numInstances = 1;
  p.refCorner = 1;
  ASSERT_TRUE(p.MakeContexts(1));
  std::vector<uint8_t> cx(CKLJBig2TextParams::kValueCount * 512);
  auto at = [&](int which) { return cx.data() + which * 512; };
  MQEncoder e;
  e.EncodeInt(at(CKLJBig2TextParams::kDT), 0);
  e.EncodeInt(at(CKLJBig2TextParams::kDT), 1);
  e.EncodeInt(at(CKLJBig2TextParams::kFS), 1);
  e.EncodeInt(at(CKLJBig2TextParams::kDS), 1);
  e.EncodeInt(at(CKLJBig2TextParams::kDS), 1);
  e.EncodeInt(at(CKLJBig2TextParams::kDS), 0, true);
  const Bytes data = e.Finish();
  CKLBitReader r = ReaderOver(data);
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, &r);
  BitmapRef region(CKLJBig2Bitmap::Create(8, 3));
  CKLJBig2Decoder decoder;
  const CKLJBig2SymbolDict* dicts[] = {dict};
  EXPECT_EQ(decoder.DecodeTextRegion(&p, dicts, 1, region.get(), nullptr, nullptr, &mq), -1);
  EXPECT_EQ(ToText(region.get()), (std::vector<std::string>{"........", ".#......", "........"}));
  CKLJBig2SymbolDict::Release(dict);
}

// A text region of one strip over the single-symbol dictionary `dict`, with refinement allowed or
// not: `code` writes its values after the initial STRIPT of 0.
int32_t DecodeRefiningText(
    CKLJBig2Decoder* decoder, CKLJBig2SymbolDict* dict, int32_t refine, uint32_t instances,
    CKLJBig2Bitmap* region, std::vector<uint8_t>* refineContexts,
    const std::function<void(MQEncoder&, uint8_t* (*)(std::vector<uint8_t>&, int),
                             std::vector<uint8_t>&)>& code) {
  CKLJBig2TextParams p;
  p.numInstances = instances;
  p.refCorner = 1;
  p.refine = refine;
  p.rTemplate = 1;
  EXPECT_TRUE(p.MakeContexts(1));
  std::vector<uint8_t> cx(CKLJBig2TextParams::kValueCount * 512);
  auto at = [](std::vector<uint8_t>& contexts, int which) { return contexts.data() + which * 512; };
  MQEncoder e;
  e.EncodeInt(at(cx, CKLJBig2TextParams::kDT), 0);
  code(e, at, cx);
  const Bytes data = e.Finish();
  CKLBitReader r = ReaderOver(data);
  CKLMQDecoder mq;
  CKLMQDecoder::Init(&mq, &r);
  const CKLJBig2SymbolDict* dicts[] = {dict};
  return decoder->DecodeTextRegion(&p, dicts, 1, region, nullptr, refineContexts->data(), &mq);
}

TEST(JBig2Text, RefinementIsPaidForBeforeItIsDecoded) {
  // One instance refined to 3000 x 3000 pixels when the budget holds far fewer: the region stops
  // without decoding them (a refined instance widened by tens of thousands of pixels each took a
  // minute when they were paid for only afterwards).
  BitmapRef dot(FromText({"#"}));
  CKLJBig2SymbolDict* dict = CKLJBig2SymbolDict::Create(1);
  dict->symbols[0] = dot.get();
  CKLJBig2Bitmap::AddRef(dot.get());
  CKLJBig2Decoder decoder;
  ASSERT_TRUE(decoder.SpendPixels(kl_limits::kMaxJBig2Pixels - 32 - 100000, 1));
  BitmapRef region(CKLJBig2Bitmap::Create(8, 8));
  std::vector<uint8_t> refineContexts(KLJBig2RefineContextSize(1));
  const int32_t result = DecodeRefiningText(&decoder, dict, 1, 1, region.get(), &refineContexts,
                                            [](MQEncoder& e, auto at, auto& cx) {
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kDT), 1);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kFS), 1);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kRI), 1);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kRDW), 2999);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kRDH), 2999);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kRDX), 0);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kRDY), 0);
                                            });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(std::count(refineContexts.begin(), refineContexts.end(), 0),
            static_cast<long>(refineContexts.size()))
      << "the refinement was decoded";
  EXPECT_EQ(ToText(region.get()), std::vector<std::string>(8, "........"));
  CKLJBig2SymbolDict::Release(dict);
}

TEST(JBig2Text, RegionStopsWhereItsDataRunsOut) {
  // Two billion instances announced, one coded, and no end to its strip: the region draws that one
  // and stops soon after, at the end of its data, instead of decoding made-up instances until the
  // budget of the stream is spent, which took seconds (ten with refinements).
  BitmapRef dot(FromText({"#"}));
  CKLJBig2SymbolDict* dict = CKLJBig2SymbolDict::Create(1);
  dict->symbols[0] = dot.get();
  CKLJBig2Bitmap::AddRef(dot.get());
  CKLJBig2Decoder decoder;
  BitmapRef region(CKLJBig2Bitmap::Create(8, 3));
  std::vector<uint8_t> refineContexts(KLJBig2RefineContextSize(1));
  const int32_t result = DecodeRefiningText(&decoder, dict, 0, 2117187445u, region.get(),
                                            &refineContexts, [](MQEncoder& e, auto at, auto& cx) {
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kDT), 1);
                                              e.EncodeInt(at(cx, CKLJBig2TextParams::kFS), 1);
                                            });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(CKLJBig2Bitmap::GetPixel(region.get(), 1, 1), 1);
  // Most of the budget is left.
  EXPECT_TRUE(decoder.SpendPixels(kl_limits::kMaxJBig2Pixels / 2, 1));
  CKLJBig2SymbolDict::Release(dict);
}

// --- Pattern dictionaries and halftone regions ----------------------------------------------

// Four 2 x 2 patterns, for gray values 0 to 3.
const std::vector<std::string> kPatterns = {"..#.#.##", ".....###"};

// A pattern dictionary of 2 x 2 patterns cut from `collective`, coded with template `tmpl`, or
// by `mmr` when that is given.
Bytes PatternDictionary(const std::vector<std::string>& collective, int tmpl,
                        const std::function<Bytes(const CKLJBig2Bitmap*)>& mmr = nullptr) {
  BitmapRef bitmap(FromText(collective));
  const int8_t at[8] = {-2, 0, -3, -1, 2, -2, -2, -2};
  Bytes d = {static_cast<uint8_t>(mmr ? 1 : tmpl << 1), 2, 2};
  Put32(d, bitmap->width / 2 - 1);
  const Bytes coded = mmr ? mmr(bitmap.get()) : EncodeGeneric(bitmap.get(), tmpl, false, at);
  d.insert(d.end(), coded.begin(), coded.end());
  return d;
}

struct HalftoneRegion {
  uint32_t width, height;
  int32_t x, y;
  int op;
  int tmpl = 0;
  int combOp = JBIG2_COMPOSE_OR;
  int defaultPixel = 0;
  uint32_t gridWidth, gridHeight;
  int32_t gridX = 0, gridY = 0;
  uint16_t stepX = 0x200, stepY = 0;
  std::vector<int> grays = {};  // by rows of the grid
  std::vector<std::string> skip = {};  // the cells HSKIP leaves out; empty without skipping
  int bits = 2;  // planes of the gray-scale image, as many as the patterns need
  bool enableSkip = false;  // HENABLESKIP without `skip` (MMR planes code every cell)

  // The fields before the planes.
  Bytes Fields(bool mmr) const {
    Bytes d;
    for (uint32_t v : {width, height, static_cast<uint32_t>(x), static_cast<uint32_t>(y)}) Put32(d, v);
    d.push_back(static_cast<uint8_t>(op));
    const bool skipping = enableSkip || !skip.empty();
    d.push_back(static_cast<uint8_t>(mmr | tmpl << 1 | skipping << 3 | combOp << 4 | defaultPixel << 7));
    for (uint32_t v : {gridWidth, gridHeight, static_cast<uint32_t>(gridX), static_cast<uint32_t>(gridY)}) Put32(d, v);
    d.insert(d.end(), {static_cast<uint8_t>(stepX >> 8), static_cast<uint8_t>(stepX),
                       static_cast<uint8_t>(stepY >> 8), static_cast<uint8_t>(stepY)});
    return d;
  }

  // Gray-coded plane j of the grid, the cells of `skipped` left 0.
  CKLJBig2Bitmap* Plane(int j, const CKLJBig2Bitmap* skipped) const {
    CKLJBig2Bitmap* plane = CKLJBig2Bitmap::Create(gridWidth, gridHeight);
    for (uint32_t m = 0; m < gridHeight; ++m) {
      for (uint32_t n = 0; n < gridWidth; ++n) {
        const int gray = grays[m * gridWidth + n];
        plane->SetPixel(n, m, !Px(skipped, n, m) && (((gray ^ gray >> 1) >> j) & 1));
      }
    }
    return plane;
  }

  // The segment data: its fields, then the arithmetic-coded planes, top plane first.
  Bytes Data() const {
    Bytes d = Fields(false);
    BitmapRef skipped(skip.empty() ? nullptr : FromText(skip));
    const int8_t at[8] = {static_cast<int8_t>(tmpl <= 1 ? 3 : 2), -1, -3, -1, 2, -2, -2, -2};
    std::vector<uint8_t> contexts(65536);
    MQEncoder e;
    for (int j = bits - 1; j >= 0; --j) {
      BitmapRef plane(Plane(j, skipped.get()));
      EncodeGenericInto(e, contexts.data(), plane.get(), tmpl, false, at, skipped.get());
    }
    const Bytes coded = e.Finish();
    d.insert(d.end(), coded.begin(), coded.end());
    return d;
  }

  // The planes coded one after the other by `mmr`, top plane first.
  std::vector<Bytes> MmrPlanes(const std::function<Bytes(const CKLJBig2Bitmap*)>& mmr) const {
    std::vector<Bytes> planes;
    for (int j = bits - 1; j >= 0; --j) {
      BitmapRef plane(Plane(j, nullptr));
      planes.push_back(mmr(plane.get()));
    }
    return planes;
  }
};

TEST(JBig2Halftone, GridOfGrayValuesWithEveryTemplate) {
  // Gray values 0 1 2 / 3 2 1 on a 2-pixel grid; the planes are Gray-coded, so each value needs
  // both of them.
  HalftoneRegion h{.width = 6, .height = 4, .x = 1, .y = 1, .op = JBIG2_COMPOSE_OR, .gridWidth = 3, .gridHeight = 2};
  h.grays = {0, 1, 2, 3, 2, 1};
  for (int tmpl = 0; tmpl < 4; ++tmpl) {
    h.tmpl = tmpl;
    Bytes s;
    Segment(s, 0, 48, {}, PageInfo(8, 6));
    Segment(s, 1, 16, {}, PatternDictionary(kPatterns, tmpl));
    Segment(s, 2, 22, {1}, h.Data());
    EXPECT_EQ(DecodeStream(s, 8), (std::vector<std::string>{"........", "...#.#..", "......#.", ".###.#..",
                                                            ".##.#...", "........"}))
        << "template " << tmpl;
  }
}

TEST(JBig2Halftone, SkewedGridDefaultPixelAndOperators) {
  // Cell (m, n) at x = m + 2n, y = 2 + 2m - n; the patterns XOR a black region, which XNOR
  // composes onto the white page (inverted again). The dictionary comes from the globals.
  HalftoneRegion h{.width = 5, .height = 6, .x = 0, .y = 0, .op = JBIG2_COMPOSE_XNOR, .combOp = JBIG2_COMPOSE_XOR,
                   .defaultPixel = 1, .gridWidth = 2, .gridHeight = 2, .gridY = 0x200, .stepY = 0x100};
  h.grays = {3, 2, 1, 3};
  Bytes globals;
  Segment(globals, 1, 16, {}, PatternDictionary(kPatterns, 0));
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(5, 6));
  Segment(s, 2, 23, {1}, h.Data());
  EXPECT_EQ(DecodeStream(s, 5, globals),
            (std::vector<std::string>{".....", "..#..", "##.#.", "##.##", ".#.##", "....."}));
}

TEST(JBig2Halftone, SkippedCellsAreNotCoded) {
  // Only cells 2 and 3 of the first grid row fall on the 4 x 2 region: the others are neither
  // coded nor decoded.
  HalftoneRegion h{.width = 4, .height = 2, .x = 0, .y = 0, .op = JBIG2_COMPOSE_OR, .gridWidth = 8,
                   .gridHeight = 2, .gridX = -0x400};
  h.grays = {3, 3, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  h.skip = {"##..####", "########"};
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(4, 2));
  Segment(s, 1, 16, {}, PatternDictionary(kPatterns, 0));
  Segment(s, 2, 22, {1}, h.Data());
  EXPECT_EQ(DecodeStream(s, 4), (std::vector<std::string>{"#.#.", ".#.."}));
}

TEST(JBig2Halftone, IntermediateRegionIsRefinedOntoThePage) {
  HalftoneRegion h{.width = 4, .height = 2, .x = 0, .y = 0, .op = JBIG2_COMPOSE_OR, .gridWidth = 2, .gridHeight = 1};
  h.grays = {2, 3};
  BitmapRef drawn(FromText({"#.##", ".###"}));
  BitmapRef refined(FromText({"#.##", "####"}));
  Bytes refinement;
  for (uint32_t v : {4u, 2u, 1u, 0u}) Put32(refinement, v);
  refinement.push_back(JBIG2_COMPOSE_OR);
  refinement.push_back(1);  // template 1
  const Bytes coded = EncodeRefinement(refined.get(), drawn.get(), 1, 0, 0, false, nullptr);
  refinement.insert(refinement.end(), coded.begin(), coded.end());
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(6, 2));
  Segment(s, 1, 16, {}, PatternDictionary(kPatterns, 0));
  Segment(s, 2, 20, {1}, h.Data());
  Segment(s, 3, 42, {2}, refinement);
  EXPECT_EQ(DecodeStream(s, 6), (std::vector<std::string>{".#.##.", ".####."}));
}

TEST(JBig2Halftone, HugeGridsAndPatternsEndCleanly) {
  // A grid of 2^32 - 1 cells each way, and a dictionary of 2^32 patterns: both exceed the
  // decoding budget, so the page comes out without them.
  HalftoneRegion h{.width = 4, .height = 2, .x = 0, .y = 0, .op = JBIG2_COMPOSE_OR, .gridWidth = 2, .gridHeight = 1};
  h.grays = {2, 3};
  Bytes huge = h.Data();
  std::fill(huge.begin() + 18, huge.begin() + 26, 0xFF);
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(4, 2));
  Segment(s, 1, 16, {}, PatternDictionary(kPatterns, 0));
  Segment(s, 2, 22, {1}, huge);
  EXPECT_EQ(DecodeStream(s, 4), (std::vector<std::string>{"....", "...."}));
  Bytes dictionary = PatternDictionary(kPatterns, 0);
  std::fill(dictionary.begin() + 3, dictionary.begin() + 7, 0xFF);
  Bytes t;
  Segment(t, 0, 48, {}, PageInfo(4, 2));
  Segment(t, 1, 16, {}, dictionary);
  Segment(t, 2, 22, {1}, h.Data());
  EXPECT_EQ(DecodeStream(t, 4), (std::vector<std::string>{"....", "...."}));
}

// --- What a page pays for -----------------------------------------------------------------

TEST(JBig2Budget, BitmapsWithoutRowsArePaidForAsOneRow) {
  // A bitmap of no rows still costs work that follows its width (its row buffers, its columns),
  // and a request beyond what is left is refused however often it comes.
  CKLJBig2Decoder decoder;
  int64_t allowance = int64_t{1} << 24;
  EXPECT_FALSE(decoder.SpendPixels(INT32_MAX, 0, &allowance));
  EXPECT_TRUE(decoder.SpendPixels(1 << 20, 0, &allowance));
  EXPECT_EQ(allowance, (int64_t{1} << 24) - (1 << 20));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(decoder.SpendPixels(INT32_MAX, 0)) << "request " << i;
}

TEST(JBig2Budget, HostileDictionariesAndGridsEndWithinTheBudget) {
  // Streams of 16 x 16 and 200 x 150 pages that took seconds and gigabytes: symbol height classes
  // of no rows and widths near 2^31 (twice), a halftone grid of no rows and 10^9 columns over a
  // dictionary of 2^20 patterns, a dictionary of 2^20 patterns 128 pixels wide. Each page comes
  // out with most of the stream's budget left.
  const char* kStreams[] = {
      "0000000030000100000013000000c8000000960000000000000000040000000000010000010000001418002d9400"
      "00006400000064aa911be6bb8bf33e0000000631000100000000",
      "000000003000010000001300000010000000100000000000000000000000000000010000010000002c000003fffd"
      "ff02fefefe0000000a0000000aa16fbd4b923a17339c9e6b40dedd6056ff007eb369f1b37fffac000000023100"
      "0100000000",
      "0000000030000100000013000000100000001000000000000000000000000000000110000100000007000101000f"
      "ffff0000000216200101000000360000000100000001000000000000000000003b9aca00000000000000000000"
      "00000001000000000000000000000000000000000000000000000331000100000000",
      "0000000030000100000013000000100000001000000000000000000000000000000110000100000007008001000f"
      "ffff0000006431000100000000",
  };
  for (const char* hex : kStreams) {
    const Bytes s = FromHex(hex);
    CKLJBig2Decoder decoder;
    decoder.ReadSegments(s.data(), static_cast<int64_t>(s.size()));
    BitmapRef page(decoder.TakeFirstCompletePage());
    EXPECT_NE(page.get(), nullptr) << hex;
    EXPECT_TRUE(decoder.SpendPixels(kl_limits::kMaxJBig2Pixels / 8 * 7, 1)) << hex;
  }
}

// An MMR pattern dictionary of `count` white patterns of 128 x 1 (no coded data: every row white).
Bytes WidePatterns(uint32_t count) {
  Bytes d = {1, 128, 1};
  Put32(d, count - 1);
  return d;
}

TEST(JBig2Budget, DictionariesShareThePagesAllowance) {
  // A page of 16 x 16 allows 2^24 + 4096 pixels to its dictionaries and regions together; each
  // of these dictionaries takes 2^21 (its collective bitmap, then its patterns), so the ninth is
  // refused, though it would fit on its own.
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(16, 16));
  for (uint32_t n = 1; n <= 9; ++n) Segment(s, n, 16, {}, WidePatterns(1 << 13));
  CKLJBig2Decoder decoder;
  decoder.ReadSegments(s.data(), static_cast<int64_t>(s.size()));
  for (uint32_t n = 1; n <= 8; ++n) EXPECT_NE(decoder.FindSegment(n)->dict, nullptr) << n;
  EXPECT_EQ(decoder.FindSegment(9)->dict, nullptr);
}

TEST(JBig2Budget, GlobalsArePaidForByTheStreamsPage) {
  // A dictionary of 2^17 patterns 128 pixels wide is beyond what a 4 x 2 page allows, in the
  // globals as in the stream: it is not decoded, so the black halftone region that uses it does
  // not show.
  HalftoneRegion h{.width = 4, .height = 2, .x = 0, .y = 0, .op = JBIG2_COMPOSE_OR, .defaultPixel = 1,
                   .gridWidth = 1, .gridHeight = 1};
  const std::vector<std::string> black = {"####", "####"};
  Bytes globals;
  Segment(globals, 1, 16, {}, WidePatterns(1 << 17));
  Bytes stream;
  Segment(stream, 0, 48, {}, PageInfo(4, 2));
  Segment(stream, 2, 22, {1}, h.Fields(true));
  EXPECT_NE(DecodeStream(stream, 4, globals), black);
  Bytes alone;
  Segment(alone, 0, 48, {}, PageInfo(4, 2));
  Segment(alone, 1, 16, {}, WidePatterns(1 << 17));
  Segment(alone, 2, 22, {1}, h.Fields(true));
  EXPECT_NE(DecodeStream(alone, 4), black);
  // The same region over a dictionary of four patterns is drawn.
  Bytes small;
  Segment(small, 0, 48, {}, PageInfo(4, 2));
  Segment(small, 1, 16, {}, WidePatterns(4));
  Segment(small, 2, 22, {1}, h.Fields(true));
  EXPECT_EQ(DecodeStream(small, 4), black);
}

TEST(JBig2Budget, ImagesOfAPageShareOneAllowance) {
  // Every 4 x 2 page allows 128 pixels of its own: its black halftone over a dictionary of 2^21
  // pixels draws on the share of the page the images are drawn on, 2^24, which a few such images
  // use up; without a page scope each image has a share of its own.
  HalftoneRegion h{.width = 4, .height = 2, .x = 0, .y = 0, .op = JBIG2_COMPOSE_OR, .defaultPixel = 1,
                   .gridWidth = 1, .gridHeight = 1};
  const std::vector<std::string> black = {"####", "####"};
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(4, 2));
  Segment(s, 1, 16, {}, WidePatterns(1 << 13));
  Segment(s, 2, 22, {1}, h.Fields(true));
  std::vector<bool> drawn;
  {
    CKLJBig2PageScope page;
    for (int i = 0; i < 10; ++i) drawn.push_back(DecodeStream(s, 4) == black);
  }
  EXPECT_TRUE(drawn.front());
  EXPECT_FALSE(drawn.back());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(DecodeStream(s, 4), black) << i;
}

// --- MMR-coded gray-scale planes, against jbig2dec and pdfimages ---------------------------

// The bitmap as Group 4 data coded by tiffcp, ended by an end-of-block code and filled to a
// byte; empty when tiffcp fails.
Bytes Group4(const CKLJBig2Bitmap* b) {
  Raster r{static_cast<uint32_t>(b->width), static_cast<uint32_t>(b->height), 1, 1, {}, 0};  // 1 is black
  for (int y = 0; y < b->height; ++y) r.pixels.insert(r.pixels.end(), b->Row(y), b->Row(y) + b->stride);
  return Tiffcp(r, "g4").data;
}

// Group 4 data with its end-of-block code (the 24 bits up to its last 1 bit) taken off, filled
// to a byte again.
Bytes WithoutEndOfBlock(Bytes g4) {
  size_t end = g4.size() * 8;
  while (end > 0 && !((g4[(end - 1) / 8] >> (7 - (end - 1) % 8)) & 1)) --end;
  if (end < 24) return g4;
  const size_t cut = end - 24;
  g4.resize((cut + 7) / 8);
  if (cut % 8) g4.back() &= static_cast<uint8_t>(0xFF00 >> (cut % 8));
  return g4;
}

// `count` 2 x 2 patterns, pattern g showing the low four bits of g, so that a drawn grid shows
// every cell's gray value.
std::vector<std::string> BitPatterns(int count) {
  std::vector<std::string> collective(2);
  for (int g = 0; g < count; ++g) {
    for (int bit = 3; bit >= 0; --bit) collective[bit >= 2 ? 0 : 1] += (g >> bit) & 1 ? '#' : '.';
  }
  return collective;
}

// A halftone region of every gray value from 0 to count - 1 in turn, a few repeated, on a grid of
// 2-pixel cells that fills a region at (3, 2).
HalftoneRegion GrayRamp(uint32_t gridWidth, uint32_t gridHeight, int count) {
  HalftoneRegion h{.width = 2 * gridWidth, .height = 2 * gridHeight, .x = 3, .y = 2, .op = JBIG2_COMPOSE_OR,
                   .gridWidth = gridWidth, .gridHeight = gridHeight};
  for (uint32_t m = 0; m < gridHeight; ++m) {
    for (uint32_t n = 0; n < gridWidth; ++n) h.grays.push_back(static_cast<int>((m * 7 + n / 2 * 3) % count));
  }
  h.bits = CKLJBig2TextParams::SymbolCodeLength(count);
  return h;
}

uint32_t PageWidth(const HalftoneRegion& h) { return h.x + h.width + 2; }

// A page holding a dictionary of `count` bit patterns (MMR-coded with `mmrDictionary`) and the
// halftone region of `h` whose segment data is `region`.
Bytes HalftonePage(const HalftoneRegion& h, int count, bool mmrDictionary, const Bytes& region) {
  Bytes s;
  Segment(s, 0, 48, {}, PageInfo(PageWidth(h), h.y + h.height + 2));
  Segment(s, 1, 16, {}, PatternDictionary(BitPatterns(count), 0, mmrDictionary ? Group4 : nullptr));
  Segment(s, 2, 22, {1}, region);
  return s;
}

// The segment data of `h` with MMR-coded `planes`, top plane first.
Bytes WithMmrPlanes(const HalftoneRegion& h, const std::vector<Bytes>& planes) {
  Bytes region = h.Fields(true);
  for (const Bytes& plane : planes) region.insert(region.end(), plane.begin(), plane.end());
  return region;
}

// The rows of a PBM as text.
std::vector<std::string> PbmRows(const Pbm& pbm) {
  const int stride = (pbm.width + 7) / 8;
  std::vector<std::string> rows(pbm.height, std::string(pbm.width, '.'));
  for (int y = 0; y < pbm.height; ++y) {
    for (int x = 0; x < pbm.width; ++x) {
      if ((pbm.rows[y * stride + x / 8] >> (7 - x % 8)) & 1) rows[y][x] = '#';
    }
  }
  return rows;
}

// jbig2dec's page of the stream as rows of text; empty when it fails.
std::vector<std::string> Jbig2decRows(const Bytes& stream) {
  Pbm pbm;
  if (!Jbig2decBitmap(stream, {}, &pbm)) return {};
  return PbmRows(pbm);
}

// pdfimages's bitmap of the stream as the image of a page; empty when it fails.
std::vector<std::string> PdfimagesRows(const Bytes& stream, uint32_t width, uint32_t height) {
  const std::string size = std::to_string(width) + " /Height " + std::to_string(height);
  const std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject "
                                   "<< /Im 4 0 R >> >> /Contents 5 0 R >>",
                                   StreamObject("/Type /XObject /Subtype /Image /Width " + size +
                                                    " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode",
                                                std::string(stream.begin(), stream.end())),
                                   StreamObject("", "q 100 0 0 100 0 0 cm /Im Do Q")});
  const std::string dir = TempDir(), path = dir + "/halftone.pdf", image = dir + "/halftone-000.pbm";
  std::remove(image.c_str());
  if (!WriteFile(path, pdf) || RunTool({"pdfimages", path, dir + "/halftone"}).exitCode != 0) return {};
  auto file = ReadFile(image);
  Pbm pbm;
  if (!file || !ParsePbm(*file, &pbm)) return {};
  return PbmRows(pbm);
}

class JBig2MmrHalftone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("tiffcp") || !HaveTool("jbig2dec")) GTEST_SKIP() << "tiffcp or jbig2dec missing";
  }
};

TEST_F(JBig2MmrHalftone, PlanesDecodeAsAPeerDecodesThem) {
  struct Case {
    const char* what;
    HalftoneRegion h;
    int count;
    bool mmrDictionary = false;
    bool endOfBlock = true;
  };
  std::vector<Case> cases = {
      {"sixteen patterns, four planes", GrayRamp(37, 23, 16), 16},
      {"planes without end-of-block codes", GrayRamp(37, 23, 16), 16, false, false},
      {"ten patterns, an MMR dictionary", GrayRamp(21, 9, 10), 10, true},
      {"two patterns, one plane", GrayRamp(13, 5, 2), 2},
      {"a skewed grid partly off the region, with skipping", GrayRamp(30, 20, 16), 16, true},
  };
  // Cell (m, n) at x = (-1280 + 128 m + 512 n) / 256, y = (768 + 512 m - 128 n) / 256: cells fall
  // off every side, and the skip bits mark those wholly off; the patterns XOR the region.
  HalftoneRegion& skewed = cases.back().h;
  skewed.width = 50;
  skewed.height = 40;
  skewed.gridX = -0x500;
  skewed.gridY = 0x300;
  skewed.stepY = 0x80;
  skewed.enableSkip = true;
  skewed.combOp = JBIG2_COMPOSE_XOR;
  for (const Case& c : cases) {
    const std::vector<Bytes> planes = c.h.MmrPlanes([&](const CKLJBig2Bitmap* plane) {
      return c.endOfBlock ? Group4(plane) : WithoutEndOfBlock(Group4(plane));
    });
    const Bytes s = HalftonePage(c.h, c.count, c.mmrDictionary, WithMmrPlanes(c.h, planes));
    SaveFuzzSeed("jbig2", std::string("mmr halftone: ") + c.what, std::string(2, '\0') + std::string(s.begin(), s.end()));
    const std::vector<std::string> want = Jbig2decRows(s);
    ASSERT_FALSE(want.empty()) << c.what;
    EXPECT_EQ(DecodeStream(s, PageWidth(c.h)), want) << c.what;
  }
  // jbig2dec fills a region whose default pixel is 1 with only the last pixel of each byte set;
  // pdfimages fills it black, and judges a plain grid (on the skewed one, it leaves out patterns
  // that hang over the region's top edge).
  if (!HaveTool("pdfimages")) return;
  HalftoneRegion dark = GrayRamp(21, 9, 16);
  dark.defaultPixel = 1;
  dark.combOp = JBIG2_COMPOSE_XNOR;
  const Bytes s = HalftonePage(dark, 16, true, WithMmrPlanes(dark, dark.MmrPlanes(Group4)));
  const std::vector<std::string> want = PdfimagesRows(s, PageWidth(dark), dark.y + dark.height + 2);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(DecodeStream(s, PageWidth(dark)), want);
}

TEST_F(JBig2MmrHalftone, PlanesStopWhereTheirDataRunsOut) {
  const HalftoneRegion h = GrayRamp(19, 11, 16);
  const std::vector<Bytes> planes = h.MmrPlanes(Group4);
  // Data that ends after a plane: the planes below read as white, as if coded so.
  BitmapRef white(CKLJBig2Bitmap::Create(h.gridWidth, h.gridHeight));
  for (size_t kept = 0; kept <= planes.size(); ++kept) {
    std::vector<Bytes> cut(planes.begin(), planes.begin() + kept), whitened = cut;
    whitened.resize(planes.size(), Group4(white.get()));
    const std::vector<std::string> want = Jbig2decRows(HalftonePage(h, 16, false, WithMmrPlanes(h, whitened)));
    ASSERT_FALSE(want.empty()) << kept;
    EXPECT_EQ(DecodeStream(HalftonePage(h, 16, false, WithMmrPlanes(h, cut)), PageWidth(h)), want) << kept << " planes";
  }
  // Cut anywhere, or cut and followed by noise: the page still comes out whole.
  Bytes all;
  for (const Bytes& plane : planes) all.insert(all.end(), plane.begin(), plane.end());
  std::mt19937 rng(5);
  for (size_t length = 0; length < all.size(); ++length) {
    Bytes data(all.begin(), all.begin() + static_cast<long>(length));
    EXPECT_EQ(DecodeStream(HalftonePage(h, 16, false, WithMmrPlanes(h, {data})), PageWidth(h)).size(), h.y + h.height + 2) << length;
    const Bytes noise = RandomBytes(rng, 24);
    data.insert(data.end(), noise.begin(), noise.end());
    EXPECT_EQ(DecodeStream(HalftonePage(h, 16, false, WithMmrPlanes(h, {data})), PageWidth(h)).size(), h.y + h.height + 2) << length;
  }
}

}  // namespace
}  // namespace kltest
