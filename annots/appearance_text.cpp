// Measuring and writing the text of generated appearance streams: font and graphics-state
// selection, one text shown as glyph operators, and paragraphs cut into words, wrapped into
// lines (an alphabetic word too wide for the box split between characters) and aligned in the box.
#include "annots/appearance_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

// What one layout of a CKLTextLines carries from line to line and paragraph to paragraph.
struct CKLLayoutPass {
  int32_t align;
  CKLFixed boxWidth;  // as the caller gave it
  CKLFixed limit;     // the width a line must stay below
  int64_t maxLines;   // when wrapping, the layout stops after so many lines
  CKLFixed prevX;     // the previous line's start, em
  int64_t lines;      // lines laid out, when wrapping
  int64_t restUnits;  // units shaped to measure the rests of split words
  int64_t cuts;       // cuts made inside words, each alone wider than a line
  int64_t reached;    // the end in the text of the last word looked at
  bool rightToLeft;   // the paragraph's direction, by its first character with one
};

CKLTextLines::CKLTextLines(CPDFFont* font, const char16_t* text, bool wrap)
    : font_(font), text_(SkipEmbedding(text)), wrap_(wrap) {}

CKLLayoutPass CKLTextLines::Pass(int32_t align, const CKLFixed& boxWidth, int64_t maxLines) const {
  return CKLLayoutPass{
      align, boxWidth, wrap_ ? boxWidth : CKLFixed(kNoWrapLimit), maxLines, 0, 0, 0, 0, 0, false};
}

CKLLayoutParagraph* CKLTextLines::ParagraphAt(int64_t n) {
  // Wrapping, a paragraph ends at CR or LF and a row of them is one break; else the text is one.
  while (n >= paragraphs_.Count()) {
    if (!text_ || text_[found_] == 0) return nullptr;
    int64_t end = found_;
    while (text_[end] != 0 && !(wrap_ && IsBreak(text_[end]))) ++end;
    CKLLayoutParagraph* p = paragraphs_.AppendSlot();
    if (!p) return nullptr;
    p->cut = found_;
    p->end = end;
    p->rightToLeft = KLParagraphIsRightToLeft(text_ + found_, end - found_);
    for (found_ = end; IsBreak(text_[found_]);) ++found_;
  }
  return &paragraphs_[n];
}

bool CKLTextLines::HasWord(CKLLayoutParagraph* p, int64_t n) {
  while (n >= p->words.Count()) {
    if (p->cut >= p->end) return false;
    int64_t i = p->cut;
    CKLLayoutWord word;
    if (IsBreak(text_[i])) {
      if (text_[i] == '\r' && i + 1 < p->end && text_[i + 1] == '\n') ++i;
      word.units = &kSpace;
      word.length = 1;
      ++i;
    } else {
      const WordClass cls = ClassOf(text_[i]);
      word.units = text_ + i;
      for (++i; cls != kOther && i < p->end && ClassOf(text_[i]) == cls;) ++i;
      word.length = text_ + i - word.units;
    }
    word.end = i;
    word.width = WordWidth(word.units, word.length);
    if (!p->words.Append(word)) return false;
    p->cut = i;
  }
  return true;
}

CKLFixed CKLTextLines::WordWidth(const char16_t* units, int64_t length) {
  uint32_t hash = 2166136261u;
  for (int64_t i = 0; i < length; ++i) hash = (hash ^ units[i]) * 16777619u;
  if (2 * (measuredCount_ + 1) > measured_.Count()) {
    // Twice the slots, the words measured placed again.
    CKLArray<CKLMeasuredWord> slots;
    if (!slots.Resize(std::max<int64_t>(256, 2 * measured_.Count())))
      return TextWidth(font_, units, length);
    for (const CKLMeasuredWord& word : measured_) {
      if (!word.units) continue;
      int64_t at = word.hash & (slots.Count() - 1);
      while (slots[at].units) at = (at + 1) & (slots.Count() - 1);
      slots[at] = word;
    }
    measured_ = std::move(slots);
  }
  const int64_t mask = measured_.Count() - 1;
  for (int64_t at = hash & mask;; at = (at + 1) & mask) {
    CKLMeasuredWord& slot = measured_[at];
    if (!slot.units) {
      slot = CKLMeasuredWord{units, length, hash, TextWidth(font_, units, length)};
      ++measuredCount_;
      return slot.width;
    }
    if (slot.hash == hash && slot.length == length &&
        std::memcmp(slot.units, units, static_cast<size_t>(length) * sizeof(char16_t)) == 0)
      return slot.width;
  }
}

CKLFixed CKLTextLines::CharWidths(CKLLayoutWord* word) {
  if (!word->charWidthsKnown) {
    CKLFixed sum = 0;
    for (int64_t i = 0; i < word->length; ++i)
      sum = KLWrapAdd(sum, CharWidth(font_, word->units[i]));
    word->charWidths = sum;
    word->charWidthsKnown = true;
  }
  return word->charWidths;
}

int64_t CKLTextLines::CutPoint(const CKLLayoutWord& word, CKLFixed limit, CKLFixed* headWidths) {
  CKLFixed run = 0;
  *headWidths = 0;
  for (int64_t i = 0; i < word.length; ++i) {
    run = KLWrapAdd(run, CharWidth(font_, word.units[i]));
    if (i > 0 && run > limit) return i;
    *headWidths = run;
  }
  return word.length;
}

bool CKLTextLines::WriteHead(CKLStrBuf* buf, CKLLayoutPass* pass, CKLLayoutWord* word) {
  CKLFixed headWidths = 0;
  const int64_t cut = CutPoint(*word, pass->limit, &headWidths);
  if (cut >= word->length) return false;
  CKLArray<char16_t> line;
  if (buf && !line.AppendRange(word->units, cut)) return false;
  // The head counts the word's width less the moved characters' widths.
  const CKLFixed moved = KLWrapSub(CharWidths(word), headWidths);
  const CKLFixed headWidth = KLSatSub(word->width, moved);
  word->units += cut;
  word->length -= cut;
  word->charWidths = moved;
  ++pass->cuts;
  // Shaping every rest whole is quadratic in the word's length; past the budget the rest counts
  // its characters' widths.
  pass->restUnits += word->length;
  word->width = pass->restUnits <= kl_limits::kMaxSplitRestUnits
                    ? TextWidth(font_, word->units, word->length)
                    : moved;
  EndLine(buf, pass, &line, headWidth);
  return true;
}

void CKLTextLines::LayOutParagraph(CKLStrBuf* buf, CKLLayoutPass* pass, CKLLayoutParagraph* p) {
  pass->rightToLeft = p->rightToLeft;
  CKLLayoutWord first;  // the line's first word, or the rest a split left of it
  bool split = false;
  for (int64_t n = 0; pass->lines < pass->maxLines && (split || HasWord(p, n));) {
    if (!split) first = p->words[n];
    CKLFixed width = 0;
    int64_t end = n;
    for (; end == n || HasWord(p, end); ++end) {
      const CKLLayoutWord& word = end == n ? first : p->words[end];
      pass->reached = std::max(pass->reached, word.end);
      const CKLFixed next = KLSatAdd(width, word.width);
      if (next >= pass->limit) break;
      width = next;
    }
    if (end == n) {
      // Only an alphabetic word may be cut; one that cannot, and any other word, drops the rest. A
      // word that cannot be cut (one character) makes a line alone.
      if (!wrap_ || ClassOf(first.units[0]) != kAlphabetic) return;
      if (WriteHead(buf, pass, &first)) {
        split = true;
        continue;
      }
      end = n + 1;
      width = first.width;
    }
    CKLArray<char16_t> line;
    if (buf) {
      if (!line.AppendRange(first.units, first.length)) return;
      for (int64_t i = n + 1; i < end; ++i) {
        if (!line.AppendRange(p->words[i].units, p->words[i].length)) return;
      }
    }
    EndLine(buf, pass, &line, width);
    n = end;
    split = false;
  }
}

void CKLTextLines::EndLine(CKLStrBuf* buf, CKLLayoutPass* pass, CKLArray<char16_t>* line,
                           CKLFixed width) {
  if (wrap_) ++pass->lines;
  if (!buf) return;
  const CKLFixed room = KLSatSub(pass->boxWidth, width);
  CKLFixed x = 0;
  if (pass->align == CKLStrBuf::kAlignCenter) {
    x = room >> 1;
  } else if (pass->align == CKLStrBuf::kAlignRight || pass->rightToLeft) {
    x = room;
  }
  // A line of a paragraph that would take another direction from its own first characters starts
  // with the paragraph's mark.
  if (KLParagraphIsRightToLeft(line->Data(), line->Count()) != pass->rightToLeft)
    line->Insert(0, pass->rightToLeft ? kRightToLeftMark : kLeftToRightMark);
  const float dx = CKLFixed::ToFloat(KLSatSub(x, pass->prevX)) * buf->curFontSize;
  pass->prevX = x;
  buf->AppendReal(dx);
  buf->Append(" ");
  buf->AppendReal(0.0f);
  buf->Append(" Td\r\n");
  if (line->Append(u'\0')) AppendGlyphOperators(buf, font_, line->Data(), 1);
  if (wrap_) buf->Append("T*\r\n");
}

void CKLTextLines::Run(CKLStrBuf* buf, CKLLayoutPass* pass) {
  for (int64_t n = 0; pass->lines < pass->maxLines; ++n) {
    CKLLayoutParagraph* p = ParagraphAt(n);
    if (!p) return;
    LayOutParagraph(buf, pass, p);
  }
}

int64_t CKLTextLines::CountLines(const CKLFixed& boxWidth, int64_t maxLines, int64_t* cuts) {
  CKLLayoutPass pass = Pass(CKLStrBuf::kAlignLeft, boxWidth, maxLines);
  if (font_) Run(nullptr, &pass);
  *cuts = pass.cuts;
  return pass.lines;
}

int32_t CKLTextLines::Write(CKLStrBuf* buf, int32_t align, const CKLFixed& boxWidth,
                            int64_t maxLines) {
  font_ = FontOf(buf->curFont);
  if (!font_) return 0;
  if (!text_) return 1;
  // Only the characters written need fonts: with a limit, those of the words it reaches.
  CKLArray<char16_t> reached;
  const char16_t* written = text_;
  if (maxLines < kAllLines) {
    CKLLayoutPass count = Pass(align, boxWidth, maxLines);
    Run(nullptr, &count);
    if (reached.AppendRange(text_, count.reached) && reached.Append(u'\0'))
      written = reached.Data();
  }
  PrepareFonts(buf, written);
  font_ = FontOf(buf->curFont);
  if (!font_) return 0;
  CKLLayoutPass pass = Pass(align, boxWidth, maxLines);
  Run(buf, &pass);
  if (!wrap_) return 1;
  return pass.lines >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(1 + pass.lines);
}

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
  // A long text repeats its characters: each one of the basic plane is looked up once.
  uint64_t shown[0x10000 / 64] = {};
  for (int64_t i = 0, units = 1; i < length; i += units) {
    const uint32_t c = KLCodePointAt(text, i, length, &units);
    const bool plane = c < 0x10000;
    if (plane && (shown[c >> 6] >> (c & 63) & 1)) continue;
    if (!ShownByAnyFont(c) && font->UnicodeToCode(c) == 0) return false;
    if (plane) shown[c >> 6] |= uint64_t{1} << (c & 63);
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
  CKLTextLines lines(FontOf(curFont), text, wrap != 0);
  return lines.Write(this, align, ValueOf(boxWidth), CKLTextLines::kAllLines);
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
