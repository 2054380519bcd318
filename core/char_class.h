// Character classes of PDF syntax, shared by every reader of file bytes (lexer, cross-reference
// and repair scans, content and CMap parsers), and the script classes of the text the engine
// writes itself (shaping and appearance layout). Bytes are unsigned.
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

// Latin characters of new text, which join into words: the ASCII graphic characters (digits and
// punctuation included) and DEL, U+00C0 to the IPA extensions, and Latin Extended Additional.
constexpr bool KLIsLatin(uint32_t c) {
  return (c >= 0x21 && c <= 0x7F) || (c >= 0xC0 && c <= 0x2AF) || (c >= 0x1E00 && c <= 0x1EFF);
}

// The code point at text[i] of n UTF-16 units, a surrogate pair read whole; `units` gets the
// units it takes (1 or 2).
constexpr uint32_t KLCodePointAt(const char16_t* text, int64_t i, int64_t n, int64_t* units) {
  const uint32_t u = text[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    *units = 2;
    return (((u & 0x3FF) << 10) | (text[i + 1] & 0x3FF)) + 0x10000;
  }
  *units = 1;
  return u;
}
