/*
 * Answers questions about a form from its box and its resources, without running its content.
 */
#include "render/form_draw.h"

#include <algorithm>

#include "content/ext_gstate.h"
#include "content/resources.h"
#include "content/xobject.h"

CKLRect KLFormBox(const CPDFForm* form) {
  const CKLRect& b = form->bbox;
  return CKLRect{std::min<int64_t>(b.x0, b.x1), std::min<int64_t>(b.y0, b.y1), std::max<int64_t>(b.x0, b.x1),
                 std::max<int64_t>(b.y0, b.y1)};
}

bool KLIsLargeBox(const CKLRect& box) {
  constexpr int64_t kLarge = int64_t{32000} * CKLFixed::kOne;
  return box.x0 < -kLarge && box.y0 < -kLarge && box.x1 > kLarge && box.y1 > kLarge;
}

bool KLFormBlendsOnlyNormally(CPDFForm* form) {
  if (!form->resources) return true;
  // Modes 0 and 1 both pass, and entries without an object are skipped; the first higher mode
  // settles the answer.
  for (const auto& entry : form->resources->AllExtGStates())
    if (entry.object && entry.object->blendMode > 1) return false;
  return true;
}
