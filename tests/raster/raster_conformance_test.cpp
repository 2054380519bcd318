// Our fills against pdftoppm rendering the same path in a one-page PDF, and our path content
// text checked by qpdf.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/path.h"
#include "raster/bitmap.h"
#include "raster/raster.h"
#include "tests/raster/raster_test_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::Fx;

// Page size in points and in pixels alike, since pdftoppm runs at 72 dpi. Both masks are therefore
// 200 by 150 and can be compared index by index.
constexpr int kWidth = 200;
constexpr int kHeight = 150;

// Takes ownership of the text: it is copied, then released with KLFree, so the caller must not use
// the pointer again. Null gives an empty string.
std::string TakeText(char* text) {
  std::string s = text ? text : "";
  KLFree(text);
  return s;
}

// The references 2 0 R, 3 0 R and 4 0 R follow the order of these strings, so an object inserted
// between them means renumbering. /Length counts the content alone, not the newline before
// endstream.
std::string PagePdf(const std::string& content, const std::string& resources = "") {
  return kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + "] /Contents 4 0 R /Resources << " + resources + " >> >>",
                          "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// pdftoppm's gray page: one byte a pixel, or empty when it could not render.
std::vector<uint8_t> PeerGray(const std::string& pdf) {
  const std::string dir = kltest::TempDir();
  kltest::WriteFile(dir + "/page.pdf", pdf);
  const kltest::ToolResult r =
      kltest::RunTool({"pdftoppm", "-r", "72", "-gray", "-singlefile", dir + "/page.pdf", dir + "/page"}, 60);
  if (r.exitCode != 0) return {};
  const auto pgm = kltest::ReadFile(dir + "/page.pgm");
  if (!pgm) return {};
  // "P5\n<w> <h>\n255\n" then the pixels.
  int w = 0, h = 0, max = 0, consumed = 0;
  // %n is not counted in sscanf's result, so 3 means that all three numbers were read.
  if (std::sscanf(reinterpret_cast<const char*>(pgm->data()), "P5 %d %d %d%n", &w, &h, &max, &consumed) != 3) return {};
  if (w != kWidth || h != kHeight) return {};
  // consumed stops right after the maximum value, and one whitespace byte follows it. For "P5\n200
  // 150\n255\n" it is 14, so the pixels start at byte 15.
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (pgm->size() < start + static_cast<size_t>(w) * h) return {};
  return std::vector<uint8_t>(pgm->begin() + static_cast<ptrdiff_t>(start), pgm->end());
}

// Our coverage of the path (PDF user space, origin at the bottom left) on the page's pixels.
std::vector<uint8_t> OurMask(const CKLPath& userPath, bool evenOdd) {
  CKLPath device;
  userPath.CopyTo(&device);
  // Flips y, as bitmap rows run downwards: y' = 150 - y, so user y 60 becomes device y 90. The
  // flip works on the copy, leaving the caller's path as it was for the PDF.
  device.ApplyMatrix(CKLMatrix{CKLFixed::kOne, 0, 0, -CKLFixed::kOne, 0, Fx(kHeight)});
  CKLRaster r;
  r.Begin(0, 0, kHeight);
  r.ClipColumns(0, kWidth);
  device.FeedRasterizer(&r);
  CKLBmp8 mask(kWidth, kHeight);
  evenOdd ? r.SweepMaskEvenOdd(&mask) : r.SweepMask(&mask);
  std::vector<uint8_t> out;
  for (int y = 0; y < kHeight; ++y) out.insert(out.end(), mask.Row(y), mask.Row(y) + kWidth);
  return out;
}

// Intersection over union of the painted pixels, each side cut at half coverage. peer must be at
// least as long as ours, because ours sets the loop's range.
double IoU(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& peer) {
  int both = 0, either = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const bool a = ours[i] >= 128, b = peer[i] < 128;  // the peer paints black on white
    both += a && b;
    either += a || b;
  }
  // Two blank pages agree fully; this also avoids dividing zero by zero.
  return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

// Four cubic quarter arcs starting at the rightmost point, with control points 0.5523 r along the
// tangents. A clockwise circle mirrors the y offsets, which reverses its winding.
void AddCircle(CKLPath& p, double cx, double cy, double r, bool clockwise) {
  const double k = 0.5523 * r;
  const double s = clockwise ? -1 : 1;
  p.MoveTo(Fx(cx + r), Fx(cy));
  p.CurveTo(Fx(cx + r), Fx(cy + s * k), Fx(cx + k), Fx(cy + s * r), Fx(cx), Fx(cy + s * r));
  p.CurveTo(Fx(cx - k), Fx(cy + s * r), Fx(cx - r), Fx(cy + s * k), Fx(cx - r), Fx(cy));
  p.CurveTo(Fx(cx - r), Fx(cy - s * k), Fx(cx - k), Fx(cy - s * r), Fx(cx), Fx(cy - s * r));
  p.CurveTo(Fx(cx + k), Fx(cy - s * r), Fx(cx + r), Fx(cy - s * k), Fx(cx + r), Fx(cy));
  p.ClosePath();
}

TEST(RasterConformance, FillsAgreeWithPdftoppm) {
  if (!kltest::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  struct Case {
    const char* name;
    bool evenOdd;
    void (*build)(CKLPath&);
  };
  const std::vector<Case> cases = {
      {"circles with a hole, nonzero", false,
       [](CKLPath& p) {
         // The inner circle runs the other way, so the winding inside it is 1 - 1 = 0 and the
         // nonzero rule leaves a hole.
         AddCircle(p, 70, 75, 55, false);
         AddCircle(p, 70, 75, 25, true);
         AddCircle(p, 150, 60, 30.3, false);
       }},
      {"overlapping circles, even-odd", true,
       [](CKLPath& p) {
         // The circles overlap between x = 70 and x = 130; the winding there is 2, so even-odd
         // leaves the lens unpainted.
         AddCircle(p, 80, 75, 50, false);
         AddCircle(p, 120, 75, 50, false);
       }},
      {"quadratic blob", false,
       [](CKLPath& p) {
         // Two control points lie off the page (y = -10 and y = 160), but the curves themselves
         // stay on it. The last curve ends at the start point, so no ClosePath is needed.
         p.MoveTo(Fx(20), Fx(20));
         p.ConicTo(Fx(100), Fx(-10), Fx(180), Fx(30));
         p.ConicTo(Fx(150), Fx(80), Fx(170), Fx(130));
         p.ConicTo(Fx(90), Fx(160), Fx(30), Fx(120));
         p.ConicTo(Fx(60), Fx(70), Fx(20), Fx(20));
       }},
      {"thin bars", false,
       [](CKLPath& p) {
         for (int i = 0; i < 8; ++i) {
           const double x = 10 + i * 22.7;
           p.MoveTo(Fx(x), Fx(10));
           p.LineTo(Fx(x + 3.5), Fx(10));
           p.LineTo(Fx(x + 12.5), Fx(140));
           p.LineTo(Fx(x + 9), Fx(140));
           p.ClosePath();
         }
       }},
      {"star, both rules", false,
       [](CKLPath& p) {
         // The star crosses itself and its centre has winding 2: filled here, left open by the
         // even-odd case below.
         kltest::AddPolygons(p, {{{100, 140}, {130, 20}, {30, 100}, {170, 100}, {70, 20}}});
       }},
      {"star, even-odd", true,
       [](CKLPath& p) {
         kltest::AddPolygons(p, {{{100, 140}, {130, 20}, {30, 100}, {170, 100}, {70, 20}}});
       }},
  };
  for (const Case& c : cases) {
    CKLPath path;
    c.build(path);
    // "0 g" paints in black, which IoU expects of the peer, and the operator must name the same
    // rule that OurMask gets.
    const std::string content = "0 g\n" + TakeText(path.ToContent()) + (c.evenOdd ? "f*\n" : "f\n");
    const std::vector<uint8_t> peer = PeerGray(PagePdf(content));
    if (peer.empty()) {
      ADD_FAILURE() << c.name << ": pdftoppm gave no page";
      continue;
    }
    EXPECT_GE(IoU(OurMask(path, c.evenOdd), peer), 0.99) << c.name;
  }
}

TEST(RasterConformance, PathContentPassesQpdf) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  CKLPath path;
  AddCircle(path, 60, 60, 40, false);
  path.MoveTo(Fx(120), Fx(20));
  path.ConicTo(Fx(150), Fx(90), Fx(190), Fx(20));
  path.CurveToV(Fx(170), Fx(5), Fx(120), Fx(20));
  path.ClosePath();
  const uint8_t bgr[3] = {10, 200, 255};
  const std::string content = TakeText(path.ToFillContent(bgr, "GS1")) +
                              TakeText(path.ToStrokeContent(Fx(2.5), bgr, "GS1", 1, 2));
  const std::string dir = kltest::TempDir();
  kltest::WriteFile(dir + "/content.pdf", PagePdf(content, "/ExtGState << /GS1 << /CA 0.5 /ca 0.5 >> >>"));
  const kltest::ToolResult r = kltest::RunTool({"qpdf", "--check", dir + "/content.pdf"}, 60);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors"), std::string::npos) << r.out;
  // And the peer draws it: the filled circle's centre is painted.
  const std::vector<uint8_t> peer = PeerGray(PagePdf(content, "/ExtGState << /GS1 << /CA 1 /ca 1 >> >>"));
  ASSERT_FALSE(peer.empty());
  // User y 60 is row 90 from the top. The fill is a light colour, so the check asks only for
  // something darker than white.
  EXPECT_LT(peer[static_cast<size_t>(kHeight - 60) * kWidth + 60], 250);
}

}  // namespace
