// Arbitrary bytes as the font file of new text: the TrueType reader (a plain face or the first
// face of a collection), glyph boxes and component marking, then shaping of fixed texts (Latin
// ligatures, Arabic joining, digits, lines, surrogates) horizontally, vertically and bold, and the
// text operators written from the result.
#include <cstddef>
#include <cstdint>

#include "core/stream.h"
#include "fonts/font_directory.h"
#include "fonts/shape_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  CKLStreamMemFix stream(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
  // The holder's own file stays closed: its tables read from the bytes in memory.
  CKLShapeFont holder;
  CKLFontDirectory directory;
  directory.Read(&stream);
  const CKLFontDirectory::TableRecord* gsub = directory.Record(0, CKLFontDirectory::kGsub);
  if (gsub && gsub->offset != 0) holder.gsub.Load(&stream, gsub->offset, gsub->length);
  if (directory.collection) {
    holder.fontFile.OpenFace(&stream, 0);
  } else if (holder.fontFile.Load(&stream, 0) != CKLTrueTypeFile::kOk) {
    holder.fontFile.Free();
  }
  if (!holder.fontFile.tables) return 0;
  float box[4];
  for (uint32_t g = 0; g < 256 && g < holder.fontFile.NumGlyphs(); ++g) {
    holder.fontFile.GlyphBox(g, box);
    holder.fontFile.MarkComponents(g);
  }
  static const char16_t* const kTexts[] = {
      u"office fluffy\r\n\r\nHello 12", u"\x0628\x064A\x062A \x0633\x0644\x0627\x0645 \x0628" u"1",
      u"a\xD83D\xDE00\xD800" u"b\t\x3001\xFF08", u"\xFEFF\xFB50\x0580 x"};
  const uint32_t styles[] = {0, 1, 0x10, 0x11};
  for (uint32_t style : styles) {
    holder.styleFlags = style;
    for (const char16_t* text : kTexts) {
      int32_t n = 0;
      while (text[n]) ++n;
      for (int32_t asSpaces = 0; asSpaces < 2; ++asSpaces) {
        CKLGlyphRun* run = ShapeText(&holder, text, n, asSpaces, nullptr);
        if (!run) continue;
        CKLStreamMem out;
        run->WriteCID(&out, asSpaces);
        run->WriteSimple(&out, asSpaces);
        CKLGlyphRun::Free(run);
      }
    }
  }
  return 0;
}
