// Character classes of PDF syntax, shared by every reader of file bytes (lexer, cross-reference
// and repair scans, content and CMap parsers), and the script classes of the text the engine
// writes itself (shaping and appearance layout), and UTF-16 surrogate pairs. Bytes are unsigned.
#pragma once

#include <cstdint>

constexpr bool KLIsDigit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }

// PDF white space: NUL, tab, line feed, vertical tab, form feed, carriage return and space.
constexpr bool KLIsWhitespace(uint8_t c) { return c == 32 || (c >= 9 && c <= 13) || c == 0; }

// White space other than NUL: the separators of object headers, table rows and keywords, where a
// NUL does not separate.
constexpr bool KLIsSpaceNotNul(uint8_t c) { return c == 32 || (c >= 9 && c <= 13); }

// The ten delimiters of PDF syntax.
constexpr bool KLIsDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// A byte that continues a name, number or keyword token.
constexpr bool KLIsRegular(uint8_t c) { return !KLIsWhitespace(c) && !KLIsDelimiter(c); }

// An exponent of a number at p: 'e' or 'E', an optional sign and a digit. It looks at no byte
// past the first that does not fit, so a 0 byte after the data ends the test.
constexpr bool KLIsExponentAt(const uint8_t* p) {
  if ((p[0] | 0x20) != 'e') return false;
  return KLIsDigit(p[1]) || ((p[1] == '+' || p[1] == '-') && KLIsDigit(p[2]));
}

// 0 to 15 for a hexadecimal digit of either case, else -1.
constexpr int KLHexValue(uint8_t c) {
  if (KLIsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Right-to-left characters of new text: U+0590 to U+079F (Hebrew, Arabic, Syriac and Thaana)
// and the Arabic presentation forms. Armenian, below U+0590, runs left to right.
constexpr bool KLIsRightToLeft(uint32_t c) {
  return (c >= 0x0590 && c <= 0x079F) || (c >= 0xFB50 && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

// The marks that set a direction and show nothing: left-to-right (U+200E) and right-to-left
// (U+200F).
constexpr bool KLIsDirectionMark(uint32_t c) { return c == 0x200E || c == 0x200F; }

// Characters without a direction of their own, by blocks (the bidi classes other than L, R and
// AL, near enough for new text): controls, spaces, digits, punctuation and symbols of ASCII and
// Latin-1, modifier symbols and combining marks, general punctuation and the symbol blocks up
// to U+2BFF, CJK punctuation, variation selectors, small and full-width punctuation forms,
// specials, and surrogate units.
constexpr bool KLIsWithoutDirection(uint32_t c) {
  if (c <= 0x40 || (c >= 0x5B && c <= 0x60) || c == 0xD7 || c == 0xF7) return true;
  if (c >= 0x7B && c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xBA;
  return (c >= 0x2B9 && c <= 0x36F) || (c >= 0x2000 && c <= 0x2BFF && !KLIsDirectionMark(c)) ||
         (c >= 0x3000 && c <= 0x3004) || (c >= 0x3008 && c <= 0x3020) || (c >= 0xD800 && c <= 0xDFFF) ||
         (c >= 0xFE00 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65) || (c >= 0xFFF0 && c <= 0xFFFF);
}

// Whether a paragraph of n characters runs right to left: its first character with a direction
// is right-to-left (bidi rules P2 and P3: without one, left to right). The marks count.
template <class Unit>
constexpr bool KLParagraphIsRightToLeft(const Unit* text, int64_t n) {
  for (int64_t i = 0; text && i < n; ++i) {
    const uint32_t c = text[i];
    if (c == 0x200F || KLIsRightToLeft(c)) return true;
    if (!KLIsWithoutDirection(c)) return false;
  }
  return false;
}

// Latin characters of new text, which join into words: the ASCII graphic characters (digits and
// punctuation included) and DEL, U+00C0 to the IPA extensions, and Latin Extended Additional.
constexpr bool KLIsLatin(uint32_t c) {
  return (c >= 0x21 && c <= 0x7F) || (c >= 0xC0 && c <= 0x2AF) || (c >= 0x1E00 && c <= 0x1EFF);
}

// Letters, digits and combining marks: what may not stand right before or after a whole word;
// white space, controls, punctuation, symbols, private use and lone surrogates bound words. Beyond
// ASCII by blocks and the punctuation of the main scripts, near enough for search.
constexpr bool KLIsWordCharacter(uint32_t c) {
  if (c < 0x80) return KLIsDigit(static_cast<uint8_t>(c)) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  constexpr uint32_t kBounds[][2] = {
      {0x80, 0xA9},       {0xAB, 0xB4},       {0xB6, 0xB9},       {0xBB, 0xBF},     {0xD7, 0xD7},
      {0xF7, 0xF7},       {0x2C2, 0x2C5},     {0x2D2, 0x2DF},     {0x2E5, 0x2EB},   {0x2ED, 0x2ED},
      {0x2EF, 0x2FF},     {0x375, 0x375},     {0x37E, 0x37E},     {0x384, 0x385},   {0x387, 0x387},
      {0x3F6, 0x3F6},     {0x482, 0x482},     {0x55A, 0x55F},     {0x589, 0x58A},   {0x58D, 0x58F},
      {0x5BE, 0x5BE},     {0x5C0, 0x5C0},     {0x5C3, 0x5C3},     {0x5C6, 0x5C6},   {0x5F3, 0x5F4},
      {0x600, 0x60F},     {0x61B, 0x61B},     {0x61D, 0x61F},     {0x66A, 0x66D},   {0x6D4, 0x6D4},
      {0x6DE, 0x6DE},     {0x6E9, 0x6E9},     {0x6FD, 0x6FE},     {0x964, 0x965},   {0x970, 0x970},
      {0xE3F, 0xE3F},     {0xE4F, 0xE4F},     {0xE5A, 0xE5B},     {0x1680, 0x1680}, {0x2000, 0x20CF},
      {0x2100, 0x2BFF},   {0x2E00, 0x2E7F},   {0x3000, 0x3004},   {0x3008, 0x3020}, {0x3030, 0x3030},
      {0x3036, 0x3037},   {0x303D, 0x303F},   {0x30FB, 0x30FB},   {0xD800, 0xF8FF}, {0xFD3E, 0xFD3F},
      {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFEFF, 0xFEFF},   {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20},
      {0xFF3B, 0xFF40},   {0xFF5B, 0xFF65},   {0xFFE0, 0xFFFF},   {0x1D000, 0x1D24F},
      {0x1F000, 0x1FBFF}, {0xF0000, 0x10FFFF}};
  for (const auto& range : kBounds) {
    if (c < range[0]) return true;
    if (c <= range[1]) return false;
  }
  return c <= 0x10FFFF;
}

// The character of a UTF-16 surrogate pair; 0 when the two units are no such pair.
constexpr uint32_t KLJoinSurrogates(uint32_t high, uint32_t low) {
  if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return 0;
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The UTF-16 units of a character into `units`: one, or a surrogate pair beyond U+FFFF; none for a
// value beyond U+10FFFF. Returns their count.
constexpr int32_t KLSplitSurrogates(uint32_t character, char16_t units[2]) {
  if (character > 0x10FFFF) return 0;
  if (character <= 0xFFFF) {
    units[0] = static_cast<char16_t>(character);
    return 1;
  }
  units[0] = static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
  units[1] = static_cast<char16_t>(0xDC00 + (character & 0x3FF));
  return 2;
}

// The code point at text[i] of n UTF-16 units, a surrogate pair read whole; `units` gets the
// units it takes (1 or 2).
constexpr uint32_t KLCodePointAt(const char16_t* text, int64_t i, int64_t n, int64_t* units) {
  const uint32_t joined = i + 1 < n ? KLJoinSurrogates(text[i], text[i + 1]) : 0;
  *units = joined ? 2 : 1;
  return joined ? joined : text[i];
}
