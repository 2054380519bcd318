#include "annots/annot.h"

#include <cstring>
#include <new>
#include <utility>

#include "content/color_space.h"
#include "content/ext_gstate.h"
#include "content/xobject.h"
#include "core/action.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "render/render_target.h"

namespace {

constexpr const char* kSubtypes[] = {
    "Text",      "Link",     "FreeText",       "Line",  "Square", "Circle",    "Polygon",
    "PolyLine",  "Highlight", "Underline",     "Squiggly", "StrikeOut", "Stamp", "Caret",
    "Ink",       "Popup",    "FileAttachment", "Sound", "Movie",  "Widget",    "Screen",
    "PrinterMark", "TrapNet", "Watermark",     "3D",    "RichMedia",
};

uint16_t TypeOf(const char* subtype) {
  for (size_t i = 0; i < sizeof kSubtypes / sizeof kSubtypes[0]; ++i) {
    if (std::strcmp(subtype, kSubtypes[i]) == 0) return static_cast<uint16_t>(i + 1);
  }
  return CPDFAnnot::kOther;
}

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

}  // namespace

CPDFAnnot* CPDFAnnot::Create(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value, int64_t* actionBytes) {
  if (!value) return nullptr;
  CPDFObj dict;
  CPDFParser::CopyResolved(store, dict, value);
  if (dict.tag != PDFOBJ_DICT) return nullptr;
  CPDFObj subtype;
  CPDFParser::CopyResolved(store, subtype, dict.dict->Find("Subtype"));
  if (subtype.tag != PDFOBJ_NAME) return nullptr;
  CPDFAnnot* annot = new (std::nothrow) CPDFAnnot(TypeOf(subtype.name));
  if (!annot) return nullptr;
  if (value->tag == PDFOBJ_REF) annot->ref = value->ref;
  annot->Load(store, form, dict.dict);
  int64_t ownBytes = 0;
  annot->LoadAction(dict.dict, actionBytes ? *actionBytes : ownBytes);
  return annot;
}

CPDFAnnot::CPDFAnnot(uint16_t typeCode) : type(typeCode) { rect.SetEmpty(); }

CPDFAnnot::~CPDFAnnot() {
  delete action;
  delete appearance;
}

void CPDFAnnot::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  store = parser;
  acroForm = form;
  CPDFParser::GetRect(store, rect, dict->Find("Rect"));
  CPDFParser::GetBytes(store, contents, dict->Find("Contents"));
  CPDFParser::GetBytes(store, subject, dict->Find("Subj"));
  CPDFParser::GetBytes(store, title, dict->Find("T"));
  LoadColor(dict);
  const CPDFObj* page = dict->Find("P");
  if (page && page->tag == PDFOBJ_REF) pageRef = page->ref;
  flags = static_cast<uint16_t>(CPDFParser::GetInt(store, dict->Find("F"), 0));
  LoadAppearance(dict);
  const CPDFObj* popupValue = dict->Find("Popup");
  if (popupValue && popupValue->tag == PDFOBJ_REF) popupRef = popupValue->ref;
  // Into 0 to 360, where 360 stays 360 (and 720 becomes 360).
  int32_t r = CPDFParser::GetInt(store, dict->Find("Rotate"), 0);
  if (r < 0) {
    r %= 360;
    if (r < 0) r += 360;
  } else if (r > 360) {
    r = (r - 1) % 360 + 1;
  }
  rotate = static_cast<int16_t>(r);
  CPDFObj bm;
  CPDFParser::CopyResolved(store, bm, dict->Find("BM"));
  if (bm.tag == PDFOBJ_NAME) blendMode = PDFBlendModeFromName(bm.name);
  // The annotation a popup belongs to, and the one a reply answers.
  const CPDFObj* related = type == kPopup ? dict->Find("Parent") : type == kText ? dict->Find("IRT") : nullptr;
  if (related && related->tag == PDFOBJ_REF) relatedNum = related->ref.num;
  if (type == kWidget) LoadSignatureState(dict);
}

void CPDFAnnot::LoadAction(const CPDFDict* dict, int64_t& actionBytes) {
  if (type != kLink && type != kScreen && type != kWidget) return;
  action = CPDFAction::Create(store, dict->Find("A"), actionBytes);
  if (action || type == kScreen) return;
  if (type == kLink) {
    action = CPDFAction::Create(store, dict->Find("Dest"), actionBytes);
    return;
  }
  CPDFObj additional;
  CPDFParser::CopyResolved(store, additional, dict->Find("AA"));
  if (additional.tag == PDFOBJ_DICT) action = CPDFAction::Create(store, additional.dict->Find("D"), actionBytes);
}

void CPDFAnnot::LoadSignatureState(const CPDFDict* dict) {
  bool haveType = false, haveValue = false, signature = false, signedValue = false;
  CPDFObj holder;  // the ancestor `node` points into
  const CPDFDict* node = dict;
  // A Parent loop ends at the depth limit.
  for (int depth = 0; depth < kl_limits::kMaxTreeDepth && !(haveType && haveValue); ++depth) {
    if (!haveType) {
      if (const CPDFObj* ft = node->Find("FT")) {
        CPDFObj name;
        CPDFParser::CopyResolved(store, name, ft);
        signature = name.tag == PDFOBJ_NAME && std::strcmp(name.name, "Sig") == 0;
        haveType = true;
      }
    }
    if (!haveValue) {
      if (const CPDFObj* v = node->Find("V")) {
        CPDFObj value;
        CPDFParser::CopyResolved(store, value, v);
        signedValue = value.tag == PDFOBJ_DICT && value.dict->count >= 1;
        haveValue = true;
      }
    }
    CPDFObj parent;
    CPDFParser::CopyResolved(store, parent, node->Find("Parent"));
    if (parent.tag != PDFOBJ_DICT) break;
    holder = std::move(parent);
    node = holder.dict;
  }
  unsignedSignature = signature && !signedValue;
}

void CPDFAnnot::LoadColor(const CPDFDict* dict) {
  const CPDFObj* c = dict->Find("C");
  if (c && c->tag == PDFOBJ_ARRAY) {
    const CPDFArray& a = *c->array;
    uint32_t v[4] = {};
    if (a.count == 1 || a.count == 3 || a.count == 4) {
      for (int32_t i = 0; i < a.count; ++i) {
        CKLFixed n;
        v[i] = CKLFixed::ToByte(CPDFParser::GetNumber(store, n, a.At(i)));
      }
    }
    if (a.count == 1) {
      color = Argb(255, v[0], v[0], v[0]);
    } else if (a.count == 3) {
      color = Argb(255, v[0], v[1], v[2]);
    } else if (a.count == 4) {
      const CPDFColor cmyk{{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                            static_cast<int32_t>(v[3])}};
      uint8_t bgra[4];
      g_PDFCSDeviceCMYK.ToBGRA(&g_PDFCSDeviceCMYK, &cmyk, bgra);
      color = Argb(255, bgra[2], bgra[1], bgra[0]);
    }
  }
  const CPDFObj* ca = dict->Find("CA");
  if (ca && ca->tag == PDFOBJ_REAL) color = (color & 0x00FFFFFF) | uint32_t{CKLFixed::ToByte(ca->real)} << 24;
}

void CPDFAnnot::LoadAppearance(const CPDFDict* dict) {
  CPDFObj ap;
  CPDFParser::CopyResolved(store, ap, dict->Find("AP"));
  if (ap.tag != PDFOBJ_DICT) return;
  CPDFObj stateValue;
  CPDFParser::CopyResolved(store, stateValue, dict->Find("AS"));
  const char* state = stateValue.tag == PDFOBJ_NAME     ? stateValue.name
                      : stateValue.tag == PDFOBJ_STRING ? reinterpret_cast<const char*>(stateValue.str.data)
                                                        : nullptr;
  CPDFObj chosen;
  bool found = false;
  if (state && *state) {
    if (const CPDFObj* byState = ap.dict->Find(state)) {
      CPDFParser::CopyResolved(store, chosen, byState);
      found = true;
    }
  }
  if (!found) CPDFParser::CopyResolved(store, chosen, ap.dict->Find("N"));
  if (chosen.tag == PDFOBJ_DICT && state && *state) {
    CPDFObj byState;
    CPDFParser::CopyResolved(store, byState, chosen.dict->Find(state));
    chosen = std::move(byState);
  }
  if (chosen.tag != PDFOBJ_STREAM) return;
  CPDFForm* form = new (std::nothrow) CPDFForm;
  if (!form) return;
  form->store = store;
  form->value = std::move(chosen);
  appearance = form;
}

void CPDFAnnot::Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* drawRect) {
  if (!appearance || (flags & (kInvisible | kHidden))) return;
  if (drawRect->callback && (drawRect->callback(drawRect->context, this, matrix, drawRect) >> 32) != 0) return;
  appearance->Load();
  CKLRect box = appearance->bbox;
  appearance->matrix.TransformRect(box);
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
  const CKLRect& r = drawRect->rect;
  const CKLFixed sy = CKLFixed::Div(KLWrapSub(r.y1, r.y0), KLWrapSub(box.y1, box.y0));
  const CKLFixed sx = CKLFixed::Div(KLWrapSub(r.x1, r.x0), KLWrapSub(box.x1, box.x0));
  CKLMatrix fit{sx < 0 ? CKLFixed(KLWrapNeg(sx)) : sx, 0, 0, sy < 0 ? CKLFixed(KLWrapNeg(sy)) : sy, 0, 0};
  CKLRect fitted = box;
  fit.TransformRect(fitted);
  fit.e = KLWrapSub(r.x0 < r.x1 ? r.x0 : r.x1, fitted.x0);
  fit.f = KLWrapSub(r.y0 < r.y1 ? r.y0 : r.y1, fitted.y0);

  target->ResetStates(target);
  target->SetCTM(matrix);
  target->PushState(target);
  target->SetBlendMode(blendMode);
  target->ConcatCTM(fit);
  // A 1.x document draws appearance forms without their transparency group.
  if (appearance->GetGroupFlags() && store && store->version[0] < '2') appearance->hasGroup = 0;
  target->DrawForm(appearance, appearance->resources);
  target->PopState(target);
  target->ResetStates(target);
}
