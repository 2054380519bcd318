// Number text that never depends on the C locale: '.' is the decimal separator and there is
// no digit grouping, whatever setlocale was given.
#pragma once

#include <cstddef>
#include <cstdint>

// The decimal form of `value` with a terminating NUL. Returns its length, or -1 (leaving an
// empty string when size > 0) when `size` cannot hold it and the NUL.
int KLFormatInt(char* buffer, size_t size, int64_t value);

// `value` with `decimals` digits after the point, rounded as printf's "%.*f" rounds; a
// negative count counts as 0. Same result convention as KLFormatInt.
int KLFormatFixed(char* buffer, size_t size, double value, int decimals);

// `value` with at most `digits` significant digits, as printf's "%.*g" writes it in the "C"
// locale (0 counts as 1, a negative count as 6). Same result convention as KLFormatInt.
int KLFormatGeneral(char* buffer, size_t size, double value, int digits);

// strtod as in the "C" locale: leading white space, sign, decimal or hexadecimal digits with
// an exponent, inf and nan. `*end` (when not null) receives the first byte not used; out of
// range gives +-HUGE_VAL or a value near 0 with errno ERANGE, as strtod does.
double KLParseDouble(const char* text, char** end);
