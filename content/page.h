// One page of the page tree: its dictionary, boxes, rotation and the page matrix that maps the
// crop box onto a rotated page space with its origin at the bottom left. The document counts
// the references it hands out; the tree owns the page.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "core/page_node.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CPDFPage : public CPDFPageNode {
 public:
  // Problem code of a page with additional actions.
  static constexpr int32_t kProblemPageActions = 0x60502000;

  CPDFPage();
  ~CPDFPage() override = default;

  // The parent has already handed down its media box, crop box and rotation. Returns 1.
  int32_t Load(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value) override;
  // The page holds no content yet, so there is nothing to release.
  void Unload() override {}
  int32_t CheckConformance() override;

  // Recomputes the page matrix from the rotation and the crop box.
  void UpdateMatrix();
  // The crop box after the page matrix, in points.
  void GetSize(CKLFixed& width, CKLFixed& height) const;
  // The same in hundredths of a point, rounded half up, within the int32 range.
  void GetSize100(int32_t& width, int32_t& height) const;

  CPDFDict dict;  // copy of the page dictionary
  CKLRect cropBox;
  CKLRect mediaBox;
  CKLMatrix matrix;
  int16_t refCount = 0;  // the document's own reference once loaded
  int32_t rotation = 0;  // 0 to 359
  int32_t structParents = -1;
};
