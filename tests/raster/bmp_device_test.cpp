#include "raster/bmp_device.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "raster/blend_kernels.h"
#include "raster/raster_tables.h"
#include "raster/thread_task.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

CKLFixed Px(double v) { return static_cast<int64_t>(v * kOne); }

uint32_t Pixel(const CKLBmp32& b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, b.Row(y) + 4 * x, 4);
  return v;
}

void FillSurface(CKLBmpDevice& d, uint32_t v) {
  for (int y = 0; y < d.surface.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(d.surface.Row(y));
    std::fill(row, row + d.surface.width, v);
  }
}

struct Dirty {
  int32_t x0, y0, x1, y1;
};
bool SameDirty(const CKLBmpDevice& d, Dirty want) {
  return d.dirtyX0 == want.x0 && d.dirtyY0 == want.y0 && d.dirtyX1 == want.x1 && d.dirtyY1 == want.y1;
}

// The tests drive the flush clock themselves.
class BmpDevice : public ::testing::Test {
 protected:
  void SetUp() override { KLSetTestClock(true, 1000); }
  void TearDown() override {
    KLSetTestClock(false, 0);
    g_KLWorkerCount = 2;
  }
};

TEST_F(BmpDevice, ConstructedPageDevice) {
  CKLBmpDevice d(10, 20, 50, 45);
  ASSERT_TRUE(d.IsDrawable());
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 25);
  EXPECT_EQ(d.surface.stride, 160);
  EXPECT_EQ(Pixel(d.surface, 39, 24), 0u);  // zero-filled
  EXPECT_EQ(d.blend.mode, 0);
  EXPECT_EQ(d.blend.fill32, KLBlendFill32[1]);
  EXPECT_EQ(d.flags, 0u);
  EXPECT_TRUE(d.DirtyEmpty());
  EXPECT_EQ(d.lastFlushMs, 1000u);
  EXPECT_EQ(d.flush, FlushDirtyRect);
  EXPECT_EQ(d.fillPath, CKLBmpDevice::FillPath);
  EXPECT_EQ(d.output, nullptr);
  // Nothing to draw on a device without pixels.
  CKLBmpDevice empty(5, 5, 5, 9);
  EXPECT_FALSE(empty.IsDrawable());
  const uint32_t red = 0xFFFF0000;
  const CKLRect all{0, 0, Px(100), Px(100)};
  empty.fillRect(&empty, &all, &red);
  EXPECT_TRUE(empty.DirtyEmpty());
}

TEST_F(BmpDevice, FillMaskAlphaThresholdsAndReplace) {
  CKLBmpDevice d(0, 0, 4, 1);
  CKLBmp8 mask(4, 1);
  const uint8_t m[4] = {255, 1, 2, 128};
  std::memcpy(mask.Row(0), m, 4);
  // Alpha 1 is too faint: nothing drawn, nothing dirty.
  const uint32_t faint = 0x0100FF00;
  d.fillMask(&d, 0, 0, &mask, &faint);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0u);
  EXPECT_TRUE(d.DirtyEmpty());
  // Alpha 2 draws: under mask byte 255 the alpha is (256 * 2) >> 8 = 2.
  const uint32_t light = 0x0200FF00;
  d.fillMask(&d, 0, 0, &mask, &light);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0x0200FF00u);
  EXPECT_TRUE(SameDirty(d, {0, 0, 4, 1}));
  // Mask byte 255 with an opaque colour writes alpha 255.
  const uint32_t green = 0xFF00FF00;
  d.fillMask(&d, 0, 0, &mask, &green);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0xFF00FF00u);
  // Replace: bytes above 1 write the colour with alpha (a (m + 1)) >> 8; byte 1 leaves the pixel.
  FillSurface(d, 0x11223344);
  d.flags = CKLBmpDevice::kReplace;
  const uint32_t blue = 0xC80000FF;
  d.fillMask(&d, 0, 0, &mask, &blue);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0xC80000FFu);
  EXPECT_EQ(Pixel(d.surface, 1, 0), 0x11223344u);
  EXPECT_EQ(Pixel(d.surface, 2, 0), 0x020000FFu);          // (200 * 3) >> 8
  EXPECT_EQ(Pixel(d.surface, 3, 0), 0x640000FFu);          // (200 * 129) >> 8
}

// Long rows of a mask over a surface of transparent, half and opaque runs give every pixel what
// the per-pixel rule gives: alpha ((m + 1) a) >> 8, nothing at 0, stored over a transparent pixel,
// blended over the others. In a group the shape takes the union with each pixel's alpha.
TEST_F(BmpDevice, FillMaskRowsFollowThePixelRule) {
  constexpr int32_t kWidth = 101;
  std::mt19937 random(7);
  CKLBmp8 mask(kWidth, 6);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t m = static_cast<uint8_t>(random());
      if (y == 1) m = x < 40 ? 0 : 1;          // runs that give no alpha at full colour
      if (y == 2) m = static_cast<uint8_t>(x % 3);  // faint bytes between others
      mask.Row(y)[x] = m;
    }
  }
  for (const bool group : {false, true}) {
    for (const uint32_t alpha : {2u, 3u, 64u, 127u, 128u, 200u, 254u, 255u}) {
      CKLBmp32 before(kWidth, 6);
      for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          const uint32_t a = (x / 20) % 3 == 0 ? 0 : (x / 20) % 3 == 1 ? 0x80u : 0xFFu;
          const uint32_t v = (y == 3 ? 0u : a) << 24 | (static_cast<uint32_t>(random()) & 0xFFFFFF);
          std::memcpy(before.Row(y) + 4 * x, &v, 4);
        }
      }
      CKLBmpDevice page(0, 0, kWidth, 6), grouped;
      std::memcpy(page.surface.pixels, before.pixels, kWidth * 6 * 4);
      if (group) {
        ASSERT_TRUE(CKLBmpDevice::InitGroup(&grouped, &before, 0, 0, kWidth, 6, false));
      }
      CKLBmpDevice& d = group ? grouped : page;
      const uint32_t colour = alpha << 24 | 0x3366CC;
      d.fillMask(&d, 0, 0, &mask, &colour);
      for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
          uint8_t want[4];
          std::memcpy(want, before.Row(y) + 4 * x, 4);
          const uint32_t as = ((mask.Row(y)[x] + 1u) * alpha) >> 8;
          if (as != 0) {
            const uint32_t src = (colour & 0xFFFFFF) | as << 24;
            uint8_t srcBytes[4];
            std::memcpy(srcBytes, &src, 4);
            if (want[3] == 0) {
              std::memcpy(want, srcBytes, 4);
            } else {
              KLBlendPixel32[1](want, srcBytes, want);
            }
          }
          uint32_t expected;
          std::memcpy(&expected, want, 4);
          ASSERT_EQ(Pixel(d.surface, x, y), expected) << std::hex << alpha << " " << std::dec << x << "," << y;
          if (group) {
            ASSERT_EQ(d.shape.Row(y)[x], as) << std::hex << alpha << " " << std::dec << x << "," << y;
          }
        }
      }
    }
  }
}

// A mask and a bitmap placed partly off the surface draw only their inside part, read from the
// matching offset of the source.
TEST_F(BmpDevice, NegativeOffsetsReadTheMatchingPartOfTheSource) {
  CKLBmp8 mask(6, 5);
  CKLBmp32 image(6, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      mask.Row(y)[x] = static_cast<uint8_t>(10 * x + y + 2);
      const uint32_t v = 0xFF000000u | static_cast<uint32_t>(x << 8 | y);
      std::memcpy(image.Row(y) + 4 * x, &v, 4);
    }
  }
  CKLBmpDevice d(0, 0, 8, 8);
  d.flags = CKLBmpDevice::kReplace;
  const uint32_t white = 0xFFFFFFFF;
  d.fillMask(&d, -3, -2, &mask, &white);
  EXPECT_TRUE(SameDirty(d, {0, 0, 3, 3}));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint32_t want = x < 3 && y < 3 ? 0x00FFFFFFu | static_cast<uint32_t>((255 * (mask.Row(y + 2)[x + 3] + 1)) >> 8) << 24 : 0u;
      ASSERT_EQ(Pixel(d.surface, x, y), want) << x << "," << y;
    }
  }
  CKLBmpDevice b(0, 0, 8, 8);
  b.flags = CKLBmpDevice::kReplace;
  b.blit(&b, 5, -4, &image);
  EXPECT_TRUE(SameDirty(b, {5, 0, 8, 1}));
  for (int x = 5; x < 8; ++x) EXPECT_EQ(Pixel(b.surface, x, 0), 0xFF000000u | static_cast<uint32_t>((x - 5) << 8 | 4));
  EXPECT_EQ(Pixel(b.surface, 5, 1), 0u);
  // Entirely outside, however far: nothing.
  b.EmptyDirty();
  b.blit(&b, -6, 0, &image);
  b.blit(&b, 0, 8, &image);
  b.blit(&b, INT32_MIN, INT32_MAX, &image);
  b.fillMask(&b, INT32_MAX, INT32_MIN, &mask, &white);
  b.fillMask(&b, INT32_MIN, 0, &mask, &white);
  EXPECT_TRUE(b.DirtyEmpty());
}

TEST_F(BmpDevice, FillRectRoundsOutwardsAndGrowsTheDirtyRectangle) {
  CKLBmpDevice d(0, 0, 20, 20);
  const uint32_t red = 0xFFFF0000;
  const CKLRect r{Px(-0.5), Px(-0.5), Px(10.2), Px(10.2)};
  d.fillRect(&d, &r, &red);
  EXPECT_TRUE(SameDirty(d, {0, 0, 11, 11}));
  EXPECT_EQ(Pixel(d.surface, 0, 0), red);
  EXPECT_EQ(Pixel(d.surface, 10, 10), red);
  EXPECT_EQ(Pixel(d.surface, 11, 10), 0u);
  EXPECT_EQ(Pixel(d.surface, 10, 11), 0u);
  // Too faint to draw, but the box is still counted as painted.
  const uint32_t faint = 0x02FF0000;
  const CKLRect far{Px(15), Px(12), Px(17), Px(18.000001)};
  d.fillRect(&d, &far, &faint);
  EXPECT_EQ(Pixel(d.surface, 15, 12), 0u);
  EXPECT_TRUE(SameDirty(d, {0, 0, 17, 19}));
  // Huge and inverted rectangles clip without overflow.
  const CKLRect huge{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX};
  const uint32_t half = 0x80000000;
  d.fillRect(&d, &huge, &half);
  EXPECT_TRUE(SameDirty(d, {0, 0, 20, 20}));
  EXPECT_EQ(Pixel(d.surface, 19, 19), half);
  const CKLRect inverted{Px(5), Px(5), Px(2), Px(8)};
  d.EmptyDirty();
  d.fillRect(&d, &inverted, &red);
  EXPECT_TRUE(d.DirtyEmpty());
}

TEST_F(BmpDevice, StrokeFlagTakesDarkenForMasksAndBlitsAndRestoresTheBlend) {
  CKLBmpDevice d(0, 0, 2, 1);
  KLSelectBlend(&d.blend, 3);  // Screen
  FillSurface(d, 0xFF323232);
  CKLBmp8 mask(2, 1);
  std::memset(mask.Row(0), 255, 2);
  const uint32_t lightHalf = 0x80C8C8C8;
  d.flags = CKLBmpDevice::kStroking;
  d.fillMask(&d, 0, 0, &mask, &lightHalf);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0xFF323232u);  // Darken keeps the darker backdrop
  EXPECT_EQ(d.blend.mode, 3);
  EXPECT_EQ(d.blend.pixel32, KLBlendPixel32[3]);
  EXPECT_EQ(d.blend.row32, KLBlendRow32[3]);
  CKLBmp32 src(2, 1);
  const uint32_t px[2] = {lightHalf, lightHalf};
  std::memcpy(src.Row(0), px, 8);
  d.blit(&d, 0, 0, &src);
  EXPECT_EQ(Pixel(d.surface, 1, 0), 0xFF323232u);
  EXPECT_EQ(d.blend.fill32, KLBlendFill32[3]);
  // Not for rectangles: Screen lightens.
  const CKLRect r{0, 0, Px(1), Px(1)};
  d.fillRect(&d, &r, &lightHalf);
  EXPECT_GT(Pixel(d.surface, 0, 0) & 0xFF, 0x32u);
  // Stroking a knockout group replaces: the colour goes in as it is.
  d.flags = CKLBmpDevice::kStroking | CKLBmpDevice::kReplace;
  d.fillMask(&d, 0, 0, &mask, &lightHalf);
  EXPECT_EQ(Pixel(d.surface, 0, 0), (lightHalf & 0xFFFFFF) | ((0x80u * 256) >> 8) << 24);
}

int g_flushes = 0;
void CountFlush(CKLBmpDevice* d) {
  ++g_flushes;
  CKLBmpDevice::ResetDirty(d);
}

TEST_F(BmpDevice, ProgressiveFlushAfterMoreThanAHundredMilliseconds) {
  CKLBmpDevice d(0, 0, 4, 4);
  d.flush = CountFlush;
  g_flushes = 0;
  const uint32_t grey = 0xFF808080;
  const CKLRect r{0, 0, Px(1), Px(1)};
  KLAdvanceTestClock(100);
  d.fillRect(&d, &r, &grey);
  EXPECT_EQ(g_flushes, 0);  // exactly 100: not yet
  KLAdvanceTestClock(1);
  d.fillRect(&d, &r, &grey);
  EXPECT_EQ(g_flushes, 1);
  EXPECT_EQ(d.lastFlushMs, 1101u);
  EXPECT_TRUE(d.DirtyEmpty());
  KLAdvanceTestClock(50);
  d.fillRect(&d, &r, &grey);
  EXPECT_EQ(g_flushes, 1);
  // Never with progressive flushing off.
  d.flags = CKLBmpDevice::kNoProgressiveFlush;
  KLAdvanceTestClock(100000);
  d.fillRect(&d, &r, &grey);
  CKLBmp8 mask(1, 1);
  mask.Row(0)[0] = 255;
  d.fillMask(&d, 0, 0, &mask, &grey);
  EXPECT_EQ(g_flushes, 1);
  // The clock wraps at 2^32: differences still count.
  d.flags = 0;
  KLSetTestClock(true, 0xFFFFFFC0u);
  d.lastFlushMs = KLClockMs();
  KLAdvanceTestClock(0x70);
  d.fillRect(&d, &r, &grey);
  EXPECT_EQ(g_flushes, 2);
}

TEST_F(BmpDevice, FlushDirtyRectCompositesOverTheBackground) {
  CKLBmpDevice d(0, 0, 3, 2);
  CKLBmp32 output(3, 2), background(3, 2);
  for (CKLBmp32* b : {&output, &background}) {
    for (int y = 0; y < 2; ++y) std::memset(b->Row(y), 0xFF, 12);
  }
  // Empty dirty rectangle: nothing, not even the flag.
  FlushDirtyRect(&d);
  EXPECT_EQ(d.flags, 0u);
  const uint32_t half = 0x80FF0000;  // B 0, G 0, R 255, A 128 on the surface
  const CKLRect r{0, 0, Px(2), Px(1)};
  d.fillRect(&d, &r, &half);
  // Without an output bitmap only the flag is set; the rectangle stays.
  FlushDirtyRect(&d);
  EXPECT_EQ(d.flags, uint32_t{CKLBmpDevice::kFlushed});
  EXPECT_FALSE(d.DirtyEmpty());
  d.output = &output;
  d.background = &background;
  KLAdvanceTestClock(7);
  FlushDirtyRect(&d);
  EXPECT_EQ(Pixel(output, 0, 0), 0xFFFF7F7Fu);  // R 255, G 127, B 127, A 255
  EXPECT_EQ(Pixel(output, 2, 0), 0xFFFFFFFFu);  // outside the dirty rectangle
  EXPECT_EQ(Pixel(output, 0, 1), 0xFFFFFFFFu);
  EXPECT_TRUE(d.DirtyEmpty());
  EXPECT_EQ(d.lastFlushMs, 1007u);
  // Over a colour instead of a bitmap; an opaque surface pixel comes through exactly and a clear
  // one leaves the output as it was, also within a row of painted pixels.
  d.background = nullptr;
  d.backgroundColour = 0xFF000000;
  const uint32_t white = 0xFFFFFFFF;
  const CKLRect one{Px(2), Px(1), Px(3), Px(2)};
  d.fillRect(&d, &one, &white);
  d.GrowDirty(0, 1, 3, 2);
  FlushDirtyRect(&d);
  EXPECT_EQ(Pixel(output, 2, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(output, 0, 1), 0xFFFFFFFFu);
  // A second flush recomposites from the unchanged surface and background.
  d.GrowDirty(0, 0, 1, 1);
  d.backgroundColour = 0xFF0000FF;
  FlushDirtyRect(&d);
  EXPECT_EQ(Pixel(output, 0, 0), 0xFF7F007Fu);  // B (255 * 256 - 128 * 255) >> 8, R (128 * 255) >> 8
}

// Rows mixing runs of clear, opaque and translucent pixels, with a tail shorter than a run,
// flushed over a colour and over a bitmap: each pixel as KLCompositeOver gives it, clear ones
// leaving the output as it was.
TEST_F(BmpDevice, FlushedRunsMatchThePixelComposite) {
  constexpr int kW = 45, kH = 3;
  std::mt19937 rng(7);
  auto pixelAt = [&rng](int y, int x) -> uint32_t {
    const uint32_t colour = static_cast<uint32_t>(rng()) & 0x00FFFFFFu;
    const int run = x / 8;
    if (y == 0 && (run == 0 || run == 3)) return 0;       // clear runs
    if (y == 0 && run == 1) return colour | 0xFF000000u;  // an opaque run
    if (y == 1 && x % 3 != 0) return 0;                   // clear pixels among others
    const uint32_t alphas[] = {0, 1, 128, 254, 255, static_cast<uint32_t>(rng() & 0xFFu)};
    return colour | alphas[rng() % 6] << 24;
  };
  CKLBmpDevice d(0, 0, kW, kH);
  CKLBmp32 background(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint32_t v = pixelAt(y, x), bg = static_cast<uint32_t>(rng());
      std::memcpy(d.surface.Row(y) + 4 * x, &v, 4);
      std::memcpy(background.Row(y) + 4 * x, &bg, 4);
    }
  }
  for (const uint32_t colour : {0xFFFFFFFFu, 0xFF102030u, 0x80406080u}) {
    for (const bool overBitmap : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << colour << " over bitmap " << overBitmap);
      CKLBmp32 output(kW, kH), want(kW, kH);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          // What the output held stays under clear pixels, over a colour as over a bitmap.
          const uint32_t start = 0xFF00FF00u + static_cast<uint32_t>(x);
          std::memcpy(output.Row(y) + 4 * x, &start, 4);
          std::memcpy(want.Row(y) + 4 * x, &start, 4);
          uint8_t bg[4];
          std::memcpy(bg, overBitmap ? background.Row(y) + 4 * x : reinterpret_cast<const uint8_t*>(&colour), 4);
          KLCompositeOver(want.Row(y) + 4 * x, d.surface.Row(y) + 4 * x, bg);
        }
      }
      d.output = &output;
      d.background = overBitmap ? &background : nullptr;
      d.backgroundColour = colour;
      d.GrowDirty(0, 0, kW, kH);
      FlushDirtyRect(&d);
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) ASSERT_EQ(Pixel(output, x, y), Pixel(want, x, y)) << x << ", " << y;
      }
    }
  }
}

TEST_F(BmpDevice, ResetDirtyAndMarkFlushed) {
  CKLBmpDevice d;
  CKLBmpDevice::InitSurface(&d, nullptr, 0, 0, 3, 3);
  EXPECT_EQ(d.flush, CKLBmpDevice::MarkFlushed);
  EXPECT_EQ(d.drawImage(&d, nullptr, 0, nullptr), 0);
  CKLBmpDevice::ResetDirty(&d);
  EXPECT_EQ(d.flags, 0u);  // nothing dirty: not even the flag
  d.GrowDirty(1, 1, 2, 2);
  KLAdvanceTestClock(30);
  CKLBmpDevice::ResetDirty(&d);
  EXPECT_EQ(d.flags, uint32_t{CKLBmpDevice::kFlushed});
  EXPECT_TRUE(d.DirtyEmpty());
  EXPECT_EQ(d.lastFlushMs, 1030u);
  d.flags = 0;
  CKLBmpDevice::MarkFlushed(&d);
  EXPECT_EQ(d.flags, uint32_t{CKLBmpDevice::kFlushed});
}

TEST_F(BmpDevice, SurfaceCopiesTheSourceInsideItsBoundsOnly) {
  CKLBmp32 source(4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t v = 0xFF000000u | static_cast<uint32_t>(y * 16 + x);
      std::memcpy(source.Row(y) + 4 * x, &v, 4);
    }
  }
  CKLBmpDevice d;
  CKLBmpDevice::InitSurface(&d, &source, 2, 1, 6, 5);  // reaches past the source's right and bottom
  ASSERT_EQ(d.width, 4);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0xFF000012u);
  EXPECT_EQ(Pixel(d.surface, 1, 1), 0xFF000023u);
  EXPECT_EQ(Pixel(d.surface, 2, 0), 0u);
  EXPECT_EQ(Pixel(d.surface, 0, 2), 0u);
  CKLBmpDevice::InitSurface(&d, &source, -1, -1, 1, 1);
  EXPECT_EQ(Pixel(d.surface, 0, 0), 0u);
  EXPECT_EQ(Pixel(d.surface, 1, 1), 0xFF000000u);
}

TEST_F(BmpDevice, FillPathAntiAliasesAndReachesPastTheLeftEdge) {
  CKLBmpDevice d(0, 0, 10, 8);
  CKLRaster raster;
  CKLPath path;
  path.AddRect(CKLRect{Px(-1000.5), Px(2), Px(5.5), Px(6)});
  const uint32_t black = 0xFF000000;
  EXPECT_EQ(d.fillPath(&d, &path, &path.box, &raster, &black), 1);
  EXPECT_TRUE(SameDirty(d, {0, 2, 6, 6}));
  EXPECT_EQ(Pixel(d.surface, 0, 2), black);
  EXPECT_EQ(Pixel(d.surface, 4, 5), black);
  EXPECT_NEAR(static_cast<int>(Pixel(d.surface, 5, 3) >> 24), 128, 2);
  EXPECT_EQ(Pixel(d.surface, 6, 3), 0u);
  EXPECT_EQ(Pixel(d.surface, 2, 1), 0u);
  EXPECT_EQ(Pixel(d.surface, 2, 6), 0u);
  // A box that misses the surface draws nothing and still answers 1.
  CKLPath off;
  off.AddRect(CKLRect{Px(12), Px(0), Px(20), Px(4)});
  d.EmptyDirty();
  EXPECT_EQ(d.fillPathEvenOdd(&d, &off, &off.box, &raster, &black), 1);
  EXPECT_TRUE(d.DirtyEmpty());
  // Even-odd: a square inside a square leaves a hole; nonzero with the same direction does not.
  CKLPath nested;
  nested.AddRect(CKLRect{Px(1), Px(1), Px(9), Px(7)});
  nested.AddRect(CKLRect{Px(3), Px(3), Px(6), Px(5)});
  CKLBmpDevice eo(0, 0, 10, 8), nz(0, 0, 10, 8);
  eo.fillPathEvenOdd(&eo, &nested, &nested.box, &raster, &black);
  nz.fillPath(&nz, &nested, &nested.box, &raster, &black);
  EXPECT_EQ(Pixel(eo.surface, 4, 4), 0u);
  EXPECT_EQ(Pixel(nz.surface, 4, 4), black);
  EXPECT_EQ(Pixel(eo.surface, 2, 2), black);
}

TEST_F(BmpDevice, GroupOperationsRecordTheirAlphaInTheShape) {
  CKLBmp32 backdrop(6, 4);
  for (int y = 0; y < 4; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(backdrop.Row(y));
    std::fill(row, row + 6, 0xFF204060u);
  }
  CKLBmpDevice g;
  ASSERT_TRUE(CKLBmpDevice::InitGroup(&g, &backdrop, 0, 0, 6, 4, false));
  EXPECT_EQ(g.flags, uint32_t{CKLBmpDevice::kNoProgressiveFlush});
  EXPECT_EQ(g.flush, CKLBmpDevice::ResetDirty);
  EXPECT_EQ(Pixel(g.surface, 5, 3), 0xFF204060u);
  EXPECT_EQ(g.shape.stride, 8);
  EXPECT_EQ(g.shape.Row(3)[5], 0);

  // Mask: S = U[S][as] with as = ((m + 1) a) >> 8, twice over the same pixel.
  CKLBmp8 mask(2, 1);
  mask.Row(0)[0] = 255;
  mask.Row(0)[1] = 0;
  const uint32_t half = 0x80FFFFFF;
  g.fillMask(&g, 0, 0, &mask, &half);
  g.fillMask(&g, 0, 0, &mask, &half);
  EXPECT_EQ(g.shape.Row(0)[0], KLAlphaUnion[128][128]);
  EXPECT_EQ(g.shape.Row(0)[1], 0);  // nothing painted: no shape
  // Rectangle: S = U[S][a] across the box.
  const CKLRect r{Px(2), Px(0), Px(4), Px(2)};
  const uint32_t quarter = 0x40000000;
  g.fillRect(&g, &r, &quarter);
  EXPECT_EQ(g.shape.Row(1)[3], 0x40);
  // Blit: only source pixels with alpha above 1 count.
  CKLBmp32 src(2, 1);
  const uint32_t px[2] = {0x01FFFFFF, 0xC0FFFFFF};
  std::memcpy(src.Row(0), px, 8);
  g.blit(&g, 4, 3, &src);
  EXPECT_EQ(g.shape.Row(3)[4], 0);
  EXPECT_EQ(g.shape.Row(3)[5], 0xC0);
  // Path: coverage times alpha, folded in.
  CKLPath path;
  path.AddRect(CKLRect{Px(0), Px(2), Px(2), Px(4)});
  CKLRaster raster;
  const uint32_t opaque = 0xFF000000;
  g.fillPath(&g, &path, &path.box, &raster, &opaque);
  EXPECT_EQ(g.shape.Row(3)[1], 255);
  EXPECT_EQ(Pixel(g.surface, 1, 3), opaque);

  // Knockout: replace; the shape takes the alpha written.
  CKLBmpDevice k;
  ASSERT_TRUE(CKLBmpDevice::InitGroup(&k, &backdrop, 1, 1, 5, 4, true));
  EXPECT_EQ(k.flags, uint32_t{CKLBmpDevice::kNoProgressiveFlush | CKLBmpDevice::kReplace});
  k.fillMask(&k, 0, 0, &mask, &half);
  k.fillMask(&k, 0, 0, &mask, &quarter);
  EXPECT_EQ(k.shape.Row(0)[0], 0x40);
  EXPECT_EQ(Pixel(k.surface, 0, 0), 0x40000000u);
  EXPECT_EQ(Pixel(k.surface, 1, 0), 0xFF204060u);  // mask byte 0 leaves the backdrop copy
  k.blit(&k, 0, 1, &src);
  EXPECT_EQ(Pixel(k.surface, 0, 1), 0xFF204060u);  // alpha 1: left
  EXPECT_EQ(Pixel(k.surface, 1, 1), 0xC0FFFFFFu);
  EXPECT_EQ(k.shape.Row(1)[1], 0xC0);
  const CKLRect all{0, 0, Px(4), Px(3)};
  k.fillRect(&k, &all, &half);
  EXPECT_EQ(k.shape.Row(2)[3], 0x80);
  EXPECT_EQ(Pixel(k.surface, 3, 2), half);
}

TEST_F(BmpDevice, GroupImageDrawsJoinTheirAlphaToTheShapeInsideTheirRectangleOnly) {
  CKLBmpDevice g;
  ASSERT_TRUE(CKLBmpDevice::InitGroup(&g, nullptr, 0, 0, 8, 8, false));
  ASSERT_EQ(g.drawImage, CKLBmpDevice::GroupDrawImage);
  ASSERT_EQ(g.drawImageMask, CKLBmpDevice::GroupDrawImageMask);
  const CKLRect everywhere{0, 0, Px(8), Px(8)};
  const uint32_t quarter = 0x40000000;
  g.fillRect(&g, &everywhere, &quarter);  // earlier paint the image draws must not erase

  // An index bitmap whose entries are half opaque, over the middle 4 x 4 pixels.
  CKLBmp8 indices(2, 2);
  for (int y = 0; y < 2; ++y) indices.Row(y)[0] = indices.Row(y)[1] = 1;
  uint32_t palette[256] = {};
  palette[1] = 0x80FF0000;
  const CKLRect middle{Px(2), Px(2), Px(6), Px(6)};
  EXPECT_EQ(g.drawImageMask(&g, &middle, 0, palette, &indices), 1);
  EXPECT_EQ(g.shape.Row(3)[3], KLAlphaUnion[0x40][0x80]);
  EXPECT_EQ(g.shape.Row(0)[0], 0x40);  // outside the rectangle: as it was
  EXPECT_EQ(g.shape.Row(7)[6], 0x40);

  // An opaque image over the left half: full shape there, the rest untouched.
  CKLBmp32 image(1, 1);
  const uint32_t red = 0xFFFF0000;
  std::memcpy(image.Row(0), &red, 4);
  const CKLRect left{0, 0, Px(4), Px(8)};
  EXPECT_EQ(g.drawImage(&g, &left, 0, &image), 1);
  EXPECT_EQ(Pixel(g.surface, 1, 5), red);
  EXPECT_EQ(g.shape.Row(5)[1], 255);
  EXPECT_EQ(g.shape.Row(3)[5], KLAlphaUnion[0x40][0x80]);
  EXPECT_EQ(g.shape.Row(0)[7], 0x40);
}

// ---- Band invariance ----

struct Scene {
  int w, h;
};

void Paint(CKLBmpDevice& d, const CKLBmp8& mask, const CKLBmp32& image, int blendIndex) {
  KLSelectBlend(&d.blend, blendIndex);
  const uint32_t colour = 0xB0C04020;
  d.fillMask(&d, -7, 3, &mask, &colour);
  d.blit(&d, 5, -2, &image);
  CKLPath path;
  path.MoveTo(Px(-20), Px(10.3));
  path.CurveTo(Px(d.width * 1.2), Px(-40), Px(d.width * 0.5), Px(d.height * 1.5), Px(d.width - 3.7), Px(d.height - 1.2));
  path.ClosePath();
  CKLRaster raster;
  const uint32_t fill = 0x90306090;
  d.fillPath(&d, &path, &path.box, &raster, &fill);
}

TEST_F(BmpDevice, SameBytesWithOneTwoAndFourBands) {
  std::mt19937 rng(3);
  // 700 x 800 gives one extra worker, 1500 x 1000 three (with the setting at 3).
  for (const Scene s : {Scene{700, 800}, Scene{1500, 1000}}) {
    CKLBmp8 mask(s.w, s.h);
    CKLBmp32 image(s.w, s.h), output(s.w, s.h);
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) mask.Row(y)[x] = static_cast<uint8_t>(rng());
      for (int x = 0; x < 4 * s.w; ++x) image.Row(y)[x] = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> bytes[2], out[2], shapes[2];
    for (int setting : {2, 3}) {
      g_KLWorkerCount = setting;
      for (int blendIndex : {1, 9, 16}) {
        CKLBmpDevice d(0, 0, s.w, s.h);
        Paint(d, mask, image, blendIndex);
        for (int y = 0; y < s.h; ++y) std::memset(output.Row(y), 0xFF, static_cast<size_t>(4 * s.w));
        d.output = &output;
        d.backgroundColour = 0xFF102030;
        FlushDirtyRect(&d);
        CKLBmpDevice g;
        ASSERT_TRUE(CKLBmpDevice::InitGroup(&g, &image, 0, 0, s.w, s.h, false));
        Paint(g, mask, image, blendIndex);
        const int k = setting - 2;
        bytes[k].insert(bytes[k].end(), d.surface.pixels, d.surface.pixels + static_cast<size_t>(d.surface.stride) * s.h);
        out[k].insert(out[k].end(), output.pixels, output.pixels + static_cast<size_t>(output.stride) * s.h);
        shapes[k].insert(shapes[k].end(), g.shape.pixels, g.shape.pixels + static_cast<size_t>(g.shape.stride) * s.h);
      }
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << s.w << "x" << s.h;
    EXPECT_TRUE(out[0] == out[1]) << s.w << "x" << s.h;
    EXPECT_TRUE(shapes[0] == shapes[1]) << s.w << "x" << s.h;
  }
}

}  // namespace
