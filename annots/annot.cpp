/*
 * Makes annotation records from their dictionaries, draws their appearance into a rectangle and
 * writes changed entries back. Create picks the class by Subtype, then runs Load before
 * LoadAction, which needs the store pointer that Load sets. An edit takes a copy with FetchDict,
 * changes the entry there and hands the copy to StoreDict; the members follow only after that, so
 * a failure leaves record and document in agreement. An annotation written directly in a page's
 * Annots array has ref.num 0, and Adopt gives it an object number when a change is first stored.
 */
#include "annots/annot.h"

#include <cstring>
#include <new>
#include <utility>

#include "annots/acroform.h"
#include "annots/annot_attachment.h"
#include "annots/annot_border.h"
#include "annots/annot_free_text.h"
#include "annots/annot_ink.h"
#include "annots/annot_line.h"
#include "annots/annot_link.h"
#include "annots/annot_markup.h"
#include "annots/annot_passive.h"
#include "annots/annot_polygon.h"
#include "annots/annot_popup.h"
#include "annots/annot_square.h"
#include "annots/annot_stamp.h"
#include "annots/annot_text.h"
#include "annots/annot_widget.h"
#include "content/color_space.h"
#include "content/ext_gstate.h"
#include "content/xobject.h"
#include "core/action.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace {

// The position gives the type code, index + 1: "Text" is 1, "Widget" 20, "RichMedia" 26. An entry
// moved or put in between shifts the codes after it away from the constants that NewOfType
// switches on.
constexpr const char* kSubtypes[] = {
    "Text",      "Link",     "FreeText",       "Line",  "Square", "Circle",    "Polygon",
    "PolyLine",  "Highlight", "Underline",     "Squiggly", "StrikeOut", "Stamp", "Caret",
    "Ink",       "Popup",    "FileAttachment", "Sound", "Movie",  "Widget",    "Screen",
    "PrinterMark", "TrapNet", "Watermark",     "3D",    "RichMedia",
};

// The comparison is exact, so "text" or "link" in lower case comes out as kOther.
uint16_t TypeOf(const char* subtype) {
  for (size_t i = 0; i < sizeof kSubtypes / sizeof kSubtypes[0]; ++i) {
    if (std::strcmp(subtype, kSubtypes[i]) == 0) return static_cast<uint16_t>(i + 1);
  }
  return CPDFAnnot::kOther;
}

// The class of each subtype, or null when memory runs out.
CPDFAnnot* NewOfType(uint16_t type) {
  switch (type) {
    case CPDFAnnot::kText: return new (std::nothrow) CPDFAnnotText;
    case CPDFAnnot::kLink: return new (std::nothrow) CPDFAnnotLink;
    case CPDFAnnot::kFreeText: return new (std::nothrow) CPDFAnnotFreeText;
    case CPDFAnnot::kLine: return new (std::nothrow) CPDFAnnotLine;
    case CPDFAnnot::kSquare:
    case CPDFAnnot::kCircle: return new (std::nothrow) CPDFAnnotSquare(type);
    case CPDFAnnot::kPolygon: return new (std::nothrow) CPDFAnnotPolygon;
    case CPDFAnnot::kPolyLine: return new (std::nothrow) CPDFAnnotPolyline;
    case CPDFAnnot::kHighlight:
    case CPDFAnnot::kUnderline:
    case CPDFAnnot::kSquiggly:
    case CPDFAnnot::kStrikeOut: return CPDFAnnotTextMarkup::New(type);
    case CPDFAnnot::kStamp: return new (std::nothrow) CPDFAnnotStamp;
    case CPDFAnnot::kCaret: return new (std::nothrow) CPDFAnnotCaret;
    case CPDFAnnot::kInk: return new (std::nothrow) CPDFAnnotInk;
    case CPDFAnnot::kPopup: return new (std::nothrow) CPDFAnnotPopup;
    case CPDFAnnot::kFileAttachment: return new (std::nothrow) CPDFAnnotFileAtt;
    case CPDFAnnot::kSound: return new (std::nothrow) CPDFAnnotSound;
    case CPDFAnnot::kMovie: return new (std::nothrow) CPDFAnnotMovie;
    case CPDFAnnot::kWidget: return new (std::nothrow) CPDFAnnotWidget;
    case CPDFAnnot::kScreen: return new (std::nothrow) CPDFAnnotScreen;
    case CPDFAnnot::kPrinterMark: return new (std::nothrow) CPDFAnnotPrintMark;
    case CPDFAnnot::kTrapNet: return new (std::nothrow) CPDFAnnotTrapnet;
    case CPDFAnnot::kWatermark: return new (std::nothrow) CPDFAnnotWatermark;
    case CPDFAnnot::k3D: return new (std::nothrow) CPDFAnnot3D;
    case CPDFAnnot::kRichMedia: return new (std::nothrow) CPDFAnnotRichmedia;
    // An unknown subtype still becomes a record, with the base class's loading and drawing.
    default: return new (std::nothrow) CPDFAnnot(type);
  }
}

// Nothing is masked: a part above 255 would run into its neighbour. Argb(255, 255, 0, 0) is
// 0xFFFF0000.
inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

}  // namespace

// Null when `value` leads to no dictionary, when Subtype is missing or no name, and when memory
// runs out. The caller owns the result.
CPDFAnnot* CPDFAnnot::Create(CPDFParser* store, CPDFAcroForm* form, const CPDFObj* value, int64_t* actionBytes,
                             const CPDFAnnotPlace* place) {
  if (!value) return nullptr;
  CPDFObj dict;
  CPDFParser::CopyResolved(store, dict, value);
  if (dict.tag != PDFOBJ_DICT) return nullptr;
  CPDFObj subtype;
  CPDFParser::CopyResolved(store, subtype, dict.dict->Find("Subtype"));
  if (subtype.tag != PDFOBJ_NAME) return nullptr;
  const uint16_t type = TypeOf(subtype.name);
  CPDFAnnot* annot = NewOfType(type);
  if (!annot) return nullptr;
  // Set before Load, since FetchDict and StoreDict find the annotation by `ref`, or by `place`
  // when it has no number.
  if (value->tag == PDFOBJ_REF) annot->ref = value->ref;
  if (place) annot->place = *place;
  {
    // An annotation without an appearance draws its first one as it loads, with the font its
    // text is written in: annotating, which the annotate right allows.
    CPDFAnnotateScope drawing(store);
    annot->Load(store, form, dict.dict);
  }
  // Without a counter from the caller, this one starts at 0 and serves a single annotation.
  int64_t ownBytes = 0;
  annot->LoadAction(dict.dict, actionBytes ? *actionBytes : ownBytes);
  return annot;
}

CPDFAnnot::CPDFAnnot(uint16_t typeCode) : type(typeCode) { rect.SetEmpty(); }

CPDFAnnot::~CPDFAnnot() {
  Clear();
  // Clear leaves the action alone, so it is released here.
  delete action;
}

void CPDFAnnot::Clear() {
  delete appearance;
  appearance = nullptr;
  ResizeStateNames(0);
  contents.Clear();
  subject.Clear();
  title.Clear();
  modDate.Clear();
  name.Clear();
  flags = 0;
  // Opaque black is also what remains when the next Load finds neither C nor CA.
  color = 0xFF000000;
  popupRef = {};
  replies.Clear();
}

// Changes the record only; AS in the document stays as it is. Null counts as an empty state.
bool CPDFAnnot::SetAppearanceState(const char* state) {
  if (!state) state = "";
  return appearanceState.Set(state, static_cast<int32_t>(std::strlen(state))) != nullptr;
}

// Old names go first, so none outlives a failed resize. With n of 0 or less it only empties the
// list and succeeds.
bool CPDFAnnot::ResizeStateNames(int32_t n) {
  stateNames.Clear();
  return n <= 0 || stateNames.Resize(n);
}

void CPDFAnnot::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  // Set first, because the helpers called below read through it.
  store = parser;
  acroForm = form;
  LoadRect(dict);
  CPDFParser::GetBytes(store, contents, dict->Find("Contents"));
  CPDFParser::GetBytes(store, subject, dict->Find("Subj"));
  CPDFParser::GetBytes(store, title, dict->Find("T"));
  CPDFParser::GetBytes(store, name, dict->Find("NM"));
  CPDFParser::GetBytes(store, modDate, dict->Find("M"));
  LoadColor(dict);
  const CPDFObj* page = dict->Find("P");
  // ListedItem falls back on this page when the annotation was created without a place.
  if (page && page->tag == PDFOBJ_REF) pageRef = page->ref;
  flags = static_cast<uint16_t>(CPDFParser::GetInt(store, dict->Find("F"), 0));
  LoadAppearance(dict);
  const CPDFObj* popupValue = dict->Find("Popup");
  if (popupValue && popupValue->tag == PDFOBJ_REF) popupRef = popupValue->ref;
  // As a 16-bit value brought into 0 to 360, where 360 stays 360 (and 720 becomes 360).
  int32_t r = static_cast<int16_t>(CPDFParser::GetInt(store, dict->Find("Rotate"), 0));
  // The remainder keeps the sign of the dividend: -90 stays -90 and is lifted to 270, while -360
  // gives 0 and needs no lift.
  if (r < 0) {
    r %= 360;
    if (r < 0) r += 360;
  }
  // Taking 1 off before the remainder and adding it after maps onto 1 to 360 instead of 0 to 359:
  // 361 gives 1, 450 gives 449 % 360 + 1 = 90.
  if (r > 360) r = (r - 1) % 360 + 1;
  rotate = static_cast<int16_t>(r);
  CPDFObj bm;
  CPDFParser::CopyResolved(store, bm, dict->Find("BM"));
  if (bm.tag == PDFOBJ_NAME) blendMode = PDFBlendModeFromName(bm.name);
  // The annotation a popup belongs to, and the one a reply answers.
  const CPDFObj* related = type == kPopup ? dict->Find("Parent") : type == kText ? dict->Find("IRT") : nullptr;
  if (related && related->tag == PDFOBJ_REF) relatedNum = related->ref.num;
  if (type == kPopup) popupOpen = CPDFParser::GetBool(store, dict->Find("Open"), 0);
  if (type == kWidget) LoadSignatureState(dict);
}

// Entry A wins. Failing that, a link takes its Dest and a widget the D entry of its AA dictionary,
// while a screen has nothing to fall back on.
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

// FT and V may be inherited, so the walk goes up through Parent and takes each from the nearest
// dictionary that has it. A widget without either, below a field with FT /Sig and no V anywhere
// above, counts as unsigned.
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
        // A V of another kind, or an empty dictionary, is no signature, yet it still ends the
        // search for V.
        signedValue = value.tag == PDFOBJ_DICT && value.dict->count >= 1;
        haveValue = true;
      }
    }
    CPDFObj parent;
    CPDFParser::CopyResolved(store, parent, node->Find("Parent"));
    if (parent.tag != PDFOBJ_DICT) break;
    // `parent` is a copy of its own by now, so `holder` can let go of the ancestor that `node`
    // still points into; `node` must be set anew right after.
    holder = std::move(parent);
    node = holder.dict;
  }
  unsignedSignature = signature && !signedValue;
}

// Gives the number of components, or 0 with `*argb` untouched, which lets LoadColor keep its
// default. An empty array counts as no colour too. The alpha is 255 in each case: [1 0 0] gives
// 0xFFFF0000.
int32_t CPDFAnnot::ColorFromArray(const CPDFObj* value, uint32_t* argb) const {
  if (!value || value->tag != PDFOBJ_ARRAY) return 0;
  const CPDFArray& a = *value->array;
  if (a.count != 1 && a.count != 3 && a.count != 4) return 0;
  uint32_t v[4] = {};
  for (int32_t i = 0; i < a.count; ++i) {
    CKLFixed n;
    v[i] = CKLFixed::ToByte(CPDFParser::GetNumber(store, n, a.At(i)));
  }
  if (a.count == 1) {
    *argb = Argb(255, v[0], v[0], v[0]);
  } else if (a.count == 3) {
    *argb = Argb(255, v[0], v[1], v[2]);
  } else {
    const CPDFColor cmyk{{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                          static_cast<int32_t>(v[3])}};
    // The conversion writes blue first, so red is taken from index 2.
    uint8_t bgra[4];
    g_PDFCSDeviceCMYK.ToBGRA(&g_PDFCSDeviceCMYK, &cmyk, bgra);
    *argb = Argb(255, bgra[2], bgra[1], bgra[0]);
  }
  return a.count;
}

void CPDFAnnot::LoadRect(const CPDFDict* dict) { ReadRect(dict->Find("Rect"), &rect); }

// A value that is no array gives false and leaves `*out` alone. [100 200 50 80] comes out as x 50
// to 100 and y 80 to 200.
bool CPDFAnnot::ReadRect(const CPDFObj* value, CKLRect* out) const {
  CPDFObj held;
  value = CPDFParser::Resolve(store, value, held);
  if (!value || value->tag != PDFOBJ_ARRAY) return false;
  CPDFParser::GetRect(store, *out, value);
  // Any two opposite corners make a rectangle; everything after the load relies on x0 <= x1 and
  // y0 <= y1.
  if (out->x0 > out->x1) std::swap(out->x0, out->x1);
  if (out->y0 > out->y1) std::swap(out->y0, out->y1);
  return true;
}

void CPDFAnnot::LoadColor(const CPDFDict* dict) {
  // C has to come before CA, because ColorFromArray writes an alpha of 255 that CA then replaces:
  // C [1 0 0] with CA 0 ends as 0x00FF0000.
  ColorFromArray(dict->Find("C"), &color);
  // Any number is an opacity, an integer (CA 0) as much as a real.
  CPDFObj held;
  const CPDFObj* ca = CPDFParser::Resolve(store, dict->Find("CA"), held);
  if (!ca || (ca->tag != PDFOBJ_REAL && ca->tag != PDFOBJ_INT)) return;
  CKLFixed alpha;
  color = (color & 0x00FFFFFF) | uint32_t{CKLFixed::ToByte(CPDFParser::GetNumber(store, alpha, ca))} << 24;
}

// Takes AP's N entry, or its entry for the current state when N is a dictionary of states. With AS
// /On and N holding On and Off, both names are kept for the record and the stream under On becomes
// the appearance.
void CPDFAnnot::LoadAppearance(const CPDFDict* dict) {
  CPDFObj ap;
  CPDFParser::CopyResolved(store, ap, dict->Find("AP"));
  if (ap.tag != PDFOBJ_DICT) return;
  CPDFObj stateValue;
  CPDFParser::CopyResolved(store, stateValue, dict->Find("AS"));
  const char* state = stateValue.tag == PDFOBJ_NAME     ? stateValue.name
                      : stateValue.tag == PDFOBJ_STRING ? stateValue.str.AsText()
                                                        : nullptr;
  if (state && !*state) state = nullptr;
  CPDFObj chosen;
  const CPDFObj* byState = state ? ap.dict->Find(state) : nullptr;
  if (state) SetAppearanceState(state);
  // A state that names an entry of AP itself (AS /N) takes that entry.
  CPDFParser::CopyResolved(store, chosen, byState ? byState : ap.dict->Find("N"));
  if (chosen.tag == PDFOBJ_DICT && state && chosen.dict->count > 0) {
    LoadStateNames(chosen.dict);
    CPDFObj entry;
    CPDFParser::CopyResolved(store, entry, chosen.dict->Find(state));
    // Moved only after the lookup, since this releases the dictionary that the entry was found in.
    chosen = std::move(entry);
  }
  // A dictionary of states without a usable AS ends here as well: no state is guessed, and the
  // annotation has no appearance.
  if (chosen.tag != PDFOBJ_STREAM) return;
  CPDFForm* form = new (std::nothrow) CPDFForm;
  if (!form) return;
  form->store = store;
  form->value = std::move(chosen);
  appearance = form;
}

void CPDFAnnot::LoadStateNames(const CPDFDict* states) {
  // The count is kept in 16 bits; a larger dictionary gives its first names.
  const int32_t n = states->count < INT16_MAX ? states->count : INT16_MAX;
  if (!ResizeStateNames(n)) return;
  // Set after the resize has succeeded, so that it matches the names there is room for.
  stateCount = static_cast<int16_t>(n);
  for (int32_t i = 0; i < n; ++i) {
    const char* key = states->KeyAt(i);
    stateNames[i].Set(key, static_cast<int32_t>(std::strlen(key)));
  }
}

// The callback answers in two halves. An upper half other than 0 ends the drawing of this
// annotation; the lower one is a highlight colour, which only DrawWithHighlight uses. So
// 0x100000000 skips the annotation and 0x40FF0000 lets it be drawn.
void CPDFAnnot::Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* drawRect) {
  if (!appearance || (flags & (kInvisible | kHidden))) return;
  if (drawRect->callback && (drawRect->callback(drawRect->context, this, matrix, drawRect) >> 32) != 0) return;
  DrawAppearance(target, matrix, drawRect);
}

// Unlike Draw, this goes on without an appearance: the highlight depends on the callback and
// HighlightsRect, not on the flags.
void CPDFAnnot::DrawWithHighlight(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* drawRect) {
  uint32_t highlight = kHighlightColor;
  if (drawRect->callback) {
    const int64_t answer = drawRect->callback(drawRect->context, this, matrix, drawRect);
    if ((answer >> 32) != 0) return;
    highlight = static_cast<uint32_t>(answer);
  }
  if (appearance && !(flags & (kInvisible | kHidden))) DrawAppearance(target, matrix, drawRect);
  if (!HighlightsRect()) return;
  // Over the appearance, whatever state it, the page content or the annotation drawn before left
  // in the target.
  target->ResetStates(target);
  target->SetCTM(matrix);
  FillHighlight(target, drawRect, highlight);
}

// Both callers have made sure that `appearance` is set.
void CPDFAnnot::DrawAppearance(CPDFGRender* target, const CKLMatrix& matrix, const CPDFAnnotDrawRect* drawRect) {
  // The box, matrix and resources used below belong to the loaded form, so this comes before they
  // are read.
  appearance->Load();
  CKLRect box = appearance->bbox;
  appearance->matrix.TransformRect(box);
  CKLMatrix fit;
  if (!FitBox(box, drawRect->rect, &fit)) return;

  target->ResetStates(target);
  target->SetCTM(matrix);
  // The blend mode and the fit are set inside this pair of push and pop, so neither reaches what
  // is drawn next.
  target->PushState(target);
  target->SetBlendMode(blendMode);
  target->ConcatCTM(fit);
  // A 1.x document draws appearance forms without their transparency group.
  if (appearance->GetGroupFlags() && store && store->version[0] < '2') appearance->hasGroup = 0;
  // A form without resources of its own draws with the interactive form's defaults.
  CPDFResources* resources = appearance->resources ? appearance->resources
                             : acroForm                 ? acroForm->DefaultResources()
                                                        : nullptr;
  target->DrawForm(appearance, resources);
  target->PopState(target);
  target->ResetStates(target);
}

// Scales `box` to the size of `r`, then moves it there. Box x 10 to 60 and rectangle x 100 to 200
// give a scale of 100 / 50 = 2; the scaled box starts at 20, so e is 80, and 10 * 2 + 80 = 100, 60
// * 2 + 80 = 200. A box without width or height is refused, as it would be a divisor of 0.
bool CPDFAnnot::FitBox(const CKLRect& box, const CKLRect& r, CKLMatrix* fit) {
  if (box.x0 >= box.x1 || box.y0 >= box.y1) return false;
  const CKLFixed sy = CKLFixed::Div(KLWrapSub(r.y1, r.y0), KLWrapSub(box.y1, box.y0));
  const CKLFixed sx = CKLFixed::Div(KLWrapSub(r.x1, r.x0), KLWrapSub(box.x1, box.x0));
  *fit = CKLMatrix{sx < 0 ? CKLFixed(KLWrapNeg(sx)) : sx, 0, 0, sy < 0 ? CKLFixed(KLWrapNeg(sy)) : sy, 0, 0};
  CKLRect fitted = box;
  fit->TransformRect(fitted);
  // The lower corner is looked for here and a negative scale is turned positive above, so a
  // rectangle with swapped corners places the drawing without mirroring it.
  fit->e = KLWrapSub(r.x0 < r.x1 ? r.x0 : r.x1, fitted.x0);
  fit->f = KLWrapSub(r.y0 < r.y1 ? r.y0 : r.y1, fitted.y0);
  return true;
}

// Gives a copy: changes to `out` reach the document only through StoreDict.
bool CPDFAnnot::FetchDict(CPDFObj& out) const {
  out.Clear();
  if (!store) return false;
  if (ref.num != 0) {
    store->FetchObject(out, ref);
    return out.tag == PDFOBJ_DICT;
  }
  CPDFObj page, list;
  CPDFRef listRef;
  const CPDFObj* item = ListedItem(page, list, listRef, nullptr);
  if (!item) return false;
  out.SetDict(item->dict);
  // A copy cut short by lack of memory has fewer entries; stored back, it would lose the rest.
  return out.tag == PDFOBJ_DICT && out.dict->count == item->dict->count;
}

// Finds an annotation that has no object number in its page's Annots. The result points into
// `list`, which the caller must keep. A known place decides by index alone; otherwise the first
// dictionary equal to `match` is taken, and with a null `match` nothing is found.
CPDFObj* CPDFAnnot::ListedItem(CPDFObj& page, CPDFObj& list, CPDFRef& listRef, const CPDFDict* match) const {
  const CPDFRef pageOf = place.page.num != 0 ? place.page : pageRef;
  if (!store || pageOf.num == 0) return nullptr;
  store->FetchObject(page, pageOf);
  if (page.tag != PDFOBJ_DICT) return nullptr;
  const CPDFObj* annots = page.dict->Find("Annots");
  if (!annots) return nullptr;
  listRef = CPDFRef{0, 0};
  if (annots->tag == PDFOBJ_REF) {
    listRef = annots->ref;
    store->FetchObject(list, listRef);
  } else {
    list.Assign(annots);
  }
  if (list.tag != PDFOBJ_ARRAY) return nullptr;
  // An index past the end, or one that holds no dictionary, gives null instead of falling back on
  // a search.
  if (place.page.num != 0 && place.index >= 0) {
    CPDFObj* item = place.index < list.array->count ? list.array->At(place.index) : nullptr;
    return item && item->tag == PDFOBJ_DICT ? item : nullptr;
  }
  for (int32_t i = 0; match && i < list.array->count; ++i) {
    CPDFObj* candidate = list.array->At(i);
    if (candidate->tag == PDFOBJ_DICT && candidate->dict->Compare(match) == 0) return candidate;
  }
  return nullptr;
}

// Turns a dictionary written in Annots into an object. If it is item 2 and the new number is 57,
// the copied array gets the reference 57 0 there, the dictionary is stored as object 57 and ref
// becomes {57, 0}. Up to the first slot the work is done on local copies, so a failure before it
// leaves Annots as it was.
bool CPDFAnnot::Adopt(const CPDFDict* dict) {
  CPDFObj page, list;
  CPDFRef listRef;
  CPDFObj* item = ListedItem(page, list, listRef, dict);
  if (!item) return false;
  const int32_t number = static_cast<int32_t>(store->NewObjNum());
  item->SetRef(number, 0);
  // Annots is an array object of its own or written in the page; the changed one is stored there.
  CPDFRef holderRef = listRef;
  CPDFObj holder;
  if (listRef.num != 0) {
    holder = std::move(list);
  } else {
    // `list` is a changed copy of the array written in the page, so it has to go back into the
    // page, which is then stored as a whole.
    page.dict->SetArray("Annots", list.array);
    if (!Holds(page.dict, "Annots", PDFOBJ_ARRAY)) return false;
    holderRef = place.page.num != 0 ? place.page : pageRef;
    holder = std::move(page);
  }
  CPDFObj own;
  own.SetDict(dict);
  if (own.tag != PDFOBJ_DICT || own.dict->count != dict->count) return false;
  CPDFNewObj* slot = store->GetNewObj(number, 0);
  if (!slot) return false;
  slot->value = std::move(own);
  slot->number = number;
  slot->generation = 0;
  // Without the changed Annots the new object is only an unused one.
  CPDFNewObj* holderSlot = store->GetNewObj(holderRef.num, holderRef.gen);
  if (!holderSlot) return false;
  holderSlot->value = std::move(holder);
  holderSlot->number = holderRef.num;
  holderSlot->generation = holderRef.gen;
  ref = CPDFRef{number, 0};
  return true;
}

bool CPDFAnnot::StoreDict(const CPDFDict* dict) {
  // The first change of an annotation drawn from its entries alone stores that drawing with it.
  if (appearance && appearance->inMemory) return StoreWithDrawnAppearance(dict);
  return StoreDictValue(dict);
}

// `store` must be set, which a successful FetchDict has shown.
bool CPDFAnnot::StoreDictValue(const CPDFDict* dict) {
  if (ref.num == 0) return Adopt(dict);
  // The copy is made before the slot is touched, so a failed copy leaves the stored object.
  CPDFObj value;
  value.SetDict(dict);
  if (value.tag != PDFOBJ_DICT || value.dict->count != dict->count) return false;
  CPDFNewObj* slot = store->GetNewObj(ref.num, ref.gen);
  if (!slot) return false;
  slot->value = std::move(value);
  slot->number = ref.num;
  slot->generation = ref.gen;
  return true;
}

// The writers of entries do not use what the Set calls may answer; they look the entry up again to
// learn whether it was written.
bool CPDFAnnot::Holds(const CPDFDict* dict, const char* key, int32_t tag) {
  const CPDFObj* v = dict->Find(key);
  return v && v->tag == tag;
}

// Adding 127, about half of 255, rounds to the nearest value, and 255 gives exactly kOne. The mask
// takes the low byte, so RgbArray can pass a shifted colour as it is.
CKLFixed CPDFAnnot::ByteToReal(uint32_t v) {
  return CKLFixed((static_cast<int64_t>(v & 0xFF) * CKLFixed::kOne + 127) / 255);
}

// The alpha is dropped: 0xFF336699 gives 0.2, 0.4 and 0.6. A count other than 3 means that an
// append failed.
bool CPDFAnnot::RgbArray(uint32_t argb, CPDFArray* out) {
  out->AppendReal(ByteToReal(argb >> 16));
  out->AppendReal(ByteToReal(argb >> 8));
  out->AppendReal(ByteToReal(argb));
  return out->count == 3;
}

// Starts from a copy of the BS in place, so that entries WriteChanges does not touch are kept.
// Only `dict` changes; storing it is up to the caller.
bool CPDFAnnot::SetBorderEntry(CPDFDict* dict, const CPDFAnnotBorder& border) const {
  CPDFObj held;
  CPDFParser::CopyResolved(store, held, dict->Find("BS"));
  CPDFDict bs;
  if (held.tag == PDFOBJ_DICT) {
    bs.CopyFrom(held.dict);
    if (bs.count != held.dict->count) return false;
  }
  if (!border.WriteChanges(store, &bs)) return false;
  dict->SetDict("BS", &bs);
  return Holds(dict, "BS", PDFOBJ_DICT);
}

// Compares without the alpha and leaves an equal colour in its own form: a C of [0] stays a gray
// array when the new colour is 0x80000000. `*changed` is only ever raised, so several writers can
// share one flag.
bool CPDFAnnot::WriteColorEntry(CPDFDict* dict, const char* key, uint32_t argb, bool* changed) const {
  uint32_t held = 0;
  if (ColorFromArray(dict->Find(key), &held) && ((held ^ argb) & 0x00FFFFFF) == 0) return true;
  CPDFArray rgb;
  if (!RgbArray(argb, &rgb)) return false;
  dict->SetArray(key, &rgb);
  *changed = true;
  return Holds(dict, key, PDFOBJ_ARRAY);
}

bool CPDFAnnot::WriteOpacityEntry(CPDFDict* dict, uint8_t alpha, bool* changed) const {
  CPDFObj held;
  const CPDFObj* ca = CPDFParser::Resolve(store, dict->Find("CA"), held);
  // A missing CA counts as full opacity, so alpha 255 writes nothing. The comparison in bytes also
  // keeps a CA whose finer fraction rounds to the same alpha.
  CKLFixed value = CKLFixed::kOne;
  if (ca && (ca->tag == PDFOBJ_REAL || ca->tag == PDFOBJ_INT)) CPDFParser::GetNumber(store, value, ca);
  if (CKLFixed::ToByte(value) == alpha) return true;
  dict->SetReal("CA", ByteToReal(alpha));
  *changed = true;
  return Holds(dict, "CA", PDFOBJ_REAL);
}

bool CPDFAnnot::WriteInteriorColor(uint32_t argb, uint32_t* interior) {
  if (flags & kLocked) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  bool changed = false;
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  // Alpha 0 stands for no interior at all, so IC is taken out instead of written.
  if (alpha) {
    if (!WriteColorEntry(dict.dict, "IC", argb, &changed)) return false;
    // With the stroke's alpha, the whole annotation has that opacity.
    if (alpha == color >> 24 && !WriteOpacityEntry(dict.dict, alpha, &changed)) return false;
  } else if (dict.dict->Find("IC")) {
    dict.dict->SetValue("IC", nullptr);
    changed = true;
  }
  // Nothing is stored when the entries already agree, but `*interior` still takes the new value,
  // because its alpha may differ without being written.
  if (changed && !StoreDict(dict.dict)) return false;
  *interior = argb;
  Repaint();
  return true;
}

// kLocked is not tested here: SetLocked(false) has to get through on a locked annotation.
bool CPDFAnnot::WriteFlags(uint16_t newFlags) {
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  dict.dict->SetInt("F", newFlags);
  if (!Holds(dict.dict, "F", PDFOBJ_INT) || !StoreDict(dict.dict)) return false;
  flags = newFlags;
  return true;
}

void CPDFAnnot::SetColor(uint32_t argb) {
  CPDFObj dict;
  if (!FetchDict(dict)) return;
  bool changed = false;
  if (!WriteColorEntry(dict.dict, "C", argb, &changed)) return;
  // CA is the opacity of the whole annotation: written when every colour it paints has the new
  // alpha.
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  uint32_t interior = 0;
  // Stroke 0x80FF0000 over an interior with alpha 255 writes C but leaves CA, which would fade the
  // interior too; the stroke's alpha is then held in `color` alone.
  const bool whole = !GetInteriorColor(&interior) || interior >> 24 == alpha;
  if (whole && !WriteOpacityEntry(dict.dict, alpha, &changed)) return;
  if (changed && !StoreDict(dict.dict)) return;
  color = argb;
}

// `r` is taken as given, without the swap of corners that ReadRect makes, so it must come with x0
// <= x1 and y0 <= y1. An annotation without an object number is refused.
bool CPDFAnnot::SetRect(const CKLRect& r) {
  if (ref.num == 0 || (flags & kLocked)) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  dict.dict->SetRect("Rect", &r);
  if (!Holds(dict.dict, "Rect", PDFOBJ_ARRAY) || !StoreDict(dict.dict)) return false;
  rect = r;
  return true;
}

void CPDFAnnot::SetReadOnly(bool on) {
  WriteFlags(static_cast<uint16_t>(on ? flags | kReadOnly : flags & ~kReadOnly));
}

void CPDFAnnot::SetLocked(bool on) {
  // Spares the document a changed object when the lock already stands as asked.
  if (on == ((flags & kLocked) != 0)) return;
  WriteFlags(static_cast<uint16_t>(on ? flags | kLocked : flags & ~kLocked));
}

void CPDFAnnot::SetHidden(bool on) {
  // Either bit alone keeps Draw from drawing, so both must be cleared to show the annotation
  // again.
  constexpr uint16_t kBoth = kInvisible | kHidden;
  WriteFlags(static_cast<uint16_t>(on ? flags | kBoth : flags & ~kBoth));
}

// Removes CA and changes F in one copy, so that both are stored together or not at all; WriteFlags
// would store F by itself.
void CPDFAnnot::MakePrintable() {
  CPDFObj dict;
  if (!FetchDict(dict)) return;
  const uint16_t newFlags = static_cast<uint16_t>((flags & ~(kInvisible | kHidden | kNoView)) | kPrint);
  dict.dict->SetValue("CA", nullptr);
  dict.dict->SetInt("F", newFlags);
  if (!Holds(dict.dict, "F", PDFOBJ_INT) || !StoreDict(dict.dict)) return;
  flags = newFlags;
}

bool CPDFAnnot::HasTexts() const {
  constexpr uint32_t kWithout = 1u << kLink | 1u << kPopup | 1u << kMovie | 1u << kWidget | 1u << kScreen |
                                1u << kPrinterMark | 1u << kTrapNet | 1u << kWatermark | 1u << k3D;
  // Type codes serve as bit positions, so they must stay below 32. A type that is not listed, such
  // as kText, has texts.
  return ((kWithout >> type) & 1) == 0;
}

// Null `data` removes the entry, while a length of 0 with `data` set writes an empty string.
// `cached` must be the member that belongs to `key`.
bool CPDFAnnot::SetText(CKLBytes* cached, const char* key, const void* data, int32_t length) {
  if (!HasTexts() || length < 0) return false;
  // Made before anything is stored, so that a failed copy leaves both the cached text and the
  // document as they were.
  CKLBytes copy;
  if (data && !copy.Set(data, length)) return false;
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  dict.dict->SetString(key, data, length);
  if ((data ? !Holds(dict.dict, key, PDFOBJ_STRING) : dict.dict->Find(key) != nullptr) || !StoreDict(dict.dict))
    return false;
  *cached = std::move(copy);
  return true;
}

void CPDFAnnot::FillHighlight(CPDFGRender* target, const CPDFAnnotDrawRect* drawRect, uint32_t argb) {
  // The colour below is given as red, green and blue bytes, so the fill space must be RGB before
  // it is set.
  if (target->state) target->state->fillSpace = &g_PDFCSDeviceRGB;
  // The colour passed in counts only when a callback chose it.
  if (!drawRect->callback) argb = kHighlightColor;
  const CKLFixed alpha = ByteToReal(argb >> 24);
  // A callback that answers 0 therefore gets the appearance without a highlight.
  if (alpha == 0) return;
  const CPDFColor fill{{static_cast<int32_t>(argb >> 16 & 0xFF), static_cast<int32_t>(argb >> 8 & 0xFF),
                        static_cast<int32_t>(argb & 0xFF)}};
  target->SetFillColor(target, &fill);
  target->SetFillAlpha(&alpha);
  target->path.AddRect(drawRect->rect);
  if (!target->IsContentHidden()) target->FillPathOp(target, &target->path, 1, 0);
  // Emptied even when hidden content kept it from being filled, or the rectangle would become part
  // of the next path.
  CPDFGRender::EmptyPath(&target->path);
}
