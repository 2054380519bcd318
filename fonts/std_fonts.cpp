#include "fonts/std_fonts.h"

#include <cstring>

#include "core/char_class.h"
#include "core/string_util.h"
#include "fonts/encodings.h"

namespace {

// As strcmp orders them, compared here: the names are short, and each simple font loaded looks
// up a few hundred of them.
int32_t CompareBytes(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  const uint8_t x = static_cast<uint8_t>(*a);
  const uint8_t y = static_cast<uint8_t>(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

template <class Row, class Key>
const Row* Bisect(const Row* rows, int32_t count, const char* name, Key key) {
  int32_t low = 0;
  int32_t high = count - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    const int32_t c = CompareBytes(key(rows[mid]), name);
    if (c == 0) return &rows[mid];
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return nullptr;
}

// The glyph-list row of a name through the list's hash index; null when the list lacks it.
const KLGlyphName* GlyphListRow(const char* name) {
  const uint32_t mask = static_cast<uint32_t>(g_KLGlyphListSlotCount - 1);
  for (uint32_t at = KLHashBytes(name) & mask;; at = (at + 1) & mask) {
    const uint16_t slot = g_KLGlyphListSlots[at];
    if (slot == 0) return nullptr;  // the index is at most half full: a free slot ends the run
    if (CompareBytes(g_KLGlyphList[slot - 1].name, name) == 0) return &g_KLGlyphList[slot - 1];
  }
}

struct AliasRow {
  const char* name;
  int32_t record;
};

// Sorted by name bytes (' ' before ',' before '-').
constexpr AliasRow kAliases[] = {
    {"Arial", 4}, {"Arial,Bold", 5}, {"Arial,BoldItalic", 6}, {"Arial,Italic", 7},
    {"Arial-Bold", 5}, {"Arial-BoldItalic", 6}, {"Arial-BoldItalicMT", 6}, {"Arial-BoldMT", 5},
    {"Arial-Italic", 7}, {"Arial-ItalicMT", 7}, {"ArialMT", 4}, {"ArialNarrow", 4},
    {"ArialNarrow-Bold", 5}, {"ArialNarrow-BoldItalic", 6}, {"ArialNarrow-Italic", 7},
    {"Bodoni", 9}, {"Bodoni MT", 9}, {"Bodoni,Bold", 10}, {"Bodoni,BoldItalic", 11},
    {"Bodoni,Italic", 12}, {"Bodoni-Bold", 10}, {"Bodoni-BoldItalic", 11}, {"Bodoni-Italic", 12},
    {"BodoniMT", 9}, {"Calibri", 4}, {"Calibri,Bold", 5}, {"Calibri,BoldItalic", 6},
    {"Calibri,Italic", 7}, {"Calibri-Bold", 5}, {"Calibri-BoldItalic", 6},
    {"Calibri-BoldOblique", 6}, {"Calibri-Italic", 7}, {"Calibri-Oblique", 7}, {"Courier", 0},
    {"Courier New", 0}, {"Courier New,Bold", 1}, {"Courier New,BoldItalic", 2},
    {"Courier New,Italic", 3}, {"Courier New-Bold", 1}, {"Courier New-BoldItalic", 2},
    {"Courier New-Italic", 3}, {"Courier,Bold", 1}, {"Courier,BoldItalic", 2},
    {"Courier,Italic", 3}, {"Courier-Bold", 1}, {"Courier-BoldOblique", 2},
    {"Courier-Oblique", 3}, {"CourierNew,Bold", 1}, {"CourierNew,BoldItalic", 2},
    {"CourierNew,Italic", 3}, {"CourierNew-Bold", 1}, {"CourierNew-BoldItalic", 2},
    {"CourierNew-Italic", 3}, {"CourierNewPS-BoldItalicMT", 2}, {"CourierNewPS-BoldMT", 1},
    {"CourierNewPS-ItalicMT", 3}, {"CourierNewPSMT", 0}, {"Frutiger", 0}, {"Frutiger,Bold", 1},
    {"Frutiger,BoldItalic", 2}, {"Frutiger,Italic", 3}, {"Frutiger-Bold", 1},
    {"Frutiger-BoldOblique", 2}, {"Frutiger-Italic", 3}, {"Garamond", 9}, {"Garamond,Bold", 10},
    {"Garamond,BoldItalic", 11}, {"Garamond,Italic", 12}, {"Garamond-Bold", 10},
    {"Garamond-BoldItalic", 11}, {"Garamond-Italic", 12}, {"Helvetica", 4},
    {"Helvetica,Bold", 5}, {"Helvetica,BoldItalic", 6}, {"Helvetica,Italic", 7},
    {"Helvetica-Bold", 5}, {"Helvetica-BoldItalic", 6}, {"Helvetica-BoldOblique", 6},
    {"Helvetica-Italic", 7}, {"Helvetica-Oblique", 7}, {"Symbol", 8}, {"Symbol,Bold", 8},
    {"Symbol,BoldItalic", 8}, {"Symbol,Italic", 8}, {"Tahoma", 4}, {"Tahoma,Bold", 5},
    {"Tahoma,BoldItalic", 6}, {"Tahoma,Italic", 7}, {"Tahoma-Bold", 5}, {"Tahoma-BoldItalic", 6},
    {"Tahoma-BoldItalicMT", 6}, {"Tahoma-BoldMT", 5}, {"Tahoma-Italic", 7},
    {"Tahoma-ItalicMT", 7}, {"TahomaMT", 4}, {"Times", 9}, {"Times New Roman", 9},
    {"Times New Roman,Bold", 10}, {"Times New Roman,BoldItalic", 11},
    {"Times New Roman,Italic", 12}, {"Times New Roman-Bold", 10},
    {"Times New Roman-BoldItalic", 11}, {"Times New Roman-Italic", 12}, {"Times-Bold", 10},
    {"Times-BoldItalic", 11}, {"Times-Italic", 12}, {"Times-Roman", 9}, {"TimesNewRoman", 9},
    {"TimesNewRoman,Bold", 10}, {"TimesNewRoman,BoldItalic", 11}, {"TimesNewRoman,Italic", 12},
    {"TimesNewRoman-Bold", 9}, {"TimesNewRoman-BoldItalic", 11}, {"TimesNewRoman-Italic", 12},
    {"TimesNewRomanPS", 9}, {"TimesNewRomanPS-Bold", 10}, {"TimesNewRomanPS-BoldItalic", 11},
    {"TimesNewRomanPS-BoldItalicMT", 11}, {"TimesNewRomanPS-BoldMT", 10},
    {"TimesNewRomanPS-Italic", 12}, {"TimesNewRomanPS-ItalicMT", 12}, {"TimesNewRomanPSMT", 9},
    {"TimesNewRomanPSMT,Bold", 10}, {"TimesNewRomanPSMT,BoldItalic", 11},
    {"TimesNewRomanPSMT,Italic", 12}, {"ZapfDingbats", 13},
};

// {first, last, value, unit count}: with one unit, c becomes value + (c - first); with two or
// three, the bytes of value from the most significant used one down.
struct ExpandRow {
  uint16_t first;
  uint16_t last;
  uint32_t value;
  int32_t units;
};

// Only characters that Unicode does not give as text themselves: the private-use small capitals
// and old-style figures become their letters and digits, and the f ligatures their letters.
// Every other character is its own text.
constexpr ExpandRow kExpand[] = {
    {0xF6F9, 0xF6F9, 0x004C, 1}, {0xF6FA, 0xF6FA, 0x4F45, 2},
    {0xF6FC, 0xF6FC, 0x00B0, 1}, {0xF6FD, 0xF6FD, 0x0053, 1}, {0xF6FE, 0xF6FE, 0x007E, 1},
    {0xF6FF, 0xF6FF, 0x005A, 1}, {0xF721, 0xF721, 0x0021, 1}, {0xF724, 0xF724, 0x0024, 1},
    {0xF726, 0xF726, 0x0026, 1}, {0xF730, 0xF739, 0x0030, 1}, {0xF73F, 0xF73F, 0x003F, 1},
    {0xF761, 0xF77A, 0x0041, 1}, {0xF7A1, 0xF7A2, 0x00A1, 1}, {0xF7BF, 0xF7BF, 0x00BF, 1},
    {0xF7E0, 0xF7F6, 0x00C0, 1}, {0xF7F8, 0xF7FE, 0x00D8, 1}, {0xF7FF, 0xF7FF, 0x0059, 1},
    {0xFB00, 0xFB00, 0x6666, 2}, {0xFB01, 0xFB01, 0x6669, 2}, {0xFB02, 0xFB02, 0x666C, 2},
    {0xFB03, 0xFB03, 0x666669, 3}, {0xFB04, 0xFB04, 0x66666C, 3},
};

#define KL_STD_FONT(encoding, ascent, descent, record) \
  {encoding, ascent, descent, {}, g_KLBase14WidthTables[record], g_KLBase14WidthCounts[record]}

}  // namespace

const CPDFStdFont g_KLStdFonts[kKLStdFontCount] = {
    KL_STD_FONT(g_KLStandardEncoding, 629, -157, 0),  KL_STD_FONT(g_KLStandardEncoding, 629, -157, 1),
    KL_STD_FONT(g_KLStandardEncoding, 629, -157, 2),  KL_STD_FONT(g_KLStandardEncoding, 629, -157, 3),
    KL_STD_FONT(g_KLStandardEncoding, 718, -207, 4),  KL_STD_FONT(g_KLStandardEncoding, 718, -207, 5),
    KL_STD_FONT(g_KLStandardEncoding, 718, -207, 6),  KL_STD_FONT(g_KLStandardEncoding, 718, -207, 7),
    KL_STD_FONT(g_KLSymbolEncoding, 1010, -293, 8),   KL_STD_FONT(g_KLStandardEncoding, 683, -217, 9),
    KL_STD_FONT(g_KLStandardEncoding, 683, -217, 10), KL_STD_FONT(g_KLStandardEncoding, 683, -217, 11),
    KL_STD_FONT(g_KLStandardEncoding, 683, -217, 12), KL_STD_FONT(g_KLZapfDingbatsEncoding, 820, -143, 13),
};

const CPDFStdFont* FindBase14Font(const char* name) {
  if (!name) return nullptr;
  const AliasRow* row = Bisect(kAliases, static_cast<int32_t>(sizeof kAliases / sizeof kAliases[0]), name,
                               [](const AliasRow& r) { return r.name; });
  return row ? &g_KLStdFonts[row->record] : nullptr;
}

int32_t KLBase14AliasCount() { return static_cast<int32_t>(sizeof kAliases / sizeof kAliases[0]); }

namespace {

// Ligatures named by their letters joined with underscores, as font editors name them: their
// character is the presentation form.
constexpr KLGlyphName kLigatures[] = {{0xFB00, "f_f"}, {0xFB03, "f_f_i"}, {0xFB04, "f_f_l"}, {0xFB01, "f_i"},
                                      {0xFB02, "f_l"}, {0xFB05, "long_s_t"}, {0xFB06, "s_t"}};

// Number of hex digits from p on, and their value in *value (when at most eight).
int32_t HexRun(const char* p, uint32_t* value) {
  int32_t n = 0;
  uint32_t v = 0;
  for (; KLHexValue(static_cast<uint8_t>(p[n])) >= 0; ++n) v = (v << 4) | static_cast<uint32_t>(KLHexValue(static_cast<uint8_t>(p[n])));
  *value = v;
  return n;
}

bool IsCharacter(uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// The characters one component of a glyph name stands for (at most `room`), in order: "a" and
// decimal digits (with `codeNames`), a glyph-list name, "uni" and groups of four hex digits (any
// other count of digits read as one value), "u" and four to six hex digits. Returns their count;
// 0 when the component names nothing.
int32_t ComponentCharacters(const char* name, uint32_t* out, int32_t room, bool codeNames) {
  if (room <= 0 || !name[0]) return 0;
  if (codeNames && name[0] == 'a' && name[1] >= '0' && name[1] <= '9') {
    uint32_t v = 0;
    for (const char* p = name + 1; *p >= '0' && *p <= '9' && v < 0x110000; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
    out[0] = v;
    return 1;
  }
  if (const KLGlyphName* row = GlyphListRow(name)) {
    out[0] = row->unicode;
    return 1;
  }
  uint32_t v = 0;
  if (std::strncmp(name, "uni", 3) == 0) {
    const int32_t digits = HexRun(name + 3, &v);
    if (digits == 0) return 0;
    if (digits % 4 != 0) {
      if (!IsCharacter(v)) return 0;
      out[0] = v;
      return 1;
    }
    // Groups that are surrogates name nothing: a character beyond U+FFFF is written "u" and
    // five or six digits.
    int32_t n = 0;
    for (int32_t at = 0; at < digits && n < room; at += 4) {
      char group[5] = {name[3 + at], name[4 + at], name[5 + at], name[6 + at], 0};
      HexRun(group, &v);
      if (IsCharacter(v)) out[n++] = v;
    }
    return n;
  }
  if (name[0] == 'u') {
    const int32_t digits = HexRun(name + 1, &v);
    if (digits >= 4 && digits <= 6 && name[1 + digits] == 0 && IsCharacter(v)) {
      out[0] = v;
      return 1;
    }
  }
  return 0;
}

// The characters of a glyph name (at most `room`): the part before the first period, each of its
// underscore-separated components in turn.
int32_t NameCharacters(const char* name, uint32_t* out, int32_t room, bool codeNames) {
  if (!name) return 0;
  char base[64];
  size_t length = std::strcspn(name, ".");
  if (length >= sizeof base) return 0;
  std::memcpy(base, name, length);
  base[length] = 0;
  if (const KLGlyphName* row = Bisect(kLigatures, static_cast<int32_t>(sizeof kLigatures / sizeof kLigatures[0]), base,
                                      [](const KLGlyphName& r) { return r.name; })) {
    out[0] = row->unicode;
    return 1;
  }
  int32_t n = 0;
  for (char* component = base; n < room;) {
    char* end = std::strchr(component, '_');
    if (end) *end = 0;
    n += ComponentCharacters(component, out + n, room - n, codeNames);
    if (!end) break;
    component = end + 1;
  }
  return n;
}

}  // namespace

uint32_t GlyphNameToUnicode(const char* name) {
  uint32_t c = 0;
  return NameCharacters(name, &c, 1, true) ? c : 0;
}

int32_t GlyphNameToText(const char* name, char16_t units[4], bool codeNames, uint32_t* first) {
  uint32_t characters[4];
  const int32_t count = NameCharacters(name, characters, 4, codeNames);
  if (first) *first = count ? characters[0] : 0;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    char16_t expanded[4];
    ExpandUnicode(characters[i], expanded);
    int32_t length = 0;
    while (length < 3 && expanded[length]) ++length;
    // A character is kept whole or left out.
    if (n + length > 4) break;
    for (int32_t k = 0; k < length; ++k) units[n++] = expanded[k];
  }
  if (n < 4) units[n] = 0;
  return n;
}

uint32_t ZapfDingbatsNameToUnicode(const char* name) {
  // The dingbats block follows the font's codes, 0x21 at U+2701 and 0xA1 at U+2761, except where
  // the character was already encoded elsewhere.
  struct Moved {
    uint8_t code;
    uint16_t unicode;
  };
  static constexpr Moved kMoved[] = {
      {0x25, 0x260E}, {0x2A, 0x261B}, {0x2B, 0x261E}, {0x48, 0x2605}, {0x6C, 0x25CF}, {0x6E, 0x25A0},
      {0x73, 0x25B2}, {0x74, 0x25BC}, {0x75, 0x25C6}, {0x77, 0x25D7}, {0xA8, 0x2663}, {0xA9, 0x2666},
      {0xAA, 0x2665}, {0xAB, 0x2660}, {0xD5, 0x2192}, {0xD6, 0x2194}, {0xD7, 0x2195},
  };
  const int32_t code = KLEncodingCodeOf(g_KLZapfDingbatsEncoding, name);
  if (code == 0x20) return 0x20;
  for (const Moved& m : kMoved)
    if (m.code == code) return m.unicode;
  if (code >= 0xAC && code <= 0xB5) return 0x2460 + static_cast<uint32_t>(code - 0xAC);  // circled 1 to 10
  if (code >= 0x21 && code <= 0x7E) return 0x2700 + static_cast<uint32_t>(code - 0x20);
  if (code >= 0x80 && code <= 0x8D) return 0x2768 + static_cast<uint32_t>(code - 0x80);
  if (code >= 0xA1 && code <= 0xFE) return 0x2760 + static_cast<uint32_t>(code - 0xA0);
  return 0;
}

int32_t FindBase14Width(const CPDFStdFont* font, const char* name, int32_t* width) {
  *width = 0;
  if (!font) return 0;
  if (!font->widths) {
    *width = font->widthCount;
    return 1;
  }
  if (!name) return 0;
  const KLGlyphWidth* row = Bisect(font->widths, font->widthCount, name, [](const KLGlyphWidth& r) { return r.name; });
  if (!row) return 0;
  *width = row->width;
  return 1;
}

void ExpandUnicode(uint32_t character, char16_t units[4]) {
  units[0] = 0;
  if (character == 0) return;
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(sizeof kExpand / sizeof kExpand[0]) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) >> 1;
    const ExpandRow& r = kExpand[mid];
    if (character < r.first) {
      high = mid - 1;
    } else if (character > r.last) {
      low = mid + 1;
    } else {
      if (r.units == 1) {
        units[0] = static_cast<char16_t>(r.value + (character - r.first));
        units[1] = 0;
      } else {
        for (int32_t i = 0; i < r.units; ++i)
          units[i] = static_cast<char16_t>((r.value >> (8 * (r.units - 1 - i))) & 0xFF);
        units[r.units] = 0;
      }
      return;
    }
  }
  units[KLSplitSurrogates(character, units)] = 0;
}

int32_t KLExpandUnicodeRowCount() { return static_cast<int32_t>(sizeof kExpand / sizeof kExpand[0]); }

uint16_t FindBuiltinGlyph(const KLBuiltinGlyphs* set, uint32_t key) {
  if (!set) return 0;
  for (int32_t i = 0; i < set->count; ++i)
    if (set->keys[i] == key) return set->glyphs[i];
  return 0;
}
