// The writers of shaped text (CKLTextBlock::WriteCID and CKLTextBlock::WriteSimple): text
// operators with hexadecimal glyph codes, right-to-left runs laid out by a "TJ" array.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/array.h"
#include "core/char_class.h"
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

bool IsWhiteSpaceRun(const CKLGlyphSpan* span) {
  return span && !span->direction && span->text && span->charCount > 0 && span->text[0] < 0x80 &&
         KLIsSpaceNotNul(static_cast<uint8_t>(span->text[0]));
}

// Puts the runs of a line in the order they show, left to right (the bidi rules from N1 on, for
// the three kinds of runs the shaper makes). The line is a paragraph whose direction its first
// character with a direction gives. Right-to-left runs take level 1, left-to-right runs the
// paragraph's even level above it (0 or 2), white space between runs of one direction takes
// their level and otherwise the paragraph's; then, from the highest level down to 1, each
// sequence of runs at that level or above is reversed.
void OrderRuns(CKLGlyphLine* line) {
  const uint8_t paragraph = KLParagraphIsRightToLeft(line->text, line->charCount) ? 1 : 0;
  const uint32_t n = line->runCount;
  CKLArray<uint8_t> levels;
  // Without room for the levels the runs stay in the order of the text.
  if (!levels.Resize(n)) return;
  const auto strong = [&](uint32_t r) { return line->runs[r] && !IsWhiteSpaceRun(line->runs[r]); };
  for (uint32_t r = 0; r < n; ++r) {
    const bool rightToLeft = strong(r) && line->runs[r]->direction;
    levels[r] = rightToLeft ? 1 : strong(r) ? static_cast<uint8_t>(paragraph * 2) : paragraph;
  }
  for (uint32_t r = 0; r < n;) {
    if (strong(r)) {
      ++r;
      continue;
    }
    uint32_t end = r;
    while (end < n && !strong(end)) ++end;
    if (r > 0 && end < n && levels[r - 1] == levels[end])
      std::fill(levels.begin() + r, levels.begin() + end, levels[end]);
    r = end;
  }
  for (uint8_t level = 2; level >= 1; --level) {
    for (uint32_t r = 0; r < n;) {
      if (levels[r] < level) {
        ++r;
        continue;
      }
      uint32_t end = r;
      while (end < n && levels[end] >= level) ++end;
      std::reverse(line->runs + r, line->runs + end);
      std::reverse(levels.begin() + r, levels.begin() + end);
      r = end;
    }
  }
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
      OrderRuns(line);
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
