// Measuring and writing the text of generated appearance streams: font and graphics-state
// selection, one text shown as glyph operators, and paragraphs cut into words, wrapped into
// lines (an alphabetic word too wide for the box split between characters) and aligned in the box.
#include "annots/appearance_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "content/xobject.h"
#include "core/array.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "core/string_util.h"
#include "core/text_convert.h"
#include "fonts/font.h"
#include "fonts/res_env.h"
#include "fonts/std_fonts.h"

namespace {

constexpr char16_t kRightToLeftEmbedding = 0x202B;
constexpr char16_t kSpace = 0x20;
constexpr char16_t kLeftToRightMark = 0x200E, kRightToLeftMark = 0x200F;
// The width limit without wrapping: 2^30 em, which every line fits.
constexpr int64_t kNoWrapLimit = int64_t{1} << 56;

const char16_t* SkipEmbedding(const char16_t* text) {
  return text && text[0] == kRightToLeftEmbedding ? text + 1 : text;
}

bool IsBreak(char16_t c) { return c == 13 || c == 10; }

CPDFFont* FontOf(const CPDFResEntry<CPDFFont>* entry) { return entry ? entry->object : nullptr; }

CKLFixed ValueOf(const CKLFixed* v) { return v ? *v : CKLFixed(0); }

int32_t Length32(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

CKLFixed Max(CKLFixed a, CKLFixed b) { return a > b ? a : b; }

// --- The font of each character ---

// The document's new-text font, kept by the document; null when there is none.
CPDFFont* NewTextFont(CPDFParser* store) {
  const char* path = store->resEnv ? store->resEnv->NewTextFontPath() : nullptr;
  CPDFFont* font = path ? store->AddFontFromFile(path) : nullptr;
  ReleaseFontRef(font);
  return font;
}

bool ShownByAnyFont(uint32_t c) { return c <= kSpace || KLIsDirectionMark(c); }

// The font that shows `c` in text set in `font`: `font` where it has the character, else the
// document's new-text font, else an installed face that has it (the document keeps both); `font`
// when none has it. White space and controls stay in the font of the text around them.
CPDFFont* FontForChar(CPDFFont* font, uint32_t c) {
  if (ShownByAnyFont(c) || !font->owner) return font;
  // A font not read yet knows no code.
  font->EnsureLoaded();
  if (font->UnicodeToCode(c) != 0) return font;
  CPDFFont* newText = NewTextFont(font->owner);
  // Without a new-text font there is nothing to fall back to.
  if (!newText) return font;
  if (newText != font && newText->UnicodeToCode(c) != 0) return newText;
  const char* face = font->owner->resEnv ? font->owner->resEnv->FallbackFaceFor(c) : nullptr;
  CPDFFont* fallback = face ? font->owner->AddFontFromFile(face) : nullptr;
  ReleaseFontRef(fallback);
  if (fallback) return fallback;
  CKLStandInFonts* standIns = CKLStandInFonts::Current();
  CPDFFont* standIn = standIns ? standIns->Find(c) : nullptr;
  return standIn ? standIn : font;
}

// A stand-in font of this thread's scope (CKLStandInFonts) for text set in `primary`: it writes
// by code alone.
bool IsStandIn(const CPDFFont* font, const CPDFFont* primary) {
  const CKLStandInFonts* standIns = CKLStandInFonts::Current();
  return font != primary && standIns && standIns->Holds(font);
}

// The advance of n units that `font` shows in text set in `primary`, in em; a stand-in font's by
// the widths of its codes.
CKLFixed RunWidth(CPDFFont* font, const CPDFFont* primary, const char16_t* text, int64_t n) {
  if (!IsStandIn(font, primary)) return font->GetTextWidth(text, Length32(n));
  CKLFixed width = 0;
  for (int64_t i = 0, units = 1; i < n; i += units) {
    CPDFGlyphWidth w{};
    const uint8_t code = CKLStandInFonts::Current()->CodeOf(font, KLCodePointAt(text, i, n, &units));
    if (font->CharWidthProc) font->CharWidthProc(font, code, &w);
    width = KLSatAdd(width, w.w0);
  }
  return width;
}

// Appends the text operators of n units (ending in 0) that `font` shows in text set in
// `primary`: a stand-in font's codes as they are.
void WriteRun(CKLStrBuf* buf, CPDFFont* font, const CPDFFont* primary, const char16_t* text, int64_t n) {
  if (!IsStandIn(font, primary)) {
    CKLStreamMem stream;
    font->WriteText(text, 1, &stream);
    buf->Append(stream.data, stream.size);
    return;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  buf->Append("<");
  for (int64_t i = 0, units = 1; i < n; i += units) {
    const uint8_t code = CKLStandInFonts::Current()->CodeOf(font, KLCodePointAt(text, i, n, &units));
    const char hex[2] = {kDigits[code >> 4], kDigits[code & 0xF]};
    buf->Append(hex, 2);
  }
  buf->Append("> Tj\r\n");
}

// A piece of text [start, end) set in one font.
struct FontRun {
  CPDFFont* font;
  int64_t start;
  int64_t end;
};

// Cuts n units of text set in `font` into runs of one font each. False when memory ran out.
bool SplitByFont(CPDFFont* font, const char16_t* text, int64_t n, CKLArray<FontRun>* runs) {
  runs->Clear();
  for (int64_t i = 0; i < n;) {
    int64_t units = 1;
    const uint32_t c = KLCodePointAt(text, i, n, &units);
    // White space stays in the font of the text before it, unless a stand-in font lacks it.
    CPDFFont* last = runs->Empty() ? nullptr : runs->Last().font;
    const bool joins = last && ShownByAnyFont(c) &&
                       (!IsStandIn(last, font) || CKLStandInFonts::Current()->CodeOf(last, c) != 0);
    CPDFFont* f = joins ? last : FontForChar(font, c);
    if (!runs->Empty() && runs->Last().font == f) {
      runs->Last().end = i + units;
    } else if (!runs->Append(FontRun{f, i, i + units})) {
      return false;
    }
    i += units;
  }
  return true;
}

// The advance of n units in em, each run measured in the font that shows it.
CKLFixed TextWidth(CPDFFont* font, const char16_t* text, int64_t n) {
  CKLArray<FontRun> runs;
  if (!SplitByFont(font, text, n, &runs) || runs.Empty() || (runs.Count() == 1 && runs[0].font == font))
    return font->GetTextWidth(text, Length32(n));
  CKLFixed width = 0;
  for (const FontRun& r : runs) width = KLSatAdd(width, RunWidth(r.font, font, text + r.start, r.end - r.start));
  return width;
}

CKLFixed CharWidth(CPDFFont* font, uint32_t c) {
  CPDFFont* shown = FontForChar(font, c);
  if (!IsStandIn(shown, font)) return shown->GetCharWidth(c);
  char16_t units[2];
  return RunWidth(shown, font, units, KLSplitSurrogates(c, units));
}

// "/Name size Tf".
void AppendFontOperator(CKLStrBuf* buf, const char* name, float size) {
  buf->Append("/");
  buf->Append(name);
  buf->Append(" ");
  buf->AppendReal(size);
  buf->Append(" Tf\r\n");
}

// The entry of `res` that binds `font`; null when none does.
CPDFResEntry<CPDFFont>* EntryOfFont(CPDFResources* res, const CPDFFont* font) {
  for (CPDFResEntry<CPDFFont>& e : res->fonts) {
    if (e.object && (e.object == font || (font->objNum > 0 && e.object->objNum == font->objNum))) return &e;
  }
  return nullptr;
}

// A name for a font of new text that `res` does not use yet: the new-text font's own name for
// it, else KLF002, KLF003 and so on. Empty when all are taken.
std::string FreeFontName(CPDFResources* res, const CPDFFont* font) {
  if (font == NewTextFont(font->owner) && !res->FindFont(kKLNewTextFontName)) return kKLNewTextFontName;
  for (int32_t n = 2; n <= 999; ++n) {
    char name[8];
    std::snprintf(name, sizeof name, "KLF%03d", n);
    if (!res->FindFont(name)) return name;
  }
  return std::string();
}

// Adds to the buffer's form the fonts that characters of `text` need beside the current font,
// before anything is written: adding reloads the resources, so the current entry is found
// again by its name afterwards.
void PrepareFonts(CKLStrBuf* buf, const char16_t* text) {
  CPDFForm* form = buf->textForm;
  CPDFFont* primary = FontOf(buf->curFont);
  CPDFResources* res = form ? form->resources : nullptr;
  // Only an entry of the form's own resources can be found again.
  if (!primary || !res || res->fonts.Empty() || buf->curFont < res->fonts.Data() ||
      buf->curFont >= res->fonts.Data() + res->fonts.Count())
    return;
  CKLArray<FontRun> runs;
  if (!SplitByFont(primary, text, KLWcsLen(text), &runs)) return;
  const std::string current = buf->curFont->name;
  bool added = false;
  for (const FontRun& r : runs) {
    if (r.font == primary || !form->resources || EntryOfFont(form->resources, r.font)) continue;
    const std::string name = FreeFontName(form->resources, r.font);
    if (!name.empty()) added |= form->AddFont(form->store, name.c_str(), r.font->objRef) != 0;
  }
  if (added) buf->curFont = form->resources ? form->resources->FindFont(current.c_str()) : nullptr;
}

// Writes one line of text in the fonts that show its characters, switching with "Tf" and back
// to the current font at the end. False when the line needs no other font (nothing written).
bool AppendLineByFont(CKLStrBuf* buf, CPDFFont* font, const char16_t* text, int64_t n) {
  CPDFResources* res = buf->textForm ? buf->textForm->resources : nullptr;
  CKLArray<FontRun> runs;
  if (!res || !SplitByFont(font, text, n, &runs) || runs.Empty() ||
      (runs.Count() == 1 && runs[0].font == font))
    return false;
  CKLArray<char16_t> piece;
  const CPDFFont* shown = font;
  for (const FontRun& r : runs) {
    CPDFResEntry<CPDFFont>* entry = r.font == font ? nullptr : EntryOfFont(res, r.font);
    // A font the form could not take writes its characters in the current font.
    CPDFFont* f = entry ? r.font : font;
    if (f != shown) AppendFontOperator(buf, entry ? entry->name : buf->curFont->name, buf->curFontSize);
    shown = f;
    piece.Clear();
    if (!piece.AppendRange(text + r.start, r.end - r.start) || !piece.Append(u'\0')) return true;
    WriteRun(buf, f, font, piece.Data(), r.end - r.start);
  }
  if (shown != font) AppendFontOperator(buf, buf->curFont->name, buf->curFontSize);
  return true;
}

struct Spacing {
  CKLFixed size;
  CKLFixed lineAdvance;
  CKLFixed charSpacing;
  CKLFixed wordSpacing;
};

// Lines cut at CR and LF (a row of them is one break); runs end at a space or a break.
void MeasureLines(CPDFFont* font, const char16_t* text, const Spacing& s, CKLPoint* extent) {
  CKLFixed width = 0;
  CKLFixed advance = 0;  // the line advance once the line holds a character
  auto closeLine = [&] {
    extent->x = Max(extent->x, width);
    extent->y = KLSatSub(extent->y, advance);
    width = advance = 0;
  };
  for (int64_t i = 0; text[i] != 0;) {
    if (IsBreak(text[i])) {
      closeLine();
      while (IsBreak(text[i])) ++i;
      continue;
    }
    int64_t end = i + 1;
    CKLFixed add = s.charSpacing;
    if (text[i] == kSpace) {
      add = KLSatAdd(add, s.wordSpacing);
    } else {
      while (text[end] != 0 && text[end] != kSpace && !IsBreak(text[end])) ++end;
    }
    const CKLFixed run = CKLFixed::Mul(TextWidth(font, text + i, end - i), s.size);
    width = KLSatAdd(width, KLSatAdd(run, add));
    advance = s.lineAdvance;
    i = end;
  }
  closeLine();
}

// The same walk with the axes exchanged: columns of characters, one character at a time.
void MeasureColumns(CPDFFont* font, const char16_t* text, const Spacing& s, CKLPoint* extent) {
  const CKLFixed step = CKLFixed::Mul(font->GetCharHeight(), s.lineAdvance);
  CKLFixed height = 0;
  CKLFixed advance = 0;  // the size once the column holds a character
  auto closeColumn = [&] {
    extent->y = Max(extent->y, height);
    extent->x = KLSatSub(extent->x, advance);
    height = advance = 0;
  };
  for (int64_t i = 0; text[i] != 0; ++i) {
    if (IsBreak(text[i])) {
      closeColumn();
      continue;
    }
    CKLFixed add = KLSatAdd(step, s.charSpacing);
    if (text[i] == kSpace) add = KLSatAdd(add, s.wordSpacing);
    height = KLSatAdd(height, add);
    advance = s.size;
  }
  closeColumn();
}

// The script class that joins characters into one word; characters of class kOther stand alone.
enum WordClass { kOther, kAlphabetic, kRightToLeft };

// Beside Latin, the letters of Greek, Cyrillic and Armenian, combining marks and quotation marks
// join into words: a line breaks between such words, not inside them.
bool JoinsWords(char16_t c) {
  return KLIsLatin(c) || (c >= 0x300 && c <= 0x58F) || (c >= 0x2018 && c <= 0x201F);
}

WordClass ClassOf(char16_t c) {
  if (JoinsWords(c)) return kAlphabetic;
  if (KLIsRightToLeft(c)) return kRightToLeft;
  return kOther;
}

// Runs the font's writer into a memory stream and appends what it wrote; characters the font
// lacks go in the fonts the buffer's form took for them (PrepareFonts), a line at a time.
void AppendGlyphOperators(CKLStrBuf* buf, CPDFFont* font, const char16_t* text,
                          int32_t singleLine) {
  const int64_t n = KLWcsLen(text);
  if (buf->textForm && buf->curFont) {
    if (singleLine) {
      if (AppendLineByFont(buf, font, text, n)) return;
    } else {
      // Lines as the shaper cuts them: a row of line breaks is one break.
      CKLArray<FontRun> runs;
      if (SplitByFont(font, text, n, &runs) && (runs.Count() > 1 || (runs.Count() == 1 && runs[0].font != font))) {
        for (int64_t i = 0; i < n || i == 0;) {
          int64_t end = i;
          while (end < n && !IsBreak(text[end])) ++end;
          if (!AppendLineByFont(buf, font, text + i, end - i)) {
            CKLArray<char16_t> line;
            if (line.AppendRange(text + i, end - i) && line.Append(u'\0')) {
              CKLStreamMem stream;
              font->WriteText(line.Data(), 1, &stream);
              buf->Append(stream.data, stream.size);
            }
          }
          while (end < n && IsBreak(text[end])) ++end;
          if (end >= n) break;
          buf->Append("T*\r\n");
          i = end;
        }
        return;
      }
    }
  }
  CKLStreamMem stream;
  font->WriteText(text, singleLine, &stream);
  buf->Append(stream.data, stream.size);
}

}  // namespace

// One word of a paragraph: a run of alphabetic characters (JoinsWords), a run of right-to-left
// characters, or one other character. A word split across lines keeps its text; `begin` skips
// the parts written.
struct CKLLayoutWord {
  const char16_t* Units() const { return text.Data() + begin; }
  int64_t Length() const { return text.Count() - begin; }

  CKLArray<char16_t> text;
  int64_t begin = 0;
  CKLFixed width = 0;       // em, of the units from `begin`
  CKLFixed charWidths = 0;  // the sum of their characters' widths, once charWidthsKnown
  bool charWidthsKnown = false;
};

// The words of one paragraph, and the layout of its lines.
class CKLLayoutWordList {
 public:
  // What one WriteText call carries from paragraph to paragraph.
  struct Layout {
    int32_t align;
    CKLFixed boxWidth;  // as the caller gave it
    CKLFixed limit;     // the width a line must stay below
    bool wrap;
    CKLFixed prevX;     // the previous line's start, em
    int64_t lines;      // lines written, when wrapping
    int64_t restUnits;  // units shaped to measure the rests of split words
    int64_t cuts;       // cuts made inside words, each alone wider than a line
    bool rightToLeft;   // the paragraph's direction, by its first character with one
  };

  explicit CKLLayoutWordList(CPDFFont* font) : font_(font) {}

  // Cuts `length` units into words, each line break (CR LF, CR or LF) as a word of one space.
  // False when memory ran out.
  bool Build(const char16_t* text, int64_t length);
  // Writes the paragraph's lines. A word that fits on no line and cannot be split drops the rest
  // of the paragraph.
  void WriteLines(CKLStrBuf* buf, Layout* layout);

 private:
  CKLFixed TextWidth(const char16_t* text, int64_t length) { return ::TextWidth(font_, text, length); }
  CKLFixed CharWidths(CKLLayoutWord* word);
  // The units of the word's first part: up to the first character but the first whose running
  // width exceeds `limit`; the whole word when there is none. `headWidths` gets their widths.
  int64_t CutPoint(const CKLLayoutWord& word, CKLFixed limit, CKLFixed* headWidths);
  // Writes the first part of word n as a line, and leaves the rest in its place. False when it
  // cannot be cut.
  bool WriteHead(CKLStrBuf* buf, Layout* layout, int64_t n);
  void WriteLine(CKLStrBuf* buf, Layout* layout, CKLArray<char16_t>* line, CKLFixed width);

  CPDFFont* font_;
  CKLArray<CKLLayoutWord> words_;
};

bool CKLLayoutWordList::Build(const char16_t* text, int64_t length) {
  auto measureLast = [this] {
    if (!words_.Empty())
      words_.Last().width = TextWidth(words_.Last().Units(), words_.Last().Length());
  };
  for (int64_t i = 0; i < length; ++i) {
    const char16_t c = IsBreak(text[i]) ? kSpace : text[i];
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    const WordClass cls = ClassOf(c);
    if (!words_.Empty() && cls != kOther && ClassOf(words_.Last().text[0]) == cls) {
      if (!words_.Last().text.Append(c)) return false;
      continue;
    }
    measureLast();
    CKLLayoutWord* word = words_.AppendSlot();
    if (!word || !word->text.Append(c)) return false;
  }
  measureLast();
  return true;
}

CKLFixed CKLLayoutWordList::CharWidths(CKLLayoutWord* word) {
  if (!word->charWidthsKnown) {
    CKLFixed sum = 0;
    for (int64_t i = 0; i < word->Length(); ++i)
      sum = KLWrapAdd(sum, CharWidth(font_, word->Units()[i]));
    word->charWidths = sum;
    word->charWidthsKnown = true;
  }
  return word->charWidths;
}

int64_t CKLLayoutWordList::CutPoint(const CKLLayoutWord& word, CKLFixed limit,
                                    CKLFixed* headWidths) {
  CKLFixed run = 0;
  *headWidths = 0;
  for (int64_t i = 0; i < word.Length(); ++i) {
    run = KLWrapAdd(run, CharWidth(font_, word.Units()[i]));
    if (i > 0 && run > limit) return i;
    *headWidths = run;
  }
  return word.Length();
}

bool CKLLayoutWordList::WriteHead(CKLStrBuf* buf, Layout* layout, int64_t n) {
  CKLLayoutWord& word = words_[n];
  CKLFixed headWidths = 0;
  const int64_t cut = CutPoint(word, layout->limit, &headWidths);
  if (cut >= word.Length()) return false;
  CKLArray<char16_t> line;
  if (!line.AppendRange(word.Units(), cut)) return false;
  // The head counts the word's width less the moved characters' widths.
  const CKLFixed moved = KLWrapSub(CharWidths(&word), headWidths);
  const CKLFixed headWidth = KLSatSub(word.width, moved);
  word.begin += cut;
  word.charWidths = moved;
  ++layout->cuts;
  // Shaping every rest whole is quadratic in the word's length; past the budget the rest counts
  // its characters' widths.
  layout->restUnits += word.Length();
  word.width = layout->restUnits <= kl_limits::kMaxSplitRestUnits
                   ? TextWidth(word.Units(), word.Length())
                   : moved;
  WriteLine(buf, layout, &line, headWidth);
  return true;
}

void CKLLayoutWordList::WriteLines(CKLStrBuf* buf, Layout* layout) {
  for (int64_t n = 0; n < words_.Count();) {
    CKLFixed width = 0;
    int64_t end = n;
    for (; end < words_.Count(); ++end) {
      const CKLFixed next = KLSatAdd(width, words_[end].width);
      if (next >= layout->limit) break;
      width = next;
    }
    if (end == n) {
      // Only an alphabetic word may be cut; one that cannot, and any other word, drops the rest. A
      // word that cannot be cut (one character) makes a line alone.
      if (!layout->wrap || ClassOf(words_[n].Units()[0]) != kAlphabetic) return;
      if (WriteHead(buf, layout, n)) continue;
      end = n + 1;
      width = words_[n].width;
    }
    CKLArray<char16_t> line;
    for (int64_t i = n; i < end; ++i) {
      if (!line.AppendRange(words_[i].Units(), words_[i].Length())) return;
    }
    WriteLine(buf, layout, &line, width);
    n = end;
  }
}

void CKLLayoutWordList::WriteLine(CKLStrBuf* buf, Layout* layout, CKLArray<char16_t>* line,
                                  CKLFixed width) {
  const CKLFixed room = KLSatSub(layout->boxWidth, width);
  CKLFixed x = 0;
  if (layout->align == CKLStrBuf::kAlignCenter) {
    x = room >> 1;
  } else if (layout->align == CKLStrBuf::kAlignRight || layout->rightToLeft) {
    x = room;
  }
  // A line of a paragraph that would take another direction from its own first characters starts
  // with the paragraph's mark.
  if (KLParagraphIsRightToLeft(line->Data(), line->Count()) != layout->rightToLeft)
    line->Insert(0, layout->rightToLeft ? kRightToLeftMark : kLeftToRightMark);
  const float dx = CKLFixed::ToFloat(KLSatSub(x, layout->prevX)) * buf->curFontSize;
  layout->prevX = x;
  buf->AppendReal(dx);
  buf->Append(" ");
  buf->AppendReal(0.0f);
  buf->Append(" Td\r\n");
  if (line->Append(u'\0')) AppendGlyphOperators(buf, font_, line->Data(), 1);
  if (layout->wrap) {
    ++layout->lines;
    buf->Append("T*\r\n");
  }
}

namespace {

// Lays the paragraphs of `text` out into `buf`, as WriteText describes; what the layout counted.
CKLLayoutWordList::Layout LayOut(CKLStrBuf* buf, CPDFFont* font, int32_t align,
                                 const char16_t* text, CKLFixed width, bool wrap) {
  CKLLayoutWordList::Layout layout{
      align, width, wrap ? width : CKLFixed(kNoWrapLimit), wrap, 0, 0, 0, 0, false};
  // Wrapping, a paragraph ends at CR or LF and a row of them is one break; else the text is one.
  for (int64_t i = 0; text[i] != 0;) {
    int64_t end = i;
    while (text[end] != 0 && !(wrap && IsBreak(text[end]))) ++end;
    layout.rightToLeft = KLParagraphIsRightToLeft(text + i, end - i);
    CKLLayoutWordList words(font);
    if (words.Build(text + i, end - i)) words.WriteLines(buf, &layout);
    for (i = end; IsBreak(text[i]);) ++i;
  }
  return layout;
}

}  // namespace

bool KLAppendPDFText(const CKLBytes& text, CKLArray<char16_t>* out) {
  const int32_t units = PDFTextLength(&text);
  const int64_t at = out->Count();
  if (units < 0 || !out->Resize(at + units + 1)) return false;
  PDFTextToUTF16(&text, reinterpret_cast<WCHAR*>(out->Data() + at), units + 1);
  out->RemoveLast();
  return true;
}

bool KLFontShowsText(CPDFFont* font, const char16_t* text, int64_t length) {
  if (!font) return false;
  font->EnsureLoaded();
  for (int64_t i = 0, units = 1; i < length; i += units) {
    const uint32_t c = KLCodePointAt(text, i, length, &units);
    if (!ShownByAnyFont(c) && font->UnicodeToCode(c) == 0) return false;
  }
  return true;
}

bool KLFontWritesText(CPDFFont* font, const char16_t* text, int64_t length) {
  return font && font->WritesNewText() && KLFontShowsText(font, text, length);
}

const char* KLStandardFontName(const char* name) {
  static constexpr const char* kBaseFonts[kKLStdFontCount] = {
      "Courier",           "Courier-Bold",       "Courier-BoldOblique", "Courier-Oblique",
      "Helvetica",         "Helvetica-Bold",     "Helvetica-BoldOblique", "Helvetica-Oblique",
      "Symbol",            "Times-Roman",        "Times-Bold",          "Times-BoldItalic",
      "Times-Italic",      "ZapfDingbats"};
  static constexpr struct {
    char name[8];
    int32_t record;
  } kAbbreviations[] = {{"Cour", 0},  {"CoBo", 1},  {"CoBO", 2},  {"CoOb", 3}, {"Helv", 4},
                        {"HeBo", 5},  {"HeBO", 6},  {"HeOb", 7},  {"Symb", 8}, {"TiRo", 9},
                        {"TiBo", 10}, {"TiBI", 11}, {"TiIt", 12}, {"ZaDb", 13}};
  if (!name) return nullptr;
  for (const auto& a : kAbbreviations) {
    if (std::strcmp(name, a.name) == 0) return kBaseFonts[a.record];
  }
  const CPDFStdFont* font = FindBase14Font(name);
  return font ? kBaseFonts[font - g_KLStdFonts] : nullptr;
}

CPDFRef KLNewStandardFont(CPDFParser* store, const char* baseFont, const char16_t* text,
                          int64_t length) {
  const CPDFStdFont* record = FindBase14Font(baseFont);
  if (!store || !record) return CPDFRef{0, 0};
  CPDFDict dict;
  dict.SetName("Type", "Font");
  dict.SetName("Subtype", "Type1");
  dict.SetName("BaseFont", baseFont);
  const bool symbolic =
      record == &g_KLStdFonts[kKLStdSymbol] || record == &g_KLStdFonts[kKLStdZapfDingbats];
  if (!symbolic) dict.SetName("Encoding", "WinAnsiEncoding");
  CPDFObj value;
  value.SetDict(&dict);
  if (value.tag != PDFOBJ_DICT || value.dict->count != (symbolic ? 3 : 4)) return CPDFRef{0, 0};
  // Tried before it becomes an object: a font that cannot write the text leaves nothing behind.
  CPDFFont* font = CPDFFont::Create(store, &value);
  std::string path;
  int32_t face = 0;
  const bool usable =
      KLFontWritesText(font, text, length) && font->GetSystemFontPath(&path, &face) == 1;
  ReleaseFontRef(font);
  const int32_t number = usable ? static_cast<int32_t>(store->NewObjNum()) : 0;
  if (number == 0 || !store->GetNewObj(number, 0)) return CPDFRef{0, 0};
  store->SetObj(number, 0, value);
  return CPDFRef{number, 0};
}

CPDFResEntry<CPDFFont>* KLNewTextFontEntry(CPDFParser* store, CPDFForm* form) {
  const char* path = store && store->resEnv ? store->resEnv->NewTextFontPath() : nullptr;
  if (!path || !form) return nullptr;
  form->Refresh();
  CPDFResEntry<CPDFFont>* entry = form->resources ? form->resources->FindFont(kKLNewTextFontName) : nullptr;
  if (entry) return entry->object ? entry : nullptr;
  CPDFFont* font = store->AddFontFromFile(path);
  if (!font) return nullptr;
  const int32_t number = font->objNum;
  ReleaseFontRef(font);
  if (number <= 0 || form->AddFont(store, kKLNewTextFontName, CPDFRef{number, 0}) == 0 || !form->resources)
    return nullptr;
  entry = form->resources->FindFont(kKLNewTextFontName);
  return entry && entry->object ? entry : nullptr;
}

CKLPoint* KLMeasureText(CKLPoint* extent, CPDFResEntry<CPDFFont>* font, const char16_t* text,
                        const CKLFixed* size, const CKLFixed* lineAdvance,
                        const CKLFixed* charSpacing, const CKLFixed* wordSpacing) {
  if (!extent) return nullptr;
  extent->x = extent->y = 0;
  CPDFFont* f = FontOf(font);
  text = SkipEmbedding(text);
  if (!f || !text || text[0] == 0) return extent;
  const Spacing s{ValueOf(size), ValueOf(lineAdvance), ValueOf(charSpacing), ValueOf(wordSpacing)};
  if (f->flags & CPDFFont::kFlagVertical) {
    MeasureColumns(f, text, s, extent);
  } else {
    MeasureLines(f, text, s, extent);
  }
  return extent;
}

CKLPoint* KLMeasureTextWrapped(CKLPoint* extent, CPDFResEntry<CPDFFont>* font, const char16_t* text,
                               float size, float lineAdvance, float charSpacing,
                               float wordSpacing) {
  const CKLFixed values[4] = {CKLFixed::FromFloat(size), CKLFixed::FromFloat(lineAdvance),
                              CKLFixed::FromFloat(charSpacing), CKLFixed::FromFloat(wordSpacing)};
  return KLMeasureText(extent, font, text, &values[0], &values[1], &values[2], &values[3]);
}

void CKLStrBuf::SetFont(CPDFResEntry<CPDFFont>* font, float size) {
  if (!font) return;
  AppendFontOperator(this, font->name, size);
  curFont = font;
  curFontSize = size;
}

void CKLStrBuf::SetExtGState(CPDFResEntry<CPDFExtGState>* state) {
  if (!state) return;
  Append("/");
  Append(state->name);
  Append(" gs\r\n");
}

void CKLStrBuf::ShowText(const char16_t* text) {
  text = SkipEmbedding(text);
  if (!FontOf(curFont) || !text || text[0] == 0) return;
  PrepareFonts(this, text);
  if (CPDFFont* font = FontOf(curFont)) AppendGlyphOperators(this, font, text, 0);
}

int32_t CKLStrBuf::WriteText(int32_t align, const char16_t* text, const CKLFixed* boxWidth,
                             int32_t wrap) {
  if (!FontOf(curFont)) return 0;
  text = SkipEmbedding(text);
  if (!text) return 1;
  PrepareFonts(this, text);
  CPDFFont* font = FontOf(curFont);
  if (!font) return 0;
  const CKLLayoutWordList::Layout layout =
      LayOut(this, font, align, text, ValueOf(boxWidth), wrap != 0);
  if (!wrap) return 1;
  return layout.lines >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(1 + layout.lines);
}

int64_t KLWrappedLines(CPDFResEntry<CPDFFont>* font, float size, int32_t align,
                       const char16_t* text, const CKLFixed& boxWidth, int64_t* cuts) {
  *cuts = 0;
  CKLStrBuf scratch;
  scratch.SetFont(font, size);
  text = SkipEmbedding(text);
  if (!FontOf(font) || !text) return 0;
  const CKLLayoutWordList::Layout layout =
      LayOut(&scratch, font->object, align, text, boxWidth, true);
  *cuts = layout.cuts;
  return layout.lines;
}

namespace {

thread_local CKLStandInFonts* t_standIns = nullptr;

// The one character that `units` spell; 0 for none or several.
uint32_t SingleCharacter(const char16_t* units, int32_t count) {
  int64_t used = 0;
  const uint32_t c = count > 0 ? KLCodePointAt(units, 0, count, &used) : 0;
  return used == count ? c : 0;
}

}  // namespace

CKLStandInFonts::CKLStandInFonts(CPDFForm* form) : form_(form), outer_(t_standIns) { t_standIns = this; }

CKLStandInFonts::~CKLStandInFonts() {
  t_standIns = outer_;
  for (CPDFFont* font : fonts_) ReleaseFontRef(font);
}

CKLStandInFonts* CKLStandInFonts::Current() { return t_standIns; }

void CKLStandInFonts::Build() {
  built_ = true;
  if (form_) form_->Load();
  CPDFResources* res = form_ ? form_->resources : nullptr;
  if (!res) return;
  for (const CPDFResEntry<CPDFFont>& e : res->fonts) {
    const CPDFFont* listed = e.object;
    // Simple fonts (one-byte codes) of objects of their own, each held by a reference of ours.
    if (!listed || listed->objNum <= 0 || (listed->kind != CPDFFont::kType1 && listed->kind != CPDFFont::kTrueType))
      continue;
    CPDFObj ref;
    ref.SetRef(listed->objRef.num, listed->objRef.gen);
    CPDFFont* font = CPDFFont::Create(listed->owner, &ref);
    if (!font) continue;
    if (!fonts_.Append(font)) {
      ReleaseFontRef(font);
      break;
    }
    font->EnsureLoaded();
    // The codes that have a glyph: the others would draw the font's .notdef.
    for (uint32_t code = font->GetNextCode(0); code != 0 && code < 256 && font->DecodeCharProc;
         code = font->GetNextCode(code)) {
      const uint8_t byte = static_cast<uint8_t>(code);
      int32_t consumed = 0, count = 0;
      uint32_t character = 0;
      char16_t units[4] = {};
      font->DecodeCharProc(font, &byte, 1, &consumed, &character, units, &count);
      const uint32_t c = SingleCharacter(units, count);
      const bool kept = c == 0x20 || (!ShownByAnyFont(c) && c != CPDFFont::kUnknownCharacter);
      if (kept && !glyphs_.Append(Glyph{c, font, byte})) break;
    }
  }
  // By character, the first font's first code of each kept.
  std::stable_sort(glyphs_.begin(), glyphs_.end(),
                   [](const Glyph& a, const Glyph& b) { return a.character < b.character; });
  int64_t kept = 0;
  for (const Glyph& g : glyphs_) {
    if (kept == 0 || glyphs_[kept - 1].character != g.character) glyphs_[kept++] = g;
  }
  while (glyphs_.Count() > kept) glyphs_.RemoveLast();
}

const CKLStandInFonts::Glyph* CKLStandInFonts::Lookup(uint32_t c) {
  if (!built_) Build();
  const Glyph* g = std::lower_bound(glyphs_.begin(), glyphs_.end(), c,
                                    [](const Glyph& a, uint32_t value) { return a.character < value; });
  return g != glyphs_.end() && g->character == c ? g : nullptr;
}

CPDFFont* CKLStandInFonts::Find(uint32_t c) {
  const Glyph* g = Lookup(c);
  return g ? g->font : nullptr;
}

bool CKLStandInFonts::Holds(const CPDFFont* font) const {
  for (const CPDFFont* f : fonts_) {
    if (f == font) return true;
  }
  return false;
}

uint8_t CKLStandInFonts::CodeOf(const CPDFFont* font, uint32_t c) {
  const Glyph* g = Lookup(c);
  return g && g->font == font ? g->code : 0;
}

bool KLNewTextShowsText(CPDFParser* store, const char16_t* text, int64_t length) {
  CPDFFont* font = store ? NewTextFont(store) : nullptr;
  if (!font) return false;
  for (int64_t i = 0, units = 1; i < length; i += units) {
    const uint32_t c = KLCodePointAt(text, i, length, &units);
    if (!ShownByAnyFont(c) && FontForChar(font, c) == font && font->UnicodeToCode(c) == 0) return false;
  }
  return true;
}
