// Appearance construction shared by the annotation subtypes, and the walks over an annotation's
// objects.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "annots/annot.h"

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/ext_gstate.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/usage_map.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace {

constexpr char kEmptyContent[] = "%empty\r\n";

// A new form XObject with the empty content and `box` as BBox; {0, 0} when it could not be made.
CPDFRef NewEmptyForm(CPDFParser* store, const CKLRect& box) {
  CPDFRef ref{0, 0};
  store->NewFormXObject(ref, box, reinterpret_cast<const uint8_t*>(kEmptyContent), sizeof kEmptyContent - 1,
                        CPDFRef{0, 0});
  return ref;
}

// A form over the stream object `ref`; null when it is no stream or memory runs out.
CPDFForm* FormOn(CPDFParser* store, const CPDFRef& ref) {
  CPDFObj stream;
  store->FetchObject(stream, ref);
  if (stream.tag != PDFOBJ_STREAM) return nullptr;
  CPDFForm* form = new (std::nothrow) CPDFForm;
  if (!form) return nullptr;
  form->store = store;
  form->value = std::move(stream);
  return form;
}

// A new stream object with the dictionary and data of `source`, its resources its own; {0, 0}
// when it cannot be made. Data that cannot be read gives the empty content: the rebuild that
// follows replaces it.
CPDFRef CopyStream(CPDFParser* store, const CPDFStreamObj* source) {
  CPDFDict dict;
  dict.CopyFrom(&source->dict);
  if (dict.count != source->dict.count || !KLWriteResourcesDirect(store, &dict)) return CPDFRef{0, 0};
  int32_t length = 0;
  uint8_t* data = store->ReadPlainStream(source, &length);
  if (!data) {
    for (const char* stale : {"Filter", "DecodeParms", "DL"}) dict.SetValue(stale, nullptr);
    length = sizeof kEmptyContent - 1;
    data = static_cast<uint8_t*>(KLAlloc(sizeof kEmptyContent));
    if (!data) return CPDFRef{0, 0};
    std::memcpy(data, kEmptyContent, sizeof kEmptyContent);
  }
  dict.SetInt("Length", length);
  const CPDFRef ref{static_cast<int32_t>(store->NewObjNum()), 0};
  return store->SetOwnStreamObj(ref, &dict, data, length) ? ref : CPDFRef{0, 0};
}

// A state that sets both alphas to `alpha` and nothing else that changes how content is drawn.
// A state that sets ca and CA to `alpha` (compared as bytes: the reals of a saved and reopened
// file are rounded by the writer), the dash given with phase 0 and line cap and join 0, or no
// dash, cap or join without one, and nothing else that changes the drawing.
bool SetsOnly(const CPDFExtGState& s, uint8_t alpha, const CKLFixed* dash, int32_t dashCount) {
  constexpr uint8_t kUnset = CPDFExtGState::kUnsetByte;
  if (s.fillAlpha < 0 || s.strokeAlpha < 0 || CKLFixed::ToByte(s.fillAlpha) != alpha ||
      CKLFixed::ToByte(s.strokeAlpha) != alpha)
    return false;
  if (dashCount > 0) {
    if (!s.hasDash || s.dashPhase != 0 || s.dashCount != dashCount || s.lineCap != 0 || s.lineJoin != 0) return false;
    for (int32_t i = 0; i < dashCount; ++i) {
      if (s.dash[i] != dash[i]) return false;
    }
  } else if (s.hasDash || s.lineCap != kUnset || s.lineJoin != kUnset) {
    return false;
  }
  return s.lineWidth == CPDFExtGState::kUnsetWidth && s.miterLimit == CPDFExtGState::kUnsetWidth &&
         s.blendMode <= 1 && s.alphaIsShape == kUnset && s.strokeOverprint != 1 && s.fillOverprint != 1 && !s.font &&
         !s.softMaskNone && !s.softMaskGroup && !s.transfer;
}

// The dictionary of such a state, with `alpha` as a real; false when an entry could not be made.
bool StateDict(CKLFixed alpha, const CKLFixed* dash, int32_t dashCount, CPDFObj* out) {
  CPDFDict d;
  d.SetName("Type", "ExtGState");
  d.SetReal("ca", alpha);
  d.SetReal("CA", alpha);
  if (dashCount > 0) {
    CPDFArray values;
    for (int32_t i = 0; i < dashCount; ++i) values.AppendReal(dash[i]);
    if (values.count != dashCount) return false;
    CPDFArray pattern;
    pattern.AppendArray(&values);
    pattern.AppendReal(CKLFixed(0));
    if (pattern.count != 2) return false;
    d.SetArray("D", &pattern);
    d.SetInt("LC", 0);
    d.SetInt("LJ", 0);
  }
  if (d.count != (dashCount > 0 ? 6 : 3)) return false;
  out->SetDict(&d);
  return out->tag == PDFOBJ_DICT;
}

// Whether the operand before Tf operator number `index` (from 0) of `da` is written with a digit
// other than 0 ahead of any exponent: a size above zero, however small it reads.
bool SizeWrittenAboveZero(const CKLBytes& da, int32_t index) {
  const uint8_t* s = da.data;
  const int64_t n = da.length;
  for (int64_t i = 1; i + 1 < n; ++i) {
    // An operator stands after whitespace, which a name or a string holding "Tf" does not.
    const bool op =
        s[i] == 'T' && s[i + 1] == 'f' && KLIsWhitespace(s[i - 1]) && (i + 2 == n || !KLIsRegular(s[i + 2]));
    if (!op || index-- > 0) continue;
    int64_t end = i;
    while (end > 0 && KLIsWhitespace(s[end - 1])) --end;
    int64_t start = end;
    while (start > 0 && KLIsRegular(s[start - 1])) --start;
    for (int64_t k = start; k < end && (s[k] | 0x20) != 'e'; ++k) {
      if (s[k] >= '1' && s[k] <= '9') return true;
    }
    return false;
  }
  return false;
}

}  // namespace

bool KLWriteResourcesDirect(CPDFParser* store, CPDFDict* dict) {
  CPDFObj res;
  CPDFParser::CopyResolved(store, res, dict->Find("Resources"));
  if (res.tag != PDFOBJ_DICT) return true;
  for (int32_t i = 0; i < res.dict->count; ++i) {
    CPDFObj* value = res.dict->ValueAt(i);
    if (value->tag != PDFOBJ_REF) continue;
    CPDFObj direct;
    CPDFParser::CopyResolved(store, direct, value);
    if (direct.tag == PDFOBJ_DICT || direct.tag == PDFOBJ_ARRAY) *value = std::move(direct);
  }
  dict->SetDict("Resources", res.dict);
  const CPDFObj* written = dict->Find("Resources");
  return written && written->tag == PDFOBJ_DICT;
}

bool CPDFAnnot::NewDrawnAppearance() {
  if (appearance) return false;
  appearance = CPDFForm::NewInMemory(store, rect);
  return appearance != nullptr;
}

bool CPDFAnnot::StoreDrawnAppearance() {
  if (appearance && !appearance->inMemory) return OwnAppearance();
  if (!appearance && !NewDrawnAppearance()) return false;
  CPDFObj dict;
  // Storing the dictionary as it is carries the drawing into the document.
  return FetchDict(dict) && StoreDict(dict.dict) && appearance && !appearance->inMemory;
}

bool CPDFAnnot::StoreWithDrawnAppearance(const CPDFDict* dict) {
  CPDFDict copy;
  copy.CopyFrom(dict);
  if (copy.count != dict->count) return false;
  // The drawing was made for the cached rectangle; a change of Rect itself keeps its own.
  CPDFObj current;
  const CPDFObj* before = FetchDict(current) ? current.dict->Find("Rect") : nullptr;
  const CPDFObj* asked = dict->Find("Rect");
  if (!asked || !before || asked->Compare(before) == 0) {
    // A Rect that reads as that rectangle, its corners in any order, stays as the file writes it,
    // digits and all.
    CKLRect held;
    if (!ReadRect(asked, &held) || held.x0 != rect.x0 || held.y0 != rect.y0 || held.x1 != rect.x1 ||
        held.y1 != rect.y1) {
      copy.SetRect("Rect", &rect);
      if (!Holds(&copy, "Rect", PDFOBJ_ARRAY)) return false;
    }
  }
  const CPDFRef formRef = appearance->StoreCopy();
  if (formRef.num == 0) return false;
  CPDFDict ap;
  ap.SetRef("N", formRef);
  copy.SetDict("AP", &ap);
  if (!Holds(&copy, "AP", PDFOBJ_DICT) || !StoreDictValue(&copy)) return false;
  CPDFForm* stored = FormOn(store, formRef);
  if (!stored) return false;
  delete appearance;
  appearance = stored;
  ownAppearanceNum_ = formRef.num;
  return true;
}

bool CPDFAnnot::ShowsOwnAppearance() const {
  if (!appearance) return false;
  if (appearance->inMemory) return true;
  const CPDFObj& value = appearance->value;
  return value.tag == PDFOBJ_STREAM && value.stream->objNum > 0 &&
         value.stream->objNum == ownAppearanceNum_;
}

bool CPDFAnnot::OwnAppearance() {
  const CPDFStreamObj* shown =
      appearance->value.tag == PDFOBJ_STREAM ? appearance->value.stream : nullptr;
  if (!shown || !store) return false;
  if (ShowsOwnAppearance()) return true;
  // As the document holds it now: an earlier edit may have changed it.
  CPDFObj current;
  if (shown->objNum > 0) store->FetchObject(current, CPDFRef{shown->objNum, shown->gen});
  const CPDFStreamObj* source = current.tag == PDFOBJ_STREAM ? current.stream : shown;
  const CPDFRef copy = CopyStream(store, source);
  if (copy.num == 0) return false;
  CPDFForm* form = FormOn(store, copy);
  // Without the form, the copy stays an object nothing refers to.
  if (!form || !PointAppearanceAt(copy)) {
    delete form;
    return false;
  }
  delete appearance;
  appearance = form;
  ownAppearanceNum_ = copy.num;
  return true;
}

bool CPDFAnnot::PointAppearanceAt(const CPDFRef& copy) {
  const int32_t shown = appearance->value.stream->objNum;
  CPDFObj dict, ap;
  if (shown <= 0 || !FetchDict(dict)) return false;
  CPDFParser::CopyResolved(store, ap, dict.dict->Find("AP"));
  if (ap.tag != PDFOBJ_DICT) return false;
  // The entry Load chose: one AS names in AP itself, else N; in a state dictionary, AS's entry.
  const char* state = AppearanceState();
  const char* key = *state && ap.dict->Find(state) ? state : "N";
  const CPDFObj* entry = ap.dict->Find(key);
  if (entry && entry->tag == PDFOBJ_REF && entry->ref.num == shown) {
    ap.dict->SetRef(key, copy);
  } else {
    CPDFObj states;
    CPDFParser::CopyResolved(store, states, entry);
    const CPDFObj* own = states.tag == PDFOBJ_DICT && *state ? states.dict->Find(state) : nullptr;
    if (!own || own->tag != PDFOBJ_REF || own->ref.num != shown) return false;
    states.dict->SetRef(state, copy);
    ap.dict->SetDict(key, states.dict);
    if (!Holds(ap.dict, key, PDFOBJ_DICT)) return false;
  }
  dict.dict->SetDict("AP", ap.dict);
  return Holds(dict.dict, "AP", PDFOBJ_DICT) && StoreDictValue(dict.dict);
}

CPDFForm* CPDFAnnot::AddAppearanceState(const char* stateName) {
  if (!stateName || !*stateName) return nullptr;
  CPDFObj dict, ap, normal;
  if (!FetchDict(dict)) return nullptr;
  CPDFParser::CopyResolved(store, ap, dict.dict->Find("AP"));
  if (ap.tag != PDFOBJ_DICT) return nullptr;
  CPDFParser::CopyResolved(store, normal, ap.dict->Find("N"));
  if (normal.tag != PDFOBJ_DICT) return nullptr;
  const CPDFRef formRef = NewEmptyForm(store, rect);
  if (formRef.num == 0) return nullptr;
  normal.dict->SetRef(stateName, formRef);
  ap.dict->SetDict("N", normal.dict);
  dict.dict->SetDict("AP", ap.dict);
  if (!StoreDict(dict.dict)) return nullptr;
  return FormOn(store, formRef);
}

const char* CPDFAnnot::AddGraphicsState(uint8_t alpha, const CKLFixed* dash, int32_t dashCount) {
  if (!appearance || !store) return nullptr;
  // Resources named in the stream are read before they are searched, as the document holds
  // them now (another annotation on the same appearance may have added names).
  appearance->Refresh();
  CPDFResources* res = appearance->resources;
  // Regenerating at every edit reuses the state an earlier edit made.
  if (res) {
    for (const CPDFResEntry<CPDFExtGState>& e : res->AllExtGStates()) {
      if (e.object && SetsOnly(*e.object, alpha, dash, dashCount)) return e.name;
    }
  }
  CPDFObj state;
  if (!StateDict(ByteToReal(alpha), dash, dashCount, &state)) return nullptr;
  return AddStateObject("gs00", kMaxTransparencyStates - 1, state);
}

const char* CPDFAnnot::AddStateObject(const char* firstName, int32_t lastNumber, const CPDFObj& state) {
  if (!appearance || !store) return nullptr;
  CPDFResources* res = appearance->resources;
  char name[16];
  std::snprintf(name, sizeof name, "%s", firstName);
  for (int32_t n = 1; res && res->FindExtGState(name); ++n) {
    if (n > lastNumber) return nullptr;
    std::snprintf(name, sizeof name, "gs%02d", static_cast<int>(n));
  }
  if (appearance->inMemory) {
    // Nothing of a drawn-only appearance goes into the document.
    if (appearance->AddExtGStateValue(name, state) == 0 || !appearance->resources) return nullptr;
  } else {
    const int32_t number = static_cast<int32_t>(store->NewObjNum());
    // Nothing refers to an object that could not be made.
    if (!store->GetNewObj(number, 0)) return nullptr;
    store->SetObj(number, 0, state);
    if (appearance->AddExtGState(store, name, CPDFRef{number, 0}) == 0 || !appearance->resources) return nullptr;
  }
  CPDFResEntry<CPDFExtGState>* entry = appearance->resources->FindExtGState(name);
  return entry ? entry->name : nullptr;
}

void CPDFAnnot::SetIconContent(uint32_t argb, const char* drawing, const CKLRect& box) {
  if (!appearance) return;
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  // Without a state (none could be had) the icon is drawn opaque.
  const char* gs = alpha < kOpaqueAlpha ? AddTransparencyState(alpha) : nullptr;
  CKLStrBuf content;
  content.SetFillRGB(argb);
  if (gs) {
    content.Append("/");
    content.Append(gs);
    content.Append(" gs\r\n");
  }
  content.Append(drawing);
  appearance->SetContent(box, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
}

void CPDFAnnot::MarkObjects(CPDFUsageMap* map) {
  if (ref.num == 0 || !map || !store) return;
  uint8_t* mark = map->At(ref.num);
  if (!mark || (*mark & CPDFUsageMap::kVisited)) return;
  CPDFObj dict;
  if (!FetchDict(dict)) return;
  *mark |= CPDFUsageMap::kVisited;
  if (!map->noObjectStreams) *mark |= CPDFUsageMap::kObjectStream;
  // The page and the parent are reached from the page tree; an annotation alone does not keep
  // them.
  dict.dict->SetValue("P", nullptr);
  dict.dict->SetValue("Parent", nullptr);
  store->MarkDict(map, dict.dict);
}

bool CPDFAnnot::ExportDict(CPDFDict* out) const {
  return out && store && ref.num != 0 && store->ExportAnnotDict(out, ref) == 1;
}

KLDefaultAppearance KLRunDefaultAppearance(const CKLBytes& da, CPDFResources* resources) {
  KLDefaultAppearance out;
  if (!da.data || da.length < 1) return out;
  CKLBufReader reader;
  reader.InitMemory(da.data, da.length);
  CPDFOpList ops;
  int32_t cancel = 0;
  CPDFOpList::Tokenize(&reader, &ops, &cancel);
  CPDFGRenderEmpty target;
  // The state starts at size 1; only a Tf of the string decides. The start is a size no Tf
  // writes, so that a Tf of size 0 shows.
  constexpr int64_t kNoTf = -1;
  if (target.state) target.state->fontSize = kNoTf;
  bool stopped = false;
  // Of the Tf operators in turn, the one that set a size that reads as 0 (-1: none did last).
  int32_t tfCount = 0, zeroTf = -1;
  for (const CPDFOpChunk* chunk = ops.firstOps; chunk && !stopped; chunk = chunk->next) {
    for (int32_t i = 0; i < chunk->count && !stopped; ++i) {
      const CPDFContentOp* op = &chunk->ops[i];
      target.currentOp = op;
      target.currentOps = &ops;
      const CPDFOpHandler handler = PDFOpHandlers[op->opcode];
      stopped = handler && handler(op, resources, &target) != 0;
      if (op->opcode != PDFOP_Tf) continue;
      if (target.state && op->operandCount >= 2) zeroTf = target.state->fontSize == 0 ? tfCount : -1;
      ++tfCount;
      const CPDFObj* name = op->operandCount >= 1 ? op->Operand(0) : nullptr;
      if (name && name->tag == PDFOBJ_NAME) out.fontName.Set(name->name, static_cast<int32_t>(std::strlen(name->name)));
    }
  }
  target.EndContent();
  const CPDFGState* state = target.state;
  if (!state) return out;
  if (state->fillSpace && state->fillSpace->ToBGRA) {
    uint8_t bgra[4] = {0, 0, 0, 0};
    state->fillSpace->ToBGRA(state->fillSpace, &state->fillColor, bgra);
    out.rgb = uint32_t{bgra[2]} << 16 | uint32_t{bgra[1]} << 8 | bgra[0];
  }
  // Bounded before any layout computes with it.
  constexpr int64_t kMaxSize = kl_limits::kMaxAppearanceFontSize * CKLFixed::kOne;
  constexpr int64_t kMinSize = kl_limits::kMinAppearanceFontSizeUnits;
  const bool aboveZero =
      state->fontSize > 0 || (state->fontSize == 0 && zeroTf >= 0 && SizeWrittenAboveZero(da, zeroTf));
  if (aboveZero) out.fontSize = std::clamp<int64_t>(state->fontSize, kMinSize, kMaxSize);
  out.autoSize = state->fontSize == 0 && !aboveZero;
  return out;
}
