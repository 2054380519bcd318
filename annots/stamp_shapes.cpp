// The outlines of the stamp table's four shapes. The box and the tag follow the box given; the
// cross and the check mark are drawings in design units fitted into it.
#include "annots/annot_stamp.h"
#include "core/path.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// k = r x kCorner puts a quarter circle's control points 0.551784 r from the curve's ends.
constexpr CKLFixed kCorner = 0x1CAF924;
// A point of depth H x kTag gives edges meeting at 60 degrees.
constexpr CKLFixed kTag = 0x376C8B4;
constexpr CKLFixed kMargin = 2 * kOne;

// The drawings' coordinates are binary fractions, exact in fixed point.
struct DesignPoint {
  int64_t x, y;
  constexpr DesignPoint(double px, double py)
      : x(static_cast<int64_t>(px * kOne)), y(static_cast<int64_t>(py * kOne)) {}
};

constexpr DesignPoint kCross[] = {
    {306.419921875, 424.8564453125},   {303.6083984375, 427.60791015625}, {298, 422},
    {292.4345703125, 427.56591796875}, {289.73828125, 424.86865234375},   {295.3037109375, 419.3037109375},
    {289.736328125, 413.736328125},    {292.5478515625, 410.9853515625},  {298.1162109375, 416.5517578125},
    {303.7177734375, 410.9501953125},  {306.4140625, 413.6455078125},     {300.8115234375, 419.2470703125},
};

constexpr DesignPoint kCheckStart{305.111328125, 428.0068359375};
// Per curve: first control, second control, end.
constexpr DesignPoint kCheck[][3] = {
    {{298.6943359375, 423.2451171875}, {295.056640625, 416.5146484375}, {294.767578125, 416.1806640625}},
    {{294.556640625, 416.7158203125}, {293.4765625, 419.744140625}, {293.41015625, 420.83740234375}},
    {{291.48828125, 419.8798828125}, {288.5234375, 419.6865234375}, {288.5234375, 419.6865234375}},
    {{288.5234375, 419.6865234375}, {291.798828125, 415.6064453125}, {294.6767578125, 410.5537109375}},
    {{294.8330078125, 410.5732421875}, {296.630859375, 417.8291015625}, {308.8125, 424.6142578125}},
    {{306.2412109375, 426.29638671875}, {305.060546875, 427.98193359375}, {305.111328125, 428.0068359375}},
};

int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }

// A sixth of the smaller side.
CKLFixed CornerRadius(const CKLRect& b) {
  return Min(KLWrapSub(b.x1, b.x0), KLWrapSub(b.y1, b.y0)) / 6;
}

// The right side of a box or tag: bottom edge to x1 - r, both right corners rounded.
void AddRightSide(const CKLRect& b, CKLFixed r, CKLFixed k, CKLPath* path) {
  path->LineTo(KLWrapSub(b.x1, r), b.y0);
  path->CurveTo(KLWrapSub(b.x1, k), b.y0, b.x1, KLWrapAdd(b.y0, k), b.x1, KLWrapAdd(b.y0, r));
  path->LineTo(b.x1, KLWrapSub(b.y1, r));
  path->CurveTo(b.x1, KLWrapSub(b.y1, k), KLWrapSub(b.x1, k), b.y1, KLWrapSub(b.x1, r), b.y1);
}

// A drawing moved to a margin of 2 design units at the left and bottom, scaled so that its width
// and both margins span the smaller side of `b`, and moved to b's lower left corner.
void FitDrawing(const CKLRect& b, CKLPath* path) {
  const CKLFixed side = Min(KLWrapSub(b.x1, b.x0), KLWrapSub(b.y1, b.y0));
  path->Translate(KLWrapSub(kMargin, path->box.x0), KLWrapSub(kMargin, path->box.y0));
  const CKLFixed s = CKLFixed::Div(side, KLWrapAdd(path->box.x1, kMargin));
  path->Scale(s, s);
  path->Translate(b.x0, b.y0);
}

}  // namespace

void CPDFAnnotStamp::BuildBoxShape(const CKLRect& b, CKLPath* path) {
  const CKLFixed r = CornerRadius(b);
  const CKLFixed k = CKLFixed::Mul(r, kCorner);
  path->MoveTo(KLWrapAdd(b.x0, r), b.y0);
  AddRightSide(b, r, k, path);
  path->LineTo(KLWrapAdd(b.x0, r), b.y1);
  path->CurveTo(KLWrapAdd(b.x0, k), b.y1, b.x0, KLWrapSub(b.y1, k), b.x0, KLWrapSub(b.y1, r));
  path->LineTo(b.x0, KLWrapAdd(b.y0, r));
  path->CurveTo(b.x0, KLWrapAdd(b.y0, k), KLWrapAdd(b.x0, k), b.y0, KLWrapAdd(b.x0, r), b.y0);
  path->ClosePath();
}

void CPDFAnnotStamp::BuildTagShape(const CKLRect& b, CKLPath* path) {
  const CKLFixed a = CKLFixed::Mul(KLWrapSub(b.y1, b.y0), kTag);
  const CKLFixed r = CornerRadius(b);
  const CKLFixed k = CKLFixed::Mul(r, kCorner);
  path->MoveTo(KLWrapAdd(b.x0, a), b.y1);
  path->LineTo(b.x0, KLWrapAdd(b.y0, b.y1) >> 1);
  path->LineTo(KLWrapAdd(b.x0, a), b.y0);
  AddRightSide(b, r, k, path);
  path->ClosePath();
}

void CPDFAnnotStamp::BuildCrossShape(const CKLRect& b, CKLPath* path) {
  path->MoveTo(kCross[0].x, kCross[0].y);
  for (size_t i = 1; i < sizeof kCross / sizeof kCross[0]; ++i) path->LineTo(kCross[i].x, kCross[i].y);
  path->LineTo(kCross[0].x, kCross[0].y);
  path->ClosePath();
  FitDrawing(b, path);
}

void CPDFAnnotStamp::BuildCheckShape(const CKLRect& b, CKLPath* path) {
  path->MoveTo(kCheckStart.x, kCheckStart.y);
  for (const DesignPoint* c : kCheck) {
    path->CurveTo(c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y);
  }
  path->ClosePath();
  FitDrawing(b, path);
}
