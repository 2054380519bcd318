/*
 * Turns a note's Name into an icon index and draws that icon as its appearance. Load and SetColor
 * both go through DrawIcon, which may also enlarge the cached rectangle; only SetColor passes the
 * new size on to SetRect.
 */
#include "annots/annot_text.h"

#include <cstdio>
#include <cstring>

#include "annots/text_icons.h"
#include "content/xobject.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"

namespace {

constexpr int64_t kIconSize = 20 * CKLFixed::kOne;

}  // namespace

void CPDFAnnotText::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  CPDFObj iconName;
  CPDFParser::CopyResolved(store, iconName, dict->Find("Name"));
  if (iconName.tag == PDFOBJ_NAME) {
    icon = KLTextIconIndex(reinterpret_cast<const uint8_t*>(iconName.name),
                           static_cast<int32_t>(std::strlen(iconName.name)));
  } else if (iconName.tag == PDFOBJ_STRING) {
    icon = KLTextIconIndex(iconName.str.data, iconName.str.length);
  }
  CPDFParser::GetBytes(store, state, dict->Find("State"));
  // The result is dropped here, so a rectangle enlarged at load gets no SetRect call.
  if (!appearance && NewDrawnAppearance()) DrawIcon(color);
}

void CPDFAnnotText::Clear() {
  state.Clear();
  icon = 0;
  CPDFAnnot::Clear();
}

bool CPDFAnnotText::DrawIcon(uint32_t argb) {
  SetIconContent(argb, KLTextIconDrawing(icon), CKLRect{0, 0, kIconSize, kIconSize});
  // One flat or reversed side is enough: a rectangle 100 wide and 0 high becomes 20 x 20, losing
  // its width.
  if (rect.x0 < rect.x1 && rect.y0 < rect.y1) return false;
  rect.x1 = KLSatAdd(rect.x0, kIconSize);
  rect.y1 = KLSatAdd(rect.y0, kIconSize);
  return true;
}

void CPDFAnnotText::SetColor(uint32_t argb) {
  if (!StoreDrawnAppearance()) return;
  if (DrawIcon(argb)) {
    // A locked annotation keeps the new size in the cache only.
    const CKLRect resized = rect;
    SetRect(resized);
  }
  CPDFAnnot::SetColor(argb);
}

int32_t CPDFAnnotText::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  char own[48] = "";
  // Icon 0 leaves the buffer empty, which the call below turns into a null pointer.
  if (icon != 0) std::snprintf(own, sizeof own, "icon=\"%s\" ", KLTextIconName(icon));
  return ExportXFDFElement("text", pageNumber, out, own[0] ? own : nullptr);
}
