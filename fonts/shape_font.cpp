#include "fonts/shape_font.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "core/char_class.h"
#include "core/memory.h"
#include "fonts/face_tables_cache.h"
#include "fonts/font.h"
#include "fonts/font_directory.h"

namespace {

constexpr uint32_t kIsol = CKLGsub::Tag('i', 's', 'o', 'l');
constexpr uint32_t kInit = CKLGsub::Tag('i', 'n', 'i', 't');
constexpr uint32_t kMedi = CKLGsub::Tag('m', 'e', 'd', 'i');
constexpr uint32_t kFina = CKLGsub::Tag('f', 'i', 'n', 'a');
constexpr uint32_t kVert = CKLGsub::Tag('v', 'e', 'r', 't');
constexpr uint32_t kLigatureTags[] = {CKLGsub::Tag('c', 'c', 'm', 'p'), CKLGsub::Tag('r', 'l', 'i', 'g'),
                                      CKLGsub::Tag('c', 'a', 'l', 't'), CKLGsub::Tag('l', 'i', 'g', 'a')};

bool IsBreak(uint32_t c) { return c == 13 || c == 10; }
bool IsSpace(uint32_t c) { return c < 0x80 && KLIsSpaceNotNul(static_cast<uint8_t>(c)); }
bool IsDigit(uint32_t c) { return c < 0x80 && KLIsDigit(static_cast<uint8_t>(c)); }

uint16_t Advance(const CKLShapeFont& holder, uint16_t glyph) {
  const uint32_t w = holder.fontFile.GlyphWidth(glyph, holder.styleFlags);
  return static_cast<uint16_t>(w > 0xFFFF ? 0xFFFF : w);
}

// The lookups of one tag.
struct TagLookups {
  const int32_t* lookups = nullptr;
  int32_t count = 0;
};

// The lookups of the tags shaping asks for, found once per text rather than once per glyph.
struct ShapingLookups {
  explicit ShapingLookups(const CKLGsub& gsub) {
    const auto of = [&gsub](uint32_t tag) {
      TagLookups t;
      t.lookups = gsub.LookupsOf(tag, &t.count);
      return t;
    };
    isol = of(kIsol);
    init = of(kInit);
    medi = of(kMedi);
    fina = of(kFina);
    for (size_t k = 0; k < std::size(kLigatureTags); ++k) ligature[k] = of(kLigatureTags[k]);
  }
  TagLookups isol, init, medi, fina;
  TagLookups ligature[std::size(kLigatureTags)];
};

// Joining forms, in place, over the run's glyphs in logical order.
void JoiningPass(const CKLGsub& gsub, const ShapingLookups& tags, const uint32_t* text, uint16_t* g, uint32_t n) {
  bool joined = false;
  for (uint32_t i = 0; i < n; ++i) {
    const auto form = [&](const TagLookups& t) { return gsub.SubstituteByLookups(g[i], t.lookups, t.count); };
    const bool wordEnd = i + 1 == n || text[i + 1] == 32 || IsDigit(text[i + 1]);
    uint16_t s = 0;
    if (joined) {
      if (wordEnd && (s = form(tags.fina)) != 0) {
        joined = false;
      } else if ((s = form(tags.medi)) != 0) {
        // joined stays
      } else if ((s = form(tags.fina)) != 0) {
        joined = false;
      } else {
        joined = false;
        s = form(tags.isol);
      }
    } else if (wordEnd) {
      s = form(tags.isol);
    } else if ((s = form(tags.init)) != 0) {
      joined = true;
    } else {
      s = form(tags.isol);
    }
    if (s != 0) g[i] = s;
  }
}

// The output glyph at p of the ligature and context cascade; *consumed the glyphs it stands for.
uint16_t Cascade(const CKLGsub& gsub, const ShapingLookups& tags, uint16_t* g, uint32_t p, uint32_t n,
                 uint32_t* consumed) {
  *consumed = 1;
  if (g[p] == 0 || gsub.features.Empty()) return g[p];
  for (const TagLookups& t : tags.ligature) {
    for (int32_t i = 0; i < t.count; ++i) {
      int32_t used = 0;
      const uint16_t out = gsub.ApplyLookup(t.lookups[i], g + p, static_cast<int32_t>(n - p), &used);
      if (out != 0 && used >= 1) {
        *consumed = static_cast<uint32_t>(used);
        return out;
      }
    }
    if (gsub.SubstituteChainedBy(g + p, static_cast<int32_t>(p), static_cast<int32_t>(n - p - 1), t.lookups, t.count))
      return g[p];
  }
  return g[p];
}

}  // namespace

// --- CKLGlyphTextMap ---

int64_t CKLGlyphTextMap::LowerBound(uint16_t glyph) const {
  const Entry* first = entries.Data();
  return std::partition_point(first, first + entries.Count(), [glyph](const Entry& e) { return e.glyph < glyph; }) -
         first;
}

const CKLGlyphTextMap::Entry* CKLGlyphTextMap::Find(uint16_t glyph) const {
  const int64_t at = LowerBound(glyph);
  return at < entries.Count() && entries[at].glyph == glyph ? &entries[at] : nullptr;
}

bool CKLGlyphTextMap::Add(uint16_t glyph, const uint32_t* codePoints, int32_t count) {
  const int64_t lo = LowerBound(glyph);
  if (lo < entries.Count() && entries[lo].glyph == glyph) return true;
  if (count < 0 || !codePoints) count = 0;
  if (count > 0x7FFF) count = 0x7FFF;  // two units each still fit the 16-bit unit count
  Entry e = {};
  e.glyph = glyph;
  char16_t* units = e.inlineUnits;
  int32_t needed = 0;
  for (int32_t i = 0; i < count; ++i) needed += codePoints[i] > 0xFFFF && codePoints[i] <= 0x10FFFF ? 2 : 1;
  if (needed > kInlineUnits) {
    e.heap = static_cast<char16_t*>(KLAlloc(static_cast<size_t>(count) * 4));
    if (!e.heap) return false;
    units = e.heap;
  }
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t c = codePoints[i];
    if (c <= 0xFFFF) {
      units[n++] = static_cast<char16_t>(c);
    } else if (c <= 0x10FFFF) {
      units[n++] = static_cast<char16_t>((c >> 10) - 0x2840);
      units[n++] = static_cast<char16_t>((c & 0x3FF) | 0xDC00);
    } else {
      units[n++] = 0;
    }
  }
  e.unitCount = static_cast<uint16_t>(n);
  if (entries.Count() == entries.Capacity() && !entries.Reserve(entries.Capacity() + kStep)) {
    KLFree(e.heap);
    return false;
  }
  if (!entries.Insert(lo, e)) {
    KLFree(e.heap);
    return false;
  }
  return true;
}

void CKLGlyphTextMap::Clear() {
  for (Entry& e : entries) KLFree(e.heap);
  entries.Clear();
}

// --- CKLShapeFont ---

bool CKLShapeFont::Open(const char* path, int32_t faceIndex) {
  if (open) Close();
  if (!fontFile.tables) fontFile.Reset();
  if (!path || file.Open(path) != CKLFile::kOpened) {
    file.CloseFile();
    return false;
  }
  CKLFontDirectory directory;
  directory.Read(&file);
  if (directory.faces.Empty()) {
    file.CloseFile();
    return false;
  }
  const CKLFontDirectory::TableRecord* r = directory.Record(faceIndex, CKLFontDirectory::kGsub);
  if (r && r->offset != 0) gsub.Load(&file, r->offset, r->length);
  collection = directory.collection ? 1 : 0;
  KLLoadFaceTables(fontFile, &file, path, faceIndex, directory.collection);
  open = 1;
  return true;
}

void CKLShapeFont::Close() {
  if (!open) return;
  gsub.Free();
  glyphTexts.Clear();
  usedCodes.Clear();
  fontFile.Free();
  file.CloseFile();
  open = 0;
}

// --- ShapeText ---

namespace {

class Shaper {
 public:
  Shaper(CKLShapeFont* holder, CPDFFont* font)
      : h_(*holder), f_(holder->fontFile), font_(font), tags_(holder->gsub),
        spell_(font && holder->fontFile.NumGlyphs() == 0) {}

  // The common step: the code is recorded and its nominal glyph marked used.
  uint16_t Nominal(uint32_t c) {
    h_.usedCodes.Add(c);
    const uint16_t g = KLNominalGlyph(f_, c);
    f_.MarkUsed(g);
    return g;
  }

  CKLGlyphSpan* Shape(const uint32_t* text, uint32_t n, uint16_t direction) {
    CKLGlyphSpan* span = new (std::nothrow) CKLGlyphSpan{};
    if (!span) return nullptr;
    span->direction = direction;
    span->charCount = n;
    span->text = text;
    span->glyphs = new (std::nothrow) CKLShapedGlyph[n ? n : 1];
    if (span->glyphs && spell_) {
      for (uint32_t i = 0; i < n; ++i) Spell(span, text + i);
      return span;
    }
    uint16_t* g = new (std::nothrow) uint16_t[n ? n : 1];
    if (!span->glyphs || !g) {
      delete[] g;
      span->charCount = 0;
      return span;
    }
    for (uint32_t i = 0; i < n; ++i) g[i] = Nominal(text[i]);
    if (h_.styleFlags & CKLShapeFont::kVertical) {
      for (uint32_t i = 0; i < n; ++i) {
        if (g[i] != 0) {
          const uint16_t v = h_.gsub.SubstituteByFeature(g[i], kVert);
          if (v != 0) {
            g[i] = v;
            f_.MarkUsed(v);
          }
        }
        // The code of a vertical glyph is its index: vertical text is written by glyph.
        Emit(span, g[i], g[i], 1, text + i);
      }
    } else {
      JoiningPass(h_.gsub, tags_, text, g, n);
      for (uint32_t i = 0; i < n; ++i) f_.MarkUsed(g[i]);
      for (uint32_t p = 0; p < n;) {
        uint32_t e = 1;
        const uint16_t out = Cascade(h_.gsub, tags_, g, p, n, &e);
        if (e > n - p) e = n - p;
        const uint16_t code = font_ ? static_cast<uint16_t>(font_->UnicodeToCode(text[p])) : out;
        Emit(span, out, code, e, text + p);
        p += e;
      }
    }
    delete[] g;
    return span;
  }

 private:
  // Without a face to shape with, a character is one glyph: the code and the width the caller's
  // font gives it. A character the font has no code for is left out.
  void Spell(CKLGlyphSpan* span, const uint32_t* c) {
    const uint32_t code = font_->UnicodeToCode(*c);
    if (code == 0 || code > 0xFFFF) return;
    const int64_t width = (int64_t{font_->GetCharWidth(*c)} * 1000) >> 26;
    CKLShapedGlyph& out = span->glyphs[span->glyphCount++];
    out.glyph = 0;
    out.code = static_cast<uint16_t>(code);
    out.advance = static_cast<uint16_t>(std::clamp<int64_t>(width, 0, 0xFFFF));
    out.consumed = 1;
    out.text = c;
    span->advance = static_cast<int32_t>(std::min<int64_t>(int64_t{span->advance} + out.advance, INT32_MAX));
  }

  void Emit(CKLGlyphSpan* span, uint16_t glyph, uint16_t code, uint32_t consumed, const uint32_t* text) {
    // Glyph 0 stands for every character the font lacks: it keeps its width but has no text,
    // so that none of them reads back as the first one shaped.
    h_.glyphTexts.Add(glyph, text, glyph == 0 ? 0 : static_cast<int32_t>(consumed));
    f_.MarkUsed(glyph);
    CKLShapedGlyph& out = span->glyphs[span->glyphCount++];
    out.glyph = glyph;
    out.code = code;
    out.advance = Advance(h_, glyph);
    out.consumed = static_cast<uint16_t>(consumed > 0xFFFF ? 0xFFFF : consumed);
    out.text = text;
    // A run of a million glyphs would pass the 32-bit total: it stops at the largest value.
    span->advance = static_cast<int32_t>(std::min<int64_t>(int64_t{span->advance} + out.advance, INT32_MAX));
  }

  CKLShapeFont& h_;
  CKLTrueTypeFile& f_;
  CPDFFont* font_;
  const ShapingLookups tags_;
  // No face is loaded to shape with: the caller's font spells the text.
  const bool spell_;
};

// The runs of one line.
bool ShapeLine(Shaper& shaper, CKLGlyphLine* line) {
  const uint32_t* t = line->text;
  const uint32_t n = line->charCount;
  // At most one run per character.
  line->runs = new (std::nothrow) CKLGlyphSpan*[n ? n : 1];
  if (!line->runs) return false;
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    uint16_t direction = 0;
    // A mark sets the line's direction and shows nothing.
    if (KLIsDirectionMark(t[i])) {
      i = j;
      continue;
    }
    if (IsSpace(t[i])) {
      while (j < n && IsSpace(t[j])) ++j;
    } else if (KLIsRightToLeft(t[i])) {
      direction = 1;
      while (j < n && (KLIsRightToLeft(t[j]) || IsDigit(t[j]))) ++j;
    } else {
      while (j < n && !IsSpace(t[j]) && !KLIsRightToLeft(t[j]) && !KLIsDirectionMark(t[j])) ++j;
    }
    line->runs[line->runCount++] = shaper.Shape(t + i, j - i, direction);
    i = j;
  }
  return true;
}

}  // namespace

uint16_t KLNominalGlyph(const CKLTrueTypeFile& file, uint32_t c) {
  const uint16_t g = file.GlyphFromCode32(c);
  // The 16-bit map would give a character beyond it the glyph of its low 16 bits.
  return g || c > 0xFFFF ? g : file.GlyphFromCode(c);
}

CKLGlyphRun* ShapeText(CKLShapeFont* holder, const char16_t* text, int32_t length, int32_t lineBreaksAsSpaces,
                       CPDFFont* font) {
  if (!holder || !text || length <= 0 || (!holder->fontFile.tables && !font)) return nullptr;
  CKLGlyphRun* run = new (std::nothrow) CKLGlyphRun{};
  if (!run) return nullptr;
  run->lines = new (std::nothrow) CKLGlyphLine*[1];
  run->codePoints = new (std::nothrow) uint32_t[static_cast<size_t>(length) + 1];
  if (!run->lines || !run->codePoints) {
    // One line without runs.
    if (run->lines && (run->lines[0] = new (std::nothrow) CKLGlyphLine{})) run->lineCount = 1;
    return run;
  }
  // Code points from the units; the length counts units, so a pair never reads past it. A high
  // surrogate that the end or a 0 unit cuts off ends the text; one before any other unit stays
  // alone and takes nothing with it.
  uint32_t count = 0;
  for (int64_t i = 0, units = 1; i < length && text[i] != 0; i += units) {
    const uint32_t c = KLCodePointAt(text, i, length, &units);
    if (units == 1 && c >= 0xD800 && c <= 0xDBFF && (i + 1 >= length || text[i + 1] == 0)) break;
    run->codePoints[count++] = c;
  }
  run->codePoints[count] = 0;
  run->count = count;
  uint32_t* cp = run->codePoints;

  // Lines: the maximal sequences of CR and LF end lines, unless they are taken as spaces.
  uint32_t lines = 1;
  if (lineBreaksAsSpaces) {
    for (uint32_t i = 0; i < count; ++i)
      if (IsBreak(cp[i])) cp[i] = 32;
  } else {
    for (uint32_t i = 0; i < count; ++i)
      if (IsBreak(cp[i]) && (i + 1 == count || !IsBreak(cp[i + 1])) && i + 1 < count) ++lines;
  }
  delete[] run->lines;
  run->lines = new (std::nothrow) CKLGlyphLine*[lines];
  if (!run->lines) return run;
  Shaper shaper(holder, font);
  uint32_t start = 0;
  while (start < count || run->lineCount == 0) {
    uint32_t end = start;
    while (end < count && !(IsBreak(cp[end]) && !lineBreaksAsSpaces)) ++end;
    CKLGlyphLine* line = new (std::nothrow) CKLGlyphLine{};
    if (!line) break;
    line->text = cp + start;
    line->charCount = end - start;
    run->lines[run->lineCount++] = line;
    ShapeLine(shaper, line);
    while (end < count && IsBreak(cp[end])) ++end;
    start = end;
    if (run->lineCount == lines) break;
  }
  return run;
}

void CKLGlyphRun::Free(CKLGlyphRun* run) {
  if (!run) return;
  for (uint32_t l = 0; l < run->lineCount && run->lines; ++l) {
    CKLGlyphLine* line = run->lines[l];
    if (!line) continue;
    for (uint32_t r = 0; r < line->runCount && line->runs; ++r) {
      if (line->runs[r]) delete[] line->runs[r]->glyphs;
      delete line->runs[r];
    }
    delete[] line->runs;
    delete line;
  }
  delete[] run->lines;
  delete[] run->codePoints;
  delete run;
}
