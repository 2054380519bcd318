#include "platform/codepage.h"

#include <limits.h>
#include <string.h>

namespace {

constexpr UINT kCp1252 = 1252;

// Bytes 0x80-0x9F of 1252; the rest of the page is Latin-1. The five bytes the page leaves
// undefined stand for the C1 controls of the same value, as Windows maps them.
constexpr WCHAR kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr WCHAR kReplacement = 0xFFFD;

// The page a code page number stands for, 0 when unsupported.
UINT ResolvePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == kCp1252) return kCp1252;
  if (codePage == CP_UTF8) return CP_UTF8;
  return 0;
}

// The 1252 byte for a unit, or -1 when the page has none.
int To1252(WCHAR u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return u;
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == u) return 0x80 + i;
  }
  return -1;
}

// Writes units while they fit and counts them all; the caller compares the count with the room.
struct UnitSink {
  WCHAR* out;
  size_t room;
  size_t count = 0;
  void Put(WCHAR u) {
    if (count < room) out[count] = u;
    ++count;
  }
};

struct ByteSink {
  char* out;
  size_t room;
  size_t count = 0;
  void Put(unsigned char b) {
    if (count < room) out[count] = static_cast<char>(b);
    ++count;
  }
};

// Decodes UTF-8; an ill-formed sequence becomes one U+FFFD per maximal subpart (the lead byte
// and the continuation bytes that were valid so far). False on the first one when `strict`.
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, UnitSink& sink) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      sink.Put(b);
      ++i;
      continue;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      if (strict) return false;
      sink.Put(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    int got = 0;
    while (got < extra && j < n) {
      unsigned char c = s[j];
      if (got == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
      cp = (cp << 6) | (c & 0x3F);
      ++got;
      ++j;
    }
    if (got < extra) {
      if (strict) return false;
      sink.Put(kReplacement);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      sink.Put(static_cast<WCHAR>(0xD800 + (cp >> 10)));
      sink.Put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      sink.Put(static_cast<WCHAR>(cp));
    }
    i = j;
  }
  return true;
}

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD. False on one when `strict`.
bool EncodeUtf8(const WCHAR* s, size_t n, bool strict, ByteSink& sink) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else if (strict) {
        return false;
      } else {
        cp = kReplacement;
      }
    }
    if (cp < 0x80) {
      sink.Put(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
      sink.Put(static_cast<unsigned char>(0xC0 | (cp >> 6)));
      sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      sink.Put(static_cast<unsigned char>(0xE0 | (cp >> 12)));
      sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
      sink.Put(static_cast<unsigned char>(0xF0 | (cp >> 18)));
      sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
      sink.Put(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
      sink.Put(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

size_t Utf16Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The count to report, or 0 when it does not fit the output or an int.
int Result(size_t count, size_t room) {
  if (count > static_cast<size_t>(INT_MAX)) return 0;
  if (room != 0 && count > room) return 0;
  return static_cast<int>(count);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstUnits) {
  UINT page = ResolvePage(codePage);
  if (page == 0 || src == nullptr || srcBytes == 0 || srcBytes < -1 || dstUnits < 0 ||
      (dstUnits > 0 && dst == nullptr)) {
    return 0;
  }
  size_t n = srcBytes == -1 ? strlen(src) + 1 : static_cast<size_t>(srcBytes);
  auto* bytes = reinterpret_cast<const unsigned char*>(src);
  UnitSink sink{dst, static_cast<size_t>(dstUnits)};
  if (page == CP_UTF8) {
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) return 0;
    if (!DecodeUtf8(bytes, n, (flags & MB_ERR_INVALID_CHARS) != 0, sink)) return 0;
    return Result(sink.count, sink.room);
  }
  if ((flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) return 0;
  if (dstUnits == 0 || n > sink.room) return Result(n, sink.room);
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = bytes[i];
    dst[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
  }
  return Result(n, sink.room);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcUnits, LPSTR dst, int dstBytes,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  UINT page = ResolvePage(codePage);
  if (page == 0 || src == nullptr || srcUnits == 0 || srcUnits < -1 || dstBytes < 0 ||
      (dstBytes > 0 && dst == nullptr)) {
    return 0;
  }
  size_t n = srcUnits == -1 ? Utf16Length(src) + 1 : static_cast<size_t>(srcUnits);
  ByteSink sink{dst, static_cast<size_t>(dstBytes)};
  if (page == CP_UTF8) {
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0 || defaultChar != nullptr || usedDefault != nullptr) return 0;
    if (!EncodeUtf8(src, n, (flags & WC_ERR_INVALID_CHARS) != 0, sink)) return 0;
    return Result(sink.count, sink.room);
  }
  if ((flags & WC_ERR_INVALID_CHARS) != 0) return 0;
  unsigned char fallback = defaultChar != nullptr ? static_cast<unsigned char>(defaultChar[0]) : '?';
  bool used = false;
  for (size_t i = 0; i < n; ++i) {
    int b = To1252(src[i]);
    if (b < 0) {
      used = true;
      b = fallback;
    }
    sink.Put(static_cast<unsigned char>(b));
  }
  if (usedDefault != nullptr) *usedDefault = used ? TRUE : FALSE;
  return Result(sink.count, sink.room);
}

std::u16string KLWiden(UINT codePage, const std::string& bytes) {
  const int units = MultiByteToWideChar(codePage, 0, bytes.c_str(), -1, nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(codePage, 0, bytes.c_str(), -1, wide.data(), units);
  wide.pop_back();
  return wide;
}
