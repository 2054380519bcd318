// Our strokes against a peer rendering the same stroke in a one-page PDF: the outline from
// StrokeOutline or StrokeDashed, taken to device space as the render target does and filled
// through the device bitmap, compared pixel by pixel (covered = at least half covered).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/path.h"
#include "raster/bmp_device.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kStrokeWidth = 200;
constexpr int kStrokeHeight = 150;

CKLFixed StrokeFx(double v) { return static_cast<int64_t>(std::llround(v * CKLFixed::kOne)); }

std::string StrokePagePdf(const std::string& content) {
  return kltest::MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kStrokeWidth) + " " +
                              std::to_string(kStrokeHeight) + "] /Contents 4 0 R >>",
                          "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// The peer's gray page at 72 dpi, one byte a pixel; empty when it could not render.
std::vector<uint8_t> PeerGray(const std::string& pdf, bool mutool) {
  const std::string dir = kltest::TempDir();
  kltest::WriteFile(dir + "/stroke.pdf", pdf);
  const std::string pgm = dir + (mutool ? "/stroke-mu.pgm" : "/stroke.pgm");
  const kltest::ToolResult r =
      mutool ? kltest::RunTool({"mutool", "draw", "-q", "-r", "72", "-c", "gray", "-o", pgm, dir + "/stroke.pdf"}, 60)
             : kltest::RunTool({"pdftoppm", "-r", "72", "-gray", "-singlefile", dir + "/stroke.pdf", dir + "/stroke"}, 60);
  if (r.exitCode != 0) return {};
  const auto bytes = kltest::ReadFile(pgm);
  if (!bytes) return {};
  int w = 0, h = 0, max = 0, consumed = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes->data()), "P5 %d %d %d%n", &w, &h, &max, &consumed) != 3) return {};
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (w != kStrokeWidth || h != kStrokeHeight || bytes->size() < start + static_cast<size_t>(w) * h) return {};
  std::vector<uint8_t> coverage(bytes->begin() + static_cast<ptrdiff_t>(start), bytes->end());
  for (uint8_t& v : coverage) v = static_cast<uint8_t>(255 - v);  // black on white
  return coverage;
}

// The path operators m, l, c, h and re of a content string, as a CKLPath in user space.
void ParsePath(const std::string& ops, CKLPath& p) {
  std::istringstream in(ops);
  std::vector<double> n;
  for (std::string t; in >> t;) {
    if (t == "m") p.MoveTo(StrokeFx(n[0]), StrokeFx(n[1]));
    else if (t == "l") p.LineToKeepingZeroLength(StrokeFx(n[0]), StrokeFx(n[1]));
    else if (t == "c") p.CurveTo(StrokeFx(n[0]), StrokeFx(n[1]), StrokeFx(n[2]), StrokeFx(n[3]), StrokeFx(n[4]), StrokeFx(n[5]));
    else if (t == "h") p.ClosePath();
    else if (t == "re") p.AddRect(CKLRect{StrokeFx(n[0]), StrokeFx(n[1]), StrokeFx(n[0] + n[2]), StrokeFx(n[1] + n[3])});
    else {
      n.push_back(std::atof(t.c_str()));
      continue;
    }
    n.clear();
  }
}

struct StrokeCase {
  const char* name;
  const char* path;
  double width;
  int cap, join;
  double miterLimit;
  std::vector<double> dashes;
  double phase;
  bool mutool;     // the peer followed here is mutool (pdftoppm differs, see the case)
  bool hairline;   // compared within one pixel: peers draw hairlines aliased
};

// A PDF number: no exponent.
std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

std::string Content(const StrokeCase& c) {
  std::string s = Num(c.width) + " w " + std::to_string(c.cap) + " J " + std::to_string(c.join) + " j " +
                  Num(c.miterLimit) + " M [";
  for (double d : c.dashes) s += Num(d) + " ";
  return s + "] " + Num(c.phase) + " d\n" + c.path + " S\n";
}

// Our coverage of the stroke on the page's pixels, at 1 device pixel per unit.
std::vector<uint8_t> OurStroke(const StrokeCase& c) {
  CKLPath path;
  ParsePath(c.path, path);
  // A zero width is the thinnest line the device shows: one pixel.
  const CKLFixed width = c.width < 1 ? StrokeFx(1) : StrokeFx(c.width);
  std::vector<CKLFixed> dashes;
  for (double d : c.dashes) dashes.push_back(StrokeFx(d));
  CKLPath outline;
  if (dashes.empty()) {
    path.StrokeOutline(width, StrokeFx(1), c.cap, c.join, StrokeFx(c.miterLimit), &outline);
  } else {
    // Only the dashes that may reach the page, as the render target makes them.
    const CKLRect page{0, 0, StrokeFx(kStrokeWidth), StrokeFx(kStrokeHeight)};
    path.StrokeDashed(dashes.data(), static_cast<int32_t>(dashes.size()), StrokeFx(c.phase), width, StrokeFx(1), c.cap, c.join,
                      StrokeFx(c.miterLimit), &outline, &page);
  }
  outline.ApplyMatrix(CKLMatrix{CKLFixed::kOne, 0, 0, -CKLFixed::kOne, 0, StrokeFx(kStrokeHeight)});
  CKLBmpDevice device(0, 0, kStrokeWidth, kStrokeHeight);
  CKLRaster raster;
  const uint32_t black = 0xFF000000;
  device.fillPath(&device, &outline, &outline.box, &raster, &black);
  std::vector<uint8_t> coverage;
  for (int y = 0; y < kStrokeHeight; ++y) {
    for (int x = 0; x < kStrokeWidth; ++x) coverage.push_back(device.surface.Row(y)[4 * x + 3]);
  }
  return coverage;
}

bool Covered(const std::vector<uint8_t>& v, int x, int y) {
  return x >= 0 && y >= 0 && x < kStrokeWidth && y < kStrokeHeight && v[static_cast<size_t>(y) * kStrokeWidth + x] >= 128;
}

bool CoveredNear(const std::vector<uint8_t>& v, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (Covered(v, x + dx, y + dy)) return true;
    }
  }
  return false;
}

// Intersection over union of the covered pixels.
double StrokeIoU(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int both = 0, either = 0;
  for (int y = 0; y < kStrokeHeight; ++y) {
    for (int x = 0; x < kStrokeWidth; ++x) {
      both += Covered(a, x, y) && Covered(b, x, y);
      either += Covered(a, x, y) || Covered(b, x, y);
    }
  }
  return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

// The share of covered pixels, of both pictures, with a covered pixel of the other picture in
// their 3 x 3 neighbourhood.
double NeighbourhoodAgreement(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int matched = 0, covered = 0;
  for (int y = 0; y < kStrokeHeight; ++y) {
    for (int x = 0; x < kStrokeWidth; ++x) {
      if (Covered(a, x, y)) ++covered, matched += CoveredNear(b, x, y);
      if (Covered(b, x, y)) ++covered, matched += CoveredNear(a, x, y);
    }
  }
  return covered == 0 ? 1.0 : static_cast<double>(matched) / covered;
}

TEST(StrokeConformance, StrokesAgreeWithAPeer) {
  if (!kltest::HaveTool("pdftoppm") || !kltest::HaveTool("mutool")) GTEST_SKIP() << "pdftoppm or mutool missing";
  enum { kButt, kRound, kSquare };
  enum { kMiter, kRoundJoin, kBevel };
  const char* kZigzag = "20.3 30.2 m 60.3 120.2 l 100.3 40.2 l 140.3 125.2 l 180.3 35.2 l";
  const char* kCurve = "20 20 m 20 150 180 150 180 20 c";
  const std::vector<StrokeCase> cases = {
      {"butt cap", "30.3 30.2 m 170.3 110.2 l", 14, kButt, kMiter, 10, {}, 0, false, false},
      {"round cap", "30.3 30.2 m 170.3 110.2 l", 14, kRound, kMiter, 10, {}, 0, false, false},
      {"square cap", "30.3 30.2 m 170.3 110.2 l", 14, kSquare, kMiter, 10, {}, 0, false, false},
      {"miter joins", kZigzag, 12, kButt, kMiter, 10, {}, 0, false, false},
      {"round joins", kZigzag, 12, kRound, kRoundJoin, 10, {}, 0, false, false},
      {"bevel joins", kZigzag, 12, kSquare, kBevel, 10, {}, 0, false, false},
      {"miter within the limit", "40.3 30.2 m 160.3 75.2 l 40.3 120.2 l", 12, kButt, kMiter, 10, {}, 0, false, false},
      {"miter beyond the limit", "40.3 30.2 m 160.3 75.2 l 40.3 120.2 l", 12, kButt, kMiter, 2, {}, 0, false, false},
      {"closed triangle", "30.3 20.2 m 170.3 30.2 l 100.3 130.2 l h", 14, kButt, kMiter, 10, {}, 0, false, false},
      {"self-crossing star", "100 20 m 130 130 l 40 60 l 160 60 l 70 130 l h", 12, kButt, kRoundJoin, 10, {}, 0,
       false, false},
      {"curve, round", kCurve, 16, kRound, kRoundJoin, 10, {}, 0, false, false},
      {"hairline", kZigzag, 0, kButt, kMiter, 10, {}, 0, false, true},
      {"very wide, short segments", "40.3 75.2 m 100.3 80.2 l 110.3 60.2 l 170.3 75.2 l", 50, kButt, kRoundJoin, 10,
       {}, 0, false, false},
      {"very wide, a small square", "70.3 50.2 m 125.3 50.2 l 125.3 102.2 l 70.3 102.2 l h", 50, kButt, kMiter, 10,
       {}, 0, false, false},
      {"very wide, turning back", "30.3 75.2 m 170.3 75.2 l 60.3 76.2 l", 20, kRound, kRoundJoin, 10, {}, 0, false,
       false},
      {"dashes", "20.3 75.2 m 180.3 75.2 l", 10, kButt, kMiter, 10, {12, 6}, 0, false, false},
      {"dashes, phase inside a dash", "20.3 75.2 m 180.3 75.2 l", 10, kButt, kMiter, 10, {12, 6}, 7, false, false},
      {"dashes, huge phase", "20.3 75.2 m 180.3 75.2 l", 10, kButt, kMiter, 10, {12, 6}, 1e7 + 4, false, false},
      {"dashes, odd count", "20.3 75.2 m 180.3 75.2 l", 10, kRound, kMiter, 10, {14, 5, 3}, 2, false, false},
      {"dashes round a closed square", "30.2 30.2 m 170.2 30.2 l 170.2 120.2 l 30.2 120.2 l h", 8, kButt, kMiter, 10,
       {23, 7}, 3, false, false},
      {"dashes along a curve", kCurve, 12, kButt, kMiter, 10, {16, 6, 2, 6}, 5, false, false},
      // Paths mostly beyond the page: only the dashes that may reach it are made.
      {"dashes along a line far past the page", "-100000.3 70.2 m 100000.3 80.2 l", 6, kButt, kMiter, 10, {9, 5},
       0, false, false},
      {"dashes of a zigzag far wider than the page", "-300 -200 m 100 400 l 500 -200 l 900 400 l", 500, kRound,
       kMiter, 10, {40, 25}, 3, false, false},
      {"dashes round a square round the page", "-5000 -5000 m 5200 -5000 l 5200 5150 l -5000 5150 l h", 10020, kButt,
       kMiter, 10, {31, 9}, 0, false, false},
      {"dots", "20.2 75.2 m 180.2 75.2 l", 20, kRound, kMiter, 10, {0, 30}, 0, false, false},
      // pdftoppm drops dashes without length under projecting caps; mutool draws the squares
      // the caps make, turned along the path, as the cap style asks.
      {"square dots", "20.2 75.2 m 180.2 75.2 l", 16, kSquare, kMiter, 10, {0, 30}, 0, true, false},
      {"dots under butt caps draw nothing", "20.2 75.2 m 180.2 75.2 l", 16, kButt, kMiter, 10, {0, 30}, 0, false,
       false},
      {"zero-length segment with round caps", "100 75 m 100 75 l 40 40 m 40 40 l", 30, kRound, kMiter, 10, {}, 0,
       false, false},
      // Both peers draw nothing for a segment of no length under projecting caps (its direction
      // is unknown), and nothing for a lone move whatever the cap.
      {"zero-length segment with projecting caps", "100 75 m 100 75 l", 30, kSquare, kMiter, 10, {}, 0, false,
       false},
      {"lone moves with round caps", "100 75 m 40 40 m 150 40 m", 30, kRound, kMiter, 10, {}, 0, false, false},
      {"a dot among lines", "20 20 m 60 20 l 100 75 m 100 75 l 150 40 m", 24, kRound, kMiter, 10, {}, 0, false,
       false},
  };
  for (const StrokeCase& c : cases) {
    const std::vector<uint8_t> peer = PeerGray(StrokePagePdf(Content(c)), c.mutool);
    if (peer.empty()) {
      ADD_FAILURE() << c.name << ": the peer gave no page";
      continue;
    }
    const std::vector<uint8_t> ours = OurStroke(c);
    EXPECT_GE(c.hairline ? NeighbourhoodAgreement(ours, peer) : StrokeIoU(ours, peer), 0.98) << c.name;
  }
}

}  // namespace
