// The drop-down button drawn over a combo box: a light gray box at the end of the field's line of
// text with a bevel and a triangle pointing down, in device pixels so that it keeps its size at
// every zoom, turned with the text.
#include "annots/annot.h"
#include "annots/form_field.h"
#include "content/color_space.h"
#include "core/path.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
constexpr int64_t kInset = 3 * kOne;
constexpr int64_t kButtonWidth = 16 * kOne;

void FillGray(CPDFGRender* target, int32_t gray) {
  const CPDFColor color{{gray}};
  target->SetFillColor(target, &color);
  target->FillPath(1);
  CPDFGRender::EmptyPath(&target->path);
}

void FillBox(CPDFGRender* target, int32_t gray, CKLFixed x0, CKLFixed x1, CKLFixed y0, CKLFixed y1) {
  CKLPath& p = target->path;
  p.MoveTo(x0, y0);
  p.LineTo(x0, y1);
  p.LineTo(x1, y1);
  p.LineTo(x1, y0);
  p.ClosePath();
  FillGray(target, gray);
}

// The frame of the button: x along the field's text, y across it upwards, in device pixels, its
// origin at the corner of `box` (device space) where both start; `along` and `across` are the
// box's extents on them. The text's axes on the device (`axes`) are taken to the nearest device
// axes.
CKLMatrix ButtonFrame(const CKLMatrix& axes, const CKLRect& box, int64_t* along, int64_t* across) {
  const auto sign = [](int64_t v) { return v < 0 ? -kOne : kOne; };
  const auto abs = [](int64_t v) { return v < 0 ? -v : v; };
  CKLMatrix frame{0, 0, 0, 0, 0, 0};
  if (abs(axes.a) >= abs(axes.b)) {
    frame.a = sign(axes.a);
    frame.d = sign(axes.d);
  } else {
    frame.b = sign(axes.b);
    frame.c = sign(axes.c);
  }
  const int64_t width = KLWrapSub(box.x1, box.x0), height = KLWrapSub(box.y1, box.y0);
  *along = frame.a != 0 ? width : height;
  *across = frame.a != 0 ? height : width;
  // Where the frame's x and y both start: the low side of a device axis they run up, else its
  // high side.
  const int64_t xRun = frame.a != 0 ? frame.a : frame.c, yRun = frame.b != 0 ? frame.b : frame.d;
  frame.e = xRun > 0 ? box.x0 : box.x1;
  frame.f = yRun > 0 ? box.y0 : box.y1;
  return frame;
}

}  // namespace

void CPDFField::DrawComboButton(CPDFGRender* target, const CKLMatrix& matrix, const CPDFAnnotDrawRect* rect,
                                const CKLMatrix& textAxes) const {
  if (type != kChoice || (flags & (kCombo | kReadOnly)) != kCombo) return;
  CKLRect box{KLWrapAdd(rect->rect.x0, kInset), KLWrapAdd(rect->rect.y0, kInset), KLWrapSub(rect->rect.x1, kInset),
              KLWrapSub(rect->rect.y1, kInset)};
  matrix.TransformRect(box);
  CKLMatrix axes = textAxes;
  axes.e = axes.f = 0;
  axes.Concat(CKLMatrix{matrix.a, matrix.b, matrix.c, matrix.d, 0, 0});
  int64_t along = 0, across = 0;
  const CKLMatrix frame = ButtonFrame(axes, box, &along, &across);
  // The button at the end of the text's line, light along its top and left, shaded along its
  // bottom and right, with a triangle pointing down.
  const CKLFixed bx1(along), bx0(along - kButtonWidth), by0(0), by1(across);
  const CKLFixed cx = (int64_t{bx0} + bx1) / 2, cy = across / 2;

  target->SetCTM(frame);
  target->ResetStates(target);
  target->PushState(target);
  if (target->state) {
    target->state->fillSpace = &g_PDFCSDeviceGray;
    const CKLFixed opaque = kOne;
    target->SetFillAlpha(&opaque);
  }
  FillBox(target, 240, bx0, bx1, by0, by1);
  FillBox(target, 255, bx0, bx1, KLWrapSub(by1, kOne), by1);
  FillBox(target, 255, bx0, KLWrapAdd(bx0, kOne), by0, by1);
  FillBox(target, 160, bx0, bx1, by0, KLWrapAdd(by0, kOne));
  FillBox(target, 160, KLWrapSub(bx1, kOne), bx1, by0, by1);
  CKLPath& p = target->path;
  p.MoveTo(KLWrapSub(cx, 3 * kOne), KLWrapAdd(cy, 2 * kOne));
  p.LineTo(cx, KLWrapSub(cy, 2 * kOne));
  p.LineTo(KLWrapAdd(cx, 3 * kOne), KLWrapAdd(cy, 2 * kOne));
  p.ClosePath();
  FillGray(target, 0);
  target->PopState(target);
  target->SetCTM(matrix);
}
