#include "annots/shape_appearance.h"

#include <cstdio>

#include "annots/annot.h"
#include "annots/annot_border.h"
#include "content/ext_gstate.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"

namespace {

// v / 255 as a real, truncated.
CKLFixed AlphaReal(uint8_t alpha) { return CKLFixed((int64_t{alpha} << 26) / 255); }

// A state this scheme made for `alpha` and `border`'s dash: alphas, dash with phase 0, cap and
// join 0, and nothing else that changes the drawing.
bool IsDashState(const CPDFExtGState& s, uint8_t alpha, const CPDFAnnotBorder& border) {
  constexpr uint8_t kUnset = CPDFExtGState::kUnsetByte;
  if (s.fillAlpha < 0 || s.strokeAlpha < 0 || CKLFixed::ToByte(s.fillAlpha) != alpha ||
      CKLFixed::ToByte(s.strokeAlpha) != alpha)
    return false;
  if (!s.hasDash || s.dashPhase != 0 || s.dashCount != border.dashCount || s.lineCap != 0 || s.lineJoin != 0)
    return false;
  for (int32_t i = 0; i < s.dashCount; ++i) {
    if (s.dash[i] != border.dash[i]) return false;
  }
  return s.lineWidth == CPDFExtGState::kUnsetWidth && s.miterLimit == CPDFExtGState::kUnsetWidth &&
         s.blendMode <= 1 && s.alphaIsShape == kUnset && s.strokeOverprint != 1 && s.fillOverprint != 1 && !s.font &&
         !s.softMaskNone && !s.softMaskGroup && !s.transfer;
}

// The dictionary of a dashed state; false when an entry could not be made.
bool DashStateDict(uint8_t alpha, const CPDFAnnotBorder& border, CPDFObj* out) {
  CPDFArray values;
  for (int32_t i = 0; i < border.dashCount; ++i) values.AppendReal(border.dash[i]);
  if (values.count != border.dashCount) return false;
  CPDFArray dash;
  dash.AppendArray(&values);
  dash.AppendReal(CKLFixed(0));
  if (dash.count != 2) return false;
  CPDFDict d;
  d.SetName("Type", "ExtGState");
  d.SetReal("ca", AlphaReal(alpha));
  d.SetReal("CA", AlphaReal(alpha));
  d.SetArray("D", &dash);
  d.SetInt("LC", 0);
  d.SetInt("LJ", 0);
  if (d.count != 6) return false;
  out->SetDict(&d);
  return out->tag == PDFOBJ_DICT;
}

const char* AddDashState(CPDFAnnot* annot, uint8_t alpha, const CPDFAnnotBorder& border) {
  CPDFForm* form = annot->appearance;
  // As the document holds the resources now: another annotation may share this appearance.
  form->Refresh();
  CPDFResources* res = form->resources;
  if (res) {
    for (const CPDFResEntry<CPDFExtGState>& e : res->extGStates) {
      if (e.object && IsDashState(*e.object, alpha, border)) return e.name;
    }
  }
  char name[16] = "gs00";
  for (int32_t counter = 1; res && res->FindExtGState(name); ++counter) {
    if (counter >= CPDFAnnot::kMaxTransparencyStates) return nullptr;
    std::snprintf(name, sizeof name, "gs%02d", static_cast<int>(counter));
  }
  CPDFObj state;
  if (!DashStateDict(alpha, border, &state)) return nullptr;
  CPDFParser* store = annot->store;
  const int32_t number = static_cast<int32_t>(store->NewObjNum());
  if (!store->GetNewObj(number, 0)) return nullptr;
  store->SetObj(number, 0, state);
  if (form->AddExtGState(store, name, CPDFRef{number, 0}) == 0 || !form->resources) return nullptr;
  CPDFResEntry<CPDFExtGState>* entry = form->resources->FindExtGState(name);
  return entry ? entry->name : nullptr;
}

// Appends a KLAlloc'd text and frees it; false when there was none or it could not be appended.
bool AppendOwned(CKLStrBuf* content, char* text) {
  if (!text) return false;
  const bool appended = content->Append(text);
  KLFree(text);
  return appended;
}

void BgrBytes(uint32_t argb, uint8_t out[3]) {
  out[0] = static_cast<uint8_t>(argb);
  out[1] = static_cast<uint8_t>(argb >> 8);
  out[2] = static_cast<uint8_t>(argb >> 16);
}

}  // namespace

const char* KLShapeState(CPDFAnnot* annot, uint8_t alpha, const CPDFAnnotBorder& border) {
  if (!annot->appearance || !annot->store) return nullptr;
  if (border.style == CPDFAnnotBorder::kDashed && border.dashCount > 0) return AddDashState(annot, alpha, border);
  return alpha < kShapeOpaqueAlpha ? annot->AddTransparencyState(alpha) : nullptr;
}

bool KLSetShapeAppearance(CPDFAnnot* annot, const CKLPath& stroke, const CKLPath* fill, const KLShapeStyle& style,
                          const char* gs) {
  if (!annot->appearance) return false;
  uint8_t strokeBgr[3], fillBgr[3];
  BgrBytes(style.stroke, strokeBgr);
  BgrBytes(style.interior, fillBgr);
  CKLStrBuf content;
  if (fill && style.fillUnder && !AppendOwned(&content, fill->ToFillContent(fillBgr, gs))) return false;
  if (!AppendOwned(&content, stroke.ToStrokeContent(style.width, strokeBgr, gs, style.cap, style.join))) return false;
  if (fill && !style.fillUnder && !AppendOwned(&content, fill->ToFillContent(fillBgr, gs))) return false;
  annot->appearance->SetContent(annot->rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  return true;
}
