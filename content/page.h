// One page of the page tree: its boxes, rotation and the page matrix that maps the crop box onto
// a rotated page space with its origin at the bottom left. A page given by reference keeps no
// copy of its dictionary: its content lock fetches it again. The document counts the references
// it hands out; the tree owns the page.
#pragma once

#include <cstdint>

#include "content/decoded_images.h"
#include "core/array.h"
#include "core/matrix.h"
#include "core/page_node.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CPDFAnnot;
class CPDFCSBase;
class CPDFGRender;
class CPDFGRenderText;
class CPDFOpList;
class CPDFResources;

class CPDFPage : public CPDFPageNode {
 public:
  // Problem code of a page with additional actions.
  static constexpr int32_t kProblemPageActions = 0x60502000;
  // Flags.
  static constexpr int32_t kFlagContentsArray = 4;
  static constexpr int32_t kFlagInheritedResources = 8;
  static constexpr int32_t kFlagOwnResources = 16;  // the dictionary has a Resources entry
  static constexpr int32_t kFlagPageActions = 32;   // the dictionary has an AA entry

  CPDFPage();
  // Frees the content whatever its lock count.
  ~CPDFPage() override;

  // The parent has already handed down its media box, crop box, rotation and resources. Reads
  // the dictionary and keeps a copy only of one without an object number. Returns 1.
  int32_t Load(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value) override;
  // Drops one content lock and the group colour space.
  void Unload() override;
  int32_t CheckConformance() override;

  // The first lock fetches the dictionary, builds the resources, parses the content streams and
  // makes the annotations; later locks only count. The caller holds the document lock. 1 when the content is there, 0 when `cancel` (the caller's word, bit
  // of value 2) stopped the load, which then leaves the page as it was.
  int32_t LockContent(int32_t* cancel);
  // The last unlock frees the content; the inherited resources stay built.
  void UnlockContent();
  // Runs the locked content into `target` with the page matrix followed by `matrix`, then draws
  // the annotations (unless `drawAnnots` is 0). The run's result: 0, a handler's stop value, or
  // -1 when cancelled. A word of 0 becomes 1 when the page was rendered.
  int32_t Render(CPDFGRender* target, const CKLMatrix& matrix, int32_t drawAnnots, int32_t* cancel);
  // Collects the content's characters, and those of the annotations that carry text, into
  // `target` (emptied first) with boxes in page space: the window is the page, the matrix the
  // identity. Locks the content for the run, as LockContent does. The result is Render's, or -1
  // when the load was cancelled.
  int32_t CollectText(CPDFGRenderText* target, int32_t* cancel);
  // The annotation under the page-space point, preferring what a user means to click over markup,
  // replies and popups; null when none.
  CPDFAnnot* HitTestAnnot(CKLFixed x, CKLFixed y) const;

  // Recomputes the page matrix from the rotation and the crop box.
  void UpdateMatrix();
  // The crop box after the page matrix, in points.
  void GetSize(CKLFixed& width, CKLFixed& height) const;
  // The same in hundredths of a point, rounded half up, within the int32 range.
  void GetSize100(int32_t& width, int32_t& height) const;
  // The page dictionary: the copy of a page written inside Kids, else the object fetched again
  // into `holder`; null when it cannot be had.
  const CPDFDict* FetchDict(CPDFObj& holder) const;

  CPDFDict* direct = nullptr;  // owned copy of a page written inside Kids, which has no number
  CKLRect cropBox;
  CKLRect mediaBox;
  CKLMatrix matrix;
  CPDFResources* resources = nullptr;  // the page's own while locked, or its parent's (borrowed)
  CPDFOpList* ops = nullptr;           // while the content is locked
  CPDFCSBase* groupSpace = nullptr;    // owned
  CKLArray<CPDFAnnot*> annots;         // owned, while the content is locked; null entries skipped
  CPDFKeptDecodings keptDecodings;     // what its renders let go, while the content is locked
  int16_t lockCount = 0;
  int16_t refCount = 0;  // the document's own reference once loaded
  int32_t rotation = 0;  // 0 to 359
  int32_t structParents = -1;
  int32_t flags = 0;

 private:
  void ReadDict(const CPDFDict& dict);
  void ParseContents(const CPDFDict* dict, int32_t* cancel);
  void LoadAnnots(const CPDFDict* dict);
  void LinkAnnots();
  // The rectangle of an annotation in page space (NoRotate: its corner moved, its size kept).
  void PageRectOf(const CPDFAnnot* annot, CKLRect* out) const;
};
