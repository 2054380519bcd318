#include "fonts/font_truetype.h"

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "core/char_class.h"
#include "core/pdf_parser.h"
#include "fonts/cmap.h"
#include "fonts/font_face.h"
#include "fonts/font_simple.h"
#include "fonts/freetype_library.h"
#include "fonts/glyph_outline.h"
#include "fonts/std_fonts.h"
#include "platform/codepage.h"

namespace {

constexpr CKLFixed kHalfEm = CKLFixed(int64_t{1} << 25);
constexpr CKLFixed kThousand = CKLFixed(int64_t{1000} << 26);

bool SelectUnicode(CKLFontFace* face) {
  return face->ftFace && KLFreeType().FT_Select_Charmap(face->ftFace, FT_ENCODING_UNICODE) == 0;
}

bool HasCharmap(const CKLFontFace* face, FT_Encoding encoding) {
  if (!face->ftFace) return false;
  for (int i = 0; i < face->ftFace->num_charmaps; ++i)
    if (face->ftFace->charmaps[i]->encoding == encoding) return true;
  return false;
}

// Whether the font file itself holds a Unicode charmap.
bool HasFileUnicode(const CKLFontFace* face) {
  if (!face->ftFace) return false;
  for (int i = 0; i < face->ftFace->num_charmaps; ++i) {
    FT_CharMap map = face->ftFace->charmaps[i];
    if (map->encoding == FT_ENCODING_UNICODE && KLFreeType().FT_Get_CMap_Format(map) >= 0) return true;
  }
  return false;
}

const char* NameAt(const char* const* names, int32_t code) { return names ? names[code] : nullptr; }

// Whether a code-to-text table spells some letter or digit code as another text.
bool RenamesLetterCodes(const uint16_t text[256][4]) {
  for (uint8_t code = '0'; code <= 'z'; ++code) {
    const bool letter = KLIsDigit(code) || ((code | 0x20) >= 'a' && (code | 0x20) <= 'z');
    if (letter && text[code][0] != 0 && (text[code][0] != code || text[code][1] != 0)) return true;
  }
  return false;
}

// The Unicode value of a glyph by the name the face gives it; 0 when it has none the glyph list
// knows.
uint32_t UnicodeOfGlyphName(const CKLFontFace* face, uint32_t glyph) {
  FT_Face ft = face->ftFace;
  if (!ft || glyph == 0 || glyph >= static_cast<uint32_t>(ft->num_glyphs) || !FT_HAS_GLYPH_NAMES(ft)) return 0;
  char name[256];
  if (KLFreeType().FT_Get_Glyph_Name(ft, glyph, name, sizeof name) != 0) return 0;
  return GlyphNameToUnicode(name);
}

}  // namespace

CPDFFontTrueType::CPDFFontTrueType() : CPDFFont(kTrueType) {
  DecodeCharProc = &DecodeChar;
  CharWidthProc = &CharWidth;
  GlyphOutlineProc = &GlyphOutline;
}

CPDFFontTrueType::~CPDFFontTrueType() { CPDFUMap::Release(twoByteMap); }

void CPDFFontTrueType::Load() {
  if (!Dict() || !NormalizeBaseFont()) return;
  stdFont = FindBase14Font(baseFont);
  CPDFObj v;
  const int32_t first = Resolve("FirstChar", v) ? CPDFParser::GetInt(owner, &v, 0) : 0;
  const int32_t last = Resolve("LastChar", v) ? CPDFParser::GetInt(owner, &v, 0) : 255;
  // The tables hold the one-byte codes only.
  firstChar = static_cast<uint16_t>(first < 0 ? 0 : first > 256 ? 256 : first);
  lastChar = static_cast<uint16_t>(last < 0 ? 0 : last > 255 ? 255 : last);
  if (Resolve("FontDescriptor", v) && v.tag == PDFOBJ_DICT) {
    LoadDescriptor(v.dict);
  } else {
    SetDefaultMetrics();
  }
  int32_t bold = 0;
  int32_t italic = 0;
  CKLFontFace* f = FindFace(&bold, &italic);

  KLEncodingEntry encoding;
  if (Resolve("Encoding", v)) KLReadEncoding(owner, &v, &encoding);
  const uint32_t fdFlags = descriptor.flags;
  // A text font drawn by an installed face has only the built-in encoding of a text font,
  // StandardEncoding, for the codes its Encoding does not name; the face's own charmap would
  // give other letters (0xF1 is ae, not ntilde).
  const bool standardBase = f && !descriptor.embeddedFace && !(fdFlags & CPDFFontDescriptor::kSymbolic) &&
                            !encoding.isName && !encoding.base && f->hasUnicode &&
                            !HasCharmap(f, FT_ENCODING_MS_SYMBOL);
  const char* merged[256] = {};
  const char* const* names = standardBase ? g_KLStandardEncoding : nullptr;
  if (encoding.isName) {
    if (encoding.base == g_KLMacRomanEncoding && f) f->SelectAppleRoman();
    names = encoding.base;  // null for other names: no names
  } else if (encoding.isDict) {
    const char* const* base = encoding.base ? encoding.base : names;
    for (int32_t c = 0; c < 256; ++c) merged[c] = encoding.differences[c] ? encoding.differences[c] : NameAt(base, c);
    names = merged;
  }
  const bool namedWinOrMac =
      encoding.isName && (encoding.base == g_KLMacRomanEncoding || encoding.base == g_KLWinAnsiEncoding);
  if (f && !namedWinOrMac && !standardBase && !(fdFlags & CPDFFontDescriptor::kNonsymbolic)) {
    const char* const* given = encoding.isName || encoding.isDict ? names : nullptr;
    if (encoding.isName && !(fdFlags & CPDFFontDescriptor::kSymbolic)) {
      if (encoding.base) {
        MapByEncoding(names, encoding.base);
      } else {
        MapDefault(names);
      }
    } else if (HasCharmap(f, FT_ENCODING_MS_SYMBOL)) {
      f->SelectMsSymbol();
      MapBySymbolCharmap(given);
    } else if (HasCharmap(f, FT_ENCODING_APPLE_ROMAN)) {
      f->SelectAppleRoman();
      MapByMacCharmap(given);
    } else {
      MapDefault(names);
    }
  } else if (f) {
    // Without names the codes of a font whose file maps no Unicode go through the charmap it has
    // (the Unicode map FreeType makes up from glyph names is not the font's).
    const bool ownCharmap = !names && !HasFileUnicode(f) &&
                            (HasCharmap(f, FT_ENCODING_APPLE_ROMAN) || HasCharmap(f, FT_ENCODING_MS_SYMBOL));
    if (ownCharmap && (f->SelectAppleRoman() || f->SelectMsSymbol())) {
      MapByOwnCharmap();
    } else if (SelectUnicode(f)) {
      MapByUnicode(names);
    } else if (HasCharmap(f, FT_ENCODING_APPLE_ROMAN)) {
      MapByEncoding(names, g_KLMacRomanEncoding);
    } else {
      MapDefault(names);
    }
  } else {
    MapDefault(names);
  }

  for (CKLFixed& w : widths) w = 0;
  if (!(Resolve("Widths", v) && KLReadWidths(owner, &v, widths))) {
    // Widths made up here say nothing of the glyphs.
    flags &= static_cast<uint16_t>(~kFlagFitWidths);
    if (!stdFont) {
      for (CKLFixed& w : widths) w = kHalfEm;
    } else {
      for (int32_t code = firstChar; code <= lastChar; ++code) {
        int32_t w = 0;
        if (FindBase14Width(stdFont, NameAt(names, code), &w) && NameAt(names, code))
          widths[code - firstChar] = KLWrapShl(w, 26) / 1000;
      }
    }
  }

  // The builders left each code's text as its encoding spells it; a ToUnicode map overrides the
  // codes it lists, and one that cannot be read leaves that text. A map that spells letter or
  // digit codes as other characters shows the codes are no characters of their own.
  uint16_t mapped[256][4] = {};
  const bool haveMap = Resolve("ToUnicode", v) && KLReadToUnicode(owner, &v, mapped);
  SpellUnnamedCodes(!haveMap || !RenamesLetterCodes(mapped));
  if (haveMap) {
    for (int32_t code = 0; code < 256; ++code)
      if (mapped[code][0] != 0) std::memcpy(codeText[code], mapped[code], sizeof mapped[code]);
    flags |= kFlagClass80;
  } else {
    flags &= static_cast<uint16_t>(~kFlagClass80);
  }
  if (std::strcmp(ordering, "GB1") == 0) {
    if (owner && !twoByteMap) twoByteMap = owner->GetUMap("GBK-EUC-UCS2");
    flags |= kFlagClass40;
    if (f && f->hasUnicode) SelectUnicode(f);
  }
  flags |= kFlagLoaded;
}

void CPDFFontTrueType::SetCode(int32_t code, uint32_t glyph, uint32_t unicode) {
  codeToGlyph[code] = static_cast<uint16_t>(glyph);
  codeToUnicode[code] = unicode;
  char16_t units[4] = {};
  ExpandUnicode(unicode, units);
  for (int32_t i = 0; i < 4; ++i) codeText[code][i] = units[i];
}

void CPDFFontTrueType::SetNamedCode(int32_t code, uint32_t glyph, const char* name) {
  char16_t units[4] = {};
  uint32_t first = 0;
  GlyphNameToText(name, units, true, &first);
  SetReadCode(code, glyph, first, units);
}

void CPDFFontTrueType::SetReadCode(int32_t code, uint32_t glyph, uint32_t first, const char16_t units[4]) {
  codeToGlyph[code] = static_cast<uint16_t>(glyph);
  codeToUnicode[code] = first;
  for (int32_t i = 0; i < 4; ++i) codeText[code][i] = units[i];
}

void CPDFFontTrueType::SetNamedText(int32_t code, const char* name) {
  char16_t units[4] = {};
  GlyphNameToText(name, units);
  for (int32_t i = 0; i < 4; ++i) codeText[code][i] = units[i];
}

void CPDFFontTrueType::SetGlyphCode(int32_t code, uint32_t glyph, uint32_t unicode) {
  SetCode(code, glyph, unicode);
  // Drawing and new text take such a code for its character; what it reads as is decided with
  // the other codes nothing names.
  if (unicode == 0) codeToUnicode[code] = static_cast<uint32_t>(code);
}

void CPDFFontTrueType::SpellUnnamedCodes(bool codesAreCharacters) {
  if (!face || !face->ftFace) return;
  const FT_CharMap selected = face->ftFace->charmap;
  const bool unicodeSelected = selected && selected->encoding == FT_ENCODING_UNICODE;
  uint32_t byCode[256];
  bool byUnicode[256];
  for (uint32_t code = 0; code < 256; ++code) {
    byCode[code] = codeText[code][0] ? 0 : GlyphByCode(code);
    byUnicode[code] = unicodeSelected && byCode[code] != 0;
  }
  // The font's own code charmaps, where the one selected lacks a code (a Unicode one FreeType
  // made up from glyph names, or one the encoding's names chose); the selection, which drawing
  // uses, is put back.
  for (const FT_Encoding own : {FT_ENCODING_APPLE_ROMAN, FT_ENCODING_MS_SYMBOL}) {
    if (!selected || selected->encoding == own || !face->SelectCharmap(own)) continue;
    for (uint32_t code = 0; code < 256; ++code)
      if (!codeText[code][0] && !codeToGlyph[code] && !byCode[code]) byCode[code] = GlyphByCode(code);
  }
  if (selected) KLFreeType().FT_Set_Charmap(face->ftFace, selected);
  const bool textFont = !(descriptor.flags & CPDFFontDescriptor::kSymbolic);
  for (int32_t code = 0; code < 256; ++code) {
    if (codeText[code][0] != 0) continue;
    const uint32_t glyph = codeToGlyph[code] ? codeToGlyph[code] : byCode[code];
    const bool filed = glyph != 0 && glyph == byCode[code];
    char16_t units[4] = {};
    char name[256];
    if (glyph != 0 && face->GlyphName(glyph, name) && GlyphNameToText(name, units) > 0) {
      // The font's own name for the glyph.
    } else if (filed && byUnicode[code]) {
      // The font's Unicode charmap files the glyph under the code's character.
      units[0] = static_cast<char16_t>(code);
    } else if (filed && codesAreCharacters) {
      // A code charmap of the font files the glyph under the code: the code is the character,
      // read as WinAnsi, the codes producers write into such charmaps.
      if (GlyphNameToText(g_KLWinAnsiEncoding[code], units) == 0) units[0] = static_cast<char16_t>(code);
    } else if (glyph == 0 && textFont && codesAreCharacters && g_KLStandardEncoding[code]) {
      // A text font's subset without the glyph still meant the letter of its built-in encoding.
      GlyphNameToText(g_KLStandardEncoding[code], units);
    } else if (glyph != 0 || codeToUnicode[code] > 32) {
      // A glyph (or the missing-glyph box) that nothing names.
      units[0] = kUnknownCharacter;
    }
    for (int32_t i = 0; i < 4; ++i) codeText[code][i] = units[i];
  }
}

uint32_t CPDFFontTrueType::GlyphByCode(uint32_t code) {
  uint32_t glyph = face->CharToGlyph(code);
  // A symbol charmap may place the codes at 0xF000 and up.
  const bool symbol = face->ftFace->charmap && face->ftFace->charmap->encoding == FT_ENCODING_MS_SYMBOL;
  for (uint32_t page = 0xF000; symbol && glyph == 0 && page <= 0xF200; page += 0x100) glyph = face->CharToGlyph(page + code);
  return glyph;
}

void CPDFFontTrueType::MapByUnicode(const char* const* names) {
  for (int32_t code = 0; code < 256; ++code) {
    const char* name = NameAt(names, code);
    if (!name) {
      SetCode(code, 0, 0);
      continue;
    }
    if (!face) {
      SetNamedCode(code, static_cast<uint32_t>(code), name);
      continue;
    }
    // The name is read once for the code's glyph, character and text.
    char16_t units[4] = {};
    uint32_t listed = 0;
    GlyphNameToText(name, units, true, &listed);
    // A variant (one.os) or a ligature (T_h) is its own glyph, not that of the character it reads as.
    const bool variant = std::strpbrk(name, "._") != nullptr;
    uint32_t glyph = variant ? face->GlyphByName(name, listed) : 0;
    if (glyph == 0 && face->hasUnicode) glyph = face->CharToGlyph(listed);
    if (glyph == 0 && !variant) glyph = face->GlyphByName(name, listed);
    SetReadCode(code, glyph, listed, units);
  }
}

void CPDFFontTrueType::MapByEncoding(const char* const* names, KLEncodingTable table) {
  if (face) {
    if (table == g_KLMacRomanEncoding) {
      face->SelectAppleRoman();
    } else if (table == g_KLWinAnsiEncoding) {
      face->SelectAdobeStandard();
    } else if (table == g_KLMacExpertEncoding) {
      face->SelectAdobeExpert();
    }
  }
  for (int32_t code = 0; code < 256; ++code) {
    const char* name = NameAt(names, code);
    if (!name) {
      SetCode(code, face ? 0 : static_cast<uint32_t>(code), face ? 0 : static_cast<uint32_t>(code));
      continue;
    }
    if (!face) {
      SetNamedCode(code, static_cast<uint32_t>(code), name);
      continue;
    }
    uint32_t glyph = face->CharToGlyph(static_cast<uint32_t>(KLEncodingCodeOf(table, name)));
    if (glyph == 0) glyph = face->GlyphByName(name);
    SetNamedCode(code, glyph, name);
  }
}

void CPDFFontTrueType::MapByMacCharmap(const char* const* names) {
  // Without names of its own the font's codes need not be Mac Roman ones (producers write WinAnsi
  // codes into this charmap): the face's Unicode charmap or the glyph's own name says better what
  // a glyph shows.
  const bool named = names != nullptr;
  if (!names) names = g_KLMacRomanEncoding;
  uint32_t glyphs[256];
  uint32_t unicode[256] = {};
  for (int32_t code = 0; code < 256; ++code)
    glyphs[code] = face ? face->CharToGlyph(static_cast<uint32_t>(code)) : static_cast<uint32_t>(code);
  if (!named && face) {
    UnicodeOfGlyphs(glyphs, unicode);
    for (int32_t code = 0; code < 256; ++code)
      if (unicode[code] == 0) unicode[code] = UnicodeOfGlyphName(face, glyphs[code]);
  }
  for (int32_t code = 0; code < 256; ++code) {
    if (unicode[code]) {
      SetCode(code, glyphs[code], unicode[code]);
    } else {
      SetNamedCode(code, glyphs[code], names[code]);
      // Without names of the font's own, the Mac Roman letter stands for the code in drawing and
      // new text; what the code reads as is decided with the other unnamed codes.
      if (!named) std::memset(codeText[code], 0, sizeof codeText[code]);
    }
  }
}

void CPDFFontTrueType::MapByOwnCharmap() {
  uint32_t glyphs[256];
  uint32_t unicode[256] = {};
  for (uint32_t code = 0; code < 256; ++code) glyphs[code] = GlyphByCode(code);
  UnicodeOfGlyphs(glyphs, unicode);
  for (int32_t code = 0; code < 256; ++code) {
    if (unicode[code] == 0) unicode[code] = UnicodeOfGlyphName(face, glyphs[code]);
    SetGlyphCode(code, glyphs[code], unicode[code]);
  }
}

void CPDFFontTrueType::UnicodeOfGlyphs(const uint32_t glyphs[256], uint32_t unicode[256]) {
  if (!face->hasUnicode || !face->ftFace) return;
  FT_CharMap selected = face->ftFace->charmap;
  face->SelectUnicode();
  // The first character of each glyph; a charmap holds at most one entry per character.
  int32_t left = 0x110000;
  for (uint32_t c = face->NextChar(0); c != 0 && left > 0; c = face->NextChar(c), --left) {
    const uint32_t glyph = face->CharToGlyph(c);
    for (int32_t code = 0; code < 256; ++code)
      if (glyphs[code] == glyph && glyph != 0 && unicode[code] == 0) unicode[code] = c;
  }
  KLFreeType().FT_Set_Charmap(face->ftFace, selected);
}

void CPDFFontTrueType::MapBySymbolCharmap(const char* const* names) {
  // Only the Symbol font itself spells its codes by the Symbol encoding; other fonts without names
  // (text fonts embedded as symbolic subsets) spell a glyph by its own name, else as the other
  // unnamed codes.
  const bool bySymbolNames = names || stdFont == &g_KLStdFonts[kKLStdSymbol];
  if (!names) names = g_KLSymbolEncoding;
  const bool symbolic = descriptor.flags & CPDFFontDescriptor::kSymbolic;
  for (uint32_t code = 0; code < 256; ++code) {
    if (!symbolic || !face) {
      SetCode(static_cast<int32_t>(code), code, code);
      continue;
    }
    const uint32_t glyph = GlyphByCode(code);
    if (bySymbolNames) {
      SetNamedCode(static_cast<int32_t>(code), glyph, names[code]);
      continue;
    }
    SetGlyphCode(static_cast<int32_t>(code), glyph, UnicodeOfGlyphName(face, glyph));
  }
}

void CPDFFontTrueType::MapDefault(const char* const* names) {
  const char* const* table = nullptr;
  bool twoByte = false;
  if (face) {
    if (ordering[0] && SelectUnicode(face)) {
      flags |= kFlagClass40;
      twoByte = true;
    } else if (face->SelectAppleRoman()) {
      table = g_KLMacRomanEncoding;
    } else if (face->SelectMsSymbol()) {
      table = g_KLSymbolEncoding;
    } else if (face->SelectAdobeStandard()) {
      table = g_KLStandardEncoding;
    } else if (face->SelectAdobeExpert()) {
      table = g_KLExpertEncoding;
    } else {
      table = names ? names : g_KLWinAnsiEncoding;
    }
  }
  for (int32_t code = 0; code < 256; ++code) {
    if (!face || twoByte) {
      SetCode(code, static_cast<uint32_t>(code), static_cast<uint32_t>(code));
    } else if (!face->ftFace || face->ftFace->num_charmaps == 0) {
      const char* name = table[code];
      SetNamedCode(code, name ? face->GlyphByName(name) : 0, name);
    } else {
      SetNamedCode(code, face->CharToGlyph(static_cast<uint32_t>(code)), table[code]);
      // The codes read as the font's Encoding names them, not as the charmap's table would (a text
      // font whose only charmap is a symbol one is no Symbol font).
      if (names && names != table) SetNamedText(code, names[code]);
    }
  }
}

uint32_t CPDFFontTrueType::GetNextCode(uint32_t code) {
  for (uint32_t c = code + 1; c <= 255; ++c)
    if (codeToGlyph[c] != 0) return c;
  return 0;
}

uint32_t CPDFFontTrueType::GetCodeUnicode(uint32_t code) { return code < 256 ? codeText[code][0] : 0; }

uint32_t CPDFFontTrueType::UnicodeToCode(uint32_t character) {
  // The table is complete once the font is loaded.
  if (!(flags & kFlagLoaded)) return KLCodeOfUnicode(codeToUnicode, character);
  return codeMemo.CodeOf(codeToUnicode, character);
}

CKLFixed CPDFFontTrueType::GetTextWidth(const char16_t* text, int32_t length) {
  return KLSimpleTextWidth(this, text, length);
}

CKLFixed CPDFFontTrueType::GetCharWidth(uint32_t character) { return KLSimpleCharWidth(this, character); }

uint32_t CPDFFontTrueType::DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                                      uint32_t* character, char16_t units[4], int32_t* unitCount) {
  auto* self = static_cast<CPDFFontTrueType*>(font);
  if ((self->flags & kFlagClass40) && remaining >= 2) {
    const uint32_t code = (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
    *consumed = 2;
    uint16_t u[CPDFUMap::kMaxUnits] = {};
    int32_t n = 0;
    int32_t length = 0;
    if (self->twoByteMap && (self->twoByteMap->DecodeUnicode(bytes, 2, &length, u, &n), length > 0) && n > 0) {
      for (int32_t i = 0; i < n && i < 4; ++i) units[i] = u[i];
      *unitCount = n;
    } else {
      // Exactly the two bytes, through the ANSI code page; the first unit is kept.
      char16_t converted[2] = {};
      MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), 2, converted, 2);
      units[0] = converted[0];
      *unitCount = 1;
    }
    *character = units[0];
    return code;
  }
  const uint8_t c = bytes[0];
  *consumed = 1;
  *character = self->codeToUnicode[c];
  // Every unit a ToUnicode map gives (a ligature's letters), not only the first.
  int32_t n = 0;
  while (n < 4 && self->codeText[c][n] != 0) {
    units[n] = self->codeText[c][n];
    ++n;
  }
  if (n == 0) {
    // A code that draws nothing has no text; without tables (no BaseFont) a code is unknown.
    if (self->flags & kFlagClass80) {
      n = KLSplitSurrogates(*character, units);
    } else {
      units[0] = !(self->flags & kFlagLoaded) && c != 0 ? kUnknownCharacter : 0;
      n = 1;
    }
  }
  *unitCount = n;
  return c;
}

int32_t CPDFFontTrueType::CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width) {
  auto* self = static_cast<CPDFFontTrueType*>(font);
  width->w1 = width->vx = width->vy = 0;
  if (code >= 256) {
    width->w0 = CKLFixed::kOne;
  } else if (code < self->firstChar || code > self->lastChar) {
    width->w0 = CKLFixed::Div(self->descriptor.missingWidth, kThousand);
  } else {
    width->w0 = self->widths[code - self->firstChar];
  }
  return 0;
}

void CPDFFontTrueType::GlyphOutline(CPDFFont* font, uint32_t code, uint32_t unicode, CKLGlyphPath* path) {
  auto* self = static_cast<CPDFFontTrueType*>(font);
  CKLFontFace* face = self->face;
  // The standard-font records carry no built-in glyphs.
  if (!face) return;
  const uint32_t fdFlags = self->descriptor.flags;
  uint32_t u = unicode;
  if (fdFlags & CPDFFontDescriptor::kAllCap) {
    if (u >= 'a' && u <= 'z') u -= 0x20;
  } else if (fdFlags & CPDFFontDescriptor::kSmallCap) {
    if (u >= 'A' && u <= 'Z') u += 0x20;
  }
  uint32_t glyph = 0;
  if (code >= 256 && face->hasUnicode) glyph = face->CharToGlyph(u);
  if (glyph == 0 && code < 256) glyph = self->codeToGlyph[code];
  if (glyph == 0) {
    uint32_t key = code;
    if ((self->flags & kFlagClass80) && code < 256 && self->codeText[code][0] &&
        self->codeText[code][0] != kUnknownCharacter && face->hasUnicode &&
        !(self->descriptor.embeddedFace && self->descriptor.programRef.num != 0))
      key = self->codeText[code][0];
    glyph = face->CharToGlyph(key);
    if (glyph == 0 && code >= 129 && face->hasUnicode) glyph = face->CharToGlyph((code & 0x0F) | 0xE000);
  }
  if (u <= 32 && glyph == 0) return;
  CPDFGlyphWidth fit{0, 0, 0, 0};
  if (self->flags & kFlagFitWidths) CharWidth(font, code, &fit);
  PlaceGlyph(face, glyph, false, path, fit.w0);
}

int32_t CPDFFontTrueType::CheckConformance() {
  const CPDFDict* d = Dict();
  if (!d) return kProblemNotADict;
  CPDFObj enc;
  const bool hasEncoding = Resolve("Encoding", enc);
  const bool symbolic = descriptor.flags & CPDFFontDescriptor::kSymbolic;
  auto isName = [&](std::initializer_list<const char*> list) {
    if (enc.tag != PDFOBJ_NAME) return false;
    for (const char* n : list)
      if (std::strcmp(enc.name, n) == 0) return true;
    return false;
  };
  if (symbolic && hasEncoding) return 0x60307000;
  if (!symbolic && enc.tag == PDFOBJ_NAME && !isName({"MacRomanEncoding", "WinAnsiEncoding"})) return 0x60307000;
  if (!KLHasExtractableText(owner, d)) return kProblemTextNotExtractable;
  return CPDFFont::CheckConformance();
}

CPDFFont* CPDFFontTrueType::CopyToDocument(CPDFParser* target) {
  return KLCopySimpleFont(this, Dict(), target);
}
