// Text selection of the viewer: a range of the text records of one page, chosen by two page
// points and widened outward to whole words. The page's text is collected once, on the window
// thread, the first time the selection needs it.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "platform/win_types.h"
#include "render/text_target.h"

class CPDFDoc;
class CPDFPage;
struct CKLVDrawContext;

class CKLVSelection {
 public:
  // A selection on page `pageIndex` of `document`, holding that page until it is destroyed.
  CKLVSelection(CPDFDoc* document, int32_t pageIndex);
  ~CKLVSelection();
  CKLVSelection(const CKLVSelection&) = delete;
  CKLVSelection& operator=(const CKLVSelection&) = delete;

  // Selects the records nearest the two page points (fixed points), widened to whole words;
  // collects the page's text first when it has not been.
  void SetRange(CKLFixed x0, CKLFixed y0, CKLFixed x1, CKLFixed y1);
  // Nothing selected; the collected text is kept.
  void ClearRange() { start = end = -1; }
  // The first (direction < 0) or last (direction >= 0) index of the word around record `index`;
  // `index` itself outside a word, at 0 or outside the records.
  int32_t WordBoundary(int32_t index, int32_t direction) const;
  // Tints the selected runs; (x, y) is the view position of the page's top-left corner, zoom the
  // page's pixels per point and pageHeight its height in fixed points.
  void Draw(const CKLVDrawContext& context, CKLFixed zoom, CKLFixed pageHeight, int32_t x,
            int32_t y) const;
  // The selected records' units, NUL-terminated, from KLAlloc (freed with KLFree), their count in
  // `*length`; null when nothing is selected or memory runs out.
  char16_t* SelectedText(int32_t* length) const;

  CPDFDoc* const doc;
  const int32_t pageIndex;
  CPDFPage* page = nullptr;
  CPDFGRenderText text;
  int32_t start = -1;
  int32_t end = -1;
  int32_t extracted = 0;
  int32_t reversed = 0;
  int32_t option = 0;
};

// Puts `length` units of `text` on the clipboard as CF_UNICODETEXT, owned by `owner`. The text is
// copied into its block before the clipboard is opened, and the clipboard is closed on every
// path; false when the block cannot be made or the clipboard cannot be opened or set.
bool KLVPutClipboardText(HWND owner, const char16_t* text, int32_t length);
