#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "raster/bitmap.h"
#include "tests/raster/draw_test_support.h"

namespace {

using kltest::Copy;
using kltest::FirstDifference;
using kltest::Fix;
using kltest::MatrixOf;
using kltest::NewBitmap;
using kltest::Patterned;
using kltest::PixelAt;

constexpr int kFormats[] = {CKLBmp::kFormat8, CKLBmp::kFormatGray, CKLBmp::kFormat32};

using Draw = int32_t (CKLBmp::*)(const CKLMatrix&, int32_t, int32_t, CKLBmp*) const;

std::unique_ptr<CKLBmp> Drawn(const CKLBmp& src, Draw draw, const CKLMatrix& m, int ox, int oy, int w, int h,
                              uint8_t fill = 0x5A) {
  auto dst = NewBitmap(src.format, w, h);
  kltest::FillBytes(*dst, [fill](int, int, int) { return fill; });
  EXPECT_EQ((src.*draw)(m, ox, oy, dst.get()), 1);
  return dst;
}

TEST(DrawAffine, IdentityAndQuarterTurnsCopy) {
  for (int format : kFormats) {
    auto src = Patterned(format, 13, 9);
    for (Draw draw : {&CKLBmp::DrawAffine, &CKLBmp::DrawAffineZoom}) {
      auto same = Drawn(*src, draw, MatrixOf(1, 0, 0, 1, 0, 0), 0, 0, 13, 9);
      EXPECT_EQ(FirstDifference(*src, *same), "") << format;
      // Shifted by whole pixels through the origin: the same copy.
      auto moved = Drawn(*src, draw, MatrixOf(1, 0, 0, 1, 40, -7), 40, -7, 13, 9);
      EXPECT_EQ(FirstDifference(*src, *moved), "") << format;
    }
    // A quarter turn (x = H - v, y = u) is Rotate90; two and three turns repeat it.
    std::unique_ptr<CKLBmp> turned(src->Rotate90());
    std::unique_ptr<CKLBmp> twice(turned->Rotate90());
    std::unique_ptr<CKLBmp> thrice(twice->Rotate90());
    EXPECT_EQ(FirstDifference(*turned, *Drawn(*src, &CKLBmp::DrawAffine, MatrixOf(0, 1, -1, 0, 9, 0), 0, 0, 9, 13)), "")
        << format;
    EXPECT_EQ(FirstDifference(*twice, *Drawn(*src, &CKLBmp::DrawAffine, MatrixOf(-1, 0, 0, -1, 13, 9), 0, 0, 13, 9)), "")
        << format;
    EXPECT_EQ(FirstDifference(*thrice, *Drawn(*src, &CKLBmp::DrawAffine, MatrixOf(0, -1, 1, 0, 0, 13), 0, 0, 9, 13)), "")
        << format;
  }
}

TEST(DrawAffine, HalfPixelShiftAveragesNeighbours) {
  auto src = Patterned(CKLBmp::kFormat8, 12, 6);
  auto dst = Drawn(*src, &CKLBmp::DrawAffine, MatrixOf(1, 0, 0, 1, 0.5, 0), 0, 0, 13, 6);
  for (int y = 0; y < 6; ++y) {
    const uint8_t* s = src->Row(y);
    const uint8_t* d = dst->Row(y);
    EXPECT_EQ(d[0], s[0] / 2) << y;  // half the footprint lies left of the source
    for (int x = 1; x < 12; ++x) EXPECT_EQ(d[x], (s[x - 1] + s[x]) / 2) << x << "," << y;
    EXPECT_EQ(d[12], s[11] / 2) << y;
  }
  // Gray and 32-bit: the colour is the mean of the part inside, the alpha is also scaled by
  // the share inside.
  CKLBmp32 opaque(4, 1);
  for (int x = 0; x < 4; ++x) std::memcpy(PixelAt(opaque, x, 0), "\x10\x40\x80\xFF", 4);
  auto edge = Drawn(opaque, &CKLBmp::DrawAffine, MatrixOf(1, 0, 0, 1, 0.5, 0), 0, 0, 6, 1);
  EXPECT_EQ(std::memcmp(PixelAt(*edge, 0, 0), "\x10\x40\x80\x7F", 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(*edge, 2, 0), "\x10\x40\x80\xFF", 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(*edge, 5, 0), "\0\0\0\0", 4), 0);
}

TEST(DrawAffine, FootprintsAcrossTwoRowsAndColumnsWeighEachByItsShare) {
  // Shifted half a pixel each way, each footprint inside is a quarter of four source pixels;
  // shifted a quarter pixel, it weighs them 9:3:3:1 out of 16 (floored, as every mean is).
  for (int format : kFormats) {
    auto src = Patterned(format, 9, 7);
    const int bpp = kltest::Bpp(*src);
    for (const double shift : {0.5, 0.25}) {
      auto dst = Drawn(*src, &CKLBmp::DrawAffine, MatrixOf(1, 0, 0, 1, shift, shift), 0, 0, 10, 8);
      const int near = static_cast<int>((1 - shift) * 4), far = 4 - near;
      for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 9; ++x)
          for (int k = 0; k < bpp; ++k) {
            const auto at = [&](int u, int v) { return int{PixelAt(*src, u, v)[k]}; };
            const int sum = at(x, y) * near * near + at(x - 1, y) * far * near + at(x, y - 1) * near * far +
                            at(x - 1, y - 1) * far * far;
            ASSERT_EQ(PixelAt(*dst, x, y)[k], sum / 16) << format << " " << shift << " at " << x << "," << y << " byte " << k;
          }
    }
  }
}

TEST(DrawAffine, PixelsOutsideTheSourceBecomeZero) {
  for (int format : kFormats) {
    auto src = Patterned(format, 6, 6);
    // Rotated 30 degrees and halved, in a destination far larger than the image.
    const double c = std::cos(M_PI / 6) / 2, s = std::sin(M_PI / 6) / 2;
    for (Draw draw : {&CKLBmp::DrawAffine, &CKLBmp::DrawAffineZoom, &CKLBmp::DrawAffineBilinear}) {
      auto dst = Drawn(*src, draw, MatrixOf(c, s, -s, c, 10, 10), 0, 0, 24, 24, 0xEE);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          if (x >= 5 && x < 16 && y >= 8 && y < 18) continue;  // around the image
          for (int k = 0; k < kltest::Bpp(*dst); ++k) ASSERT_EQ(PixelAt(*dst, x, y)[k], 0) << format << " " << x << "," << y;
        }
    }
  }
}

TEST(DrawAffine, RotatedUniformImageKeepsItsColour) {
  CKLBmp32 src(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) std::memcpy(PixelAt(src, x, y), "\x20\x90\xD0\xFF", 4);
  // At 10 times, area sampling's footprint covers a tiny fraction of a source pixel; its sums
  // must still add up to the whole colour and alpha.
  for (double scale : {0.4, 1.0, 2.5, 10.0}) {
    const double c = std::cos(M_PI / 6) * scale, s = std::sin(M_PI / 6) * scale;
    const CKLMatrix m = MatrixOf(c, s, -s, c, 20 * scale, 5);
    for (Draw draw : {&CKLBmp::DrawAffine, &CKLBmp::DrawAffineZoom, &CKLBmp::DrawAffineBilinear}) {
      auto dst = Drawn(src, draw, m, 0, 0, static_cast<int>(60 * scale) + 4, static_cast<int>(50 * scale) + 8);
      int inside = 0;
      for (int y = 0; y < dst->height; ++y)
        for (int x = 0; x < dst->width; ++x) {
          // Pixels whose whole square maps well inside the source.
          const double px = x + 0.5 - 20 * scale, py = y + 0.5 - 5;
          const double u = (c * px + s * py) / (scale * scale), v = (-s * px + c * py) / (scale * scale);
          const double margin = 1.5 / scale + 1.5;
          if (u < margin || v < margin || u > 40 - margin || v > 30 - margin) continue;
          ++inside;
          const uint8_t* p = PixelAt(*dst, x, y);
          ASSERT_EQ(std::memcmp(p, "\x20\x90\xD0\xFF", 4), 0) << scale << " at " << x << "," << y;
        }
      EXPECT_GT(inside, 20) << scale;
    }
  }
}

TEST(DrawAffineZoom, ExtremeMagnificationIsBilinear) {
  for (int format : kFormats) {
    auto src = Patterned(format, 5, 4);
    const CKLMatrix m = MatrixOf(100, 0, 0, 100, -30, -20);
    auto zoom = Drawn(*src, &CKLBmp::DrawAffineZoom, m, 0, 0, 540, 420);
    auto bilinear = Drawn(*src, &CKLBmp::DrawAffineBilinear, m, 0, 0, 540, 420);
    EXPECT_EQ(FirstDifference(*zoom, *bilinear), "") << format;
    // The area form at a magnification where its 1/4096 footprint has no area samples the
    // same way instead of dividing by it.
    const CKLMatrix huge = MatrixOf(5000, 0, 0, 5000, 0, 0);
    auto area = Drawn(*src, &CKLBmp::DrawAffine, huge, 100, 100, 60, 60);
    auto reference = Drawn(*src, &CKLBmp::DrawAffineBilinear, huge, 100, 100, 60, 60);
    EXPECT_EQ(FirstDifference(*area, *reference), "") << format;
  }
}

TEST(DrawAffineZoom, WideFootprintsAreaSample) {
  // Both column vectors longer than one, but sheared so that a destination pixel spans about
  // four source columns: the magnifying form would weigh two of them.
  for (int format : kFormats) {
    auto src = Patterned(format, 30, 30);
    const CKLMatrix m = MatrixOf(1.1, 0, 5, 1.1, 0, 0);
    auto zoom = Drawn(*src, &CKLBmp::DrawAffineZoom, m, 0, 0, 180, 40);
    auto area = Drawn(*src, &CKLBmp::DrawAffine, m, 0, 0, 180, 40);
    EXPECT_EQ(FirstDifference(*zoom, *area), "") << format;
  }
}

TEST(DrawAffineBilinear, CornersEdgesAndNarrowSources) {
  CKLBmp8 src(3, 3);
  kltest::FillBytes(src, [](int x, int y, int) { return static_cast<uint8_t>(40 + 50 * x + 20 * y); });
  // A corner sample at (-1, -1) with fractions one half: a quarter of the corner pixel.
  const CKLMatrix shift = MatrixOf(1, 0, 0, 1, 0.5, 0.5);
  CKLBmp8 one(1, 1);
  ASSERT_EQ(src.DrawAffineBilinear(shift, 0, 0, &one), 1);
  EXPECT_EQ(one.Row(0)[0], (40 + 2) / 4);
  // Inside, the 16-bit weights interpolate; along the edge the missing row counts as 0.
  CKLBmp8 out(4, 4);
  ASSERT_EQ(src.DrawAffineBilinear(shift, 0, 0, &out), 1);
  EXPECT_EQ(out.Row(1)[1], (40 + 90 + 60 + 110) / 4);
  EXPECT_EQ(out.Row(0)[1], (40 + 90 + 2) / 4);
  // 32-bit: at the edge the colour stays, the alpha fades.
  CKLBmp32 colour(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) std::memcpy(PixelAt(colour, x, y), "\x10\x20\x30\xFF", 4);
  CKLBmp32 faded(3, 3);
  ASSERT_EQ(colour.DrawAffineBilinear(shift, 0, 0, &faded), 1);
  EXPECT_EQ(std::memcmp(PixelAt(faded, 0, 0), "\x10\x20\x30\x3F", 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(faded, 1, 0), "\x10\x20\x30\x7F", 4), 0);
  EXPECT_EQ(std::memcmp(PixelAt(faded, 1, 1), "\x10\x20\x30\xFF", 4), 0);
  // A source one pixel wide shows its pixel where the corner lies on it and leaves the rest.
  CKLBmp8 narrow(1, 3);
  kltest::FillBytes(narrow, [](int, int y, int) { return static_cast<uint8_t>(100 + y); });
  CKLBmp8 wide(4, 6);
  std::memset(wide.pixels, 9, static_cast<size_t>(wide.stride) * 6);
  ASSERT_EQ(narrow.DrawAffineBilinear(MatrixOf(2, 0, 0, 2, 0, 0), 0, 0, &wide), 1);
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(wide.Row(y)[0], 100 + y / 2);
    EXPECT_EQ(wide.Row(y)[1], 100 + y / 2);
    EXPECT_EQ(wide.Row(y)[2], 9);
  }
}

TEST(DrawAffine, PaletteDraws) {
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | uint32_t(i);
  palette[7] = 0x80FF0000u;  // red with alpha 128
  palette[9] = 0x0000FF00u;  // a colour keyed out: alpha 0
  CKLBmp8 src(8, 8);
  std::memset(src.pixels, 7, static_cast<size_t>(src.stride) * 8);
  CKLBmp32 dst(10, 8);
  ASSERT_EQ(src.DrawIndexedAffine(MatrixOf(1, 0, 0, 1, 0.5, 0), palette, 0, 0, &dst), 1);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst.Row(3))[4], 0x80FF0000u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst.Row(3))[0], 0x40FF0000u);  // half outside: alpha 64
  EXPECT_EQ(reinterpret_cast<uint32_t*>(dst.Row(3))[9], 0u);
  // Magnified: zoom and bilinear give the entry inside; at the fading edge the entry's own
  // alpha bounds the fade, so a keyed-out colour stays invisible.
  CKLBmp32 zoom(40, 40), bilinear(40, 40);
  ASSERT_EQ(src.DrawIndexedAffineZoom(MatrixOf(4, 0, 0, 4, 2, 2), palette, 0, 0, &zoom), 1);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(zoom.Row(20))[20], 0x80FF0000u);
  std::memset(src.pixels, 9, static_cast<size_t>(src.stride) * 8);
  ASSERT_EQ(src.DrawIndexedAffineBilinear(MatrixOf(4, 0, 0, 4, 2, 2), palette, 0, 0, &bilinear), 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelAt(bilinear, x, y)[3], 0) << x << "," << y;
  for (int i = 0; i < 64; ++i) src.pixels[(i / 8) * src.stride + i % 8] = static_cast<uint8_t>(i);
  ASSERT_EQ(src.DrawIndexedAffineBilinear(MatrixOf(4, 0, 0, 4, 2, 2), palette, 0, 0, &bilinear), 1);
  EXPECT_EQ(PixelAt(bilinear, 0, 0)[3], 64);     // a quarter of the corner pixel inside
  EXPECT_EQ(PixelAt(bilinear, 20, 20)[3], 255);  // inside
  EXPECT_EQ(src.DrawIndexedAffine(MatrixOf(1, 0, 0, 1, 0, 0), nullptr, 0, 0, &dst), 0);
}

TEST(DrawAffine, RefusesBadDestinationsAndDegenerateMatrices) {
  auto src = Patterned(CKLBmp::kFormat32, 4, 4);
  CKLBmp8 other(4, 4);
  std::memset(other.pixels, 3, 16);
  CKLBmp32 none;
  const CKLMatrix id = MatrixOf(1, 0, 0, 1, 0, 0);
  for (Draw draw : {&CKLBmp::DrawAffine, &CKLBmp::DrawAffineZoom, &CKLBmp::DrawAffineBilinear}) {
    EXPECT_EQ(((*src).*draw)(id, 0, 0, nullptr), 0);
    EXPECT_EQ(((*src).*draw)(id, 0, 0, &none), 0);
    EXPECT_EQ(((*src).*draw)(id, 0, 0, &other), 0);  // another format: nothing written
    for (int i = 0; i < 16; ++i) ASSERT_EQ(other.pixels[i], 3);
  }
  // A matrix without area, or one shrinking the source past any visible size, shows nothing.
  for (const CKLMatrix& m : {MatrixOf(0, 0, 0, 0, 1, 1), MatrixOf(1, 2, 2, 4, 0, 0), MatrixOf(0, 1, 0, 3, 0, 0),
                             CKLMatrix{1, 0, 0, 1, 0, 0}}) {
    for (Draw draw : {&CKLBmp::DrawAffine, &CKLBmp::DrawAffineZoom, &CKLBmp::DrawAffineBilinear}) {
      auto dst = Drawn(*src, draw, m, 0, 0, 5, 5, 0x77);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(dst->Row(y)[x], 0);
    }
  }
  // Far-off origins and huge translations stay outside the source without overflow.
  for (const CKLMatrix& m : {MatrixOf(1e6, 0, 0, 1e6, 1e9, -1e9), MatrixOf(1e-3, 0, 0, 1e-3, 0, 0),
                             CKLMatrix{INT64_MAX / 4, 1, -1, INT64_MAX / 4, INT64_MIN / 4, INT64_MAX / 4}}) {
    for (Draw draw : {&CKLBmp::DrawAffine, &CKLBmp::DrawAffineZoom, &CKLBmp::DrawAffineBilinear}) {
      auto dst = NewBitmap(CKLBmp::kFormat32, 7, 7);
      EXPECT_EQ(((*src).*draw)(m, INT32_MAX - 3, INT32_MIN + 3, dst.get()), 1);
    }
  }
}

}  // namespace
