// Fonts made again in another document, and the compressed streams that font writers store: the
// routines that the simple fonts' copy and the fonts for new text share.
#pragma once

#include <cstdint>

#include "core/pdf_obj.h"

class CPDFFont;
class CPDFParser;

// Most decoded bytes of one stream copied into another document.
constexpr int64_t kFontCopyByteLimit = 0x1400000;

// Every entry of `source` into `target`, its references resolved through the font's document,
// nested ones too (in `target`'s document the numbers name other objects); streams, nulls and
// references to nothing are left out.
void CopyDictResolved(CPDFFont* font, const CPDFDict* source, CPDFDict* target);
// The stream's decoded bytes (up to kFontCopyByteLimit), compressed as a new stream object of
// `target` whose dictionary is the source's, resolved, with Filter FlateDecode, the new Length
// and no DecodeParms or DL. Its reference; {0, 0} when the stream does not open or the object
// could not be stored.
CPDFRef CopyStreamCompressed(CPDFFont* font, const CPDFStreamObj* stream, CPDFParser* target);
// The font dictionary's FontDescriptor copied into `out` with its font program (and CIDSet) as
// new compressed streams of `target`; Style, FD and other streams are left out.
void CopyFontDescriptor(CPDFFont* font, const CPDFDict* fontDict, CPDFParser* target, CPDFDict* out);
// The bytes compressed as the stream object `ref` of `target`; false when nothing was stored
// (number 0, no bytes, or the compression or the store failed).
bool WriteCompressedStream(CPDFParser* target, const CPDFRef& ref, const uint8_t* bytes, int32_t length);
