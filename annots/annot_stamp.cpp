#include "annots/annot_stamp.h"

#include <algorithm>
#include <cstring>

#include "annots/appearance_text.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/text_convert.h"
#include "fonts/font.h"

namespace {

constexpr uint32_t kBlueFill = 0xFFD5DCEB, kBlue = 0xFF214E7F;
constexpr uint32_t kRedFill = 0xFFF6E4E1, kRed = 0xFF9B3628;
constexpr uint32_t kGreenFill = 0xFFE4EBE5, kGreen = 0xFF528242;
constexpr uint32_t kSalmon = 0xFFE48E77, kMaroon = 0xFF7E2224;

// A row's label as the drawing sets it.
struct StampLabel {
  CPDFStrUTF16 text;
  CPDFResEntry<CPDFFont>* font = nullptr;  // the new-text font; null: no label is drawn
  CKLFixed full = 0;                        // the size that fills the height
  CKLFixed size = 0;                        // the size drawn, at most `full`
  CKLPoint extent{};                        // at `size`
};

// The label's size in the new-text font of `form`: the height of `rect` less four outline
// widths, both made smaller by the factor that fits the label and two outline widths each side
// into the width.
void FitLabel(CPDFParser* store, CPDFForm* form, const CKLRect& rect, StampLabel* label, CKLFixed* outlineWidth) {
  label->font = KLNewTextFontEntry(store, form);
  // The label takes the height but two outline widths above and below it.
  label->full = KLWrapSub(KLWrapSub(rect.y1, rect.y0), KLWrapMul(*outlineWidth, 4));
  const CKLFixed width = KLWrapSub(rect.x1, rect.x0);
  if (!label->font || label->full <= 0 || width <= 0) return;
  KLMeasureText(&label->extent, label->font, label->text.text, &label->full, &label->full, nullptr, nullptr);
  label->size = label->full;
  // A label that, with two outline widths each side, is wider than the stamp is made smaller to
  // fit, and the outline with it.
  const CKLFixed needed = KLWrapAdd(label->extent.x, KLWrapMul(*outlineWidth, 4));
  if (needed <= width) return;
  const CKLFixed fit = CKLFixed::Div(width, needed);
  label->size = CKLFixed::Mul(label->full, fit);
  *outlineWidth = CKLFixed::Mul(*outlineWidth, fit);
  KLMeasureText(&label->extent, label->font, label->text.text, &label->size, &label->size, nullptr, nullptr);
}

// The label in `colour` into `content`, centred across `rect` and in the band its full size
// fills.
void WriteLabel(const CKLRect& rect, uint32_t colour, const StampLabel& label, CKLStrBuf* content) {
  if (!label.font || label.size <= 0) return;
  const CKLFixed ascent = CKLFixed::Mul(label.size, label.font->object->descriptor.ascent) / 1000;
  // In the middle of the band the label's full size would fill, two sixteenths of the height
  // from the top and the bottom.
  const CKLFixed band = KLWrapSub(rect.y1, KLWrapMul(KLWrapSub(rect.y1, rect.y0) >> 4, 2));
  const CKLFixed top = KLWrapSub(band, KLWrapSub(label.full, label.size) >> 1);
  const CKLFixed y = KLWrapSub(top, ascent);
  const CKLFixed x = KLWrapSub(KLWrapAdd(rect.x0, rect.x1) >> 1, label.extent.x >> 1);
  content->SetFillRGB(colour);
  content->Append("BT\r\n");
  content->SetFont(label.font, CKLFixed::ToFloat(label.size));
  content->MoveText(CKLFixed::ToFloat(x), CKLFixed::ToFloat(y));
  content->ShowText(label.text.text);
  content->Append("ET\r\n");
}

}  // namespace

const KLStampStyle g_KLStampStyles[] = {
    {"Draft", "Draft", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"Approved", "Approved", 0x00FFFFFF, kGreen, CPDFAnnotStamp::kShapeBox},
    {"Experimental", "Experimental", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"NotApproved", "Not Approved", kRedFill, kRed, CPDFAnnotStamp::kShapeBox},
    {"AsIs", "As Is", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"Expired", "Expired", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"NotForPublicRelease", "Not For Public", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"Confidential", "Confidential", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"Final", "Final", kGreenFill, kGreen, CPDFAnnotStamp::kShapeBox},
    {"Sold", "Sold", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"Departmental", "Departmental", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"ForComment", "For Comment", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"TopSecret", "Top Secret", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"ForPublicRelease", "For Public", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"Accepted", "", 0xFF799F5F, kGreen, CPDFAnnotStamp::kShapeCheck},
    {"Rejected", "", kSalmon, kMaroon, CPDFAnnotStamp::kShapeCross},
    {"Witness", "Witness", 0xFFC9C078, 0xFFD7B143, CPDFAnnotStamp::kShapeTag},
    {"InitialHere", "Initial Here", 0xFFB4B2D9, 0xFF535997, CPDFAnnotStamp::kShapeTag},
    {"SignHere", "Sign Here", kSalmon, kMaroon, CPDFAnnotStamp::kShapeTag},
    {"Void", "Void", kRedFill, kRed, CPDFAnnotStamp::kShapeBox},
    {"Completed", "Completed", kGreenFill, kGreen, CPDFAnnotStamp::kShapeBox},
    {"PreliminaryResults", "Preliminary Results", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"InformationOnly", "Information Only", kBlueFill, kBlue, CPDFAnnotStamp::kShapeBox},
    {"End", "", 0, 0, -1},
};

void CPDFAnnotStamp::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  styleIndex = 0;
  CPDFObj stampName;
  CPDFParser::CopyResolved(store, stampName, dict->Find("Name"));
  const int32_t row = stampName.tag == PDFOBJ_NAME ? StyleOf(stampName.name) : -1;
  if (row >= 0) {
    styleIndex = row;
    isStandardStamp = 1;
  }
  if (!appearance && NewDrawnAppearance()) BuildAppearance(styleIndex);
}

bool CPDFAnnotStamp::ExportDict(CPDFDict* out) const {
  return isStandardStamp == 1 && CPDFAnnot::ExportDict(out);
}

int32_t CPDFAnnotStamp::StyleOf(const char* name) {
  if (!name) return -1;
  // A name of fewer than two bytes has no tail to compare.
  const char* tail = name[0] && name[1] ? name + 2 : nullptr;
  for (int32_t i = 0; g_KLStampStyles[i].shape >= 0; ++i) {
    const char* row = g_KLStampStyles[i].name;
    if (std::strcmp(name, row) == 0 || (tail && std::strcmp(tail, row) == 0)) return i;
  }
  return -1;
}

void CPDFAnnotStamp::BuildAppearance(int32_t row) {
  if (!appearance) return;
  if (row < 0 || row >= kStyleCount) row = 0;
  styleIndex = row;
  const KLStampStyle& style = g_KLStampStyles[row];
  StampLabel label;
  if (style.label[0]) label.text.SetAnsi(style.label);
  // The outline is a sixteenth of the height, shrunk with the label when the label needs it, and
  // never more than a sixteenth of the smaller side; it is drawn half inside the shape box so
  // that its outer edge meets Rect.
  CKLFixed width = KLWrapSub(rect.y1, rect.y0) >> 4;
  if (label.text.text) FitLabel(store, appearance, rect, &label, &width);
  const CKLFixed side = std::min(KLWrapSub(rect.x1, rect.x0), KLWrapSub(rect.y1, rect.y0)) >> 4;
  width = std::max<int64_t>(0, std::min(width, side));
  const CKLFixed half = width >> 1;
  const CKLRect box{KLWrapAdd(rect.x0, half), KLWrapAdd(rect.y0, half), KLWrapSub(rect.x1, half),
                    KLWrapSub(rect.y1, half)};
  CKLPath path;
  switch (style.shape) {
    case kShapeTag: BuildTagShape(box, &path); break;
    case kShapeCross: BuildCrossShape(box, &path); break;
    case kShapeCheck: BuildCheckShape(box, &path); break;
    default: BuildBoxShape(box, &path); break;
  }
  // Formatted once, for the fill and for the outline.
  char* pathText = path.ToContent();
  const char* lines = pathText ? pathText : "";
  CKLStrBuf content;
  content.SetStrokeRGB(style.outline);
  if (style.fill >> 24) {
    content.SetFillRGB(style.fill);
    content.Append(lines);
    content.Append("f\r\n");
  }
  content.SetLineWidth(CKLFixed::ToFloat(width));
  content.Append(lines);
  content.Append("S\r\n");
  KLFree(pathText);
  WriteLabel(rect, style.outline, label, &content);
  appearance->SetContent(rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  // What it shows is a standard stamp, whatever Name said.
  isStandardStamp = 1;
}

