/*
 * Converts text between the encodings of PDF strings, UTF-8, the ANSI code page and UTF-16, and
 * writes UTF-16 as escaped UTF-8 for XML. PDF strings are first sorted by their leading bytes in
 * KindOf, then decoded by DecodePDFText, which both the owning CPDFStrUTF16 and the caller-buffer
 * functions use. The inner decoders write no NUL; their callers reserve the place and add it.
 * PDFTextLength follows the same rules without a buffer, so a change to a decoding must keep the
 * two in step.
 */
#include "core/text_convert.h"

#include <cstdint>
#include <cstring>

#include "core/array.h"
#include "core/memory.h"
#include "platform/codepage.h"

namespace {

// PDFDocEncoding 0x80..0xA0; the undefined 0x9F becomes a space.
constexpr WCHAR kHighTable[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 80
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 88
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 90
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0020,  // 98
    0x20AC,                                                          // A0
};

enum class TextKind { kUTF16BE, kUTF8, kPDFDoc };

// Only a complete byte order mark selects UTF-16BE or UTF-8; a string without one, plain ASCII
// included, is PDFDocEncoding.
TextKind KindOf(const uint8_t* p, int32_t n) {
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return TextKind::kUTF16BE;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return TextKind::kUTF8;
  return TextKind::kPDFDoc;
}

// Decodes UTF-8 from p up to its first 0 byte or n bytes, whichever comes first, into at most max
// units; no NUL written. A null out only counts. Returns the units written.
int32_t DecodeUTF8(const uint8_t* p, size_t n, WCHAR* out, int32_t max) {
  // Reads past n give 0, so the end of the input and a NUL look alike and the look-ahead below
  // needs no bounds checks.
  const auto at = [&](size_t i) -> uint32_t { return i < n ? p[i] : 0; };
  int32_t count = 0;
  // Counting and writing share this step, so a counting pass agrees with the real one under the
  // same max.
  const auto put = [&](uint32_t unit) {
    if (out) out[count] = static_cast<WCHAR>(unit);
    ++count;
  };
  size_t i = 0;
  while (count < max) {
    const uint32_t lead = at(i);
    if (lead == 0) break;
    if (lead < 0x80) {
      put(lead);
      ++i;
      continue;
    }
    int follow;
    if (lead >= 0xC0 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      follow = 3;
    } else {
      // A continuation byte or 0xF8..0xFF cannot start a character.
      put(0x20);
      ++i;
      continue;
    }
    bool cut = false;
    // A 0 in any following place is the end of the text: a final E2 82 gives one space.
    for (int k = 1; k <= follow; ++k) cut = cut || at(i + k) == 0;
    // Cut short by the end, or a pair that does not fit: one space ends the text.
    if (cut || (follow == 3 && max - count < 2)) {
      put(0x20);
      break;
    }
    // The top two bits of the following bytes are not checked.
    const uint32_t b1 = at(i + 1) & 0x3F;
    if (follow == 1) {
      // The mask strips the lead byte's marker bits: C3 A9 gives 0xC0 | 0x29 = U+00E9.
      put(((lead << 6) & 0x7FF) | b1);
    } else if (follow == 2) {
      // Cutting to 16 bits removes the marker: E2 82 AC gives 0xE20AC, then U+20AC.
      put(((lead << 12) | (b1 << 6) | (at(i + 2) & 0x3F)) & 0xFFFF);
    } else {
      const uint32_t cp = ((lead & 7) << 18) | (b1 << 12) | ((at(i + 2) & 0x3F) << 6) | (at(i + 3) & 0x3F);
      const uint32_t v = cp - 0x10000;
      // F0 9F 98 80 is U+1F600, so v is 0xF600 and the pair D83D DE00. The mask keeps the unit a
      // high surrogate even for values above U+10FFFF.
      put(0xD800 + ((v >> 10) & 0x3FF));
      put(0xDC00 + (v & 0x3FF));
    }
    i += static_cast<size_t>(follow) + 1;
  }
  return count;
}

// Decodes n bytes (n > 0) into at most max units; no NUL written. Returns the units written.
int32_t DecodePDFText(const uint8_t* p, int32_t n, WCHAR* out, int32_t max) {
  int32_t count = 0;
  switch (KindOf(p, n)) {
    case TextKind::kUTF16BE:
      // Starts behind the mark; an odd last byte is ignored.
      for (int32_t i = 2; i + 1 < n && count < max; i += 2)
        out[count++] = static_cast<WCHAR>((p[i] << 8) | p[i + 1]);
      return count;
    case TextKind::kUTF8:
      // Up to the string's first 0 byte, and never past its length.
      return DecodeUTF8(p + 3, static_cast<size_t>(n - 3), out, max);
    case TextKind::kPDFDoc:
      for (int32_t i = 0; i < n && count < max; ++i) out[count++] = KLPDFDocToUnicode(p[i]);
      return count;
  }
  return count;
}

// Appends s to out at *n.
void Put(char* out, int32_t* n, const char* s) {
  while (*s) out[(*n)++] = *s++;
}

}  // namespace

// Printable ASCII and line feeds are stored one byte each without a mark. Any other unit, a tab or
// carriage return included, turns the whole text into UTF-16BE with a mark: U+00E9 alone becomes
// FE FF 00 E9.
bool KLUTF16ToPDFText(const WCHAR* units, int64_t n, CKLBytes* out) {
  bool ascii = true;
  for (int64_t i = 0; i < n; ++i) ascii = ascii && ((units[i] >= 0x20 && units[i] < 0x7F) || units[i] == '\n');
  // Built aside, so running out of memory on the way leaves `out` as it was.
  CKLArray<uint8_t> bytes;
  if (!ascii && (!bytes.Append(0xFE) || !bytes.Append(0xFF))) return false;
  for (int64_t i = 0; i < n; ++i) {
    if (!ascii && !bytes.Append(static_cast<uint8_t>(units[i] >> 8))) return false;
    // The whole unit in the ASCII form, the low half in the other.
    if (!bytes.Append(static_cast<uint8_t>(units[i]))) return false;
  }
  return bytes.Count() <= INT32_MAX && out->Set(bytes.Data(), static_cast<int32_t>(bytes.Count())) != nullptr;
}

WCHAR KLPDFDocToUnicode(uint8_t byte) {
  // Control bytes other than LF and CR, tab and 0 included, become spaces.
  if (byte < 32) return (byte == 10 || byte == 13) ? byte : 0x20;
  if (byte < 127) return byte;
  if (byte == 127 || byte == 0xAD) return 0x20;
  // The table covers 0x80 to 0xA0, index 0 to 32; the bytes above equal their Unicode values,
  // except 0xAD, handled before.
  if (byte <= 0xA0) return kHighTable[byte - 0x80];
  return byte;
}

// Leaves notOwned as it is. The setters reset it only after this call, since resetting it first
// would free a text that belongs to someone else.
void CPDFStrUTF16::Clear() {
  if (!notOwned) KLFree(text);
  text = nullptr;
  length = 0;
}

void CPDFStrUTF16::SetAnsi(const char* ansi) {
  Clear();
  notOwned = 0;
  if (!ansi) return;
  const size_t bytes = std::strlen(ansi);
  // Keeps the unit count, with its four spare units, within int32.
  if (bytes > INT32_MAX - 4) return;
  const int32_t units = static_cast<int32_t>(bytes) + 4;
  WCHAR* block = static_cast<WCHAR*>(KLAlloc(sizeof(WCHAR) * static_cast<size_t>(units)));
  if (!block) return;
  // A failed conversion then leaves an empty text, not an unset block.
  block[0] = 0;
  text = block;
  // The -1 has the NUL converted as well, so the returned count includes it; SetPDFString counts
  // only the units before it.
  length = MultiByteToWideChar(CP_ACP, 0, ansi, -1, block, units);
}

void CPDFStrUTF16::SetPDFString(const CKLBytes* bytes) {
  Clear();
  notOwned = 0;
  if (!bytes) return;
  const int32_t n = bytes->length;
  const size_t units = static_cast<size_t>(n < 0 ? 0 : n) + 4;
  WCHAR* block = static_cast<WCHAR*>(KLAlloc(sizeof(WCHAR) * units));
  if (!block) return;
  int32_t count = 0;
  // No encoding here yields more units than bytes, so the limit of n + 1 cuts nothing off and the
  // block has room for the NUL.
  if (bytes->data && n > 0) count = DecodePDFText(bytes->data, n, block, n + 1);
  block[count] = 0;
  text = block;
  length = count;
}

int32_t PDFTextLength(const CKLBytes* bytes) {
  if (!bytes || !bytes->data || bytes->length <= 0) return 0;
  const uint8_t* p = bytes->data;
  const int32_t n = bytes->length;
  switch (KindOf(p, n)) {
    case TextKind::kUTF16BE:
      // Without the two mark bytes; an odd last byte drops out, as in the decoder.
      return (n - 2) / 2;
    case TextKind::kUTF8:
      // The length depends on the sequences found, so the decoder runs with no output, under the
      // limit SetPDFString uses.
      return DecodeUTF8(p + 3, static_cast<size_t>(n - 3), nullptr, n + 1);
    case TextKind::kPDFDoc:
      return n;
  }
  return 0;
}

int32_t PDFTextToUTF16(const CKLBytes* bytes, WCHAR* out, int32_t count) {
  if (!out || count < 1) return 0;
  if (!bytes || !bytes->data || bytes->length <= 0 || count < 2) {
    out[0] = 0;
    return 0;
  }
  // The last unit is held back for the NUL; longer text is cut.
  const int32_t written = DecodePDFText(bytes->data, bytes->length, out, count - 1);
  out[written] = 0;
  return written;
}

// `max` does not include the NUL, so `out` must hold max + 1 units. Null input gives an empty
// text.
int32_t KLUTF8ToUTF16(const char* in, WCHAR* out, int32_t max) {
  if (!out || max < 0) return 0;
  const int32_t count = in ? DecodeUTF8(reinterpret_cast<const uint8_t*>(in), SIZE_MAX, out, max) : 0;
  out[count] = 0;
  return count;
}

int32_t KLUTF16ToANSI(const WCHAR* in, char* out, int32_t size) {
  if (!in || !out || size <= 0) return 0;
  const int written = WideCharToMultiByte(CP_ACP, 0, in, -1, out, size, nullptr, nullptr);
  // The call counts the NUL, which is taken off here; it returns 0 when the buffer is too small.
  return written > 0 ? written - 1 : 0;
}

int32_t KLUTF16ToXML(const WCHAR* in, char* out, int32_t max) {
  if (!out) return 0;
  int32_t n = 0;
  if (in && max >= 1) {
    // `max` is compared before each character, which is then written whole. The last may start at
    // max - 1 and take eight bytes, as "&#x000D;" does, so `out` needs max + 8 bytes with the NUL.
    for (; *in != 0 && n < max; ++in) {
      const uint32_t u = *in;
      switch (u) {
        case '<': Put(out, &n, "&lt;"); continue;
        case '>': Put(out, &n, "&gt;"); continue;
        case '&': Put(out, &n, "&amp;"); continue;
        case '"': Put(out, &n, "&quot;"); continue;
        case '\'': Put(out, &n, "&apos;"); continue;
        case '\r': Put(out, &n, "&#x000D;"); continue;
        case '\n': Put(out, &n, "&#x000A;"); continue;
        default: break;
      }
      // A surrogate without its pair, U+FFFE and U+FFFF cannot be carried by XML.
      const bool high = u >= 0xD800 && u <= 0xDBFF;
      // Reading one unit ahead stays within the text, as *in is not the NUL.
      const bool paired = high && in[1] >= 0xDC00 && in[1] <= 0xDFFF;
      if ((u >= 0xD800 && u <= 0xDFFF && !paired) || u >= 0xFFFE) {
        Put(out, &n, "\xEF\xBF\xBD");
      } else if (u < 0x20) {
        // The remaining control characters, tab included, become spaces.
        out[n++] = ' ';
      } else if (u < 0x80) {
        out[n++] = static_cast<char>(u);
      } else if (u < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (u >> 6));
        out[n++] = static_cast<char>(0x80 | (u & 0x3F));
      } else if (u < 0xD800 || u > 0xDBFF) {
        out[n++] = static_cast<char>(0xE0 | (u >> 12));
        out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (u & 0x3F));
      } else {
        // Steps over the low half, so the loop does not meet it as a lone surrogate. D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = U+1F600, written as F0 9F 98 80.
        const uint32_t low = *++in;
        const uint32_t cp = 0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF);
        out[n++] = static_cast<char>(0xF0 | (cp >> 18));
        out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
  }
  out[n] = 0;
  return n;
}
