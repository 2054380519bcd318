// Images on the gray target that paints soft masks: where the gray pixels land, the layer that
// fades and clips them, stencils in the fill gray, the image's own mask standing in for the
// state's soft mask, the shape of a group, and which decodings are dropped or kept.
#include <gtest/gtest.h>

#include <functional>

#include "content/image.h"
#include "raster/bitmap.h"
#include "render/gray_target.h"
#include "tests/render/image_records.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

uint8_t Gray(int u, int v) { return static_cast<uint8_t>(20 + 40 * u + 9 * v); }

// An image record holding its gray decoding of w x h pixels.
CPDFImage* GrayImage(int w, int h, const std::function<uint8_t(int, int)>& gray = Gray) {
  auto* image = new CPDFImage;
  image->width = w;
  image->height = h;
  image->flags = 0;
  image->grayBitmap = new CKLBmpGray(w, h);
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      image->grayBitmap->Row(v)[u * 2] = gray(u, v);
      image->grayBitmap->Row(v)[u * 2 + 1] = 255;
    }
  return image;
}

using kltest::Matrix;
using kltest::MaskImage;

struct Layer {
  explicit Layer(int w = 64, int h = 64) : bitmap(w, h) {
    bitmap.ClearPixels();
    target.bitmap = &bitmap;
    target.ResetClip();
  }
  uint8_t GrayAt(int x, int y) const { return bitmap.Row(y)[x * 2]; }
  uint8_t AlphaAt(int x, int y) const { return bitmap.Row(y)[x * 2 + 1]; }
  int32_t Draw(CPDFImage* image, const CKLMatrix& ctm) {
    target.state->ctm = ctm;
    return target.DrawImage(image);
  }

  CKLBmpGray bitmap;
  CPDFGRenderGray target;
};

TEST(GrayImages, EverySourcePixelLandsWhereTheMatrixPutsIt) {
  const CKLMatrix placements[] = {Matrix(32, 0, 0, 24, 10, 10), Matrix(32, 0, 0, -24, 10, 40), Matrix(0, 32, -24, 0, 40, 10),
                                  Matrix(0, -32, 24, 0, 10, 50), Matrix(0, 32, 24, 0, 10, 10)};
  for (int smoothing : {1, 0}) {
    for (const CKLMatrix& m : placements) {
      Layer l;
      l.target.imageSmoothing = smoothing;
      CPDFImage* image = GrayImage(4, 3);
      ASSERT_EQ(l.Draw(image, m), 1);
      EXPECT_EQ(l.target.untouched, 0);
      CKLMatrix px = m;
      px.DivideRows(4, 3);
      for (int v = 0; v < 3; ++v)
        for (int u = 0; u < 4; ++u) {
          CKLFixed x = u * kOne + kOne / 2, y = v * kOne + kOne / 2;
          px.TransformXY(x, y);
          EXPECT_EQ(l.GrayAt(static_cast<int>(x >> 26), static_cast<int>(y >> 26)), Gray(u, v))
              << "smoothing " << smoothing << " pixel " << u << "," << v;
          EXPECT_EQ(l.AlphaAt(static_cast<int>(x >> 26), static_cast<int>(y >> 26)), 255);
        }
      delete image;
    }
  }
}

TEST(GrayImages, FadedOrClippedImagesGoThroughALayer) {
  struct Case {
    double ca;
    bool clip;
    int alpha;
  };
  for (const Case& c : {Case{1.0, false, 255}, Case{0.5, false, 128}, Case{1.0, true, 255}}) {
    Layer l;
    // Something below shows where the faded image lets it through.
    l.bitmap.Row(20)[40] = 200;
    l.bitmap.Row(20)[41] = 255;
    const CKLFixed ca = static_cast<int64_t>(c.ca * kOne);
    l.target.SetFillAlpha(&ca);
    if (c.clip) l.target.ClipRect(CKLRect{0, 0, 18 * kOne, 64 * kOne}, 1, 1);
    CPDFImage* image = GrayImage(2, 2, [](int, int) { return 100; });
    l.Draw(image, Matrix(40, 0, 0, 40, 10, 10));
    if (c.clip) {
      EXPECT_EQ(l.GrayAt(20, 20), 200) << "clipped away";
      EXPECT_EQ(l.GrayAt(15, 20), 100);
    } else {
      EXPECT_EQ(l.AlphaAt(15, 15), c.alpha) << c.ca;
      EXPECT_NEAR(l.GrayAt(20, 20), c.ca == 1.0 ? 100 : 150, 1) << c.ca;
    }
    delete image;
  }
}

// In a non-isolated group the shape records what is painted; an image must be recorded too.
TEST(GrayImages, AGroupsShapeRecordsTheImage) {
  Layer l;
  CKLBmp8 shape(64, 64, 64);
  l.target.shape = &shape;
  CPDFImage* image = GrayImage(2, 2);
  l.Draw(image, Matrix(20, 0, 0, 20, 10, 10));
  EXPECT_EQ(shape.Row(15)[15], 255);
  EXPECT_EQ(shape.Row(40)[40], 0);
  delete image;
}

TEST(GrayImages, StencilsFillInTheFillGray) {
  Layer l;
  CPDFColor c{{153}};
  l.target.SetFillColor(&l.target, &c);
  CPDFImage* one = MaskImage(1, 1, 255, CPDFImage::kImageMask);
  EXPECT_EQ(l.Draw(one, Matrix(10, 0, 0, 10, 2, 2)), 1);
  EXPECT_TRUE(one->MaskSkipped());
  EXPECT_EQ(l.GrayAt(6, 6), 153);
  EXPECT_EQ(l.AlphaAt(6, 6), 255);
  delete one;
  CPDFImage* holes = MaskImage(2, 2, 255, CPDFImage::kImageMask);
  holes->maskBitmap->Row(1)[1] = 0;
  l.Draw(holes, Matrix(20, 0, 0, 20, 30, 30));
  EXPECT_EQ(l.GrayAt(35, 35), 153);
  EXPECT_EQ(l.AlphaAt(45, 45), 0);
  delete holes;
}

// An SMask drawn inside a soft-masked state: the SMask limits the image, the state's soft mask
// does not, and it is in force again afterwards.
TEST(GrayImages, AnImagesOwnMaskStandsInForTheSoftMask) {
  Layer l;
  CKLBmp8* stateMask = new CKLBmp8(64, 64);
  stateMask->ClearPixels();
  l.target.state->softMask = CPDFGMask{stateMask, 0, 0, 0, 0};
  CPDFImage* image = GrayImage(20, 20, [](int, int) { return 90; });
  image->softMaskImage = MaskImage(20, 20, 128);
  l.Draw(image, Matrix(40, 0, 0, 40, 10, 10));
  EXPECT_EQ(l.AlphaAt(30, 30), 128);
  EXPECT_EQ(l.target.state->softMask.bitmap, stateMask);
  delete image;
}

TEST(GrayImages, ColourDecodingsAreDroppedAndUnseenImagesKept) {
  Layer l;
  CPDFImage* image = GrayImage(2, 2);
  image->colorBitmap = new CKLBmp32(2, 2);
  // Outside the clip nothing is touched.
  EXPECT_EQ(l.Draw(image, Matrix(10, 0, 0, 10, 100, 100)), 0);
  EXPECT_NE(image->colorBitmap, nullptr);
  EXPECT_NE(image->grayBitmap, nullptr);
  // Inside, the colour decoding goes (and with it everything decoded: a record without a value
  // cannot load again, so nothing is drawn).
  EXPECT_EQ(l.Draw(image, Matrix(10, 0, 0, 10, 10, 10)), 1);
  EXPECT_EQ(image->colorBitmap, nullptr);
  EXPECT_EQ(l.AlphaAt(15, 15), 0);
  delete image;
}

}  // namespace
