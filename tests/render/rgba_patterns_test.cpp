// Shadings, tiling patterns and Type3 glyph procedures on the RGBA target: the sh operator's
// area and alpha, the tile ranges (turned, mirrored, cells wider than the step, the degenerate
// and the unbounded ones), the cached cell of TilingType 3, and the nested runs that leave the
// state chain as they found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "content/color_space.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "core/limits.h"
#include "fonts/font_type3.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "shading/pattern.h"
#include "shading/shading.h"
#include "tests/content/op_list_dump.h"
#include "tests/core/mem_store_util.h"
#include "tests/render/failing_alloc.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

CKLFixed PatternFx(double v) { return static_cast<int64_t>(v * kOne); }

// A transparent page device of w x h pixels and a target painting into it.
struct PatternSurface {
  PatternSurface(int w, int h) : output(w, h), device(&output, 0xFFFFFFFF) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(output.Row(y))[x] = 0xFFFFFFFF;
    target.SetDevice(&device.device);
  }
  uint32_t At(int x, int y) const {
    return reinterpret_cast<const uint32_t*>(device.device.surface.Row(y))[x];
  }
  // Fills the whole surface with an opaque DeviceRGB colour.
  void FillRGB(int32_t r, int32_t g, int32_t b) {
    target.state->fillSpace = &g_PDFCSDeviceRGB;
    const CPDFColor color{{r, g, b, 0}};
    target.SetFillColor(&target, &color);
    CKLPath all;
    all.AddRect(CKLRect{0, 0, static_cast<int64_t>(output.width) * CKLFixed::kOne,
                        static_cast<int64_t>(output.height) * CKLFixed::kOne});
    target.FillPathOp(&target, &all, 1, 0);
  }
  int Painted() const {
    int n = 0;
    for (int y = 0; y < output.height; ++y)
      for (int x = 0; x < output.width; ++x) n += (At(x, y) >> 24) != 0;
    return n;
  }

  CKLBmp32 output;
  CPDFPageDevice device;
  CPDFGRenderRGBA target;
};

// What the surface holds, alpha left out.
kltest::RgbImage Image(const PatternSurface& s) {
  const CKLBmp32& surface = s.device.device.surface;
  return kltest::RgbFromBgra(surface.pixels, surface.width, surface.height, surface.stride);
}

// Objects of one test in a store; shadings and patterns made from them.
class Objects {
 public:
  void Add(int32_t n, const std::string& body) { mem_.Add(n, body); }
  void AddStream(int32_t n, const std::string& entries, const std::string& data) {
    mem_.AddStream(n, entries, data);
  }
  std::unique_ptr<CPDFShading> Shading(int32_t n) {
    CPDFObj ref;
    ref.SetRef(n, 0);
    return std::unique_ptr<CPDFShading>(CPDFShading::Create(&Store(), &ref));
  }
  std::unique_ptr<CPDFPatTiling> Tiling(int32_t n) {
    CPDFObj ref;
    ref.SetRef(n, 0);
    CPDFPattern* p = CPDFPattern::Create(&Store(), &ref);
    EXPECT_TRUE(p && p->patternType == CPDFPattern::kTiling);
    p->Load();
    return std::unique_ptr<CPDFPatTiling>(static_cast<CPDFPatTiling*>(p));
  }
  CPDFParser& Store() {
    if (!open_) mem_.Open();
    open_ = true;
    return mem_.store;
  }

 private:
  kltest::MemStore mem_;
  bool open_ = false;
};

const char* kAxial =
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 40 0] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> %s >>";

std::string AxialWith(const std::string& entries) {
  char text[512];
  std::snprintf(text, sizeof text, kAxial, entries.c_str());
  return text;
}

TEST(RgbaPatterns, ShOperatorPaintsInsideTheBBoxAndFades) {
  Objects objects;
  objects.Add(1, AxialWith("/BBox [5 5 15 15]"));
  objects.Add(2, AxialWith("/BBox [100 100 120 120]"));
  std::unique_ptr<CPDFShading> inside = objects.Shading(1), outside = objects.Shading(2);
  PatternSurface s(40, 30);
  s.target.DrawShading(outside.get());
  EXPECT_EQ(s.Painted(), 0);
  const CKLFixed half = kOne / 2;
  s.target.SetFillAlpha(&half);
  s.target.DrawShading(inside.get());
  // An opaque shading colour at full coverage is 255, faded by (128 + 1) / 256.
  EXPECT_EQ(s.At(10, 10) >> 24, (255u * 129) >> 8);
  EXPECT_EQ(s.At(4, 10), 0u);
  EXPECT_EQ(s.At(10, 16), 0u);
  EXPECT_EQ(s.Painted(), 100);
  // Hidden below an alpha of 3.
  PatternSurface faint(40, 30);
  const CKLFixed tiny = kOne / 200;
  faint.target.SetFillAlpha(&tiny);
  faint.target.DrawShading(inside.get());
  EXPECT_EQ(faint.Painted(), 0);
}

// An opaque shading of each pixel-mapped kind, painted by sh over a red backdrop, replaces it:
// at full coverage its alpha is 255, so not a level of the backdrop shows through.
TEST(RgbaPatterns, OpaqueShadingsHideTheBackdrop) {
  Objects objects;
  objects.AddStream(1, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ pop pop 0 0 1 }");
  objects.Add(2, "<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [40 0 0 30 0 0] /Function 1 0 R >>");
  const char* blue = "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 1] /C1 [0 0 1] /N 1 >>";
  objects.Add(3, std::string("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 40 0] "
                             "/Extend [true true] ") + blue + " >>");
  objects.Add(4, std::string("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [20 15 0 20 15 50] ") +
                     blue + " >>");
  for (int32_t object : {2, 3, 4}) {
    SCOPED_TRACE(object);
    std::unique_ptr<CPDFShading> shading = objects.Shading(object);
    PatternSurface s(40, 30);
    s.FillRGB(255, 0, 0);
    s.target.DrawShading(shading.get());
    int32_t traces = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) traces += s.At(x, y) != 0xFF0000FFu;
    EXPECT_EQ(traces, 0) << std::hex << s.At(20, 15);
  }
}

// An axial shading without BBox, Background or a single sampled function is left out when it
// would cover a whole isolated group under a turned CTM with no clip of its own.
TEST(RgbaPatterns, UnboundedAxialInAnIsolatedGroup) {
  Objects objects;
  objects.Add(1, AxialWith(""));
  objects.Add(2, AxialWith("/Background [0 1 0]"));
  std::unique_ptr<CPDFShading> plain = objects.Shading(1), withBackground = objects.Shading(2);
  const CKLMatrix turned{PatternFx(0.8), PatternFx(0.6), PatternFx(-0.6), PatternFx(0.8), PatternFx(10), 0};
  struct Case {
    CPDFShading* shading;
    uint32_t flags;
    bool painted;
  };
  const uint32_t group = CPDFGRenderRGBA::kGroupTarget | CPDFGRenderRGBA::kIsolatedGroup;
  for (const Case& c : {Case{plain.get(), group, false}, Case{plain.get(), 0, true},
                        Case{plain.get(), CPDFGRenderRGBA::kGroupTarget, true},
                        Case{withBackground.get(), group, true}}) {
    PatternSurface s(40, 30);
    s.target.flags |= c.flags;
    s.target.state->ctm = turned;
    s.target.DrawShading(c.shading);
    EXPECT_EQ(s.Painted() > 0, c.painted) << c.flags;
  }
}

// The ExtGState of a shading pattern takes effect while it paints, its blend mode included.
TEST(RgbaPatterns, ShadingPatternsBlendByTheirExtGState) {
  Objects objects;
  objects.Add(1,
              "<< /PatternType 2 /ExtGState << /BM /Multiply >> /Shading << /ShadingType 2 "
              "/ColorSpace /DeviceRGB /Coords [0 0 40 0] /Function << /FunctionType 2 /Domain [0 1] "
              "/C0 [1 0 0] /C1 [1 0 0] /N 1 >> >> >>");
  CPDFObj ref;
  ref.SetRef(1, 0);
  std::unique_ptr<CPDFPattern> pattern(CPDFPattern::Create(&objects.Store(), &ref));
  ASSERT_TRUE(pattern && pattern->patternType == CPDFPattern::kShading);
  for (bool stroke : {false, true}) {
    SCOPED_TRACE(stroke ? "stroke" : "fill");
    PatternSurface s(40, 30);
    // A mid-gray backdrop: multiplied by red it becomes dark red.
    s.FillRGB(128, 128, 128);
    CKLPath all;
    all.AddRect(CKLRect{0, 0, PatternFx(40), PatternFx(30)});
    CKLPath path;
    if (stroke) {
      s.target.state->strokePattern = pattern.get();
      s.target.state->lineWidth = PatternFx(20);
      path.MoveTo(0, PatternFx(15));
      path.LineTo(PatternFx(40), PatternFx(15));
      s.target.StrokePathOp(&s.target, &path, 0);
    } else {
      s.target.state->fillPattern = pattern.get();
      s.target.FillPathOp(&s.target, &all, 1, 0);
    }
    const uint32_t p = s.At(20, 15);
    EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 128, 1);
    EXPECT_LE(static_cast<int>(p >> 8 & 0xFF), 1);
    EXPECT_EQ(p >> 24, 255u);
  }
}

// A clipping text mode clips with the glyphs even when their shading-pattern paint is too
// transparent to see.
TEST(RgbaPatterns, TransparentShadingPaintStillClipsText) {
  Objects objects;
  objects.Add(1, "<< /PatternType 2 /Shading " + AxialWith("") + " >>");
  CPDFObj ref;
  ref.SetRef(1, 0);
  std::unique_ptr<CPDFPattern> pattern(CPDFPattern::Create(&objects.Store(), &ref));
  ASSERT_TRUE(pattern && pattern->patternType == CPDFPattern::kShading);
  for (bool stroke : {false, true}) {
    SCOPED_TRACE(stroke ? "stroke" : "fill");
    PatternSurface s(40, 30);
    CKLPath path;
    path.AddRect(CKLRect{PatternFx(5), PatternFx(5), PatternFx(20), PatternFx(20)});
    if (stroke) {
      s.target.state->strokePattern = pattern.get();
      s.target.state->strokeAlpha = 0;
      s.target.StrokePathOp(&s.target, &path, 1);
    } else {
      s.target.state->fillPattern = pattern.get();
      s.target.state->fillAlpha = 0;
      s.target.FillPathOp(&s.target, &path, 1, 1);
    }
    EXPECT_EQ(s.Painted(), 0);
    EXPECT_GT(s.target.textClip.count, 1);
  }
}

// A shading pattern paints only inside its shading's BBox, placed by the pattern matrix, as sh
// does; a turned pattern clips to the turned box, not to its upright bounds.
TEST(RgbaPatterns, ShadingPatternsPaintInsideTheShadingsBBox) {
  Objects objects;
  objects.Add(1, "<< /PatternType 2 /Shading " + AxialWith("/BBox [5 5 15 15]") + " >>");
  objects.Add(2, "<< /PatternType 2 /Matrix [0.7071 0.7071 -0.7071 0.7071 20 0] /Shading " +
                     AxialWith("/BBox [5 5 15 15]") + " >>");
  struct Case {
    int32_t object;
    int insideX, insideY;
    int outsideX, outsideY;  // inside the box's upright bounds for the turned one
    int painted;
  };
  for (const Case& c : {Case{1, 10, 10, 16, 10, 100}, Case{2, 20, 14, 14, 8, 0}}) {
    SCOPED_TRACE(c.object);
    CPDFObj ref;
    ref.SetRef(c.object, 0);
    std::unique_ptr<CPDFPattern> pattern(CPDFPattern::Create(&objects.Store(), &ref));
    ASSERT_TRUE(pattern && pattern->patternType == CPDFPattern::kShading);
    PatternSurface s(40, 30);
    s.target.state->fillPattern = pattern.get();
    CKLPath all;
    all.AddRect(CKLRect{0, 0, PatternFx(40), PatternFx(30)});
    s.target.FillPathOp(&s.target, &all, 1, 0);
    EXPECT_EQ(s.At(c.insideX, c.insideY) >> 24, 255u);
    EXPECT_EQ(s.At(c.outsideX, c.outsideY), 0u);
    if (c.painted) {
      EXPECT_EQ(s.Painted(), c.painted);
    }
  }
}

// A cell that runs /G gs once per run: the use count of G counts the runs of the cell.
std::string CountingCell(int tilingType, const std::string& entries, int step = 10) {
  return "/PatternType 1 /PaintType 1 /TilingType " + std::to_string(tilingType) + " /BBox [0 0 10 10] /XStep " +
         std::to_string(step) + " /YStep " + std::to_string(step) +
         " /Resources << /ExtGState << /G << /LW 1 >> >> >> " + entries;
}
const char* kCountingContent = "/G gs 1 0 0 rg 0 0 5 5 re f";

int PatternRuns(const CPDFPatTiling& p) {
  return p.resources->extGStates.Count() ? p.resources->FindExtGState("G")->uses : -1;
}

// Beyond 16 tiles a cell that stays upright on the surface is drawn once and stamped, whatever
// its TilingType.
TEST(RgbaPatterns, UprightCellsAreStampedBeyond16Tiles) {
  Objects objects;
  objects.AddStream(1, CountingCell(3, ""), kCountingContent);
  objects.AddStream(2, CountingCell(1, ""), kCountingContent);
  objects.AddStream(3, CountingCell(1, "/Matrix [0 1 -1 0 50 0]"), kCountingContent);  // a quarter turn
  struct Case {
    int32_t pattern;
    CKLRect area;
    int runs;
  };
  const uint8_t color[4] = {0, 0, 0, 255};
  for (const Case& c :
       {Case{1, CKLRect{0, 0, PatternFx(50), PatternFx(40)}, 1}, Case{1, CKLRect{0, 0, PatternFx(40), PatternFx(40)}, 16},
        Case{2, CKLRect{0, 0, PatternFx(50), PatternFx(40)}, 1}, Case{3, CKLRect{0, 0, PatternFx(50), PatternFx(40)}, 1}}) {
    std::unique_ptr<CPDFPatTiling> p = objects.Tiling(c.pattern);
    PatternSurface s(60, 50);
    s.target.FillPattern(p.get(), c.area, c.area, color);
    EXPECT_EQ(PatternRuns(*p), c.runs) << c.pattern << ": " << c.area.x1 / kOne;
    // Every tile's red square is there, stamped or run.
    const bool turned = c.pattern == 3;  // squares in the upper left of the turned tiles
    EXPECT_EQ(s.At(turned ? 7 : 2, 2), 0xFFFF0000u) << c.pattern;
    EXPECT_EQ(s.At(turned ? 37 : 32, 32), 0xFFFF0000u) << c.pattern;
    EXPECT_EQ(s.At(turned ? 2 : 7, 7), 0u) << c.pattern;
  }
}

// A turned cell is drawn once for all the tiles that land where it does within 1/8 pixel and
// stamped there; the others run one by one. Where the steps are whole pixels the pixels are
// exactly those of a run per tile, and otherwise each tile moves by at most 1/16 pixel: skewed,
// turned and mirrored cells, cells that overlap their neighbours or leave gaps, and cells smaller
// than a pixel, filled and stroked and clipped to their box.
TEST(RgbaPatterns, TurnedCellsDrawnOnceMatchCellsRunPerTile) {
  const std::string content = "/G gs 1 0 0 rg 1 1 5 4 re f 0 0.5 1 RG 1.5 w 1 9 m 9 2 l S 0 0.6 0 RG 7 7 3 0 360 arc S";
  struct Case {
    const char* name;
    const char* entries;  // BBox, steps and Matrix
    bool once;            // all tiles land at one place: one drawing, else fewer than half the tiles
    bool exact;           // the same pixels as a run per tile, else in agreement with them
  };
  const Case cases[] = {
      // Steps of whole pixels: exactly the same pixels.
      {"skewed", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [1 0.5 0 1 0.3 0.7]", true, true},
      {"skewed, overlapping", "/BBox [-3 -3 12 12] /XStep 10 /YStep 10 /Matrix [1 0 0.5 1 0.3 0.7]", true, true},
      {"turned, gapped", "/BBox [0 0 10 10] /XStep 15 /YStep 15 /Matrix [0.6 0.8 -0.8 0.6 40.2 -3.4]", true, true},
      {"mirrored", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [0.6 0.8 0.8 -0.6 0.5 40]", true, true},
      {"flipped, skewed", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [-1 0.5 0 -1 80 70.25]", true, true},
      // Cells so sparse that their stamps composite only the parts that hold paint.
      {"sparse, skewed", "/BBox [-2 -2 22 22] /XStep 10 /YStep 10 /Matrix [2 1 0 2 0.3 0.7]", true, true},
      {"sparse, upright", "/BBox [-1 -1 40 30] /XStep 10 /YStep 10 /Matrix [1.5 0 0 1.5 2 1]", true, true},
      // Steps of fractions of a pixel.
      {"skewed, fractional steps", "/BBox [0 0 12 12] /XStep 10 /YStep 10 /Matrix [1 0.33 0.45 1 2 3]", false, false},
      {"turned by 30 degrees", "/BBox [0 0 10 10] /XStep 11 /YStep 11 /Matrix [0.866 0.5 -0.5 0.866 30 -9]", false,
       false},
      // A cell of 0.7 pixels.
      {"smaller than a pixel", "/BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [0.07 0.03 -0.03 0.07 20 20]", false,
       false},
  };
  const uint8_t color[4] = {0, 0, 0, 255};
  const CKLRect area{0, 0, PatternFx(80), PatternFx(70)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Objects objects;
    objects.AddStream(1,
                      std::string("/PatternType 1 /PaintType 1 /TilingType 1 ") + c.entries +
                          " /Resources << /ExtGState << /G << /LW 1 >> >> >>",
                      content);
    // The two patterns share their resources: the runs of each are counted in turn.
    std::unique_ptr<CPDFPatTiling> once = objects.Tiling(1), each = objects.Tiling(1);
    PatternSurface a(80, 70), b(80, 70);
    a.target.FillPattern(once.get(), area, area, color);
    const int drawings = PatternRuns(*once);
    b.target.CPDFGRender::FillPattern(each.get(), area, area, color);  // the base slot runs every tile
    const int tiles = PatternRuns(*each) - drawings;
    ASSERT_GT(tiles, 16);
    if (c.once)
      EXPECT_EQ(drawings, 1);
    else
      EXPECT_LT(drawings, tiles / 2);
    EXPECT_GT(a.Painted(), 1000);
    const kltest::RgbImage drawnOnce = Image(a), runEach = Image(b);
    if (c.exact) {
      EXPECT_EQ(drawnOnce.rgb, runEach.rgb);
    } else {
      const kltest::PixelAgreement agreement = kltest::ComparePixels(drawnOnce, runEach);
      EXPECT_TRUE(agreement.AgreesWithInteriors()) << agreement.Describe();
    }
  }
}

// The surface as it shows over white: where a clip leaves a pixel clear, its colour bytes are
// whatever the composite left there.
kltest::RgbImage OnWhite(const PatternSurface& s) {
  const CKLBmp32& surface = s.device.device.surface;
  kltest::RgbImage image;
  image.width = surface.width;
  image.height = surface.height;
  for (int y = 0; y < surface.height; ++y) {
    for (int x = 0; x < surface.width; ++x) {
      const uint8_t* p = surface.Row(y) + 4 * x;
      for (int c = 2; c >= 0; --c) image.rgb.push_back(static_cast<uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255));
    }
  }
  return image;
}

// Under a clip that is not a box a sparse skewed cell drawn once is stamped piece by piece
// through the mask: the pixels agree with its cells run per tile.
TEST(RgbaPatterns, SparseCellsUnderAClipMaskAgreeWithCellsRunPerTile) {
  const std::string content = "1 0 0 rg 1 1 5 4 re f 0 0.5 1 RG 1.5 w 1 9 m 9 2 l S";
  CKLPath triangle;
  triangle.MoveTo(PatternFx(0), PatternFx(0));
  triangle.LineTo(PatternFx(80), PatternFx(3));
  triangle.LineTo(PatternFx(5), PatternFx(70));
  const CKLRect area{0, 0, PatternFx(80), PatternFx(70)};
  Objects objects;
  objects.AddStream(1, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [-2 -2 22 22] /XStep 10 /YStep 10 "
                       "/Matrix [2 1 0 2 0.3 0.7] /Resources << >>", content);
  std::unique_ptr<CPDFPatTiling> once = objects.Tiling(1), each = objects.Tiling(1);
  const uint8_t color[4] = {0, 0, 0, 255};
  PatternSurface a(80, 70), b(80, 70);
  a.target.ClipPath(&triangle, 1);
  b.target.ClipPath(&triangle, 1);
  a.target.FillPattern(once.get(), area, area, color);
  b.target.CPDFGRender::FillPattern(each.get(), area, area, color);
  EXPECT_GT(a.Painted(), 400);
  const kltest::PixelAgreement agreement = kltest::ComparePixels(OnWhite(a), OnWhite(b));
  EXPECT_TRUE(agreement.AgreesWithInteriors()) << agreement.Describe();
}

// A cell whose BBox reaches far beyond what its content paints is run, clipped, drawn and
// stamped over what it paints: the pixels are those of a cell whose BBox just holds its paint,
// for the same number of tiles.
TEST(RgbaPatterns, CellsTileByWhatTheyPaintNotByTheirWholeBBox) {
  const char* entries = " /XStep 10 /YStep 10 /Matrix [1 0.5 0 1 0.3 0.7]";
  const CKLRect area{0, 0, PatternFx(80), PatternFx(70)};
  const uint8_t color[4] = {0, 0, 0, 255};
  for (const bool runEach : {true, false}) {
    SCOPED_TRACE(runEach ? "run per tile" : "drawn once");
    Objects objects;
    const std::string resources = " /Resources << /ExtGState << /G << /LW 1 >> >> >>";
    objects.AddStream(1, std::string("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [-40 -40 50 50]") + entries +
                             resources, kCountingContent);
    objects.AddStream(2, std::string("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10]") + entries +
                             resources, kCountingContent);
    std::unique_ptr<CPDFPatTiling> wide = objects.Tiling(1), tight = objects.Tiling(2);
    PatternSurface a(80, 70), b(80, 70);
    if (runEach) {
      a.target.CPDFGRender::FillPattern(wide.get(), area, area, color);
      b.target.CPDFGRender::FillPattern(tight.get(), area, area, color);
      EXPECT_LE(PatternRuns(*wide), PatternRuns(*tight) * 3 / 2);
    } else {
      a.target.FillPattern(wide.get(), area, area, color);
      b.target.FillPattern(tight.get(), area, area, color);
    }
    EXPECT_GT(a.Painted(), 1000);
    EXPECT_EQ(Image(a).rgb, Image(b).rgb);
  }
}

// A skewed cell whose BBox spans five steps each way but whose content paints within one step:
// the cells drawn once keep only the pixels their content paints, so that the places within a
// pixel that many tiles share are each drawn once within the memory the cells may take, rather
// than most tiles running one by one; the pixels are those of a run per tile.
TEST(RgbaPatterns, CellsKeepOnlyWhatTheirContentPaints) {
  Objects objects;
  objects.AddStream(1,
                    "/PatternType 1 /PaintType 1 /TilingType 2 /BBox [0 0 100 100] /XStep 20 /YStep 20 "
                    "/Matrix [1.43 1.01 -0.51 0.7 0.3 0.2] /Resources << /ExtGState << /G << /LW 1 >> >> >>",
                    "/G gs 1 0 0 RG 1 1 m 19 1 l 19 19 l 1 19 l s 0 0 1 rg 5 5 8 8 re f");
  const uint8_t color[4] = {0, 0, 0, 255};
  const CKLRect area{0, 0, PatternFx(400), PatternFx(400)};
  std::unique_ptr<CPDFPatTiling> once = objects.Tiling(1), each = objects.Tiling(1);
  PatternSurface a(400, 400), b(400, 400);
  a.target.FillPattern(once.get(), area, area, color);
  const int drawings = PatternRuns(*once);
  b.target.CPDFGRender::FillPattern(each.get(), area, area, color);  // the base slot runs every tile
  const int tiles = PatternRuns(*each) - drawings;
  EXPECT_LT(drawings, tiles / 10);
  const kltest::PixelAgreement agreement = kltest::ComparePixels(Image(a), Image(b));
  EXPECT_TRUE(agreement.AgreesWithInteriors()) << agreement.Describe();
}

// A turned fill over a band of the page, whose places within a pixel meet a few of its tiles
// each, runs them at those places rather than drawing cells for them: the band holds the pixels
// of the page drawn whole, where most tiles are stamps of cells drawn once, and the tiles beyond
// the band do not run.
TEST(RgbaPatterns, TurnedCellsOnABandGiveThePixelsOfTheWholePage) {
  Objects objects;
  objects.AddStream(1,
                    "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 11 /YStep 11 "
                    "/Matrix [0.9 0.43589 -0.43589 0.9 30.3 -9.1] /Resources << /ExtGState << /G << /LW 1 >> >> >>",
                    "/G gs 1 0 0 rg 1 1 5 4 re f 0 0.5 1 RG 1.5 w 1 9 m 9 2 l S");
  const uint8_t color[4] = {0, 0, 0, 255};
  const CKLRect page{0, 0, PatternFx(160), PatternFx(300)};
  std::unique_ptr<CPDFPatTiling> whole = objects.Tiling(1), band = objects.Tiling(1), each = objects.Tiling(1);
  PatternSurface a(160, 300), b(40, 10), c(160, 300);
  a.target.FillPattern(whole.get(), page, page, color);
  const int wholeRuns = PatternRuns(*whole);
  b.target.FillPattern(band.get(), page, page, color);  // the page's top left corner
  const int bandRuns = PatternRuns(*band) - wholeRuns;
  c.target.CPDFGRender::FillPattern(each.get(), page, page, color);  // the base slot runs every tile
  const int tiles = PatternRuns(*each) - wholeRuns - bandRuns;
  EXPECT_LT(wholeRuns, tiles / 2);
  // The band meets about ten tiles; a cell drawn for every place of the page would take 64 runs.
  EXPECT_LT(bandRuns, 20);
  const kltest::RgbImage wholePage = Image(a), corner = Image(b);
  const kltest::PixelAgreement agreement = kltest::ComparePixels(wholePage, Image(c));
  EXPECT_TRUE(agreement.AgreesWithInteriors()) << agreement.Describe();
  EXPECT_GT(b.Painted(), 50);
  for (int y = 0; y < corner.height; ++y) {
    EXPECT_TRUE(std::equal(corner.At(0, y), corner.At(0, y) + 3 * corner.width, wholePage.At(0, y))) << y;
  }
}

// A stamped cell lands where its run per tile paints it: exactly where the steps are whole
// pixels, even from a cell box that starts within a pixel, and within half a pixel otherwise.
TEST(RgbaPatterns, StampsLandWhereTilesRunOnePerTile) {
  Objects objects;
  const std::string cell = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] ";
  const std::string content = "1 0 0 rg 1 1 4 4 re f 0 0 1 rg 5.5 5.5 3 3 re f";
  objects.AddStream(1, cell + "/XStep 10 /YStep 10 /Matrix [1 0 0 1 0.7 0.3]", content);
  objects.AddStream(2, cell + "/XStep 12 /YStep 9 /Matrix [-1 0 0 1 59.6 0]", content);
  objects.AddStream(3, cell + "/XStep 10.4 /YStep 10.4", content);
  const uint8_t color[4] = {0, 0, 0, 255};
  const CKLRect area{0, 0, PatternFx(60), PatternFx(50)};
  for (int32_t n : {1, 2, 3}) {
    SCOPED_TRACE(n);
    std::unique_ptr<CPDFPatTiling> stamped = objects.Tiling(n), run = objects.Tiling(n);
    PatternSurface a(60, 50), b(60, 50);
    a.target.FillPattern(stamped.get(), area, area, color);
    b.target.CPDFGRender::FillPattern(run.get(), area, area, color);  // the base slot runs every tile
    const kltest::RgbImage stamps = Image(a), runs = Image(b);
    if (n != 3) {
      EXPECT_EQ(stamps.rgb, runs.rgb);
    } else {
      const kltest::PixelAgreement agreement = kltest::ComparePixels(stamps, runs);
      EXPECT_TRUE(agreement.AgreesWithInteriors()) << agreement.Describe();
    }
  }
}

// A pattern paints at the alpha of the paint it stands for, the stroke alpha when it strokes
// and the fill alpha when it fills, whether its cell runs per tile or is stamped. (Leaving stamps
// unfaded and running cells at the caller's two alphas would make a pattern's opacity depend on
// its tile count, and stamps at ca 0.5 opaque where both peers fade them: see the fixtures
// "stamped cells at half opacity" and "cells that fill and stroke at half opacity" of the shading
// conformance tests, where pdftoppm too fades a whole cell by the fill alpha. pdftoppm and mutool
// both fade a pattern stroke by the fill alpha; a stroke here takes the stroke alpha, as every
// other stroke does.)
TEST(RgbaPatterns, PatternsTakeTheAlphaOfTheirPaint) {
  Objects objects;
  objects.AddStream(1, CountingCell(1, "", 20), kCountingContent);  // 3 x 3 tiles: run per tile
  objects.AddStream(3, CountingCell(3, ""), kCountingContent);
  struct Case {
    double fillAlpha, strokeAlpha;
    bool stroke;
    uint32_t alpha;
  };
  const Case cases[] = {
      {1, 0.5, true, 128}, {0.5, 1, true, 255}, {0.5, 1, false, 128}, {1, 0.5, false, 255}};
  for (int tilingType : {1, 3}) {
    for (const Case& c : cases) {
      std::unique_ptr<CPDFPatTiling> p = objects.Tiling(tilingType);
      PatternSurface s(60, 50);
      const CKLFixed fill = PatternFx(c.fillAlpha), stroke = PatternFx(c.strokeAlpha);
      s.target.SetFillAlpha(&fill);
      s.target.SetStrokeAlpha(&stroke);
      CKLPath path;
      if (c.stroke) {
        s.target.state->strokePattern = p.get();
        s.target.state->lineWidth = PatternFx(40);
        path.MoveTo(0, PatternFx(25));
        path.LineTo(PatternFx(60), PatternFx(25));
        s.target.StrokePathOp(&s.target, &path, 0);
      } else {
        s.target.state->fillPattern = p.get();
        path.AddRect(CKLRect{0, PatternFx(5), PatternFx(60), PatternFx(45)});
        s.target.FillPathOp(&s.target, &path, 1, 0);
      }
      SCOPED_TRACE(std::string(c.stroke ? "stroke" : "fill") + ", TilingType " + std::to_string(tilingType));
      EXPECT_EQ(PatternRuns(*p), tilingType == 3 ? 1 : 9);  // stamped, or run per tile
      EXPECT_EQ(s.At(2, 22), c.alpha << 24 | 0xFF0000u);
      EXPECT_EQ(s.At(2, 2), 0u);  // outside the painted shape
      // The state's alphas are back.
      EXPECT_EQ(s.target.state->fillAlpha, c.fillAlpha == 1 ? 255 : 128);
      EXPECT_EQ(s.target.fillColor >> 24, c.fillAlpha == 1 ? 255u : 128u);
    }
  }
  // Without memory for the pattern's own state nothing is painted, and the caller's state keeps
  // its alphas and its clip.
  std::unique_ptr<CPDFPatTiling> p = objects.Tiling(1);
  PatternSurface s(60, 50);
  const CKLFixed half = PatternFx(0.5);
  s.target.SetStrokeAlpha(&half);
  s.target.state->fillPattern = p.get();
  CKLPath path;
  path.AddRect(CKLRect{0, PatternFx(5), PatternFx(60), PatternFx(45)});
  {
    kltest::FailingAllocations fail;
    s.target.FillPathOp(&s.target, &path, 1, 0);
  }
  EXPECT_EQ(s.Painted(), 0);
  EXPECT_EQ(s.target.state->strokeAlpha, 128);
  EXPECT_EQ(s.target.state->clipBox.y0, 0);
}

TEST(RgbaPatterns, TileRanges) {
  Objects objects;
  objects.AddStream(1, CountingCell(1, "/Matrix [1 0 0 1 0.5 0]"), kCountingContent);
  objects.AddStream(2, CountingCell(1, "/Matrix [-1 0 0 2 0 0]"), kCountingContent);
  objects.AddStream(3, CountingCell(1, "/Matrix [0 1 -1 0 0 0]"), kCountingContent);
  // A cell wider than the step: the tiles left of the area still reach into it. (A range from
  // the tile at or before the area's edge leaves their parts out; both peers paint them, see the
  // fixture "cells wider than their steps" of the shading conformance tests.)
  objects.AddStream(
      4, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 25 10] /XStep 10 /YStep 10", "q Q");
  objects.AddStream(5, CountingCell(1, "/XStep 0"), kCountingContent);
  objects.AddStream(6, CountingCell(1, "/Matrix [0 0 0 1 0 0]"), kCountingContent);
  objects.AddStream(
      7, "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 0.001 /YStep 0.001",
      "q Q");
  const CKLRect area{0, 0, PatternFx(40), PatternFx(30)};
  struct Case {
    int32_t pattern;
    bool drawn;
    int64_t i0, i1, j0, j1;
  };
  const Case cases[] = {
      {1, true, -1, 4, 0, 3},  // shifted by half a unit: one more column on the left
      {2, true, -4, 0, 0, 2},  // mirrored in x, doubled in y
      {3, true, 0, 3, -4, 0},  // a quarter turn: the range in pattern space
      {4, true, -2, 4, 0, 3}, {5, false, 0, 0, 0, 0},  // a step of 0
      {6, false, 0, 0, 0, 0},                          // a Matrix that flattens x
      {7, false, 0, 0, 0, 0},                          // more tiles than a fill may place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::unique_ptr<CPDFPatTiling> p = objects.Tiling(c.pattern);
    CPDFTileRange r;
    ASSERT_EQ(p->TileRange(area, &r), c.drawn);
    if (!c.drawn) {
      PatternSurface s(40, 30);
      const uint8_t color[4] = {0, 0, 0, 255};
      s.target.FillPattern(p.get(), area, area, color);
      EXPECT_EQ(s.Painted(), 0);
      continue;
    }
    EXPECT_EQ(r.i0, c.i0);
    EXPECT_EQ(r.i1, c.i1);
    EXPECT_EQ(r.j0, c.j0);
    EXPECT_EQ(r.j1, c.j1);
  }
  // Tile (i, j) of a turned pattern moves along the pattern's own axes.
  std::unique_ptr<CPDFPatTiling> turned = objects.Tiling(3);
  CPDFTileRange r;
  ASSERT_TRUE(turned->TileRange(area, &r));
  const CKLMatrix m = r.TileMatrix(1, 2);
  EXPECT_EQ(m.e, PatternFx(-20));
  EXPECT_EQ(m.f, PatternFx(10));
}

// The cell's content runs in a nested state; a q without Q inside it is undone with the rest.
TEST(RgbaPatterns, CellsAndGlyphsLeaveTheStateChainAsItWas) {
  Objects objects;
  objects.AddStream(1, CountingCell(1, ""), "q q 0.5 w /G gs 1 0 0 rg 0 0 5 5 re f");
  std::unique_ptr<CPDFPatTiling> p = objects.Tiling(1);
  PatternSurface s(40, 30);
  CPDFGState* before = s.target.state;
  const uint8_t color[4] = {0, 0, 0, 255};
  s.target.FillPattern(p.get(), CKLRect{0, 0, PatternFx(20), PatternFx(20)}, CKLRect{0, 0, PatternFx(20), PatternFx(20)},
                       color);
  EXPECT_EQ(s.target.state, before);
  EXPECT_EQ(s.target.state->parent, nullptr);
  EXPECT_EQ(s.target.state->lineWidth, kOne);
  EXPECT_EQ(s.target.nestingDepth, 0);
  EXPECT_EQ(PatternRuns(*p), 4);

  // A glyph procedure: FontMatrix 0.001 at size 10 places its unit square, 1000 units wide, at
  // 10 x 10 pixels from the text origin (5, 8).
  CPDFFontType3 font;
  font.fontMatrix = CKLMatrix{PatternFx(0.001), 0, 0, PatternFx(0.001), 0, 0};
  font.glyphProcs[65] = new CPDFOpList;
  kltest::TokenizeText("q 0 0 1 rg 0 0 1000 1000 re f", font.glyphProcs[65]);
  s.target.RunType3Glyph(&font, 65, PatternFx(10), PatternFx(10), PatternFx(5), PatternFx(8));
  EXPECT_EQ(s.target.state, before);
  EXPECT_EQ(s.target.state->ctm.a, kOne);
  EXPECT_EQ(s.At(5, 8), 0xFF0000FFu);
  EXPECT_EQ(s.At(14, 17), 0xFF0000FFu);
  EXPECT_EQ(s.At(15, 8), 0u);
  EXPECT_EQ(s.At(4, 8), 0u);
  // The FontMatrix's translation is in text-space units, so it is scaled with the size: (0.5,
  // 0.5) moves the glyph by 5 pixels each way here. (Adding it unscaled, as e + x, would move it by
  // half a pixel; a 40-point glyph of FontMatrix [0.001 0 0 0.001 0.5 0.25] lands 20 points right
  // and 10 up of its origin in mutool as here, while pdftoppm leaves the translation out.)
  PatternSurface moved(40, 30);
  font.fontMatrix.e = PatternFx(0.5);
  font.fontMatrix.f = PatternFx(0.5);
  moved.target.RunType3Glyph(&font, 65, PatternFx(10), PatternFx(10), PatternFx(5), PatternFx(8));
  EXPECT_EQ(moved.At(10, 13), 0xFF0000FFu);
  EXPECT_EQ(moved.At(19, 22), 0xFF0000FFu);
  EXPECT_EQ(moved.At(9, 13), 0u);
  EXPECT_EQ(moved.At(10, 12), 0u);
  // Past the nesting limit nothing runs.
  PatternSurface deep(40, 30);
  deep.target.nestingDepth = 32;
  deep.target.RunType3Glyph(&font, 65, PatternFx(10), PatternFx(10), PatternFx(5), PatternFx(8));
  EXPECT_EQ(deep.Painted(), 0);
}

// A cell that fills an area of several tiles with its own pattern, directly or through another
// one, would run tiles^depth cells before the nesting limit ended it: a pattern met again inside
// its own cell paints nothing. Every cell also paints a square at ca 0.5, so the alpha where the
// squares of the levels fall on one another counts the levels that ran.
TEST(RgbaPatterns, APatternInsideItsOwnCellPaintsNothing) {
  Objects objects;
  const std::string cell =
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 10 /YStep 10 "
      "/Resources << /ExtGState << /A << /ca 0.5 >> >> /Pattern << /P %d 0 R >> >>";
  const std::string content = "/A gs 0 0 0 rg 0 0 4 4 re f /Pattern cs /P scn 0 0 20 20 re f";
  auto withTarget = [&](int target) {
    char text[256];
    std::snprintf(text, sizeof text, cell.c_str(), target);
    return std::string(text);
  };
  objects.AddStream(1, withTarget(1), content);  // fills with itself
  objects.AddStream(2, withTarget(3), content);  // 2 -> 3 -> 2
  objects.AddStream(3, withTarget(2), content);
  // Cells that paint one and five such squares themselves.
  objects.AddStream(11, withTarget(0), "/A gs 0 0 0 rg 0 0 4 4 re f");
  objects.AddStream(12, withTarget(0), 
                    "/A gs 0 0 0 rg 0 0 4 4 re f 0 0 4 4 re f 0 0 4 4 re f 0 0 4 4 re f 0 0 4 4 re f");
  const uint8_t color[4] = {0, 0, 0, 255};
  const CKLRect area{0, 0, PatternFx(40), PatternFx(30)};
  // Squares where the levels fall on (1, 1): pattern 1 paints its own; pattern 2 its own and
  // those of pattern 3 inside each of the four cells of 2 that reach (1, 1).
  struct Case {
    int32_t pattern;
    int squares;
  };
  for (const Case& c : {Case{1, 1}, Case{2, 5}}) {
    std::unique_ptr<CPDFPatTiling> p = objects.Tiling(c.pattern);
    PatternSurface s(40, 30);
    // Near the limit, so that a run without the check still ends.
    s.target.nestingDepth = kl_limits::kMaxDrawNesting - 4;
    s.target.FillPattern(p.get(), area, area, color);
    EXPECT_EQ(s.target.nestingDepth, kl_limits::kMaxDrawNesting - 4);
    std::unique_ptr<CPDFPatTiling> flat = objects.Tiling(c.squares == 1 ? 11 : 12);
    PatternSurface expected(40, 30);
    expected.target.FillPattern(flat.get(), area, area, color);
    EXPECT_EQ(s.At(1, 1), expected.At(1, 1)) << c.pattern;
    EXPECT_EQ(s.At(11, 21), expected.At(11, 21)) << c.pattern;
  }
}

// Patterns and shadings whose space is flattened onto a line or a point paint nothing, Background
// included, on the page and in a luminosity soft mask (the gray target), where the black under
// the mask shows only where its group paints: tiling and shading patterns with such a Matrix
// (zeros, which other entries read as a translation, or numbers below the fixed-point unit), and
// sh under such a CTM. Both peers paint nothing for each; for rank-1 spaces mutool and pdftoppm
// draw a hairline along the line, well within the page rule of comparison.
TEST(RgbaPatterns, FlattenedPatternAndShadingSpacesPaintNothing) {
  const auto tiling = [](const std::string& matrix) {
    return kltest::StreamObject(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Matrix [" + matrix + "]",
        "1 0 0 rg 2 2 m 8 2 l 5 8 l f");
  };
  const std::string redToBlue = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  const std::string axial =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] /Extend [true true] " + redToBlue + " >>";
  const std::string radial = "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 75 0 100 75 50] /Extend [true true] "
                             "/Background [0 1 0] " + redToBlue + " >>";
  const std::string function =
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [200 0 0 150 0 0] " + redToBlue + " >>";
  const std::string fill = "/Pattern cs /P scn 0 0 200 150 re f";
  const std::string pattern = "/Pattern << /P 5 0 R >>", shading = "/Shading << /Sh 5 0 R >>";
  struct Case {
    const char* name;
    std::string content, resources;
    std::string object;  // object 5: the pattern P or the shading Sh
  };
  const Case cases[] = {
      {"tiling pattern, Matrix of zeros", fill, pattern, tiling("0 0 0 0 0 0")},
      {"tiling pattern stroked, Matrix of zeros and a translation", "/Pattern CS /P SCN 10 w 0 75 m 200 75 l S",
       pattern, tiling("0 0 0 0 5 5")},
      {"tiling pattern, Matrix below the fixed-point unit", fill, pattern, tiling("0.00000001 0 0 0.00000001 0 0")},
      {"axial shading pattern, Matrix of zeros", fill, pattern,
       "<< /PatternType 2 /Matrix [0 0 0 0 0 0] /Shading " + axial + " >>"},
      {"radial shading pattern with Background, flat Matrix", fill, pattern,
       "<< /PatternType 2 /Matrix [1 0 0 0 0 0] /Shading " + radial + " >>"},
      {"axial sh, flat CTM", "1 0 0 0 0 0 cm /Sh sh", shading, axial},
      {"radial sh, rank-1 CTM", "1 1 1 1 0 0 cm /Sh sh", shading, radial},
      {"function sh, flat CTM", "1 0 0 0 0 75 cm /Sh sh", shading, function},
  };
  for (const Case& c : cases) {
    const std::string group =
        kltest::StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Group << /S /Transparency /CS "
                             "/DeviceGray >> /Resources << " + c.resources + " >>",
                             "q " + c.content + " Q");
    const std::string pages[] = {
        kltest::ContentPagePdf(200, 150, "q " + c.content + " Q", c.resources, {c.object}),
        kltest::ContentPagePdf(200, 150, "/M gs 0 g 0 0 200 150 re f", "/ExtGState << /M 6 0 R >>",
                               {c.object, "<< /Type /ExtGState /SMask << /S /Luminosity /G 7 0 R >> >>", group}),
    };
    for (const std::string& pdf : pages) {
      SCOPED_TRACE(std::string(c.name) + (&pdf == pages ? "" : ", in a soft mask"));
      const std::optional<kltest::RgbImage> image =
          kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72);
      ASSERT_TRUE(image);
      EXPECT_EQ(std::count(image->rgb.begin(), image->rgb.end(), uint8_t{255}),
                static_cast<std::ptrdiff_t>(image->rgb.size()));
    }
  }
}

// Geometry written with exponents reads as its values: a pattern space flattened by 1e-9 and
// stroked 1e6 wide paints nothing; circles of radii 1e-9 and 2e-9 whose centres lie 1e-6 apart
// enclose nothing, extended or not, directly and as a pattern; a radius of 1e9 around the page's
// centre leaves the whole page next to circle 0, in C0 (red), never C1 (blue). Read as separate
// tokens, the arrays shifted: a stroke 6 units wide, an ordinary pair of circles, a page of C1.
// A pattern Matrix far below 1 that still has an inverse is used, upright or turned: an axial
// shading from red to blue along x, extended both ways and shown from (100, 100) 500,000 times
// smaller, is red on the side of that point where x is negative and blue on the other, the edge
// across the direction the Matrix turns x to. pdftoppm and ghostscript paint the same; so did
// this engine before Matrices below about 3e-6 were counted as flat.
TEST(RgbaPatterns, SmallPatternMatricesAreUsed) {
  struct Probe {
    int x, y;  // page point
    bool blue;  // else red
  };
  struct Case {
    const char* matrix;
    const char* coords;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"0.000002 0 0 0.000002 100 100", "0 0 1 0", {{60, 60, false}, {95, 150, false}, {105, 50, true}, {140, 140, true}}},
      // x turned towards (2, 1), the axis 40 units long on the page: the edge runs through
      // (100, 100) and (120, 60), and red and blue lie beyond 20 units from it.
      {"0.000002 0.000001 -0.000001 0.000002 100 100", "-10000000 0 10000000 0",
       {{60, 60, false}, {105, 15, false}, {95, 185, true}, {140, 140, true}}},
      {"0.0000001 0 0 0.0000001 100 100", "0 0 1 0", {{95, 100, false}, {105, 100, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matrix);
    const std::string pdf = kltest::ContentPagePdf(
        200, 200, "/Pattern cs /P scn 10 10 180 180 re f", "/Pattern << /P 5 0 R >>",
        {"<< /PatternType 2 /Matrix [" + std::string(c.matrix) + "] /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
         "/Coords [" + c.coords + "] /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] "
         "/C1 [0 0 1] /N 1 >> >> >>"});
    const std::optional<kltest::RgbImage> image =
        kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72);
    ASSERT_TRUE(image);
    for (const Probe& p : c.probes) {
      const uint8_t* px = image->At(p.x, 200 - p.y);
      EXPECT_EQ(px[0], p.blue ? 0 : 255) << "at " << p.x << ", " << p.y;
      EXPECT_EQ(px[1], 0) << "at " << p.x << ", " << p.y;
      EXPECT_EQ(px[2], p.blue ? 255 : 0) << "at " << p.x << ", " << p.y;
    }
  }
}

TEST(RgbaPatterns, GeometryWrittenWithExponentsPaintsWhatItsValuesGive) {
  const std::string redToBlue = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>";
  const auto radial = [&](const std::string& coords) {
    return "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [" + coords + "] /Extend [true true] " + redToBlue + " >>";
  };
  const std::string shadingAndPattern =
      "/Shading << /Sh 5 0 R >> /Pattern << /P 6 0 R >> /ExtGState << /G << /LW 1e30 /ML 1e30 >> >>";
  const std::string pattern = "<< /PatternType 2 /Shading 5 0 R /Matrix [0.5 0.2 -0.2 0.5 10 10] >>";
  const std::string shadeAndFill = "q /Sh sh Q /Pattern cs /P scn 0 0 100 200 re f";
  struct Case {
    const char* name;
    std::string pdf;
    uint32_t colour;  // of every pixel, 0xRRGGBB
  };
  const Case cases[] = {
      {"tiling pattern flattened by 1e-9, stroked 1e6 wide",
       kltest::ContentPagePdf(200, 200, "/Pattern cs /P scn 0 0 200 200 re f", "/Pattern << /P 5 0 R >>",
                              {kltest::StreamObject("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                                    "/XStep 10 /YStep 10 /Matrix [1 0 0 1e-9 0 0]",
                                                    "1e6 w 1e6 M 2 2 m 8 2 l 5 8 l h S")}),
       0xFFFFFF},
      {"circles of radii 1e-9 and 2e-9",
       kltest::ContentPagePdf(200, 200, shadeAndFill, shadingAndPattern,
                              {radial("100 100 1e-9 100.000001 100 2e-9"), pattern}),
       0xFFFFFF},
      {"circle 1 of radius 1e9",
       kltest::ContentPagePdf(200, 200, shadeAndFill, shadingAndPattern, {radial("100 100 0 100 100 1e9"), pattern}),
       0xFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<kltest::RgbImage> image =
        kltest::RenderWithKelvo(std::vector<uint8_t>(c.pdf.begin(), c.pdf.end()), 0, 72);
    ASSERT_TRUE(image);
    int64_t other = 0;
    for (size_t i = 0; i + 2 < image->rgb.size(); i += 3) {
      const uint32_t pixel = uint32_t{image->rgb[i]} << 16 | uint32_t{image->rgb[i + 1]} << 8 | image->rgb[i + 2];
      other += pixel != c.colour;
    }
    EXPECT_EQ(other, 0);
  }
}

// A pattern whose cell fills with the pattern itself ends at the nesting limit; what the cell
// paints besides shows.
TEST(RgbaPatterns, SelfReferencingPatternEnds) {
  const std::string pdf = kltest::ContentPagePdf(
      40, 30, "/Pattern cs /P scn 0 0 40 30 re f", "/Pattern << /P 5 0 R >>",
      {kltest::StreamObject(
          "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20 "
          "/Resources << /Pattern << /P 5 0 R >> >>",
          "0 0 1 rg 0 0 10 10 re f /Pattern cs /P scn 10 10 10 10 re f")});
  const std::optional<kltest::RgbImage> image =
      kltest::RenderWithKelvo(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0, 72);
  ASSERT_TRUE(image);
  // Blue in the lower left of every cell (rows run from the top).
  const uint8_t* p = image->At(5, 25);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 255);
}

}  // namespace
