#include "core/path.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buf_reader.h"
#include "core/memory.h"
#include "core/pdf_obj.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;
CKLFixed PathFixed(double v) { return static_cast<int64_t>(v * kOne); }

struct El {
  int32_t op;
  double x, y;
};

std::vector<El> Elements(const CKLPath& p) {
  std::vector<El> out;
  for (int32_t i = 0; i < p.count; ++i) {
    out.push_back({p.elements[i].op, static_cast<double>(p.elements[i].x) / kOne,
                   static_cast<double>(p.elements[i].y) / kOne});
  }
  return out;
}

void ExpectElements(const CKLPath& p, const std::vector<El>& want) {
  const std::vector<El> got = Elements(p);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].op, want[i].op) << "element " << i;
    EXPECT_DOUBLE_EQ(got[i].x, want[i].x) << "element " << i;
    EXPECT_DOUBLE_EQ(got[i].y, want[i].y) << "element " << i;
  }
}

void ExpectBox(const CKLPath& p, double x0, double y0, double x1, double y1) {
  EXPECT_EQ(p.box.x0, PathFixed(x0));
  EXPECT_EQ(p.box.y0, PathFixed(y0));
  EXPECT_EQ(p.box.x1, PathFixed(x1));
  EXPECT_EQ(p.box.y1, PathFixed(y1));
}

std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  KLFree(text);
  return s;
}

TEST(Path, ConstructionKeepsGroupsAndSkipsRepeatedPoints) {
  CKLPath p;
  // A degenerate rectangle: the line back to (5, 0) repeats the last point and is dropped.
  p.AddRect(CKLRect{PathFixed(5), PathFixed(0), PathFixed(5), PathFixed(10)});
  ExpectElements(p, {{0, 5, 10}, {1, 5, 0}, {1, 5, 10}, {4, 0, 0}});
  ExpectBox(p, 5, 0, 5, 10);

  CKLPath q;
  q.ClosePath();  // no array
  q.MoveTo(PathFixed(1), PathFixed(1));
  q.LineTo(PathFixed(1), PathFixed(1));  // the current point: nothing added, box still grown
  q.LineTo(PathFixed(3), PathFixed(1));
  q.ClosePath();  // move and one line: nothing
  EXPECT_EQ(q.count, 2);
  q.ConicTo(PathFixed(4), PathFixed(-2), PathFixed(6), PathFixed(1));
  q.CurveTo(PathFixed(7), PathFixed(2), PathFixed(8), PathFixed(9), PathFixed(2), PathFixed(3));
  q.ClosePath();
  q.ClosePath();  // a second close in a row adds nothing
  ExpectElements(q, {{0, 1, 1}, {1, 3, 1}, {2, 4, -2}, {1, 6, 1}, {3, 7, 2}, {3, 8, 9}, {1, 2, 3}, {4, 0, 0}});
  ExpectBox(q, 1, -2, 8, 9);  // the control polygon
}

TEST(Path, CurveToVStartsAtTheCurrentPoint) {
  CKLPath p;
  p.MoveTo(PathFixed(1), PathFixed(2));
  p.LineTo(PathFixed(5), PathFixed(2));
  p.LineTo(PathFixed(5), PathFixed(6));
  p.CurveToV(PathFixed(3), PathFixed(7), PathFixed(2), PathFixed(4));
  ExpectElements(p, {{0, 1, 2}, {1, 5, 2}, {1, 5, 6}, {3, 5, 6}, {3, 3, 7}, {1, 2, 4}});
  // After a close the pen is back at the subpath start, not at the close's (0, 0).
  p.ClosePath();
  p.CurveToV(PathFixed(9), PathFixed(9), PathFixed(8), PathFixed(8));
  EXPECT_EQ(p.elements[p.count - 3].x, PathFixed(1));
  EXPECT_EQ(p.elements[p.count - 3].y, PathFixed(2));
  // Without any element both controls are control 2.
  CKLPath empty;
  empty.CurveToV(PathFixed(3), PathFixed(4), PathFixed(5), PathFixed(6));
  ExpectElements(empty, {{3, 3, 4}, {3, 3, 4}, {1, 5, 6}});
}

TEST(Path, TransformsMovePointsAndBox) {
  CKLPath p;
  p.MoveTo(PathFixed(1), PathFixed(2));
  p.ConicTo(PathFixed(3), PathFixed(8), PathFixed(5), PathFixed(2));
  p.ClosePath();
  p.LineTo(PathFixed(4), PathFixed(4));
  p.Translate(0, 0);
  ExpectBox(p, 1, 2, 5, 8);
  p.Translate(PathFixed(10), PathFixed(-1));
  ExpectBox(p, 11, 1, 15, 7);
  EXPECT_EQ(p.elements[2].x, PathFixed(15));
  EXPECT_EQ(p.elements[3].x, 0);  // close elements do not move

  p.Scale(PathFixed(-1), PathFixed(2));
  ExpectBox(p, -15, 2, -11, 14);  // sides swapped, x0 <= x1 kept
  EXPECT_EQ(p.elements[0].x, PathFixed(-11));
  EXPECT_EQ(p.elements[0].y, PathFixed(2));

  // A quarter turn recomputes the box from the turned points, the control point included.
  CKLPath r;
  r.MoveTo(0, 0);
  r.ConicTo(PathFixed(2), PathFixed(4), PathFixed(4), 0);
  r.ClosePath();
  r.ApplyMatrix(CKLMatrix{0, kOne, -kOne, 0, 0, 0});
  ExpectBox(r, -4, 0, 0, 4);
  ExpectElements(r, {{0, 0, 0}, {2, -4, 2}, {1, 0, 4}, {4, 0, 0}});

  // Scale-and-translate takes the axis-aligned form; the result equals the general transform.
  CKLPath a, g;
  for (CKLPath* x : {&a, &g}) {
    x->MoveTo(PathFixed(1.5), PathFixed(-2.25));
    x->CurveTo(PathFixed(3), PathFixed(4), PathFixed(5), PathFixed(6), PathFixed(7), PathFixed(-8));
  }
  const CKLMatrix m{PathFixed(2.5), 0, 0, PathFixed(-0.5), PathFixed(100), PathFixed(3)};
  a.ApplyMatrix(m);
  for (int32_t i = 0; i < g.count; ++i) m.TransformXY(g.elements[i].x, g.elements[i].y);
  for (int32_t i = 0; i < g.count; ++i) {
    EXPECT_EQ(a.elements[i].x, g.elements[i].x);
    EXPECT_EQ(a.elements[i].y, g.elements[i].y);
  }
  ExpectBox(a, 103.75, 0, 117.5, 7);
}

TEST(Path, CopyToDropsTrailingMoves) {
  CKLPath src, dst;
  src.MoveTo(0, 0);
  src.LineTo(PathFixed(2), 0);
  src.LineTo(PathFixed(2), PathFixed(3));
  src.MoveTo(PathFixed(50), PathFixed(50));
  src.MoveTo(PathFixed(-9), PathFixed(60));
  src.CopyTo(&dst);
  ExpectElements(dst, {{0, 0, 0}, {1, 2, 0}, {1, 2, 3}});
  ExpectBox(dst, 0, 0, 2, 3);

  // A path of moves keeps its first; an empty source leaves an empty destination.
  CKLPath moves, one, none;
  moves.MoveTo(PathFixed(1), PathFixed(1));
  moves.MoveTo(PathFixed(2), PathFixed(2));
  moves.CopyTo(&one);
  ExpectElements(one, {{0, 1, 1}});
  none.CopyTo(&one);
  EXPECT_EQ(one.count, 0);
}

TEST(Path, FlattenToHalvesEveryCurveOnce) {
  CKLPath p, out;
  p.MoveTo(0, 0);
  p.ConicTo(PathFixed(2), PathFixed(2), PathFixed(4), 0);
  p.CurveTo(PathFixed(4), PathFixed(8), PathFixed(8), PathFixed(8), PathFixed(8), 0);
  p.ClosePath();
  p.FlattenTo(&out);
  // Quadratic point at t = 1/2: ((0 + 4) / 2 + 2) / 2 = 2, (0 + 2) / 2 = 1. Cubic: (c1 + c2) / 4
  // + (p0 + c1 + c2 + p3) / 8 = 3 + 3 = 6 and 4 + 2 = 6.
  ExpectElements(out, {{0, 0, 0}, {1, 2, 1}, {1, 4, 0}, {1, 6, 6}, {1, 8, 0}, {4, 0, 0}});
  EXPECT_EQ(out.box.x1, p.box.x1);
  EXPECT_EQ(out.box.y1, p.box.y1);  // the source's box, control points included

  // A close right after a move is dropped by the flattening.
  CKLPath lone, flat;
  lone.MoveTo(PathFixed(1), PathFixed(1));
  lone.AddPoint(CKLPath::kClose, 0, 0);
  lone.FlattenTo(&flat);
  ExpectElements(flat, {{0, 1, 1}});
}

TEST(Path, SubdivisionAppendsTwoToTheLevelLines) {
  for (int32_t level : {0, 1, 3, 7}) {
    CKLPath q, c;
    CKLPath::FlattenQuad({0, 0}, {PathFixed(10), PathFixed(20)}, {PathFixed(20), 0}, &q, level);
    CKLPath::FlattenCubic({0, 0}, {0, PathFixed(20)}, {PathFixed(20), PathFixed(20)}, {PathFixed(20), 0}, &c, level);
    const int32_t want = 1 << level;
    ASSERT_EQ(q.count, want);
    ASSERT_EQ(c.count, want);
    EXPECT_EQ(q.elements[want - 1].x, PathFixed(20));
    EXPECT_EQ(c.elements[want - 1].y, 0);
    for (int32_t i = 0; i < want; ++i) EXPECT_EQ(q.elements[i].op, CKLPath::kLineTo);
    EXPECT_EQ(q.box.x0, CKLRect::kEmptyMin);  // the destination's box is not touched
  }
}

TEST(Path, SmoothTailTurnsTheLastCornerIntoAnArc) {
  CKLPath p;
  p.MoveTo(0, 0);
  p.LineTo(PathFixed(2), 0);
  p.LineTo(PathFixed(2), PathFixed(2));
  p.SmoothTail();
  ExpectElements(p, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {1, 2, 1}, {1, 2, 2}});
  ExpectBox(p, 0, 0, 2, 2);
  // Ending in a curve, nothing happens.
  const int32_t before = p.count;
  p.ConicTo(PathFixed(3), PathFixed(3), PathFixed(4), PathFixed(2));
  p.SmoothTail();
  EXPECT_EQ(p.count, before + 2);
}

// The tokens of content text as our object parser reads them: numbers as doubles, keywords as
// their text.
std::vector<std::string> Tokens(const std::string& text) {
  CKLBufReader r;
  r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  r.SkipWhitespace();
  std::vector<std::string> out;
  while (r.Position() < static_cast<int64_t>(text.size())) {
    CPDFObj o;
    o.Parse(&r, nullptr);
    char buffer[32];
    if (o.tag == PDFOBJ_INT) {
      snprintf(buffer, sizeof buffer, "%g", static_cast<double>(o.w[0]));
    } else if (o.tag == PDFOBJ_REAL) {
      snprintf(buffer, sizeof buffer, "%g", static_cast<double>(o.real) / kOne);
    } else if (o.tag == PDFOBJ_KEYWORD) {
      int n = 0;
      for (int shift = 24; shift >= 8; shift -= 8) {
        const char c = static_cast<char>(o.Keyword() >> shift);
        if (c) buffer[n++] = c;
      }
      buffer[n] = 0;
    } else if (o.tag == PDFOBJ_NAME) {
      snprintf(buffer, sizeof buffer, "/%s", o.name);
    } else {
      snprintf(buffer, sizeof buffer, "?%d", o.tag);
    }
    out.push_back(buffer);
  }
  return out;
}

TEST(Path, ContentTextReadsBackAsThePath) {
  CKLPath p;
  p.MoveTo(PathFixed(1), PathFixed(2));
  p.LineTo(PathFixed(3), PathFixed(4));
  p.ClosePath();
  EXPECT_EQ(Take(p.ToContent()), "1.000 2.000 m\r\n3.000 4.000 l\r\n");  // two elements: no close

  CKLPath q;
  q.MoveTo(PathFixed(1), PathFixed(2));
  q.LineTo(PathFixed(3), PathFixed(4));
  q.ConicTo(PathFixed(0.5), PathFixed(-0.25), PathFixed(12.5), PathFixed(100));
  q.CurveTo(PathFixed(1), PathFixed(2), PathFixed(3), PathFixed(4), PathFixed(5), PathFixed(6));
  q.ClosePath();
  EXPECT_EQ(Take(q.ToContent()),
            "1.000 2.000 m\r\n3.000 4.000 l\r\n1.333 1.167 4.500 33.17 12.50 100.00 c\r\n"
            "1.000 2.000 3.000 4.000 5.000 6.000 c\r\nh\r\n");

  const uint8_t bgr[3] = {0, 128, 255};  // red 1, green 0.502, blue 0
  const std::vector<std::string> fill = Tokens(Take(q.ToFillContent(bgr, "GS1")));
  const std::vector<std::string> wantFill = {"q", "/GS1", "gs", "1", "0.502", "0", "rg", "1", "2", "m", "3", "4", "l",
                                             "1.333", "1.167", "4.5", "33.17", "12.5", "100", "c", "1", "2", "3",
                                             "4", "5", "6", "c",
                                             "h", "f", "Q"};
  EXPECT_EQ(fill, wantFill);

  const std::vector<std::string> stroke = Tokens(Take(q.ToStrokeContent(PathFixed(1.5), bgr, nullptr, 1, 2)));
  const std::vector<std::string> head(stroke.begin(), stroke.begin() + 11);
  const std::vector<std::string> wantHead = {"q", "1", "0.502", "0", "RG", "1.5", "w", "2", "j", "1", "J"};
  EXPECT_EQ(head, wantHead);
  EXPECT_EQ(stroke[stroke.size() - 2], "S");
  EXPECT_EQ(stroke.back(), "Q");
  // Styles outside the defined three are held to them, so the text stays valid.
  const std::vector<std::string> odd = Tokens(Take(q.ToStrokeContent(PathFixed(1), nullptr, nullptr, -4, 9)));
  EXPECT_EQ(odd[3], "2");
  EXPECT_EQ(odd[5], "0");

  CKLPath empty;
  EXPECT_EQ(empty.ToContent(), nullptr);
  EXPECT_EQ(empty.ToFillContent(bgr, nullptr), nullptr);
}

// ---- Utilities for the raster engine ----

TEST(PathFlatten, GetSubpathAndReverse) {
  CKLPath p, out;
  p.MoveTo(0, 0);
  p.LineTo(PathFixed(4), 0);
  p.LineTo(PathFixed(4), PathFixed(4));
  p.ClosePath();
  p.MoveTo(PathFixed(10), PathFixed(10));
  p.LineTo(PathFixed(12), PathFixed(10));
  EXPECT_EQ(p.GetSubpath(0, &out), 4);
  ExpectElements(out, {{0, 0, 0}, {1, 4, 0}, {1, 4, 4}, {4, 0, 0}});
  ExpectBox(out, 0, 0, 4, 4);
  EXPECT_EQ(p.GetSubpath(4, &out), -1);
  ExpectElements(out, {{0, 10, 10}, {1, 12, 10}});

  CKLPath r;
  r.MoveTo(PathFixed(1), 0);
  r.LineTo(PathFixed(2), 0);
  r.ConicTo(PathFixed(3), PathFixed(3), PathFixed(4), 0);
  r.ClosePath();
  r.Reverse();
  // The curve now runs from its end through the same control back to the line, and the close
  // stays last.
  ExpectElements(r, {{0, 4, 0}, {2, 3, 3}, {1, 2, 0}, {1, 1, 0}, {4, 0, 0}});
}

TEST(PathFlatten, RectangleAndAreaTests) {
  struct Case {
    const char* name;
    std::vector<El> elements;
    bool rect;
  };
  const std::vector<Case> cases = {
      {"three lines and close", {{0, 0, 0}, {1, 4, 0}, {1, 4, 3}, {1, 0, 3}, {4, 0, 0}}, true},
      {"four lines back to start", {{0, 0, 0}, {1, 0, 3}, {1, 4, 3}, {1, 4, 0}, {1, 0, 0}}, true},
      {"diagonal", {{0, 0, 0}, {1, 4, 3}, {1, 4, 0}, {1, 0, 3}, {4, 0, 0}}, false},
      {"two verticals in a row", {{0, 0, 0}, {1, 4, 0}, {1, 4, 3}, {1, 4, 0}, {1, 0, 0}}, false},
      {"four elements", {{0, 0, 0}, {1, 4, 0}, {1, 4, 3}, {1, 0, 3}}, false},
      {"point off the corners", {{0, 0, 0}, {1, 4, 0}, {1, 4, 3}, {1, 0, 3}, {1, 0, 1}}, false},
  };
  for (const Case& c : cases) {
    CKLPath p;
    for (const El& e : c.elements) {
      if (e.op == 4) {
        p.AddPoint(4, 0, 0);
      } else {
        p.GrowBBox2(PathFixed(e.x), PathFixed(e.y), PathFixed(e.x), PathFixed(e.y));
        p.AddPoint(e.op, PathFixed(e.x), PathFixed(e.y));
      }
    }
    EXPECT_EQ(p.IsRect(), c.rect) << c.name;
  }

  CKLPath area, flatLine;
  area.AddRect(CKLRect{0, 0, PathFixed(1), PathFixed(1)});
  EXPECT_TRUE(area.HasArea());
  flatLine.MoveTo(0, 0);
  flatLine.LineTo(PathFixed(5), 0);
  flatLine.LineTo(PathFixed(9), 0);
  EXPECT_FALSE(flatLine.HasArea());
}

TEST(PathFlatten, LevelsFollowTheDeviceSize) {
  const CKLFixed unit = kOne;
  // Quadratic ladder: 3, 8, 20, 50, 120, 300 pixels of x plus y extent.
  const std::vector<std::pair<double, int>> quads = {{2.9, 1}, {3, 2}, {19.9, 3}, {20, 4}, {299, 6}, {300, 7}, {1e5, 7}};
  for (const auto& [size, level] : quads) {
    EXPECT_EQ(KLQuadLevel({0, 0}, {PathFixed(size / 2), 0}, {PathFixed(size), 0}, &unit), level) << size;
  }
  // Cubics: one level per quartering of the size down to 4 pixels, at most level 10. 10,010
  // pixels take 7 levels (128 segments); 4 million pixels stop at 1024 segments.
  const std::vector<std::pair<double, int>> cubics = {{10000, 128}, {4.0e6, 1024}};
  for (const auto& [size, segments] : cubics) {
    CKLPath c, out;
    c.MoveTo(0, 0);
    c.CurveTo(PathFixed(size * 0.3), PathFixed(5), PathFixed(size * 0.7), PathFixed(5), PathFixed(size), 0);
    c.FlattenScaled(&out, &unit);
    EXPECT_EQ(out.count, 1 + segments) << size;
  }
  // Twice the scale: a small quadratic takes the next level.
  const CKLFixed two = 2 * kOne;
  EXPECT_EQ(KLQuadLevel({0, 0}, {PathFixed(1), 0}, {PathFixed(2), 0}, &two), 2);

  // Closes survive only after more than two elements.
  CKLPath p, flat;
  p.MoveTo(0, 0);
  p.AddPoint(CKLPath::kClose, 0, 0);
  p.MoveTo(0, 0);
  p.LineTo(PathFixed(1), 0);
  p.LineTo(PathFixed(1), PathFixed(1));
  p.ClosePath();
  p.FlattenScaled(&flat, &unit);
  ExpectElements(flat, {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 1}, {4, 0, 0}});
}

TEST(PathFlatten, StrokeBoundsWidenThinLines) {
  CKLPath p;
  p.AddRect(CKLRect{PathFixed(10), PathFixed(10), PathFixed(20), PathFixed(20)});
  const CKLMatrix identity{kOne, 0, 0, kOne, 0, 0};
  const CKLRect clip{0, 0, PathFixed(100), PathFixed(100)};
  CKLFixed width = 0;
  EXPECT_TRUE(p.StrokeBoundsIntersect(identity, &width, clip));
  EXPECT_EQ(width, PathFixed(0.5));
  width = 0;
  EXPECT_TRUE(p.StrokeBoundsIntersect(CKLMatrix{4 * kOne, 0, 0, 4 * kOne, 0, 0}, &width, clip));
  EXPECT_EQ(width, PathFixed(0.125));
  // A wide stroke reaches a clip box that the path itself misses.
  const CKLRect beside{PathFixed(21), PathFixed(10), PathFixed(30), PathFixed(20)};
  EXPECT_FALSE(p.BoundsIntersect(identity, beside));
  width = PathFixed(4);
  EXPECT_TRUE(p.StrokeBoundsIntersect(identity, &width, beside));
  EXPECT_EQ(width, PathFixed(4));
  CKLPath empty;
  EXPECT_FALSE(empty.BoundsIntersect(identity, clip));
}

}  // namespace
