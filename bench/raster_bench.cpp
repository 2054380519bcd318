// The fill path of every page: a path fed into the rasteriser and swept into a 300 dpi Letter
// page (2550 x 3300), reported in Mpixel/s of the page; and the coverage masks of text glyphs,
// every letter and digit of a cubic (CFF) and a quadratic (TrueType) face at the sizes of 10
// points on screen and at 150 dpi, each at the sixteen quarter-pixel offsets, in masks/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/path.h"
#include "fonts/font_face.h"
#include "raster/bitmap.h"
#include "raster/raster.h"
#include "render/painter_target.h"
#include "tests/raster/raster_test_support.h"

namespace {

constexpr int kPageW = 2550;
constexpr int kPageH = 3300;

// The cast drops what is left below one fixed-point unit, rounding toward zero, so a position is
// off by less than one unit.
CKLFixed Px(double v) { return static_cast<int64_t>(v * CKLFixed::kOne); }

// A closed rosette of 10,000 cubic segments spread over the page.
void CurvedPath(CKLPath& p) {
  const int n = 10000;
  const double cx = kPageW / 2.0, cy = kPageH / 2.0;
  auto at = [&](double t, double& x, double& y) {
    // The radius swings between 115 (1150 * 0.10) and 1150 pixels. With the vertical stretch of
    // 1.3 the curve keeps to x 125..2425 and y 155..3145, inside the page.
    const double r = 1150 * (0.55 + 0.45 * std::sin(37 * t));
    x = cx + r * std::cos(t);
    y = cy + r * std::sin(t) * 1.3;
  };
  double x0, y0;
  at(0, x0, y0);
  p.MoveTo(Px(x0), Px(y0));
  for (int i = 0; i < n; ++i) {
    const double t0 = 2 * M_PI * i / n, t1 = 2 * M_PI * (i + 1) / n;
    double ax, ay, bx, by, ex, ey;
    // The control points are themselves points of the rosette, a third and two thirds along the
    // step. Each segment's t1 equals the next one's t0, so the segments join without gaps.
    at(t0 + (t1 - t0) / 3, ax, ay);
    at(t0 + 2 * (t1 - t0) / 3, bx, by);
    at(t1, ex, ey);
    p.CurveTo(Px(ax), Px(ay), Px(bx), Px(by), Px(ex), Px(ey));
  }
  p.ClosePath();
}

// A full page of rectangles on fractional positions, as text-heavy and tabular pages have.
void RectangleSet(CKLPath& p) {
  // 110 rows of 40 make 4,400 rectangles that do not overlap: about 3.6 pixels lie between columns
  // and 3.4 between rows. The last one ends at x 2546.7 and y 3296.2, still on the page.
  for (int row = 0; row < 110; ++row) {
    for (int col = 0; col < 40; ++col) {
      const double x = 10 + col * 63.5, y = 10 + row * 29.9;
      p.AddRect(CKLRect{Px(x + 0.3), Px(y + 0.6), Px(x + 60.2), Px(y + 27.1)});
    }
  }
}

// The path is built once, before timing starts; each iteration pays for feeding it and for one
// sweep, into the 32-bit page or into the mask.
void Fill(benchmark::State& state, void (*build)(CKLPath&), bool mask) {
  CKLPath path;
  build(path);
  CKLRaster raster;
  CKLBmp32 page(kPageW, kPageH);
  CKLBmp8 coverage(kPageW, kPageH);
  page.ClearPixels();
  const CKLBlendState blend = kltest::NormalBlend();
  const CKLRasterFillCtx ctx{&page, nullptr, &blend, 0, 0, 0xFF336699u, kPageW};
  for (auto _ : state) {
    // One rasteriser serves all iterations, so it is reset and given the page's bounds again
    // before the path is fed.
    raster.Clear();
    raster.Begin(0, 0, kPageH);
    raster.ClipColumns(0, kPageW);
    path.FeedRasterizer(&raster);
    if (mask) {
      raster.SweepMask(&coverage);
    } else {
      raster.Fill32MT(&ctx);
    }
    benchmark::DoNotOptimize(page.pixels);
    benchmark::DoNotOptimize(coverage.pixels);
  }
  // Counts the whole page, not just the covered pixels: 8.415 Mpixel an iteration, so 100
  // iterations in one second report 841.5.
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kPageW) * kPageH * 1e-6 *
                                                      static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_FillCurved10kTo32Bit(benchmark::State& state) { Fill(state, CurvedPath, false); }
void BM_FillCurved10kToMask(benchmark::State& state) { Fill(state, CurvedPath, true); }
void BM_FillRectangleSetTo32Bit(benchmark::State& state) { Fill(state, RectangleSet, false); }
void BM_FillRectangleSetToMask(benchmark::State& state) { Fill(state, RectangleSet, true); }
BENCHMARK(BM_FillCurved10kTo32Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillCurved10kToMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRectangleSetTo32Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillRectangleSetToMask)->Unit(benchmark::kMillisecond);

void BM_GlyphMasks(benchmark::State& state) {
  const char* const files[] = {"/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
  FT_LibraryRec_* library = CKLFontFace::NewLibrary();
  std::vector<CKLFontFace*> faces;
  std::vector<const CKLGlyphOutline*> outlines;
  for (const char* file : files) {
    CKLFontFace* face = CKLFontFace::OpenFile(file, 0, library);
    if (!face || !face->ftFace) {
      state.SkipWithError("a benchmark font is not installed");
      return;
    }
    faces.push_back(face);
    // Selected before the lookups below, which pass character codes.
    face->SelectUnicode();
    for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c) {
      const CKLGlyphOutline* o = face->GetGlyphOutline(face->CharToGlyph(static_cast<uint8_t>(*c)));
      if (o) outlines.push_back(o);
    }
  }
  CKLRaster raster;
  int64_t masks = 0;
  for (auto _ : state) {
    // Pixels per em of 10 points: 10 * 96 / 72 = 13.333 and 10 * 150 / 72 = 20.833.
    for (const double em : {13.333, 20.833}) {
      for (const CKLGlyphOutline* o : outlines) {
        for (int32_t sub = 0; sub < 16; ++sub) {
          // The low two bits of sub give one offset and the high two the other, so 0..15 covers
          // all 4 x 4 pairs; sub 6 gives 2 and 1.
          const CKLGlyphMaskKey key{o, 0, Px(em), Px(em), sub & 3, sub >> 2};
          // A new bitmap for each mask, so its set-up and release are part of the measured time.
          CKLBmp8 coverage;
          int32_t left, top;
          KLRasterGlyph(key, raster, &coverage, &left, &top);
          benchmark::DoNotOptimize(coverage.pixels);
          ++masks;
        }
      }
    }
  }
  state.counters["masks/s"] = benchmark::Counter(static_cast<double>(masks), benchmark::Counter::kIsRate);
  // The faces go only after the loop, whose keys point at their outlines, and before the library
  // they were opened with.
  for (CKLFontFace* face : faces) CKLFontFace::Destroy(face);
  CKLFontFace::ReleaseLibrary(library);
}
BENCHMARK(BM_GlyphMasks)->Unit(benchmark::kMillisecond);

}  // namespace
