#include "annots/annot_widget.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "content/xobject.h"
#include "core/action.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/text_convert.h"
#include "filters/pdf_stream.h"
#include "render/render_target.h"
#include "render/text_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
// Radio states longer than this are someone's real drawing, never the placeholder pair.
constexpr int64_t kMaxRepairedStateBytes = 256;

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// The decoded bytes of a stream shorter than `limit`; false otherwise.
bool SmallStreamBytes(CPDFParser* store, const CPDFObj& value, int64_t limit, CKLBytes* out) {
  if (value.tag != PDFOBJ_STREAM) return false;
  CPDFStream* stage = store->OpenStream(value.stream);
  if (!stage) return false;
  int64_t length = 0;
  // Read past the limit, so that a longer stream shows as longer.
  uint8_t* bytes = CPDFStream::ReadAll(stage, limit * 16, &length);
  delete stage;
  if (!bytes) return false;
  const bool ok = length < limit && (length == 0 || out->Set(bytes, static_cast<int32_t>(length)) != nullptr);
  KLFree(bytes);
  return ok;
}

// True when `rect` (user space of `matrix`) meets the target's clip box; a target without one (a
// text collector) runs every appearance.
bool ClipReaches(CPDFGRender* target, const CKLMatrix& matrix, const CKLRect& rect) {
  if (target->IsTextCollector() || !target->state) return true;
  const CKLRect& clip = target->state->clipBox;
  CKLRect d = rect;
  matrix.TransformRect(d);
  return std::max<int64_t>(d.x0, clip.x0) < std::min<int64_t>(d.x1, clip.x1) &&
         std::max<int64_t>(d.y0, clip.y0) < std::min<int64_t>(d.y1, clip.y1);
}

}  // namespace

int32_t CPDFAnnotWidget::NormalizeRotation(int32_t degrees) {
  int32_t r = degrees % 360;
  if (r < 0) r += 360;
  return r;
}

void CPDFAnnotWidget::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  LinkField();
  quadding = CPDFParser::GetInt(store, dict->Find("Q"), 0);
  CPDFObj mk;
  CPDFParser::CopyResolved(store, mk, dict->Find("MK"));
  if (mk.tag == PDFOBJ_DICT) rotation = NormalizeRotation(CPDFParser::GetInt(store, mk.dict->Find("R"), 0));
  ReadMKColor("BC", &borderColor, dict);
  ReadMKColor("BG", &backColor, dict);
  border.ReadOfAnnot(store, dict);
  RunDefaultAppearance();
  if (fontSize < 0) {
    // The text runs across the rectangle's width when turned a quarter.
    const bool quarter = rotation == 90 || rotation == 270;
    const CKLFixed extent = quarter ? KLWrapSub(rect.x1, rect.x0) : KLWrapSub(rect.y1, rect.y0);
    fontSize = KLWrapSub(extent, 4 * kOne);
  }
  // Mending a field's own appearances is form work, which the annotate right allows.
  CPDFAnnotateScope formWork(store);
  RepairRadio(dict);
  // An appearance the widget made when it was loaded before is the one it shows.
  bool fromValue = false;
  const int32_t made = acroForm && ref.num != 0 ? acroForm->KeptAppearance(ref.num, &fromValue) : 0;
  if (made != 0 && UseAppearance(CPDFRef{made, 0})) {
    appearanceCreated = true;
    drawsValue = fromValue;
  }
}

void CPDFAnnotWidget::LinkField() {
  if (ref.num == 0) return;
  if (CPDFField* found = acroForm ? acroForm->FindField(ref.num) : nullptr) {
    found->widget = this;
    field = found;
    fieldOwnedByForm = true;
    return;
  }
  // A widget outside the form's tree reads its own dictionary as its field.
  CPDFField* own = new (std::nothrow) CPDFField;
  if (!own) return;
  own->Load(nullptr, store, ref);
  own->widget = this;
  field = own;
  fieldOwnedByForm = false;
}

// The fill colour and font size that DA sets, read by running it on a target that draws nothing.
void CPDFAnnotWidget::RunDefaultAppearance() {
  if (!field || (field->type != CPDFField::kText && field->type != CPDFField::kChoice)) return;
  // DA is inheritable: a kid without one takes its nearest ancestor's.
  const CPDFObj* found = nullptr;
  for (const CPDFField* node = field; node && !found; node = node->parent) {
    const CPDFObj& own = node->defaultAppearance;
    if (own.tag == PDFOBJ_STRING && own.str.length > 0) found = &own;
  }
  if (!found) return;
  if (appearance) appearance->Load();
  const KLDefaultAppearance da = KLRunDefaultAppearance(found->str, appearance ? appearance->resources : nullptr);
  textColor = (color & 0xFF000000) | da.rgb;
  daFontName.Copy(&da.fontName);
  fontSize = da.fontSize > 0 ? da.fontSize : CKLFixed(static_cast<int64_t>(kDefaultFontSize) * kOne);
  autoSize = da.autoSize;
}

void CPDFAnnotWidget::ReadMKColor(const char* key, uint32_t* out, const CPDFDict* dict) const {
  CPDFObj value;
  CPDFParser::CopyResolved(store, value, dict->Find(key));
  if (value.tag != PDFOBJ_ARRAY) {
    CPDFObj mk;
    CPDFParser::CopyResolved(store, mk, dict->Find("MK"));
    if (mk.tag != PDFOBJ_DICT) return;
    CPDFParser::CopyResolved(store, value, mk.dict->Find(key));
    if (value.tag != PDFOBJ_ARRAY) return;
  }
  if (value.array->count == 1) {
    CKLFixed g = 0;
    CPDFParser::GetNumber(store, g, value.array->At(0));
    // Reals read from a file can fall a few units short of the decimal written (0.5 reads
    // as 0.5 - 2^-25); snapped to 2^-20 first, 0.5 gives 128 as written.
    const int64_t snapped = (int64_t{g} + 32) & ~int64_t{63};
    const uint32_t v = g >= kOne ? 255u : g > 0 ? static_cast<uint32_t>((snapped * 255 + kOne / 2) >> 26) : 0u;
    *out = Argb(255, v, v, v);
    return;
  }
  uint32_t argb = 0;
  if (ColorFromArray(&value, &argb) == 0) return;
  *out = (argb & 0x00FFFFFF) | (color & 0xFF000000);
}

bool CPDFAnnotWidget::WriteMKColor(const char* key, uint32_t argb, CPDFDict* dict) const {
  CPDFArray rgb;
  if (!RgbArray(argb, &rgb)) return false;
  // The colour belongs in MK; a copy beside it, which only this reader would take, goes.
  dict->SetValue(key, nullptr);
  CPDFObj* mk = dict->Find("MK");
  if (mk && mk->tag == PDFOBJ_REF) {
    const CPDFRef mkRef = mk->ref;
    CPDFObj held;
    store->FetchObject(held, mkRef);
    if (held.tag == PDFOBJ_DICT) {
      held.dict->SetArray(key, &rgb);
      if (!Holds(held.dict, key, PDFOBJ_ARRAY)) return false;
      store->SetDictObj(mkRef.num, mkRef.gen, held.dict);
      return true;
    }
  }
  if (!mk || mk->tag != PDFOBJ_DICT) {
    CPDFDict fresh;
    dict->SetDict("MK", &fresh);
    mk = dict->Find("MK");
    if (!mk || mk->tag != PDFOBJ_DICT) return false;
  }
  mk->dict->SetArray(key, &rgb);
  return Holds(mk->dict, key, PDFOBJ_ARRAY);
}

void CPDFAnnotWidget::RepairRadio(const CPDFDict* dict) {
  if (!field || field->type != CPDFField::kButton || !(field->flags & CPDFField::kRadio)) return;
  CPDFObj ap, normal, on, off;
  CPDFParser::CopyResolved(store, ap, dict->Find("AP"));
  if (ap.tag != PDFOBJ_DICT) return;
  CPDFParser::CopyResolved(store, normal, ap.dict->Find("N"));
  if (normal.tag != PDFOBJ_DICT) return;
  CPDFParser::CopyResolved(store, on, normal.dict->Find("On"));
  CPDFParser::CopyResolved(store, off, normal.dict->Find("Off"));
  CKLBytes onBytes, offBytes;
  if (!SmallStreamBytes(store, on, kMaxRepairedStateBytes, &onBytes) ||
      !SmallStreamBytes(store, off, kMaxRepairedStateBytes, &offBytes) || onBytes.length != offBytes.length ||
      (onBytes.length > 0 && std::memcmp(onBytes.data, offBytes.data, onBytes.length) != 0)) {
    return;
  }
  CPDFForm* onForm = AddAppearanceState("On");
  CPDFForm* offForm = onForm ? AddAppearanceState("Off") : nullptr;
  if (onForm && offForm) {
    onForm->Load();
    offForm->Load();
    // The ring fits the shorter side and sits in the middle of the rectangle.
    const CKLFixed w = KLWrapSub(rect.x1, rect.x0), h = KLWrapSub(rect.y1, rect.y0);
    const CKLFixed r = (w < h ? w : h) >> 1;
    const CKLFixed cx = KLWrapAdd(rect.x0, w >> 1), cy = KLWrapAdd(rect.y0, h >> 1);
    const CKLFixed r1 = r - (r >> 3);
    const CKLFixed r2 = r1 - (r1 >> 2);
    CKLPath path;
    // The inner circle turns the other way, so that it cuts the ring open.
    path.AddCircle(cx, cy, r, false);
    path.AddCircle(cx, cy, r1, true);
    CKLStrBuf content;
    char* ring = path.ToContent();
    content.Append("q\r\n");
    if (ring) content.Append(ring);
    content.Append("f\r\nQ\r\n");
    KLFree(ring);
    offForm->SetContent(rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
    path.AddCircle(cx, cy, r2, false);
    char* dot = path.ToContent();
    content.Append("q\r\n");
    if (dot) content.Append(dot);
    content.Append("f\r\nQ\r\n");
    KLFree(dot);
    onForm->SetContent(rect, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  }
  delete onForm;
  delete offForm;
  ResetToOff();
}

void CPDFAnnotWidget::ResetToOff() {
  if (!field) return;
  CPDFObj dict, ap, normal;
  if (!FetchDict(dict)) return;
  CPDFParser::CopyResolved(store, ap, dict.dict->Find("AP"));
  if (ap.tag != PDFOBJ_DICT) return;
  CPDFParser::CopyResolved(store, normal, ap.dict->Find("N"));
  if (normal.tag != PDFOBJ_DICT) return;
  delete appearance;
  appearance = nullptr;
  CPDFObj off;
  CPDFParser::CopyResolved(store, off, normal.dict->Find("Off"));
  if (off.tag == PDFOBJ_STREAM) {
    if (CPDFForm* form = new (std::nothrow) CPDFForm) {
      form->store = store;
      form->value = std::move(off);
      appearance = form;
    }
  }
  SetAppearanceState("Off");
  dict.dict->SetName("AS", "Off");
  StoreDict(dict.dict);
}

void CPDFAnnotWidget::Clear() {
  fontRef = {0, 0};
  storedText = kUnjudged;
  delete action;
  action = nullptr;
  if (field) {
    if (field->widget == this) field->widget = nullptr;
    if (!fieldOwnedByForm) delete field;
    field = nullptr;
  }
  fieldOwnedByForm = false;
  CPDFAnnot::Clear();
}

int CPDFAnnotWidget::IsReadOnly() const {
  // Without a field the widget answers the flag SetReadOnly writes.
  return field ? (field->IsReadOnly() ? 1 : 0) : flags & kReadOnly;
}

void CPDFAnnotWidget::SetReadOnly(bool on) {
  if (ref.num != 0) CPDFAnnot::SetReadOnly(on);
  if (field) field->SetReadOnly(on);
}

bool CPDFAnnotWidget::GetInteriorColor(uint32_t* argb) const {
  if ((backColor >> 24) == 0) return false;
  *argb = backColor;
  return true;
}

CKLBytes CPDFAnnotWidget::TextForBuild() const {
  CKLBytes text;
  if (!field) return text;
  if (const CKLBytes* value = field->GetTextValue()) {
    text.Copy(value);
  } else if (const CKLBytes* choice = field->IsComboBox() ? field->ChoiceText() : nullptr) {
    // The combo box keeps showing its choice.
    text.Copy(choice);
  }
  return text;
}

bool CPDFAnnotWidget::WriteBorderStyle() {
  CPDFObj dict;
  return FetchDict(dict) && SetBorderEntry(dict.dict, border) && PointAPAtAppearance(dict.dict) &&
         StoreDict(dict.dict);
}

bool CPDFAnnotWidget::SetBorderWidth(float width) {
  CKLFixed w = 0;
  if (!field || !CPDFAnnotBorder::FixedFromHost(width, &w) || w < 0) return false;
  if (w == border.width) return true;
  border.width = w;
  BuildLookAppearance();
  return WriteBorderStyle();
}

bool CPDFAnnotWidget::SetBorderDash(const float* values, int32_t count) {
  if (!field) return false;
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border) || !fresh.SetDash(values, count)) return false;
  border.Swap(fresh);
  BuildLookAppearance();
  return WriteBorderStyle();
}

int32_t CPDFAnnotWidget::SetMKColor(const char* key, uint32_t argb, uint32_t* member) {
  if (!field) return 0;
  const uint32_t before = *member;
  *member = argb;
  CPDFObj dict;
  // The look changes, never the value or DA: the field shows what it showed, in new colours.
  if (BuildLookAppearance() && FetchDict(dict) && WriteMKColor(key, argb, dict.dict) &&
      PointAPAtAppearance(dict.dict) && StoreDict(dict.dict))
    return 1;
  // The colour the host reads back stays the one the file holds.
  *member = before;
  return 0;
}

bool CPDFAnnotWidget::DrawsLookAnew() const { return field && (field->IsTextField() || field->IsComboBox()); }

int32_t CPDFAnnotWidget::SetBorderColor(uint32_t argb) { return SetMKColor("BC", argb, &borderColor); }

int32_t CPDFAnnotWidget::SetBackColor(uint32_t argb) { return SetMKColor("BG", argb, &backColor); }

void CPDFAnnotWidget::Draw(CPDFGRender* target, const CKLMatrix& matrix, CPDFAnnotDrawRect* drawRect) {
  uint32_t highlight = 0;
  if (drawRect->callback) {
    const int64_t answer = drawRect->callback(drawRect->context, this, matrix, drawRect);
    if ((answer >> 32) != 0) return;
    highlight = static_cast<uint32_t>(answer);
  }
  const bool shown = !(flags & (kInvisible | kHidden));
  if (shown) MakeNeededAppearance();
  if (appearance && shown) {
    appearance->Load();
    CKLRect box = appearance->bbox;
    appearance->matrix.TransformRect(box);
    if (box.x0 >= box.x1 || box.y0 >= box.y1) return;
    DrawAppearance(target, matrix, drawRect);
    // A value the stored appearance does not show is drawn from a generated one, made once, by a
    // render that draws the widget. Unless the form leaves its appearances to the reader it is
    // drawn only: the document keeps the stored one until an edit of this widget.
    const CKLBytes* value = field && field->IsTextField() && !field->IsReadOnly() && !appearanceCreated &&
                                    ClipReaches(target, matrix, drawRect->rect)
                                ? field->GetTextValue()
                                : nullptr;
    if (value && value->length > 0) {
      CPDFAnnotateScope formWork(store);
      char16_t first[2] = {0, 0};
      PDFTextToUTF16(value, reinterpret_cast<WCHAR*>(first), 2);
      CKLBytes copy;
      copy.Copy(value);
      if (first[0] != 0 && !StoredAppearanceShowsText(drawRect) && BuildShownAppearance(copy) && appearance) {
        if (acroForm && acroForm->NeedsAppearances()) StoreMadeAppearance();
        DrawAppearance(target, matrix, drawRect);
      }
    }
    if (field && field->type == CPDFField::kChoice) {
      field->DrawComboButton(target, matrix, drawRect, TextAxes());
    }
  }
  if (!HighlightsRect()) return;
  target->ResetStates(target);
  target->SetCTM(matrix);
  FillHighlight(target, drawRect, highlight);
}

CKLMatrix CPDFAnnotWidget::QuarterTurn(int32_t degrees) {
  switch (degrees) {
    case 90: return CKLMatrix{0, kOne, -kOne, 0, 0, 0};
    case 180: return CKLMatrix{-kOne, 0, 0, -kOne, 0, 0};
    case 270: return CKLMatrix{0, -kOne, kOne, 0, 0, 0};
    default: return CKLMatrix{kOne, 0, 0, kOne, 0, 0};
  }
}

CKLMatrix CPDFAnnotWidget::TextAxes() const {
  if (rotation != 0 || !appearance) return QuarterTurn(rotation);
  appearance->Load();
  CKLMatrix axes = appearance->matrix;
  axes.e = axes.f = 0;
  return axes;
}

bool CPDFAnnotWidget::StoredAppearanceShowsText(const CPDFAnnotDrawRect* drawRect) {
  if (storedText == kUnjudged) {
    // The whole appearance runs on a target of its own: what a render shows depends on its clip.
    CPDFGRenderText collector;
    constexpr int64_t kFar = int64_t{1} << 56;
    collector.window = CKLRect{-kFar, -kFar, kFar, kFar};
    DrawAppearance(&collector, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, drawRect);
    // The flag marks strings shown alone; the characters collected count those of TJ arrays too.
    const bool shown = (collector.flags & CPDFGRender::kTextShown) || collector.Count() > 0;
    storedText = shown ? kShowsText : kShowsNoText;
  }
  return storedText == kShowsText;
}

bool CPDFAnnotWidget::MakeNeededAppearance() {
  if (appearanceCreated || !field || !acroForm || !acroForm->NeedsAppearances()) return false;
  // Showing the values a form holds is form filling, which the annotate right allows.
  CPDFAnnotateScope formWork(store);
  bool made = false;
  if (field->type == CPDFField::kChoice) {
    made = (field->IsComboBox() ? BuildShownAppearance(TextForBuild()) : BuildListAppearance()) != 0;
  } else if (field->IsTextField() && !appearance) {
    const CKLBytes* value = field->GetTextValue();
    made = value && value->length > 0 && BuildShownAppearance(TextForBuild()) != 0;
  }
  return made && StoreMadeAppearance();
}

bool CPDFAnnotWidget::StoreMadeAppearance() {
  CPDFObj dict;
  return FetchDict(dict) && PointAPAtAppearance(dict.dict) && StoreDict(dict.dict);
}

void CPDFAnnotWidget::MarkObjects(CPDFUsageMap* map) {
  CPDFObj dict, ap;
  if (field && FetchDict(dict)) {
    CPDFParser::CopyResolved(store, ap, dict.dict->Find("AP"));
    bool changed = false;
    for (int32_t i = 0; ap.tag == PDFOBJ_DICT && i < ap.dict->count; ++i) {
      CPDFObj* entry = ap.dict->ValueAt(i);
      if (!entry || entry->tag != PDFOBJ_REF) continue;
      CPDFObj stream;
      store->FetchObject(stream, entry->ref);
      if (stream.tag != PDFOBJ_STREAM) continue;
      const CPDFStreamObj* shared = store->FindSharedStream(stream.stream);
      if (!shared || shared->objNum == 0 || shared->objNum == entry->ref.num) continue;
      entry->SetRef(shared->objNum, shared->gen);
      changed = true;
    }
    if (changed) {
      dict.dict->SetDict("AP", ap.dict);
      if (Holds(dict.dict, "AP", PDFOBJ_DICT)) StoreDict(dict.dict);
    }
  }
  CPDFAnnot::MarkObjects(map);
}
