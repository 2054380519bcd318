
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/path.h"
#include "raster/bmp_device.h"
#include "raster/raster_tables.h"
#include "raster/side_worker.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_pin.h"

namespace {

using kltest::kOne;
enum { kButt, kRound, kSquare };
enum { kMiter, kRoundJoin, kBevel };

CKLFixed Fx(double v) { return static_cast<int64_t>(std::llround(v * kOne)); }
double Un(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / kOne; }

struct El {
  int op;
  double x, y;
};

std::vector<El> Elements(const CKLPath& p) {
  std::vector<El> out;
  for (int32_t i = 0; i < p.count; ++i) out.push_back({p.elements[i].op, Un(p.elements[i].x), Un(p.elements[i].y)});
  return out;
}

std::string Text(const std::vector<El>& e) {
  std::string s;
  char item[64];
  for (const El& x : e) {
    std::snprintf(item, sizeof item, "%d(%g,%g) ", x.op, x.x, x.y);
    s += item;
  }
  return s;
}

void ExpectElements(const CKLPath& p, const std::vector<El>& want, double tolerance = 1e-6) {
  const std::vector<El> got = Elements(p);
  ASSERT_EQ(got.size(), want.size()) << Text(got);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].op, want[i].op) << i << ": " << Text(got);
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << i << ": " << Text(got);
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << i << ": " << Text(got);
  }
}

void Line(CKLPath& p, double x0, double y0, double x1, double y1) {
  p.MoveTo(Fx(x0), Fx(y0));
  p.LineTo(Fx(x1), Fx(y1));
}

int Count(const CKLPath& p, int op) {
  int n = 0;
  for (int32_t i = 0; i < p.count; ++i) n += p.elements[i].op == op;
  return n;
}

// The x ranges of the dashes of a horizontal dashed line: each dash is one polygon whose box
// in x is the dash (butt caps).
std::vector<std::pair<double, double>> DashRanges(const CKLPath& outline) {
  std::vector<std::pair<double, double>> ranges;
  for (int32_t i = 0; i < outline.count; ++i) {
    const CKLPathElement& e = outline.elements[i];
    if (e.op == CKLPath::kMoveTo) ranges.push_back({Un(e.x), Un(e.x)});
    if (e.op == CKLPath::kClose || ranges.empty()) continue;
    ranges.back().first = std::min(ranges.back().first, Un(e.x));
    ranges.back().second = std::max(ranges.back().second, Un(e.x));
  }
  return ranges;
}

using Ranges = std::vector<std::pair<double, double>>;

Ranges Dashed(double length, std::vector<double> pattern, double phase, bool closedSquare = false) {
  CKLPath path, out;
  if (closedSquare) {
    path.AddRect(CKLRect{0, 0, Fx(length), Fx(length)});
  } else {
    Line(path, 0, 0, length, 0);
  }
  std::vector<CKLFixed> d;
  for (double v : pattern) d.push_back(Fx(v));
  path.StrokeDashed(d.data(), static_cast<int32_t>(d.size()), Fx(phase), Fx(1), Fx(1), kButt, kMiter, Fx(10), &out);
  return DashRanges(out);
}

TEST(Stroke, ButtSquareAndRoundCapsOfAStraightSegment) {
  CKLPath line, out;
  Line(line, 0, 0, 10, 0);
  line.StrokeOutline(Fx(2), Fx(1), kButt, kMiter, Fx(10), &out);
  ExpectElements(out, {{0, 0, -1}, {1, 0, 1}, {1, 10, 1}, {1, 10, -1}, {1, 0, -1}, {4, 0, 0}});
  EXPECT_EQ(out.box.x0, 0);
  EXPECT_EQ(out.box.y1, Fx(1));
  line.StrokeOutline(Fx(2), Fx(1), kSquare, kMiter, Fx(10), &out);
  ExpectElements(out, {{0, 0, -1}, {1, -1, -1}, {1, -1, 1}, {1, 0, 1}, {1, 10, 1}, {1, 11, 1}, {1, 11, -1},
                       {1, 10, -1}, {1, 0, -1}, {4, 0, 0}});
  // Half width 1 at scale 1: three segments per half circle, every point on the circle.
  line.StrokeOutline(Fx(2), Fx(1), kRound, kMiter, Fx(10), &out);
  ASSERT_EQ(out.count, 10);
  for (int i : {1, 2, 5, 6}) {
    const double cx = i < 4 ? 0 : 10;
    EXPECT_NEAR(std::hypot(Un(out.elements[i].x) - cx, Un(out.elements[i].y)), 1.0, 1e-3) << i;
    EXPECT_GT(std::fabs(Un(out.elements[i].x) - cx), 0.8) << i;  // behind the end, not beside it
  }
  // A larger half width in device pixels takes more segments: about one a pixel.
  line.StrokeOutline(Fx(2), Fx(20), kRound, kMiter, Fx(10), &out);
  EXPECT_EQ(out.count, 2 * 20 + 4);
}

TEST(Stroke, MiterJoinsWithinAndBeyondTheLimit) {
  CKLPath corner, out;
  corner.MoveTo(0, 0);
  corner.LineTo(Fx(10), 0);
  corner.LineTo(Fx(10), Fx(10));
  corner.StrokeOutline(Fx(2), Fx(1), kButt, kMiter, Fx(10), &out);
  // The outer corner gets one miter point h sqrt(2) from the vertex; the inner one the meeting
  // point of the offset lines.
  ExpectElements(out, {{0, 0, -1}, {1, 0, 1}, {1, 9, 1}, {1, 9, 10}, {1, 11, 10}, {1, 11, -1}, {1, 0, -1}, {4, 0, 0}});
  // A turn of 170 degrees: the miter would be 11.5 widths long, beyond 10, so a bevel; with a
  // limit of 12 the miter point stays.
  const double a = 170 * 3.14159265358979 / 180;
  CKLPath sharp;
  sharp.MoveTo(0, 0);
  sharp.LineTo(Fx(100), 0);
  sharp.LineTo(Fx(100 + 100 * std::cos(a)), Fx(100 * std::sin(a)));
  // The outer side lies beyond the vertex (x > 100); the inner meeting point lies before it.
  auto outerReach = [&sharp](double limit) {
    CKLPath outline;
    sharp.StrokeOutline(Fx(2), Fx(1), kButt, kMiter, Fx(limit), &outline);
    double farthest = 0;
    for (const El& e : Elements(outline)) {
      if (e.op != 4 && e.x >= 100) farthest = std::max(farthest, std::hypot(e.x - 100, e.y));
    }
    return farthest;
  };
  EXPECT_NEAR(outerReach(10), 1.0, 1e-3);
  // Within the 2048 steps of a turn that the directions take: 2 % for so sharp a miter.
  const double miter = 1.0 / std::sin(5 * 3.14159265358979 / 180);
  EXPECT_NEAR(outerReach(12), miter, miter * 0.02);
}

TEST(Stroke, ClosedSubpathsGiveTwoRingsUnlessNoLargerThanTheLine) {
  CKLPath square, out;
  square.AddRect(CKLRect{0, 0, Fx(20), Fx(20)});
  square.StrokeOutline(Fx(4), Fx(1), kButt, kMiter, Fx(10), &out);
  EXPECT_EQ(Count(out, CKLPath::kMoveTo), 2);
  EXPECT_EQ(Count(out, CKLPath::kClose), 2);
  EXPECT_EQ(out.box.x0, Fx(-2));
  EXPECT_EQ(out.box.y1, Fx(22));
  // No larger than the line: only the outer ring, the square grown by half the width.
  CKLPath small;
  small.AddRect(CKLRect{0, 0, Fx(4), Fx(3)});
  small.StrokeOutline(Fx(10), Fx(1), kButt, kMiter, Fx(10), &out);
  EXPECT_EQ(Count(out, CKLPath::kMoveTo), 1);
  EXPECT_EQ(Count(out, CKLPath::kClose), 1);
  EXPECT_NEAR(Un(out.box.x0), -5, 1e-6);
  EXPECT_NEAR(Un(out.box.x1), 9, 1e-6);
  EXPECT_NEAR(Un(out.box.y1), 8, 1e-6);
}

// A segment of no length shows as a dot of the line width under round caps only; a lone move
// shows nothing, whatever the cap.
TEST(Stroke, SubpathsWithoutLength) {
  CKLPath path, out;
  path.MoveTo(Fx(5), Fx(5));
  path.LineToKeepingZeroLength(Fx(5), Fx(5));
  path.MoveTo(Fx(20), Fx(20));
  path.MoveTo(0, 0);
  path.LineTo(Fx(10), 0);
  ASSERT_EQ(path.count, 5);
  path.StrokeOutline(Fx(2), Fx(1), kRound, kRoundJoin, Fx(10), &out);
  ASSERT_GE(out.count, 14);
  CKLPath dot;
  dot.AddCircle(Fx(5), Fx(5), Fx(1), true);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(out.elements[i].op, dot.elements[i].op) << i;
    EXPECT_EQ(out.elements[i].x, dot.elements[i].x) << i;
  }
  EXPECT_EQ(Count(out, CKLPath::kMoveTo), 2);  // the dot and the line, nothing at (20, 20)
  for (int cap : {kButt, kSquare}) {
    path.StrokeOutline(Fx(2), Fx(1), cap, kMiter, Fx(10), &out);
    EXPECT_EQ(out.elements[0].x, 0) << cap;  // the stroke of the line comes first
    EXPECT_EQ(Count(out, CKLPath::kMoveTo), 1) << cap;
  }
  CKLPath single;
  single.MoveTo(Fx(3), Fx(4));
  single.StrokeOutline(Fx(2), Fx(1), kRound, kMiter, Fx(10), &out);
  EXPECT_EQ(out.count, 0);
  single.LineToKeepingZeroLength(Fx(3), Fx(4));
  single.LineToKeepingZeroLength(Fx(3), Fx(4));  // a second one repeats a line: dropped
  EXPECT_EQ(single.count, 2);
  single.StrokeOutline(Fx(2), Fx(1), kRound, kMiter, Fx(10), &out);
  EXPECT_EQ(out.count, 14);
  single.StrokeOutline(Fx(2), Fx(1), kButt, kMiter, Fx(10), &out);
  EXPECT_EQ(out.count, 0);
  CKLPath empty;
  empty.StrokeOutline(Fx(2), Fx(1), kRound, kMiter, Fx(10), &out);
  EXPECT_EQ(out.count, 0);
}

TEST(Stroke, DotIsFourCubicsRoundTheCentre) {
  CKLPath dot;
  dot.AddCircle(Fx(10), Fx(20), Fx(5), true);
  ASSERT_EQ(dot.count, 14);
  EXPECT_EQ(dot.elements[0].op, CKLPath::kMoveTo);
  EXPECT_EQ(dot.elements[0].x, Fx(5));
  EXPECT_EQ(dot.elements[13].op, CKLPath::kClose);
  const int64_t k = static_cast<int64_t>(static_cast<float>(Fx(5)) * 0.551784f);
  EXPECT_EQ(dot.elements[1].op, CKLPath::kCubicControl);
  EXPECT_EQ(dot.elements[1].y, Fx(20) + k);
  EXPECT_EQ(dot.elements[3].op, CKLPath::kLineTo);
  EXPECT_EQ(dot.elements[3].x, Fx(10));
  EXPECT_EQ(dot.elements[3].y, Fx(25));
  EXPECT_EQ(dot.box.x0, Fx(5));
  EXPECT_EQ(dot.box.x1, Fx(15));
  EXPECT_EQ(dot.box.y0, Fx(15));
  EXPECT_EQ(dot.box.y1, Fx(25));
  // The other way round, the first quarter ends at the bottom; a circle at the edge of the range
  // saturates instead of wrapping to the other side.
  CKLPath counter;
  counter.AddCircle(Fx(10), Fx(20), Fx(5), false);
  EXPECT_EQ(counter.elements[3].y, Fx(15));
  EXPECT_EQ(counter.box.y1, Fx(25));
  CKLPath edge;
  edge.AddCircle(INT64_MAX - Fx(1), 0, Fx(5), true);
  EXPECT_EQ(edge.box.x1, INT64_MAX);
  EXPECT_GT(edge.box.x0, 0);
}

TEST(Stroke, DashesByPatternAndPhase) {
  const Ranges d30{{0, 3}, {6, 9}};
  EXPECT_EQ(Dashed(12, {3, 3}, 0), d30);
  EXPECT_EQ(Dashed(12, {3, 3}, 3), (Ranges{{3, 6}, {9, 12}}));  // nothing at 0
  EXPECT_EQ(Dashed(9, {3, 3}, 0), d30);                         // the last dash ends on the end
  EXPECT_EQ(Dashed(12, {3, 3}, 1), (Ranges{{0, 2}, {5, 8}, {11, 12}}));
  EXPECT_EQ(Dashed(12, {3, 3}, -1), (Ranges{{1, 4}, {7, 10}}));
  // One entry: on and off by turns, the period twice the entry.
  EXPECT_EQ(Dashed(12, {3}, 3), (Ranges{{3, 6}, {9, 12}}));
  EXPECT_EQ(Dashed(12, {3, 1, 2}, 0), (Ranges{{0, 3}, {4, 6}, {9, 10}}));  // then off 3, on 1, off 2
  // (4, 0) is solid whatever the phase; so is a pattern of zeros only.
  EXPECT_EQ(Dashed(12, {4, 0}, 2.5), (Ranges{{0, 12}}));
  EXPECT_EQ(Dashed(12, {0, 0, 0}, 1), (Ranges{{0, 12}}));
  // A negative entry draws nothing.
  EXPECT_TRUE(Dashed(12, {3, -1}, 0).empty());
  EXPECT_TRUE(Dashed(12, {0, -5}, 0).empty());
  // A closed square carries the pattern round its closing side; each dash is open, with caps.
  const Ranges around = Dashed(10, {15, 5}, 0, true);
  EXPECT_EQ(around.size(), 2u);
}

TEST(Stroke, HugePhaseWithTinyEntriesCostsNothing) {
  CKLPath line, huge, reduced;
  Line(line, 0, 0, 3, 0);
  const CKLFixed tiny[2] = {1 << 20, 1 << 20};  // 1/64 of a unit each
  const CKLFixed phase = INT64_MAX - 12345;
  line.DashArray(tiny, 2, phase, &huge);
  line.DashArray(tiny, 2, phase % (2 << 20), &reduced);
  ASSERT_GT(huge.count, 100);
  ASSERT_EQ(huge.count, reduced.count);
  for (int32_t i = 0; i < huge.count; ++i) ASSERT_EQ(huge.elements[i].x, reduced.elements[i].x) << i;
  // Negative phases reduce the same way.
  line.DashArray(tiny, 2, -(int64_t{3} << 20), &huge);
  line.DashArray(tiny, 2, int64_t{1} << 20, &reduced);
  EXPECT_EQ(Elements(huge).size(), Elements(reduced).size());
  EXPECT_EQ(huge.elements[0].x, reduced.elements[0].x);
}

// The length of line the outline's polygons cover along x (the union of their x ranges).
double InkedLength(const CKLPath& outline) {
  Ranges ranges = DashRanges(outline);
  std::sort(ranges.begin(), ranges.end());
  double inked = 0, reached = -1e300;
  for (const auto& [from, to] : ranges) {
    inked += std::max(0.0, to - std::max(from, reached));
    reached = std::max(reached, to);
  }
  return inked;
}

// Dashes finer than a device pixel are merged into pieces of about a pixel that ink as much of
// the line as the dashes and their caps did: a pattern of millions of dashes costs a polygon per
// pixel of line, and its coverage stays what the pattern gives (not solid).
TEST(Stroke, PatternsFinerThanAPixelKeepTheirCoverage) {
  const double u = 1.0 / 64;  // in units of 1/64
  struct Case {
    const char* name;
    std::vector<double> pattern;
    int cap;
    double scale;  // device pixels per unit
    double inked;  // of the 64-unit line
  } cases[] = {
      {"a quarter on", {u, 3 * u}, kButt, 1, 16},
      {"an odd pattern is half on", {u}, kButt, 1, 32},
      {"caps closing the gaps ink it all", {u, 3 * u}, kSquare, 1, 65},
      {"round dots run together", {0, u}, kRound, 1, 65},
      {"dots under butt caps stay bare", {0, u}, kButt, 1, 0},
      {"fine pieces inside a coarse pattern", {8, u, u, u, u, 2 * u, u, u}, kButt, 1, 64.0 * (8 + 3 * u) / (8 + 8 * u)},
      {"a pixel or more each: not merged", {u, 3 * u}, kButt, 64, 16},
  };
  for (const Case& c : cases) {
    CKLPath line, out;
    Line(line, 0, 0, 64, 0);
    std::vector<CKLFixed> d;
    for (double v : c.pattern) d.push_back(Fx(v));
    line.StrokeDashed(d.data(), static_cast<int32_t>(d.size()), 0, Fx(1), Fx(c.scale), c.cap, kMiter, Fx(10), &out);
    EXPECT_NEAR(InkedLength(out), c.inked, 1.0) << c.name;
    // A polygon for each pixel of line at most, or one per dash where dashes are pixels long.
    EXPECT_LE(Count(out, CKLPath::kMoveTo), 64 * std::max(1.0, c.scale / 2) + 2) << c.name;
  }
}

// Dots of a (0, g) pattern: their centres along a line and round a closed square.
std::vector<std::pair<double, double>> DotCentres(const CKLPath& out) {
  std::vector<std::pair<double, double>> centres;
  for (int32_t i = 0; i + 13 < out.count; i += 14) {
    centres.push_back({(Un(out.elements[i].x) + Un(out.elements[i + 6].x)) / 2, Un(out.elements[i].y)});
  }
  return centres;
}

TEST(Stroke, DotPatterns) {
  const CKLFixed dots[2] = {0, Fx(5)};
  CKLPath line, out;
  Line(line, 0, 0, 20, 0);
  line.StrokeDashed(dots, 2, 0, Fx(2), Fx(1), kRound, kRoundJoin, Fx(10), &out);
  EXPECT_EQ(out.count, 4 * 14);
  EXPECT_EQ(DotCentres(out), (std::vector<std::pair<double, double>>{{0, 0}, {5, 0}, {10, 0}, {15, 0}}));
  // A phase inside the gap moves the dots and leaves the start bare.
  line.StrokeDashed(dots, 2, Fx(2), Fx(2), Fx(1), kRound, kRoundJoin, Fx(10), &out);
  EXPECT_EQ(DotCentres(out), (std::vector<std::pair<double, double>>{{3, 0}, {8, 0}, {13, 0}, {18, 0}}));
  // Round a closed square of side 10: eight dots, the last side included, none twice at the start.
  CKLPath square;
  square.AddRect(CKLRect{0, 0, Fx(10), Fx(10)});
  square.StrokeDashed(dots, 2, 0, Fx(2), Fx(1), kRound, kRoundJoin, Fx(10), &out);
  EXPECT_EQ(out.count, 8 * 14);
  // Projecting caps make squares turned along the path; butt caps make nothing.
  line.StrokeDashed(dots, 2, 0, Fx(2), Fx(1), kSquare, kMiter, Fx(10), &out);
  EXPECT_EQ(Count(out, CKLPath::kMoveTo), 4);
  EXPECT_NEAR(Un(out.box.x0), -1, 1e-6);
  EXPECT_NEAR(Un(out.box.y1), 1, 1e-6);
  line.StrokeDashed(dots, 2, 0, Fx(2), Fx(1), kButt, kMiter, Fx(10), &out);
  EXPECT_EQ(out.count, 0);
}

// A zigzag of 10,001 points: its second side is built beside the first where another processor
// can take it.
void Zigzag(CKLPath& path) {
  path.MoveTo(0, 0);
  for (int i = 1; i <= 10000; ++i) path.LineTo(Fx(i * 0.5), Fx(i % 2 == 0 ? 0 : 3 + (i % 7) * 0.25));
}

std::vector<El> SidesOneAfterTheOther(const CKLPath& path, double width) {
  CKLPath sub, out;
  path.GetSubpath(0, &sub);
  sub.StrokeSide(Fx(width) >> 1, Fx(1), kRound, kRoundJoin, Fx(10), &out, true);
  sub.Reverse();
  sub.StrokeSide(Fx(width) >> 1, Fx(1), kRound, kRoundJoin, Fx(10), &out, false);
  out.ClosePath();
  return Elements(out);
}

// On one processor the second side is built on the calling thread; with more, on the thread's
// side worker, made once for every stroke. The outline is the same.
TEST(Stroke, LongSubpathIsTheSameOnOneThreadOrTwo) {
  CKLPath path;
  Zigzag(path);
  ASSERT_EQ(path.count, 10001);
  const std::string want = Text(SidesOneAfterTheOther(path, 1.5));
  for (int processors : {1, 2}) {
    SCOPED_TRACE(processors);
    std::thread drawing([&] {
      kltest::ThreadPin pin(processors);
      if (!pin.pinned()) return;
      const int64_t made = CKLSideWorker::Made();
      for (int i = 0; i < 3; ++i) {
        CKLPath out;
        path.Stroke(Fx(1.5), Fx(1), kRound, kRoundJoin, Fx(10), &out);
        EXPECT_EQ(Text(Elements(out)), want);
        EXPECT_EQ(Count(out, CKLPath::kMoveTo), 1);
      }
      EXPECT_EQ(CKLSideWorker::Made() - made, processors == 1 ? 0 : 1);
    });
    drawing.join();
  }
}

// With no thread to be had, the second side is built on the calling thread, not dropped.
TEST(Stroke, LongSubpathWithoutASecondThread) {
  if (kltest::SanitizerBuild()) GTEST_SKIP() << "the sanitizer's shadow memory needs address space of its own";
  const kltest::ChildResult r = kltest::RunInChild(
      [](FILE* out) {
        CKLPath path, outline;
        Zigzag(path);
        const std::string want = Text(SidesOneAfterTheOther(path, 1.5));
        // Room for the outline first, on one processor so that no worker is made yet; then no
        // thread stack can be mapped.
        {
          kltest::ThreadPin pin(1);
          path.Stroke(Fx(1.5), Fx(1), kRound, kRoundJoin, Fx(10), &outline);
        }
        outline.count = 0;
        kltest::CapAddressSpace(4096 * 1024);
        path.Stroke(Fx(1.5), Fx(1), kRound, kRoundJoin, Fx(10), &outline);
        std::fprintf(out, "%s", Text(Elements(outline)) == want ? "same" : "different");
      },
      60);
  ASSERT_TRUE(r.finished) << r.out;
  EXPECT_EQ(r.out, "same");
}

// The coverage of an outline on a page of w x h pixels at one pixel a unit, a byte a pixel.
std::vector<uint8_t> Coverage(CKLPath& outline, int w, int h) {
  CKLBmpDevice device(0, 0, w, h);
  CKLRaster raster;
  const uint32_t black = 0xFF000000;
  if (outline.count > 0) device.fillPath(&device, &outline, &outline.box, &raster, &black);
  std::vector<uint8_t> coverage;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) coverage.push_back(device.surface.Row(y)[4 * x + 3]);
  }
  return coverage;
}

// With a paint box, dashes are made only where they may reach it, and what shows inside it is
// what the whole dashing shows: dashes cut where the box's edges are far, joins at corners near
// it, caps, dots, curves and a closed subpath. A long line mostly outside the box makes a few
// dashes where it makes half a million without, which the budget merges into longer ones; a
// line far wider than the page, round a box a million units wide, the dashes that cross it.
TEST(Stroke, DashesOnlyWhereTheyMayReachThePaintBox) {
  constexpr int kW = 200, kH = 150;
  const CKLRect box{Fx(60), Fx(40), Fx(140), Fx(110)};
  const auto zigzag = [](CKLPath& p) {
    p.MoveTo(Fx(5), Fx(20));
    for (int i = 1; i <= 6; ++i) p.LineTo(Fx(5 + 32 * i), Fx(i % 2 ? 135 : 20));
  };
  const auto curve = [](CKLPath& p) {
    p.MoveTo(Fx(10), Fx(10));
    p.CurveTo(Fx(10), Fx(200), Fx(190), Fx(-50), Fx(190), Fx(140));
  };
  const auto square = [](CKLPath& p) { p.AddRect(CKLRect{Fx(30), Fx(50), Fx(170), Fx(100)}); };
  struct Case {
    const char* name;
    void (*build)(CKLPath&);
    double width;
    int cap, join;
    std::vector<double> dashes;
    double phase;
  };
  const Case cases[] = {
      {"zigzag, miter joins", zigzag, 12, kButt, kMiter, {9, 4}, 0},
      {"zigzag, round caps and joins", zigzag, 12, kRound, kRoundJoin, {9, 4}, 2},
      {"zigzag, square caps, bevels, odd pattern", zigzag, 10, kSquare, kBevel, {7, 3, 2}, 5},
      {"zigzag, wide dashes across the corners", zigzag, 30, kButt, kMiter, {50, 10}, 0},
      {"curve", curve, 8, kButt, kMiter, {5, 3}, 1},
      {"closed rectangle", square, 14, kButt, kMiter, {23, 7}, 3},
      {"dots", zigzag, 10, kRound, kRoundJoin, {0, 11}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKLPath path, whole, cut;
    c.build(path);
    std::vector<CKLFixed> d;
    for (double v : c.dashes) d.push_back(Fx(v));
    const int32_t n = static_cast<int32_t>(d.size());
    path.StrokeDashed(d.data(), n, Fx(c.phase), Fx(c.width), Fx(1), c.cap, c.join, Fx(10), &whole);
    path.StrokeDashed(d.data(), n, Fx(c.phase), Fx(c.width), Fx(1), c.cap, c.join, Fx(10), &cut, &box);
    EXPECT_LT(cut.count, whole.count);
    // Every pixel of the box as the whole dashing paints it.
    const std::vector<uint8_t> a = Coverage(whole, kW, kH), b = Coverage(cut, kW, kH);
    int differ = 0;
    for (int y = kH - 110; y < kH - 40; ++y) {
      for (int x = 60; x < 140; ++x) differ += a[y * kW + x] != b[y * kW + x];
    }
    EXPECT_EQ(differ, 0);
  }

  // A line two million units long across the box: dashes of 3 on, 3 off, on from x = 0.
  CKLPath line, outline;
  Line(line, -1000002, 75, 1000002, 75);
  const CKLFixed threes[2] = {Fx(3), Fx(3)};
  line.StrokeDashed(threes, 2, 0, Fx(4), Fx(1), kButt, kMiter, Fx(10), &outline, &box);
  EXPECT_LT(outline.count, 1000);
  const std::vector<uint8_t> row = Coverage(outline, kW, kH);
  for (int x = 60; x < 140; ++x) EXPECT_EQ(row[75 * kW + x] >= 128, x % 6 < 3) << "x " << x;

  // The stroke of a Square annotation 1,000,000 wide: its centre line a square a million units
  // wide round the page, each side's band over all of it.
  CKLPath ring, wide;
  ring.MoveTo(Fx(500010), Fx(500010));
  ring.LineTo(Fx(500010), Fx(-499930));
  ring.LineTo(Fx(-499890), Fx(-499930));
  ring.LineTo(Fx(-499890), Fx(500010));
  ring.ClosePath();
  const CKLFixed threeOne[2] = {Fx(3), Fx(1)};
  ring.StrokeDashed(threeOne, 2, 0, Fx(1000000), Fx(1), kButt, kMiter, Fx(10), &wide, &box);
  EXPECT_LT(wide.count, 10000);
  const std::vector<uint8_t> covered = Coverage(wide, kW, kH);
  for (int y = kH - 110; y < kH - 40; ++y) {
    for (int x = 60; x < 140; ++x) ASSERT_EQ(covered[y * kW + x], 255) << x << ", " << y;
  }
}

// Values from a file can be anything a fixed-point number holds: the stroke must end, stay
// bounded and do nothing undefined on them.
TEST(Stroke, ExtremeValuesStayBounded) {
  const CKLFixed extremes[] = {INT64_MAX, INT64_MIN, INT64_MAX / 3, -(int64_t{1} << 50), 1, 0};
  const CKLFixed huge[2] = {INT64_MAX, INT64_MAX};
  const CKLFixed mixed[3] = {1, INT64_MAX, 7};
  const CKLRect paintBox{Fx(-10), Fx(-10), Fx(10), Fx(10)};
  for (CKLFixed a : extremes) {
    for (CKLFixed b : extremes) {
      CKLPath path, out;
      path.MoveTo(a, b);
      path.LineTo(b, a);
      path.CurveTo(a, a, b, b, Fx(1), Fx(2));
      path.LineTo(a, 0);
      path.ClosePath();
      for (CKLFixed width : {CKLFixed(0), CKLFixed(INT64_MAX), Fx(3)}) {
        for (CKLFixed scale : {CKLFixed(0), CKLFixed(INT64_MAX), Fx(1)}) {
          for (int cap : {kButt, kRound, kSquare}) {
            path.StrokeOutline(width, scale, cap, cap, a, &out);
            EXPECT_LT(out.count, 100000);
            for (const CKLRect* box : {static_cast<const CKLRect*>(nullptr), &paintBox}) {
              path.StrokeDashed(huge, 2, b, width, scale, cap, kRoundJoin, Fx(10), &out, box);
              EXPECT_LT(out.count, 100000);
              path.StrokeDashed(mixed, 3, a, width, scale, cap, kMiter, b, &out, box);
              EXPECT_LT(out.count, 1 << 24);
            }
          }
        }
      }
    }
  }
}

}  // namespace
