#include "annots/annot_free_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "annots/acroform.h"
#include "annots/appearance_text.h"
#include "annots/css_color.h"
#include "annots/line_ending.h"
#include "annots/xfdf_export.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/char_class.h"
#include "core/memory.h"
#include "core/path.h"
#include "core/pdf_parser.h"
#include "core/str_buf.h"
#include "core/text_convert.h"
#include "filters/pdf_stream.h"
#include "fonts/font.h"
#include "fonts/res_env.h"
#include "render/render_target.h"
#include "render/text_target.h"

namespace {

constexpr int64_t kOne = CKLFixed::kOne;
constexpr int64_t kMargin = 2 * kOne;
// A rich-text stream is read up to this size for its colour.
constexpr int64_t kMaxRichTextBytes = int64_t{1} << 20;

CKLFixed Sub(int64_t a, int64_t b) { return KLWrapSub(a, b); }
CKLFixed Add(int64_t a, int64_t b) { return KLWrapAdd(a, b); }

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool IsDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

// The end of the token of a default-appearance string that starts at `i`.
int32_t TokenEnd(const uint8_t* s, int32_t n, int32_t i) {
  const uint8_t open = s[i];
  if (open == '(' || open == '[' || open == '<') {
    const uint8_t close = open == '(' ? ')' : open == '[' ? ']' : '>';
    int32_t depth = 0;
    for (; i < n; ++i) {
      if (open == '(' && s[i] == '\\') {
        ++i;
      } else if (s[i] == open) {
        ++depth;
      } else if (s[i] == close && --depth == 0) {
        return i + 1;
      }
    }
    return n;
  }
  ++i;
  while (i < n && !IsSpace(s[i]) && !IsDelimiter(s[i])) ++i;
  return i;
}

bool IsOneOf(const uint8_t* s, int32_t length, std::initializer_list<const char*> ops) {
  for (const char* op : ops) {
    if (static_cast<int32_t>(std::strlen(op)) == length && std::memcmp(s, op, length) == 0) return true;
  }
  return false;
}

bool IsFillColorOperator(const uint8_t* s, int32_t length) {
  return IsOneOf(s, length, {"g", "rg", "k", "cs", "sc", "scn"});
}

// What an appearance takes from DA: the font and size, and the colours. The rest (leading,
// spacings, scaling, rise, render mode, graphics state) would move or hide what the layout
// placed in the box.
bool IsFontOrColorOperator(const uint8_t* s, int32_t length) {
  return IsOneOf(s, length, {"Tf", "g", "rg", "k", "cs", "sc", "scn", "G", "RG", "K", "CS", "SC", "SCN"});
}

// `da` with the operators `keep` accepts, each with its operands; operands no operator follows and
// trailing white space are dropped.
void AppendOperators(CKLStrBuf* out, const uint8_t* s, int32_t n, bool (*keep)(const uint8_t*, int32_t)) {
  int32_t kept = 0;
  int32_t operands = -1;  // start of the operands before the next operator
  for (int32_t i = 0; i < n;) {
    if (IsSpace(s[i])) {
      ++i;
      continue;
    }
    const int32_t end = TokenEnd(s, n, i);
    const uint8_t c = s[i];
    const bool isOperator = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || c == '"';
    if (!isOperator) {
      if (operands < 0) operands = i;
    } else {
      if (!keep(s + i, end - i)) {
        const int32_t from = operands < 0 ? i : operands;
        out->Append(s + kept, from - kept);
        kept = end;
      }
      operands = -1;
    }
    i = end;
  }
  int32_t last = operands >= 0 ? operands : n;
  while (last > kept && IsSpace(s[last - 1])) --last;
  out->Append(s + kept, last - kept);
  while (out->length > 0 && IsSpace(static_cast<uint8_t>(out->data[out->length - 1]))) --out->length;
  if (out->data) out->data[out->length] = 0;
}

// The bytes of RC, a string or a stream (read up to kMaxRichTextBytes); false when there are
// none or the stream cannot be read.
bool RichTextBytes(CPDFParser* store, const CPDFObj& rc, CKLBytes* out) {
  if (rc.tag == PDFOBJ_STRING) return out->Set(rc.str.data, rc.str.length) != nullptr;
  CPDFStream* stage = store && rc.tag == PDFOBJ_STREAM ? store->OpenStream(rc.stream) : nullptr;
  if (!stage) return false;
  int64_t length = 0;
  uint8_t* bytes = CPDFStream::ReadAll(stage, kMaxRichTextBytes, &length);
  delete stage;
  const bool read = bytes && out->Set(bytes, static_cast<int32_t>(length)) != nullptr;
  KLFree(bytes);
  return read;
}

bool HasCharacter(const CKLArray<char16_t>& units) {
  for (const char16_t u : units) {
    if (u > ' ') return true;
  }
  return false;
}

// Appends one line break unless the text is empty or ends with one already.
bool AppendBreak(CKLArray<char16_t>* out) {
  return out->Empty() || out->Last() == u'\n' || out->Append(u'\n');
}

bool NameIs(const char16_t* s, int64_t n, const char* name) {
  int64_t i = 0;
  for (; i < n && name[i]; ++i) {
    const char16_t c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char16_t>(s[i] + 32) : s[i];
    if (c != static_cast<uint8_t>(name[i])) return false;
  }
  return i == n && name[i] == 0;
}

// The character an XML reference between '&' and ';' stands for; 0 for one not known.
uint32_t Reference(const char16_t* s, int64_t n) {
  static const struct {
    const char* name;
    char16_t c;
  } kNamed[] = {{"lt", '<'},   {"gt", '>'},    {"amp", '&'},
                {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
  for (const auto& e : kNamed) {
    if (NameIs(s, n, e.name)) return e.c;
  }
  if (n < 2 || s[0] != '#') return 0;
  const bool hex = s[1] == 'x' || s[1] == 'X';
  uint32_t v = 0;
  for (int64_t i = hex ? 2 : 1; i < n; ++i) {
    const int32_t d = s[i] < 0x80 ? KLHexValue(static_cast<uint8_t>(s[i])) : -1;
    if (d < 0 || (!hex && d > 9) || v > 0x10FFFF) return 0;
    v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  return v <= 0x10FFFF ? v : 0;
}

// The words of rich text (XHTML): its character data, references resolved, with a line break
// where a paragraph (p, div) ends or a br stands. False without memory.
bool MarkupWords(const char16_t* s, int64_t n, CKLArray<char16_t>* out) {
  for (int64_t i = 0; i < n;) {
    if (s[i] == '<') {
      int64_t end = i + 1;
      while (end < n && s[end] != '>') ++end;
      const bool closing = i + 1 < end && s[i + 1] == '/';
      const int64_t name = closing ? i + 2 : i + 1;
      int64_t stop = name;
      while (stop < end && s[stop] > ' ' && s[stop] != '/') ++stop;
      const char16_t* tag = s + name;
      const int64_t length = stop - name;
      const bool breaks = NameIs(tag, length, "br") ||
                          (closing && (NameIs(tag, length, "p") || NameIs(tag, length, "div")));
      if (breaks && !AppendBreak(out)) return false;
      i = end + 1;
      continue;
    }
    if (s[i] == '&') {
      int64_t end = i + 1;
      while (end < n && end - i < 12 && s[end] != ';') ++end;
      const uint32_t c = end < n && s[end] == ';' ? Reference(s + i + 1, end - i - 1) : 0;
      if (c) {
        char16_t units[2];
        const int32_t count = KLSplitSurrogates(c, units);
        if (!out->AppendRange(units, count)) return false;
        i = end + 1;
        continue;
      }
    }
    if (!out->Append(s[i])) return false;
    ++i;
  }
  while (!out->Empty() && out->Last() == u'\n') out->RemoveLast();
  return true;
}

}  // namespace

void CPDFAnnotFreeText::Load(CPDFParser* parser, CPDFAcroForm* form, const CPDFDict* dict) {
  CPDFAnnot::Load(parser, form, dict);
  const bool hasColor = dict->Find("C") != nullptr;
  justification = CPDFParser::GetInt(store, dict->Find("Q"), 0);
  CPDFParser::CopyResolved(store, defaultAppearance, dict->Find("DA"));
  CKLRect rd{0, 0, 0, 0};
  if (dict->Find("RD")) CPDFParser::GetRect(store, rd, dict->Find("RD"));
  inset[0] = rd.x0;
  inset[1] = rd.y0;
  inset[2] = rd.x1;
  inset[3] = rd.y1;
  rotation = CPDFParser::GetInt(store, dict->Find("Rotate"), 0);
  LoadStyleColor(dict);
  LoadCallout(dict);
  border.ReadOfAnnot(store, dict);
  LoadLineEndings(dict);
  RunDefaultAppearance();
  if ((styleColor >> 24) == 0) styleColor = textColor;
  if (!hasColor) color &= 0x00FFFFFF;
  // Without a font to write with, an appearance made now would stay empty and be saved so.
  if (!appearance && HasNewTextFont() && NewDrawnAppearance()) {
    CKLStrBuf da;
    ComposeAppearance(contents, &da);
  }
}

void CPDFAnnotFreeText::LoadStyleColor(const CPDFDict* dict) {
  CPDFObj rc;
  CPDFParser::CopyResolved(store, rc, dict->Find("RC"));
  CKLBytes style;
  if (rc.tag == PDFOBJ_STRING || rc.tag == PDFOBJ_STREAM) {
    if (!RichTextBytes(store, rc, &style)) return;
  } else {
    CPDFObj ds;
    CPDFParser::CopyResolved(store, ds, dict->Find("DS"));
    if (ds.tag != PDFOBJ_STRING) return;
    style.Set(ds.str.data, ds.str.length);
  }
  if (!style.data) return;
  // Two starting values tell whether the text declares a colour: a declaration sets red, green
  // and blue in both. Text without one keeps the colour of DA.
  uint32_t a = 0, b = 0xFFFFFFFF;
  KLParseCSSColor(style.AsText(), &a);
  KLParseCSSColor(style.AsText(), &b);
  if ((a & 0x00FFFFFF) != (b & 0x00FFFFFF)) return;
  styleColor = (a & 0x00FFFFFF) | (color & 0xFF000000);
}

void CPDFAnnotFreeText::LoadCallout(const CPDFDict* dict) {
  CPDFObj cl;
  CPDFParser::CopyResolved(store, cl, dict->Find("CL"));
  if (cl.tag != PDFOBJ_ARRAY || cl.array->count < 4) return;
  calloutCount = cl.array->count >= 6 ? 3 : 2;
  for (int32_t i = 0; i < calloutCount * 2; ++i) CPDFParser::GetNumber(store, callout[i], cl.array->At(i));
}

void CPDFAnnotFreeText::LoadLineEndings(const CPDFDict* dict) {
  CPDFObj le;
  CPDFParser::CopyResolved(store, le, dict->Find("LE"));
  if (!KLReadLineEndings(store, &le, &startEnding, &endEnding) && le.tag == PDFOBJ_NAME)
    startEnding = KLLineEndingFromName(le.name);
}

// The fill colour and font size that the DA string sets, read by running it on a target that
// draws nothing.
void CPDFAnnotFreeText::RunDefaultAppearance() {
  const uint32_t opacity = color & 0xFF000000;
  textColor = opacity;
  fontSize = 12 * kOne;
  if (defaultAppearance.tag != PDFOBJ_STRING || defaultAppearance.str.length < 1) return;
  const KLDefaultAppearance da = KLRunDefaultAppearance(defaultAppearance.str, nullptr);
  textColor = opacity | da.rgb;
  if (da.fontSize > 0) fontSize = da.fontSize;
  daFontName.Copy(&da.fontName);
}

void CPDFAnnotFreeText::Clear() {
  border.Reset();
  startEnding = endEnding = 0;
  textColor = styleColor = 0;
  daFontName.Clear();
  ownFont_ = false;
  CPDFAnnot::Clear();
}

bool CPDFAnnotFreeText::HasNewTextFont() const {
  return store && store->resEnv && store->resEnv->NewTextFontPath();
}

CKLFixed CPDFAnnotFreeText::Padding() const {
  // Inside a border wider than a point, as far from it as it is wide, as both peers set it.
  const int64_t twice = 2 * static_cast<int64_t>(border.width);
  return twice > kMargin ? CKLFixed(twice) : CKLFixed(kMargin);
}

CKLMatrix CPDFAnnotFreeText::TextMatrix(CKLFixed size) const {
  const CKLFixed w = Sub(rect.x1, rect.x0), h = Sub(rect.y1, rect.y0);
  const CKLFixed ascent = static_cast<int64_t>(size) * 17 / 20;
  const CKLFixed pad = Padding();
  // Quarter turns are exact; the origin sits at the corner where the first line starts.
  switch (rotation) {
    case 90:
      return CKLMatrix{0, kOne, -kOne, 0, Add(Add(inset[0], pad), ascent), Add(inset[1], pad)};
    case 180:
      return CKLMatrix{-kOne, 0, 0, -kOne, Sub(Sub(w, inset[2]), pad), Add(Add(inset[1], pad), ascent)};
    case 270:
      return CKLMatrix{0, -kOne, kOne, 0, Sub(Sub(Sub(w, ascent), inset[2]), pad), Sub(Sub(h, inset[3]), pad)};
    default:
      return CKLMatrix{kOne, 0, 0, kOne, Add(inset[0], pad), Sub(Sub(Sub(h, ascent), inset[3]), pad)};
  }
}

CKLFixed CPDFAnnotFreeText::WrapWidth(CKLFixed size) const {
  // Turned a quarter, the lines run along the height.
  const bool upright = rotation != 90 && rotation != 270;
  const CKLFixed extent = upright ? Sub(rect.x1, rect.x0) : Sub(rect.y1, rect.y0);
  return CKLFixed::Div(Sub(extent, 2 * static_cast<int64_t>(Padding())), size);
}

void CPDFAnnotFreeText::RewriteDefaultAppearance(CKLStrBuf* out) const {
  if (defaultAppearance.tag != PDFOBJ_STRING || defaultAppearance.str.length < 1) {
    // Nothing to rewrite: the font and the text colour.
    out->Append("/");
    out->Append(kFontName);
    out->Append(" ");
    out->AppendReal(CKLFixed::ToFloat(fontSize));
    out->Append(" Tf ");
    out->SetFillRGB(textColor);
    while (out->length > 0 && IsSpace(static_cast<uint8_t>(out->data[out->length - 1]))) out->data[--out->length] = 0;
    return;
  }
  const char* s = reinterpret_cast<const char*>(defaultAppearance.str.data);
  const int32_t n = defaultAppearance.str.length;
  int32_t handled = 0;
  for (int32_t i = 0; i + 3 <= n; ++i) {
    if (std::memcmp(s + i, " Tf", 3) != 0) continue;
    int32_t slash = i - 1;
    while (slash >= handled && s[slash] != '/') --slash;
    if (slash < handled) continue;
    int32_t tf = slash + 1;
    while (tf + 2 <= n && std::memcmp(s + tf, "Tf", 2) != 0) ++tf;
    out->Append(s + handled, slash - handled);
    out->Append("/");
    out->Append(kFontName);
    out->Append(" ");
    out->AppendReal(CKLFixed::ToFloat(fontSize));
    out->Append(" Tf");
    handled = tf + 2;
    i = handled - 1;
  }
  out->Append(s + handled, n - handled);
}

void CPDFAnnotFreeText::WriteBody(CKLStrBuf* content, const char* inside) {
  const CKLFixed w = Sub(rect.x1, rect.x0), h = Sub(rect.y1, rect.y0);
  const uint8_t opacity = ShownAlpha(static_cast<uint8_t>(textColor >> 24));
  const bool bordered = border.width > 0;
  if (bordered) {
    content->SetStrokeRGB(textColor);
    content->SetLineWidth(CKLFixed::ToFloat(border.width));
  }
  if (opacity < kOpaqueAlpha) {
    if (const char* gs = AddTransparencyState(opacity)) {
      content->Append("/");
      content->Append(gs);
      content->Append(" gs\r\n");
    }
  }
  if (bordered && border.style == CPDFAnnotBorder::kDashed && border.dash) {
    content->SetDash(border.dash, border.dashCount);
  }
  // The border runs half its width inside the rectangle, so that the bounding box cuts none of
  // it; the background fills what it encloses.
  const CKLFixed half = bordered ? CKLFixed(border.width >> 1) : CKLFixed(0);
  const CKLFixed left = Add(inset[0], half), bottom = Add(inset[1], half);
  const CKLFixed right = Sub(w, Add(inset[2], half)), top = Sub(h, Add(inset[3], half));
  CKLPath box;
  box.MoveTo(left, top);
  box.LineTo(left, bottom);
  box.LineTo(right, bottom);
  box.LineTo(right, top);
  box.ClosePath();
  char* boxText = box.ToContent();
  if ((color >> 24) != 0 && boxText) {
    content->Append("q\r\n");
    // The background of another alpha than the text's is painted with its own.
    const uint8_t boxOpacity = ShownAlpha(static_cast<uint8_t>(color >> 24));
    if (boxOpacity != opacity) {
      if (const char* gs = AddTransparencyState(boxOpacity)) {
        content->Append("/");
        content->Append(gs);
        content->Append(" gs\r\n");
      }
    }
    content->SetFillRGB(color);
    content->Append(boxText);
    content->Append("f\r\nQ\r\n");
  }
  if (inside) content->Append(inside);
  if (bordered && boxText) {
    content->Append(boxText);
    content->Append("S\r\n");
  }
  KLFree(boxText);
}

int64_t CPDFAnnotFreeText::ShownLines(const CKLMatrix& m, CKLFixed size) const {
  const int64_t w = Sub(rect.x1, rect.x0), h = Sub(rect.y1, rect.y0);
  // Lines move down the text space: from the first baseline to the edge they move towards.
  const int64_t reach = m.d > 0   ? int64_t{m.f}
                        : m.d < 0 ? KLSatSub(h, m.f)
                        : m.c < 0 ? KLSatSub(w, m.e)
                                  : int64_t{m.e};
  const int64_t shown = KLSatAdd(KLSatAdd(reach, size), size);
  return shown > 0 ? shown / size + 1 : 0;
}

// The callout is drawn in text space: its points are taken there through the inverse of the
// text matrix, so that it lands on CL whatever the rotation.
void CPDFAnnotFreeText::WriteCallout(CKLStrBuf* content, const CKLMatrix& m) {
  if (calloutCount == 0 || border.width <= 0) return;
  CKLMatrix toText = m;
  toText.Invert();
  CKLPoint p[3];
  for (int32_t i = 0; i < calloutCount; ++i) {
    p[i] = CKLPoint{Sub(callout[2 * i], rect.x0), Sub(callout[2 * i + 1], rect.y0)};
    toText.TransformPoint(p[i]);
  }
  CKLPath line, interiors;
  const CKLPoint start = p[0], second = p[1];
  BuildLineEnding(&line, &interiors, &p[0], &second, startEnding, &border.width);
  BuildLineEnding(&line, &interiors, &p[1], &start, endEnding, &border.width);
  line.MoveTo(p[0].x, p[0].y);
  line.LineTo(p[1].x, p[1].y);
  if (calloutCount == 3) line.LineTo(p[2].x, p[2].y);
  content->SetLineWidth(CKLFixed::ToFloat(border.width));
  content->SetStrokeRGB(textColor);
  if (char* text = line.ToContent()) {
    content->Append(text);
    KLFree(text);
  }
  content->Append("S\r\n");
}

bool CPDFAnnotFreeText::BuildAppearance(const CKLBytes& text) {
  if (!HasNewTextFont() || !StoreDrawnAppearance()) return false;
  // The words take the place of a form a change of the box kept.
  if (FormKeptIn().num != 0) appearance->RemoveXObject(store, kKeptFormName);
  CKLStrBuf da;
  if (!ComposeAppearance(text, &da) || !StoreBuilt(text, da)) return false;
  AddDefaultFont();
  return true;
}

void CPDFAnnotFreeText::AddDefaultFont() {
  if (ownFont_ || !acroForm || !acroForm->Exists()) return;
  const CPDFResEntry<CPDFFont>* entry =
      appearance && appearance->resources ? appearance->resources->FindFont(kFontName) : nullptr;
  const CPDFRef font = entry && entry->object ? entry->object->objRef : CPDFRef{0, 0};
  if (font.num == 0) return;
  // A name DR holds already stays as it is.
  CPDFResources* dr = acroForm->GetDefaultResources(store);
  if (dr && !dr->FindFont(kFontName)) acroForm->AddDefaultFont(store, kFontName, font);
}

bool CPDFAnnotFreeText::BindOwnFont(const CKLArray<char16_t>& text) {
  if (daFontName.length <= 0 || std::strcmp(daFontName.AsText(), kFontName) == 0) return false;
  const char* name = daFontName.AsText();
  const auto writes = [&](CPDFResEntry<CPDFFont>* e) {
    return e && KLFontWritesText(e->object, text.Data(), text.Count());
  };
  CPDFResources* res = appearance->MakeResourcesIndirect();
  if (writes(res ? res->FindFont(name) : nullptr)) return true;
  // Read only: a look-up changes nothing in the form.
  CPDFResources* dr = acroForm ? acroForm->DefaultResources() : nullptr;
  CPDFResEntry<CPDFFont>* shared = dr ? dr->FindFont(name) : nullptr;
  if (writes(shared) && shared->object->objRef.num != 0)
    return appearance->AddFont(store, name, shared->object->objRef) != 0;
  // A standard font, named by DA or as what the name binds, is written as that font, declared
  // under DA's name.
  const CPDFResEntry<CPDFFont>* own = res ? res->FindFont(name) : nullptr;
  const CPDFResEntry<CPDFFont>* bound = own ? own : shared;
  const char* standard = KLStandardFontName(name);
  if (!standard && bound && bound->object) standard = KLStandardFontName(bound->object->baseFont);
  const CPDFRef font =
      standard ? KLNewStandardFont(store, standard, text.Data(), text.Count()) : CPDFRef{0, 0};
  return font.num != 0 && appearance->AddFont(store, name, font) != 0 && appearance->resources &&
         writes(appearance->resources->FindFont(name));
}

bool CPDFAnnotFreeText::ComposeAppearance(const CKLBytes& text, CKLStrBuf* da) {
  if (!appearance || !HasNewTextFont()) return false;
  CKLArray<char16_t> utf16;
  if (!KLAppendPDFText(text, &utf16)) return false;
  // Characters no installed face has keep the fonts the appearance drew them in.
  const CKLStandInFonts standIns(appearance);
  ownFont_ = BindOwnFont(utf16);
  if (!utf16.Append(u'\0')) return false;
  if (ownFont_) {
    da->Append(defaultAppearance.str.data, defaultAppearance.str.length);
  } else {
    RewriteDefaultAppearance(da);
    if (CPDFFont* font = store->AddFontFromFile(store->resEnv->NewTextFontPath())) {
      // A form without resources gets them from AddFont.
      CPDFResources* res = appearance->MakeResourcesIndirect();
      if (!res || !res->SetFont(store, kFontName, font))
        appearance->AddFont(store, kFontName, CPDFRef{font->objNum, 0});
      ReleaseFontRef(font);
    }
  }
  const char* fontName = ownFont_ ? daFontName.AsText() : kFontName;
  const auto findEntry = [&] {
    return appearance->resources ? appearance->resources->FindFont(fontName) : nullptr;
  };
  const CPDFResEntry<CPDFFont>* measured = findEntry();
  CKLTextLines lines(measured ? measured->object : nullptr, utf16.Data(), true);
  const CKLFixed size = FittedSize(&lines);
  const CKLMatrix m = TextMatrix(size);
  CKLStrBuf content;
  content.Append("q\r\n");
  WriteBody(&content, nullptr);
  content.ConcatMatrix(m);
  content.SetLeading(CKLFixed::ToFloat(size));
  AppendOperators(&content, reinterpret_cast<const uint8_t*>(da->Text()), da->length, IsFontOrColorOperator);
  content.Append("\r\n");
  WriteCallout(&content, m);
  if (styleColor >> 24) content.SetFillRGB(styleColor);
  content.Append("BT\r\n");
  // Taken after the body: a graphics state it adds reloads the resources.
  CPDFResEntry<CPDFFont>* entry = findEntry();
  content.SetFont(entry, CKLFixed::ToFloat(size));
  content.textForm = appearance;
  lines.Write(&content, justification, WrapWidth(size), ShownLines(m, size));
  content.Append("ET\r\nQ\r\n");
  const CKLRect box{0, 0, Sub(rect.x1, rect.x0), Sub(rect.y1, rect.y0)};
  appearance->SetContent(box, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
  return entry != nullptr;
}

CKLFixed CPDFAnnotFreeText::SmallestFittedSize() const {
  const CKLFixed quarter = static_cast<int64_t>(fontSize) / 4;
  return quarter > kOne ? quarter : CKLFixed(kOne);
}

CKLFixed CPDFAnnotFreeText::FittedSize(CKLTextLines* lines) const {
  if (!lines->Font() || fontSize <= kOne) return fontSize;
  // Across the lines: the height, or the width for a quarter turn.
  const bool upright = rotation != 90 && rotation != 270;
  const int64_t across =
      Sub(Sub(upright ? rect.y1 : rect.x1, upright ? rect.y0 : rect.x0), Padding());
  const auto fits = [&](CKLFixed size) {
    const int64_t ascent = static_cast<int64_t>(size) * 17 / 20;
    if (ascent > across) return false;
    // The first line takes the ascent, each further one the size.
    const int64_t room = (across - ascent) / size + 1;
    int64_t cuts = 0;
    return lines->CountLines(WrapWidth(size), room + 1, &cuts) <= room && cuts == 0;
  };
  if (fits(fontSize)) return fontSize;
  // Tenths of a point: the largest that fits, found by halving.
  constexpr int64_t kTenth = kOne / 10;
  int64_t lo = SmallestFittedSize() / kTenth, hi = static_cast<int64_t>(fontSize) / kTenth;
  if (hi * kTenth >= fontSize) --hi;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    if (fits(CKLFixed(mid * kTenth))) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return CKLFixed(lo * kTenth);
}

const char* CPDFAnnotFreeText::OwnFontFamily() const {
  const CPDFResEntry<CPDFFont>* entry =
      appearance && appearance->resources ? appearance->resources->FindFont(daFontName.AsText()) : nullptr;
  const char* name = entry && entry->object ? entry->object->baseFont : nullptr;
  // A subset's tag is no part of the family.
  if (name && std::strlen(name) > 7 && name[6] == '+') name += 7;
  return name;
}

bool CPDFAnnotFreeText::StoreBuilt(const CKLBytes& text, const CKLStrBuf& da) {
  CKLStrBuf ds;
  ds.Append("font: 400 '");
  // The family a reader matches against its own fonts: where this machine keeps the file stays
  // out of the document.
  for (const char* c = ownFont_ ? OwnFontFamily() : store->resEnv->NewTextFontFamily(); c && *c; ++c) {
    if (*c >= ' ' && *c < 0x7F && *c != '\'' && *c != '\\' && *c != ';') ds.Append(c, 1);
  }
  ds.Append("',serif ");
  ds.AppendReal(CKLFixed::ToFloat(fontSize));
  char hex[64];
  std::snprintf(hex, sizeof hex, "pt;text-align:left; color:#%02X%02X%02X", (styleColor >> 16) & 0xFF,
                (styleColor >> 8) & 0xFF, styleColor & 0xFF);
  ds.Append(hex);
  CPDFObj dict;
  if (!FetchDict(dict)) return false;
  // The same words in the same font and colour (a change of the box) leave the three as they are.
  const auto holds = [&](const char* key, const void* bytes, int32_t length) {
    CPDFObj held;
    CPDFParser::CopyResolved(store, held, dict.dict->Find(key));
    return held.tag == PDFOBJ_STRING && held.str.length == length &&
           (length == 0 || std::memcmp(held.str.data, bytes, static_cast<size_t>(length)) == 0);
  };
  if (!holds("Contents", text.data, text.length) || !holds("DA", da.Text(), da.length)) {
    dict.dict->SetString("Contents", text.data, text.length);
    dict.dict->SetString("DA", da.Text(), da.length);
    dict.dict->SetString("DS", ds.Text(), ds.length);
    if (!Holds(dict.dict, "Contents", PDFOBJ_STRING) || !Holds(dict.dict, "DA", PDFOBJ_STRING) ||
        !Holds(dict.dict, "DS", PDFOBJ_STRING) || !StoreDict(dict.dict)) {
      return false;
    }
  }
  if (&text != &contents) contents.Copy(&text);
  defaultAppearance.SetString(da.Text(), da.length);
  // DA now names the new-text font, which every later build keeps.
  if (!ownFont_) daFontName.Set(kFontName, static_cast<int32_t>(std::strlen(kFontName)));
  return true;
}

bool CPDFAnnotFreeText::WordsForRebuild(CKLBytes* out) {
  if (!ReadWords(out)) return false;
  // Nothing the file showed is lost when the annotation drew what it shows itself; without a
  // new-text font nothing is drawn.
  if (!appearance || ShowsOwnAppearance() || !HasNewTextFont()) return true;
  CKLArray<char16_t> units;
  const CKLStandInFonts standIns(appearance);
  // A character no font draws would be an empty box where the file showed a glyph.
  return KLAppendPDFText(*out, &units) && KLNewTextShowsText(store, units.Data(), units.Count());
}

bool CPDFAnnotFreeText::ReadWords(CKLBytes* out) {
  CKLArray<char16_t> units;
  if (!KLAppendPDFText(contents, &units)) return false;
  if (HasCharacter(units)) return out->Copy(&contents) != nullptr;
  units.Clear();
  if (RichTextWords(&units) && HasCharacter(units)) return KLUTF16ToPDFText(units.Data(), units.Count(), out);
  units.Clear();
  if (AppearanceWords(&units)) return KLUTF16ToPDFText(units.Data(), units.Count(), out);
  // Nothing the file showed is lost when the annotation drew what it shows itself, unless it drew
  // a form it kept.
  if (appearance && (!ShowsOwnAppearance() || FormKeptIn().num != 0)) return false;
  out->Copy(&contents);
  return out->length == contents.length;
}

bool CPDFAnnotFreeText::RichTextWords(CKLArray<char16_t>* out) const {
  CPDFObj dict, rc;
  CKLBytes bytes;
  if (!FetchDict(dict)) return false;
  CPDFParser::CopyResolved(store, rc, dict.dict->Find("RC"));
  CKLArray<char16_t> markup;
  return RichTextBytes(store, rc, &bytes) && KLAppendPDFText(bytes, &markup) &&
         MarkupWords(markup.Data(), markup.Count(), out);
}

bool CPDFAnnotFreeText::AppearanceWords(CKLArray<char16_t>* out) {
  if (!appearance) return false;
  CPDFGRenderText collector;
  // Text is read wherever it stands, also outside the rectangle.
  constexpr int64_t kFar = int64_t{1} << 56;
  collector.window = CKLRect{-kFar, -kFar, kFar, kFar};
  CPDFAnnotDrawRect place;
  place.rect = rect;
  DrawAppearance(&collector, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, &place);
  for (const CPDFTextChar& c : collector.records) {
    if (c.code == 0 || c.code == CPDFFont::kUnknownCharacter) return false;
    // A line break is stored as CR LF.
    if (c.code == 13) continue;
    if (!(c.code == 10 ? AppendBreak(out) : out->Append(static_cast<char16_t>(c.code))))
      return false;
  }
  return HasCharacter(*out);
}

void CPDFAnnotFreeText::SetColor(uint32_t argb) {
  if (argb == color) return;
  CKLBytes words;
  CPDFRef kept{0, 0};
  CPDFObj dict;
  if (!BoxRedraw(&words, &kept) || !FetchDict(dict)) return;
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  bool changed = false;
  if (alpha) {
    if (!WriteColorEntry(dict.dict, "C", argb, &changed)) return;
    // With the text's alpha, the whole annotation has that opacity.
    if (alpha == textColor >> 24 && !WriteOpacityEntry(dict.dict, alpha, &changed)) return;
  } else if (dict.dict->Find("C")) {
    dict.dict->SetValue("C", nullptr);
    changed = true;
  }
  if (changed && !StoreDict(dict.dict)) return;
  color = argb;
  RedrawBox(words, kept);
}

void CPDFAnnotFreeText::SetTextColor(uint32_t argb) {
  // The text shows that colour already (a rich-text colour of its own would still change).
  if (argb == textColor && argb == styleColor) return;
  CKLBytes words;
  CPDFObj dict;
  if (!WordsForRebuild(&words) || !FetchDict(dict)) return;
  // The new fill colour replaces the old ones, so that DA does not grow with every change.
  CKLStrBuf da;
  if (defaultAppearance.tag == PDFOBJ_STRING && defaultAppearance.str.length > 0) {
    AppendOperators(&da, defaultAppearance.str.data, defaultAppearance.str.length,
                    [](const uint8_t* op, int32_t n) { return !IsFillColorOperator(op, n); });
    if (da.length > 0) da.Append("\r\n");
  }
  da.SetFillRGB(argb);
  while (da.length > 0 && IsSpace(static_cast<uint8_t>(da.data[da.length - 1]))) da.data[--da.length] = 0;
  textColor = argb;
  // The text takes the new colour too: the style colour would otherwise keep the old one.
  styleColor = argb;
  defaultAppearance.SetString(da.Text(), da.length);
  BuildAppearance(words);
  // The build stored its own copy; write DA into a fresh one, and CA, the opacity of the whole
  // annotation, when the background (if any) has the new alpha too.
  if (!FetchDict(dict)) return;
  dict.dict->SetValue("DA", &defaultAppearance);
  const uint8_t alpha = static_cast<uint8_t>(argb >> 24);
  const bool whole = (color >> 24) == 0 || color >> 24 == alpha;
  bool changed = true;  // DA
  if (whole && !WriteOpacityEntry(dict.dict, alpha, &changed)) return;
  StoreDict(dict.dict);
}

CPDFRef CPDFAnnotFreeText::FormKeptIn() {
  if (appearance) appearance->Load();
  const CPDFResources* res = appearance ? appearance->resources : nullptr;
  if (!res || res->xobjectValue.tag != PDFOBJ_DICT) return CPDFRef{0, 0};
  const CPDFObj* kept = res->xobjectValue.dict->Find(kKeptFormName);
  return kept && kept->tag == PDFOBJ_REF ? kept->ref : CPDFRef{0, 0};
}

bool CPDFAnnotFreeText::KeptFormFits(const CPDFRef& kept, CKLMatrix* fit) const {
  CPDFObj form;
  store->FetchObject(form, kept);
  if (form.tag != PDFOBJ_STREAM) return false;
  const CPDFDict& dict = form.stream->dict;
  // Drawn inside another form, one without resources of its own would find none.
  CPDFObj resources;
  CPDFParser::CopyResolved(store, resources, dict.Find("Resources"));
  if (resources.tag != PDFOBJ_DICT) return false;
  CKLRect box;
  CKLMatrix matrix;
  CPDFParser::GetRect(store, box, dict.Find("BBox"));
  CPDFParser::GetMatrix(store, matrix, dict.Find("Matrix"));
  matrix.TransformRect(box);
  return FitBox(box, CKLRect{0, 0, Sub(rect.x1, rect.x0), Sub(rect.y1, rect.y0)}, fit);
}

bool CPDFAnnotFreeText::BoxRedraw(CKLBytes* words, CPDFRef* kept) {
  if (WordsForRebuild(words)) return true;
  // The appearance as the file holds it, or the form an earlier such change kept.
  if (!appearance || appearance->inMemory || appearance->value.tag != PDFOBJ_STREAM) return false;
  const CPDFStreamObj* shown = appearance->value.stream;
  *kept = FormKeptIn();
  if (kept->num == 0) *kept = CPDFRef{shown->objNum, shown->gen};
  CKLMatrix fit;
  return kept->num > 0 && KeptFormFits(*kept, &fit);
}

void CPDFAnnotFreeText::RedrawBox(const CKLBytes& words, const CPDFRef& kept) {
  if (kept.num == 0) {
    BuildAppearance(words);
    return;
  }
  CKLMatrix fit;
  if (!KeptFormFits(kept, &fit) || !StoreDrawnAppearance() ||
      !appearance->AddXObject(store, kKeptFormName, kept))
    return;
  CKLStrBuf inside;
  inside.Append("q\r\n");
  inside.ConcatMatrix(fit);
  inside.Append("/");
  inside.Append(kKeptFormName);
  inside.Append(" Do\r\nQ\r\n");
  CKLStrBuf content;
  content.Append("q\r\n");
  WriteBody(&content, inside.Text());
  content.Append("Q\r\n");
  const CKLRect box{0, 0, Sub(rect.x1, rect.x0), Sub(rect.y1, rect.y0)};
  appearance->SetContent(box, reinterpret_cast<const uint8_t*>(content.Text()), content.length);
}

bool CPDFAnnotFreeText::SetContents(const void* data, int32_t length) {
  if (length < 0 || (!data && length)) return false;
  CKLBytes text;
  if (length && !text.Set(data, length)) return false;
  return BuildAppearance(text);
}

bool CPDFAnnotFreeText::WriteBorderStyle() {
  CPDFObj dict;
  return FetchDict(dict) && SetBorderEntry(dict.dict, border) && StoreDict(dict.dict);
}

bool CPDFAnnotFreeText::SetBorderWidth(float width) {
  CKLFixed w = 0;
  if (!CPDFAnnotBorder::FixedFromHost(width, &w) || w < 0) return false;
  if (w == border.width) return true;
  CKLBytes words;
  CPDFRef kept{0, 0};
  CPDFObj probe;
  if (!BoxRedraw(&words, &kept) || !FetchDict(probe)) return false;
  border.width = w;
  RedrawBox(words, kept);
  return WriteBorderStyle();
}

bool CPDFAnnotFreeText::SetBorderDash(const float* values, int32_t count) {
  CKLBytes words;
  CPDFRef kept{0, 0};
  CPDFObj probe;
  if (!BoxRedraw(&words, &kept) || !FetchDict(probe)) return false;
  CPDFAnnotBorder fresh;
  if (!fresh.CopyFrom(border) || !fresh.SetDash(values, count)) return false;
  border.Swap(fresh);
  RedrawBox(words, kept);
  return WriteBorderStyle();
}

int32_t CPDFAnnotFreeText::ExportXFDF(int32_t pageNumber, CKLStream* out) {
  CKLXFDFWriter w(out);
  w.Write("<freetext ");
  w.Position(pageNumber, rect);
  w.Flags(flags);
  w.Opacity(static_cast<uint8_t>(textColor >> 24));
  if (color >> 24) w.Color("color", color);
  if (border.width != kOne) w.Decimal("width", CKLFixed::ToFloat(border.width));
  WriteXFDFSubjectTitle(w);
  w.Write(">\n", 2);
  if (defaultAppearance.tag == PDFOBJ_STRING) {
    w.Write("<defaultappearance>");
    CKLBytes da;
    da.Set(defaultAppearance.str.data, defaultAppearance.str.length);
    // Escaped like every other text of the element: a '<' or '&' in DA would end the XML.
    const int64_t room = static_cast<int64_t>(da.length) * 8 + 16;
    char* escaped = room <= INT32_MAX - 8 ? static_cast<char*>(KLAlloc(static_cast<size_t>(room) + 8)) : nullptr;
    if (!escaped) {
      w.ok = false;
    } else if (!da.IsZero()) {
      w.Write(escaped, KLPDFTextToXML(&da, escaped, static_cast<int32_t>(room)));
    }
    KLFree(escaped);
    w.Write("</defaultappearance>\n");
  }
  char style[64];
  std::snprintf(style, sizeof style, "<defaultstyle>color:#%06X</defaultstyle>\n", styleColor & 0xFFFFFF);
  w.Write(style);
  WriteXFDFPopup(pageNumber, w);
  w.Write("</freetext>\n");
  return w.ok ? 1 : 0;
}
