#include "com/text_selection.h"

#include <algorithm>
#include <cstring>

#include "com/page_slot.h"
#include "com/text_search.h"
#include "com/viewer_layout.h"
#include "core/char_class.h"
#include "core/pdf_doc.h"
#include "platform/clipboard.h"

namespace {

// Digits, Latin letters and the Latin-1 and Latin Extended letters make up words.
bool IsWordCode(int32_t code) {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A) || (code >= 0x61 && code <= 0x7A) ||
         (code >= 0xC0 && code <= 0x24F);
}

// A view coordinate as the blend takes it; far-off sums are cut to int.
int32_t ViewCoordinate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

CKLVSelection::CKLVSelection(CPDFDoc* document, int32_t index)
    : doc(document), pageIndex(index), page(document ? document->GetPage(index) : nullptr) {}

CKLVSelection::~CKLVSelection() {
  // The text was collected with a load of its own that was unloaded at once: unloading here would
  // take away the load of a tile being rendered.
  if (page) doc->ReleasePage(page);
}

void CKLVSelection::SetRange(CKLFixed x0, CKLFixed y0, CKLFixed x1, CKLFixed y1) {
  if (!extracted) {
    int32_t cancel = 0;
    // Loads the content, runs it with the identity matrix and the annotations into the target with
    // the page box as its window, and unloads it. A page that does not load gives no records.
    if (doc) doc->CollectPageText(page, &text, &cancel);
    extracted = 1;
  }
  start = text.CharAtPoint(CPDFGRenderText::ToHundredths(x0), CPDFGRenderText::ToHundredths(y0));
  end = text.CharAtPoint(CPDFGRenderText::ToHundredths(x1), CPDFGRenderText::ToHundredths(y1));
  reversed = start > end ? 1 : 0;
  if (reversed) std::swap(start, end);
  start = WordBoundary(start, -1);
  end = WordBoundary(end, 1);
  // A character beyond U+FFFF is two records of one box, of which the nearest is the first: the
  // selection takes both.
  if (end >= 0 && end + 1 < text.Count() && KLJoinSurrogates(text.records[end].code, text.records[end + 1].code)) ++end;
}

int32_t CKLVSelection::WordBoundary(int32_t index, int32_t direction) const {
  const int32_t count = text.Count();
  if (!page || index <= 0 || index >= count || !IsWordCode(text.records[index].code)) return index;
  if (direction < 0) {
    while (index > 0 && IsWordCode(text.records[index - 1].code)) --index;
  } else {
    while (index + 1 < count && IsWordCode(text.records[index + 1].code)) ++index;
  }
  return index;
}

void CKLVSelection::Draw(const CKLVDrawContext& context, CKLFixed zoom, CKLFixed pageHeight, int32_t x,
                         int32_t y) const {
  if (start < 0 || end < 0 || !extracted) return;
  const int32_t last = std::min(end + 1, text.Count());
  // Pixels from the page's top down to a height in hundredths.
  auto below = [&](int32_t hundredths) {
    return KLVPix(CKLFixed::Mul(KLSatSub(pageHeight, KLVPoints(hundredths)), zoom));
  };
  KLVForEachTextRun(text.records.Data(), start, last, [&](const CPDFTextChar& run) {
    context.BlendSelectionRect(ViewCoordinate(int64_t{x} + KLVPointPixels(run.x0, zoom)),
                               ViewCoordinate(int64_t{y} + below(run.y1)),
                               ViewCoordinate(int64_t{x} + KLVPointPixels(run.x1, zoom)),
                               ViewCoordinate(int64_t{y} + below(run.y0)));
  });
}

char16_t* CKLVSelection::SelectedText(int32_t* length) const {
  *length = 0;
  if (start < 0 || end < 0 || !extracted) return nullptr;
  const int32_t last = std::min(end + 1, text.Count());
  char16_t* units = KLVRecordUnits(text, start, last);
  if (units) *length = last - start;
  return units;
}

bool KLVPutClipboardText(HWND owner, const char16_t* text, int32_t length) {
  if (!text || length < 0) return false;
  const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(char16_t);
  // The block is made before the clipboard is touched, so a failure leaves its contents alone.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes);
  if (!block) return false;
  auto* units = static_cast<char16_t*>(GlobalLock(block));
  if (!units) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(units, text, bytes - sizeof(char16_t));
  units[length] = 0;
  GlobalUnlock(block);
  if (!OpenClipboard(owner)) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  const bool taken = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  // A block the clipboard did not take is still ours.
  if (!taken) GlobalFree(block);
  CloseClipboard();
  return taken;
}
