// The ToUnicode CMap of a font written for new text: the text of every glyph shaped so far,
// keyed by the glyph number that the embedded subset uses as its code.
#pragma once

class CKLShapeFont;
class CKLStream;

// Writes the CMap text through the stream's write operation, every line ending in CR LF; the
// glyphs with a text go in blocks of at most 100.
void WriteToUnicodeCMap(const CKLShapeFont& font, CKLStream* out);
