// Images on the RGBA target, drawn from bitmaps the image already holds: where the pixels land
// (scaled, quarter-turned, mirrored), what reaches the surface (fill alpha, colour keys, the
// image's own mask in place of the state's soft mask), stencils, and what is never decoded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content/color_space.h"
#include "content/decoded_images.h"
#include "content/image.h"
#include "content/page.h"
#include "core/memory.h"
#include "raster/bitmap.h"
#include "raster/side_worker.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/core/mem_store_util.h"
#include "tests/render/image_records.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_pin.h"

namespace {

using kltest::kOne;

uint32_t& Px(CKLBmp32& b, int x, int y) { return reinterpret_cast<uint32_t*>(b.Row(y))[x]; }

// A colour for each source pixel that differs from all others and from the background.
uint32_t Colour(int u, int v) { return 0xFF000000u | static_cast<uint32_t>(40 + 50 * u) << 16 | static_cast<uint32_t>(30 + 60 * v) << 8 | 7u; }

// Image XObjects in a store held in memory, handed to the target unloaded as a page's
// resources hold them.
class StoredImages {
 public:
  void Add(int32_t number, const std::string& entries, const std::string& data) {
    mem_.AddStream(number, "/Type /XObject /Subtype /Image " + entries, data);
  }
  std::unique_ptr<CPDFImage> Image(int32_t number) {
    if (!open_) mem_.Open();
    open_ = true;
    auto image = std::make_unique<CPDFImage>();
    image->store = &mem_.store;
    CPDFObj ref;
    ref.SetRef(number, 0);
    CPDFParser::CopyResolved(image->store, image->value, &ref);
    return image;
  }
  // Writes `to` over the stored bytes `from` (as long), in place: the store reads them anew at
  // the same offset, as if another program had changed the file.
  void Overwrite(const std::string& from, const std::string& to) {
    const size_t at = mem_.Text().find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(from.size(), to.size());
    std::memcpy(const_cast<char*>(mem_.Text().data()) + at, to.data(), to.size());
  }
  // Stores an image anew under `number` (its data then lies elsewhere), as a writer would.
  void Replace(int32_t number, const std::string& data) {
    auto* bytes = static_cast<uint8_t*>(KLAlloc(data.size()));
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, data.data(), data.size());
    CPDFDict dict;
    dict.SetName("Subtype", "Image");
    dict.SetInt("Width", 2);
    dict.SetInt("Height", 2);
    dict.SetName("ColorSpace", "DeviceRGB");
    dict.SetInt("BitsPerComponent", 8);
    ASSERT_TRUE(mem_.store.SetOwnStreamObj(CPDFRef{number, 0}, &dict, bytes, static_cast<int32_t>(data.size())));
  }

 private:
  kltest::MemStore mem_;
  bool open_ = false;
};

// An image record holding a decoded w x h bitmap: nothing is loaded or decoded again.
CPDFImage* DecodedImage(int w, int h, const std::function<uint32_t(int, int)>& pixel = Colour) {
  auto* image = new CPDFImage;
  image->width = w;
  image->height = h;
  image->flags = 0;
  image->colorBitmap = new CKLBmp32(w, h);
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) Px(*image->colorBitmap, u, v) = pixel(u, v);
  return image;
}

using kltest::Matrix;
using kltest::MaskImage;

// A target painting a transparent surface of w x h pixels.
struct Surface {
  explicit Surface(int w = 64, int h = 64) : output(w, h), page(&output, 0xFFFFFFFF) { target.SetDevice(&page.device); }
  uint32_t At(int x, int y) { return Px(page.device.surface, x, y); }
  int32_t Draw(CPDFImage* image, const CKLMatrix& ctm) {
    target.state->ctm = ctm;
    return target.DrawImage(image);
  }
  void SetFill(int r, int g, int b) {
    target.state->fillSpace = &g_PDFCSDeviceRGB;
    const CPDFColor c{{r, g, b}};
    target.SetFillColor(&target, &c);
  }

  CKLBmp32 output;
  CPDFPageDevice page;
  CPDFGRenderRGBA target;
};

// The device pixel under the centre of source pixel (u, v) placed by `ctm` (unit square).
void CentreOf(const CKLMatrix& ctm, int w, int h, int u, int v, int* x, int* y) {
  CKLMatrix m = ctm;
  m.DivideRows(w, h);
  CKLFixed px = u * kOne + kOne / 2, py = v * kOne + kOne / 2;
  m.TransformXY(px, py);
  *x = static_cast<int>(px >> 26);
  *y = static_cast<int>(py >> 26);
}

TEST(RgbaImages, EverySourcePixelLandsWhereTheMatrixPutsIt) {
  // Upright, mirrored and the four quarter turns, 8 device pixels a source pixel; each with the
  // quarter-turn shortcut (smoothing on) and through the affine sampler (smoothing off).
  const CKLMatrix placements[] = {Matrix(32, 0, 0, 24, 10, 10),  Matrix(-32, 0, 0, 24, 50, 10), Matrix(32, 0, 0, -24, 10, 40),
                                  Matrix(0, 32, -24, 0, 40, 10), Matrix(0, -32, 24, 0, 10, 50), Matrix(0, 32, 24, 0, 10, 10),
                                  Matrix(0, -32, -24, 0, 40, 50)};
  for (int smoothing : {1, 0}) {
    for (const CKLMatrix& m : placements) {
      Surface s;
      s.target.imageSmoothing = smoothing;
      CPDFImage* image = DecodedImage(4, 3);
      ASSERT_EQ(s.Draw(image, m), 1);
      for (int v = 0; v < 3; ++v)
        for (int u = 0; u < 4; ++u) {
          int x, y;
          CentreOf(m, 4, 3, u, v, &x, &y);
          EXPECT_EQ(s.At(x, y), Colour(u, v)) << "smoothing " << smoothing << " m " << m.a << " " << m.b << " " << m.c << " "
                                              << m.d << " pixel " << u << "," << v;
        }
      delete image;
    }
  }
}

TEST(RgbaImages, ClippedAndDirectDrawsAgreeInside) {
  const CKLMatrix m = Matrix(40, 0, 0, 30, 8, 8);
  Surface direct, clipped;
  CPDFImage* image = DecodedImage(4, 3);
  direct.Draw(image, m);
  clipped.target.ClipRect(CKLRect{20 * kOne, 0, 64 * kOne, 64 * kOne}, 1, 1);
  clipped.Draw(image, m);
  for (int y = 8; y < 38; ++y)
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(clipped.At(x, y), x < 20 ? 0u : direct.At(x, y)) << x << "," << y;
    }
  delete image;
}

TEST(RgbaImages, FillAlphaFadesTheImage) {
  struct Case {
    double ca;
    uint32_t alpha;
  };
  for (const Case& c : {Case{1.0, 255}, Case{0.5, 128}, Case{2.0 / 255, 0}}) {
    Surface s;
    const CKLFixed ca = static_cast<int64_t>(c.ca * kOne);
    s.target.SetFillAlpha(&ca);
    CPDFImage* image = DecodedImage(2, 2, [](int, int) { return 0xFF204060u; });
    EXPECT_EQ(s.Draw(image, Matrix(20, 0, 0, 20, 10, 10)), 1);
    EXPECT_EQ(s.At(20, 20) >> 24, c.alpha) << c.ca;
    if (c.alpha) {
      EXPECT_EQ(s.At(20, 20) & 0xFFFFFF, 0x204060u);
    }
    delete image;
  }
}

// An image with a colour key or mask has transparent pixels: they must leave what lies below.
TEST(RgbaImages, KeyedPixelsLeaveWhatLiesBelow) {
  Surface s;
  s.SetFill(255, 0, 0);
  CKLPath rect;
  rect.AddRect(CKLRect{0, 0, 64 * kOne, 64 * kOne});
  s.target.FillPathOp(&s.target, &rect, 1, 0);
  CPDFImage* image = DecodedImage(2, 1, [](int u, int) { return u == 0 ? 0x00000000u : 0xFF0000FFu; });
  image->flags |= CPDFImage::kMasked;
  s.Draw(image, Matrix(40, 0, 0, 20, 10, 10));
  EXPECT_EQ(s.At(15, 20), 0xFFFF0000u);
  EXPECT_EQ(s.At(45, 20), 0xFF0000FFu);
  delete image;
}

TEST(RgbaImages, ImagesOutsideTheClipOrHiddenAreNotTouched) {
  Surface s;
  CPDFImage* image = DecodedImage(2, 2);
  // A gray decoding would be dropped by a draw that went ahead.
  image->grayBitmap = new CKLBmpGray(2, 2);
  EXPECT_EQ(s.Draw(image, Matrix(20, 0, 0, 20, 100, 100)), 0);
  s.target.state->flags |= CPDFGState::kEmptyTextClip;
  EXPECT_EQ(s.Draw(image, Matrix(20, 0, 0, 20, 10, 10)), 0);
  EXPECT_NE(image->grayBitmap, nullptr);
  EXPECT_EQ(s.At(20, 20), 0u);
  delete image;
  // Inside, an image without any decodable samples still counts as shown.
  CPDFImage empty;
  empty.width = empty.height = 2;
  EXPECT_EQ(s.Draw(&empty, Matrix(20, 0, 0, 20, 10, 10)), 0);
  s.target.state->flags = 0;
  EXPECT_EQ(s.Draw(&empty, Matrix(20, 0, 0, 20, 10, 10)), 1);
  EXPECT_EQ(s.At(20, 20), 0u);
}

TEST(RgbaImages, StencilsFillThroughTheirCoverage) {
  Surface s;
  s.SetFill(0, 200, 0);
  // 1 x 1 and fully opaque: the unit square is filled, and the finding is kept.
  CPDFImage* one = MaskImage(1, 1, 255, CPDFImage::kImageMask);
  EXPECT_EQ(s.Draw(one, Matrix(10, 0, 0, 10, 2, 2)), 1);
  EXPECT_TRUE(one->MaskSkipped());
  EXPECT_EQ(s.At(6, 6), 0xFF00C800u);
  one->maskBitmap->Row(0)[0] = 0;
  s.Draw(one, Matrix(10, 0, 0, 10, 30, 2));
  EXPECT_EQ(s.At(35, 6), 0xFF00C800u);
  delete one;
  // A stencil with holes paints only its covered pixels, in the fill colour.
  CPDFImage* holes = MaskImage(2, 2, 255, CPDFImage::kImageMask);
  holes->maskBitmap->Row(1)[0] = 0;
  s.Draw(holes, Matrix(20, 0, 0, 20, 10, 30));
  EXPECT_FALSE(holes->MaskSkipped());
  for (auto [x, y] : {std::pair{15, 35}, std::pair{25, 45}, std::pair{25, 35}}) EXPECT_EQ(s.At(x, y), 0xFF00C800u) << x << "," << y;
  EXPECT_EQ(s.At(15, 45), 0u);  // the hole: bitmap (0, 1), drawn with d > 0 at the top left
  delete holes;
}

// The image's own SMask (or Mask, which wins) limits it instead of the state's soft mask, which
// is back for whatever follows.
TEST(RgbaImages, AnImagesOwnMaskStandsInForTheSoftMask) {
  struct Case {
    bool withMask;
    uint8_t softValue;
    uint32_t alphaLeft, alphaRight;
  };
  for (const Case& c : {Case{false, 128, 128, 128}, Case{true, 128, 255, 255}, Case{false, 255, 255, 255}}) {
    Surface s;
    CKLBmp8* stateMask = new CKLBmp8(64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) stateMask->Row(y)[x] = x < 32 ? 0 : 255;
    s.target.state->softMask = CPDFGMask{stateMask, 0, 0, 0, 0};
    CPDFImage* image = DecodedImage(20, 20, [](int, int) { return 0xFF804020u; });
    image->softMaskImage = MaskImage(20, 20, c.softValue);
    if (c.withMask) image->maskImage = MaskImage(8, 8, 255);
    s.Draw(image, Matrix(40, 0, 0, 40, 12, 12));
    EXPECT_EQ(s.At(20, 30) >> 24, c.alphaLeft) << c.withMask << " " << int{c.softValue};
    EXPECT_EQ(s.At(45, 30) >> 24, c.alphaRight);
    EXPECT_EQ(s.target.state->softMask.bitmap, stateMask);
    EXPECT_EQ(s.target.state->softMask.borrowed, 0);
    delete image;
  }
}

// A turned image's own soft mask is made only where the clip lets the image show; there the
// image shows exactly as it does unclipped.
TEST(RgbaImages, TurnedMaskedImagesShowWithinAClipAsUnclipped) {
  const CKLMatrix m = Matrix(36, 20, -20, 36, 30, 6);
  const auto draw = [&](Surface& s) {
    CPDFImage* image = DecodedImage(12, 10);
    image->softMaskImage = MaskImage(12, 10, 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) image->softMaskImage->maskBitmap->Row(y)[x] = static_cast<uint8_t>(20 * x + 7 * y + 5);
    ASSERT_EQ(s.Draw(image, m), 1);
    delete image;
  };
  Surface whole, clipped;
  draw(whole);
  clipped.target.ClipRect(CKLRect{20 * kOne, 18 * kOne, 40 * kOne, 36 * kOne}, 1, 1);
  draw(clipped);
  int partial = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 20 && x < 40 && y >= 18 && y < 36;
      ASSERT_EQ(clipped.At(x, y), inside ? whole.At(x, y) : 0u) << x << "," << y;
      if (inside && (whole.At(x, y) >> 24) > 0 && (whole.At(x, y) >> 24) < 255) ++partial;
    }
  EXPECT_GT(partial, 100);  // the mask's own values show across the clip
}

// An image's own mask decodes beside its samples on the drawing thread's side worker only when it
// is large and another processor can run it: one worker serves every image of the thread, none is
// made for small masks or on one processor, and the pixels are the same every way.
TEST(RgbaImages, LargeMasksDecodeOnTheDrawingThreadsOneSideWorker) {
  struct Drawn {
    int64_t workersMade = -1;
    std::vector<uint32_t> pixels;
  };
  // Three images with masks of side x side samples, drawn on a new thread that may run on
  // `processors`.
  auto draw = [](int side, int processors) {
    Drawn drawn;
    std::thread drawing([&] {
      kltest::ThreadPin pin(processors);
      if (!pin.pinned()) return;
      const int64_t before = CKLSideWorker::Made();
      Surface s;
      for (int i = 0; i < 3; ++i) {
        CPDFImage* image = DecodedImage(20, 20);
        image->softMaskImage = MaskImage(side, side, static_cast<uint8_t>(100 + 50 * i));
        s.Draw(image, Matrix(20, 0, 0, 20, 2 + 21 * i, 10));
        delete image;
      }
      drawn.workersMade = CKLSideWorker::Made() - before;
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) drawn.pixels.push_back(s.At(x, y));
    });
    drawing.join();
    return drawn;
  };
  const Drawn alone = draw(300, 1);
  EXPECT_EQ(alone.workersMade, 0);
  ASSERT_EQ(alone.pixels.size(), 64u * 64u);
  EXPECT_EQ(alone.pixels[20 * 64 + 10] >> 24, 100u) << "the first mask's alpha";
  const Drawn beside = draw(300, 2);
  if (beside.workersMade < 0) GTEST_SKIP() << "one processor";
  EXPECT_EQ(beside.workersMade, 1);
  EXPECT_EQ(beside.pixels, alone.pixels);
  const Drawn small = draw(16, 2);
  EXPECT_EQ(small.workersMade, 0);
  EXPECT_EQ(small.pixels, draw(16, 1).pixels);
}

TEST(RgbaImages, AMatteIsTakenOutOfTheColours) {
  Surface s;
  // Red at alpha 128 premultiplied against a white matte: 255 + 128 (255 - 255) / 255 and
  // 255 + 128 (0 - 255) / 255 = 127 for green and blue.
  CPDFImage* image = DecodedImage(20, 20, [](int, int) { return 0xFFFF7F7Fu; });
  image->softMaskImage = MaskImage(20, 20, 128);
  image->matteColor = 0xFFFFFFFFu;
  s.Draw(image, Matrix(40, 0, 0, 40, 12, 12));
  const uint32_t p = s.At(30, 30);
  EXPECT_EQ(p >> 24, 128u);
  EXPECT_EQ((p >> 16) & 0xFF, 255u);
  EXPECT_LE(p & 0xFF, 2u);
  delete image;
}

TEST(RgbaImages, SmoothingFollowsMagnificationAndSize) {
  struct Case {
    int32_t interpolate, size;
    double scale;
    int32_t smooth;
  };
  const Case cases[] = {{0, 10, 20, 0}, {0, 10, 4, 1}, {0, 8, 4, 0}, {1, 8, 4, 1}, {0, 10, 7.9, 1}, {0, 10, 8, 0}, {1, 10, 40, 1}};
  CPDFGState* state = CPDFGState::New();
  for (const Case& c : cases) {
    state->ctm = Matrix(c.scale, 0, 0, -c.scale, 0, 0);
    EXPECT_EQ(state->ShouldInterpolate(c.interpolate, c.size, c.size), c.smooth) << c.size << " x" << c.scale;
  }
  CPDFGState::Delete(state);
}

// ---- Decoding at the drawn size ----

// One-bit samples of a 4096 x 4096 image, a pattern that changes from sample to sample.
constexpr int kBig = 4096;
bool BigBit(int x, int y) { return (x * 3 + y * 5) % 7 < 3; }
std::string BigBits() {
  std::string rows(size_t{kBig / 8} * kBig, '\0');
  for (int y = 0; y < kBig; ++y)
    for (int x = 0; x < kBig; ++x)
      if (BigBit(x, y)) rows[size_t{kBig / 8} * y + x / 8] |= static_cast<char>(0x80 >> (x & 7));
  return rows;
}

TEST(RgbaImages, ImagesDecodeAtTheSizeTheyAreDrawnAndOnlyWhereTheyShow) {
  const std::string flate = kltest::DeflateText(BigBits());
  StoredImages store;
  store.Add(1, "/Width 4096 /Height 4096 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode", flate);
  store.Add(2, "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 1 0 R", std::string(12, '\x40'));
  auto image = store.Image(1);
  // 64 device pixels wide: 64 x 64 samples a pixel, each pixel their mean.
  Surface small;
  ASSERT_EQ(small.Draw(image.get(), Matrix(64, 0, 0, 64, 0, 0)), 1);
  ASSERT_NE(image->indexBitmap, nullptr);
  EXPECT_EQ(image->indexBitmap->width, 64);
  EXPECT_EQ(image->indexBitmap->height, 64);
  for (int y : {0, 17, 63}) {
    for (int x : {0, 40, 63}) {
      int ones = 0;
      for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) ones += BigBit(64 * x + u, 64 * (63 - y) + v);
      const int expected = (ones * 255 + 2048) / 4096;
      EXPECT_NEAR(static_cast<int>(small.At(x, y) & 0xFF), expected, 2) << x << "," << y;
    }
  }
  // Magnified four times, the image is far larger than the surface: it decodes again at full
  // resolution, but only the samples around the part that shows.
  Surface zoomed;
  zoomed.target.imageSmoothing = 0;
  const CKLMatrix m = Matrix(4.0 * kBig, 0, 0, 4.0 * kBig, -8192, -8192);
  ASSERT_EQ(zoomed.Draw(image.get(), m), 1);
  ASSERT_NE(image->indexBitmap, nullptr);
  EXPECT_LT(image->indexBitmap->width, 32);
  EXPECT_LT(image->indexBitmap->height, 32);
  for (int y = 0; y < 64; y += 5) {
    for (int x = 0; x < 64; x += 3) {
      const int u = static_cast<int>(std::floor(kBig * (x + 0.5 + 8192) / (4.0 * kBig)));
      const int v = static_cast<int>(std::floor(kBig * (1 - (y + 0.5 + 8192) / (4.0 * kBig))));
      EXPECT_EQ(zoomed.At(x, y), BigBit(u, v) ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    }
  }
  // A soft mask decodes at the size it is drawn too.
  auto masked = store.Image(2);
  Surface withMask;
  ASSERT_EQ(withMask.Draw(masked.get(), Matrix(32, 0, 0, 32, 0, 0)), 1);
  ASSERT_NE(masked->softMaskImage, nullptr);
  ASSERT_NE(masked->softMaskImage->maskBitmap, nullptr);
  EXPECT_EQ(masked->softMaskImage->maskBitmap->width, 32);
}

// Two pages that show one image hold one record each: the second record takes the decoding the
// first made for the same area, mask, palette and stencil alike, and keeps it when the first goes;
// another area, or the image stored anew, decodes again.
TEST(RgbaImages, RecordsOfOneImageShareTheirDecodings) {
  StoredImages store;
  store.Add(1, "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 2 0 R",
            std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12));
  store.Add(2, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string("\xFF\x80\x40\xFF", 4));
  store.Add(3, "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string("\x00\x55\xAA\xFF", 4));
  store.Add(4, "/Width 2 /Height 2 /ImageMask true", std::string("\x40\x80", 2));
  const CKLMatrix m = Matrix(32, 0, 0, 32, 8, 8);
  for (int32_t number : {1, 3, 4}) {
    auto first = store.Image(number);
    auto second = store.Image(number);
    Surface a, b;
    a.SetFill(200, 10, 10);
    b.SetFill(200, 10, 10);
    ASSERT_EQ(a.Draw(first.get(), m), 1);
    ASSERT_EQ(b.Draw(second.get(), m), 1);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << number << " at " << x << "," << y;
    const CKLBmp* held = number == 1 ? static_cast<const CKLBmp*>(first->colorBitmap)
                         : number == 3 ? static_cast<const CKLBmp*>(first->indexBitmap)
                                       : first->maskBitmap;
    ASSERT_NE(held, nullptr) << number;
    EXPECT_EQ(number == 1 ? static_cast<const CKLBmp*>(second->colorBitmap)
              : number == 3 ? static_cast<const CKLBmp*>(second->indexBitmap)
                            : second->maskBitmap,
              held)
        << number;
    if (number == 1) {
      EXPECT_EQ(second->softMaskImage->maskBitmap, first->softMaskImage->maskBitmap);
    }
    // The first record goes; the second draws from what it holds.
    first.reset();
    Surface again;
    again.SetFill(200, 10, 10);
    ASSERT_EQ(again.Draw(second.get(), m), 1);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(again.At(x, y), b.At(x, y)) << number << " at " << x << "," << y;
    // Drawn at another size, a record decodes for its own area.
    auto third = store.Image(number);
    Surface smaller;
    smaller.SetFill(200, 10, 10);
    ASSERT_EQ(smaller.Draw(third.get(), Matrix(1, 0, 0, 1, 8, 8)), 1);
    EXPECT_NE(number == 1 ? static_cast<const CKLBmp*>(third->colorBitmap)
              : number == 3 ? static_cast<const CKLBmp*>(third->indexBitmap)
                            : third->maskBitmap,
              held)
        << number;
  }
  // Stored anew, the image draws its new samples while an older record keeps the old ones.
  auto old = store.Image(1);
  Surface before;
  ASSERT_EQ(before.Draw(old.get(), m), 1);
  store.Replace(1, std::string(12, '\xFF'));
  auto renewed = store.Image(1);
  Surface after;
  ASSERT_EQ(after.Draw(renewed.get(), m), 1);
  EXPECT_NE(renewed->colorBitmap, old->colorBitmap);
  EXPECT_EQ(after.At(20, 20), 0xFFFFFFFFu);
  EXPECT_NE(before.At(20, 20), 0xFFFFFFFFu);
}

// A form drawn at two sizes in turn, as a page repeats a logo: each change of size makes the
// image's mask record decode for its new area, but the decodings it lets go stay with the page
// being drawn, so each area of the mask is decoded once. The mask's bytes changed in place after
// the first two draws show it: the later draws still show the decodings of the old bytes, until
// the page lets them go.
TEST(RgbaImages, ThePageKeepsDecodingsItsRecordsLetGo) {
  std::string bits(size_t{1024 / 8} * 256, '\0');
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<char>(i * 37 % 251);
  std::string inverted = bits;
  for (char& c : inverted) c = static_cast<char>(~c);
  StoredImages store;
  store.Add(1, "/Width 1024 /Height 256 /ColorSpace /DeviceGray /BitsPerComponent 1", bits);
  store.Add(2, "/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 1 0 R", std::string(12, '\x40'));
  // 16 and 20 device pixels high: blocks of 16 and 12 rows.
  const CKLMatrix sizes[2] = {Matrix(32, 0, 0, 16, 4, 4), Matrix(32, 0, 0, 20, 4, 30)};
  auto draw = [&](CPDFImage* image, int size) {
    Surface s;
    EXPECT_EQ(s.Draw(image, sizes[size]), 1);
    std::vector<uint32_t> all;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) all.push_back(s.At(x, y));
    return all;
  };
  std::vector<uint32_t> fresh[2];
  for (int i = 0; i < 2; ++i) fresh[i] = draw(store.Image(2).get(), i);
  CPDFKeptDecodings kept;
  auto image = store.Image(2);
  {
    CPDFKeepDecodingsScope page(&kept);
    for (int i = 0; i < 8; ++i) {
      if (i == 2) store.Overwrite(bits, inverted);
      EXPECT_EQ(draw(image.get(), i % 2), fresh[i % 2]) << "draw " << i;
    }
  }
  // Once the page has let them go, draws decode the bytes as they are now.
  kept.Clear();
  EXPECT_NE(draw(image.get(), 0), fresh[0]);
  EXPECT_NE(draw(image.get(), 1), fresh[1]);
}

// The same through a page: its render keeps the decodings, its content's going lets them go.
TEST(RgbaImages, APageKeepsItsDecodingsUntilItsContentGoes) {
  std::string bits(size_t{1024 / 8} * 256, '\0');
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<char>(i * 37 % 251);
  std::string inverted = bits;
  for (char& c : inverted) c = static_cast<char>(~c);
  kltest::MemStore mem;
  mem.Add(1, "<< /Type /Page /MediaBox [0 0 64 64] /Contents 2 0 R /Resources << /XObject << /F 3 0 R >> >> >>");
  mem.AddStream(2, "", "q 32 0 0 16 4 4 cm /F Do Q q 32 0 0 20 4 30 cm /F Do Q q 32 0 0 16 36 4 cm /F Do Q");
  mem.AddStream(3, "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im 4 0 R >> >>", "/Im Do");
  mem.AddStream(4, "/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 5 0 R",
                std::string(12, '\x40'));
  mem.AddStream(5, "/Subtype /Image /Width 1024 /Height 256 /ColorSpace /DeviceGray /BitsPerComponent 1", bits);
  CPDFParser& store = mem.Open();
  CPDFObj ref;
  ref.SetRef(1, 0);
  CPDFPage page;
  page.Load(&store, nullptr, &ref);
  auto render = [&] {
    Surface s;
    int32_t cancel = 0;
    EXPECT_EQ(page.Render(&s.target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, 0, &cancel), 0);
    std::vector<uint32_t> all;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) all.push_back(s.At(x, y));
    return all;
  };
  int32_t cancel = 0;
  ASSERT_EQ(page.LockContent(&cancel), 1);
  const std::vector<uint32_t> first = render();
  const size_t at = mem.Text().find(bits);
  ASSERT_NE(at, std::string::npos);
  std::memcpy(const_cast<char*>(mem.Text().data()) + at, inverted.data(), inverted.size());
  EXPECT_EQ(render(), first);
  page.UnlockContent();
  ASSERT_EQ(page.LockContent(&cancel), 1);
  EXPECT_NE(render(), first);
  page.UnlockContent();
}

// An inline image comes to the target loaded; drawn outside the surface (another band of the
// page) it gives its decode stream back instead of holding it until the page ends, and where it
// shows it loads again and draws its samples.
TEST(RgbaImages, InlineImagesOutsideTheSurfaceHoldNoDecodeStream) {
  const std::string flate = kltest::DeflateText(std::string("\x00\x40\x80\xC0", 4));
  CPDFDict dict;
  dict.SetInt("W", 2);
  dict.SetInt("H", 2);
  dict.SetName("CS", "G");
  dict.SetInt("BPC", 8);
  dict.SetName("F", "Fl");
  CPDFImage image;
  const auto* data = reinterpret_cast<const uint8_t*>(flate.data());
  image.LoadInline(&dict, data, static_cast<int32_t>(flate.size()), nullptr);
  ASSERT_NE(image.decodeStream, nullptr);
  Surface s;
  EXPECT_EQ(s.Draw(&image, Matrix(8, 0, 0, 8, 100, 100)), 0);
  EXPECT_EQ(image.decodeStream, nullptr);
  image.LoadInline(&dict, data, static_cast<int32_t>(flate.size()), nullptr);
  s.target.imageSmoothing = 0;
  ASSERT_EQ(s.Draw(&image, Matrix(8, 0, 0, 8, 0, 0)), 1);
  EXPECT_EQ(image.decodeStream, nullptr);
  EXPECT_EQ(s.At(1, 6), 0xFF000000u);
  EXPECT_EQ(s.At(6, 6), 0xFF404040u);
  EXPECT_EQ(s.At(1, 1), 0xFF808080u);
  EXPECT_EQ(s.At(6, 1), 0xFFC0C0C0u);
}

}  // namespace
