/*
 * Plain loops turn integers into text and back, hash bytes, and copy, measure, compare and search
 * NUL-terminated strings, allocating nothing, so callers supply the buffers.
 */
#include "core/string_util.h"

void KLStrCopyN(char* dst, const char* src, int32_t n) {
  if (!dst || !src) return;
  for (int32_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) return;
  }
  // Reached when the first n bytes held no 0; a negative n counts as 0 and leaves an empty text.
  dst[n < 0 ? 0 : n] = 0;
}

int32_t KLIntToStr(char* buf, int32_t v) { return KLInt64ToStr(buf, v); }

int32_t KLInt64ToStr(char* buf, int64_t v) {
  char digits[20];
  int32_t count = 0;
  // Negated as unsigned because the lowest value has no positive counterpart.
  uint64_t u = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // Digits come out last first, 305 as 5, 0, 3, and are reversed below. Testing at the end lets 0
  // yield one digit.
  do {
    digits[count++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  int32_t len = 0;
  if (v < 0) buf[len++] = '-';
  while (count > 0) buf[len++] = digits[--count];
  buf[len] = 0;
  return len;
}

int32_t KLAtoi(const char* text) {
  if (!text) return 0;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

uint32_t KLHashBytes(const char* text) {
  uint32_t h = 2166136261u;
  for (; *text; ++text) h = (h ^ static_cast<uint8_t>(*text)) * 16777619u;
  return h;
}

uint32_t KLHexToInt(const char* text) {
  if (!text) return 0;
  uint32_t value = 0;
  for (;; ++text) {
    const char c = *text;
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return value;
    }
    // "1A" gives 1, then 16 + 10 = 26. Beyond eight digits the earliest are shifted out.
    value = (value << 4) | digit;
  }
}

int32_t KLWcsLen(const WCHAR* text) {
  if (!text) return 0;
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void KLWcsCpy(WCHAR* dst, const WCHAR* src) {
  if (!dst || !src) return;
  while ((*dst++ = *src++) != 0) {
  }
}

int32_t KLWcsCmp(const WCHAR* a, const WCHAR* b) {
  static const WCHAR kEmpty[1] = {0};
  if (!a) a = kEmpty;
  if (!b) b = kEmpty;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}

int32_t KLWcsFind(const WCHAR* text, WCHAR unit) {
  if (!text) return -1;
  for (int32_t i = 0;; ++i) {
    // Tested before the end check, so searching for 0 finds the NUL and returns the length.
    if (text[i] == unit) return i;
    if (text[i] == 0) return -1;
  }
}
