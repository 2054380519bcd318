/*
 * Writes a CMap as text to a stream: a fixed head, the glyph-to-text entries in counted blocks,
 * then a fixed tail. Every piece goes out through Put, and the entries are taken in the order in
 * which the font's glyph text map holds them.
 */
#include "fonts/to_unicode_cmap.h"

#include <cstdio>
#include <cstring>

#include "core/stream.h"
#include "fonts/shape_font.h"

namespace {

constexpr int64_t kBlockEntries = 100;

const char* const kHead[] = {
    "/CIDInit /ProcSet findresource begin",
    "12 dict begin",
    "begincmap",
    "/CIDSystemInfo",
    "<</Registry (Identity)",
    "/Ordering (UCS)",
    "/Supplement 0",
    ">> def",
    "/CMapName /Identity def",
    "/CMapType 2 def",
    "1 begincodespacerange",
    "<0000> <FFFF>",
    "endcodespacerange",
};
const char* const kTail[] = {"endcmap", "CMapName currentdict /CMap defineresource pop", "end",
                             "end"};

void Put(CKLStream* out, const char* text, size_t length) {
  out->Write(out, text, static_cast<uint32_t>(length));
}

void Line(CKLStream* out, const char* text) {
  Put(out, text, std::strlen(text));
  Put(out, "\r\n", 2);
}

// "<GGGG><UUUU...>" for one glyph: its number, then four digits a UTF-16 unit.
void Entry(CKLStream* out, const CKLGlyphTextMap::Entry& entry) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "<%04X>", entry.glyph);
  Put(out, hex, 6);
  Put(out, "<", 1);
  const char16_t* units = entry.Units();
  // Each UTF-16 unit is written by itself, so a surrogate pair gives eight digits: U+1F600 becomes
  // <D83DDE00>.
  for (uint16_t i = 0; i < entry.unitCount; ++i) {
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(units[i]));
    Put(out, hex, 4);
  }
  Put(out, ">\r\n", 3);
}

}  // namespace

void WriteToUnicodeCMap(const CKLShapeFont& font, CKLStream* out) {
  for (const char* line : kHead) Line(out, line);
  const CKLArray<CKLGlyphTextMap::Entry>& entries = font.glyphTexts.entries;
  int64_t next = 0;
  while (true) {
    // The next block: up to 100 entries that have a text.
    int64_t end = next, count = 0;
    while (end < entries.Count() && count < kBlockEntries) count += entries[end++].unitCount > 0;
    // The scan stops at 100 texts or at the end of the entries, so a count of 0 means that none
    // with a text is left; 250 texts give blocks of 100, 100 and 50.
    if (count == 0) break;
    char header[24];
    std::snprintf(header, sizeof header, "%d beginbfchar", static_cast<int>(count));
    Line(out, header);
    for (int64_t i = next; i < end; ++i) {
      if (entries[i].unitCount > 0) Entry(out, entries[i]);
    }
    Line(out, "endbfchar");
    next = end;
  }
  for (const char* line : kTail) Line(out, line);
}
