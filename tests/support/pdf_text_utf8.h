// A PDF text string (UTF-16BE with its mark, UTF-8 with its mark, else PDFDocEncoding) as UTF-8,
// for comparing with what the peer tools print; and UTF-16 text as a PDF text string.
#pragma once

#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/text_convert.h"
#include "tests/support/json_lite.h"

namespace kltest {

inline std::string PdfTextUtf8(const CKLBytes& bytes) {
  std::vector<WCHAR> units(static_cast<size_t>(PDFTextLength(&bytes)) + 1);
  const int32_t n = PDFTextToUTF16(&bytes, units.data(), static_cast<int32_t>(units.size()));
  std::string out;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = units[static_cast<size_t>(i)];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (units[static_cast<size_t>(++i)] - 0xDC00);
    AppendUtf8(out, c);
  }
  return out;
}

// UTF-16BE with its byte-order mark.
inline std::string PdfTextFromUtf16(const std::u16string& text) {
  std::string bytes = "\xFE\xFF";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c >> 8);
    bytes += static_cast<char>(c & 0xFF);
  }
  return bytes;
}

}  // namespace kltest
