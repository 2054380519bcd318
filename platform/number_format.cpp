/*
 * Writes integers and doubles as text with std::to_chars, which ignores the locale, and reads
 * doubles with strtod_l against a "C" locale object created once, on the first parse.
 */
#include "platform/number_format.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>

namespace {

int Finish(char* buffer, size_t size, std::to_chars_result r) {
  // to_chars adds no NUL, so text that exactly fills the buffer fails too: 1234 with size 4 puts
  // r.ptr at buffer + 4 and gives -1, while size 5 gives 4.
  if (r.ec != std::errc() || static_cast<size_t>(r.ptr - buffer) >= size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  *r.ptr = '\0';
  return static_cast<int>(r.ptr - buffer);
}

}  // namespace

int KLFormatInt(char* buffer, size_t size, int64_t value) {
  if (buffer == nullptr || size == 0) return -1;
  return Finish(buffer, size, std::to_chars(buffer, buffer + size, value));
}

int KLFormatFixed(char* buffer, size_t size, double value, int decimals) {
  if (buffer == nullptr || size == 0) return -1;
  if (decimals < 0) decimals = 0;
  return Finish(buffer, size, std::to_chars(buffer, buffer + size, value, std::chars_format::fixed, decimals));
}

int KLFormatGeneral(char* buffer, size_t size, double value, int digits) {
  if (buffer == nullptr || size == 0) return -1;
  if (digits < 0) digits = 6;
  return Finish(buffer, size, std::to_chars(buffer, buffer + size, value, std::chars_format::general, digits));
}

double KLParseDouble(const char* text, char** end) {
  // The "C" locale object is built into the C library: creating it allocates nothing.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (cLocale == static_cast<locale_t>(nullptr)) {
    // Pointing `*end` at the start of the text reports that no byte was used, as for unreadable
    // input.
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0.0;
  }
  return strtod_l(text, end, cLocale);
}
