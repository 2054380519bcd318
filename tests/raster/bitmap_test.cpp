#include "raster/bitmap.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kltest::kOne;
CKLFixed F(double v) { return static_cast<int64_t>(v * kOne); }

uint32_t& Px32(CKLBmp32& b, int x, int y) { return reinterpret_cast<uint32_t*>(b.Row(y))[x]; }
uint8_t Alpha(const CKLBmp32& b, int x, int y) { return b.Row(y)[4 * x + 3]; }

void Fill32(CKLBmp32& b, uint32_t v) {
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) Px32(b, x, y) = v;
}

TEST(Bitmap, StridesAndSizeLimits) {
  struct Case {
    int w, h;
    int stride8, strideGray, stride32;
  };
  for (const Case& c : std::vector<Case>{{5, 2, 8, 12, 20}, {3, 1, 4, 8, 12}, {4, 1, 4, 8, 16}, {1, 1, 4, 4, 4}}) {
    CKLBmp8 a(c.w, c.h);
    CKLBmpGray g(c.w, c.h);
    CKLBmp32 b(c.w, c.h);
    EXPECT_EQ(a.stride, c.stride8) << c.w;
    EXPECT_EQ(g.stride, c.strideGray) << c.w;
    EXPECT_EQ(b.stride, c.stride32) << c.w;
    EXPECT_EQ(a.format, 8);
    EXPECT_EQ(g.format, 16);
    EXPECT_EQ(b.format, 32);
    EXPECT_TRUE(a.IsUsable() && g.IsUsable() && b.IsUsable());
  }
  // Sizes that overflow 32 bits, pass the bitmap limit or have no area leave no pixels.
  const std::vector<std::pair<int32_t, int32_t>> bad = {
      {INT32_MAX, INT32_MAX}, {INT32_MAX, 1}, {1 << 16, 1 << 15}, {0, 10}, {10, -1}, {-5, -5}};
  for (const auto& [w, h] : bad) {
    CKLBmp8 a(w, h);
    CKLBmpGray g(w, h);
    CKLBmp32 b(w, h);
    EXPECT_EQ(a.pixels, nullptr) << w << "x" << h;
    EXPECT_EQ(g.pixels, nullptr) << w << "x" << h;
    EXPECT_EQ(b.pixels, nullptr) << w << "x" << h;
    EXPECT_FALSE(b.IsUsable());
    EXPECT_EQ(b.Fade(100), 1);  // operations on an unusable bitmap do nothing
    EXPECT_EQ(b.Rotate90(), nullptr);
  }
  // The zero-filled forms take the stride as given, but never one shorter than a row.
  CKLBmp8 padded(3, 2, 16);
  ASSERT_TRUE(padded.IsUsable());
  EXPECT_EQ(padded.stride, 16);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(padded.pixels[i], 0);
  CKLBmp8 shortRows(8, 2, 4);
  CKLBmp32 short32(8, 2, 31);
  EXPECT_EQ(shortRows.pixels, nullptr);
  EXPECT_EQ(short32.pixels, nullptr);

  // Moving an embedded bitmap hands over its block.
  CKLBmp32 moved;
  moved = CKLBmp32(7, 3);
  EXPECT_TRUE(moved.IsUsable());
  EXPECT_EQ(moved.stride, 28);
}

TEST(Bitmap, Rotate90TurnsColumnsIntoRows) {
  CKLBmp8 a(3, 2);
  std::memcpy(a.Row(0), "abc", 3);
  std::memcpy(a.Row(1), "def", 3);
  std::unique_ptr<CKLBmp> r(a.Rotate90());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->width, 2);
  ASSERT_EQ(r->height, 3);
  EXPECT_NE(dynamic_cast<CKLBmp8*>(r.get()), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->Row(0)), 2), "da");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->Row(1)), 2), "eb");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->Row(2)), 2), "fc");

  // Whole pixels move: the 32-bit and gray forms keep every byte of a pixel together.
  CKLBmp32 b(2, 3);
  CKLBmpGray g(2, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 2; ++x) {
      Px32(b, x, y) = 0x01020300u + static_cast<uint32_t>(y * 2 + x);
      g.Row(y)[2 * x] = static_cast<uint8_t>(y * 2 + x);
      g.Row(y)[2 * x + 1] = static_cast<uint8_t>(100 + y * 2 + x);
    }
  }
  std::unique_ptr<CKLBmp> rb(b.Rotate90()), rg(g.Rotate90());
  ASSERT_NE(rb, nullptr);
  ASSERT_NE(rg, nullptr);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int old = (2 - x) * 2 + y;  // old pixel (y, H - 1 - x)
      EXPECT_EQ(reinterpret_cast<uint32_t*>(rb->Row(y))[x], 0x01020300u + static_cast<uint32_t>(old));
      EXPECT_EQ(rg->Row(y)[2 * x], old);
      EXPECT_EQ(rg->Row(y)[2 * x + 1], 100 + old);
    }
  }
}

TEST(Bitmap, FadeScalesAlphaOrEveryByte) {
  struct Case {
    uint32_t alpha;
    uint8_t in, out;
  };
  const std::vector<Case> cases = {{255, 200, 200}, {253, 200, 200}, {252, 200, 197},
                                   {128, 200, 100}, {3, 255, 3},     {2, 255, 0}};
  for (const Case& c : cases) {
    CKLBmp8 a(5, 2);
    std::memset(a.pixels, c.in, 16);  // padding included
    a.Fade(c.alpha);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(a.pixels[i], c.out) << c.alpha;

    CKLBmpGray g(3, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) g.Row(y)[2 * x] = 77, g.Row(y)[2 * x + 1] = c.in;
    g.Fade(c.alpha);
    // Gray keeps its level unless the fade clears the bitmap.
    EXPECT_EQ(g.Row(1)[4], c.alpha <= 2 ? 0 : 77) << c.alpha;
    EXPECT_EQ(g.Row(1)[5], c.out) << c.alpha;

    CKLBmp32 b(3, 2);
    Fill32(b, (uint32_t{c.in} << 24) | 0x00112233u);
    b.Fade(c.alpha);
    // 32-bit keeps its colour bytes even at alpha 0.
    EXPECT_EQ(Px32(b, 2, 1), (uint32_t{c.out} << 24) | 0x00112233u) << c.alpha;
  }
}

// Channels taken out of a gray layer and bytes mapped through a table, over rows long enough to
// be taken sixteen at a time with a tail: runs of one byte (which a mask mostly holds) and bytes
// that change, each byte where it belongs.
TEST(Bitmap, ChannelsAndByteMapsKeepEveryByteInPlace) {
  CKLBmpGray layer(37, 3);
  const auto gray = [](int x, int y) { return static_cast<uint8_t>(x * 7 + y * 50); };
  const auto alpha = [](int x, int y) { return static_cast<uint8_t>(255 - x * 3 - y); };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 37; ++x) layer.Row(y)[2 * x] = gray(x, y), layer.Row(y)[2 * x + 1] = alpha(x, y);
  std::unique_ptr<CKLBmp8> grays(CKLBmp8::FromGrayChannel(layer)), alphas(CKLBmp8::FromAlphaChannel(layer));
  ASSERT_TRUE(grays && alphas);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 37; ++x) {
      ASSERT_EQ(grays->Row(y)[x], gray(x, y)) << x << "," << y;
      ASSERT_EQ(alphas->Row(y)[x], alpha(x, y)) << x << "," << y;
    }

  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * 5 + 3);
  CKLBmp8 mask(70, 4);
  const int n = mask.stride * mask.height;
  // Runs of 40 equal bytes, then bytes that change, then a run that starts mid-block.
  const auto value = [](int i) { return static_cast<uint8_t>(i < 120 ? i / 40 * 90 : i < 200 ? i : 7); };
  for (int i = 0; i < n; ++i) mask.pixels[i] = value(i);
  mask.MapBytes(table);
  for (int i = 0; i < n; ++i) ASSERT_EQ(mask.pixels[i], table[value(i)]) << i;
}

TEST(Bitmap, MasksKeepTheOverlapAndClearTheRest) {
  CKLBmp8 mask(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) mask.Row(y)[x] = static_cast<uint8_t>(y * 16 + x * 4 + 100);

  // Mask placed at (-3, -2): its column 3, row 2 falls on pixel (0, 0); one column and two rows
  // of it overlap; the rest of the bitmap becomes 0.
  CKLBmp8 a(3, 3);
  for (int y = 0; y < 3; ++y) std::memset(a.Row(y), 120, 3);
  EXPECT_EQ(a.MaskMin(&mask, -3, -2), 1);
  EXPECT_EQ(a.Row(0)[0], 120);                      // min(120, 144)
  EXPECT_EQ(a.Row(1)[0], 120);                      // min(120, 160)
  EXPECT_EQ(a.Row(0)[1], 0);                        // beyond the mask's right edge
  EXPECT_EQ(a.Row(2)[0], 0);                        // below the mask
  CKLBmp8 b(3, 3);
  for (int y = 0; y < 3; ++y) std::memset(b.Row(y), 200, 3);
  EXPECT_EQ(b.MaskMin(&mask, -3, -2), 1);
  EXPECT_EQ(b.Row(0)[0], 144);

  // Rows long enough to be taken sixteen bytes at a time, the mask shifted both ways: each byte
  // of the overlap is the lesser of the two, whichever holds it.
  for (const int shift : {-5, 3}) {
    CKLBmp8 wide(45, 3), limit(47, 4);
    const auto byte = [](int x, int y, int seed) { return static_cast<uint8_t>((x * 37 + y * 101 + seed) * 29 >> 2); };
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 47; ++x) limit.Row(y)[x] = byte(x, y, 7);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 45; ++x) wide.Row(y)[x] = byte(x, y, 0);
    EXPECT_EQ(wide.MaskMin(&limit, shift, 0), 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 45; ++x) {
        const int mx = x - shift;
        const int want = mx < 0 || mx >= 47 ? 0 : std::min(byte(x, y, 0), limit.Row(y)[mx]);
        ASSERT_EQ(wide.Row(y)[x], want) << "shift " << shift << " at " << x << "," << y;
      }
  }

  // MaskMul: 255 keeps, 0 clears; gray and 32-bit multiply alpha only.
  CKLBmp8 full(2, 1), none(2, 1);
  std::memset(full.pixels, 255, 4);
  std::memset(none.pixels, 0, 4);
  CKLBmpGray g(2, 1);
  g.Row(0)[0] = 9, g.Row(0)[1] = 201, g.Row(0)[2] = 9, g.Row(0)[3] = 201;
  EXPECT_EQ(g.MaskMul(&full, 0, 0), 1);
  EXPECT_EQ(g.Row(0)[1], 201);
  EXPECT_EQ(g.Row(0)[0], 9);
  EXPECT_EQ(g.MaskMul(&none, 0, 0), 1);
  EXPECT_EQ(g.Row(0)[1], 0);
  EXPECT_EQ(g.Row(0)[0], 9);
  CKLBmp32 c(2, 1);
  Fill32(c, 0x80445566u);
  CKLBmp8 half(2, 1);
  std::memset(half.pixels, 127, 4);
  EXPECT_EQ(c.MaskMul(&half, 0, 0), 1);
  EXPECT_EQ(Px32(c, 1, 0), 0x40445566u);  // (128 * 128) >> 8

  // No overlap clears and answers 0; a null mask answers 0 and changes nothing.
  Fill32(c, 0xFF000000u);
  EXPECT_EQ(c.MaskMin(&mask, 2, 0), 0);
  EXPECT_EQ(Px32(c, 0, 0), 0u);
  Fill32(c, 0xFF000000u);
  EXPECT_EQ(c.MaskMul(nullptr, 0, 0), 0);
  EXPECT_EQ(c.MaskMatte(nullptr, 0xFF000000u, 0, 0), 0);
  EXPECT_EQ(Px32(c, 0, 0), 0xFF000000u);
  EXPECT_EQ(c.MaskMatte(&mask, 0xFF000000u, 0, 9), 0);
  EXPECT_EQ(Px32(c, 1, 0), 0u);
}

// Every pair of coverages unites to d + s - d s / 255 rounded, in rows of every length up to
// 40, so that each of the widths the row is taken in is met.
TEST(Bitmap, UniteRowJoinsCoveragesAtAnyLength) {
  for (int32_t n = 0; n <= 40; ++n) {
    for (int32_t d = 0; d < 256; ++d) {
      std::vector<uint8_t> dst(static_cast<size_t>(n) + 1, static_cast<uint8_t>(d)), src(static_cast<size_t>(n) + 1);
      for (int32_t start = 0; start < 256; start += n ? n : 256) {
        for (int32_t i = 0; i < n; ++i) src[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
        std::fill(dst.begin(), dst.begin() + n, static_cast<uint8_t>(d));
        dst[static_cast<size_t>(n)] = 77;  // past the row: left alone
        CKLBmp8::UniteRow(dst.data(), src.data(), n);
        for (int32_t i = 0; i < n; ++i) {
          const int32_t s = src[static_cast<size_t>(i)];
          const int32_t want = static_cast<int32_t>(std::lround(d + s - d * s / 255.0));
          ASSERT_EQ(dst[static_cast<size_t>(i)], want) << "n " << n << " d " << d << " s " << s;
        }
        ASSERT_EQ(dst[static_cast<size_t>(n)], 77);
      }
    }
  }
}

// Pieces of coverage put into a row one after another, side by side, with gaps, overlapping,
// out of order, empty or reaching to either end: the row comes out as clearing it and uniting
// each piece in turn would make it, and what lies past the written columns is never touched.
TEST(Bitmap, UniteRowAfterMatchesClearingThenUniting) {
  constexpr int32_t kWidth = 48;
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int32_t trial = 0; trial < 2000; ++trial) {
    std::vector<uint8_t> row(kWidth, 0x5A), expected(kWidth, 0);
    int32_t written = 0;
    const int32_t pieces = 1 + static_cast<int32_t>(next(6));
    // Mostly left to right, as the glyphs of a line come; sometimes stepping back over earlier ones.
    int32_t at = static_cast<int32_t>(next(8));
    for (int32_t p = 0; p < pieces; ++p) {
      const int32_t from = std::min(kWidth, std::max(0, at - static_cast<int32_t>(next(10))));
      const int32_t end = std::min(kWidth, from + static_cast<int32_t>(next(14)));
      std::vector<uint8_t> src(static_cast<size_t>(std::max(end - from, 0)));
      for (uint8_t& v : src) v = static_cast<uint8_t>(next(4) == 0 ? 0 : next(4) == 0 ? 255 : next(256));
      CKLBmp8::UniteRowAfter(row.data(), src.data(), from, end, &written);
      if (end > from) CKLBmp8::UniteRow(expected.data() + from, src.data(), end - from);
      at = end + static_cast<int32_t>(next(6));
    }
    ASSERT_EQ(0, std::memcmp(row.data(), expected.data(), static_cast<size_t>(written))) << "trial " << trial;
    for (int32_t i = written; i < kWidth; ++i) {
      ASSERT_EQ(row[static_cast<size_t>(i)], 0x5A) << "trial " << trial;  // left for the caller to clear
      ASSERT_EQ(expected[static_cast<size_t>(i)], 0) << "trial " << trial;
    }
  }
}

TEST(Bitmap, MaskMatteUnblendsTheMatte) {
  struct Case {
    uint32_t matte;
    uint8_t mask;
    uint32_t in, out;
  };
  const std::vector<Case> cases = {
      // Black matte: c * (65280 / 128) >> 8 = 100 * 510 >> 8 = 199; alpha (129 * 255) >> 8 = 128.
      {0xFF000000u, 128, 0xFF646464u, 0x80C7C7C7u},
      // White matte, the common one, is un-blended as any other: 255 + (510 * -55 >> 8) = 145.
      {0xFFFFFFFFu, 128, 0xFFC8C8C8u, 0x80919191u},
      // Any other matte: m + (q (c - m) >> 8), clamped: blue 50 + (510 * 30 >> 8) = 109,
      // green 0 + (510 * 200 >> 8) = 398 -> 255, red 200 + (510 * -150 >> 8) = -99 -> 0.
      {0xFFC80032u, 128, 0xFF32C850u, 0x8000FF6Du},
      // A mask byte below 2 clears the pixel.
      {0xFF000000u, 1, 0xFF646464u, 0u},
  };
  for (const Case& c : cases) {
    CKLBmp32 b(1, 1);
    CKLBmp8 m(1, 1);
    Px32(b, 0, 0) = c.in;
    m.pixels[0] = c.mask;
    EXPECT_EQ(b.MaskMatte(&m, c.matte, 0, 0), 1);
    EXPECT_EQ(Px32(b, 0, 0), c.out) << std::hex << c.matte;
  }
}

TEST(Bitmap, ClipRectCoverageForm) {
  auto filled = [] {
    CKLBmp8 b(6, 4);
    for (int y = 0; y < 4; ++y) std::memset(b.Row(y), 255, 8);
    return b;
  };
  // Reaching into the first and last pixels: loose fast exit, nothing changes.
  CKLBmp8 a = filled();
  a.ClipRect(CKLRect{F(10.5), F(-3), F(99), F(99)}, 10, 20);
  EXPECT_EQ(a.Row(0)[0], 255);

  // (1.25, 1.5)-(4.5, 3): row 0 and 3 cleared; column 0 and 5 cleared; edge pixels by coverage.
  CKLBmp8 b = filled();
  b.ClipRect(CKLRect{F(1.25), F(1.5), F(4.5), F(3)}, 0, 0);
  const int cl = 255 - 64, ct = 255 - 128, cr = 128;  // ToByte of 0.25, 0.5, 0.5
  const std::vector<std::vector<int>> want = {
      {0, 0, 0, 0, 0, 0},
      {0, ct * cl / 255, ct, ct, ct * cr / 255, 0},
      {0, cl, 255, 255, cr, 0},
      {0, 0, 0, 0, 0, 0},  // y1 = 3.0 exactly: row 3 has coverage 0
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Row(y)[x], want[y][x]) << x << "," << y;

  // Both vertical edges in one column: that column keeps the rectangle's share of it.
  CKLBmp8 c = filled();
  c.ClipRect(CKLRect{F(2.25), F(-1), F(2.75), F(9)}, 0, 0);
  EXPECT_EQ(c.Row(1)[2], 191 + 191 - 255);  // ToByte(0.75) + (255 - ToByte(0.25)) - 255
  EXPECT_EQ(c.Row(1)[1], 0);
  EXPECT_EQ(c.Row(1)[3], 0);

  // Empty or outside rectangles clear.
  CKLBmp8 d = filled();
  d.ClipRect(CKLRect{F(3), F(1), F(2), F(2)}, 0, 0);
  EXPECT_EQ(d.Row(1)[2], 0);
}

TEST(Bitmap, ClipRectWeightedForm) {
  CKLBmp32 b(4, 3);
  Fill32(b, 0xFF112233u);
  // x0 = 0.5 from the origin, everything else outside: column 0 alpha halved.
  b.ClipRect(CKLRect{F(5.5), F(-10), F(50), F(50)}, 5, 7);
  EXPECT_EQ(Alpha(b, 0, 0), 127);
  EXPECT_EQ(Px32(b, 0, 2) & 0xFFFFFF, 0x112233u);
  EXPECT_EQ(Alpha(b, 1, 1), 255);

  // Left 0.3 and right 0.7: both edges inside one column, the bitmap is cleared.
  Fill32(b, 0xFF112233u);
  b.ClipRect(CKLRect{F(0.3), F(0), F(0.7), F(3)}, 0, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(Px32(b, x, y), 0u);

  // (0.5, 0.25)-(3.25, 2): corners take products of the two weights.
  CKLBmpGray g(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) g.Row(y)[2 * x] = 50, g.Row(y)[2 * x + 1] = 200;
  g.ClipRect(CKLRect{F(0.5), F(0.25), F(3.25), F(2)}, 0, 0);
  const int wL = 128, wT = 192, wR = 64;
  EXPECT_EQ(g.Row(0)[1], (200 * wT * wL) >> 16);
  EXPECT_EQ(g.Row(0)[3], (200 * wT) >> 8);
  EXPECT_EQ(g.Row(0)[7], (200 * wR * wT) >> 16);
  EXPECT_EQ(g.Row(1)[1], (200 * wL) >> 8);
  EXPECT_EQ(g.Row(1)[3], 200);
  EXPECT_EQ(g.Row(1)[7], (200 * wR) >> 8);
  EXPECT_EQ(g.Row(2)[3], 0);  // bottom at 2.0: the row below has weight 0
  EXPECT_EQ(g.Row(1)[2], 50);  // gray is kept
}

}  // namespace
