#include "annots/css_color.h"

#include <cstring>

#include "core/char_class.h"

namespace {

constexpr char kProperty[] = "color:";
constexpr int32_t kMaxHexDigits = 8;

// The text after the first "color:" that is a property name; null without one.
const char* FindColorValue(const char* style) {
  for (const char* p = std::strstr(style, kProperty); p; p = std::strstr(p + 1, kProperty)) {
    const uint8_t before = p == style ? ';' : static_cast<uint8_t>(p[-1]);
    if (before == ';' || before == '{' || before == '"' || KLIsSpaceNotNul(before)) return p + sizeof kProperty - 1;
  }
  return nullptr;
}

// Up to eight hexadecimal digits; false without one.
bool ReadHex(const char* p, uint32_t* value) {
  uint32_t v = 0;
  int32_t n = 0;
  for (int digit; n < kMaxHexDigits && (digit = KLHexValue(static_cast<uint8_t>(p[n]))) >= 0; ++n) {
    v = v << 4 | static_cast<uint32_t>(digit);
  }
  if (n == 0) return false;
  *value = v;
  return true;
}

// Three decimal numbers inside the parentheses, each clamped to 255; false when one is missing.
bool ReadTriple(const char* p, uint32_t rgb[3]) {
  for (int i = 0; i < 3; ++i) {
    while (*p && *p != ')' && !KLIsDigit(static_cast<uint8_t>(*p))) ++p;
    if (!KLIsDigit(static_cast<uint8_t>(*p))) return false;
    uint32_t v = 0;
    for (; KLIsDigit(static_cast<uint8_t>(*p)); ++p) {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      if (v > 255) v = 256;  // stays bounded over any run of digits
    }
    rgb[i] = v > 255 ? 255 : v;
  }
  return true;
}

}  // namespace

void KLParseCSSColor(const char* style, uint32_t* color) {
  if (!color) return;
  if (!style) {
    *color = 0xFF000000;
    return;
  }
  const char* p = FindColorValue(style);
  if (!p) return;
  // The value ends at its declaration's ';' (or the rule's '}').
  while (*p && *p != '#' && *p != '(' && *p != ';' && *p != '}') ++p;
  if (*p == '#') {
    ReadHex(p + 1, color);
  } else if (*p == '(') {
    uint32_t rgb[3];
    if (ReadTriple(p + 1, rgb)) *color = (*color & 0xFF000000) | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
  }
}
