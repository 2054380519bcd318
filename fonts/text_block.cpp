// The writers of shaped text (CKLTextBlock::WriteCID and CKLTextBlock::WriteSimple): text
// operators with hexadecimal glyph codes, right-to-left runs laid out by a "TJ" array.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fonts/shape_font.h"

namespace {

void Hex(std::string* out, uint16_t code, bool twoBytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (twoBytes) {
    *out += kDigits[code >> 12 & 0xF];
    *out += kDigits[code >> 8 & 0xF];
  }
  *out += kDigits[code >> 4 & 0xF];
  *out += kDigits[code & 0xF];
}

void Number(std::string* out, int64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(v));
  *out += buf;
}

void WriteSpan(std::string* out, const CKLGlyphSpan& span, bool twoBytes) {
  if (span.glyphCount == 0 || !span.glyphs) return;
  if (!span.direction) {
    *out += '<';
    for (uint32_t i = 0; i < span.glyphCount; ++i) Hex(out, span.glyphs[i].code, twoBytes);
    *out += "> Tj\r\n";
    return;
  }
  // Glyphs in logical order, laid from right to left inside the run's total advance.
  int64_t total = 0;
  for (uint32_t i = 0; i < span.glyphCount; ++i) total += span.glyphs[i].advance;
  total = std::min<int64_t>(total, INT32_MAX);  // as the run's own total
  *out += '[';
  for (uint32_t i = 0; i < span.glyphCount; ++i) {
    const int64_t a = span.glyphs[i].advance;
    Number(out, i == 0 ? a - total : int64_t{span.glyphs[i - 1].advance} + a);
    *out += '<';
    Hex(out, span.glyphs[i].code, twoBytes);
    *out += "> ";
  }
  Number(out, int64_t{span.glyphs[span.glyphCount - 1].advance} - total);
  *out += "] TJ\r\n";
}

}  // namespace

void CKLGlyphRun::WriteCID(CKLStream* out, int32_t singleLine) { Write(out, singleLine, true); }

void CKLGlyphRun::WriteSimple(CKLStream* out, int32_t singleLine) { Write(out, singleLine, false); }

void CKLGlyphRun::Write(CKLStream* out, int32_t singleLine, bool twoBytes) {
  if (!out || lineCount == 0 || !lines) return;
  std::string text;
  for (uint32_t l = 0; l < lineCount; ++l) {
    CKLGlyphLine* line = lines[l];
    if (line && line->runs) {
      uint32_t rtl = 0;
      for (uint32_t r = 0; r < line->runCount; ++r)
        if (line->runs[r] && line->runs[r]->direction) ++rtl;
      // A line of at least one third right-to-left runs is written in reversed run order.
      if (rtl >= (line->runCount + 2) / 3) {
        for (uint32_t a = 0, b = line->runCount; a + 1 < b; ++a, --b) {
          CKLGlyphSpan* s = line->runs[a];
          line->runs[a] = line->runs[b - 1];
          line->runs[b - 1] = s;
        }
      }
      for (uint32_t r = 0; r < line->runCount; ++r)
        if (line->runs[r]) WriteSpan(&text, *line->runs[r], twoBytes);
    }
    if (!singleLine && l + 1 < lineCount) text += "T*\r\n";
  }
  for (size_t at = 0; at < text.size();) {
    const uint32_t wrote = out->Write(out, text.data() + at, static_cast<uint32_t>(text.size() - at));
    if (wrote == 0) break;
    at += wrote;
  }
}
