// The drop-down button drawn over a combo box: a light gray box at the right of the field with a
// bevel and a triangle pointing down, in device space so that it keeps its size at every zoom.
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

}  // namespace

void CPDFField::DrawComboButton(CPDFGRender* target, const CKLMatrix& matrix, const CPDFAnnotDrawRect* rect) const {
  if (type != kChoice || (flags & (kCombo | kReadOnly)) != kCombo) return;
  CKLRect box{KLWrapAdd(rect->rect.x0, kInset), KLWrapAdd(rect->rect.y0, kInset), KLWrapSub(rect->rect.x1, kInset),
              KLWrapSub(rect->rect.y1, kInset)};
  matrix.TransformRect(box);
  const CKLFixed bx1 = box.x1, bx0 = KLWrapSub(bx1, kButtonWidth);
  const CKLFixed by0 = box.y0, by1 = box.y1;
  const CKLFixed cx = (int64_t{bx0} + bx1) / 2, cy = (int64_t{by0} + by1) / 2;

  target->SetCTM(CKLMatrix{kOne, 0, 0, kOne, 0, 0});
  target->ResetStates(target);
  target->PushState(target);
  if (target->state) {
    target->state->fillSpace = &g_PDFCSDeviceGray;
    const CKLFixed opaque = kOne;
    target->SetFillAlpha(&opaque);
  }
  FillBox(target, 240, bx0, bx1, by0, by1);
  // Light along the top and left edge, shade along the bottom and right, as the screen shows it.
  const bool downward = matrix.d <= 0;
  const CKLFixed top0 = downward ? by0 : by1, bottom0 = downward ? by1 : by0;
  FillBox(target, 255, bx0, bx1, top0, KLWrapAdd(top0, kOne));
  FillBox(target, 255, bx0, KLWrapAdd(bx0, kOne), by0, by1);
  FillBox(target, 160, bx0, bx1, bottom0, KLWrapAdd(bottom0, kOne));
  FillBox(target, 160, KLWrapSub(bx1, kOne), bx1, by0, by1);
  const int64_t tip = downward ? 2 * kOne : -2 * kOne;
  CKLPath& p = target->path;
  p.MoveTo(KLWrapSub(cx, 3 * kOne), KLWrapSub(cy, tip));
  p.LineTo(cx, KLWrapAdd(cy, tip));
  p.LineTo(KLWrapAdd(cx, 3 * kOne), KLWrapSub(cy, tip));
  p.ClosePath();
  FillGray(target, 0);
  target->PopState(target);
  target->SetCTM(matrix);
}
