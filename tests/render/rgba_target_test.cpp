// The RGBA target on a page device: device colours and alphas, the flush over the page
// background, the routes a fill takes, clipping, and strokes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "core/stream.h"
#include "platform/clock.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

CPDFColor Rgb(int r, int g, int b) { return CPDFColor{{r, g, b}}; }

// A target painting a white page of w x h pixels, whose background the device copies (or takes
// as one colour).
struct Page {
  explicit Page(int w = 40, int h = 30, bool copyBackground = true)
      : output(w, h),
        pageDevice(copyBackground ? CPDFPageDevice((Fill(w, h), &output)) : CPDFPageDevice((Fill(w, h), &output), 0xFFFFFFFF)) {
    target.SetDevice(&pageDevice.device);
  }
  // Before the device copies the output as its background.
  void Fill(int w, int h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Store(x, y, 0xFFFFFFFF);
  }
  void Store(int x, int y, uint32_t v) { reinterpret_cast<uint32_t*>(output.Row(y))[x] = v; }
  uint32_t Out(int x, int y) const { return reinterpret_cast<const uint32_t*>(output.Row(y))[x]; }
  uint32_t Surface(int x, int y) { return reinterpret_cast<const uint32_t*>(pageDevice.device.surface.Row(y))[x]; }
  uint8_t SurfaceAlpha(int x, int y) { return static_cast<uint8_t>(Surface(x, y) >> 24); }

  void SetRgb(int r, int g, int b) {
    target.state->fillSpace = &g_PDFCSDeviceRGB;
    const CPDFColor c = Rgb(r, g, b);
    target.SetFillColor(&target, &c);
  }
  void FillRect(double x0, double y0, double x1, double y1, int32_t nonzero = 1) {
    CKLPath p;
    p.AddRect(CKLRect{static_cast<int64_t>(x0 * kOne), static_cast<int64_t>(y0 * kOne), static_cast<int64_t>(x1 * kOne),
                      static_cast<int64_t>(y1 * kOne)});
    target.FillPathOp(&target, &p, nonzero, 0);
  }

  CKLBmp32 output;
  CPDFPageDevice pageDevice;
  CPDFGRenderRGBA target;
};

TEST(RgbaTarget, FlushCompositesOverTheWhitePage) {
  for (bool copyBackground : {true, false}) {
    Page page(40, 30, copyBackground);
    page.SetRgb(255, 0, 0);
    const CKLFixed half = kOne / 2;
    page.target.SetFillAlpha(&half);
    page.FillRect(0, 0, 10, 10);
    EXPECT_EQ(page.Surface(3, 3), 0x80FF0000u);  // blue 0, green 0, red 255, alpha 128
    EXPECT_EQ(page.Out(3, 3), 0xFFFFFFFFu);      // not flushed yet
    page.target.EndContent();
    EXPECT_EQ(page.Out(3, 3), 0xFFFF7F7Fu);  // blue 127, green 127, red 255, alpha 255
    EXPECT_EQ(page.Out(12, 3), 0xFFFFFFFFu);
    // The surface is kept, so a second flush gives the same page.
    page.FillRect(20, 20, 30, 30);
    page.target.EndContent();
    EXPECT_EQ(page.Out(3, 3), 0xFFFF7F7Fu);
  }
}

// The bytes of a BMP file that `save` writes; empty when it reports a failure.
template <typename Save>
std::vector<uint8_t> BmpBytes(Save save) {
  const std::string path = kltest::TempDir() + "/page.bmp";
  CKLFile file;
  file.file = std::fopen(path.c_str(), "wb+");
  const bool ok = save(&file);
  file.CloseFile();
  if (!ok) return {};
  return kltest::ReadFile(path).value_or(std::vector<uint8_t>{});
}

// Opaque, half-transparent and anti-aliased paint, and pixels left untouched.
void PaintMixed(CPDFGRenderRGBA& target) {
  target.state->fillSpace = &g_PDFCSDeviceRGB;
  const CPDFColor red = Rgb(255, 0, 0), teal = Rgb(0, 128, 128);
  const CKLFixed third = kOne / 3;
  const struct {
    const CPDFColor* colour;
    const CKLFixed* alpha;
    double x0, y0, x1, y1;
  } fills[] = {{&red, nullptr, 0, 0, 10, 10}, {&teal, &third, 5.3, 2.6, 31.7, 19.2}};
  for (const auto& f : fills) {
    target.SetFillColor(&target, f.colour);
    if (f.alpha) target.SetFillAlpha(f.alpha);
    CKLPath p;
    p.AddRect(CKLRect{static_cast<int64_t>(f.x0 * kOne), static_cast<int64_t>(f.y0 * kOne),
                      static_cast<int64_t>(f.x1 * kOne), static_cast<int64_t>(f.y1 * kOne)});
    target.FillPathOp(&target, &p, 1, 0);
  }
  target.EndContent();
}

TEST(RgbaTarget, APageWrittenWithoutOutputEqualsTheFlushedOutput) {
  Page flushed(40, 30, false);
  flushed.target.ResetPage();
  flushed.target.ResetStates(&flushed.target);
  PaintMixed(flushed.target);
  const std::vector<uint8_t> expected = BmpBytes([&](CKLFile* f) { return flushed.output.SaveBMP(f, false); });

  // The page written as RenderPage writes a band: the headers, then the surface's rows.
  auto save = [](const CPDFPageDevice& device, CKLFile* f) {
    const CKLBmp32& surface = device.device.surface;
    return CKLBmp32::SaveBMPHeaders(f, surface.width, surface.height, false) && device.SaveRows(f, surface.height) &&
           std::fflush(f->file) == 0;
  };
  CPDFPageDevice surfaceOnly(40, 30, 0xFFFFFFFFu);
  ASSERT_TRUE(surfaceOnly.IsUsable());
  CPDFGRenderRGBA target;
  target.SetDevice(&surfaceOnly.device);
  target.ResetPage();
  target.ResetStates(&target);
  PaintMixed(target);
  const std::vector<uint8_t> written = BmpBytes([&](CKLFile* f) { return save(surfaceOnly, f); });
  ASSERT_EQ(expected.size(), 54u + 40 * 30 * 4);
  EXPECT_EQ(written, expected);

  // Nothing to draw on, or nowhere to write: a failure, never an empty file reported as written.
  CPDFPageDevice none(0, 0, 0xFFFFFFFFu);
  EXPECT_FALSE(none.IsUsable());
  EXPECT_TRUE(BmpBytes([&](CKLFile* f) { return save(none, f); }).empty());
  CKLFile full;
  full.file = std::fopen("/dev/full", "wb");
  if (full.file) {
    EXPECT_FALSE(save(surfaceOnly, &full));
  }
}

// A band written while clearing it gives the same file, and leaves the rows written clear and
// nothing painted in them, so that the next band drawn on the kept surface starts blank; rows
// after those written stay as painted.
TEST(RgbaTarget, ABandWrittenWhileClearingIsLeftBlankWhereItWasWritten) {
  const auto paint = [](CPDFPageDevice& device) {
    CPDFGRenderRGBA target;
    target.SetDevice(&device.device);
    target.ResetPage();
    target.ResetStates(&target);
    PaintMixed(target);
  };
  CPDFPageDevice plain(40, 30, 0xFFFFFFFFu);
  paint(plain);
  for (const int32_t rows : {30, 12}) {
    const auto save = [rows](CPDFPageDevice& device, bool clear, CKLFile* f) {
      return CKLBmp32::SaveBMPHeaders(f, 40, rows, false) &&
             (clear ? device.SaveRowsClearing(f, rows) : device.SaveRows(f, rows)) && std::fflush(f->file) == 0;
    };
    const std::vector<uint8_t> expected = BmpBytes([&](CKLFile* f) { return save(plain, false, f); });
    CPDFKeptSurface kept;
    {
      CPDFPageDevice band(40, 30, 0xFFFFFFFFu, &kept);
      ASSERT_TRUE(band.IsUsable());
      paint(band);
      EXPECT_EQ(BmpBytes([&](CKLFile* f) { return save(band, true, f); }), expected) << rows;
      const CKLBmp32& surface = band.device.surface;
      for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
          const uint32_t was = reinterpret_cast<const uint32_t*>(plain.device.surface.Row(y))[x];
          ASSERT_EQ(reinterpret_cast<const uint32_t*>(surface.Row(y))[x], y < rows ? 0u : was) << rows << " " << x << "," << y;
        }
      }
      const CKLBmp32::Area painted = band.device.Painted();
      EXPECT_TRUE(painted.y0 >= rows || painted.y0 >= painted.y1) << rows;
      EXPECT_EQ(painted.y1, plain.device.Painted().y1) << rows;
    }
    const CKLBmp32 again = kept.Take(40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(reinterpret_cast<const uint32_t*>(again.Row(y))[x], 0u) << x << "," << y;
  }
}

TEST(RgbaTarget, AnEmptyPageLeavesTheOutputAsItWas) {
  Page page;
  page.target.ResetPage();
  page.target.ResetStates(&page.target);
  page.target.EndContent();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(page.Out(x, y), 0xFFFFFFFFu);
}

// An output the owner has not filled (a tile's, reused): the first flush writes all of it, and
// only then is it handed over to be shown; the page equals one flushed over a filled output.
TEST(RgbaTarget, AnUnfilledOutputIsShownOnlyOnceWrittenWhole) {
  // A black square, the mixed paint and its flush, then a square in the last colour and a flush.
  const auto paint = [](CPDFGRenderRGBA& target, const std::function<void()>& beforeFlush) {
    target.ResetPage();
    target.ResetStates(&target);
    CKLPath square;
    square.AddRect(CKLRect{34 * kOne, 24 * kOne, 38 * kOne, 28 * kOne});
    target.FillPathOp(&target, &square, 1, 0);
    beforeFlush();
    PaintMixed(target);
    CKLPath low;
    low.AddRect(CKLRect{2 * kOne, 25 * kOne, 6 * kOne, 28 * kOne});
    target.FillPathOp(&target, &low, 1, 0);
    target.EndContent();
  };
  Page filled(40, 30, false);
  paint(filled.target, [] {});

  CKLBmp32 output(40, 30);
  for (int y = 0; y < 30; ++y) std::fill_n(reinterpret_cast<uint32_t*>(output.Row(y)), 40, 0x5A5A5A5Au);
  CPDFKeptSurface kept;
  std::atomic<CKLBmp32*> shown{nullptr};
  {
    CPDFPageDevice device(&output, 0xFFFFFFFFu, &kept, &shown);
    ASSERT_TRUE(device.IsUsable());
    CPDFGRenderRGBA target;
    target.SetDevice(&device.device);
    paint(target, [&shown] { EXPECT_EQ(shown.load(), nullptr); });
    EXPECT_EQ(shown.load(), &output);
  }
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(reinterpret_cast<const uint32_t*>(output.Row(y))[x], filled.Out(x, y)) << x << "," << y;

  // Nothing painted: ShowOutput whitens it and hands it over.
  shown = nullptr;
  std::fill_n(reinterpret_cast<uint32_t*>(output.Row(7)), 40, 0x5A5A5A5Au);
  CPDFPageDevice blank(&output, 0xFFFFFFFFu, &kept, &shown);
  blank.ShowOutput();
  EXPECT_EQ(shown.load(), &output);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(reinterpret_cast<const uint32_t*>(output.Row(y))[x], 0xFFFFFFFFu);
}

// A kept surface serves the next page of its size cleared where the last one painted, however
// that lay against its edges; another size gets a new surface.
TEST(RgbaTarget, AKeptSurfaceComesBackClear) {
  struct Case {
    double x0, y0, x1, y1;
  };
  const Case cases[] = {{0, 3, 40, 9}, {5.5, 2, 17, 29.5}, {-8, -3, 50, 40}, {30, 20, 60, 70}};
  CKLBmp32 output(40, 30);
  CPDFKeptSurface kept;
  std::atomic<CKLBmp32*> shown{nullptr};
  const uint32_t opaque = 0xFF102030u;
  for (const Case& c : cases) {
    {
      CPDFPageDevice device(&output, 0xFFFFFFFFu, &kept, &shown);
      ASSERT_TRUE(device.IsUsable());
      const CKLRect r{static_cast<int64_t>(c.x0 * kOne), static_cast<int64_t>(c.y0 * kOne),
                      static_cast<int64_t>(c.x1 * kOne), static_cast<int64_t>(c.y1 * kOne)};
      CKLBmpDevice::FillRect(&device.device, &r, &opaque);
    }
    CKLBmp32 again = kept.Take(40, 30);
    ASSERT_TRUE(again.IsUsable());
    int dirty = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) dirty += reinterpret_cast<const uint32_t*>(again.Row(y))[x] != 0;
    EXPECT_EQ(dirty, 0) << c.x0 << "," << c.y0;
    kept.Keep(std::move(again), CKLBmp32::Area{0, 0, 0, 0});
  }
  const CKLBmp32 other = kept.Take(41, 30);
  ASSERT_TRUE(other.IsUsable());
  EXPECT_EQ(other.width, 41);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(other.Row(29))[40], 0u);
}

TEST(RgbaTarget, AlphaOperandsReplaceAndKeepTheColour) {
  struct Case {
    double value;
    uint32_t alpha;
  };
  const Case cases[] = {{0.5, 128}, {1.5, 255}, {-1, 0}, {0.25, 64}};
  Page page;
  page.SetRgb(0, 0, 255);
  for (const Case& c : cases) {
    const CKLFixed v = static_cast<int64_t>(c.value * kOne);
    page.target.SetFillAlpha(&v);
    EXPECT_EQ(page.target.fillColor, c.alpha << 24 | 0x0000FFu) << c.value;
    EXPECT_EQ(page.target.state->fillAlpha, static_cast<int32_t>(c.alpha));
    page.target.SetStrokeAlpha(&v);
    EXPECT_EQ(page.target.strokeColor >> 24, c.alpha);
  }
}

TEST(RgbaTarget, QRestoresTheDeviceColours) {
  Page page;
  page.SetRgb(0, 255, 0);
  page.target.PushState(&page.target);
  page.SetRgb(255, 0, 0);
  const CKLFixed half = kOne / 2;
  page.target.SetFillAlpha(&half);
  EXPECT_EQ(page.target.fillColor, 0x80FF0000u);
  page.target.PopState(&page.target);
  EXPECT_EQ(page.target.fillColor, 0xFF00FF00u);
  // The last Q: ResetStates gives black and the page's clip box again.
  page.target.PopState(&page.target);
  page.target.ResetStates(&page.target);
  EXPECT_EQ(page.target.fillColor, 0xFF000000u);
  EXPECT_EQ(page.target.state->clipBox.x1, 40 * kOne);
}

// Rectangles larger than 8 pixels each way inside the clip go to the device's rectangle fill;
// smaller ones, and everything while a show is in progress, to its path fill.
TEST(RgbaTarget, FillRouting) {
  static int rects, paths;
  struct Case {
    double size;
    uint32_t flags;
    int rects, paths;
  };
  const Case cases[] = {{10, 0, 1, 0}, {8, 0, 0, 1}, {8.5, 0, 1, 0}, {10, CPDFGRender::kShowing, 0, 1}};
  for (const Case& c : cases) {
    Page page;
    CKLBmpDevice& d = page.pageDevice.device;
    d.fillRect = [](CKLBmpDevice* dev, const CKLRect* r, const uint32_t* colour) {
      ++rects;
      CKLBmpDevice::FillRect(dev, r, colour);
    };
    d.fillPath = [](CKLBmpDevice* dev, const CKLPath* p, const CKLRect* box, CKLRaster* raster, const uint32_t* colour) {
      ++paths;
      return CKLBmpDevice::FillPath(dev, p, box, raster, colour);
    };
    rects = paths = 0;
    page.target.flags = c.flags;
    page.FillRect(0, 0, c.size, c.size);
    EXPECT_EQ(rects, c.rects) << c.size;
    EXPECT_EQ(paths, c.paths) << c.size;
    EXPECT_EQ(page.SurfaceAlpha(5, 5), 255);
  }
}

TEST(RgbaTarget, RectangleUnderAClipMaskPaintsWholePixels) {
  Page page;
  // A clip mask that keeps everything but column 2.
  CKLBmp8* mask = new CKLBmp8(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) mask->Row(y)[x] = x == 2 ? 0 : 255;
  page.target.state->clipMask = CPDFGMask{mask, 0, 0, 0, 0};
  page.FillRect(0.5, 0.5, 3.5, 3.5);
  for (int i = 0; i <= 3; ++i) {
    EXPECT_EQ(page.SurfaceAlpha(i, 1), i == 2 ? 0 : 255) << i;
    EXPECT_EQ(page.SurfaceAlpha(1, i), 255) << i;
  }
  EXPECT_EQ(page.SurfaceAlpha(4, 1), 0);
  EXPECT_EQ(page.SurfaceAlpha(1, 4), 0);
}

TEST(RgbaTarget, TwoPointClipEmptiesTheClipUntilQ) {
  Page page;
  page.target.PushState(&page.target);
  CKLPath line;
  line.MoveTo(0, 0);
  line.LineTo(30 * kOne, 20 * kOne);
  page.target.ClipPath(&line, 1);  // W n with m l
  page.FillRect(0, 0, 40, 30);
  EXPECT_EQ(page.SurfaceAlpha(10, 10), 0);
  page.target.PopState(&page.target);
  page.FillRect(0, 0, 40, 30);
  EXPECT_EQ(page.SurfaceAlpha(10, 10), 255);
}

TEST(RgbaTarget, RectangleClipsKeepABoxAndMasksCombine) {
  Page page;
  // m l l l whose last point shares the first point's x: closed and taken as a rectangle.
  CKLPath open;
  open.MoveTo(5 * kOne, 5 * kOne);
  open.LineTo(25 * kOne, 5 * kOne);
  open.LineTo(25 * kOne, 15 * kOne);
  open.LineTo(5 * kOne, 15 * kOne);
  page.target.ClipPath(&open, 1);
  CPDFGState* s = page.target.state;
  EXPECT_EQ(s->clipMask.bitmap, nullptr);
  EXPECT_EQ(s->clipBox.x0, 5 * kOne);
  EXPECT_EQ(s->clipBox.y1, 15 * kOne);
  // The same rectangle again changes nothing.
  page.target.ClipPath(&open, 1);
  EXPECT_EQ(s->clipMask.bitmap, nullptr);
  EXPECT_EQ(s->clipBox.x1, 25 * kOne);

  // A triangle makes a mask; a rectangle clip over it is the minimum of both, edges anti-aliased.
  CKLPath triangle;
  triangle.MoveTo(5 * kOne, 5 * kOne);
  triangle.LineTo(25 * kOne, 5 * kOne);
  triangle.LineTo(5 * kOne, 15 * kOne);
  triangle.ClosePath();
  page.target.ClipPath(&triangle, 1);
  ASSERT_NE(s->clipMask.bitmap, nullptr);
  const CKLBmp8* before = s->clipMask.bitmap;
  const int bx = s->clipMask.x, by = s->clipMask.y;
  const uint8_t inside = before->Row(6 - by)[6 - bx];
  EXPECT_EQ(inside, 255);
  page.target.ClipRect(CKLRect{static_cast<int64_t>(6.5 * kOne), 0, 30 * kOne, 30 * kOne}, 1, 0);
  const CKLBmp8* after = s->clipMask.bitmap;
  ASSERT_NE(after, nullptr);
  const int ax = s->clipMask.x, ay = s->clipMask.y;
  EXPECT_EQ(ax, 6);                             // the rectangle's pixel box from 6.5 on
  EXPECT_EQ(after->Row(6 - ay)[8 - ax], 255);   // inside both
  EXPECT_EQ(after->Row(14 - ay)[20 - ax], 0);   // inside the rectangle, outside the triangle
  EXPECT_EQ(s->clipBox.x1, 40 * kOne);          // a mask clips with the device bounds as box
  page.FillRect(0, 0, 40, 30);
  EXPECT_EQ(page.SurfaceAlpha(5, 6), 0);
  EXPECT_EQ(page.SurfaceAlpha(20, 14), 0);  // outside the triangle
  EXPECT_EQ(page.SurfaceAlpha(8, 6), 255);
}

// A fill or stroke too transparent to paint still adds its outline to the text clip in the
// clipping text modes. Dropping it as the paint is dropped would leave ET without a clip, so what
// follows would paint the whole clip area instead of the glyphs; ISO 32000 makes clipping
// independent of paint and both peers clip (the "invisible clipping text" page of the text
// conformance test).
TEST(RgbaTarget, InvisibleFillStillClipsInTheClippingTextModes) {
  Page page;
  page.SetRgb(0, 0, 0);
  const CKLFixed tiny = kOne / 200;  // an alpha byte of 1: below 3 nothing is painted
  page.target.SetFillAlpha(&tiny);
  ASSERT_LT(page.target.fillColor >> 24, 3u);
  CKLPath p;
  p.AddRect(CKLRect{2 * kOne, 2 * kOne, 12 * kOne, 12 * kOne});
  page.target.FillPathOp(&page.target, &p, 1, 0);
  EXPECT_EQ(page.target.textClip.count, 0);
  page.target.FillPathOp(&page.target, &p, 1, 1);  // text render mode 4
  EXPECT_EQ(page.SurfaceAlpha(5, 5), 0);
  EXPECT_EQ(page.target.textClip.count, 5);
  EXPECT_TRUE(page.target.state->flags & CPDFGState::kClipNarrowed);
  // The same for a stroke (text render mode 5): its outline joins the clip, nothing is painted.
  Page stroked;
  stroked.target.SetStrokeAlpha(&tiny);
  ASSERT_LT(stroked.target.strokeColor >> 24, 3u);
  stroked.target.StrokePathOp(&stroked.target, &p, 0);
  EXPECT_EQ(stroked.target.textClip.count, 0);
  stroked.target.StrokePathOp(&stroked.target, &p, 1);
  EXPECT_GT(stroked.target.textClip.count, 5);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(stroked.SurfaceAlpha(x, 2), 0) << x;
}

TEST(RgbaTarget, ProgressiveFlushFollowsTheClock) {
  KLSetTestClock(true, 1000);
  {
    Page page;
    page.SetRgb(0, 0, 0);
    page.FillRect(0, 0, 10, 10);
    EXPECT_EQ(page.Out(5, 5), 0xFFFFFFFFu);
    KLAdvanceTestClock(101);
    page.FillRect(20, 20, 30, 30);  // the next paint after a tenth of a second flushes
    EXPECT_EQ(page.Out(5, 5), 0xFF000000u);
    EXPECT_EQ(page.Out(25, 25), 0xFF000000u);
    page.FillRect(0, 20, 5, 25);
    EXPECT_EQ(page.Out(2, 22), 0xFFFFFFFFu);  // too soon for another flush
    page.target.EndContent();
    EXPECT_EQ(page.Out(2, 22), 0xFF000000u);
  }
  KLSetTestClock(false, 0);
}

void StrokeLine(Page& page, double y) {
  CKLPath p;
  p.MoveTo(5 * kOne, static_cast<int64_t>(y * kOne));
  p.LineTo(35 * kOne, static_cast<int64_t>(y * kOne));
  page.target.StrokePathOp(&page.target, &p, 0);
}

TEST(RgbaTarget, HairlinesAreHalfAPixelWide) {
  Page page;
  page.target.state->lineWidth = 0;  // w 0
  StrokeLine(page, 10.5);
  EXPECT_NEAR(page.SurfaceAlpha(20, 10), 128, 2);
  EXPECT_EQ(page.SurfaceAlpha(20, 9), 0);
  EXPECT_EQ(page.SurfaceAlpha(20, 11), 0);
  // The same under a scale of 4: the width is still half a device pixel.
  Page scaled;
  scaled.target.SetCTM(CKLMatrix{4 * kOne, 0, 0, 4 * kOne, 0, 0});
  scaled.target.state->lineWidth = kOne / 100;
  CKLPath p;
  p.MoveTo(kOne, static_cast<int64_t>(2.625 * kOne));
  p.LineTo(8 * kOne, static_cast<int64_t>(2.625 * kOne));
  scaled.target.StrokePathOp(&scaled.target, &p, 0);
  EXPECT_NEAR(scaled.SurfaceAlpha(20, 10), 128, 2);
}

TEST(RgbaTarget, DashesTooFineToSeeDrawNothing) {
  struct Case {
    double on, off;
    bool painted;
  };
  const Case cases[] = {{0.0001, 0.0001, false}, {2, 2, true}};
  for (const Case& c : cases) {
    Page page;
    page.target.state->lineWidth = 2 * kOne;
    const CKLFixed dash[] = {static_cast<int64_t>(c.on * kOne), static_cast<int64_t>(c.off * kOne)};
    page.target.SetDash(dash, 2, nullptr);
    StrokeLine(page, 10);
    int painted = 0;
    for (int x = 0; x < 40; ++x) painted += page.SurfaceAlpha(x, 10) != 0;
    EXPECT_EQ(painted != 0, c.painted) << c.on;
  }
}

// A dashed line a million units long each way, under a CTM that scales by 2 and turns y down,
// shows its pattern (3 on, 3 off, on from x = 0) on the page: only the dashes that may reach the
// page are made, so none are merged to keep the dashes of the whole line within the budget.
TEST(RgbaTarget, LongDashedLinesShowTheirPatternOnThePage) {
  Page page;
  page.target.SetCTM(CKLMatrix{2 * kOne, 0, 0, -2 * kOne, 0, 30 * kOne});
  page.target.state->lineWidth = 2 * kOne;
  const CKLFixed dash[] = {3 * kOne, 3 * kOne};
  page.target.SetDash(dash, 2, nullptr);
  CKLPath p;
  p.MoveTo(-1000002 * kOne, 10 * kOne);
  p.LineTo(1000002 * kOne, 10 * kOne);
  page.target.StrokePathOp(&page.target, &p, 0);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(page.SurfaceAlpha(x, 10) >= 128, x % 12 < 6) << "x " << x;
}

TEST(RgbaTarget, ResetClipWithoutDeviceClipsEverythingAway) {
  CPDFGRenderRGBA target;
  target.ResetClip();
  EXPECT_GE(target.state->clipBox.x0, target.state->clipBox.x1);
}

}  // namespace
