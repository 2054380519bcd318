// Fonts made again in another document, and the compressed streams that font writers store.
#include "fonts/font_copy.h"

#include "core/pdf_parser.h"
#include "writer/deflate_buffer.h"

bool WriteCompressedStream(CPDFParser* target, const CPDFRef& ref, const uint8_t* bytes, int32_t length) {
  if (!target || ref.num == 0 || !bytes || length <= 0) return false;
  int32_t packedLength = 0;
  uint8_t* packed = KLDeflateBuffer(bytes, length, &packedLength);
  if (!packed) return false;
  CPDFDict dict;
  dict.SetName("Filter", "FlateDecode");
  dict.SetInt("Length", packedLength);
  return target->SetOwnStreamObj(ref, &dict, packed, packedLength);
}
