#include "fonts/font_type1.h"

#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/char_class.h"
#include "core/pdf_parser.h"
#include "core/string_util.h"
#include "fonts/font_face.h"
#include "fonts/font_simple.h"
#include "fonts/glyph_outline.h"
#include "fonts/std_fonts.h"

namespace {

constexpr CKLFixed kHalfEm = CKLFixed(int64_t{1} << 25);
constexpr CKLFixed kThousand = CKLFixed(int64_t{1000} << 26);

// The code names of a program's built-in encoding, through its Adobe or Apple Roman charmap.
void ReadBuiltinNames(CKLFontFace* face, KLGlyphNames* names) {
  if (!face->ftFace) return;
  if (!face->SelectCharmap(FT_ENCODING_ADOBE_CUSTOM) && !face->SelectCharmap(FT_ENCODING_ADOBE_EXPERT) &&
      !face->SelectCharmap(FT_ENCODING_ADOBE_STANDARD))
    face->SelectCharmap(FT_ENCODING_APPLE_ROMAN);
  for (uint32_t code = 0; code < 256; ++code) {
    char name[256];
    if (face->GlyphName(face->CharToGlyph(code), name))
      names->Set(static_cast<int32_t>(code), name);
  }
  face->SelectUnicode();
}

// The table of an installed face's charmaps: Apple Roman, MS Symbol, Adobe standard or expert.
KLEncodingTable TableOfFaceCharmaps(CKLFontFace* face) {
  if (face->SelectAppleRoman()) return g_KLMacRomanEncoding;
  if (face->SelectMsSymbol()) return g_KLSymbolEncoding;
  if (face->SelectAdobeStandard()) return g_KLStandardEncoding;
  if (face->SelectAdobeExpert()) return g_KLExpertEncoding;
  return g_KLStandardEncoding;
}

}  // namespace

CPDFFontType1::CPDFFontType1() : CPDFFont(kType1) {
  DecodeCharProc = &DecodeChar;
  CharWidthProc = &CharWidth;
  GlyphOutlineProc = &GlyphOutline;
}

void CPDFFontType1::Load() {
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

  KLEncodingEntry encoding;
  if (Resolve("Encoding", v)) KLReadEncoding(owner, &v, &encoding);
  KLEncodingTable base = encoding.base;
  KLGlyphNames builtin;
  int32_t bold = 0;
  int32_t italic = 0;
  const bool embedded = descriptor.embeddedFace && descriptor.program;
  if (!base) {
    if (embedded) {
      ReadBuiltinNames(descriptor.embeddedFace, &builtin);
      base = builtin.names;
    } else if (stdFont) {
      base = stdFont->encoding;
      if (stdFont->builtin.count == 0 && FindFace(&bold, &italic)) {
        if (base == g_KLSymbolEncoding) {
          flags |= kFlagSymbolSubstitute;
        } else {
          flags &= static_cast<uint16_t>(~kFlagSymbolSubstitute);
        }
      }
    } else {
      base = g_KLStandardEncoding;
      if (CKLFontFace* f = FindFace(&bold, &italic)) base = TableOfFaceCharmaps(f);
    }
  }
  auto nameOf = [&](int32_t code) -> const char* {
    return encoding.differences[code] ? encoding.differences[code] : base ? base[code] : nullptr;
  };

  for (CKLFixed& w : widths) w = 0;
  const bool widthsGiven = Resolve("Widths", v) && KLReadWidths(owner, &v, widths);
  if (!widthsGiven) {
    for (int32_t code = 0; code < 256; ++code) widths[code] = kHalfEm;
    if (stdFont) {
      for (int32_t code = firstChar; code <= lastChar; ++code) {
        int32_t w = 0;
        if (FindBase14Width(stdFont, encoding.differences[code], &w) || FindBase14Width(stdFont, base ? base[code] : nullptr, &w))
          widths[code - firstChar] = CKLFixed::Div(KLWrapShl(w, 26), kThousand);
      }
    }
  }

  // ZapfDingbats names its dingbats a1, a2...: the number is no character code.
  const bool dingbats = stdFont == &g_KLStdFonts[kKLStdZapfDingbats];
  CKLFontFace* f = FindFace(&bold, &italic);
  // Widths made up here say nothing of the glyphs.
  if (!widthsGiven) flags &= static_cast<uint16_t>(~kFlagFitWidths);
  for (int32_t code = 0; code < 256; ++code) {
    const char* name = nameOf(code);
    uint32_t unicode = 0;
    uint32_t glyph = 0;
    // The text a name spells, read with its character: a name is read once for the code's
    // character, text and glyph.
    char16_t spelt[4] = {};
    int32_t speltUnits = 0;
    auto named = [&]() {
      uint32_t listed = 0;
      speltUnits = GlyphNameToText(name, spelt, true, &listed);
      const uint32_t dingbat = dingbats ? ZapfDingbatsNameToUnicode(name) : 0;
      unicode = dingbat ? dingbat : listed;
      return f->GlyphByName(name, listed);
    };
    if (!f) {
      // Without a face the standard-font records offer no glyphs.
    } else if (embedded) {
      if (name) {
        glyph = named();
      } else {
        glyph = f->CharToGlyph(static_cast<uint32_t>(code));
      }
    } else if (flags & kFlagSymbolSubstitute) {
      if (!f->SelectAppleRoman()) f->SelectMsSymbol();
      if (name) {
        glyph = named();
        if (glyph == 0) {
          const int32_t at = KLEncodingCodeOf(base == g_KLMacRomanEncoding ? g_KLMacRomanEncoding : g_KLSymbolEncoding, name);
          if (at) glyph = f->CharToGlyph(static_cast<uint32_t>(at));
        }
      }
    } else if (name) {
      glyph = named();
      if (glyph == 0 && f->hasUnicode) {
        f->SelectUnicode();
        glyph = f->CharToGlyph(unicode);
      }
    }
    codeToUnicode[code] = unicode;
    codeToGlyph[code] = static_cast<uint16_t>(glyph);
    // A glyph name spells all the letters of a ligature (T_h), not only its first.
    char16_t units[4] = {};
    if (unicode == 0 || dingbats || speltUnits == 0) {
      ExpandUnicode(unicode, units);
    } else {
      std::memcpy(units, spelt, sizeof units);
    }
    for (int32_t i = 0; i < 4; ++i) codeText[code][i] = units[i];
    variantCodes[code] = name && unicode && std::strpbrk(name, "._");
  }

  // A map that cannot be read leaves each code the text of its glyph name.
  if (Resolve("ToUnicode", v)) KLReadToUnicode(owner, &v, codeText);
  flags |= kFlagLoaded;
}

uint32_t CPDFFontType1::GetNextCode(uint32_t code) {
  for (uint32_t c = code + 1; c <= 255; ++c)
    if (codeToGlyph[c] != 0) return c;
  return 0;
}

uint32_t CPDFFontType1::GetCodeUnicode(uint32_t code) { return code < 256 ? codeToUnicode[code] : 0; }

uint32_t CPDFFontType1::UnicodeToCode(uint32_t character) {
  // The table is complete once the font is loaded.
  const uint32_t code = (flags & kFlagLoaded) ? codeMemo.CodeOf(codeToUnicode, character, variantCodes)
                                              : KLCodeOfUnicode(codeToUnicode, character, variantCodes);
  // A program of the file's own draws only the glyphs it holds.
  const bool embedded = descriptor.embeddedFace && descriptor.program;
  return code < 256 && embedded && codeToGlyph[code] == 0 ? 0 : code;
}

CKLFixed CPDFFontType1::GetTextWidth(const char16_t* text, int32_t length) {
  return KLSimpleTextWidth(this, text, length);
}

CKLFixed CPDFFontType1::GetCharWidth(uint32_t character) { return KLSimpleCharWidth(this, character); }

uint32_t CPDFFontType1::DecodeChar(CPDFFont* font, const uint8_t* bytes, int64_t, int32_t* consumed, uint32_t* character,
                                   char16_t units[4], int32_t* unitCount) {
  auto* self = static_cast<CPDFFontType1*>(font);
  const uint8_t c = bytes[0];
  *consumed = 1;
  *character = self->codeToUnicode[c];
  int32_t n = 0;
  while (n < 4 && self->codeText[c][n] != 0) {
    units[n] = self->codeText[c][n];
    ++n;
  }
  if (n == 1 && units[0] == 0xFFFD && self->codeToUnicode[c] != 0) n = KLSplitSurrogates(self->codeToUnicode[c], units);
  // A code that neither the map nor a glyph name spells is no known character, not its own
  // (code 0 has no text at all).
  if (n == 0) {
    units[0] = c != 0 ? kUnknownCharacter : 0;
    n = 1;
  }
  *unitCount = n;
  return c;
}

int32_t CPDFFontType1::CharWidth(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width) {
  auto* self = static_cast<CPDFFontType1*>(font);
  width->w1 = width->vx = width->vy = 0;
  if (code < self->firstChar || code > self->lastChar) {
    width->w0 = CKLFixed::Div(self->descriptor.missingWidth, kThousand);
  } else {
    width->w0 = self->widths[code - self->firstChar];
  }
  return 0;
}

void CPDFFontType1::GlyphOutline(CPDFFont* font, uint32_t code, uint32_t unicode, CKLGlyphPath* path) {
  auto* self = static_cast<CPDFFontType1*>(font);
  CKLFontFace* face = self->face;
  if (!face || code > 255) return;
  const bool boldEquals = (self->flags & kFlagBoldEquals) && unicode == '=';
  if (boldEquals) face->SetStyle(1, (self->flags & kFlagItalic) ? 1 : 0, (self->flags & kFlagVertical) ? 1 : 0);
  if (face == self->descriptor.embeddedFace && self->descriptor.program) {
    // Through the face's outline cache: the program's glyphs are loaded (and hinted) once.
    PlaceGlyph(face, self->codeToGlyph[code], true, path);
  } else {
    uint32_t glyph = 0;
    if (!(self->flags & kFlagSymbolSubstitute) && face->hasUnicode) {
      face->SelectUnicode();
      glyph = face->CharToGlyph(unicode);
    }
    if (glyph == 0) glyph = self->codeToGlyph[code];
    CPDFGlyphWidth fit{0, 0, 0, 0};
    if (self->flags & kFlagFitWidths) CharWidth(font, code, &fit);
    PlaceGlyph(face, glyph, false, path, fit.w0);
  }
  if (boldEquals)
    face->SetStyle((self->flags & kFlagBold) ? 1 : 0, (self->flags & kFlagItalic) ? 1 : 0, (self->flags & kFlagVertical) ? 1 : 0);
}

void CPDFFontType1::WriteText(const char16_t* text, int32_t singleLine, CKLStream* out) {
  if (!text) return;
  // A program no installed face serves (the file's own) is written unshaped, in the font's codes.
  OpenShapeFont(&shapeFont);
  CKLGlyphRun* run = ShapeText(&shapeFont, text, KLWcsLen(text), singleLine, this);
  if (!run) return;
  run->WriteSimple(out, singleLine);
  CKLGlyphRun::Free(run);
}
