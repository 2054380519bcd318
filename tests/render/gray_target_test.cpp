// The gray target that paints soft-mask content: gray and alpha from the state, and the
// compositing rules of its fills.
#include <gtest/gtest.h>

#include <vector>

#include "content/color_space.h"
#include "raster/bitmap.h"
#include "render/gray_target.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// Pairs a cleared gray and alpha bitmap with the target that paints into it, so a test sets state
// through the helpers, fills, and reads single pixels back. The helpers go through the target's
// own operators, except that the colour space is written straight into the state.
struct TargetLayer {
  explicit TargetLayer(int w = 32, int h = 32) : bitmap(w, h) {
    bitmap.ClearPixels();
    target.bitmap = &bitmap;
    // Comes after the bitmap is attached, because the clip has to span the layer: 32 pixels wide
    // by default.
    target.ResetClip();
  }
  // A pixel is two bytes, gray at x * 2 and alpha right after it.
  uint8_t Gray(int x, int y) const { return bitmap.Row(y)[x * 2]; }
  uint8_t Alpha(int x, int y) const { return bitmap.Row(y)[x * 2 + 1]; }
  // The colour carries no space of its own, so the state's space must be set before SetFillColor
  // converts the components. Components not listed stay 0.
  void SetColor(CPDFCSBase* space, std::initializer_list<int> comps) {
    CPDFColor c{};
    int i = 0;
    for (int v : comps) c.comps[i++] = v;
    target.state->fillSpace = space;
    target.SetFillColor(&target, &c);
  }
  void SetAlpha(double v) {
    const CKLFixed a = static_cast<int64_t>(v * kOne);
    target.SetFillAlpha(&a);
  }
  // Takes pixel coordinates; fractions survive in fixed point, so 10.5 becomes 10.5 * kOne.
  void FillRect(double x0, double y0, double x1, double y1) {
    CKLPath p;
    p.AddRect(CKLRect{static_cast<int64_t>(x0 * kOne), static_cast<int64_t>(y0 * kOne), static_cast<int64_t>(x1 * kOne),
                      static_cast<int64_t>(y1 * kOne)});
    target.FillPathOp(&target, &p, 1, 0);
  }

  // Declared before the target so that it is destroyed after it, and the target's pointer never
  // outlives the pixels.
  CKLBmpGray bitmap;
  CPDFGRenderGray target;
};

// The primaries weigh in at about 0.299, 0.587 and 0.114. Their bytes 76, 149 and 29 add up to
// 254, yet white must still reach 255.
TEST(GrayTarget, ColoursBecomeOneGrayByte) {
  struct Case {
    CPDFCSBase* space;
    std::initializer_list<int> comps;
    int gray;
  };
  const Case cases[] = {
      {&g_PDFCSDeviceRGB, {255, 0, 0}, 76},      {&g_PDFCSDeviceRGB, {0, 255, 0}, 149},
      {&g_PDFCSDeviceRGB, {0, 0, 255}, 29},      {&g_PDFCSDeviceRGB, {255, 255, 255}, 255},
      {&g_PDFCSDeviceCMYK, {0, 0, 0, 255}, 0},   {&g_PDFCSDeviceCMYK, {0, 0, 0, 0}, 255},
      {&g_PDFCSDeviceGray, {128}, 128},
  };
  for (const Case& c : cases) {
    TargetLayer layer;
    layer.SetColor(c.space, c.comps);
    EXPECT_EQ(layer.target.fillGray, c.gray);
    EXPECT_EQ(layer.target.fillAlpha, 255);
  }
}

TEST(GrayTarget, AlphasReplaceAndSurviveColourChanges) {
  TargetLayer layer;
  layer.SetAlpha(0.5);
  EXPECT_EQ(layer.target.fillAlpha, 128);
  // Replaces the 0.5 rather than multiplying into it: 64, where a product would give about 32.
  layer.SetAlpha(0.25);
  EXPECT_EQ(layer.target.fillAlpha, 64);
  layer.SetColor(&g_PDFCSDeviceGray, {128});
  EXPECT_EQ(layer.target.fillAlpha, 64);
  // Values outside 0 to 1 are clamped, 2 to 255 and -1 to 0.
  layer.SetAlpha(2);
  EXPECT_EQ(layer.target.fillAlpha, 255);
  layer.SetAlpha(-1);
  EXPECT_EQ(layer.target.fillAlpha, 0);
}

TEST(GrayTarget, QRestoresGrayAndAlpha) {
  TargetLayer layer;
  layer.SetColor(&g_PDFCSDeviceGray, {200});
  layer.target.PushState(&layer.target);
  layer.SetColor(&g_PDFCSDeviceGray, {128});
  layer.SetAlpha(0.5);
  layer.target.PopState(&layer.target);
  EXPECT_EQ(layer.target.fillGray, 200);
  EXPECT_EQ(layer.target.fillAlpha, 255);
  // A run that ends with unbalanced q: ResetStates leaves one fresh state on the layer.
  layer.target.PushState(&layer.target);
  // A gray that is neither the saved 200 nor the initial 0, so the 0 below can only come from a
  // fresh state.
  layer.SetColor(&g_PDFCSDeviceGray, {50});
  layer.target.ResetStates(&layer.target);
  EXPECT_EQ(layer.target.state->parent, nullptr);
  EXPECT_EQ(layer.target.fillGray, 0);
  EXPECT_EQ(layer.target.state->clipBox.x1, 32 * kOne);
}

// Edges at half pixels do not give half coverage: 10.5 to 20.5 paints pixels 10 through 20 at full
// alpha and leaves 9 and 21 clear.
TEST(GrayTarget, RectangleFillsCoverWholePixels) {
  TargetLayer layer;
  layer.SetColor(&g_PDFCSDeviceGray, {128});
  layer.FillRect(10.5, 10.5, 20.5, 20.5);
  EXPECT_EQ(layer.Gray(10, 10), 128);
  EXPECT_EQ(layer.Alpha(10, 10), 255);
  EXPECT_EQ(layer.Alpha(20, 20), 255);
  EXPECT_EQ(layer.Alpha(9, 15), 0);
  EXPECT_EQ(layer.Alpha(21, 15), 0);
  EXPECT_EQ(layer.target.untouched, 0);
}

TEST(GrayTarget, FillsThroughAClipMaskComposite) {
  TargetLayer layer;
  CKLBmp8* mask = new CKLBmp8(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) mask->Row(y)[x] = 255;
  mask->Row(12)[12] = 1;
  layer.target.state->clipMask = CPDFGMask{mask, 0, 0, 0, 0};
  layer.SetColor(&g_PDFCSDeviceGray, {128});
  layer.SetAlpha(128.0 / 255);
  layer.FillRect(10.5, 10.5, 20.5, 20.5);
  EXPECT_EQ(layer.Gray(15, 15), 128);
  EXPECT_EQ(layer.Alpha(15, 15), 128);  // ((255 + 1) x 128) >> 8 over a transparent pixel
  EXPECT_EQ(layer.Alpha(12, 12), 0);    // coverage 1: below 3, the pixel is left alone
}

// Multiply of 100 over 200 would give about 78, so reading 100 shows that the blend was bypassed.
// Alpha 254 under full mask coverage stays 254, as (256 x 254) >> 8, and still counts as opaque.
TEST(GrayTarget, NearlyOpaqueCoverageReplacesWhateverTheBlendMode) {
  TargetLayer layer;
  layer.SetColor(&g_PDFCSDeviceGray, {200});
  // Painted before the mask and the blend mode are set, so the backdrop is plain opaque 200.
  layer.FillRect(0, 0, 32, 32);
  CKLBmp8* mask = new CKLBmp8(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) mask->Row(y)[x] = 255;
  layer.target.state->clipMask = CPDFGMask{mask, 0, 0, 0, 0};
  layer.target.SetBlendMode(2);  // Multiply
  layer.SetColor(&g_PDFCSDeviceGray, {100});
  layer.SetAlpha(254.0 / 255);
  layer.FillRect(4, 4, 8, 8);
  EXPECT_EQ(layer.Gray(5, 5), 100);
  EXPECT_EQ(layer.Alpha(5, 5), 255);
}

// A layer composites pixel by pixel as the blend kernel mixes, a clear backdrop taking the layer
// as it is: opaque, translucent and clear layer pixels over backdrops of every kind of alpha,
// under Normal and under a mode in which an opaque source does not simply replace.
TEST(GrayTarget, LayersCompositeAsTheBlendKernelMixes) {
  const uint8_t alphas[] = {0, 1, 128, 254, 255};
  constexpr int kSize = 5;
  for (int mode : {kKLBlendNormal, 2}) {
    SCOPED_TRACE(mode);
    TargetLayer layer(kSize * kSize, 1);
    CKLBmpGray top(kSize * kSize, 1);
    // One row holds all 25 alpha pairs: i / 5 picks the backdrop's alpha and i % 5 the layer's.
    // Pixel 13 puts 254 over 128. The grays run from 40 to 208 and from 200 down to 80, so none
    // wraps.
    for (int i = 0; i < kSize * kSize; ++i) {
      layer.bitmap.Row(0)[2 * i] = static_cast<uint8_t>(40 + 7 * i);
      layer.bitmap.Row(0)[2 * i + 1] = alphas[i / kSize];
      top.Row(0)[2 * i] = static_cast<uint8_t>(200 - 5 * i);
      top.Row(0)[2 * i + 1] = alphas[i % kSize];
    }
    // Copied first, since compositing overwrites the backdrop in place.
    const std::vector<uint8_t> backdrop(layer.bitmap.Row(0), layer.bitmap.Row(0) + 2 * kSize * kSize);
    layer.target.SetBlendMode(mode);
    layer.target.CompositeBitmap(0, 0, &top);
    for (int i = 0; i < kSize * kSize; ++i) {
      const uint8_t cs = top.Row(0)[2 * i], as = top.Row(0)[2 * i + 1];
      const uint8_t cb = backdrop[2 * i], ab = backdrop[2 * i + 1];
      // Alpha sits in the high byte, gray in the low one. The clear source is tested first, so
      // where both are clear the backdrop keeps its gray.
      const uint16_t want = as == 0 ? static_cast<uint16_t>(ab << 8 | cb)
                            : ab == 0 ? static_cast<uint16_t>(as << 8 | cs)
                                      : KLBlendPixelGray[mode](cs, as, cb, ab);
      EXPECT_EQ(layer.Alpha(i, 0) << 8 | layer.Gray(i, 0), want) << i;
    }
  }
}

// Ordinary compositing over the opaque 50 would leave alpha 255 and a gray near 89; in a knockout
// group the fill's own 150 and 100 are stored instead.
TEST(GrayTarget, KnockoutRectanglesReplace) {
  TargetLayer layer;
  layer.SetColor(&g_PDFCSDeviceGray, {50});
  layer.FillRect(0, 0, 16, 16);
  layer.target.flags |= CPDFGRenderGray::kKnockoutGroup;
  layer.SetColor(&g_PDFCSDeviceGray, {150});
  layer.SetAlpha(100.0 / 255);
  layer.FillRect(2, 2, 12, 12);
  EXPECT_EQ(layer.Gray(5, 5), 150);
  EXPECT_EQ(layer.Alpha(5, 5), 100);
}

// The path reaches half a pixel past the clip on each side, so pixels 9 and 20, both outside the
// 10 to 20 box, are painted. Pixel 21 is clear because the path itself ends at 20.5.
TEST(GrayTarget, APathAtMostAPixelBeyondTheClipIsNotClipped) {
  TargetLayer layer;
  layer.target.state->clipBox = CKLRect{10 * kOne, 10 * kOne, 20 * kOne, 20 * kOne};
  layer.SetColor(&g_PDFCSDeviceGray, {255});
  layer.FillRect(9.5, 9.5, 20.5, 20.5);
  EXPECT_EQ(layer.Alpha(9, 9), 255);
  EXPECT_EQ(layer.Alpha(20, 20), 255);
  EXPECT_EQ(layer.Alpha(21, 21), 0);
}

}  // namespace
