#include "annots/line_ending.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "tests/annots/annot_test_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

CKLFixed Fx(double v) { return static_cast<int64_t>(std::llround(v * kOne)); }
double Dbl(CKLFixed v) { return static_cast<double>(v) / kOne; }

using kltest::Element, kltest::M, kltest::L, kltest::C, kltest::H;

std::string Describe(const CKLPath& path) {
  std::string s;
  for (int32_t i = 0; i < path.count; ++i) {
    const CKLPathElement& e = path.elements[i];
    s += std::to_string(e.op) + "(" + std::to_string(Dbl(e.x)) + "," + std::to_string(Dbl(e.y)) + ") ";
  }
  return s;
}

// The elements of `path` from `first` on match `want` to the four decimals given.
void ExpectElements(const CKLPath& path, const std::vector<Element>& want, int32_t first = 0) {
  ASSERT_EQ(path.count - first, static_cast<int32_t>(want.size())) << Describe(path);
  for (size_t i = 0; i < want.size(); ++i) {
    const CKLPathElement& e = path.elements[first + i];
    EXPECT_EQ(e.op, want[i].op) << "element " << i << ": " << Describe(path);
    if (want[i].op == H) continue;
    EXPECT_NEAR(Dbl(e.x), want[i].x, 0.00005) << "element " << i << ": " << Describe(path);
    EXPECT_NEAR(Dbl(e.y), want[i].y, 0.00005) << "element " << i << ": " << Describe(path);
  }
}

// The circle from the leftmost point through bottom, right and top, centre (cx, 0).
std::vector<Element> Circle(double cx, double r, double k) {
  return {{M, cx - r, 0},     {C, cx - r, -k}, {C, cx - k, -r}, {L, cx, -r}, {C, cx + k, -r},
          {C, cx + r, -k},    {L, cx + r, 0},  {C, cx + r, k},  {C, cx + k, r}, {L, cx, r},
          {C, cx - k, r},     {C, cx - r, k},  {L, cx - r, 0},  {H, 0, 0}};
}

struct Case {
  const char* name;
  double endX;  // the end point afterwards; y stays 0
  std::vector<Element> stroke;
  std::vector<Element> fill;
};

// Every style for the end (0, 0) of a line towards (100, 0), width 1.
std::vector<Case> Cases() {
  const std::vector<Element> open = {{M, 9.8034, 4.4840}, {L, 2, 0}, {L, 9.8034, -4.4840}};
  std::vector<Element> closed = open;
  closed.push_back({H, 0, 0});
  const std::vector<Element> rOpen = {{M, 8.8034, 4.4840}, {L, 1, 0}, {L, 8.8034, -4.4840}};
  std::vector<Element> rClosed = rOpen;
  rClosed.push_back({H, 0, 0});
  return {
      {"None", 0, {}, {}},
      {"OpenArrow", 1, open, {}},
      {"ClosedArrow", 1, closed, {{M, 9.3017, 3.6211}, {L, 3, 0}, {L, 9.3017, -3.6211}, {H, 0, 0}}},
      {"Square", 1, {{M, -2, -3}, {L, 4, -3}, {L, 4, 3}, {L, -2, 3}, {H, 0, 0}},
       {{M, -1.5, -2.5}, {L, 3.5, -2.5}, {L, 3.5, 2.5}, {L, -1.5, 2.5}, {H, 0, 0}}},
      {"Circle", 1, Circle(1, 3, 1.6554), Circle(1, 2.5, 1.3795)},
      {"Butt", 0, {{M, 0, 3}, {L, 0, -3}}, {}},
      {"Diamond", 1, {{M, -2, 0}, {L, 1, -3}, {L, 4, 0}, {L, 1, 3}, {H, 0, 0}},
       {{M, -1.5, 0}, {L, 1, -2.5}, {L, 3.5, 0}, {L, 1, 2.5}, {H, 0, 0}}},
      {"ROpenArrow", 0, rOpen, {}},
      {"RClosedArrow", 0, rClosed, {{M, 8.3017, 3.6211}, {L, 2, 0}, {L, 8.3017, -3.6211}, {H, 0, 0}}},
      // The two ends are not opposite: each angle is truncated to the table on its own.
      {"Slash", 0, {{M, 4.5080, 7.7896}, {L, -4.4840, -7.8034}}, {}},
  };
}

TEST(LineEnding, EveryStyleAtTheStartOfAHorizontalLine) {
  const CKLPoint other = {Fx(100), 0};
  const CKLFixed width = kOne;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const int32_t code = KLLineEndingFromName(c.name);
    EXPECT_STREQ(KLLineEndingNames[code], c.name);
    CKLPath stroke, fill;
    CKLPoint end = {0, 0};
    BuildLineEnding(&stroke, &fill, &end, &other, code, &width);
    EXPECT_NEAR(Dbl(end.x), c.endX, 0.00005);
    EXPECT_EQ(end.y, 0);
    ExpectElements(stroke, c.stroke);
    ExpectElements(fill, c.fill);
  }
}

TEST(LineEnding, BoundingBoxesHoldEveryAppendedPoint) {
  const CKLPoint other = {Fx(100), 0};
  const CKLFixed width = kOne;
  CKLPath stroke, fill;
  CKLPoint end = {0, 0};
  BuildLineEnding(&stroke, &fill, &end, &other, kLineEndingCircle, &width);
  // The circle's control points lie on its bounding square.
  EXPECT_EQ(stroke.box.x0, Fx(-2));
  EXPECT_EQ(stroke.box.y0, Fx(-3));
  EXPECT_EQ(stroke.box.x1, Fx(4));
  EXPECT_EQ(stroke.box.y1, Fx(3));
  EXPECT_EQ(fill.box.x0, Fx(-1.5));
  EXPECT_EQ(fill.box.y1, Fx(2.5));
}

// Both ends of one line go into one pair of paths as separate subpaths, after what the paths
// already hold; each call moves only its own end.
TEST(LineEnding, BothEndsAppendToOnePairOfPaths) {
  CKLPath stroke, fill;
  stroke.MoveTo(Fx(50), Fx(50));
  stroke.LineTo(Fx(60), Fx(50));
  CKLPoint start = {0, 0};
  CKLPoint finish = {Fx(100), 0};
  const CKLFixed width = kOne;
  const CKLPoint next = finish;
  BuildLineEnding(&stroke, &fill, &start, &next, kLineEndingClosedArrow, &width);
  const CKLPoint previous = start;  // as moved: the caller's line now starts here
  BuildLineEnding(&stroke, &fill, &finish, &previous, kLineEndingClosedArrow, &width);
  EXPECT_EQ(start.x, Fx(1));
  EXPECT_EQ(finish.x, Fx(99));
  ASSERT_EQ(stroke.count, 2 + 4 + 4);
  EXPECT_EQ(stroke.elements[0].x, Fx(50));
  EXPECT_EQ(stroke.elements[2].op, CKLPath::kMoveTo);
  EXPECT_EQ(stroke.elements[6].op, CKLPath::kMoveTo);
  // The far arrow opens towards the start. Its arms are no mirror images: both angles (180 plus
  // and minus 30 degrees) are truncated downwards, to 209.88 and 149.94 degrees.
  ExpectElements(stroke, {{M, 90.1966, -4.4840}, {L, 98, 0}, {L, 90.2104, 4.5080}, {H, 0, 0}}, 6);
  ExpectElements(fill, {{M, 90.6983, -3.6211}, {L, 97, 0}, {L, 90.7094, 3.6404}, {H, 0, 0}}, 4);
}

// The 30-degree offsets are read from the 2048-step table after truncation.
TEST(LineEnding, ArmsFollowTheTruncatedTableAngles) {
  const CKLPoint other = {Fx(100), Fx(10)};
  const CKLFixed width = kOne;
  CKLPath stroke, fill;
  CKLPoint end = {0, 0};
  BuildLineEnding(&stroke, &fill, &end, &other, kLineEndingOpenArrow, &width);
  ASSERT_EQ(stroke.count, 3);
  const CKLPathElement& tip = stroke.elements[1];
  const CKLFixed arm = 9 * kOne;
  EXPECT_EQ(stroke.elements[0].x - tip.x, CKLFixed::Mul(arm, KLCosIndex(203)));  // 35.68 degrees
  EXPECT_EQ(stroke.elements[0].y - tip.y, CKLFixed::Mul(arm, KLSinIndex(203)));
  EXPECT_EQ(stroke.elements[2].x - tip.x, CKLFixed::Mul(arm, KLCosIndex(1910)));  // 335.74 degrees
  EXPECT_EQ(stroke.elements[2].y - tip.y, CKLFixed::Mul(arm, KLSinIndex(1910)));
}

TEST(LineEnding, CoincidentPointsPointStraightUp) {
  const CKLPoint other = {Fx(5), Fx(5)};
  const CKLFixed width = kOne;
  CKLPath stroke, fill;
  CKLPoint end = other;
  BuildLineEnding(&stroke, &fill, &end, &other, kLineEndingOpenArrow, &width);
  EXPECT_EQ(end.x, Fx(5));
  EXPECT_EQ(end.y, Fx(6));
  ASSERT_EQ(stroke.count, 3);
  EXPECT_EQ(stroke.elements[1].x, Fx(5));
  EXPECT_EQ(stroke.elements[1].y, Fx(7));
}

// Width 0: nothing moves; arrows collapse to a lone move (repeated points and too-short closes
// are dropped), a circle keeps all of its elements at the centre.
TEST(LineEnding, ZeroWidth) {
  const CKLPoint other = {Fx(100), Fx(30)};
  const CKLFixed width = 0;
  const struct {
    int32_t code;
    int32_t strokeCount;
    int32_t fillCount;
  } cases[] = {{kLineEndingOpenArrow, 1, 0},  {kLineEndingClosedArrow, 1, 1}, {kLineEndingSquare, 1, 1},
               {kLineEndingCircle, 14, 14},   {kLineEndingButt, 1, 0},       {kLineEndingDiamond, 1, 1},
               {kLineEndingROpenArrow, 1, 0}, {kLineEndingRClosedArrow, 1, 1}, {kLineEndingSlash, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(KLLineEndingNames[c.code]);
    CKLPath stroke, fill;
    CKLPoint end = {Fx(7), Fx(8)};
    BuildLineEnding(&stroke, &fill, &end, &other, c.code, &width);
    EXPECT_EQ(end.x, Fx(7));
    EXPECT_EQ(end.y, Fx(8));
    EXPECT_EQ(stroke.count, c.strokeCount);
    EXPECT_EQ(fill.count, c.fillCount);
    for (int32_t i = 0; i < stroke.count; ++i) {
      if (stroke.elements[i].op == CKLPath::kClose) continue;
      EXPECT_EQ(stroke.elements[i].x, Fx(7));
      EXPECT_EQ(stroke.elements[i].y, Fx(8));
    }
  }
}

TEST(LineEnding, CodesOutsideTheTableDoNothing) {
  const CKLPoint other = {Fx(100), 0};
  const CKLFixed width = kOne;
  for (int32_t code : {0, -1, 10, 11, INT32_MIN, INT32_MAX}) {
    CKLPath stroke, fill;
    CKLPoint end = {Fx(3), Fx(4)};
    BuildLineEnding(&stroke, &fill, &end, &other, code, &width);
    EXPECT_EQ(stroke.count, 0) << code;
    EXPECT_EQ(fill.count, 0) << code;
    EXPECT_EQ(end.x, Fx(3)) << code;
    EXPECT_EQ(end.y, Fx(4)) << code;
  }
}

TEST(LineEnding, NamesMatchByteForByte) {
  for (int32_t i = 0; i < kLineEndingCount; ++i) EXPECT_EQ(KLLineEndingFromName(KLLineEndingNames[i]), i);
  EXPECT_EQ(KLLineEndingFromName("Circle"), kLineEndingCircle);
  for (const char* unknown : {"circle", "CIRCLE", "", "Circl", "Circle ", "OpenArrowX", "/Circle"}) {
    EXPECT_EQ(KLLineEndingFromName(unknown), kLineEndingNone) << unknown;
  }
  EXPECT_EQ(KLLineEndingFromName(nullptr), kLineEndingNone);
}

// The widest a file can give (2^31 points) stays exact in range; wider ones saturate at the
// edge of the coordinate range instead of wrapping round to the other side.
TEST(LineEnding, HugeWidths) {
  const CKLPoint other = {Fx(100), 0};
  const CKLFixed fileMax = int64_t{0x7FFFFFFF} << 26;
  {
    CKLPath stroke, fill;
    CKLPoint end = {0, 0};
    BuildLineEnding(&stroke, &fill, &end, &other, kLineEndingClosedArrow, &fileMax);
    EXPECT_EQ(end.x, fileMax);
    ASSERT_EQ(stroke.count, 4);
    EXPECT_EQ(stroke.elements[1].x, 2 * fileMax);
    EXPECT_NEAR(Dbl(stroke.elements[0].x), 2147483647.0 * (2 + 9 * std::cos(170 * M_PI / 1024)), 1e3);
    EXPECT_NEAR(Dbl(fill.elements[0].x), 2147483647.0 * (3 + 7.268 * std::cos(170 * M_PI / 1024)), 1e3);
  }
  {
    CKLPath stroke, fill;
    CKLPoint end = {0, 0};
    BuildLineEnding(&stroke, &fill, &end, &other, kLineEndingCircle, &fileMax);
    ASSERT_EQ(stroke.count, 14);
    EXPECT_EQ(stroke.elements[0].x, -2 * fileMax);
    EXPECT_EQ(stroke.elements[6].x, 4 * fileMax);
  }
  for (CKLFixed width : {CKLFixed(INT64_MAX), CKLFixed(INT64_MIN)}) {
    for (int32_t code = 1; code < kLineEndingCount; ++code) {
      SCOPED_TRACE(KLLineEndingNames[code]);
      CKLPath stroke, fill;
      CKLPoint end = {0, 0};
      BuildLineEnding(&stroke, &fill, &end, &other, code, &width);
      EXPECT_GT(stroke.count, 0);
      if (code == kLineEndingOpenArrow && width > 0) {
        EXPECT_GT(end.x, 0);
        EXPECT_EQ(stroke.elements[0].x, INT64_MAX);  // tip plus arm, saturated
      }
      if (code == kLineEndingSquare && width > 0) {  // centred on the line, at the right edge
        EXPECT_EQ(stroke.box.x1, INT64_MAX);
        EXPECT_EQ(stroke.box.y0, -INT64_MAX);
        EXPECT_EQ(stroke.box.y1, INT64_MAX);
      }
    }
  }
}

}  // namespace
