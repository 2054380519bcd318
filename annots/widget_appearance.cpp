// The normal appearance a widget writes for a text field or a combo box: background, border and
// the value in the field's font, placed by quadding and MK rotation, wrapped for multiline
// fields, one character a cell for comb fields and masked for password fields.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "annots/acroform.h"
#include "annots/annot_widget.h"
#include "annots/appearance_text.h"
#include "annots/form_field.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/array.h"
#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "filters/pdf_stream.h"
#include "fonts/font.h"
#include "fonts/res_env.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
constexpr int64_t kMargin = 2 * kOne;
// Bounds of an auto size: the smallest for one line, the largest for several.
constexpr int64_t kMinFittedSize = kOne;
constexpr int64_t kMaxFittedLinesSize = 20;
constexpr char kHelv[] = "Helv";
// CJK character collections, in the order they are preferred over Helv.
constexpr const char* kCJKOrderings[] = {"GB1", "CNS1", "Korea1", "Japan1"};
// The band behind a list box's chosen options.
constexpr uint32_t kListSelectionColor = 0xFF99C1DA;

const char* NewTextFontPath(const CPDFParser* store) {
  return store && store->resEnv ? store->resEnv->NewTextFontPath() : nullptr;
}

// The object of a resource entry's font; {0, 0} for a direct or missing font.
CPDFRef EntryFontRef(const CPDFResEntry<CPDFFont>* entry) {
  return entry && entry->object ? entry->object->objRef : CPDFRef{0, 0};
}

bool IsNewTextFontName(const char* name) { return std::strcmp(name, kKLNewTextFontName) == 0; }

// Where the first "/Tx BMC ... EMC" at the outer level of `content` begins (its /Tx) and ends
// (after EMC); false when there is none, or the content cannot be read that far (an inline image,
// a token no content holds).
bool FindShownText(const uint8_t* content, int32_t length, int64_t* begin, int64_t* end) {
  CKLBufReader reader;
  reader.InitMemory(content, length);
  int32_t depth = 0;
  int64_t tag = -1;  // where the last operand, a /Tx, began
  *begin = -1;
  while (reader.SkipWhitespaceAndComments()) {
    const int64_t at = reader.Position();
    CPDFObj token;
    token.Parse(&reader, nullptr);
    if (token.tag != PDFOBJ_KEYWORD) {
      if (token.tag == PDFOBJ_NULL) return false;
      tag = token.IsName("Tx") ? at : -1;
      continue;
    }
    const uint32_t op = token.Keyword();
    if (op == KLPackKeyword("BI")) return false;
    if (op == KLPackKeyword("BMC") || op == KLPackKeyword("BDC")) {
      if (depth++ == 0 && op == KLPackKeyword("BMC") && tag >= 0) *begin = tag;
    } else if (op == KLPackKeyword("EMC") && depth > 0 && --depth == 0 && *begin >= 0) {
      // The reader stands after the blank that ended the keyword.
      for (*end = reader.Position(); *end > *begin && KLIsWhitespace(content[*end - 1]);) --*end;
      return true;
    }
    tag = -1;
  }
  return false;
}

// A row of line breaks is one break to WriteText: each blank line of a multiline value (a break
// after a break, CR LF counting as one, or a break that begins the value) holds a space, so that
// the lines after it keep their places. False when memory ran out.
bool KeepBlankLines(CKLArray<char16_t>* text) {
  const auto isBreak = [](char16_t c) { return c == u'\r' || c == u'\n'; };
  CKLArray<char16_t> out;
  for (int64_t i = 0; i < text->Count(); ++i) {
    const char16_t c = (*text)[i];
    const bool pairEnd = c == u'\n' && i > 0 && (*text)[i - 1] == u'\r';
    if (isBreak(c) && !pairEnd && (i == 0 || isBreak((*text)[i - 1])) && !out.Append(u' ')) return false;
    if (!out.Append(c)) return false;
  }
  *text = std::move(out);
  return true;
}

}  // namespace

CPDFRef CPDFAnnotWidget::NewTextFontRef() {
  if (fontRef.num != 0) return fontRef;
  const char* path = NewTextFontPath(store);
  CPDFFont* font = path ? store->AddFontFromFile(path) : nullptr;
  if (!font) return CPDFRef{0, 0};
  // The document keeps the font; resources refer to it by number.
  fontRef = CPDFRef{font->objNum, 0};
  ReleaseFontRef(font);
  return fontRef;
}

// The resource name for the text and the DA that selects it in the text colour at the font
// size: the field's own font (DA's), else a CJK font of DR, else Helv, else the new-text font. A
// font of DR is taken only when it writes new text, and in an edit only when it shows every
// character the field can show, so that a reader that lays the field out again from DA shows
// them all.
const char* CPDFAnnotWidget::ChooseFont(CPDFResources* dr, const CKLArray<char16_t>& shown, bool edit,
                                        CKLStrBuf* da) {
  CPDFResources noDefaults;
  if (!dr) dr = &noDefaults;
  const auto usable = [&](CPDFResEntry<CPDFFont>* e) {
    if (!e || !e->object) return false;
    return edit ? KLFontWritesText(e->object, shown.Data(), shown.Count()) : e->object->WritesNewText();
  };
  const char* name = nullptr;
  if (daFontName.length > 0) {
    CPDFResEntry<CPDFFont>* own = dr->FindFont(daFontName.AsText());
    // KLF001 is always the new-text font, whatever DR holds under that name.
    if (IsNewTextFontName(daFontName.AsText())) {
      name = kKLNewTextFontName;
    } else if (usable(own)) {
      name = own->name;
    }
  }
  for (const char* ordering : kCJKOrderings) {
    for (CPDFResEntry<CPDFFont>& e : dr->fonts) {
      if (name) break;
      if (!e.object) continue;
      e.object->EnsureLoaded();
      if (std::strcmp(e.object->ordering, ordering) == 0 && usable(&e)) name = e.name;
    }
  }
  if (!name && usable(dr->FindFont(kHelv))) name = kHelv;
  if (!name) name = kKLNewTextFontName;
  // A growable buffer: DR names have no length limit.
  for (const int shift : {16, 8, 0}) {
    da->AppendReal(static_cast<float>(textColor >> shift & 0xFF) / 255.0f);
    da->Append(" ");
  }
  da->Append("rg /");
  da->Append(name);
  da->Append(" ");
  // An auto size stays one for the next reader.
  da->AppendReal(autoSize ? 0.0f : CKLFixed::ToFloat(fontSize));
  da->Append(" Tf");
  return name;
}

// The font an appearance stream binds to `name`: DR's font of that name, else the new-text
// font, which KLF001 always names (DR may hold another document's under that name).
CPDFRef CPDFAnnotWidget::FontForStream(CPDFResources* dr, const char* name) {
  const CPDFRef own = dr && !IsNewTextFontName(name) ? EntryFontRef(dr->FindFont(name)) : CPDFRef{0, 0};
  return own.num != 0 ? own : NewTextFontRef();
}

void CPDFAnnotWidget::AppearanceSpace(CKLRect* box, CPDFObj* matrix) const {
  *box = CKLRect{0, 0, KLWrapSub(rect.x1, rect.x0), KLWrapSub(rect.y1, rect.y0)};
  matrix->Clear();
  if (!appearance || appearance->value.tag != PDFOBJ_STREAM) return;
  appearance->Load();
  const CKLRect& b = appearance->bbox;
  const CPDFObj* entry = appearance->value.stream->dict.Find("Matrix");
  if (appearanceCreated) {
    *box = CKLRect{0, 0, KLWrapSub(b.x1, b.x0), KLWrapSub(b.y1, b.y0)};
    CPDFParser::CopyResolved(store, *matrix, entry);
    return;
  }
  // A shift alone changes nothing: the box is placed on the Rect whatever its position.
  const CKLMatrix& m = appearance->matrix;
  const bool shapes = m.a != kOne || m.b != 0 || m.c != 0 || m.d != kOne;
  if (rotation != 0 || !entry || !shapes || m.IsSingular() || b.x0 >= b.x1 || b.y0 >= b.y1) return;
  *box = CKLRect{0, 0, KLWrapSub(b.x1, b.x0), KLWrapSub(b.y1, b.y0)};
  CPDFParser::CopyResolved(store, *matrix, entry);
}

CKLRect CPDFAnnotWidget::LayoutBox() const {
  CKLRect box;
  CPDFObj matrix;
  AppearanceSpace(&box, &matrix);
  return box;
}

bool CPDFAnnotWidget::CreateAppearance(const CPDFRef& font, const char* name, const CKLRect& box,
                                       const CPDFObj& matrix) {
  const int32_t resources = PDFBuildFontResources(store, name, font);
  if (resources == 0) return false;
  CPDFRef formRef{0, 0};
  static const uint8_t kBlank[] = {'\r', '\n'};
  store->NewFormXObject(formRef, box, kBlank, sizeof kBlank, CPDFRef{resources, 0});
  if (formRef.num == 0 || !UseAppearance(formRef)) return false;
  // The space is the stream's own from the start: later content keeps it.
  if (!matrix.IsNull()) appearance->SetContent(box, kBlank, sizeof kBlank, &matrix);
  return true;
}

bool CPDFAnnotWidget::UseAppearance(const CPDFRef& formRef) {
  CPDFObj stream;
  store->FetchObject(stream, formRef);
  if (stream.tag != PDFOBJ_STREAM) return false;
  CPDFForm* form = new (std::nothrow) CPDFForm;
  if (!form) return false;
  form->store = store;
  form->value = std::move(stream);
  form->Load();
  delete appearance;
  appearance = form;
  return true;
}

void CPDFAnnotWidget::NoteAppearance(bool fromValue) {
  drawsValue = fromValue;
  // The widget loaded again (another render of its page) draws the same one.
  if (appearance && appearance->value.tag == PDFOBJ_STREAM && appearance->value.stream->objNum > 0)
    acroForm->KeepAppearance(ref.num, appearance->value.stream->objNum, fromValue);
}

bool CPDFAnnotWidget::PointAPAtAppearance(CPDFDict* dict) const {
  if (!appearanceCreated || !appearance || appearance->value.tag != PDFOBJ_STREAM) return true;
  const CPDFStreamObj* stream = appearance->value.stream;
  if (stream->objNum <= 0) return true;
  CPDFDict ap;
  ap.SetRef("N", CPDFRef{stream->objNum, stream->gen});
  dict->SetDict("AP", &ap);
  return Holds(dict, "AP", PDFOBJ_DICT);
}

// The font entry the text is written with: the appearance's own entry of `name`, bound to the
// chosen font, or DR's when there is no appearance.
CPDFResEntry<CPDFFont>* CPDFAnnotWidget::StreamFont(CPDFResources* dr, const char* name) {
  if (!appearance) return dr ? dr->FindFont(name) : nullptr;
  appearance->Refresh();
  CPDFResources* res = appearance->MakeResourcesIndirect();
  const CPDFRef font = FontForStream(dr, name);
  CPDFResEntry<CPDFFont>* entry = res ? res->FindFont(name) : nullptr;
  if (font.num != 0 && (!entry || EntryFontRef(entry).num != font.num)) appearance->AddFont(store, name, font);
  return appearance->resources ? appearance->resources->FindFont(name) : nullptr;
}

// Background and border over [0 0 W H].
void CPDFAnnotWidget::WriteBox(CKLStrBuf* content) {
  const CKLRect layout = LayoutBox();
  const CKLFixed w = layout.x1, h = layout.y1;
  if (backColor >> 24) {
    CKLPath fill;
    fill.MoveTo(0, h);
    fill.LineTo(0, 0);
    fill.LineTo(w, 0);
    fill.LineTo(w, h);
    fill.ClosePath();
    content->Append("q\r\n");
    content->SetFillRGB(backColor);
    if (char* text = fill.ToContent()) content->AppendOwned(text);
    content->Append("f\r\nQ\r\n");
  }
  const uint8_t alpha = static_cast<uint8_t>(borderColor >> 24);
  if (border.width <= 0 || alpha == 0) return;
  content->Append("q\r\n");
  content->SetStrokeRGB(borderColor);
  content->SetLineWidth(CKLFixed::ToFloat(border.width));
  const bool dashed = border.style == CPDFAnnotBorder::kDashed && border.dash && border.dashCount > 0;
  if (alpha < kOpaqueAlpha || dashed) {
    const char* gs = AddGraphicsState(alpha, dashed ? border.dash : nullptr, dashed ? border.dashCount : 0);
    if (gs && appearance && appearance->resources) content->SetExtGState(appearance->resources->FindExtGState(gs));
  }
  CKLPath box;
  box.AddRect(CKLRect{0, 0, w, h});
  if (char* text = box.ToContent()) content->AppendOwned(text);
  content->Append("S\r\nQ\r\n");
}

CKLMatrix CPDFAnnotWidget::TextMatrix(CPDFResEntry<CPDFFont>* font, const char16_t* text, CKLFixed size) const {
  const CKLRect layout = LayoutBox();
  const CKLFixed w = layout.x1, h = layout.y1;
  const int64_t s = size;
  const CKLFixed ascent = s * 17 / 20;
  CKLMatrix m = QuarterTurn(rotation);
  if (field->IsTextField() && (field->flags & CPDFField::kMultiline)) {
    switch (rotation) {
      case 90: m.e = s * 3 / 20 + kMargin; m.f = kMargin; break;
      case 180: m.e = w - kMargin; m.f = ascent + kMargin; break;
      case 270: m.e = w - kMargin - ascent; m.f = h - kMargin; break;
      default: m.e = kMargin; m.f = h - kMargin - ascent; break;
    }
    return m;
  }
  // One line, centred across the field: th is minus the height of the lines.
  CKLPoint extent{};
  KLMeasureText(&extent, font, text, &size, &size, nullptr, nullptr);
  const int64_t th = extent.y;
  switch (rotation) {
    case 90: m.e = w - s * 3 / 20 - ((th + w) >> 1); m.f = kMargin; break;
    case 180: m.e = w - kMargin; m.f = ascent + ((th + h) >> 1); break;
    case 270: m.e = ascent + ((th + w) >> 1); m.f = h - kMargin; break;
    default: m.e = kMargin; m.f = h - ascent - ((th + h) >> 1); break;
  }
  return m;
}

// The text operators of the value after the font is set.
void CPDFAnnotWidget::WriteValue(CKLStrBuf* content, CPDFResEntry<CPDFFont>* font, char16_t* text, int32_t units,
                                 CKLFixed size) const {
  const CKLFixed w = LayoutBox().x1;
  const int32_t maxLength = field->IsTextField() ? field->maxLength : 0;
  if (field->IsTextField() && (field->flags & CPDFField::kComb) && maxLength > 0) {
    // Each character centred in its cell; the line starts at the left margin.
    const int64_t cell = CKLFixed::Div(w, CKLFixed(int64_t{maxLength} * kOne));
    int64_t at = kMargin;
    for (int32_t i = 0; i < units && i < maxLength; ++i) {
      const char16_t one[2] = {text[i], 0};
      CKLPoint extent{};
      KLMeasureText(&extent, font, one, &size, &size, nullptr, nullptr);
      const int64_t x = i * cell + ((cell - extent.x) >> 1);
      content->MoveText(CKLFixed::ToFloat(CKLFixed(x - at)), 0);
      at = x;
      content->ShowText(one);
    }
    return;
  }
  content->SetLeading(CKLFixed::ToFloat(size));
  const CKLFixed width = size != 0 ? CKLFixed::Div(KLWrapSub(w, 2 * kMargin), size) : CKLFixed(INT64_MAX);
  const bool wrap = field->IsTextField() && (field->flags & CPDFField::kMultiline);
  content->WriteText(quadding, text, &width, wrap ? 1 : 0);
}

// One line at auto size, as both peers size it: the height less the margins above and below,
// and no wider than the width less the side margins (in a comb field, the widest character no
// wider than its cell).
CKLFixed CPDFAnnotWidget::FittedSize(CPDFResEntry<CPDFFont>* font, const char16_t* text) const {
  if (field->IsTextField() && (field->flags & CPDFField::kMultiline)) return FittedLinesSize(font, text);
  const bool quarter = rotation == 90 || rotation == 270;
  const CKLRect layout = LayoutBox();
  const int64_t w = quarter ? layout.y1 : layout.x1;
  const int64_t h = quarter ? layout.x1 : layout.y1;
  const CKLFixed one = kOne;
  int64_t size = h - 2 * kMargin;
  const int32_t maxLength = field->IsTextField() && (field->flags & CPDFField::kComb) ? field->maxLength : 0;
  if (maxLength > 0) {
    int64_t widest = 0;
    for (int32_t i = 0; text[i] != 0 && i < maxLength; ++i) {
      const char16_t c[2] = {text[i], 0};
      CKLPoint extent{};
      KLMeasureText(&extent, font, c, &one, &one, nullptr, nullptr);
      if (extent.x > widest) widest = extent.x;
    }
    const int64_t cell = CKLFixed::Div(CKLFixed(w), CKLFixed(int64_t{maxLength} * kOne));
    if (widest > 0) size = std::min<int64_t>(size, CKLFixed::Div(CKLFixed(cell), CKLFixed(widest)));
  } else {
    CKLPoint extent{};
    KLMeasureText(&extent, font, text, &one, &one, nullptr, nullptr);
    if (extent.x > 0) size = std::min<int64_t>(size, CKLFixed::Div(CKLFixed(w - 2 * kMargin), CKLFixed(extent.x)));
  }
  return CKLFixed(std::max<int64_t>(size, kMinFittedSize));
}

// Several lines at auto size: the largest whole size up to 20 at which the lines, wrapped to the
// width, fit the height with a third of a line below the last, within the margins, as pdftoppm
// sizes them (mutool keeps 12).
CKLFixed CPDFAnnotWidget::FittedLinesSize(CPDFResEntry<CPDFFont>* font, const char16_t* text) const {
  const CKLRect layout = LayoutBox();
  const int64_t w = layout.x1, h = layout.y1;
  const int64_t room = 3 * (h - 2 * kMargin);
  const auto fits = [&](int64_t points) {
    const CKLFixed size(points * kOne);
    const CKLFixed width = CKLFixed::Div(CKLFixed(w - 2 * kMargin), size);
    CKLStrBuf scratch;
    scratch.SetFont(font, CKLFixed::ToFloat(size));
    const int64_t lines = scratch.WriteText(quadding, text, &width, 1) - 1;
    return (3 * lines + 1) * size <= room;
  };
  // Fewer lines fit at a smaller size: the largest size that fits is found by halving.
  int64_t lo = 1, hi = kMaxFittedLinesSize;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return CKLFixed(lo * kOne);
}

// Steps before the content of a text, combo or list appearance: the font and its DA chosen for
// the texts the field can show, the stream made once; in an edit DR made indirect, the DA written
// into the field and the font put into DR. A value only shown leaves the form as it is (DR may
// be missing then). False when there is no font source or no form, or in an edit no DR.
bool CPDFAnnotWidget::BeginAppearance(const CKLArray<char16_t>& shown, bool edit, CKLStrBuf* da, CKLBytes* name,
                                      CPDFResources** dr) {
  if (fontRef.num == 0 && !NewTextFontPath(store)) return false;
  if (!acroForm) return false;
  *dr = edit ? acroForm->GetDefaultResources(store) : acroForm->DefaultResources();
  if (edit && !*dr) return false;
  // A copy: DR's names go when DR is reloaded.
  const char* chosen = ChooseFont(*dr, shown, edit, da);
  if (!name->Set(chosen, static_cast<int32_t>(std::strlen(chosen)))) return false;
  if (edit) {
    field->SetDA(da->Text(), da->length);
    if (IsNewTextFontName(name->AsText()) && (*dr)->FindFont(kKLNewTextFontName)) {
      const CPDFRef font = NewTextFontRef();
      if (font.num != 0) acroForm->AddDefaultFont(store, kKLNewTextFontName, font);
    }
  }
  if (!appearanceCreated) {
    // The stored appearance's space, read before it goes.
    CKLRect box;
    CPDFObj matrix;
    AppearanceSpace(&box, &matrix);
    delete appearance;
    appearance = nullptr;
    const CPDFRef font = FontForStream(*dr, name->AsText());
    if (font.num != 0) CreateAppearance(font, name->AsText(), box, matrix);
    appearanceCreated = true;
  }
  if (edit && !(*dr)->FindFont(name->AsText())) {
    const CPDFRef font = NewTextFontRef();
    if (font.num != 0) acroForm->AddDefaultFont(store, name->AsText(), font);
    *dr = acroForm->defaultResources;
  }
  return true;
}

bool CPDFAnnotWidget::ShowableTexts(const CKLArray<char16_t>& value, CKLArray<char16_t>* out) const {
  if (!out->AppendRange(value.Data(), value.Count())) return false;
  const int64_t count = field->type == CPDFField::kChoice && field->extras ? field->extras->options.Count() : 0;
  for (int64_t i = 0; i < count; ++i) {
    const CPDFFieldOption& option = field->extras->options[i];
    if (!out->Append(u'\n') ||
        !KLAppendPDFText(option.displayText.length > 0 ? option.displayText : option.exportText, out))
      return false;
  }
  return true;
}

// The marked content, background and border; then the font entry the text is written with, or
// null.
CPDFResEntry<CPDFFont>* CPDFAnnotWidget::BeginContent(CKLStrBuf* content, CPDFResources* dr, const char* name) {
  content->Append(field->IsTextField() ? "/Tx BMC\r\n" : "/Ch BMC\r\n");
  content->Append("q\r\n");
  WriteBox(content);
  // Adding a graphics state reloads the resources: the font entry is taken afterwards.
  return StreamFont(dr, name);
}

// The text object's start: DA as given, then the font at the widget's size.
void CPDFAnnotWidget::BeginText(CKLStrBuf* content, const CKLStrBuf& da, CPDFResEntry<CPDFFont>* entry,
                                CKLFixed size) const {
  content->Append("BT\r\n");
  content->Append(da.Text());
  content->Append("\r\n");
  content->SetFont(entry, CKLFixed::ToFloat(size));
  // Characters the field's font lacks are written in the new-text font.
  content->textForm = appearance;
}

// Ends the content and stores it as the stream's; in an edit the DA goes into the widget
// dictionary. 1 when that dictionary was written, or, for a value only shown, the stream.
int32_t CPDFAnnotWidget::EndAppearance(CKLStrBuf* content, const CKLStrBuf& da, bool edit) {
  content->Append("ET\r\nQ\r\nEMC\r\n");
  if (appearance) {
    CKLRect box;
    CPDFObj matrix;
    AppearanceSpace(&box, &matrix);
    appearance->SetContent(box, reinterpret_cast<const uint8_t*>(content->Text()), content->length,
                           matrix.IsNull() ? nullptr : &matrix);
    NoteAppearance(true);
  }
  if (!edit) return appearance ? 1 : 0;
  CPDFObj dict;
  if (!FetchDict(dict)) return 0;
  dict.dict->SetString("DA", da.Text(), da.length);
  return Holds(dict.dict, "DA", PDFOBJ_STRING) && PointAPAtAppearance(dict.dict) && StoreDict(dict.dict) ? 1 : 0;
}

int32_t CPDFAnnotWidget::BuildAppearance(const CKLBytes& text) { return WriteValueAppearance(text, true); }

int32_t CPDFAnnotWidget::BuildShownAppearance(const CKLBytes& text) { return WriteValueAppearance(text, false); }

int32_t CPDFAnnotWidget::WriteValueAppearance(const CKLBytes& text, bool edit) {
  if (!field || !store || !(field->IsTextField() || field->IsComboBox())) return 0;
  CKLArray<char16_t> utf16;
  if (!KLAppendPDFText(text, &utf16)) return 0;
  const int32_t units = static_cast<int32_t>(utf16.Count());
  const bool multiline = field->IsTextField() && (field->flags & CPDFField::kMultiline);
  for (int32_t i = 0; !multiline && i < units; ++i) {
    if (utf16[i] == u'\n' || utf16[i] == u'\r') utf16[i] = u' ';
  }
  const int32_t maxLength = field->IsTextField() ? field->maxLength : 0;
  const int32_t shown = maxLength > 0 && maxLength < units ? maxLength : units;
  utf16.Resize(shown);
  if (field->IsTextField() && (field->flags & CPDFField::kPassword)) {
    for (int32_t i = 0; i < shown; ++i) utf16[i] = u'*';
  }
  if (multiline && !KeepBlankLines(&utf16)) return 0;
  CKLArray<char16_t> showable;
  CKLStrBuf da;
  CKLBytes name;
  CPDFResources* dr = nullptr;
  if (!ShowableTexts(utf16, &showable) || !utf16.Append(u'\0') || !BeginAppearance(showable, edit, &da, &name, &dr))
    return 0;

  CKLStrBuf content;
  CPDFResEntry<CPDFFont>* entry = BeginContent(&content, dr, name.AsText());
  if (!entry) return 0;
  if (entry->object) entry->object->KeepCharacters(showable.Data(), showable.Count());
  const CKLFixed size = autoSize ? FittedSize(entry, utf16.Data()) : fontSize;
  content.ConcatMatrix(TextMatrix(entry, utf16.Data(), size));
  BeginText(&content, da, entry, size);
  WriteValue(&content, entry, utf16.Data(), shown, size);
  if (edit) field->SetValue(text.data, text.length);
  return EndAppearance(&content, da, edit);
}

int32_t CPDFAnnotWidget::BuildListAppearance() {
  if (!field || !store || field->type != CPDFField::kChoice || field->IsComboBox()) return 0;
  CKLArray<char16_t> showable;
  CKLStrBuf da;
  CKLBytes name;
  CPDFResources* dr = nullptr;
  if (!ShowableTexts(CKLArray<char16_t>(), &showable) || !BeginAppearance(showable, false, &da, &name, &dr))
    return 0;
  CKLStrBuf content;
  CPDFResEntry<CPDFFont>* entry = BeginContent(&content, dr, name.AsText());
  if (!entry) return 0;
  if (entry->object) entry->object->KeepCharacters(showable.Data(), showable.Count());
  CPDFObj dict;
  const int32_t top = FetchDict(dict) ? CPDFParser::GetInt(store, dict.dict->Find("TI"), 0) : 0;
  const int64_t count = field->extras ? field->extras->options.Count() : 0;
  // Rows of 1.1 times the size from 2 points below the top, as the peers lay them out; the rows
  // below the box are cut by the form's bounding box.
  const int64_t s = fontSize;
  const int64_t row = s * 11 / 10;
  const CKLRect layout = LayoutBox();
  const int64_t h = layout.y1, w = layout.x1;
  const int64_t firstBase = h - kMargin - s * 7 / 6;
  int32_t rows = 0;
  for (int64_t i = top < 0 ? 0 : top; i < count && firstBase - rows * row + s > 0; ++i, ++rows) {
    if (!field->IsSelected(static_cast<int32_t>(i))) continue;
    const int64_t bottom = firstBase - rows * row - s / 4;
    content.Append("q\r\n");
    content.SetFillRGB(kListSelectionColor);
    CKLPath band;
    band.AddRect(CKLRect{kOne, CKLFixed(bottom), KLWrapSub(w, kOne), CKLFixed(bottom + row)});
    if (char* text = band.ToContent()) content.AppendOwned(text);
    content.Append("f\r\nQ\r\n");
  }
  const CKLFixed size = fontSize;
  BeginText(&content, da, entry, size);
  int64_t lineStart = 0;
  for (int32_t k = 0; k < rows; ++k) {
    const CPDFFieldOption& option = field->extras->options[(top < 0 ? 0 : top) + k];
    const CKLBytes& shown = option.displayText.length > 0 ? option.displayText : option.exportText;
    CKLArray<char16_t> utf16;
    const bool converted = KLAppendPDFText(shown, &utf16) && utf16.Append(u'\0');
    const char16_t* text = converted ? utf16.Data() : u"";
    // Each row placed by Q: centred in the box, or against the right margin.
    CKLPoint extent{};
    if (quadding == 1 || quadding == 2) KLMeasureText(&extent, entry, text, &size, &size, nullptr, nullptr);
    const int64_t x = quadding == 1 ? (w - extent.x) >> 1 : quadding == 2 ? w - kMargin - extent.x : kMargin;
    content.MoveText(CKLFixed::ToFloat(CKLFixed(x - lineStart)),
                     CKLFixed::ToFloat(CKLFixed(k == 0 ? firstBase : -row)));
    lineStart = x;
    content.ShowText(text);
  }
  return EndAppearance(&content, da, false);
}

// A look change (border, background): a text field that formats its value shows the text its
// format action made, which the engine cannot make again, so that text stays; any other field
// is drawn from its value.
int32_t CPDFAnnotWidget::BuildLookAppearance() {
  CKLStrBuf shown;
  if (field && field->IsTextField() && !(appearanceCreated && drawsValue) && field->FormatsValue() &&
      WriteShownText(&shown))
    return BuildKeptTextAppearance(shown);
  return BuildShownAppearance(TextForBuild());
}

bool CPDFAnnotWidget::WriteShownText(CKLStrBuf* out) {
  if (!appearance || appearance->value.tag != PDFOBJ_STREAM) return false;
  appearance->Load();
  CPDFStream* stage = store->OpenStream(appearance->value.stream);
  if (!stage) return false;
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kl_limits::kMaxFileAllocation, &length);
  delete stage;
  int64_t begin = 0, end = 0;
  const bool found = data && FindShownText(data, static_cast<int32_t>(length), &begin, &end);
  // The text placed in the new stream's space as the old stream's BBox and Matrix placed it on
  // the rectangle, and clipped to that BBox: marked as the field's text with the placement, so
  // that a later edit takes both. The widget's own stream is the new one's space already.
  CKLRect box;
  CPDFObj space;
  AppearanceSpace(&box, &space);
  CKLMatrix toBox{kOne, 0, 0, kOne, 0, 0};
  const bool placed = found && (appearanceCreated || ShownTextPlacement(box, space, &toBox));
  if (placed) {
    const CKLRect& b = appearance->bbox;
    const bool moved = !toBox.IsIdentity() || b.x0 != 0 || b.y0 != 0 || b.x1 != box.x1 || b.y1 != box.y1;
    if (moved) {
      out->Append("/Tx BMC\r\nq\r\n");
      out->ConcatMatrix(toBox);
      CKLPath clip;
      clip.AddRect(b);
      out->AppendOwned(clip.ToContent());
      out->Append("W n\r\n");
    }
    out->Append(data + begin, static_cast<int32_t>(end - begin));
    out->Append(moved ? "\r\nQ\r\nEMC\r\n" : "\r\n");
  }
  KLFree(data);
  return placed;
}

bool CPDFAnnotWidget::ShownTextPlacement(const CKLRect& box, const CPDFObj& space, CKLMatrix* toBox) const {
  // Old form space to the page, then the page to the new form space.
  CKLRect oldShown = appearance->bbox;
  appearance->matrix.TransformRect(oldShown);
  CKLMatrix fromOld = appearance->matrix, fit;
  if (!FitBox(oldShown, rect, &fit)) return false;
  fromOld.Concat(fit);
  CKLMatrix toNew{kOne, 0, 0, kOne, 0, 0};
  if (!space.IsNull()) CPDFParser::GetMatrix(store, toNew, &space);
  CKLRect newShown = box;
  toNew.TransformRect(newShown);
  if (!FitBox(newShown, rect, &fit)) return false;
  toNew.Concat(fit);
  if (toNew.IsSingular()) return false;
  toNew.Invert();
  *toBox = fromOld;
  toBox->Concat(toNew);
  return true;
}

int32_t CPDFAnnotWidget::BuildKeptTextAppearance(const CKLStrBuf& shown) {
  CKLRect box;
  CPDFObj space;
  AppearanceSpace(&box, &space);
  if (!appearanceCreated) {
    // A new stream, with a copy of the resources the text names.
    CPDFObj resources;
    if (!KeptTextResources(&resources)) return 0;
    const int32_t number = static_cast<int32_t>(store->NewObjNum());
    if (!store->GetNewObj(number, 0)) return 0;
    store->SetObj(number, 0, resources);
    CPDFRef formRef{0, 0};
    store->NewFormXObject(formRef, box, reinterpret_cast<const uint8_t*>(shown.Text()), shown.length,
                          CPDFRef{number, 0});
    if (formRef.num == 0 || !UseAppearance(formRef)) return 0;
    appearanceCreated = true;
  }
  CKLStrBuf content;
  WriteBox(&content);
  content.Append(shown.Text(), shown.length);
  appearance->SetContent(box, reinterpret_cast<const uint8_t*>(content.Text()), content.length,
                         space.IsNull() ? nullptr : &space);
  NoteAppearance(false);
  return 1;
}

bool CPDFAnnotWidget::KeptTextResources(CPDFObj* out) const {
  CPDFDict stream;
  if (const CPDFObj* own = appearance->value.stream->dict.Find("Resources")) {
    stream.SetValue("Resources", own);
  } else if (CPDFResources* dr = acroForm ? acroForm->DefaultResources() : nullptr) {
    // The names a form without resources finds in DR.
    CPDFDict resources;
    dr->WriteCategories(&resources);
    stream.SetDict("Resources", &resources);
  }
  // Categories direct: a graphics state the border adds goes into these alone.
  if (!KLWriteResourcesDirect(store, &stream)) return false;
  CPDFParser::CopyResolved(store, *out, stream.Find("Resources"));
  if (out->tag == PDFOBJ_DICT) return true;
  CPDFDict empty;
  out->SetDict(&empty);
  return out->tag == PDFOBJ_DICT;
}
