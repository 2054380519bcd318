#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/bitmap.h"
#include "raster/raster_tables.h"
#include "raster/scale_map.h"
#include "raster/thread_task.h"
#include "tests/raster/draw_test_support.h"

namespace {

using kltest::Copy;
using kltest::FirstDifference;
using kltest::Fix;
using kltest::NewBitmap;
using kltest::Patterned;
using kltest::PixelAt;
using kltest::RectOf;

constexpr int kScaleFormats[] = {CKLBmp::kFormat8, CKLBmp::kFormatGray, CKLBmp::kFormat32};

// The worker setting for one scope.
struct WorkerSetting {
  int32_t saved = g_KLWorkerCount;
  explicit WorkerSetting(int32_t v) { g_KLWorkerCount = v; }
  ~WorkerSetting() { g_KLWorkerCount = saved; }
};

// A source whose 32-bit pixels are opaque, so that every draw keeps their colours.
std::unique_ptr<CKLBmp> Opaque(int format, int w, int h, uint32_t seed = 1) {
  auto b = Patterned(format, w, h, seed);
  if (format == CKLBmp::kFormat32 || format == CKLBmp::kFormatGray) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) PixelAt(*b, x, y)[kltest::Bpp(*b) - 1] = 255;
  }
  return b;
}

// A source of runs of one value (random lengths up to 11 pixels), each row a new one or a repeat
// of the row above: one value over a group of columns, rows mixed to equal values, and the
// places where they stop. Values 0 and 255 (a one-bit image), or any byte; alpha 255.
std::unique_ptr<CKLBmp> Runs(int format, int w, int h, bool twoLevel, uint32_t seed) {
  auto b = NewBitmap(format, w, h);
  const int bpp = kltest::Bpp(*b);
  uint32_t r = seed;
  const auto next = [&r] { return (r = r * 1103515245u + 12345u) >> 16; };
  for (int y = 0; y < h; ++y) {
    if (y > 0 && next() % 2 == 0) {
      std::memcpy(b->Row(y), b->Row(y - 1), static_cast<size_t>(w) * bpp);
      continue;
    }
    for (int x = 0; x < w;) {
      const uint8_t v = static_cast<uint8_t>(twoLevel ? (next() % 2) * 255 : next() & 255);
      for (int end = std::min(w, x + 1 + static_cast<int>(next() % 11)); x < end; ++x)
        for (int c = 0; c < bpp; ++c) PixelAt(*b, x, y)[c] = c == bpp - 1 && bpp > 1 ? 255 : v;
    }
  }
  return b;
}

TEST(ScaleMap, IdentityMirrorAndClipping) {
  CKLBmp8 src(10, 10), dst(10, 10);
  CKLScaleMap map;
  ASSERT_TRUE(map.Build(RectOf(0, 0, 10, 10), src, dst));
  ASSERT_EQ(map.ncols, 10);
  ASSERT_EQ(map.nrows, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(map.columns[i].pos, int64_t{i} << 16);
    EXPECT_EQ(map.columns[i].len, 0x10000);
    EXPECT_EQ(map.columns[i].cover, 0x10000);
    EXPECT_EQ(map.columns[i].sample, i);
  }
  // Mirrored: the columns still run left to right, their source positions decrease.
  ASSERT_TRUE(map.Build(RectOf(10, 0, 0, 10), src, dst));
  ASSERT_EQ(map.ncols, 10);
  EXPECT_EQ(map.firstColumn, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(map.columns[i].sample, 9 - i) << i;
    EXPECT_EQ(map.columns[i].cover, 0x10000) << i;
  }
  // Half outside on the left: the visible part starts half way into the source.
  ASSERT_TRUE(map.Build(RectOf(-5, 0, 5, 10), src, dst));
  EXPECT_EQ(map.ncols, 5);
  EXPECT_EQ(map.columns[0].pos, 5 << 16);
  // Nothing of the destination covered, or a rectangle of no width: no entries.
  for (const CKLRect& r : {RectOf(10, 0, 20, 10), RectOf(-20, 0, -1, 10), RectOf(3, 0, 3, 10),
                           CKLRect{Fix(3), Fix(0), Fix(3) + 5, Fix(10)}}) {
    ASSERT_TRUE(map.Build(r, src, dst));
    EXPECT_TRUE(map.Empty());
  }
}

TEST(DrawScaled, IdentityCopiesEveryFormat) {
  for (int format : kScaleFormats) {
    auto src = Patterned(format, 10, 10);
    auto dst = NewBitmap(format, 10, 10);
    dst->ClearPixels();
    ASSERT_EQ(src->DrawScaled(RectOf(0, 0, 10, 10), dst.get()), 1);
    EXPECT_EQ(FirstDifference(*src, *dst), "") << format;
  }
}

TEST(DrawScaled, HalfPixelShiftBlendsTheFirstColumn) {
  auto src = Patterned(CKLBmp::kFormat8, 10, 10);
  CKLBmp8 dst(10, 10);
  std::memset(dst.pixels, 200, static_cast<size_t>(dst.stride) * 10);
  ASSERT_EQ(src->DrawScaled(RectOf(0.5, 0, 10.5, 10), &dst), 1);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(dst.Row(y)[0], (src->Row(y)[0] * 0x8000 + 0x8000 * 200 + 0x8000) >> 16) << y;
    for (int x = 1; x < 10; ++x) EXPECT_EQ(dst.Row(y)[x], src->Row(y)[x]) << x << "," << y;
  }
}

TEST(DrawScaled, MirrorsEachAxis) {
  for (int format : kScaleFormats) {
    auto src = Opaque(format, 10, 8);
    const int bpp = kltest::Bpp(*src);
    struct Case {
      CKLRect rect;
      bool flipX, flipY;
    };
    for (const Case& c : {Case{RectOf(10, 0, 0, 8), true, false}, Case{RectOf(0, 8, 10, 0), false, true},
                          Case{RectOf(10, 8, 0, 0), true, true}}) {
      auto dst = NewBitmap(format, 10, 8);
      dst->ClearPixels();
      ASSERT_EQ(src->DrawScaled(c.rect, dst.get()), 1);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
          const int sx = c.flipX ? 9 - x : x, sy = c.flipY ? 7 - y : y;
          ASSERT_EQ(std::memcmp(PixelAt(*dst, x, y), PixelAt(*src, sx, sy), bpp), 0)
              << format << " " << c.flipX << c.flipY << " at " << x << "," << y;
        }
    }
  }
}

// Each channel of an 8-bit or gray pixel is its centre's source pixel blended by coverage,
// (d (0x10000 - v) + s v + 0x8000) >> 16 with v the product of the column's and the row's shares:
// magnified (rows repeating a source row, whole and partly covered), reduced, shifted, mirrored
// and cut by the destination's edges, over a destination that holds a pattern.
TEST(DrawScaled, EachPixelIsItsCentreSampleBlendedByCoverage) {
  const CKLRect rects[] = {RectOf(0, 0, 150, 120),      RectOf(0.4, 0.3, 149.7, 119.2), RectOf(149.5, 2.5, 0.25, 118.75),
                           RectOf(-20.6, 130.2, 160.3, -9.1), RectOf(3.5, 1.25, 20.6, 17.3), RectOf(10, 10, 11.5, 90.5), RectOf(0.05, 0.03, 148.97, 119.96)};
  for (const int format : {CKLBmp::kFormat8, CKLBmp::kFormatGray}) {
    const int bpp = format / 8;
    auto src = Runs(format, 23, 19, false, 3);
    for (size_t r = 0; r < std::size(rects); ++r) {
      auto dst = Patterned(format, 150, 120, 5);
      const auto before = Copy(*dst);
      ASSERT_EQ(src->DrawScaled(rects[r], dst.get()), 1);
      CKLScaleMap map;
      ASSERT_TRUE(map.Build(rects[r], *src, *dst));
      for (int i = 0; i < map.nrows; ++i)
        for (int j = 0; j < map.ncols; ++j) {
          const uint64_t v = (uint64_t{static_cast<uint32_t>(map.rows[i].cover)} * static_cast<uint32_t>(map.columns[j].cover)) >> 16;
          const int x = map.firstColumn + j, y = map.firstRow + i;
          for (int c = 0; c < bpp; ++c) {
            const uint64_t under = PixelAt(*before, x, y)[c], over = PixelAt(*src, map.columns[j].sample, map.rows[i].sample)[c];
            ASSERT_EQ(PixelAt(*dst, x, y)[c], (under * (0x10000 - v) + over * v + 0x8000) >> 16)
                << "format " << format << " rect " << r << " at " << x << "," << y << " channel " << c;
          }
        }
    }
  }
}

TEST(DrawScaled, OnePixelWideSourceFillsRowsWithoutBlending) {
  CKLBmp32 src(1, 3);
  const uint32_t colours[3] = {0x80112233u, 0xFF445566u, 0x10778899u};
  for (int y = 0; y < 3; ++y) std::memcpy(src.Row(y), &colours[y], 4);
  CKLBmp32 dst(6, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) std::memcpy(PixelAt(dst, x, y), "\x09\x09\x09\x09", 4);
  // The rectangle's edges cross pixels 0 and 4; they are filled all the same.
  ASSERT_EQ(src.DrawScaled(RectOf(0.5, 0, 4.5, 3), &dst), 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(PixelAt(dst, x, y), &colours[y], 4), 0) << x << "," << y;
    EXPECT_EQ(PixelAt(dst, 5, y)[0], 9);  // outside the rectangle
  }
}

TEST(DrawScaled, CoverageBlendsThe32BitEdges) {
  CKLBmp32 src(4, 4), dst(8, 4);
  const uint32_t red = 0xFFFF0000u, half = 0x80FF0000u, grey = 0xFF808080u, none = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) std::memcpy(PixelAt(src, x, y), x < 2 ? &red : &half, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) std::memcpy(PixelAt(dst, x, y), y < 2 ? &grey : &none, 4);
  // Columns 0 and 4 are half covered; rows 0-1 lie over grey, rows 2-3 over transparent pixels.
  ASSERT_EQ(src.DrawScaled(RectOf(0.5, 0, 4.5, 4), &dst), 1);
  const uint8_t* overGrey = PixelAt(dst, 0, 0);  // red at half coverage over grey
  EXPECT_EQ(overGrey[2], (0x80 * 0x8000 + 0xFF * 0x8000 + 0x8000) >> 16);
  EXPECT_EQ(overGrey[0], (0x80 * 0x8000 + 0x8000) >> 16);
  const uint8_t* overClear = PixelAt(dst, 0, 2);  // the source colour with half its alpha
  EXPECT_EQ(overClear[2], 0xFF);
  EXPECT_EQ(overClear[3], 0x7F);
  const uint8_t* inside = PixelAt(dst, 1, 3);  // opaque enough: copied whole
  EXPECT_EQ(std::memcmp(inside, &red, 4), 0);
  // Fully covered translucent red over grey: composited by its own alpha, not put in its place.
  const uint8_t* translucent = PixelAt(dst, 3, 0);
  const uint32_t w = 0x10000u * 0x80 / 255;
  EXPECT_EQ(translucent[2], (0x80 * (0x10000 - w) + 0xFF * w + 0x8000) >> 16);
  EXPECT_EQ(translucent[1], (0x80 * (0x10000 - w) + 0x8000) >> 16);
  EXPECT_EQ(translucent[0], (0x80 * (0x10000 - w) + 0x8000) >> 16);
  EXPECT_EQ(translucent[3], 0xFF);
}

// Which band worker DrawScaledMT ran, found by running each on a copy.
TEST(DrawScaledMT, KindByScaleAndSmallFallback) {
  auto src = Opaque(CKLBmp::kFormat8, 100, 100);
  struct Case {
    double size;
    void (*worker)(const CKLScaleBand&);
  };
  for (const Case& c : {Case{20, CKLBmp8::ScaleBandSmooth}, Case{150, CKLBmp8::ScaleBandBox},
                        Case{300, CKLBmp8::ScaleBandBilinear}}) {
    const int n = static_cast<int>(c.size);
    CKLBmp8 viaDraw(n, n), viaWorker(n, n);
    viaDraw.ClearPixels();
    viaWorker.ClearPixels();
    const CKLRect rect = RectOf(0, 0, c.size, c.size);
    ASSERT_EQ(src->DrawScaledMT(rect, &viaDraw), 1);
    CKLScaleMap map;
    ASSERT_TRUE(map.Build(rect, *src, viaWorker));
    c.worker(CKLScaleBand{src.get(), &map, 0, map.nrows, viaWorker.Row(0), viaWorker.stride, nullptr});
    EXPECT_EQ(FirstDifference(viaDraw, viaWorker), "") << c.size;
    // The three kinds differ on this source, so the match names the kind.
    for (auto other : {CKLBmp8::ScaleBandSmooth, CKLBmp8::ScaleBandBox, CKLBmp8::ScaleBandBilinear}) {
      if (other == c.worker) continue;
      CKLBmp8 alt(n, n);
      alt.ClearPixels();
      other(CKLScaleBand{src.get(), &map, 0, map.nrows, alt.Row(0), alt.stride, nullptr});
      EXPECT_NE(FirstDifference(viaDraw, alt), "") << c.size;
    }
  }
  // A rectangle under 4 pixels draws as DrawScaled.
  struct Small {
    CKLRect rect;
    int w, h;
  };
  for (const Small& s : {Small{RectOf(0, 0, 3.5, 40), 40, 40}, Small{RectOf(0, 0, 3, 100), 3, 100}}) {
    CKLBmp8 a(s.w, s.h), b(s.w, s.h);
    a.ClearPixels();
    b.ClearPixels();
    ASSERT_EQ(src->DrawScaledMT(s.rect, &a), 1);
    ASSERT_EQ(src->DrawScaled(s.rect, &b), 1);
    EXPECT_EQ(FirstDifference(a, b), "");
  }
  // A destination of 3 rows, the draw moved up over it, gives the rows the whole draw gives.
  CKLBmp8 whole(40, 40), cut(40, 3);
  whole.ClearPixels();
  cut.ClearPixels();
  ASSERT_EQ(src->DrawScaledMT(RectOf(0, 0, 40, 40), &whole), 1);
  ASSERT_EQ(src->DrawScaledMT(RectOf(0, -36, 40, 4), &cut), 1);
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(cut.Row(y), whole.Row(36 + y), 40), 0) << "row " << y;
}

TEST(DrawScaledMT, FilteredKindsKeepUniformAndLinearImages) {
  // A uniform opaque image stays uniform whatever the kind (the smooth kind's mean of nine
  // equal pixels is that pixel; its blend with weight a of 256 may lose one level).
  for (int format : kScaleFormats) {
    auto src = NewBitmap(format, 40, 30);
    kltest::FillBytes(*src, [](int, int, int c) { return static_cast<uint8_t>(c == 3 ? 255 : 100 + 40 * c); });
    if (format == CKLBmp::kFormatGray) kltest::FillBytes(*src, [](int, int, int c) { return c == 1 ? 255 : 100; });
    for (double scale : {0.2, 1.5, 3.0}) {
      const int w = static_cast<int>(40 * scale), h = static_cast<int>(30 * scale);
      auto dst = NewBitmap(format, w, h);
      dst->ClearPixels();
      ASSERT_EQ(src->DrawScaledMT(RectOf(0, 0, w, h), dst.get()), 1);
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
          for (int c = 0; c < kltest::Bpp(*dst); ++c) {
            const int want = PixelAt(*src, 0, 0)[c];
            ASSERT_NEAR(PixelAt(*dst, x, y)[c], want, 1) << format << " scale " << scale << " at " << x << "," << y;
          }
    }
  }
  // Bilinear reproduces a ramp between pixel centres: 3x of value 10 u puts 10 u at destination
  // column 3 u + 1, the centre of source pixel u, and holds the end values half a pixel flat.
  CKLBmp8 ramp(20, 5);
  kltest::FillBytes(ramp, [](int x, int, int) { return static_cast<uint8_t>(10 * x); });
  CKLBmp8 out(60, 15);
  ASSERT_EQ(ramp.DrawScaledMT(RectOf(0, 0, 60, 15), &out), 1);
  for (int x = 0; x < 60; ++x)
    EXPECT_NEAR(out.Row(7)[x], std::clamp(10.0 * ((x + 0.5) / 3 - 0.5), 0.0, 190.0), 1.0) << x;
}

// Channel c of the bilinear interpolation at map entry (i, j): source pixels hold their values at
// their centres; horizontal only on the last row, vertical only at the last column.
uint32_t BilinearAt(const CKLBmp& src, const CKLScaleMap& map, int i, int j, int c, int bpp) {
  const auto centre = [](const CKLScaleMapEntry& e) { return std::max<int64_t>(e.pos + e.len / 2 - 0x8000, 0); };
  const int64_t px = centre(map.columns[j]), py = centre(map.rows[i]);
  const int lastX = src.width - 1, lastY = src.height - 1;
  const int x = static_cast<int>(std::min<int64_t>(px >> 16, lastX)), y = static_cast<int>(std::min<int64_t>(py >> 16, lastY));
  const uint32_t fx = x == px >> 16 ? px & 0xFFFF : 0, fy = y == py >> 16 ? py & 0xFFFF : 0;
  auto p = [&](int u, int v) { return uint32_t{src.Row(v)[u * bpp + c]}; };
  if (y == lastY) return x == lastX ? p(x, y) : (p(x, y) * (0x10000 - fx) + fx * p(x + 1, y)) >> 16;
  if (x == lastX) return (p(x, y) * (0x10000 - fy) + fy * p(x, y + 1)) >> 16;
  return (fy * ((p(x, y + 1) * (0x10000 - fx) + fx * p(x + 1, y + 1)) >> 16) +
          (0x10000 - fy) * ((p(x, y) * (0x10000 - fx) + fx * p(x + 1, y)) >> 16)) >> 16;
}

// The bilinear worker reuses horizontal passes across rows; its pixels must still be the
// interpolation at each entry's centre.
// Each channel of an 8-bit source, and of an opaque 32-bit one (whose pixels land as they are
// interpolated), is the interpolation at its entry's centre.
TEST(DrawScaledMT, BilinearIsTheInterpolationAtEachEntry) {
  for (const int format : {CKLBmp::kFormat8, CKLBmp::kFormat32}) {
    const int bpp = format / 8;
    auto src = Patterned(format, 23, 17);
    if (format == CKLBmp::kFormat32) {
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) src->Row(y)[4 * x + 3] = 255;
    }
    for (const CKLRect& rect : {RectOf(0, 0, 70, 51), RectOf(3.3, 2.7, 600.2, 300.9), RectOf(400, 60, 1, 0)}) {
      auto dst = NewBitmap(format, 600, 310);
      dst->ClearPixels();
      ASSERT_EQ(src->DrawScaledMT(rect, dst.get()), 1);
      CKLScaleMap map;
      ASSERT_TRUE(map.Build(rect, *src, *dst));
      for (int i = 0; i < map.nrows; ++i)
        for (int j = 0; j < map.ncols; ++j)
          for (int c = 0; c < bpp; ++c)
            ASSERT_EQ(dst->Row(map.firstRow + i)[(map.firstColumn + j) * bpp + c], BilinearAt(*src, map, i, j, c, bpp))
                << format << " " << i << "," << j;
    }
  }
}

// Sources of runs magnified at least twice each way (the bilinear kind), shifted, mirrored, cut
// by the destination's edges and wider than the worker's chunk of columns: every channel of every format, and the entries of an opaque
// and of a translucent palette, are those of the interpolation at each entry's centre.
TEST(DrawScaledMT, BilinearOfRunsIsTheInterpolationAtEachEntry) {
  struct Case {
    int w, h;
    CKLRect rect;
  };
  const Case cases[] = {
      {41, 37, RectOf(0, 0, 85.4, 77.1)},     {41, 37, RectOf(85.4, 3.2, 0.6, 80.1)},
      {41, 37, RectOf(-7.3, 80, 90, -5.5)},   {150, 20, RectOf(1.5, 0.25, 451.5, 61)},
      {5, 40, RectOf(0.5, 0, 30.7, 250.3)},   {33, 29, RectOf(2, 2, 268, 234)},
  };
  const uint32_t seeds[] = {1, 7};
  for (const Case& k : cases)
    for (const uint32_t seed : seeds)
      for (const bool twoLevel : {true, false}) {
        const std::string where = std::to_string(k.w) + "x" + std::to_string(k.h) + " seed " + std::to_string(seed) +
                                  (twoLevel ? " two-level" : " bytes");
        for (const int format : kScaleFormats) {
          const int bpp = format / 8;
          auto src = Runs(format, k.w, k.h, twoLevel, seed);
          auto dst = NewBitmap(format, 460, 260);
          dst->ClearPixels();
          ASSERT_EQ(src->DrawScaledMT(k.rect, dst.get()), 1);
          CKLScaleMap map;
          ASSERT_TRUE(map.Build(k.rect, *src, *dst));
          for (int i = 0; i < map.nrows; ++i)
            for (int j = 0; j < map.ncols; ++j)
              for (int c = 0; c < bpp; ++c)
                ASSERT_EQ(dst->Row(map.firstRow + i)[(map.firstColumn + j) * bpp + c], BilinearAt(*src, map, i, j, c, bpp))
                    << where << " format " << format << " at " << i << "," << j;
        }
        // Palettes: opaque entries land as they are; translucent ones blend over what lies there.
        auto indices = Runs(CKLBmp::kFormat8, k.w, k.h, twoLevel, seed);
        for (const bool opaque : {true, false}) {
          uint32_t palette[256];
          for (uint32_t e = 0; e < 256; ++e) palette[e] = (opaque || e % 3 ? 0xFF000000u : e << 24) | ((e * 0x010307u) & 0xFFFFFFu);
          CKLBmp32 dst(460, 260);
          kltest::FillBytes(dst, [](int x, int y, int c) { return static_cast<uint8_t>(x + 3 * y + 50 * c); });
          const auto before = Copy(dst);
          ASSERT_EQ(static_cast<const CKLBmp8&>(*indices).DrawIndexedMT(k.rect, palette, &dst), 1);
          CKLScaleMap map;
          ASSERT_TRUE(map.Build(k.rect, *indices, dst));
          for (int i = 0; i < map.nrows; ++i)
            for (int j = 0; j < map.ncols; ++j) {
              const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + BilinearAt(*indices, map, i, j, 0, 1));
              const uint8_t* under = PixelAt(*before, map.firstColumn + j, map.firstRow + i);
              uint8_t want[4];
              const uint32_t l = e[3] + 1u;
              for (int c = 0; c < 3; ++c) want[c] = e[3] == 255 ? e[c] : static_cast<uint8_t>((l * e[c] + (256 - l) * under[c]) >> 8);
              want[3] = e[3] == 255 ? 255 : KLAlphaUnion[under[3]][e[3]];
              ASSERT_EQ(std::memcmp(PixelAt(dst, map.firstColumn + j, map.firstRow + i), want, 4), 0)
                  << where << (opaque ? " opaque" : " translucent") << " palette at " << i << "," << j;
            }
        }
      }
}

TEST(DrawScaledMT, BoxKeepsTranslucentColoursAndSkipsTransparentSources) {
  // All alphas 0: the destination is left as it was.
  CKLBmp32 clear(40, 40), dst(30, 30);
  clear.ClearPixels();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) std::memcpy(PixelAt(dst, x, y), "\x10\x20\x30\x40", 4);
  auto before = Copy(dst);
  ASSERT_EQ(clear.DrawScaledMT(RectOf(0, 0, 30, 30), &dst), 1);
  EXPECT_EQ(FirstDifference(*before, dst), "");
  // A translucent source keeps its colour over a transparent destination and composites over
  // an opaque one as its alpha says.
  CKLBmp32 tinted(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) std::memcpy(PixelAt(tinted, x, y), "\x32\x64\xC8\x80", 4);  // B 50 G 100 R 200, alpha 128
  CKLBmp32 onClear(30, 30), onWhite(30, 30);
  onClear.ClearPixels();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) std::memcpy(PixelAt(onWhite, x, y), "\xFF\xFF\xFF\xFF", 4);
  ASSERT_EQ(tinted.DrawScaledMT(RectOf(0, 0, 30, 30), &onClear), 1);
  ASSERT_EQ(tinted.DrawScaledMT(RectOf(0, 0, 30, 30), &onWhite), 1);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 29; ++x) {
      const uint8_t* p = PixelAt(onClear, x, y);
      ASSERT_NEAR(p[0], 50, 1);
      ASSERT_NEAR(p[1], 100, 1);
      ASSERT_NEAR(p[2], 200, 1);
      ASSERT_NEAR(p[3], 128, 1);
      const uint8_t* q = PixelAt(onWhite, x, y);
      ASSERT_NEAR(q[0], 50 * 128 / 255.0 + 255 * 127 / 255.0, 2);
      ASSERT_NEAR(q[2], 200 * 128 / 255.0 + 255 * 127 / 255.0, 2);
      ASSERT_GE(q[3], 254);
    }
}

// The box kind written out plainly from the map's entries: each covered source pixel weighs
// (row weight * column weight) >> 16, the first and last pixels of an entry their shares and
// those between the whole weight; 32-bit colours count by their alphas.
void ReferenceBox(const CKLBmp& src, const CKLScaleMap& m, CKLBmp& dst) {
  const auto weight = [](const CKLScaleMapEntry& e, int i, uint32_t whole) -> uint64_t {
    return i == e.first ? uint32_t(e.firstWeight) : i == e.last ? uint32_t(e.lastWeight) : whole;
  };
  const auto byte = [](uint64_t v) { return static_cast<uint8_t>(std::min<uint64_t>(v, 255)); };
  const int bpp = kltest::Bpp(src);
  for (int i = 0; i < m.nrows; ++i) {
    const CKLScaleMapEntry& row = m.rows[i];
    for (int j = 0; j < m.ncols; ++j) {
      const CKLScaleMapEntry& col = m.columns[j];
      if (row.last < row.first || col.last < col.first) continue;
      uint64_t sum[4] = {}, alphaWeighted[3] = {};
      for (int r = row.first; r <= row.last; ++r)
        for (int c = col.first; c <= col.last; ++c) {
          const uint64_t w = (weight(row, r, m.weightY) * weight(col, c, m.weightX)) >> 16;
          const uint8_t* p = PixelAt(src, c, r);
          for (int k = 0; k < bpp; ++k) sum[k] += p[k] * w;
          for (int k = 0; k < 3 && bpp == 4; ++k) alphaWeighted[k] += uint64_t{p[k]} * p[3] * w;
        }
      uint8_t* d = PixelAt(dst, m.firstColumn + j, m.firstRow + i);
      const uint64_t cov = (((uint64_t(uint32_t(row.cover)) * uint32_t(col.cover)) >> 16));
      if (bpp < 4) {
        for (int k = 0; k < bpp; ++k) d[k] = byte(((0x10000 - cov) * d[k] + sum[k]) >> 16);
        continue;
      }
      const uint64_t sa = sum[3];
      uint64_t colour[3];
      for (int k = 0; k < 3; ++k) colour[k] = alphaWeighted[k] / 255;
      if (sa <= 0x1FFFF) continue;
      if (sa >= 0xFC0001) {
        for (int k = 0; k < 3; ++k) d[k] = byte(colour[k] >> 16);
        d[3] = byte(sa >> 16);
      } else if (d[3] > 1) {
        const uint64_t keep = 0x10000 - ((sa + 0x10000) >> 8);
        for (int k = 0; k < 3; ++k) d[k] = byte((colour[k] + d[k] * keep) >> 16);
        d[3] = byte((sa + d[3] * keep) >> 16);
      } else {
        for (int k = 0; k < 3; ++k) d[k] = byte(colour[k] * 255 / sa);
        d[3] = byte(sa >> 16);
      }
    }
  }
}

// Magnified, reduced, mirrored and shifted draws of every format, 32-bit sources opaque,
// translucent and opaque in some rows only, over a patterned destination: the box worker gives
// the plain weighted sums.
TEST(DrawScaledMT, BoxIsTheWeightedSumOfEveryCoveredPixel) {
  struct Source {
    int format;
    int alpha;  // 32-bit: 0 patterned, 1 opaque, 2 opaque in even rows
  };
  const Source sources[] = {{CKLBmp::kFormat8, 0}, {CKLBmp::kFormatGray, 0}, {CKLBmp::kFormat32, 0},
                            {CKLBmp::kFormat32, 1}, {CKLBmp::kFormat32, 2}};
  const CKLRect rects[] = {RectOf(0.3, 0.6, 53.6, 40.2),    RectOf(-2.5, 1.25, 70, 75.5), RectOf(39.75, 0, 0.5, 29.9),
                           RectOf(0, 30.5, 20.2, 0.25),      RectOf(3, 2, 15.3, 13.1),     RectOf(0.5, 0.5, 40.5, 30.5),
                           RectOf(-10.2, -7.7, 61.1, 47.3)};
  for (const Source& source : sources) {
    auto src = Patterned(source.format, 40, 30, 3);
    if (source.alpha)
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          uint8_t* p = PixelAt(*src, x, y);
          if (source.alpha == 1 || y % 2 == 0) p[3] = 255;
        }
    for (const CKLRect& rect : rects) {
      auto dst = Patterned(source.format, 60, 50, 9);
      if (source.format == CKLBmp::kFormat32)
        for (int y = 0; y < 50; ++y) PixelAt(*dst, y % 7, y)[3] = static_cast<uint8_t>(y % 2);  // some clear pixels
      auto expected = Copy(*dst);
      CKLScaleMap map;
      ASSERT_TRUE(map.Build(rect, *src, *dst));
      ReferenceBox(*src, map, *expected);
      uint8_t* first = dst->Row(map.firstRow) + map.firstColumn * kltest::Bpp(*dst);
      const CKLScaleBand band{src.get(), &map, 0, map.nrows, first, dst->stride, nullptr};
      if (source.format == CKLBmp::kFormat8) CKLBmp8::ScaleBandBox(band);
      if (source.format == CKLBmp::kFormatGray) CKLBmpGray::ScaleBandBox(band);
      if (source.format == CKLBmp::kFormat32) CKLBmp32::ScaleBandBox(band);
      EXPECT_EQ(FirstDifference(*expected, *dst), "")
          << source.format << " alpha " << source.alpha << " rect " << rect.x0 / 67108864.0 << "," << rect.y0 / 67108864.0
          << " " << rect.x1 / 67108864.0 << "," << rect.y1 / 67108864.0;
    }
  }
}

// Opaque 32-bit sources of odd sizes at a table of scales, reduced, magnified and one to one
// from whole pixels (a destination pixel inside one source pixel along an axis weighs it
// whole, on one axis or both), drawn in bands that start at odd row entries: every band gives
// the plain weighted sums.
TEST(DrawScaledMT, OpaqueBoxBandsGiveTheWeightedSums) {
  struct Scale {
    double x, y, x0, y0;  // x0, y0: where the rectangle starts
  };
  const Scale scales[] = {{1.27, 0.63, 0.3, 0.7}, {0.63, 1.27, 0.3, 0.7}, {1.9, 0.4, 0.3, 0.7}, {0.4, 1.9, 0.3, 0.7},
                          {1.01, 1.01, 0.3, 0.7}, {0.99, 0.51, 0.3, 0.7}, {1.5, 1.5, 0.3, 0.7}, {0.77, 0.77, 0.3, 0.7},
                          {1.0, 0.7, 2, 0.7},     {2.0, 0.6, 1, 0.3},     {0.6, 2.0, 0.5, 3},   {1.0, 1.0, 1, 0.5},
                          {1.5, 2.0, 1, 2},       {2.0, 1.0, 1, 2},       {1.3, 1.0, 0.5, 1}};
  auto src = Patterned(CKLBmp::kFormat32, 37, 23, 5);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) PixelAt(*src, x, y)[3] = 255;
  for (const Scale& scale : scales) {
    const double w = 37 * scale.x, h = 23 * scale.y;
    auto dst = Patterned(CKLBmp::kFormat32, 80, 50, 9);
    for (int y = 0; y < 50; ++y) PixelAt(*dst, y % 7, y)[3] = static_cast<uint8_t>(y % 2);  // some clear pixels
    auto expected = Copy(*dst);
    CKLScaleMap map;
    ASSERT_TRUE(map.Build(RectOf(scale.x0, scale.y0, scale.x0 + w, scale.y0 + h), *src, *dst));
    ReferenceBox(*src, map, *expected);
    for (int first = 0; first < map.nrows;) {
      const int end = std::min(map.nrows, first + 3 + first % 5);
      uint8_t* at = dst->Row(map.firstRow + first) + map.firstColumn * 4;
      CKLBmp32::ScaleBandBox(CKLScaleBand{src.get(), &map, first, end, at, dst->stride, nullptr});
      first = end;
    }
    EXPECT_EQ(FirstDifference(*expected, *dst), "") << scale.x << " x " << scale.y;
  }
}

// Sources of every format of odd sizes, 32-bit ones translucent, reduced from little to so
// much that an entry covers dozens of pixels (long runs of one weight along a row), drawn in
// bands that start at odd row entries: every band gives the plain weighted sums.
TEST(DrawScaledMT, ReducedBoxBandsGiveTheWeightedSums) {
  struct Scale {
    double x, y;
  };
  const Scale scales[] = {{0.47, 0.31}, {0.13, 0.29}, {0.05, 0.09}, {0.021, 0.4}, {0.3, 0.033}, {0.011, 0.017}, {0.7, 0.061}, {0.63, 0.71}, {1.3, 0.5}};
  for (int format : kScaleFormats) {
    auto src = Patterned(format, 331, 173, 4);
    for (const Scale& scale : scales) {
      const double w = 331 * scale.x, h = 173 * scale.y;
      auto dst = Patterned(format, 40, 60, 9);
      if (format == CKLBmp::kFormat32)
        for (int y = 0; y < 60; ++y) PixelAt(*dst, y % 7, y)[3] = static_cast<uint8_t>(y % 2);  // some clear pixels
      auto expected = Copy(*dst);
      CKLScaleMap map;
      ASSERT_TRUE(map.Build(RectOf(0.3, 0.7, 0.3 + w, 0.7 + h), *src, *dst));
      ReferenceBox(*src, map, *expected);
      for (int first = 0; first < map.nrows;) {
        const int end = std::min(map.nrows, first + 1 + first % 3);
        uint8_t* at = dst->Row(map.firstRow + first) + map.firstColumn * kltest::Bpp(*dst);
        const CKLScaleBand band{src.get(), &map, first, end, at, dst->stride, nullptr};
        if (format == CKLBmp::kFormat8) CKLBmp8::ScaleBandBox(band);
        if (format == CKLBmp::kFormatGray) CKLBmpGray::ScaleBandBox(band);
        if (format == CKLBmp::kFormat32) CKLBmp32::ScaleBandBox(band);
        first = end;
      }
      EXPECT_EQ(FirstDifference(*expected, *dst), "") << format << ": " << scale.x << " x " << scale.y;
    }
  }
}

// Every kind and format gives the same pixels in 1, 2 or 4 bands, by the workers directly and
// through the draw with the worker setting raised.
TEST(DrawScaledMT, BandsGiveTheSamePixels) {
  for (int format : kScaleFormats) {
    auto src = Patterned(format, 300, 200);
    for (double scale : {0.2, 1.5, 3.0}) {
      const int w = static_cast<int>(300 * scale), h = static_cast<int>(200 * scale);
      auto base = Patterned(format, w, h, 7);
      const CKLRect rect = RectOf(0.25, 0.75, w - 0.5, h - 0.25);
      auto single = Copy(*base);
      ASSERT_EQ(src->DrawScaledMT(rect, single.get()), 1);
      CKLScaleMap map;
      ASSERT_TRUE(map.Build(rect, *src, *base));
      void (*workers[3][3])(const CKLScaleBand&) = {
          {CKLBmp8::ScaleBandSmooth, CKLBmp8::ScaleBandBox, CKLBmp8::ScaleBandBilinear},
          {CKLBmpGray::ScaleBandSmooth, CKLBmpGray::ScaleBandBox, CKLBmpGray::ScaleBandBilinear},
          {CKLBmp32::ScaleBandSmooth, CKLBmp32::ScaleBandBox, CKLBmp32::ScaleBandBilinear}};
      const int f = format == 8 ? 0 : format == 16 ? 1 : 2;
      const int kind = scale < 0.25 ? 0 : scale < 2 ? 1 : 2;
      for (int bands : {2, 4}) {
        auto split = Copy(*base);
        const int per = map.nrows / bands;
        for (int b = 0; b < bands; ++b) {
          const int first = b * per, end = b == bands - 1 ? map.nrows : first + per;
          uint8_t* row = split->Row(map.firstRow + first) + map.firstColumn * kltest::Bpp(*split);
          workers[f][kind](CKLScaleBand{src.get(), &map, first, end, row, split->stride, nullptr});
        }
        EXPECT_EQ(FirstDifference(*single, *split), "") << format << " scale " << scale << " bands " << bands;
      }
      WorkerSetting setting(4);
      auto threaded = Copy(*base);
      ASSERT_EQ(src->DrawScaledMT(rect, threaded.get()), 1);
      EXPECT_EQ(FirstDifference(*single, *threaded), "") << format << " scale " << scale << " threaded";
    }
  }
}

TEST(DrawScaledMT, ExtremeReductionAndMagnificationComplete) {
  // Both axes reduced below 1/256: the load estimate has no area to divide by.
  WorkerSetting setting(4);
  auto big = Opaque(CKLBmp::kFormat8, 1100, 1100);
  CKLBmp8 tiny(8, 8);
  tiny.ClearPixels();
  ASSERT_EQ(big->DrawScaledMT(RectOf(0, 0, 4, 4), &tiny), 1);
  CKLBmp8 wide(20, 20);
  ASSERT_EQ(big->DrawScaledMT(RectOf(0, 0, 4.1, 4.1), &wide), 1);
  // A source pixel over more than 65536 destination pixels covers each of them once: whole
  // pixels take it unblended. (The shares of the first and last columns and rows lie below the
  // map's 16.16 precision; those pixels stay as they were.)
  for (int format : kScaleFormats) {
    auto two = Opaque(format, 2, 2);
    auto dst = NewBitmap(format, 16, 16);
    dst->ClearPixels();
    const double huge = 1 << 22;
    ASSERT_EQ(two->DrawScaled(RectOf(-huge + 8, -huge + 8, huge + 8, huge + 8), dst.get()), 1);
    for (int y = 1; y < 15; ++y)
      for (int x = 1; x < 15; ++x) {
        const int sx = x < 8 ? 0 : 1, sy = y < 8 ? 0 : 1;
        ASSERT_EQ(std::memcmp(PixelAt(*dst, x, y), PixelAt(*two, sx, sy), kltest::Bpp(*dst)), 0)
            << format << " at " << x << "," << y;
      }
    auto smooth = NewBitmap(format, 16, 16);
    smooth->ClearPixels();
    EXPECT_EQ(two->DrawScaledMT(RectOf(-huge + 8, -huge + 8, huge + 8, huge + 8), smooth.get()), 1);
  }
  // Sides far beyond any bitmap are clamped: the draw completes and stays inside.
  auto src = Opaque(CKLBmp::kFormat32, 5, 5);
  CKLBmp32 dst(10, 10);
  dst.ClearPixels();
  const CKLRect wild{INT64_MIN / 2, -(int64_t{1} << 60), INT64_MAX / 2, int64_t{1} << 61};
  EXPECT_EQ(src->DrawScaled(wild, &dst), 1);
  EXPECT_EQ(src->DrawScaledMT(wild, &dst), 1);
}

TEST(DrawScaled, RefusesUnusableAndMismatchedDestinations) {
  auto src = Patterned(CKLBmp::kFormat8, 4, 4);
  CKLBmp32 other(4, 4);
  other.ClearPixels();
  CKLBmp8 none;
  const CKLRect rect = RectOf(0, 0, 4, 4);
  EXPECT_EQ(src->DrawScaled(rect, nullptr), 0);
  EXPECT_EQ(src->DrawScaled(rect, &none), 0);
  EXPECT_EQ(src->DrawScaled(rect, &other), 0);
  EXPECT_EQ(src->DrawScaledMT(rect, &other), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(other.Row(y)[x], 0);
  // A rectangle wholly outside writes nothing and succeeds.
  CKLBmp8 dst(4, 4);
  std::memset(dst.pixels, 7, 16);
  EXPECT_EQ(src->DrawScaledMT(RectOf(10, 10, 20, 20), &dst), 1);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(dst.pixels[i], 7);
}

// Each pixel is the entry of its centre's index: copied where the entry is opaque enough at the
// pixel's coverage (alpha x coverage from 0xFC0001, as 32-bit samples are), else over a
// transparent pixel the entry with its alpha scaled, else blended channel by channel. Magnified
// (rows repeating an index row, near-whole and whole coverage), reduced, shifted, mirrored and cut,
// with opaque and translucent palettes, over opaque and transparent pixels.
TEST(DrawIndexed, EachPixelIsItsEntryByCoverage) {
  const CKLRect rects[] = {RectOf(0, 0, 150, 120),           RectOf(0.4, 0.3, 149.7, 119.2),
                           RectOf(149.5, 2.5, 0.25, 118.75),  RectOf(-20.6, 130.2, 160.3, -9.1),
                           RectOf(3.5, 1.25, 20.6, 17.3),     RectOf(10, 10, 11.5, 90.5),
                           RectOf(0.05, 0.03, 148.97, 119.96), RectOf(0, 0, 138, 114)};
  const auto indices = Runs(CKLBmp::kFormat8, 23, 19, false, 3);
  for (const bool translucent : {false, true}) {
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t alpha = translucent && i % 3 == 0 ? (i * 7) & 255 : 255;
      palette[i] = alpha << 24 | (i * 37 & 255) << 16 | (255 - i) << 8 | (i * 11 & 255);
    }
    for (size_t r = 0; r < std::size(rects); ++r) {
      // Transparent (alpha under 3) in blocks, opaque elsewhere.
      CKLBmp32 dst(150, 120);
      kltest::FillBytes(dst, [](int x, int y, int c) {
        return static_cast<uint8_t>(c < 3 ? x * 5 + y * 3 + c : (x / 16 + y / 16) % 2 ? (x + y) % 3 : 200 + x % 50);
      });
      const auto before = Copy(dst);
      ASSERT_EQ(static_cast<const CKLBmp8&>(*indices).DrawIndexed(rects[r], palette, &dst), 1);
      CKLScaleMap map;
      ASSERT_TRUE(map.Build(rects[r], *indices, dst));
      for (int i = 0; i < map.nrows; ++i)
        for (int j = 0; j < map.ncols; ++j) {
          const uint32_t v = static_cast<uint32_t>(
              (uint64_t{static_cast<uint32_t>(map.rows[i].cover)} * static_cast<uint32_t>(map.columns[j].cover)) >> 16);
          const int x = map.firstColumn + j, y = map.firstRow + i;
          const uint32_t entry = palette[PixelAt(*indices, map.columns[j].sample, map.rows[i].sample)[0]];
          const uint8_t* e = reinterpret_cast<const uint8_t*>(&entry);
          const uint8_t* under = PixelAt(*before, x, y);
          uint8_t want[4];
          for (int c = 0; c < 4; ++c) {
            if (uint64_t{e[3]} * v >= 0xFC0001)
              want[c] = e[c];
            else if (under[3] < 3)
              want[c] = c < 3 ? e[c] : static_cast<uint8_t>((v * e[3]) >> 16);
            else
              want[c] = static_cast<uint8_t>((uint64_t{under[c]} * (0x10000 - v) + uint64_t{e[c]} * v + 0x8000) >> 16);
          }
          ASSERT_EQ(std::memcmp(PixelAt(dst, x, y), want, 4), 0)
              << "translucent " << translucent << " rect " << r << " at " << x << "," << y;
        }
    }
  }
}

TEST(DrawIndexed, PaletteColoursAndKinds) {
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (uint32_t(i) << 16) | (uint32_t(255 - i) << 8) | 7u;
  CKLBmp8 src(40, 40);
  kltest::FillBytes(src, [](int x, int, int) { return static_cast<uint8_t>(x < 20 ? 10 : 200); });
  // Nearest: each pixel is its index's colour.
  CKLBmp32 dst(40, 40);
  dst.ClearPixels();
  ASSERT_EQ(src.DrawIndexed(RectOf(0, 0, 40, 40), palette, &dst), 1);
  for (int x : {0, 19, 20, 39}) EXPECT_EQ(reinterpret_cast<uint32_t*>(dst.Row(5))[x], palette[x < 20 ? 10 : 200]);
  EXPECT_EQ(src.DrawIndexed(RectOf(0, 0, 40, 40), nullptr, &dst), 0);
  // The filtered kinds: inside each half the colour is the half's entry; at the seam the box
  // averages indices, the smooth kind colours.
  for (double size : {8.0, 60.0, 120.0}) {
    const int n = static_cast<int>(size);
    CKLBmp32 out(n, n);
    out.ClearPixels();
    ASSERT_EQ(src.DrawIndexedMT(RectOf(0, 0, size, size), palette, &out), 1);
    EXPECT_EQ(reinterpret_cast<uint32_t*>(out.Row(n / 2))[1], palette[10]) << size;
    EXPECT_EQ(reinterpret_cast<uint32_t*>(out.Row(n / 2))[n - 2], palette[200]) << size;
  }
  // Destination column 17 of 35 covers source columns 19 and 20: the box gives the entry of
  // an index between the two, not a mix of their colours.
  CKLBmp32 box(35, 35);
  box.ClearPixels();
  ASSERT_EQ(src.DrawIndexedMT(RectOf(0, 0, 35, 35), palette, &box), 1);
  const uint32_t seam = reinterpret_cast<uint32_t*>(box.Row(10))[17];
  const int index = static_cast<int>((seam >> 16) & 255);
  EXPECT_GT(index, 10);
  EXPECT_LT(index, 200);
  EXPECT_EQ(seam, palette[index]);
  // Band invariance of the palette workers.
  WorkerSetting setting(4);
  CKLBmp8 big(400, 300);
  kltest::FillBytes(big, [](int x, int y, int) { return static_cast<uint8_t>(x * 3 + y); });
  for (double scale : {0.2, 1.5, 3.0}) {
    const int w = static_cast<int>(400 * scale), h = static_cast<int>(300 * scale);
    CKLBmp32 one(w, h), many(w, h);
    one.ClearPixels();
    many.ClearPixels();
    g_KLWorkerCount = 2;
    ASSERT_EQ(big.DrawIndexedMT(RectOf(0, 0, w, h), palette, &one), 1);
    g_KLWorkerCount = 4;
    ASSERT_EQ(big.DrawIndexedMT(RectOf(0, 0, w, h), palette, &many), 1);
    EXPECT_EQ(FirstDifference(one, many), "") << scale;
  }
}

}  // namespace
