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
